/*
 * Replaces the global new and delete so that freed blocks can be searched for given byte patterns.
 * The delete forms here lead to one function, which scans the block while its contents are still
 * there and then frees it. Patterns must be set before FreedCopies arms the scan around an action;
 * frees on other threads meanwhile count too.
 */
#include "support/freed_scan.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Pattern {
  unsigned char bytes[256];
  size_t size = 0;
};
Pattern gPatterns[2];
std::atomic<bool> gArmed{false};
std::atomic<int> gHits{0};

bool Holds(const unsigned char* block, size_t size, const Pattern& p) {
  if (p.size == 0 || size < p.size) return false;
  for (size_t i = 0; i + p.size <= size; ++i) {
    if (block[i] == p.bytes[0] && std::memcmp(block + i, p.bytes, p.size) == 0) return true;
  }
  return false;
}

void ScanFreed(void* p) {
  if (p == nullptr || !gArmed.load(std::memory_order_relaxed)) return;
  // The usable size can exceed the size asked for, so leftovers behind the requested bytes are
  // searched too.
  const size_t size = malloc_usable_size(p);
  for (const Pattern& pattern : gPatterns) {
    // A block holding both patterns counts twice.
    if (Holds(static_cast<const unsigned char*>(p), size, pattern)) ++gHits;
  }
}

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  ScanFreed(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace fw::test {

void SetFreedPatterns(std::initializer_list<std::string_view> patterns) {
  size_t i = 0;
  for (std::string_view p : patterns) {
    if (i == std::size(gPatterns)) break;
    gPatterns[i].size = std::min(p.size(), sizeof gPatterns[i].bytes);
    std::memcpy(gPatterns[i].bytes, p.data(), gPatterns[i].size);
    ++i;
  }
  // Size 0 turns a slot off, so no pattern remains from an earlier call.
  for (; i < std::size(gPatterns); ++i) gPatterns[i].size = 0;
}

int FreedCopies(const std::function<void()>& action) {
  gHits = 0;
  gArmed = true;
  action();
  gArmed = false;
  return gHits.load();
}

}  // namespace fw::test
