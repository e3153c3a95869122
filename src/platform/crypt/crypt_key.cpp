/*
 * Makes, stores, imports, exports and uses RSA key pairs, and computes and signs hashes, with
 * OpenSSL doing the arithmetic and handles standing for the objects. A call turns its handle into
 * a shared object, checks the arguments, then works on a key pair that comes from the handle, from
 * a verify context's in-memory slots, from the container storage or from a token. Handles to
 * stored keys carry the public part, and the private part is fetched when a signature or export
 * needs it. A hash takes data until its value is first needed, by reading, signing or verifying,
 * and is then closed to more. Key blobs and signatures are least significant byte first, so
 * signatures are reversed on their way to and from OpenSSL.
 */
#include "platform/crypt/crypt_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/core/last_error.h"
#include "platform/core/ossl_ptr.h"
#include "platform/core/secure_bytes.h"
#include "platform/crypt/crypt_internal.h"
#include "platform/crypt/crypt_sym.h"
#include "platform/crypt/pkcs11_internal.h"

namespace fw::plat {
namespace crypt_internal {

// The result 0 doubles as the "not an RSA key" answer: BuildBlob relies on it to refuse a null key
// or one of another kind before it asks for RSA numbers.
uint32_t RsaBits(const EVP_PKEY* pkey) {
  if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) return 0;
  return static_cast<uint32_t>(EVP_PKEY_get_bits(pkey));
}

// Callers may name a key by its slot or by its algorithm, and both collapse to the slot here. The
// 0 for anything else is also the keySpec of a public key outside every container, so it must not
// become a valid slot.
uint32_t KeySpecOfAlg(uint32_t algId) {
  switch (algId) {
    case crypt::kAtKeyExchange:
    case crypt::kCalgRsaKeyx:
      return crypt::kAtKeyExchange;
    case crypt::kAtSignature:
    case crypt::kCalgRsaSign:
      return crypt::kAtSignature;
    default:
      return 0;
  }
}

namespace {

// CanExportPrivate decides whether the private key may leave through this
// handle now; `spend` uses up an archivable key's one export.
bool CanExportPrivate(KeyObject& key, bool spend) {
  // A handle with no slot and no private part is an imported public key; there is nothing private
  // to give out, whatever its flags say.
  if (key.keySpec == 0 && !key.pair.hasPrivate) return Fail(err::kNteBadKeyState);
  // Keys of a card provider stay on the token, so this test comes before the exportable flag and
  // overrides it.
  if (key.prov != nullptr && key.prov->provider.card) return Fail(err::kNteBadKeyState);
  if ((key.pair.flags & crypt::kCryptExportable) != 0) return true;
  // The pending flag is read and cleared under one lock, so when two threads spend the same
  // archivable key's export at once, one gets true and the other NTE_BAD_KEY_STATE.
  std::lock_guard<std::mutex> lock(key.mu);
  if (!key.archiveExportPending) return Fail(err::kNteBadKeyState);
  if (spend) key.archiveExportPending = false;
  return true;
}

// PrivateOf gives the key with its private part, from the handle or from
// the container's storage.
bool PrivateOf(KeyObject& key, SharedPkey* out) {
  // True for a key just generated in software or imported through this handle, and for the pairs
  // of a verify context; no storage is read then.
  if (key.pair.hasPrivate) {
    *out = key.pair.pkey;
    return true;
  }
  // Without a slot or a provider there is no container to look in, and a verify context has no
  // stored keys, so the private part cannot be found anywhere else.
  if (key.keySpec == 0 || key.prov == nullptr || key.prov->verifyContext) {
    return Fail(err::kNteBadKeyState);
  }
  KeyPair stored;
  // A handle from CryptGetUserKey on a real container holds the public part alone, so the private
  // part is loaded at this point. The Store calls do not set the last error, hence the Fail on the
  // next line.
  uint32_t e = StoreGetKey(key.prov->storage, key.prov->container, key.keySpec, true, &stored);
  if (e != 0) return Fail(e);
  *out = stored.pkey;
  return true;
}

}  // namespace

// Checks twice on purpose. The first check spends nothing, so a key that may not leave never
// causes a prompt, and an owner who refuses does not use up an archivable key's single export. The
// second check spends it, and also catches another thread that exported while the prompt was open.
bool ExportablePrivateKey(KeyObject& key, SharedPkey* out) {
  if (!CanExportPrivate(key, false)) return false;
  if ((key.pair.flags & crypt::kCryptUserProtected) != 0 &&
      !AskKeyUse(key.prov != nullptr ? key.prov->container : std::string(), "export")) {
    return false;
  }
  if (!CanExportPrivate(key, true)) return false;
  return PrivateOf(key, out);
}

}  // namespace crypt_internal

using namespace crypt_internal;

