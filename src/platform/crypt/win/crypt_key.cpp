#include "platform/crypt/crypt_key.h"

#include "platform/crypt/win/win_crypt.h"

namespace fw::plat {
bool CryptGenKey(HCryptProv prov, uint32_t algId, uint32_t flags, HCryptKey* key) {
  HCRYPTKEY h = 0;
  if (!::CryptGenKey(prov, algId, flags, &h)) return win::FailWin();
  *key = h;
  return true;
}

bool CryptGetUserKey(HCryptProv prov, uint32_t keySpec, HCryptKey* key) {
  HCRYPTKEY h = 0;
  if (!::CryptGetUserKey(prov, keySpec, &h)) return win::FailWin();
  *key = h;
  return true;
}

bool CryptExportKey(HCryptKey key, HCryptKey expKey, uint32_t blobType, uint32_t flags,
                    uint8_t* data, uint32_t* len) {
  return win::Sized(len, [&](DWORD* size) {
    return ::CryptExportKey(key, expKey, blobType, flags, win::Ptr(data), size);
  });
}

bool CryptImportKey(HCryptProv prov, const uint8_t* data, uint32_t len, HCryptKey pubKey,
                    uint32_t flags, HCryptKey* key) {
  HCRYPTKEY h = 0;
  if (!::CryptImportKey(prov, win::Ptr(data), len, pubKey, flags, &h)) return win::FailWin();
  *key = h;
  return true;
}

bool CryptGetKeyParam(HCryptKey key, uint32_t param, uint8_t* data, uint32_t* len, uint32_t flags) {
  return win::Sized(len, [&](DWORD* size) {
    return ::CryptGetKeyParam(key, param, win::Ptr(data), size, flags);
  });
}

bool CryptSetKeyParam(HCryptKey key, uint32_t param, const uint8_t* data, uint32_t len,
                      uint32_t flags) {
  // The system reads the certificate's length from its DER header; a
  // header that claims more than the caller's bytes is refused here first.
  if (param == crypt::kKpCertificate) {
    if (data == nullptr || len < 2) return Fail(err::kInvalidParameter);
    size_t total = 2;
    size_t body = data[1];
    if ((data[1] & 0x80) != 0) {
      const size_t n = data[1] & 0x7F;
      if (n == 0 || n > 4 || len < 2 + n) return Fail(err::kInvalidParameter);
      body = 0;
      for (size_t i = 0; i < n; ++i) body = body << 8 | data[2 + i];
      total += n;
    }
    if (body > len - total) return Fail(err::kInvalidParameter);
  }
  return win::Done(::CryptSetKeyParam(key, param, win::Ptr(data), flags));
}

bool CryptDestroyKey(HCryptKey key) { return win::Done(::CryptDestroyKey(key)); }

bool CryptCreateHash(HCryptProv prov, uint32_t algId, HCryptKey key, uint32_t flags,
                     HCryptHash* hash) {
  HCRYPTHASH h = 0;
  if (!::CryptCreateHash(prov, algId, key, flags, &h)) return win::FailWin();
  *hash = h;
  return true;
}

bool CryptHashData(HCryptHash hash, const uint8_t* data, uint32_t len, uint32_t flags) {
  return win::Done(::CryptHashData(hash, win::Ptr(data), len, flags));
}

bool CryptSetHashParam(HCryptHash hash, uint32_t param, const uint8_t* data, uint32_t flags) {
  return win::Done(::CryptSetHashParam(hash, param, win::Ptr(data), flags));
}

bool CryptGetHashParam(HCryptHash hash, uint32_t param, uint8_t* data, uint32_t* len,
                       uint32_t flags) {
  return win::Sized(len, [&](DWORD* size) {
    return ::CryptGetHashParam(hash, param, win::Ptr(data), size, flags);
  });
}

bool CryptSignHash(HCryptHash hash, uint32_t keySpec, const char16_t* description, uint32_t flags,
                   uint8_t* signature, uint32_t* len) {
  return win::Sized(len, [&](DWORD* size) {
    return ::CryptSignHashW(hash, keySpec, win::WStr(description), flags, win::Ptr(signature),
                            size);
  });
}

bool CryptVerifySignature(HCryptHash hash, const uint8_t* signature, uint32_t len, HCryptKey pubKey,
                          const char16_t* description, uint32_t flags) {
  return win::Done(::CryptVerifySignatureW(hash, win::Ptr(signature), len, pubKey,
                                           win::WStr(description), flags));
}

bool CryptDestroyHash(HCryptHash hash) { return win::Done(::CryptDestroyHash(hash)); }

}  // namespace fw::plat
