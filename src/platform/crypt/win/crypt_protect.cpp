// Data protection by the system's own per-user protection: crypt_protect.h
// and data_protection.h both forward to CryptProtectData. The purpose of
// data_protection.h goes in as the call's extra entropy, so that a value
// protected for one purpose does not unprotect for another.
#include "platform/crypt/crypt_protect.h"

#include "platform/crypt/data_protection.h"
#include "platform/crypt/win/win_crypt.h"

namespace fw::plat {
namespace {

// Binds user data to its use, as the purposes of ProtectData do.
constexpr std::string_view kUserDataPurpose = "user data protection";

DATA_BLOB Blob(const void* data, size_t size) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(size);
  b.pbData = static_cast<BYTE*>(const_cast<void*>(data));
  return b;
}

bool Protect(std::span<const uint8_t> plain, std::string_view purpose,
             std::vector<uint8_t>* sealed) {
  if (sealed == nullptr || plain.size() > 0x7FFFFFFF) return Fail(err::kInvalidParameter);
  DATA_BLOB in = Blob(plain.data(), plain.size());
  DATA_BLOB entropy = Blob(purpose.data(), purpose.size());
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return win::FailWin();
  }
  sealed->assign(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return true;
}

bool Unprotect(std::span<const uint8_t> sealed, std::string_view purpose, SecureBytes* plain) {
  if (plain == nullptr || sealed.size() > 0x7FFFFFFF) return Fail(err::kInvalidParameter);
  DATA_BLOB in = Blob(sealed.data(), sealed.size());
  DATA_BLOB entropy = Blob(purpose.data(), purpose.size());
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
    return win::FailWin();
  }
  plain->assign(out.pbData, out.pbData + out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return true;
}

}  // namespace

bool CryptProtectData(std::span<const uint8_t> plain, std::vector<uint8_t>* protectedData) {
  return Protect(plain, kUserDataPurpose, protectedData);
}

bool CryptUnprotectData(std::span<const uint8_t> protectedData, SecureBytes* plain) {
  return Unprotect(protectedData, kUserDataPurpose, plain);
}

bool ProtectData(std::span<const uint8_t> plain, std::string_view purpose,
                 std::vector<uint8_t>* sealed) {
  return Protect(plain, purpose, sealed);
}

bool UnprotectData(std::span<const uint8_t> sealed, std::string_view purpose, SecureBytes* plain) {
  return Unprotect(sealed, purpose, plain);
}

// The system keeps the protection keys with the user's profile; there is no
// key file of ours to go wrong.
std::string ProtectionKeyProblem() { return {}; }

}  // namespace fw::plat
