/*
 * Builds the dialog's main window from its resource and the model's controls, then keeps widgets
 * and model in step. Handlers for clicks, typing and closing pass the event to the model and call
 * AfterAction, which writes the model's state back through Sync, opens what the model asks for and
 * leaves the main loop once the model has ended. The flag syncing_ keeps those write-backs from
 * being taken for typing. The main window and the child windows opened over it are tracked in
 * stack_, and child windows remove themselves from it when destroyed.
 */
#include "gtk_dialog_view.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "ui/resources.h"
#include "ui/text.h"

namespace fw::dialogs {

// The order matters: the style is applied and the window exists before text is measured, and
// units_ is final before the first control is built, because sizes, positions and the batch list's
// wrap width are computed from it.
void GtkDialogView::Build() {
  const ui::DialogResource& res = *model_.resource();
  // The same family goes into the style sheet and into the font used for measuring, so that labels
  // are measured in the face they are drawn in.
  const std::string family = NearestFamily(res.fontFace);
  ApplyCss(family, res.fontPoints);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(res.title).c_str());
  Decorate(GTK_WINDOW(window_), std::string(res.title));
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), options_.ownerWindow != 0);
  if (res.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  // Kept for NewChildWindow: a child without the same setting could open underneath a dialog that
  // stays on top.
  topmost_ = res.topmost;
  if (topmost_) gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);

  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, family.c_str());
  // Pango takes sizes in 1/1024 of a point, so 12 points are passed as 12288.
  pango_font_description_set_size(font, res.fontPoints * PANGO_SCALE);
  units_ = FitLabels(MeasureBaseUnits(window_, font), font);
  pango_font_description_free(font);

  GtkWidget* fixed = gtk_fixed_new();
  // The width is the resource's, but the height is asked of the model.
  gtk_widget_set_size_request(fixed, units_.X(res.width), units_.Y(model_.height()));
  gtk_container_add(GTK_CONTAINER(window_), fixed);
  for (const Control& c : model_.controls()) {
    GtkWidget* w = BuildControl(c);
    // For labels, lists and multi-line edits this is the surrounding scrolled window, so the
    // rectangle bounds the frame and not the content.
    gtk_widget_set_size_request(w, units_.X(c.rect.w), units_.Y(c.rect.h));
    gtk_fixed_put(GTK_FIXED(fixed), w, units_.X(c.rect.x), units_.Y(c.rect.y));
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkDialogView::OnDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkDialogView::OnKey), this);
  // Must be connected before gtk_widget_show_all, which realizes the window; connected later, the
  // handler would miss the signal.
  g_signal_connect(window_, "realize", G_CALLBACK(&GtkDialogView::OnRealize), this);
  gtk_widget_show_all(window_);
  stack_.push_back(window_);
}

// The site line breaks only inside the host's name at its dots and slashes.
std::string GtkDialogView::LabelText(const Control& c) {
  // FitLabels, BuildControl and Sync all take a label's text from here, so the text that is
  // measured is also the one shown and compared.
  return c.id == ui::kIdSiteOrigin ? ui::WrappableSiteLine(c.text) : c.text;
}

// Returns the size in pixels of the text wrapped to a width in pixels. The logical rectangle is
// used rather than the ink, since it covers the full line height whatever letters occur.
PangoRectangle GtkDialogView::TextExtent(PangoFontDescription* font, const std::string& text,
                                         int width) {
  PangoLayout* layout = pango_layout_new(gtk_widget_get_pango_context(window_));
  pango_layout_set_font_description(layout, font);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_text(layout, text.c_str(), -1);
  PangoRectangle ink{}, logical{};
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  g_object_unref(layout);
  return logical;
}

