// std_channel_echo: sends every frame (a four-byte length, then the body)
// read from the standard channel back unchanged, until the input ends; the
// process's own standard output gets a line per frame, which must not reach
// the channel. With "--wait MS" it waits up to MS for each frame first, as
// the browser host does, and ends with 5 when none comes. Run by
// tests/windows/std_channel_frames_test.py.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/std_channel.h"

int main(int argc, char** argv) {
  const bool wait = argc == 3 && std::strcmp(argv[1], "--wait") == 0;
  const auto waitMs = wait ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 0;
  fw::plat::StdChannel channel;
  if (!channel.Take()) return 1;
  for (;;) {
    if (wait && !channel.WaitForInput(waitMs)) return 5;
    unsigned char length[4];
    switch (channel.Read(length, sizeof length)) {
      case fw::plat::StdChannel::ReadResult::kEnd:
        return 0;
      case fw::plat::StdChannel::ReadResult::kError:
        return 2;
      case fw::plat::StdChannel::ReadResult::kOk:
        break;
    }
    const uint32_t n = static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8 |
                       static_cast<uint32_t>(length[2]) << 16 |
                       static_cast<uint32_t>(length[3]) << 24;
    std::string body(n, '\0');
    if (n != 0 && channel.Read(body.data(), n) != fw::plat::StdChannel::ReadResult::kOk) return 3;
    std::printf("frame of %u bytes\n", static_cast<unsigned>(n));
    if (!channel.Write(std::string(reinterpret_cast<char*>(length), 4) + body)) return 4;
  }
}
