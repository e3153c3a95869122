// The dialogs in real GTK windows: the launchers start the helper program on
// a private X server, a test hook acts on the real widgets, and every dialog
// is photographed into build/ui-screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>

#include "platform/core/codepage.h"
#include "platform/host/dialog_fs.h"
#include "support/test_env.h"
#include "support/test_switches.h"
#include "ui/dialogs.h"
#include "xvfb.h"

namespace fw::ui {
namespace {

// Pictures go to a sibling of the folder that holds the built programs. For a path such as
// build/bin/ the first parent_path() only drops the trailing slash and the second one gives build,
// so the result depends on BinPath("") ending in a slash.
std::filesystem::path ShotDir() {
  std::filesystem::path dir =
      std::filesystem::path(test::BinPath("")).parent_path().parent_path() / "ui-screenshots";
  // Hook and ExpectPng both come through here many times in a run; create_directories is content
  // with a folder that already exists.
  std::filesystem::create_directories(dir);
  return dir;
}

// Each test gets a fresh fixture, and so its own temporary folder, X server and environment. A
// test writes its script with Hook, then calls a launcher, then checks the return code, the output
// arguments and sometimes the picture. The script must be written before the launch, because the
// launcher returns only when the dialog has ended.
class GtkDialogs : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does, so it
  // has to cope with members that were never filled.
  void SetUp() override {
    if (!test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_ = std::make_unique<test::Xvfb>();
    if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb did not start";
    // Only the path is fixed here. The file itself appears when the test calls Hook, while the
    // environment variable that names it stays the same for the whole test.
    hook_ = (dir_.path() / "hook.txt").string();
    env_.emplace_back("DISPLAY", xvfb_->display().c_str());
    // Together with GDK_BACKEND set to x11 this keeps GTK on the private X server, even when the
    // tests are started from a Wayland session.
    env_.emplace_back("WAYLAND_DISPLAY", nullptr);
    env_.emplace_back("FWCAPI_DIALOGS", "gtk");
    env_.emplace_back("FWCAPI_DIALOGS_HELPER", test::BinPath("fwcapi-dialogs").c_str());
    env_.emplace_back("FWCAPI_DIALOGS_TEST_HOOK", hook_.c_str());
    // GTK draws the title bar itself, so that pictures taken without a
    // window manager show the dialog's title.
    env_.emplace_back("GTK_CSD", "1");
    env_.emplace_back("GDK_BACKEND", "x11");
    // Stops GTK from reaching for the accessibility bus; the memory backend on the next line
    // likewise keeps the desktop user's stored settings out of the dialogs and their pictures.
    env_.emplace_back("NO_AT_BRIDGE", "1");
    env_.emplace_back("GSETTINGS_BACKEND", "memory");
    // The Chinese texts in the tests are turned into ANSI strings with Utf8ToAnsi, so the code
    // page must be in place before a test body builds any of them.
    codePage_.emplace(plat::kCpBig5);
  }
  // Ends the code page scope ahead of the other members; as the first one declared it would
  // otherwise be destroyed last. After a skipped SetUp the optional is empty and the reset does
  // nothing.
  void TearDown() override { codePage_.reset(); }
  std::optional<test::ScopedCodePage> codePage_;

  // Hook writes the helper's actions; `shot NAME` lines become pictures in
  // the screenshot folder.
  void Hook(const std::string& actions) {
    // Each script begins with this line, so tests pass only the actions that follow it.
    std::string text = "dialog *\n";
    size_t start = 0;
    while (start < actions.size()) {
      size_t nl = actions.find('\n', start);
      // When the last line has no newline, nl is npos and the length is still huge, so substr
      // takes everything up to the end.
      std::string line = actions.substr(start, nl - start);
      // rfind with position 0 matches only at the start of the line. "shot viewer.png" keeps its
      // first five characters and the rest becomes a full path under ShotDir(); other actions pass
      // through unchanged.
      if (line.rfind("shot ", 0) == 0) line = "shot " + (ShotDir() / line.substr(5)).string();
      text += line + "\n";
      // Stepping past a final newline ends the loop without adding an empty line: "click 1\n" has
      // eight characters, the newline is at 7, and start becomes 8.
      start = nl == std::string::npos ? actions.size() : nl + 1;
    }
    // The temporary stream replaces the previous script and is closed at the end of this
    // statement, so the text is on disk before a launcher runs. That lets one test call Hook again
    // for each dialog it opens.
    std::ofstream(hook_) << text;
  }
  // Creates a small placeholder file and returns the folder, not the file, in the form
  // FromHostPath gives. Tests that only need the folder ignore what the file is called.
  std::string Existing(const std::string& name) {
    std::ofstream(dir_.path() / name) << "pfx";
    return plat::FromHostPath(dir_.str());
  }
  static void ExpectPng(const std::string& name) {
    const std::filesystem::path file = ShotDir() / name;
    // A failed ASSERT leaves only this function; the calling test carries on with its next dialog.
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    std::ifstream in(file, std::ios::binary);
    // The zeroed buffer makes a file that is too short fail the comparison. A PNG begins with one
    // non-text byte followed by the letters PNG, hence the offset of 1 below.
    char magic[8] = {};
    in.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  }

  test::TempDir dir_;
  std::string hook_;
  std::unique_ptr<test::Xvfb> xvfb_;
  // A list builds each guard in place and never moves it when more are added. Being declared last,
  // the guards are destroyed first, before the X server and the temporary folder they refer to.
  std::list<test::ScopedEnv> env_;
};

// Each dialog comes up, is photographed, and Cancel gives 5070.
struct ShownCase {
  const char* picture;
  // The folder is handed to every case, but only dialogs that deal with a file use it.
  std::function<int32_t(const std::string& folder)> launch;
};

// The order matters, since tests select rows by zero-based index. Row 1 leaves the first and sixth
// texts empty and carries full distinguished names instead, its subject ending in an empty CN=, so
// the picker is also shown an entry without the short texts.
std::vector<PickerCandidate> Candidates() {
  auto ansi = [](const char* s) { return plat::Utf8ToAnsi(s); };
  return {
      MakePickerCandidate({}, {ansi("王小明"), "", "0A1B2C3D4E5F", "2024/03/01", "2026/03/01",
                               ansi("測試憑證中心"), ""}),
      MakePickerCandidate({}, {"", ansi("C=TW, O=範例證券, OU=交易, CN="), "008F01", "2023/07/01",
                               "2025/06/30", "", "C=TW, O=Example Root CA"}),
      MakePickerCandidate(
          {}, {"Chen Da-Wei", "", "7F", "2025/01/15", "2027/01/15", ansi("測試憑證中心"), ""}),
  };
}

// A basket of orders as a batch confirmation lists them (ANSI texts): more
// than the list shows at once, one of them long enough to wrap.
std::vector<std::string> Basket() {
  std::vector<std::string> orders;
  const char* utf8[] = {
      "委託買進 2330 台積電 1000 股 限價 580 元",
      "委託賣出 2317 鴻海 2000 股 限價 104.5 元",
      "委託買進 2454 聯發科 50 股 市價\r\n有效期間：當日有效(ROD)，分盤交易，"
      "帳號 9A80-0123456，交割銀行 812-0000123456789",
      "委託賣出 2412 中華電 300 股 限價 122 元",
      "委託買進 0050 元大台灣50 500 股 限價 150.35 元",
      "委託買進 2882 國泰金 1000 股 限價 58.2 元",
      "委託賣出 2603 長榮 400 股 限價 182 元",
      "委託買進 2308 台達電 200 股 限價 345.5 元",
      "委託賣出 1301 台塑 1000 股 限價 58.9 元",
      "委託買進 2891 中信金 3000 股 限價 32.15 元",
  };
  // The conversion happens on each call, under the code page that SetUp installed.
  for (const char* o : utf8) orders.push_back(plat::Utf8ToAnsi(o));
  return orders;
}

TEST_F(GtkDialogs, EveryDialogShowsAndCancelGives5070) {
  const ShownCase cases[] = {
      {"dialog-201-sign-confirm.png",
       [](const std::string&) {
         return LaunchSignConfirm(plat::Utf8ToAnsi("委託買進 2330 台積電 1000 股\r\n價格 580 元"),
                                  "0A1B2C3D4E5F", plat::Utf8ToAnsi("王小明"), "20240301080000",
                                  "20260301075959");
       }},
      {"dialog-202-pfx-file.png",
       [](const std::string& folder) {
         // The launcher takes its arguments by reference, so it gets local copies and the shared
         // folder string stays unchanged for the later cases.
         std::string f = folder, n;
         SecretText p;
         return LaunchPfxFileDialog(f, n, p, 0, 16);
       }},
      {"dialog-203-change-passwd.png",
       [](const std::string& folder) {
         std::string f = folder, n = "mine.pfx";
         SecretText o, p;
         return LaunchChangePasswdDialog(f, n, o, p, 6, 10);
       }},
      {"dialog-204-cert-picker.png",
       [](const std::string&) {
         int32_t chosen = -1;
         return LaunchCertPicker(Candidates(), &chosen);
       }},
      {"dialog-205-passwd-only.png",
       [](const std::string&) {
         SecretText p;
         return LaunchPasswdOnlyDialog(p);
       }},
      {"dialog-206-export-pfx.png",
       [](const std::string& folder) {
         std::string f = folder, n = "mine.pfx";
         SecretText p;
         return LaunchExportPfxDialog(f, n, p, 6, 10);
       }},
      {"dialog-207-export-file.png",
       [](const std::string& folder) {
         std::string f = folder, n = "mine.pfx";
         SecretText p;
         return LaunchExportFileDialog(f, n, p, 0, 16);
       }},
      {"dialog-208-root-confirm.png",
       [](const std::string&) {
         return LaunchRootConfirm({plat::Utf8ToAnsi("CN=測試根憑證中心, O=範例證券, C=TW"),
                                   plat::Utf8ToAnsi("CN=測試根憑證中心, O=範例證券, C=TW"),
                                   "2024/03/01 08:00:00", "2044/03/01 07:59:59",
                                   "3A1F9C0B7D2E45A8B6C1D0E9F8A7B6C5D4E3F2A1"});
       }},
      {"dialog-209-key-use.png",
       [](const std::string&) {
         return LaunchKeyUseConfirm(
             {"sign", plat::Utf8ToAnsi("王小明"), "{6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B}"});
       }},
      {"dialog-211-card-pin.png",
       [](const std::string&) {
         SecretText pin;
         return LaunchCardPinDialog({plat::Utf8ToAnsi("王小明的憑證卡"), "fb35df78adeaa6ed", true},
                                    pin);
       }},
      {"dialog-210-batch-confirm.png",
       [](const std::string&) {
         return LaunchBatchSignConfirm(Basket(), "0A1B2C3D4E5F", plat::Utf8ToAnsi("王小明"),
                                       "20240301080000", "20260301075959");
       }},
  };
  // One file serves all cases; those that preset a name use this same "mine.pfx".
  const std::string folder = Existing("mine.pfx");
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.picture);
    // No label may be cut off: a dialog whose text does not fit its boxes
    // ends the helper (5002) instead of being cancelled.
    Hook(std::string("expect-fits\nshot ") + c.picture + "\nclick 2\n");
    // Button 2 is Cancel and button 1 is OK throughout these scripts. The click comes last because
    // it ends the dialog, after the fit check and the picture.
    EXPECT_EQ(c.launch(folder), kDialogCancelled);
    ExpectPng(c.picture);
  }
}

