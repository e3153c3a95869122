// GuardedCall runs an engine operation at one of the library's doors so that
// nothing escapes to the caller: an exception (only memory exhaustion can
// raise one) becomes error 5003 and an empty result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/capi_engine.h"

namespace fw {

// No argument of any operation needs more than this; a longer one would make
// the engine's copies and conversions take gigabytes.
inline constexpr size_t kMaxArgumentChars = size_t{8} << 20;  // 16 MiB of UTF-16

// TooLong looks at most one character past the limit.
template <typename T>
bool TooLong(T v) {
  if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char16_t> &&
                std::is_pointer_v<T>) {
    if (v == nullptr) return false;
    for (size_t i = 0; i <= kMaxArgumentChars; ++i) {
      if (v[i] == 0) return false;
    }
    return true;
  } else {
    return false;
  }
}

// Refuse records `code` as the operation's outcome and gives what a refused
// operation returns: an empty string, no strings, or the code itself.
template <typename R>
R Refuse(CapiEngine& engine, int32_t code) {
  engine.state().error.errorCode = code;
  if constexpr (std::is_same_v<R, plat::Bstr>) {
    return plat::Bstr::FromWide(u"");
  } else if constexpr (std::is_same_v<R, std::vector<plat::Bstr>>) {
    return {};
  } else {
    return code;
  }
}

template <typename F>
auto GuardedCall(CapiEngine& engine, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return Refuse<decltype(f())>(engine, ec::kMemoryShort);
  }
}

// GuardedCallWithArgs is GuardedCall, unless one of the string arguments
// `args` is longer than kMaxArgumentChars: then the operation does not run,
// errorCode is 5005 and the result is empty (or 5005).
template <typename F, typename... A>
auto GuardedCallWithArgs(CapiEngine& engine, F&& f, const A&... args) -> decltype(f()) {
  if ((TooLong(args) || ...)) return Refuse<decltype(f())>(engine, ec::kBadParameter);
  return GuardedCall(engine, std::forward<F>(f));
}

}  // namespace fw
