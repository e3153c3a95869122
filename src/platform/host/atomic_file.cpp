#include "platform/host/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/core/last_error.h"
#include "platform/host/atomic_file_internal.h"
#include "platform/host/file_io.h"
#include "platform/host/posix_path.h"
#include "platform/host/unique_fd.h"

namespace fw::plat {

namespace {

constexpr uint32_t kDiskFull = 112;  // ERROR_DISK_FULL
constexpr const char* kTempMark = ".fwtmp.";
// Room for the mark, a process id and the random part within NAME_MAX.
constexpr size_t kMaxNameInTemp = 200;

void Step(const ReplaceStepHook& hook, ReplaceStep step) {
  if (hook) hook(step);
}

// WriteError is the Win32 form of a failed write, flush or close.
uint32_t WriteError(int e) {
  switch (e) {
    // A used-up quota or a file over the size limit is reported as a full disk too.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EIO:
      return err::kWriteFault;
    default:
      return Win32ErrorFromErrno(e);
  }
}

// TempPrefix is what every temporary file of `name` starts with.
std::string TempPrefix(const std::string& name) {
  return "." + name.substr(0, kMaxNameInTemp) + kTempMark;
}

// Never waits for the kernel's generator; clock and counter stand in when it cannot answer. The
// word only has to vary, since exclusive creation catches a clash.
uint32_t RandomWord() {
  uint32_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof r)) return r;
  static std::atomic<uint32_t> counter{0};
  const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<uint32_t>(t) ^ (counter.fetch_add(0x9E3779B9u) * 2654435761u);
}

// RemoveStaleTemps removes the temporary files of `name` whose process is
// gone: what a process killed in the middle of a replacement left behind.
void RemoveStaleTemps(int dirFd, const std::string& name) {
  const std::string prefix = TempPrefix(name);
  // closedir closes the descriptor given to fdopendir, so a duplicate keeps the caller's open. The
  // two share a read position, hence the rewind.
  const int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return;
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    ::close(dup);
    return;
  }
  ::rewinddir(dir);
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(dir)) {
    const char* entry = e->d_name;
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) continue;
    const char* p = entry + prefix.size();
    long pid = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9' && pid < 1L << 30) {
      pid = pid * 10 + (*p++ - '0');
      digits = true;
    }
    // Files with this process's own id stay, because another thread may be writing one.
    if (!digits || *p != '.' || pid <= 0 || pid == self) continue;
    // Signal 0 only tests for the process. ESRCH alone proves it gone; EPERM means it runs under
    // another user.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(dirFd, entry, 0);
  }
  ::closedir(dir);
}

}  // namespace

bool ReplaceFileAtomically(std::span<const uint8_t> in, std::string_view ansiPath) {
  ReplaceStepHook hook;
  size_t piece = 0;
  CurrentReplaceStepHook(&hook, &piece);
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  const std::string path = NativePath(ansiPath);
  const size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Fail(err::kInvalidName);

  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Fail(Win32ErrorFromErrno(errno, path));

  // What is there now decides the new file's owner and mode.
  mode_t mode = 0600;
  bool keepOwner = false;
  struct stat old {};
  if (::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(old.st_mode)) {
      if (::faccessat(dir.get(), name.c_str(), W_OK, AT_EACCESS) != 0) {
        return Fail(Win32ErrorFromErrno(errno, path));
      }
      mode = old.st_mode & 0660;
      keepOwner = old.st_uid != ::geteuid() || old.st_gid != ::getegid();
    } else if (!S_ISLNK(old.st_mode)) {
      return Fail(err::kAccessDenied);  // a folder, a device, a pipe
    }
  } else if (errno != ENOENT) {
    return Fail(Win32ErrorFromErrno(errno, path));
  }

  std::string temp;
  UniqueFd file;
  for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "%ld.%08x", static_cast<long>(::getpid()), RandomWord());
    temp = TempPrefix(name) + tail;
    const int fd = ::openat(dir.get(), temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file.Reset(fd);
      break;
    }
    if (errno != EEXIST) return Fail(Win32ErrorFromErrno(errno, path));
  }
  if (file.get() < 0) return Fail(err::kFileExists);
  Step(hook, ReplaceStep::kTempCreated);

  auto abandon = [&](uint32_t code) {
    file.Reset();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return Fail(code);
  };

  if (keepOwner && ::fchown(file.get(), old.st_uid, old.st_gid) != 0) {
    (void)::fchown(file.get(), static_cast<uid_t>(-1), old.st_gid);
  }
  if (::fchmod(file.get(), mode) != 0) return abandon(Win32ErrorFromErrno(errno));

  const size_t step = piece > 0 ? piece : in.size();
  size_t done = 0;
  while (done < in.size()) {
    const size_t want = std::min(step, in.size() - done);
    const ssize_t n = ::write(file.get(), in.data() + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(WriteError(errno));
    }
    done += static_cast<size_t>(n);
    Step(hook, ReplaceStep::kWritten);
  }
  if (::fsync(file.get()) != 0) return abandon(WriteError(errno));
  if (!file.Close()) {
    const uint32_t code = WriteError(errno);
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return Fail(code);
  }
  Step(hook, ReplaceStep::kSynced);

  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
    const uint32_t code = Win32ErrorFromErrno(errno, path);
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return Fail(code);
  }
  Step(hook, ReplaceStep::kRenamed);
  (void)::fsync(dir.get());
  RemoveStaleTemps(dir.get(), name);
  Step(hook, ReplaceStep::kDone);
  SetLastError(0);
  return true;
}

}  // namespace fw::plat
