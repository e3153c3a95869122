// ImportPfxToIE and QueryPfxInfo after their common start: the personal
// store gains the file's key-bearing certificates with their keys, or the
// file's key-bearing certificate becomes the engine's current certificate.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "platform/cert/cert_context.h"

namespace fw {

enum class PfxImportMode {
  kInstall,  // ImportPfxToIE: into "MY", keeping the keys
  kQuery,    // QueryPfxInfo: describe only, keeping nothing
};

// RunPfxImport does the work from the dialog on. The caller has cleared the
// error pair, dropped the signer (and, for kInstall, emptied the imported
// path and name) and checked protected mode. Sets and returns `errorCode`.
int32_t RunPfxImport(EngineState& s, PfxImportMode mode, Text folder, Text name,
                     SecretText password, int32_t flags, int32_t keyUsage);

// MeetsKeyUsage: every bit of `keyUsage` is set in the certificate's first
// key-usage byte (0 when it has no key-usage extension); 0 or a negative
// value asks for nothing.
bool MeetsKeyUsage(const plat::CertContext& cert, int32_t keyUsage);

}  // namespace fw
