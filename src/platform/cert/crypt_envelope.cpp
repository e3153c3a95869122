/*
 * Encrypts data into PKCS #7 enveloped messages for RSA certificates and decrypts such messages
 * with a key found through certificate stores. Encryption picks a row of the algorithm table,
 * gathers the recipients' native certificates and leaves key generation and wrapping to OpenSSL.
 * Decryption runs in a fixed order: Parse checks the structure and algorithm, FindRecipient
 * matches a certificate and its key, UnwrapKey recovers the content key and DecryptContent uses
 * it. Parsed owns the message that the later steps point into, so it must outlive them. Results
 * leave through PutOut, except the size query for decryption, which is answered without reading
 * the private key.
 */
#include "platform/cert/crypt_envelope.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/cert/cert_internal.h"
#include "platform/cert/cert_key.h"
#include "platform/core/codepage.h"
#include "platform/core/der.h"
#include "platform/core/last_error.h"
#include "platform/core/ossl_libctx.h"
#include "platform/core/ossl_ptr.h"
#include "platform/core/secure_bytes.h"
#include "platform/crypt/crypt_internal.h"

namespace fw::plat {
namespace {

using P7 = ossl::Pkcs7Ptr;
using Bio = ossl::BioPtr;
using X509Stack = ossl::X509StackPtr;  // the certificates are borrowed
using Cipher = ossl::CipherPtr;
using CipherCtx = ossl::CipherCtxPtr;
using PkeyCtx = ossl::PkeyCtxPtr;

// One content algorithm: its OpenSSL name, key length (0: RC4's variable
// key) and IV length (0: none).
struct ContentAlg {
  const char* oid;
  const char* name;
  size_t keyLen;
  size_t ivLen;
  bool encrypts;  // offered for new messages
};

// Zeros steer the checks: keyLen 0 makes UnwrapKey test a range instead of one length, and ivLen 0
// makes Iv accept a missing parameter. Rows with encrypts false are found when decrypting but
// refused by CryptEncryptMessage.
constexpr ContentAlg kContentAlgs[] = {
    {kOidDesCbc, "DES-CBC", 8, 8, true},
    {kOidDesEde3Cbc, "DES-EDE3-CBC", 24, 8, true},
    {kOidRc4, "RC4", 0, 0, true},
    {kOidAes128Cbc, "AES-128-CBC", 16, 16, false},
    {kOidAes192Cbc, "AES-192-CBC", 24, 16, false},
    {kOidAes256Cbc, "AES-256-CBC", 32, 16, false},
};
// Bounds in bytes for an unwrapped RC4 key: 5 (40 bits) and 16 (128 bits) are accepted, 4 and 17
// are not.
constexpr size_t kRc4KeyLen = 16;
constexpr size_t kRc4MinKeyLen = 5;

const ContentAlg* FindAlg(const std::string& oid) {
  for (const ContentAlg& a : kContentAlgs) {
    if (oid == a.oid) return &a;
  }
  return nullptr;
}

// Gives the dotted form, since the last argument of OBJ_obj2txt turns names off. That function
// returns the full length even when it had to cut the text, so a result of 128 or more is dropped.
// The empty string that stands for failure matches no table row.
std::string OidText(const ASN1_OBJECT* obj) {
  char buf[128];
  int n = obj != nullptr ? OBJ_obj2txt(buf, sizeof(buf), obj, 1) : -1;
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf)) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// On entry *outLen is the buffer's capacity, on return the size needed or written. With 300 bytes
// to deliver and *outLen at 256, nothing is copied, *outLen becomes 300 and the call fails with
// kMoreData. The capacity is not read when out is null.
bool PutOut(const uint8_t* src, size_t n, uint8_t* out, uint32_t* outLen) {
  if (n > UINT32_MAX) return Fail(err::kNotEnoughMemory);
  if (out == nullptr) {
    *outLen = static_cast<uint32_t>(n);
    return true;
  }
  if (*outLen < n) {
    *outLen = static_cast<uint32_t>(n);
    return Fail(err::kMoreData);
  }
  if (n > 0) std::memcpy(out, src, n);
  *outLen = static_cast<uint32_t>(n);
  return true;
}

// Fetches from the legacy library context because the default provider lacks RC4 and single DES. A
// failed fetch gives null, and its entries are cleared from OpenSSL's error queue so they cannot
// confuse a later caller.
Cipher FetchCipher(const ContentAlg& alg) {
  Cipher c(EVP_CIPHER_fetch(LegacyLibCtx(), alg.name, nullptr));
  ERR_clear_error();
  return c;
}

// Iv checks the content algorithm's parameters: an OCTET STRING of the IV's
// length, or for RC4 nothing, NULL or an empty OCTET STRING.
bool Iv(const ContentAlg& alg, const X509_ALGOR* algor, const uint8_t** iv) {
  const ASN1_TYPE* p = algor->parameter;
  *iv = nullptr;
  if (alg.ivLen == 0) {
    if (p == nullptr || p->type == V_ASN1_NULL) return true;
    return p->type == V_ASN1_OCTET_STRING && p->value.octet_string->length == 0;
  }
  if (p == nullptr || p->type != V_ASN1_OCTET_STRING ||
      static_cast<size_t>(p->value.octet_string->length) != alg.ivLen) {
    return false;
  }
  *iv = p->value.octet_string->data;
  return true;
}

// The parsed message and what decrypting it takes.
struct Parsed {
  P7 p7;
  const ContentAlg* alg = nullptr;
  // Both iv and content point into p7 and are valid only as long as it is; iv stays null for RC4.
  const uint8_t* iv = nullptr;
  const ASN1_OCTET_STRING* content = nullptr;
};

bool Parse(const uint8_t* blob, uint32_t size, Parsed* out) {
  if (blob == nullptr || size == 0) return Fail(err::kCryptEAsn1Eod);
  const unsigned char* p = blob;
  out->p7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(size)));
  ERR_clear_error();
  if (out->p7 == nullptr) return Fail(err::kCryptEAsn1BadTag);
  // d2i_PKCS7 moves p past what it consumed, so p short of the end means bytes follow the message.
  // A 500-byte message in a 501-byte blob fails here.
  if (p != blob + size) return Fail(err::kCryptEAsn1Corrupt);
  if (!PKCS7_type_is_enveloped(out->p7.get()) || out->p7->d.enveloped == nullptr) {
    return Fail(err::kCryptEUnexpectedMsgType);
  }
  const PKCS7_ENVELOPE* env = out->p7->d.enveloped;
  const PKCS7_ENC_CONTENT* enc = env->enc_data;
  if (enc == nullptr || enc->algorithm == nullptr) return Fail(err::kNteBadAlgid);
  out->alg = FindAlg(OidText(enc->algorithm->algorithm));
  if (out->alg == nullptr || !Iv(*out->alg, enc->algorithm, &out->iv)) {
    return Fail(err::kNteBadAlgid);
  }
  if (enc->enc_data == nullptr) return Fail(err::kNteBadData);
  out->content = enc->enc_data;
  return true;
}

