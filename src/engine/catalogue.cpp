#include "engine/catalogue.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "base/error_list.h"
#include "platform/core/codepage.h"

namespace fw {
namespace {

// Texts are kept in UTF-8 in the error list and delivered in the ANSI code
// page.
constexpr CatalogueRow kRows[] = {
#define FW_CATALOGUE_ROW(CODE, NAME, TEXT) {CODE, TEXT},
    FW_ERROR_CODES(FW_CATALOGUE_ROW)
#undef FW_CATALOGUE_ROW
};

// The list is in code order, each code once, so a lookup never meets two
// texts for one code.
constexpr bool CodesAscend() {
  for (size_t i = 1; i < std::size(kRows); ++i) {
    if (kRows[i - 1].code >= kRows[i].code) return false;
  }
  return true;
}
static_assert(CodesAscend(), "the error list must ascend by code, each code once");

constexpr const char* kDefaultFormat = "錯誤碼未定義(%d) ";

}  // namespace

const CatalogueRow* CatalogueRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

std::string ErrorMessageUtf8(int32_t code) {
  const char* format = kDefaultFormat;
  for (const auto& row : kRows) {
    if (row.code == code) {
      format = row.format;
      break;
    }
  }
  // Every format holds a single %d; 200 bytes hold the longest text with the
  // longest number.
  std::vector<char> buf(200);
  int n = std::snprintf(buf.data(), buf.size(), format, code);
  if (n < 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n) < buf.size() ? n : buf.size() - 1);
}

std::string ErrorMessage(int32_t code) { return plat::Utf8ToAnsi(ErrorMessageUtf8(code)); }

}  // namespace fw
