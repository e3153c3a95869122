// SecureBytes: a byte vector for key material and other secrets. Every block
// it gives back to the allocator (on growth, clear-and-shrink or
// destruction) is wiped first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "base/secure_zero.h"

namespace fw::plat {

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept {
    SecureZero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecureBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

}  // namespace fw::plat