// A recipient as the message names it: the issuer's Name and the serial
// number's INTEGER content, both as encoded, which the platform compares
// byte for byte.
struct RecipientName {
  std::vector<uint8_t> issuer;
  std::vector<uint8_t> serial;
};

// Re-encodes both fields with OpenSSL. The issuer keeps its whole encoding, while the serial keeps
// only the bytes inside the INTEGER. On failure a field may stay empty, and FindRecipient skips
// entries with an empty issuer.
bool NameOf(const PKCS7_RECIP_INFO* ri, RecipientName* out) {
  const PKCS7_ISSUER_AND_SERIAL* ias = ri->issuer_and_serial;
  if (ias == nullptr || ias->issuer == nullptr || ias->serial == nullptr) return false;
  unsigned char* der = nullptr;
  int n = i2d_X509_NAME(ias->issuer, &der);
  if (n > 0) out->issuer.assign(der, der + n);
  OPENSSL_free(der);
  der = nullptr;
  const int m = i2d_ASN1_INTEGER(ias->serial, &der);
  // An INTEGER with a value takes at least three bytes: tag, length and one content byte.
  if (m > 2) {
    der::Reader r(der, static_cast<size_t>(m));
    der::Element e;
    if (r.Expect(der::kInteger, &e)) out->serial = e.Content();
  }
  OPENSSL_free(der);
  ERR_clear_error();
  return n > 0 && !out->serial.empty();
}

// The message has the serial most significant byte first and CertInfo holds it reversed, hence
// rbegin: content 01 2C matches a stored 2C 01. The sizes are compared first because std::equal is
// given no end for the second range.
bool Names(const RecipientName& name, const CertContext& cert) {
  const CertInfo& info = cert.info();
  return name.issuer == info.issuer.encoded && name.serial.size() == info.serialNumber.size() &&
         std::equal(name.serial.begin(), name.serial.end(), info.serialNumber.rbegin());
}

// The recipient whose key will decrypt: its certificate, its entry in the
// message and, once asked for, its private key.
struct Recipient {
  CertContext cert;
  const PKCS7_RECIP_INFO* info = nullptr;
  crypt_internal::SharedPkey key;
};

