// The whole-file routines of the PFX operations (and of HashFile): read a
// file into a ByteBuffer, write a buffer to a file, remove a file. They
// answer true or false; the system's reason is in plat::GetLastError and the
// callers choose their error codes.
#pragma once

#include <string>

#include "base/byte_buffer.h"
#include "platform/host/file_io.h"

namespace fw {

// ReadFileToBuffer empties `buffer`, then reads the whole file into it (two
// zero bytes behind the data). It fails for an empty path, a file that
// cannot be opened, an empty file (the buffer stays empty) or a read error.
inline bool ReadFileToBuffer(ByteBuffer& buffer, const std::string& path) {
  return plat::ReadFileToBuffer(buffer, path);
}

// WriteBufferToFile creates the file or empties it in place (read and write
// permission for its owner) and writes the buffer. An empty buffer leaves an
// empty file and succeeds. It fails for an empty path or when the file
// cannot be created or written.
inline bool WriteBufferToFile(const ByteBuffer& buffer, const std::string& path) {
  return plat::WriteBufferToFile(buffer, path);
}

// RemoveFile is true when the file was deleted; an empty path fails.
inline bool RemoveFile(const std::string& path) { return plat::RemoveFile(path); }

}  // namespace fw
