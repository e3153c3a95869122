#include "platform/cert/cert_context.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "crypto/digest.h"
#include "der/der.h"
#include "platform/cert/cert_internal.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/der.h"
#include "platform/core/last_error.h"

namespace fw::plat {
namespace detail {

// The holder is kept in a shared_ptr, so the callback runs once, when the last reference to the
// key context goes. Without a callback the provider handle is left open.
KeyContextHolder::~KeyContextHolder() {
  if (context.release) context.release(context.provider);
}

namespace {

// Writes *out only when all n bytes are digits, which lets ParseTime keep its default of 0 for
// absent seconds. The caller must have checked that n bytes are there.
bool Digits(const uint8_t* p, size_t n, int* out) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *out = v;
  return true;
}

// ParseTime reads a UTCTime or GeneralizedTime (seconds, fractions and
// offsets optional; a time without zone is taken as UTC).
bool ParseTime(const der::Element& e, FileTime* out) {
  const uint8_t* p = e.content;
  size_t n = e.length;
  size_t i = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (e.tag == der::kUtcTime) {
    // Ten bytes cover yyMMddHHmm, so the fixed reads below stay inside the element. The form with
    // a four-digit year needs twelve for the same reason.
    if (n < 10 || !Digits(p, 2, &year)) return false;
    // Two-digit years fall between 1950 and 2049: 49 gives 2049 and 50 gives 1950.
    year += year < 50 ? 2000 : 1900;
    i = 2;
  } else if (e.tag == der::kGeneralizedTime) {
    if (n < 12 || !Digits(p, 4, &year)) return false;
    i = 4;
  } else {
    return false;
  }
  if (!Digits(p + i, 2, &month) || !Digits(p + i + 2, 2, &day) || !Digits(p + i + 4, 2, &hour) ||
      !Digits(p + i + 6, 2, &minute)) {
    return false;
  }
  i += 8;
  if (i + 2 <= n && Digits(p + i, 2, &second)) i += 2;
  uint64_t fractionTicks = 0;
  if (i < n && (p[i] == '.' || p[i] == ',')) {
    ++i;
    // The first digit counts tenths of a second and each next one a tenth of that, so .25 adds two
    // tenths and five hundredths. Once scale has dropped to 0, further digits are consumed but add
    // nothing.
    uint64_t scale = kTicksPerSecond / 10;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      fractionTicks += (p[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  int64_t offsetMinutes = 0;
  if (i < n && p[i] == 'Z') {
    ++i;
  } else if (i < n && (p[i] == '+' || p[i] == '-')) {
    int oh = 0, om = 0;
    if (i + 5 > n || !Digits(p + i + 1, 2, &oh) || !Digits(p + i + 3, 2, &om)) return false;
    offsetMinutes = (oh * 60 + om) * (p[i] == '+' ? 1 : -1);
    i += 5;
  }
  // Leftover bytes, such as a single seconds digit or text after the zone, make the time
  // unreadable.
  if (i != n) return false;
  if (second == 60) second = 59;  // a leap second counts as the second before it
  SystemTime st;
  st.year = static_cast<uint16_t>(year);
  st.month = static_cast<uint16_t>(month);
  st.day = static_cast<uint16_t>(day);
  st.hour = static_cast<uint16_t>(hour);
  st.minute = static_cast<uint16_t>(minute);
  st.second = static_cast<uint16_t>(second);
  FileTime ft;
  if (!SystemTimeToFileTime(st, &ft)) return false;
  // The offset tells how far local time runs ahead of UTC, so it is subtracted: 1200+0100 becomes
  // 11:00 UTC. The signed type lets a result before the FILETIME epoch show up as negative and be
  // refused.
  int64_t ticks = static_cast<int64_t>(ft.ticks + fractionTicks) -
                  offsetMinutes * 60 * static_cast<int64_t>(kTicksPerSecond);
  if (ticks < 0) return false;
  out->ticks = static_cast<uint64_t>(ticks);
  return true;
}

// OidOk is true for an OBJECT IDENTIFIER that has a dotted form.
bool OidOk(const der::Element& oid) {
  return oid.length != 0 && fw::der::OidValid({oid.content, oid.length});
}

// The readers below either fill a CertInfo (kFill) or only check the bytes
// (a certificate being added, whose fields are read when first asked for):
// one reader for both, so a check takes exactly what a decode takes.
template <bool kFill>
bool ParseAlgorithm(const der::Element& seq, std::string* oid, CertBytes* params) {
  der::Reader r(seq);
  der::Element o;
  if (!r.Expect(der::kOid, &o)) return false;
  if constexpr (!kFill) {
    return OidOk(o);
  } else {
    *oid = der::OidToString(o.content, o.length);
    if (oid->empty()) return false;
    if (params != nullptr) {
      *params = CertBytes();
      der::Element p;
      if (!r.AtEnd() && r.Next(&p)) *params = CertBytes(p.begin, p.size);
    }
    return true;
  }
}

template <bool kFill>
bool ParseExtensions(const der::Element& wrapper, std::vector<CertExtension>* out) {
  der::Reader w(wrapper);
  der::Element seq;
  if (!w.Expect(der::kSequence, &seq)) return false;
  der::Reader r(seq);
  while (!r.AtEnd()) {
    der::Element ext, oid, value;
    if (!r.Expect(der::kSequence, &ext)) return false;
    der::Reader e(ext);
    if (!e.Expect(der::kOid, &oid)) return false;
    CertExtension x;
    if constexpr (kFill) {
      x.oid = der::OidToString(oid.content, oid.length);
      if (x.oid.empty()) return false;
    } else if (!OidOk(oid)) {
      return false;
    }
    if (e.PeekTag() == der::kBoolean) {
      der::Element b;
      if (!e.Next(&b)) return false;
      x.critical = b.length == 1 && b.content[0] != 0;
    }
    if (!e.Expect(der::kOctetString, &value)) return false;
    if constexpr (kFill) {
      x.value = CertBytes(value.content, value.length);
      out->push_back(std::move(x));
    }
  }
  return true;
}

// ValidUtf8 follows the usual rules: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(CertBytes s) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = s[i];
    size_t n = b < 0x80             ? 1
               : (b & 0xE0) == 0xC0 ? 2
               : (b & 0xF0) == 0xE0 ? 3
               : (b & 0xF8) == 0xF0 ? 4
                                    : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The mask strips the length marker from the lead byte. E2 82 AC has n = 3 and starts with 2,
    // then grows to 0x82 and to 0x20AC, the euro sign.
    uint32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      c = c << 6 | (s[i + k] & 0x3F);
    }
    // The smallest code point that needs each length, indexed by n. C0 80 decodes to 0, which is
    // below 0x80 for two bytes, so the overlong form is refused.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    i += n;
  }
  return true;
}

// ConvertibleValue: a string value of a name can be read as text. A name
// whose UTF8String, BMPString or UniversalString is malformed makes the
// whole certificate unreadable, as it is for the platform's certificate
// decoder.
bool ConvertibleValue(uint8_t tag, CertBytes value) {
  return !((tag == der::kUtf8String && !ValidUtf8(value)) ||
           (tag == der::kBmpString && value.size() % 2 != 0) ||
           (tag == der::kUniversalString && value.size() % 4 != 0));
}

bool ConvertibleName(const CertName& name) {
  for (const Rdn& rdn : name.rdns) {
    for (const NameAttribute& a : rdn) {
      if (!ConvertibleValue(a.valueTag, a.value)) return false;
    }
  }
  return true;
}

// ParseName reads the issuer or the subject.
template <bool kFill>
bool ParseName(const der::Element& e, CertName* name) {
  if constexpr (!kFill) {
    return CheckNameInPlace(e.begin, e.size, ConvertibleValue);
  } else {
    return DecodeNameInPlace(e.begin, e.size, name) && ConvertibleName(*name);
  }
}

// ParseCertificate fills `info` from the certificate's DER (kFill; without
// it, `info` is not touched and may be null); false with the CryptoAPI code
// in `*error`.
template <bool kFill>
bool ParseCertificate(const der::Element& cert, CertInfo* info, uint32_t* error) {
  *error = err::kCryptEAsn1BadTag;
  der::Reader c(cert);
  der::Element tbs, sigAlg, sig;
  if (!c.Expect(der::kSequence, &tbs) || !c.Expect(der::kSequence, &sigAlg) ||
      !c.Expect(der::kBitString, &sig)) {
    *error = c.error();
    return false;
  }
  CertInfo* out = kFill ? info : nullptr;
  if constexpr (kFill) out->toBeSigned = CertBytes(tbs.begin, tbs.size);
  der::Reader t(tbs);
  der::Element e;
  if (t.PeekTag() == 0xA0) {
    der::Element v, vi;
    if (!t.Next(&v)) return false;
    der::Reader vr(v);
    if (!vr.Expect(der::kInteger, &vi) || vi.length != 1) return false;
    if constexpr (kFill) out->version = vi.content[0];
  }
  if (!t.Expect(der::kInteger, &e) || e.length == 0) return false;
  if constexpr (kFill) {
    out->serialNumber.assign(e.content, e.content + e.length);
    std::reverse(out->serialNumber.begin(), out->serialNumber.end());
  }
  if (!t.Expect(der::kSequence, &e) ||
      !ParseAlgorithm<kFill>(e, kFill ? &out->signatureAlgorithm : nullptr, nullptr)) {
    return false;
  }
  if (!t.Expect(der::kSequence, &e) || !ParseName<kFill>(e, kFill ? &out->issuer : nullptr)) {
    return false;
  }
  der::Element validity, nb, na;
  if (!t.Expect(der::kSequence, &validity)) return false;
  der::Reader vr(validity);
  FileTime notBefore, notAfter;
  if (!vr.Next(&nb) || !vr.Next(&na) || !ParseTime(nb, kFill ? &out->notBefore : &notBefore) ||
      !ParseTime(na, kFill ? &out->notAfter : &notAfter)) {
    return false;
  }
  if (!t.Expect(der::kSequence, &e) || !ParseName<kFill>(e, kFill ? &out->subject : nullptr)) {
    return false;
  }
  der::Element spki, alg, key;
  if (!t.Expect(der::kSequence, &spki)) return false;
  if constexpr (kFill) out->subjectPublicKeyInfo = CertBytes(spki.begin, spki.size);
  der::Reader sr(spki);
  if (!sr.Expect(der::kSequence, &alg) ||
      !ParseAlgorithm<kFill>(alg, kFill ? &out->publicKeyAlgorithm : nullptr,
                             kFill ? &out->publicKeyParameters : nullptr) ||
      !sr.Expect(der::kBitString, &key) || key.length < 1) {
    return false;
  }
  if constexpr (kFill) out->publicKey = CertBytes(key.content + 1, key.length - 1);
  while (!t.AtEnd()) {
    if (!t.Next(&e)) return false;
    if (e.tag == 0xA3 && !ParseExtensions<kFill>(e, kFill ? &out->extensions : nullptr)) {
      return false;
    }
  }
  *error = 0;
  return true;
}

// The caller must provide room for the full digest at out: 20 bytes for SHA-1, 16 for MD5.
void Digest(const EVP_MD* md, const std::vector<uint8_t>& data, uint8_t* out) {
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
}

// The thumbprint, with the system's own SHA-1 (one call, no digest object
// to fetch and set up per certificate).
void Sha1(std::span<const uint8_t> data, std::array<uint8_t, 20>* out) {
  fw::crypto::Sha1Context sha1;
  sha1.Update(data.data(), data.size());
  sha1.Final(out->data());
}

// Outer reads the certificate's outer SEQUENCE from DER bytes: false with
// the last error set when there is none.
bool Outer(const uint8_t* data, size_t size, der::Element* cert) {
  if (data == nullptr || size == 0) return Fail(err::kEInvalidArg);
  der::Reader top(data, size);
  if (!top.Expect(der::kSequence, cert)) return Fail(top.error());
  return true;
}

// Read reads the certificate `cert` with ParseCertificate<kFill>: false with
// its error as the last error.
template <bool kFill>
bool Read(const der::Element& cert, CertInfo* info) {
  uint32_t error = 0;
  if (!ParseCertificate<kFill>(cert, info, &error)) {
    return Fail(error != 0 ? error : err::kCryptEAsn1BadTag);
  }
  return true;
}

}  // namespace

std::shared_ptr<const DecodedCert> DecodeCertificate(const uint8_t* data, size_t size) {
  der::Element cert;
  if (!Outer(data, size, &cert)) return nullptr;
  // The fields are read from the decoded certificate's own copy of the
  // bytes (of the outer SEQUENCE), which their views point into.
  auto decoded = std::make_shared<DecodedCert>();
  decoded->encoded = cert.Bytes();
  der::Reader own(decoded->encoded.data(), decoded->encoded.size());
  der::Element ownCert;
  own.Expect(der::kSequence, &ownCert);
  auto info = std::make_unique<CertInfo>();
  if (!Read<true>(ownCert, info.get())) return nullptr;
  Sha1(decoded->encoded, &decoded->sha1);
  decoded->info_ = std::move(info);
  std::call_once(decoded->infoOnce_, [] {});
  SetLastError(0);
  return decoded;
}

bool CheckCertificate(const uint8_t* data, size_t size, std::span<const uint8_t>* own,
                      std::array<uint8_t, 20>* sha1) {
  der::Element cert;
  if (!Outer(data, size, &cert) || !Read<false>(cert, nullptr)) return false;
  *own = std::span<const uint8_t>(cert.begin, cert.size);
  Sha1(*own, sha1);
  SetLastError(0);
  return true;
}

std::shared_ptr<const DecodedCert> CheckedCertificate(const uint8_t* data, size_t size) {
  std::span<const uint8_t> own;
  std::array<uint8_t, 20> sha1{};
  if (!CheckCertificate(data, size, &own, &sha1)) return nullptr;
  auto checked = std::make_shared<DecodedCert>();
  checked->encoded.assign(own.begin(), own.end());
  checked->sha1 = sha1;
  return checked;
}

std::shared_ptr<const DecodedCert> StoredCertificate(const uint8_t* data, size_t size,
                                                     const uint8_t* sha1, size_t sha1Size) {
  if (data == nullptr || size == 0 || sha1Size != 20) return nullptr;
  der::Reader top(data, size);
  der::Element cert;
  if (!top.Expect(der::kSequence, &cert) || cert.size != size) return nullptr;
  auto stored = std::make_shared<DecodedCert>();
  stored->encoded.assign(data, data + size);
  std::copy(sha1, sha1 + 20, stored->sha1.begin());
  return stored;
}

const CertInfo& DecodedCert::Info() const {
  std::call_once(infoOnce_, [this] {
    auto info = std::make_unique<CertInfo>();
    der::Reader top(encoded.data(), encoded.size());
    der::Element cert;
    uint32_t error = 0;
    if (!top.Expect(der::kSequence, &cert) || !ParseCertificate<true>(cert, info.get(), &error)) {
      info = std::make_unique<CertInfo>();
    }
    info_ = std::move(info);
  });
  return *info_;
}

x509_st* DecodedCert::Native() const {
  // The OpenSSL object is built on first use and exactly once, even when several threads ask. If
  // OpenSSL refuses the bytes, the pointer stays null and the decoding is not tried again.
  std::call_once(nativeOnce_, [this] {
    // d2i_X509 advances the pointer it is given, so it gets a local one.
    const unsigned char* p = encoded.data();
    x509_.reset(d2i_X509(nullptr, &p, static_cast<long>(encoded.size())));
  });
  return x509_.get();
}

// The result still belongs to the decoded certificate: callers must not free it or use it after
// the certificate is gone. It is null for an invalid context or when OpenSSL cannot decode the
// bytes.
x509_st* NativeCertificate(const CertContext& cert) {
  return cert.valid() ? cert.element()->Resolve().cert->Native() : nullptr;
}

}  // namespace detail

