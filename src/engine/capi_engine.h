// CapiEngine: the one class that holds all state and runs all 63 operations.
//
// Each operation starts with the frame of its row in the frame table
// (engine/frame.h), then hands the work to its subsystem with only the
// slices of EngineState that the work needs.
//
// Every control object embeds one engine and the C exports share one
// process-wide engine. Operations take their string arguments as owned
// automation strings (freed before they return, on every path) and return a
// new automation string or an integer; the error pair tells the caller how
// the operation went (GetErrorCode, GetCapiErrorCode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine_state.h"
#include "engine/operation_list.h"
#include "platform/ole/oleaut.h"

namespace fw {

// A door reads at most this many elements of a batch's texts: one more than
// a batch may hold, enough to know that it holds too many.
inline constexpr size_t kBatchReadLimit = 101;

// BatchTexts is the texts argument of SignPkcs7Batch as a door read it.
struct BatchTexts {
  bool isList = true;  // false: the argument is no list at all
  size_t count = 0;    // how many elements the list holds
  // Copies of the elements in order (each up to its first NUL). A door may
  // stop reading after kBatchReadLimit of them.
  std::vector<plat::Bstr> texts;
  int32_t badElement = -1;  // the first element that is no text; -1 none
};

// The constant GetPortEx answers.
inline constexpr int32_t kPortEx = 65537;

class CapiEngine {
 public:
  CapiEngine();
  ~CapiEngine();
  CapiEngine(const CapiEngine&) = delete;
  CapiEngine& operator=(const CapiEngine&) = delete;

  EngineState& state() { return s_; }
  const EngineState& state() const { return s_; }

  // The operations, as the operation list names them (engine/operations.toml);
  // SelectSignerINS exists only as a C export and reports "not supported".
#define FW_DECLARE_OPERATION(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, ...) \
  ENGINE_RET NAME ENGINE_PARAMS;
  FW_ENGINE_OPERATIONS(FW_DECLARE_OPERATION)
#undef FW_DECLARE_OPERATION

 private:
  EngineState s_;
};

// Helpers shared by the operation files.
namespace engine_detail {
// ArgText converts an argument to ANSI text, up to its first NUL.
Text ArgText(const plat::Bstr& arg);
// ArgSecret converts a password argument as ArgText does, through the
// wiping conversion, and wipes the argument's characters, so that the
// password is left only in the returned SecretText.
SecretText ArgSecret(plat::Bstr& arg);
// Result converts ANSI text to a new automation string (empty, never null).
plat::Bstr Result(const Text& text);
}  // namespace engine_detail

}  // namespace fw
