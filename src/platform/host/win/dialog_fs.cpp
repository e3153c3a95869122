// The dialogs' file-system questions on Windows, where the engine's paths
// ("\" between folders) are already the system's; they arrive as UTF-8.
#include "platform/host/dialog_fs.h"

#include <algorithm>

#include "platform/core/win/windows_internal.h"

namespace fw::plat {
namespace {

std::wstring WidePath(std::string_view utf8) {
  const std::u16string w = Utf8ToWide(utf8);
  return std::wstring(w.begin(), w.end());
}

DWORD Attributes(std::string_view path) { return ::GetFileAttributesW(WidePath(path).c_str()); }

}  // namespace

std::string ToHostPath(std::string_view enginePath) { return std::string(enginePath); }

std::string FromHostPath(std::string_view hostPath) {
  std::string engine(hostPath);
  std::replace(engine.begin(), engine.end(), '/', '\\');
  return engine;
}

bool DialogPathExists(std::string_view path) {
  return !path.empty() && Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool DialogFolderExists(std::string_view path) {
  if (path.empty()) return false;
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool DialogCreateFolder(std::string_view path) {
  return !path.empty() && ::CreateDirectoryW(WidePath(path).c_str(), nullptr) != FALSE;
}

WriteProbe ProbeFileWritable(std::string_view path) {
  if (path.empty()) return WriteProbe::kCannotCreate;
  const std::wstring host = WidePath(path);
  const DWORD a = ::GetFileAttributesW(host.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    // Something is there already: it may be replaced only if it is a file we
    // may write. Opening it for writing as it is leaves the bytes untouched.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return WriteProbe::kCannotCreate;
    const win::Handle file(::CreateFileW(host.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? WriteProbe::kWritable : WriteProbe::kCannotCreate;
  }
  {
    const win::Handle file(::CreateFileW(host.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return WriteProbe::kCannotCreate;
  }
  return ::DeleteFileW(host.c_str()) ? WriteProbe::kWritable : WriteProbe::kCannotRemove;
}

}  // namespace fw::plat
