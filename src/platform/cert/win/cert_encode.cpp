#include "platform/cert/cert_encode.h"

#include <memory>

#include "platform/crypt/win/win_crypt.h"

namespace fw::plat {
namespace {

// Encode runs the system's encoder into a vector.
bool Encode(LPCSTR structType, const void* value, std::vector<uint8_t>* out) {
  DWORD size = 0;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, structType, value, 0, nullptr, nullptr, &size)) {
    return win::FailWin();
  }
  out->assign(size, 0);
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, structType, value, 0, nullptr, out->data(), &size)) {
    return win::FailWin();
  }
  out->resize(size);
  return true;
}

// Decoded holds what the system's decoder allocated (one block).
using Decoded = win::LocalBytes;

bool Decode(LPCSTR structType, const uint8_t* der, size_t size, Decoded* out) {
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, structType, win::Ptr(der), static_cast<DWORD>(size),
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, out->out(), out->size())) {
    return win::FailWin();
  }
  return true;
}

CRYPT_DER_BLOB Blob(const std::vector<uint8_t>& v) {
  CRYPT_DER_BLOB b;
  b.cbData = static_cast<DWORD>(v.size());
  b.pbData = const_cast<BYTE*>(v.data());
  return b;
}

// RequestInfo is CERT_REQUEST_INFO over the caller's bytes; the attributes
// are decoded by the system into blocks this object keeps.
struct RequestInfo {
  CERT_REQUEST_INFO info{};
  std::vector<Decoded> attrBlocks;
  std::vector<CRYPT_ATTRIBUTE> attrs;
  Decoded spki;
};

bool MakeRequestInfo(const CertRequestInfo& in, RequestInfo* out) {
  out->info.dwVersion = in.version;
  out->info.Subject = Blob(in.subject);
  if (!Decode(X509_PUBLIC_KEY_INFO, in.subjectPublicKeyInfo.data(), in.subjectPublicKeyInfo.size(),
              &out->spki)) {
    return false;
  }
  out->info.SubjectPublicKeyInfo = *reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(out->spki.data());
  out->attrBlocks = std::vector<Decoded>(in.attributes.size());
  for (size_t i = 0; i < in.attributes.size(); ++i) {
    const std::vector<uint8_t>& a = in.attributes[i];
    if (!Decode(PKCS_ATTRIBUTE, a.data(), a.size(), &out->attrBlocks[i])) return false;
    out->attrs.push_back(*reinterpret_cast<CRYPT_ATTRIBUTE*>(out->attrBlocks[i].data()));
  }
  out->info.cAttribute = static_cast<DWORD>(out->attrs.size());
  out->info.rgAttribute = out->attrs.empty() ? nullptr : out->attrs.data();
  return true;
}

}  // namespace

bool EncodeName(const std::vector<RdnAttributes>& rdns, std::vector<uint8_t>* out) {
  // Each value as the system's wide-character form: the units as they are,
  // encoded in the string type asked for.
  std::vector<std::vector<CERT_RDN_ATTR>> attrs(rdns.size());
  std::vector<CERT_RDN> rdnList(rdns.size());
  for (size_t i = 0; i < rdns.size(); ++i) {
    for (const EncodedAttribute& a : rdns[i]) {
      CERT_RDN_ATTR attr{};
      attr.pszObjId = const_cast<char*>(a.oid.c_str());
      attr.dwValueType = a.valueType;
      attr.Value.cbData = static_cast<DWORD>(a.value.size() * sizeof(char16_t));
      attr.Value.pbData = reinterpret_cast<BYTE*>(const_cast<char16_t*>(a.value.data()));
      attrs[i].push_back(attr);
    }
    rdnList[i].cRDNAttr = static_cast<DWORD>(attrs[i].size());
    rdnList[i].rgRDNAttr = attrs[i].data();
  }
  CERT_NAME_INFO name{};
  name.cRDN = static_cast<DWORD>(rdnList.size());
  name.rgRDN = rdnList.data();
  return Encode(X509_UNICODE_NAME, &name, out);
}

bool CryptExportPublicKeyInfo(HCryptProv prov, uint32_t keySpec, std::vector<uint8_t>* out) {
  DWORD size = 0;
  if (!::CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING, nullptr, &size)) {
    return win::FailWin();
  }
  std::vector<uint8_t> block(size);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(block.data());
  if (!::CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING, info, &size)) {
    return win::FailWin();
  }
  return Encode(X509_PUBLIC_KEY_INFO, info, out);
}

bool EncodeCertRequestInfo(const CertRequestInfo& info, std::vector<uint8_t>* out) {
  RequestInfo req;
  if (!MakeRequestInfo(info, &req)) return false;
  return Encode(X509_CERT_REQUEST_TO_BE_SIGNED, &req.info, out);
}

bool CryptSignAndEncodeCertRequest(HCryptProv prov, uint32_t keySpec, const CertRequestInfo& info,
                                   const std::string& sigAlgOid, std::vector<uint8_t>* out) {
  RequestInfo req;
  if (!MakeRequestInfo(info, &req)) return false;
  CRYPT_ALGORITHM_IDENTIFIER alg{};
  alg.pszObjId = const_cast<char*>(sigAlgOid.c_str());
  DWORD size = 0;
  if (!CryptSignAndEncodeCertificate(prov, keySpec, X509_ASN_ENCODING,
                                     X509_CERT_REQUEST_TO_BE_SIGNED, &req.info, &alg, nullptr,
                                     nullptr, &size)) {
    return win::FailWin();
  }
  out->assign(size, 0);
  if (!CryptSignAndEncodeCertificate(prov, keySpec, X509_ASN_ENCODING,
                                     X509_CERT_REQUEST_TO_BE_SIGNED, &req.info, &alg, nullptr,
                                     out->data(), &size)) {
    return win::FailWin();
  }
  out->resize(size);
  return true;
}

bool DecodeRsaPublicKeyBlob(const uint8_t* der, size_t size, std::vector<uint8_t>* blob) {
  if (der == nullptr || blob == nullptr) return Fail(err::kEInvalidArg);
  Decoded decoded;
  if (!Decode(RSA_CSP_PUBLICKEYBLOB, der, size, &decoded)) return false;
  blob->assign(decoded.data(), decoded.data() + decoded.length());
  return true;
}

}  // namespace fw::plat