// A control told its site opens dialogs that name it, below their own
// controls; the window grows by the line.
TEST_F(GtkDialogs, DialogsOfASiteShowItsOrigin) {
  const std::string folder = Existing("mine.pfx");
  // The origin holds until the end of the test, so every dialog below is opened under it, except
  // the last, which a longer origin in an inner guard covers.
  ScopedSiteOrigin site("https://trade.example.com");
  Hook(
      "expect-text 399 提出要求的網站：https://trade.example.com\nshot "
      "dialog-201-sign-confirm-site.png\nclick 2\n");
  EXPECT_EQ(LaunchSignConfirm(plat::Utf8ToAnsi("委託買進 2330 台積電 1000 股"), "0A1B2C3D4E5F",
                              plat::Utf8ToAnsi("王小明"), "20240301080000", "20260301075959"),
            kDialogCancelled);
  ExpectPng("dialog-201-sign-confirm-site.png");
  Hook("shot dialog-202-pfx-file-site.png\nclick 2\n");
  std::string f = folder, n;
  SecretText p;
  EXPECT_EQ(LaunchPfxFileDialog(f, n, p, 0, 16), kDialogCancelled);
  ExpectPng("dialog-202-pfx-file-site.png");
  Hook("shot dialog-208-root-confirm-site.png\nclick 2\n");
  EXPECT_EQ(LaunchRootConfirm({plat::Utf8ToAnsi("CN=測試根憑證中心, O=範例證券, C=TW"),
                               plat::Utf8ToAnsi("CN=測試根憑證中心, O=範例證券, C=TW"),
                               "2024/03/01 08:00:00", "2044/03/01 07:59:59",
                               "3A1F9C0B7D2E45A8B6C1D0E9F8A7B6C5D4E3F2A1"}),
            kDialogCancelled);
  ExpectPng("dialog-208-root-confirm-site.png");
  Hook("shot dialog-209-key-use-site.png\nclick 2\n");
  EXPECT_EQ(LaunchKeyUseConfirm(
                {"decrypt", plat::Utf8ToAnsi("王小明"), "{6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B}"}),
            kDialogCancelled);
  ExpectPng("dialog-209-key-use-site.png");
  Hook("shot dialog-211-card-pin-site.png\nclick 2\n");
  SecretText pin;
  EXPECT_EQ(LaunchCardPinDialog({"fw-token", "fb35df78adeaa6ed", false, true}, pin),
            kDialogCancelled);
  ExpectPng("dialog-211-card-pin-site.png");
  Hook("expect-fits\nshot dialog-210-batch-confirm-site.png\nclick 2\n");
  EXPECT_EQ(LaunchBatchSignConfirm(Basket(), "0A1B2C3D4E5F", plat::Utf8ToAnsi("王小明"),
                                   "20240301080000", "20260301075959"),
            kDialogCancelled);
  ExpectPng("dialog-210-batch-confirm-site.png");
  // A long origin wraps whole, so that no part of the host name is hidden.
  ScopedSiteOrigin longSite(
      "https://trade.example.com.branch-office-north.securities.example:8443");
  Hook("shot dialog-205-passwd-only-long-site.png\nclick 2\n");
  EXPECT_EQ(LaunchPasswdOnlyDialog(p), kDialogCancelled);
  ExpectPng("dialog-205-passwd-only-long-site.png");
}

