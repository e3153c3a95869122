// Encoding services: names, public-key information, certificate requests,
// and a certificate's RSA key as a key blob.
//
// These stand for the platform's object encoder and decoder where the
// enrolment code uses them: a Name with a chosen string type per value
// (X509_NAME), the public-key information of a container's key
// (CryptExportPublicKeyInfo), a PKCS #10 request signed by the container's
// key (CryptSignAndEncodeCertificate with X509_CERT_REQUEST_TO_BE_SIGNED) and
// an RSAPublicKey decoded into a PUBLICKEYBLOB (RSA_CSP_PUBLICKEYBLOB).
//
// Every call returns false on failure with the platform's code in
// GetLastError: CRYPT_E_INVALID_PRINTABLE_STRING / CRYPT_E_INVALID_IA5_STRING
// for a value its string type cannot carry, CRYPT_E_BAD_ENCODE for an
// unknown value type or a malformed OID, CRYPT_E_UNKNOWN_ALGO for a signature
// algorithm it does not know, CRYPT_E_ASN1_BADTAG / CRYPT_E_ASN1_EOD for a
// key that does not decode, and the provider's codes (NTE_BAD_UID for a stale
// handle, NTE_NO_KEY, NTE_BAD_ALGID for a key that is not RSA ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypt/crypt_prov.h"

namespace fw::plat {

// Value types of a name attribute (the platform's CERT_RDN_* numbering).
inline constexpr uint32_t kCertRdnPrintableString = 4;
inline constexpr uint32_t kCertRdnIa5String = 7;
inline constexpr uint32_t kCertRdnBmpString = 12;
inline constexpr uint32_t kCertRdnUtf8String = 13;

namespace err {
inline constexpr uint32_t kCryptEInvalidPrintableString = 0x80092022;
inline constexpr uint32_t kCryptEInvalidIa5String = 0x80092023;
}  // namespace err

// Signature algorithms of certificate requests.
inline constexpr const char* kOidSha1RsaSign = "1.2.840.113549.1.1.5";
inline constexpr const char* kOidSha256RsaSign = "1.2.840.113549.1.1.11";
inline constexpr const char* kOidRsaEncryption = "1.2.840.113549.1.1.1";

// One attribute of a name to encode: its type, its string type and its
// characters (UTF-16 code units, taken as they are: a BMPString carries
// exactly these units, big-endian on the wire).
struct EncodedAttribute {
  std::string oid;
  uint32_t valueType = kCertRdnBmpString;
  std::u16string value;
};
using RdnAttributes = std::vector<EncodedAttribute>;

// EncodeName writes the DER of a Name with these RDNs, in this order; the
// attributes of one RDN go into its SET in DER order.
bool EncodeName(const std::vector<RdnAttributes>& rdns, std::vector<uint8_t>* out);

// CryptExportPublicKeyInfo writes the SubjectPublicKeyInfo (rsaEncryption,
// NULL parameters) of the context's key pair of `keySpec`.
bool CryptExportPublicKeyInfo(HCryptProv prov, uint32_t keySpec, std::vector<uint8_t>* out);

// The content of a request before it is signed (RFC 2986, section 4.1).
struct CertRequestInfo {
  uint32_t version = 0;
  std::vector<uint8_t> subject;                  // DER of the Name
  std::vector<uint8_t> subjectPublicKeyInfo;     // DER
  std::vector<std::vector<uint8_t>> attributes;  // DER of each Attribute; empty: an empty SET
};

// EncodeCertRequestInfo writes the DER of CertificationRequestInfo. The
// subject and key must each be one complete DER element.
bool EncodeCertRequestInfo(const CertRequestInfo& info, std::vector<uint8_t>* out);

// CryptSignAndEncodeCertRequest signs the DER of `info` with the context's
// key pair of `keySpec` (the provider hashes and signs it) and writes the
// CertificationRequest: the request information, the algorithm identifier
// `sigAlgOid` with NULL parameters, and the signature as a BIT STRING.
// kOidSha1RsaSign and kOidSha256RsaSign are known.
bool CryptSignAndEncodeCertRequest(HCryptProv prov, uint32_t keySpec, const CertRequestInfo& info,
                                   const std::string& sigAlgOid, std::vector<uint8_t>* out);

// DecodeRsaPublicKeyBlob reads a DER RSAPublicKey (what the BIT STRING of an
// RSA certificate's SubjectPublicKeyInfo holds) into a PUBLICKEYBLOB:
// the 8-byte header naming CALG_RSA_KEYX, "RSA1", the modulus length in bits,
// the public exponent and the modulus least significant byte first, in the
// layout CryptExportKey writes for the same key. Exponents wider than 32
// bits are refused (NTE_BAD_KEY).
bool DecodeRsaPublicKeyBlob(const uint8_t* der, size_t size, std::vector<uint8_t>* blob);

}  // namespace fw::plat