using detail::CertElement;

// The context holds a strong reference to the store state, while the element refers to its store
// only weakly; a store therefore stays alive as long as a context carries it.
CertContext::CertContext(std::shared_ptr<CertElement> element,
                         std::shared_ptr<detail::StoreState> store)
    : element_(std::move(element)), store_(std::move(store)) {}

CertContext CertContext::FromEncoded(const uint8_t* data, size_t size) {
  auto decoded = detail::DecodeCertificate(data, size);
  if (decoded == nullptr) return CertContext();
  auto element = std::make_shared<CertElement>();
  element->cert = std::move(decoded);
  return CertContext(std::move(element));
}

// The copy shares the immutable decoded certificate but gets its own element, so properties, the
// key context and store membership do not come along, and setting properties on it leaves the
// original alone.
CertContext CertContext::FreshCopy() const {
  if (!element_) return CertContext();
  auto element = std::make_shared<CertElement>();
  element->cert = element_->Resolve().cert;
  return CertContext(std::move(element));
}

CertContext CertContext::DecodedCopy() const {
  if (!element_) return CertContext();
  const detail::DecodedCert& cert = *element_->Resolve().cert;
  auto element = std::make_shared<CertElement>();
  element->cert = detail::StoredCertificate(cert.encoded.data(), cert.encoded.size(),
                                            cert.sha1.data(), cert.sha1.size());
  if (element->cert == nullptr) element->cert = element_->Resolve().cert;
  return CertContext(std::move(element));
}