TEST_F(GtkDialogs, OpenFileDialogShowsTheChooserAndReturnsTheChoice) {
  Existing("data.bin");
  // A pause precedes the picture wherever a script has just brought up another window, here the
  // chooser itself. The path is returned in host form, exactly as it was chosen.
  Hook("wait 300\nshot open-file.png\nchoose " + dir_.str() + "/data.bin\n");
  std::string path;
  EXPECT_EQ(LaunchOpenFileDialog(path), kDialogOk);
  EXPECT_EQ(path, dir_.str() + "/data.bin");
  ExpectPng("open-file.png");
}

TEST_F(GtkDialogs, OkInThePasswordPromptReturnsWhatWasTyped) {
  Hook("type 303 s3cret\nclick 1\n");
  SecretText pw;
  EXPECT_EQ(LaunchPasswdOnlyDialog(pw), kDialogOk);
  EXPECT_EQ(pw.str(), "s3cret");
}

TEST_F(GtkDialogs, PfxFileDialogLocksAPresetPasswordAndReturnsTheFile) {
  const std::string folder = Existing("mine.pfx");
  // With a password passed in, field 303 must be disabled while OK is already enabled, so the
  // script can accept without typing anything.
  Hook("expect-enabled 303 0\nexpect-enabled 1 1\nclick 1\n");
  std::string f = folder, n = "mine.pfx";
  SecretText p("given");
  EXPECT_EQ(LaunchPfxFileDialog(f, n, p, 0, 16), kDialogOk);
  EXPECT_EQ(f, folder);
  EXPECT_EQ(n, "mine.pfx");
  EXPECT_EQ(p.str(), "given");
}

