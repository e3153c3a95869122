// The dialog hosts of the Windows build: the system's own modal dialogs from
// the library's resources (dialogs.rc), drawn in the caller's process and
// driven by the same models as every other host; or the scripted host.
//
// FWCAPI_DIALOGS_TEST_HOOK names a file of actions (docs/dialogs.md) that a
// window performs on its own controls once it is up, for tests: typing goes
// through the edit fields, clicks through the buttons, and what the test
// expects is read back from the controls. Message boxes and browsers are
// then answered by the hook instead of being shown; `shot FILE` saves the
// window as a PNG.
#include "ui/host.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/host/dialog_fs.h"
#include "platform/host/win/dialog_window.h"
#include "ui/dialog_request.h"
#include "ui/script.h"
#include "ui/text.h"

namespace fw::ui {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

plat::FileBrowserOptions BrowserOptions(const BrowserRequest& request) {
  plat::FileBrowserOptions options;
  options.title = request.title;
  for (const FileFilter& f : request.filters) {
    std::string patterns;
    for (const std::string& p : f.patterns) patterns += (patterns.empty() ? "" : ";") + p;
    options.filters.emplace_back(f.name, patterns);
  }
  options.startFolder = plat::ToHostPath(request.startFolder);
  options.defaultExt = request.defaultExt;
  options.flags = request.flags;
  return options;
}

// RunBrowser shows the browser a model opened and hands it the answer.
void RunBrowser(uintptr_t owner, DialogModel& model) {
  const BrowserRequest& request = *model.browser();
  const std::optional<std::string> chosen =
      request.kind == BrowserRequest::Kind::kFolder
          ? plat::ShowFolderBrowser(owner, request.title)
          : plat::ShowOpenFileBrowser(owner, BrowserOptions(request));
  if (chosen) {
    model.Choose(plat::FromHostPath(*chosen));
  } else {
    model.CancelBrowser();
  }
}

// WritePng saves an RGB picture as a PNG file whose image data is stored
// without compression (deflate's stored blocks): pictures for tests only.
bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
  static const std::array<uint32_t, 256> kCrc = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto put32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  };
  auto chunk = [&](const char* type, const std::string& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : body) crc = kCrc[(crc ^ b) & 0xFF] ^ (crc >> 8);
    png += body;
    put32(png, crc ^ 0xFFFFFFFFu);
  };
  std::string header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk("IHDR", header);
  std::string raw;
  const size_t row = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // no filter
    raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<size_t>(y) * row, row);
  }
  std::string z("\x78\x01", 2);
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n >= raw.size() ? '\1' : '\0');
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, at, n);
    if (raw.empty()) break;
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, b << 16 | a);
  chunk("IDAT", z);
  chunk("IEND", {});
  std::ofstream out(path, std::ios::binary);
  out << png;
  return static_cast<bool>(out);
}

bool IsEdit(ControlKind kind) {
  return kind == ControlKind::kPasswordEdit || kind == ControlKind::kLineEdit ||
         kind == ControlKind::kMultiLineEdit;
}

// ModelController keeps a window and its model in step: what the user does
// in the window goes to the model, and what the model then shows goes back
// into the window.
class ModelController final : public plat::DialogController {
 public:
  ModelController(DialogModel& model, std::optional<ScriptBlock> hook)
      : model_(model), picker_(dynamic_cast<CertPickerModel*>(&model)), hook_(std::move(hook)) {}

  bool hookOk() const { return hookOk_; }

  void OnInit(plat::DialogWindow& w) override {
    // Controls the template lacks: the line naming the web site.
    for (const Control& c : model_.controls()) {
      if (c.id != kIdStatic && !w.Has(c.id) && c.kind == ControlKind::kLabel) {
        w.AddLabel(c.id, c.rect.x, c.rect.y, c.rect.w, c.rect.h, c.text);
      }
    }
    if (model_.resource() != nullptr && model_.height() != model_.resource()->height) {
      w.SetHeight(model_.height());
    }
    if (picker_ != nullptr) {
      for (const ListColumn& column : PickerColumns()) {
        w.AddColumn(kIdCertList, column.title, column.widthPx);
      }
      for (const PickerRow& row : picker_->rows()) w.AddRow(kIdCertList, row.cells);
      w.SelectRow(kIdCertList, picker_->selected());
    }
    if (const auto* batch = dynamic_cast<const BatchSignConfirmModel*>(&model_)) {
      for (const ListColumn& column : BatchColumns()) {
        w.AddColumn(kIdBatchTexts, column.title, column.widthPx);
      }
      for (size_t r = 0; r < batch->contents().size(); ++r) {
        w.AddRow(kIdBatchTexts, {batch->RowNumber(r), batch->contents()[r]});
      }
    }
    Sync(w);
    if (hook_) w.StartTimer(300);
  }

