// Libraries loaded at run time, as a client of an in-process server loads the
// server named by its registration.
#pragma once

#include <string>

namespace fw::plat {

// DynamicLibrary owns one loaded library and unloads it when destroyed
// (unless Keep() was called).
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(DynamicLibrary&& o) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& o) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // Load loads the library at `path` with all its symbols resolved now;
  // false with `error` (the loader's reason) when it cannot.
  bool Load(const std::string& path, std::string* error);
  // Symbol is the address of an exported name, or null.
  void* Symbol(const char* name) const;
  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  // Keep leaves the library loaded for the rest of the process (for a server
  // that still has live objects when its client is done).
  void Keep() { handle_ = nullptr; }
  void Unload();
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace fw::plat
