// How the PFX dialogs join a folder and a file name, and split a chosen path.
//
// Paths are in the engine's form: "\" separates folders, a drive root such as
// "C:\" is three characters. The texts may be UTF-8 or ANSI bytes: both rules
// look only at the single-byte character "\" and never at a trail byte, because
// in UTF-8 no byte of a multi-byte character is below 0x80 and the dialogs
// work on UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace fw::ui {

// kDefaultPfxName is the file name the launchers offer when the caller has none.
inline constexpr std::string_view kDefaultPfxName = "*.pfx";

// JoinDialogPath is the folder, then "\" unless the folder already ends with
// one, then the name: folder "C:" and name "a.pfx" give "C:\a.pfx". An empty
// folder gives "\" + name.
std::string JoinDialogPath(std::string_view folder, std::string_view name);

struct SplitPath {
  std::string folder;
  std::string name;
};

// SplitDialogPath splits a full path at its last "\". When that backslash is
// at index 3 or later, the folder is everything before it and the name
// everything after it ("C:\certs\a.pfx" -> "C:\certs", "a.pfx"). A backslash
// nearer the start belongs to a root, which stays whole as the folder
// ("C:\a.pfx" -> "C:\", "a.pfx"; "\a.pfx" -> "\", "a.pfx"). A path without
// any backslash is a bare name with an empty folder.
SplitPath SplitDialogPath(std::string_view path);

}  // namespace fw::ui
