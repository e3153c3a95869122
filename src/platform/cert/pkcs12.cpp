/*
 * Reads password-protected PKCS #12 files into certificate stores whose private keys live in key
 * containers, and writes such stores back out. On the way in, Decode parses the bytes and bounds
 * the key-derivation rounds, PasswordOpens checks the password, Parser collects certificates and
 * keys into a ParsedPfx, Pair links them, and Import creates the containers and fills a memory
 * store. Import expects a decoded file and a password already checked. PfxBlob keeps both between
 * calls, so ImportVerified must follow a successful VerifyPassword. On the way out, BuildPfx walks
 * the store, gets private keys through KeyFor and packs everything under one MAC.
 */
#include "platform/cert/pkcs12.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/cert/cert_key.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/ossl_libctx.h"
#include "platform/core/ossl_ptr.h"
#include "platform/crypt/crypt_internal.h"
#include "platform/crypt/crypt_key.h"

namespace fw::plat {

using crypt_internal::Pkey;
using crypt_internal::SharedPkey;

namespace {

// Rounds for all derivations of an export: the certificate part, each key bag and the MAC. The
// value must stay within 1 to kMaxIterations, or the import side here would refuse the files
// BuildPfx writes.
constexpr int kIterations = 2000;
constexpr int kLegacyPbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
constexpr const char* kDefaultImportProvider = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr const char* kNonRsaImportProvider = "Microsoft Base DSS Cryptographic Provider";

// PKCS #12 work runs in the library context that has the legacy algorithms
// too, which files from older systems use (RC2 files fail where the legacy
// provider is missing).
OSSL_LIB_CTX* LibCtx() { return LegacyLibCtx(); }

using P12 = ossl::Pkcs12Ptr;
using X509Ptr = ossl::X509Ptr;
using P8 = ossl::Pkcs8Ptr;
using Safes = ossl::Pkcs7StackPtr;
using Bags = ossl::SafeBagStackPtr;

// Password is a PFX password in the form OpenSSL takes it: UTF-8 with a NUL,
// or null for no password at all. Its bytes are wiped when it goes.
class Password {
 public:
  // Null and empty stay distinct: null leaves present_ false and get() returns null, while an
  // empty string gives a pointer to a lone NUL. len() is 0 for both, so only the pointer tells
  // OpenSSL which one is meant.
  explicit Password(const char16_t* wide) {
    if (wide == nullptr) return;
    present_ = true;
    utf8_ = SecretFromWide(std::u16string_view(wide), kCpUtf8);
  }
  const char* get() const { return present_ ? utf8_.c_str() : nullptr; }
  int len() const { return static_cast<int>(utf8_.size()); }

 private:
  bool present_ = false;
  SecretText utf8_;
};

// No real file asks for more key-derivation rounds than this; a count taken
// as given (up to 2^31 - 1) would keep a call busy for minutes.
constexpr int64_t kMaxIterations = 10000000;

// Accepts 1 to kMaxIterations inclusive; zero and negative counts are refused.
bool IterationCountOk(const ASN1_INTEGER* iter) {
  if (iter == nullptr) return true;  // absent: one round
  int64_t n = 0;
  // An integer too large for 64 bits fails the conversion and is refused as well, so the range
  // test sees only values it can compare.
  if (ASN1_INTEGER_get_int64(&n, iter) != 1) return false;
  return n >= 1 && n <= kMaxIterations;
}

// PbeIterationsOk checks the rounds an encryption algorithm asks for: the
// PKCS #12 schemes and PBES2 with PBKDF2.
bool PbeIterationsOk(const X509_ALGOR* alg) {
  if (alg == nullptr) return true;
  const ASN1_OBJECT* oid = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&oid, &ptype, &pval, alg);
  if (ptype != V_ASN1_SEQUENCE) return true;  // the decryption refuses it
  const ASN1_TYPE* param = alg->parameter;
  bool ok = true;
  // PBES2 nests its count: PBE2PARAM names the key derivation, and that algorithm's own parameter
  // holds the PBKDF2 rounds. The PKCS #12 schemes in the other branch keep the count directly in
  // PBEPARAM.
  if (OBJ_obj2nid(oid) == NID_pbes2) {
    PBE2PARAM* pbe2 =
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), param));
    if (pbe2 != nullptr && pbe2->keyfunc != nullptr &&
        OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_pbkdf2) {
      PBKDF2PARAM* kdf = static_cast<PBKDF2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter));
      // kdf is null when the PBKDF2 parameters do not decode; that is refused, since no count
      // could be checked. The free call below accepts null.
      ok = kdf != nullptr && IterationCountOk(kdf->iter);
      PBKDF2PARAM_free(kdf);
    }
    PBE2PARAM_free(pbe2);
  } else {
    PBEPARAM* pbe =
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), param));
    ok = pbe == nullptr || IterationCountOk(pbe->iter);
    PBEPARAM_free(pbe);
  }
  // Failed unpacking leaves entries in OpenSSL's per-thread error queue; they are dropped so that
  // no later call mistakes them for its own.
  ERR_clear_error();
  return ok;
}

