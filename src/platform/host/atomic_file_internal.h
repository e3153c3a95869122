// The test hook of the atomic replacement, shared by both platforms' files.
#pragma once

#include <cstddef>

#include "platform/host/atomic_file.h"

namespace fw::plat {

// CurrentReplaceStepHook copies the hook and the write piece that
// SetReplaceStepHookForTesting installed (none: an empty hook and 0).
void CurrentReplaceStepHook(ReplaceStepHook* hook, size_t* writePiece);

}  // namespace fw::plat
