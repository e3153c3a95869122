/*
 * Runs a dialog resource as a modal Win32 dialog driven by a DialogController, and shows the
 * system's file, folder, message and certificate dialogs. RunResourceDialog hands a Window to
 * DialogProc, which stores its pointer at WM_INITDIALOG and then turns messages into DialogEvents
 * for the controller. The controller acts back on the controls through the Window's overrides;
 * text is UTF-8 on its side and UTF-16 towards the system. Two fields gate the events: silent_
 * drops those caused by the Window's own changes, and ended_ drops those that arrive after End.
 */
#include "platform/host/win/dialog_window.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/core/secure_bytes.h"
#include "platform/core/win/windows_internal.h"
// The common controls and dialogs need the system's types first.
#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>
#include <wincrypt.h>

namespace fw::plat {
namespace {

// Releases of the system's drawing and library objects, for unique_ptr.
struct ScreenDcRelease {
  void operator()(HDC dc) const { ::ReleaseDC(nullptr, dc); }
};
struct DcDelete {
  void operator()(HDC dc) const { ::DeleteDC(dc); }
};
struct GdiObjectDelete {
  void operator()(HBITMAP object) const { ::DeleteObject(object); }
};
struct CertContextFree {
  void operator()(const CERT_CONTEXT* cert) const { ::CertFreeCertificateContext(cert); }
};
struct LibraryFree {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};

// Selection puts an object into a drawing context and the previous one
// back when it ends.
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(::SelectObject(dc, object)) {}
  ~Selection() { ::SelectObject(dc_, old_); }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// wchar_t has 16 bits on Windows, so copying unit by unit keeps surrogate pairs intact.
std::wstring WideText(std::string_view utf8) {
  const std::u16string w = Utf8ToWide(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string Utf8(const wchar_t* text, size_t length) {
  return WideToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

HWND AsWindow(uintptr_t h) { return reinterpret_cast<HWND>(h); }

// Looks the module up by an address inside it, so code linked into a DLL gets that DLL, whose
// resources it needs, and not the program. The reference count is left unchanged, so the result
// must not be freed.
HINSTANCE ThisModule() {
  static const char kAnchor = 0;
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&kAnchor), &module);
  return module;
}

class Window final : public DialogWindow {
 public:
  explicit Window(DialogController& controller) : controller_(controller) {}

  void Attach(HWND hwnd) { hwnd_ = hwnd; }
  // Dispatch hands an event to the controller; nothing the controller
  // throws may cross the system's callback.
  void Dispatch(DialogEvent event, int id) {
    // Events stopped here are lost, not queued for later.
    if (silent_ > 0 || ended_) return;
    try {
      controller_.OnEvent(*this, event, id);
    } catch (...) {
      End(-1);
    }
  }
  // A controller may call End from OnInit; the system then destroys the dialog without showing it.
  void Init() {
    try {
      controller_.OnInit(*this);
    } catch (...) {
      End(-1);
    }
  }

  uintptr_t handle() const override { return reinterpret_cast<uintptr_t>(hwnd_); }
  bool Has(int id) const override { return Item(id) != nullptr; }

  SecretText Text(int id) const override {
    HWND item = Item(id);
    if (item == nullptr) return {};
    // The length leaves out the closing NUL, hence the extra place below. It may also be larger
    // than the real text, so the result is cut to the count that GetWindowTextW returns.
    const int length = ::GetWindowTextLengthW(item);
    std::vector<wchar_t, WipingAllocator<wchar_t>> buffer(static_cast<size_t>(length) + 1);
    const int got = ::GetWindowTextW(item, buffer.data(), length + 1);
    return SecretFromWide(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()),
                                              static_cast<size_t>(got > 0 ? got : 0)),
                          kCpUtf8);
  }

