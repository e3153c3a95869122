// The launchers end to end through the scripted host: requests built from
// ANSI texts, answered from a file, replies copied back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/core/codepage.h"
#include "platform/host/dialog_fs.h"
#include "support/test_env.h"
#include "support/test_switches.h"
#include "ui/dialogs.h"
#include "ui/host.h"

namespace fw::ui {
namespace {

// Points the scripted host at an answer file of the test's own. A test writes its script with
// Answer, calls the launchers, then compares result codes and the strings that were passed in and
// written back. Successive launches take successive blocks of the script, so the blocks must stand
// in the order of the calls.
class ScriptedLaunchers : public ::testing::Test {
 protected:
  // file_ needs dir_ and env_ needs file_, which works because members are built in the order they
  // are declared, not in the order of this list. The reset drops answers that an earlier test in
  // the same process may have left.
  ScriptedLaunchers()
      : file_((dir_.path() / "answers.txt").string()),
        env_("FWCAPI_DIALOGS", ("script:" + file_).c_str()) {
    ResetScriptedAnswers();
  }
  ~ScriptedLaunchers() override { ResetScriptedAnswers(); }
  // Big5 is the ANSI code page for the length of each test, so the bytes from Ansi do not depend
  // on the machine's own setting.
  test::ScopedCodePage codePage_{plat::kCpBig5};

  void Answer(const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the whole script is
    // on disk before the reset below. The file is overwritten, so a second Answer replaces the
    // first script instead of adding to it.
    std::ofstream(file_, std::ios::binary) << text;
    ResetScriptedAnswers();
  }
  // An engine path (ANSI) of a file in the test's folder.
  std::string Existing(const std::string& name) {
    std::ofstream(dir_.path() / name) << "pfx";
    // Only the folder is returned, not the file's path; callers add the separator and the name
    // themselves.
    return plat::FromHostPath(dir_.str());
  }
  static std::string Ansi(const char* utf8) { return plat::Utf8ToAnsi(utf8); }

