#include "platform/cert/cert_context.h"

#include <algorithm>
#include <cstring>

#include "platform/cert/win/cert_win.h"
#include "platform/core/codepage.h"
#include "platform/core/der.h"

namespace fw::plat {
namespace detail {
namespace {

CertBytes View(const CRYPT_DATA_BLOB& b) { return CertBytes(b.pbData, b.cbData); }
CertBytes View(const CRYPT_BIT_BLOB& b) { return CertBytes(b.pbData, b.cbData); }

// Spans finds the DER of the TBSCertificate and of its SubjectPublicKeyInfo,
// which the system's decoded form does not keep.
void Spans(const std::vector<uint8_t>& encoded, CertInfo* info) {
  der::Reader top(encoded.data(), encoded.size());
  der::Element cert, tbs, e;
  if (!top.Expect(der::kSequence, &cert)) return;
  der::Reader body(cert);
  if (!body.Expect(der::kSequence, &tbs)) return;
  info->toBeSigned = CertBytes(tbs.begin, tbs.size);
  der::Reader fields(tbs);
  if (fields.PeekTag() == 0xA0 && !fields.Next(&e)) return;
  // serialNumber, signature, issuer, validity, subject, subjectPublicKeyInfo
  for (int i = 0; i < 6; ++i) {
    if (!fields.Next(&e)) return;
  }
  info->subjectPublicKeyInfo = CertBytes(e.begin, e.size);
}

void Fill(CertElement& e) {
  e.encoded.assign(e.ctx->pbCertEncoded, e.ctx->pbCertEncoded + e.ctx->cbCertEncoded);
  const CERT_INFO& ci = *e.ctx->pCertInfo;
  CertInfo& info = e.info;
  info.version = ci.dwVersion;
  info.serialNumber.assign(ci.SerialNumber.pbData, ci.SerialNumber.pbData + ci.SerialNumber.cbData);
  info.signatureAlgorithm = ci.SignatureAlgorithm.pszObjId ? ci.SignatureAlgorithm.pszObjId : "";
  DecodeNameInPlace(ci.Issuer.pbData, ci.Issuer.cbData, &info.issuer);
  DecodeNameInPlace(ci.Subject.pbData, ci.Subject.cbData, &info.subject);
  info.notBefore = FromFiletime(ci.NotBefore);
  info.notAfter = FromFiletime(ci.NotAfter);
  const CERT_PUBLIC_KEY_INFO& spki = ci.SubjectPublicKeyInfo;
  info.publicKeyAlgorithm = spki.Algorithm.pszObjId ? spki.Algorithm.pszObjId : "";
  info.publicKeyParameters = View(spki.Algorithm.Parameters);
  info.publicKey = View(spki.PublicKey);
  info.extensions.clear();
  for (DWORD i = 0; i < ci.cExtension; ++i) {
    const CERT_EXTENSION& x = ci.rgExtension[i];
    info.extensions.push_back({x.pszObjId ? x.pszObjId : "", x.fCritical != FALSE, View(x.Value)});
  }
  Spans(e.encoded, &info);
}

}  // namespace

CertContext Wrap(PCCERT_CONTEXT ctx, const std::shared_ptr<StoreState>& store, bool link) {
  if (ctx == nullptr) return CertContext();
  if (store) {
    auto it = store->elements.find(ctx);
    if (it != store->elements.end()) {
      if (auto known = it->second.lock()) {
        CertFreeCertificateContext(ctx);  // the element holds its own reference
        return CertContext(std::move(known), store);
      }
    }
  }
  auto element = std::make_shared<CertElement>();
  element->ctx = ctx;
  element->link = link;
  element->store = store;
  Fill(*element);
  if (store) {
    // Forget the elements that are gone, so the map does not grow with
    // every enumeration.
    std::erase_if(store->elements, [](const auto& kv) { return kv.second.expired(); });
    store->elements[ctx] = element;
  }
  return CertContext(std::move(element), store);
}

PCCERT_CONTEXT Native(const CertContext& cert) {
  return cert.element() ? cert.element()->ctx : nullptr;
}

}  // namespace detail

using detail::CertElement;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// GetRaw reads a property of the system's context into bytes.
bool GetRaw(PCCERT_CONTEXT ctx, uint32_t id, std::vector<uint8_t>* out) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(ctx, id, nullptr, &size)) return win::FailWin();
  out->assign(size, 0);
  if (!CertGetCertificateContextProperty(ctx, id, out->data(), &size)) return win::FailWin();
  out->resize(size);
  return true;
}

}  // namespace

CertContext::CertContext(std::shared_ptr<CertElement> element,
                         std::shared_ptr<detail::StoreState> store)
    : element_(std::move(element)), store_(std::move(store)) {}

