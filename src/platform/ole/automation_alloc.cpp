// The automation string and array functions of the Linux build: the
// library's own allocator, with the layouts automation clients expect. They
// are exported under their C names, so that C callers free results with the
// same allocator that made them.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/secure_zero.h"
#include "platform/ole/com.h"
#include "platform/ole/oleaut.h"

namespace fw::plat {
namespace {

// The byte length lives in the four bytes before the string; the block is
// allocated with malloc so that any caller of SysFreeString can release it.
constexpr size_t kHeader = sizeof(uint32_t);

// Valid for a non-null string made by SysAllocStringLen, as it steps back to the length stored
// there; the callers test for null first.
uint32_t* HeaderOf(BSTR s) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - kHeader);
}

}  // namespace

// Copies exactly len characters, embedded nulls included, so psz needs no terminator but must have
// len characters to read. A null psz gives a zeroed string of that length for the caller to fill.
BSTR SysAllocStringLen(const OLECHAR* psz, uint32_t len) {
  // Keeps header, text and terminator together within 32 bits. With two-byte characters the
  // largest len is (4294967295 - 4 - 2) / 2 = 2147483644; the product below then cannot wrap, even
  // where size_t has 32 bits.
  if (len > (std::numeric_limits<uint32_t>::max() - kHeader - sizeof(OLECHAR)) / sizeof(OLECHAR)) {
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(len) * sizeof(OLECHAR);
  // For three two-byte characters this is 4 + 6 + 2 = 12 bytes, while the header records 6: the
  // terminator is not part of the length.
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

// Null stays null, but an empty text becomes a real string of length 0 that has to be freed.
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
  // The size is taken from the header before the wipe, which clears the header too.
  const size_t bytes = kHeader + *header + sizeof(OLECHAR);
  SecureZero(header, bytes);
  std::free(header);
}

// Makes a one-dimensional array of strings or variants; another element type gives null. The
// caller releases it with SafeArrayDestroy, which relies on the block layout chosen here.
SafeArray* SafeArrayCreateVector(uint16_t vt, int32_t lbound, uint32_t count) {
  if (vt != kVtBstr && vt != kVtVariant) return nullptr;
  const size_t element = vt == kVtBstr ? sizeof(BSTR) : sizeof(Variant);
  // Refuses a count whose data would exceed 32 bits in bytes.
  if (count > std::numeric_limits<uint32_t>::max() / element) return nullptr;
  // The element type lives in the four bytes before the header, as
  // automation keeps it for an array made with one.
  void* block = std::calloc(1, sizeof(uint32_t) * 2 + sizeof(SafeArray));
  if (block == nullptr) return nullptr;
  auto* psa = reinterpret_cast<SafeArray*>(static_cast<char*>(block) + sizeof(uint32_t) * 2);
  // Two words precede the array header but the type goes in the second, directly before it, where
  // SafeArrayGetVartype reads index -1. The first word keeps the header eight-byte aligned.
  reinterpret_cast<uint32_t*>(block)[1] = vt;
  psa->cDims = 1;
  psa->fFeatures =
      static_cast<uint16_t>(kFadfHaveVartype | (vt == kVtBstr ? kFadfBstr : kFadfVariant));
  psa->cbElements = static_cast<uint32_t>(element);
  psa->rgsabound[0] = {count, lbound};
  // An array of no elements keeps a null pvData, which SafeArrayDestroy allows for. The zeroed
  // elements let a partly filled array be destroyed: SysFreeString ignores the null strings.
  if (count > 0) {
    psa->pvData = std::calloc(count, element);
    if (psa->pvData == nullptr) {
      std::free(block);
      return nullptr;
    }
  }
  return psa;
}

// Frees the elements, then their storage, then the header, so strings in the array are wiped by
// SysFreeString on the way. Null counts as success.
HRESULT SafeArrayDestroy(SafeArray* psa) {
  if (psa == nullptr) return kSOk;
  // While a caller of SafeArrayAccessData still holds the data pointer, nothing is freed and the
  // array stays usable.
  if (psa->cLocks != 0) return kDispEArrayIsLocked;
  const uint32_t n = psa->rgsabound[0].cElements;
  if ((psa->fFeatures & kFadfBstr) != 0) {
    auto* items = static_cast<BSTR*>(psa->pvData);
    for (uint32_t i = 0; items != nullptr && i < n; ++i) SysFreeString(items[i]);
  } else if ((psa->fFeatures & kFadfVariant) != 0) {
    auto* items = static_cast<Variant*>(psa->pvData);
    for (uint32_t i = 0; items != nullptr && i < n; ++i) VariantClear(&items[i]);
  }
  std::free(psa->pvData);
  // The allocation began two words before the header, so that address is the one to free.
  std::free(reinterpret_cast<char*>(psa) - sizeof(uint32_t) * 2);
  return kSOk;
}

uint32_t SafeArrayGetDim(SafeArray* psa) { return psa == nullptr ? 0 : psa->cDims; }

// Dimensions count from 1, and arrays of one dimension are the ones answered.
HRESULT SafeArrayGetLBound(SafeArray* psa, uint32_t dim, int32_t* lbound) {
  if (psa == nullptr || lbound == nullptr) return kEInvalidArg;
  if (dim != 1 || psa->cDims != 1) return kDispEBadIndexArray;
  *lbound = psa->rgsabound[0].lLbound;
  return kSOk;
}

// The bound is inclusive: lower bound 0 with 3 elements gives 2, and with none gives -1, so a loop
// from lower to upper bound does not run. The sum is made in 64 bits because the count is
// unsigned.
HRESULT SafeArrayGetUBound(SafeArray* psa, uint32_t dim, int32_t* ubound) {
  if (psa == nullptr || ubound == nullptr) return kEInvalidArg;
  if (dim != 1 || psa->cDims != 1) return kDispEBadIndexArray;
  *ubound = static_cast<int32_t>(static_cast<int64_t>(psa->rgsabound[0].lLbound) +
                                 psa->rgsabound[0].cElements - 1);
  return kSOk;
}

HRESULT SafeArrayGetVartype(SafeArray* psa, uint16_t* vt) {
  if (psa == nullptr || vt == nullptr) return kEInvalidArg;
  // Without this flag the word before the header cannot be taken for an element type.
  if ((psa->fFeatures & kFadfHaveVartype) == 0) return kEInvalidArg;
  *vt = static_cast<uint16_t>(reinterpret_cast<uint32_t*>(psa)[-1]);
  return kSOk;
}

// Each successful call adds a lock that SafeArrayUnaccessData must take back, even when the data
// pointer handed out is null for an empty array.
HRESULT SafeArrayAccessData(SafeArray* psa, void** data) {
  if (psa == nullptr || data == nullptr) return kEInvalidArg;
  ++psa->cLocks;
  *data = psa->pvData;
  return kSOk;
}

HRESULT SafeArrayUnaccessData(SafeArray* psa) {
  if (psa == nullptr) return kEInvalidArg;
  // An unmatched call is refused; decrementing 0 would wrap the unsigned count and leave the array
  // locked.
  if (psa->cLocks == 0) return kEUnexpected;
  --psa->cLocks;
  return kSOk;
}

}  // namespace fw::plat

