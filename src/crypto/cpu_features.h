// Run-time choice between the portable and the x86-64 accelerated code paths
// of the digests and codecs. Internal to the crypto module and its tests.
#pragma once

namespace fw::crypto::internal {

struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool sha = false;  // SHA-1/SHA-256 instructions
  bool avx2 = false;
  bool bmi2 = false;
};

// DetectedCpuFeatures is what cpuid reports for this processor (and what the
// operating system enables), read once.
const CpuFeatures& DetectedCpuFeatures();

// ActiveCpuFeatures is what the dispatching code may use: the detected
// features, or none at all when the portable path is forced, either by the
// environment variable FW_CRYPTO_PORTABLE=1 (read once) or by
// SetPortableForTesting.
const CpuFeatures& ActiveCpuFeatures();

// SetPortableForTesting forces (true) or releases (false) the portable path
// for the whole process, so that tests can run every vector on both paths.
void SetPortableForTesting(bool portable);

}  // namespace fw::crypto::internal