TEST_F(GtkDialogs, BatchConfirmationListsTheTextsAndOkSignsThemAll) {
  // The script is UTF-8 while the basket holds ANSI texts, hence the conversion back. Row 1 is the
  // second order; selecting row 5 must not narrow the confirmation, which returns only OK or
  // Cancel for the whole batch.
  Hook("expect-row 1 " + plat::AnsiToUtf8(Basket()[1]) + "\nselect 5\nclick 1\n");
  EXPECT_EQ(LaunchBatchSignConfirm(Basket(), "01", "Lee", "", ""), kDialogOk);
}

TEST_F(GtkDialogs, PickerOkReturnsTheRowSelectedInTheList) {
  Hook("select 2\nclick 1\n");
  // Starting from -1 shows that the launcher really stored the row, here the third candidate.
  int32_t chosen = -1;
  EXPECT_EQ(LaunchCertPicker(Candidates(), &chosen), kDialogOk);
  EXPECT_EQ(chosen, 2);
}

TEST_F(GtkDialogs, PickerViewOpensTheViewerAndThePickerStaysOpen) {
  // The first click 1 closes the viewer and click 2 then cancels the picker. Had the picker closed
  // along with the viewer, the launch could not end as cancelled.
  Hook("select 1\nclick 302\nwait 300\nshot viewer.png\nclick 1\nclick 2\n");
  int32_t chosen = -1;
  EXPECT_EQ(LaunchCertPicker(Candidates(), &chosen), kDialogCancelled);
  ExpectPng("viewer.png");
}

