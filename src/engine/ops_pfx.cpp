// The PFX operations: import and query, export, password change and the
// mobile export.
#include "engine/capi_engine.h"
#include "engine/frame.h"
#include "pfx/mobile_export.h"
#include "pfx/pfx_change.h"
#include "pfx/pfx_export.h"
#include "pfx/pfx_import.h"
#include "sign/signer_cache.h"

namespace fw {

using engine_detail::ArgSecret;
using engine_detail::ArgText;
using engine_detail::Frame;
using engine_detail::FrameOf;
using engine_detail::FrameRow;

namespace {

// The engine's signer cache as the password change reads and writes it.
// Reads never create the cache: an engine that has not attached to it sees
// no cached signer.
class EngineCacheAccess : public SignerCacheAccess {
 public:
  explicit EngineCacheAccess(sign::SignerCacheHolder& holder) : holder_(holder) {}
  // get() is null while no cache is attached, and that null is passed on as it is; nothing here
  // attaches.
  int32_t SignerMedia() override { return sign::ReadCacheInt(holder_.get(), sign::kKeyMedia); }
  std::string SignerFilePath() override { return Read(sign::kKeyFilePath); }
  std::string SignerFileName() override { return Read(sign::kKeyFileName); }
  void SetSignerPassword(const SecretText& password) override {
    // Unlike the reads, the write is given the holder itself rather than the pointer inside it, so
    // only this path is in a position to attach a cache.
    sign::WriteCacheString(&holder_, sign::kKeyPasswd, password.view());
  }
  void AsOneRecord(const std::function<void()>& body) override {
    // Without an attached cache there is no shared memory to hold, yet the body still has to run.
    if (holder_.get() == nullptr) {
      body();
      return;
    }
    // The hold is a local object and ends after body returns, so several fields read or written in
    // body fall under one hold.
    cSharedMemory::Hold record(*holder_.get());
    body();
  }

