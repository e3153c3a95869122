// The launchers: each builds a dialog request from the engine's ANSI texts,
// has the chosen host run it, and copies the confirmed values back.
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/core/codepage.h"
#include "ui/dialog_paths.h"
#include "ui/dialogs.h"
#include "ui/host.h"
#include "ui/message.h"
#include "ui/resources.h"
#include "ui/text.h"

namespace fw::ui {

namespace {

// Both values belong to one thread: a launcher sees the owner and the origin only when it runs on
// the thread that set them.
thread_local uint64_t tOwnerWindow = 0;
thread_local std::string tSiteOrigin;

// The thread's own window wins over the environment. Base 0 lets strtoull read "0x2a" as well as
// "42", both giving 42. The check on `end` demands that the whole text was used, so "42x" counts
// as no owner and gives 0.
uint64_t OwnerWindow() {
  if (tOwnerWindow != 0) return tOwnerWindow;
  const char* env = std::getenv("FWCAPI_DIALOGS_OWNER");
  if (env == nullptr || *env == '\0') return 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(env, &end, 0);
  return (end != nullptr && *end == '\0') ? v : 0;
}

// SetAnsi puts an ANSI text into a request as UTF-8, leaving no copy behind.
void SetAnsi(Message& m, std::string_view key, const std::string& ansi) {
  std::string utf8 = plat::AnsiToUtf8(ansi);
  m.Set(key, utf8);
  WipeString(utf8);
}

// TakeAnsi replaces `out` by a reply's value converted to ANSI.
void TakeAnsi(const Message& reply, std::string_view key, std::string& out) {
  const std::string* v = reply.Get(key);
  // The old text is wiped before the new one is assigned, since assignment alone can leave its
  // bytes in memory. This happens even when the reply lacks the key, so callers come here only
  // after an OK.
  WipeString(out);
  if (v != nullptr) out = plat::Utf8ToAnsi(*v);
}

// SetSecret and TakeSecret are SetAnsi and TakeAnsi for passwords, through
// the wiping conversions.
void SetSecret(Message& m, std::string_view key, const SecretText& ansi) {
  SecretText utf8 = plat::SecretRecode(ansi.view(), plat::kCpAcp, plat::kCpUtf8);
  m.Set(key, utf8.view());
}

// The caller's earlier password is wiped whether or not the reply has the key, so an old password
// never outlives a confirmed dialog as if it had been typed again.
void TakeSecret(const Message& reply, std::string_view key, SecretText& out) {
  const std::string* v = reply.Get(key);
  out.Wipe();
  if (v != nullptr) out = plat::SecretRecode(*v, plat::kCpUtf8, plat::kCpAcp);
}

// Starts a request with the fields the numbered dialogs share. An owner of 0 is still sent, while
// an empty origin leaves its key out. The origin is stored as it stands, without the ANSI
// conversion that the engine's texts get.
Message NewRequest(int dialog, bool withOwner = true) {
  Message m;
  m.SetInt(key::kDialog, dialog);
  if (withOwner) m.SetInt(key::kOwner, static_cast<int64_t>(OwnerWindow()));
  if (!tSiteOrigin.empty()) m.Set(key::kOrigin, tSiteOrigin);
  return m;
}

// An empty name is replaced in the request only; the caller's string stays empty unless the user
// confirms. The two lengths are passed on for the dialog to apply, as no launcher checks them
// against the returned password.
void AddFileFields(Message& m, const std::string& folder, const std::string& name, int32_t minLen,
                   int32_t maxLen) {
  SetAnsi(m, key::kFolder, folder);
  if (name.empty()) {
    m.Set(key::kName, kDefaultPfxName);
  } else {
    SetAnsi(m, key::kName, name);
  }
  m.SetInt(key::kMin, minLen);
  m.SetInt(key::kMax, maxLen);
}

// AddSignerFacts puts the signer's facts of the two sign confirmations.
void AddSignerFacts(Message& m, const std::string& serial, const std::string& commonName,
                    const std::string& validFrom, const std::string& validTo) {
  SetAnsi(m, key::kSerial, serial);
  SetAnsi(m, key::kCommonName, commonName);
  SetAnsi(m, key::kValidFrom, validFrom);
  SetAnsi(m, key::kValidTo, validTo);
}

// Run asks the host; the result is the launcher's code, with the reply in
// `*reply` when the user pressed OK.
int32_t Run(const Message& request, std::optional<Message>* reply) {
  // The host is opened anew for each dialog, so a change of FWCAPI_DIALOGS takes effect at the
  // next launcher call.
  std::unique_ptr<DialogHost> host = OpenDialogHost();
  if (host == nullptr) return kDialogNotCreated;
  *reply = host->Run(request);
  if (!*reply) return kDialogNotCreated;
  // A reply whose "end" is missing or not a number reads as 0 and lands in the default branch. It
  // therefore counts as a dialog that could not be shown, never as consent.
  switch ((*reply)->GetInt(key::kEnd, 0)) {
    case 1:
      return kDialogOk;
    case 2:
      return kDialogCancelled;
    default:
      return kDialogNotCreated;
  }
}

// The three file launchers that return folder, name and one password.
int32_t RunFileDialog(int dialog, std::string& folder, std::string& name, SecretText& passwd,
                      int32_t minLen, int32_t maxLen) {
  Message request = NewRequest(dialog);
  AddFileFields(request, folder, name, minLen, maxLen);
  SetSecret(request, key::kPasswd, passwd);
  std::optional<Message> reply;
  const int32_t rc = Run(request, &reply);
  // Nothing is copied back before this point, which is what keeps the in-out strings untouched on
  // 5070 and 5002. The same early return guards the other launchers that hand back values.
  if (rc != kDialogOk) return rc;
  TakeAnsi(*reply, key::kFolder, folder);
  TakeAnsi(*reply, key::kName, name);
  TakeSecret(*reply, key::kPasswd, passwd);
  return kDialogOk;
}

}  // namespace

void SetThreadOwnerWindow(uint64_t x11Window) { tOwnerWindow = x11Window; }

// The constructor swaps the new origin in and keeps the old one for the destructor. With scope B
// opened inside scope A, the end of B brings A's origin back. Scopes must therefore end in reverse
// order and on the thread that opened them.
ScopedSiteOrigin::ScopedSiteOrigin(std::string origin)
    : previous_(std::exchange(tSiteOrigin, std::move(origin))) {}

ScopedSiteOrigin::~ScopedSiteOrigin() { tSiteOrigin = std::move(previous_); }

int32_t LaunchPfxFileDialog(std::string& folder, std::string& name, SecretText& passwd,
                            int32_t passwdMinLength, int32_t passwdMaxLength) {
  return RunFileDialog(kPfxFileDialogId, folder, name, passwd, passwdMinLength, passwdMaxLength);
}

int32_t LaunchExportPfxDialog(std::string& folder, std::string& name, SecretText& passwd,
                              int32_t passwdMinLength, int32_t passwdMaxLength) {
  return RunFileDialog(kExportPfxDialogId, folder, name, passwd, passwdMinLength, passwdMaxLength);
}

int32_t LaunchExportFileDialog(std::string& folder, std::string& name, SecretText& passwd,
                               int32_t passwdMinLength, int32_t passwdMaxLength) {
  return RunFileDialog(kExportFileDialogId, folder, name, passwd, passwdMinLength, passwdMaxLength);
}

int32_t LaunchChangePasswdDialog(std::string& folder, std::string& name, SecretText& oldPasswd,
                                 SecretText& newPasswd, int32_t passwdMinLength,
                                 int32_t passwdMaxLength) {
  Message request = NewRequest(kChangePasswdDialogId);
  AddFileFields(request, folder, name, passwdMinLength, passwdMaxLength);
  SetSecret(request, key::kOldPasswd, oldPasswd);
  SetSecret(request, key::kNewPasswd, newPasswd);
  std::optional<Message> reply;
  const int32_t rc = Run(request, &reply);
  if (rc != kDialogOk) return rc;
  TakeAnsi(*reply, key::kFolder, folder);
  TakeAnsi(*reply, key::kName, name);
  TakeSecret(*reply, key::kOldPasswd, oldPasswd);
  // Compared as the engine will use them: the ANSI bytes.
  SecretText fresh;
  SecretText confirm;
  TakeSecret(*reply, key::kNewPasswd, fresh);
  TakeSecret(*reply, key::kConfirm, confirm);
  // Folder, name and old password have been replaced by now, so a mismatch leaves them updated and
  // only `newPasswd` as it was. The typed values stay in two local SecretTexts until they are
  // known to agree; the caller can then open the dialog again with the earlier new password.
  const bool same = fresh.view() == confirm.view();
  if (same) newPasswd = std::move(fresh);
  return same ? kDialogOk : kDialogPasswdMismatch;
}

int32_t LaunchPasswdOnlyDialog(SecretText& passwd) {
  Message request = NewRequest(kPasswdOnlyDialogId);
  SetSecret(request, key::kPasswd, passwd);
  std::optional<Message> reply;
  const int32_t rc = Run(request, &reply);
  if (rc != kDialogOk) return rc;
  TakeSecret(*reply, key::kPasswd, passwd);
  return kDialogOk;
}

// Row r is sent under keys that start with "row.r.": for the first row, "row.0.c.0" to "row.0.c.4"
// hold the column texts, "row.0.details" the number of viewer lines, and "row.0.l.0" with
// "row.0.v.0" the label and value of the first line. The side that reads the request must build
// the same keys.
int32_t LaunchCertPicker(const std::vector<PickerCandidate>& candidates, int32_t* chosenIndex) {
  if (candidates.empty() || chosenIndex == nullptr) return kDialogNotCreated;
  Message request = NewRequest(kCertPickerDialogId);
  request.SetInt(key::kRows, static_cast<int64_t>(candidates.size()));
  const auto columns = PickerColumns();
  for (size_t r = 0; r < candidates.size(); ++r) {
    const PickerCandidate& c = candidates[r];
    const std::string row = "row." + std::to_string(r) + ".";
    // The order here must match PickerColumns, because the same index picks a cell and its title
    // below: index 1 is the serial in both.
    const std::string* cells[5] = {&c.holder, &c.serial, &c.notBefore, &c.notAfter, &c.issuer};
    for (size_t i = 0; i < 5; ++i) SetAnsi(request, row + "c." + std::to_string(i), *cells[i]);
    // The certificate is binary, so its bytes go in unchanged; a code page conversion would damage
    // them. Without a certificate the key is left out.
    if (!c.der.empty()) {
      request.Set(row + "der",
                  std::string_view(reinterpret_cast<const char*>(c.der.data()), c.der.size()));
    }
    // Without details of its own, the viewer shows the row's five texts.
    const size_t details = c.details.empty() ? 5 : c.details.size();
    request.SetInt(row + "details", static_cast<int64_t>(details));
    for (size_t d = 0; d < details; ++d) {
      const std::string index = std::to_string(d);
      if (c.details.empty()) {
        // Column titles come from this library's own tables and need no conversion, unlike the
        // labels in the caller's details.
        request.Set(row + "l." + index, columns[d].title);
        SetAnsi(request, row + "v." + index, *cells[d]);
      } else {
        SetAnsi(request, row + "l." + index, c.details[d].first);
        SetAnsi(request, row + "v." + index, c.details[d].second);
      }
    }
  }
  std::optional<Message> reply;
  const int32_t rc = Run(request, &reply);
  if (rc != kDialogOk) return rc;
  const int64_t index = reply->GetInt(key::kIndex, -1);
  // A missing index reads as -1 and is refused like one past the end: with 3 candidates, 0 to 2
  // are accepted and 3 gives 5002. `*chosenIndex` is written only after this check, so the caller
  // can use it as a subscript on 0.
  if (index < 0 || static_cast<size_t>(index) >= candidates.size()) return kDialogNotCreated;
  *chosenIndex = static_cast<int32_t>(index);
  return kDialogOk;
}

int32_t LaunchSignConfirm(const std::string& content, const std::string& serial,
                          const std::string& commonName, const std::string& validFrom,
                          const std::string& validTo) {
  Message request = NewRequest(kSignConfirmDialogId);
  SetAnsi(request, key::kContent, content);
  AddSignerFacts(request, serial, commonName, validFrom, validTo);
  std::optional<Message> reply;
  // The reply is needed only for its "end" value, which Run has already turned into the result; a
  // confirmation has no values to copy back.
  return Run(request, &reply);
}

int32_t LaunchBatchSignConfirm(const std::vector<std::string>& contents, const std::string& serial,
                               const std::string& commonName, const std::string& validFrom,
                               const std::string& validTo) {
  if (contents.empty()) return kDialogNotCreated;
  Message request = NewRequest(kBatchSignConfirmDialogId);
  request.SetInt(key::kCount, static_cast<int64_t>(contents.size()));
  for (size_t i = 0; i < contents.size(); ++i) {
    // The keys count from 0: three texts are sent as "text.0", "text.1" and "text.2" with a count
    // of 3, and the order of `contents` is kept.
    SetAnsi(request, std::string(key::kTextPrefix) + std::to_string(i), contents[i]);
  }
  AddSignerFacts(request, serial, commonName, validFrom, validTo);
  std::optional<Message> reply;
  return Run(request, &reply);
}

// Yes is the OK button of dialog 208, so it arrives as "end" 1 and gives 0. Callers must test for
// 0 alone, as both 5070 and 5002 mean no.
int32_t LaunchRootConfirm(const RootConfirmTexts& texts) {
  Message request = NewRequest(kRootConfirmDialogId);
  SetAnsi(request, key::kSubject, texts.subject);
  SetAnsi(request, key::kIssuer, texts.issuer);
  SetAnsi(request, key::kValidFrom, texts.validFrom);
  SetAnsi(request, key::kValidTo, texts.validTo);
  SetAnsi(request, key::kThumbprint, texts.thumbprint);
  std::optional<Message> reply;
  return Run(request, &reply);
}

int32_t LaunchKeyUseConfirm(const KeyUseConfirmTexts& texts) {
  Message request = NewRequest(kKeyUseConfirmDialogId);
  request.Set(key::kUse, texts.use);
  SetAnsi(request, key::kCertificate, texts.certificate);
  SetAnsi(request, key::kContainer, texts.container);
  // The count is sent only when it says something: for one use the key is absent, for 5 uses it
  // holds 5.
  if (texts.count > 1) request.SetInt(key::kCount, texts.count);
  std::optional<Message> reply;
  return Run(request, &reply);
}

// The content of `pin` is not put into the request, so the dialog is never given an earlier PIN to
// show. It is replaced only after OK.
int32_t LaunchCardPinDialog(const CardPinTexts& texts, SecretText& pin) {
  Message request = NewRequest(kCardPinDialogId);
  SetAnsi(request, key::kToken, texts.token);
  SetAnsi(request, key::kSerial, texts.serial);
  request.SetInt(key::kRetry, texts.retry ? 1 : 0);
  request.SetInt(key::kFinalTry, texts.finalTry ? 1 : 0);
  std::optional<Message> reply;
  const int32_t rc = Run(request, &reply);
  if (rc != kDialogOk) return rc;
  TakeSecret(*reply, key::kPin, pin);
  return kDialogOk;
}

// The request is built by hand because its "dialog" value is the word "open" instead of a number,
// and because it carries no owner key, not even 0. The site origin still has to be added, as
// NewRequest would do.
int32_t LaunchOpenFileDialog(std::string& chosenPathAnsi) {
  Message request;
  request.Set(key::kDialog, key::kOpenDialog);
  if (!tSiteOrigin.empty()) request.Set(key::kOrigin, tSiteOrigin);
  std::optional<Message> reply;
  const int32_t rc = Run(request, &reply);
  if (rc != kDialogOk) return rc;
  TakeAnsi(*reply, key::kPath, chosenPathAnsi);
  // An OK that brings no path is reported as a cancel, so a result of 0 comes with a path that is
  // not empty.
  return chosenPathAnsi.empty() ? kDialogCancelled : kDialogOk;
}

}  // namespace fw::ui
