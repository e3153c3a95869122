/*
 * Guards nest per thread: each saves the thread's current state pointer, installs the library's,
 * and puts the saved one back when destroyed.
 */
#include "interface/module_state.h"

#include "engine/module_info.h"

namespace fw {
namespace {
constexpr ModuleState kLibrary = {kAppName};
thread_local const ModuleState* tCurrent = nullptr;
}  // namespace

const ModuleState* LibraryModuleState() { return &kLibrary; }
const ModuleState* CurrentModuleState() { return tCurrent; }

ModuleStateGuard::ModuleStateGuard() : saved_(tCurrent) { tCurrent = &kLibrary; }
ModuleStateGuard::~ModuleStateGuard() { tCurrent = saved_; }

}  // namespace fw
