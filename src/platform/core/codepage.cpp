#include "platform/core/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace fw::plat {
namespace {

// Zero means no override, which works because 0 is kCpAcp and not a concrete code page.
std::atomic<uint32_t> gOverride{0};

uint32_t CodePageFromEnvironment() {
  const char* v = std::getenv("FWCAPI_CODEPAGE");
  // Unset, empty, malformed and unsupported values all end at Big5. The end pointer check rejects
  // "950x", and "0" is refused because IconvName does not know kCpAcp, so the result is a concrete
  // page.
  if (v == nullptr || *v == '\0') return kCpBig5;
  char* end = nullptr;
  unsigned long cp = std::strtoul(v, &end, 10);
  if (end == v || *end != '\0' || !IsSupportedCodePage(static_cast<uint32_t>(cp))) return kCpBig5;
  return static_cast<uint32_t>(cp);
}

uint32_t Resolve(uint32_t cp) { return cp == kCpAcp ? AnsiCodePage() : cp; }

// Doubles as the list of supported pages: a new case here also widens IsSupportedCodePage. kCpAcp
// gives null, so the conversions call Resolve first.
const char* IconvName(uint32_t cp) {
  switch (cp) {
    case kCpBig5:
      return "CP950";
    case kCp1252:
      return "CP1252";
    case kCpUtf8:
      return "UTF-8";
    default:
      return nullptr;
  }
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

// One conversion descriptor per (from, to) pair and thread: iconv_t keeps
// shift state, so it must not be shared between threads.
iconv_t Descriptor(const char* to, const char* from) {
  thread_local std::map<std::pair<std::string, std::string>, IconvHandle> cache;
  auto key = std::make_pair(std::string(to), std::string(from));
  auto it = cache.find(key);
  if (it == cache.end()) {
    iconv_t cd = iconv_open(to, from);
    // A failed open is not cached, so IconvCloser never gets the -1 value and the next call tries
    // again.
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    it = cache.emplace(key, IconvHandle(cd)).first;
  }
  // A cached descriptor may hold state from an earlier conversion; the all-null call resets it.
  // The cache keeps ownership, so callers must not close the result.
  iconv(static_cast<iconv_t>(it->second.get()), nullptr, nullptr, nullptr, nullptr);
  return static_cast<iconv_t>(it->second.get());
}

// ConvertInto converts with iconv into `out` (a std::string, or SecureBytes
// for secrets: its blocks are wiped when growth frees them); on an input
// sequence that cannot be converted, write `replacement` and skip `skip`
// input bytes (one code unit of the source).
template <typename Out>
void ConvertInto(Out& out, const char* to, const char* from, std::string_view in,
                 std::string_view replacement, size_t skip) {
  out.clear();
  if (in.empty()) return;
  iconv_t cd = Descriptor(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  // A starting guess (3 input bytes give 28); E2BIG below grows it and the last resize cuts the
  // unused tail.
  out.resize(in.size() * 4 + 16);
  char* inp = const_cast<char*>(in.data());
  size_t inleft = in.size();
  char* outp = reinterpret_cast<char*>(out.data());
  size_t outleft = out.size();
  while (inleft > 0) {
    // iconv advances both pointers and both counts, so after an error they mark where it stopped
    // and the loop resumes there.
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // Growth may move the buffer, so the position is kept as an offset and outp is rebuilt from
      // it.
      size_t used = static_cast<size_t>(outp - reinterpret_cast<char*>(out.data()));
      out.resize(out.size() * 2);
      outp = reinterpret_cast<char*>(out.data()) + used;
      outleft = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL (truncated sequence at the end): replace one unit.
    size_t used = static_cast<size_t>(outp - reinterpret_cast<char*>(out.data()));
    // One doubling is enough: the buffer has more than 16 bytes and the replacements passed in
    // have at most 3.
    if (outleft < replacement.size()) {
      out.resize(out.size() * 2);
      outp = reinterpret_cast<char*>(out.data()) + used;
      outleft = out.size() - used;
    }
    std::memcpy(outp, replacement.data(), replacement.size());
    outp += replacement.size();
    outleft -= replacement.size();
    // Clipped to what is left, because inleft is unsigned and would wrap.
    size_t n = skip < inleft ? skip : inleft;
    // A whole surrogate pair is one character and gets one replacement.
    if (skip == 2 && inleft >= 4) {
      // A skip of 2 means UTF-16LE input, so units are assembled low byte first: 3D D8 00 DE reads
      // as D83D DE00, a pair, and all 4 bytes are skipped together.
      auto hi =
          static_cast<uint16_t>(static_cast<uint8_t>(inp[0]) | static_cast<uint8_t>(inp[1]) << 8);
      auto lo =
          static_cast<uint16_t>(static_cast<uint8_t>(inp[2]) | static_cast<uint8_t>(inp[3]) << 8);
      if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) n = 4;
    }
    inp += n;
    inleft -= n;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(static_cast<size_t>(outp - reinterpret_cast<char*>(out.data())));
}

std::string Convert(const char* to, const char* from, std::string_view in,
                    std::string_view replacement, size_t skip) {
  std::string out;
  ConvertInto(out, to, from, in, replacement, skip);
  return out;
}

std::string_view ReplacementToMultiByte(uint32_t cp) {
  // UTF-8 encodes every scalar value; only lone surrogates are replaced.
  return Resolve(cp) == kCpUtf8 ? "\xEF\xBF\xBD" : "?";
}

std::string_view ReplacementToWide(uint32_t cp) {
  // Static, because the returned view still points at these units after the function ends.
  static constexpr char16_t kFffd = 0xFFFD;
  static constexpr char16_t kQuestion = u'?';
  return Resolve(cp) == kCpUtf8 ? std::string_view(reinterpret_cast<const char*>(&kFffd), 2)
                                : std::string_view(reinterpret_cast<const char*>(&kQuestion), 2);
}

std::string_view AsBytes(std::u16string_view w) {
  return {reinterpret_cast<const char*>(w.data()), w.size() * sizeof(char16_t)};
}

std::u16string FromBytes(const std::string& b) {
  // The division drops an odd last byte, so the copy never reads beyond `b`.
  std::u16string w(b.size() / 2, u'\0');
  std::memcpy(w.data(), b.data(), w.size() * sizeof(char16_t));
  return w;
}

}  // namespace

uint32_t AnsiCodePage() {
  uint32_t o = gOverride.load(std::memory_order_relaxed);
  if (o != 0) return o;
  // Evaluated on the first call without an override; later changes to the environment variable
  // have no effect.
  static const uint32_t fromEnv = CodePageFromEnvironment();
  return fromEnv;
}

void SetAnsiCodePageForTesting(uint32_t cp) { gOverride.store(cp, std::memory_order_relaxed); }

bool IsSupportedCodePage(uint32_t cp) { return IconvName(cp) != nullptr; }

// Every supported code page is a superset of ASCII: a text of ASCII
// characters only (the usual case: paths, Base64, hex) converts unit by unit
// in one pass, without the converter.
template <typename Unit>
bool AllAscii(std::basic_string_view<Unit> text) {
  for (Unit c : text) {
    if (static_cast<uint32_t>(c) >= 0x80) return false;
  }
  return true;
}

std::string WideToMultiByte(std::u16string_view wide, uint32_t cp) {
  const char* name = IconvName(Resolve(cp));
  if (name == nullptr) return {};
  if (AllAscii(wide)) return std::string(wide.begin(), wide.end());
  return Convert(name, "UTF-16LE", AsBytes(wide), ReplacementToMultiByte(cp), 2);
}

std::u16string MultiByteToWide(std::string_view bytes, uint32_t cp) {
  const char* name = IconvName(Resolve(cp));
  if (name == nullptr) return {};
  if (AllAscii(bytes)) return std::u16string(bytes.begin(), bytes.end());
  return FromBytes(Convert("UTF-16LE", name, bytes, ReplacementToWide(cp), 1));
}

WideSecret SecretToWide(std::string_view bytes, uint32_t cp) {
  WideSecret secret;
  const char* name = IconvName(Resolve(cp));
  if (name == nullptr) return secret;
  SecureBytes utf16;
  ConvertInto(utf16, "UTF-16LE", name, bytes, ReplacementToWide(cp), 1);
  // One extra unit holds the terminating NUL: two ASCII characters convert to 4 bytes, so 3 units.
  // view() and empty() rely on it.
  secret.units_.assign(utf16.size() / 2 + 1, u'\0');
  // An empty password converts to no bytes at all (and no buffer).
  if (utf16.size() >= 2) {
    std::memcpy(secret.units_.data(), utf16.data(), utf16.size() / 2 * sizeof(char16_t));
  }
  return secret;
}

SecretText SecretFromWide(std::u16string_view wide, uint32_t cp) {
  const char* name = IconvName(Resolve(cp));
  if (name == nullptr) return {};
  SecureBytes out;
  ConvertInto(out, name, "UTF-16LE", AsBytes(wide), ReplacementToMultiByte(cp), 2);
  return SecretText(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

bool IsLeadByte(uint8_t b, uint32_t cp) { return Resolve(cp) == kCpBig5 && b >= 0x81 && b <= 0xFE; }

}  // namespace fw::plat
