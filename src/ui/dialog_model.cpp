#include "ui/dialog_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "ui/dialog_paths.h"

namespace fw::ui {

namespace {

// Shown is a path as a person reads it on this platform: with "/" between
// folders. The model keeps the engine's form, which the operations hand back;
// what a person types in either form is accepted.
std::string Shown(std::string_view enginePath) { return plat::ToHostPath(enginePath); }

// Eight full-width characters, which kSiteLabelWidth counts as 8 units each; a change to this text
// needs that width changed with it.
constexpr std::string_view kSiteLabel = "提出要求的網站：";

// The site line is never cut: a clipped host name could pass for another
// site. Its room is reckoned generously in dialog units (an average
// character is 4 wide and 8 high; the label's are full width, and every
// character of the origin counts as 5); a line that would not fit gets a line
// for the label and as many as the origin needs when it wraps.
constexpr int kSiteLabelWidth = 8 * 8;
constexpr int kSiteCharWidth = 5;
constexpr int kSiteLineHeight = 9;

// Leaves a margin of 7 units on each side, matching the left edge of 7 that ShowSiteOrigin gives
// the label.
int SiteTextWidth(int dialogWidth) { return dialogWidth - 14; }

// In a dialog 200 wide there is room for 186 units: an origin of 24 characters needs 64 + 120 =
// 184 and fits, one of 25 needs 189 and does not.
bool SiteFitsOneLine(std::string_view origin, int dialogWidth) {
  return kSiteLabelWidth + kSiteCharWidth * static_cast<int>(origin.size()) <=
         SiteTextWidth(dialogWidth);
}

// A single line gives 9 + 5 = 14 units. In a dialog 200 wide, 37 characters fit on a line, so an
// origin of 40 takes two lines below the label's own, 3 * 9 + 5 = 32 in all. The division is
// rounded up, and the lower bound of 1 keeps a very narrow dialog from dividing by zero.
int SiteBandHeight(std::string_view origin, int dialogWidth) {
  int lines = 1;
  if (!SiteFitsOneLine(origin, dialogWidth)) {
    const int perLine = std::max(1, SiteTextWidth(dialogWidth) / kSiteCharWidth);
    lines += (static_cast<int>(origin.size()) + perLine - 1) / perLine;
  }
  return lines * kSiteLineHeight + 5;
}

}  // namespace

namespace {

bool IsEdit(ControlKind kind) {
  return kind == ControlKind::kPasswordEdit || kind == ControlKind::kLineEdit ||
         kind == ControlKind::kMultiLineEdit;
}

bool IsButton(ControlKind kind) {
  return kind == ControlKind::kDefaultButton || kind == ControlKind::kPushButton;
}

// Strips spaces only; tabs and other white space stay.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

class RealDialogFs final : public DialogFs {
 public:
  bool PathExists(std::string_view path) const override { return plat::DialogPathExists(path); }
  bool FolderExists(std::string_view path) const override { return plat::DialogFolderExists(path); }
  bool CreateFolder(std::string_view path) const override { return plat::DialogCreateFolder(path); }
  plat::WriteProbe ProbeWritable(std::string_view path) const override {
    return plat::ProbeFileWritable(path);
  }
};

}  // namespace

// Reads "name|patterns|name|patterns||". A part counts only when a bar closes it, so text after
// the last bar is dropped, as is a name without patterns. "PFX|*.pfx;*.p12||" splits into "PFX",
// "*.pfx;*.p12" and an empty part, and gives one filter with two patterns.
std::vector<FileFilter> ParseFileFilter(std::string_view filter) {
  std::vector<FileFilter> out;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t bar; (bar = filter.find('|', start)) != std::string_view::npos; start = bar + 1) {
    parts.push_back(filter.substr(start, bar - start));
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;  // the "||" that ends the list
    FileFilter f;
    f.name = std::string(parts[i]);
    std::string_view pats = parts[i + 1];
    size_t p = 0;
    for (;;) {
      const size_t semi = pats.find(';', p);
      // Without a further semicolon the count is npos, and substr runs to the end of the patterns.
      std::string_view one = Trim(pats.substr(p, semi == std::string_view::npos ? semi : semi - p));
      if (!one.empty()) f.patterns.emplace_back(one);
      if (semi == std::string_view::npos) break;
      p = semi + 1;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Swaps first and corrects afterwards, so the result has 0 <= min <= max and max is at least 1;
// the casts to size_t elsewhere depend on that. (8, 4) becomes {4, 8}, (0, 0) becomes {0, 16} and
// (-5, 3) becomes {0, 3}.
PasswdRange NormalizePasswdRange(int32_t min, int32_t max) {
  if (min > max) std::swap(min, max);
  if (min < 1) min = 0;
  if (max <= 0) max = 16;
  return {min, max};
}

// A minimum of 0 is shown as 1, in line with the OK rule of dialogs 203 and 206, which carry this
// label and ask for at least one character.
std::string RangeLabelText(const PasswdRange& range) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "請設定憑證密碼(英文或數字%d～%d碼)",
                range.min < 1 ? 1 : range.min, range.max);
  return buf;
}

const DialogFs& PlatformDialogFs() {
  // Made on first use and kept until the process ends, so a model can hold the reference for its
  // whole life.
  static const RealDialogFs fs;
  return fs;
}

// --- DialogModel -------------------------------------------------------------

DialogModel::DialogModel(int resourceId)
    : resourceId_(resourceId), resource_(FindDialogResource(resourceId)) {
  // An id without a resource gives a model with no controls; SetText and Enable then have no
  // effect.
  if (resource_ == nullptr) return;
  for (const ControlResource& r : resource_->controls) {
    Control c;
    c.id = r.id;
    c.kind = r.kind;
    c.rect = r.rect;
    c.text = std::string(r.text);
    c.readOnly = r.readOnly;
    controls_.push_back(std::move(c));
  }
  // The OK button of every dialog starts disabled; each dialog's OK rule
  // enables it.
  Enable(kIdOk, false);
}

std::string SiteLineText(std::string_view origin) {
  return std::string(kSiteLabel) + std::string(origin);
}

std::string WrappableSiteLine(std::string_view text) {
  constexpr std::string_view kWordJoiner = "\u2060";
  constexpr std::string_view kZeroWidthSpace = "\u200B";
  const size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return std::string(text);
  // The origin starts at its scheme: the word before "://".
  size_t start = scheme;
  while (start > 0 && std::isalnum(static_cast<unsigned char>(text[start - 1]))) --start;
  const size_t host = scheme + 3;
  std::string out(text.substr(0, start));
  for (size_t i = start; i < text.size(); ++i) {
    out += text[i];
    const bool last = i + 1 == text.size();
    // Within a multi-byte character nothing goes between its bytes.
    if (last || (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) continue;
    const bool breakable = i >= host && (text[i] == '.' || text[i] == '/');
    out += breakable ? kZeroWidthSpace : kWordJoiner;
  }
  return out;
}

std::string ChooserWindowTitle(std::string_view prompt) {
  std::string title(prompt);
  for (const std::string_view colon : {":", "\uFF1A"}) {
    while (!title.empty() && title.back() == ' ') title.pop_back();
    if (title.size() >= colon.size() && title.ends_with(colon)) {
      title.resize(title.size() - colon.size());
    }
  }
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

// Adds the same band that ShowSiteOrigin places its label in; the two must use the same origin and
// width, or the label would stick out of the dialog.
int DialogModel::height() const {
  if (resource_ == nullptr) return 0;
  return resource_->height +
         (siteOrigin_.empty() ? 0 : SiteBandHeight(siteOrigin_, resource_->width));
}

void DialogModel::ShowSiteOrigin(std::string_view origin) {
  if (origin.empty() || !siteOrigin_.empty()) return;
  siteOrigin_ = std::string(origin);
  if (resource_ == nullptr) {
    if (browser_)
      browser_->title = ChooserWindowTitle(browser_->title) + " - " + SiteLineText(origin);
    return;
  }
  Control c;
  c.id = kIdSiteOrigin;
  c.kind = ControlKind::kLabel;
  const int band = SiteBandHeight(origin, resource_->width);
  c.rect = {7, resource_->height, SiteTextWidth(resource_->width), band - 3};
  c.text = SiteLineText(origin);
  c.readOnly = true;
  controls_.push_back(std::move(c));
}

DialogModel::~DialogModel() {
  // Controls may hold passwords, so their texts are wiped rather than just freed.
  for (Control& c : controls_) WipeString(c.text);
}

const Control* DialogModel::Find(int id) const {
  // kIdStatic finds nothing, whichever controls carry it; for other ids the first match wins.
  if (id == kIdStatic) return nullptr;
  for (const Control& c : controls_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

Control* DialogModel::Mutable(int id) { return const_cast<Control*>(Find(id)); }

// The view points into the control and goes stale when its text is changed; an unknown id reads as
// empty.
std::string_view DialogModel::Text(int id) const {
  const Control* c = Find(id);
  return c != nullptr ? std::string_view(c->text) : std::string_view();
}

bool DialogModel::IsEnabled(int id) const {
  const Control* c = Find(id);
  return c != nullptr && c->enabled;
}

// Replaces the whole text, as if the field had been retyped, and reports false when the user could
// not have typed there: a read-only, disabled or hidden field, or a control that is no edit field.
bool DialogModel::Type(int id, std::string_view text) {
  Control* c = Mutable(id);
  if (!Running() || c == nullptr || !IsEdit(c->kind) || c->readOnly || !c->enabled || !c->visible) {
    return false;
  }
  // The new text is copied, and cut to the field's limit, before the old one is wiped, so `text`
  // may be a view of this same control.
  std::string typed = c->textLimit > 0 ? Utf8Prefix(text, c->textLimit) : std::string(text);
  WipeString(c->text);
  c->text = std::move(typed);
  OnChanged(id);
  return true;
}

// True means that the button took the click, not that the dialog ended: OnOk may refuse and leave
// it running.
bool DialogModel::Click(int id) {
  Control* c = Mutable(id);
  if (!Running() || c == nullptr || !IsButton(c->kind) || !c->enabled || !c->visible) return false;
  if (id == kIdOk) {
    OnOk();
  } else if (id == kIdCancel) {
    OnCancel();
  } else {
    OnCommand(id);
  }
  return true;
}

bool DialogModel::Close() {
  // With a browser open, the window being closed is the browser's: for the
  // bare open-file dialog that is the whole dialog, which ends cancelled.
  if (browser_ && end_ == DialogEnd::kRunning) return CancelBrowser();
  if (!Running()) return false;
  OnCancel();
  return true;
}

bool DialogModel::Choose(std::string_view path) {
  if (!browser_ || end_ != DialogEnd::kRunning) return false;
  // The browser is closed before the hook runs, so a browser opened from within the hook would not
  // be thrown away.
  browser_.reset();
  OnChosen(std::string(path));
  return true;
}

bool DialogModel::CancelBrowser() {
  if (!browser_ || end_ != DialogEnd::kRunning) return false;
  browser_.reset();
  OnBrowserCancelled();
  return true;
}

// The base has no rows to select; CertPickerModel replaces this.
bool DialogModel::SelectRow(int /*row*/) { return false; }

void DialogModel::SetText(int id, std::string_view text) {
  // `text` must not be a view of this control's own text, which is wiped before `text` is read.
  if (Control* c = Mutable(id)) {
    WipeString(c->text);
    c->text.assign(text);
  }
}

void DialogModel::Enable(int id, bool enabled) {
  if (Control* c = Mutable(id)) c->enabled = enabled;
}

// The message is only queued; raising one neither ends the dialog nor changes a control.
void DialogModel::RaiseMessage(std::string text) {
  messages_.push_back({std::string(kMessageBoxTitle), std::move(text)});
}

void DialogModel::OpenBrowser(BrowserRequest request) { browser_ = std::move(request); }

// --- The PFX file dialogs ----------------------------------------------------

PfxDialogModel::PfxDialogModel(int resourceId, std::string folder, std::string name,
                               PasswdRange range, const DialogFs& fs)
    : DialogModel(resourceId),
      folder_(std::move(folder)),
      name_(std::move(name)),
      range_(NormalizePasswdRange(range.min, range.max)),
      fs_(fs) {}

void PfxDialogModel::ShowStartPath() {
  // Without a folder the path field keeps the resource's text, even if a name was given.
  if (!folder_.empty()) SetText(kIdPath, Shown(JoinDialogPath(folder_, name_)));
}

void PfxDialogModel::PresetPasswd(int id, std::string_view preset, bool lockWhenLongEnough) {
  Control* c = Mutable(id);
  if (c == nullptr) return;
  c->textLimit = static_cast<size_t>(range_.max);
  // A preset is set by the program, so the limit (which stops typing) does
  // not cut it.
  SetText(id, preset);
  const size_t len = Utf8Length(preset);
  // With a minimum of 6, a preset of 8 characters locks the field and one of 4 leaves it open for
  // correction. An empty preset never locks it, even when the minimum is 0.
  if (lockWhenLongEnough && len >= 1 && len >= static_cast<size_t>(range_.min)) {
    c->enabled = false;
  }
}

// Looks at lengths alone, by Utf8Length and not in bytes; whether two passwords agree is no matter
// for this rule. With a minimum of 0 OK is enabled even for empty fields.
void PfxDialogModel::EnableOkWhen(std::initializer_list<int> fields, size_t minChars) {
  bool ok = true;
  for (int id : fields) ok = ok && Utf8Length(Text(id)) >= minChars;
  Enable(kIdOk, ok);
}

// The chosen path is not checked here; the dialogs that use this browser look for the file in
// their OnOk.
void PfxDialogModel::OpenFileBrowser(bool startInFolder) {
  BrowserRequest r;
  r.kind = BrowserRequest::Kind::kOpenFile;
  r.title = std::string(kPfxBrowserTitle);
  r.filters = ParseFileFilter(kPfxBrowserFilter);
  if (startInFolder) r.startFolder = folder_;
  r.flags = kOfnHideReadOnly | kOfnOverwritePrompt | kOfnNoValidate;
  OpenBrowser(std::move(r));
}

void PfxDialogModel::FileMessage() {
  // Names the path in the field, which can differ from folder_ and name_ after the user has edited
  // it.
  const std::string_view path = Text(kIdPath);
  RaiseMessage("憑證檔(" + std::string(path.empty() ? kNotSpecified : path) + ") : 錯誤或不存在");
}

void PfxDialogModel::FolderMessage() {
  RaiseMessage("憑證目錄 (" + (folder_.empty() ? std::string(kNotSpecified) : Shown(folder_)) +
               ") : 錯誤或沒有寫入權限");
}

// Sets folder_, name_ and the field together. Dialogs 203 and 207 need this, as their OnOk does
// not split the path again.
void PfxDialogModel::TakeChosenPath(std::string_view path) {
  SplitPath split = SplitDialogPath(path);
  folder_ = std::move(split.folder);
  name_ = std::move(split.name);
  SetText(kIdPath, Shown(JoinDialogPath(folder_, name_)));
}

// Dialog 202.

PfxFileModel::PfxFileModel(std::string folder, std::string name, std::string_view passwd,
                           PasswdRange range, const DialogFs& fs)
    : PfxDialogModel(kPfxFileDialogId, std::move(folder), std::move(name), range, fs) {
  ShowStartPath();
  PresetPasswd(kIdPasswd, passwd, true);
  // A preset raises no change event, so the OK rule is run once by hand; without this OK would
  // stay disabled over a locked, valid password.
  OnChanged(kIdPasswd);
}

void PfxFileModel::OnChanged(int id) {
  // The minimum is used as it is, so a range starting at 0 accepts an empty password; dialogs 203
  // and 206 raise it to 1.
  if (id == kIdPasswd) EnableOkWhen({kIdPasswd}, static_cast<size_t>(range_.min));
}

void PfxFileModel::OnCommand(int id) {
  if (id == kIdBrowse) OpenFileBrowser(!folder_.empty());
}

// Only the field is set, since the user may still edit it; OnOk splits whatever it holds in the
// end.
void PfxFileModel::OnChosen(const std::string& path) { SetText(kIdPath, Shown(path)); }

void PfxFileModel::OnOk() {
  passwd_ = Text(kIdPasswd);
  // The path field is editable here: a path typed with "/" or with "\" is
  // the same path, and it comes back as it was typed. A field left as it was
  // shown gives back the folder and name the caller gave, unchanged.
  const std::string path(Text(kIdPath));
  if (!fs_.PathExists(path)) {
    FileMessage();
    return;
  }
  if (folder_.empty() || path != Shown(JoinDialogPath(folder_, name_))) {
    SplitPath split = SplitDialogPath(path);
    folder_ = std::move(split.folder);
    name_ = std::move(split.name);
  }
  End(DialogEnd::kOk);
}

// An emptied name and password go with the cancelled end, and the password also leaves its field;
// folder_ is kept.
void PfxFileModel::OnCancel() {
  name_.clear();
  passwd_ = "";
  SetText(kIdPasswd, "");
  End(DialogEnd::kCancel);
}

// Dialog 203.

ChangePasswdModel::ChangePasswdModel(std::string folder, std::string name,
                                     std::string_view oldPasswd, std::string_view newPasswd,
                                     PasswdRange range, const DialogFs& fs)
    : PfxDialogModel(kChangePasswdDialogId, std::move(folder), std::move(name), range, fs) {
  ShowStartPath();
  // A file that is already known cannot be swapped for another one here.
  if (fs_.PathExists(plat::FromHostPath(Text(kIdPath)))) Enable(kIdBrowse, false);
  // The new password is preset in both its fields, so a preset that is long enough locks the two
  // with equal texts.
  PresetPasswd(kIdPasswd, oldPasswd, true);
  PresetPasswd(kIdPasswd2, newPasswd, true);
  PresetPasswd(kIdPasswd3, newPasswd, true);
  SetText(kIdRangeLabel, RangeLabelText(range_));
  OnChanged(kIdPasswd);
}

void ChangePasswdModel::OnChanged(int id) {
  if (id == kIdPasswd || id == kIdPasswd2 || id == kIdPasswd3) {
    // OK needs all three fields filled to the minimum, and at least one character each even when
    // the range starts at 0.
    EnableOkWhen({kIdPasswd, kIdPasswd2, kIdPasswd3},
                 static_cast<size_t>(range_.min < 1 ? 1 : range_.min));
  }
}

void ChangePasswdModel::OnCommand(int id) {
  if (id == kIdBrowse) OpenFileBrowser(!folder_.empty());
}

void ChangePasswdModel::OnChosen(const std::string& path) { TakeChosenPath(path); }

// The new password and its confirmation are kept as separate values, without a comparison here;
// what can refuse this OK is a missing file.
void ChangePasswdModel::OnOk() {
  old_ = Text(kIdPasswd);
  new_ = Text(kIdPasswd2);
  confirm_ = Text(kIdPasswd3);
  if (!fs_.PathExists(plat::FromHostPath(Text(kIdPath)))) {
    FileMessage();
    return;
  }
  End(DialogEnd::kOk);
}

void ChangePasswdModel::OnCancel() {
  // Dialog 203 gives up the folder too, where the other PFX dialogs keep it on cancelling.
  folder_.clear();
  name_.clear();
  old_ = "";
  new_ = "";
  confirm_ = "";
  for (int id : {kIdPasswd, kIdPasswd2, kIdPasswd3}) SetText(id, "");
  End(DialogEnd::kCancel);
}

// Dialog 206.

ExportPfxModel::ExportPfxModel(std::string folder, std::string name, std::string_view passwd,
                               PasswdRange range, const DialogFs& fs)
    : PfxDialogModel(kExportPfxDialogId, std::move(folder), std::move(name), range, fs) {
  ShowStartPath();
  // Both fields get the same preset and stay editable whatever its length, as the last argument
  // turns the lock off.
  PresetPasswd(kIdPasswd, passwd, false);
  PresetPasswd(kIdPasswd2, passwd, false);
  SetText(kIdRangeLabel, RangeLabelText(range_));
  OnChanged(kIdPasswd);
}

void ExportPfxModel::OnChanged(int id) {
  if (id == kIdPasswd || id == kIdPasswd2) {
    EnableOkWhen({kIdPasswd, kIdPasswd2}, static_cast<size_t>(range_.min < 1 ? 1 : range_.min));
  }
}

// Asks for a folder rather than a file, because the file to be written need not exist yet; the
// name stays as given.
void ExportPfxModel::OnCommand(int id) {
  if (id != kIdBrowse) return;
  BrowserRequest r;
  r.kind = BrowserRequest::Kind::kFolder;
  r.title = std::string(kFolderBrowserText);
  OpenBrowser(std::move(r));
}

void ExportPfxModel::OnChosen(const std::string& path) {
  // The whole path is the folder and is not split; joined with the unchanged name_, it gives the
  // path shown.
  folder_ = path;
  SetText(kIdPath, Shown(JoinDialogPath(folder_, name_)));
}

void ExportPfxModel::OnOk() {
  passwd_ = Text(kIdPasswd);
  // Compared before the disk is touched, so a mistyped confirmation creates no folder.
  if (Text(kIdPasswd) != Text(kIdPasswd2)) {
    RaiseMessage(std::string(kPasswdMismatch));
    return;
  }
  // The folder is created only when it is missing, and it stays even if the write probe below then
  // fails.
  if (!fs_.FolderExists(folder_) && !fs_.CreateFolder(folder_)) {
    FolderMessage();
    return;
  }
  // The probe comes after the folder step, because no file can be created in a folder that does
  // not exist.
  switch (fs_.ProbeWritable(plat::FromHostPath(Text(kIdPath)))) {
    case plat::WriteProbe::kWritable:
      End(DialogEnd::kOk);
      return;
    case plat::WriteProbe::kCannotCreate:
      FolderMessage();
      return;
    case plat::WriteProbe::kCannotRemove:
      // The test file is still there; the user may try again or cancel.
      return;
  }
}

void ExportPfxModel::OnCancel() {
  name_.clear();
  passwd_ = "";
  SetText(kIdPasswd, "");
  SetText(kIdPasswd2, "");
  End(DialogEnd::kCancel);
}

// Dialog 207.

ExportFileModel::ExportFileModel(std::string folder, std::string name, std::string_view passwd,
                                 PasswdRange range, const DialogFs& fs)
    : PfxDialogModel(kExportFileDialogId, std::move(folder), std::move(name), range, fs) {
  ShowStartPath();
  PresetPasswd(kIdPasswd, passwd, false);
  OnChanged(kIdPasswd);
}

void ExportFileModel::OnChanged(int id) {
  if (id == kIdPasswd) EnableOkWhen({kIdPasswd}, static_cast<size_t>(range_.min));
}

void ExportFileModel::OnCommand(int id) {
  // Passes no start folder even when one is known, unlike dialogs 202 and 203.
  if (id == kIdBrowse) OpenFileBrowser(false);
}

void ExportFileModel::OnChosen(const std::string& path) { TakeChosenPath(path); }

void ExportFileModel::OnOk() {
  passwd_ = Text(kIdPasswd);
  // The file must already exist here, where dialog 206 asks only that its path be writable.
  if (!fs_.PathExists(plat::FromHostPath(Text(kIdPath)))) {
    FileMessage();
    return;
  }
  End(DialogEnd::kOk);
}

void ExportFileModel::OnCancel() {
  name_.clear();
  passwd_ = "";
  SetText(kIdPasswd, "");
  End(DialogEnd::kCancel);
}

// Dialog 205.

PasswdOnlyModel::PasswdOnlyModel(std::string_view passwd) : DialogModel(kPasswdOnlyDialogId) {
  SetText(kIdPasswd, passwd);
  // Its minimum is 0, so OK is enabled from the start.
  Enable(kIdOk, true);
}

void PasswdOnlyModel::OnOk() {
  // The password is copied out of the field; the field's own text is wiped with the model.
  passwd_ = Text(kIdPasswd);
  End(DialogEnd::kOk);
}

void PasswdOnlyModel::OnCancel() {
  passwd_ = "";
  SetText(kIdPasswd, "");
  End(DialogEnd::kCancel);
}

// Dialog 204.

CertPickerModel::CertPickerModel(std::vector<PickerRow> rows)
    : DialogModel(kCertPickerDialogId), rows_(std::move(rows)) {
  // The first row starts out selected, so OK without a click takes it.
  if (!rows_.empty()) selected_ = 0;
  Enable(kIdOk, true);
}

bool CertPickerModel::SelectRow(int row) {
  if (!Running()) return false;
  // A row outside the list clears the selection and still counts as handled: with three rows, 2 is
  // kept while 3 gives -1. False means only that the dialog is not running.
  selected_ = (row >= 0 && static_cast<size_t>(row) < rows_.size()) ? row : -1;
  return true;
}

std::optional<std::string> CertPickerModel::ListRowText(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size() || rows_[row].cells.empty()) {
    return std::nullopt;
  }
  return rows_[row].cells[0];
}

// Hands a request over once; reading it clears it, so one click does not show the certificate
// twice.
std::optional<int> CertPickerModel::TakeViewRequest() {
  std::optional<int> r = viewRequest_;
  viewRequest_.reset();
  return r;
}

void CertPickerModel::OnOk() {
  chosen_ = Current();
  End(DialogEnd::kOk);
}

void CertPickerModel::OnCommand(int id) {
  if (id != kIdViewCert || rows_.empty()) return;
  // viewed_ gathers every view in order, while viewRequest_ holds only the latest: a second click
  // before TakeViewRequest replaces the first.
  viewed_.push_back(Current());
  viewRequest_ = Current();
}

// Dialog 201.

SignConfirmModel::SignConfirmModel(const SignConfirmTexts& texts)
    : DialogModel(kSignConfirmDialogId) {
  SetText(kIdContent, texts.content);
  SetText(kIdSerial, texts.serial);
  SetText(kIdCommonName, texts.commonName);
  SetText(kIdValidFrom, texts.validFrom);
  SetText(kIdValidTo, texts.validTo);
  // The base constructor disabled OK, and this dialog has nothing to fill in that could enable it
  // later.
  Enable(kIdOk, true);
}

// Dialog 210.

std::string BatchCountText(size_t count) {
  const std::string n = std::to_string(count);
  return "共 " + n + " 筆簽章內容(" + n + (count == 1 ? " text" : " texts") + " to be signed)";
}

BatchSignConfirmModel::BatchSignConfirmModel(const BatchSignConfirmTexts& texts)
    : DialogModel(kBatchSignConfirmDialogId), contents_(texts.contents) {
  SetText(kIdBatchCount, BatchCountText(contents_.size()));
  SetText(kIdSerial, texts.serial);
  SetText(kIdCommonName, texts.commonName);
  SetText(kIdValidFrom, texts.validFrom);
  SetText(kIdValidTo, texts.validTo);
  Enable(kIdOk, true);
}

std::string BatchSignConfirmModel::RowNumber(size_t row) const {
  return std::to_string(row + 1) + "/" + std::to_string(contents_.size());
}

bool BatchSignConfirmModel::SelectRow(int row) {
  if (!Running()) return false;
  selected_ = (row >= 0 && static_cast<size_t>(row) < contents_.size()) ? row : -1;
  return true;
}

std::optional<std::string> BatchSignConfirmModel::ListRowText(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= contents_.size()) return std::nullopt;
  return contents_[static_cast<size_t>(row)];
}

RootConfirmModel::RootConfirmModel(const RootConfirmTexts& texts)
    : DialogModel(kRootConfirmDialogId) {
  SetText(kIdRootSubject, texts.subject);
  SetText(kIdRootIssuer, texts.issuer);
  SetText(kIdRootValidFrom, texts.validFrom);
  SetText(kIdRootValidTo, texts.validTo);
  SetText(kIdRootThumbprint, texts.thumbprint);
  Enable(kIdOk, true);
}

std::string KeyUseText(std::string_view use, int64_t count) {
  std::string text;
  if (use == "sign") {
    text = "簽章(Sign)";
  } else if (use == "export") {
    text = "匯出(Export)";
  } else if (use == "decrypt") {
    text = "解密(Decrypt)";
  } else {
    text = std::string(use);
  }
  if (count > 1) {
    const std::string n = std::to_string(count);
    text += "，共 " + n + " 筆(" + n + " texts)";
  }
  return text;
}

KeyUseConfirmModel::KeyUseConfirmModel(const KeyUseConfirmTexts& texts)
    : DialogModel(kKeyUseConfirmDialogId) {
  SetText(kIdKeyUse, KeyUseText(texts.use, texts.count));
  SetText(kIdKeyCertificate,
          texts.certificate.empty() ? std::string(kNotSpecified) : texts.certificate);
  SetText(kIdKeyContainer, texts.container);
  Enable(kIdOk, true);
}

// Dialog 210.

std::string CardPinNote(const CardPinTexts& texts) {
  if (texts.finalTry) return "再輸入錯誤一次，此卡將被鎖住！(One more wrong PIN locks the card!)";
  if (texts.retry) return "PIN 碼錯誤，請再試一次。(Wrong PIN, try again.)";
  return {};
}

CardPinModel::CardPinModel(const CardPinTexts& texts) : DialogModel(kCardPinDialogId) {
  SetText(kIdPinCard, texts.token);
  SetText(kIdPinSerial, texts.serial);
  SetText(kIdPinNote, CardPinNote(texts));
  Enable(kIdOk, false);
}

void CardPinModel::OnChanged(int id) {
  if (id == kIdPin) Enable(kIdOk, !Text(kIdPin).empty());
}

void CardPinModel::OnOk() {
  if (Text(kIdPin).empty()) return;
  pin_ = Text(kIdPin);
  SetText(kIdPin, "");
  End(DialogEnd::kOk);
}

void CardPinModel::OnCancel() {
  pin_ = "";
  SetText(kIdPin, "");
  End(DialogEnd::kCancel);
}

// The bare open-file dialog.

OpenFileModel::OpenFileModel() : DialogModel(0) {
  BrowserRequest r;
  r.kind = BrowserRequest::Kind::kOpenFile;
  r.title = std::string(kOpenFileTitle);
  r.filters = ParseFileFilter(kOpenFileFilter);
  r.defaultExt = std::string(kOpenFileDefaultExt);
  r.flags = kOfnHideReadOnly | kOfnOverwritePrompt | kOfnNoValidate;
  // The browser is the whole dialog, so it opens at once: Choose then ends the dialog with OK, and
  // Close goes to CancelBrowser.
  OpenBrowser(std::move(r));
}

void OpenFileModel::OnChosen(const std::string& path) {
  // The path is kept whole as chosen, neither split nor checked for existence.
  path_ = path;
  End(DialogEnd::kOk);
}

}  // namespace fw::ui