// Decode parses a PFX and refuses one whose MAC or outer encryption asks
// for more rounds than any real file.
P12 Decode(std::span<const uint8_t> blob) {
  if (blob.empty()) return nullptr;
  // d2i_PKCS12 advances the pointer it is given, so it works on a copy.
  const unsigned char* p = blob.data();
  P12 p12(d2i_PKCS12(nullptr, &p, static_cast<long>(blob.size())));
  ERR_clear_error();
  if (p12 == nullptr) return p12;
  if (PKCS12_mac_present(p12.get())) {
    const ASN1_INTEGER* iter = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12.get());
    if (!IterationCountOk(iter)) return nullptr;
  }
  // A null stack only skips the loop here; Parse unpacks the parts again and reports
  // kCryptEBadEncode itself.
  Safes safes(PKCS12_unpack_authsafes(p12.get()));
  ERR_clear_error();
  for (int i = 0; safes != nullptr && i < sk_PKCS7_num(safes.get()); ++i) {
    const PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
    // Only the encryption around whole parts is visible at this point. Key bags carry their own
    // algorithm and may sit inside an encrypted part, so Walk checks their rounds when it reaches
    // them.
    if (OBJ_obj2nid(p7->type) != NID_pkcs7_encrypted || p7->d.encrypted == nullptr ||
        p7->d.encrypted->enc_data == nullptr) {
      continue;
    }
    if (!PbeIterationsOk(p7->d.encrypted->enc_data->algorithm)) return nullptr;
  }
  return p12;
}

// A missing attribute and one of the wrong type both give an empty vector, which Pair treats as no
// id at all.
std::vector<uint8_t> OctetAttr(const STACK_OF(X509_ATTRIBUTE) * attrs, int nid) {
  const ASN1_TYPE* t = PKCS12_get_attr_gen(attrs, nid);
  if (t == nullptr || t->type != V_ASN1_OCTET_STRING) return {};
  const ASN1_OCTET_STRING* s = t->value.octet_string;
  return std::vector<uint8_t>(s->data, s->data + s->length);
}

