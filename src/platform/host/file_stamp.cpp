/*
 * Fills a stamp from one stat call, which follows symbolic links, so the stamp describes the file
 * a link leads to; on failure the stamp stays all zero.
 */
#include "platform/host/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/core/last_error.h"
#include "platform/host/posix_path.h"

namespace fw::plat {

bool GetFileStamp(std::string_view ansiPath, FileStamp* out) {
  *out = FileStamp();
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  const std::string path = NativePath(ansiPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(Win32ErrorFromErrno(errno, path));
  out->volume = static_cast<uint64_t>(st.st_dev);
  out->index = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<uint64_t>(st.st_size);
  // Seconds and nanoseconds fold into one count: 2 s and 5 ns give 2000000005.
  out->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out->changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

}  // namespace fw::plat