void CertContext::Reset() {
  element_.reset();
  store_.reset();
}

bool CertContext::SameElement(const CertContext& other) const {
  // This compares identity, not content: two contexts decoded separately from the same bytes
  // differ, and two empty contexts are not the same element either.
  return element_ != nullptr && element_ == other.element_;
}

// The context must be valid here and in info(), as neither checks for a missing element. The
// returned reference lives only as long as the decoded certificate.
const std::vector<uint8_t>& CertContext::encoded() const {
  return element_->Resolve().cert->encoded;
}

const CertInfo& CertContext::info() const { return element_->Resolve().cert->Info(); }

CertStoreHandle CertContext::store() const {
  if (!element_) return CertStoreHandle();
  return CertStoreHandle(element_->store.lock());
}

// Looks at the element itself without Resolve(), since the question is about the link and not
// about its target.
bool CertContext::IsLink() const { return element_ && element_->linkTarget != nullptr; }

std::u16string CertContext::NameStringW(bool issuer, uint32_t strType) const {
  if (!element_) return {};
  return NameToStrW(issuer ? info().issuer : info().subject, strType);
}

std::u16string CertContext::NameAttrStringW(std::string_view oid, bool issuer) const {
  if (!element_) return {};
  const CertInfo& ci = info();
  const CertName& name = issuer ? ci.issuer : ci.subject;
  if (const NameAttribute* a = FindRdnAttr(name, oid)) return RdnValueToWide(*a);
  // The alternative name is consulted only when the name has no parts at all; a name that merely
  // lacks the attribute gives an empty string.
  if (!name.rdns.empty()) return {};
  // An empty name: the first directoryName of the alternative name extension.
  const CertExtension* alt = ci.FindExtension(issuer ? "2.5.29.18" : "2.5.29.17");
  if (alt == nullptr) return {};
  der::Reader top(alt->value.data(), alt->value.size());
  der::Element seq;
  if (!top.Expect(der::kSequence, &seq)) return {};
  der::Reader names(seq);
  der::Element gn;
  while (names.Next(&gn)) {
    // Context tag 4 marks a directoryName, whose content is a complete Name. The first one
    // decides: if it lacks the attribute, later ones are not tried.
    if (gn.tag != 0xA4) continue;
    CertName dir;
    if (!DecodeName(gn.content, gn.length, &dir)) return {};
    const NameAttribute* a = FindRdnAttr(dir, oid);
    return a != nullptr ? RdnValueToWide(*a) : std::u16string();
  }
  return {};
}

