// Certificate chains with the platform's trust-status bits.
//
// A chain runs from the end certificate up through its issuers to a
// self-signed root. Issuers are looked up by name (the issuer's subject equal
// to the certificate's issuer) in the additional store, then the current
// user's "CA" and "ROOT" stores; among several candidates the first whose key
// verifies the certificate's signature is taken. A root is trusted when the
// "ROOT" store holds it. Revocation is not checked.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cert/cert_context.h"
#include "platform/cert/cert_store.h"
#include "platform/core/filetime.h"

namespace fw::plat {

// Error bits of a chain's trust status.
inline constexpr uint32_t kCertTrustNoError = 0x0;
inline constexpr uint32_t kCertTrustIsNotTimeValid = 0x1;
// A certificate's validity does not lie within its issuer's.
inline constexpr uint32_t kCertTrustIsNotTimeNested = 0x2;
// Never set here: this platform checks no revocation.
inline constexpr uint32_t kCertTrustIsRevoked = 0x4;
inline constexpr uint32_t kCertTrustIsNotSignatureValid = 0x8;
// Never set for an empty usage list, the only one callers pass.
inline constexpr uint32_t kCertTrustIsNotValidForUsage = 0x10;
inline constexpr uint32_t kCertTrustIsUntrustedRoot = 0x20;
inline constexpr uint32_t kCertTrustIsCyclic = 0x80;
inline constexpr uint32_t kCertTrustIsPartialChain = 0x10000;

struct CertChain {
  std::vector<CertContext> elements;  // the end certificate first
  uint32_t errorStatus = kCertTrustNoError;
};

// GetCertificateChain builds the chain of `cert` as of `when` (null: now).
// `additionalStore` may be an invalid handle. Fails (E_INVALIDARG) only for
// an invalid certificate; an untrusted or incomplete chain is a chain with
// error bits.
bool GetCertificateChain(const CertContext& cert, const FileTime* when,
                         const CertStoreHandle& additionalStore, CertChain* out);

}  // namespace fw::plat
