// Host facts from the system: its version record and metrics, environment,
// folders, version resources, message table and the browser's
// protected-mode probe.
#include "platform/host/host.h"

#include <mutex>
#include <vector>

#include "platform/core/win/windows_internal.h"
#include "platform/host/os_version_internal.h"

namespace fw::plat {
namespace {

std::mutex gMutex;
std::optional<bool> gProtectedOverride;
uint32_t gVersionFailure = 0;

}  // namespace

// The system's record, asked as the engine's callers expect: the ANSI
// extended record, so that the product type is filled in. Without a
// compatibility manifest, later systems report 6.2.
bool SystemOsVersion(OsVersionInfo* v) {
  OSVERSIONINFOEXA info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL ok = ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info));
#pragma GCC diagnostic pop
  if (!ok) return win::FailWithSystemError(err::kInvalidParameter);
  v->majorVersion = info.dwMajorVersion;
  v->minorVersion = info.dwMinorVersion;
  v->buildNumber = info.dwBuildNumber;
  v->platformId = info.dwPlatformId;
  v->csdVersion = info.szCSDVersion;
  v->servicePackMajor = info.wServicePackMajor;
  v->servicePackMinor = info.wServicePackMinor;
  v->productType = info.wProductType;
  v->serverR2 = ::GetSystemMetrics(SM_SERVERR2) != 0;
  return true;
}

namespace {}  // namespace

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
  const std::wstring key = win::Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(0);
    const DWORD n =
        ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && ::GetLastError() != 0) return std::nullopt;  // 203: not set
    if (n < value.size()) {
      value.resize(n);
      return win::Ansi(value);
    }
    value.assign(n, L'\0');
  }
}

std::string GetWindowsDirectory() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return win::Ansi(buffer, n);
}

// The system reads version resources from the modules themselves; nothing
// needs recording.
void RegisterModuleVersion(std::string_view, std::string_view, const FileVersion&) {}

bool QueryModuleVersion(std::string_view name, FileVersion* out) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gVersionFailure != 0) return Fail(gVersionFailure);
  }
  const std::wstring file = win::Wide(name);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return win::FailWithSystemError(err::kResourceTypeNotFound);
  std::vector<uint8_t> data(size);
  if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data())) {
    return win::FailWithSystemError(err::kResourceTypeNotFound);
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      fixed == nullptr || length < sizeof *fixed) {
    return Fail(err::kResourceTypeNotFound);
  }
  out->fileVersionMs = fixed->dwFileVersionMS;
  out->fileVersionLs = fixed->dwFileVersionLS;
  out->productVersionMs = fixed->dwProductVersionMS;
  out->productVersionLs = fixed->dwProductVersionLS;
  return true;
}

void FailModuleVersionForTesting(uint32_t code) {
  std::lock_guard<std::mutex> lock(gMutex);
  gVersionFailure = code;
}

std::string ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return win::Ansi(path.data(), n);
    path.resize(path.size() * 2);
  }
}

std::string FormatSystemMessage(uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return {};
  std::string message = win::Ansi(text, n);
  ::LocalFree(text);
  return message;
}

bool ProbeProtectedMode() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gProtectedOverride) return *gProtectedOverride;
  }
  // The browser's library is a system library: looked up in the system
  // folder only, never beside the caller or in the current folder.
  HMODULE frame = ::LoadLibraryExW(L"IEFrame.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (frame == nullptr) return false;
  using Probe = HRESULT(WINAPI*)(BOOL*);
  auto probe = reinterpret_cast<Probe>(
      reinterpret_cast<void*>(::GetProcAddress(frame, "IEIsProtectedModeProcess")));
  BOOL protectedMode = FALSE;
  const bool result = probe != nullptr && probe(&protectedMode) == S_OK && protectedMode != FALSE;
  ::FreeLibrary(frame);
  return result;
}

void SetProtectedModeForTesting(std::optional<bool> value) {
  std::lock_guard<std::mutex> lock(gMutex);
  gProtectedOverride = value;
}

}  // namespace fw::plat
