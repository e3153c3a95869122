// The dialog resources: every dialog's title, size, font and controls, with
// positions in dialog units. The texts are UTF-8 here; the user sees them
// exactly as written.
#pragma once

#include <span>
#include <string_view>

namespace fw::ui {

// Resource ids of the dialogs.
inline constexpr int kSignConfirmDialogId = 201;
inline constexpr int kPfxFileDialogId = 202;
inline constexpr int kChangePasswdDialogId = 203;
inline constexpr int kCertPickerDialogId = 204;
inline constexpr int kPasswdOnlyDialogId = 205;
inline constexpr int kExportPfxDialogId = 206;
inline constexpr int kExportFileDialogId = 207;
// The platform's question before a certificate joins the user's "ROOT" store.
inline constexpr int kRootConfirmDialogId = 208;
// The question before each use of a user-protected private key.
inline constexpr int kKeyUseConfirmDialogId = 209;
// The card provider's question for a token's PIN.
inline constexpr int kCardPinDialogId = 211;
// The one confirmation of a batch of signatures.
inline constexpr int kBatchSignConfirmDialogId = 210;

// Control ids shared by the dialogs.
inline constexpr int kIdStatic = -1;  // labels and group boxes without an id
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdBrowse = 301;      // PFX dialogs
inline constexpr int kIdPath = 302;        // PFX dialogs
inline constexpr int kIdPasswd = 303;      // PFX dialogs (203: old password)
inline constexpr int kIdPasswd2 = 304;     // 203: new password; 206: confirmation
inline constexpr int kIdPasswd3 = 305;     // 203: confirmation
inline constexpr int kIdRangeLabel = 306;  // 203, 206
inline constexpr int kIdCertList = 301;    // picker
inline constexpr int kIdViewCert = 302;    // picker
inline constexpr int kIdContent = 301;     // confirmation
inline constexpr int kIdSerial = 302;
inline constexpr int kIdCommonName = 303;
inline constexpr int kIdValidFrom = 304;
inline constexpr int kIdValidTo = 305;
inline constexpr int kIdRootSubject = 301;  // root confirmation
inline constexpr int kIdRootIssuer = 302;
inline constexpr int kIdRootValidFrom = 303;
inline constexpr int kIdRootValidTo = 304;
inline constexpr int kIdRootThumbprint = 305;
inline constexpr int kIdKeyUse = 301;  // key-use confirmation: what the key is for
inline constexpr int kIdKeyCertificate = 302;
inline constexpr int kIdKeyContainer = 303;
inline constexpr int kIdPinCard = 301;  // card PIN: the token's label
inline constexpr int kIdPinSerial = 302;
inline constexpr int kIdPin = 303;
inline constexpr int kIdPinNote = 304;     // what the token says of earlier PINs
inline constexpr int kIdBatchTexts = 301;  // batch confirmation: the list of texts
inline constexpr int kIdBatchCount = 306;  // batch confirmation: how many texts
// The line naming the web site that opened the dialog (every dialog, when a
// control serves a site); not in any resource.
inline constexpr int kIdSiteOrigin = 399;

enum class ControlKind {
  kDefaultButton,  // the button that Enter presses
  kPushButton,
  kLabel,          // static text, top-left aligned, wrapping
  kGroupBox,       // a frame with its caption
  kPasswordEdit,   // single line, characters hidden, auto horizontal scroll
  kLineEdit,       // single line, auto horizontal scroll
  kMultiLineEdit,  // several lines with a vertical scroll bar
  kListView,       // report view, single selection
};

// DluRect is a position and size in dialog units.
struct DluRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

struct ControlResource {
  int id;
  ControlKind kind;
  std::string_view text;
  DluRect rect;
  bool readOnly = false;
};

struct DialogResource {
  int id;
  std::string_view title;
  int width;  // dialog units
  int height;
  std::string_view fontFace;  // as the resource names it
  int fontPoints;
  bool centered;
  bool topmost;
  std::span<const ControlResource> controls;
};

// FindDialogResource returns the resource of a dialog id, or null.
const DialogResource* FindDialogResource(int id);

// The picker's list columns: title and width in pixels.
struct ListColumn {
  std::string_view title;
  int widthPx;
};
std::span<const ListColumn> PickerColumns();
// The batch confirmation's list columns: each text's number, and the text.
std::span<const ListColumn> BatchColumns();

// Texts shown outside the resources.
inline constexpr std::string_view kMessageBoxTitle = "錯誤訊息";
inline constexpr std::string_view kViewerTitle = "憑證內容";
inline constexpr std::string_view kPfxBrowserTitle = "選擇憑證檔案";
inline constexpr std::string_view kPfxBrowserFilter =
    "PFX Files (*.pfx;*.p12)|*.pfx; *.p12|All Files (*.*)|*.*||";
inline constexpr std::string_view kFolderBrowserText = "選擇憑證檔案儲存路徑 :";
inline constexpr std::string_view kOpenFileTitle = "請選擇檔案";
inline constexpr std::string_view kOpenFileFilter = "All Files (*.*)|*.*||";
inline constexpr std::string_view kOpenFileDefaultExt = "*.*";
inline constexpr std::string_view kNotSpecified = "未指定";
inline constexpr std::string_view kPasswdMismatch = "密碼不一致";

// Open-file option bits as the file dialogs take them.
inline constexpr unsigned kOfnOverwritePrompt = 0x2;
inline constexpr unsigned kOfnHideReadOnly = 0x4;
inline constexpr unsigned kOfnNoValidate = 0x100;

}  // namespace fw::ui
