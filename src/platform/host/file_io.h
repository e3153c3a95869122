// File access for the engine and its subsystems.
//
// Paths are byte strings in the process's ANSI code page, as the engine keeps
// them; they are converted to the file system's form here (UTF-16 on
// Windows, UTF-8 on Linux), and "\" counts as a folder separator just like
// "/". Every failing call leaves a Win32 error number in
// fw::plat::GetLastError (2 file not found, 3 path not found, 5 access
// denied, 30 read fault, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"

namespace fw::plat {

// PathFileExists is true when the path names an existing file or folder. An
// empty path does not exist.
bool PathFileExists(std::string_view ansiPath);

// FileReader reads one file from start to end in pieces of the caller's
// size, so that a file of any size passes through bounded memory. The file
// stays open until the reader is destroyed or closed.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader() { Close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Open opens an existing file for reading without waiting. It returns
  // false (last error set) when the path is empty, missing, not readable, or
  // not a regular file (5: a folder, a device, a FIFO, a socket).
  bool Open(std::string_view ansiPath);
  // Close closes the file; closing a closed reader does nothing.
  void Close() noexcept;
#ifdef _WIN32
  bool is_open() const { return file_ != nullptr; }
#else
  bool is_open() const { return fd_ >= 0; }
#endif

  // Read fills `buffer` with up to `capacity` bytes and stores their number
  // in `*got`: fewer than `capacity` only at the end of the file, 0 once it
  // is reached. It returns false (last error set, `*got` 0) when the system
  // reports a read error or the reader is not open.
  bool Read(void* buffer, size_t capacity, size_t* got);

  // Size is the file's current length in bytes (0 when not open).
  uint64_t Size() const;

 private:
#ifdef _WIN32
  void* file_ = nullptr;  // the file's handle
#else
  int fd_ = -1;
#endif
};

// ReadFileToBuffer empties `out`, then reads the whole file into it. It fails
// for an empty path, a file that cannot be opened, an empty file (the buffer
// stays empty), a file longer than ByteBuffer::kMaxLength (8) or a read error.
bool ReadFileToBuffer(ByteBuffer& out, std::string_view ansiPath);
// ReadFileToBuffer with a bound: a file longer than `maxLength` bytes is
// refused with ERROR_FILE_TOO_LARGE (223) before anything is read.
bool ReadFileToBuffer(ByteBuffer& out, std::string_view ansiPath, int64_t maxLength);

// WriteBufferToFile creates the file, or empties an existing one in place,
// with read and write permission, and writes the buffer's bytes to it. An
// empty buffer leaves an empty file and succeeds. It fails for an empty path
// or when the file cannot be created or written.
bool WriteBufferToFile(const ByteBuffer& in, std::string_view ansiPath);

// RemoveFile deletes a file; true when it was deleted.
bool RemoveFile(std::string_view ansiPath);

// IsFolder is true when the path names an existing folder (a link to one
// counts); false with the last error set otherwise (267, ERROR_DIRECTORY,
// when something else is there).
bool IsFolder(std::string_view ansiPath);

// CreateFolder creates one folder level, mode 0700 (its parent must exist:
// 3 otherwise). An existing folder or file at the path fails with 183
// (ERROR_ALREADY_EXISTS), as the platform's folder creation does.
bool CreateFolder(std::string_view ansiPath);

}  // namespace fw::plat
