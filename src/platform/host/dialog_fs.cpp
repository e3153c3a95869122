/*
 * Answers path questions with plain POSIX calls, each path first passing through ToHostPath. The
 * checks use stat, so a symbolic link counts as what it points to, and a failure is reported
 * without its errno. ProbeFileWritable goes further and opens or creates a file to find out.
 */
#include "platform/host/dialog_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace fw::plat {

std::string ToHostPath(std::string_view enginePath) {
  std::string host(enginePath);
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

std::string FromHostPath(std::string_view hostPath) {
  std::string engine(hostPath);
  std::replace(engine.begin(), engine.end(), '/', '\\');
  return engine;
}

bool DialogPathExists(std::string_view path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(ToHostPath(path).c_str(), &st) == 0;
}

bool DialogFolderExists(std::string_view path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(ToHostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DialogCreateFolder(std::string_view path) {
  if (path.empty()) return false;
  return ::mkdir(ToHostPath(path).c_str(), 0777) == 0;
}

WriteProbe ProbeFileWritable(std::string_view path) {
  if (path.empty()) return WriteProbe::kCannotCreate;
  const std::string host = ToHostPath(path);
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) {
    // Something is there already: it may be replaced only if it is a file we
    // may write. O_WRONLY without O_TRUNC leaves the bytes untouched.
    if (!S_ISREG(st.st_mode)) return WriteProbe::kCannotCreate;
    const int fd = ::open(host.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return WriteProbe::kCannotCreate;
    ::close(fd);
    return WriteProbe::kWritable;
  }
  // O_EXCL makes the open fail if an entry appeared since the stat, or if a dangling link is
  // there, so the unlink below is reached only for a file this call created.
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return WriteProbe::kCannotCreate;
  ::close(fd);
  return ::unlink(host.c_str()) == 0 ? WriteProbe::kWritable : WriteProbe::kCannotRemove;
}

}  // namespace fw::plat
