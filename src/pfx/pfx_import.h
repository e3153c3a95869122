// ImportPfxToIE and QueryPfxInfo after their common start: the personal
// store gains the file's key-bearing certificates with their keys, or the
// file's key-bearing certificate becomes the engine's current certificate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_pair.h"
#include "base/secret_text.h"
#include "pfx/pfx_state.h"
#include "platform/cert/cert_context.h"

namespace fw {

enum class PfxImportMode {
  kInstall,  // ImportPfxToIE: into "MY", keeping the keys
  kQuery,    // QueryPfxInfo: describe only, keeping nothing
};

// What an import or query leaves for the engine to record.
struct PfxImportOutcome {
  // The encodings of the accepted certificates, one after the other: the
  // engine's new current certificate.
  std::vector<uint8_t> certBytes;
  // The folder and name of the file, set when a certificate was accepted:
  // the imported file's (kInstall) or the signer's file (kQuery).
  bool accepted = false;
  std::string folder;
  std::string name;
};

// RunPfxImport does the work from the dialog on (the dialog gets the
// password range of `pfx`). The engine has cleared the error pair, dropped
// the signer (and, for kInstall, emptied the imported path and name) and
// checked protected mode. Sets and returns errorCode.
int32_t RunPfxImport(ErrorPair& err, const PfxState& pfx, PfxImportMode mode, std::string folder,
                     std::string name, SecretText password, int32_t flags, int32_t keyUsage,
                     PfxImportOutcome* out);

// MeetsKeyUsage: every bit of `keyUsage` is set in the certificate's first
// key-usage byte (0 when it has no key-usage extension); 0 or a negative
// value asks for nothing.
bool MeetsKeyUsage(const plat::CertContext& cert, int32_t keyUsage);

// HasPrivateKey: the certificate's private key can be acquired (the handle
// stays in the certificate's cache; one the caller would own is freed).
bool HasPrivateKey(const plat::CertContext& cert);

}  // namespace fw
