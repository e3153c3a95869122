// The error codes as constants, ec::kName, one per row of base/error_list.h
// (which also gives each its catalogue text). Subsystems give these their own
// local names where that reads better, but the numbers live in the list only.
// kMemory (5002) is also what a dialog that cannot be created gives.
#pragma once

#include <cstdint>

#include "base/error_list.h"

namespace fw::ec {

#define FW_ERROR_CONSTANT(CODE, NAME, ...) inline constexpr int32_t NAME = CODE;
FW_ERROR_CODES(FW_ERROR_CONSTANT)
FW_UNLISTED_ERROR_CODES(FW_ERROR_CONSTANT)
#undef FW_ERROR_CONSTANT

}  // namespace fw::ec
