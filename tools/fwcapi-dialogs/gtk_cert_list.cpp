/*
 * Builds the dialog's list control and opens the window that shows one row's details. BuildList
 * serves two kinds of list, told apart by the model's dynamic type; both report selections to
 * OnSelection and end in ListFrame, which records the view so that the rest of the class can find
 * it. The tooltip handler depends on a column index that BuildList leaves on the picker's columns.
 * ShowViewer fills a child window with label and value pairs, and OnViewerSelection copies the
 * selected pair's value into the text box under them.
 */
#include "gtk_batch_list.h"
#include "gtk_dialog_view.h"
#include "ui/resources.h"

namespace fw::dialogs {

// Returns the scrolled window to be placed in the dialog, not the tree view inside it; the view
// itself is reached later through list_ and widgets_.
GtkWidget* GtkDialogView::BuildList(const Control& c) {
  if (const auto* batch = dynamic_cast<const ui::BatchSignConfirmModel*>(&model_)) {
    // The wrap width is fixed in pixels when the list is built, so units_ must have its final
    // value before this runs.
    GtkWidget* view = BuildBatchTextList(*batch, units_.X(c.rect.w));
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), "changed",
                     G_CALLBACK(&GtkDialogView::OnSelection), this);
    GtkWidget* frame = ListFrame(c, view);
    // A scroll bar that is always drawn: the user must see that more
    // texts follow than the list shows at once.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(frame), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
    // Overlay bars fade out when the pointer is away, even under the "always" policy, so they are
    // switched off as well.
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(frame), FALSE);
    return frame;
  }
  // Rows go in unsorted and in the picker's order, so a row's position here equals its index in
  // picker_->rows(). Both the preselection below and OnSelection rely on that.
  GtkListStore* store = gtk_list_store_new(5, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                           G_TYPE_STRING, G_TYPE_STRING);
  if (picker_ != nullptr) {
    for (const ui::PickerRow& row : picker_->rows()) {
      GtkTreeIter it;
      gtk_list_store_append(store, &it);
      // A row with fewer than five cells leaves the remaining columns null, and cells past the
      // fifth are dropped, since the store has no column for them.
      for (int col = 0; col < 5 && col < static_cast<int>(row.cells.size()); ++col) {
        gtk_list_store_set(store, &it, col, row.cells[static_cast<size_t>(col)].c_str(), -1);
      }
    }
  }
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view holds its own reference to the store, so from here on the store lives as long as the
  // view.
  g_object_unref(store);
  int col = 0;
  for (const ui::ListColumn& column : ui::PickerColumns()) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    // A cell too narrow for its text ends in "…"; the tooltip shows it whole.
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* tc = gtk_tree_view_column_new_with_attributes(
        std::string(column.title).c_str(), cell, "text", col, nullptr);
    // A tooltip query yields a column object, not a number, so the model column travels with it.
    // Column 0 is stored as a null pointer, which reads back as 0.
    g_object_set_data(G_OBJECT(tc), "fw-model-column", GINT_TO_POINTER(col));
    ++col;
    gtk_tree_view_column_set_sizing(tc, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(tc, column.widthPx);
    gtk_tree_view_column_set_resizable(tc, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), tc);
  }
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  gtk_tree_selection_set_mode(sel, GTK_SELECTION_SINGLE);
  // The model's row is selected before "changed" is connected, so restoring it is not reported
  // back as a choice of the user. A negative index means that no row is selected.
  if (picker_ != nullptr && picker_->selected() >= 0) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(picker_->selected(), -1);
    gtk_tree_selection_select_path(sel, path);
    gtk_tree_path_free(path);
  }
  g_signal_connect(sel, "changed", G_CALLBACK(&GtkDialogView::OnSelection), this);
  // Without this flag GTK does not emit "query-tooltip" for the view.
  gtk_widget_set_has_tooltip(view, TRUE);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(&GtkDialogView::OnListTooltip), this);
  return ListFrame(c, view);
}

