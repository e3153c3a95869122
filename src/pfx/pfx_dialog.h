// The PFX dialogs as the PFX operations open them.
//
// The PFX file dialog as the import and query operations open it: given the
// folder, file name and password the caller passed (an empty name shown as
// "*.pfx") and the engine's password length range, it returns 0 with the
// three values the user confirmed, 5070 when the user cancels, 5002 when the
// dialog cannot be created.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/secret_text.h"
#include "platform/cert/cert_context.h"

namespace fw {

using PfxFileDialogLauncher =
    std::function<int32_t(std::string* folder, std::string* name, SecretText* password,
                          int32_t passwdMinLength, int32_t passwdMaxLength)>;

// LaunchPfxFileDialog runs the installed launcher, or else the dialog
// subsystem's file dialog (202), which answers 5002 when no dialog host is
// available (FWCAPI_DIALOGS, docs/dialogs.md).
int32_t LaunchPfxFileDialog(std::string* folder, std::string* name, SecretText* password,
                            int32_t passwdMinLength, int32_t passwdMaxLength);

// The other PFX dialogs, through the dialog subsystem (docs/dialogs.md):
// the same results, with the passwords kept in SecretText on this side.
//
// LaunchChangePasswdDialog (203): file, old password and the new one typed
// twice; 5209 when the two new fields differ (folder, name and old password
// are then replaced, `newPassword` is not).
int32_t LaunchChangePasswdDialog(std::string* folder, std::string* name, SecretText* oldPassword,
                                 SecretText* newPassword, int32_t passwdMinLength,
                                 int32_t passwdMaxLength);
// LaunchExportPfxDialog (206): the folder of a new file and its password.
int32_t LaunchExportPfxDialog(std::string* folder, std::string* name, SecretText* password,
                              int32_t passwdMinLength, int32_t passwdMaxLength);
// LaunchExportFileDialog (207): the PFX file of a mobile export and its
// password.
int32_t LaunchExportFileDialog(std::string* folder, std::string* name, SecretText* password,
                               int32_t passwdMinLength, int32_t passwdMaxLength);
// LaunchPasswdOnlyDialog (205): a password of any length.
int32_t LaunchPasswdOnlyDialog(SecretText* password);

// ChooseCertificate shows the certificate picker (204) with one row per
// certificate, in order: 0 with `*index` the row the user confirmed, 5070
// when cancelled, 5002 when the picker cannot be shown.
int32_t ChooseCertificate(const std::vector<plat::CertContext>& certs, size_t* index);

// SetPfxFileDialogLauncher installs a launcher in place of the dialog (an
// empty one goes back to the dialog); for tests.
void SetPfxFileDialogLauncher(PfxFileDialogLauncher launcher);

}  // namespace fw
