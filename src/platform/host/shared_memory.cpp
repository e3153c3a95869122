#include "platform/host/shared_memory.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/core/last_error.h"
#include "platform/core/storage.h"

namespace fw::plat {
namespace {

uint32_t ErrnoToWin32(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return err::kAccessDenied;
    case ENOENT:
      return err::kFileNotFound;
    case ENOMEM:
    case ENOSPC:
      return err::kNotEnoughMemory;
    case ENAMETOOLONG:
    case EINVAL:
      return err::kInvalidName;
    default:
      return err::kInternalError;
  }
}

// Must directly follow the failed call, before another one can change errno.
bool FailErrno() { return Fail(ErrnoToWin32(errno)); }

// The digest becomes part of object names, so processes that are to meet must compute it alike.
// The multiplication wraps at 64 bits by design.
uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

bool Flock(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// PrivateFolder tells whether `path` is a real folder (no link) of this user
// that nobody else may enter.
bool PrivateFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// ObjectsFolder is where the user's objects live: "fwcapi" in the user's
// runtime folder (XDG_RUNTIME_DIR, a memory file system only the user may
// enter) when there is one, else "run" in the data root; made with mode
// 0700. A world-writable place such as /dev/shm would let another local user
// take a name first. "" with the last error set when neither can be used.
std::string ObjectsFolder() {
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && PrivateFolder(runtime)) {
    folder = std::string(runtime) + "/fwcapi";
  } else {
    const std::filesystem::path root = DataRoot();
    if (root.empty()) return {};
    folder = (root / "run").string();
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    FailErrno();
    return {};
  }
  if (!PrivateFolder(folder)) {
    Fail(err::kAccessDenied);
    return {};
  }
  return folder;
}

// OpenObject opens (creating when `create`) one of the user's shared objects
// and refuses one that is not the user's own or that others may open.
int OpenObject(const std::string& name, bool create) {
  if (name.empty()) return -1;  // no folder: the last error says why
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = ::open(name.c_str(), flags, 0600);
  if (fd < 0) {
    FailErrno();
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      !S_ISREG(st.st_mode)) {
    ::close(fd);
    Fail(err::kAccessDenied);
    return -1;
  }
  return fd;
}

// StillLinked tells whether `fd` is the object the name `name` leads to now;
// a closing last holder may have removed the name while we waited for its
// lock.
bool StillLinked(int fd, const std::string& name) {
  int now = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (now < 0) return false;
  struct stat a {
  }, b{};
  bool same =
      ::fstat(fd, &a) == 0 && ::fstat(now, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
  ::close(now);
  return same;
}

// The operations are passed without the private flag, because waiter and waker may be different
// processes mapping the same word.
long Futex(uint32_t* addr, int op, uint32_t val, const struct timespec* timeout) {
  return ::syscall(SYS_futex, addr, op, val, timeout, nullptr, 0);
}

uint32_t* MapEvent(std::string_view name, bool create) {
  int fd = OpenObject(SharedObjectName("event", name), create);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_size < 4 && ::posix_fallocate(fd, 0, 4) != 0)) {
    FailErrno();
    ::close(fd);
    return nullptr;
  }
  void* p = ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    FailErrno();
    return nullptr;
  }
  return static_cast<uint32_t*>(p);
}

}  // namespace

std::string SharedObjectName(std::string_view kind, std::string_view name) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-' || c == '.';
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  // Long names would pass the system's limit of 255 bytes: they go by digest.
  if (escaped.size() > 120) {
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(Fnv1a(name)));
    escaped = std::string("~") + digest;
  }
  const std::string folder = ObjectsFolder();
  if (folder.empty()) return {};
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "/%016llx-",
                static_cast<unsigned long long>(Fnv1a(DataRoot().string())));
  return folder + prefix + std::string(kind) + "-" + escaped;
}

SharedSection::~SharedSection() { Close(); }

bool SharedSection::Open(std::string_view name, size_t size) {
  Close();
  if (name.empty() || size == 0) return Fail(err::kInvalidParameter);
  const std::string lockName = SharedObjectName("lock", name);
  const std::string holdersName = SharedObjectName("holders", name);
  const std::string sectionName = SharedObjectName("section", name);

  int lockFd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    lockFd = OpenObject(lockName, true);
    if (lockFd < 0) return false;
    if (!Flock(lockFd, LOCK_EX)) {
      FailErrno();
      ::close(lockFd);
      return false;
    }
    if (StillLinked(lockFd, lockName)) break;
    ::close(lockFd);
    lockFd = -1;
  }
  if (lockFd < 0) return Fail(err::kBusy);

  bool ok = false;
  int holdersFd = OpenObject(holdersName, true);
  int sectionFd = holdersFd < 0 ? -1 : OpenObject(sectionName, true);
  bool created = false;
  void* map = MAP_FAILED;
  size_t mapped = 0;
  if (sectionFd >= 0) {
    if (::flock(holdersFd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody else holds the section: whatever an ended holder left behind
      // is dropped.
      created = true;
      // Its blocks are taken now: a full file system fails here, never as a
      // fault on a later write into the mapping.
      ok = ::ftruncate(sectionFd, 0) == 0 &&
           ::posix_fallocate(sectionFd, 0, static_cast<off_t>(size)) == 0 &&
           Flock(holdersFd, LOCK_SH);
      mapped = size;
    } else {
      struct stat st {};
      ok = Flock(holdersFd, LOCK_SH) && ::fstat(sectionFd, &st) == 0;
      mapped = ok ? static_cast<size_t>(st.st_size) : 0;
      if (ok && mapped == 0) {
        ok = ::posix_fallocate(sectionFd, 0, static_cast<off_t>(size)) == 0;
        mapped = size;
      }
    }
    if (ok) {
      map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, sectionFd, 0);
      ok = map != MAP_FAILED;
    }
    if (!ok) FailErrno();
    ::close(sectionFd);
  }
  if (!ok) {
    const uint32_t saved = GetLastError();
    // Nobody else holding it: what this attempt created goes again.
    if (holdersFd >= 0 && ::flock(holdersFd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(holdersName.c_str());
      ::unlink(lockName.c_str());
    }
    if (holdersFd >= 0) ::close(holdersFd);
    SetLastError(saved);
    Flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return false;
  }
  data_ = static_cast<uint8_t*>(map);
  size_ = mapped;
  created_ = created;
  lockFd_ = lockFd;
  holdersFd_ = holdersFd;
  sectionName_ = sectionName;
  holdersName_ = holdersName;
  lockName_ = lockName;
  Flock(lockFd_, LOCK_UN);
  return true;
}