  void SetText(int id, std::string_view text) override {
    // An edit field sends EN_CHANGE from inside the call below, so raising the count around it is
    // enough to keep the controller from seeing its own change.
    ++silent_;
    ::SetDlgItemTextW(hwnd_, id, WideText(text).c_str());
    --silent_;
  }
  // Unlike SetText, this leaves silent_ alone: the controller's OnEvent can run with kChanged
  // before this call returns.
  void TypeText(int id, std::string_view text) override {
    // As typing over the selected whole text: the field's limit holds, and
    // every edit field reports the change (a multi-line one says nothing of
    // a text set from outside).
    HWND item = Item(id);
    if (item == nullptr) return;
    ::SendMessageW(item, EM_SETSEL, 0, -1);
    ::SendMessageW(item, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(WideText(text).c_str()));
  }
  bool IsEnabled(int id) const override {
    HWND item = Item(id);
    return item != nullptr && ::IsWindowEnabled(item);
  }
  void Enable(int id, bool enabled) override {
    if (HWND item = Item(id)) ::EnableWindow(item, enabled ? TRUE : FALSE);
  }
  // IsWindowVisible also looks at the parents, so this is false for a control while the dialog
  // itself is still hidden, whatever Show did to it.
  bool IsVisible(int id) const override {
    HWND item = Item(id);
    return item != nullptr && ::IsWindowVisible(item);
  }
  void Show(int id, bool visible) override {
    if (HWND item = Item(id)) ::ShowWindow(item, visible ? SW_SHOWNA : SW_HIDE);
  }
  bool IsReadOnly(int id) const override {
    HWND item = Item(id);
    // This style bit has its read-only meaning for edit fields alone; other control classes use
    // the same bit for something else.
    return item != nullptr && (::GetWindowLongW(item, GWL_STYLE) & ES_READONLY) != 0;
  }
  void SetReadOnly(int id, bool readOnly) override {
    if (HWND item = Item(id)) ::SendMessageW(item, EM_SETREADONLY, readOnly ? TRUE : FALSE, 0);
  }
  void LimitText(int id, size_t chars) override {
    // The limit counts UTF-16 units, and 0 means the control's own maximum. It binds typing and
    // TypeText, but neither cuts text already there nor holds for SetText.
    if (HWND item = Item(id)) ::SendMessageW(item, EM_SETLIMITTEXT, chars, 0);
  }

  void AddLabel(int id, int x, int y, int w, int h, std::string_view text) override {
    // Position and size come in dialog units. Both corners are converted to pixels, and the size
    // is then taken from their difference.
    RECT r{x, y, x + w, y + h};
    ::MapDialogRect(hwnd_, &r);
    HWND label = ::CreateWindowExW(
        0, L"STATIC", WideText(text).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, r.left, r.top,
        r.right - r.left, r.bottom - r.top, hwnd_,
        reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), ThisModule(), nullptr);
    // A new control starts with the system font, so it is given the dialog's own to match its
    // neighbours.
    if (label != nullptr)
      ::SendMessageW(label, WM_SETFONT, ::SendMessageW(hwnd_, WM_GETFONT, 0, 0), FALSE);
  }

