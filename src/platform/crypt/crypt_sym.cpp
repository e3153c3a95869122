/*
 * Runs DES and triple-DES session keys behind key handles. A plaintext blob is checked, turned
 * into a SessionKey, attached to a KeyObject and registered with AddKey; the later calls find that
 * object through its handle and work on it under its mutex, since mode, IV and chaining value are
 * shared by everyone who holds the handle. A long message goes through in pieces, so pieces must
 * arrive in order: the chaining value carries from one call to the next until a final piece or a
 * parameter change rewinds it to the IV.
 */
#include "platform/crypt/crypt_sym.h"

#include <cstring>

#include "base/secure_zero.h"
#include "crypto/des_block.h"
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_internal.h"

namespace fw::plat {
namespace crypt_internal {

// The IV the caller set and the running CBC value are kept apart so that Restart can begin another
// message from the same IV. Both start as zeros, so a new key needs no Restart.
struct SessionKey {
  uint32_t algId = 0;
  crypto::DesBlockCipher cipher;
  uint32_t mode = crypt::kCryptModeCbc;
  uint8_t iv[8] = {};
  uint8_t chain[8] = {};
  // SecureZero is used because a compiler may drop a plain memset on memory that is about to be
  // freed.
  ~SessionKey() {
    SecureZero(iv, sizeof(iv));
    SecureZero(chain, sizeof(chain));
  }
  void Restart() { std::memcpy(chain, iv, sizeof(chain)); }
};

namespace {

constexpr uint32_t kBlobHeaderLen = 12;
constexpr uint32_t kBlock = 8;
constexpr const char* kBaseProvider = "Microsoft Base Cryptographic Provider v1.0";

uint32_t GetLe32(const uint8_t* p) {
  // The top byte is widened before its shift, since p[3] promotes to int and a value of 0x80 or
  // more would overflow it. Bytes 01 66 00 00 give 0x6601.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A null buffer is a size query and succeeds; a short one fails. Both report 4 in *len, so len
// itself must not be null.
bool PutDword(uint32_t v, uint8_t* data, uint32_t* len) {
  if (data == nullptr) {
    *len = 4;
    return true;
  }
  if (*len < 4) {
    *len = 4;
    return Fail(err::kMoreData);
  }
  std::memcpy(data, &v, 4);
  *len = 4;
  return true;
}

// ProviderOffers: the Base provider predates triple DES; DSS-only providers
// have no ciphers at all.
bool ProviderOffers(const ProvState& prov, uint32_t algId) {
  // Signature-only RSA providers are refused along with the DSS ones; the Diffie-Hellman types
  // pass this test.
  if (prov.provider.type == crypt::kProvDss || prov.provider.type == crypt::kProvRsaSig)
    return false;
  if (prov.provider.name == kBaseProvider) return algId == crypt::kCalgDes;
  return true;
}

// SessionOf finds the session key behind a handle (NTE_BAD_KEY for a key
// pair).
std::shared_ptr<KeyObject> SessionOf(HCryptKey key) {
  // The shared pointer keeps the key object alive for the whole call, even if another thread
  // releases the handle meanwhile.
  std::shared_ptr<KeyObject> obj = LookupKey(key);
  if (obj == nullptr) return nullptr;
  if (obj->session == nullptr) {
    Fail(err::kNteBadKey);
    return nullptr;
  }
  return obj;
}

// Works in place on whole blocks, and the caller holds the key's mutex. Only CBC touches the
// chaining value; ECB blocks do not depend on each other.
void Run(SessionKey& k, bool encrypt, uint8_t* data, size_t blocks) {
  if (k.mode == crypt::kCryptModeEcb) {
    if (encrypt) {
      k.cipher.EncryptEcb(data, data, blocks);
    } else {
      k.cipher.DecryptEcb(data, data, blocks);
    }
  } else if (encrypt) {
    k.cipher.EncryptCbc(k.chain, data, data, blocks);
  } else {
    k.cipher.DecryptCbc(k.chain, data, data, blocks);
  }
}

}  // namespace

// The key bytes follow a 12-byte header, so a DES blob has at least 20 bytes and a three-key
// triple-DES blob 36. No handle is made until every check has passed.
bool ImportSessionKey(const std::shared_ptr<ProvState>& prov, const uint8_t* data, uint32_t len,
                      uint32_t /*flags*/, HCryptKey* key) {
  if (len < kBlobHeaderLen) return Fail(err::kNteBadData);
  if (data[1] != crypt::kCurBlobVersion) return Fail(err::kNteBadVer);
  const uint32_t algId = GetLe32(data + 4);
  const uint32_t keyLen = GetLe32(data + 8);
  const size_t need = crypto::DesBlockCipher::KeyBytesFor(algId);
  if (need == 0 || !ProviderOffers(*prov, algId)) return Fail(err::kNteBadAlgid);
  // The length test above keeps this subtraction from wrapping; adding 12 to an untested keyLen
  // could overflow instead. Bytes after the key are accepted and ignored.
  if (keyLen != need || len - kBlobHeaderLen < keyLen) return Fail(err::kNteBadData);
  auto session = std::make_shared<SessionKey>();
  session->algId = algId;
  if (!session->cipher.SetKey(algId, data + kBlobHeaderLen, keyLen)) return Fail(err::kNteBadData);
  auto obj = std::make_shared<KeyObject>();
  obj->prov = prov;
  obj->pair.algId = algId;
  obj->session = std::move(session);
  *key = AddKey(std::move(obj));
  return true;
}

// The key must hold a session, which is dereferenced without a test. The lock keeps a concurrent
// CryptSetKeyParam from changing the IV or mode during the copy.
bool SessionKeyParam(KeyObject& key, uint32_t param, uint8_t* data, uint32_t* len) {
  std::lock_guard<std::mutex> lock(key.mu);
  SessionKey& k = *key.session;
  switch (param) {
    case crypt::kKpAlgId:
      return PutDword(k.algId, data, len);
    case crypt::kKpKeyLen:
      // The length is in bits and counts the parity bits: 64 for DES, 128 for two-key and 192 for
      // three-key triple DES.
      return PutDword(static_cast<uint32_t>(8 * crypto::DesBlockCipher::KeyBytesFor(k.algId)), data,
                      len);
    case crypt::kKpBlockLen:
      return PutDword(8 * kBlock, data, len);
    case crypt::kKpMode:
      return PutDword(k.mode, data, len);
    case crypt::kKpIv:
      if (data == nullptr) {
        *len = sizeof(k.iv);
        return true;
      }
      if (*len < sizeof(k.iv)) {
        *len = sizeof(k.iv);
        return Fail(err::kMoreData);
      }
      // This is the IV as it was set, not the chaining value reached so far.
      std::memcpy(data, k.iv, sizeof(k.iv));
      *len = sizeof(k.iv);
      return true;
    case crypt::kKpPermissions:
      return PutDword(
          crypt::kCryptEncrypt | crypt::kCryptDecrypt | crypt::kCryptRead | crypt::kCryptWrite,
          data, len);
    default:
      return Fail(err::kNteBadType);
  }
}

}  // namespace crypt_internal

using namespace crypt_internal;

bool CryptSetKeyParam(HCryptKey key, uint32_t param, const uint8_t* data, uint32_t flags) {
  std::shared_ptr<KeyObject> obj = LookupKey(key);
  if (obj == nullptr) return false;
  if (flags != 0) return Fail(err::kNteBadFlags);
  if (data == nullptr) return Fail(err::kInvalidParameter);
  // A key pair fails with NTE_BAD_TYPE here, whereas encryption and decryption go through
  // SessionOf and report NTE_BAD_KEY.
  if (obj->session == nullptr) return Fail(err::kNteBadType);
  std::lock_guard<std::mutex> lock(obj->mu);
  SessionKey& k = *obj->session;
  switch (param) {
    case crypt::kKpIv:
      std::memcpy(k.iv, data, sizeof(k.iv));
      break;
    case crypt::kKpMode: {
      uint32_t mode = 0;
      // Copied rather than read through a cast pointer, as the caller's bytes need not be aligned.
      std::memcpy(&mode, data, sizeof(mode));
      if (mode != crypt::kCryptModeCbc && mode != crypt::kCryptModeEcb) {
        return Fail(err::kNteBadAlgid);
      }
      k.mode = mode;
      break;
    }
    default:
      return Fail(err::kNteBadType);
  }
  // Reached only after a successful change, so a refused parameter or mode leaves a message in
  // progress undisturbed.
  k.Restart();
  return true;
}

bool CryptEncrypt(HCryptKey key, HCryptHash hash, bool final, uint32_t flags, uint8_t* data,
                  uint32_t* dataLen, uint32_t bufLen) {
  std::shared_ptr<KeyObject> obj = SessionOf(key);
  if (obj == nullptr) return false;
  if (dataLen == nullptr) return Fail(err::kInvalidParameter);
  if (hash != 0) return Fail(err::kNteBadHash);
  if (flags != 0) return Fail(err::kNteBadFlags);
  const uint32_t n = *dataLen;
  const uint32_t whole = n - n % kBlock;
  if (!final && whole != n) return Fail(err::kNteBadData);
  // Computed in 64 bits because padding can pass the 32-bit limit: 0xFFFFFFF8 plus 8 would wrap to
  // 0. With final set, 13 bytes become 16 and 16 bytes become 24.
  const uint64_t out = final ? uint64_t{whole} + kBlock : n;
  if (out > UINT32_MAX) return Fail(err::kNteBadLen);
  // Size queries and short buffers return before the cipher runs, so the chaining value has not
  // moved and the same piece can be sent again.
  if (data == nullptr) {
    *dataLen = static_cast<uint32_t>(out);
    return true;
  }
  if (bufLen < out) {
    *dataLen = static_cast<uint32_t>(out);
    return Fail(err::kMoreData);
  }
  std::lock_guard<std::mutex> lock(obj->mu);
  SessionKey& k = *obj->session;
  if (final) {
    // The pad fills exactly the gap between n and out, which the bufLen test has covered: 13 bytes
    // get three bytes of 3, 16 bytes get eight of 8.
    const uint8_t pad = static_cast<uint8_t>(kBlock - (n - whole));
    std::memset(data + n, pad, pad);
  }
  Run(k, true, data, out / kBlock);
  if (final) k.Restart();
  *dataLen = static_cast<uint32_t>(out);
  return true;
}

bool CryptDecrypt(HCryptKey key, HCryptHash hash, bool final, uint32_t flags, uint8_t* data,
                  uint32_t* dataLen) {
  std::shared_ptr<KeyObject> obj = SessionOf(key);
  if (obj == nullptr) return false;
  if (dataLen == nullptr || (data == nullptr && *dataLen != 0)) {
    return Fail(err::kInvalidParameter);
  }
  if (hash != 0) return Fail(err::kNteBadHash);
  if (flags != 0) return Fail(err::kNteBadFlags);
  const uint32_t n = *dataLen;
  // A final piece needs at least one block, since padding is always present and the last block is
  // addressed from the end below. An empty piece that is not final is a no-op.
  if (n % kBlock != 0 || (final && n == 0)) return Fail(err::kNteBadData);
  std::lock_guard<std::mutex> lock(obj->mu);
  SessionKey& k = *obj->session;
  Run(k, false, data, n / kBlock);
  if (!final) return true;
  // Rewound before the padding is judged, so the key is ready for a new message even when this one
  // fails.
  k.Restart();
  uint8_t* last = data + n - kBlock;
  const uint8_t pad = last[kBlock - 1];
  bool ok = pad >= 1 && pad <= kBlock;
  // A pad of 3 checks bytes 5, 6 and 7 of the block. A pad outside 1 to 8 has already cleared ok,
  // so the loop does not run and pad is not used as an offset.
  for (uint32_t i = kBlock - (ok ? pad : 0); ok && i < kBlock; ++i) ok = last[i] == pad;
  if (!ok) {
    SecureZero(last, kBlock);
    return Fail(err::kNteBadData);
  }
  *dataLen = n - pad;
  return true;
}

}  // namespace fw::plat
