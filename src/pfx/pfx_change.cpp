#include "pfx/pfx_change.h"

#include <vector>

#include "base/error_codes.h"
#include "pfx/pfx_codes.h"
#include "pfx/pfx_dialog.h"
#include "pfx/pfx_path.h"
#include "pfx/pfx_store.h"
#include "platform/cert/pkcs12.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/host/atomic_file.h"
#include "platform/host/file_io.h"

namespace fw {

bool UpdateCachedSignerPassword(SignerCacheAccess& cache, const std::string& path,
                                const SecretText& newPassword) {
  bool wrote = false;
  cache.AsOneRecord([&] {
    if (cache.SignerMedia() != kSignerMediaPfx) return;
    const std::string cached = DialogPath(cache.SignerFilePath(), cache.SignerFileName());
    if (!SamePath(cached, path)) return;
    cache.SetSignerPassword(newPassword);
    wrote = true;
  });
  return wrote;
}

int32_t RunPfxPasswordChange(ErrorPair& err, const PfxState& state, std::string folder,
                             std::string name, SecretText oldPassword, SecretText newPassword,
                             int32_t port, SignerCacheAccess* cache) {
  if (folder.empty() || name.empty() || oldPassword.empty() || newPassword.empty()) {
    if (name.empty()) name = kDefaultPfxFileName;
    const int32_t rc = LaunchChangePasswdDialog(&folder, &name, &oldPassword, &newPassword,
                                                state.passwdMinLength, state.passwdMaxLength);
    if (rc != 0) return err.Fail(rc);
  }

  const std::string path = OperationPath(folder, name);
  if (!plat::PathFileExists(path)) return err.Fail(ec::kFileNotFound);

  PfxStore pfx;
  // The keys serve the new file only: they never reach the data root.
  pfx.keysInMemory = true;
  err = pfx.Open(path, oldPassword, kPfxExportableKeys);
  if (err.capiErrorCode == plat::err::kNtePerm) err.Fail(ec::kNoRights);
  if (err.errorCode != 0) return err.errorCode;

  std::vector<uint8_t> bytes;
  {
    const plat::WideSecret wide = plat::SecretToWide(newPassword.view());
    if (!plat::ExportPfx(pfx.store(), wide.c_str(),
                         plat::kExportPrivateKeys | plat::kReportNotAbleToExportPrivateKey,
                         &bytes)) {
      const uint32_t e = plat::GetLastError();
      int32_t code = pfx_ec::kExportFailed;
      if (e == plat::err::kCancelled) code = ec::kCancelled;
      if (e == plat::err::kNteNoKey) code = ec::kNoPrivateKey;
      if (e == plat::err::kNteBadKey) code = pfx_ec::kKeyNotExportable;
      return err.Fail(code, e);
    }
  }
  if (!plat::ReplaceFileAtomically(bytes, path)) {
    return err.Fail(pfx_ec::kCannotWriteFile, plat::GetLastError());
  }
  if (port > 0 && cache != nullptr) UpdateCachedSignerPassword(*cache, path, newPassword);
  return err.ClearCode();
}

}  // namespace fw
