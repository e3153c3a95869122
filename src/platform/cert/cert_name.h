// Distinguished names as the platform decodes and prints them.
//
// A name keeps its relative distinguished names (RDNs) in encoded order, each
// with its attributes in encoded order. NameToStr prints a name the way the
// platform's name-to-string call does: "key=value" per attribute, attributes
// of one RDN joined by " + ", RDNs joined by ", ", known attribute types by
// their X.500 keys (CN, L, O, OU, E, C, S, STREET, T, G, I, SN, DC,
// SERIALNUMBER, ...) and unknown ones as "OID.<dotted>". Values are decoded
// from their string type (BMPString and UniversalString as UCS-2/UCS-4,
// UTF8String as UTF-8, T61String as UTF-8 when it is valid UTF-8 and as 8-bit
// characters otherwise, the other string types as 8-bit characters);
// non-string values print as "#" and their encoding in hexadecimal. The ANSI
// forms convert with the process's code page, unrepresentable characters
// becoming "?".
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::plat {

// String types and flags of the name printer.
inline constexpr uint32_t kCertSimpleNameStr = 1;
inline constexpr uint32_t kCertOidNameStr = 2;
inline constexpr uint32_t kCertX500NameStr = 3;
inline constexpr uint32_t kCertNameStrSemicolonFlag = 0x40000000;
inline constexpr uint32_t kCertNameStrNoPlusFlag = 0x20000000;
inline constexpr uint32_t kCertNameStrNoQuotingFlag = 0x10000000;
inline constexpr uint32_t kCertNameStrCrlfFlag = 0x08000000;
inline constexpr uint32_t kCertNameStrCommaFlag = 0x04000000;
inline constexpr uint32_t kCertNameStrReverseFlag = 0x02000000;

// Attribute types used by callers.
inline constexpr const char* kOidCommonName = "2.5.4.3";
inline constexpr const char* kOidSurname = "2.5.4.4";
inline constexpr const char* kOidSerialNumber = "2.5.4.5";
inline constexpr const char* kOidCountryName = "2.5.4.6";
inline constexpr const char* kOidOrganizationName = "2.5.4.10";
inline constexpr const char* kOidOrganizationalUnitName = "2.5.4.11";
inline constexpr const char* kOidEmailAddress = "1.2.840.113549.1.9.1";

// CertBytes is a view of bytes inside a certificate's own encoding: valid
// while any context on that certificate lives (copy it to keep it longer).
// It compares by content and converts to a vector where one is wanted.
class CertBytes : public std::span<const uint8_t> {
 public:
  using std::span<const uint8_t>::span;
  CertBytes() = default;
  CertBytes(const std::vector<uint8_t>& v) : std::span<const uint8_t>(v) {}  // NOLINT
  operator std::vector<uint8_t>() const { return {begin(), end()}; }         // NOLINT
  friend bool operator==(CertBytes a, CertBytes b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
};

// One attribute of a name. Its value bytes are views, into the same bytes as
// the name's `encoded`.
struct NameAttribute {
  std::string oid;         // dotted form
  uint8_t valueTag = 0;    // ASN.1 tag of the value (0x0C UTF8String, 0x1E BMPString...)
  CertBytes value;         // the value's content bytes
  CertBytes valueEncoded;  // the value's whole encoding (tag, length, content)
};

using Rdn = std::vector<NameAttribute>;

// A decoded name. Its bytes are views: into `storage`, which it shares with
// its copies, for a name decoded on its own (DecodeName); into the
// certificate's own encoding for a certificate's issuer and subject (valid
// while a context on that certificate lives, as every view of CertInfo).
struct CertName {
  std::vector<Rdn> rdns;  // in encoded order
  CertBytes encoded;      // the Name's DER encoding
  std::shared_ptr<const std::vector<uint8_t>> storage;
};

// DecodeName parses a DER Name into a name that keeps its own copy of the
// bytes; on failure sets the last error (CRYPT_E_ASN1_BADTAG /
// CRYPT_E_ASN1_EOD) and returns false.
bool DecodeName(const uint8_t* der, size_t size, CertName* out);
// DecodeNameInPlace is DecodeName for bytes that outlive the name (a
// certificate's own encoding): the name's views point into them, nothing is
// copied.
bool DecodeNameInPlace(const uint8_t* der, size_t size, CertName* out);
// CheckNameInPlace is true where DecodeNameInPlace would take the bytes and
// `valueOk` (when not null) takes every attribute's value tag and content,
// without building the name; otherwise false with the last error set.
using NameValueCheck = bool (*)(uint8_t tag, CertBytes value);
bool CheckNameInPlace(const uint8_t* der, size_t size, NameValueCheck valueOk);

// NameToStrW / NameToStr print a name (string type 1, 2 or 3 with flags).
std::u16string NameToStrW(const CertName& name, uint32_t strType);
std::string NameToStr(const CertName& name, uint32_t strType);

// RdnValueToWide decodes one attribute value to UTF-16.
std::u16string RdnValueToWide(const NameAttribute& attr);

// FindRdnAttr is the first attribute of type `oid` in encoded order, or null.
const NameAttribute* FindRdnAttr(const CertName& name, std::string_view oid);

// X500KeyForOid is the printer's key for an attribute type, or null when the
// type has none (it then prints as "OID.<dotted>").
const char* X500KeyForOid(std::string_view oid);

}  // namespace fw::plat