bool CertContext::IntendedKeyUsage(uint8_t* out, size_t size) const {
  if (out != nullptr) std::memset(out, 0, size);
  if (!element_) return Fail(err::kEInvalidArg);
  const CertExtension* ku = info().FindExtension("2.5.29.15");
  if (ku == nullptr) {
    // The last error tells the two kinds of false apart: 0 means that the certificate has no key
    // usage extension, any other code that the call failed.
    SetLastError(0);
    return false;
  }
  der::Reader r(ku->value.data(), ku->value.size());
  der::Element bits;
  if (!r.Expect(der::kBitString, &bits) || bits.length < 1) return Fail(err::kCryptEAsn1BadTag);
  // The leading count of unused bits is skipped. The encoding 03 02 05 A0 has length 2 and content
  // 05 A0, so out[0] becomes A0 and the rest of the buffer stays zero.
  for (size_t i = 0; i + 1 < bits.length && i < size; ++i) out[i] = bits.content[i + 1];
  return true;
}

int CertContext::VerifyTimeValidity(const FileTime* when) const {
  FileTime t = when != nullptr ? *when : GetSystemTimeAsFileTime();
  const CertInfo& ci = info();
  // Both limits are inclusive: a time equal to notBefore or notAfter counts as valid. The result
  // is -1 before the period, 1 after it and 0 within it.
  if (t < ci.notBefore) return -1;
  if (t > ci.notAfter) return 1;
  return 0;
}

