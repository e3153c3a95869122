// The ANSI code page is the system's (GetACP: 950 on a Traditional Chinese
// Windows), and every conversion is the system's own.
#include "platform/core/codepage.h"

#include <atomic>
#include <climits>

#include "platform/core/win/windows_internal.h"

namespace fw::plat {
namespace {

std::atomic<uint32_t> gOverride{0};

uint32_t Resolve(uint32_t cp) { return cp == kCpAcp ? AnsiCodePage() : cp; }

const wchar_t* AsWchar(std::u16string_view w) { return reinterpret_cast<const wchar_t*>(w.data()); }

// ToMultiByte converts into `out` (a std::string, or SecureBytes for
// secrets), sized once from the system's own count, so no growth leaves a
// copy behind. Characters the code page lacks become its default character:
// never a "best fit" look-alike, which could turn a character of a name or a
// path into a separator or a quote that was never typed.
template <typename Out>
void ToMultiByte(Out& out, std::u16string_view wide, uint32_t cp) {
  out.clear();
  if (wide.empty() || wide.size() > INT_MAX) return;
  cp = Resolve(cp);
  const DWORD flags = cp == kCpUtf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int in = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(cp, flags, AsWchar(wide), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  out.resize(static_cast<size_t>(n));
  const int got = ::WideCharToMultiByte(cp, flags, AsWchar(wide), in,
                                        reinterpret_cast<char*>(out.data()), n, nullptr, nullptr);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
}

// WideCount is the number of UTF-16 units `bytes` converts to (0 on failure).
int WideCount(std::string_view bytes, uint32_t cp) {
  if (bytes.empty() || bytes.size() > INT_MAX) return 0;
  return ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
}

int ToWideInto(std::string_view bytes, uint32_t cp, char16_t* out, int capacity) {
  const int got = ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()),
                                        reinterpret_cast<wchar_t*>(out), capacity);
  return got > 0 ? got : 0;
}

}  // namespace

uint32_t AnsiCodePage() {
  const uint32_t o = gOverride.load(std::memory_order_relaxed);
  return o != 0 ? o : ::GetACP();
}

void SetAnsiCodePageForTesting(uint32_t cp) { gOverride.store(cp, std::memory_order_relaxed); }

bool IsSupportedCodePage(uint32_t cp) { return cp == kCpUtf8 || ::IsValidCodePage(cp) != FALSE; }

std::string WideToMultiByte(std::u16string_view wide, uint32_t cp) {
  std::string out;
  ToMultiByte(out, wide, cp);
  return out;
}

std::u16string MultiByteToWide(std::string_view bytes, uint32_t cp) {
  cp = Resolve(cp);
  const int n = WideCount(bytes, cp);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  out.resize(static_cast<size_t>(ToWideInto(bytes, cp, out.data(), n)));
  return out;
}

WideSecret SecretToWide(std::string_view bytes, uint32_t cp) {
  WideSecret secret;
  cp = Resolve(cp);
  const int n = WideCount(bytes, cp);
  if (n <= 0) return secret;
  // Converted straight into the secret's own wiping buffer.
  secret.units_.assign(static_cast<size_t>(n) + 1, u'\0');
  const int got = ToWideInto(bytes, cp, secret.units_.data(), n);
  secret.units_.resize(static_cast<size_t>(got) + 1);
  secret.units_[static_cast<size_t>(got)] = u'\0';
  return secret;
}

SecretText SecretFromWide(std::u16string_view wide, uint32_t cp) {
  SecureBytes out;
  ToMultiByte(out, wide, cp);
  return SecretText(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

bool IsLeadByte(uint8_t b, uint32_t cp) {
  cp = Resolve(cp);
  return cp != kCpUtf8 && ::IsDBCSLeadByteEx(cp, b) != FALSE;
}

}  // namespace fw::plat
