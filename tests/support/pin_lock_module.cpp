// A PKCS #11 module for tests that behaves like a card with a retry counter:
// it serves the softhsm2 module's tokens unchanged, except that three wrong
// PINs in a row lock the user PIN (SoftHSM2 itself never locks). The token
// then reports CKF_USER_PIN_COUNT_LOW after a wrong PIN, CKF_USER_PIN_FINAL_TRY
// before the last try and CKF_USER_PIN_LOCKED once locked; every later
// C_Login answers CKR_PIN_LOCKED.
//
// With FW_PINPAD_PIN set it is a reader with a PIN pad: the token reports a
// protected authentication path, and a C_Login without a PIN logs in with
// that PIN, as if the user had typed it on the pad.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTries = 3;

CK_FUNCTION_LIST gList;
CK_FUNCTION_LIST_PTR gReal = nullptr;
int gWrong = 0;

CK_RV Login(CK_SESSION_HANDLE s, CK_USER_TYPE type, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
  if (type == CKU_USER && gWrong >= kTries) return CKR_PIN_LOCKED;
  if (const char* pad = std::getenv("FW_PINPAD_PIN"); pad != nullptr && pin == nullptr) {
    pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pad));
    len = std::strlen(pad);
  }
  const CK_RV rv = gReal->C_Login(s, type, pin, len);
  if (type != CKU_USER) return rv;
  if (rv == CKR_PIN_INCORRECT && ++gWrong >= kTries) return CKR_PIN_LOCKED;
  if (rv == CKR_OK) gWrong = 0;
  return rv;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  const CK_RV rv = gReal->C_GetTokenInfo(slot, info);
  if (rv != CKR_OK) return rv;
  if (gWrong > 0) info->flags |= CKF_USER_PIN_COUNT_LOW;
  if (gWrong == kTries - 1) info->flags |= CKF_USER_PIN_FINAL_TRY;
  if (gWrong >= kTries) info->flags |= CKF_USER_PIN_LOCKED;
  if (std::getenv("FW_PINPAD_PIN") != nullptr) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
  return rv;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR out) {
  if (gReal == nullptr) {
    void* dl = dlopen("/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
    auto get = dl != nullptr
                   ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(dl, "C_GetFunctionList"))
                   : nullptr;
    if (get == nullptr || get(&gReal) != CKR_OK) return CKR_GENERAL_ERROR;
    gList = *gReal;
    gList.C_Login = Login;
    gList.C_GetTokenInfo = GetTokenInfo;
  }
  *out = &gList;
  return CKR_OK;
}