CertContext CertContext::FromEncoded(const uint8_t* data, size_t size) {
  if (data == nullptr) {
    SetLastError(err::kEInvalidArg);
    return CertContext();
  }
  // The context holds the certificate's own bytes, whatever follows them.
  der::Reader r(data, size);
  der::Element outer;
  if (r.Next(&outer)) size = outer.size;
  PCCERT_CONTEXT ctx =
      CertCreateCertificateContext(X509_ASN_ENCODING, win::Ptr(data), static_cast<DWORD>(size));
  if (ctx == nullptr) {
    win::FailWin();
    return CertContext();
  }
  return detail::Wrap(ctx, nullptr);
}

CertContext CertContext::FreshCopy() const {
  if (!element_) return CertContext();
  return FromEncoded(element_->encoded);
}

// The system decodes every context it makes, so a decoded copy is a fresh
// one.
CertContext CertContext::DecodedCopy() const { return FreshCopy(); }

void CertContext::Reset() {
  element_.reset();
  store_.reset();
}

bool CertContext::SameElement(const CertContext& other) const {
  return element_ != nullptr && other.element_ != nullptr && element_->ctx == other.element_->ctx;
}

const std::vector<uint8_t>& CertContext::encoded() const { return element_->encoded; }

const CertInfo& CertContext::info() const { return element_->info; }

CertStoreHandle CertContext::store() const {
  if (!element_) return CertStoreHandle();
  auto state = element_->store.lock();
  if (!state || state->detached) return CertStoreHandle();
  return CertStoreHandle(std::move(state));
}

bool CertContext::IsLink() const { return element_ && element_->link; }

std::u16string CertContext::NameStringW(bool issuer, uint32_t strType) const {
  if (!element_) return {};
  return NameToStrW(issuer ? info().issuer : info().subject, strType);
}

std::u16string CertContext::NameAttrStringW(std::string_view oid, bool issuer) const {
  if (!element_) return {};
  const std::string o(oid);
  const DWORD flags = issuer ? CERT_NAME_ISSUER_FLAG : 0;
  void* para = const_cast<char*>(o.c_str());
  const DWORD n = CertGetNameStringW(element_->ctx, CERT_NAME_ATTR_TYPE, flags, para, nullptr, 0);
  if (n <= 1) return {};
  std::wstring buf(n, L'\0');
  CertGetNameStringW(element_->ctx, CERT_NAME_ATTR_TYPE, flags, para, buf.data(), n);
  return std::u16string(win::U16(buf.c_str()));
}

bool CertContext::IntendedKeyUsage(uint8_t* out, size_t size) const {
  if (out != nullptr) std::memset(out, 0, size);
  if (!element_) return Fail(err::kEInvalidArg);
  if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING, element_->ctx->pCertInfo, win::Ptr(out),
                               static_cast<DWORD>(size))) {
    // No extension leaves the system's last error 0, as callers expect.
    return Fail(::GetLastError());
  }
  return true;
}

int CertContext::VerifyTimeValidity(const FileTime* when) const {
  // Our clock, so that a frozen test time counts here too.
  FILETIME ft = detail::ToFiletime(when != nullptr ? *when : GetSystemTimeAsFileTime());
  return static_cast<int>(CertVerifyTimeValidity(&ft, element_->ctx->pCertInfo));
}

bool CertContext::SameIssuerAndSerial(const CertContext& other) const {
  if (!element_ || !other.element_) return false;
  return CertCompareCertificate(X509_ASN_ENCODING, element_->ctx->pCertInfo,
                                other.element_->ctx->pCertInfo) != FALSE;
}

bool CertContext::GetProperty(uint32_t id, std::vector<uint8_t>* out) const {
  if (!element_ || out == nullptr) return Fail(err::kEInvalidArg);
  if (id == kCertKeyProvInfoPropId) {
    KeyProvInfo info;
    if (!GetKeyProvInfo(&info)) return false;
    *out = SerializeKeyProvInfo(info);
    return true;
  }
  if (id == kCertKeyContextPropId) {
    uintptr_t prov = 0;
    uint32_t slot = 0;
    if (!GetKeyContext(&prov, &slot)) return false;
    out->assign(12, 0);
    const uint64_t h = prov;
    for (int i = 0; i < 8; ++i) (*out)[i] = static_cast<uint8_t>(h >> (8 * i));
    for (int i = 0; i < 4; ++i) (*out)[8 + i] = static_cast<uint8_t>(slot >> (8 * i));
    return true;
  }
  return GetRaw(element_->ctx, id, out);
}

bool CertContext::SetProperty(uint32_t id, const std::vector<uint8_t>* value, uint32_t flags) {
  if (!element_ || id == 0) return Fail(err::kEInvalidArg);
  if (id == kCertKeyContextPropId) {
    if (value != nullptr) return Fail(err::kEInvalidArg);
    return SetKeyContext(nullptr, flags);
  }
  if (id == kCertKeyProvInfoPropId && value != nullptr) {
    KeyProvInfo info;
    if (!ParseKeyProvInfo(*value, &info)) return Fail(err::kEInvalidArg);
    return SetKeyProvInfo(&info, flags);
  }
  CRYPT_DATA_BLOB blob{};
  if (value != nullptr) {
    blob.cbData = static_cast<DWORD>(value->size());
    blob.pbData = const_cast<BYTE*>(value->data());
  }
  if (!CertSetCertificateContextProperty(element_->ctx, id, flags,
                                         value != nullptr ? &blob : nullptr)) {
    return win::FailWin();
  }
  SetLastError(0);
  return true;
}

