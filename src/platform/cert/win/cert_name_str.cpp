// The name printer is the system's own.
#include "platform/cert/cert_name.h"
#include "platform/core/codepage.h"
#include "platform/crypt/win/win_crypt.h"

namespace fw::plat {

std::u16string NameToStrW(const CertName& name, uint32_t strType) {
  CERT_NAME_BLOB blob;
  blob.cbData = static_cast<DWORD>(name.encoded.size());
  blob.pbData = const_cast<BYTE*>(name.encoded.data());
  const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &blob, strType, nullptr, 0);
  if (n <= 1) return {};
  std::wstring buf(n, L'\0');
  CertNameToStrW(X509_ASN_ENCODING, &blob, strType, buf.data(), n);
  return std::u16string(win::U16(buf.c_str()));
}

std::string NameToStr(const CertName& name, uint32_t strType) {
  return WideToMultiByte(NameToStrW(name, strType));
}

}  // namespace fw::plat
