// Renders a dialog model as a GTK window and feeds it the user's actions.
#pragma once

#include <cstdint>
#include <optional>

#include "ui/dialog_model.h"
#include "ui/script.h"

namespace fw::dialogs {

struct RunOptions {
  uint64_t ownerWindow = 0;  // X11 window id of the host's main window, 0: none
  // A test hook's actions, performed on the real widgets once the window is
  // up (see docs/dialogs.md); empty for a person at the screen.
  std::optional<ui::ScriptBlock> hook;
};

// RunGtkDialog shows the model modally and runs GTK's main loop until the
// dialog has ended (the model then holds the result). False when a test
// hook failed; the reply must then not be sent.
bool RunGtkDialog(ui::DialogModel& model, const RunOptions& options);

}  // namespace fw::dialogs
