/*
 * Guards save and restore a thread-local pointer that they do not own, so nested guards must end
 * in reverse order.
 */
#include "platform/host/module_state.h"

namespace fw::plat {
namespace {
thread_local const ModuleState* tCurrent = nullptr;
}  // namespace

const ModuleState* CurrentModuleState() { return tCurrent; }

ModuleStateGuard::ModuleStateGuard(const ModuleState* state) : saved_(tCurrent) {
  tCurrent = state;
}
ModuleStateGuard::~ModuleStateGuard() { tCurrent = saved_; }

}  // namespace fw::plat
