// Dialog hosts: where a dialog request is shown and answered.
//
// FWCAPI_DIALOGS chooses the host for each dialog:
//   gtk          (Linux) the helper program fwcapi-dialogs draws a GTK window;
//   window       (Windows) the system's own dialog, from the library's
//                resources, in the caller's process;
//   none         no dialog can be shown (every launcher answers 5002);
//   script:FILE  the next block of an answer file answers the dialog.
// Unset or empty: on Linux gtk when a display is available (DISPLAY or
// WAYLAND_DISPLAY) and the helper is installed, none otherwise; on Windows
// window. Any other value counts as none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/message.h"

namespace fw::ui {

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Run shows the dialog of `request` and returns the reply, or nullopt
  // when the dialog cannot be shown.
  virtual std::optional<Message> Run(const Message& request) = 0;
};

// OpenDialogHost returns the host FWCAPI_DIALOGS chooses, or null for none.
std::unique_ptr<DialogHost> OpenDialogHost();

// OpenScriptHost is the host that answers each dialog from the next block of
// the answer file `file`.
std::unique_ptr<DialogHost> OpenScriptHost(std::string file);

// FindDialogHelper locates fwcapi-dialogs: FWCAPI_DIALOGS_HELPER when set,
// else beside the module holding this code, else in ../bin from there.
// Empty when none is found (always on Windows, which needs no helper).
std::string FindDialogHelper();

// ResetScriptedAnswers makes the next scripted dialog read its answer file
// from the start again.
void ResetScriptedAnswers();

}  // namespace fw::ui
