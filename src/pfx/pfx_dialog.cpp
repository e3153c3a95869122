#include "pfx/pfx_dialog.h"

#include <mutex>

namespace fw {
namespace {

constexpr int32_t kCannotCreateDialog = 5002;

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
  if (!launcher) return kCannotCreateDialog;
  return launcher(folder, name, password, passwdMinLength, passwdMaxLength);
}

void SetPfxFileDialogLauncher(PfxFileDialogLauncher launcher) {
  std::lock_guard<std::mutex> lock(gMu);
  Launcher() = std::move(launcher);
}

}  // namespace fw
