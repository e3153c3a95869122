#include "platform/crypt/crypt_protect.h"

#include "platform/crypt/data_protection.h"

namespace fw::plat {
namespace {
// Binds the sealed bytes to this use, so that a sealed key container cannot
// be passed off as user data or the other way round.
constexpr std::string_view kPurpose = "user data protection";
}  // namespace

bool CryptProtectData(std::span<const uint8_t> plain, std::vector<uint8_t>* protectedData) {
  return ProtectData(plain, kPurpose, protectedData);
}

bool CryptUnprotectData(std::span<const uint8_t> protectedData, SecureBytes* plain) {
  return UnprotectData(protectedData, kPurpose, plain);
}

}  // namespace fw::plat
