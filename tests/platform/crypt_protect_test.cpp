// User data protection: round trip, tampering, another data root.
#include "platform/crypt/crypt_protect.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/last_error.h"
#include "platform/crypt/data_protection.h"
#include "support/test_env.h"

namespace fw {
namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class CryptProtectTest : public test::DataRootTest {};

TEST_F(CryptProtectTest, ProtectedSecretUnprotectsOnlyIntact) {
  const std::string secret = "pa55word";
  std::vector<uint8_t> sealed;
  ASSERT_TRUE(plat::CryptProtectData(Bytes(secret), &sealed));
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find(secret), std::string::npos);

  plat::SecureBytes plain;
  ASSERT_TRUE(plat::CryptUnprotectData(sealed, &plain));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), secret);

  // Every altered byte, a cut and an empty input are refused.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::vector<uint8_t> bad = sealed;
    bad[i] ^= 0x01;
    EXPECT_FALSE(plat::CryptUnprotectData(bad, &plain)) << "byte " << i;
    EXPECT_NE(plat::GetLastError(), 0u);
  }
  std::vector<uint8_t> cut(sealed.begin(), sealed.end() - 1);
  EXPECT_FALSE(plat::CryptUnprotectData(cut, &plain));
  EXPECT_FALSE(plat::CryptUnprotectData({}, &plain));

  // A value sealed by the platform for another purpose is not user data.
  std::vector<uint8_t> other;
  ASSERT_TRUE(plat::ProtectData(Bytes(secret), "key container", &other));
  EXPECT_FALSE(plat::CryptUnprotectData(other, &plain));
}

TEST_F(CryptProtectTest, AnotherDataRootCannotUnprotect) {
  std::vector<uint8_t> sealed;
  ASSERT_TRUE(plat::CryptProtectData(Bytes("secret"), &sealed));
  test::TempDir otherRoot;
  test::ScopedEnv env("FWCAPI_HOME", otherRoot.str().c_str());
  plat::SecureBytes plain;
  EXPECT_FALSE(plat::CryptUnprotectData(sealed, &plain));
  EXPECT_EQ(plat::GetLastError(), plat::err::kNteBadData);
}

}  // namespace
}  // namespace fw
