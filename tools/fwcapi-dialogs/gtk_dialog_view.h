// GtkDialogView: one dialog model drawn as a GTK window, fed the user's
// actions and, for tests, a script's. Its member functions live by dialog
// family: the window and its controls (gtk_dialog.cpp), the certificate list
// and viewer (gtk_cert_list.cpp), message boxes (gtk_message.cpp), the file
// and folder browser (gtk_browser.cpp) and the test hook (gtk_hook.cpp); the
// fonts and drawing they share are in gtk_look.cpp.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk_dialog.h"
#include "ui/dialog_model.h"
#include "ui/picker.h"

namespace fw::dialogs {

using ui::Control;
using ui::ControlKind;
using ui::DialogModel;

// Dialog units become pixels with the dialog font's average character width
// (over the 52 Latin letters) and height: x * width / 4, y * height / 8.
struct BaseUnits {
  int x = 8;
  int y = 16;
  int X(int dlu) const { return (dlu * x + 2) / 4; }
  int Y(int dlu) const { return (dlu * y + 4) / 8; }
};

// NearestFamily is the installed font family that comes nearest the
// resources' face ("Sans" when none of its list is installed).
std::string NearestFamily(std::string_view face);
BaseUnits MeasureBaseUnits(GtkWidget* widget, PangoFontDescription* font);
// ApplyCss makes `family` at `points` the font of every widget, with the
// compact paddings of the resources' controls.
void ApplyCss(const std::string& family, int points);
std::string TextViewText(GtkTextView* view);
// DrawStopIcon draws the stop icon of the message boxes: a red disc with a
// white cross.
gboolean DrawStopIcon(GtkWidget* widget, cairo_t* cr, gpointer);
// Decorate gives the window a title bar of its own when GTK_CSD=1 asks for
// one GTK would not draw (on a screen without compositing).
void Decorate(GtkWindow* window, const std::string& title);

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

  void Build();

  // TextExtent is the size `text` takes in the dialog font, wrapped as a
  // label wraps it at `width` pixels.
  PangoRectangle TextExtent(PangoFontDescription* font, const std::string& text, int width);

  // FitLabels widens the dialog units until every label's text fits its
  // box. The resources were drawn for the platform's dialog font; the font
  // in use here is wider, so boxes measured from its average character alone
  // would cut off "用戶名(CommonName) :" and the like. The whole dialog grows
  // in proportion, so that nothing moves against anything else.
  BaseUnits FitLabels(BaseUnits units, PangoFontDescription* font);

  GtkWidget* BuildControl(const Control& c);

  GtkWidget* BuildList(const Control& c);

  // ListFrame puts a list into its scrolled frame and remembers it.
  GtkWidget* ListFrame(const Control& c, GtkWidget* view);

  // Clipped puts a widget in a box of exactly its rectangle, as static text
  // is: it wraps at the rectangle's width and what does not fit is cut off.
  // (Placed directly, a wrapping label would ask for the height of its
  // narrowest form and stretch the dialog.)
  static GtkWidget* Clipped(GtkWidget* child);

  void Bind(GtkWidget* w, int id) { g_object_set_data(G_OBJECT(w), "fw-id", GINT_TO_POINTER(id)); }
  void Remember(int id, GtkWidget* w);
  static int IdOf(gpointer object);

  // --- model -> widgets -------------------------------------------------

  void Sync();

  // After every action: show what the model raised, then end when it ended.
  void AfterAction();

  GtkWindow* Top() const { return stack_.empty() ? nullptr : GTK_WINDOW(stack_.back()); }

  GtkWidget* NewChildWindow(const std::string& title);

  // A message box: stop icon, the text, one OK button. It is modal; the
  // dialog stays open behind it.
  void ShowMessage(const ui::MessageBoxInfo& info);

  // The certificate viewer "憑證內容": the row's fields, and the selected
  // field's value in full below them.
  void ShowViewer(int row);

  static void OnViewerSelection(GtkTreeSelection* sel, gpointer valueView);

  // Shows a child window above the others; closing it destroys it and
  // takes it off the stack.
  void Popup(GtkWidget* w);

  static void OnChildDestroyed(GtkWidget* w, gpointer self);

  void ShowBrowser(const ui::BrowserRequest& request);

  static void OnChooserResponse(GtkDialog* dialog, gint response, gpointer self);

  // --- widgets -> model -------------------------------------------------

  static void OnClicked(GtkButton* b, gpointer self);

  static void OnEntryChanged(GtkEditable* e, gpointer self);

  static void OnBufferChanged(GtkTextBuffer* buffer, gpointer self);

  static void OnSelection(GtkTreeSelection* sel, gpointer self);
  static gboolean OnListTooltip(GtkWidget* view, gint x, gint y, gboolean keyboard,
                                GtkTooltip* tooltip, gpointer self);
  static std::string LabelText(const Control& c);

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);

  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self);

  static void OnRealize(GtkWidget* w, gpointer self);

  // --- the test hook ----------------------------------------------------

  // The hook starts once the first window is on the screen and drawn.
  static gboolean OnFirstMap(GtkWidget* w, GdkEvent*, gpointer self);

  // Each step schedules the next one before it acts, so that the hook goes
  // on while an action's own windows are up.
  static gboolean HookStep(gpointer self);

  bool HookAct(const ui::ScriptAction& a, std::string* error);

  // LabelsFit: every label's text, as GTK lays it out in its box, stays
  // inside the box (no line cut off at the bottom or the side).
  bool LabelsFit(std::string* error);

  static bool Fail(std::string* error, std::string what);

  // Saves the window as a PNG, its frame included when GTK draws one.
  static bool Shot(GtkWindow* top, const std::string& file, std::string* error);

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

}  // namespace fw::dialogs
