// The machine's network adapters as the IP helper lists them: every network
// interface except loopback, in the system's order (interface index, the
// order `ip link` shows), each with its hardware address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fw::plat {

struct AdapterInfo {
  std::string name;              // the interface's name, e.g. "eth0"
  uint32_t index = 0;            // the system's interface index
  std::vector<uint8_t> address;  // hardware address, as long as its link layer makes it
};

// One adapter record takes this many bytes of the caller's buffer (the size of
// the IP helper's 64-bit adapter record), so 11264 bytes hold 16 adapters.
inline constexpr uint32_t kAdapterRecordSize = 704;

// The IP helper's failure codes.
inline constexpr uint32_t kErrorBufferOverflow = 111;  // ERROR_BUFFER_OVERFLOW
inline constexpr uint32_t kErrorNoData = 232;          // ERROR_NO_DATA

// GetAdaptersInfo lists the adapters into `out` when their records fit in
// `bufferSize` bytes. Returns 0; 111 when they do not fit (`needed`, if given,
// says how many bytes would); 232 when there is no adapter; another Win32
// code when the system cannot be asked. Failures leave `out` empty and set
// the last error.
uint32_t GetAdaptersInfo(uint32_t bufferSize, std::vector<AdapterInfo>* out,
                         uint32_t* needed = nullptr);

// SetAdaptersForTesting replaces the system's list; nullopt goes back to it.
void SetAdaptersForTesting(std::optional<std::vector<AdapterInfo>> adapters);

}  // namespace fw::plat
