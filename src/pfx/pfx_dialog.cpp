#include "pfx/pfx_dialog.h"

#include <mutex>
#include <string>

#include "cert/cert_holder.h"
#include "platform/core/secure_bytes.h"
#include "ui/dialogs.h"

namespace fw {
namespace {

std::mutex gMu;
PfxFileDialogLauncher& Launcher() {
  static PfxFileDialogLauncher launcher;
  return launcher;
}

// Typed is a password in the plain string the dialog subsystem takes,
// wiped when it goes.
class Typed {
 public:
  explicit Typed(const SecretText& from) : s_(from.str()) {}
  ~Typed() { fw::SecureZero(s_.data(), s_.capacity()); }
  Typed(const Typed&) = delete;
  Typed& operator=(const Typed&) = delete;
  std::string& get() { return s_; }

 private:
  std::string s_;
};

}  // namespace

int32_t LaunchChangePasswdDialog(std::string* folder, std::string* name, SecretText* oldPassword,
                                 SecretText* newPassword, int32_t passwdMinLength,
                                 int32_t passwdMaxLength) {
  Typed oldTyped(*oldPassword);
  Typed newTyped(*newPassword);
  const int32_t rc = ui::LaunchChangePasswdDialog(*folder, *name, oldTyped.get(), newTyped.get(),
                                                  passwdMinLength, passwdMaxLength);
  if (rc == 0 || rc == ui::kDialogPasswdMismatch) *oldPassword = oldTyped.get();
  if (rc == 0) *newPassword = newTyped.get();
  return rc;
}

int32_t LaunchExportPfxDialog(std::string* folder, std::string* name, SecretText* password,
                              int32_t passwdMinLength, int32_t passwdMaxLength) {
  Typed typed(*password);
  const int32_t rc =
      ui::LaunchExportPfxDialog(*folder, *name, typed.get(), passwdMinLength, passwdMaxLength);
  if (rc == 0) *password = typed.get();
  return rc;
}

int32_t LaunchExportFileDialog(std::string* folder, std::string* name, SecretText* password,
                               int32_t passwdMinLength, int32_t passwdMaxLength) {
  Typed typed(*password);
  const int32_t rc =
      ui::LaunchExportFileDialog(*folder, *name, typed.get(), passwdMinLength, passwdMaxLength);
  if (rc == 0) *password = typed.get();
  return rc;
}

int32_t LaunchPasswdOnlyDialog(SecretText* password) {
  Typed typed(*password);
  const int32_t rc = ui::LaunchPasswdOnlyDialog(typed.get());
  if (rc == 0) *password = typed.get();
  return rc;
}

int32_t ChooseCertificate(const std::vector<plat::CertContext>& certs, size_t* index) {
  std::vector<ui::PickerCandidate> rows;
  rows.reserve(certs.size());
  for (const plat::CertContext& cert : certs) {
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
  if (rc == 0) *index = chosen < 0 ? 0 : static_cast<size_t>(chosen);
  return rc;
}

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
