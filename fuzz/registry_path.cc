// Fuzz target: the splitting of registry paths and other ANSI paths at "\"
// in Big5: one pass; the pieces joined again give the input back, and every
// cut is a "\" of its own, never the trail byte of a double-byte character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool big5 = [] {
    fw::plat::SetAnsiCodePageForTesting(950);
    return true;
  }();
  (void)big5;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = fw::plat::MbSplit(path, '\\');
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '\\';
    joined += parts[i];
  }
  if (joined != path) std::abort();
  // The cuts a character-by-character walk finds.
  std::vector<size_t> cuts;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto b = static_cast<uint8_t>(path[i]);
    if (fw::plat::IsLeadByte(b) && i + 1 < path.size()) {
      ++i;
    } else if (b == '\\') {
      cuts.push_back(i);
    }
  }
  if (cuts.size() + 1 != parts.size()) std::abort();
  size_t at = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    at += parts[i].size();
    if (cuts[i] != at) std::abort();
    ++at;
  }
  if (fw::plat::MbReplaceAll(path, "\\", "/").size() != path.size()) std::abort();
  return 0;
}
