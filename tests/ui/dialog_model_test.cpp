/*
 * Drives the certificate dialogs' models the way a view would, with no window: a test types into
 * controls, clicks buttons, answers a browser request, then reads how the dialog ended and what it
 * returned. OK passes through two gates. First the password fields decide whether the button is
 * enabled at all; then an accepted click checks paths, folders or matching passwords, and may
 * leave the dialog running, with or without a message. Most path tests run over an in-memory file
 * system whose answers they set, and one uses a real temporary folder. Shown paths use "/", while
 * returned folders keep the separators they were given, so the two forms are checked separately.
 */
#include "ui/dialog_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/host/dialog_fs.h"
#include "support/test_env.h"
#include "ui/dialog_request.h"
#include "ui/picker.h"

namespace fw::ui {
namespace {

// A file system that holds only what a test puts in it, for media the test
// machine does not have (read-only, files that cannot be removed).
class FakeFs : public DialogFs {
 public:
  // Entries must be written with "\\", because PathExists converts the path it is asked about but
  // not what is stored here. An entry such as "C:/a.pfx" would never be found.
  std::set<std::string> files;
  std::set<std::string> folders;
  // The answer CreateFolder gives. It is independent of `folders`, so a test can have a folder
  // that is absent and also cannot be made.
  bool canCreateFolders = true;
  plat::WriteProbe probe = plat::WriteProbe::kWritable;
  // Mutable because the interface's methods are const, yet the tests need a record of which calls
  // reached the file system and how many.
  mutable std::vector<std::string> created;
  mutable std::vector<std::string> probed;

