// Fuzz target: the name of an exported PFX file, built from texts that come
// from outside (a page's preset name, a certificate's common name), in Big5.
// Whatever the input, the name is one file name inside the chosen folder: no
// "/", no "\" that is a character of its own, no NUL, never "." or "..", and
// it holds ".pfx".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pfx/pfx_export.h"
#include "platform/core/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool big5 = [] {
    fw::plat::SetAnsiCodePageForTesting(950);
    return true;
  }();
  (void)big5;
  // The first byte chooses the text that the rest is: the preset name or the
  // common name.
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool preset = (data[0] & 1) != 0;
  const std::string name = fw::ExportPfxFileName(preset ? text : "", preset ? "" : text);
  if (name.empty() || name == "." || name == "..") std::abort();
  if (fw::plat::MbFindNoCase(name, ".pfx") == std::string::npos) std::abort();
  for (size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<uint8_t>(name[i]);
    if (fw::plat::IsLeadByte(b) && i + 1 < name.size()) {
      ++i;  // a double-byte character, whatever its second byte
      continue;
    }
    if (b == '/' || b == '\\' || b == 0) std::abort();
  }
  // The file system sees the UTF-8 form with "\" as a separator: one name.
  const std::string native = fw::plat::AnsiToUtf8(name);
  if (native.find('/') != std::string::npos || native.find('\\') != std::string::npos) {
    std::abort();
  }
  return 0;
}
