#include "pfx/pfx_export.h"

#include "platform/core/codepage.h"

namespace fw {
namespace {

// SafeFileName replaces the separators and parent references of `name` by
// "_", reading it character by character in the ANSI code page.
Text SafeFileName(const Text& name) {
  Text out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<uint8_t>(name[i]);
    if (plat::IsLeadByte(b) && i + 1 < name.size()) {
      out += name[i];
      out += name[++i];
      continue;
    }
    if (name[i] == '/' || name[i] == '\\') {
      out += '_';
    } else if (name[i] == '.' && i + 1 < name.size() && name[i + 1] == '.') {
      out += '_';
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

}  // namespace

Text ExportPfxFileName(const Text& defaultPfxFileName, const Text& commonName) {
  if (!defaultPfxFileName.empty()) {
    Text name = SafeFileName(defaultPfxFileName);
    if (plat::MbFindNoCase(name, kPfxExtension) == Text::npos) name += kPfxExtension;
    return name;
  }
  return SafeFileName(commonName) + kPfxExtension;
}

}  // namespace fw
