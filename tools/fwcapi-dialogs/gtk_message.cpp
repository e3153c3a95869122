/*
 * Builds the box for one message, an icon beside wrapped text above a single button, inside a
 * window from NewChildWindow that Popup then shows.
 */
#include "gtk_dialog_view.h"

namespace fw::dialogs {

void GtkDialogView::ShowMessage(const ui::MessageBoxInfo& info) {
  GtkWidget* box = NewChildWindow(info.title);
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(outer), 14);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
  GtkWidget* icon = gtk_drawing_area_new();
  gtk_widget_set_size_request(icon, 34, 34);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  g_signal_connect(icon, "draw", G_CALLBACK(DrawStopIcon), nullptr);
  GtkWidget* text = gtk_label_new(info.text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
  GtkWidget* ok = gtk_button_new_with_label("確定");
  // Sized in dialog units like the resources' controls: with the default units of 8 and 16, 50 by
  // 14 becomes 100 by 28 pixels.
  gtk_widget_set_size_request(ok, units_.X(50), units_.Y(14));
  gtk_widget_set_halign(ok, GTK_ALIGN_CENTER);
  gtk_widget_set_can_default(ok, TRUE);
  // The swapped connection passes the window, not the button, as the argument gtk_window_close
  // needs.
  g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_window_close), box);
  gtk_box_pack_start(GTK_BOX(outer), row, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(outer), ok, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(box), outer);
  gtk_window_set_default(GTK_WINDOW(box), ok);
  Popup(box);
  gtk_widget_grab_focus(ok);
}

}  // namespace fw::dialogs
