/*
 * Plays a script of test actions against the live dialog and checks what it shows. The first
 * window's map event starts a chain of timers; each call takes one action, queues its successor
 * and passes the action to HookAct, which works the real widgets or compares model and widget
 * state with the expected values. A failed action returns false with its reason in `error`;
 * HookStep prints that, clears hookOk_ and leaves the main loop, so Run reports the failure.
 */
#include <cstdio>

#include "gtk_dialog_view.h"
#include "ui/resources.h"

namespace fw::dialogs {

gboolean GtkDialogView::OnFirstMap(GtkWidget* w, GdkEvent*, gpointer self) {
  // A window can be mapped more than once; a second chain of timers would advance the same
  // hookNext_ and run actions too early.
  g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(&GtkDialogView::OnFirstMap),
                                       self);
  g_timeout_add(300, &GtkDialogView::HookStep, self);
  return FALSE;
}

gboolean GtkDialogView::HookStep(gpointer self) {
  auto* v = static_cast<GtkDialogView*>(self);
  // A dialog that has ended stops the chain without an error, even with actions left.
  if (v->model_.end() != ui::DialogEnd::kRunning) return G_SOURCE_REMOVE;
  const std::vector<ui::ScriptAction>& actions = v->options_.hook->actions;
  if (v->hookNext_ >= actions.size()) return G_SOURCE_REMOVE;
  const ui::ScriptAction& a = actions[v->hookNext_++];
  // A wait does nothing itself: its id is the milliseconds until the next step, so 1000 delays it
  // a full second where other actions leave 250.
  const guint delay = a.op == ui::ScriptAction::Op::kWait ? static_cast<guint>(a.id) : 250;
  g_timeout_add(delay, &GtkDialogView::HookStep, v);
  std::string error;
  if (!v->HookAct(a, &error)) {
    std::fprintf(stderr, "fwcapi-dialogs: test hook line %d: %s\n", a.line, error.c_str());
    v->hookOk_ = false;
    v->quitting_ = true;
    gtk_main_quit();
  }
  // Each timeout fires once; the follower was queued above with its own delay.
  return G_SOURCE_REMOVE;
}