// Widens the units pixel by pixel until each label's text fits its rectangle. Starting from an x
// of 7, the widths 7 to 14 are tried; if none of them fits, the loop ends with x at 15 and labels
// that are still too long get clipped by their boxes.
BaseUnits GtkDialogView::FitLabels(BaseUnits units, PangoFontDescription* font) {
  const int widest = units.x * 2;
  for (; units.x <= widest; ++units.x) {
    bool fits = true;
    for (const Control& c : model_.controls()) {
      // Labels alone decide the fit; other controls and empty labels are not measured.
      if (c.kind != ControlKind::kLabel || c.text.empty()) continue;
      const PangoRectangle r = TextExtent(font, LabelText(c), units.X(c.rect.w));
      if (r.width > units.X(c.rect.w) || r.height > units.Y(c.rect.h)) {
        // A single line that is too tall needs taller units, not wider.
        if (TextExtent(font, "M", units.X(c.rect.w)).height > units.Y(c.rect.h)) {
          ++units.y;
        }
        // One label that does not fit ends the round. All labels are then measured again, because
        // new units change the boxes and with them the line breaks.
        fits = false;
        break;
      }
    }
    if (fits) break;
  }
  return units;
}

// Returns the outer widget for Build to place, while Remember gets the inner one that holds the
// text. The two differ for labels, lists and multi-line edits.
GtkWidget* GtkDialogView::BuildControl(const Control& c) {
  switch (c.kind) {
    case ControlKind::kDefaultButton:
    case ControlKind::kPushButton: {
      GtkWidget* b = gtk_button_new_with_label(c.text.c_str());
      Bind(b, c.id);
      g_signal_connect(b, "clicked", G_CALLBACK(&GtkDialogView::OnClicked), this);
      if (c.kind == ControlKind::kDefaultButton) {
        // GTK accepts a window's default widget only if it can be a default, so this comes first.
        // Enter in a line edit then presses this button, as entries are set to activate the
        // default.
        gtk_widget_set_can_default(b, TRUE);
        gtk_window_set_default(GTK_WINDOW(window_), b);
      }
      Remember(c.id, b);
      return b;
    }
    case ControlKind::kLabel: {
      GtkWidget* l = gtk_label_new(LabelText(c).c_str());
      gtk_label_set_xalign(GTK_LABEL(l), 0);
      gtk_label_set_yalign(GTK_LABEL(l), 0);
      gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
      gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
      Remember(c.id, l);
      GtkWidget* box = Clipped(l);
      labels_.push_back({l, box});
      return box;
    }
    case ControlKind::kGroupBox:
      return gtk_frame_new(c.text.c_str());
    case ControlKind::kPasswordEdit:
    case ControlKind::kLineEdit: {
      GtkWidget* e = gtk_entry_new();
      // An entry asks for a fairly wide minimum by default; one character lets the control's own
      // rectangle decide, even a narrow one.
      gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
      if (c.kind == ControlKind::kPasswordEdit) {
        gtk_entry_set_visibility(GTK_ENTRY(e), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(e), GTK_INPUT_PURPOSE_PASSWORD);
      }
      gtk_editable_set_editable(GTK_EDITABLE(e), !c.readOnly);
      gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
      // The limit stops typing only; a longer preset stays whole (the
      // model then cuts what is typed).
      if (c.textLimit > 0 && ui::Utf8Length(c.text) <= c.textLimit) {
        // GTK would cut the text already there to this length. With a limit of 8, a preset of 10
        // characters therefore leaves the entry without a limit of its own.
        gtk_entry_set_max_length(GTK_ENTRY(e), static_cast<gint>(c.textLimit));
      }
      // Set before "changed" is connected, so the preset is not reported to the model as typing.
      gtk_entry_set_text(GTK_ENTRY(e), c.text.c_str());
      Bind(e, c.id);
      g_signal_connect(e, "changed", G_CALLBACK(&GtkDialogView::OnEntryChanged), this);
      Remember(c.id, e);
      return e;
    }
    case ControlKind::kMultiLineEdit: {
      GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                     GTK_POLICY_ALWAYS);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
      GtkWidget* view = gtk_text_view_new();
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
      gtk_text_view_set_editable(GTK_TEXT_VIEW(view), !c.readOnly);
      gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), !c.readOnly);
      gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 2);
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
      gtk_text_buffer_set_text(buffer, c.text.c_str(), -1);
      // The signal comes from the buffer and not from the view, so the id must sit on the buffer
      // for IdOf to find it.
      g_object_set_data(G_OBJECT(buffer), "fw-id", GINT_TO_POINTER(c.id));
      g_signal_connect(buffer, "changed", G_CALLBACK(&GtkDialogView::OnBufferChanged), this);
      gtk_container_add(GTK_CONTAINER(scroll), view);
      Bind(view, c.id);
      Remember(c.id, view);
      frames_[c.id] = scroll;
      return scroll;
    }
    case ControlKind::kListView:
      return BuildList(c);
  }
  // A kind that no case handles still gives Build a widget to place.
  return gtk_label_new("");
}

