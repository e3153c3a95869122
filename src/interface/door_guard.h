// GuardedCall runs an engine operation at one of the library's doors so that
// nothing escapes to the caller: an exception (only memory exhaustion can
// raise one) becomes error 5003 and an empty result.
#pragma once

#include <new>
#include <type_traits>

#include "engine/capi_engine.h"

namespace fw {

template <typename F>
auto GuardedCall(CapiEngine& engine, F&& f) -> decltype(f()) {
  using R = decltype(f());
  try {
    return f();
  } catch (...) {
    engine.state().error.errorCode = ec::kMemoryShort;
    if constexpr (std::is_same_v<R, plat::Bstr>) {
      return plat::Bstr::FromWide(u"");
    } else {
      return engine.state().error.errorCode;
    }
  }
}

}  // namespace fw
