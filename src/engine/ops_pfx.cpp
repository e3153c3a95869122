// The PFX operations. Those not built yet answer 5004 ("not supported"),
// never a fake success.
#include "engine/capi_engine.h"
#include "pfx/pfx_import.h"

// The owned members' types must be complete where the signer is dropped;
// until the signing subsystem brings its classes, the engine's own
// stand-ins (the same definitions as in capi_engine.cpp).
#if __has_include("sign/signer_cache.h")
#include "sign/signer_cache.h"
#else
namespace fw {
class cSharedMemory {};
class SignerStoreHandle {};
}  // namespace fw
#endif

namespace fw {

using engine_detail::ArgText;
using engine_detail::NotSupported;
using engine_detail::NotSupportedText;

namespace {

// DropSigner leaves no signer selected, as every signer selection does
// first: the private-key handle belongs to the platform and is only
// forgotten; the signer's open store is closed.
void DropSigner(EngineState& s) {
  s.signerMedia = -1;
  s.signerCertHash.clear();
  s.signerCertFilePath.clear();
  s.signerCertFileName.clear();
  s.signerCertPasswd.Wipe();
  s.signerCertBytes.clear();
  s.signerProv = 0;
  s.signerStore.reset();
}

}  // namespace

int32_t CapiEngine::ChangePfxPasswd(plat::Bstr /*strPfxPath*/, plat::Bstr /*strPfxName*/,
                                    plat::Bstr /*strOldPass*/, plat::Bstr /*strNewPass*/,
                                    int32_t /*dwFlags*/) {
  return NotSupported(s_);
}

int32_t CapiEngine::ChangePfxPasswdEx(plat::Bstr /*strPfxPath*/, plat::Bstr /*strPfxName*/,
                                      plat::Bstr /*strOldPass*/, plat::Bstr /*strNewPass*/,
                                      int32_t /*dwPort*/, int32_t /*dwFlags*/) {
  return NotSupported(s_);
}

int32_t CapiEngine::QueryPfxInfo(plat::Bstr strPfxPath, plat::Bstr strPfxName, plat::Bstr strPasswd,
                                 int32_t dwFlags, int32_t dwKeyUsage) {
  s_.ClearErrors();
  DropSigner(s_);
  Text folder = ArgText(strPfxPath);
  Text name = ArgText(strPfxName);
  SecretText password(ArgText(strPasswd));
  if (s_.protectedMode) return s_.errorCode = ec::kProtectedMode;
  return RunPfxImport(s_, PfxImportMode::kQuery, std::move(folder), std::move(name),
                      std::move(password), dwFlags, dwKeyUsage);
}

int32_t CapiEngine::ImportPfxToIE(plat::Bstr strPfxPath, plat::Bstr strPfxName,
                                  plat::Bstr strPasswd, int32_t dwFlags, int32_t dwKeyUsage) {
  s_.ClearErrors();
  DropSigner(s_);
  s_.importedPfxFilePath.clear();
  s_.importedPfxFileName.clear();
  Text folder = ArgText(strPfxPath);
  Text name = ArgText(strPfxName);
  SecretText password(ArgText(strPasswd));
  if (s_.protectedMode) return s_.errorCode = ec::kProtectedMode;
  return RunPfxImport(s_, PfxImportMode::kInstall, std::move(folder), std::move(name),
                      std::move(password), dwFlags, dwKeyUsage);
}

int32_t CapiEngine::ExportPfxFromIE(plat::Bstr /*strSubject*/, plat::Bstr /*strPfxPath*/,
                                    plat::Bstr /*strPassword*/, int32_t /*dwFlags*/,
                                    int32_t /*dwKeyUsage*/) {
  return NotSupported(s_);
}

plat::Bstr CapiEngine::ExportMobileFromPfx(plat::Bstr /*strPfxPath*/, plat::Bstr /*strPfxName*/,
                                           plat::Bstr /*strPasswd*/, int32_t /*dwFlags*/,
                                           int32_t /*dwKeyUsage*/) {
  return NotSupportedText(s_);
}

plat::Bstr CapiEngine::ExportMobileFromIE(plat::Bstr /*strSubject*/, plat::Bstr /*strPasswd*/,
                                          int32_t /*dwFlags*/, int32_t /*dwKeyUsage*/) {
  return NotSupportedText(s_);
}

}  // namespace fw
