#include "platform/host/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/host/posix_path.h"
#include "platform/host/unique_fd.h"

namespace fw::plat {

namespace {

constexpr uint32_t kTooManyOpenFiles = 4;   // ERROR_TOO_MANY_OPEN_FILES
constexpr uint32_t kDiskFull = 112;         // ERROR_DISK_FULL
constexpr uint32_t kFilenameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE
constexpr uint32_t kNotAFolder = 267;       // ERROR_DIRECTORY

// FailErrno records the Win32 form of the current errno and returns false.
bool FailErrno(const std::string& nativePath) {
  return Fail(Win32ErrorFromErrno(errno, nativePath));
}

// ReadFully reads until `capacity` bytes arrived or the file ended, riding
// out interrupted and short reads. On error errno tells why.
bool ReadFully(int fd, uint8_t* buffer, size_t capacity, size_t* got) {
  size_t total = 0;
  while (total < capacity) {
    const ssize_t n = ::read(fd, buffer + total, capacity - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      *got = 0;
      return false;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  *got = total;
  return true;
}

// OpenForReading opens a regular file. A folder is refused as Windows refuses
// to open one as a file (access denied), and so is everything else that is
// not a regular file: a device such as /dev/zero never ends, and a FIFO
// would block the open itself, which is why the open does not wait.
int OpenForReading(std::string_view ansiPath) {
  if (ansiPath.empty()) {
    SetLastError(err::kPathNotFound);
    return -1;
  }
  const std::string path = NativePath(ansiPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    FailErrno(path);
    return -1;
  }
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    const uint32_t code = statted ? err::kAccessDenied : Win32ErrorFromErrno(errno);
    ::close(fd);
    SetLastError(code);
    return -1;
  }
  // Reads of a regular file wait as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::string NativePath(std::string_view ansiPath) {
  // Convert first: a trail byte of a double-byte character may equal "\",
  // which UTF-8 never produces inside a character.
  std::string path = AnsiToUtf8(ansiPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

uint32_t Win32ErrorFromErrno(int errnoValue, std::string_view nativePath) {
  switch (errnoValue) {
    case 0:
      return err::kSuccess;
    case ENOENT: {
      // Windows says "path not found" when a folder on the way is missing.
      const size_t slash = nativePath.find_last_of('/');
      if (slash != std::string_view::npos && slash > 0) {
        const std::string parent(nativePath.substr(0, slash));
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err::kPathNotFound;
      }
      return err::kFileNotFound;
    }
    case ENOTDIR:
      return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return err::kAccessDenied;
    case EEXIST:
      return err::kFileExists;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case ENAMETOOLONG:
      return kFilenameTooLong;
    case ENOMEM:
      return err::kNotEnoughMemory;
    case EBADF:
      return err::kInvalidHandle;
    case EBUSY:
    case ETXTBSY:
      return err::kSharingViolation;
    case EIO:
      return err::kReadFault;
    default:
      return err::kInvalidParameter;
  }
}

bool PathFileExists(std::string_view ansiPath) {
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  const std::string path = NativePath(ansiPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FailErrno(path);
  return true;
}

bool FileReader::Open(std::string_view ansiPath) {
  Close();
  fd_ = OpenForReading(ansiPath);
  if (fd_ < 0) return false;
  // A hint only: the reader goes from start to end once.
  (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

void FileReader::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileReader::Read(void* buffer, size_t capacity, size_t* got) {
  *got = 0;
  if (fd_ < 0) return Fail(err::kInvalidHandle);
  if (!ReadFully(fd_, static_cast<uint8_t*>(buffer), capacity, got)) {
    return Fail(Win32ErrorFromErrno(errno));
  }
  return true;
}

uint64_t FileReader::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool ReadFileToBuffer(ByteBuffer& out, std::string_view ansiPath) {
  return ReadFileToBuffer(out, ansiPath, ByteBuffer::kMaxLength);
}

bool ReadFileToBuffer(ByteBuffer& out, std::string_view ansiPath, int64_t maxLength) {
  out.Free();
  const UniqueFd fd(OpenForReading(ansiPath));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FailErrno({});
  if (st.st_size == 0) return Fail(err::kHandleEof);
  if (st.st_size > maxLength && maxLength < ByteBuffer::kMaxLength) {
    return Fail(err::kFileTooLarge);
  }
  if (st.st_size > ByteBuffer::kMaxLength) return Fail(err::kNotEnoughMemory);
  if (!out.Allocate(static_cast<int32_t>(st.st_size))) return Fail(err::kNotEnoughMemory);
  size_t got = 0;
  if (!ReadFully(fd.get(), out.data(), out.size(), &got)) {
    out.Free();
    return Fail(Win32ErrorFromErrno(errno));
  }
  // A file that shrank while it was read keeps what was there.
  if (got < out.size()) out.Truncate(static_cast<int32_t>(got));
  if (out.empty()) return Fail(err::kHandleEof);
  return true;
}

bool WriteBufferToFile(const ByteBuffer& in, std::string_view ansiPath) {
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  const std::string path = NativePath(ansiPath);
  const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return FailErrno(path);
  size_t done = 0;
  while (done < in.size()) {
    const ssize_t n = ::write(fd.get(), in.data() + done, in.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno == EIO ? err::kWriteFault : Win32ErrorFromErrno(errno));
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool RemoveFile(std::string_view ansiPath) {
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  const std::string path = NativePath(ansiPath);
  if (::unlink(path.c_str()) != 0) return FailErrno(path);
  return true;
}

bool IsFolder(std::string_view ansiPath) {
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  const std::string path = NativePath(ansiPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FailErrno(path);
  if (!S_ISDIR(st.st_mode)) return Fail(kNotAFolder);
  return true;
}

bool CreateFolder(std::string_view ansiPath) {
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  const std::string path = NativePath(ansiPath);
  if (::mkdir(path.c_str(), 0700) != 0) {
    return Fail(errno == EEXIST ? err::kAlreadyExists : Win32ErrorFromErrno(errno, path));
  }
  return true;
}

}  // namespace fw::plat
