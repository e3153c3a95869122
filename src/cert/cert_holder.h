// CertHolder: one certificate and the exact texts of its fields, as every
// operation shows or compares them.
//
// A holder is loaded from encoded bytes (it then decodes its own context) or
// attached to a context that stays the caller's. Every text getter of a
// holder that holds no certificate answers "" (GetKeyUsage: 0). Texts are
// byte strings in the process's ANSI code page.
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_buffer.h"
#include "platform/cert/cert_context.h"

namespace fw {

using Text = std::string;

// Cut lengths of the texts the holder prints.
inline constexpr size_t kNameTextMax = 511;       // X.500 name strings
inline constexpr size_t kCommonNameTextMax = 99;  // common names

// AnsiPrefix is the longest prefix of `text` of at most `maxBytes` bytes that
// does not end inside a multibyte character of the ANSI code page.
Text AnsiPrefix(const Text& text, size_t maxBytes);

class CertHolder {
 public:
  CertHolder() = default;
  ~CertHolder() { Release(); }
  CertHolder(const CertHolder&) = delete;
  CertHolder& operator=(const CertHolder&) = delete;

  // LoadEncoded decodes `length` bytes at `bytes`; valid() says whether it
  // worked and lastError() keeps the platform's reason when it did not.
  void LoadEncoded(const uint8_t* bytes, int32_t length);
  // AttachContext describes a context that stays the caller's.
  void AttachContext(const plat::CertContext& context);
  void Release();

  bool valid() const { return valid_; }
  uint32_t lastError() const { return lastError_; }
  bool ownsContext() const { return ownsContext_; }
  const plat::CertContext& context() const { return context_; }
  const ByteBuffer& encoded() const { return encoded_; }

  // The first byte of the key-usage extension (0 without one).
  uint32_t GetKeyUsage() const { return valid_ ? keyUsage_ : 0; }
  // X.500 strings without quoting, at most 511 bytes.
  Text GetSubject() const;
  Text GetIssuer() const;
  // The first common name, at most 99 bytes; "" without one.
  Text GetSubjectCN() const;
  Text GetIssuerCN() const;
  // The serial number as its DER INTEGER holds it, two upper-case hex digits
  // per byte, a leading zero byte kept.
  Text GetSerial() const;
  // Validity in local time: "%04d%02d%02d%02d%02d%02d".
  Text GetNotBefore() const;
  Text GetNotAfter() const;
  // "%04d/%02d/%02d".
  Text GetNotBeforeDate() const;
  Text GetNotAfterDate() const;
  // "%04d/%02d/%02d %02d:%02d:%02d".
  Text GetNotBeforeTime() const;
  Text GetNotAfterTime() const;
  // SHA-1 thumbprint, 40 upper-case hex digits.
  Text GetFinger() const;
  // Base64 of the encoded certificate, one line.
  Text GetB64() const;
  // A self-issued certificate (issuer text equal to subject text) or one
  // whose key usage has keyCertSign or cRLSign.
  bool IsCaCert() const;

 private:
  void Clear();
  void ReadKeyUsage();

  ByteBuffer encoded_;
  uint32_t keyUsage_ = 0;
  bool valid_ = false;
  uint32_t lastError_ = 0;
  bool ownsContext_ = true;
  plat::CertContext context_;
};

}  // namespace fw
