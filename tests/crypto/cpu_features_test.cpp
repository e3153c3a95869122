/*
 * Checks that the active CPU feature set follows the detected one, unless an environment variable
 * or a scoped test switch turns the extensions off.
 */
#include "crypto/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/test_switches.h"

namespace fw::crypto::internal {
namespace {

bool NoneActive(const CpuFeatures& f) {
  return !f.ssse3 && !f.sse41 && !f.sha && !f.avx2 && !f.bmi2;
}

TEST(CpuFeatures, PortableSwitchAndEnvironmentTurnEveryExtensionOff) {
  const char* env = std::getenv("FW_CRYPTO_PORTABLE");
  const bool fromEnv = env != nullptr && std::strcmp(env, "1") == 0;
  EXPECT_EQ(NoneActive(ActiveCpuFeatures()), fromEnv || NoneActive(DetectedCpuFeatures()));
  {
    test::ScopedPortableCrypto portable;
    EXPECT_TRUE(NoneActive(ActiveCpuFeatures()));
  }
  // With the variable set, nothing comes back after the scope ends, so restoration can be checked
  // only without it.
  if (!fromEnv) {
    EXPECT_EQ(ActiveCpuFeatures().sha, DetectedCpuFeatures().sha);
  }
}

}  // namespace
}  // namespace fw::crypto::internal
