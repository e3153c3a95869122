// WidePassword: the UTF-16 form of a PFX password, as the platform's PKCS#12
// calls take it, wiped when it goes.
#pragma once

#include <string>

#include "base/secret_text.h"
#include "base/secure_zero.h"
#include "platform/core/codepage.h"

namespace fw {

class WidePassword {
 public:
  explicit WidePassword(const SecretText& ansi) : wide_(plat::FromAnsi(ansi.view())) {}
  ~WidePassword() { fw::SecureZero(wide_.data(), wide_.capacity() * sizeof(char16_t)); }
  WidePassword(const WidePassword&) = delete;
  WidePassword& operator=(const WidePassword&) = delete;
  const char16_t* get() const { return wide_.c_str(); }
  bool empty() const { return wide_.empty(); }

 private:
  std::u16string wide_;
};

}  // namespace fw
