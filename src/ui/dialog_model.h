// Toolkit-free models of the dialogs. A model holds what the user sees (the
// controls with their text, enabled and visible state, the message boxes
// raised, the browser that is open) and reacts to what the user does (type
// into a field, click a button, choose in a browser, close the window). Every
// rule of the dialogs lives here once: the GTK helper renders a model and
// feeds it the user's actions, the scripted host feeds it actions from a file,
// and tests drive it directly.
//
// Texts are UTF-8. Lengths and text limits count characters, as the user
// types them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_text.h"
#include "platform/host/dialog_fs.h"
#include "ui/resources.h"
#include "ui/text.h"

namespace fw::ui {

// Control is the live state of one control of a dialog.
struct Control {
  int id = kIdStatic;
  ControlKind kind = ControlKind::kLabel;
  DluRect rect;
  std::string text;
  bool enabled = true;
  bool visible = true;
  bool readOnly = false;
  size_t textLimit = 0;  // characters the user may type; 0: no limit
};

// FileFilter is one entry of a file browser's type list.
struct FileFilter {
  std::string name;                   // "PFX Files (*.pfx;*.p12)"
  std::vector<std::string> patterns;  // "*.pfx", "*.p12"
};

// ParseFileFilter reads a filter in the "name|patterns|name|patterns||" form;
// patterns are separated by ";" and may be padded with spaces.
std::vector<FileFilter> ParseFileFilter(std::string_view filter);

// BrowserRequest describes the file or folder browser a dialog has opened.
struct BrowserRequest {
  enum class Kind { kOpenFile, kFolder };
  Kind kind = Kind::kOpenFile;
  std::string title;  // file browser: title; folder browser: its text
  std::vector<FileFilter> filters;
  std::string startFolder;  // engine form; empty: the system's default folder
  std::string defaultExt;
  unsigned flags = 0;  // open-file option bits
};

struct MessageBoxInfo {
  std::string title;
  std::string text;
};

enum class DialogEnd { kRunning = 0, kOk = 1, kCancel = 2 };

// PasswdRange is the password length range after the normalisation the
// engine applies to it: min <= max, min below 1 is 0, max of 0 or less is 16.
struct PasswdRange {
  int32_t min = 0;
  int32_t max = 16;
};
PasswdRange NormalizePasswdRange(int32_t min, int32_t max);

// RangeLabelText is "請設定憑證密碼(英文或數字%d～%d碼)" for a range (the
// first number at least 1).
std::string RangeLabelText(const PasswdRange& range);

// DialogFs is the file system as the dialogs see it; tests replace it to
// simulate media that the machine does not have.
class DialogFs {
 public:
  virtual ~DialogFs() = default;
  virtual bool PathExists(std::string_view path) const = 0;
  virtual bool FolderExists(std::string_view path) const = 0;
  virtual bool CreateFolder(std::string_view path) const = 0;
  virtual plat::WriteProbe ProbeWritable(std::string_view path) const = 0;
};
// PlatformDialogFs answers from the real file system.
const DialogFs& PlatformDialogFs();

class DialogModel {
 public:
  virtual ~DialogModel();
  DialogModel(const DialogModel&) = delete;
  DialogModel& operator=(const DialogModel&) = delete;

  // resourceId is the dialog's resource, 0 for the bare open-file dialog
  // (which is only a browser).
  int resourceId() const { return resourceId_; }
  const DialogResource* resource() const { return resource_; }
  const std::vector<Control>& controls() const { return controls_; }
  // height is the dialog's height in dialog units: its resource's, and the
  // band of the site line when there is one.
  int height() const;
  // ShowSiteOrigin adds the line that names the web site asking (control
  // kIdSiteOrigin, a label the user cannot edit); for the bare open-file
  // dialog the site goes into the browser's title. Nothing else changes it.
  void ShowSiteOrigin(std::string_view origin);
  const std::string& siteOrigin() const { return siteOrigin_; }
  // Find returns the control with this id (never a label without one).
  const Control* Find(int id) const;
  // Text and IsEnabled read one control; a missing control reads "" / false.
  std::string_view Text(int id) const;
  bool IsEnabled(int id) const;