// BMPString characters are big-endian byte pairs: 00 4D becomes U+004D. With a length of 5 the
// loop reads the pairs at 0 and 2 and ignores the odd last byte, and it stops early at a NUL
// character.
std::u16string BmpAttr(const STACK_OF(X509_ATTRIBUTE) * attrs, int nid) {
  const ASN1_TYPE* t = PKCS12_get_attr_gen(attrs, nid);
  if (t == nullptr || t->type != V_ASN1_BMPSTRING) return {};
  const ASN1_STRING* s = t->value.bmpstring;
  std::u16string out;
  for (int i = 0; i + 1 < s->length; i += 2) {
    char16_t c = static_cast<char16_t>(s->data[i] << 8 | s->data[i + 1]);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// SignOnly is true when the key's own attributes limit it to signing.
bool SignOnly(const PKCS8_PRIV_KEY_INFO* p8) {
  // These attributes belong to the PKCS #8 structure itself, not to the bag around it, which is
  // where Key finds the local key id and provider name.
  const STACK_OF(X509_ATTRIBUTE)* attrs = PKCS8_pkey_get0_attrs(p8);
  int idx = X509at_get_attr_by_NID(attrs, NID_key_usage, -1);
  if (idx < 0) return false;
  ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(X509at_get_attr(attrs, idx), 0);
  if (t == nullptr || t->type != V_ASN1_BIT_STRING || t->value.bit_string->length < 1) {
    return false;
  }
  // The first byte holds the first eight usage bits, highest first, with 0x80 for digital
  // signature. 0xC0 counts as sign-only; 0xA0 does not, because 0x20 allows key encipherment.
  uint8_t bits = t->value.bit_string->data[0];
  return (bits & 0x80) != 0 && (bits & 0x38) == 0;  // no key or data encipherment, no agreement
}

// A private key from the file. Key fills the fields up to keySpec; Import sets provider and
// container, and a non-empty container marks the key as already stored.
struct ParsedKey {
  Pkey pkey;
  std::vector<uint8_t> localKeyId;
  std::u16string cspName;
  uint32_t keySpec = crypt::kAtKeyExchange;
  std::string container;  // set once imported
  ProviderDesc provider;
};

// A certificate from the file. `key` is an index into ParsedPfx::keys, or -1 when Pair found no
// key for it.
struct ParsedCert {
  std::vector<uint8_t> der;
  X509Ptr x509;
  std::vector<uint8_t> localKeyId;
  std::u16string friendlyName;
  int key = -1;
};

// Certificates and keys in file order. Once Pair has run, `keys` must not be reordered or
// shortened, because the certificates refer to it by position.
struct ParsedPfx {
  std::vector<ParsedCert> certs;
  std::vector<ParsedKey> keys;
};

// Walks the parts of a file and the bags in them. With keepContents false it still decrypts but
// collects nothing, which is how PasswordOpens tests a password. It holds a reference to the
// Password, which must outlive it.
class Parser {
 public:
  Parser(const Password& pass, bool keepContents) : pass_(pass), keep_(keepContents) {}

  // Parse decrypts every part of the file; 0 or the error to report.
  uint32_t Parse(const PKCS12* p12, ParsedPfx* out) {
    out_ = out;
    Safes safes(PKCS12_unpack_authsafes(p12));
    if (safes == nullptr) return err::kCryptEBadEncode;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
      PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
      Bags bags;
      switch (OBJ_obj2nid(p7->type)) {
        case NID_pkcs7_data:
          bags.reset(PKCS12_unpack_p7data(p7));
          // This part is not encrypted, so a failure can only mean bad encoding, never a wrong
          // password.
          if (bags == nullptr) return err::kCryptEBadEncode;
          break;
        case NID_pkcs7_encrypted: {
          const PKCS7_ENCRYPT* enc = p7->d.encrypted;
          if (enc == nullptr || enc->enc_data == nullptr || enc->enc_data->enc_data == nullptr) {
            return err::kCryptEBadEncode;
          }
          // Decrypts and decodes in one call; the argument 1 makes OpenSSL wipe the decrypted
          // buffer afterwards.
          bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(PKCS12_item_decrypt_d2i_ex(
              enc->enc_data->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), pass_.get(), pass_.len(),
              enc->enc_data->enc_data, 1, LibCtx(), nullptr)));
          // The call returns null both for failed decryption and for plaintext that does not
          // decode, and a wrong password can show up as either, so both are reported as a wrong
          // password.
          if (bags == nullptr) return err::kInvalidPassword;
          break;
        }
        default:
          // Public-key privacy mode: not a password file.
          return err::kCryptEBadEncode;
      }
      // The first error ends the parse and may leave `out` partly filled; both callers discard it
      // in that case.
      if (uint32_t e = Walk(bags.get(), 0); e != 0) return e;
    }
    return 0;
  }

 private:
  uint32_t Walk(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    // The file decides how deeply bags nest, so the recursion needs a limit. The top level is
    // depth 0, which allows five levels in all.
    if (depth > 4) return err::kCryptEBadEncode;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
      uint32_t e = 0;
      switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
          // The bag keeps ownership of this unencrypted key, while the shrouded case below owns
          // its decrypted copy through `p8`. Key only borrows either one.
          e = Key(bag, PKCS12_SAFEBAG_get0_p8inf(bag));
          break;
        case NID_pkcs8ShroudedKeyBag: {
          const X509_ALGOR* alg = nullptr;
          X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
          // Must come before the decryption, which would otherwise run whatever number of rounds
          // the bag asks for.
          if (!PbeIterationsOk(alg)) return err::kCryptEBadEncode;
          P8 p8(PKCS12_decrypt_skey_ex(bag, pass_.get(), pass_.len(), LibCtx(), nullptr));
          if (p8 == nullptr) return err::kInvalidPassword;
          e = Key(bag, p8.get());
          break;
        }
        case NID_certBag:
          // Certificate bags of another kind are passed over without an error.
          if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) e = Cert(bag);
          break;
        case NID_safeContentsBag:
          e = Walk(PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
          break;
        default:
          break;  // CRLs and secrets have no place in a certificate store
      }
      if (e != 0) return e;
    }
    return 0;
  }

  uint32_t Key(const PKCS12_SAFEBAG* bag, const PKCS8_PRIV_KEY_INFO* p8) {
    if (p8 == nullptr) return err::kCryptEBadEncode;
    // By now a shrouded key has been decrypted, which is all a password test needs. Returning
    // before the conversion keeps an unsupported key type from looking like a wrong password.
    if (!keep_) return 0;
    ParsedKey key;
    key.pkey.reset(EVP_PKCS82PKEY(p8));
    ERR_clear_error();
    if (key.pkey == nullptr) return err::kCryptEBadEncode;
    // RSA keys go to the RSA providers; DSA and EC keys, which only sign,
    // to the DSS provider. Anything else has no provider here.
    const int type = EVP_PKEY_get_base_id(key.pkey.get());
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_DSA && type != EVP_PKEY_EC) {
      return err::kNteBadAlgid;
    }
    const STACK_OF(X509_ATTRIBUTE)* attrs = PKCS12_SAFEBAG_get0_attrs(bag);
    key.localKeyId = OctetAttr(attrs, NID_localKeyID);
    key.cspName = BmpAttr(attrs, NID_ms_csp_name);
    // DSA and EC keys always become signature keys. An RSA key does so only when its attributes
    // say so; otherwise it keeps the key-exchange default.
    if (type != EVP_PKEY_RSA || SignOnly(p8)) key.keySpec = crypt::kAtSignature;
    out_->keys.push_back(std::move(key));
    return 0;
  }

  uint32_t Cert(const PKCS12_SAFEBAG* bag) {
    if (!keep_) return 0;
    ParsedCert cert;
    cert.x509.reset(PKCS12_SAFEBAG_get1_cert(bag));
    if (cert.x509 == nullptr) return err::kCryptEBadEncode;
    // With a null output pointer i2d_X509 allocates the buffer itself, so it has to be released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_X509(cert.x509.get(), &der);
    if (n <= 0) return err::kCryptEBadEncode;
    cert.der.assign(der, der + n);
    OPENSSL_free(der);
    const STACK_OF(X509_ATTRIBUTE)* attrs = PKCS12_SAFEBAG_get0_attrs(bag);
    cert.localKeyId = OctetAttr(attrs, NID_localKeyID);
    // OpenSSL returns a new UTF-8 string that the caller must free, or null when the bag has no
    // name.
    if (char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag))) {
      cert.friendlyName = Utf8ToWide(name);
      OPENSSL_free(name);
    }
    out_->certs.push_back(std::move(cert));
    return 0;
  }

  const Password& pass_;
  bool keep_;
  ParsedPfx* out_ = nullptr;
};

