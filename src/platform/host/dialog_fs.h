// File-system questions the dialogs ask: does a path exist, can a folder be
// created, can a file be written there. Paths are UTF-8 in the engine's form
// ("\" between folders); they are mapped to host paths here and nowhere else
// in the dialogs.
#pragma once

#include <string>
#include <string_view>

namespace fw::plat {

// ToHostPath turns an engine path into a host path: every "\" becomes "/".
// FromHostPath is the reverse, for paths that a host file browser returns.
std::string ToHostPath(std::string_view enginePath);
std::string FromHostPath(std::string_view hostPath);

// DialogPathExists is true when a file or a folder exists at `path` (empty:
// false).
bool DialogPathExists(std::string_view path);
// DialogFolderExists is true when `path` names an existing folder.
bool DialogFolderExists(std::string_view path);
// DialogCreateFolder creates one folder level (its parent must exist); true on
// success. An existing folder is a failure, as folder creation reports it.
bool DialogCreateFolder(std::string_view path);

enum class WriteProbe {
  kWritable,      // a file can be written at the path
  kCannotCreate,  // creating (or opening for writing) the file failed
  kCannotRemove,  // the test file was created but could not be removed again
};

// ProbeFileWritable tests whether a file can be written at `path` without
// changing what is there: a missing file is created empty and removed again;
// an existing file is opened for writing without truncation and left as it
// was (its contents are never touched, since the export that follows is what
// overwrites it).
WriteProbe ProbeFileWritable(std::string_view path);

}  // namespace fw::plat
