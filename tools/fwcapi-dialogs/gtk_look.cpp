/*
 * Gives the dialogs their look and their scale. A resource face is matched to an installed font,
 * that font is measured to give the pixel size of dialog units, and a style sheet applies it to
 * the widgets with paddings small enough for the resources' rectangles. The rest draws the stop
 * icon, reads text views and adds title bars. Nothing is kept here between calls; lasting effects
 * live in GTK's screen and window objects.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gtk_dialog_view.h"

namespace fw::dialogs {

namespace {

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

}  // namespace

// The wanted names form the outer loop, so the table's order decides and not the order Pango lists
// the fonts in. The face must match the table exactly, while family names ignore case; an unknown
// face gives "Sans".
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
          // Only the array is ours to free; the families in it belong to the font map.
          g_free(families);
          return found;
        }
      }
    }
  }
  g_free(families);
  return found;
}

BaseUnits MeasureBaseUnits(GtkWidget* widget, PangoFontDescription* font) {
  BaseUnits units;
  PangoContext* ctx = gtk_widget_get_pango_context(widget);
  PangoFontMetrics* metrics = pango_context_get_metrics(ctx, font, nullptr);
  // Pango measures in 1/PANGO_SCALE of a pixel; adding half of that rounds to nearest, so a height
  // of 17.5 pixels gives 18.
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
  // Averages the 52 letters with rounding in whole numbers: a width of 390 gives 390 / 26 = 15,
  // then (15 + 1) / 2 = 8 for an average of 7.5.
  units.x = (w / 26 + 1) / 2;
  // A unit of 0 would collapse every converted size to nothing.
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
  // The zero minimum sizes matter because a theme's own minimums could make a control larger than
  // its rectangle.
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference, so the provider outlives this one.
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
  // One pixel of margin keeps the disc's edge inside the widget. A 34x34 icon gets radius 16, a
  // cross about 4.6 wide and arms reaching about 7.3 from the centre along each axis.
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
  // The colon parts the left side from the right, so the close button stands alone on the right.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":close");
  gtk_widget_show(bar);
  // GTK expects a custom title bar before the window is realized, so this call has to come before
  // the window is shown.
  gtk_window_set_titlebar(window, bar);
}

}  // namespace fw::dialogs
