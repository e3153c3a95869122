// Fuzz target: Base64Decode on arbitrary text must agree with the plain
// step-by-step reference decoder, never read or write out of bounds, and keep
// the buffer's two trailing zeros.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "crypto/base64_reference.h"  // tests/crypto
#include "crypto/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fw::ByteBuffer out;
  const bool ok = fw::crypto::Base64Decode(out, text);
  std::vector<uint8_t> want;
  const bool wantOk = fw::test::ReferenceBase64Decode(text, &want);
  if (ok != wantOk || out.size() != want.size() ||
      (ok && !std::equal(want.begin(), want.end(), out.data()))) {
    std::abort();
  }
  if (ok && (out.data()[out.size()] != 0 || out.data()[out.size() + 1] != 0)) std::abort();
  return 0;
}
