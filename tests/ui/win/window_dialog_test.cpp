// The Windows build's dialogs: the templates of dialogs.rc against the dialog
// resources, and the launchers through real windows that a test hook types
// into and clicks. Needs a display (the test runs under Xvfb and Wine here).
#include <windows.h>
// The common controls need the system's types first.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/codepage.h"
#include "support/test_env.h"
#include "ui/dialogs.h"
#include "ui/resources.h"

namespace fw::ui {
namespace {

std::wstring W(std::string_view utf8) {
  // Copies unit by unit, which is right because wchar_t is 16 bits wide on Windows; surrogate
  // pairs pass through unchanged.
  const std::u16string w = plat::Utf8ToWide(utf8);
  return std::wstring(w.begin(), w.end());
}

std::wstring WindowText(HWND h) {
  // One more than the reported length, for the terminating zero. The reported length may be larger
  // than the text, so the resize below cuts to the count that was really copied.
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(h)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND h) {
  wchar_t name[64] = {};
  ::GetClassNameW(h, name, 64);
  return name;
}

// Handles no message, so the dialog stays as its template made it. FALSE leaves each message to
// the default handling and, at creation, keeps the system from setting the focus.
INT_PTR CALLBACK Inert(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The window class that a control of this kind must have. Group boxes are buttons to Windows.
// Kinds not listed are taken for edit fields, so a new kind of another class needs a case here.
const wchar_t* ClassFor(ControlKind kind) {
  switch (kind) {
    case ControlKind::kDefaultButton:
    case ControlKind::kPushButton:
    case ControlKind::kGroupBox:
      return L"Button";
    case ControlKind::kLabel:
      return L"Static";
    case ControlKind::kListView:
      return L"SysListView32";
    default:
      return L"Edit";
  }
}

// Every dialog of the resources is a template of the module, with the same
// title, size, controls (in order, with their ids, kinds, texts and boxes)
// and styles.
TEST(WindowDialogTest, TemplatesAreTheDialogResources) {
  // The list views' window class.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  // Must come before the first dialog is created: a template with a control of an unregistered
  // class fails to open.
  ASSERT_TRUE(::InitCommonControlsEx(&controls));
  int seen = 0;
  // Tries every number in the range and skips those without a resource; seen makes sure at the end
  // that the loop did compare dialogs.
  for (int id = 200; id < 300; ++id) {
    const DialogResource* r = FindDialogResource(id);
    if (r == nullptr) continue;
    ++seen;
    HWND dialog =
        ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), nullptr, Inert, 0);
    ASSERT_NE(dialog, nullptr) << "dialog " << id << " error " << ::GetLastError();
    EXPECT_EQ(WindowText(dialog), W(r->title)) << id;
    // The resource gives sizes in dialog units, which MapDialogRect turns into pixels by the
    // dialog's own font. As the corner is 0,0, right and bottom are the width and height, just as
    // in the client rectangle.
    RECT size{0, 0, r->width, r->height};
    ::MapDialogRect(dialog, &size);
    RECT client{};
    ::GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, size.right) << id;
    EXPECT_EQ(client.bottom, size.bottom) << id;
    EXPECT_EQ((::GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, r->topmost) << id;

    std::vector<HWND> children;
    // Walks the children in Z order, which for a new dialog is the order of the template, so child
    // i belongs to resource control i.
    for (HWND c = ::GetWindow(dialog, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
      children.push_back(c);
    }
    // Has to stop the test on a difference, because the loop below uses one index for both lists.
    ASSERT_EQ(children.size(), r->controls.size()) << id;
    for (size_t i = 0; i < children.size(); ++i) {
      const ControlResource& want = r->controls[i];
      HWND c = children[i];
      const std::string where = std::to_string(id) + " control " + std::to_string(i);
      EXPECT_EQ(::GetDlgCtrlID(c), want.id) << where;
      EXPECT_EQ(ClassOf(c), ClassFor(want.kind)) << where;
      // Made into a string so that the characters are compared and not the addresses of two
      // literals.
      if (std::wstring(ClassFor(want.kind)) != L"Edit") {
        EXPECT_EQ(WindowText(c), W(want.text)) << where;
      }
      // Position and size converted each on its own, as the dialog manager
      // does.
      RECT box{want.rect.x, want.rect.y, want.rect.w, want.rect.h};
      ::MapDialogRect(dialog, &box);
      // GetWindowRect answers in screen coordinates; the call below moves both corners into the
      // dialog's client area, where the resource's positions count.
      RECT placed{};
      ::GetWindowRect(c, &placed);
      ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
      EXPECT_EQ(placed.left, box.left) << where;
      EXPECT_EQ(placed.top, box.top) << where;
      // box.right holds the converted width, not an edge. With a base unit of 6, for example, x 1
      // and width 1 each round to 2 pixels, while the edge 1 + 1 converted at once would give 3.
      EXPECT_EQ(placed.right - placed.left, box.right) << where;
      EXPECT_EQ(placed.bottom - placed.top, box.bottom) << where;
      const LONG style = ::GetWindowLongW(c, GWL_STYLE);
      // A button's type is a number in the low four bits, so these are masked and compared whole;
      // the edit styles are single bits and are tested as such.
      switch (want.kind) {
        case ControlKind::kDefaultButton:
          EXPECT_EQ(style & 0xF, BS_DEFPUSHBUTTON) << where;
          break;
        case ControlKind::kPushButton:
          EXPECT_EQ(style & 0xF, BS_PUSHBUTTON) << where;
          break;
        case ControlKind::kGroupBox:
          EXPECT_EQ(style & 0xF, BS_GROUPBOX) << where;
          break;
        case ControlKind::kPasswordEdit:
          EXPECT_NE(style & ES_PASSWORD, 0) << where;
          break;
        case ControlKind::kMultiLineEdit:
          EXPECT_NE(style & ES_MULTILINE, 0) << where;
          break;
        default:
          break;
      }
      if (want.kind == ControlKind::kLineEdit || want.kind == ControlKind::kMultiLineEdit) {
        EXPECT_EQ((style & ES_READONLY) != 0, want.readOnly) << where;
      }
    }
    ::DestroyWindow(dialog);
  }
  EXPECT_GE(seen, 9);
}

// A test hook file and the window host, for one test.
class HookedDialogTest : public ::testing::Test {
 protected:
  // The variable is removed so that the build's default host, the real windows, is used whatever
  // the environment says. dir_ is declared first because hookFile_ is built from it.
  HookedDialogTest() : hookFile_(dir_.str() + "\\hook.txt"), host_("FWCAPI_DIALOGS", nullptr) {
    // The file that the file dialogs' OK looks for.
    std::ofstream(dir_.str() + "\\out.pfx", std::ios::binary) << "x";
  }

