// How a folder and a file name become the path of a PFX file, and back.
//
// Paths are byte strings in the ANSI code page with "\" between folders, as
// the engine's callers write them; on this platform "/" separates folders
// just as well (see docs/paths.md).
#pragma once

#include <string>

namespace fw {

using Text = std::string;

inline constexpr const char* kPfxExtension = ".pfx";
// The file name the dialogs offer when the caller gives none.
inline constexpr const char* kDefaultPfxFileName = "*.pfx";
inline constexpr char kFolderSeparator = '\\';

// OperationPath is the operation path rule of the import, export and
// password-change operations: the folder, a "\" only when the folder is
// longer than 3 bytes, then the name. "C:\" + "pfx" gives "C:\pfx",
// "C:\certs" + "pfx" gives "C:\certs\pfx", "C:" + "a.pfx" gives "C:a.pfx".
Text OperationPath(const Text& folder, const Text& name);

// DialogPath is the dialog path rule: the folder, a "\" unless the folder's
// last character already separates folders, then the name. The last
// character is read as a character of the code page, so a double-byte
// character whose second byte happens to be "\" does not count.
Text DialogPath(const Text& folder, const Text& name);

// SplitFullPath splits a full path at its last folder separator: at index 3
// or later, the folder is what comes before it and the name what follows;
// a separator nearer the start belongs to a root, which stays whole as the
// folder ("C:\a.pfx" -> "C:\", "a.pfx"); a path without any separator is a
// bare name with an empty folder (as the dialogs' SplitDialogPath does).
void SplitFullPath(const Text& full, Text* folder, Text* name);

// SamePath tells whether two paths name the same file as the component
// compares them: ASCII letters in either case, and "/" and "\" as one
// separator (a folder kept as "/home/u/certs" is the folder the page names
// "\home\u\certs", and the other way round). Never inside a double-byte
// character.
bool SamePath(const Text& a, const Text& b);

}  // namespace fw
