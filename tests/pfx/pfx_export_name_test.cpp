// The name of an exported PFX file: the preset name or the common name, and
// never a way out of the chosen folder.
#include <gtest/gtest.h>

#include "pfx/pfx_export.h"
#include "platform/core/codepage.h"
#include "support/test_switches.h"

namespace fw {
namespace {

TEST(ExportPfxFileName, PresetNameOrCommonNameWithTheExtension) {
  struct Case {
    Text preset;
    Text cn;
    Text name;
  };
  const Case cases[] = {
      {"", "ABC", "ABC.pfx"},
      {"MyCert", "ABC", "MyCert.pfx"},
      {"MyCert.PFX", "ABC", "MyCert.PFX"},
      {"a.pfx.bak", "ABC", "a.pfx.bak"},  // ".pfx" anywhere counts
      {"", "", ".pfx"},
      // Outside input never names another folder.
      {"", "../../.bashrc", "____.bashrc.pfx"},
      {"", "a/b\\c", "a_b_c.pfx"},
      {"", "..", "_.pfx"},
      {"..\\..\\evil", "ABC", "____evil.pfx"},
      {"/etc/cron.d/x", "ABC", "_etc_cron.d_x.pfx"},
      {"", "a...b", "a_.b.pfx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExportPfxFileName(c.preset, c.cn), c.name) << c.preset << "|" << c.cn;
  }
}

TEST(ExportPfxFileName, DoubleByteCharactersEndingInBackslashStayWhole) {
  test::ScopedCodePage big5(950);
  // 許 is B3 5C in Big5: its second byte is "\" but no separator.
  const Text xu = plat::Utf8ToAnsi("許");
  ASSERT_EQ(xu, "\xB3\x5C");
  EXPECT_EQ(ExportPfxFileName("", xu + "\\" + xu), xu + "_" + xu + ".pfx");
  EXPECT_EQ(ExportPfxFileName("", plat::Utf8ToAnsi("王") + "/"), plat::Utf8ToAnsi("王") + "_.pfx");
  // A lead byte without a valid second byte does not hide a separator or a
  // NUL from the file system.
  for (const Text& bad : {Text("\xB3/x"), Text("\xB3\\x"), Text("a\0/b", 4)}) {
    const Text name = ExportPfxFileName("", bad);
    EXPECT_EQ(plat::AnsiToUtf8(name).find_first_of(Text("/\\\0", 3)), Text::npos) << name;
  }
}

}  // namespace
}  // namespace fw