// PasswordOpens checks the MAC, or for a file without one decrypts it.
bool PasswordOpens(const PKCS12* p12, const Password& pass) {
  bool ok = false;
  // Checking the MAC does not decrypt any part, so bags protected by a different password show up
  // only later, when Import parses the file.
  if (PKCS12_mac_present(p12)) {
    ok = PKCS12_verify_mac(const_cast<PKCS12*>(p12), pass.get(), pass.len()) == 1;
  } else {
    ParsedPfx ignored;
    ok = Parser(pass, false).Parse(p12, &ignored) == 0;
  }
  ERR_clear_error();
  return ok;
}

// Pair gives each certificate the key it belongs to: the same local key id,
// or else the same public key.
void Pair(ParsedPfx* pfx) {
  // The id pass runs first and the public-key pass only while `key` is still -1; in both the first
  // match wins. Several certificates may end up with the same key.
  for (ParsedCert& cert : pfx->certs) {
    for (size_t k = 0; k < pfx->keys.size() && cert.key < 0; ++k) {
      // Without the empty test, a certificate and a key that both lack an id would compare equal
      // and be paired wrongly.
      if (!cert.localKeyId.empty() && cert.localKeyId == pfx->keys[k].localKeyId) {
        cert.key = static_cast<int>(k);
      }
    }
    // Null when OpenSSL cannot make a key of the certificate's public key; the second pass is then
    // skipped and the certificate may stay without a key.
    EVP_PKEY* pub = X509_get0_pubkey(cert.x509.get());
    for (size_t k = 0; k < pfx->keys.size() && cert.key < 0 && pub != nullptr; ++k) {
      if (EVP_PKEY_eq(pub, pfx->keys[k].pkey.get()) == 1) cert.key = static_cast<int>(k);
    }
    ERR_clear_error();
  }
}

