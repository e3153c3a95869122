// Test certificates made to order: names with chosen string types and
// multi-valued RDNs, raw serial bytes, validity windows, key-usage bits,
// basic constraints, self-signed or issued by another test certificate.
// Every certificate is really signed (SHA-256 with RSA), so chain and
// signature checks work on them.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw::test {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// ASN.1 string tags for name values.
inline constexpr uint8_t kUtf8 = 0x0C;
inline constexpr uint8_t kPrintable = 0x13;
inline constexpr uint8_t kT61 = 0x14;
inline constexpr uint8_t kIa5 = 0x16;
inline constexpr uint8_t kBmp = 0x1E;
inline constexpr uint8_t kUniversal = 0x1C;

// One attribute of a name. `value` is UTF-8 text; it is written in the
// string type `tag` (BMPString as UCS-2, UniversalString as UCS-4, the others
// as the UTF-8 bytes unchanged). With `raw` set, those bytes are written as
// the whole value encoding instead.
struct NameAttr {
  std::string oid;  // dotted, or a key: C, O, OU, CN, L, S, STREET, E, SN, T, G, I, DC
  std::string value;
  uint8_t tag = kUtf8;
  std::vector<uint8_t> raw;
};
using Rdn = std::vector<NameAttr>;
using NameSpec = std::vector<Rdn>;

// Name parses "C=TW, O=Bank + OU=IT, CN=Wang": RDNs split at ", ", the
// attributes of one RDN at " + ", every value a UTF8String except C
// (PrintableString). No quoting: values must not contain ", " or " + ".
NameSpec Name(const std::string& text);

struct Extension {
  std::string oid;
  bool critical = false;
  std::vector<uint8_t> value;  // the DER that goes into the OCTET STRING
};

// A key and certificate that issues others.
struct Issuer {
  EVP_PKEY* key = nullptr;
  std::vector<uint8_t> cert;  // DER
};

struct CertTemplate {
  NameSpec subject = Name("CN=Test");
  std::optional<NameSpec> issuer;        // default: the issuer's subject, or the subject itself
  std::vector<uint8_t> serial = {0x01};  // INTEGER content bytes, most significant first
  int64_t notBefore = 0;                 // POSIX seconds (0: 2020-01-01)
  int64_t notAfter = 0;                  // POSIX seconds (0: 2040-01-01)
  std::optional<uint16_t> keyUsage;      // first byte in the high 8 bits, decipherOnly in bit 7
  std::optional<bool> ca;                // basic constraints
  std::vector<Extension> extensions;     // more extensions, after the others
  const Issuer* issuedBy = nullptr;      // null: self-signed
  EVP_PKEY* key = nullptr;               // subject key (null: the shared test key)
};

// KeyUsage helpers: KeyUsageByte(0xC0) is digitalSignature + nonRepudiation.
inline uint16_t KeyUsageByte(uint8_t first) { return static_cast<uint16_t>(first << 8); }

// MakeCert builds and signs a certificate; DER.
std::vector<uint8_t> MakeCert(const CertTemplate& tmpl);

// SharedKey is one RSA-2048 key for the whole test process (made once);
// NewRsaKey makes a fresh one.
EVP_PKEY* SharedKey();
PkeyPtr NewRsaKey(int bits = 2048);

// PEM armour of a DER certificate.
std::string ToPem(const std::vector<uint8_t>& der);
// UnixTime of a UTC calendar time.
int64_t UnixTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Hex of bytes, upper case, no separators.
std::string HexUpper(const std::vector<uint8_t>& bytes);

}  // namespace fw::test
