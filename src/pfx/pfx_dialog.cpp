#include "pfx/pfx_dialog.h"

#include <mutex>
#include <string>

#include "platform/core/secure_bytes.h"
#include "ui/dialogs.h"

namespace fw {
namespace {

std::mutex gMu;
PfxFileDialogLauncher& Launcher() {
  static PfxFileDialogLauncher launcher;
  return launcher;
}

}  // namespace

int32_t LaunchPfxFileDialog(std::string* folder, std::string* name, SecretText* password,
                            int32_t passwdMinLength, int32_t passwdMaxLength) {
  PfxFileDialogLauncher launcher;
  {
    std::lock_guard<std::mutex> lock(gMu);
    launcher = Launcher();
  }
  if (launcher) return launcher(folder, name, password, passwdMinLength, passwdMaxLength);
  // The dialog subsystem's file launcher, with the password in a string of
  // its own that is wiped once copied back.
  std::string typed = password->str();
  int32_t rc = ui::LaunchPfxFileDialog(*folder, *name, typed, passwdMinLength, passwdMaxLength);
  if (rc == 0) *password = typed;
  fw::SecureZero(typed.data(), typed.capacity());
  return rc;
}

void SetPfxFileDialogLauncher(PfxFileDialogLauncher launcher) {
  std::lock_guard<std::mutex> lock(gMu);
  Launcher() = std::move(launcher);
}

}  // namespace fw
