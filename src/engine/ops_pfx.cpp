// The PFX operations. Those not built yet answer 5004 ("not supported"),
// never a fake success.
#include "engine/capi_engine.h"
#include "pfx/pfx_import.h"

namespace fw {

using engine_detail::ArgSecret;
using engine_detail::ArgText;
using engine_detail::NotSupported;
using engine_detail::NotSupportedText;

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
  s_.DropSigner();
  Text folder = ArgText(strPfxPath);
  Text name = ArgText(strPfxName);
  SecretText password = ArgSecret(strPasswd);
  if (s_.protectedMode) return s_.errorCode = ec::kProtectedMode;
  return RunPfxImport(s_, PfxImportMode::kQuery, std::move(folder), std::move(name),
                      std::move(password), dwFlags, dwKeyUsage);
}

int32_t CapiEngine::ImportPfxToIE(plat::Bstr strPfxPath, plat::Bstr strPfxName,
                                  plat::Bstr strPasswd, int32_t dwFlags, int32_t dwKeyUsage) {
  s_.ClearErrors();
  s_.DropSigner();
  s_.importedPfxFilePath.clear();
  s_.importedPfxFileName.clear();
  Text folder = ArgText(strPfxPath);
  Text name = ArgText(strPfxName);
  SecretText password = ArgSecret(strPasswd);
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
