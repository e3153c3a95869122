/*
 * Holds a binary channel on private copies of standard input and output. Take must succeed first,
 * since reads, waits and writes use the descriptors it stores; each of them starts again when a
 * signal interrupts it.
 */
#include "platform/host/std_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fw::plat {

StdChannel::~StdChannel() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

bool StdChannel::Take() {
  std::fflush(stdout);
  // The lowest number allowed is 3, so neither copy can land on 0, 1 or 2 and be overwritten by
  // the dup2 calls below.
  in_ = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  out_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (in_ < 0 || out_ < 0) return false;
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return false;
  const bool ok = ::dup2(null, 0) == 0 && ::dup2(2, 1) == 1;
  ::close(null);
  // A parent that goes away must end a write with an error, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  return ok;
}

StdChannel::ReadResult StdChannel::Read(void* out, size_t size) {
  auto* p = static_cast<char*>(out);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(in_, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadResult::kError;
    // With size 4, an end after 2 bytes is a cut message, hence kError.
    if (n == 0) return done == 0 ? ReadResult::kEnd : ReadResult::kError;
    done += static_cast<size_t>(n);
  }
  return ReadResult::kOk;
}

bool StdChannel::WaitForInput(uint32_t timeoutMs) {
  struct pollfd p {
    in_, POLLIN, 0
  };
  // poll takes an int and reads a negative one as no limit, so 0xFFFFFFFF is capped instead of
  // becoming -1.
  const int wait = timeoutMs > INT32_MAX ? INT32_MAX : static_cast<int>(timeoutMs);
  for (;;) {
    const int n = ::poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    // An error is input too: the read that follows reports it.
    return n != 0;
  }
}

bool StdChannel::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(out_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace fw::plat
