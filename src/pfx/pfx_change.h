// ChangePfxPasswd and ChangePfxPasswdEx after their common start: a PFX
// file is opened with its old password, exported again under the new one
// and the result replaces the file in one step; the Ex form then brings the
// signer cache up to date when the cached signer is this very file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error_pair.h"
#include "base/secret_text.h"
#include "pfx/pfx_state.h"

namespace fw {

// SignerCacheAccess is what the password change needs of the signer cache:
// the cached signer's media (-1 when the engine is not attached to a cache
// or nothing is cached), its PFX file's folder and name ("" when missing),
// and a way to store a new password for it (in the cache's protected form).
class SignerCacheAccess {
 public:
  virtual ~SignerCacheAccess() = default;
  virtual int32_t SignerMedia() = 0;
  virtual std::string SignerFilePath() = 0;
  virtual std::string SignerFileName() = 0;
  virtual void SetSignerPassword(const SecretText& password) = 0;
  // AsOneRecord runs `body` so that what it reads and writes of the cache is
  // one record, with no other writer's change in between.
  virtual void AsOneRecord(const std::function<void()>& body) { body(); }
};

// The media value of a signer chosen from a PFX file.
inline constexpr int32_t kSignerMediaPfx = 2;

// RunPfxPasswordChange does the work after the frame. When any of the four
// texts is empty, the change dialog 203 asks for them. The file is opened
// with the old password (keys imported exportable), everything it holds is
// exported under the new one, and the new bytes replace the file atomically
// (platform/host/atomic_file.h): any failure leaves the old file whole.
// Codes: the dialog's (5070, 5002, 5209), 5902 no such path, PfxStore's
// (5401, 5207, 5208), 5906 (NTE_PERM), 5210 / 5070 / 5204 / 5205 when the
// export fails, 1103 when the file cannot be written (a full disk among
// them, capiErrorCode 112). After a successful write, when `port` is above
// 0 and `cache` is not null, UpdateCachedSignerPassword runs. Sets and
// returns errorCode.
int32_t RunPfxPasswordChange(ErrorPair& err, const PfxState& pfx, std::string folder,
                             std::string name, SecretText oldPassword, SecretText newPassword,
                             int32_t port, SignerCacheAccess* cache);

// UpdateCachedSignerPassword: when the cache's signer comes from a PFX file
// (signerMedia 2) whose cached folder and name, joined by the dialog path
// rule, equal `path` regardless of letter case, the cached password becomes
// `newPassword`. Anything else leaves the cache alone. True when it wrote.
bool UpdateCachedSignerPassword(SignerCacheAccess& cache, const std::string& path,
                                const SecretText& newPassword);

}  // namespace fw
