// ByteBuffer: the owned, growable byte buffer that every codec, digest and
// cipher writes its result into.
//
// A buffer is either empty (null data, length 0) or owns one allocation of
// length + 2 bytes whose last two bytes are always zero, so text held in a
// buffer can be read as a NUL-terminated string. Every allocation is wiped
// before it is released, because buffers routinely carry keys, passwords and
// decrypted text.
//
// ByteBuffer is move-only: copies are never shared and never made by
// accident. A deep copy is `other.Append(buffer.data(), buffer.length())`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/secure_zero.h"

namespace fw {

class ByteBuffer {
 public:
  // Largest length a buffer can hold (the length is signed 32-bit and the
  // allocation needs two more bytes).
  static constexpr int32_t kMaxLength = INT32_MAX - 2;

  ByteBuffer() noexcept = default;
  ~ByteBuffer() { Free(); }
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Free wipes and releases the data; the buffer is empty afterwards.
  // Freeing an empty buffer does nothing.
  void Free() noexcept;

  // Allocate empties the buffer, then gives it `n` zero bytes (plus the two
  // trailing zeros). It returns false, leaving the buffer empty, when `n` is
  // below 1 or above kMaxLength or memory runs out.
  bool Allocate(int32_t n) noexcept;

  // AllocateForOverwrite is Allocate for a producer that writes all `n` bytes
  // itself (or writes less and then calls Truncate): only the two trailing
  // zeros are set. A buffer that already holds at least `n` bytes keeps its
  // allocation, with everything behind the first `n` bytes zeroed, so a
  // codec writing into the same buffer again costs no allocation; the old
  // bytes are all overwritten or zeroed before the producer returns.
  bool AllocateForOverwrite(int32_t n) noexcept;

  // Append adds `n` bytes from `bytes` behind the current contents, in a new
  // allocation (the old one is wiped and released). It returns false and
  // leaves the buffer unchanged for a null pointer, `n` below 1, a result
  // longer than kMaxLength or lack of memory.
  bool Append(const void* bytes, int32_t n) noexcept;

  // AssignReversed empties the buffer, then fills it with the `n` bytes of
  // `src` in reverse order (the first byte of the buffer is the last of
  // `src`). It returns false, leaving the buffer empty, for a null source, `n`
  // below 1 or lack of memory. `src` must not point into this buffer.
  bool AssignReversed(const void* src, int32_t n) noexcept;

  // Truncate shortens the buffer to `n` bytes (0 empties it), wiping the bytes
  // it drops so that the two trailing zeros follow the data again. It is for
  // producers that allocate an upper bound and then write less. It returns
  // false and changes nothing when `n` is negative or above length().
  bool Truncate(int32_t n) noexcept;

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  int32_t length() const noexcept { return length_; }
  size_t size() const noexcept { return static_cast<size_t>(length_); }
  bool empty() const noexcept { return length_ == 0; }

  // c_str reads the contents as NUL-terminated text ("" when empty).
  const char* c_str() const noexcept {
    return data_ != nullptr ? reinterpret_cast<const char*>(data_) : "";
  }
  std::string_view view() const noexcept { return {c_str(), size()}; }
  std::span<const uint8_t> bytes() const noexcept { return {data_, size()}; }

 private:
  uint8_t* data_ = nullptr;
  int32_t length_ = 0;
};

}  // namespace fw