bool GtkDialogView::HookAct(const ui::ScriptAction& a, std::string* error) {
  using Op = ui::ScriptAction::Op;
  GtkWindow* top = Top();
  // Modality holds back a person's input but not calls made in code, so the actions on the
  // dialog's own controls test this themselves.
  const bool childOnTop = top != nullptr && GTK_WIDGET(top) != window_;
  auto widget = [&](int id) -> GtkWidget* {
    auto it = widgets_.find(id);
    return it != widgets_.end() ? it->second : nullptr;
  };
  switch (a.op) {
    case Op::kWait:
      return true;
    case Op::kShot:
      return Shot(top, a.text, error);
    case Op::kExpectFits:
      return LabelsFit(error);
    case Op::kClick: {
      // With the file browser on top a click skips this branch and is refused below through
      // childOnTop.
      if (childOnTop && GTK_WIDGET(top) != chooser_) {
        // A message box or the viewer is up: its OK button is what a click
        // on OK reaches.
        if (a.id != ui::kIdOk) return Fail(error, "a message box or the viewer is open");
        // ShowMessage ties its OK button to the same call, so the box goes the way a press would
        // send it.
        gtk_window_close(top);
        return true;
      }
      GtkWidget* b = widget(a.id);
      if (b == nullptr || !GTK_IS_BUTTON(b) || childOnTop || !gtk_widget_is_sensitive(b)) {
        return Fail(error, "button " + std::to_string(a.id) + " cannot be clicked");
      }
      gtk_button_clicked(GTK_BUTTON(b));
      return true;
    }
    case Op::kType: {
      GtkWidget* w = widget(a.id);
      if (w == nullptr || childOnTop || !gtk_widget_is_sensitive(w)) {
        return Fail(error, "field " + std::to_string(a.id) + " cannot take text");
      }
      // Setting text from code also works on a read-only widget, so editability is checked first,
      // as a person could not type there.
      if (GTK_IS_ENTRY(w) && gtk_editable_get_editable(GTK_EDITABLE(w))) {
        gtk_entry_set_text(GTK_ENTRY(w), a.text.c_str());
      } else if (GTK_IS_TEXT_VIEW(w) && gtk_text_view_get_editable(GTK_TEXT_VIEW(w))) {
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), a.text.c_str(), -1);
      } else {
        return Fail(error, "field " + std::to_string(a.id) + " is read-only");
      }
      return true;
    }
    case Op::kSelect: {
      if (list_ == nullptr || childOnTop) return Fail(error, "no list to select in");
      GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(list_));
      // A negative id clears the selection; otherwise it is a row index from 0, so 2 selects the
      // third row. The -1 below ends the index list.
      if (a.id < 0) {
        gtk_tree_selection_unselect_all(sel);
      } else {
        GtkTreePath* path = gtk_tree_path_new_from_indices(a.id, -1);
        gtk_tree_selection_select_path(sel, path);
        gtk_tree_path_free(path);
      }
      return true;
    }
    case Op::kChoose:
    case Op::kCancelBrowser:
      if (chooser_ == nullptr) return Fail(error, "no browser is open");
      // The chooser itself would refuse an OK without a selection in its
      // own list, so the hook answers for it as the user's choice.
      if (a.op == Op::kChoose) hookChoice_ = a.text;
      OnChooserResponse(GTK_DIALOG(chooser_),
                        a.op == Op::kChoose ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL, this);
      return true;
    case Op::kClose:
      if (top == nullptr) return Fail(error, "no window is open");
      if (GTK_WIDGET(top) == chooser_) {
        // A GtkDialog turns the closing of its window into this response, so the handler sees what
        // a person's close would give.
        gtk_dialog_response(GTK_DIALOG(chooser_), GTK_RESPONSE_DELETE_EVENT);
      } else {
        gtk_window_close(top);
      }
      return true;
    case Op::kExpectMessage:
      // Only the model's latest message is compared; having none at all fails too.
      if (!model_.messages().empty() && ui::SameShownText(model_.messages().back().text, a.text)) {
        return true;
      }
      return Fail(error, "another message box is shown");
    case Op::kExpectText:
      if (ui::SameShownText(model_.Text(a.id), a.text)) return true;
      return Fail(error, "control " + std::to_string(a.id) + " shows other text");
    case Op::kExpectRow:
      if (const auto row = model_.ListRowText(a.id); row && ui::SameShownText(*row, a.text)) {
        return true;
      }
      return Fail(error, "row " + std::to_string(a.id) + " shows other text");
    case Op::kExpectEnabled: {
      GtkWidget* w = widget(a.id);
      const bool want = a.text == "1";
      // Widget and model must both agree, which catches a widget left out of step with the model.
      // An unknown id fails even when "0" is expected.
      if (w != nullptr && gtk_widget_is_sensitive(w) == want && model_.IsEnabled(a.id) == want) {
        return true;
      }
      return Fail(error, "control " + std::to_string(a.id) + " is not as expected");
    }
  }
  return true;
}

bool GtkDialogView::LabelsFit(std::string* error) {
  for (const auto& [label, box] : labels_) {
    GtkAllocation alloc;
    gtk_widget_get_allocation(box, &alloc);
    int w = 0, h = 0;
    // The laid-out text is measured against the box, not the label's own allocation. Text of
    // 120x32 in a box of 120x30 fails on height; an exact fit passes.
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &w, &h);
    if (w > alloc.width || h > alloc.height) {
      return Fail(error, "label \"" + std::string(gtk_label_get_text(GTK_LABEL(label))) +
                             "\" needs " + std::to_string(w) + "x" + std::to_string(h) +
                             ", its box is " + std::to_string(alloc.width) + "x" +
                             std::to_string(alloc.height));
    }
  }
  return true;
}

bool GtkDialogView::Fail(std::string* error, std::string what) {
  *error = std::move(what);
  return false;
}

bool GtkDialogView::Shot(GtkWindow* top, const std::string& file, std::string* error) {
  if (top == nullptr) return Fail(error, "no window to take a picture of");
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(top));
  if (gw == nullptr) return Fail(error, "the window is not shown");
  // Waits until the display server has handled the drawing requests sent so far, so that the
  // picture includes them.
  gdk_display_sync(gdk_window_get_display(gw));
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
  if (pixbuf == nullptr) return Fail(error, "the window cannot be read");
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  return saved || Fail(error, "cannot write " + file);
}

}  // namespace fw::dialogs