// Controls with kIdStatic are left out, and Sync skips the same id. If another id occurs twice,
// the later widget replaces the earlier one.
void GtkDialogView::Remember(int id, GtkWidget* w) {
  if (id != ui::kIdStatic) widgets_[id] = w;
}

// An object without a stored id gives 0, since a missing entry reads as null.
int GtkDialogView::IdOf(gpointer object) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(object), "fw-id"));
}

// Setting a text emits "changed" at once, inside the call. Without syncing_ the handlers would
// feed it to the model and come back here through AfterAction.
void GtkDialogView::Sync() {
  syncing_ = true;
  for (const Control& c : model_.controls()) {
    auto it = widgets_.find(c.id);
    if (c.id == ui::kIdStatic || it == widgets_.end()) continue;
    GtkWidget* w = it->second;
    GtkWidget* outer = frames_.count(c.id) != 0 ? frames_[c.id] : w;
    // These two are all that a list gets: no branch below matches a tree view, so its rows stay as
    // they were built.
    gtk_widget_set_sensitive(outer, c.enabled);
    gtk_widget_set_visible(outer, c.visible);
    if (GTK_IS_ENTRY(w)) {
      // Writing an unchanged text would disturb the cursor while the user types. If the model kept
      // something else than was typed, the texts differ and the entry is corrected.
      if (c.text != gtk_entry_get_text(GTK_ENTRY(w)))
        gtk_entry_set_text(GTK_ENTRY(w), c.text.c_str());
    } else if (GTK_IS_TEXT_VIEW(w)) {
      std::string shown = TextViewText(GTK_TEXT_VIEW(w));
      if (shown != c.text) {
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), c.text.c_str(), -1);
      }
    } else if (GTK_IS_LABEL(w)) {
      const std::string text = LabelText(c);
      if (text != gtk_label_get_text(GTK_LABEL(w))) gtk_label_set_text(GTK_LABEL(w), text.c_str());
    } else if (GTK_IS_BUTTON(w)) {
      if (c.text != gtk_button_get_label(GTK_BUTTON(w))) {
        gtk_button_set_label(GTK_BUTTON(w), c.text.c_str());
      }
    }
  }
  syncing_ = false;
}

// Sync comes first, so the dialog already shows the new state when a message, viewer or chooser
// opens over it.
void GtkDialogView::AfterAction() {
  Sync();
  while (shownMessages_ < model_.messages().size()) {
    // The counter moves on before the message is shown, so a nested call does not show it again.
    // With three messages and a count of 1, those at index 1 and 2 are shown.
    ShowMessage(model_.messages()[shownMessages_++]);
  }
  if (picker_ != nullptr) {
    if (std::optional<int> row = picker_->TakeViewRequest()) ShowViewer(*row);
  }
  // While a chooser is open no second one is started. Its response handler clears chooser_ before
  // it calls AfterAction, so a further request can be served then.
  if (model_.browser() && chooser_ == nullptr) ShowBrowser(*model_.browser());
  // The loop is left once: a second gtk_main_quit could end a loop outside this dialog's. The
  // level is 0 when the model ends with no loop running, and then there is nothing to quit.
  if (model_.end() != ui::DialogEnd::kRunning && !quitting_) {
    quitting_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
}

// The window is returned hidden and not yet on stack_; the caller fills it and hands it to Popup,
// which takes care of both.
GtkWidget* GtkDialogView::NewChildWindow(const std::string& title) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title.c_str());
  Decorate(GTK_WINDOW(w), title);
  gtk_window_set_modal(GTK_WINDOW(w), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_DIALOG);
  if (Top() != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(w), Top());
    gtk_window_set_destroy_with_parent(GTK_WINDOW(w), TRUE);
    gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER_ON_PARENT);
    if (topmost_) gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
  } else {
    gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  }
  return w;
}

