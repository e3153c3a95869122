// Child processes that talk to their parent over one socket: the dialog
// helper runs this way, so that no GUI toolkit is ever loaded into the
// caller's process. Linux only: on Windows the dialogs are the system's own,
// drawn in the caller's process from the library's resources.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace fw::plat {

// kChildChannelFd is the descriptor under which a child started by
// ChildProcess::Start finds its end of the channel.
inline constexpr int kChildChannelFd = 3;

// ChildProcess owns one child started with a connected socket as its
// descriptor kChildChannelFd; the parent keeps the other end. The destructor
// closes the channel and reaps the child (terminating it first if it is still
// running), so no zombie outlives the object.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Start runs `program` with `args` (argv[1]...) and the current
  // environment. False when the socket or the process cannot be created; the
  // object then holds no child.
  bool Start(const std::string& program, const std::vector<std::string>& args);

  // Send writes all bytes to the child; a child that has gone away makes it
  // return false (never a SIGPIPE in the caller).
  bool Send(std::string_view bytes);
  // CloseSend tells the child that nothing more will come (it reads EOF).
  void CloseSend();
  // ReceiveAll reads until the child closes its end, at most `maxBytes`
  // (false when more would come, or on a read error).
  bool ReceiveAll(std::string* out, size_t maxBytes);
  // Wait reaps the child and returns its exit status (-1 when it did not exit
  // normally or there is no child).
  int Wait();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// ChannelReceiveAll and ChannelSend are the child's side: the first reads a
// channel descriptor until the parent closes its sending side, the second
// writes all bytes and then closes the child's sending side, so that the
// parent's ReceiveAll ends.
bool ChannelReceiveAll(int fd, std::string* out, size_t maxBytes);
bool ChannelSend(int fd, std::string_view bytes);

// CloseInheritedDescriptors closes every descriptor above `keep`, so that a
// child holds nothing of its parent's beyond what it was handed on purpose.
void CloseInheritedDescriptors(int keep);

// IsExecutableFile is true for a regular file the current user may run.
bool IsExecutableFile(const std::string& path);

}  // namespace fw::plat
