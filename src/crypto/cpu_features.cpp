/*
 * Reads the processor's abilities through cpuid and hands callers either that result or a set with
 * every feature false. Detection and the environment check sit in function-local statics, so each
 * runs once, at first use, while the forced flag is an atomic that can be switched between calls.
 * On other architectures detection leaves the defaults.
 */
#include "crypto/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define FW_CRYPTO_X86 1
#endif

namespace fw::crypto::internal {

namespace {

#if defined(FW_CRYPTO_X86)
// AVX2 needs the operating system to save the YMM registers (XCR0 bits 1, 2).
bool OsSavesYmm() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  // xgetbv raises an invalid-opcode fault unless OSXSAVE is set, so this test must come before it.
  if (!osxsave || !avx) return false;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // Both bits are needed: a value of 3 has only bit 1 of the pair and gives false.
  return (lo & 6u) == 6u;
}
#endif

CpuFeatures Detect() {
  CpuFeatures f;
#if defined(FW_CRYPTO_X86)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    f.ssse3 = (ecx & (1u << 9)) != 0;
    f.sse41 = (ecx & (1u << 19)) != 0;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    f.sha = (ebx & (1u << 29)) != 0;
    f.avx2 = (ebx & (1u << 5)) != 0 && OsSavesYmm();
    f.bmi2 = (ebx & (1u << 8)) != 0;
  }
#endif
  return f;
}

bool PortableFromEnvironment() {
  const char* v = std::getenv("FW_CRYPTO_PORTABLE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

std::atomic<bool> g_forcedPortable{false};

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures detected = Detect();
  return detected;
}

const CpuFeatures& ActiveCpuFeatures() {
  static const CpuFeatures none{};
  static const bool portableEnv = PortableFromEnvironment();
  if (portableEnv || g_forcedPortable.load(std::memory_order_relaxed)) return none;
  return DetectedCpuFeatures();
}

void SetPortableForTesting(bool portable) {
  g_forcedPortable.store(portable, std::memory_order_relaxed);
}

}  // namespace fw::crypto::internal