// C linkage gives the unmangled names, and default visibility keeps them exported when the build
// hides symbols. The wrappers name fw::plat explicitly: a bare SafeArrayCreateVector inside its
// wrapper would call the wrapper itself without end.
#define FW_EXPORT extern "C" __attribute__((visibility("default")))

FW_EXPORT fw::plat::BSTR SysAllocStringLen(const fw::plat::OLECHAR* psz, uint32_t len) {
  return fw::plat::SysAllocStringLen(psz, len);
}
FW_EXPORT fw::plat::BSTR SysAllocString(const fw::plat::OLECHAR* psz) {
  return fw::plat::SysAllocString(psz);
}
FW_EXPORT uint32_t SysStringLen(fw::plat::BSTR bstr) { return fw::plat::SysStringLen(bstr); }
FW_EXPORT uint32_t SysStringByteLen(fw::plat::BSTR bstr) {
  return fw::plat::SysStringByteLen(bstr);
}
FW_EXPORT void SysFreeString(fw::plat::BSTR bstr) { fw::plat::SysFreeString(bstr); }
FW_EXPORT fw::plat::SafeArray* SafeArrayCreateVector(uint16_t vt, int32_t lbound, uint32_t count) {
  return fw::plat::SafeArrayCreateVector(vt, lbound, count);
}
FW_EXPORT fw::plat::HRESULT SafeArrayDestroy(fw::plat::SafeArray* psa) {
  return fw::plat::SafeArrayDestroy(psa);
}
FW_EXPORT uint32_t SafeArrayGetDim(fw::plat::SafeArray* psa) {
  return fw::plat::SafeArrayGetDim(psa);
}
FW_EXPORT fw::plat::HRESULT SafeArrayGetLBound(fw::plat::SafeArray* psa, uint32_t dim,
                                               int32_t* lbound) {
  return fw::plat::SafeArrayGetLBound(psa, dim, lbound);
}
FW_EXPORT fw::plat::HRESULT SafeArrayGetUBound(fw::plat::SafeArray* psa, uint32_t dim,
                                               int32_t* ubound) {
  return fw::plat::SafeArrayGetUBound(psa, dim, ubound);
}
FW_EXPORT fw::plat::HRESULT SafeArrayGetVartype(fw::plat::SafeArray* psa, uint16_t* vt) {
  return fw::plat::SafeArrayGetVartype(psa, vt);
}
FW_EXPORT fw::plat::HRESULT SafeArrayAccessData(fw::plat::SafeArray* psa, void** data) {
  return fw::plat::SafeArrayAccessData(psa, data);
}
FW_EXPORT fw::plat::HRESULT SafeArrayUnaccessData(fw::plat::SafeArray* psa) {
  return fw::plat::SafeArrayUnaccessData(psa);
}
