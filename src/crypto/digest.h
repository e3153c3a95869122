// The system's own message digests: MD5 (RFC 1321), SHA-1, SHA-256 and
// SHA-512 (FIPS 180-4).
//
// Each algorithm comes in two forms:
//  - a streaming context (Md5Context, ...): Update any number of times, then
//    Final, which writes the digest and starts the context afresh;
//  - a one-shot class (Md5Digest, ...) whose Compute digests one input and
//    leaves the digest in its output buffer.
// Both use the processor's SHA instructions when it has them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_buffer.h"

namespace fw::crypto {

// Md5Context streams data through MD5. The state is wiped on destruction.
class Md5Context {
 public:
  static constexpr size_t kDigestSize = 16;
  static constexpr size_t kBlockSize = 64;

  Md5Context() { Reset(); }
  ~Md5Context();
  Md5Context(const Md5Context&) = default;
  Md5Context& operator=(const Md5Context&) = default;

  // Reset starts a new message.
  void Reset();
  // Update adds `length` bytes at `data` (null is allowed when length is 0).
  void Update(const void* data, size_t length);
  // Final writes the kDigestSize-byte digest of everything added since the
  // last Reset to `digest` and resets the context.
  void Final(uint8_t* digest);

 private:
  uint32_t state_[4];
  uint64_t total_;  // bytes added so far
  uint8_t block_[kBlockSize];
  size_t held_;  // bytes waiting in block_
};

// Sha1Context streams data through SHA-1; same contract as Md5Context.
class Sha1Context {
 public:
  static constexpr size_t kDigestSize = 20;
  static constexpr size_t kBlockSize = 64;

  Sha1Context() { Reset(); }
  ~Sha1Context();
  Sha1Context(const Sha1Context&) = default;
  Sha1Context& operator=(const Sha1Context&) = default;

  void Reset();
  void Update(const void* data, size_t length);
  void Final(uint8_t* digest);

 private:
  uint32_t state_[5];
  uint64_t total_;
  uint8_t block_[kBlockSize];
  size_t held_;
};

// Sha256Context streams data through SHA-256; same contract as Md5Context.
class Sha256Context {
 public:
  static constexpr size_t kDigestSize = 32;
  static constexpr size_t kBlockSize = 64;

  Sha256Context() { Reset(); }
  ~Sha256Context();
  Sha256Context(const Sha256Context&) = default;
  Sha256Context& operator=(const Sha256Context&) = default;

  void Reset();
  void Update(const void* data, size_t length);
  void Final(uint8_t* digest);

 private:
  uint32_t state_[8];
  uint64_t total_;
  uint8_t block_[kBlockSize];
  size_t held_;
};

// Sha512Context streams data through SHA-512; same contract as Md5Context.
class Sha512Context {
 public:
  static constexpr size_t kDigestSize = 64;
  static constexpr size_t kBlockSize = 128;

  Sha512Context() { Reset(); }
  ~Sha512Context();
  Sha512Context(const Sha512Context&) = default;
  Sha512Context& operator=(const Sha512Context&) = default;

  void Reset();
  void Update(const void* data, size_t length);
  void Final(uint8_t* digest);

 private:
  uint64_t state_[8];
  uint64_t total_;
  uint8_t block_[kBlockSize];
  size_t held_;
};

// BasicDigest is the one-shot form of a context. Compute(data, length) empties
// the output buffer, digests `length` bytes at `data` from scratch and puts
// the digest (in the standard's byte order) in output(). It returns true; only
// a null pointer with a non-zero length is refused (false, empty output). A
// length of 0 gives the digest of the empty message. Every call starts anew,
// so one object may compute any number of digests.
template <typename Context>
class BasicDigest {
 public:
  static constexpr size_t kDigestSize = Context::kDigestSize;

  bool Compute(const void* data, uint32_t length) {
    output_.Free();
    if (data == nullptr && length != 0) return false;
    uint8_t digest[kDigestSize];
    context_.Reset();
    context_.Update(data, length);
    context_.Final(digest);
    const bool ok = output_.Append(digest, static_cast<int32_t>(kDigestSize));
    SecureZero(digest, sizeof(digest));
    return ok;
  }

  // output holds the digest of the last Compute (empty before the first).
  const ByteBuffer& output() const { return output_; }

 private:
  ByteBuffer output_;
  Context context_;
};

using Md5Digest = BasicDigest<Md5Context>;
using Sha1Digest = BasicDigest<Sha1Context>;
using Sha256Digest = BasicDigest<Sha256Context>;
using Sha512Digest = BasicDigest<Sha512Context>;

}  // namespace fw::crypto
