#include "platform/core/codepage.h"
#include "platform/crypt/win/win_crypt.h"

namespace fw::plat::win {

std::wstring WideOf(const char* ansi) {
  if (ansi == nullptr) return {};
  const std::u16string w = FromAnsi(ansi);
  return std::wstring(w.begin(), w.end());
}

std::string AnsiOf(const wchar_t* wide) {
  if (wide == nullptr) return {};
  return ToAnsi(U16(wide));
}

}  // namespace fw::plat::win
