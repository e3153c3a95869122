// The two conversions engine tests make at every call: UTF-8 test text to
// the automation string a door hands the engine, and back.
#pragma once

#include <string>

#include "platform/core/codepage.h"
#include "platform/ole/oleaut.h"

namespace fw::test {

// W makes the automation string of a UTF-8 text.
inline plat::Bstr W(const std::string& utf8) {
  return plat::Bstr::FromWide(plat::Utf8ToWide(utf8));
}

// U gives an automation string's text in UTF-8.
inline std::string U(const plat::Bstr& b) { return plat::WideToUtf8(b.view()); }

}  // namespace fw::test
