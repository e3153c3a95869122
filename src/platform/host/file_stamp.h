// The identity of a file as it is now: which file a path names, its size and
// when it last changed. Two stamps that differ mean the file was replaced
// or written in between, so that what was read from it may be stale.
#pragma once

#include <cstdint>
#include <string_view>

namespace fw::plat {

struct FileStamp {
  uint64_t volume = 0;  // the device or volume holding the file
  uint64_t index = 0;   // the file's number on it (inode, file index)
  uint64_t size = 0;
  int64_t modified = 0;  // last write, in the file system's own units
  int64_t changed = 0;   // last change of the file's record (0 where unknown)

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// GetFileStamp reads the stamp of the file at `ansiPath` (ANSI code page, "\"
// or "/" between folders). False, with the last error set (2, 3, 5...), when
// it cannot be read.
bool GetFileStamp(std::string_view ansiPath, FileStamp* out);

}  // namespace fw::plat
