// The adapters as the IP helper lists them (GetAdaptersInfo).
#include "platform/host/netif.h"

#include <algorithm>
#include <mutex>

#include "platform/core/win/windows_internal.h"
// The IP helper's header needs the system's types first.
#include <iphlpapi.h>

namespace fw::plat {
namespace {

// SetAdaptersForTesting and GetAdaptersInfo both hold this lock while touching gOverride, so a
// test can swap the list while another thread queries it.
std::mutex gMutex;
// Unset means the system is asked. Set but empty stands for a machine without adapters, for which
// GetAdaptersInfo reports kErrorNoData.
std::optional<std::vector<AdapterInfo>> gOverride;

uint32_t Report(uint32_t e) {
  SetLastError(e);
  return e;
}

// Repeats the system's size negotiation at one IP_ADAPTER_INFO per adapter: with two adapters and
// room for one, *needed gets the size of two records and *out stays empty. The reference leads
// into gOverride, so the caller keeps gMutex locked.
uint32_t FromOverride(const std::vector<AdapterInfo>& adapters, uint32_t bufferSize,
                      std::vector<AdapterInfo>* out, uint32_t* needed) {
  if (adapters.empty()) return Report(kErrorNoData);
  const uint64_t need = uint64_t{sizeof(IP_ADAPTER_INFO)} * adapters.size();
  if (needed != nullptr) *needed = static_cast<uint32_t>(std::min<uint64_t>(need, UINT32_MAX));
  if (need > bufferSize) return Report(kErrorBufferOverflow);
  *out = adapters;
  return 0;
}

}  // namespace

uint32_t GetAdaptersInfo(uint32_t bufferSize, std::vector<AdapterInfo>* out, uint32_t* needed) {
  if (out == nullptr) return Report(err::kInvalidParameter);
  out->clear();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gOverride) return FromOverride(*gOverride, bufferSize, out, needed);
  }
  // The caller's buffer, as the system fills it (records are linked inside).
  std::vector<IP_ADAPTER_INFO> records(bufferSize / sizeof(IP_ADAPTER_INFO) + 1);
  // The caller's own figure goes in, not the vector's larger size, so that the system judges the
  // buffer the caller has. On overflow it comes back as the size to retry with.
  ULONG size = bufferSize;
  const DWORD e = ::GetAdaptersInfo(bufferSize == 0 ? nullptr : records.data(), &size);
  if (needed != nullptr) *needed = size;
  if (e != ERROR_SUCCESS) return Report(e);
  for (const IP_ADAPTER_INFO* a = records.data(); a != nullptr; a = a->Next) {
    AdapterInfo info;
    info.name = a->AdapterName;
    info.index = a->Index;
    // The reported length is capped at the array's size, so the copy cannot run past the record.
    const size_t length = std::min<size_t>(a->AddressLength, sizeof a->Address);
    info.address.assign(a->Address, a->Address + length);
    out->push_back(std::move(info));
  }
  return 0;
}

void SetAdaptersForTesting(std::optional<std::vector<AdapterInfo>> adapters) {
  std::lock_guard<std::mutex> lock(gMutex);
  gOverride = std::move(adapters);
}

}  // namespace fw::plat
