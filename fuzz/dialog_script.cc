// Fuzz target: the dialog answer-file parser (FWCAPI_DIALOGS=script:FILE).
// A script that parses is played against a dialog model, which ends or
// stops with a reason; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/dialog_model.h"
#include "ui/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<fw::ui::ScriptBlock> blocks;
  std::string error;
  if (!fw::ui::ParseScript(text, &blocks, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const fw::ui::ScriptBlock& block : blocks) {
    fw::ui::PasswdOnlyModel model("");
    std::string why;
    (void)fw::ui::PlayBlock(block, model, &why);
  }
  return 0;
}