void SharedSection::Close() {
  if (data_ == nullptr) return;
  Flock(lockFd_, LOCK_EX);
  ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  if (::flock(holdersFd_, LOCK_EX | LOCK_NB) == 0) {
    // The last holder: the section, and with it everything remembered in it,
    // goes. The lock's name goes last, while we still hold it; an opener that
    // waited on it sees that it was removed and starts again.
    ::unlink(sectionName_.c_str());
    ::unlink(holdersName_.c_str());
    ::unlink(lockName_.c_str());
  }
  ::close(holdersFd_);
  holdersFd_ = -1;
  Flock(lockFd_, LOCK_UN);
  ::close(lockFd_);
  lockFd_ = -1;
  created_ = false;
}

SharedSection::Guard::~Guard() {
  if (fd_ >= 0) Flock(fd_, LOCK_UN);
}

// The lock belongs to the open descriptor, so a second guard from the same object does not wait,
// and the first to end unlocks for both. Hold one at a time, and let it end before Close.
SharedSection::Guard SharedSection::Lock() const {
  if (data_ == nullptr) {
    SetLastError(err::kInvalidHandle);
    return Guard(-1);
  }
  if (!Flock(lockFd_, LOCK_EX)) {
    FailErrno();
    return Guard(-1);
  }
  return Guard(lockFd_);
}

bool SetNamedEvent(std::string_view name) {
  // An event that nobody keeps open has no one to tell: setting it and
  // closing it again would leave nothing behind.
  uint32_t* state = MapEvent(name, false);
  if (state == nullptr) return GetLastError() == err::kFileNotFound ? true : false;
  // The store must precede the wake: a woken waiter reads the word again and would go back to
  // sleep on 0.
  __atomic_store_n(state, 1u, __ATOMIC_SEQ_CST);
  Futex(state, FUTEX_WAKE, INT32_MAX, nullptr);
  ::munmap(state, 4);
  return true;
}

NamedEvent::~NamedEvent() {
  if (state_ != nullptr) ::munmap(state_, 4);
}

bool NamedEvent::Open(std::string_view name) {
  if (state_ != nullptr) ::munmap(state_, 4);
  // Assigned even on failure, so the pointer to the mapping just removed does not survive.
  state_ = MapEvent(name, true);
  return state_ != nullptr;
}

bool NamedEvent::Set() {
  if (state_ == nullptr) return Fail(err::kInvalidHandle);
  __atomic_store_n(state_, 1u, __ATOMIC_SEQ_CST);
  Futex(state_, FUTEX_WAKE, INT32_MAX, nullptr);
  return true;
}

bool NamedEvent::Reset() {
  if (state_ == nullptr) return Fail(err::kInvalidHandle);
  __atomic_store_n(state_, 0u, __ATOMIC_SEQ_CST);
  return true;
}

bool NamedEvent::IsSet() const {
  return state_ != nullptr && __atomic_load_n(state_, __ATOMIC_SEQ_CST) != 0;
}

bool NamedEvent::Wait(uint32_t timeoutMs) const {
  if (state_ == nullptr) return Fail(err::kInvalidHandle);
  struct timespec deadline {};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  // A fixed deadline keeps repeated wakeups from extending the wait. At 10.7 s, 2500 ms gives 12 s
  // and 1200000000 ns, carried to 13.2 s. No value means forever: the largest is about 49.7 days.
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (__atomic_load_n(state_, __ATOMIC_SEQ_CST) == 0) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec left {
      deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec
    };
    // Borrows a second: from 11.5 s to 13.2 s is first 2 s and -300000000 ns, then 1 s and
    // 700000000 ns.
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0) return false;
    // The kernel sleeps only if the word is still 0, so a Set after the check above is not missed.
    // Early returns just go round the loop.
    Futex(state_, FUTEX_WAIT, 0, &left);
  }
  return true;
}

}  // namespace fw::plat