  void SetHeight(int dlu) override {
    RECT wanted{0, 0, 0, dlu};
    ::MapDialogRect(hwnd_, &wanted);
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    // The client width is kept and only the height changes; the frame is then added around it. If
    // 100 units map to 200 pixels and the frame takes 31 above and 8 below, the rectangle runs
    // from -31 to 208, which makes the window 239 high.
    RECT outer{0, 0, client.right, wanted.bottom};
    ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongW(hwnd_, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(hwnd_, GWL_EXSTYLE)));
    ::SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void AddColumn(int id, std::string_view title, int widthPx) override {
    HWND list = Item(id);
    if (list == nullptr) return;
    HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    // The present number of columns is the next free index, so columns appear in the order they
    // are added. The width is in pixels, not dialog units.
    const int index =
        header != nullptr ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    std::wstring text = WideText(title);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = widthPx;
    column.pszText = text.data();
    // Ties the column to the cell of the same index in AddRow; column 0 shows the item's own text.
    column.iSubItem = index;
    ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(&column));
  }

  void AddRow(int id, const std::vector<std::string>& cells) override {
    HWND list = Item(id);
    if (list == nullptr || cells.empty()) return;
    ++silent_;
    std::wstring first = WideText(cells[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // Asks for a place after the last row. A sorting list may choose another one, so the other
    // cells go to the index that the insertion returns.
    item.iItem = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = first.data();
    const int row =
        static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    // A row that cannot be inserted gets none of its other columns.
    for (size_t c = 1; row >= 0 && c < cells.size(); ++c) {
      std::wstring text = WideText(cells[c]);
      LVITEMW sub{};
      sub.iSubItem = static_cast<int>(c);
      sub.pszText = text.data();
      ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&sub));
    }
    --silent_;
  }

  // Makes `row` the only selected row, or clears the selection when it is negative. The controller
  // gets no kRowSelected for this.
  void SelectRow(int id, int row) override {
    HWND list = Item(id);
    if (list == nullptr) return;
    ++silent_;
    LVITEMW clear{};
    // The mask names the bits to change and the state stays 0, so both are cleared; the index -1
    // below applies this to all rows.
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(&clear));
    if (row >= 0) {
      LVITEMW set{};
      set.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      set.state = LVIS_SELECTED | LVIS_FOCUSED;
      ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&set));
    }
    --silent_;
  }

  // The search starts before the first row, so with several rows selected the topmost is returned,
  // and -1 with none.
  int SelectedRow(int id) const override {
    HWND list = Item(id);
    if (list == nullptr) return -1;
    return static_cast<int>(
        ::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }

  std::string RowText(int id, int row, int column) const override {
    HWND list = Item(id);
    if (list == nullptr || row < 0) return {};
    wchar_t buffer[1024] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 1024;
    const auto n = static_cast<size_t>(::SendMessageW(
        list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
    // One of the 1024 places belongs to the NUL, so a longer cell comes back cut to 1023 units.
    return Utf8(buffer, std::min<size_t>(n, 1023));
  }

  // Copies the window's rectangle from the screen, frame included, so whatever covers the window
  // is in the picture too. The outputs are written only on success.
  bool Capture(std::vector<uint8_t>* rgb, int* width, int* height) const override {
    RECT r{};
    if (!::GetWindowRect(hwnd_, &r)) return false;
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    // Owned on every path, and let go in the order the system wants: the
    // bitmap leaves the memory context before either is deleted.
    const std::unique_ptr<std::remove_pointer_t<HDC>, ScreenDcRelease> screen(::GetDC(nullptr));
    const std::unique_ptr<std::remove_pointer_t<HDC>, DcDelete> memory(
        ::CreateCompatibleDC(screen.get()));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top row first
    info.bmiHeader.biPlanes = 1;
    // Bitmap rows are padded to a multiple of 4 bytes; with 4 bytes a pixel there is no padding,
    // so the loop below can run through all rows as one array.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDelete> bitmap(
        ::CreateDIBSection(memory.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (bitmap == nullptr) return false;
    const Selection selected(memory.get(), bitmap.get());
    ::UpdateWindow(hwnd_);
    const bool ok =
        ::BitBlt(memory.get(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY) != FALSE;
    ::GdiFlush();
    if (ok) {
      rgb->resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
      const auto* p = static_cast<const uint8_t*>(bits);
      // The system stores blue, green, red and an unused byte. For pixel 1, bytes 6, 5 and 4
      // become output bytes 3, 4 and 5.
      for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); ++i) {
        (*rgb)[3 * i] = p[4 * i + 2];
        (*rgb)[3 * i + 1] = p[4 * i + 1];
        (*rgb)[3 * i + 2] = p[4 * i];
      }
      *width = w;
      *height = h;
    }
    return ok;
  }

  void Press(int id) override {
    HWND item = Item(id);
    // BM_CLICK makes the button send BN_CLICKED, so the press takes the same way through
    // DialogProc as a user's. The check refuses a press that a user could not make.
    if (item != nullptr && ::IsWindowEnabled(item)) ::SendMessageW(item, BM_CLICK, 0, 0);
  }
  void CloseBox() override { ::SendMessageW(hwnd_, WM_CLOSE, 0, 0); }
  // The fixed timer id means that a second call restarts the running timer instead of adding one.
  void StartTimer(uint32_t ms) override { ::SetTimer(hwnd_, 1, ms, nullptr); }
  void End(int result) override {
    if (ended_) return;
    // Set before EndDialog, so messages that arrive while the dialog closes no longer reach the
    // controller. The first result wins; later calls do nothing.
    ended_ = true;
    ::EndDialog(hwnd_, result);
  }

 private:
  // Null before Attach or for an unknown id; callers then do nothing or return an empty value.
  HWND Item(int id) const { return hwnd_ != nullptr ? ::GetDlgItem(hwnd_, id) : nullptr; }

  DialogController& controller_;
  HWND hwnd_ = nullptr;
  // A count and not a flag, so that one silent change inside another does not turn events on again
  // too early.
  int silent_ = 0;
  bool ended_ = false;
};

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* window = reinterpret_cast<Window*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    // Attach must come before Init: without the window handle, no control call in OnInit would
    // find its control.
    window->Attach(hwnd);
    window->Init();
    return TRUE;
  }
  auto* window = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages, WM_SETFONT for one, arrive before WM_INITDIALOG, when no pointer is stored yet.
  if (window == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      // BN_CLICKED is 0, the code that the dialog manager also uses for the Escape key, so Escape
      // arrives as a click on IDCANCEL even without such a button.
      if (code == BN_CLICKED) window->Dispatch(DialogEvent::kClicked, id);
      if (code == EN_CHANGE) window->Dispatch(DialogEvent::kChanged, id);
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->code == LVN_ITEMCHANGED) {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        // The list reports other state changes too, such as focus; only a flip of the selected bit
        // counts. Moving from row 2 to row 5 gives two events, one for each row, so a handler
        // should ask SelectedRow for the outcome.
        if ((change->uChanged & LVIF_STATE) != 0 &&
            ((change->uOldState ^ change->uNewState) & LVIS_SELECTED) != 0) {
          window->Dispatch(DialogEvent::kRowSelected, static_cast<int>(header->idFrom));
        }
      }
      return FALSE;
    }
    case WM_TIMER:
      ::KillTimer(hwnd, wParam);
      // The timer is already stopped, so each StartTimer gives one event and the controller may
      // start it again from here.
      window->Dispatch(DialogEvent::kTimer, 0);
      return TRUE;
    case WM_CLOSE:
      // Nothing closes by itself here: the dialog stays open until the controller calls End.
      window->Dispatch(DialogEvent::kClose, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

// FilterText is the Open dialog's filter: pairs of NUL-ended texts, and one
// more NUL.
std::wstring FilterText(const FileBrowserOptions& options) {
  std::wstring filter;
  for (const auto& [name, patterns] : options.filters) {
    filter += WideText(name);
    // Appended as a character, because appending a literal would stop at its NUL and add nothing.
    // A filter Keys with *.key becomes Keys, NUL, *.key, NUL, and the last NUL ends the list.
    filter.push_back(L'\0');
    filter += WideText(patterns);
    filter.push_back(L'\0');
  }
  filter.push_back(L'\0');
  return filter;
}

}  // namespace

