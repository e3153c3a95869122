// The installed cryptographic service providers.
#pragma once

#include <cstdint>
#include <string>

namespace fw::plat {

// EnumProviders gives the provider at `index` in the system's order, with its
// name and type. It fails with ERROR_NO_MORE_ITEMS (259) past the end, and
// with ERROR_MORE_DATA (234) when the name (with its NUL) needs more than
// `nameBufferSize` bytes.
bool EnumProviders(uint32_t index, uint32_t nameBufferSize, std::string* name, uint32_t* type);

}  // namespace fw::plat