// Issuer and serial number together identify a certificate under X.509. The names are compared as
// encoded bytes, so the same text in another string type does not match.
bool CertContext::SameIssuerAndSerial(const CertContext& other) const {
  if (!element_ || !other.element_) return false;
  return info().issuer.encoded == other.info().issuer.encoded &&
         info().serialNumber == other.info().serialNumber;
}

bool CertContext::GetProperty(uint32_t id, std::vector<uint8_t>* out) const {
  if (!element_ || out == nullptr) return Fail(err::kEInvalidArg);
  CertElement& e = element_->Resolve();
  // The key context lives outside the property map and is flattened on request: bytes 0 to 7 hold
  // the provider handle and 8 to 11 the key slot, low byte first. A key slot of 1 gives 01 00 00
  // 00.
  if (id == kCertKeyContextPropId) {
    if (!e.keyContext) return Fail(err::kCryptENotFound);
    out->assign(12, 0);
    uint64_t h = e.keyContext->context.provider;
    for (int i = 0; i < 8; ++i) (*out)[i] = static_cast<uint8_t>(h >> (8 * i));
    for (int i = 0; i < 4; ++i)
      (*out)[8 + i] = static_cast<uint8_t>(e.keyContext->context.keySpec >> (8 * i));
    return true;
  }
  auto it = e.props.find(id);
  if (it == e.props.end()) {
    // Hashes are computed on first request and cached in the element, in memory only. A value
    // already in the map takes precedence, and PropertyIds lists a hash only once it is there.
    if (id == kCertSha1HashPropId) {
      it =
          e.props.emplace(id, std::vector<uint8_t>(e.cert->sha1.begin(), e.cert->sha1.end())).first;
    } else if (id == kCertMd5HashPropId) {
      std::vector<uint8_t> md5(16);
      detail::Digest(EVP_md5(), e.cert->encoded, md5.data());
      it = e.props.emplace(id, std::move(md5)).first;
    } else {
      return Fail(err::kCryptENotFound);
    }
  }
  *out = it->second;
  return true;
}