gboolean GtkDialogView::OnListTooltip(GtkWidget* widget, gint x, gint y, gboolean keyboard,
                                      GtkTooltip* tooltip, gpointer) {
  GtkTreeView* view = GTK_TREE_VIEW(widget);
  GtkTreeModel* model = nullptr;
  GtkTreePath* path = nullptr;
  GtkTreeIter it;
  // On FALSE there is no row to describe and no path to free; on TRUE the path belongs to this
  // function and is freed at its end.
  if (!gtk_tree_view_get_tooltip_context(view, &x, &y, keyboard, &model, &path, &it)) {
    return FALSE;
  }
  GtkTreeViewColumn* column = nullptr;
  if (keyboard) {
    // A tooltip asked for by keyboard has no pointer position, so the cursor's column counts. It
    // can be null, which the check below covers.
    gtk_tree_view_get_cursor(view, nullptr, &column);
  } else {
    int bx = 0, by = 0;
    gtk_tree_view_convert_widget_to_bin_window_coords(view, x, y, &bx, &by);
    gtk_tree_view_get_path_at_pos(view, bx, by, nullptr, &column, nullptr, nullptr);
  }
  gboolean shown = FALSE;
  if (column != nullptr) {
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), "fw-model-column"));
    gchar* text = nullptr;
    // The text comes back as a copy that must be freed. It is null for a cell that its row did not
    // supply, and g_free accepts that.
    gtk_tree_model_get(model, &it, index, &text, -1);
    if (text != nullptr && *text != '\0') {
      gtk_tooltip_set_text(tooltip, text);
      // Ties the tip to this one cell, so that it does not linger when the pointer moves on to a
      // neighbour.
      gtk_tree_view_set_tooltip_cell(view, tooltip, path, column, nullptr);
      shown = TRUE;
    }
    g_free(text);
  }
  gtk_tree_path_free(path);
  return shown;
}

// The view is remembered under the control's id and its scrolled window in frames_, so that Sync
// can disable or hide the two together, scroll bars included.
GtkWidget* GtkDialogView::ListFrame(const Control& c, GtkWidget* view) {
  list_ = view;
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  Remember(c.id, view);
  frames_[c.id] = scroll;
  return scroll;
}

GtkWidget* GtkDialogView::Clipped(GtkWidget* child) {
  GtkWidget* box = gtk_scrolled_window_new(nullptr, nullptr);
  // With the external policy no bar is drawn, yet the child may be taller than the box. With
  // "never" the child's height would become the box's minimum and the control could outgrow its
  // rectangle.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(box), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(box), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(box), child);
  // A child that cannot scroll by itself is put into a viewport by GTK, and that viewport has a
  // border of its own to remove.
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(box)); GTK_IS_VIEWPORT(viewport)) {
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  }
  return box;
}

// Needs a non-null picker_ and a row within picker_->rows(); neither is checked here.
void GtkDialogView::ShowViewer(int row) {
  const ui::PickerRow& r = picker_->rows()[static_cast<size_t>(row)];
  GtkWidget* win = NewChildWindow(std::string(ui::kViewerTitle));
  gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(win), 560, 460);
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(outer), 10);
  GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
  for (const auto& [label, value] : r.details) {
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    gtk_list_store_set(store, &it, 0, label.c_str(), 1, value.c_str(), -1);
  }
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  const char* titles[2] = {"欄位", "值"};
  for (int i = 0; i < 2; ++i) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* col =
        gtk_tree_view_column_new_with_attributes(titles[i], cell, "text", i, nullptr);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_column_set_expand(col, i == 1);
    if (i == 0) gtk_tree_view_column_set_min_width(col, 150);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list), col);
  }
  GtkWidget* listScroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(listScroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(listScroll), list);
  GtkWidget* value = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(value), FALSE);
  // Breaks at any character, so a long value without spaces still wraps instead of running out of
  // sight.
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(value), GTK_WRAP_CHAR);
  GtkWidget* valueScroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(valueScroll), GTK_SHADOW_IN);
  gtk_widget_set_size_request(valueScroll, -1, 110);
  gtk_container_add(GTK_CONTAINER(valueScroll), value);
  // The handler's user data is the text view to fill, not the dialog view as with the other
  // handlers.
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), "changed",
                   G_CALLBACK(&GtkDialogView::OnViewerSelection), value);
  GtkWidget* ok = gtk_button_new_with_label("確定");
  gtk_widget_set_size_request(ok, units_.X(50), units_.Y(14));
  gtk_widget_set_halign(ok, GTK_ALIGN_END);
  // Closes the window the way its title bar does; its destruction then takes it off stack_ through
  // OnChildDestroyed.
  g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_window_close), win);
  gtk_box_pack_start(GTK_BOX(outer), listScroll, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(outer), valueScroll, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(outer), ok, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(win), outer);
  Popup(win);
  // Done after "changed" is connected, so the first pair's value appears at once. With no details
  // nothing gets selected and the text box stays empty.
  GtkTreePath* first = gtk_tree_path_new_first();
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), first);
  gtk_tree_path_free(first);
}

// Runs on each change of the selection; when no row is selected the text stays null and the box is
// cleared.
void GtkDialogView::OnViewerSelection(GtkTreeSelection* sel, gpointer valueView) {
  GtkTreeModel* m = nullptr;
  GtkTreeIter it;
  gchar* text = nullptr;
  if (gtk_tree_selection_get_selected(sel, &m, &it)) gtk_tree_model_get(m, &it, 1, &text, -1);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(valueView)),
                           text != nullptr ? text : "", -1);
  g_free(text);
}

}  // namespace fw::dialogs
