// Modal dialogs of the system, built from the dialog templates of the module
// that holds this code and driven by a controller that knows nothing of the
// system: the dialog models of the Windows build run this way. Windows only.
//
// Texts in and out are UTF-8. Positions are dialog units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret_text.h"

namespace fw::plat {

enum class DialogEvent {
  kClicked,      // a button was pressed (Enter and Esc press 1 and 2)
  kChanged,      // the user changed an edit field's text
  kClose,        // the close box
  kRowSelected,  // the selection of a list changed
  kTimer,        // the timer StartTimer set ran out (once)
};

// FileBrowserOptions describe the system's Open dialog.
struct FileBrowserOptions {
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;  // name, "*.a;*.b"
  std::string startFolder;                                   // empty: the system's default
  std::string defaultExt;
  unsigned flags = 0;  // OFN_* bits
};

// ShowOpenFileBrowser runs the Open dialog owned by `owner` (a window
// handle, 0 none); the chosen full path, or nullopt when cancelled.
std::optional<std::string> ShowOpenFileBrowser(uintptr_t owner, const FileBrowserOptions& options);
// ShowFolderBrowser runs the shell's folder browser rooted at the desktop,
// owned by `owner`, with `text` above the tree; the folder, or nullopt.
std::optional<std::string> ShowFolderBrowser(uintptr_t owner, std::string_view text);
// ShowMessageBox shows a message box with an OK button and the stop icon
// (`stop`) or the information icon, owned by `owner`.
void ShowMessageBox(uintptr_t owner, std::string_view title, std::string_view text, bool stop);

// ShowCertificateViewer shows the system's certificate viewer on the
// certificate `der`, owned by `owner`, titled `title`; false when the system
// has no viewer or cannot read the certificate.
bool ShowCertificateViewer(uintptr_t owner, std::string_view der, std::string_view title);

// DialogWindow is a running dialog, as its controller sees it.
class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  virtual uintptr_t handle() const = 0;
  virtual bool Has(int id) const = 0;
  // Text is what a control shows; it may be a password, so it wipes itself.
  virtual SecretText Text(int id) const = 0;
  // SetText changes a control's text without a kChanged event.
  virtual void SetText(int id, std::string_view text) = 0;
  // TypeText replaces an edit field's text as the user would (kChanged
  // follows); for the test hook.
  virtual void TypeText(int id, std::string_view text) = 0;
  virtual bool IsEnabled(int id) const = 0;
  virtual void Enable(int id, bool enabled) = 0;
  virtual bool IsVisible(int id) const = 0;
  virtual void Show(int id, bool visible) = 0;
  virtual bool IsReadOnly(int id) const = 0;
  virtual void SetReadOnly(int id, bool readOnly) = 0;
  // LimitText sets the characters the user may type (0: no limit).
  virtual void LimitText(int id, size_t chars) = 0;
  // AddLabel adds a static text control that the template does not have.
  virtual void AddLabel(int id, int x, int y, int w, int h, std::string_view text) = 0;
  // SetHeight makes the dialog's client area `dlu` dialog units high.
  virtual void SetHeight(int dlu) = 0;
  // List views: columns (widths in pixels), rows, the selected row (-1
  // none).
  virtual void AddColumn(int id, std::string_view title, int widthPx) = 0;
  virtual void AddRow(int id, const std::vector<std::string>& cells) = 0;
  virtual void SelectRow(int id, int row) = 0;
  virtual int SelectedRow(int id) const = 0;
  // RowText is what a list shows in one cell ("" when there is none).
  virtual std::string RowText(int id, int row, int column) const = 0;
  // Capture draws the window as it is on the screen into `rgb` (three bytes
  // a pixel, rows top to bottom); false when it cannot.
  virtual bool Capture(std::vector<uint8_t>* rgb, int* width, int* height) const = 0;
  // Press clicks a button as the user would (nothing when it is disabled).
  virtual void Press(int id) = 0;
  // CloseBox closes the window as its close box does.
  virtual void CloseBox() = 0;
  // StartTimer asks for one kTimer event after `ms` milliseconds.
  virtual void StartTimer(uint32_t ms) = 0;
  // End ends the dialog; RunResourceDialog returns `result` (above 0).
  virtual void End(int result) = 0;
};

class DialogController {
 public:
  virtual ~DialogController() = default;
  virtual void OnInit(DialogWindow& window) = 0;
  virtual void OnEvent(DialogWindow& window, DialogEvent event, int id) = 0;
};

// RunResourceDialog shows the dialog template `resourceId` of this module
// modally, owned by `owner` (0: none), and runs it until the controller ends
// it. Returns the controller's result, or -1 when the dialog cannot be
// created (the last error says why).
int RunResourceDialog(int resourceId, uintptr_t owner, DialogController& controller);

}  // namespace fw::plat
