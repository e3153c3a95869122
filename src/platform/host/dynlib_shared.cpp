// What a loaded library does the same way on every platform: moving it and
// unloading it when it goes.
#include <utility>

#include "platform/host/dynlib.h"

namespace fw::plat {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& o) noexcept {
  if (this != &o) {
    Unload();
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() { Unload(); }

}  // namespace fw::plat
