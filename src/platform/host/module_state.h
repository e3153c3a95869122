// Module state: which module's resources and application name are current on
// this thread. A library's doors make their own module current for the
// length of a call and restore the caller's on every way out, so that what
// the call reads (the application name, resources) is the library's.
#pragma once

namespace fw::plat {

struct ModuleState {
  const char* appName;
};

// CurrentModuleState is the state made current on this thread, or null when
// none was (the host's own).
const ModuleState* CurrentModuleState();

class ModuleStateGuard {
 public:
  explicit ModuleStateGuard(const ModuleState* state);
  ~ModuleStateGuard();
  ModuleStateGuard(const ModuleStateGuard&) = delete;
  ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;

 private:
  const ModuleState* saved_;
};

}  // namespace fw::plat