// AcquireKey opens the provider context of the certificate's key (a context
// cached on the certificate, or the container its key-provider information
// names), without reading the key yet.
bool AcquireKey(const CertContext& cert, ProvHandle* owned, HCryptProv* prov, uint32_t* keySpec) {
  // A cached context is handed out without passing through *owned, so it is not released here.
  // Otherwise *owned holds the new context and *prov is merely a copy of its handle, so the caller
  // must keep *owned alive while using *prov.
  uintptr_t cached = 0;
  if (cert.GetKeyContext(&cached, keySpec) && cached != 0) {
    *prov = cached;
    return true;
  }
  KeyProvInfo info;
  if (!cert.GetKeyProvInfo(&info)) return false;
  // Of the stored flags only the machine keyset bit is passed on; other bits do not reach the
  // acquire call.
  if (!CryptAcquireContext(owned->out(), ToAnsi(info.containerName).c_str(),
                           ToAnsi(info.provName).c_str(), info.provType,
                           info.flags & crypt::kCryptMachineKeyset)) {
    return false;
  }
  *prov = owned->get();
  *keySpec = info.keySpec;
  return true;
}

// The search goes by store, then certificate, then recipient, so store order outranks the order in
// the message. A match without a reachable key is passed over, but once a key context is acquired,
// a wrong algorithm or key type ends the search with an error. out->info points into msg. With
// withKey false, out->key stays empty, which is enough for a size query.
bool FindRecipient(const CryptDecryptMessagePara& para, const Parsed& msg, bool withKey,
                   Recipient* out) {
  const STACK_OF(PKCS7_RECIP_INFO)* ris = msg.p7->d.enveloped->recipientinfo;
  std::vector<RecipientName> names(static_cast<size_t>(sk_PKCS7_RECIP_INFO_num(ris)));
  for (size_t i = 0; i < names.size(); ++i) {
    NameOf(sk_PKCS7_RECIP_INFO_value(ris, static_cast<int>(i)), &names[i]);
  }
  for (const CertStoreHandle& store : para.stores) {
    if (!store.valid()) continue;
    for (const CertContext& cert : store.Certificates()) {
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].issuer.empty() || !Names(names[i], cert)) continue;
        const PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(ris, static_cast<int>(i));
        ProvHandle owned;
        HCryptProv prov = 0;
        uint32_t keySpec = 0;
        if (!AcquireKey(cert, &owned, &prov, &keySpec)) continue;
        if (ri->key_enc_algor == nullptr ||
            OBJ_obj2nid(ri->key_enc_algor->algorithm) != NID_rsaEncryption) {
          return Fail(err::kNteBadAlgid);
        }
        // The size alone needs no private key: a signature key says so
        // already, the key itself is read only to decrypt.
        if (keySpec == crypt::kAtSignature) return Fail(err::kNteBadKey);
        // DecryptionKey's own error is left in place, so a refusal by the key's owner is not
        // turned into a missing certificate.
        if (withKey && !crypt_internal::DecryptionKey(prov, keySpec, &out->key)) return false;
        out->cert = cert;
        out->info = ri;
        return true;
      }
    }
  }
  return Fail(err::kCryptENoDecryptCert);
}

bool UnwrapKey(const Recipient& r, const ContentAlg& alg, SecureBytes* cek) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(r.key.get(), nullptr));
  const ASN1_OCTET_STRING* wrapped = r.info->enc_key;
  // The buffer starts at the modulus size, 256 bytes for a 2048-bit key, and shrinks to what was
  // unwrapped. A triple-DES key must then be exactly 24 bytes.
  size_t len = static_cast<size_t>(EVP_PKEY_get_size(r.key.get()));
  cek->assign(len, 0);
  bool ok = ctx != nullptr && wrapped != nullptr && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx.get(), cek->data(), &len, wrapped->data,
                             static_cast<size_t>(wrapped->length)) == 1;
  ERR_clear_error();
  if (!ok) return Fail(err::kNteBadData);
  cek->resize(len);
  const bool fits = alg.keyLen != 0 ? len == alg.keyLen : len >= kRc4MinKeyLen && len <= kRc4KeyLen;
  return fits ? true : Fail(err::kNteBadData);
}

bool DecryptContent(const Parsed& msg, const SecureBytes& cek, SecureBytes* plain) {
  Cipher cipher = FetchCipher(*msg.alg);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (cipher == nullptr || ctx == nullptr) return Fail(err::kNteBadAlgid);
  const size_t n = static_cast<size_t>(msg.content->length);
  // The extra block gives OpenSSL room beyond the input length while decrypting; the real length
  // is set after the final step.
  plain->assign(n + EVP_MAX_BLOCK_LENGTH, 0);
  int outLen = 0, finalLen = 0;
  // The initialisation is split because the key length has to be set between choosing the cipher
  // and loading the key. Without that, a 5-byte RC4 key would be read as the default 16 bytes.
  bool ok = EVP_DecryptInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(cek.size())) == 1 &&
            EVP_DecryptInit_ex2(ctx.get(), nullptr, cek.data(), msg.iv, nullptr) == 1 &&
            EVP_DecryptUpdate(ctx.get(), plain->data(), &outLen, msg.content->data,
                              static_cast<int>(n)) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain->data() + outLen, &finalLen) == 1;
  ERR_clear_error();
  // Bad padding shows up only in the final step, after earlier blocks were already written, so the
  // partial plain text is dropped.
  if (!ok) {
    plain->clear();
    return Fail(err::kNteBadData);
  }
  plain->resize(static_cast<size_t>(outLen + finalLen));
  return true;
}

}  // namespace

