// The PFX file dialog as the import and query operations open it: given the
// folder, file name and password the caller passed (an empty name shown as
// "*.pfx") and the engine's password length range, it returns 0 with the
// three values the user confirmed, 5070 when the user cancels, 5002 when the
// dialog cannot be created.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/secret_text.h"

namespace fw {

using PfxFileDialogLauncher =
    std::function<int32_t(std::string* folder, std::string* name, SecretText* password,
                          int32_t passwdMinLength, int32_t passwdMaxLength)>;

// LaunchPfxFileDialog runs the installed launcher, or else the dialog
// subsystem's file dialog (202), which answers 5002 when no dialog host is
// available (FWCAPI_DIALOGS, docs/dialogs.md).
int32_t LaunchPfxFileDialog(std::string* folder, std::string* name, SecretText* password,
                            int32_t passwdMinLength, int32_t passwdMaxLength);

// SetPfxFileDialogLauncher installs a launcher in place of the dialog (an
// empty one goes back to the dialog); for tests.
void SetPfxFileDialogLauncher(PfxFileDialogLauncher launcher);

}  // namespace fw
