// PfxState: the PFX subsystem's slice of the engine's state, the password
// length range of the password dialogs and the folders and names of the
// last imported and exported files.
//
// Texts are byte strings in the process's ANSI code page.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

struct PfxState {
  // Bounds on new passwords in the password dialogs (PresetPasswdLengthRange).
  int32_t passwdMinLength = 0;
  int32_t passwdMaxLength = 16;
  std::string importedPfxFilePath;
  std::string importedPfxFileName;
  std::string exportedPfxFilePath;
  std::string exportedPfxFileName;
  // The file-name prefix of exported files (SetDefaultPfxFileName).
  std::string defaultPfxFileName;
};

}  // namespace fw