std::optional<std::string> ShowOpenFileBrowser(uintptr_t owner, const FileBrowserOptions& options) {
  // The buffer must begin with a NUL, since the dialog takes its content as the file name to start
  // with.
  std::vector<wchar_t> path(32768, L'\0');
  const std::wstring filter = FilterText(options);
  const std::wstring title = WideText(options.title);
  const std::wstring start = WideText(options.startFolder);
  // A default extension of "*.*" names none.
  std::string ext = options.defaultExt;
  // The system wants the extension without its dot: "*.txt" gives "txt", while "*.*" gives "*",
  // which is then dropped.
  if (ext.rfind("*.", 0) == 0) ext = ext.substr(2);
  const std::wstring defaultExt = ext == "*" ? std::wstring() : WideText(ext);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = AsWindow(owner);
  ofn.lpstrFilter = options.filters.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = static_cast<DWORD>(path.size());
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
  ofn.lpstrDefExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
  ofn.Flags = options.flags | OFN_EXPLORER;
  // False means cancelled as well as failed; the caller cannot tell the two apart.
  if (!::GetOpenFileNameW(&ofn)) return std::nullopt;
  return Utf8(path.data(), wcsnlen(path.data(), path.size()));
}

std::optional<std::string> ShowFolderBrowser(uintptr_t owner, std::string_view text) {
  // The shell's browser needs COM on this thread; a thread that has it
  // already keeps its own.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring caption = WideText(text);
  BROWSEINFOW info{};
  info.hwndOwner = AsWindow(owner);
  info.lpszTitle = caption.c_str();
  std::optional<std::string> chosen;
  if (PIDLIST_ABSOLUTE items = ::SHBrowseForFolderW(&info)) {
    wchar_t path[MAX_PATH + 1] = {};
    // A shell item without a place in the file system has no path, so the result stays empty as
    // after a cancel.
    if (::SHGetPathFromIDListW(items, path)) chosen = Utf8(path, wcsnlen(path, MAX_PATH));
    ::CoTaskMemFree(items);
  }
  // S_FALSE, for a thread that already had COM in this mode, counts as success and needs its
  // matching release; a failed call must not be released.
  if (SUCCEEDED(com)) ::CoUninitialize();
  return chosen;
}