ProviderDesc ImportProvider(const std::u16string& cspName, const EVP_PKEY* pkey) {
  ProviderDesc desc;
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
    FindProvider(kNonRsaImportProvider, &desc);
    return desc;
  }
  // A file's key cannot be put on a token: a key whose bag names the card
  // provider goes to the software provider, like any other.
  if (!cspName.empty() && FindProvider(WideToUtf8(cspName), &desc) && desc.rsa && !desc.card) {
    return desc;
  }
  FindProvider(kDefaultImportProvider, &desc);
  return desc;
}

// The algorithm a key pair is stored under.
uint32_t AlgOfKey(const EVP_PKEY* pkey, uint32_t keySpec) {
  // For DSA and EC the key type settles the algorithm; for the RSA keys Key lets through it
  // depends on whether the key is for exchange or signature.
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_DSA:
      return crypt::kCalgDssSign;
    case EVP_PKEY_EC:
      return crypt::kCalgEcdsa;
    default:
      return crypt_internal::AlgOfKeySpec(keySpec);
  }
}

// Containers made by one import, deleted again unless the import completes.
class ContainerRollback {
 public:
  // Runs on every early return of Import made after a container was added. After Commit the list
  // is empty and nothing is deleted.
  ~ContainerRollback() {
    for (const auto& [storage, name] : made_) crypt_internal::StoreDeleteContainer(storage, name);
  }
  void Add(const std::string& storage, const std::string& name) {
    made_.emplace_back(storage, name);
  }
  void Commit() { made_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> made_;
};

// KeyFor opens a certificate's private key for export: null with `*skip`
// when the certificate has no reachable key, or fails with the error to
// report.
bool KeyFor(const CertContext& cert, uint32_t flags, SharedPkey* out, uint32_t* keySpec,
            KeyProvInfo* where) {
  out->reset();
  HCryptProv prov = 0;
  bool callerFree = false;
  // Decides what a missing key means: an error if the caller asked for reports, otherwise success
  // with `*out` null, so the certificate is exported alone.
  auto noKey = [&]() {
    if ((flags & kReportNoPrivateKey) != 0) return Fail(err::kNteNoKey);
    return true;
  };
  if (!CryptAcquireCertificatePrivateKey(cert, 0, &prov, keySpec, &callerFree)) return noKey();
  // The provider handle is released here only when the acquire call said the caller must do so.
  // KeyHandle is declared later and so is closed first, while the provider is still open.
  ProvHandle owned(callerFree ? prov : 0);
  if (!cert.GetKeyProvInfo(where)) *where = KeyProvInfo();
  // Without a recorded provider name, the name comes from the open provider, so the exported key
  // can still carry one.
  if (where->provName.empty()) {
    auto state = crypt_internal::LookupProv(prov);
    if (state != nullptr) where->provName = Utf8ToWide(state->provider.name);
  }
  KeyHandle key;
  if (!CryptGetUserKey(prov, *keySpec, key.out())) return noKey();
  auto obj = crypt_internal::LookupKey(key.get());
  if (obj == nullptr) return noKey();
  if (crypt_internal::ExportablePrivateKey(*obj, out)) return true;
  // Read at once, before another call can replace the last error.
  uint32_t e = GetLastError();
  out->reset();
  // A cancelled request always stops the export. Other failures stop it only if the flags ask for
  // that; otherwise the certificate goes out without its key.
  if (e == err::kCancelled || (flags & kReportNotAbleToExportPrivateKey) != 0) return Fail(e);
  return true;
}

// One distinct private key of the export, with the id shared by its bag and every certificate that
// uses it.
struct PkeyEntry {
  SharedPkey pkey;
  uint32_t keySpec = 0;
  std::u16string provName;
  std::vector<uint8_t> localKeyId;
};

// Certificates are written first while the distinct keys are gathered, then the key bags, then the
// parts and the MAC. `out` is cleared at the start and filled only at the end, so a failure leaves
// it empty.
bool BuildPfx(const CertStoreHandle& store, const char16_t* password, uint32_t flags,
              std::vector<uint8_t>* out) {
  out->clear();
  if (!store.valid()) return Fail(err::kEInvalidArg);
  Password pass(password);
  std::vector<PkeyEntry> keys;
  Bags certBags(sk_PKCS12_SAFEBAG_new_null());
  Bags keyBags(sk_PKCS12_SAFEBAG_new_null());
  if (certBags == nullptr || keyBags == nullptr) return Fail(err::kNteNoMemory);

  for (const CertContext& cert : store.Certificates()) {
    const std::vector<uint8_t>& der = cert.encoded();
    const unsigned char* p = der.data();
    X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (x509 == nullptr) return Fail(err::kCryptEBadEncode);
    std::vector<uint8_t> localKeyId;
    if ((flags & kExportPrivateKeys) != 0) {
      SharedPkey pkey;
      uint32_t keySpec = 0;
      KeyProvInfo where;
      if (!KeyFor(cert, flags, &pkey, &keySpec, &where)) return false;
      if (pkey != nullptr) {
        // Two certificates over the same key get the same id, and the key is written once.
        for (const PkeyEntry& k : keys) {
          if (EVP_PKEY_eq(k.pkey.get(), pkey.get()) == 1) localKeyId = k.localKeyId;
        }
        if (localKeyId.empty()) {
          // Ids count from 1 in four little-endian bytes: the first key gets 01 00 00 00, the
          // 257th 01 01 00 00.
          uint32_t n = static_cast<uint32_t>(keys.size() + 1);
          localKeyId = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                        static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
          keys.push_back({pkey, keySpec, where.provName, localKeyId});
        }
      }
    }
    // The OpenSSL call takes the address of the stack pointer, so ownership is released for the
    // call and taken back before the result is checked; every return path then frees the stack.
    // The new bag belongs to the stack.
    STACK_OF(PKCS12_SAFEBAG)* rawCerts = certBags.release();
    PKCS12_SAFEBAG* bag = PKCS12_add_cert(&rawCerts, x509.get());
    certBags.reset(rawCerts);
    if (bag == nullptr) return Fail(err::kNteNoMemory);
    if (!localKeyId.empty() &&
        PKCS12_add_localkeyid(bag, localKeyId.data(), static_cast<int>(localKeyId.size())) != 1) {
      return Fail(err::kNteNoMemory);
    }
    std::u16string friendly;
    // Having no friendly name is fine; only failing to attach an existing one ends the export.
    if (cert.GetFriendlyName(&friendly) && !friendly.empty() &&
        PKCS12_add_friendlyname_utf8(bag, WideToUtf8(friendly).c_str(), -1) != 1) {
      return Fail(err::kNteNoMemory);
    }
  }
  for (const PkeyEntry& k : keys) {
    STACK_OF(PKCS12_SAFEBAG)* raw = keyBags.release();
    // KEY_SIG adds the key usage attribute that SignOnly looks for on import; 0 adds none, and an
    // RSA key then comes back as an exchange key.
    PKCS12_SAFEBAG* bag =
        PKCS12_add_key_ex(&raw, k.pkey.get(), k.keySpec == crypt::kAtSignature ? KEY_SIG : 0,
                          kIterations, kLegacyPbe, pass.get(), LibCtx(), nullptr);
    keyBags.reset(raw);
    if (bag == nullptr || PKCS12_add_localkeyid(bag, const_cast<uint8_t*>(k.localKeyId.data()),
                                                static_cast<int>(k.localKeyId.size())) != 1) {
      ERR_clear_error();
      return Fail(err::kNteFail);
    }
    std::string csp = WideToUtf8(k.provName);
    // Key reads this attribute back as cspName, which lets ImportProvider choose the same
    // provider.
    if (!csp.empty() && PKCS12_add_CSPName_asc(bag, csp.c_str(), -1) != 1) {
      return Fail(err::kNteNoMemory);
    }
  }

  Safes safes(sk_PKCS7_new_null());
  if (safes == nullptr) return Fail(err::kNteNoMemory);
  STACK_OF(PKCS7)* rawSafes = safes.release();
  bool ok = true;
  // An empty list adds no part, so a store without certificates still goes on to the packing and
  // the MAC.
  if (sk_PKCS12_SAFEBAG_num(certBags.get()) > 0) {
    ok = PKCS12_add_safe_ex(&rawSafes, certBags.get(), kLegacyPbe, kIterations, pass.get(),
                            LibCtx(), nullptr) == 1;
  }
  if (ok && sk_PKCS12_SAFEBAG_num(keyBags.get()) > 0) {
    // -1 leaves this part unencrypted, because each key bag inside is already encrypted under the
    // password.
    ok = PKCS12_add_safe_ex(&rawSafes, keyBags.get(), -1, 0, nullptr, LibCtx(), nullptr) == 1;
  }
  safes.reset(rawSafes);
  P12 p12(ok ? PKCS12_add_safes_ex(safes.get(), 0, LibCtx(), nullptr) : nullptr);
  // The MAC comes last because it covers the finished contents. With a null salt of length 0
  // OpenSSL generates a random one.
  ok = p12 != nullptr &&
       PKCS12_set_mac(p12.get(), pass.get(), pass.len(), nullptr, 0, kIterations, EVP_sha1()) == 1;
  unsigned char* der = nullptr;
  int n = ok ? i2d_PKCS12(p12.get(), &der) : 0;
  ERR_clear_error();
  if (n <= 0) return Fail(err::kNteFail);
  out->assign(der, der + n);
  OPENSSL_free(der);
  return true;
}

}  // namespace