TEST_F(GtkDialogs, ExportDialogShowsTheMismatchMessageAndStaysOpen) {
  const std::string folder = Existing("x");
  // The two entries differ in the last letter, so the first OK brings up the message and the next
  // click 1 dismisses it. Typing replaces a field's content: were it appended, 304 would hold
  // abcdegabcdef and the final OK would fail again.
  Hook(
      "type 303 abcdef\ntype 304 abcdeg\nclick 1\nwait 300\nshot message-mismatch.png\n"
      "expect-message 密碼不一致\nclick 1\ntype 304 abcdef\nclick 1\n");
  std::string f = folder, n = "new.pfx";
  SecretText p;
  EXPECT_EQ(LaunchExportPfxDialog(f, n, p, 6, 10), kDialogOk);
  EXPECT_EQ(p.str(), "abcdef");
  ExpectPng("message-mismatch.png");
}

TEST_F(GtkDialogs, FileBrowserChoiceIsSplitIntoFolderAndName) {
  Existing("m.pfx");
  const std::string folder = dir_.str();  // as the person chose it
  Hook("click 301\nwait 300\nshot file-browser.png\nchoose " + dir_.str() +
       "/m.pfx\ntype 303 pw\nclick 1\n");
  // Both start empty, so the folder and the name can only come from the one path picked in the
  // browser.
  std::string f, n;
  SecretText p;
  EXPECT_EQ(LaunchExportFileDialog(f, n, p, 0, 16), kDialogOk);
  EXPECT_EQ(f, folder);
  EXPECT_EQ(n, "m.pfx");
  EXPECT_EQ(p.str(), "pw");
  ExpectPng("file-browser.png");
}

TEST_F(GtkDialogs, FolderBrowserChoiceBecomesTheExportFolder) {
  Hook("click 301\nwait 300\nshot folder-browser.png\nchoose " + dir_.str() +
       "\ntype 303 abcdef\ntype 304 abcdef\nclick 1\n");
  // The preset folder must give way to the chosen one.
  std::string f = "C:\\nowhere", n = "new.pfx";
  SecretText p;
  EXPECT_EQ(LaunchExportPfxDialog(f, n, p, 6, 10), kDialogOk);
  EXPECT_EQ(f, dir_.str());
  ExpectPng("folder-browser.png");
}

TEST_F(GtkDialogs, AnOwnerWindowThatIsGoneDoesNotStopTheDialog) {
  // The owner is only a hint to the window manager; an id that names no
  // window leaves the dialog without one.
  SetThreadOwnerWindow(0x7FFFFF01);
  Hook("click 1\n");
  SecretText pw;
  EXPECT_EQ(LaunchPasswdOnlyDialog(pw), kDialogOk);
  // The owner is kept outside the fixture, so it is cleared here for later tests. The check above
  // is an EXPECT, which lets this line run even when it fails.
  SetThreadOwnerWindow(0);
}

TEST_F(GtkDialogs, TheCloseBoxIsCancel) {
  Hook("close\n");
  SecretText pw;
  EXPECT_EQ(LaunchPasswdOnlyDialog(pw), kDialogCancelled);
}

TEST_F(GtkDialogs, ADisabledOkCannotBeClicked) {
  // The hook acts as a user would: a disabled button refuses the click, and
  // the helper then gives up without an answer.
  Hook("click 1\n");
  // No folder is given and no password is typed.
  std::string f, n = "a.pfx";
  SecretText p;
  EXPECT_EQ(LaunchExportPfxDialog(f, n, p, 0, 16), kDialogNotCreated);
}

TEST_F(GtkDialogs, NoDisplayMeansTheDialogCannotBeCreated) {
  // This guard ends with the test body, before the fixture's own guards, so the DISPLAY values are
  // undone in reverse order.
  test::ScopedEnv bad("DISPLAY", ":9999");
  // Had a dialog opened after all, this click would have made the result kDialogCancelled, which
  // the check tells apart from kDialogNotCreated.
  Hook("click 2\n");
  SecretText pw;
  EXPECT_EQ(LaunchPasswdOnlyDialog(pw), kDialogNotCreated);
}

}  // namespace
}  // namespace fw::ui
