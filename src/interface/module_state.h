// The library's module state: which module's resources and application name
// are current on this thread. Every method of the control makes the library's
// own module current for the length of the call and restores the caller's on
// every way out.
#pragma once

namespace fw {

struct ModuleState {
  const char* appName;
};

// LibraryModuleState is this library's module state.
const ModuleState* LibraryModuleState();
// CurrentModuleState is the state current on this thread (null: the host's).
const ModuleState* CurrentModuleState();

class ModuleStateGuard {
 public:
  ModuleStateGuard();
  ~ModuleStateGuard();
  ModuleStateGuard(const ModuleStateGuard&) = delete;
  ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;

 private:
  const ModuleState* saved_;
};

}  // namespace fw