std::vector<uint32_t> CertContext::PropertyIds() const {
  std::vector<uint32_t> ids;
  if (!element_) return ids;
  for (DWORD id = 0; (id = CertEnumCertificateContextProperties(element_->ctx, id)) != 0;) {
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool CertContext::GetKeyProvInfo(KeyProvInfo* out) const {
  if (!element_ || out == nullptr) return Fail(err::kEInvalidArg);
  std::vector<uint8_t> raw;
  if (!GetRaw(element_->ctx, CERT_KEY_PROV_INFO_PROP_ID, &raw)) return false;
  if (raw.size() < sizeof(CRYPT_KEY_PROV_INFO)) return Fail(err::kCryptENotFound);
  CRYPT_KEY_PROV_INFO kpi;
  std::memcpy(&kpi, raw.data(), sizeof kpi);
  KeyProvInfo k;
  if (kpi.pwszContainerName != nullptr) k.containerName = win::U16(kpi.pwszContainerName);
  if (kpi.pwszProvName != nullptr) k.provName = win::U16(kpi.pwszProvName);
  k.provType = kpi.dwProvType;
  k.flags = kpi.dwFlags;
  k.keySpec = kpi.dwKeySpec;
  *out = std::move(k);
  return true;
}

bool CertContext::SetKeyProvInfo(const KeyProvInfo* info, uint32_t flags) {
  if (!element_) return Fail(err::kEInvalidArg);
  if (info == nullptr) {
    if (!CertSetCertificateContextProperty(element_->ctx, CERT_KEY_PROV_INFO_PROP_ID, flags,
                                           nullptr)) {
      return win::FailWin();
    }
    SetLastError(0);
    return true;
  }
  std::wstring container(info->containerName.begin(), info->containerName.end());
  std::wstring provider(info->provName.begin(), info->provName.end());
  CRYPT_KEY_PROV_INFO kpi{};
  kpi.pwszContainerName = container.data();
  kpi.pwszProvName = provider.empty() ? nullptr : provider.data();
  kpi.dwProvType = info->provType;
  kpi.dwFlags = info->flags;
  kpi.dwKeySpec = info->keySpec;
  if (!CertSetCertificateContextProperty(element_->ctx, CERT_KEY_PROV_INFO_PROP_ID, flags, &kpi)) {
    return win::FailWin();
  }
  SetLastError(0);
  return true;
}

bool CertContext::GetKeyContext(uintptr_t* provider, uint32_t* keySpec) const {
  if (!element_) return Fail(err::kEInvalidArg);
  std::vector<uint8_t> raw;
  if (!GetRaw(element_->ctx, CERT_KEY_CONTEXT_PROP_ID, &raw)) return false;
  if (raw.size() < sizeof(CERT_KEY_CONTEXT)) return Fail(err::kCryptENotFound);
  CERT_KEY_CONTEXT kc;
  std::memcpy(&kc, raw.data(), sizeof kc);
  if (provider != nullptr) *provider = kc.hCryptProv;
  if (keySpec != nullptr) *keySpec = kc.dwKeySpec;
  return true;
}

bool CertContext::SetKeyContext(const CertKeyContext* context, uint32_t flags) {
  if (!element_) return Fail(err::kEInvalidArg);
  if (context == nullptr) {
    if (!GetKeyContext(nullptr, nullptr)) return false;
    if (!CertSetCertificateContextProperty(element_->ctx, CERT_KEY_CONTEXT_PROP_ID, flags,
                                           nullptr)) {
      return win::FailWin();
    }
    SetLastError(0);
    return true;
  }
  // The system releases the provider handle itself when the property goes,
  // so a caller's release function (which would do the same) never runs.
  // A caller without one keeps its handle: the property takes a reference
  // of its own.
  if (!context->release && !::CryptContextAddRef(context->provider, nullptr, 0)) {
    return win::FailWin();
  }
  CERT_KEY_CONTEXT kc{};
  kc.cbSize = sizeof kc;
  kc.hCryptProv = context->provider;
  kc.dwKeySpec = context->keySpec;
  if (!CertSetCertificateContextProperty(element_->ctx, CERT_KEY_CONTEXT_PROP_ID, flags, &kc)) {
    const DWORD code = ::GetLastError();
    if (!context->release) ::CryptReleaseContext(context->provider, 0);
    return Fail(code);
  }
  SetLastError(0);
  return true;
}

}  // namespace fw::plat