void GtkDialogView::Popup(GtkWidget* w) {
  g_signal_connect(w, "destroy", G_CALLBACK(&GtkDialogView::OnChildDestroyed), this);
  stack_.push_back(w);
  gtk_widget_show_all(w);
}

// Searches the whole stack, since a window below the top may be destroyed first. The loop stops
// after erasing because the iterator is no longer valid then.
void GtkDialogView::OnChildDestroyed(GtkWidget* w, gpointer self) {
  auto* v = static_cast<GtkDialogView*>(self);
  for (auto it = v->stack_.begin(); it != v->stack_.end(); ++it) {
    if (*it == w) {
      v->stack_.erase(it);
      break;
    }
  }
}

void GtkDialogView::OnClicked(GtkButton* b, gpointer self) {
  auto* v = static_cast<GtkDialogView*>(self);
  v->model_.Click(IdOf(b));
  v->AfterAction();
}

void GtkDialogView::OnEntryChanged(GtkEditable* e, gpointer self) {
  auto* v = static_cast<GtkDialogView*>(self);
  if (v->syncing_) return;
  v->model_.Type(IdOf(e), gtk_entry_get_text(GTK_ENTRY(e)));
  v->AfterAction();
}

void GtkDialogView::OnBufferChanged(GtkTextBuffer* buffer, gpointer self) {
  auto* v = static_cast<GtkDialogView*>(self);
  if (v->syncing_) return;
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // FALSE leaves out invisible text. The result is a copy, freed once the model has taken it.
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  v->model_.Type(IdOf(buffer), text != nullptr ? text : "");
  g_free(text);
  v->AfterAction();
}

// Reports the selected row's position to the model, or -1 when nothing is selected. The lists are
// flat, so the path's first index is the row number.
void GtkDialogView::OnSelection(GtkTreeSelection* sel, gpointer self) {
  auto* v = static_cast<GtkDialogView*>(self);
  GtkTreeModel* m = nullptr;
  GtkTreeIter it;
  int row = -1;
  if (gtk_tree_selection_get_selected(sel, &m, &it)) {
    GtkTreePath* path = gtk_tree_model_get_path(m, &it);
    // The indices belong to the path and must be read before it is freed.
    row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
  }
  v->model_.SelectRow(row);
}

gboolean GtkDialogView::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* v = static_cast<GtkDialogView*>(self);
  v->model_.Close();
  v->AfterAction();
  return TRUE;  // the view destroys the window when the dialog has ended
}

gboolean GtkDialogView::OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Other keys go on to GTK, which needs them for typing, moving the focus and the default button.
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  auto* v = static_cast<GtkDialogView*>(self);
  v->model_.Close();
  v->AfterAction();
  return TRUE;
}

// Ties the dialog to the owner given in the options. This has to wait for "realize", as the dialog
// has no GDK window before that.
void GtkDialogView::OnRealize(GtkWidget* w, gpointer self) {
  auto* v = static_cast<GtkDialogView*>(self);
  if (v->options_.ownerWindow == 0) return;
#ifdef GDK_WINDOWING_X11
  // Best effort: a window of another process can only be named by its id,
  // and only on X11.
  GdkDisplay* display = gtk_widget_get_display(w);
  // A GTK built with X11 support may still run on another display, such as Wayland, where the id
  // means nothing.
  if (!GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* owner =
      gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(v->options_.ownerWindow));
  // Null when no window with that id exists; the dialog then simply has no owner.
  if (owner == nullptr) return;
  gdk_window_set_transient_for(gtk_widget_get_window(w), owner);
  v->owner_ = owner;
#else
  (void)w;
#endif
}

bool RunGtkDialog(ui::DialogModel& model, const RunOptions& options) {
  // Signal handlers hold this object's address as their user data, so no widget connected to it
  // may outlive it.
  GtkDialogView view(model, options);
  return view.Run();
}

}  // namespace fw::dialogs