void ShowMessageBox(uintptr_t owner, std::string_view title, std::string_view text, bool stop) {
  ::MessageBoxW(AsWindow(owner), WideText(text).c_str(), WideText(title).c_str(),
                MB_OK | (stop ? MB_ICONSTOP : MB_ICONINFORMATION));
}

bool ShowCertificateViewer(uintptr_t owner, std::string_view der, std::string_view title) {
  // The system takes the size as a DWORD, so a larger input is refused before the cast could
  // shorten it.
  if (der.empty() || der.size() > 0xFFFFFFFFu) return false;
  const std::unique_ptr<const CERT_CONTEXT, CertContextFree> cert(::CertCreateCertificateContext(
      X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size())));
  if (cert == nullptr) return false;
  // The viewer's library is a system library, looked up in the system
  // folder only.
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFree> ui(
      ::LoadLibraryExW(L"cryptui.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  using View = BOOL(WINAPI*)(DWORD, const void*, HWND, LPCWSTR, DWORD, void*);
  const auto view = ui != nullptr ? reinterpret_cast<View>(reinterpret_cast<void*>(
                                        ::GetProcAddress(ui.get(), "CryptUIDlgViewContext")))
                                  : nullptr;
  const std::wstring caption = WideText(title);
  constexpr DWORD kCertificateContext = 1;  // CERT_STORE_CERTIFICATE_CONTEXT
  return view != nullptr && view(kCertificateContext, cert.get(), AsWindow(owner), caption.c_str(),
                                 0, nullptr) != FALSE;
}

int RunResourceDialog(int resourceId, uintptr_t owner, DialogController& controller) {
  // Registers the control classes first; a template that uses a list view could not be created
  // otherwise.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  // It can live on the stack, because DialogBoxParamW returns only when the dialog is over.
  Window window(controller);
  const INT_PTR result =
      ::DialogBoxParamW(ThisModule(), MAKEINTRESOURCEW(resourceId), AsWindow(owner), DialogProc,
                        reinterpret_cast<LPARAM>(&window));
  // The system reports its own failures as 0 or -1. Both become -1, so a controller must end with
  // a positive result to be told apart from a failure.
  return result <= 0 ? -1 : static_cast<int>(result);
}

}  // namespace fw::plat
