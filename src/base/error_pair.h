// ErrorPair: the outcome of the last operation as the caller reads it, an
// error code (0 is success, texts in the engine's catalogue) and the system
// or CryptoAPI code that accompanies it (0 when none).
//
// The engine owns one pair; subsystems receive it by reference and set it
// only through Fail (a code, or a code with its platform code), ClearCode
// and Clear, or by assigning a pair that a step returned (PfxStore::Open). Which parts an operation
// clears before it starts is decided by the engine's frame table, never by
// the subsystem.
#pragma once

#include <cstdint>

namespace fw {

struct ErrorPair {
  int32_t errorCode = 0;
  uint32_t capiErrorCode = 0;

  // Clear sets both codes to 0.
  void Clear() {
    errorCode = 0;
    capiErrorCode = 0;
  }
  // ClearCode sets errorCode to 0 and returns it; capiErrorCode stays.
  int32_t ClearCode() { return errorCode = 0; }
  // Fail sets errorCode to `code` and returns it; capiErrorCode stays.
  int32_t Fail(int32_t code) { return errorCode = code; }
  // Fail sets both codes and returns `code`.
  int32_t Fail(int32_t code, uint32_t capi) {
    capiErrorCode = capi;
    return errorCode = code;
  }
};

}  // namespace fw