  void OnEvent(plat::DialogWindow& w, plat::DialogEvent event, int id) override {
    switch (event) {
      case plat::DialogEvent::kChanged: {
        const SecretText typed = w.Text(id);
        model_.Type(id, typed.view());
        break;
      }
      case plat::DialogEvent::kClicked:
        model_.Click(id);
        break;
      case plat::DialogEvent::kClose:
        model_.Close();
        break;
      case plat::DialogEvent::kRowSelected:
        model_.SelectRow(w.SelectedRow(id));
        break;
      case plat::DialogEvent::kTimer:
        HookStep(w);
        return;
    }
    Settle(w);
  }

 private:
  // Settle shows what the model raised (message boxes, a browser, the
  // certificate viewer), puts its state into the window and ends the dialog
  // when the model has ended.
  void Settle(plat::DialogWindow& w) {
    for (bool again = true; again;) {
      again = false;
      for (; shownMessages_ < model_.messages().size(); ++shownMessages_) {
        const MessageBoxInfo& m = model_.messages()[shownMessages_];
        if (!hook_) plat::ShowMessageBox(w.handle(), m.title, m.text, true);
      }
      if (model_.browser() && !hook_) {
        RunBrowser(w.handle(), model_);
        again = true;
      }
      if (picker_ != nullptr) {
        if (const std::optional<int> row = picker_->TakeViewRequest()) {
          if (!hook_) ShowViewer(w, *row);
          again = true;
        }
      }
    }
    Sync(w);
    if (model_.end() != DialogEnd::kRunning) w.End(static_cast<int>(model_.end()));
  }

  // The viewer is the system's, on the row's certificate; without one (no
  // certificate given, or no viewer in the system) a box lists the row's
  // details, one "label: value" line each.
  void ShowViewer(plat::DialogWindow& w, int row) {
    if (row < 0 || static_cast<size_t>(row) >= picker_->rows().size()) return;
    const PickerRow& shown = picker_->rows()[static_cast<size_t>(row)];
    if (plat::ShowCertificateViewer(w.handle(), shown.der, kViewerTitle)) return;
    std::string text;
    for (const auto& [label, value] : shown.details) {
      text += label + ": " + value + "\r\n";
    }
    plat::ShowMessageBox(w.handle(), kViewerTitle, text, false);
  }

  void Sync(plat::DialogWindow& w) {
    for (const Control& c : model_.controls()) {
      if (c.id == kIdStatic || !w.Has(c.id) || c.kind == ControlKind::kListView) continue;
      // Only a text that differs is put back, so typing keeps its caret.
      if (w.Text(c.id).view() != c.text) w.SetText(c.id, c.text);
      if (w.IsEnabled(c.id) != c.enabled) w.Enable(c.id, c.enabled);
      if (w.IsVisible(c.id) != c.visible) w.Show(c.id, c.visible);
      if (IsEdit(c.kind)) {
        if (w.IsReadOnly(c.id) != c.readOnly) w.SetReadOnly(c.id, c.readOnly);
        w.LimitText(c.id, c.textLimit);
      }
    }
  }

  // HookStep performs the next action of the test hook and schedules the
  // one after it.
  void HookStep(plat::DialogWindow& w) {
    if (model_.end() != DialogEnd::kRunning) return;
    if (next_ >= hook_->actions.size()) {
      // A dialog still open after the last action closes as with its close
      // box.
      model_.CancelBrowser();
      w.CloseBox();
      return;
    }
    const ScriptAction& a = hook_->actions[next_++];
    std::string error;
    uint32_t delay = 50;
    if (a.op == ScriptAction::Op::kWait) delay = static_cast<uint32_t>(a.id);
    if (!HookAct(w, a, &error)) {
      std::fprintf(stderr, "fwcapi dialogs: test hook line %d: %s\n", a.line, error.c_str());
      hookOk_ = false;
      w.End(static_cast<int>(DialogEnd::kCancel));
      return;
    }
    if (model_.end() == DialogEnd::kRunning) w.StartTimer(delay);
  }