 private:
  std::string Read(std::string_view key) { return sign::ReadCacheString(holder_.get(), key).str(); }
  sign::SignerCacheHolder& holder_;
};

// ChangePassword is ChangePfxPasswd and ChangePfxPasswdEx: the plain form
// has no port and no signer cache to update.
int32_t ChangePassword(EngineState& s, const FrameRow& row, const plat::Bstr& strPfxPath,
                       const plat::Bstr& strPfxName, plat::Bstr& strOldPass, plat::Bstr& strNewPass,
                       int32_t port, SignerCacheAccess* cache) {
  // The caller picks the row, so each of the two operations keeps its own clearing and
  // protected-mode rules.
  Frame f(s, row);
  Text folder = ArgText(strPfxPath);
  Text name = ArgText(strPfxName);
  SecretText oldPassword = ArgSecret(strOldPass);
  SecretText newPassword = ArgSecret(strNewPass);
  // The arguments are converted before this check, so both passwords pass through ArgSecret even
  // when the call is refused.
  if (f.Refused()) return s.error.errorCode;
  return RunPfxPasswordChange(s.error, s.pfx, std::move(folder), std::move(name),
                              std::move(oldPassword), std::move(newPassword), port, cache);
}

// ImportOrQuery is ImportPfxToIE and QueryPfxInfo: the run's certificates
// become the engine's current certificate, and the accepted file's place
// goes where the operation keeps it (*keptFolder, *keptName).
int32_t ImportOrQuery(EngineState& s, const FrameRow& row, PfxImportMode mode,
                      const plat::Bstr& strPfxPath, const plat::Bstr& strPfxName,
                      plat::Bstr& strPasswd, int32_t dwFlags, int32_t dwKeyUsage,
                      std::string* keptFolder, std::string* keptName) {
  Frame f(s, row);
  Text folder = ArgText(strPfxPath);
  Text name = ArgText(strPfxName);
  SecretText password = ArgSecret(strPasswd);
  if (f.Refused()) return s.error.errorCode;
  PfxImportOutcome out;
  RunPfxImport(s.error, s.pfx, mode, std::move(folder), std::move(name), std::move(password),
               dwFlags, dwKeyUsage, &out);
  // A run that accepts no file leaves the kept place alone: empty for ImportPfxToIE, which cleared
  // it beforehand, and for QueryPfxInfo the signer's file as the frame left it.
  if (out.accepted) {
    *keptFolder = out.folder;
    *keptName = out.name;
  }
  // This runs whether or not the file was accepted, so the previous current certificate does not
  // survive a run; if the outcome carries no bytes, the field ends up empty.
  s.signer.signerCertBytes = std::move(out.certBytes);
  return s.error.errorCode;
}

}  // namespace

int32_t CapiEngine::ChangePfxPasswd(plat::Bstr strPfxPath, plat::Bstr strPfxName,
                                    plat::Bstr strOldPass, plat::Bstr strNewPass,
                                    int32_t /*dwFlags*/) {
  // Port 0 and a null cache mark the plain form, so RunPfxPasswordChange has to accept a null
  // cache.
  return ChangePassword(s_, FrameOf("ChangePfxPasswd"), strPfxPath, strPfxName, strOldPass,
                        strNewPass, 0, nullptr);
}

int32_t CapiEngine::ChangePfxPasswdEx(plat::Bstr strPfxPath, plat::Bstr strPfxName,
                                      plat::Bstr strOldPass, plat::Bstr strNewPass, int32_t dwPort,
                                      int32_t /*dwFlags*/) {
  // The adapter lives on this stack frame, so the password change may use the pointer only during
  // the call.
  EngineCacheAccess cache(s_.signer.signerCache);
  return ChangePassword(s_, FrameOf("ChangePfxPasswdEx"), strPfxPath, strPfxName, strOldPass,
                        strNewPass, dwPort, &cache);
}

int32_t CapiEngine::QueryPfxInfo(plat::Bstr strPfxPath, plat::Bstr strPfxName, plat::Bstr strPasswd,
                                 int32_t dwFlags, int32_t dwKeyUsage) {
  // The accepted file's place goes into the signer's own file fields, which ExportMobileFromPfx
  // reads when asked for the signer's file.
  return ImportOrQuery(s_, FrameOf("QueryPfxInfo"), PfxImportMode::kQuery, strPfxPath, strPfxName,
                       strPasswd, dwFlags, dwKeyUsage, &s_.signer.signerCertFilePath,
                       &s_.signer.signerCertFileName);
}

int32_t CapiEngine::ImportPfxToIE(plat::Bstr strPfxPath, plat::Bstr strPfxName,
                                  plat::Bstr strPasswd, int32_t dwFlags, int32_t dwKeyUsage) {
  // Cleared before the frame is built, so that a refused or failed import does not leave an
  // earlier import's place behind.
  s_.pfx.importedPfxFilePath.clear();
  s_.pfx.importedPfxFileName.clear();
  return ImportOrQuery(s_, FrameOf("ImportPfxToIE"), PfxImportMode::kInstall, strPfxPath,
                       strPfxName, strPasswd, dwFlags, dwKeyUsage, &s_.pfx.importedPfxFilePath,
                       &s_.pfx.importedPfxFileName);
}

int32_t CapiEngine::ExportPfxFromIE(plat::Bstr strSubject, plat::Bstr strPfxPath,
                                    plat::Bstr strPassword, int32_t dwFlags, int32_t dwKeyUsage) {
  // The same order as in ImportPfxToIE: the old place is gone even when the frame refuses the
  // export.
  s_.pfx.exportedPfxFilePath.clear();
  s_.pfx.exportedPfxFileName.clear();
  Frame f(s_, FrameOf("ExportPfxFromIE"));
  const Text subject = ArgText(strSubject);
  Text folder = ArgText(strPfxPath);
  SecretText password = ArgSecret(strPassword);
  if (f.Refused()) return s_.error.errorCode;
  PfxExportOutcome out;
  RunPfxExport(s_.error, s_.pfx, subject, std::move(folder), std::move(password), dwFlags,
               dwKeyUsage, &out);
  if (out.written) {
    s_.pfx.exportedPfxFilePath = out.folder;
    s_.pfx.exportedPfxFileName = out.name;
  }
  return s_.error.errorCode;
}

plat::Bstr CapiEngine::ExportMobileFromPfx(plat::Bstr strPfxPath, plat::Bstr strPfxName,
                                           plat::Bstr strPasswd, int32_t dwFlags,
                                           int32_t dwKeyUsage) {
  s_.pfx.exportedPfxFilePath.clear();
  s_.pfx.exportedPfxFileName.clear();
  Frame f(s_, FrameOf("ExportMobileFromPfx"));
  Text folder = ArgText(strPfxPath);
  Text name = ArgText(strPfxName);
  SecretText password = ArgSecret(strPasswd);
  if (f.Refused()) return engine_detail::Result({});
  // Both conditions are needed: with the flag set but a signer that does not come from a PFX file,
  // the caller's folder, name and password stay in use. When both hold, the three are replaced
  // together so that they match one another.
  if ((dwFlags & kMobileFromSignerFile) != 0 && s_.signer.signerMedia == kSignerMediaPfx) {
    folder = s_.signer.signerCertFilePath;
    name = s_.signer.signerCertFileName;
    // This copies, so the signer's own password survives the move below.
    password = s_.signer.signerCertPasswd;
  }
  MobileExportSource source;
  const std::string text =
      RunMobileExportFromPfx(s_.error, s_.pfx, std::move(folder), std::move(name),
                             std::move(password), dwKeyUsage, &source);
  // folder and name were moved into the run and can no longer be used here, so the place comes
  // from source.
  if (source.exported) {
    s_.pfx.exportedPfxFilePath = source.folder;
    s_.pfx.exportedPfxFileName = source.name;
  }
  return engine_detail::Result(text);
}

plat::Bstr CapiEngine::ExportMobileFromIE(plat::Bstr strSubject, plat::Bstr strPasswd,
                                          int32_t dwFlags, int32_t dwKeyUsage) {
  // Nothing in this operation sets these fields again, so they stay empty after a store export,
  // successful or not.
  s_.pfx.exportedPfxFilePath.clear();
  s_.pfx.exportedPfxFileName.clear();
  Frame f(s_, FrameOf("ExportMobileFromIE"));
  const Text subject = ArgText(strSubject);
  SecretText password = ArgSecret(strPasswd);
  if (f.Refused()) return engine_detail::Result({});
  return engine_detail::Result(
      RunMobileExportFromStore(s_.error, subject, std::move(password), dwFlags, dwKeyUsage));
}

}  // namespace fw