  test::TempDir dir_;
  std::string file_;
  test::ScopedEnv env_;
};

TEST_F(ScriptedLaunchers, PfxFileDialogReturnsTheConfirmedValues) {
  const std::string folder = Existing("mine.pfx");
  Answer("dialog 202\nexpect-text 302 " + folder + "\\mine.pfx\ntype 303 密碼\nok\n");
  // The launcher takes its strings by reference and writes the confirmed values into them, so it
  // gets copies and folder stays as the value to compare with.
  std::string f = folder;
  std::string name = "mine.pfx";
  SecretText pw;
  // The last two arguments are the shortest and longest password accepted, here 0 to 16
  // characters.
  EXPECT_EQ(LaunchPfxFileDialog(f, name, pw, 0, 16), kDialogOk);
  EXPECT_EQ(f, folder);
  EXPECT_EQ(name, "mine.pfx");
  EXPECT_EQ(pw.str(), Ansi("密碼"));  // Big5 bytes, as the engine keeps them
}

TEST_F(ScriptedLaunchers, EmptyNameIsOfferedAsStarDotPfxAndAnsiFoldersAreShownAsTyped) {
  // OK on the pattern *.pfx does not end the dialog: it raises the message that the file is wrong
  // or missing and stays open, so the block needs a cancel to finish.
  Answer(
      "dialog 202\nexpect-text 302 C:\\憑證\\*.pfx\nok\nexpect-message 憑證檔(C:\\憑證\\*.pfx) : "
      "錯誤或不存在\ncancel\n");
  std::string folder = Ansi("C:\\憑證");
  std::string name;
  // Filled beforehand, so that a cancel which cleared or replaced the password would show.
  SecretText pw("keep");
  EXPECT_EQ(LaunchPfxFileDialog(folder, name, pw, 0, 16), kDialogCancelled);
  // Cancel leaves the caller's strings alone.
  EXPECT_EQ(folder, Ansi("C:\\憑證"));
  EXPECT_EQ(name, "");
  EXPECT_EQ(pw.str(), "keep");
}

// Big5 names whose second byte is "\": the folder is shown and handed back
// whole, never cut inside a character or joined without its separator.
TEST_F(ScriptedLaunchers, PfxFoldersEndingInABig5TrailBackslashStayWhole) {
  for (const char* word : {"許", "功", "蓋"}) {
    SCOPED_TRACE(word);
    // The loop proves something only if the last byte really is 0x5C, the code of "\"; 功, for
    // example, is A5 5C in Big5. The assertion stops the test if the conversion gives anything
    // else.
    ASSERT_EQ(Ansi(word).back(), '\\');
    // The directory on disk is named from UTF-8, while the launcher is given the same folder in
    // Big5 below.
    const std::filesystem::path sub = dir_.path() / std::filesystem::u8path(word);
    std::filesystem::create_directories(sub);
    std::ofstream(sub / "mine.pfx") << "pfx";  // the dialog checks that it exists
    // The separator before the word is a real one; the final byte is half a character. Code that
    // looked only at the last byte would take it for a separator and join the name as 功mine.pfx,
    // without the "\" that the script expects.
    const std::string folder = plat::FromHostPath(dir_.str()) + "\\" + Ansi(word);  // ANSI
    // Shown whole, with its separator before the name; handed back as given.
    Answer("dialog 202\nexpect-text 302 " + plat::AnsiToUtf8(folder) +
           "\\mine.pfx\ntype 303 pw\nok\n");
    std::string f = folder, name = "mine.pfx";
    SecretText pw;
    EXPECT_EQ(LaunchPfxFileDialog(f, name, pw, 0, 16), kDialogOk);
    EXPECT_EQ(f, folder);
    EXPECT_EQ(name, "mine.pfx");
  }
}

TEST_F(ScriptedLaunchers, ChangeLauncherComparesNewPasswordAndConfirmation) {
  const std::string folder = Existing("a.pfx");
  // Two blocks for two launches. Differing new passwords end the first dialog with a result code
  // of its own, so that block needs no cancel; the second launch starts with the old password that
  // the first one handed back.
  Answer(
      "dialog 203\ntype 303 old\ntype 304 new1\ntype 305 new2\nok\n"
      // The old password, now given, is locked in the second dialog.
      "dialog 203\nexpect-enabled 303 0\ntype 304 same\ntype 305 same\nok\n");
  std::string f = folder, name = "a.pfx";
  SecretText oldPw, newPw;
  EXPECT_EQ(LaunchChangePasswdDialog(f, name, oldPw, newPw, 0, 16), kDialogPasswdMismatch);
  EXPECT_EQ(oldPw.str(), "old");
  EXPECT_EQ(newPw.str(), "");  // neither of the two differing texts
  EXPECT_EQ(LaunchChangePasswdDialog(f, name, oldPw, newPw, 0, 16), kDialogOk);
  EXPECT_EQ(newPw.str(), "same");
}

TEST_F(ScriptedLaunchers, ExportLauncherCreatesTheFolderAndReportsThePassword) {
  const std::string folder = plat::FromHostPath(dir_.str()) + "\\out";
  // The limits 6 and 10 passed to the launcher appear in the hint of control 306, and secret1,
  // with 7 characters, lies between them.
  Answer(
      "dialog export-pfx\nexpect-text 306 請設定憑證密碼(英文或數字6～10碼)\n"
      "type 303 secret1\ntype 304 secret1\nok\n");
  std::string f = folder, name = "me.pfx";
  SecretText pw;
  EXPECT_EQ(LaunchExportPfxDialog(f, name, pw, 6, 10), kDialogOk);
  EXPECT_EQ(pw.str(), "secret1");
  // Confirming makes the missing folder but writes no file in it; the launcher hands back only the
  // place and the password.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "out"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out" / "me.pfx"));
}

TEST_F(ScriptedLaunchers, MobileLauncherTakesTheChosenFile) {
  Existing("m.pfx");
  // The click on 301 opens the file browser and must come first, since choose is refused while no
  // browser is open.
  Answer("dialog 207\nclick 301\nchoose " + dir_.str() + "/m.pfx\ntype 303 pw\nok\n");
  // Both start empty, so the folder and name compared below can come only from the chosen path,
  // split at its last separator.
  std::string f, name;
  SecretText pw;
  EXPECT_EQ(LaunchExportFileDialog(f, name, pw, 0, 16), kDialogOk);
  EXPECT_EQ(f, dir_.str());  // as the person chose it
  EXPECT_EQ(name, "m.pfx");
  EXPECT_EQ(pw.str(), "pw");
}

TEST_F(ScriptedLaunchers, PickerPasswordPromptConfirmationAndOpenFile) {
  // Seven blocks for the seven launches below, in the same order. The open dialogs take choose
  // without a click before it, and choosing a file confirms them without an ok line.
  Answer(
      "dialog picker\nselect 1\nclick 302\nok\n"
      "dialog 205\nok\n"
      "dialog 201\nexpect-text 303 王小明\nok\n"
      "dialog 201\ncancel\n"
      "dialog open\nchoose /data/in.bin\n"
      "dialog open\ncancel-browser\n"
      "dialog open\nclose\n");
  std::vector<PickerCandidate> candidates(3);
  // No valid row has index -1, so the check below shows that the launcher stored the selection.
  int32_t chosen = -1;
  EXPECT_EQ(LaunchCertPicker(candidates, &chosen), kDialogOk);
  EXPECT_EQ(chosen, 1);
  SecretText pw;
  EXPECT_EQ(LaunchPasswdOnlyDialog(pw), kDialogOk);  // an empty password is accepted
  EXPECT_EQ(pw.str(), "");
  // The holder's name goes in as Big5 bytes, while the script expects it in UTF-8, so this also
  // covers the conversion on the way to the dialog.
  EXPECT_EQ(LaunchSignConfirm("text", "01", Ansi("王小明"), "20240301080000", "20250301080000"),
            kDialogOk);
  EXPECT_EQ(LaunchSignConfirm("text", "01", "cn", "", ""), kDialogCancelled);
  std::string path;
  EXPECT_EQ(LaunchOpenFileDialog(path), kDialogOk);
  EXPECT_EQ(path, "/data/in.bin");
  // Emptied so that a path stored in spite of the cancel would be seen.
  path.clear();
  EXPECT_EQ(LaunchOpenFileDialog(path), kDialogCancelled);
  EXPECT_EQ(path, "");
  // Closing the bare open-file dialog's window cancels it.
  EXPECT_EQ(LaunchOpenFileDialog(path), kDialogCancelled);
}

TEST_F(ScriptedLaunchers, KeyUseLauncherShowsItsTextsAndOnlyOkAllows) {
  Answer(
      "dialog key-use\nexpect-text 301 簽章(Sign)\nexpect-text 302 王小明\n"
      "expect-text 303 {0A1B-2C}\nok\n"
      "dialog 209\ncancel\n"
      "dialog 209\nclose\n");
  // The first text is the operation's keyword, not its label: "sign" is shown in control 301 as
  // 簽章(Sign).
  const KeyUseConfirmTexts texts{"sign", Ansi("王小明"), "{0A1B-2C}"};
  EXPECT_EQ(LaunchKeyUseConfirm(texts), kDialogOk);
  EXPECT_EQ(LaunchKeyUseConfirm(texts), kDialogCancelled);
  EXPECT_EQ(LaunchKeyUseConfirm(texts), kDialogCancelled);
  EXPECT_EQ(LaunchKeyUseConfirm(texts), kDialogNotCreated);  // no answer left
}

TEST_F(ScriptedLaunchers, BatchConfirmationShowsEveryTextInOrderAndOnlyOkSigns) {
  Answer(
      "dialog batch-confirm\n"
      "expect-text 306 共 3 筆簽章內容(3 texts to be signed)\n"
      "expect-row 0 BUY 2330 x1000\n"
      "expect-row 1 委託買進 2317 台積電\n"
      "expect-row 2 SELL 2454 x50\n"
      "expect-text 303 王小明\n"
      "expect-text 304 20240301080000\n"
      "ok\n"
      "dialog 210\ncancel\n"
      "dialog 210\nclose\n");
  // The texts arrive in the ANSI code page, as the engine keeps them.
  const std::vector<std::string> texts = {"BUY 2330 x1000", Ansi("委託買進 2317 台積電"),
                                          "SELL 2454 x50"};
  // The same request is launched four times against three blocks, so only the answers can account
  // for the different results.
  auto launch = [&] {
    return LaunchBatchSignConfirm(texts, "01", Ansi("王小明"), "20240301080000", "20250301080000");
  };
  EXPECT_EQ(launch(), kDialogOk);
  EXPECT_EQ(launch(), kDialogCancelled);
  EXPECT_EQ(launch(), kDialogCancelled);
  EXPECT_EQ(launch(), kDialogNotCreated);  // no answer left
  // Nothing to list cannot be confirmed.
  EXPECT_EQ(LaunchBatchSignConfirm({}, "01", "cn", "", ""), kDialogNotCreated);
}

// Every dialog a control serving a site opens names the site on a line the
// user (and the page) cannot edit; without a site there is no such line.
TEST_F(ScriptedLaunchers, EveryDialogOfASiteNamesItOnALineNobodyCanEdit) {
  const std::string folder = Existing("mine.pfx");
  // Each launch starts its dialog with plain arguments. The entries with [&] refer to folder,
  // which outlives the table.
  struct Case {
    const char* dialog;
    std::function<int32_t()> launch;
  };
  const Case cases[] = {
      {"201", [] { return LaunchSignConfirm("text", "01", "cn", "", ""); }},
      {"202",
       [&] {
         // Made anew inside the function because the launcher may write to them and every case is
         // launched three times.
         std::string f = folder, n;
         SecretText p;
         return LaunchPfxFileDialog(f, n, p, 0, 16);
       }},
      {"203",
       [&] {
         std::string f = folder, n = "mine.pfx";
         SecretText o, p;
         return LaunchChangePasswdDialog(f, n, o, p, 0, 16);
       }},
      {"204",
       [] {
         int32_t chosen = 0;
         // Two empty rows are enough, but a list without rows would be refused with
         // kDialogNotCreated before the site's line could be looked for.
         return LaunchCertPicker(std::vector<PickerCandidate>(2), &chosen);
       }},
      {"205",
       [] {
         SecretText p;
         return LaunchPasswdOnlyDialog(p);
       }},
      {"206",
       [&] {
         std::string f = folder, n = "mine.pfx";
         SecretText p;
         return LaunchExportPfxDialog(f, n, p, 0, 16);
       }},
      {"207",
       [&] {
         std::string f = folder, n = "mine.pfx";
         SecretText p;
         return LaunchExportFileDialog(f, n, p, 0, 16);
       }},
      {"208",
       [] {
         return LaunchRootConfirm({"CN=Root", "CN=Root", "", "", "00"});
       }},
      {"209",
       [] {
         return LaunchKeyUseConfirm({"sign", "Lee", "{0A1B}"});
       }},
      {"210",
       [] {
         return LaunchBatchSignConfirm({"one", "two"}, "01", "cn", "", "");
       }},
  };
  const std::string line = "expect-text 399 提出要求的網站：https://trade.example.com:8443\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    {
      // Lives only to the end of the inner block, so the third launch of the case runs without a
      // site.
      ScopedSiteOrigin site("https://trade.example.com:8443");
      Answer(std::string("dialog ") + c.dialog + "\n" + line + "cancel\n");
      EXPECT_EQ(c.launch(), kDialogCancelled);
      // Typing into 399 fails the block before its cancel is reached, and a failed block is
      // answered with kDialogNotCreated, not with kDialogCancelled.
      Answer(std::string("dialog ") + c.dialog + "\ntype 399 https://bank.example\ncancel\n");
      EXPECT_EQ(c.launch(), kDialogNotCreated);  // the line takes no typing
    }
    // The script is the one that succeeded above; only the missing site makes its expectation
    // fail.
    Answer(std::string("dialog ") + c.dialog + "\n" + line + "cancel\n");
    EXPECT_EQ(c.launch(), kDialogNotCreated);  // no site: no line to find
  }
}

