// The text helpers of the code page module that every platform shares: they
// walk characters with IsLeadByte and convert through the platform's own
// conversions.
#include <algorithm>
#include <string>

#include "platform/core/codepage.h"

namespace fw::plat {
namespace {

uint32_t Resolve(uint32_t cp) { return cp == kCpAcp ? AnsiCodePage() : cp; }

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Tests the range, so digits, punctuation and bytes from 0x80 up come back unchanged.
unsigned char FoldLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Length in bytes of the character that starts at s[i] in the ANSI code page.
// No code page has a lead byte below 0x80: ASCII needs no look at it.
size_t CharLen(std::string_view s, size_t i, uint32_t cp) {
  const auto b = static_cast<uint8_t>(s[i]);
  // A lead byte at the very end counts as one byte, so i + CharLen never passes s.size(). In Big5
  // the bytes A4 40 give 2 and the walk steps over 0x40, which alone would be '@'; a final A4
  // gives 1.
  if (b >= 0x80 && IsLeadByte(b, cp) && i + 1 < s.size()) return 2;
  return 1;
}

// A `from` inside a character moves up to the next boundary: with the Big5 bytes A4 40 41 and
// `from` 1, the search starts at 2. An empty needle matches at `from` itself, without that
// adjustment.
size_t FindImpl(std::string_view hay, std::string_view needle, size_t from, bool noCase) {
  uint32_t cp = AnsiCodePage();
  if (from > hay.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  // Walk character by character from the start so that `from` and every
  // candidate position lie on a character boundary.
  size_t i = 0;
  while (i < from) i += CharLen(hay, i, cp);
  // The bound keeps hay[i + k] in range, and a needle longer than the rest of `hay` ends the
  // search at once.
  for (; i + needle.size() <= hay.size(); i += CharLen(hay, i, cp)) {
    bool match = true;
    for (size_t k = 0; k < needle.size(); ++k) {
      unsigned char a = static_cast<unsigned char>(hay[i + k]);
      unsigned char b = static_cast<unsigned char>(needle[k]);
      if (noCase) {
        a = FoldLower(a);
        b = FoldLower(b);
      }
      if (a != b) {
        match = false;
        break;
      }
    }
    if (match) return i;
  }
  return std::string_view::npos;
}

void FoldCaseInPlace(std::string& out, bool upper) {
  uint32_t cp = AnsiCodePage();
  for (size_t i = 0; i < out.size();) {
    size_t n = CharLen(out, i, cp);
    // The length test protects trail bytes: in the Big5 character A4 61 the 0x61 is no letter 'a',
    // and changing it would make another character.
    if (n == 1 && IsAsciiLetter(static_cast<unsigned char>(out[i]))) {
      unsigned char c = static_cast<unsigned char>(out[i]);
      // ASCII cases differ only in bit 0x20: 'a' 0x61 becomes 'A' 0x41 and back. This holds for
      // letters only, hence the test above.
      out[i] = static_cast<char>(upper ? (c & ~0x20) : (c | 0x20));
    }
    i += n;
  }
}

std::string FoldCase(std::string_view s, bool upper) {
  std::string out(s);
  FoldCaseInPlace(out, upper);
  return out;
}

}  // namespace

SecretText SecretRecode(std::string_view bytes, uint32_t from, uint32_t to) {
  // Resolved first, so that kCpAcp and the page it stands for count as the same and the bytes are
  // copied unconverted.
  if (Resolve(from) == Resolve(to)) return SecretText(bytes);
  // The temporary WideSecret lives until the end of this statement, so its view stays valid during
  // the second conversion.
  return SecretFromWide(SecretToWide(bytes, from).view(), to);
}

std::string Utf8ToAnsi(std::string_view utf8) {
  // Besides saving work, the plain copy keeps malformed bytes, which a trip through UTF-16 would
  // replace.
  if (AnsiCodePage() == kCpUtf8) return std::string(utf8);
  return WideToMultiByte(Utf8ToWide(utf8));
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (AnsiCodePage() == kCpUtf8) return std::string(ansi);
  return WideToUtf8(MultiByteToWide(ansi));
}

std::u16string Utf8ToWide(std::string_view utf8) { return MultiByteToWide(utf8, kCpUtf8); }
std::string WideToUtf8(std::u16string_view wide) { return WideToMultiByte(wide, kCpUtf8); }

// "a,,b" cut at ',' gives "a", "" and "b"; an empty text gives one empty piece. The pieces are
// valid only as long as the bytes behind `s`.
std::vector<std::string_view> MbSplit(std::string_view s, char sep) {
  const uint32_t cp = AnsiCodePage();
  std::vector<std::string_view> out;
  // At most one piece more than bytes equal to the separator.
  out.reserve(static_cast<size_t>(std::count(s.begin(), s.end(), sep)) + 1);
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = CharLen(s, i, cp);
    if (n == 1 && s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
    i += n;
  }
  // After a trailing separator `start` equals s.size(), for which substr gives the empty last
  // piece.
  out.push_back(s.substr(start));
  return out;
}

std::string MbReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty `from` would match everywhere without moving `i`, and the loop would not end.
  if (from.empty()) return std::string(s);
  const uint32_t cp = AnsiCodePage();
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Matching runs over `s`, not `out`, so replaced text is not searched again: "aaa" with "aa"
    // replaced by "b" gives "ba".
    if (s.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
      continue;
    }
    const size_t n = std::min(CharLen(s, i, cp), s.size() - i);
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

size_t MbFind(std::string_view hay, std::string_view needle, size_t from) {
  return FindImpl(hay, needle, from, false);
}

size_t MbFindNoCase(std::string_view hay, std::string_view needle, size_t from) {
  return FindImpl(hay, needle, from, true);
}

size_t MbReverseFindChar(std::string_view s, char c) {
  uint32_t cp = AnsiCodePage();
  size_t found = std::string_view::npos;
  // Walks from the front and keeps the last hit, because a trail byte cannot be told from a
  // single-byte character when coming from the end.
  for (size_t i = 0; i < s.size(); i += CharLen(s, i, cp)) {
    if (CharLen(s, i, cp) == 1 && s[i] == c) found = i;
  }
  return found;
}

int MbCompareNoCase(std::string_view a, std::string_view b) {
  uint32_t cp = AnsiCodePage();
  size_t i = 0;
  while (i < a.size() && i < b.size()) {
    size_t n = CharLen(a, i, cp);
    // Character lengths come from `a` alone, so the bounds check on `b` is needed where it ends in
    // the middle of a pair.
    for (size_t k = 0; k < n && i + k < a.size() && i + k < b.size(); ++k) {
      unsigned char ca = static_cast<unsigned char>(a[i + k]);
      unsigned char cb = static_cast<unsigned char>(b[i + k]);
      if (n == 1) {
        ca = FoldLower(ca);
        cb = FoldLower(cb);
      }
      // Compared as unsigned bytes, so bytes from 0x80 up sort after ASCII. The order is by byte
      // value, not by language.
      if (ca != cb) return ca < cb ? -1 : 1;
    }
    i += n;
  }
  if (a.size() == b.size()) return 0;
  // With an equal common part the shorter text comes first: "AB" against "abc" gives -1.
  return a.size() < b.size() ? -1 : 1;
}

std::string MbToUpper(std::string_view s) { return FoldCase(s, true); }
std::string MbToLower(std::string_view s) { return FoldCase(s, false); }
void MbToLowerInPlace(std::string& s) { FoldCaseInPlace(s, false); }

}  // namespace fw::plat