bool CertContext::SetProperty(uint32_t id, const std::vector<uint8_t>* value, uint32_t flags) {
  if (!element_ || id == 0) return Fail(err::kEInvalidArg);
  // Raw bytes cannot carry the release callback of a key context, so this id accepts only removal;
  // a new key context has to go through SetKeyContext.
  if (id == kCertKeyContextPropId) {
    if (value != nullptr) return Fail(err::kEInvalidArg);
    return SetKeyContext(nullptr, flags);
  }
  CertElement& e = element_->Resolve();
  if ((flags & kCertSetPropertyInhibitPersistFlag) == 0) {
    if (auto store = e.store.lock(); store && store->persistent && e.rowId != 0) {
      // The stored copy is written before the one in memory, so a failed write leaves the element
      // as it was. Elements without a persistent store or a row, and calls with the inhibit flag,
      // change memory only.
      if (!detail::PersistProperty(*store, e.rowId, id, value)) return false;
    }
  }
  if (value == nullptr) {
    // Removing a property that is not set also succeeds, unlike removing an absent key context.
    e.props.erase(id);
  } else {
    e.props[id] = *value;
  }
  SetLastError(0);
  return true;
}

std::vector<uint32_t> CertContext::PropertyIds() const {
  std::vector<uint32_t> ids;
  if (!element_) return ids;
  const CertElement& e = element_->Resolve();
  for (const auto& [id, v] : e.props) ids.push_back(id);
  if (e.keyContext) ids.push_back(kCertKeyContextPropId);
  // The key context id is appended after the map's ids, so the sort puts it in its place.
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool CertContext::GetKeyProvInfo(KeyProvInfo* out) const {
  std::vector<uint8_t> bytes;
  if (!GetProperty(kCertKeyProvInfoPropId, &bytes)) return false;
  // Stored bytes that do not parse are reported like a missing property, so callers have one case
  // to handle.
  if (!ParseKeyProvInfo(bytes, out)) return Fail(err::kCryptENotFound);
  return true;
}

bool CertContext::SetKeyProvInfo(const KeyProvInfo* info, uint32_t flags) {
  if (info == nullptr) return SetProperty(kCertKeyProvInfoPropId, nullptr, flags);
  std::vector<uint8_t> bytes = SerializeKeyProvInfo(*info);
  return SetProperty(kCertKeyProvInfoPropId, &bytes, flags);
}

bool CertContext::GetKeyContext(uintptr_t* provider, uint32_t* keySpec) const {
  if (!element_) return Fail(err::kEInvalidArg);
  const CertElement& e = element_->Resolve();
  if (!e.keyContext) return Fail(err::kCryptENotFound);
  if (provider != nullptr) *provider = e.keyContext->context.provider;
  if (keySpec != nullptr) *keySpec = e.keyContext->context.keySpec;
  return true;
}

// The key context is held in memory and never written to a persistent store, which is why the
// flags have no effect.
bool CertContext::SetKeyContext(const CertKeyContext* context, uint32_t /*flags*/) {
  if (!element_) return Fail(err::kEInvalidArg);
  CertElement& e = element_->Resolve();
  if (context == nullptr) {
    if (!e.keyContext) return Fail(err::kCryptENotFound);
    e.keyContext.reset();
  } else {
    // Replacing the holder drops this element's reference to the old one, whose destructor may
    // then release the old provider handle. The new holder takes over the release duty when the
    // context has a callback.
    e.keyContext = std::make_shared<detail::KeyContextHolder>(*context);
  }
  SetLastError(0);
  return true;
}

}  // namespace fw::plat
