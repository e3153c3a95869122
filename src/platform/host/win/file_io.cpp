#include "platform/host/file_io.h"

#include <algorithm>

#include "platform/core/win/windows_internal.h"

namespace fw::plat {
namespace {

constexpr uint32_t kNotAFolder = 267;  // ERROR_DIRECTORY

// ReadFully reads until `capacity` bytes arrived or the file ended.
bool ReadFully(HANDLE file, uint8_t* buffer, size_t capacity, size_t* got) {
  size_t total = 0;
  while (total < capacity) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(capacity - total, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file, buffer + total, want, &n, nullptr)) {
      *got = 0;
      return win::FailWithSystemError(err::kReadFault);
    }
    if (n == 0) break;
    total += n;
  }
  *got = total;
  return true;
}

// OpenForReading opens a file on a disk. A folder is refused by the system
// itself (access denied); so are devices, pipes and consoles here, since a
// reader that expects a file would never see their end.
win::Handle OpenForReading(std::string_view ansiPath) {
  if (ansiPath.empty()) {
    SetLastError(err::kPathNotFound);
    return {};
  }
  win::Handle file(::CreateFileW(win::Wide(ansiPath).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return {};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    SetLastError(err::kAccessDenied);
    return {};
  }
  return file;
}

bool SizeOf(HANDLE file, uint64_t* size) {
  LARGE_INTEGER n{};
  if (!::GetFileSizeEx(file, &n)) return win::FailWithSystemError();
  *size = static_cast<uint64_t>(n.QuadPart);
  return true;
}

DWORD Attributes(std::string_view ansiPath) {
  return ::GetFileAttributesW(win::Wide(ansiPath).c_str());
}

}  // namespace

bool PathFileExists(std::string_view ansiPath) {
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  return Attributes(ansiPath) != INVALID_FILE_ATTRIBUTES;
}

bool FileReader::Open(std::string_view ansiPath) {
  Close();
  file_ = OpenForReading(ansiPath).release();
  return file_ != nullptr;
}

void FileReader::Close() noexcept {
  if (file_ != nullptr) ::CloseHandle(file_);
  file_ = nullptr;
}

bool FileReader::Read(void* buffer, size_t capacity, size_t* got) {
  *got = 0;
  if (file_ == nullptr) return Fail(err::kInvalidHandle);
  return ReadFully(file_, static_cast<uint8_t*>(buffer), capacity, got);
}

uint64_t FileReader::Size() const {
  uint64_t size = 0;
  if (file_ == nullptr || !SizeOf(file_, &size)) return 0;
  return size;
}

bool ReadFileToBuffer(ByteBuffer& out, std::string_view ansiPath) {
  return ReadFileToBuffer(out, ansiPath, ByteBuffer::kMaxLength);
}

bool ReadFileToBuffer(ByteBuffer& out, std::string_view ansiPath, int64_t maxLength) {
  out.Free();
  const win::Handle file = OpenForReading(ansiPath);
  if (!file.valid()) return false;
  uint64_t size = 0;
  if (!SizeOf(file.get(), &size)) return false;
  if (size == 0) return Fail(err::kHandleEof);
  if (size > static_cast<uint64_t>(maxLength) && maxLength < ByteBuffer::kMaxLength) {
    return Fail(err::kFileTooLarge);
  }
  if (size > static_cast<uint64_t>(ByteBuffer::kMaxLength)) return Fail(err::kNotEnoughMemory);
  if (!out.Allocate(static_cast<int32_t>(size))) return Fail(err::kNotEnoughMemory);
  size_t got = 0;
  if (!ReadFully(file.get(), out.data(), out.size(), &got)) {
    out.Free();
    return false;
  }
  // A file that shrank while it was read keeps what was there.
  if (got < out.size()) out.Truncate(static_cast<int32_t>(got));
  if (out.empty()) return Fail(err::kHandleEof);
  return true;
}

bool WriteBufferToFile(const ByteBuffer& in, std::string_view ansiPath) {
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  // Opened as it is and emptied in place, so an existing file keeps its
  // attributes and access list.
  const win::Handle file(::CreateFileW(win::Wide(ansiPath).c_str(), GENERIC_WRITE, 0, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return win::FailWithSystemError();
  if (!::SetEndOfFile(file.get())) return win::FailWithSystemError(err::kWriteFault);
  size_t done = 0;
  while (done < in.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(in.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file.get(), in.data() + done, want, &n, nullptr) || n == 0) {
      return win::FailWithSystemError(err::kWriteFault);
    }
    done += n;
  }
  return true;
}

bool RemoveFile(std::string_view ansiPath) {
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  return ::DeleteFileW(win::Wide(ansiPath).c_str()) || win::FailWithSystemError();
}

bool IsFolder(std::string_view ansiPath) {
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  const DWORD a = Attributes(ansiPath);
  if (a == INVALID_FILE_ATTRIBUTES) return win::FailWithSystemError(err::kFileNotFound);
  if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(kNotAFolder);
  return true;
}

bool CreateFolder(std::string_view ansiPath) {
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  return ::CreateDirectoryW(win::Wide(ansiPath).c_str(), nullptr) || win::FailWithSystemError();
}

}  // namespace fw::plat