  // As the real file system sees them: "/" and "\\" are one separator.
  static std::string OneSeparator(std::string_view p) {
    std::string s(p);
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  }
  bool PathExists(std::string_view p) const override {
    return files.count(OneSeparator(p)) != 0 || folders.count(OneSeparator(p)) != 0;
  }
  // Compares the path exactly as passed, without OneSeparator. A model that asked about a folder
  // in its displayed "/" form would not find an entry stored with "\\".
  bool FolderExists(std::string_view p) const override {
    return folders.count(std::string(p)) != 0;
  }
  // Records the request and returns the preset answer, but does not add the folder to `folders`. A
  // model that looked the folder up again after creating it would still be told it is absent.
  bool CreateFolder(std::string_view p) const override {
    created.emplace_back(p);
    return canCreateFolders;
  }
  // Writes nothing. The recorded paths let a test show that the probe was not reached, as the
  // mismatched-password test does.
  plat::WriteProbe ProbeWritable(std::string_view p) const override {
    probed.emplace_back(p);
    return probe;
  }
};

constexpr PasswdRange kDefaultRange{0, 16};

std::string Chars(size_t n) { return std::string(n, 'x'); }

// The cases fix an order of steps: negatives become 0, then the two are swapped if reversed, and
// only then does a maximum of 0 become 16. So (8, -1) goes through (8, 0) to (0, 8), and (-3, -7)
// through (0, 0) to (0, 16). Replacing the 0 before the swap would turn (6, 0) into (6, 16)
// instead of the expected (0, 6).
TEST(PasswdRange, NormalisesAsTheEngineStoresIt) {
  struct Case {
    int32_t min, max, wantMin, wantMax;
  };
  const Case cases[] = {{10, 6, 6, 10},  {0, 0, 0, 16}, {8, -1, 0, 8},
                        {-3, -7, 0, 16}, {6, 0, 0, 6},  {6, 10, 6, 10}};
  for (const Case& c : cases) {
    const PasswdRange r = NormalizePasswdRange(c.min, c.max);
    EXPECT_EQ(r.min, c.wantMin) << c.min << "," << c.max;
    EXPECT_EQ(r.max, c.wantMax) << c.min << "," << c.max;
  }
}

// Only the text raises the minimum: a range stored as 0 to 16 reads 1～16, while dialogs 202 and
// 207 still accept an empty password under it.
TEST(PasswdRange, LabelShowsAtLeastOneAsMinimum) {
  EXPECT_EQ(RangeLabelText({0, 16}), "請設定憑證密碼(英文或數字1～16碼)");
  EXPECT_EQ(RangeLabelText({6, 10}), "請設定憑證密碼(英文或數字6～10碼)");
}

// The OK rule of each file dialog, with the fields typed as given.
struct OkRuleCase {
  const char* what;
  int dialog;
  PasswdRange range;
  // May hold fewer entries than the dialog has fields, and at most three; fields without an entry
  // stay as the dialog opened them.
  std::vector<std::string> typed;  // into 303, 304, 305 in order
  bool okEnabled;
};

// Builds the model for a dialog number with no password preset, so the enabled state of OK comes
// from the typed text alone. Any number not listed gets the ExportFileModel, which is how the 207
// cases reach it. The range is not passed on for the password-only dialog, whose model takes none.
std::unique_ptr<DialogModel> Open(int dialog, PasswdRange range, const DialogFs& fs) {
  switch (dialog) {
    case kPfxFileDialogId:
      return std::make_unique<PfxFileModel>("", "*.pfx", "", range, fs);
    case kChangePasswdDialogId:
      return std::make_unique<ChangePasswdModel>("", "*.pfx", "", "", range, fs);
    case kPasswdOnlyDialogId:
      return std::make_unique<PasswdOnlyModel>("");
    case kExportPfxDialogId:
      return std::make_unique<ExportPfxModel>("", "a.pfx", "", range, fs);
    default:
      return std::make_unique<ExportFileModel>("", "*.pfx", "", range, fs);
  }
}

TEST(OkRule, EnablesOkOnlyWhenEveryPasswordFieldIsLongEnough) {
  // Where a password is set (203, 206) each field needs at least one character even with minimum
  // 0; where an existing one is asked for (202, 205, 207) an empty field passes at that minimum.
  // The Chinese cases separate characters from bytes: five characters are 15 bytes in UTF-8, so a
  // byte count would wrongly reach the minimum of 6.
  const OkRuleCase cases[] = {
      {"202 accepts an empty password with minimum 0", 202, {0, 16}, {}, true},
      {"207 accepts an empty password with minimum 0", 207, {0, 16}, {}, true},
      {"205 accepts an empty password", 205, {0, 16}, {}, true},
      {"206 needs a character in both fields", 206, {0, 16}, {}, false},
      {"206 with one field empty", 206, {0, 16}, {"a", ""}, false},
      {"206 with one character each", 206, {0, 16}, {"a", "a"}, true},
      {"206 minimum 1 behaves as 0", 206, {1, 16}, {"a", "b"}, true},
      {"203 needs all three fields", 203, {0, 16}, {"a", "b", ""}, false},
      {"203 with all three", 203, {0, 16}, {"a", "b", "c"}, true},
      {"202 below the minimum", 202, {6, 10}, {Chars(5)}, false},
      {"202 at the minimum", 202, {6, 10}, {Chars(6)}, true},
      {"206 (6, 10) with five characters", 206, {6, 10}, {Chars(5), Chars(5)}, false},
      {"206 (6, 10) with six", 206, {6, 10}, {Chars(6), Chars(6)}, true},
      {"206 (6, 10) with ten", 206, {6, 10}, {Chars(10), Chars(10)}, true},
      {"206 (6, 10) with one field short", 206, {6, 10}, {Chars(10), Chars(5)}, false},
      {"207 (6, 10) below the minimum", 207, {6, 10}, {Chars(5)}, false},
      {"characters, not bytes, are counted", 202, {6, 10}, {"密碼密碼密碼"}, true},
      {"five Chinese characters are too few", 202, {6, 10}, {"密碼密碼密"}, false},
  };
  FakeFs fs;
  for (const OkRuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DialogModel> m = Open(c.dialog, c.range, fs);
    const int fields[] = {kIdPasswd, kIdPasswd2, kIdPasswd3};
    for (size_t i = 0; i < c.typed.size(); ++i) ASSERT_TRUE(m->Type(fields[i], c.typed[i]));
    EXPECT_EQ(m->IsEnabled(kIdOk), c.okEnabled);
    // Click reports whether the button took the press, not whether the dialog finished. With no
    // path given, a case can return true here and still leave the dialog running with an error
    // message.
    EXPECT_EQ(m->Click(kIdOk), c.okEnabled);
  }
}

TEST(OkRule, ReappliedAfterEveryChange) {
  FakeFs fs;
  ExportPfxModel m("", "a.pfx", "", {6, 10}, fs);
  EXPECT_FALSE(m.IsEnabled(kIdOk));
  m.Type(kIdPasswd, Chars(6));
  m.Type(kIdPasswd2, Chars(6));
  EXPECT_TRUE(m.IsEnabled(kIdOk));
  // Type replaces the field's text rather than adding to it. Were it appended, 6 + 3 = 9
  // characters would still satisfy the minimum of 6 and OK would stay enabled.
  m.Type(kIdPasswd2, Chars(3));
  EXPECT_FALSE(m.IsEnabled(kIdOk));
}

// The range's maximum becomes the field's limit and applies to typing only, cutting the excess
// instead of refusing the whole text. A password given by the caller must not be shortened
// silently, since it would then be a different password.
TEST(TextLimit, TypingStopsAtTheMaximumButAPresetStaysWhole) {
  FakeFs fs;
  PfxFileModel typed("", "*.pfx", "", kDefaultRange, fs);
  EXPECT_EQ(typed.Find(kIdPasswd)->textLimit, 16u);
  typed.Type(kIdPasswd, Chars(20));
  EXPECT_EQ(typed.Text(kIdPasswd), Chars(16));

  ExportPfxModel limited("", "a.pfx", "", {6, 10}, fs);
  // Twelve characters go in and the first ten stay, which is 30 of 36 bytes. A limit counted in
  // bytes would keep only three characters and split a fourth.
  limited.Type(kIdPasswd, "一二三四五六七八九十十一");
  EXPECT_EQ(limited.Text(kIdPasswd), "一二三四五六七八九十");

  // A preset is the program's text: the limit does not cut it.
  ExportFileModel preset("", "*.pfx", Chars(20), kDefaultRange, fs);
  EXPECT_EQ(preset.Text(kIdPasswd), Chars(20));

  // This dialog is given no range, so there is no maximum to cut at and all 40 characters stay.
  PasswdOnlyModel unlimited("");
  unlimited.Type(kIdPasswd, Chars(40));
  EXPECT_EQ(unlimited.Text(kIdPasswd), Chars(40));
}

TEST(RangeLabel, ReplacesLabel306InDialogs203And206Only) {
  FakeFs fs;
  ExportPfxModel d206("", "a.pfx", "", {6, 10}, fs);
  EXPECT_EQ(d206.Text(kIdRangeLabel), "請設定憑證密碼(英文或數字6～10碼)");
  ChangePasswdModel d203("", "*.pfx", "", "", kDefaultRange, fs);
  EXPECT_EQ(d203.Text(kIdRangeLabel), "請設定憑證密碼(英文或數字1～16碼)");
  ExportFileModel d207("", "*.pfx", "", {6, 10}, fs);
  // Dialog 207 has no control 306 at all, so Find gives null. Code that handles several dialogs
  // has to check the pointer before using it.
  EXPECT_EQ(d207.Find(kIdRangeLabel), nullptr);
}

// A preset locks its field when it reaches the larger of the minimum and 1. With minimum 0, "a" is
// locked but an empty preset is not, although its length also equals the minimum; otherwise nobody
// could type a password. With minimum 6, "abc" stays editable so that it can be completed, and
// "abcdef" is locked.
TEST(Presets, PasswordsLongEnoughAreLockedIn202And203Only) {
  FakeFs fs;
  struct Case {
    const char* what;
    std::string preset;
    PasswdRange range;
    bool enabled;
  };
  const Case cases[] = {
      {"no preset", "", kDefaultRange, true},
      {"one character with minimum 0", "a", kDefaultRange, false},
      {"shorter than the minimum", "abc", {6, 10}, true},
      {"at the minimum", "abcdef", {6, 10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PfxFileModel d202("", "*.pfx", c.preset, c.range, fs);
    EXPECT_EQ(d202.IsEnabled(kIdPasswd), c.enabled);
    EXPECT_EQ(d202.Text(kIdPasswd), c.preset);
    ChangePasswdModel d203("", "*.pfx", c.preset, "", c.range, fs);
    EXPECT_EQ(d203.IsEnabled(kIdPasswd), c.enabled);
    EXPECT_TRUE(d203.IsEnabled(kIdPasswd2));  // the new password was not given
  }
  // One preset fills both the password and its confirmation, so OK is enabled from the start.
  // Neither field is locked, unlike in 202 and 203, so the proposed password can still be changed.
  ExportPfxModel d206("", "a.pfx", "secret", kDefaultRange, fs);
  EXPECT_EQ(d206.Text(kIdPasswd), "secret");
  EXPECT_EQ(d206.Text(kIdPasswd2), "secret");
  EXPECT_TRUE(d206.IsEnabled(kIdPasswd));
  EXPECT_TRUE(d206.IsEnabled(kIdPasswd2));
  EXPECT_TRUE(d206.IsEnabled(kIdOk));
  ExportFileModel d207("", "*.pfx", "secret", kDefaultRange, fs);
  EXPECT_TRUE(d207.IsEnabled(kIdPasswd));

  // The old and the new password are separate presets. The new one goes into both of its fields,
  // and a long enough preset locks the confirmation as well.
  ChangePasswdModel both("", "*.pfx", "oldpw", "newpw", kDefaultRange, fs);
  EXPECT_EQ(both.Text(kIdPasswd2), "newpw");
  EXPECT_EQ(both.Text(kIdPasswd3), "newpw");
  EXPECT_FALSE(both.IsEnabled(kIdPasswd3));
  EXPECT_FALSE(both.Type(kIdPasswd, "other"));  // a locked field takes no typing
}

// The path field joins folder and name with one separator, adding none when the folder already
// ends in one: "C:\\" and "a.pfx" give "C:/a.pfx". Without a folder the field stays empty instead
// of showing a bare "*.pfx" that could be taken for a path.
TEST(StartPath, ShowsFolderAndNameOnlyWhenTheFolderIsGiven) {
  FakeFs fs;
  PfxFileModel withFolder("C:\\certs", "*.pfx", "", kDefaultRange, fs);
  EXPECT_EQ(withFolder.Text(kIdPath), "C:/certs/*.pfx");
  PfxFileModel root("C:\\", "a.pfx", "", kDefaultRange, fs);
  EXPECT_EQ(root.Text(kIdPath), "C:/a.pfx");
  PfxFileModel none("", "*.pfx", "", kDefaultRange, fs);
  EXPECT_EQ(none.Text(kIdPath), "");
  // A person sees this platform's paths with "/", whatever form the engine
  // keeps; a folder ending in "/" gets no "\\" after it.
  PfxFileModel home("\\home\\user\\憑證", "*.pfx", "", kDefaultRange, fs);
  EXPECT_EQ(home.Text(kIdPath), "/home/user/憑證/*.pfx");
  PfxFileModel slash("/x/", "a.pfx", "", kDefaultRange, fs);
  EXPECT_EQ(slash.Text(kIdPath), "/x/a.pfx");
}

TEST(StartPath, APathComesBackAsItWasTypedOrGiven) {
  struct Case {
    const char* startFolder;
    const char* typed;  // null: the field is left as shown
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"\\home", "/home/user/b.pfx", "/home/user", "b.pfx"},
      {"\\home", "\\home\\user\\b.pfx", "\\home\\user", "b.pfx"},
      {"\\home", "/home\\user/b.pfx", "/home\\user", "b.pfx"},
      // Confirmed as shown: the caller's folder, with its own separators.
      {"/home/user", nullptr, "/home/user", "b.pfx"},
      {"\\home\\user", nullptr, "\\home\\user", "b.pfx"},
  };
  for (const Case& c : cases) {
    FakeFs fs;
    fs.files.insert("\\home\\user\\b.pfx");
    // When a path is typed, the model starts with "a.pfx", which the file system does not hold. OK
    // can then succeed only if the typed path has replaced the starting one.
    PfxFileModel m(c.startFolder, c.typed == nullptr ? "b.pfx" : "a.pfx", "pw", kDefaultRange, fs);
    if (c.typed != nullptr) {
      ASSERT_TRUE(m.Type(kIdPath, c.typed));
    }
    m.Click(kIdOk);
    ASSERT_EQ(m.end(), DialogEnd::kOk) << c.startFolder;
    EXPECT_EQ(m.folder(), c.folder) << c.startFolder;
    EXPECT_EQ(m.name(), c.name) << c.startFolder;
  }
}

// The empty password passes at minimum 0, so the click is accepted and the path check is what
// fails. The pattern "*.pfx" is looked up like an ordinary name and not found. The message shows
// the path in its "/" form, or 未指定 when there is none, and the dialog stays open for another try.
TEST(FileMessage, OkWithoutBrowsingNamesTheMissingPath) {
  FakeFs fs;
  PfxFileModel m("C:\\certs", "*.pfx", "", kDefaultRange, fs);
  ASSERT_TRUE(m.Click(kIdOk));
  ASSERT_EQ(m.messages().size(), 1u);
  EXPECT_EQ(m.messages()[0].title, "錯誤訊息");
  EXPECT_EQ(m.messages()[0].text, "憑證檔(C:/certs/*.pfx) : 錯誤或不存在");
  EXPECT_EQ(m.end(), DialogEnd::kRunning);

  PfxFileModel empty("", "*.pfx", "", kDefaultRange, fs);
  empty.Click(kIdOk);
  ASSERT_EQ(empty.messages().size(), 1u);
  EXPECT_EQ(empty.messages()[0].text, "憑證檔(未指定) : 錯誤或不存在");

  ExportFileModel d207("C:\\m", "x.pfx", "", kDefaultRange, fs);
  d207.Click(kIdOk);
  ASSERT_EQ(d207.messages().size(), 1u);
  EXPECT_EQ(d207.messages()[0].text, "憑證檔(C:/m/x.pfx) : 錯誤或不存在");
}

// With no starting folder, folder and name can come only from the typed text. Splitting happens
// after the file is found, and success adds no message.
TEST(PfxFileDialog, TypedPathThatExistsIsSplitAtOk) {
  FakeFs fs;
  fs.files.insert("C:\\certs\\mine.pfx");
  PfxFileModel m("", "*.pfx", "", kDefaultRange, fs);
  ASSERT_TRUE(m.Type(kIdPath, "C:\\certs\\mine.pfx"));
  m.Type(kIdPasswd, "pw");
  ASSERT_TRUE(m.Click(kIdOk));
  EXPECT_EQ(m.end(), DialogEnd::kOk);
  EXPECT_EQ(m.folder(), "C:\\certs");
  EXPECT_EQ(m.name(), "mine.pfx");
  EXPECT_EQ(m.passwd(), "pw");
  EXPECT_TRUE(m.messages().empty());
}

// Browse does not open anything itself: it leaves a request for the view to carry out, and the
// view answers with Choose or CancelBrowser. While the request is pending the dialog's own buttons
// are refused. The request's start folder keeps the engine's "\\" form, and only the path field
// shows "/".
TEST(PfxFileDialog, BrowserStartsInTheFolderAndFillsThePathField) {
  FakeFs fs;
  PfxFileModel m("C:\\certs", "*.pfx", "", kDefaultRange, fs);
  ASSERT_TRUE(m.Click(kIdBrowse));
  ASSERT_TRUE(m.browser().has_value());
  const BrowserRequest& b = *m.browser();
  EXPECT_EQ(b.kind, BrowserRequest::Kind::kOpenFile);
  EXPECT_EQ(b.title, "選擇憑證檔案");
  EXPECT_EQ(b.startFolder, "C:\\certs");
  EXPECT_EQ(b.flags, 0x106u);
  ASSERT_EQ(b.filters.size(), 2u);
  EXPECT_EQ(b.filters[0].name, "PFX Files (*.pfx;*.p12)");
  EXPECT_EQ(b.filters[0].patterns, (std::vector<std::string>{"*.pfx", "*.p12"}));
  EXPECT_EQ(b.filters[1].patterns, (std::vector<std::string>{"*.*"}));
  EXPECT_FALSE(m.Click(kIdOk));  // the browser is modal
  // Answering clears the pending request, so everything read through `b` has to come before this
  // call.
  ASSERT_TRUE(m.Choose("D:\\other\\b.p12"));
  EXPECT_EQ(m.Text(kIdPath), "D:/other/b.p12");
  EXPECT_FALSE(m.browser().has_value());

  PfxFileModel noFolder("", "*.pfx", "", kDefaultRange, fs);
  noFolder.Click(kIdBrowse);
  EXPECT_EQ(noFolder.browser()->startFolder, "");
  noFolder.CancelBrowser();
  EXPECT_EQ(noFolder.Text(kIdPath), "");
}

// The root keeps its separator when split: "C:\\a.pfx" gives "C:\\" and not "C:". On Windows "C:"
// alone means the current folder of that drive, so dropping the separator could point to another
// place.
TEST(ChosenPath, DriveRootFileSplitsIntoRootAndName) {
  FakeFs fs;
  ChangePasswdModel d203("", "*.pfx", "", "", kDefaultRange, fs);
  d203.Click(kIdBrowse);
  d203.Choose("C:\\a.pfx");
  EXPECT_EQ(d203.folder(), "C:\\");
  EXPECT_EQ(d203.name(), "a.pfx");
  EXPECT_EQ(d203.Text(kIdPath), "C:/a.pfx");

  ExportFileModel d207("", "*.pfx", "", kDefaultRange, fs);
  d207.Click(kIdBrowse);
  EXPECT_EQ(d207.browser()->startFolder, "");  // always the system's default folder
  d207.Choose("C:\\a.pfx");
  EXPECT_EQ(d207.folder(), "C:\\");
  EXPECT_EQ(d207.name(), "a.pfx");
}

// The constructor looks the given file up. If it exists, the password change is bound to that file
// and Browse is disabled; if not, the user may look for another one.
TEST(ChangePasswdDialog, BrowseIsDisabledForAFileThatExists) {
  FakeFs fs;
  fs.files.insert("C:\\certs\\a.pfx");
  ChangePasswdModel known("C:\\certs", "a.pfx", "", "", kDefaultRange, fs);
  EXPECT_FALSE(known.IsEnabled(kIdBrowse));
  EXPECT_FALSE(known.Click(kIdBrowse));
  ChangePasswdModel unknown("C:\\certs", "b.pfx", "", "", kDefaultRange, fs);
  EXPECT_TRUE(unknown.IsEnabled(kIdBrowse));
}

// OK ends the dialog although "new1" and "new2" differ, because this model does not compare them.
// The caller has to check confirmation() against newPasswd() before changing anything. Dialog 206,
// in contrast, compares its two fields itself.
TEST(ChangePasswdDialog, OkReturnsAllThreeFieldsForTheLauncherToCompare) {
  FakeFs fs;
  fs.files.insert("C:\\certs\\a.pfx");
  ChangePasswdModel m("C:\\certs", "a.pfx", "", "", kDefaultRange, fs);
  m.Type(kIdPasswd, "old");
  m.Type(kIdPasswd2, "new1");
  m.Type(kIdPasswd3, "new2");
  ASSERT_TRUE(m.Click(kIdOk));
  EXPECT_EQ(m.end(), DialogEnd::kOk);
  EXPECT_EQ(m.oldPasswd(), "old");
  EXPECT_EQ(m.newPasswd(), "new1");
  EXPECT_EQ(m.confirmation(), "new2");
}

// The passwords are compared before the folder is tested. The folder exists here and is writable,
// so the mismatch is the only reason to stay open, and the empty `probed` list proves the order.
TEST(ExportPfxDialog, DifferentPasswordsShowMismatchAndStayOpen) {
  FakeFs fs;
  fs.folders.insert("C:\\out");
  ExportPfxModel m("C:\\out", "a.pfx", "", kDefaultRange, fs);
  m.Type(kIdPasswd, "abc");
  m.Type(kIdPasswd2, "abd");
  ASSERT_TRUE(m.Click(kIdOk));
  ASSERT_EQ(m.messages().size(), 1u);
  EXPECT_EQ(m.messages()[0].text, "密碼不一致");
  EXPECT_EQ(m.messages()[0].title, "錯誤訊息");
  EXPECT_EQ(m.end(), DialogEnd::kRunning);
  EXPECT_TRUE(fs.probed.empty());  // nothing was written
}

// OK takes the folder through three steps: look it up, create it if it is absent, then probe that
// a file can be written. Failing to create the folder or the test file gives the same message,
// with the path shown using "/". A test file that cannot be removed keeps the dialog open with no
// message from the model, so a caller cannot rely on messages() to explain every refusal.
TEST(ExportPfxDialog, FolderAndWriteProblems) {
  struct Case {
    const char* what;
    std::string folder;
    bool folderExists;
    bool canCreate;
    plat::WriteProbe probe;
    DialogEnd end;
    std::string message;  // empty: none
  };
  const Case cases[] = {
      {"a writable folder", "C:\\out", true, true, plat::WriteProbe::kWritable, DialogEnd::kOk, ""},
      {"a missing folder is created", "C:\\new", false, true, plat::WriteProbe::kWritable,
       DialogEnd::kOk, ""},
      {"a folder that cannot be created", "C:\\no", false, false, plat::WriteProbe::kWritable,
       DialogEnd::kRunning, "憑證目錄 (C:/no) : 錯誤或沒有寫入權限"},
      {"a read-only medium", "E:\\", true, true, plat::WriteProbe::kCannotCreate,
       DialogEnd::kRunning, "憑證目錄 (E:/) : 錯誤或沒有寫入權限"},
      {"no folder at all", "", false, false, plat::WriteProbe::kWritable, DialogEnd::kRunning,
       "憑證目錄 (未指定) : 錯誤或沒有寫入權限"},
      {"a test file that cannot be removed", "C:\\out", true, true, plat::WriteProbe::kCannotRemove,
       DialogEnd::kRunning, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFs fs;
    if (c.folderExists) fs.folders.insert(c.folder);
    fs.canCreateFolders = c.canCreate;
    fs.probe = c.probe;
    // The preset "pw" fills both password fields, so OK is enabled and the passwords match. What
    // happens next depends only on the folder and the probe.
    ExportPfxModel m(c.folder, "a.pfx", "pw", kDefaultRange, fs);
    m.Click(kIdOk);
    EXPECT_EQ(m.end(), c.end);
    if (c.message.empty()) {
      EXPECT_TRUE(m.messages().empty());
    } else {
      ASSERT_EQ(m.messages().size(), 1u);
      EXPECT_EQ(m.messages()[0].text, c.message);
    }
    // Creation is tried exactly once for an absent folder and not at all for an existing one. The
    // case with no folder counts too: the empty path is passed to CreateFolder, which refuses it.
    EXPECT_EQ(fs.created.size(), c.folderExists ? 0u : 1u);
    if (c.end == DialogEnd::kOk) {
      EXPECT_EQ(m.folder(), c.folder);
      EXPECT_EQ(m.name(), "a.pfx");
      EXPECT_EQ(m.passwd(), "pw");
    }
  }
}

// This browser picks a folder, not a file, so Choose replaces only the folder and the name
// "mine.pfx" is kept. Cancelling also ends the request, which is why Browse can be clicked again.
TEST(ExportPfxDialog, FolderBrowserReplacesTheFolder) {
  FakeFs fs;
  ExportPfxModel m("C:\\out", "mine.pfx", "", kDefaultRange, fs);
  ASSERT_TRUE(m.Click(kIdBrowse));
  EXPECT_EQ(m.browser()->kind, BrowserRequest::Kind::kFolder);
  EXPECT_EQ(m.browser()->title, "選擇憑證檔案儲存路徑 :");
  m.CancelBrowser();
  EXPECT_EQ(m.Text(kIdPath), "C:/out/mine.pfx");  // cancelling changes nothing
  m.Click(kIdBrowse);
  m.Choose("D:\\keys");
  EXPECT_EQ(m.folder(), "D:\\keys");
  EXPECT_EQ(m.Text(kIdPath), "D:/keys/mine.pfx");
}

// On the real file system: the write test leaves an existing file alone and
// leaves no file behind where there was none.
TEST(ExportPfxDialog, WriteTestKeepsAnExistingFileAndLeavesNoNewOne) {
  test::TempDir dir;
  const std::string folder = plat::FromHostPath(dir.str());
  {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the model's write test touches the same file.
    std::ofstream(dir.path() / "keep.pfx") << "precious";
    // No file system is passed, so the model falls back to the real one.
    ExportPfxModel m(folder, "keep.pfx", "pw", kDefaultRange);
    m.Click(kIdOk);
    EXPECT_EQ(m.end(), DialogEnd::kOk);
    std::ifstream in(dir.path() / "keep.pfx");
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "precious");
  }
  {
    // The folder "sub" does not exist yet. OK has to create it and keep it, while the test file
    // written inside must be gone afterwards.
    ExportPfxModel m(folder + "\\sub", "new.pfx", "pw", kDefaultRange);
    m.Click(kIdOk);
    EXPECT_EQ(m.end(), DialogEnd::kOk);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "sub"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / "new.pfx"));
  }
  {
    // A folder under a file cannot be created.
    const std::string below = folder + "\\keep.pfx\\deeper";
    // Relies on the first block: "keep.pfx" must still be a regular file, or the folder below it
    // could be created and the dialog would end with OK.
    ExportPfxModel m(below, "x.pfx", "pw", kDefaultRange);
    m.Click(kIdOk);
    EXPECT_EQ(m.end(), DialogEnd::kRunning);
    ASSERT_EQ(m.messages().size(), 1u);
    // Shown as this platform writes paths.
    EXPECT_EQ(m.messages()[0].text,
              "憑證目錄 (" + (dir.str() + "/keep.pfx/deeper") + ") : 錯誤或沒有寫入權限");
  }
}

// Results are emptied as well as the fields, so a caller that reads them without checking end()
// gets no password or file name from a cancelled dialog.
TEST(Cancel, EmptiesNameAndPasswordsAndEnds) {
  FakeFs fs;
  PfxFileModel d202("C:\\c", "a.pfx", "pw", kDefaultRange, fs);
  ASSERT_TRUE(d202.Click(kIdCancel));
  EXPECT_EQ(d202.end(), DialogEnd::kCancel);
  EXPECT_EQ(d202.name(), "");
  EXPECT_EQ(d202.passwd(), "");
  EXPECT_EQ(d202.Text(kIdPasswd), "");

  ChangePasswdModel d203("C:\\c", "a.pfx", "o", "n", kDefaultRange, fs);
  ASSERT_TRUE(d203.Close());  // the close box is Cancel
  EXPECT_EQ(d203.end(), DialogEnd::kCancel);
  EXPECT_EQ(d203.folder(), "");
  EXPECT_EQ(d203.name(), "");
  EXPECT_EQ(d203.Text(kIdPasswd2), "");
  EXPECT_FALSE(d203.Click(kIdOk));  // an ended dialog takes nothing more
}

// Each name carries its row index ("cn0", "cn1", ...), and the other texts are the same in all
// rows.
std::vector<PickerRow> Rows(int n) {
  std::vector<PickerRow> rows;
  for (int i = 0; i < n; ++i) rows.push_back({{"cn" + std::to_string(i), "01", "", "", ""}, {}});
  return rows;
}

TEST(CertPicker, OkReturnsTheSelectedRowAndRowZeroWithoutSelection) {
  struct Case {
    const char* what;
    int rows;
    // Empty means the list is never touched, which differs from -1, a click on the empty area that
    // removes the selection. Both must end with row 0 chosen, but by different ways.
    std::optional<int> select;
    int chosen;
  };
  const Case cases[] = {
      {"one candidate, untouched", 1, std::nullopt, 0},
      {"the third row", 3, 2, 2},
      {"the empty area clicked", 3, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertPickerModel m(Rows(c.rows));
    EXPECT_EQ(m.selected(), 0);
    if (c.select) {
      ASSERT_TRUE(m.SelectRow(*c.select));
    }
    ASSERT_TRUE(m.Click(kIdOk));
    EXPECT_EQ(m.end(), DialogEnd::kOk);
    EXPECT_EQ(m.chosen(), c.chosen);
  }
}

// View follows the same fallback as OK: with nothing selected it shows row 0. TakeViewRequest
// hands a request out once, so a polling view does not open the same certificate twice. viewed()
// is filled by the click itself, as row 1 appears there without its request having been taken.
TEST(CertPicker, ViewShowsTheRowAndTheDialogStaysOpen) {
  CertPickerModel m(Rows(3));
  m.SelectRow(-1);
  ASSERT_TRUE(m.Click(kIdViewCert));
  EXPECT_EQ(m.TakeViewRequest(), 0);
  EXPECT_EQ(m.TakeViewRequest(), std::nullopt);
  m.SelectRow(1);
  m.Click(kIdViewCert);
  EXPECT_EQ(m.viewed(), (std::vector<int>{0, 1}));
  EXPECT_EQ(m.end(), DialogEnd::kRunning);
  m.Click(kIdCancel);
  EXPECT_EQ(m.end(), DialogEnd::kCancel);
}

// Holder and issuer each fall back to the whole distinguished name when their own common name is
// empty, so a row is never left without something to recognise it by.
TEST(CertPicker, CandidateWithoutCommonNameShowsItsWholeNames) {
  const PickerCandidate noCn = MakePickerCandidate(
      {0x30}, {"", "C=TW, O=Bank, OU=Desk", "0A1B", "2024/03/01", "2026/03/01", "", "C=TW, O=CA"});
  EXPECT_EQ(noCn.holder, "C=TW, O=Bank, OU=Desk");
  EXPECT_EQ(noCn.issuer, "C=TW, O=CA");
  EXPECT_EQ(noCn.serial, "0A1B");
  EXPECT_EQ(noCn.notBefore, "2024/03/01");
  EXPECT_EQ(noCn.notAfter, "2026/03/01");
  const PickerCandidate withCn = MakePickerCandidate(
      {}, {"王小明", "C=TW, CN=王小明", "01", "", "", "Test CA", "C=TW, CN=Test CA"});
  EXPECT_EQ(withCn.holder, "王小明");
  EXPECT_EQ(withCn.issuer, "Test CA");
}

TEST(SignConfirm, ShowsTheFiveTextsReadOnly) {
  SignConfirmModel m({"transfer 100", "008F01", "王小明", "20240301080000", "20260301075959"});
  EXPECT_EQ(m.Text(kIdContent), "transfer 100");
  EXPECT_EQ(m.Text(kIdSerial), "008F01");
  EXPECT_EQ(m.Text(kIdCommonName), "王小明");
  EXPECT_EQ(m.Text(kIdValidFrom), "20240301080000");
  EXPECT_EQ(m.Text(kIdValidTo), "20260301075959");
  for (int id : {kIdContent, kIdSerial, kIdCommonName, kIdValidFrom, kIdValidTo}) {
    // Type returns false for a read-only control, so the text the user confirms cannot be altered
    // in the dialog.
    EXPECT_FALSE(m.Type(id, "edited")) << id;
  }
  EXPECT_TRUE(m.Click(kIdOk));
  EXPECT_EQ(m.end(), DialogEnd::kOk);
}

// Rows are indexed from 0 but numbered from 1 with the total, so row 0 of three reads "1/3".
// Indexes 0 to 2 are valid, and 3 gives no text instead of an error. Each text is kept whole, line
// breaks included, since the user is approving exactly what will be signed.
TEST(BatchSignConfirm, ListsEveryTextNumberedWithTheTotalBesideTheSignersFacts) {
  BatchSignConfirmModel m({{"BUY 2330 x1000", "買進 2317 x2000\r\n限價 104.5", "SELL 2454 x50"},
                           "008F01",
                           "王小明",
                           "20240301080000",
                           "20260301075959"});
  EXPECT_EQ(m.Text(kIdBatchCount), "共 3 筆簽章內容(3 texts to be signed)");
  ASSERT_EQ(m.contents().size(), 3u);
  const char* numbers[] = {"1/3", "2/3", "3/3"};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(m.RowNumber(static_cast<size_t>(row)), numbers[row]);
    EXPECT_EQ(m.ListRowText(row), m.contents()[static_cast<size_t>(row)]);
  }
  EXPECT_EQ(m.ListRowText(1), "買進 2317 x2000\r\n限價 104.5");  // whole, line break included
  EXPECT_EQ(m.ListRowText(3), std::nullopt);
  // The signer's facts sit where dialog 201 has them, read-only.
  EXPECT_EQ(m.Text(kIdSerial), "008F01");
  EXPECT_EQ(m.Text(kIdCommonName), "王小明");
  EXPECT_EQ(m.Text(kIdValidFrom), "20240301080000");
  EXPECT_EQ(m.Text(kIdValidTo), "20260301075959");
  for (int id : {kIdSerial, kIdCommonName, kIdValidFrom, kIdValidTo, kIdBatchTexts}) {
    EXPECT_FALSE(m.Type(id, "edited")) << id;
  }
  // Reading a row changes nothing; OK ends it.
  EXPECT_TRUE(m.SelectRow(2));
  EXPECT_EQ(m.selected(), 2);
  EXPECT_EQ(m.contents().size(), 3u);
  EXPECT_TRUE(m.Click(kIdOk));
  EXPECT_EQ(m.end(), DialogEnd::kOk);

  BatchSignConfirmModel one({{"BUY"}, "01", "Lee", "", ""});
  // The total also picks the wording: "1 text" in the singular, "3 texts" above.
  EXPECT_EQ(one.Text(kIdBatchCount), "共 1 筆簽章內容(1 text to be signed)");
  EXPECT_EQ(one.RowNumber(0), "1/1");
  EXPECT_TRUE(one.Close());
  EXPECT_EQ(one.end(), DialogEnd::kCancel);
}

// Known uses get a bilingual label, and an unknown one such as "wrap" is shown as it came rather
// than hidden. An empty certificate name reads 未指定. The count appears only above 1, so an explicit
// 1 and an omitted count look alike.
TEST(KeyUseConfirm, NamesUseCertificateAndContainerAndEnterRefuses) {
  struct Case {
    KeyUseConfirmTexts texts;
    const char* use;
    const char* certificate;
  } cases[] = {
      {{"sign", "王小明", "{0A1B}"}, "簽章(Sign)", "王小明"},
      {{"export", "Lee", "{0A1B}"}, "匯出(Export)", "Lee"},
      {{"decrypt", "", "{0A1B}"}, "解密(Decrypt)", "未指定"},  // no certificate names the key
      {{"wrap", "Lee", "{0A1B}"}, "wrap", "Lee"},
      // One answer for a batch names how many uses it covers.
      {{"sign", "Lee", "{0A1B}", 4}, "簽章(Sign)，共 4 筆(4 texts)", "Lee"},
      {{"sign", "Lee", "{0A1B}", 1}, "簽章(Sign)", "Lee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.use);
    KeyUseConfirmModel m(c.texts);
    EXPECT_EQ(m.Text(kIdKeyUse), c.use);
    EXPECT_EQ(m.Text(kIdKeyCertificate), c.certificate);
    EXPECT_EQ(m.Text(kIdKeyContainer), "{0A1B}");
    for (int id : {kIdKeyUse, kIdKeyCertificate, kIdKeyContainer}) {
      EXPECT_FALSE(m.Type(id, "edited")) << id;
    }
  }
  // Enter presses the default button, which is Cancel.
  const DialogResource* r = FindDialogResource(kKeyUseConfirmDialogId);
  ASSERT_NE(r, nullptr);
  for (const ControlResource& c : r->controls) {
    if (c.kind == ControlKind::kDefaultButton) {
      EXPECT_EQ(c.id, kIdCancel);
    }
  }
  KeyUseConfirmModel ok({"sign", "Lee", "c"});
  EXPECT_TRUE(ok.Click(kIdOk));
  EXPECT_EQ(ok.end(), DialogEnd::kOk);
  KeyUseConfirmModel closed({"sign", "Lee", "c"});
  EXPECT_TRUE(closed.Close());
  EXPECT_EQ(closed.end(), DialogEnd::kCancel);
}

// The two flags choose one note: none, wrong PIN, or the last-try warning, which replaces the
// wrong-PIN text when both are set. The warning matters because another mistake locks the card.
TEST(CardPin, NamesTheTokenAndGivesThePinOnlyAfterOneIsTyped) {
  struct Case {
    CardPinTexts texts;
    const char* note;
  } cases[] = {
      {{"fw-token", "fb35df78adeaa6ed", false, false}, ""},
      {{"fw-token", "fb35df78adeaa6ed", true, false},
       "PIN 碼錯誤，請再試一次。(Wrong PIN, try again.)"},
      {{"fw-token", "fb35df78adeaa6ed", true, true},
       "再輸入錯誤一次，此卡將被鎖住！(One more wrong PIN locks the card!)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    CardPinModel m(c.texts);
    EXPECT_EQ(m.Text(kIdPinCard), "fw-token");
    EXPECT_EQ(m.Text(kIdPinSerial), "fb35df78adeaa6ed");
    EXPECT_EQ(m.Text(kIdPinNote), c.note);
    EXPECT_FALSE(m.Type(kIdPinCard, "edited"));
  }
  CardPinModel m({"t", "s"});
  EXPECT_FALSE(m.IsEnabled(kIdOk));  // no PIN, no OK: an empty one only costs a try
  EXPECT_FALSE(m.Click(kIdOk));
  ASSERT_TRUE(m.Type(kIdPin, "1234"));
  EXPECT_TRUE(m.IsEnabled(kIdOk));
  EXPECT_TRUE(m.Click(kIdOk));
  EXPECT_EQ(m.end(), DialogEnd::kOk);
  // OK moves the PIN out of the field into pin(); after Cancel both the typed text and the result
  // are gone, so pin() is filled only by an accepted OK.
  EXPECT_EQ(m.pin(), "1234");
  EXPECT_EQ(m.Text(kIdPin), "");  // the field keeps no copy
  CardPinModel cancelled({"t", "s"});
  ASSERT_TRUE(cancelled.Type(kIdPin, "1234"));
  EXPECT_TRUE(cancelled.Click(kIdCancel));
  EXPECT_EQ(cancelled.end(), DialogEnd::kCancel);
  EXPECT_EQ(cancelled.pin(), "");
}

// The browser request exists from construction, with no Browse click. Its answer ends the whole
// dialog: Choose means OK, and cancelling means Cancel, whereas in the other file dialogs a
// cancelled browser only returns to the fields. The chosen path comes back unchanged, with its
// "\\".
TEST(OpenFileDialog, IsABrowserThatEndsWithTheChoice) {
  OpenFileModel chosen;
  ASSERT_TRUE(chosen.browser().has_value());
  EXPECT_EQ(chosen.browser()->title, "請選擇檔案");
  EXPECT_EQ(chosen.browser()->defaultExt, "*.*");
  EXPECT_EQ(chosen.browser()->flags, 0x106u);
  ASSERT_EQ(chosen.browser()->filters.size(), 1u);
  EXPECT_EQ(chosen.browser()->filters[0].name, "All Files (*.*)");
  chosen.Choose("C:\\data\\in.bin");
  EXPECT_EQ(chosen.end(), DialogEnd::kOk);
  EXPECT_EQ(chosen.path(), "C:\\data\\in.bin");
  OpenFileModel cancelled;
  cancelled.CancelBrowser();
  EXPECT_EQ(cancelled.end(), DialogEnd::kCancel);
}

TEST(SiteLine, GrowsTheDialogAndNamesTheSiteInTheOpenFileBrowserTitle) {
  Message open;
  open.Set(key::kDialog, key::kOpenDialog);
  open.Set(key::kOrigin, "https://trade.example.com");
  auto browser = ModelFromRequest(open);
  ASSERT_NE(browser, nullptr);
  ASSERT_TRUE(browser->browser().has_value());
  EXPECT_NE(browser->browser()->title.find("https://trade.example.com"), std::string::npos);

  Message pfx;
  pfx.SetInt(key::kDialog, kPfxFileDialogId);
  // Built before the origin is added to the same message, so the extra line and the greater height
  // can come from the origin alone.
  auto plain = ModelFromRequest(pfx);
  pfx.Set(key::kOrigin, "https://trade.example.com");
  auto sited = ModelFromRequest(pfx);
  EXPECT_EQ(plain->Find(kIdSiteOrigin), nullptr);
  ASSERT_NE(sited->Find(kIdSiteOrigin), nullptr);
  EXPECT_EQ(sited->Text(kIdSiteOrigin), "提出要求的網站：https://trade.example.com");
  EXPECT_GT(sited->height(), plain->height());
  // The line lies below every control of the dialog's own.
  for (const Control& c : plain->controls()) {
    EXPECT_LE(c.rect.y + c.rect.h, sited->Find(kIdSiteOrigin)->rect.y);
  }
}

// The site line as a wrapping view gets it: "|" where a line may break
// (a zero-width space), nothing where it may not (a word joiner between
// every other two characters of the origin).
std::string Breaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // Both marks take three bytes in UTF-8, hence the steps of 3. All else is copied byte by byte,
    // which rebuilds the Chinese characters unchanged. Near the end, compare looks at the shorter
    // rest and simply finds it unequal.
    if (text.compare(i, 3, "\u200B") == 0) {
      out += '|';
      i += 3;
    } else if (text.compare(i, 3, "\u2060") == 0) {
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// A break is allowed after a dot or a slash of the host and path, but not inside "://", at a
// hyphen or before the port, so a wrapped line does not cut a label in two and mislead about the
// site. Text without "://" comes back untouched, even when it contains a dot.
TEST(SiteLine, AnOriginBreaksOnlyAtTheHostsDotsAndSlashes) {
  const struct {
    std::string text, breaks;
  } cases[] = {
      {"提出要求的網站：https://trade.example.com.branch-office-north.securities.example:8443",
       "提出要求的網站：https://"
       "trade.|example.|com.|branch-office-north.|securities.|example:8443"},
      {"提出要求的網站：http://localhost:8080", "提出要求的網站：http://localhost:8080"},
      {"see https://a.b/c/d", "see https://a.|b/|c/|d"},
      {"no origin here.", "no origin here."},
  };
  for (const auto& c : cases) {
    const std::string wrappable = WrappableSiteLine(c.text);
    EXPECT_EQ(Breaks(wrappable), c.breaks) << c.text;
    // Every boundary inside the origin is marked one way or the other.
    const size_t scheme = c.text.find("://");
    if (scheme == std::string::npos) {
      EXPECT_EQ(wrappable, c.text);
      continue;
    }
    // The origin starts after the last space before "://", or at "http" when no space precedes it,
    // as after the full-width colon.
    const std::string origin = c.text.substr(c.text.rfind(' ', scheme) == std::string::npos
                                                 ? c.text.find("http")
                                                 : c.text.rfind(' ', scheme) + 1);
    EXPECT_EQ(wrappable.size(), c.text.size() + 3 * (origin.size() - 1)) << c.text;
  }
}

// Only a colon at the end is removed, half-width or full-width, together with the space before it.
// One inside the text, as in "a: b", stays.
TEST(SiteLine, ChooserTitlesLeaveOutThePromptsColon) {
  const struct {
    std::string prompt, title;
  } cases[] = {
      {"選擇憑證檔案儲存路徑 :", "選擇憑證檔案儲存路徑"},
      {"請選擇檔案：", "請選擇檔案"},
      {"請選擇檔案", "請選擇檔案"},
      {"a: b", "a: b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooserWindowTitle(c.prompt), c.title) << c.prompt;
}

}  // namespace
}  // namespace fw::ui
