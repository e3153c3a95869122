#include "platform/core/codepage.h"

#include <gtest/gtest.h>

namespace fw::plat {
namespace {

class CodePageTest : public ::testing::Test {
 protected:
  ~CodePageTest() override { SetAnsiCodePageForTesting(0); }
};

struct ConversionCase {
  uint32_t cp;
  std::u16string wide;
  std::string bytes;
};

TEST_F(CodePageTest, WideToMultiByteUsesTheCodePagesBytesAndDefaultCharacter) {
  const ConversionCase cases[] = {
      {950, u"成功", "\xA6\xA8\xA5\x5C"},  // the second character's trail byte is '\'
      {950, u"A\u00E9B", "A?B"},           // no Big5 mapping: default character
#ifdef _WIN32
      {950, u"\U0001F600", "??"},  // the system replaces each half of the pair
#else
      {950, u"\U0001F600", "?"},  // one character outside the BMP: one '?'
#endif
      {950, std::u16string(1, char16_t(0xD800)), "?"},  // lone surrogate
      {1252, u"caf\u00E9", "caf\xE9"},
      {1252, u"\u6210", "?"},
      {65001, u"\u6210\u529F", "\xE6\x88\x90\xE5\x8A\x9F"},
      {950, u"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToMultiByte(c.wide, c.cp), c.bytes) << "code page " << c.cp;
  }
}

TEST_F(CodePageTest, RoundTripsThroughEachSupportedCodePage) {
  const std::pair<uint32_t, std::u16string> cases[] = {{950, u"使用者按下\"取消\"按鈕(5070)"},
                                                       {1252, u"Gr\u00FC\u00DFe"},
                                                       {65001, u"\u8B49 \U0001F600"}};
  for (const auto& [cp, text] : cases) {
    EXPECT_EQ(MultiByteToWide(WideToMultiByte(text, cp), cp), text) << cp;
  }
}

TEST_F(CodePageTest, AnsiCodePageFollowsTheTestOverride) {
  SetAnsiCodePageForTesting(1252);
  EXPECT_EQ(AnsiCodePage(), 1252u);
  EXPECT_EQ(ToAnsi(u"\u00E9"), "\xE9");
  SetAnsiCodePageForTesting(950);
  EXPECT_EQ(AnsiToUtf8("\xA6\xA8"), "成");
  EXPECT_EQ(Utf8ToAnsi("成"), "\xA6\xA8");
}

TEST_F(CodePageTest, SearchNeverMatchesInsideADoubleByteCharacter) {
  SetAnsiCodePageForTesting(950);
  // "功" is A5 5C: its trail byte looks like a backslash.
  const std::string text =
      "\xA5\x5C"
      "a\\b";
  EXPECT_EQ(MbFind(text, "\\"), 3u);
  EXPECT_EQ(MbReverseFindChar(text, '\\'), 3u);
  EXPECT_EQ(MbReverseFindChar("\xA5\x5C", '\\'), std::string::npos);
  EXPECT_EQ(MbFind(text, "\\", 4), std::string::npos);
  EXPECT_EQ(MbFindNoCase("xxCN=Test", "cn="), 2u);
  // In a single-byte code page the same byte is an ordinary backslash.
  SetAnsiCodePageForTesting(1252);
  EXPECT_EQ(MbFind(text, "\\"), 1u);
}

TEST_F(CodePageTest, CaseInsensitiveCompareFoldsOnlyAsciiLetters) {
  SetAnsiCodePageForTesting(950);
  EXPECT_EQ(MbCompareNoCase("Software\\KOVA", "SOFTWARE\\kova"), 0);
  EXPECT_LT(MbCompareNoCase("abc", "abd"), 0);
  EXPECT_GT(MbCompareNoCase("abcd", "ABC"), 0);
  // A trail byte 0x41 ('A') must not be folded to 0x61.
  EXPECT_NE(MbCompareNoCase("\xA4\x41", "\xA4\x61"), 0);
  EXPECT_EQ(MbToUpper("ab\xA4\x61"
                      "c"),
            "AB\xA4\x61"
            "C");
  EXPECT_EQ(MbToLower("AB"), "ab");
}

}  // namespace
}  // namespace fw::plat
