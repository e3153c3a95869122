/*
 * Manages the single heap block behind a ByteBuffer with calloc, malloc and free. Functions that
 * give up a block do so through Free, which wipes only length_ + 2 bytes. Shrinking therefore
 * zeroes the dropped tail before it lowers length_, or old bytes beyond the new length would be
 * released unwiped.
 */
#include "base/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace fw {

namespace {

// NewZeroed returns n + 2 zero bytes, or null when memory runs out.
uint8_t* NewZeroed(int32_t n) noexcept {
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(n) + 2, 1));
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    Free();
    // The source must end up empty, or both destructors would free the same block.
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

void ByteBuffer::Free() noexcept {
  if (data_ != nullptr) {
    SecureZero(data_, size() + 2);
    std::free(data_);
  }
  data_ = nullptr;
  length_ = 0;
}

bool ByteBuffer::Allocate(int32_t n) noexcept {
  Free();
  if (n < 1 || n > kMaxLength) return false;
  data_ = NewZeroed(n);
  if (data_ == nullptr) return false;
  length_ = n;
  return true;
}

bool ByteBuffer::AllocateForOverwrite(int32_t n) noexcept {
  if (n < 1 || n > kMaxLength) {
    Free();
    return false;
  }
  if (data_ != nullptr && n <= length_) {
    if (n == length_) {
      data_[n] = 0;  // the usual case: the same size again
      data_[n + 1] = 0;
    } else {
      // Shrinking from 10 to 4 bytes clears 8 bytes, offsets 4 to 11, old trailing zeros included.
      SecureZero(data_ + n, static_cast<size_t>(length_ - n) + 2);
    }
    length_ = n;
    return true;
  }
  Free();
  data_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n) + 2));
  if (data_ == nullptr) return false;
  data_[n] = 0;
  data_[n + 1] = 0;
  length_ = n;
  return true;
}

bool ByteBuffer::Append(const void* bytes, int32_t n) noexcept {
  // Subtracting from kMaxLength avoids the signed overflow that length_ + n could cause.
  if (bytes == nullptr || n < 1 || n > kMaxLength - length_) return false;
  const int32_t total = length_ + n;
  uint8_t* grown = NewZeroed(total);
  if (grown == nullptr) return false;
  if (length_ > 0) std::memcpy(grown, data_, size());
  std::memcpy(grown + length_, bytes, static_cast<size_t>(n));
  // The old block goes only after both copies, so `bytes` may point into this buffer and a failed
  // allocation loses nothing.
  Free();
  data_ = grown;
  length_ = total;
  return true;
}

bool ByteBuffer::AssignReversed(const void* src, int32_t n) noexcept {
  Free();
  if (src == nullptr || n < 1 || !Allocate(n)) return false;
  const auto* s = static_cast<const uint8_t*>(src);
  // For example, 01 02 03 becomes 03 02 01.
  for (int32_t i = 0; i < n; ++i) data_[i] = s[n - 1 - i];
  return true;
}

bool ByteBuffer::Truncate(int32_t n) noexcept {
  if (n < 0 || n > length_) return false;
  if (n == 0) {
    Free();
    return true;
  }
  SecureZero(data_ + n, static_cast<size_t>(length_ - n) + 2);
  length_ = n;
  return true;
}

}  // namespace fw