namespace {

// Blob type at offset 0, version at 1, two bytes left zero, and the algorithm id at 4.
constexpr uint32_t kBlobHeaderLen = 8;
// Magic at offset 8, bit length at 12 and public exponent at 16, so the modulus starts at offset
// 20.
constexpr uint32_t kRsaHeaderLen = 12;
constexpr uint32_t kDefaultKeyBits = 1024;
// The limits for generated keys. ParseBlob shares the upper one but accepts imported keys from 256
// bits on.
constexpr uint32_t kMinKeyBits = 512;
constexpr uint32_t kMaxKeyBits = 16384;

using Bn = ossl::BnPtr;

using PkeyCtx = ossl::PkeyCtxPtr;

// Writes byte by byte, so the blob does not depend on the machine's byte order: 0x00010001 becomes
// 01 00 01 00.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
  // The top byte is made unsigned before the shift, because a value of 0x80 or more moved up 24
  // bits would not fit a signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// OpenSSL allocates the number because bn starts out null, and the returned Bn owns it. Null also
// means that the key has no such number, as when a private factor is asked of a public key.
Bn GetBn(const EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return nullptr;
  return Bn(bn);
}

// BlobSizes gives the modulus and half-modulus widths of a key's blob.
void BlobSizes(uint32_t bits, uint32_t* mod, uint32_t* half) {
  *mod = (bits + 7) / 8;
  *half = (bits + 15) / 16;
}

// BuildBlob writes the PUBLICKEYBLOB or PRIVATEKEYBLOB of an RSA key.
bool BuildBlob(const EVP_PKEY* pkey, uint32_t algId, bool priv, SecureBytes* out) {
  uint32_t bits = RsaBits(pkey);
  if (bits == 0) return Fail(err::kNteBadKey);
  Bn n = GetBn(pkey, OSSL_PKEY_PARAM_RSA_N);
  Bn e = GetBn(pkey, OSSL_PKEY_PARAM_RSA_E);
  // The header has 32 bits for the public exponent, so a longer one is refused rather than cut
  // short.
  if (n == nullptr || e == nullptr || BN_num_bits(e.get()) > 32) return Fail(err::kNteBadKey);
  uint32_t mod = 0, half = 0;
  BlobSizes(bits, &mod, &half);
  // For 1024 bits the modulus takes 128 bytes and a half 64, so a public blob is 20 + 128 = 148
  // bytes and a private one 148 + 5 * 64 + 128 = 596. Both widths round up: 1032 bits give 129 and
  // 65.
  size_t size = kBlobHeaderLen + kRsaHeaderLen + mod + (priv ? 5 * half + mod : 0);
  // Zero filling also covers the two header bytes that nothing below writes.
  out->assign(size, 0);
  uint8_t* p = out->data();
  p[0] = priv ? crypt::kPrivateKeyBlob : crypt::kPublicKeyBlob;
  p[1] = crypt::kCurBlobVersion;
  PutLe32(p + 4, algId);
  PutLe32(p + 8, priv ? crypt::kRsa2Magic : crypt::kRsa1Magic);
  PutLe32(p + 12, bits);
  PutLe32(p + 16, static_cast<uint32_t>(BN_get_word(e.get())));
  p += kBlobHeaderLen + kRsaHeaderLen;
  // Pads with zero bytes up to the fixed width and fails if the number is longer than that, so a
  // field cannot run into the next one.
  if (BN_bn2lebinpad(n.get(), p, static_cast<int>(mod)) < 0) return Fail(err::kNteBadKey);
  if (!priv) return true;
  p += mod;
  // The order is part of the blob format: p, q, d mod (p - 1), d mod (q - 1), the inverse of q mod
  // p, and after them the full-width d. ParseBlob reads the same order.
  const char* names[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                         OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                         OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  for (const char* name : names) {
    Bn v = GetBn(pkey, name);
    if (v == nullptr || BN_bn2lebinpad(v.get(), p, static_cast<int>(half)) < 0) {
      // By now the buffer may hold some of the private numbers, so it is emptied before the
      // failure is reported.
      out->clear();
      return Fail(err::kNteBadKey);
    }
    p += half;
  }
  Bn d = GetBn(pkey, OSSL_PKEY_PARAM_RSA_D);
  if (d == nullptr || BN_bn2lebinpad(d.get(), p, static_cast<int>(mod)) < 0) {
    out->clear();
    return Fail(err::kNteBadKey);
  }
  return true;
}

// ParseBlob reads a PUBLICKEYBLOB or PRIVATEKEYBLOB into an RSA key.
bool ParseBlob(const uint8_t* data, uint32_t len, Pkey* out, uint32_t* algId, bool* priv) {
  // The fixed 20 bytes must be present before any field is read; the check on `need` below then
  // covers the numbers, whose widths depend on the bit length.
  if (data == nullptr || len < kBlobHeaderLen + kRsaHeaderLen) return Fail(err::kNteBadData);
  const uint8_t type = data[0];
  if (type != crypt::kPublicKeyBlob && type != crypt::kPrivateKeyBlob) {
    return Fail(err::kNteBadType);
  }
  if (data[1] != crypt::kCurBlobVersion) return Fail(err::kNteBadVer);
  *priv = type == crypt::kPrivateKeyBlob;
  *algId = GetLe32(data + 4);
  // KeySpecOfAlg also accepts the bare slot numbers 1 and 2, which are no algorithm ids; the lower
  // bound of 0x100 shuts them out of a blob.
  if (KeySpecOfAlg(*algId) == 0 || *algId < 0x100) return Fail(err::kNteBadAlgid);
  const uint32_t magic = GetLe32(data + 8);
  const uint32_t bits = GetLe32(data + 12);
  const uint32_t exponent = GetLe32(data + 16);
  if (magic != (*priv ? crypt::kRsa2Magic : crypt::kRsa1Magic)) return Fail(err::kNteBadData);
  // Bounding the bit length first keeps the sizes computed from it small: at 16384 bits a private
  // blob needs 20 + 2048 + 5 * 1024 + 2048 = 9236 bytes.
  if (bits < 256 || bits > kMaxKeyBits || exponent == 0) return Fail(err::kNteBadData);
  uint32_t mod = 0, half = 0;
  BlobSizes(bits, &mod, &half);
  const uint64_t need =
      uint64_t{kBlobHeaderLen} + kRsaHeaderLen + mod + (*priv ? uint64_t{5} * half + mod : 0);
  // Bytes beyond `need` are accepted and ignored.
  if (len < need) return Fail(err::kNteBadData);

  const uint8_t* p = data + kBlobHeaderLen + kRsaHeaderLen;
  std::vector<Bn> nums;
  // Reads the next little-endian number and moves on by its width. It does no bounds check of its
  // own and relies on the length check above, so the widths taken must add up to what `need`
  // counted.
  auto take = [&](uint32_t width) {
    nums.emplace_back(BN_lebin2bn(p, static_cast<int>(width), nullptr));
    p += width;
    if (nums.back() == nullptr) return false;
    // Secure numbers make the parameter builder keep them in a block that
    // is wiped when the parameters are freed.
    BN_set_flags(nums.back().get(), BN_FLG_SECURE);
    return true;
  };
  bool ok = take(mod);
  // Leaves nums as n, p, q, dp, dq, qinv, d at indexes 0 to 6 for a private blob, and n alone for
  // a public one. The pushes below depend on these indexes.
  if (*priv) {
    for (int i = 0; i < 5 && ok; ++i) ok = take(half);
    ok = ok && take(mod);
  }
  Bn e(BN_new());
  ok = ok && e != nullptr && BN_set_word(e.get(), exponent) == 1;
  if (!ok) return Fail(err::kNteNoMemory);

  ossl::ParamBldPtr bld(OSSL_PARAM_BLD_new());
  ok = bld != nullptr && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, nums[0].get()) &&
       OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  if (*priv && ok) {
    ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, nums[1].get()) &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, nums[2].get()) &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, nums[3].get()) &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, nums[4].get()) &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, nums[5].get()) &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, nums[6].get());
  }
  // The builder refers to the numbers until this call lays them out, so nums and e must stay alive
  // up to here.
  ossl::ParamPtr params(ok ? OSSL_PARAM_BLD_to_param(bld.get()) : nullptr);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  ok = params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
       EVP_PKEY_fromdata(ctx.get(), &pkey, *priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                         params.get()) == 1;
  if (!ok) return Fail(err::kNteBadData);
  // The caller's pointer takes ownership only once OpenSSL has accepted the numbers; on failure
  // *out is untouched.
  out->reset(pkey);
  return true;
}