  // The user's actions. Each returns false when it cannot happen: the
  // control is missing, hidden, disabled or read-only, a browser is open
  // (it is modal), or the dialog has ended.
  // Type leaves `text` in an edit field as if typed: longer text is cut at
  // the field's limit.
  bool Type(int id, std::string_view text);
  bool Click(int id);
  // Close is the close box or Esc: the same as Cancel.
  bool Close();
  // Choose picks `path` (engine form) in the open browser; CancelBrowser
  // closes it without a choice.
  bool Choose(std::string_view path);
  bool CancelBrowser();
  // SelectRow selects a row of a list (-1: none); only the picker and the
  // batch confirmation have one.
  virtual bool SelectRow(int row);
  // ListRowText is what row `row` of the list shows first (the picker: the
  // holder; the batch confirmation: the text), nullopt without such a row.
  virtual std::optional<std::string> ListRowText(int /*row*/) const { return std::nullopt; }

  // What the user sees besides the controls.
  const std::optional<BrowserRequest>& browser() const { return browser_; }
  // messages holds every message box raised so far, oldest first; each was
  // dismissed with its OK button and the dialog stayed open.
  const std::vector<MessageBoxInfo>& messages() const { return messages_; }
  DialogEnd end() const { return end_; }

 protected:
  explicit DialogModel(int resourceId);

  virtual void OnChanged(int /*id*/) {}
  virtual void OnOk() = 0;
  virtual void OnCancel() { End(DialogEnd::kCancel); }
  virtual void OnCommand(int /*id*/) {}
  virtual void OnChosen(const std::string& /*path*/) {}
  virtual void OnBrowserCancelled() {}

  Control* Mutable(int id);
  // SetText replaces a control's text from the program (no text limit).
  void SetText(int id, std::string_view text);
  void Enable(int id, bool enabled);
  void RaiseMessage(std::string text);
  void OpenBrowser(BrowserRequest request);
  void End(DialogEnd end) { end_ = end; }
  bool Running() const { return end_ == DialogEnd::kRunning && !browser_; }

 private:
  int resourceId_;
  const DialogResource* resource_;
  std::vector<Control> controls_;
  std::optional<BrowserRequest> browser_;
  std::vector<MessageBoxInfo> messages_;
  DialogEnd end_ = DialogEnd::kRunning;
  std::string siteOrigin_;
};

// SiteLineText is the text of the site line: "提出要求的網站：" and the origin.
std::string SiteLineText(std::string_view origin);

// WrappableSiteLine is the site line's text for a view that wraps lines by
// the Unicode rules: inside the origin a line may break only after a dot or
// a slash of the host and what follows it (a zero-width space there, a word
// joiner after every other character), never after "https://" or at a
// hyphen, so that the host is read as one name.
std::string WrappableSiteLine(std::string_view text);

// ChooserWindowTitle is a file or folder chooser's window title made from
// its prompt: the colon that ends a prompt (" :", "：") is left out.
std::string ChooserWindowTitle(std::string_view prompt);

// PfxDialogModel holds what the four file dialogs share: folder, file name,
// password range and file system.
class PfxDialogModel : public DialogModel {
 public:
  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }

 protected:
  PfxDialogModel(int resourceId, std::string folder, std::string name, PasswdRange range,
                 const DialogFs& fs);
  // ShowStartPath puts folder and name into the path field when the folder
  // is not empty.
  void ShowStartPath();
  // PresetPasswd fills a password field: text limit, preset text, and (when
  // `lockWhenLongEnough`) disabled when the preset has at least 1 character
  // and at least the minimum.
  void PresetPasswd(int id, std::string_view preset, bool lockWhenLongEnough);
  // EnableOkWhen enables OK when each listed field holds at least `minChars`.
  void EnableOkWhen(std::initializer_list<int> fields, size_t minChars);
  void OpenFileBrowser(bool startInFolder);
  void FileMessage();
  void FolderMessage();
  // TakeChosenPath splits a chosen full path into folder and name and shows
  // it in the path field.
  void TakeChosenPath(std::string_view path);

  std::string folder_;
  std::string name_;
  PasswdRange range_;
  const DialogFs& fs_;
};

// PfxFileModel is dialog 202: choose a PFX file and type its password.
class PfxFileModel : public PfxDialogModel {
 public:
  PfxFileModel(std::string folder, std::string name, std::string_view passwd, PasswdRange range,
               const DialogFs& fs = PlatformDialogFs());
  const std::string& passwd() const { return passwd_.str(); }

 protected:
  void OnChanged(int id) override;
  void OnOk() override;
  void OnCancel() override;
  void OnCommand(int id) override;
  void OnChosen(const std::string& path) override;