TEST_F(ScriptedLaunchers, AnswersThatDoNotFitMeanTheDialogCannotBeCreated) {
  struct Case {
    const char* what;
    const char* answers;
  };
  // Four ways for a script not to fit: none left, the wrong dialog, an unmet expectation and a
  // line that cannot be parsed. The caller gets the same code for all of them.
  const Case cases[] = {
      {"no answer left", ""},
      {"an answer for another dialog", "dialog 206\nok\n"},
      {"an expectation that fails", "dialog 205\nexpect-text 303 x\nok\n"},
      {"an answer file with a mistake", "dialog 205\nwhatever\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(c.answers);
    SecretText pw;
    EXPECT_EQ(LaunchPasswdOnlyDialog(pw), kDialogNotCreated);
  }
  std::vector<PickerCandidate> none;
  int32_t chosen = 0;
  // This block does fit the picker, so the refusal comes from the empty list.
  Answer("dialog 204\nok\n");
  EXPECT_EQ(LaunchCertPicker(none, &chosen), kDialogNotCreated);
}

TEST(DialogHostChoice, NoneOrNoDisplayAnswers5002) {
  // Both display variables are removed, so the outcome does not depend on whether the tests run
  // inside a desktop session.
  test::ScopedEnv display("DISPLAY", nullptr);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  const char* choices[] = {"none", "", "bogus"};
  for (const char* choice : choices) {
    test::ScopedEnv env("FWCAPI_DIALOGS", choice);
    SecretText pw;
    EXPECT_EQ(LaunchPasswdOnlyDialog(pw), kDialogNotCreated) << choice;
  }
  // gtk asked for by name, with a helper that is not there.
  test::ScopedEnv env("FWCAPI_DIALOGS", "gtk");
  test::ScopedEnv helper("FWCAPI_DIALOGS_HELPER", "/nonexistent/fwcapi-dialogs");
  std::string path;
  EXPECT_EQ(LaunchOpenFileDialog(path), kDialogNotCreated);
}

TEST(DialogHostChoice, HelperIsFoundThroughTheVariableOrBesideTheBuild) {
  // With the variable unset, the helper has to be found by its place relative to the test program.
  test::ScopedEnv unset("FWCAPI_DIALOGS_HELPER", nullptr);
  // Tests live in build/tests; the helper in build/bin.
  EXPECT_EQ(FindDialogHelper(),
            std::filesystem::canonical(test::BinPath("fwcapi-dialogs")).string());
  // Any existing program will do, since only the returned path is compared and nothing is started.
  test::ScopedEnv forced("FWCAPI_DIALOGS_HELPER", "/bin/true");
  EXPECT_EQ(FindDialogHelper(), "/bin/true");
}

}  // namespace
}  // namespace fw::ui
