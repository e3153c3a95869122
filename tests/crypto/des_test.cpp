// DES and triple DES: published known answers, OpenSSL's CBC on random
// inputs, and the properties the mobile export relies on.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <random>

#include "crypto/des_cipher.h"
#include "crypto/des_internal.h"
#include "crypto_test_util.h"

namespace fw::crypto {
namespace {

using test::Bytes;

Bytes ToBytes(const ByteBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }

// Derives the algorithm from the key length in bytes: 24 means three keys, 16 two keys, and other
// lengths single DES. The vector file therefore needs no algorithm field.
uint32_t AlgorithmForKey(size_t keyLength) {
  return keyLength == 24 ? kCalg3Des : keyLength == 16 ? kCalg3Des112 : kCalgDes;
}

// Records under "des-cbc" go through the padded CBC functions with their own IV. The others are
// single 8-byte blocks for CryptBlock, which adds no padding.
TEST(DesBlock, KnownAnswersEncryptAndDecrypt) {
  for (const auto& rec : test::ReadVecFile("des.vec")) {
    SCOPED_TRACE("des.vec:" + std::to_string(rec.line));
    const Bytes key = test::FromHex(rec.Get("Key"));
    const Bytes in = test::FromHex(rec.Get("In"));
    const Bytes want = test::FromHex(rec.Get("Out"));
    const uint32_t alg = AlgorithmForKey(key.size());
    DesSchedules enc{}, dec{};
    // The direction is fixed when the schedules are built, false for encryption and true for
    // decryption; CryptBlock itself takes no direction.
    ASSERT_TRUE(internal::SetUpSchedules(alg, key.data(), key.size(), false, &enc));
    ASSERT_TRUE(internal::SetUpSchedules(alg, key.data(), key.size(), true, &dec));
    if (rec.section == "des-cbc") {
      ByteBuffer out, back;
      const Bytes iv = test::FromHex(rec.Get("Iv"));
      ASSERT_TRUE(
          internal::CbcEncrypt(out, enc, iv.data(), in.data(), static_cast<int32_t>(in.size())));
      ASSERT_EQ(out.size(), want.size() + 8);  // plus a whole block of padding
      // The expected text has no padding block, so only its own length is compared. The decryption
      // below then has to accept that last block and strip it.
      EXPECT_EQ(test::ToHex(out.data(), want.size()), test::ToHex(want));
      ASSERT_TRUE(internal::CbcDecrypt(back, dec, iv.data(), out.data(), out.length()));
      EXPECT_EQ(test::ToHex(ToBytes(back)), test::ToHex(in));
      continue;
    }
    uint8_t block[8], plain[8];
    internal::CryptBlock(enc, in.data(), block);
    EXPECT_EQ(test::ToHex(block, 8), test::ToHex(want));
    internal::CryptBlock(dec, block, plain);
    EXPECT_EQ(test::ToHex(plain, 8), test::ToHex(in));
  }
}

// OpenSSL's CBC with PKCS#5 padding and our fixed IV, the reference for
// DesCipher::Encrypt.
Bytes OpenSslCbc(const char* cipherName, const Bytes& key, const uint8_t* iv, const Bytes& in,
                 bool encrypt) {
  // Single DES lives in OpenSSL's legacy provider.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Once a provider is loaded explicitly, OpenSSL no longer loads the default one by itself, and
  // the triple DES ciphers come from there. The statics load each provider once per process.
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)deflt;
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
      EVP_CIPHER_fetch(nullptr, cipherName, nullptr), EVP_CIPHER_free);
  EXPECT_NE(cipher, nullptr) << cipherName;
  // EXPECT_NE does not stop the function, so this return keeps a null cipher from reaching the
  // calls below.
  if (cipher == nullptr) return {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // Padding adds 1 to 8 bytes, so 16 spare bytes are enough. When 20 bytes are encrypted, the
  // update writes 16 and the final call 8, which makes 24.
  Bytes out(in.size() + 16);
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv, encrypt ? 1 : 0, nullptr),
            1);
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())),
            1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2), 1);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

