// Session keys of the provider layer: plain-text key import, IV and mode,
// and encryption in pieces with PKCS#5 padding on the final piece, checked
// against OpenSSL's DES and triple DES.
#include "platform/crypt/crypt_sym.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/last_error.h"
#include "platform/core/ossl_libctx.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_key.h"
#include "support/test_env.h"

namespace fw::plat {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kEnhanced = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr const char* kBase = "Microsoft Base Cryptographic Provider v1.0";
constexpr uint8_t kIv[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// The factor i % 15 + 1 stays within 1 to 15, so the product fits a byte (at most 0xFF), and the
// XOR with i keeps byte 15 from repeating byte 0: 0x11 first, 0x1E at 15. The 8-byte parts
// therefore differ, which matters because triple DES with equal parts is only single DES.
Bytes KeyBytes(size_t n) {
  Bytes k(n);
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(0x11 * (i % 15 + 1) ^ i);
  return k;
}

// Twelve header bytes come before the key: type, version, two zero bytes, then the algorithm and
// the key length in bytes, both little-endian. For 0x6602 with 16 key bytes, these two fields are
// 02 66 00 00 10 00 00 00 and the blob has 28 bytes.
Bytes Blob(uint32_t algId, const Bytes& key, uint8_t version = 2) {
  Bytes b = {crypt::kPlaintextKeyBlob, version, 0, 0};
  for (uint32_t v : {algId, static_cast<uint32_t>(key.size())}) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  b.insert(b.end(), key.begin(), key.end());
  return b;
}

// OpenSSL's answer: CBC or ECB, PKCS#5 padding.
Bytes Reference(const char* name, const Bytes& key, const uint8_t* iv, const Bytes& in) {
  // OpenSSL 3 keeps single DES in its legacy provider, so the fetch names a library context
  // instead of using the default one.
  EVP_CIPHER* c = EVP_CIPHER_fetch(LegacyLibCtx(), name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding adds 1 to 8 bytes, so 16 spare bytes are enough.
  Bytes out(in.size() + 16);
  int n = 0, f = 0;
  EXPECT_EQ(EVP_EncryptInit_ex2(ctx, c, key.data(), iv, nullptr), 1) << name;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  // The final call writes behind the n bytes already produced. For 9 input bytes the update gives
  // 8 and the final block 8 more, 16 in all.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &f), 1);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  out.resize(static_cast<size_t>(n + f));
  return out;
}

class CryptSymTest : public test::DataRootTest {
 protected:
  // Runs before the base fixture's destructor, so the databases are closed while the base part of
  // the fixture still exists.
  ~CryptSymTest() override { Database::CloseAllForTesting(); }

  // No container is named, as the imported session keys need none. A failed acquire is only
  // recorded, and the handle is returned all the same.
  ProvHandle Provider(const char* name = kEnhanced) {
    ProvHandle prov;
    EXPECT_TRUE(CryptAcquireContext(prov.out(), nullptr, name, crypt::kProvRsaFull,
                                    crypt::kCryptVerifyContext))
        << std::hex << GetLastError();
    return prov;
  }

  // The IV is set for ECB keys too, though that mode has no use for it. The default mode 1 is the
  // value that the read-back test compares with kCryptModeCbc.
  KeyHandle Import(HCryptProv prov, uint32_t algId, const Bytes& key, uint32_t mode = 1) {
    Bytes blob = Blob(algId, key);
    KeyHandle h;
    EXPECT_TRUE(
        CryptImportKey(prov, blob.data(), static_cast<uint32_t>(blob.size()), 0, 0, h.out()))
        << std::hex << GetLastError();
    EXPECT_TRUE(CryptSetKeyParam(h.get(), crypt::kKpIv, kIv));
    EXPECT_TRUE(CryptSetKeyParam(h.get(), crypt::kKpMode, reinterpret_cast<uint8_t*>(&mode)));
    return h;
  }

  // Encrypts in pieces of `piece` bytes (whole blocks), the rest final.
  static Bytes Encrypt(HCryptKey key, const Bytes& in, size_t piece) {
    Bytes out;
    size_t at = 0;
    // The comparison is strict so that a last full piece is left for the final call, which must
    // add the padding. With 16 bytes in pieces of 8, one piece goes through here and the last 8
    // grow to 16, giving 24.
    while (in.size() - at > piece) {
      Bytes b(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + piece));
      uint32_t len = static_cast<uint32_t>(b.size());
      EXPECT_TRUE(CryptEncrypt(key, 0, false, 0, b.data(), &len, len));
      out.insert(out.end(), b.begin(), b.end());
      at += piece;
    }
    Bytes last(in.begin() + static_cast<long>(at), in.end());
    uint32_t len = static_cast<uint32_t>(last.size());
    // Two lengths are needed: need becomes the padded size from the call without a buffer, while
    // len still tells the second call how much plain text there is. An empty message has len 0 and
    // need 8.
    uint32_t need = len;
    EXPECT_TRUE(CryptEncrypt(key, 0, true, 0, nullptr, &need, 0));
    last.resize(need);
    EXPECT_TRUE(CryptEncrypt(key, 0, true, 0, last.data(), &len, need));
    EXPECT_EQ(len, need);
    out.insert(out.end(), last.begin(), last.end());
    return out;
  }

  // The input is taken by value because decryption overwrites it in place. On failure, out keeps
  // the pieces decrypted so far and the last error is left for the caller.
  static bool Decrypt(HCryptKey key, Bytes in, size_t piece, Bytes* out) {
    out->clear();
    size_t at = 0;
    while (in.size() - at > piece) {
      uint32_t len = static_cast<uint32_t>(piece);
      if (!CryptDecrypt(key, 0, false, 0, in.data() + at, &len)) return false;
      out->insert(out->end(), in.begin() + static_cast<long>(at),
                  in.begin() + static_cast<long>(at + len));
      at += piece;
    }
    // The final call checks and strips the padding, so len comes back smaller. The 16 cipher bytes
    // of a 9-byte message in pieces of 8 give 8 bytes, then 1.
    uint32_t len = static_cast<uint32_t>(in.size() - at);
    if (!CryptDecrypt(key, 0, true, 0, in.data() + at, &len)) return false;
    out->insert(out->end(), in.begin() + static_cast<long>(at),
                in.begin() + static_cast<long>(at + len));
    return true;
  }
};

struct AlgCase {
  uint32_t algId;
  size_t keyLen;
  const char* cbc;
  const char* ecb;
};
constexpr AlgCase kAlgs[] = {
    {crypt::kCalgDes, 8, "DES-CBC", "DES-ECB"},
    {crypt::kCalg3Des112, 16, "DES-EDE-CBC", "DES-EDE-ECB"},
    {crypt::kCalg3Des, 24, "DES-EDE3-CBC", "DES-EDE3-ECB"},
};

// The lengths lie around the block limit, where a whole number of blocks gains a full block of
// padding: 8 becomes 16 and 1000 becomes 1008. Pieces of 4096 exceed every message, so these go
// through in a single final call.
TEST_F(CryptSymTest, PiecesWithAFinalPaddedBlockMatchOpenSslInBothDirections) {
  ProvHandle prov = Provider();
  for (const AlgCase& a : kAlgs) {
    const Bytes key = KeyBytes(a.keyLen);
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 64u, 1000u}) {
      Bytes plain(n);
      for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
      const Bytes want = Reference(a.cbc, key, kIv, plain);
      // One key for every message: each final piece restarts the chain.
      KeyHandle k = Import(prov.get(), a.algId, key);
      for (size_t piece : {8u, 24u, 4096u}) {
        EXPECT_EQ(Encrypt(k.get(), plain, piece), want)
            << a.cbc << " n=" << n << " piece=" << piece;
        Bytes back;
        // Decrypting OpenSSL's output, not our own, keeps two matching mistakes in encryption and
        // decryption from cancelling out.
        ASSERT_TRUE(Decrypt(k.get(), want, piece, &back)) << std::hex << GetLastError();
        EXPECT_EQ(back, plain);
      }
    }
    // A separate key, since the mode belongs to the key. The 20 equal bytes go in as 8, 8 and a
    // final 4, and come out as 24.
    KeyHandle ecb = Import(prov.get(), a.algId, key, crypt::kCryptModeEcb);
    const Bytes plain(20, 0x5A);
    EXPECT_EQ(Encrypt(ecb.get(), plain, 8), Reference(a.ecb, key, nullptr, plain)) << a.ecb;
  }
}

