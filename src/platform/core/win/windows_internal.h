// <windows.h> as the platform's Windows files include it, and the few helpers
// they all need. Platform code only, Windows build only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The system's headers map these names to their A or W functions; the
// platform's own functions of the same names must keep theirs.
#undef GetVersionEx
#undef GetEnvironmentVariable
#undef GetWindowsDirectory

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/codepage.h"
#include "platform/core/last_error.h"

namespace fw::plat::win {

// Wide gives a path or name in the ANSI code page as the NUL-terminated
// UTF-16 text the W functions take.
inline std::wstring Wide(std::string_view ansi) {
  const std::u16string w = MultiByteToWide(ansi);
  return std::wstring(w.begin(), w.end());
}

// Ansi gives UTF-16 text from the system in the ANSI code page.
inline std::string Ansi(const wchar_t* text, size_t length) {
  return WideToMultiByte(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}
inline std::string Ansi(const std::wstring& text) { return Ansi(text.data(), text.size()); }

// FailWithSystemError copies the system's last error into the platform's
// and returns false (the platform's last error is the system's own on
// Windows, so this only fills in a code when the system left none).
inline bool FailWithSystemError(uint32_t fallback = err::kInternalError) {
  const DWORD e = ::GetLastError();
  return Fail(e != 0 ? e : fallback);
}

// Handle owns a kernel handle and closes it on every path out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset(o.h_);
      o.h_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace fw::plat::win
