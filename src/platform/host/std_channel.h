// The standard streams of a program whose standard input and output carry a
// binary protocol to its parent (a browser's native-messaging host). Nothing
// else in the process, nor any child it starts, may read that input or write
// to that output: a stray line on standard output would corrupt the framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace fw::plat {

// StdChannel owns private copies of standard input and output.
class StdChannel {
 public:
  StdChannel() = default;
  ~StdChannel();
  StdChannel(const StdChannel&) = delete;
  StdChannel& operator=(const StdChannel&) = delete;

  // Take moves standard input and output to private descriptors (closed in
  // children), then points descriptor 0 at /dev/null and descriptor 1 at
  // standard error, so that every later printf, log line or child process
  // writes where it cannot disturb the protocol. False when it cannot.
  bool Take();

  enum class ReadResult { kOk, kEnd, kError };
  // Read fills `size` bytes. kEnd when the input ended before the first byte
  // (the parent closed the channel); an end inside the bytes is kError.
  ReadResult Read(void* out, size_t size);
  // WaitForInput waits up to `timeoutMs` for input (or its end) to arrive:
  // false when none came in that time.
  bool WaitForInput(uint32_t timeoutMs);
  // Write writes all bytes; false when the parent has gone away (never a
  // SIGPIPE).
  bool Write(std::string_view bytes);

 private:
  int in_ = -1;
  int out_ = -1;
  // Windows: the system cannot wait for a pipe with a time limit, so the
  // first wait hands the input to a thread of its own that reads ahead
  // (Reader); reads and waits then take from it.
  struct Reader;
  std::shared_ptr<Reader> reader_;
};

}  // namespace fw::plat
