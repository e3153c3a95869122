// EngineState: every field of the engine, shared by the engine's operations
// and the subsystems that do their work.
//
// Texts are byte strings in the process's ANSI code page. Subsystems receive
// the state by reference and set the error pair; only CapiEngine creates and
// destroys it (its destructor lives with the engine, where every owned type
// is complete).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/secret_text.h"
#include "engine/csp_context.h"
#include "platform/cert/cert_context.h"
#include "platform/host/host.h"

namespace fw {

using Text = std::string;

// Owned by the signer cache (signing subsystem) and the signer's open store.
class cSharedMemory;
class SignerStoreHandle;

struct EngineState {
  EngineState();
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  // DropSigner leaves no signer selected, as every signer selection and the
  // PFX import and query do first: the signer's open store is closed and the
  // private-key handle, which belongs to the platform, is only forgotten.
  void DropSigner();

  // Clear sets the error pair of the common frame.
  void ClearErrors() {
    errorCode = 0;
    capiErrorCode = 0;
  }

  int32_t errorCode = 0;
  uint32_t capiErrorCode = 0;
  plat::OsVersionInfo osVersionInfo;
  CspContext csp;
  Text homePath;
  int32_t signerMedia = -1;
  Text signerCertHash;
  std::vector<uint8_t> signerCertBytes;
  SecretText signerCertPasswd;
  Text signerCertFilePath;
  Text signerCertFileName;
  int32_t passwdMinLength = 0;
  int32_t passwdMaxLength = 16;
  // The personal store as GetIECertCount saw it: one context of no store per
  // certificate, decoded once for every reader that follows.
  std::vector<plat::CertContext> storeSnapshot;
  Text importedPfxFilePath;
  Text importedPfxFileName;
  Text exportedPfxFilePath;
  Text exportedPfxFileName;
  Text defaultPfxFileName;
  Text csrForSign;
  Text csrForEncrypt;
  std::unique_ptr<cSharedMemory> signerCache;
  bool protectedMode = false;
  std::unique_ptr<SignerStoreHandle> signerStore;
  uintptr_t signerProv = 0;
};

}  // namespace fw
