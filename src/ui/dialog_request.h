// Turning a dialog request into a live model, and a finished model into the
// reply; the dialog helper and the scripted host both run dialogs this way.
#pragma once

#include <memory>

#include "ui/dialog_model.h"
#include "ui/message.h"

namespace fw::ui {

// ModelFromRequest builds the model a request asks for (texts UTF-8), or
// null for an unknown dialog.
std::unique_ptr<DialogModel> ModelFromRequest(const Message& request,
                                              const DialogFs& fs = PlatformDialogFs());

// ReplyFromModel is the reply for a model that has ended: "end" 1 (OK) or 2
// (Cancel) and, after OK, the values the dialog confirmed.
Message ReplyFromModel(const DialogModel& model);

// DialogKey is the value of "dialog" in a request for a model.
std::string DialogKey(const DialogModel& model);

}  // namespace fw::ui
