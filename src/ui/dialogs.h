// The dialogs that engine operations open when they lack a file, a folder, a
// password or a choice. This header is all the engine calls.
//
// Every launcher runs its dialog modally on the calling thread and returns:
//   0     the user confirmed with OK; the in-out strings hold the confirmed
//         values;
//   5070  the dialog ended any other way (Cancel, Esc, the close box); the
//         in-out strings are left as they were;
//   5002  the dialog cannot be created (no dialog host, see docs/dialogs.md).
// Texts in and out are byte strings in the process's ANSI code page, as the
// engine keeps them. Passwords are SecretText end to end: they are converted
// for the dialog's request by the wiping conversions of the code page
// module, and the request wipes its copy after use.
//
// Where the dialogs appear is chosen by the environment variable
// FWCAPI_DIALOGS: a GTK window drawn by the helper program fwcapi-dialogs,
// answers from a file, or none at all (docs/dialogs.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/secret_text.h"
#include "ui/dialog_model.h"
#include "ui/picker.h"

namespace fw::ui {

inline constexpr int32_t kDialogOk = 0;
inline constexpr int32_t kDialogCancelled = ec::kCancelled;
inline constexpr int32_t kDialogNotCreated = ec::kMemory;
inline constexpr int32_t kDialogPasswdMismatch = ec::kPasswdMismatch;

// SetThreadOwnerWindow names the calling thread's main window (an X11 window
// id; 0 for none); the dialogs that have an owner are kept above it. Without
// one, FWCAPI_DIALOGS_OWNER (a decimal or 0x-prefixed window id) is used.
void SetThreadOwnerWindow(uint64_t x11Window);

// ScopedSiteOrigin names, while it lives, the web site on whose behalf the
// calling thread opens dialogs: its origin ("https://trade.example.com").
// Every dialog opened meanwhile shows it on a line of its own, below the
// dialog's own controls, which nothing the page passes can change. An empty
// origin shows none. The previous origin comes back when the scope ends.
class ScopedSiteOrigin {
 public:
  explicit ScopedSiteOrigin(std::string origin);
  ~ScopedSiteOrigin();
  ScopedSiteOrigin(const ScopedSiteOrigin&) = delete;
  ScopedSiteOrigin& operator=(const ScopedSiteOrigin&) = delete;

 private:
  std::string previous_;
};

// LaunchPfxFileDialog is the file launcher (dialog "輸入憑證檔案資訊", 202):
// choose an existing PFX file and type its password. An empty `name` is shown
// as "*.pfx". The range is the engine's passwdMinLength and passwdMaxLength.
int32_t LaunchPfxFileDialog(std::string& folder, std::string& name, SecretText& passwd,
                            int32_t passwdMinLength, int32_t passwdMaxLength);

// LaunchChangePasswdDialog is the change launcher (dialog "變更憑證檔案密碼",
// 203): a PFX file, its old password and a new one typed twice; `newPasswd`
// is shown in both new fields. After OK the new password and its
// confirmation are compared byte for byte: when they differ, the result is
// 5209, folder, name and old password are replaced and `newPasswd` is not.
int32_t LaunchChangePasswdDialog(std::string& folder, std::string& name, SecretText& oldPasswd,
                                 SecretText& newPasswd, int32_t passwdMinLength,
                                 int32_t passwdMaxLength);

// LaunchExportPfxDialog is the export launcher (dialog 206): the folder of a
// new PFX file and its password typed twice. At OK the dialog creates a
// missing folder (one level) and checks that the file can be written there;
// an existing file of that name is left as it is.
int32_t LaunchExportPfxDialog(std::string& folder, std::string& name, SecretText& passwd,
                              int32_t passwdMinLength, int32_t passwdMaxLength);

// LaunchExportFileDialog is the mobile launcher (dialog 207): choose the
// existing PFX file to export from and type its password.
int32_t LaunchExportFileDialog(std::string& folder, std::string& name, SecretText& passwd,
                               int32_t passwdMinLength, int32_t passwdMaxLength);

// LaunchPasswdOnlyDialog is the password prompt (dialog "輸入憑證檔密碼", 205):
// a password of any length, the empty one included.
int32_t LaunchPasswdOnlyDialog(SecretText& passwd);

// LaunchCertPicker shows the certificate picker ("請挑選您的憑證", 204) with one
// row per candidate, in order. On 0, `*chosenIndex` is the row the user
// confirmed (row 0 when no row was selected). An empty candidate list
// cannot be offered: 5002.
int32_t LaunchCertPicker(const std::vector<PickerCandidate>& candidates, int32_t* chosenIndex);

// LaunchSignConfirm shows the sign confirmation
// ("執行簽章(Sign with this Certificate)", 201) with the text about to be
// signed and the signer's serial, common name and validity
// ("%04d%02d%02d%02d%02d%02d"); 0 lets the signature go ahead.
int32_t LaunchSignConfirm(const std::string& content, const std::string& serial,
                          const std::string& commonName, const std::string& validFrom,
                          const std::string& validTo);

// LaunchBatchSignConfirm shows the batch confirmation
// ("批次簽章(Sign a Batch with this Certificate)", 210): every text about to
// be signed, numbered, in one scrollable list, and the signer's facts as
// LaunchSignConfirm shows them; 0 lets every signature go ahead. An empty
// list cannot be offered: 5002.
int32_t LaunchBatchSignConfirm(const std::vector<std::string>& contents, const std::string& serial,
                               const std::string& commonName, const std::string& validFrom,
                               const std::string& validTo);

// LaunchRootConfirm asks before a certificate joins the user's "ROOT" store
// ("安全性警告(Security Warning)", 208), showing its subject, issuer,
// validity and SHA-1 thumbprint (ANSI texts). 0 only when the user answered
// Yes; No, the close box, and a dialog that cannot be shown all mean no.
int32_t LaunchRootConfirm(const RootConfirmTexts& texts);

// LaunchKeyUseConfirm asks before a user-protected private key is used
// ("私密金鑰保護(Private Key Protection)", 209), naming the use, the
// certificate and the key container (ANSI texts), and the number of uses
// one answer covers when it is above 1. 0 only when the user
// answered OK; Cancel (the default button), the close box, and a dialog that
// cannot be shown all mean no.
int32_t LaunchKeyUseConfirm(const KeyUseConfirmTexts& texts);

// LaunchCardPinDialog asks for the PIN of a token ("智慧卡密碼(Smart Card
// PIN)", 211), naming the token and what it said of earlier PINs. On 0,
// `pin` holds the PIN typed, in the ANSI code page.
int32_t LaunchCardPinDialog(const CardPinTexts& texts, SecretText& pin);

// LaunchOpenFileDialog is the open-file dialog of file hashing: title
// "請選擇檔案", every file type, no owner window. On 0, `chosenPathAnsi` is
// the chosen full path (engine form, "\" between folders).
int32_t LaunchOpenFileDialog(std::string& chosenPathAnsi);

}  // namespace fw::ui