// The size convention shared by the parameter and export calls: a null buffer asks for the size, a
// short one fails with the needed size in *len, and success sets *len to the bytes written. With a
// 32-byte value and *len of 20, nothing is copied, *len becomes 32 and the error is kMoreData.
bool PutBytes(const uint8_t* src, size_t n, uint8_t* data, uint32_t* len) {
  if (data == nullptr) {
    *len = static_cast<uint32_t>(n);
    return true;
  }
  if (*len < n) {
    *len = static_cast<uint32_t>(n);
    return Fail(err::kMoreData);
  }
  std::memcpy(data, src, n);
  *len = static_cast<uint32_t>(n);
  return true;
}

// The four bytes are in the machine's own order, as a caller reading them back into a uint32_t
// expects.
bool PutDword(uint32_t v, uint8_t* data, uint32_t* len) {
  return PutBytes(reinterpret_cast<const uint8_t*>(&v), 4, data, len);
}

// WithPhiExponent gives the key with the private exponent the platform's
// providers compute: the inverse of e modulo (p - 1)(q - 1). OpenSSL's
// generator takes it modulo lcm(p - 1, q - 1) for 2048 bits and more, which
// half of the time is another number; callers that screen new keys check
// the platform's relation. The CRT numbers are the same for both.
Pkey WithPhiExponent(Pkey pkey) {
  // The context and the new numbers are secure ones because p - 1, q - 1, phi and d each give away
  // the private key.
  ossl::Ptr<BN_CTX, BN_CTX_free> bnCtx(BN_CTX_secure_new());
  Bn n = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_N);
  Bn e = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_E);
  Bn p = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
  Bn q = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
  Bn dp = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
  Bn dq = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
  Bn qinv = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  Bn p1(BN_secure_new()), q1(BN_secure_new()), phi(BN_secure_new()), d(BN_secure_new());
  // With p = 7, q = 13 and e = 5, phi is 6 * 12 = 72 and d is 29, since 5 * 29 = 145 = 2 * 72 + 1;
  // modulo the lcm, 12, it would be 5. Both leave 5 modulo 6 and modulo 12, which is why dp and dq
  // can be reused. The inverse fails, and the result is null, when e shares a factor with phi.
  if (bnCtx == nullptr || n == nullptr || e == nullptr || p == nullptr || q == nullptr ||
      dp == nullptr || dq == nullptr || qinv == nullptr || p1 == nullptr || q1 == nullptr ||
      phi == nullptr || d == nullptr || BN_sub(p1.get(), p.get(), BN_value_one()) != 1 ||
      BN_sub(q1.get(), q.get(), BN_value_one()) != 1 ||
      BN_mul(phi.get(), p1.get(), q1.get(), bnCtx.get()) != 1 ||
      BN_mod_inverse(d.get(), e.get(), phi.get(), bnCtx.get()) == nullptr) {
    return nullptr;
  }
  // Secure numbers make the parameter builder keep them in a block that is
  // wiped when the parameters are freed.
  for (BIGNUM* b : {d.get(), p.get(), q.get(), dp.get(), dq.get(), qinv.get()}) {
    BN_set_flags(b, BN_FLG_SECURE);
  }
  ossl::ParamBldPtr bld(OSSL_PARAM_BLD_new());
  bool ok = bld != nullptr && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
  ossl::ParamPtr params(ok ? OSSL_PARAM_BLD_to_param(bld.get()) : nullptr);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* out = nullptr;
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return nullptr;
  }
  return Pkey(out);
}