TEST(DesCipher, MatchesOpenSslCbcOnRandomInputs) {
  const struct {
    uint32_t algorithm;
    size_t keyLength;
    const char* openSsl;
  } kinds[] = {
      {kCalgDes, 8, "DES-CBC"}, {kCalg3Des, 24, "DES-EDE3-CBC"}, {kCalg3Des112, 16, "DES-EDE-CBC"}};
  std::mt19937_64 rng(0xDE5);
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.openSsl);
    for (int round = 0; round < 60; ++round) {
      const Bytes key = test::RandomBytes(rng, kind.keyLength);
      // Lengths run from 1 to 300, because Encrypt refuses an empty input.
      const Bytes in = test::RandomBytes(rng, 1 + rng() % 300);
      DesCipher cipher;
      cipher.SetAlgorithm(kind.algorithm);
      cipher.SetKey(key.data(), static_cast<int32_t>(key.size()));
      ASSERT_TRUE(cipher.Encrypt(in.data(), static_cast<int32_t>(in.size())));
      const Bytes want = OpenSslCbc(kind.openSsl, key, kDesCipherIv, in, true);
      ASSERT_EQ(test::ToHex(ToBytes(cipher.output())), test::ToHex(want));

      // The internal decryption undoes both.
      DesSchedules dec{};
      ASSERT_TRUE(internal::SetUpSchedules(kind.algorithm, key.data(), key.size(), true, &dec));
      ByteBuffer back;
      ASSERT_TRUE(internal::CbcDecrypt(back, dec, kDesCipherIv, want.data(),
                                       static_cast<int32_t>(want.size())));
      ASSERT_EQ(test::ToHex(ToBytes(back)), test::ToHex(in));
    }
  }
}

// Encrypts with a fresh cipher. An empty result means refusal, since padding makes a successful
// output at least 8 bytes long.
Bytes EncryptWith(uint32_t algorithm, const Bytes& key, const Bytes& in) {
  DesCipher cipher;
  cipher.SetAlgorithm(algorithm);
  cipher.SetKey(key.data(), static_cast<int32_t>(key.size()));
  if (!cipher.Encrypt(in.data(), static_cast<int32_t>(in.size()))) return {};
  return ToBytes(cipher.output());
}

TEST(DesCipher, KeyingOptionsReduceAsTheStandardSays) {
  std::mt19937_64 rng(3);
  const Bytes k1 = test::RandomBytes(rng, 8), k2 = test::RandomBytes(rng, 8);
  const Bytes in = test::RandomBytes(rng, 77);
  Bytes k1k2 = k1, k1k2k1 = k1, k1k1k1 = k1;
  k1k2.insert(k1k2.end(), k2.begin(), k2.end());
  k1k2k1.insert(k1k2k1.end(), k2.begin(), k2.end());
  k1k2k1.insert(k1k2k1.end(), k1.begin(), k1.end());
  k1k1k1.insert(k1k1k1.end(), k1.begin(), k1.end());
  k1k1k1.insert(k1k1k1.end(), k1.begin(), k1.end());
  // Two-key triple DES uses its first key again as the third, so K1 K2 must act like K1 K2 K1.
  EXPECT_EQ(EncryptWith(kCalg3Des112, k1k2, in), EncryptWith(kCalg3Des, k1k2k1, in));
  // Triple DES encrypts, decrypts and encrypts again. With three equal keys the middle step
  // cancels the first, which leaves single DES.
  EXPECT_EQ(EncryptWith(kCalg3Des, k1k1k1, in), EncryptWith(kCalgDes, k1, in));
}

TEST(DesCipher, ParityBitsAreIgnored) {
  std::mt19937_64 rng(5);
  const Bytes key = test::RandomBytes(rng, 24), in = test::RandomBytes(rng, 20);
  const Bytes want = EncryptWith(kCalg3Des, key, in);
  for (size_t i = 0; i < key.size(); ++i) {
    Bytes flipped = key;
    // The lowest bit of each DES key byte is parity and takes no part in the encryption, so
    // flipping it must not change the output.
    flipped[i] ^= 1;
    EXPECT_EQ(EncryptWith(kCalg3Des, flipped, in), want) << "byte " << i;
  }
}

