/*
 * Takes the adapter list from a test's override when one is set and from the system otherwise,
 * then checks it against the caller's byte budget. The list grows in a local vector and reaches
 * the caller's, cleared at the start, in the last step, so a failure leaves that one empty. One
 * mutex guards the override and stays held while the system is asked.
 */
#include "platform/host/netif.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/core/last_error.h"

namespace fw::plat {
namespace {

std::mutex gMutex;
std::optional<std::vector<AdapterInfo>> gOverride;

struct IfAddrsFree {
  void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

// The link-layer entries of the interface list carry each interface's
// index, flags and hardware address.
uint32_t SystemAdapters(std::vector<AdapterInfo>* out) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    return errno == ENOMEM ? err::kNotEnoughMemory : err::kNotSupported;
  }
  std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
  for (const ifaddrs* p = list.get(); p != nullptr; p = p->ifa_next) {
    // An interface shows up once for each address it has, so taking just the link-layer entry
    // lists it once. Entries without an address carry a null pointer.
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_PACKET) continue;
    if ((p->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
    AdapterInfo a;
    a.name = p->ifa_name != nullptr ? p->ifa_name : "";
    a.index = static_cast<uint32_t>(ll->sll_ifindex);
    // The reported length can be larger than the array that holds the address, so the copy stops
    // at the array's end.
    const size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
    a.address.assign(ll->sll_addr, ll->sll_addr + len);
    out->push_back(std::move(a));
  }
  std::stable_sort(out->begin(), out->end(),
                   [](const AdapterInfo& x, const AdapterInfo& y) { return x.index < y.index; });
  return 0;
}

}  // namespace

uint32_t GetAdaptersInfo(uint32_t bufferSize, std::vector<AdapterInfo>* out, uint32_t* needed) {
  if (out == nullptr) {
    SetLastError(err::kInvalidParameter);
    return err::kInvalidParameter;
  }
  out->clear();
  std::vector<AdapterInfo> adapters;
  uint32_t e = 0;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gOverride) {
      adapters = *gOverride;
    } else {
      e = SystemAdapters(&adapters);
    }
  }
  if (e == 0 && adapters.empty()) e = kErrorNoData;
  if (e == 0) {
    // 17 adapters need 17 * 704 = 11968 bytes, so a buffer of 11264 gives 111. The 64-bit product
    // cannot wrap.
    const uint64_t need = uint64_t{kAdapterRecordSize} * adapters.size();
    if (needed != nullptr) *needed = static_cast<uint32_t>(std::min<uint64_t>(need, UINT32_MAX));
    if (need > bufferSize) e = kErrorBufferOverflow;
  }
  if (e != 0) {
    SetLastError(e);
    return e;
  }
  *out = std::move(adapters);
  return 0;
}

void SetAdaptersForTesting(std::optional<std::vector<AdapterInfo>> adapters) {
  std::lock_guard<std::mutex> lock(gMutex);
  gOverride = std::move(adapters);
}

}  // namespace fw::plat
