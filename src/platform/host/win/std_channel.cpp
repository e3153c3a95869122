// The standard channel on Windows: private, non-inheritable copies of the
// standard input and output handles, in binary mode; the process's own
// standard input becomes NUL and its standard output the standard error.
#include "platform/host/std_channel.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/core/win/windows_internal.h"

namespace fw::plat {
namespace {

// PrivateCopy duplicates a standard handle without inheritance and gives a
// C runtime descriptor for it, in binary mode.
int PrivateCopy(DWORD which, int mode) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(which), ::GetCurrentProcess(), &copy,
                         0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), mode | _O_BINARY);
  if (fd < 0) ::CloseHandle(copy);
  return fd;
}

// Pump calls `step` (a read or a write of at most `want` bytes, giving the
// count moved, 0 at the end, below 0 on an error) until `size` bytes moved,
// and returns the last step's answer (1 when all moved), with `*done` the
// bytes moved.
template <typename Step>
int Pump(size_t size, size_t* done, Step step) {
  while (*done < size) {
    const int n = step(static_cast<unsigned>(std::min<size_t>(size - *done, 1u << 30)));
    if (n <= 0) return n;
    *done += static_cast<size_t>(n);
  }
  return 1;
}

}  // namespace

StdChannel::~StdChannel() {
  if (in_ >= 0) ::_close(in_);
  if (out_ >= 0) ::_close(out_);
}

bool StdChannel::Take() {
  std::fflush(stdout);
  in_ = PrivateCopy(STD_INPUT_HANDLE, _O_RDONLY);
  out_ = PrivateCopy(STD_OUTPUT_HANDLE, _O_WRONLY);
  if (in_ < 0 || out_ < 0) return false;
  // Both the C runtime's descriptors and the system's standard handles move,
  // so neither printf nor a child process reaches the channel.
  const int null = ::_open("NUL", _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (null < 0) return false;
  const bool ok = ::_dup2(null, 0) == 0 && ::_dup2(2, 1) == 0;
  ::_close(null);
  ::SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(0)));
  ::SetStdHandle(STD_OUTPUT_HANDLE, ::GetStdHandle(STD_ERROR_HANDLE));
  return ok;
}

StdChannel::ReadResult StdChannel::Read(void* out, size_t size) {
  auto* p = static_cast<char*>(out);
  size_t done = 0;
  const int last = Pump(size, &done, [&](unsigned want) { return ::_read(in_, p + done, want); });
  if (last > 0) return ReadResult::kOk;
  return last == 0 && done == 0 ? ReadResult::kEnd : ReadResult::kError;
}

bool StdChannel::Write(std::string_view bytes) {
  size_t done = 0;
  return Pump(bytes.size(), &done,
              [&](unsigned want) { return ::_write(out_, bytes.data() + done, want); }) > 0;
}

}  // namespace fw::plat
