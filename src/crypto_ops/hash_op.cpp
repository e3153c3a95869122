/*
 * Digests a text or a file and returns the result as hexadecimal. AnyDigest holds the one
 * algorithm the flags pick; HashText and HashFileOp each build one, feed it bytes through Update
 * and end in Finish, which may run only once per digest. HashText passes its bytes in one call and
 * HashFileOp in chunks, which makes no difference to the digest.
 */
#include "crypto_ops/hash_op.h"

#include <memory>
#include <variant>

#include "base/byte_buffer.h"
#include "crypto/codec.h"
#include "crypto/digest.h"
#include "platform/core/codepage.h"
#include "platform/host/file_io.h"

namespace fw::crypto {

namespace {

// Files pass through the digest in pieces of this size: large enough that
// the system calls cost nothing next to the hashing, small enough to stay in
// the processor's caches.
constexpr size_t kFileChunkSize = size_t{1} << 20;

// AnyDigest streams through the algorithm that the low flag bits choose.
class AnyDigest {
 public:
  // Flags of 0x13 give 3 after the mask, hence SHA-256; the 0x10 bit plays no part here. Values
  // such as 0, 2 and 5 fall to SHA-1.
  explicit AnyDigest(int32_t flags) {
    switch (flags & kHashAlgorithmMask) {
      case 1:
        context_.emplace<Md5Context>();
        break;
      case 3:
        context_.emplace<Sha256Context>();
        break;
      case 4:
        context_.emplace<Sha512Context>();
        break;
      default:
        context_.emplace<Sha1Context>();
        break;
    }
  }

  void Update(const void* data, size_t length) {
    std::visit([&](auto& c) { c.Update(data, length); }, context_);
  }

  // FinalHex finishes the digest and converts it; empty when the conversion
  // fails.
  std::string FinalHex() {
    // Sized for the longest of the four digests. Shorter ones fill only the front, so the
    // conversion goes by the returned size: 20 bytes of SHA-1 become 40 digits.
    uint8_t digest[Sha512Context::kDigestSize];
    const size_t size = std::visit(
        [&](auto& c) {
          c.Final(digest);
          return c.kDigestSize;
        },
        context_);
    ByteBuffer hex;
    if (!HexEncode(hex, digest, static_cast<int32_t>(size))) return {};
    return std::string(hex.view());
  }

 private:
  std::variant<Sha1Context, Md5Context, Sha256Context, Sha512Context> context_;
};

std::string Finish(int32_t& errorCode, AnyDigest& digest) {
  std::string hex = digest.FinalHex();
  // A digest is never empty, so an empty string can only mean that the conversion failed.
  if (hex.empty()) errorCode = kErrNoMemory;
  return hex;
}

}  // namespace

std::string HashText(int32_t& errorCode, std::u16string_view text, int32_t flags) {
  errorCode = 0;
  if (text.empty()) {
    errorCode = kErrBadArgument;
    return {};
  }
  AnyDigest digest(flags);
  if ((flags & kHashAnsiText) != 0) {
    const std::string ansi = plat::WideToMultiByte(text);
    // The cut is made after conversion. A text that begins with NUL is not empty, so it passes the
    // check above and gives the digest of zero bytes.
    const size_t nul = ansi.find('\0');
    digest.Update(ansi.data(), nul == std::string::npos ? ansi.size() : nul);
  } else {
    // UTF-16LE code units, embedded NULs included.
    std::string bytes(2 * text.size(), '\0');
    // Splitting each unit by hand fixes the order on any host: U+4E2D becomes 2D 4E.
    for (size_t i = 0; i < text.size(); ++i) {
      bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    digest.Update(bytes.data(), bytes.size());
  }
  return Finish(errorCode, digest);
}

std::string HashFileOp(int32_t& errorCode, std::string_view ansiFileName, int32_t flags,
                       const std::function<int32_t(std::string& chosenPath)>& openFileDialog) {
  errorCode = 0;
  std::string path(ansiFileName);
  if (path.empty()) {
    // The callback fills path in place. Without a callback the operation fails just as if the
    // dialog could not be created.
    const int32_t rc = openFileDialog ? openFileDialog(path) : kErrNoMemory;
    if (rc != 0) {
      errorCode = rc;
      return {};
    }
  }
  // Tested before opening so that a missing file and an unreadable one get different errors.
  if (!plat::PathFileExists(path)) {
    errorCode = kErrFileNotFound;
    return {};
  }
  plat::FileReader reader;
  if (!reader.Open(path)) {
    errorCode = kErrFileUnreadable;
    return {};
  }
  AnyDigest digest(flags);
  // The memory starts uninitialised; only the first got bytes of each read are hashed.
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kFileChunkSize);
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    // A failure part way discards the digest so far, so no result is returned for a partly read
    // file.
    if (!reader.Read(chunk.get(), kFileChunkSize, &got)) {
      errorCode = kErrFileUnreadable;
      return {};
    }
    // A successful read of zero bytes marks the end of the file; a short read does not.
    if (got == 0) break;
    digest.Update(chunk.get(), got);
    total += got;
  }
  if (total == 0) {
    errorCode = kErrFileUnreadable;
    return {};
  }
  return Finish(errorCode, digest);
}

}  // namespace fw::crypto
