/*
 * Holds the layouts of the eleven numbered dialogs as constant tables and hands them out by id.
 * Each control table lists ids, kinds, fixed texts and positions, and kDialogs joins it to a
 * dialog's id, title, size and font. FindDialogResource searches that list, while PickerColumns
 * and BatchColumns give the headings of the two list views. Nothing here changes at run time, so
 * the returned pointers and spans refer to static data that the caller must not free.
 */
#include "ui/resources.h"

#include <array>

namespace fw::ui {

namespace {

using K = ControlKind;

// The four numbers are left, top, width and height, in the units of the dialog's own size. The
// first group box, {5, 4, 240, 89}, reaches 245 across and 93 down, so it fits the 250 by 180
// dialog and ends above the second box at 95. kIdStatic repeats and cannot single out a control;
// whatever has to be found later, such as the serial, needs an id of its own.
constexpr ControlResource kSignConfirm[] = {
    {kIdOk, K::kDefaultButton, "確定(Ok)", {195, 150, 50, 14}},
    {kIdCancel, K::kPushButton, "取消(Cancel)", {195, 122, 50, 14}},
    {kIdStatic, K::kGroupBox, "簽章內容(Plain Text tobe sign)", {5, 4, 240, 89}},
    {kIdContent, K::kMultiLineEdit, "", {11, 15, 229, 70}, true},
    {kIdStatic, K::kGroupBox, "簽章憑證 (Certificate information)", {5, 95, 185, 79}},
    {kIdStatic, K::kLabel, "憑證序號(Serial) : ", {9, 108, 72, 12}},
    {kIdSerial, K::kLineEdit, "", {87, 108, 96, 12}, true},
    {kIdStatic, K::kLabel, "用戶名(CommonName) :", {9, 125, 72, 12}},
    {kIdCommonName, K::kLineEdit, "", {87, 124, 96, 12}, true},
    {kIdStatic, K::kLabel, "憑證效期(Validity):", {9, 142, 100, 12}},
    {kIdStatic, K::kLabel, "From :", {24, 156, 19, 12}},
    {kIdValidFrom, K::kLineEdit, "", {45, 155, 62, 12}, true},
    {kIdStatic, K::kLabel, "to :", {111, 156, 8, 12}},
    {kIdValidTo, K::kLineEdit, "", {122, 155, 62, 12}, true},
};

// One path box stands for both the folder and the name, which the request and the reply carry as
// separate values. Unlike the path boxes of 203, 206 and 207, this one is listed without the
// trailing true.
constexpr ControlResource kPfxFile[] = {
    {kIdStatic, K::kLabel, "憑證檔案儲存路徑 :", {7, 10, 74, 10}},
    {kIdBrowse, K::kPushButton, "瀏覽", {84, 7, 50, 14}},
    {kIdPath, K::kMultiLineEdit, "", {7, 25, 127, 35}},
    {kIdStatic, K::kLabel, "輸入憑證密碼 :", {7, 64, 74, 10}},
    {kIdPasswd, K::kPasswordEdit, "", {7, 77, 127, 14}},
    {kIdOk, K::kDefaultButton, "確定", {13, 95, 50, 14}},
    {kIdCancel, K::kPushButton, "取消", {78, 95, 50, 14}},
};

// The password ids take their meaning from the dialog: here kIdPasswd is the old password,
// kIdPasswd2 the new one and kIdPasswd3 its confirmation. In the export dialog, 206, kIdPasswd2 is
// already the confirmation. Code that handles these ids must therefore know which dialog it
// serves. The label of the old password has kIdRangeLabel in place of kIdStatic, so it can be
// found by id.
constexpr ControlResource kChangePasswd[] = {
    {kIdStatic, K::kLabel, "憑證檔案儲存路徑 :", {7, 10, 74, 10}},
    {kIdBrowse, K::kPushButton, "瀏覽", {91, 7, 50, 14}},
    {kIdPath, K::kMultiLineEdit, "", {7, 25, 135, 35}, true},
    {kIdRangeLabel, K::kLabel, "輸入原憑證密碼 :", {7, 64, 135, 12}},
    {kIdPasswd, K::kPasswordEdit, "", {7, 79, 135, 14}},
    {kIdStatic, K::kLabel, "輸入新憑證密碼 :", {7, 98, 74, 10}},
    {kIdPasswd2, K::kPasswordEdit, "", {7, 112, 136, 14}},
    {kIdStatic, K::kLabel, "確認新憑證密碼 :", {7, 131, 74, 10}},
    {kIdPasswd3, K::kPasswordEdit, "", {7, 145, 137, 14}},
    {kIdOk, K::kDefaultButton, "確定", {18, 163, 50, 14}},
    {kIdCancel, K::kPushButton, "取消", {80, 163, 50, 14}},
};

// The list view has no headings in this table; they come from PickerColumns. The list ends at 338
// across and 110 down, inside its group box, which ends at 345 and 118.
constexpr ControlResource kCertPicker[] = {
    {kIdOk, K::kDefaultButton, "確定", {233, 123, 50, 14}},
    {kIdCancel, K::kPushButton, "取消", {295, 123, 50, 14}},
    {kIdStatic, K::kGroupBox, "憑證", {7, 7, 338, 111}},
    {kIdCertList, K::kListView, "", {13, 20, 325, 90}},
    {kIdViewCert, K::kPushButton, "檢視憑證", {36, 123, 50, 14}},
};

// There is no range label, in keeping with LaunchPasswdOnlyDialog, which sends no minimum or
// maximum. There is no path box either, as the dialog returns a password and nothing else.
constexpr ControlResource kPasswdOnly[] = {
    {kIdStatic, K::kLabel, "輸入憑證密碼 :", {7, 7, 74, 10}},
    {kIdPasswd, K::kPasswordEdit, "", {7, 20, 127, 14}},
    {kIdOk, K::kDefaultButton, "確定", {30, 38, 50, 14}},
    {kIdCancel, K::kPushButton, "取消", {84, 38, 50, 14}},
};

// kIdPasswd2 repeats the password of kIdPasswd. LaunchExportPfxDialog reads back a single password
// and does not compare the two, as the launcher of 203 does, so that comparison belongs to the
// dialog's side. The "6～10" in the range label is fixed text; the limits in force are those the
// request carries under "min" and "max", and changing the label does not change them.
constexpr ControlResource kExportPfx[] = {
    {kIdStatic, K::kLabel, "請指定您要匯出的檔案名稱及路徑：", {7, 7, 138, 17}},
    {kIdPath, K::kMultiLineEdit, "", {7, 24, 138, 35}, true},
    {kIdBrowse, K::kPushButton, "瀏覽", {108, 62, 37, 14}},
    {kIdRangeLabel, K::kLabel, "請設定憑證密碼(英文或數字6～10碼)", {7, 80, 138, 13}},
    {kIdPasswd, K::kPasswordEdit, "", {7, 94, 138, 14}},
    {kIdStatic, K::kLabel, "再次確認憑證密碼", {7, 110, 138, 12}},
    {kIdPasswd2, K::kPasswordEdit, "", {7, 122, 138, 14}},
    {kIdOk, K::kDefaultButton, "確定", {23, 141, 46, 14}},
    {kIdCancel, K::kPushButton, "取消", {78, 141, 46, 14}},
};

// Close to the layout of 206, but the file already has its password, so there is one password box
// and no confirmation. The request still carries a minimum and a maximum, though no label here has
// the range id.
constexpr ControlResource kExportFile[] = {
    {kIdStatic, K::kLabel, "指定您要匯出的檔案名稱及路徑：", {7, 7, 138, 17}},
    {kIdPath, K::kMultiLineEdit, "", {7, 27, 138, 35}, true},
    {kIdBrowse, K::kPushButton, "瀏覽", {108, 67, 37, 14}},
    {kIdStatic, K::kLabel, "設定憑證密碼,\n憑證匯出, 需驗證憑證密碼", {7, 85, 138, 20}},
    {kIdPasswd, K::kPasswordEdit, "", {7, 106, 138, 14}},
    {kIdOk, K::kDefaultButton, "確定", {23, 129, 46, 14}},
    {kIdCancel, K::kPushButton, "取消", {78, 129, 46, 14}},
};

// The confirmation before a root certificate is installed: No is the
// default button, so that Enter never installs one.
constexpr ControlResource kRootConfirm[] = {
    {kIdStatic,
     K::kLabel,
     "您即將安裝下列憑證機構的根憑證。安裝後，此憑證機構簽發的每一張憑證都會被這台電腦信任。"
     "請先向憑證機構確認下列指紋無誤。",
     {7, 7, 246, 28}},
    {kIdStatic, K::kLabel, "主體(Subject) :", {7, 40, 72, 10}},
    {kIdRootSubject, K::kLineEdit, "", {82, 38, 171, 12}, true},
    {kIdStatic, K::kLabel, "簽發者(Issuer) :", {7, 56, 72, 10}},
    {kIdRootIssuer, K::kLineEdit, "", {82, 54, 171, 12}, true},
    {kIdStatic, K::kLabel, "有效期間(Validity) :", {7, 72, 72, 10}},
    {kIdRootValidFrom, K::kLineEdit, "", {82, 70, 78, 12}, true},
    {kIdStatic, K::kLabel, "to :", {163, 72, 12, 10}},
    {kIdRootValidTo, K::kLineEdit, "", {175, 70, 78, 12}, true},
    {kIdStatic, K::kLabel, "指紋(SHA-1) :", {7, 88, 72, 10}},
    {kIdRootThumbprint, K::kLineEdit, "", {82, 86, 171, 12}, true},
    {kIdStatic, K::kLabel, "您要安裝此憑證嗎？(Install this certificate?)", {7, 106, 246, 10}},
    {kIdOk, K::kPushButton, "是(Yes)", {140, 122, 50, 14}},
    {kIdCancel, K::kDefaultButton, "否(No)", {203, 122, 50, 14}},
};

// The confirmation before a user-protected private key is used: as with the
// root question, Enter answers no, so that no use happens by a stray key.
constexpr ControlResource kKeyUseConfirm[] = {
    {kIdStatic,
     K::kLabel,
     "有一個應用程式要求使用您受保護的私密金鑰。只有在您本人正要進行下列作業時，才請按「確定」。",
     {7, 7, 246, 20}},
    {kIdStatic, K::kLabel, "用途(Operation) :", {7, 32, 72, 10}},
    {kIdKeyUse, K::kLineEdit, "", {82, 30, 171, 12}, true},
    {kIdStatic, K::kLabel, "憑證(Certificate) :", {7, 48, 72, 10}},
    {kIdKeyCertificate, K::kLineEdit, "", {82, 46, 171, 12}, true},
    {kIdStatic, K::kLabel, "金鑰容器(Container) :", {7, 64, 72, 10}},
    {kIdKeyContainer, K::kLineEdit, "", {82, 62, 171, 12}, true},
    {kIdStatic,
     K::kLabel,
     "您要允許使用此私密金鑰嗎？(Allow the use of this key?)",
     {7, 82, 246, 10}},
    {kIdOk, K::kPushButton, "確定(Ok)", {140, 98, 50, 14}},
    {kIdCancel, K::kDefaultButton, "取消(Cancel)", {203, 98, 50, 14}},
};

// The card's PIN: the token it is for, and a note when an earlier PIN was
// wrong or the next wrong one locks the card.
constexpr ControlResource kCardPin[] = {
    {kIdStatic,
     K::kLabel,
     "請輸入智慧卡的 PIN 碼，以使用卡片上的私密金鑰。(Enter the PIN of your smart card.)",
     {7, 7, 216, 20}},
    {kIdStatic, K::kLabel, "智慧卡(Card) :", {7, 32, 62, 10}},
    {kIdPinCard, K::kLineEdit, "", {72, 30, 151, 12}, true},
    {kIdStatic, K::kLabel, "序號(Serial) :", {7, 48, 62, 10}},
    {kIdPinSerial, K::kLineEdit, "", {72, 46, 151, 12}, true},
    {kIdStatic, K::kLabel, "PIN 碼(PIN) :", {7, 66, 62, 10}},
    {kIdPin, K::kPasswordEdit, "", {72, 64, 151, 14}},
    {kIdPinNote, K::kLabel, "", {7, 82, 216, 10}},
    {kIdOk, K::kDefaultButton, "確定(Ok)", {110, 98, 50, 14}},
    {kIdCancel, K::kPushButton, "取消(Cancel)", {173, 98, 50, 14}},
};

// The batch confirmation: dialog 201 with a list of the texts in place of the
// one text, and the count above it; the signer's facts are 201's, lower down.
constexpr ControlResource kBatchSignConfirm[] = {
    {kIdOk, K::kDefaultButton, "確定(Ok)", {195, 200, 50, 14}},
    {kIdCancel, K::kPushButton, "取消(Cancel)", {195, 172, 50, 14}},
    {kIdStatic, K::kGroupBox, "簽章內容(Plain Text tobe sign)", {5, 4, 240, 139}},
    {kIdBatchCount, K::kLabel, "", {11, 15, 229, 10}},
    {kIdBatchTexts, K::kListView, "", {11, 27, 229, 110}},
    {kIdStatic, K::kGroupBox, "簽章憑證 (Certificate information)", {5, 145, 185, 79}},
    {kIdStatic, K::kLabel, "憑證序號(Serial) : ", {9, 158, 72, 12}},
    {kIdSerial, K::kLineEdit, "", {87, 158, 96, 12}, true},
    {kIdStatic, K::kLabel, "用戶名(CommonName) :", {9, 175, 72, 12}},
    {kIdCommonName, K::kLineEdit, "", {87, 174, 96, 12}, true},
    {kIdStatic, K::kLabel, "憑證效期(Validity):", {9, 192, 100, 12}},
    {kIdStatic, K::kLabel, "From :", {24, 206, 19, 12}},
    {kIdValidFrom, K::kLineEdit, "", {45, 205, 62, 12}, true},
    {kIdStatic, K::kLabel, "to :", {111, 206, 8, 12}},
    {kIdValidTo, K::kLineEdit, "", {122, 205, 62, 12}, true},
};

// Dialogs 202, 206 and 207 share this title, so a change here shows in all three.
constexpr std::string_view kInfoTitle = "輸入憑證檔案資訊";

// The array size must follow the number of entries: one entry too many does not compile, while a
// size set too large adds an empty entry with no controls. The order carries no meaning, as the
// lookup compares ids; 210 stands after 211. A control that is moved or added must still fit the
// width and height given here: the buttons of 205 end at 38 + 14 = 52, within its height of 59.
const std::array<DialogResource, 11> kDialogs = {{
    {kSignConfirmDialogId, "執行簽章(Sign with this Certificate)", 250, 180, "MS Serif", 10, true,
     true, kSignConfirm},
    {kPfxFileDialogId, kInfoTitle, 141, 116, "Fixedsys", 12, true, true, kPfxFile},
    {kChangePasswdDialogId, "變更憑證檔案密碼", 151, 184, "Fixedsys", 12, true, true,
     kChangePasswd},
    {kCertPickerDialogId, "請挑選您的憑證", 352, 144, "Fixedsys", 12, true, true, kCertPicker},
    {kPasswdOnlyDialogId, "輸入憑證檔密碼", 141, 59, "System", 10, false, false, kPasswdOnly},
    {kExportPfxDialogId, kInfoTitle, 152, 167, "Fixedsys", 12, false, false, kExportPfx},
    {kExportFileDialogId, kInfoTitle, 152, 153, "Fixedsys", 12, false, false, kExportFile},
    {kRootConfirmDialogId, "安全性警告(Security Warning)", 260, 143, "MS Serif", 10, true, true,
     kRootConfirm},
    {kKeyUseConfirmDialogId, "私密金鑰保護(Private Key Protection)", 260, 119, "MS Serif", 10, true,
     true, kKeyUseConfirm},
    {kCardPinDialogId, "智慧卡密碼(Smart Card PIN)", 230, 119, "MS Serif", 10, true, true,
     kCardPin},
    {kBatchSignConfirmDialogId, "批次簽章(Sign a Batch with this Certificate)", 250, 230,
     "MS Serif", 10, true, true, kBatchSignConfirm},
}};

// The order is shared with LaunchCertPicker, which sends its cells as holder, serial, start date,
// end date and issuer. When a candidate has no details, it also reads the titles at 0 to 4 by
// index, so with fewer than five entries it would read past the end. Add, remove or move a column
// in both places together.
constexpr ListColumn kColumns[] = {
    {"憑證持有人", 150}, {"憑證序號", 110}, {"起始日", 110}, {"截止日", 110}, {"憑證發行者", 180},
};

// The request for a batch carries only the texts and their count. The number in the first column
// is not among its keys and has to be made where the rows are filled.
constexpr ListColumn kBatchColumns[] = {
    {"序號(No.)", 80},
    {"簽章內容(Text)", 360},
};

}  // namespace

// An id without an entry gives null, which callers must check before use. The file-open dialog is
// among those without one, since its request names it by a word. If two entries had the same id,
// the first would win.
const DialogResource* FindDialogResource(int id) {
  for (const DialogResource& d : kDialogs) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// The span takes its length from the array, so it follows the table when columns change; callers
// should use its size instead of a count of their own.
std::span<const ListColumn> PickerColumns() { return kColumns; }

std::span<const ListColumn> BatchColumns() { return kBatchColumns; }

}  // namespace fw::ui
