// Block functions behind the digest contexts, one per code path, so that the
// tests and benchmarks can drive each path directly. Each processes
// `blocks` whole blocks at `data` into `state`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fw::crypto::internal {

void Md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks);

void Sha1BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks);
void Sha1BlocksShaNi(uint32_t state[5], const uint8_t* data, size_t blocks);

void Sha256BlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks);
void Sha256BlocksShaNi(uint32_t state[8], const uint8_t* data, size_t blocks);

void Sha512BlocksPortable(uint64_t state[8], const uint8_t* data, size_t blocks);
void Sha512BlocksAvx2(uint64_t state[8], const uint8_t* data, size_t blocks);

// The dispatching forms: the fastest path ActiveCpuFeatures allows.
void Sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks);
void Sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks);
void Sha512Blocks(uint64_t state[8], const uint8_t* data, size_t blocks);

}  // namespace fw::crypto::internal