bool CryptEncryptMessage(const CryptEncryptMessagePara& para,
                         const std::vector<CertContext>& recipients, const uint8_t* data,
                         uint32_t size, uint8_t* encrypted, uint32_t* encryptedSize) {
  if (encryptedSize == nullptr || (para.msgEncodingType & kPkcs7AsnEncoding) == 0 ||
      recipients.empty() || (data == nullptr && size != 0) || para.prov != 0) {
    return Fail(err::kEInvalidArg);
  }
  if (para.flags != 0) return Fail(err::kNteBadFlags);
  if (para.innerContentType != 0 && para.innerContentType != kCmsgData) {
    return Fail(err::kCryptEInvalidMsgType);
  }
  const ContentAlg* alg = FindAlg(para.contentEncryptionAlgorithm);
  if (alg == nullptr || !alg->encrypts) return Fail(err::kCryptEUnknownAlgo);
  X509Stack certs(sk_X509_new_null());
  if (certs == nullptr) return Fail(err::kNotEnoughMemory);
  for (const CertContext& c : recipients) {
    if (!c.valid()) return Fail(err::kEInvalidArg);
    // The stack borrows this pointer; the contexts in recipients keep the certificate alive during
    // the call.
    X509* x = detail::NativeCertificate(c);
    if (EVP_PKEY_get_base_id(X509_get0_pubkey(x)) != EVP_PKEY_RSA) {
      return Fail(err::kCryptEUnknownAlgo);
    }
    if (sk_X509_push(certs.get(), x) <= 0) return Fail(err::kNotEnoughMemory);
  }
  Cipher cipher = FetchCipher(*alg);
  if (cipher == nullptr) return Fail(err::kCryptEUnknownAlgo);
  // BIO_new_mem_buf rejects a null pointer even for length 0, so empty input needs some valid
  // address.
  static const uint8_t kEmpty = 0;
  Bio in(BIO_new_mem_buf(data != nullptr ? data : &kEmpty, static_cast<int>(size)));
  // PKCS7_BINARY keeps the data as it is; without it OpenSSL would translate line endings to the
  // MIME form.
  P7 p7(in != nullptr ? PKCS7_encrypt_ex(certs.get(), in.get(), cipher.get(), PKCS7_BINARY,
                                         LegacyLibCtx(), nullptr)
                      : nullptr);
  unsigned char* der = nullptr;
  const int len = p7 != nullptr ? i2d_PKCS7(p7.get(), &der) : -1;
  ERR_clear_error();
  if (len <= 0) return Fail(err::kNteFail);
  // A size query also does the full encryption and discards the result. The fill call makes a new
  // message with another content key, but of the same length.
  const bool ok = PutOut(der, static_cast<size_t>(len), encrypted, encryptedSize);
  OPENSSL_free(der);
  return ok;
}

bool CryptDecryptMessage(const CryptDecryptMessagePara& para, const uint8_t* blob, uint32_t size,
                         uint8_t* decrypted, uint32_t* decryptedSize, CertContext* xchgCert) {
  // Cleared before any check, so a failed call or a size query leaves no stale certificate with
  // the caller.
  if (xchgCert != nullptr) xchgCert->Reset();
  if (decryptedSize == nullptr || (para.msgEncodingType & kPkcs7AsnEncoding) == 0) {
    return Fail(err::kEInvalidArg);
  }
  Parsed msg;
  if (!Parse(blob, size, &msg)) return false;
  Recipient r;
  // Size queries run this search too, so a missing certificate or a signature key is already
  // reported there.
  if (!FindRecipient(para, msg, decrypted != nullptr, &r)) return false;
  if (decrypted == nullptr) {
    // An upper bound: padding only ever shortens the content.
    *decryptedSize = static_cast<uint32_t>(msg.content->length);
    return true;
  }
  SecureBytes cek, plain;
  if (!UnwrapKey(r, *msg.alg, &cek) || !DecryptContent(msg, cek, &plain)) return false;
  // The capacity is checked against the exact plain text, not the earlier estimate: 11 bytes in
  // DES-CBC are estimated at 16, yet a buffer of 11 is enough.
  if (!PutOut(plain.data(), plain.size(), decrypted, decryptedSize)) return false;
  if (xchgCert != nullptr) *xchgCert = r.cert;
  return true;
}

}  // namespace fw::plat
