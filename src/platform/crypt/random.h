// The system's cryptographic random source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fw::plat {

// GenRandom fills `size` bytes at `out` from the system's cryptographic
// random generator. False (last error NTE_FAIL) when the generator cannot
// deliver; the buffer is then zeroed.
bool GenRandom(uint8_t* out, size_t size);

}  // namespace fw::plat
