/*
 * Picks certificates from a store by name filter, key usage and validity. SearchStore cuts the
 * filter into groups at "//", and SplitItems turns each group into subject items (prefix "S_") and
 * issuer items (prefix "I_"). The certificate's own names pass through SplitItems as well, so both
 * sides are compared in the same normal form, and one matching group is enough. A flag chooses
 * whether the certificate's items must be covered by the filter or the filter's items found in the
 * certificate. The mode and flags then decide whether the first hit, all hits or the single best
 * by date is returned.
 */
#include "cert/cert_filter.h"

#include <functional>

#include "platform/core/codepage.h"
#include "platform/core/last_error.h"

namespace fw {
namespace {

// ReplaceAll replaces every occurrence of `from` in one left-to-right pass;
// matches start on character boundaries only.
Text ReplaceAll(const Text& text, const Text& from, const Text& to) {
  return plat::MbReplaceAll(text, from, to);
}

// These bytes all lie below 0x40, where Big5 trail bytes begin, so Trim can work byte by byte
// without cutting a double-byte character.
bool IsTrimSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

Text Trim(const Text& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimSpace(s[b])) ++b;
  while (e > b && IsTrimSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool Contains(const Text& hay, const char* needle) {
  return plat::MbFind(hay, needle) != std::string::npos;
}

bool StartsWith(const Text& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

Text RemovePercent(const Text& s) { return ReplaceAll(s, "%", ""); }

// Certificate-driven test of one name; `cnSubstring` allows the filter's
// common name to occur inside the certificate's.
bool MatchNames(const std::vector<Text>& f, const std::vector<Text>& c, bool cnSubstring) {
  if (f.empty()) return true;
  if (c.empty()) return false;
  bool result = false;
  // Each C, O, OU and CN item of the certificate needs a counterpart in the filter; other kinds
  // are ignored. A filter of C=TW and CN=Test thus refuses a certificate that also has O=A. If the
  // certificate has none of the four kinds, the result stays false.
  for (const Text& item : c) {
    bool covered = false;
    if (StartsWith(item, "C=") || StartsWith(item, "O=") || StartsWith(item, "OU=")) {
      for (const Text& fi : f) covered = covered || fi == item;
    } else if (StartsWith(item, "CN=")) {
      for (const Text& fi : f) {
        if (!Contains(fi, "CN=")) continue;
        if (cnSubstring) {
          // The filter's value is sought in the whole certificate item: "CN=bc" gives "bc", found
          // in "CN=abcd" at 4.
          size_t at = plat::MbFind(item, fi.substr(fi.size() >= 3 ? 3 : fi.size()));
          covered = covered || (at != std::string::npos && at > 0);
        } else {
          covered = covered || fi == item;
        }
      }
    } else {
      continue;
    }
    if (!covered) return false;
    result = true;
  }
  return result;
}

bool AnyItem(const std::vector<Text>& c, const char* key,
             const std::function<bool(const Text&)>& test) {
  // The key may stand anywhere in the item, so `test` has the final say.
  for (const Text& item : c) {
    if (Contains(item, key) && test(item)) return true;
  }
  return false;
}

// Earlier compares two date texts of one form chronologically. Their parts
// have fixed widths except the year, which has five digits once the local
// time passes 9999 (a "no expiry" NotAfter of 9999-12-31 east of UTC): a
// shorter text is the earlier one, texts of one length compare byte by byte.
bool Earlier(const Text& a, const Text& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// IsBetter: whether `candidate` replaces `best` under the date rule of the
// flags (strictly better only, so the first enumerated wins ties).
bool IsBetter(const CertHolder& candidate, const Text& bestStart, const Text& bestEnd,
              uint32_t flags) {
  // The flags are tested in this order and the first one set decides. With none of them set, the
  // latest start date wins.
  if (flags & kSearchBestEarliestStart) return Earlier(candidate.GetNotBeforeTime(), bestStart);
  if (flags & kSearchBestLatestEnd) return Earlier(bestEnd, candidate.GetNotAfterTime());
  if (flags & kSearchBestEarliestEnd) return Earlier(candidate.GetNotAfterTime(), bestEnd);
  return Earlier(bestStart, candidate.GetNotBeforeTime());
}

}  // namespace

void SplitItems(std::vector<Text>* out, const Text& text, const char* prefix) {
  out->clear();
  if (text.empty()) return;
  // Line breaks, also those written as a backslash and an "n", become commas, and a space beside
  // "=" goes: "CN = Test" turns into "CN=Test".
  Text t = ReplaceAll(text, "\\n", ",");
  t = ReplaceAll(t, "\r", "");
  t = ReplaceAll(t, "\n", ",");
  t = ReplaceAll(t, " =", "=");
  t = ReplaceAll(t, "= ", "=");

  std::vector<Text> items;
  Text current;
  bool haveCurrent = false;
  // One pass over the text: splitting by searching again from each comma
  // would cost the square of its length.
  for (std::string_view view : plat::MbSplit(t, ',')) {
    if (view.empty()) continue;
    const Text piece(view);
    size_t eq = plat::MbFind(piece, "=");
    if (eq != std::string::npos && eq >= 1) {
      if (haveCurrent) items.push_back(Trim(current));
      current = piece;
      haveCurrent = true;
    } else {
      // A piece without a key before "=" continues the value before it, because values may contain
      // commas: "O=A, B" is split into "O=A" and " B" and joined again here.
      current += ",";
      current += piece;
      haveCurrent = true;
    }
  }
  if (haveCurrent) items.push_back(Trim(current));

  if (prefix != nullptr) {
    const Text p(prefix);
    // Walking backwards keeps the indexes still to be visited valid after an erase. With prefix
    // "S_", the items "S_CN=Test" and "I_O=A" leave just "CN=Test".
    for (size_t i = items.size(); i-- > 0;) {
      if (items[i].compare(0, p.size(), p) == 0 && items[i].size() >= p.size()) {
        items[i] = items[i].substr(p.size());
      } else {
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  *out = std::move(items);
}

std::vector<Text> FilterGroups(const Text& filter) {
  std::vector<Text> groups;
  if (filter.size() < 2) return groups;
  size_t pos = 0;
  // `pos` equals the size when the filter ends in "//"; substr accepts that start and gives an
  // empty piece, which is dropped like any other of three bytes or fewer.
  while (pos <= filter.size()) {
    size_t cut = filter.find("//", pos);
    if (cut == std::string::npos) cut = filter.size();
    Text piece = filter.substr(pos, cut - pos);
    if (piece.size() > 3) groups.push_back(piece);
    pos = cut + 2;
  }
  return groups;
}

std::vector<Text> SubjectItems(const CertHolder& holder) {
  std::vector<Text> items;
  SplitItems(&items, holder.GetSubject());
  // The serial number joins the subject items so that a filter item "S_SN=..." has something to
  // match in MatchFilterItems; MatchNames skips it.
  items.push_back("SN=" + holder.GetSerial());
  return items;
}

std::vector<Text> IssuerItems(const CertHolder& holder) {
  std::vector<Text> items;
  SplitItems(&items, holder.GetIssuer());
  return items;
}

bool MatchSubject(const std::vector<Text>& f, const std::vector<Text>& c) {
  return MatchNames(f, c, true);
}

bool MatchIssuer(const std::vector<Text>& f, const std::vector<Text>& c) {
  return MatchNames(f, c, false);
}

bool MatchFilterItems(const std::vector<Text>& f, const std::vector<Text>& c) {
  if (f.empty()) return true;
  if (c.empty()) return false;
  bool result = false;
  // Here each filter item of a known kind must be found, and further certificate items do no harm.
  // Unknown kinds are skipped, and a filter made only of those matches nothing.
  for (const Text& item : f) {
    bool found = false;
    if (StartsWith(item, "C=")) {
      found = AnyItem(c, "C=", [&](const Text& ci) { return ci == item; });
    } else if (StartsWith(item, "O=") || StartsWith(item, "OU=")) {
      const char* key = StartsWith(item, "O=") ? "O=" : "OU=";
      // A "%" switches from equality to a substring search, wherever it stands: "O=%es%" looks for
      // "es" and accepts "O=Test".
      if (plat::MbFind(item, "%", 1) != std::string::npos) {
        Text value = RemovePercent(item.substr(std::char_traits<char>::length(key)));
        found = AnyItem(
            c, key, [&](const Text& ci) { return plat::MbFind(ci, value) != std::string::npos; });
      } else {
        found = AnyItem(c, key, [&](const Text& ci) { return ci == item; });
      }
    } else if (StartsWith(item, "CN=")) {
      Text value = RemovePercent(item.substr(3));
      found = AnyItem(c, "CN=", [&](const Text& ci) {
        size_t at = plat::MbFind(ci, value);
        return at != std::string::npos && at > 0;
      });
    } else if (StartsWith(item, "SN=")) {
      found =
          AnyItem(c, "SN=", [&](const Text& ci) { return plat::MbCompareNoCase(ci, item) == 0; });
    } else {
      continue;
    }
    if (!found) return false;
    result = true;
  }
  return result;
}

int32_t SearchStore(const plat::CertStoreHandle& store, std::vector<plat::CertContext>* out,
                    const Text& filter, uint32_t flags, int32_t keyUsage,
                    const plat::FileTime* compareTime, SearchMode mode, uint32_t* lastCapiError) {
  uint32_t dummy = 0;
  uint32_t& capi = lastCapiError != nullptr ? *lastCapiError : dummy;
  capi = 0;
  if (!store.valid() || out == nullptr) return kSearchNotFound;
  out->clear();
  const std::vector<Text> groups = FilterGroups(filter);
  std::vector<std::vector<Text>> subjectFilters, issuerFilters;
  for (const Text& g : groups) {
    subjectFilters.emplace_back();
    issuerFilters.emplace_back();
    SplitItems(&subjectFilters.back(), g, "S_");
    SplitItems(&issuerFilters.back(), g, "I_");
  }
  const bool keepBest = mode == SearchMode::kAll && (flags & kSearchBestMask) == kSearchBestValue;

  bool accepted = false;
  int32_t result = kSearchNotFound;
  Text bestStart, bestEnd;
  // Once a certificate is accepted, rejections no longer count. Until then the latest one sets the
  // return code, while CA certificates and name mismatches leave it as it was.
  auto reject = [&](int32_t code) {
    if (accepted) return;
    result = code;
    if (mode == SearchMode::kAll) capi = plat::GetLastError();
  };

  for (const plat::CertContext& cert : store.Certificates()) {
    CertHolder holder;
    holder.AttachContext(cert);
    if (!holder.valid() || holder.IsCaCert()) continue;
    const auto usage = static_cast<int32_t>(holder.GetKeyUsage());
    // All requested bits must be present: usage 0x80 fails a request for 0xC0. A `keyUsage` of 0
    // or less turns the test off.
    if (keyUsage > 0 && (usage & keyUsage) != keyUsage) {
      reject(kSearchWrongUsage);
      continue;
    }
    if (!groups.empty()) {
      const std::vector<Text> subject = SubjectItems(holder);
      const std::vector<Text> issuer = IssuerItems(holder);
      bool matched = false;
      for (size_t g = 0; g < groups.size() && !matched; ++g) {
        if (flags & kSearchFilterDriven) {
          // A group without issuer items puts no condition on the issuer, since an empty list
          // matches; the same holds for the subject.
          matched = MatchFilterItems(issuerFilters[g], issuer) &&
                    MatchFilterItems(subjectFilters[g], subject);
        } else {
          matched =
              MatchSubject(subjectFilters[g], subject) && MatchIssuer(issuerFilters[g], issuer);
        }
      }
      if (!matched) continue;
    }
    if (flags & kSearchCheckValidity) {
      int v = cert.VerifyTimeValidity(compareTime);
      if (mode == SearchMode::kFirst) capi = plat::GetLastError();
      if (v > 0) {
        reject(kSearchExpired);
        continue;
      }
      if (v < 0) {
        reject(kSearchNotYetValid);
        continue;
      }
    }
    plat::CertContext duplicate = cert.Duplicate();
    capi = plat::GetLastError();
    if (mode == SearchMode::kFirst) {
      out->push_back(std::move(duplicate));
      return 0;
    }
    if (!keepBest) {
      // The first accepted certificate is taken without a comparison, because the best dates are
      // still empty; later ones must beat it and then replace it, so `out` holds one entry.
      out->push_back(std::move(duplicate));
    } else if (!accepted || IsBetter(holder, bestStart, bestEnd, flags)) {
      out->clear();
      out->push_back(std::move(duplicate));
      bestStart = holder.GetNotBeforeTime();
      bestEnd = holder.GetNotAfterTime();
    }
    accepted = true;
  }
  return accepted ? 0 : result;
}

}  // namespace fw