// Null on any failure, with no last error set; CryptGenKey reports it as NTE_FAIL.
Pkey GenerateRsa(uint32_t bits) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_keygen(ctx.get(), &pkey) != 1) {
    return nullptr;
  }
  return WithPhiExponent(Pkey(pkey));
}

// ContainerKey finds the key pair of `keySpec` of a context: in a verify
// context among the pairs generated there, otherwise in the storage.
bool ContainerKey(ProvState& prov, uint32_t keySpec, bool withPrivate, KeyPair* out) {
  if (keySpec != crypt::kAtKeyExchange && keySpec != crypt::kAtSignature) {
    return Fail(err::kNteNoKey);
  }
  if (prov.verifyContext) {
    // The map is shared by all handles to the context, so it is searched and the pair copied under
    // the context's lock. The copy shares the EVP_PKEY and includes the private part even when
    // withPrivate is false.
    std::lock_guard<std::mutex> lock(prov.mu);
    auto it = prov.ephemeral.find(keySpec);
    if (it == prov.ephemeral.end()) return Fail(err::kNteNoKey);
    *out = it->second;
    return true;
  }
  uint32_t e = StoreGetKey(prov.storage, prov.container, keySpec, withPrivate, out);
  return e == 0 ? true : Fail(e);
}

// Callers must test the size, not the returned pointer: null with size 36 is the SSL3 pair of MD5
// (16 bytes) and SHA-1 (20 bytes), which has no single OpenSSL digest here, while null with size 0
// is an unknown algorithm.
const EVP_MD* DigestOf(uint32_t algId, size_t* size) {
  const EVP_MD* md = nullptr;
  switch (algId) {
    case crypt::kCalgMd5:
      md = EVP_md5();
      break;
    case crypt::kCalgSha1:
      md = EVP_sha1();
      break;
    case crypt::kCalgSha256:
      md = EVP_sha256();
      break;
    case crypt::kCalgSha384:
      md = EVP_sha384();
      break;
    case crypt::kCalgSha512:
      md = EVP_sha512();
      break;
    case crypt::kCalgSsl3Shamd5:
      *size = 36;
      return nullptr;
    default:
      *size = 0;
      return nullptr;
  }
  *size = static_cast<size_t>(EVP_MD_get_size(md));
  return md;
}

// Finish ends the hash computation once; the value stays readable.
bool Finish(HashObject& h) {
  // The caller must hold h.mu. Returning early lets the value be read, signed and verified any
  // number of times, and keeps one installed by CryptSetHashParam.
  if (h.finished) return true;
  // Reached by an SSL3 hash whose value was never set: it has no context to compute one from.
  if (h.ctx == nullptr) return Fail(err::kNteBadHashState);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(h.ctx, out, &n) != 1) return Fail(err::kNteFail);
  h.value.assign(out, out + n);
  // Freeing the context and clearing the pointer marks the end of input; the destructor then frees
  // null, which does nothing.
  EVP_MD_CTX_free(h.ctx);
  h.ctx = nullptr;
  h.finished = true;
  return true;
}

bool SetupRsaPadding(EVP_PKEY_CTX* ctx, const EVP_MD* md, bool withOid) {
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1) return false;
  // Naming the digest makes OpenSSL wrap the value in a DigestInfo before padding. Without it the
  // value is padded bare, which is what the no-OID flag and the SSL3 hash need.
  if (md != nullptr && withOid && EVP_PKEY_CTX_set_signature_md(ctx, md) != 1) return false;
  return true;
}

