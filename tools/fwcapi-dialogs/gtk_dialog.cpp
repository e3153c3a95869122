#include "gtk_dialog.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "gtk_batch_list.h"
#include "platform/host/dialog_fs.h"
#include "ui/resources.h"
#include "ui/text.h"

namespace fw::dialogs {

namespace {

using ui::Control;
using ui::ControlKind;
using ui::DialogModel;

// Fonts of the resources and the fonts of this machine that come nearest:
// the first family of each list that is installed is taken.
struct FontFamilies {
  std::string_view face;
  std::vector<std::string_view> families;
};
const FontFamilies kFontMap[] = {
    {"Fixedsys",
     {"Fixedsys", "Noto Sans Mono CJK TC", "Noto Sans CJK TC", "AR PL UMing TW", "Monospace"}},
    {"MS Serif", {"MS Serif", "Noto Serif CJK TC", "AR PL UMing TW", "Noto Sans CJK TC", "Serif"}},
    {"System", {"System", "Noto Sans CJK TC", "AR PL UMing TW", "Sans"}},
};

std::string NearestFamily(std::string_view face) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoFontFamily** families = nullptr;
  int n = 0;
  pango_font_map_list_families(map, &families, &n);
  std::string found = "Sans";
  for (const FontFamilies& f : kFontMap) {
    if (f.face != face) continue;
    for (std::string_view want : f.families) {
      for (int i = 0; i < n; ++i) {
        if (g_ascii_strcasecmp(pango_font_family_get_name(families[i]),
                               std::string(want).c_str()) == 0) {
          found = std::string(want);
          g_free(families);
          return found;
        }
      }
    }
  }
  g_free(families);
  return found;
}

// Dialog units become pixels with the dialog font's average character width
// (over the 52 Latin letters) and height: x * width / 4, y * height / 8.
struct BaseUnits {
  int x = 8;
  int y = 16;
  int X(int dlu) const { return (dlu * x + 2) / 4; }
  int Y(int dlu) const { return (dlu * y + 4) / 8; }
};

BaseUnits MeasureBaseUnits(GtkWidget* widget, PangoFontDescription* font) {
  BaseUnits units;
  PangoContext* ctx = gtk_widget_get_pango_context(widget);
  PangoFontMetrics* metrics = pango_context_get_metrics(ctx, font, nullptr);
  units.y = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics) +
             PANGO_SCALE / 2) /
            PANGO_SCALE;
  pango_font_metrics_unref(metrics);
  PangoLayout* layout = pango_layout_new(ctx);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  units.x = (w / 26 + 1) / 2;
  if (units.x < 1) units.x = 1;
  if (units.y < 1) units.y = 1;
  return units;
}

void ApplyCss(const std::string& family, int points) {
  const std::string css = "* { font-family: \"" + family +
                          "\"; font-size: " + std::to_string(points) +
                          "pt; }\n"
                          "button { padding: 0 4px; min-height: 0; min-width: 0; }\n"
                          "entry { padding: 0 3px; min-height: 0; }\n"
                          "textview, textview text { padding: 0; }\n";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

std::string TextViewText(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// The stop icon of the message boxes: a red disc with a white cross.
gboolean DrawStopIcon(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double w = gtk_widget_get_allocated_width(widget);
  const double h = gtk_widget_get_allocated_height(widget);
  const double r = std::min(w, h) / 2 - 1;
  cairo_arc(cr, w / 2, h / 2, r, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.80, 0.10, 0.10);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, r / 3.5);
  const double d = r / 2.2;
  cairo_move_to(cr, w / 2 - d, h / 2 - d);
  cairo_line_to(cr, w / 2 + d, h / 2 + d);
  cairo_move_to(cr, w / 2 + d, h / 2 - d);
  cairo_line_to(cr, w / 2 - d, h / 2 + d);
  cairo_stroke(cr);
  return FALSE;
}

// GTK_CSD=1 asks for title bars drawn by GTK itself; GTK gives them only on
// a composited screen, so the helper draws one of its own everywhere else
// (for example on a bare X server, where nothing else would show the title).
void Decorate(GtkWindow* window, const std::string& title) {
  const char* csd = std::getenv("GTK_CSD");
  if (csd == nullptr || std::string_view(csd) != "1") return;
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":close");
  gtk_widget_show(bar);
  gtk_window_set_titlebar(window, bar);
}