TEST_F(CryptSymTest, KeyParametersReadBackAndSettingTheIvRestartsTheChain) {
  ProvHandle prov = Provider();
  KeyHandle k = Import(prov.get(), crypt::kCalg3Des, KeyBytes(24));
  // len goes in as the room in the buffer and comes back as the size written. The three values
  // read into v are four bytes each, so it can serve again.
  uint32_t v = 0, len = 4;
  ASSERT_TRUE(CryptGetKeyParam(k.get(), crypt::kKpAlgId, reinterpret_cast<uint8_t*>(&v), &len));
  EXPECT_EQ(v, crypt::kCalg3Des);
  ASSERT_TRUE(CryptGetKeyParam(k.get(), crypt::kKpKeyLen, reinterpret_cast<uint8_t*>(&v), &len));
  // The length is in bits and counts the parity bits: 24 bytes times 8.
  EXPECT_EQ(v, 192u);
  ASSERT_TRUE(CryptGetKeyParam(k.get(), crypt::kKpMode, reinterpret_cast<uint8_t*>(&v), &len));
  EXPECT_EQ(v, crypt::kCryptModeCbc);
  uint8_t iv[8] = {};
  len = sizeof(iv);
  ASSERT_TRUE(CryptGetKeyParam(k.get(), crypt::kKpIv, iv, &len));
  EXPECT_EQ(0, std::memcmp(iv, kIv, 8));

  // Half a message, then a new IV: the next message starts afresh.
  Bytes block(8, 1);
  // This call is not final, so the key is left in the middle of a chain. The IV set next has the
  // same bytes as before, which shows that setting it restarts the chain even when its value does
  // not change.
  uint32_t n = 8;
  ASSERT_TRUE(CryptEncrypt(k.get(), 0, false, 0, block.data(), &n, 8));
  ASSERT_TRUE(CryptSetKeyParam(k.get(), crypt::kKpIv, kIv));
  const Bytes plain(5, 2);
  EXPECT_EQ(Encrypt(k.get(), plain, 8), Reference("DES-EDE3-CBC", KeyBytes(24), kIv, plain));

  // Unsupported modes are refused when they are set, not at the first encryption.
  for (uint32_t mode : {crypt::kCryptModeOfb, crypt::kCryptModeCfb, 9u}) {
    EXPECT_FALSE(CryptSetKeyParam(k.get(), crypt::kKpMode, reinterpret_cast<uint8_t*>(&mode)));
    EXPECT_EQ(GetLastError(), err::kNteBadAlgid) << mode;
  }
}

