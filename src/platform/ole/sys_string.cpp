// The automation string functions of the Linux build: the library's own
// allocator, with the layout automation clients expect. They are exported
// under their C names, so that C callers free results with the same
// allocator that made them.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/secure_zero.h"
#include "platform/ole/oleaut.h"

namespace fw::plat {
namespace {

// The byte length lives in the four bytes before the string; the block is
// allocated with malloc so that any caller of SysFreeString can release it.
constexpr size_t kHeader = sizeof(uint32_t);

uint32_t* HeaderOf(BSTR s) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - kHeader);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* psz, uint32_t len) {
  if (len > (std::numeric_limits<uint32_t>::max() - kHeader - sizeof(OLECHAR)) / sizeof(OLECHAR)) {
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(len) * sizeof(OLECHAR);
  void* block = std::malloc(kHeader + bytes + sizeof(OLECHAR));
  if (block == nullptr) return nullptr;
  auto* header = static_cast<uint32_t*>(block);
  *header = static_cast<uint32_t>(bytes);
  BSTR s = reinterpret_cast<BSTR>(static_cast<char*>(block) + kHeader);
  if (psz != nullptr) {
    std::memcpy(s, psz, bytes);
  } else {
    std::memset(s, 0, bytes);
  }
  s[len] = u'\0';
  return s;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  uint32_t n = 0;
  while (psz[n] != u'\0') ++n;
  return SysAllocStringLen(psz, n);
}

uint32_t SysStringLen(BSTR bstr) { return bstr == nullptr ? 0 : *HeaderOf(bstr) / sizeof(OLECHAR); }

uint32_t SysStringByteLen(BSTR bstr) { return bstr == nullptr ? 0 : *HeaderOf(bstr); }

void SysFreeString(BSTR bstr) {
  if (bstr == nullptr) return;
  // Argument copies may hold passwords: the block is wiped before it is
  // released, whoever frees it.
  uint32_t* header = HeaderOf(bstr);
  const size_t bytes = kHeader + *header + sizeof(OLECHAR);
  SecureZero(header, bytes);
  std::free(header);
}

}  // namespace fw::plat

#define FW_EXPORT extern "C" __attribute__((visibility("default")))

FW_EXPORT fw::plat::BSTR SysAllocString(const fw::plat::OLECHAR* psz) {
  return fw::plat::SysAllocString(psz);
}
FW_EXPORT fw::plat::BSTR SysAllocStringLen(const fw::plat::OLECHAR* psz, uint32_t len) {
  return fw::plat::SysAllocStringLen(psz, len);
}
FW_EXPORT uint32_t SysStringLen(fw::plat::BSTR bstr) { return fw::plat::SysStringLen(bstr); }
FW_EXPORT uint32_t SysStringByteLen(fw::plat::BSTR bstr) {
  return fw::plat::SysStringByteLen(bstr);
}
FW_EXPORT void SysFreeString(fw::plat::BSTR bstr) { fw::plat::SysFreeString(bstr); }
