// The path rules of the PFX operations and dialogs.
#include "pfx/pfx_path.h"

#include <gtest/gtest.h>

#include "platform/core/codepage.h"
#include "support/test_switches.h"

namespace fw {
namespace {

// The two columns differ in how they treat the folder's end. The operation rule puts a backslash
// after a longer folder even when one is there, so "C:\certs\" gives "C:\certs\\a.pfx", and joins
// "C:" or an empty folder directly to the name. The dialog rule adds a backslash unless the folder
// already ends in "\" or "/".
TEST(PfxPathTest, OperationAndDialogRulesJoinFolderAndName) {
  struct Case {
    const char* folder;
    const char* name;
    const char* operation;
    const char* dialog;
  };
  const Case cases[] = {
      {"C:\\", "pfx", "C:\\pfx", "C:\\pfx"},
      {"C:\\certs", "pfx", "C:\\certs\\pfx", "C:\\certs\\pfx"},
      {"C:\\certs\\", "a.pfx", "C:\\certs\\\\a.pfx", "C:\\certs\\a.pfx"},
      {"C:", "a.pfx", "C:a.pfx", "C:\\a.pfx"},
      {"", "a.pfx", "a.pfx", "\\a.pfx"},
      {"/home/u/certs", "a.pfx", "/home/u/certs\\a.pfx", "/home/u/certs\\a.pfx"},
      {"/home/u/", "a.pfx", "/home/u/\\a.pfx", "/home/u/a.pfx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OperationPath(c.folder, c.name), c.operation) << c.folder;
    EXPECT_EQ(DialogPath(c.folder, c.name), c.dialog) << c.folder;
  }
}

// Both "\" and "/" count as separators. The separator is dropped from the folder except at a root:
// "C:\a.pfx" keeps "C:\", and "\a.pfx" keeps "\".
TEST(PfxPathTest, FullPathsSplitAtTheLastSeparator) {
  struct Case {
    const char* full;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\certs\\a.pfx", "C:\\certs", "a.pfx"},
      {"C:\\a.pfx", "C:\\", "a.pfx"},
      {"C:\\x\\y\\z.p12", "C:\\x\\y", "z.p12"},
      {"a.pfx", "", "a.pfx"},
      {"\\a.pfx", "\\", "a.pfx"},
      {"/home/u/a.pfx", "/home/u", "a.pfx"},
      {"D:\\certs/a.pfx", "D:\\certs", "a.pfx"},
  };
  for (const Case& c : cases) {
    Text folder, name;
    SplitFullPath(c.full, &folder, &name);
    EXPECT_EQ(folder, c.folder) << c.full;
    EXPECT_EQ(name, c.name) << c.full;
  }
}

TEST(PfxPathTest, ADoubleByteCharacterEndingInABackslashByteIsNoSeparator) {
  test::ScopedCodePage big5(plat::kCpBig5);
  // "許" is B3 5C in Big5: its second byte is the code of "\".
  const Text xu = "\xB3\x5C";
  EXPECT_EQ(DialogPath("D:\\" + xu, "a.pfx"), "D:\\" + xu + "\\a.pfx");
  Text folder, name;
  // The bytes are D, :, \, B3, 5C, a and so on. The split must come after index 2; a plain byte
  // search would stop at the 5C at index 4 and tear the character in two.
  SplitFullPath("D:\\" + xu + "a.pfx", &folder, &name);
  EXPECT_EQ(folder, "D:\\");
  EXPECT_EQ(name, xu + "a.pfx");
  SplitFullPath("D:\\certs\\" + xu + ".pfx", &folder, &name);
  EXPECT_EQ(folder, "D:\\certs");
  EXPECT_EQ(name, xu + ".pfx");
}

}  // namespace
}  // namespace fw
