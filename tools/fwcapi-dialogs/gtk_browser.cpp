#include "gtk_dialog_view.h"
#include "platform/host/dialog_fs.h"

namespace fw::dialogs {

void GtkDialogView::ShowBrowser(const ui::BrowserRequest& request) {
  const bool folder = request.kind == ui::BrowserRequest::Kind::kFolder;
  const std::string title = ui::ChooserWindowTitle(request.title);
  chooser_ = gtk_file_chooser_dialog_new(
      title.c_str(), Top(),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
      GTK_RESPONSE_CANCEL, folder ? "確定" : "開啟", GTK_RESPONSE_ACCEPT, nullptr);
  Decorate(GTK_WINDOW(chooser_), title);
  // GTK sizes a chooser from the font; with the dialogs' large fonts that
  // would overflow small screens. It sets its own size when mapped, so the
  // limit comes after that.
  g_signal_connect_after(chooser_, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                           gtk_window_resize(GTK_WINDOW(w), 760, 520);
                           gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER_ALWAYS);
                         }),
                         nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser_), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(chooser_), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser_), GTK_RESPONSE_ACCEPT);
  for (const ui::FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // "*.*" means every file where such filters come from.
    for (const std::string& p : f.patterns)
      gtk_file_filter_add_pattern(filter, p == "*.*" ? "*" : p.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser_), filter);
  }
  if (!request.startFolder.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser_),
                                        plat::ToHostPath(request.startFolder).c_str());
  } else if (folder) {
    // The folder browser starts at the desktop, or at home without one.
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    gtk_file_chooser_set_current_folder(
        GTK_FILE_CHOOSER(chooser_), desktop != nullptr && g_file_test(desktop, G_FILE_TEST_IS_DIR)
                                        ? desktop
                                        : g_get_home_dir());
  }
  g_signal_connect(chooser_, "response", G_CALLBACK(&GtkDialogView::OnChooserResponse), this);
  Popup(chooser_);
}

void GtkDialogView::OnChooserResponse(GtkDialog* dialog, gint response, gpointer self) {
  auto* v = static_cast<GtkDialogView*>(self);
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (v->hookChoice_) {
      chosen = *v->hookChoice_;
    } else if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  v->hookChoice_.reset();
  v->chooser_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!chosen.empty()) {
    // Kept as the person chose it: "/" is a separator as "\" is.
    v->model_.Choose(chosen);
  } else {
    v->model_.CancelBrowser();
  }
  v->AfterAction();
}

}  // namespace fw::dialogs
