/*
 * Builds a certificate chain by walking from the given certificate to its issuer until a
 * self-issued certificate, a missing or repeated issuer, or the length limit ends the walk.
 * Candidate issuers are gathered once into a pool, and each step picks one by name and then by
 * signature. Problems found on the way add up as bits in errorStatus while the call still returns
 * true, so a caller must read errorStatus to judge the chain.
 */
#include "platform/cert/cert_chain.h"

#include <openssl/x509.h>

#include "platform/cert/cert_internal.h"
#include "platform/core/last_error.h"

namespace fw::plat {
namespace {

constexpr size_t kMaxChainLength = 20;

bool IssuedBy(const CertContext& subject, const CertContext& issuer) {
  return subject.info().issuer.encoded == issuer.info().subject.encoded;
}

bool SignatureVerifies(const CertContext& subject, const CertContext& issuer) {
  X509* s = detail::NativeCertificate(subject);
  EVP_PKEY* key = X509_get0_pubkey(detail::NativeCertificate(issuer));
  return s != nullptr && key != nullptr && X509_verify(s, key) == 1;
}

bool Contains(const std::vector<CertContext>& list, const CertContext& c) {
  for (const CertContext& e : list) {
    if (e.encoded() == c.encoded()) return true;
  }
  return false;
}

}  // namespace

bool GetCertificateChain(const CertContext& cert, const FileTime* when,
                         const CertStoreHandle& additionalStore, CertChain* out) {
  if (out == nullptr || !cert.valid()) return Fail(err::kEInvalidArg);
  out->elements.clear();
  out->errorStatus = kCertTrustNoError;
  // The store and signature calls below may change the last error, so a built chain puts the
  // caller's value back at the end.
  const uint32_t saved = GetLastError();

  std::vector<CertContext> pool;
  if (additionalStore.valid()) pool = additionalStore.Certificates();
  CertStoreHandle ca = CertStoreHandle::OpenSystemStore("CA");
  CertStoreHandle root = CertStoreHandle::OpenSystemStore("ROOT");
  for (const CertStoreHandle* s : {&ca, &root}) {
    if (!s->valid()) continue;
    for (CertContext& c : s->Certificates()) pool.push_back(std::move(c));
  }
  // Kept apart from the pool: a self-signed certificate from the additional store can end a chain,
  // but only one found here avoids the untrusted-root bit.
  std::vector<CertContext> anchors =
      root.valid() ? root.Certificates() : std::vector<CertContext>();

  CertContext current = cert;
  while (true) {
    out->elements.push_back(current);
    if (current.VerifyTimeValidity(when) != 0) out->errorStatus |= kCertTrustIsNotTimeValid;
    if (IssuedBy(current, current)) {
      if (!SignatureVerifies(current, current)) out->errorStatus |= kCertTrustIsNotSignatureValid;
      if (!Contains(anchors, current)) out->errorStatus |= kCertTrustIsUntrustedRoot;
      break;
    }
    if (out->elements.size() >= kMaxChainLength) {
      out->errorStatus |= kCertTrustIsPartialChain;
      break;
    }
    CertContext issuer, fallback;
    for (const CertContext& candidate : pool) {
      if (!IssuedBy(current, candidate)) continue;
      if (SignatureVerifies(current, candidate)) {
        issuer = candidate;
        break;
      }
      // The first match by name alone is kept so that the walk can go on, marked with the
      // signature bit, when no candidate verifies.
      if (!fallback.valid()) fallback = candidate;
    }
    if (!issuer.valid() && fallback.valid()) {
      out->errorStatus |= kCertTrustIsNotSignatureValid;
      issuer = fallback;
    }
    if (!issuer.valid()) {
      out->errorStatus |= kCertTrustIsPartialChain;
      break;
    }
    // Without this check, A issued by B and B issued by A would be added in turn up to the length
    // limit.
    if (Contains(out->elements, issuer)) {
      out->errorStatus |= kCertTrustIsCyclic | kCertTrustIsPartialChain;
      break;
    }
    const CertInfo& ci = current.info();
    const CertInfo& ii = issuer.info();
    if (ci.notBefore < ii.notBefore || ii.notAfter < ci.notAfter) {
      out->errorStatus |= kCertTrustIsNotTimeNested;
    }
    current = issuer;
  }
  SetLastError(saved);
  return true;
}

}  // namespace fw::plat
