/*
 * Encrypts a message for a set of certificates and decrypts one with the help of the given stores,
 * leaving the cryptography to the system. Both functions check their arguments, copy the portable
 * parameters into the system's structure and make the call inside win::Sized, which hands over the
 * DWORD that receives the length. The structures only borrow handles and buffers from the
 * arguments, so those must stay alive until the call returns.
 */
#include "platform/cert/crypt_envelope.h"

#include "platform/cert/win/cert_win.h"

namespace fw::plat {

bool CryptEncryptMessage(const CryptEncryptMessagePara& para,
                         const std::vector<CertContext>& recipients, const uint8_t* data,
                         uint32_t size, uint8_t* encrypted, uint32_t* encryptedSize) {
  if (encryptedSize == nullptr || recipients.empty()) return Fail(err::kEInvalidArg);
  // These pointers are borrowed: `recipients` holds the references, so nothing is freed here.
  std::vector<PCCERT_CONTEXT> certs;
  for (const CertContext& c : recipients) {
    if (!c) return Fail(err::kEInvalidArg);
    certs.push_back(detail::Native(c));
  }
  CRYPT_ENCRYPT_MESSAGE_PARA p{};
  p.cbSize = sizeof p;
  p.dwMsgEncodingType = para.msgEncodingType;
  p.hCryptProv = para.prov;
  p.ContentEncryptionAlgorithm.pszObjId =
      const_cast<char*>(para.contentEncryptionAlgorithm.c_str());
  // RC4 with its full 128-bit key, whatever the default provider's default.
  CMSG_RC4_AUX_INFO rc4{};
  // `rc4` is declared outside this branch because `p` keeps its address until the call below. For
  // other algorithms the pointer stays null.
  if (para.contentEncryptionAlgorithm == kOidRc4) {
    rc4.cbSize = sizeof rc4;
    rc4.dwBitLen = 128;
    p.pvEncryptionAuxInfo = &rc4;
  }
  p.dwFlags = para.flags;
  p.dwInnerContentType = para.innerContentType;
  return win::Sized(encryptedSize, [&](DWORD* out) {
    return ::CryptEncryptMessage(&p, static_cast<DWORD>(certs.size()), certs.data(), win::Ptr(data),
                                 size, win::Ptr(encrypted), out);
  });
}

bool CryptDecryptMessage(const CryptDecryptMessagePara& para, const uint8_t* blob, uint32_t size,
                         uint8_t* decrypted, uint32_t* decryptedSize, CertContext* xchgCert) {
  if (decryptedSize == nullptr || blob == nullptr) return Fail(err::kEInvalidArg);
  std::vector<HCERTSTORE> stores;
  for (const CertStoreHandle& s : para.stores) {
    // Empty handles are skipped, so the count passed on can be smaller than para.stores.size().
    if (s) stores.push_back(s.state()->store);
  }
  CRYPT_DECRYPT_MESSAGE_PARA p{};
  p.cbSize = sizeof p;
  p.dwMsgAndCertEncodingType = para.msgEncodingType;
  p.cCertStore = static_cast<DWORD>(stores.size());
  p.rghCertStore = stores.empty() ? nullptr : stores.data();
  // The toolchain's structure ends before the optional flags field; no
  // caller sets flags.
  if (para.flags != 0) return Fail(err::kNteBadFlags);
  PCCERT_CONTEXT xchg = nullptr;
  const bool ok = win::Sized(decryptedSize, [&](DWORD* out) {
    return ::CryptDecryptMessage(&p, win::Ptr(blob), size, win::Ptr(decrypted), out,
                                 xchgCert != nullptr ? &xchg : nullptr);
  });
  // Wrap takes over the reference in `xchg`. If the call left it null, the caller's handle is
  // overwritten with a null context, on failure too.
  if (xchgCert != nullptr) *xchgCert = detail::Wrap(xchg, nullptr);
  return ok;
}

}  // namespace fw::plat