// Needs no password: it tests the structure and the round limits that Decode enforces.
bool PFXIsPFXBlob(std::span<const uint8_t> blob) {
  if (Decode(blob) == nullptr) return Fail(err::kCryptEBadEncode);
  return true;
}

bool PFXVerifyPassword(std::span<const uint8_t> blob, const char16_t* password,
                       uint32_t /*flags*/) {
  P12 p12 = Decode(blob);
  if (p12 == nullptr) return Fail(err::kCryptEBadEncode);
  if (!PasswordOpens(p12.get(), Password(password))) return Fail(err::kInvalidPassword);
  return true;
}

namespace {

// Import makes the memory store of a PFX whose password was checked.
CertStoreHandle Import(const PKCS12* p12, const Password& pass, uint32_t flags) {
  ParsedPfx pfx;
  uint32_t e = Parser(pass, true).Parse(p12, &pfx);
  ERR_clear_error();
  if (e != 0) {
    SetLastError(e);
    return {};
  }
  Pair(&pfx);

  // One new container per key that a certificate belongs to.
  const uint32_t keyFlags = flags & (kPfxImportExportable | kPfxImportUserProtected);
  ContainerRollback rollback;
  for (const ParsedCert& cert : pfx.certs) {
    if (cert.key < 0) continue;
    ParsedKey& key = pfx.keys[static_cast<size_t>(cert.key)];
    // A key shared by several certificates gets its container at the first one and is skipped at
    // the others.
    if (!key.container.empty()) continue;
    key.provider = ImportProvider(key.cspName, key.pkey.get());
    std::string storage = crypt_internal::StorageOf(key.provider, false);
    std::string name = crypt_internal::NewGuidContainerName();
    if (name.empty()) {
      SetLastError(err::kNteFail);
      return {};
    }
    // Both calls take the same arguments; the flag only decides whether the container lives in
    // memory or is persisted.
    e = (flags & kPfxImportNoPersistKey) != 0
            ? crypt_internal::StoreCreateMemoryContainerWithKey(
                  storage, name, key.provider.name, key.keySpec,
                  AlgOfKey(key.pkey.get(), key.keySpec), keyFlags, key.pkey.get())
            : crypt_internal::StoreCreateContainerWithKey(
                  storage, name, key.provider.name, key.keySpec,
                  AlgOfKey(key.pkey.get(), key.keySpec), keyFlags, key.pkey.get());
    if (e != 0) {
      SetLastError(e);
      return {};
    }
    // Added only after the creation succeeded, so a rollback cannot delete a container this import
    // did not make.
    rollback.Add(storage, name);
    key.container = name;
  }

  CertStoreHandle store = CertStoreHandle::OpenMemoryStore();
  if (!store.valid()) return {};
  for (const ParsedCert& cert : pfx.certs) {
    CertContext added;
    if (!store.AddEncodedCertificate(cert.der.data(), cert.der.size(), kCertStoreAddAlways,
                                     &added)) {
      return {};
    }
    if (!cert.friendlyName.empty() && !added.SetFriendlyName(&cert.friendlyName)) return {};
    if (cert.key < 0) continue;
    const ParsedKey& key = pfx.keys[static_cast<size_t>(cert.key)];
    // Ties the stored certificate to its container; without this property the new store would not
    // show where the private key is.
    KeyProvInfo info;
    info.containerName = Utf8ToWide(key.container);
    info.provName = Utf8ToWide(key.provider.name);
    info.provType = key.provider.type;
    info.keySpec = key.keySpec;
    if (!added.SetKeyProvInfo(&info)) return {};
  }
  // Reached only when every certificate is in the store and linked; any return above still removes
  // the containers.
  rollback.Commit();
  SetLastError(0);
  return store;
}

}  // namespace

