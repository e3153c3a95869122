/*
 * Checks the error-message catalogue against a tab-separated data file: each listed code must give
 * its text with the number filled in, both directly as UTF-8 and after a round trip through code
 * page 950. Codes without a row must give the default text around their number.
 */
#include "engine/catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "platform/core/codepage.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

std::map<int32_t, std::string> LoadRows() {
  std::map<int32_t, std::string> rows;
  std::ifstream in(test::SourcePath("tests/engine/data/catalogue.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    // A repeated code overwrites its earlier row, so the row count asserted by the test also
    // catches duplicates in the data file.
    rows[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
  }
  return rows;
}

std::string Format(const std::string& format, int32_t code) {
  std::string out = format;
  // Only the first %d is filled in; a text without one makes find return npos, and replace then
  // throws std::out_of_range.
  out.replace(out.find("%d"), 2, std::to_string(code));
  return out;
}

TEST(CatalogueTest, EveryRowGivesItsTextInUtf8AndInBig5) {
  test::ScopedCodePage big5(950);
  const auto rows = LoadRows();
  ASSERT_EQ(rows.size(), 140u);
  for (const auto& [code, format] : rows) {
    const std::string want = Format(format, code);
    EXPECT_EQ(ErrorMessageUtf8(code), want) << code;
    // Every text must survive Big5: no character may fall back to "?".
    EXPECT_EQ(plat::AnsiToUtf8(ErrorMessage(code)), want) << code;
  }
  size_t count = 0;
  const CatalogueRow* table = CatalogueRows(&count);
  EXPECT_EQ(count, rows.size());
  for (size_t i = 0; i < count; ++i) EXPECT_TRUE(rows.count(table[i].code)) << table[i].code;
}

TEST(CatalogueTest, CodesWithoutARowGetTheDefaultTextWithItsTrailingSpace) {
  const std::pair<int32_t, const char*> cases[] = {
      {5009, "錯誤碼未定義(5009) "},
      {-1, "錯誤碼未定義(-1) "},
      {-2147483647 - 1, "錯誤碼未定義(-2147483648) "},
      {7701, "一般錯誤(7701)"},
      {5904, "Network path was not found(5904)"},
      {0, "成功(0)"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(ErrorMessageUtf8(code), want) << code;
}

}  // namespace
}  // namespace fw
