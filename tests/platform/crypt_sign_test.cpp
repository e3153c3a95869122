// Hash objects signed with a container's key: a key pair replaced in its
// container signs with the new key at once, though the platform keeps the
// keys it opened.
#include <gtest/gtest.h>

#include <vector>

#include "platform/core/last_error.h"
#include "platform/crypt/crypt_key.h"
#include "platform/crypt/crypt_prov.h"
#include "support/test_env.h"

namespace fw {
namespace {

using namespace plat;

class CryptSignTest : public test::DataRootTest {};

std::vector<uint8_t> Sign(HCryptProv prov, const std::vector<uint8_t>& digest) {
  HashHandle h;
  EXPECT_TRUE(CryptCreateHash(prov, crypt::kCalgSha1, 0, 0, h.out()));
  EXPECT_TRUE(CryptSetHashParam(h.get(), crypt::kHpHashVal, digest.data()));
  uint32_t len = 0;
  EXPECT_TRUE(CryptSignHash(h.get(), crypt::kAtSignature, nullptr, 0, nullptr, &len));
  std::vector<uint8_t> sig(len);
  EXPECT_TRUE(CryptSignHash(h.get(), crypt::kAtSignature, nullptr, 0, sig.data(), &len));
  return sig;
}

bool Verifies(HCryptProv prov, HCryptKey pub, const std::vector<uint8_t>& digest,
              const std::vector<uint8_t>& sig) {
  HashHandle h;
  EXPECT_TRUE(CryptCreateHash(prov, crypt::kCalgSha1, 0, 0, h.out()));
  EXPECT_TRUE(CryptSetHashParam(h.get(), crypt::kHpHashVal, digest.data()));
  return CryptVerifySignature(h.get(), sig.data(), static_cast<uint32_t>(sig.size()), pub, nullptr,
                              0);
}

TEST_F(CryptSignTest, ReplacedKeyPairSignsWithTheNewKey) {
  const std::vector<uint8_t> digest(20, 0x5A);
  ProvHandle prov;
  ASSERT_TRUE(CryptAcquireContext(prov.out(), "signer", nullptr, crypt::kProvRsaFull,
                                  crypt::kCryptNewKeyset));
  KeyHandle first, second;
  ASSERT_TRUE(CryptGenKey(prov.get(), crypt::kAtSignature, 1024u << 16, first.out()));
  const std::vector<uint8_t> a = Sign(prov.get(), digest);
  const std::vector<uint8_t> again = Sign(prov.get(), digest);
  EXPECT_EQ(a, again);  // PKCS #1 v1.5 is deterministic: the same key
  EXPECT_TRUE(Verifies(prov.get(), first.get(), digest, a));

  ASSERT_TRUE(CryptGenKey(prov.get(), crypt::kAtSignature, 1024u << 16, second.out()));
  const std::vector<uint8_t> b = Sign(prov.get(), digest);
  EXPECT_TRUE(Verifies(prov.get(), second.get(), digest, b));
  EXPECT_FALSE(Verifies(prov.get(), first.get(), digest, b));

  // Another context on the same container sees the same new key.
  ProvHandle other;
  ASSERT_TRUE(CryptAcquireContext(other.out(), "signer", nullptr, crypt::kProvRsaFull, 0));
  EXPECT_EQ(Sign(other.get(), digest), b);
}

}  // namespace
}  // namespace fw