CertStoreHandle PFXImportCertStore(std::span<const uint8_t> blob, const char16_t* password,
                                   uint32_t flags) {
  P12 p12 = Decode(blob);
  if (p12 == nullptr) {
    SetLastError(err::kCryptEBadEncode);
    return {};
  }
  Password pass(password);
  if (!PasswordOpens(p12.get(), pass)) {
    SetLastError(err::kInvalidPassword);
    return {};
  }
  return Import(p12.get(), pass, flags);
}

// `verified` stays null until a password has opened the file, and ImportVerified depends on that.
struct PfxBlob::Impl {
  P12 p12;
  std::unique_ptr<Password> verified;
};

// Construction does not report a bad file: p12 is then null, and each later call fails with
// kCryptEBadEncode.
PfxBlob::PfxBlob(std::span<const uint8_t> blob) : impl_(std::make_unique<Impl>()) {
  impl_->p12 = Decode(blob);
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
PfxBlob::~PfxBlob() = default;

bool PfxBlob::IsPfx() const {
  if (impl_->p12 == nullptr) return Fail(err::kCryptEBadEncode);
  return true;
}

bool PfxBlob::VerifyPassword(const char16_t* password) {
  if (impl_->p12 == nullptr) return Fail(err::kCryptEBadEncode);
  auto pass = std::make_unique<Password>(password);
  if (!PasswordOpens(impl_->p12.get(), *pass)) return Fail(err::kInvalidPassword);
  // Replaced only on success, so a failed attempt leaves an earlier verified password usable.
  impl_->verified = std::move(pass);
  return true;
}

CertStoreHandle PfxBlob::ImportVerified(uint32_t flags) {
  // The password is kept after an import, so the call can be repeated; each one parses again and
  // makes new containers and a new store.
  if (impl_->p12 == nullptr || impl_->verified == nullptr) {
    SetLastError(impl_->p12 == nullptr ? err::kCryptEBadEncode : err::kInvalidPassword);
    return {};
  }
  return Import(impl_->p12.get(), *impl_->verified, flags);
}

// Meant to be called twice: first with null data to learn the size, then with a buffer. Each call
// builds the whole file anew, including the key access in KeyFor.
bool PFXExportCertStore(const CertStoreHandle& store, CryptDataBlob* pfx, const char16_t* password,
                        uint32_t flags) {
  if (pfx == nullptr) return Fail(err::kEInvalidArg);
  std::vector<uint8_t> bytes;
  if (!BuildPfx(store, password, flags, &bytes)) return false;
  const uint32_t need = static_cast<uint32_t>(bytes.size());
  if (pfx->data == nullptr) {
    pfx->size = need;
    return true;
  }
  // A buffer of 2000 bytes for a 2500-byte file is left untouched; the call sets size to 2500 and
  // fails with kMoreData.
  if (pfx->size < need) {
    pfx->size = need;
    return Fail(err::kMoreData);
  }
  std::memcpy(pfx->data, bytes.data(), need);
  pfx->size = need;
  return true;
}

bool ExportPfx(const CertStoreHandle& store, const char16_t* password, uint32_t flags,
               std::vector<uint8_t>* out) {
  return BuildPfx(store, password, flags, out);
}

}  // namespace fw::plat
