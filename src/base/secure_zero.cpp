#include "base/secure_zero.h"

#include <cstring>

namespace fw {

void SecureZero(void* p, size_t size) noexcept {
  if (p == nullptr || size == 0) return;
  std::memset(p, 0, size);
  // The empty asm with a memory clobber keeps the stores alive even though
  // the memory is about to be released.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace fw