 private:
  SecretText passwd_;
};

// ChangePasswdModel is dialog 203: a file's old password and its new one
// twice. The launcher compares new password and confirmation.
class ChangePasswdModel : public PfxDialogModel {
 public:
  ChangePasswdModel(std::string folder, std::string name, std::string_view oldPasswd,
                    std::string_view newPasswd, PasswdRange range,
                    const DialogFs& fs = PlatformDialogFs());
  const std::string& oldPasswd() const { return old_.str(); }
  const std::string& newPasswd() const { return new_.str(); }
  const std::string& confirmation() const { return confirm_.str(); }

 protected:
  void OnChanged(int id) override;
  void OnOk() override;
  void OnCancel() override;
  void OnCommand(int id) override;
  void OnChosen(const std::string& path) override;

 private:
  SecretText old_;
  SecretText new_;
  SecretText confirm_;
};

// ExportPfxModel is dialog 206: the folder of a new PFX file and its password
// twice; OK creates the folder if needed and tests that the file can be
// written.
class ExportPfxModel : public PfxDialogModel {
 public:
  ExportPfxModel(std::string folder, std::string name, std::string_view passwd, PasswdRange range,
                 const DialogFs& fs = PlatformDialogFs());
  const std::string& passwd() const { return passwd_.str(); }

 protected:
  void OnChanged(int id) override;
  void OnOk() override;
  void OnCancel() override;
  void OnCommand(int id) override;
  void OnChosen(const std::string& path) override;

 private:
  SecretText passwd_;
};

// ExportFileModel is dialog 207: choose the PFX file to export from and type
// its password.
class ExportFileModel : public PfxDialogModel {
 public:
  ExportFileModel(std::string folder, std::string name, std::string_view passwd, PasswdRange range,
                  const DialogFs& fs = PlatformDialogFs());
  const std::string& passwd() const { return passwd_.str(); }

 protected:
  void OnChanged(int id) override;
  void OnOk() override;
  void OnCancel() override;
  void OnCommand(int id) override;
  void OnChosen(const std::string& path) override;

 private:
  SecretText passwd_;
};

// PasswdOnlyModel is dialog 205: a password, nothing else.
class PasswdOnlyModel : public DialogModel {
 public:
  explicit PasswdOnlyModel(std::string_view passwd);
  const std::string& passwd() const { return passwd_.str(); }

 protected:
  void OnOk() override;
  void OnCancel() override;

 private:
  SecretText passwd_;
};

// PickerRow is one row of the certificate picker: its five column texts and
// what the certificate viewer shows for it.
struct PickerRow {
  std::vector<std::string> cells;  // five texts, in column order
  std::vector<std::pair<std::string, std::string>> details;
  // der is the certificate itself, for a host that has the system's own
  // certificate viewer (Windows); empty when the caller gave none.
  std::string der;
};

// CertPickerModel is dialog 204: one row per candidate; OK returns the
// selected row (row 0 when none is selected), View shows a row in the
// certificate viewer.
class CertPickerModel : public DialogModel {
 public:
  explicit CertPickerModel(std::vector<PickerRow> rows);
  const std::vector<PickerRow>& rows() const { return rows_; }
  // selected is the selected row, -1 when none.
  int selected() const { return selected_; }
  int chosen() const { return chosen_; }
  bool SelectRow(int row) override;
  std::optional<std::string> ListRowText(int row) const override;
  // viewed lists the rows shown in the viewer so far, in order.
  const std::vector<int>& viewed() const { return viewed_; }
  // TakeViewRequest returns a row the viewer should show now (once).
  std::optional<int> TakeViewRequest();

 protected:
  void OnOk() override;
  void OnCommand(int id) override;

 private:
  int Current() const { return selected_ >= 0 ? selected_ : 0; }
  std::vector<PickerRow> rows_;
  int selected_ = -1;
  int chosen_ = 0;
  std::vector<int> viewed_;
  std::optional<int> viewRequest_;
};

struct SignConfirmTexts {
  std::string content;
  std::string serial;
  std::string commonName;
  std::string validFrom;
  std::string validTo;
};

// SignConfirmModel is dialog 201: read-only facts of a signature; OK or
// Cancel.
class SignConfirmModel : public DialogModel {
 public:
  explicit SignConfirmModel(const SignConfirmTexts& texts);

 protected:
  void OnOk() override { End(DialogEnd::kOk); }
};

