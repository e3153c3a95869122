// Enveloped messages (PKCS #7 enveloped data, RFC 2315 section 10): content
// encrypted under a fresh content key, the key wrapped for each recipient
// certificate's RSA key (rsaEncryption, PKCS #1 v1.5), recipients named by
// issuer and serial number.
//
// Content algorithms, by object identifier (kOid* below): DES-CBC and
// three-key triple-DES-CBC with a random 8-byte IV written as the
// algorithm's parameter (an OCTET STRING), RC4 with a 128-bit key and an
// empty parameter, and for decryption also AES-128/192/256-CBC (16-byte IV).
// RC4 and single DES come from OpenSSL's legacy provider (LegacyLibCtx); on
// Windows both calls are the system's, with its own set of algorithms.
//
// Both calls follow the platform's buffer protocol: a null output buffer
// asks for the size in `*size`; a short buffer fails with ERROR_MORE_DATA
// and reports the size needed. Failures return false with the platform's
// code in GetLastError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cert/cert_context.h"
#include "platform/cert/cert_store.h"
#include "platform/cert/crypt_msg.h"

namespace fw::plat {

namespace err {
inline constexpr uint32_t kCryptEUnexpectedMsgType = 0x8009200A;
}

inline constexpr const char* kOidDesCbc = "1.3.14.3.2.7";
inline constexpr const char* kOidRc4 = "1.2.840.113549.3.4";
inline constexpr const char* kOidDesEde3Cbc = "1.2.840.113549.3.7";
inline constexpr const char* kOidAes128Cbc = "2.16.840.1.101.3.4.1.2";
inline constexpr const char* kOidAes192Cbc = "2.16.840.1.101.3.4.1.22";
inline constexpr const char* kOidAes256Cbc = "2.16.840.1.101.3.4.1.42";

struct CryptEncryptMessagePara {
  uint32_t msgEncodingType = kPkcs7AsnEncoding | kX509AsnEncoding;
  uintptr_t prov = 0;                      // must be 0: the default provider
  std::string contentEncryptionAlgorithm;  // dotted OID, passed without parameters
  uint32_t flags = 0;                      // must be 0
  uint32_t innerContentType = 0;           // 0 or kCmsgData (crypt_msg.h)
};

// CryptEncryptMessage encrypts `size` bytes at `data` (null only with size
// 0) to every certificate of `recipients`, in order. The message is DER.
// Errors: E_INVALIDARG (no PKCS #7 encoding type, no recipients, a null
// `encryptedSize`), CRYPT_E_UNKNOWN_ALGO (a content algorithm it does not
// offer for encryption, a recipient whose key is not RSA), NTE_BAD_FLAGS,
// CRYPT_E_INVALID_MSG_TYPE (an inner content type other than data). Each
// call encrypts afresh; the length is the same every time for the same
// inputs.
bool CryptEncryptMessage(const CryptEncryptMessagePara& para,
                         const std::vector<CertContext>& recipients, const uint8_t* data,
                         uint32_t size, uint8_t* encrypted, uint32_t* encryptedSize);

struct CryptDecryptMessagePara {
  uint32_t msgEncodingType = kPkcs7AsnEncoding | kX509AsnEncoding;
  std::vector<CertStoreHandle> stores;  // searched in order for a recipient
  uint32_t flags = 0;
};

// CryptDecryptMessage decrypts an enveloped message with the private key of
// the first certificate, in the stores in order, that one of its recipients
// names and whose key can be acquired (CryptAcquireCertificatePrivateKey).
// The size asked for with a null `decrypted` may be a few bytes larger than
// the plain text; the fill call reports the exact length. `xchgCert`, when
// not null, receives the certificate whose key decrypted.
//
// Errors: CRYPT_E_ASN1_BADTAG / CRYPT_E_ASN1_EOD (not a PKCS #7 message),
// CRYPT_E_UNEXPECTED_MSG_TYPE (a message of another type), NTE_BAD_ALGID (a
// content or key-transport algorithm it does not offer, or malformed
// parameters), CRYPT_E_NO_DECRYPT_CERT (no recipient has a usable key in the
// stores), NTE_BAD_KEY (the recipient's key is a signature key or not RSA),
// NTE_BAD_DATA (the content key does not unwrap, or the content does not
// decrypt: wrong length or padding), ERROR_CANCELLED (the owner of a
// user-protected key refused).
bool CryptDecryptMessage(const CryptDecryptMessagePara& para, const uint8_t* blob, uint32_t size,
                         uint8_t* decrypted, uint32_t* decryptedSize,
                         CertContext* xchgCert = nullptr);

}  // namespace fw::plat
