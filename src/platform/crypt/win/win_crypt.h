// The Windows crypto headers as the platform's crypt and cert rooms use them.
//
// <wincrypt.h> defines function-name macros (CryptAcquireContext to its A or
// W form, CertNameToStr, ...) that would rename our own functions of the same
// names in every file that sees them; they are undefined here, and the real
// functions are always called by their explicit W (or A) names.
#pragma once

#include "platform/core/win/windows_internal.h"
// windows.h (above) first: wincrypt.h needs its types.
#include <wincrypt.h>

#undef CryptAcquireContext
#undef CryptSignHash
#undef CryptVerifySignature
#undef CryptEnumProviders
#undef CryptGetDefaultProvider
#undef CertNameToStr
#undef CertGetNameString
#undef CertOpenSystemStore

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw::plat::win {

// FailWin carries the system's last error over into the platform's and
// returns false, for the failure path after a Windows call.
inline bool FailWin() { return FailWithSystemError(); }

// Done turns the result of a Windows call into ours.
inline bool Done(BOOL ok) { return ok ? true : FailWin(); }

// Sized runs a call with the buffer protocol (a null buffer asks for the
// size; a short one fails with ERROR_MORE_DATA), carrying the length both
// ways.
template <typename Call>
bool Sized(uint32_t* len, Call call) {
  if (len == nullptr) return Fail(err::kInvalidParameter);
  DWORD size = *len;
  const BOOL ok = call(&size);
  *len = size;
  return Done(ok);
}

// WStr and U16 convert between the platform's UTF-16 text and the
// system's wide characters (the same 16-bit units on Windows).
inline const wchar_t* WStr(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline const char16_t* U16(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }

// WideOf converts text in the ANSI code page to the system's wide form (a
// null pointer gives empty text).
inline std::wstring WideOf(const char* ansi) {
  return ansi != nullptr ? Wide(ansi) : std::wstring();
}
// AnsiOf converts wide text to the ANSI code page.
inline std::string AnsiOf(const wchar_t* wide) {
  return wide != nullptr ? Ansi(wide, wcslen(wide)) : std::string();
}

// Ptr is a byte pointer for the system's BYTE* parameters, which take our
// uint8_t buffers unchanged.
inline BYTE* Ptr(uint8_t* p) { return reinterpret_cast<BYTE*>(p); }
inline const BYTE* Ptr(const uint8_t* p) { return reinterpret_cast<const BYTE*>(p); }

// LocalBytes owns a block the system allocated with LocalAlloc (the output
// of CryptProtectData and of the ALLOC flag of the encoders), wiping it
// before it is freed.
class LocalBytes {
 public:
  LocalBytes() = default;
  ~LocalBytes() { reset(); }
  LocalBytes(const LocalBytes&) = delete;
  LocalBytes& operator=(const LocalBytes&) = delete;
  void reset() {
    if (p_ != nullptr) {
      SecureZeroMemory(p_, size_);
      LocalFree(p_);
    }
    p_ = nullptr;
    size_ = 0;
  }
  // Fill hands the system the addresses to write the block to.
  void** out() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  DWORD* size() { return &size_; }
  BYTE* data() const { return p_; }
  DWORD length() const { return size_; }

 private:
  BYTE* p_ = nullptr;
  DWORD size_ = 0;
};

}  // namespace fw::plat::win
