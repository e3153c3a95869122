// Installing the certificate the authority issued for a pending key.
//
// The reply is Base64 text (PEM armour, CR, LF and spaces allowed) of a
// PKCS #7 message carrying the new certificate and usually its authorities'
// certificates, or of one bare certificate. Authority certificates go to the
// user's "ROOT" (self-issued; the platform asks the user first) or "CA"
// (keyCertSign) store; the last other certificate of the message is the
// end certificate. It is bound to the key container of the pending-key
// record (keygen.h) whose public key it carries and added to "MY". A
// certificate inside the message that does not decode is skipped.
#pragma once

#include <cstdint>
#include <string>

#include "base/error_pair.h"
#include "enroll/csp_context.h"
#include "platform/cert/cert_context.h"

namespace fw::enroll {

// AcceptPkcs7 installs a reply; returns the error code: 5906 (the registry
// cannot be written, or no key was ever generated), 5008 (not Base64), 5040
// (the message or its end certificate does not decode), 5060 (no end
// certificate), 5010 (no record has its key), 5206, 5203, 5211, 5201 (the
// binding or the personal store failed), with the system's code beside it.
// Authority certificates stay installed when a later step fails. The
// context's registryRoot is set to the records' path first.
int32_t AcceptPkcs7(CspContext& csp, ErrorPair& error, const std::string& text);

// InstallCaCertificate offers an authority certificate to its store: true
// when it is one (self-issued, or with keyCertSign in its key usage), whether
// or not the store took it (a declined root is simply not installed).
bool InstallCaCertificate(const plat::CertContext& cert);

// ConfirmRootCertificate asks the user whether a certificate may join the
// "ROOT" store (the root confirmation dialog with its subject, issuer,
// validity and SHA-1 thumbprint); true only for Yes. A dialog that cannot be
// shown (FWCAPI_DIALOGS=none) answers no. AcceptPkcs7 asks it for every new
// root while it runs.
bool ConfirmRootCertificate(const plat::CertContext& cert);

// InstallIssuedCertificate binds the end certificate to its pending key's
// container (key-provider information, key context and, for a provider
// whose name does not contain "Microsoft", the certificate stored beside the
// key) and adds it to "MY" with its common name as friendly name. True on
// success; otherwise the error pair says why.
bool InstallIssuedCertificate(const CspContext& csp, ErrorPair& error,
                              const plat::CertContext& cert);

}  // namespace fw::enroll
