// Fuzz target: reading a token container's name ("pkcs11:SERIAL:IDHEX"), as
// the card provider does with a name from a certificate's key-provider
// information. A name that reads must give a non-empty serial and id, and
// writing them again and reading that must give the same serial and id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypt/pkcs11.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string serial;
  std::vector<uint8_t> id;
  if (!fw::plat::ParseTokenContainerName(name, &serial, &id)) return 0;
  if (serial.empty() || id.empty()) std::abort();
  const std::string again = fw::plat::TokenContainerName(serial, id);
  std::string serial2;
  std::vector<uint8_t> id2;
  if (!fw::plat::ParseTokenContainerName(again, &serial2, &id2) || serial2 != serial || id2 != id) {
    std::abort();
  }
  return 0;
}
