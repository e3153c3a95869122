#include "pfx/pfx_dialog.h"

#include <mutex>
#include <string>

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
  return ui::LaunchPfxFileDialog(*folder, *name, *password, passwdMinLength, passwdMaxLength);
}

void SetPfxFileDialogLauncher(PfxFileDialogLauncher launcher) {
  std::lock_guard<std::mutex> lock(gMu);
  Launcher() = std::move(launcher);
}

}  // namespace fw
