// Fuzz target: decoding a certificate's RSAPublicKey into a PUBLICKEYBLOB.
// A decoded blob must have the layout its header promises, and encoding its
// numbers again and decoding that must give the same blob (the DER of the
// input may differ only in leading zero bytes of its integers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/cert/cert_encode.h"
#include "platform/core/der.h"
#include "platform/core/der_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> blob;
  if (!fw::plat::DecodeRsaPublicKeyBlob(data, size, &blob)) return 0;
  if (blob.size() < 21 || blob[0] != 6 || blob[1] != 2) std::abort();
  const uint32_t bits = blob[12] | blob[13] << 8 | blob[14] << 16 | uint32_t{blob[15]} << 24;
  const size_t mod = (bits + 7) / 8;
  if (bits == 0 || blob.size() != 20 + mod) std::abort();
  if ((blob.back() >> ((bits - 1) % 8)) != 1) std::abort();  // the top bit is the modulus's top bit
  const uint32_t e = blob[16] | blob[17] << 8 | blob[18] << 16 | uint32_t{blob[19]} << 24;
  std::vector<uint8_t> modulus(blob.rbegin(), blob.rbegin() + static_cast<std::ptrdiff_t>(mod));
  namespace der = fw::plat::der;
  const std::vector<uint8_t> again = der::Tlv(
      der::kSequence,
      der::Cat({der::UnsignedInteger(modulus.data(), modulus.size()), der::SmallInteger(e)}));
  std::vector<uint8_t> blob2;
  if (!fw::plat::DecodeRsaPublicKeyBlob(again.data(), again.size(), &blob2) || blob2 != blob) {
    std::abort();
  }
  return 0;
}
