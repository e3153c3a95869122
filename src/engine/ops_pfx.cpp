// The PFX operations. Those not built yet answer 5004 ("not supported")
// after their frame, never a fake success.
#include "engine/capi_engine.h"
#include "engine/frame.h"
#include "pfx/pfx_import.h"

namespace fw {

using engine_detail::ArgSecret;
using engine_detail::ArgText;
using engine_detail::Frame;
using engine_detail::FrameOf;

int32_t CapiEngine::ChangePfxPasswd(plat::Bstr /*strPfxPath*/, plat::Bstr /*strPfxName*/,
                                    plat::Bstr /*strOldPass*/, plat::Bstr /*strNewPass*/,
                                    int32_t /*dwFlags*/) {
  return Frame(s_, FrameOf("ChangePfxPasswd")).NotSupported();
}

int32_t CapiEngine::ChangePfxPasswdEx(plat::Bstr /*strPfxPath*/, plat::Bstr /*strPfxName*/,
                                      plat::Bstr /*strOldPass*/, plat::Bstr /*strNewPass*/,
                                      int32_t /*dwPort*/, int32_t /*dwFlags*/) {
  return Frame(s_, FrameOf("ChangePfxPasswdEx")).NotSupported();
}

int32_t CapiEngine::QueryPfxInfo(plat::Bstr strPfxPath, plat::Bstr strPfxName, plat::Bstr strPasswd,
                                 int32_t dwFlags, int32_t dwKeyUsage) {
  Frame f(s_, FrameOf("QueryPfxInfo"));
  Text folder = ArgText(strPfxPath);
  Text name = ArgText(strPfxName);
  SecretText password = ArgSecret(strPasswd);
  if (f.Refused()) return s_.error.errorCode;
  PfxImportOutcome out;
  RunPfxImport(s_.error, s_.pfx, PfxImportMode::kQuery, std::move(folder), std::move(name),
               std::move(password), dwFlags, dwKeyUsage, &out);
  if (out.accepted) {
    s_.signer.signerCertFilePath = out.folder;
    s_.signer.signerCertFileName = out.name;
  }
  s_.signer.signerCertBytes = std::move(out.certBytes);
  return s_.error.errorCode;
}

int32_t CapiEngine::ImportPfxToIE(plat::Bstr strPfxPath, plat::Bstr strPfxName,
                                  plat::Bstr strPasswd, int32_t dwFlags, int32_t dwKeyUsage) {
  s_.pfx.importedPfxFilePath.clear();
  s_.pfx.importedPfxFileName.clear();
  Frame f(s_, FrameOf("ImportPfxToIE"));
  Text folder = ArgText(strPfxPath);
  Text name = ArgText(strPfxName);
  SecretText password = ArgSecret(strPasswd);
  if (f.Refused()) return s_.error.errorCode;
  PfxImportOutcome out;
  RunPfxImport(s_.error, s_.pfx, PfxImportMode::kInstall, std::move(folder), std::move(name),
               std::move(password), dwFlags, dwKeyUsage, &out);
  if (out.accepted) {
    s_.pfx.importedPfxFilePath = out.folder;
    s_.pfx.importedPfxFileName = out.name;
  }
  s_.signer.signerCertBytes = std::move(out.certBytes);
  return s_.error.errorCode;
}

int32_t CapiEngine::ExportPfxFromIE(plat::Bstr /*strSubject*/, plat::Bstr /*strPfxPath*/,
                                    plat::Bstr /*strPassword*/, int32_t /*dwFlags*/,
                                    int32_t /*dwKeyUsage*/) {
  return Frame(s_, FrameOf("ExportPfxFromIE")).NotSupported();
}

plat::Bstr CapiEngine::ExportMobileFromPfx(plat::Bstr /*strPfxPath*/, plat::Bstr /*strPfxName*/,
                                           plat::Bstr /*strPasswd*/, int32_t /*dwFlags*/,
                                           int32_t /*dwKeyUsage*/) {
  Frame(s_, FrameOf("ExportMobileFromPfx")).NotSupported();
  return engine_detail::Result({});
}

plat::Bstr CapiEngine::ExportMobileFromIE(plat::Bstr /*strSubject*/, plat::Bstr /*strPasswd*/,
                                          int32_t /*dwFlags*/, int32_t /*dwKeyUsage*/) {
  Frame(s_, FrameOf("ExportMobileFromIE")).NotSupported();
  return engine_detail::Result({});
}

}  // namespace fw
