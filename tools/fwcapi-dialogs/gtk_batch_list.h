// The list of the batch confirmation (dialog 210) as a GTK tree view.
#pragma once

#include <gtk/gtk.h>

#include "ui/dialog_model.h"

namespace fw::dialogs {

// BuildBatchTextList makes a tree view with one row per text of the batch:
// its number with the total ("2/3") and the text itself, wrapped to the
// list's width (`widthPx`) so that every text is shown whole; the caller puts
// it into a scrolled window. Selecting a row only shows it.
GtkWidget* BuildBatchTextList(const ui::BatchSignConfirmModel& model, int widthPx);

}  // namespace fw::dialogs
