// The process's ANSI code page and the conversions the engine relies on.
//
// The engine keeps text as byte strings in the ANSI code page. On Windows that
// is the system's (GetACP: 950 on a Traditional Chinese system) and every
// code page the system has is supported; on Linux it is 950 (Big5) unless
// FWCAPI_CODEPAGE names another (950, 1252 and 65001 are supported). Wide
// text is UTF-16, as automation strings carry it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_text.h"
#include "platform/core/secure_bytes.h"

namespace fw::plat {

inline constexpr uint32_t kCpAcp = 0;  // "the ANSI code page of this process"
inline constexpr uint32_t kCpUtf8 = 65001;
inline constexpr uint32_t kCpBig5 = 950;
inline constexpr uint32_t kCp1252 = 1252;

// AnsiCodePage is the process's ANSI code page: the system's on Windows; on
// Linux read once from FWCAPI_CODEPAGE (an unknown value falls back to 950).
uint32_t AnsiCodePage();
// SetAnsiCodePageForTesting replaces the process's ANSI code page; 0 goes back
// to the environment's choice.
void SetAnsiCodePageForTesting(uint32_t cp);
// IsSupportedCodePage is true for the code pages the conversions know.
bool IsSupportedCodePage(uint32_t cp);

// WideToMultiByte converts UTF-16 to the code page `cp` (kCpAcp: the ANSI one).
// Characters the code page cannot represent become its default character "?".
// Unpaired surrogates count as unrepresentable.
std::string WideToMultiByte(std::u16string_view wide, uint32_t cp = kCpAcp);
// MultiByteToWide converts bytes in code page `cp` to UTF-16. Invalid bytes
// become U+FFFD for UTF-8; in Big5 an invalid pair becomes the pair's default
// mapping (U+003F per byte that cannot start a character).
std::u16string MultiByteToWide(std::string_view bytes, uint32_t cp = kCpAcp);

// Shorthands for the ANSI code page.
inline std::string ToAnsi(std::u16string_view wide) { return WideToMultiByte(wide); }
inline std::u16string FromAnsi(std::string_view bytes) { return MultiByteToWide(bytes); }

// Conversions of secrets (passwords). The ones above may leave copies of the
// text in memory they free; these wipe every buffer they use before it goes
// back to the allocator, and give results that wipe themselves.
//
// WideSecret is the UTF-16 form of a secret, NUL-terminated.
class WideSecret {
 public:
  WideSecret() : units_(1, u'\0') {}
  const char16_t* c_str() const { return units_.data(); }
  std::u16string_view view() const { return {units_.data(), units_.size() - 1}; }
  bool empty() const { return units_.size() == 1; }

 private:
  friend WideSecret SecretToWide(std::string_view bytes, uint32_t cp);
  std::vector<char16_t, WipingAllocator<char16_t>> units_;
};
// SecretToWide converts a secret in code page `cp` to UTF-16, as
// MultiByteToWide does.
WideSecret SecretToWide(std::string_view bytes, uint32_t cp = kCpAcp);
// SecretFromWide converts UTF-16 to a secret in code page `cp` (kCpUtf8: the
// form OpenSSL takes), as WideToMultiByte does.
SecretText SecretFromWide(std::u16string_view wide, uint32_t cp = kCpAcp);
// SecretRecode converts a secret from code page `from` to `to` (ANSI and
// UTF-8, for dialog requests and answers).
SecretText SecretRecode(std::string_view bytes, uint32_t from, uint32_t to);

// UTF-8 <-> ANSI, for texts that come from or go to the outside world (JSON,
// GTK, file names given on a command line).
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

// IsLeadByte is true when `b` starts a two-byte character in code page `cp`
// (Big5: 0x81..0xFE; single-byte and UTF-8 code pages have none).
bool IsLeadByte(uint8_t b, uint32_t cp = kCpAcp);

// MbSplit cuts `s` at every single-byte `sep` (never at a trail byte that
// happens to equal it) in one pass; n separators give n + 1 pieces, empty
// ones included. The pieces point into `s`.
std::vector<std::string_view> MbSplit(std::string_view s, char sep);
// MbReplaceAll replaces every occurrence of `from` that starts on a
// character boundary, left to right in one pass.
std::string MbReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// MbFind returns the byte offset of the first occurrence of `needle` in `hay`
// at or after `from`, that starts on a character boundary, or npos. A match
// never begins on the trail byte of a double-byte character.
size_t MbFind(std::string_view hay, std::string_view needle, size_t from = 0);
// MbFindNoCase is MbFind with ASCII letters compared regardless of case.
size_t MbFindNoCase(std::string_view hay, std::string_view needle, size_t from = 0);
// MbReverseFindChar returns the offset of the last single-byte character `c`
// (never a trail byte), or npos.
size_t MbReverseFindChar(std::string_view s, char c);
// MbCompareNoCase compares two texts with ASCII letters folded (trail bytes of
// double-byte characters are never folded); result <0, 0, >0.
int MbCompareNoCase(std::string_view a, std::string_view b);
// MbToUpper / MbToLower fold the ASCII letters of a text, leaving double-byte
// characters whole.
std::string MbToUpper(std::string_view s);
std::string MbToLower(std::string_view s);
// MbToLowerInPlace is MbToLower of `s` into `s` itself.
void MbToLowerInPlace(std::string& s);

}  // namespace fw::plat