struct BatchSignConfirmTexts {
  std::vector<std::string> contents;  // the texts, in the order they are signed
  std::string serial;
  std::string commonName;
  std::string validFrom;
  std::string validTo;
};

// BatchCountText is the line above the batch's list: "共 3 筆簽章內容(3 texts
// to be signed)".
std::string BatchCountText(size_t count);

// BatchSignConfirmModel is dialog 211: every text of a batch in a list, each
// with its number and the total ("2/3"), and the signer's facts as dialog
// 201 shows them; OK signs them all, Cancel none.
class BatchSignConfirmModel : public DialogModel {
 public:
  explicit BatchSignConfirmModel(const BatchSignConfirmTexts& texts);
  const std::vector<std::string>& contents() const { return contents_; }
  // RowNumber is the text shown in the number column of row `row`: "2/3".
  std::string RowNumber(size_t row) const;
  // The list may be browsed (a row selected to read it); it changes nothing.
  bool SelectRow(int row) override;
  int selected() const { return selected_; }
  std::optional<std::string> ListRowText(int row) const override;

 protected:
  void OnOk() override { End(DialogEnd::kOk); }

 private:
  std::vector<std::string> contents_;
  int selected_ = -1;
};

struct RootConfirmTexts {
  std::string subject;
  std::string issuer;
  std::string validFrom;
  std::string validTo;
  std::string thumbprint;
};

// RootConfirmModel is dialog 208: the facts of a root certificate about to
// be installed; Yes (OK) installs it, No (Cancel, the default) does not.
class RootConfirmModel : public DialogModel {
 public:
  explicit RootConfirmModel(const RootConfirmTexts& texts);

 protected:
  void OnOk() override { End(DialogEnd::kOk); }
};

// KeyUseConfirmTexts name a use of a user-protected private key: `use` is
// the platform's word for it ("sign", "export", "decrypt"), `certificate`
// the common name of the certificate bound to the key (empty when no
// certificate of the user's names the key), `container` the key container.
// `count`, when above 1, is how many uses one answer covers (a batch of
// signatures asks once).
struct KeyUseConfirmTexts {
  std::string use;
  std::string certificate;
  std::string container;
  int64_t count = 0;
};

// KeyUseText is what dialog 209 shows for a use: "簽章(Sign)",
// "匯出(Export)", "解密(Decrypt)", or the word itself when it is none of
// these; for a count above 1 followed by "，共 3 筆(3 texts)".
std::string KeyUseText(std::string_view use, int64_t count = 0);

// KeyUseConfirmModel is dialog 209: which key is about to be used, and for
// what; OK lets the use go on, Cancel (the default button) refuses it.
class KeyUseConfirmModel : public DialogModel {
 public:
  explicit KeyUseConfirmModel(const KeyUseConfirmTexts& texts);

 protected:
  void OnOk() override { End(DialogEnd::kOk); }
};

// CardPinTexts name the token whose PIN is asked for (ANSI texts) and what
// it says of the PINs typed before: `retry` after a wrong one, `finalTry`
// when one more wrong PIN locks it.
struct CardPinTexts {
  std::string token;
  std::string serial;
  bool retry = false;
  bool finalTry = false;
};

// CardPinNote is the line dialog 211 shows for those: empty, "PIN
// 碼錯誤，請再試一次。(Wrong PIN, try again.)" or "再輸入錯誤一次，此卡將被鎖住！(One
// more wrong PIN locks the card!)".
std::string CardPinNote(const CardPinTexts& texts);

// CardPinModel is dialog 211: the PIN of a token. OK gives the PIN typed
// (OK is enabled once there is one); Cancel gives none.
class CardPinModel : public DialogModel {
 public:
  explicit CardPinModel(const CardPinTexts& texts);
  const std::string& pin() const { return pin_.str(); }

 protected:
  void OnChanged(int id) override;
  void OnOk() override;
  void OnCancel() override;

 private:
  SecretText pin_;
};

// OpenFileModel is the bare open-file dialog of file hashing: a file
// browser that is open from the start; choosing ends it with OK.
class OpenFileModel : public DialogModel {
 public:
  OpenFileModel();
  const std::string& path() const { return path_; }

 protected:
  void OnOk() override {}
  void OnChosen(const std::string& path) override;
  void OnBrowserCancelled() override { End(DialogEnd::kCancel); }

 private:
  std::string path_;
};

}  // namespace fw::ui
