/*
 * Connects the PFX operations, which pass pointers, to the dialog subsystem, which takes
 * references. Four of the launchers simply forward their arguments and result. ChooseCertificate
 * first turns certificates into display rows, and LaunchPfxFileDialog first looks for an installed
 * replacement, which is process-wide state shared with SetPfxFileDialogLauncher under a mutex.
 */
#include "pfx/pfx_dialog.h"

#include <mutex>
#include <string>

#include "cert/cert_holder.h"
#include "ui/dialogs.h"

namespace fw {
namespace {

// Guards the object that Launcher() returns; both the reader and the setter below hold it while
// they touch that object.
std::mutex gMu;
// A function-local static is built on first use, so a launcher can be installed even during static
// initialization elsewhere.
PfxFileDialogLauncher& Launcher() {
  static PfxFileDialogLauncher launcher;
  return launcher;
}

}  // namespace

int32_t LaunchChangePasswdDialog(std::string* folder, std::string* name, SecretText* oldPassword,
                                 SecretText* newPassword, int32_t passwdMinLength,
                                 int32_t passwdMaxLength) {
  return ui::LaunchChangePasswdDialog(*folder, *name, *oldPassword, *newPassword, passwdMinLength,
                                      passwdMaxLength);
}

int32_t LaunchExportPfxDialog(std::string* folder, std::string* name, SecretText* password,
                              int32_t passwdMinLength, int32_t passwdMaxLength) {
  return ui::LaunchExportPfxDialog(*folder, *name, *password, passwdMinLength, passwdMaxLength);
}

int32_t LaunchExportFileDialog(std::string* folder, std::string* name, SecretText* password,
                               int32_t passwdMinLength, int32_t passwdMaxLength) {
  return ui::LaunchExportFileDialog(*folder, *name, *password, passwdMinLength, passwdMaxLength);
}

int32_t LaunchPasswdOnlyDialog(SecretText* password) {
  return ui::LaunchPasswdOnlyDialog(*password);
}

int32_t ChooseCertificate(const std::vector<plat::CertContext>& certs, size_t* index) {
  std::vector<ui::PickerCandidate> rows;
  rows.reserve(certs.size());
  for (const plat::CertContext& cert : certs) {
    // A new holder for each certificate keeps texts of one row from reaching the next.
    CertHolder h;
    h.AttachContext(cert);
    ui::PickerCandidateTexts t;
    t.subjectCN = h.GetSubjectCN();
    t.subject = h.GetSubject();
    t.serial = h.GetSerial();
    t.notBeforeDate = h.GetNotBeforeDate();
    t.notAfterDate = h.GetNotAfterDate();
    t.issuerCN = h.GetIssuerCN();
    t.issuer = h.GetIssuer();
    rows.push_back(ui::MakePickerCandidate(cert.encoded(), t));
  }
  int32_t chosen = 0;
  const int32_t rc = ui::LaunchCertPicker(rows, &chosen);
  // The index is written only on success, and a negative row becomes 0. There is no upper check
  // here, so RunPfxExport compares the index with its own list.
  if (rc == 0) *index = chosen < 0 ? 0 : static_cast<size_t>(chosen);
  return rc;
}

int32_t LaunchPfxFileDialog(std::string* folder, std::string* name, SecretText* password,
                            int32_t passwdMinLength, int32_t passwdMaxLength) {
  PfxFileDialogLauncher launcher;
  {
    std::lock_guard<std::mutex> lock(gMu);
    // The launcher is copied under the lock and called outside it. A dialog can stay open for
    // long, and a launcher that called SetPfxFileDialogLauncher would otherwise block on a mutex
    // its own thread holds.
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