TEST(DesCipher, OutputLengthAndRefusals) {
  const Bytes key(24, 0x5A);
  // The padded length is (in / 8 + 1) * 8: 7 gives 8, while 8 already fills a block and gives 16.
  for (const auto& [in, out] : {std::pair{1, 8}, {7, 8}, {8, 16}, {15, 16}, {16, 24}}) {
    EXPECT_EQ(EncryptWith(kCalg3Des, key, Bytes(static_cast<size_t>(in), 1)).size(),
              static_cast<size_t>(out));
  }
  DesCipher cipher;
  cipher.SetAlgorithm(kCalg3Des);
  EXPECT_FALSE(cipher.Encrypt("12345678", 8)) << "no key";
  // The buffer really holds 24 bytes; only the stated length is short, so the refusal has to come
  // from that argument.
  cipher.SetKey(key.data(), 16);
  EXPECT_FALSE(cipher.Encrypt("12345678", 8)) << "key shorter than the algorithm reads";
  cipher.SetKey(key.data(), 24);
  // A full key is in place from here, so these two refusals are due to the input alone.
  EXPECT_FALSE(cipher.Encrypt("12345678", 0));
  EXPECT_FALSE(cipher.Encrypt(nullptr, 8));
  EXPECT_TRUE(cipher.output().empty());
  // The previous key was usable, so this shows that a null key discards it instead of leaving it
  // in force.
  cipher.SetKey(nullptr, 24);
  EXPECT_FALSE(cipher.Encrypt("12345678", 8)) << "null key leaves no key";
}

TEST(DesCipher, SetAlgorithmFallsBackToDes) {
  DesCipher cipher;
  EXPECT_EQ(cipher.algorithm(), kCalgDes);
  // Moving away from DES first makes the fallback below visible; otherwise the starting value
  // would pass as well.
  cipher.SetAlgorithm(kCalg3Des112);
  EXPECT_EQ(cipher.algorithm(), kCalg3Des112);
  cipher.SetAlgorithm(0x6610);  // AES-256
  EXPECT_EQ(cipher.algorithm(), kCalgDes);
}

// The key is set only once, so the second Encrypt must apply the new algorithm to the key it was
// given earlier. The first one runs with the starting algorithm, DES, and accepts a key longer
// than it needs.
TEST(DesCipher, ChangingAlgorithmAfterEncryptUsesTheNewOne) {
  const Bytes key(24, 0x33), in(10, 0x44);
  DesCipher cipher;
  cipher.SetKey(key.data(), 24);
  ASSERT_TRUE(cipher.Encrypt(in.data(), 10));
  // The output is copied here because the next Encrypt on this object replaces it.
  const Bytes des = ToBytes(cipher.output());
  cipher.SetAlgorithm(kCalg3Des);
  ASSERT_TRUE(cipher.Encrypt(in.data(), 10));
  EXPECT_EQ(ToBytes(cipher.output()), EncryptWith(kCalg3Des, key, in));
  EXPECT_EQ(des, EncryptWith(kCalgDes, key, in));
}

TEST(DesCbcDecrypt, RefusesBadLengthAndBadPadding) {
  const Bytes key(8, 0x11);
  DesSchedules enc{}, dec{};
  ASSERT_TRUE(internal::SetUpSchedules(kCalgDes, key.data(), 8, false, &enc));
  ASSERT_TRUE(internal::SetUpSchedules(kCalgDes, key.data(), 8, true, &dec));
  ByteBuffer out;
  EXPECT_FALSE(internal::CbcDecrypt(out, dec, kDesCipherIv, "1234567", 7));
  // A block whose last byte decrypts to 0 is not PKCS#5.
  uint8_t zero[8] = {}, cipherBlock[8];
  // CBC decryption XORs the IV in after the block cipher. Encrypting the IV itself as a block
  // therefore gives a ciphertext that decrypts to eight zero bytes, and PKCS#5 allows only 1 to 8
  // as the last byte.
  for (int i = 0; i < 8; ++i) zero[i] ^= kDesCipherIv[i];
  internal::CryptBlock(enc, zero, cipherBlock);
  EXPECT_FALSE(internal::CbcDecrypt(out, dec, kDesCipherIv, cipherBlock, 8));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace fw::crypto
