// The standard channel on Windows: private, non-inheritable copies of the
// standard input and output handles, in binary mode; the process's own
// standard input becomes NUL and its standard output the standard error.
// A wait for input with a time limit hands the input to a reading thread,
// since the system can neither wait for an anonymous pipe nor (under every
// system the host runs on) cancel a read of one.
#include "platform/host/std_channel.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/secure_zero.h"
#include "platform/core/secure_bytes.h"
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

// Reader: the thread that reads the input ahead, and the bytes it has read.
// The bytes may be passwords: the buffer wipes what it gives back, and what
// is taken from it is wiped at once.
struct StdChannel::Reader {
  enum class State { kOpen, kEnd, kError };
  HANDLE in = nullptr;
  std::mutex mutex;
  std::condition_variable arrived;
  SecureBytes bytes;
  size_t head = 0;
  State state = State::kOpen;

  static void Run(const std::shared_ptr<Reader>& self) {
    SecureBytes chunk(64 * 1024);
    for (;;) {
      DWORD got = 0;
      const BOOL ok =
          ::ReadFile(self->in, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr);
      const DWORD why = ok ? ERROR_SUCCESS : ::GetLastError();
      {
        const std::lock_guard<std::mutex> lock(self->mutex);
        if (ok && got > 0) {
          self->bytes.insert(self->bytes.end(), chunk.begin(), chunk.begin() + got);
        } else {
          self->state = ok || why == ERROR_BROKEN_PIPE ? State::kEnd : State::kError;
        }
      }
      SecureZero(chunk.data(), got);
      self->arrived.notify_all();
      if (!(ok && got > 0)) return;
    }
  }

  bool Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return head < bytes.size() || state != State::kOpen; });
  }

  StdChannel::ReadResult Consume(char* out, size_t size) {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait(lock, [&] { return bytes.size() - head >= size || state != State::kOpen; });
    const size_t n = std::min(size, bytes.size() - head);
    std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(head), n, out);
    SecureZero(bytes.data() + head, n);
    head += n;
    if (head == bytes.size()) {
      bytes.clear();  // all of it already wiped; the capacity stays for the next
      head = 0;
    }
    if (n == size) return ReadResult::kOk;
    return n == 0 && state == State::kEnd ? ReadResult::kEnd : ReadResult::kError;
  }
};

StdChannel::~StdChannel() {
  // An input with a reader stays open for its thread, which may be waiting in a read
  // that nothing can end; the process's end closes both.
  if (in_ >= 0 && reader_ == nullptr) ::_close(in_);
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
  if (reader_ != nullptr) return reader_->Consume(p, size);
  const int last = Pump(size, &done, [&](unsigned want) { return ::_read(in_, p + done, want); });
  if (last > 0) return ReadResult::kOk;
  return last == 0 && done == 0 ? ReadResult::kEnd : ReadResult::kError;
}

bool StdChannel::WaitForInput(uint32_t timeoutMs) {
  if (reader_ == nullptr) {
    reader_ = std::make_shared<Reader>();
    reader_->in = reinterpret_cast<HANDLE>(::_get_osfhandle(in_));
    try {
      std::thread(&Reader::Run, reader_).detach();
    } catch (const std::system_error&) {
      // Without a thread of its own the input is read directly, and a wait
      // does not wait.
      reader_.reset();
      return true;
    }
  }
  return reader_->Wait(timeoutMs);
}

bool StdChannel::Write(std::string_view bytes) {
  size_t done = 0;
  return Pump(bytes.size(), &done,
              [&](unsigned want) { return ::_write(out_, bytes.data() + done, want); }) > 0;
}

}  // namespace fw::plat