// The DER prefix of a DigestInfo (RFC 8017, section 9.2, note 1) for the
// digests a token signs; empty for a value signed bare.
std::vector<uint8_t> DigestInfoPrefix(uint32_t algId) {
  switch (algId) {
    case crypt::kCalgMd5:
      return {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
              0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
    case crypt::kCalgSha1:
      return {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
              0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    case crypt::kCalgSha256:
      return {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    case crypt::kCalgSha384:
      return {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    case crypt::kCalgSha512:
      return {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    default:
      return {};
  }
}

// SignOnToken lets the token sign the hash value; the signature comes back
// least significant byte first, as the platform gives it.
bool SignOnToken(const ProvState& prov, uint32_t algId, bool withOid,
                 const std::vector<uint8_t>& value, uint8_t* signature, uint32_t* len) {
  // What goes to the token is the complete input to be padded: the prefix, if wanted, followed
  // directly by the hash value.
  std::vector<uint8_t> input = withOid ? DigestInfoPrefix(algId) : std::vector<uint8_t>();
  input.insert(input.end(), value.begin(), value.end());
  std::vector<uint8_t> sig;
  if (uint32_t e = pkcs11::Sign(prov.container, input, &sig); e != 0) return Fail(e);
  // The length is the token's own answer, so it is held against the caller's buffer again before
  // copying.
  if (sig.size() > *len) return Fail(err::kNteBadLen);
  std::reverse_copy(sig.begin(), sig.end(), signature);
  *len = static_cast<uint32_t>(sig.size());
  return true;
}

}  // namespace

bool CryptGenKey(HCryptProv prov, uint32_t algId, uint32_t flags, HCryptKey* key) {
  // The shared reference keeps the context alive for the whole call, even if another thread
  // releases its handle meanwhile.
  std::shared_ptr<ProvState> state = LookupProv(prov);
  if (state == nullptr) return false;
  if (key == nullptr) return Fail(err::kInvalidParameter);
  *key = 0;
  const uint32_t keySpec = KeySpecOfAlg(algId);
  if (keySpec == 0 || !state->provider.rsa) return Fail(err::kNteBadAlgid);
  // The upper 16 bits of the flags carry the key length: 0x08000001 asks for 0x0800 = 2048 bits,
  // with the low bits left for the options. Zero there means 1024. Lengths that are not whole
  // bytes are refused.
  uint32_t bits = flags >> 16;
  if (bits == 0) bits = kDefaultKeyBits;
  if (bits < kMinKeyBits || bits > kMaxKeyBits || bits % 8 != 0) return Fail(err::kNteBadFlags);

  // A verify context of the card provider does not take this path; its keys are made in memory
  // like any other provider's.
  if (IsTokenStorage(state->storage) && !state->verifyContext) {
    // The token makes the key and keeps its private part: no flag lets it
    // out, so the handle has nothing to export.
    auto obj = std::make_shared<KeyObject>();
    obj->prov = state;
    obj->keySpec = keySpec;
    obj->pair.algId = AlgOfKeySpec(keySpec);
    // Only the public part comes back. hasPrivate and the flags keep their defaults, so later code
    // does not take this handle for one holding a private key.
    if (uint32_t e = pkcs11::GenerateKey(state->container, bits, keySpec == crypt::kAtSignature,
                                         &obj->pair.pkey);
        e != 0) {
      return Fail(e);
    }
    *key = AddKey(std::move(obj));
    return true;
  }

  Pkey pkey = GenerateRsa(bits);
  if (pkey == nullptr) return Fail(err::kNteFail);
  auto obj = std::make_shared<KeyObject>();
  obj->prov = state;
  obj->keySpec = keySpec;
  obj->pair.algId = AlgOfKeySpec(keySpec);
  // Only these two options are stored with the key and so hold for later handles too. The
  // archivable option below belongs to this handle alone: one opened later by CryptGetUserKey
  // cannot use it.
  obj->pair.flags = flags & (crypt::kCryptExportable | crypt::kCryptUserProtected);
  obj->pair.hasPrivate = true;
  obj->archiveExportPending = (flags & crypt::kCryptArchivable) != 0;
  obj->pair.pkey = Share(std::move(pkey));
  if (state->verifyContext) {
    std::lock_guard<std::mutex> lock(state->mu);
    // Replaces an earlier pair in the same slot. Handles to the old pair go on working, since each
    // KeyObject has its own shared reference to its key.
    state->ephemeral[keySpec] = obj->pair;
  } else if (uint32_t e = StorePutKey(state->storage, state->container, keySpec, obj->pair.algId,
                                      obj->pair.flags, obj->pair.pkey.get());
             e != 0) {
    return Fail(e);
  }
  *key = AddKey(std::move(obj));
  return true;
}

bool CryptGetUserKey(HCryptProv prov, uint32_t keySpec, HCryptKey* key) {
  std::shared_ptr<ProvState> state = LookupProv(prov);
  if (state == nullptr) return false;
  if (key == nullptr) return Fail(err::kInvalidParameter);
  *key = 0;
  auto obj = std::make_shared<KeyObject>();
  // Asks for the public part, which is enough for exporting it or reading parameters; PrivateOf or
  // CryptSignHash fetches the rest when it is needed.
  if (!ContainerKey(*state, keySpec, false, &obj->pair)) return false;
  obj->prov = state;
  obj->keySpec = keySpec;
  *key = AddKey(std::move(obj));
  return true;
}

bool CryptExportKey(HCryptKey key, HCryptKey expKey, uint32_t blobType, uint32_t /*flags*/,
                    uint8_t* data, uint32_t* len) {
  std::shared_ptr<KeyObject> obj = LookupKey(key);
  if (obj == nullptr) return false;
  if (len == nullptr) return Fail(err::kInvalidParameter);
  if (expKey != 0) return Fail(err::kNteBadKey);
  // The key blobs here are RSA's.
  if (EVP_PKEY_get_base_id(obj->pair.pkey.get()) != EVP_PKEY_RSA) return Fail(err::kNteBadAlgid);
  SecureBytes blob;
  if (blobType == crypt::kPublicKeyBlob) {
    if (!BuildBlob(obj->pair.pkey.get(), obj->pair.algId, false, &blob)) return false;
    return PutBytes(blob.data(), blob.size(), data, len);
  }
  if (blobType != crypt::kPrivateKeyBlob) return Fail(err::kNteBadType);
  // A size query is answered from the bit length, without asking the owner of a protected key or
  // loading the private part.
  if (data == nullptr) {
    // The size alone spends nothing, but a key that may not leave says so.
    if (!CanExportPrivate(*obj, false)) return false;
    uint32_t mod = 0, half = 0;
    BlobSizes(RsaBits(obj->pair.pkey.get()), &mod, &half);
    *len = kBlobHeaderLen + kRsaHeaderLen + 2 * mod + 5 * half;
    return true;
  }
  uint32_t mod = 0, half = 0;
  BlobSizes(RsaBits(obj->pair.pkey.get()), &mod, &half);
  const uint32_t need = kBlobHeaderLen + kRsaHeaderLen + 2 * mod + 5 * half;
  // A short buffer is turned away before ExportablePrivateKey runs, so it neither prompts nor
  // spends an archivable key's one export. For 2048 bits the need is 20 + 2 * 256 + 5 * 128 = 1172
  // bytes.
  if (*len < need) {
    if (!CanExportPrivate(*obj, false)) return false;
    *len = need;
    return Fail(err::kMoreData);
  }
  SharedPkey priv;
  if (!ExportablePrivateKey(*obj, &priv)) return false;
  if (!BuildBlob(priv.get(), obj->pair.algId, true, &blob)) return false;
  return PutBytes(blob.data(), blob.size(), data, len);
}

bool CryptImportKey(HCryptProv prov, const uint8_t* data, uint32_t len, HCryptKey pubKey,
                    uint32_t flags, HCryptKey* key) {
  std::shared_ptr<ProvState> state = LookupProv(prov);
  if (state == nullptr) return false;
  if (key == nullptr) return Fail(err::kInvalidParameter);
  *key = 0;
  if (pubKey != 0) return Fail(err::kNteBadKey);
  // Only the type byte is looked at here, ahead of the RSA test, so a session key can be imported
  // under a provider without RSA.
  if (data != nullptr && len > 0 && data[0] == crypt::kPlaintextKeyBlob) {
    return ImportSessionKey(state, data, len, flags, key);
  }
  if (!state->provider.rsa) return Fail(err::kNteBadAlgid);
  Pkey pkey;
  uint32_t algId = 0;
  bool priv = false;
  if (!ParseBlob(data, len, &pkey, &algId, &priv)) return false;
  auto obj = std::make_shared<KeyObject>();
  obj->prov = state;
  obj->pair.algId = algId;
  obj->pair.pkey = Share(std::move(pkey));
  // A public blob skips this block: its handle keeps keySpec 0 and nothing is stored. A private
  // one goes into the slot its algorithm names, replacing a pair already there in a verify
  // context.
  if (priv) {
    obj->keySpec = KeySpecOfAlg(algId);
    // Only these two flags are kept, and no archive export is granted, so a private key imported
    // without the exportable flag cannot be exported again.
    obj->pair.flags = flags & (crypt::kCryptExportable | crypt::kCryptUserProtected);
    obj->pair.hasPrivate = true;
    if (state->verifyContext) {
      std::lock_guard<std::mutex> lock(state->mu);
      state->ephemeral[obj->keySpec] = obj->pair;
    } else if (uint32_t e = StorePutKey(state->storage, state->container, obj->keySpec, algId,
                                        obj->pair.flags, obj->pair.pkey.get());
               e != 0) {
      return Fail(e);
    }
  }
  *key = AddKey(std::move(obj));
  return true;
}

bool CryptGetKeyParam(HCryptKey key, uint32_t param, uint8_t* data, uint32_t* len, uint32_t flags) {
  std::shared_ptr<KeyObject> obj = LookupKey(key);
  if (obj == nullptr) return false;
  if (len == nullptr) return Fail(err::kInvalidParameter);
  if (flags != 0) return Fail(err::kNteBadFlags);
  // Must come before the switch, whose cases read the key pair that a session key does not have.
  if (obj->session != nullptr) return SessionKeyParam(*obj, param, data, len);
  switch (param) {
    case crypt::kKpAlgId:
      return PutDword(obj->pair.algId, data, len);
    case crypt::kKpKeyLen:
      return PutDword(RsaBits(obj->pair.pkey.get()), data, len);
    case crypt::kKpPermissions: {
      uint32_t perms = crypt::kCryptEncrypt | crypt::kCryptDecrypt | crypt::kCryptRead |
                       crypt::kCryptWrite | crypt::kCryptMac;
      if ((obj->pair.flags & crypt::kCryptExportable) != 0) perms |= crypt::kCryptExport;
      if ((obj->pair.flags & crypt::kCryptUserProtected) != 0) {
        perms |= crypt::kCryptUserProtectedPermission;
      }
      {
        // An export on another thread may clear the flag at the same time, hence the lock. Once
        // that export is spent, the archive permission is no longer reported.
        std::lock_guard<std::mutex> lock(obj->mu);
        if (obj->archiveExportPending) perms |= crypt::kCryptArchive;
      }
      return PutDword(perms, data, len);
    }
    case crypt::kKpCertificate: {
      if (obj->prov == nullptr || !obj->prov->provider.card) return Fail(err::kNteBadType);
      // An imported public key has no slot, so there is no stored pair whose certificate could be
      // looked up.
      if (obj->keySpec == 0) return Fail(err::kNteBadKey);
      std::vector<uint8_t> cert;
      bool found = false;
      uint32_t e =
          StoreGetKeyCert(obj->prov->storage, obj->prov->container, obj->keySpec, &found, &cert);
      if (e != 0) return Fail(e);
      // A key pair without a certificate is a separate outcome from a missing key pair, which
      // StoreGetKeyCert reports as an error of its own.
      if (!found) return Fail(err::kScardENoSuchCertificate);
      return PutBytes(cert.data(), cert.size(), data, len);
    }
    default:
      return Fail(err::kNteBadType);
  }
}

bool CryptSetKeyParam(HCryptKey key, uint32_t param, const uint8_t* data, uint32_t len,
                      uint32_t flags) {
  std::shared_ptr<KeyObject> obj = LookupKey(key);
  if (obj == nullptr) return false;
  if (flags != 0) return Fail(err::kNteBadFlags);
  if (param != crypt::kKpCertificate) return Fail(err::kNteBadType);
  if (data == nullptr || len == 0) return Fail(err::kInvalidParameter);
  if (obj->prov == nullptr || !obj->prov->provider.card) return Fail(err::kNteBadType);
  // The certificate is stored beside a container's key pair, so a handle without a slot, or one
  // from a verify context, has no place for it.
  if (obj->keySpec == 0 || obj->prov->verifyContext) return Fail(err::kNteBadKey);
  uint32_t e = StorePutKeyCert(obj->prov->storage, obj->prov->container, obj->keySpec,
                               std::vector<uint8_t>(data, data + len));
  return e == 0 || Fail(e);
}

// Takes the handle out of the table. A call that has already looked the key up holds its own
// reference and can finish with it.
bool CryptDestroyKey(HCryptKey key) { return RemoveKey(key); }

bool CryptCreateHash(HCryptProv prov, uint32_t algId, HCryptKey key, uint32_t flags,
                     HCryptHash* hash) {
  std::shared_ptr<ProvState> state = LookupProv(prov);
  if (state == nullptr) return false;
  if (hash == nullptr) return Fail(err::kInvalidParameter);
  *hash = 0;
  // Keyed hashes are not offered, so a key handle is refused instead of being ignored.
  if (key != 0) return Fail(err::kNteBadKey);
  if (flags != 0) return Fail(err::kNteBadFlags);
  auto obj = std::make_shared<HashObject>();
  obj->prov = state;
  obj->algId = algId;
  obj->md = DigestOf(algId, &obj->size);
  if (obj->size == 0) return Fail(err::kNteBadAlgid);
  // The SSL3 hash gets no context: CryptHashData refuses it, and its 36-byte value has to come
  // through CryptSetHashParam.
  if (obj->md != nullptr) {
    obj->ctx = EVP_MD_CTX_new();
    if (obj->ctx == nullptr || EVP_DigestInit_ex(obj->ctx, obj->md, nullptr) != 1) {
      return Fail(err::kNteNoMemory);
    }
  }
  *hash = AddHash(std::move(obj));
  return true;
}

bool CryptHashData(HCryptHash hash, const uint8_t* data, uint32_t len, uint32_t flags) {
  std::shared_ptr<HashObject> h = LookupHash(hash);
  if (h == nullptr) return false;
  if (flags != 0) return Fail(err::kNteBadFlags);
  if (data == nullptr && len > 0) return Fail(err::kInvalidParameter);
  std::lock_guard<std::mutex> lock(h->mu);
  // Covers both a hash whose value has been fixed and an SSL3 hash, which cannot take data.
  if (h->finished || h->ctx == nullptr) return Fail(err::kNteBadHashState);
  if (len > 0 && EVP_DigestUpdate(h->ctx, data, len) != 1) return Fail(err::kNteFail);
  return true;
}

bool CryptSetHashParam(HCryptHash hash, uint32_t param, const uint8_t* data, uint32_t flags) {
  std::shared_ptr<HashObject> h = LookupHash(hash);
  if (h == nullptr) return false;
  if (flags != 0) return Fail(err::kNteBadFlags);
  if (param != crypt::kHpHashVal) return Fail(err::kNteBadType);
  if (data == nullptr) return Fail(err::kInvalidParameter);
  std::lock_guard<std::mutex> lock(h->mu);
  // There is no length argument: exactly h->size bytes are read, 32 for SHA-256, so the caller's
  // buffer must hold at least that many. Any data hashed so far is dropped.
  h->value.assign(data, data + h->size);
  EVP_MD_CTX_free(h->ctx);
  h->ctx = nullptr;
  h->finished = true;
  return true;
}

bool CryptGetHashParam(HCryptHash hash, uint32_t param, uint8_t* data, uint32_t* len,
                       uint32_t flags) {
  std::shared_ptr<HashObject> h = LookupHash(hash);
  if (h == nullptr) return false;
  if (len == nullptr) return Fail(err::kInvalidParameter);
  if (flags != 0) return Fail(err::kNteBadFlags);
  std::lock_guard<std::mutex> lock(h->mu);
  switch (param) {
    case crypt::kHpAlgId:
      return PutDword(h->algId, data, len);
    case crypt::kHpHashSize:
      return PutDword(static_cast<uint32_t>(h->size), data, len);
    case crypt::kHpHashVal:
      // Asking for the size leaves the hash open, so more data can still be added afterwards.
      if (data == nullptr) {
        *len = static_cast<uint32_t>(h->size);
        return true;
      }
      // Reading the value closes the hash, even if the buffer then proves too short; the value is
      // kept, so a second call with enough room succeeds.
      if (!Finish(*h)) return false;
      return PutBytes(h->value.data(), h->value.size(), data, len);
    default:
      return Fail(err::kNteBadType);
  }
}

namespace {

// Guards the two values below, which are shared by the whole process and must change together.
std::mutex gSignFailMu;
uint32_t gSignFailError = 0;
uint32_t gSignFailAfter = 0;

// SignFailsNow is the test switch's answer for one signature about to be
// written.
bool SignFailsNow(uint32_t* error) {
  std::lock_guard<std::mutex> lock(gSignFailMu);
  if (gSignFailError == 0) return false;
  // With 2 successes and an error set, the first two calls count down 2, 1, 0 and pass, the third
  // reports the error and clears it, and the fourth passes again.
  if (gSignFailAfter > 0) {
    --gSignFailAfter;
    return false;
  }
  *error = std::exchange(gSignFailError, 0);
  return true;
}

}  // namespace

// An error of 0 switches the injection off, whatever the count is.
void FailSignHashForTesting(uint32_t successes, uint32_t error) {
  std::lock_guard<std::mutex> lock(gSignFailMu);
  gSignFailAfter = successes;
  gSignFailError = error;
}

bool CryptSignHash(HCryptHash hash, uint32_t keySpec, const char16_t* /*description*/,
                   uint32_t flags, uint8_t* signature, uint32_t* len) {
  std::shared_ptr<HashObject> h = LookupHash(hash);
  if (h == nullptr) return false;
  if (len == nullptr) return Fail(err::kInvalidParameter);
  if ((flags & ~crypt::kCryptNoHashOid) != 0) return Fail(err::kNteBadFlags);
  KeyPair pair;
  // The public part is enough for the checks and the size query, so asking for the size needs no
  // private key and no consent.
  if (!ContainerKey(*h->prov, keySpec, false, &pair)) return false;
  // Signatures here are PKCS #1: a DSA or EC key cannot make one.
  if (EVP_PKEY_get_base_id(pair.pkey.get()) != EVP_PKEY_RSA) return Fail(err::kNteBadAlgid);
  // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
  const uint32_t sigLen = static_cast<uint32_t>(EVP_PKEY_get_size(pair.pkey.get()));
  if (signature == nullptr) {
    *len = sigLen;
    return true;
  }
  if (*len < sigLen) {
    *len = sigLen;
    return Fail(err::kMoreData);
  }
  std::vector<uint8_t> value;
  {
    // The value is copied out so that the lock is not held while the owner is prompted or the key
    // is at work. The hash is closed here, even if the owner then refuses.
    std::lock_guard<std::mutex> lock(h->mu);
    if (!Finish(*h)) return false;
    value = h->value;
  }
  if ((pair.flags & crypt::kCryptUserProtected) != 0 && !AskKeyUse(h->prov->container, "sign")) {
    return false;
  }
  if (IsTokenStorage(h->prov->storage) && !h->prov->verifyContext) {
    // A hash without an OpenSSL digest has no DigestInfo to go with it, so it is signed bare even
    // without the flag.
    const bool bare = (flags & crypt::kCryptNoHashOid) != 0 || h->md == nullptr;
    return SignOnToken(*h->prov, h->algId, !bare, value, signature, len);
  }
  // In a verify context the pair already has its private part; otherwise the storage is read a
  // second time, now for the private key.
  if (!pair.hasPrivate && !ContainerKey(*h->prov, keySpec, true, &pair)) return false;
  // Sits after the argument checks, the prompt and the token branch, so only signatures about to
  // be made in software count towards the test switch.
  if (uint32_t injected = 0; SignFailsNow(&injected)) return Fail(injected);
  PkeyCtx ctx(EVP_PKEY_CTX_new(pair.pkey.get(), nullptr));
  std::vector<uint8_t> out(sigLen);
  size_t outLen = out.size();
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      !SetupRsaPadding(ctx.get(), h->md, (flags & crypt::kCryptNoHashOid) == 0) ||
      EVP_PKEY_sign(ctx.get(), out.data(), &outLen, value.data(), value.size()) != 1) {
    return Fail(err::kNteBadHash);
  }
  // OpenSSL gives the most significant byte first and callers expect the opposite: 01 02 03 is
  // handed out as 03 02 01.
  std::reverse_copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outLen), signature);
  *len = static_cast<uint32_t>(outLen);
  return true;
}

bool CryptVerifySignature(HCryptHash hash, const uint8_t* signature, uint32_t len, HCryptKey pubKey,
                          const char16_t* /*description*/, uint32_t flags) {
  std::shared_ptr<HashObject> h = LookupHash(hash);
  if (h == nullptr) return false;
  std::shared_ptr<KeyObject> key = LookupKey(pubKey);
  if (key == nullptr) return false;
  if ((flags & ~crypt::kCryptNoHashOid) != 0) return Fail(err::kNteBadFlags);
  if (signature == nullptr) return Fail(err::kInvalidParameter);
  std::vector<uint8_t> value;
  {
    std::lock_guard<std::mutex> lock(h->mu);
    // Verifying closes the hash just as signing does, so all the data must have been added before.
    if (!Finish(*h)) return false;
    value = h->value;
  }
  std::vector<uint8_t> sig(signature, signature + len);
  // Works on a copy, because the caller's bytes are const and arrive in the opposite order to the
  // one OpenSSL reads.
  std::reverse(sig.begin(), sig.end());
  PkeyCtx ctx(EVP_PKEY_CTX_new(key->pair.pkey.get(), nullptr));
  // OpenSSL may answer 0 or a negative number for failure, so only exactly 1 counts as verified. A
  // set-up step that fails is reported as a bad signature too.
  if (ctx == nullptr || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      !SetupRsaPadding(ctx.get(), h->md, (flags & crypt::kCryptNoHashOid) == 0) ||
      EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), value.data(), value.size()) != 1) {
    return Fail(err::kNteBadSignature);
  }
  return true;
}

bool CryptDestroyHash(HCryptHash hash) { return RemoveHash(hash); }

namespace crypt_detail {
bool FreeKey(uintptr_t h) { return CryptDestroyKey(h); }
bool FreeHash(uintptr_t h) { return CryptDestroyHash(h); }
}  // namespace crypt_detail

}  // namespace fw::plat