  void Hook(const std::string& actions) {
    // "dialog *" fits any dialog, so tests pass only the actions. Each call overwrites the file.
    std::ofstream(hookFile_, std::ios::binary) << "dialog *\n" << actions;
    // emplace destroys the previous setting before it makes the new one, so the old value is put
    // back first and cannot undo the new one when Hook is called again.
    hook_.emplace("FWCAPI_DIALOGS_TEST_HOOK", hookFile_.c_str());
  }

  test::TempDir dir_;
  std::string hookFile_;
  test::ScopedEnv host_;
  std::optional<test::ScopedEnv> hook_;
};

TEST_F(HookedDialogTest, PfxFileDialogChecksThePathAndHandsBackWhatWasTyped) {
  const std::string pfx = dir_.str() + "\\mine.pfx";
  std::ofstream(pfx, std::ios::binary) << "x";
  // The first OK meets the pattern *.pfx, which names no file, so the message appears and the
  // dialog stays open. Typing into 302 replaces the whole path, and the second OK then succeeds.
  Hook("expect-text 302 " + dir_.str() +
       "\\*.pfx\n"
       "type 303 pass\n"
       "expect-enabled 1 1\n"
       "click 1\n"
       "expect-message 憑證檔(" +
       dir_.str() +
       "\\*.pfx) : 錯誤或不存在\n"
       "type 302 " +
       pfx +
       "\n"
       "click 1\n");
  std::string folder = dir_.str();
  std::string name;
  SecretText passwd;
  ASSERT_EQ(LaunchPfxFileDialog(folder, name, passwd, 0, 16), kDialogOk);
  EXPECT_EQ(folder, dir_.str());
  EXPECT_EQ(name, "mine.pfx");
  EXPECT_EQ(passwd.str(), "pass");
}

TEST_F(HookedDialogTest, PasswordRulesHoldInTheRealFields) {
  struct Case {
    const char* what;
    int dialog;
    std::string actions;
    int32_t expected;
    std::string passwd;
  };
  // The longest password is 4 throughout. Clicking an OK that is still disabled fails the script,
  // hence kDialogNotCreated in the second case, while differing passwords only raise a message, so
  // that case has to cancel.
  const Case cases[] = {
      {"typing stops at the maximum", kPfxFileDialogId,
       "type 303 abcdefgh\nexpect-text 303 abcd\nclick 1\n", kDialogOk, "abcd"},
      {"OK waits for the minimum", kExportPfxDialogId,
       "expect-enabled 1 0\nexpect-text 306 請設定憑證密碼(英文或數字3～4碼)\nclick 1\n",
       kDialogNotCreated, ""},
      {"two passwords must agree", kExportPfxDialogId,
       "type 303 abc\ntype 304 abd\nclick 1\nexpect-message 密碼不一致\nclick 2\n",
       kDialogCancelled, ""},
      {"the close box cancels", kExportFileDialogId, "type 303 abc\nclose\n", kDialogCancelled, ""},
  };
  for (const Case& c : cases) {
    Hook(c.actions);
    std::string folder = dir_.str();
    std::string name = "out.pfx";
    SecretText passwd;
    // The minimum is 0 for the file dialog and 3 for the other two, which gives the 3～4 in the
    // expected hint.
    const int32_t min = c.dialog == kPfxFileDialogId ? 0 : 3;
    const int32_t rc =
        c.dialog == kPfxFileDialogId     ? LaunchPfxFileDialog(folder, name, passwd, min, 4)
        : c.dialog == kExportPfxDialogId ? LaunchExportPfxDialog(folder, name, passwd, min, 4)
                                         : LaunchExportFileDialog(folder, name, passwd, min, 4);
    EXPECT_EQ(rc, c.expected) << c.what;
    // The password is compared only after OK; the empty ones in the other cases are just
    // placeholders in the table.
    if (rc == kDialogOk) {
      EXPECT_EQ(passwd.str(), c.passwd) << c.what;
    }
  }
}

TEST_F(HookedDialogTest, PickerHandsBackTheSelectedRow) {
  std::vector<PickerCandidate> rows;
  for (const char* holder : {"First", "Second", "Third"}) {
    PickerCandidate c;
    c.holder = holder;
    c.serial = "01";
    rows.push_back(c);
  }
  struct Case {
    std::string actions;
    int32_t expected;
    int32_t index;
  };
  // Rows count from 0, so row 2 is Third. The -1 of the cancelled case is not compared.
  const Case cases[] = {
      {"expect-row 2 Third\nselect 2\nclick 1\n", kDialogOk, 2},
      {"select none\nclick 1\n", kDialogOk, 0},  // no row selected: row 0
      {"select 1\nclick 2\n", kDialogCancelled, -1},
  };
  for (const Case& c : cases) {
    Hook(c.actions);
    // Starts outside the valid rows, so that the 0 expected for "select none" must have been
    // written by the launcher.
    int32_t index = -1;
    EXPECT_EQ(LaunchCertPicker(rows, &index), c.expected) << c.actions;
    if (c.expected == kDialogOk) {
      EXPECT_EQ(index, c.index) << c.actions;
    }
  }
}

TEST_F(HookedDialogTest, ConfirmationShowsItsTextsAndTheSiteAsking) {
  const std::string shot = dir_.str() + "\\201.png";
  // The picture is taken first, while the window is still open; the click at the end closes it.
  Hook("shot " + shot +
       "\n"

       "expect-text 301 text to sign\nexpect-text 302 0A1B\nexpect-text 304 20240301080000\n"
       "expect-text 399 提出要求的網站：https://trade.example.com\nclick 1\n");
  ScopedSiteOrigin site("https://trade.example.com");
  EXPECT_EQ(LaunchSignConfirm("text to sign", "0A1B", "cn", "20240301080000", "20250301080000"),
            kDialogOk);
  std::ifstream picture(shot, std::ios::binary);
  // Filled with zeros, so a missing or short picture fails the comparison with the PNG signature.
  std::string magic(8, '\0');
  picture.read(magic.data(), 8);
  EXPECT_EQ(magic, std::string("\x89PNG\r\n\x1a\n", 8));
  // FW_DIALOG_SHOTS names a folder that keeps the picture, for a person.
  if (const char* keep = std::getenv("FW_DIALOG_SHOTS")) {
    // Without the overwrite option copy_file would throw once an earlier run had left its picture
    // there.
    std::filesystem::copy_file(shot, std::string(keep) + "\\201.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace fw::ui
