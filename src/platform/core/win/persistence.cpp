#include "platform/core/persistence.h"

namespace fw::plat {

// The system's certificate stores, key containers and registry commit every
// change on their own; there is no transaction of ours to hold them in.
uint32_t InOneWrite(const std::function<uint32_t()>& body) { return body(); }

}  // namespace fw::plat
