#include <mutex>

#include "platform/host/atomic_file_internal.h"

namespace fw::plat {
namespace {

std::mutex gHookMu;
ReplaceStepHook gHook;
size_t gWritePiece = 0;

}  // namespace

void SetReplaceStepHookForTesting(ReplaceStepHook hook, size_t writePiece) {
  std::lock_guard<std::mutex> lock(gHookMu);
  gHook = std::move(hook);
  gWritePiece = writePiece;
}

void CurrentReplaceStepHook(ReplaceStepHook* hook, size_t* writePiece) {
  std::lock_guard<std::mutex> lock(gHookMu);
  *hook = gHook;
  *writePiece = gWritePiece;
}

}  // namespace fw::plat
