#include "gtk_batch_list.h"

#include <string>

#include "ui/resources.h"

namespace fw::dialogs {

namespace {

// A text's line breaks as the list draws them: CR LF and a lone CR are one
// break each (a CR alone would show as a box).
std::string Shown(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Room for the vertical scroll bar and the cells' own padding.
constexpr int kScrollBarPx = 24;

}  // namespace

GtkWidget* BuildBatchTextList(const ui::BatchSignConfirmModel& model, int widthPx) {
  GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
  for (size_t row = 0; row < model.contents().size(); ++row) {
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    gtk_list_store_set(store, &it, 0, model.RowNumber(row).c_str(), 1,
                       Shown(model.contents()[row]).c_str(), -1);
  }
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  const auto columns = ui::BatchColumns();
  const int numberWidth = columns[0].widthPx;
  int textWidth = widthPx - numberWidth - kScrollBarPx;
  if (textWidth < columns[1].widthPx / 2) textWidth = columns[1].widthPx / 2;
  for (int col = 0; col < 2; ++col) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    const int width = col == 0 ? numberWidth : textWidth;
    if (col == 1) {
      // Wrapped, never cut: the user confirms what is shown.
      g_object_set(cell, "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", width - 8, nullptr);
    } else {
      g_object_set(cell, "yalign", 0.0, nullptr);
    }
    GtkTreeViewColumn* tc = gtk_tree_view_column_new_with_attributes(
        std::string(columns[static_cast<size_t>(col)].title).c_str(), cell, "text", col, nullptr);
    gtk_tree_view_column_set_sizing(tc, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(tc, width);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), tc);
  }
  gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(view), GTK_TREE_VIEW_GRID_LINES_HORIZONTAL);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)),
                              GTK_SELECTION_SINGLE);
  return view;
}

}  // namespace fw::dialogs