TEST_F(CryptSymTest, ImportRefusesBadBlobsWithThePlatformCodes) {
  ProvHandle enhanced = Provider();
  ProvHandle base = Provider(kBase);
  // The header still announces 24 key bytes, but only 23 follow.
  Bytes cut = Blob(crypt::kCalg3Des, KeyBytes(24));
  cut.pop_back();
  // The provider handles here are borrowed, so enhanced and base must outlive the table. In the
  // rows with a wrong key size the length field matches the data, so the refusal comes from what
  // the algorithm requires.
  struct Case {
    const char* what;
    HCryptProv prov;
    Bytes blob;
    uint32_t error;
  } cases[] = {
      {"short header", enhanced.get(), Bytes{8, 2, 0, 0, 1, 0x66}, err::kNteBadData},
      {"version 3", enhanced.get(), Blob(crypt::kCalgDes, KeyBytes(8), 3), err::kNteBadVer},
      {"RC2 is no DES", enhanced.get(), Blob(0x6602, KeyBytes(16)), err::kNteBadAlgid},
      {"DES with 16 bytes", enhanced.get(), Blob(crypt::kCalgDes, KeyBytes(16)), err::kNteBadData},
      {"3DES with 16 bytes", enhanced.get(), Blob(crypt::kCalg3Des, KeyBytes(16)),
       err::kNteBadData},
      {"key cut short", enhanced.get(), cut, err::kNteBadData},
      {"Base provider has no 3DES", base.get(), Blob(crypt::kCalg3Des, KeyBytes(24)),
       err::kNteBadAlgid},
  };
  for (const Case& c : cases) {
    KeyHandle k;
    EXPECT_FALSE(
        CryptImportKey(c.prov, c.blob.data(), static_cast<uint32_t>(c.blob.size()), 0, 0, k.out()))
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // The Base provider does accept single DES, so its refusal above concerns the algorithm and not
  // the provider or the blob format.
  Bytes des = Blob(crypt::kCalgDes, KeyBytes(8));
  KeyHandle k;
  EXPECT_TRUE(
      CryptImportKey(base.get(), des.data(), static_cast<uint32_t>(des.size()), 0, 0, k.out()));
}

TEST_F(CryptSymTest, BadLengthsPaddingAndBuffersFailWithThePlatformCodes) {
  ProvHandle prov = Provider();
  KeyHandle k = Import(prov.get(), crypt::kCalg3Des112, KeyBytes(16));
  Bytes data(12, 0);
  uint32_t len = 12;
  EXPECT_FALSE(CryptEncrypt(k.get(), 0, false, 0, data.data(), &len, 12));
  EXPECT_EQ(GetLastError(), err::kNteBadData) << "a piece that is not whole blocks";
  // Twelve bytes are allowed in a final piece, as padding fills them up to 16. Here it is the
  // 12-byte buffer that is too small.
  len = 12;
  EXPECT_FALSE(CryptEncrypt(k.get(), 0, true, 0, data.data(), &len, 12));
  EXPECT_EQ(GetLastError(), err::kMoreData);
  EXPECT_EQ(len, 16u) << "the length the padded result needs";
  // The failed call left 16 in len, which would pass as whole blocks, so it must be set back.
  len = 12;
  EXPECT_FALSE(CryptDecrypt(k.get(), 0, true, 0, data.data(), &len));
  EXPECT_EQ(GetLastError(), err::kNteBadData) << "cipher text that is not whole blocks";

  // A message under another key: the padding check fails, the block is wiped.
  KeyHandle other = Import(prov.get(), crypt::kCalg3Des112, KeyBytes(16));
  Bytes plain(20, 'x');
  Bytes cipher = Encrypt(k.get(), plain, 8);
  int badPadding = 0;
  for (uint8_t b = 0; b < 8; ++b) {
    Bytes wrong = KeyBytes(16);
    // The low bit of a DES key byte is parity and does not affect the cipher, so b is shifted past
    // it. The 0x80 makes every variant differ from the right key: b = 5 flips 0x8A and turns 0x11
    // into 0x9B.
    wrong[0] ^= static_cast<uint8_t>(0x80 | b << 1);
    KeyHandle w = Import(prov.get(), crypt::kCalg3Des112, wrong);
    Bytes c = cipher;
    uint32_t n = static_cast<uint32_t>(c.size());
    if (!CryptDecrypt(w.get(), 0, true, 0, c.data(), &n)) {
      ++badPadding;
      EXPECT_EQ(GetLastError(), err::kNteBadData);
      EXPECT_EQ(n, c.size()) << "length unchanged";
      EXPECT_EQ(Bytes(c.end() - 8, c.end()), Bytes(8, 0)) << "last block wiped";
    }
  }
  // A wrong key can still yield valid padding by chance, about once in 256 tries, so not all eight
  // are required to fail.
  EXPECT_GT(badPadding, 4) << "most wrong keys break the padding";

  // Key pairs are no session keys.
  KeyHandle pair;
  // The upper 16 bits of the flags carry the modulus length, here 512 bits.
  ASSERT_TRUE(CryptGenKey(prov.get(), crypt::kAtKeyExchange, 512u << 16, pair.out()));
  len = 8;
  EXPECT_FALSE(CryptEncrypt(pair.get(), 0, true, 0, data.data(), &len, 16));
  EXPECT_EQ(GetLastError(), err::kNteBadKey);
  EXPECT_FALSE(CryptSetKeyParam(pair.get(), crypt::kKpIv, kIv));
  EXPECT_EQ(GetLastError(), err::kNteBadType);
}

}  // namespace
}  // namespace fw::plat
