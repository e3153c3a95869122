#include "platform/host/dynlib.h"

#include <utility>

#include "platform/core/win/windows_internal.h"

namespace fw::plat {

bool DynamicLibrary::Load(const std::string& path, std::string* error) {
  Unload();
  handle_ = ::LoadLibraryW(win::Wide(path).c_str());
  if (handle_ == nullptr && error != nullptr) {
    *error = "cannot load " + path + " (error " + std::to_string(::GetLastError()) + ")";
  }
  return handle_ != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::Unload() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

}  // namespace fw::plat