  bool HookAct(plat::DialogWindow& w, const ScriptAction& a, std::string* error) {
    using Op = ScriptAction::Op;
    const std::string control = "control " + std::to_string(a.id);
    switch (a.op) {
      case Op::kType:
        if (!w.Has(a.id) || !w.IsEnabled(a.id) || w.IsReadOnly(a.id)) {
          *error = control + " cannot be typed into";
          return false;
        }
        w.TypeText(a.id, a.text);
        return true;
      case Op::kClick:
        if (!w.Has(a.id) || !w.IsEnabled(a.id) || model_.browser()) {
          *error = "button " + std::to_string(a.id) + " cannot be pressed";
          return false;
        }
        w.Press(a.id);
        return true;
      case Op::kClose:
        w.CloseBox();
        return true;
      case Op::kChoose:
      case Op::kCancelBrowser: {
        const bool done = a.op == Op::kChoose ? model_.Choose(plat::FromHostPath(a.text))
                                              : model_.CancelBrowser();
        if (!done) *error = "no browser is open";
        if (done) Settle(w);
        return done;
      }
      case Op::kSelect: {
        const int list = ListId();
        if (list == 0) {
          *error = "no list to select in";
          return false;
        }
        w.SelectRow(list, a.id);
        // As the list reports it to its dialog.
        OnEvent(w, plat::DialogEvent::kRowSelected, list);
        return true;
      }
      case Op::kExpectRow: {
        // The model says what the row shows; the list must show it in one
        // of its columns.
        const std::optional<std::string> row = model_.ListRowText(a.id);
        const int list = ListId();
        bool shown = false;
        for (int column = 0; row && list != 0 && column < 5 && !shown; ++column) {
          shown = SameShownText(w.RowText(list, a.id, column), *row);
        }
        if (row && shown && SameShownText(*row, a.text)) return true;
        *error = "row " + std::to_string(a.id) +
                 (row ? " shows \"" + w.RowText(list, a.id, 0) + "\""
                      : std::string(" is not in a list"));
        return false;
      }
      case Op::kExpectMessage:
        if (model_.messages().empty() || !SameShownText(model_.messages().back().text, a.text)) {
          *error =
              "the last message box says \"" +
              (model_.messages().empty() ? std::string("(none)") : model_.messages().back().text) +
              "\"";
          return false;
        }
        return true;
      case Op::kExpectText: {
        const SecretText shown = w.Text(a.id);
        const Control* c = model_.Find(a.id);
        const bool secret = c != nullptr && c->kind == ControlKind::kPasswordEdit;
        if (secret ? shown.view() == a.text : SameShownText(shown.view(), a.text)) return true;
        *error = control + (secret ? std::string(" holds another password")
                                   : " shows \"" + shown.str() + "\"");
        return false;
      }
      case Op::kExpectEnabled:
        if (w.IsEnabled(a.id) == (a.text == "1")) return true;
        *error = control + (w.IsEnabled(a.id) ? " is enabled" : " is disabled");
        return false;
      case Op::kShot: {
        std::vector<uint8_t> rgb;
        int width = 0;
        int height = 0;
        if (w.Capture(&rgb, &width, &height) && WritePng(a.text, rgb, width, height)) return true;
        *error = "cannot save a picture of the window in " + a.text;
        return false;
      }
      case Op::kExpectFits:
      case Op::kWait:
        return true;  // label measures are the GTK helper's
    }
    return true;
  }

  // ListId is the dialog's list control, 0 when it has none.
  int ListId() const {
    for (const Control& c : model_.controls()) {
      if (c.kind == ControlKind::kListView) return c.id;
    }
    return 0;
  }

  DialogModel& model_;
  CertPickerModel* picker_;
  std::optional<ScriptBlock> hook_;
  size_t next_ = 0;
  size_t shownMessages_ = 0;
  bool hookOk_ = true;
};

// ReadHook reads the first block of the test hook's file, if one is named.
bool ReadHook(std::optional<ScriptBlock>* hook) {
  const std::string file = Env("FWCAPI_DIALOGS_TEST_HOOK");
  if (file.empty()) return true;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string script = text.str();
  std::vector<ScriptBlock> blocks;
  std::string error;
  const bool parsed = in && ParseScript(script, &blocks, &error) && !blocks.empty();
  WipeString(script);
  if (!parsed) {
    std::fprintf(stderr, "fwcapi dialogs: test hook %s: %s\n", file.c_str(),
                 error.empty() ? "no actions" : error.c_str());
    return false;
  }
  *hook = std::move(blocks.front());
  return true;
}

class WindowHost final : public DialogHost {
 public:
  std::optional<Message> Run(const Message& request) override {
    std::unique_ptr<DialogModel> model = ModelFromRequest(request);
    if (model == nullptr) return std::nullopt;
    const auto owner = static_cast<uintptr_t>(request.GetInt(key::kOwner, 0));
    if (model->resourceId() == 0) {
      // The bare open-file dialog is only the system's browser, unowned.
      while (model->browser()) RunBrowser(0, *model);
      return ReplyFromModel(*model);
    }
    std::optional<ScriptBlock> hook;
    if (!ReadHook(&hook)) return std::nullopt;
    ModelController controller(*model, std::move(hook));
    if (plat::RunResourceDialog(model->resourceId(), owner, controller) < 0 ||
        !controller.hookOk()) {
      return std::nullopt;
    }
    return ReplyFromModel(*model);
  }
};

}  // namespace

// Windows draws its dialogs itself; there is no helper program.
std::string FindDialogHelper() { return {}; }

std::unique_ptr<DialogHost> OpenDialogHost() {
  const std::string choice = Env("FWCAPI_DIALOGS");
  if (choice.rfind("script:", 0) == 0) return OpenScriptHost(choice.substr(7));
  if (choice == "window" || choice.empty()) return std::make_unique<WindowHost>();
  return nullptr;
}

}  // namespace fw::ui
