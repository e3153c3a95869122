// Stand-in for the code page conversions while the platform layer's own are
// not in this tree (CMake adds this file only then): ASCII maps to itself,
// everything else to the default character "?", as an ANSI code page without
// those characters would. Paths pass through unchanged.
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace fw::plat {

std::string WideToMultiByte(std::u16string_view wide, uint32_t) {
  std::string out;
  for (char16_t c : wide) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) { return std::string(ansi); }

}  // namespace fw::plat
