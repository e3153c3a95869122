#include "platform/host/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/secure_zero.h"
#include "platform/core/ossl_libctx.h"
#include "platform/core/secure_bytes.h"
#include "platform/host/host.h"

extern char** environ;

namespace fw::plat {

namespace {

bool SendAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What arrives may hold a password: it grows in a buffer that wipes the
// blocks it frees, and lands in `out` in one piece.
bool ReceiveUntilEof(int fd, std::string* out, size_t maxBytes) {
  WipeString(*out);
  SecureBytes got;
  char buf[4096];
  bool ok = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      ok = true;
      break;
    }
    // Exactly maxBytes is still accepted, provided that EOF follows. The check comes before the
    // append, so the buffer does not grow past the limit.
    if (got.size() + static_cast<size_t>(n) > maxBytes) break;
    got.insert(got.end(), buf, buf + n);
  }
  // The stack buffer still holds the last chunks read, so it is wiped on success and failure
  // alike.
  SecureZero(buf, sizeof buf);
  if (ok) out->assign(reinterpret_cast<const char*>(got.data()), got.size());
  return ok;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pid_ > 0) {
    int status = 0;
    // Zero means the child is still running. One that has already ended is reaped by this call and
    // gets no signal.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGTERM);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  if (pid_ > 0) return false;
  int sv[2];
  // Both ends are close-on-exec: a child that kept a copy of the parent's end would not read EOF
  // when the parent closes it.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto the fixed number also clears close-on-exec for the child's copy.
  posix_spawn_file_actions_adddup2(&actions, sv[1], kChildChannelFd);
  pid_t pid = -1;
  // The program is taken as a path, without a search through PATH.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    return false;
  }
  pid_ = pid;
  fd_ = sv[0];
  return true;
}

bool ChildProcess::Send(std::string_view bytes) { return fd_ >= 0 && SendAll(fd_, bytes); }

void ChildProcess::CloseSend() {
  // A half close: the child's answer can still be read from the same socket.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool ChildProcess::ReceiveAll(std::string* out, size_t maxBytes) {
  return fd_ >= 0 && ReceiveUntilEof(fd_, out, maxBytes);
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // Cleared even when waiting failed, so the destructor cannot signal a process that has since
  // been given the same id.
  pid_ = -1;
  if (r < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool ChannelReceiveAll(int fd, std::string* out, size_t maxBytes) {
  return ReceiveUntilEof(fd, out, maxBytes);
}

bool ChannelSend(int fd, std::string_view bytes) {
  const bool ok = SendAll(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  return ok;
}

void CloseInheritedDescriptors(int keep) {
  if (::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0) return;
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = keep + 1; fd < max; ++fd) ::close(fd);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // The file type matters because the execute permission on a directory means search, and access()
  // would accept it.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

bool KeepMemoryPrivate() {
  // No core file: a crash in the middle of a call would write the password
  // the call holds to disk.
  const struct rlimit none { 0, 0 };
  const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
  // Not dumpable: no core either way, and /proc/<pid>/mem and ptrace are
  // closed to the user's other processes. Sanitizer builds (tests only) stay
  // dumpable: the leak checker stops the process's threads with ptrace.
#if defined(__SANITIZE_ADDRESS__)
  const bool private_ = true;
#else
  const bool private_ = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#endif
  // And what OpenSSL frees is wiped (installed when the program starts).
  return noCore && private_ && WipesFreedOpensslMemory();
}

}  // namespace fw::plat
