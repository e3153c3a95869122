#include "platform/host/file_stamp.h"

#include "platform/core/win/windows_internal.h"

namespace fw::plat {

bool GetFileStamp(std::string_view ansiPath, FileStamp* out) {
  *out = FileStamp();
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  // Opened for no access at all: a file that another program holds open
  // for writing still gives its stamp.
  const win::Handle file(::CreateFileW(
      win::Wide(ansiPath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return win::FailWithSystemError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return win::FailWithSystemError();
  out->volume = info.dwVolumeSerialNumber;
  out->index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  out->size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  out->modified =
      static_cast<int64_t>(static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                           info.ftLastWriteTime.dwLowDateTime);
  return true;
}

}  // namespace fw::plat
