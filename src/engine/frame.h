// The call frame of the engine's operations as data: one row per operation
// of the automation interface (in the order of its dispatch ids), written
// from the frame columns of the operation list, saying what
// the operation clears before its work, whether and where it refuses work in
// protected mode, and whether it drops the current signer first. Frame
// applies a row; every operation starts by constructing one.
//
//   Frame f(s_, FrameOf("RegReadHKCU"));
//   ...argument checks...
//   if (!f.ProtectedModeAllows()) return ...;   // rows with kAfterArguments
//
//   Frame f(s_, FrameOf("SelectSigner"));
//   if (f.Refused()) return s_.error.errorCode;  // rows with kFirst
//
// A row that clears nothing and checks nothing (the getters, GetPortEx)
// leaves the error pair exactly as the previous operation left it.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/engine_state.h"
#include "engine/operation_list.h"
#include "engine/user_questions.h"

namespace fw::engine_detail {

// What the frame clears before the work.
enum class Clears : uint8_t {
  kNothing,    // the error pair stays as it was
  kErrorCode,  // errorCode = 0, capiErrorCode stays
  kBoth,       // errorCode = 0 and capiErrorCode = 0
};

// Where the operation refuses its work with 1500 in protected mode.
enum class ProtectedCheck : uint8_t {
  kNone,            // never
  kFirst,           // right after clearing (and dropping the signer)
  kAfterArguments,  // after the operation's own argument checks
};

struct FrameRow {
  std::string_view op;
  int32_t dispid;
  Clears clears;
  ProtectedCheck protectedCheck;
  bool dropsSigner;
};

// One row per operation with a frame, from the operation list.
inline constexpr FrameRow kFrameTable[] = {
#define FW_FRAME_ROW(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, COM_PARAMS, \
                     C_PARAMS, ARGS, PARAM_NAMES, KINDS, CLEARS, PROTECTED, DROPS, SITE)        \
  {#NAME, DISPID, Clears::CLEARS, ProtectedCheck::PROTECTED, DROPS},
    FW_FRAMED_OPERATIONS(FW_FRAME_ROW)
#undef FW_FRAME_ROW
};

inline constexpr size_t kOperationCount = sizeof kFrameTable / sizeof kFrameTable[0];
// IFWCapi2's 63 and the two of IFWBatchSign.
static_assert(kOperationCount == 65);

// FrameOf is the row of `op`; a name without a row does not compile.
consteval const FrameRow& FrameOf(std::string_view op) {
  for (const FrameRow& row : kFrameTable) {
    if (row.op == op) return row;
  }
  throw "no frame row for this operation";
}

// Frame applies a row when it is constructed: clears what the row says,
// drops the signer if the row says so, and for kFirst rows refuses the work
// with errorCode 1500 in protected mode. While it lives, the platform asks
// the user before a root certificate is installed and before each use of a
// user-protected key (OperationPrompts).
class Frame {
 public:
  Frame(EngineState& s, const FrameRow& row);

  // Refused is true when the frame refused the work (errorCode says why).
  bool Refused() const { return refused_; }
  // ProtectedModeAllows is the protected-mode check of a kAfterArguments
  // row, called after the operation's argument checks: false (errorCode
  // 1500) in protected mode.
  bool ProtectedModeAllows();

 private:
  OperationPrompts prompts_;
  EngineState& s_;
  const FrameRow& row_;
  bool refused_ = false;
};

}  // namespace fw::engine_detail
