#include "platform/crypt/crypt_sym.h"

#include "platform/crypt/win/win_crypt.h"

namespace fw::plat {

bool CryptSetKeyParam(HCryptKey key, uint32_t param, const uint8_t* data, uint32_t flags) {
  return win::Done(::CryptSetKeyParam(key, param, win::Ptr(data), flags));
}

bool CryptEncrypt(HCryptKey key, HCryptHash hash, bool final, uint32_t flags, uint8_t* data,
                  uint32_t* dataLen, uint32_t bufLen) {
  return win::Sized(dataLen, [&](DWORD* size) {
    return ::CryptEncrypt(key, hash, final ? TRUE : FALSE, flags, win::Ptr(data), size, bufLen);
  });
}

bool CryptDecrypt(HCryptKey key, HCryptHash hash, bool final, uint32_t flags, uint8_t* data,
                  uint32_t* dataLen) {
  return win::Sized(dataLen, [&](DWORD* size) {
    return ::CryptDecrypt(key, hash, final ? TRUE : FALSE, flags, win::Ptr(data), size);
  });
}

}  // namespace fw::plat