class GtkDialogView {
 public:
  GtkDialogView(DialogModel& model, const RunOptions& options)
      : model_(model), options_(options), picker_(dynamic_cast<ui::CertPickerModel*>(&model)) {}

  ~GtkDialogView() {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (owner_ != nullptr) g_object_unref(owner_);
  }

  bool Run() {
    if (model_.resource() != nullptr) {
      Build();
    }
    AfterAction();
    if (options_.hook && !stack_.empty()) {
      g_signal_connect(stack_.front(), "map-event", G_CALLBACK(&GtkDialogView::OnFirstMap), this);
    }
    if (model_.end() == ui::DialogEnd::kRunning) gtk_main();
    return hookOk_;
  }

 private:
  // --- building ---------------------------------------------------------

  void Build() {
    const ui::DialogResource& res = *model_.resource();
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
    topmost_ = res.topmost;
    if (topmost_) gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);

    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    pango_font_description_set_size(font, res.fontPoints * PANGO_SCALE);
    units_ = FitLabels(MeasureBaseUnits(window_, font), font);
    pango_font_description_free(font);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, units_.X(res.width), units_.Y(model_.height()));
    gtk_container_add(GTK_CONTAINER(window_), fixed);
    for (const Control& c : model_.controls()) {
      GtkWidget* w = BuildControl(c);
      gtk_widget_set_size_request(w, units_.X(c.rect.w), units_.Y(c.rect.h));
      gtk_fixed_put(GTK_FIXED(fixed), w, units_.X(c.rect.x), units_.Y(c.rect.y));
    }

    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkDialogView::OnDelete), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkDialogView::OnKey), this);
    g_signal_connect(window_, "realize", G_CALLBACK(&GtkDialogView::OnRealize), this);
    gtk_widget_show_all(window_);
    stack_.push_back(window_);
  }

  // TextExtent is the size `text` takes in the dialog font, wrapped as a
  // label wraps it at `width` pixels.
  PangoRectangle TextExtent(PangoFontDescription* font, const std::string& text, int width) {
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

  // FitLabels widens the dialog units until every label's text fits its
  // box. The resources were drawn for the platform's dialog font; the font
  // in use here is wider, so boxes measured from its average character alone
  // would cut off "用戶名(CommonName) :" and the like. The whole dialog grows
  // in proportion, so that nothing moves against anything else.
  BaseUnits FitLabels(BaseUnits units, PangoFontDescription* font) {
    const int widest = units.x * 2;
    for (; units.x <= widest; ++units.x) {
      bool fits = true;
      for (const Control& c : model_.controls()) {
        if (c.kind != ControlKind::kLabel || c.text.empty()) continue;
        const PangoRectangle r = TextExtent(font, c.text, units.X(c.rect.w));
        if (r.width > units.X(c.rect.w) || r.height > units.Y(c.rect.h)) {
          // A single line that is too tall needs taller units, not wider.
          if (TextExtent(font, "M", units.X(c.rect.w)).height > units.Y(c.rect.h)) {
            ++units.y;
          }
          fits = false;
          break;
        }
      }
      if (fits) break;
    }
    return units;
  }

  GtkWidget* BuildControl(const Control& c) {
    switch (c.kind) {
      case ControlKind::kDefaultButton:
      case ControlKind::kPushButton: {
        GtkWidget* b = gtk_button_new_with_label(c.text.c_str());
        Bind(b, c.id);
        g_signal_connect(b, "clicked", G_CALLBACK(&GtkDialogView::OnClicked), this);
        if (c.kind == ControlKind::kDefaultButton) {
          gtk_widget_set_can_default(b, TRUE);
          gtk_window_set_default(GTK_WINDOW(window_), b);
        }
        Remember(c.id, b);
        return b;
      }
      case ControlKind::kLabel: {
        GtkWidget* l = gtk_label_new(c.text.c_str());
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
          gtk_entry_set_max_length(GTK_ENTRY(e), static_cast<gint>(c.textLimit));
        }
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
    return gtk_label_new("");
  }

  GtkWidget* BuildList(const Control& c) {
    if (const auto* batch = dynamic_cast<const ui::BatchSignConfirmModel*>(&model_)) {
      GtkWidget* view = BuildBatchTextList(*batch, units_.X(c.rect.w));
      g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), "changed",
                       G_CALLBACK(&GtkDialogView::OnSelection), this);
      GtkWidget* frame = ListFrame(c, view);
      // A scroll bar that is always drawn: the user must see that more
      // texts follow than the list shows at once.
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(frame), GTK_POLICY_NEVER,
                                     GTK_POLICY_ALWAYS);
      gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(frame), FALSE);
      return frame;
    }
    GtkListStore* store = gtk_list_store_new(5, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                             G_TYPE_STRING, G_TYPE_STRING);
    if (picker_ != nullptr) {
      for (const ui::PickerRow& row : picker_->rows()) {
        GtkTreeIter it;
        gtk_list_store_append(store, &it);
        for (int col = 0; col < 5 && col < static_cast<int>(row.cells.size()); ++col) {
          gtk_list_store_set(store, &it, col, row.cells[static_cast<size_t>(col)].c_str(), -1);
        }
      }
    }
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    int col = 0;
    for (const ui::ListColumn& column : ui::PickerColumns()) {
      GtkCellRenderer* cell = gtk_cell_renderer_text_new();
      GtkTreeViewColumn* tc = gtk_tree_view_column_new_with_attributes(
          std::string(column.title).c_str(), cell, "text", col++, nullptr);
      gtk_tree_view_column_set_sizing(tc, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(tc, column.widthPx);
      gtk_tree_view_column_set_resizable(tc, TRUE);
      gtk_tree_view_append_column(GTK_TREE_VIEW(view), tc);
    }
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    gtk_tree_selection_set_mode(sel, GTK_SELECTION_SINGLE);
    if (picker_ != nullptr && picker_->selected() >= 0) {
      GtkTreePath* path = gtk_tree_path_new_from_indices(picker_->selected(), -1);
      gtk_tree_selection_select_path(sel, path);
      gtk_tree_path_free(path);
    }
    g_signal_connect(sel, "changed", G_CALLBACK(&GtkDialogView::OnSelection), this);
    return ListFrame(c, view);
  }

  // ListFrame puts a list into its scrolled frame and remembers it.
  GtkWidget* ListFrame(const Control& c, GtkWidget* view) {
    list_ = view;
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    Remember(c.id, view);
    frames_[c.id] = scroll;
    return scroll;
  }

  // Clipped puts a widget in a box of exactly its rectangle, as static text
  // is: it wraps at the rectangle's width and what does not fit is cut off.
  // (Placed directly, a wrapping label would ask for the height of its
  // narrowest form and stretch the dialog.)
  static GtkWidget* Clipped(GtkWidget* child) {
    GtkWidget* box = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(box), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(box), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(box), child);
    if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(box)); GTK_IS_VIEWPORT(viewport)) {
      gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    }
    return box;
  }

  void Bind(GtkWidget* w, int id) { g_object_set_data(G_OBJECT(w), "fw-id", GINT_TO_POINTER(id)); }
  void Remember(int id, GtkWidget* w) {
    if (id != ui::kIdStatic) widgets_[id] = w;
  }
  static int IdOf(gpointer object) {
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(object), "fw-id"));
  }

  // --- model -> widgets -------------------------------------------------

  void Sync() {
    syncing_ = true;
    for (const Control& c : model_.controls()) {
      auto it = widgets_.find(c.id);
      if (c.id == ui::kIdStatic || it == widgets_.end()) continue;
      GtkWidget* w = it->second;
      GtkWidget* outer = frames_.count(c.id) != 0 ? frames_[c.id] : w;
      gtk_widget_set_sensitive(outer, c.enabled);
      gtk_widget_set_visible(outer, c.visible);
      if (GTK_IS_ENTRY(w)) {
        if (c.text != gtk_entry_get_text(GTK_ENTRY(w)))
          gtk_entry_set_text(GTK_ENTRY(w), c.text.c_str());
      } else if (GTK_IS_TEXT_VIEW(w)) {
        std::string shown = TextViewText(GTK_TEXT_VIEW(w));
        if (shown != c.text) {
          gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), c.text.c_str(), -1);
        }
      } else if (GTK_IS_LABEL(w)) {
        if (c.text != gtk_label_get_text(GTK_LABEL(w)))
          gtk_label_set_text(GTK_LABEL(w), c.text.c_str());
      } else if (GTK_IS_BUTTON(w)) {
        if (c.text != gtk_button_get_label(GTK_BUTTON(w))) {
          gtk_button_set_label(GTK_BUTTON(w), c.text.c_str());
        }
      }
    }
    syncing_ = false;
  }

  // After every action: show what the model raised, then end when it ended.
  void AfterAction() {
    Sync();
    while (shownMessages_ < model_.messages().size()) {
      ShowMessage(model_.messages()[shownMessages_++]);
    }
    if (picker_ != nullptr) {
      if (std::optional<int> row = picker_->TakeViewRequest()) ShowViewer(*row);
    }
    if (model_.browser() && chooser_ == nullptr) ShowBrowser(*model_.browser());
    if (model_.end() != ui::DialogEnd::kRunning && !quitting_) {
      quitting_ = true;
      if (gtk_main_level() > 0) gtk_main_quit();
    }
  }

  GtkWindow* Top() const { return stack_.empty() ? nullptr : GTK_WINDOW(stack_.back()); }

  GtkWidget* NewChildWindow(const std::string& title) {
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

  // A message box: stop icon, the text, one OK button. It is modal; the
  // dialog stays open behind it.
  void ShowMessage(const ui::MessageBoxInfo& info) {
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
    gtk_widget_set_size_request(ok, units_.X(50), units_.Y(14));
    gtk_widget_set_halign(ok, GTK_ALIGN_CENTER);
    gtk_widget_set_can_default(ok, TRUE);
    g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_window_close), box);
    gtk_box_pack_start(GTK_BOX(outer), row, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(outer), ok, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(box), outer);
    gtk_window_set_default(GTK_WINDOW(box), ok);
    Popup(box);
    gtk_widget_grab_focus(ok);
  }

  // The certificate viewer "憑證內容": the row's fields, and the selected
  // field's value in full below them.
  void ShowViewer(int row) {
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
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(value), GTK_WRAP_CHAR);
    GtkWidget* valueScroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(valueScroll), GTK_SHADOW_IN);
    gtk_widget_set_size_request(valueScroll, -1, 110);
    gtk_container_add(GTK_CONTAINER(valueScroll), value);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), "changed",
                     G_CALLBACK(&GtkDialogView::OnViewerSelection), value);
    GtkWidget* ok = gtk_button_new_with_label("確定");
    gtk_widget_set_size_request(ok, units_.X(50), units_.Y(14));
    gtk_widget_set_halign(ok, GTK_ALIGN_END);
    g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_window_close), win);
    gtk_box_pack_start(GTK_BOX(outer), listScroll, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(outer), valueScroll, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), ok, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(win), outer);
    Popup(win);
    GtkTreePath* first = gtk_tree_path_new_first();
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), first);
    gtk_tree_path_free(first);
  }

  static void OnViewerSelection(GtkTreeSelection* sel, gpointer valueView) {
    GtkTreeModel* m = nullptr;
    GtkTreeIter it;
    gchar* text = nullptr;
    if (gtk_tree_selection_get_selected(sel, &m, &it)) gtk_tree_model_get(m, &it, 1, &text, -1);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(valueView)),
                             text != nullptr ? text : "", -1);
    g_free(text);
  }

  // Shows a child window above the others; closing it destroys it and
  // takes it off the stack.
  void Popup(GtkWidget* w) {
    g_signal_connect(w, "destroy", G_CALLBACK(&GtkDialogView::OnChildDestroyed), this);
    stack_.push_back(w);
    gtk_widget_show_all(w);
  }

  static void OnChildDestroyed(GtkWidget* w, gpointer self) {
    auto* v = static_cast<GtkDialogView*>(self);
    for (auto it = v->stack_.begin(); it != v->stack_.end(); ++it) {
      if (*it == w) {
        v->stack_.erase(it);
        break;
      }
    }
  }

  void ShowBrowser(const ui::BrowserRequest& request) {
    const bool folder = request.kind == ui::BrowserRequest::Kind::kFolder;
    chooser_ = gtk_file_chooser_dialog_new(
        request.title.c_str(), Top(),
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
        GTK_RESPONSE_CANCEL, folder ? "確定" : "開啟", GTK_RESPONSE_ACCEPT, nullptr);
    Decorate(GTK_WINDOW(chooser_), request.title);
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

  static void OnChooserResponse(GtkDialog* dialog, gint response, gpointer self) {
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
      v->model_.Choose(plat::FromHostPath(chosen));
    } else {
      v->model_.CancelBrowser();
    }
    v->AfterAction();
  }

  // --- widgets -> model -------------------------------------------------

  static void OnClicked(GtkButton* b, gpointer self) {
    auto* v = static_cast<GtkDialogView*>(self);
    v->model_.Click(IdOf(b));
    v->AfterAction();
  }

  static void OnEntryChanged(GtkEditable* e, gpointer self) {
    auto* v = static_cast<GtkDialogView*>(self);
    if (v->syncing_) return;
    v->model_.Type(IdOf(e), gtk_entry_get_text(GTK_ENTRY(e)));
    v->AfterAction();
  }

  static void OnBufferChanged(GtkTextBuffer* buffer, gpointer self) {
    auto* v = static_cast<GtkDialogView*>(self);
    if (v->syncing_) return;
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    v->model_.Type(IdOf(buffer), text != nullptr ? text : "");
    g_free(text);
    v->AfterAction();
  }

  static void OnSelection(GtkTreeSelection* sel, gpointer self) {
    auto* v = static_cast<GtkDialogView*>(self);
    GtkTreeModel* m = nullptr;
    GtkTreeIter it;
    int row = -1;
    if (gtk_tree_selection_get_selected(sel, &m, &it)) {
      GtkTreePath* path = gtk_tree_model_get_path(m, &it);
      row = gtk_tree_path_get_indices(path)[0];
      gtk_tree_path_free(path);
    }
    v->model_.SelectRow(row);
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* v = static_cast<GtkDialogView*>(self);
    v->model_.Close();
    v->AfterAction();
    return TRUE;  // the view destroys the window when the dialog has ended
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    auto* v = static_cast<GtkDialogView*>(self);
    v->model_.Close();
    v->AfterAction();
    return TRUE;
  }

  static void OnRealize(GtkWidget* w, gpointer self) {
    auto* v = static_cast<GtkDialogView*>(self);
    if (v->options_.ownerWindow == 0) return;
#ifdef GDK_WINDOWING_X11
    // Best effort: a window of another process can only be named by its id,
    // and only on X11.
    GdkDisplay* display = gtk_widget_get_display(w);
    if (!GDK_IS_X11_DISPLAY(display)) return;
    GdkWindow* owner = gdk_x11_window_foreign_new_for_display(
        display, static_cast<Window>(v->options_.ownerWindow));
    if (owner == nullptr) return;
    gdk_window_set_transient_for(gtk_widget_get_window(w), owner);
    v->owner_ = owner;
#else
    (void)w;
#endif
  }

  // --- the test hook ----------------------------------------------------

  // The hook starts once the first window is on the screen and drawn.
  static gboolean OnFirstMap(GtkWidget* w, GdkEvent*, gpointer self) {
    g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(&GtkDialogView::OnFirstMap),
                                         self);
    g_timeout_add(300, &GtkDialogView::HookStep, self);
    return FALSE;
  }

  // Each step schedules the next one before it acts, so that the hook goes
  // on while an action's own windows are up.
  static gboolean HookStep(gpointer self) {
    auto* v = static_cast<GtkDialogView*>(self);
    if (v->model_.end() != ui::DialogEnd::kRunning) return G_SOURCE_REMOVE;
    const std::vector<ui::ScriptAction>& actions = v->options_.hook->actions;
    if (v->hookNext_ >= actions.size()) return G_SOURCE_REMOVE;
    const ui::ScriptAction& a = actions[v->hookNext_++];
    const guint delay = a.op == ui::ScriptAction::Op::kWait ? static_cast<guint>(a.id) : 250;
    g_timeout_add(delay, &GtkDialogView::HookStep, v);
    std::string error;
    if (!v->HookAct(a, &error)) {
      std::fprintf(stderr, "fwcapi-dialogs: test hook line %d: %s\n", a.line, error.c_str());
      v->hookOk_ = false;
      v->quitting_ = true;
      gtk_main_quit();
    }
    return G_SOURCE_REMOVE;
  }

  bool HookAct(const ui::ScriptAction& a, std::string* error) {
    using Op = ui::ScriptAction::Op;
    GtkWindow* top = Top();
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
        if (childOnTop && GTK_WIDGET(top) != chooser_) {
          // A message box or the viewer is up: its OK button is what a click
          // on OK reaches.
          if (a.id != ui::kIdOk) return Fail(error, "a message box or the viewer is open");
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
          gtk_dialog_response(GTK_DIALOG(chooser_), GTK_RESPONSE_DELETE_EVENT);
        } else {
          gtk_window_close(top);
        }
        return true;
      case Op::kExpectMessage:
        if (!model_.messages().empty() &&
            ui::SameShownText(model_.messages().back().text, a.text)) {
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
        if (w != nullptr && gtk_widget_is_sensitive(w) == want && model_.IsEnabled(a.id) == want) {
          return true;
        }
        return Fail(error, "control " + std::to_string(a.id) + " is not as expected");
      }
    }
    return true;
  }

  // LabelsFit: every label's text, as GTK lays it out in its box, stays
  // inside the box (no line cut off at the bottom or the side).
  bool LabelsFit(std::string* error) {
    for (const auto& [label, box] : labels_) {
      GtkAllocation alloc;
      gtk_widget_get_allocation(box, &alloc);
      int w = 0, h = 0;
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

  static bool Fail(std::string* error, std::string what) {
    *error = std::move(what);
    return false;
  }

  // Saves the window as a PNG, its frame included when GTK draws one.
  static bool Shot(GtkWindow* top, const std::string& file, std::string* error) {
    if (top == nullptr) return Fail(error, "no window to take a picture of");
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(top));
    if (gw == nullptr) return Fail(error, "the window is not shown");
    gdk_display_sync(gdk_window_get_display(gw));
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    if (pixbuf == nullptr) return Fail(error, "the window cannot be read");
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(pixbuf);
    return saved || Fail(error, "cannot write " + file);
  }

  DialogModel& model_;
  const RunOptions& options_;
  ui::CertPickerModel* picker_;
  GtkWidget* window_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* chooser_ = nullptr;
  GdkWindow* owner_ = nullptr;
  BaseUnits units_;
  std::map<int, GtkWidget*> widgets_;
  std::map<int, GtkWidget*> frames_;
  std::vector<std::pair<GtkWidget*, GtkWidget*>> labels_;  // each label with its box
  std::vector<GtkWidget*> stack_;
  size_t shownMessages_ = 0;
  size_t hookNext_ = 0;
  std::optional<std::string> hookChoice_;
  bool syncing_ = false;
  bool topmost_ = false;
  bool quitting_ = false;
  bool hookOk_ = true;
};

}  // namespace

bool RunGtkDialog(ui::DialogModel& model, const RunOptions& options) {
  GtkDialogView view(model, options);
  return view.Run();
}

}  // namespace fw::dialogs
