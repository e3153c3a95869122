// The error message catalogue: the Traditional Chinese text of every error
// code, as scripts show it to users.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

// ErrorMessage formats the catalogue text of `code` (the code itself goes in
// the placeholder) and returns it in the process's ANSI code page. Codes
// without a row get the default text "錯誤碼未定義(<code>) ".
std::string ErrorMessage(int32_t code);
// ErrorMessageUtf8 is the same text in UTF-8.
std::string ErrorMessageUtf8(int32_t code);

// One row of the catalogue (format in UTF-8, with one %d).
struct CatalogueRow {
  int32_t code;
  const char* format;
};
// CatalogueRows lists every row, in code order; `count` receives the length.
const CatalogueRow* CatalogueRows(size_t* count);

}  // namespace fw
