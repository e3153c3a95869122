// The scripted host: answers from a file instead of a window, on every
// platform.
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "ui/dialog_request.h"
#include "ui/host.h"
#include "ui/script.h"
#include "ui/text.h"

namespace fw::ui {

namespace {

// The answer file is read once and then answered block by block, across
// dialogs and engines, for the life of the process (or until the variable
// names another file).
struct ScriptState {
  std::mutex mu;
  std::string file;
  bool loaded = false;
  std::vector<ScriptBlock> blocks;
  size_t next = 0;
};

ScriptState& Script() {
  static ScriptState state;
  return state;
}

// Answer files may hold passwords for the fields they fill.
void ClearBlocks(ScriptState& s) {
  for (ScriptBlock& b : s.blocks) {
    for (ScriptAction& a : b.actions) WipeString(a.text);
  }
  s.blocks.clear();
  s.next = 0;
}

class ScriptHost final : public DialogHost {
 public:
  explicit ScriptHost(std::string file) : file_(std::move(file)) {}

  std::optional<Message> Run(const Message& request) override {
    ScriptState& s = Script();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.loaded || s.file != file_) {
      s.file = file_;
      s.loaded = true;
      ClearBlocks(s);
      std::ifstream in(file_, std::ios::binary);
      std::ostringstream buffer;
      buffer << in.rdbuf();
      std::string text = buffer.str();
      std::string error;
      const bool parsed = in && ParseScript(text, &s.blocks, &error);
      WipeString(text);
      if (!parsed) {
        ClearBlocks(s);
        Report(in ? error : "cannot read the file");
        return std::nullopt;
      }
    }
    std::unique_ptr<DialogModel> model = ModelFromRequest(request);
    if (model == nullptr) return std::nullopt;
    const std::string dialog = DialogKey(*model);
    if (s.next >= s.blocks.size()) {
      Report("no answer left for dialog " + dialog);
      return std::nullopt;
    }
    const ScriptBlock& block = s.blocks[s.next];
    if (!BlockMatches(block, dialog)) {
      Report("line " + std::to_string(block.line) + ": the answer is for dialog " + block.dialog +
             ", dialog " + dialog + " opened");
      return std::nullopt;
    }
    ++s.next;
    std::string error;
    if (!PlayBlock(block, *model, &error)) {
      Report(error);
      return std::nullopt;
    }
    return ReplyFromModel(*model);
  }

 private:
  void Report(const std::string& what) const {
    // Automation needs to know why its dialog failed; nothing secret is in
    // these lines (they name lines of the file, never their values).
    std::fprintf(stderr, "fwcapi dialogs: %s: %s\n", file_.c_str(), what.c_str());
  }

  std::string file_;
};

}  // namespace

std::unique_ptr<DialogHost> OpenScriptHost(std::string file) {
  return std::make_unique<ScriptHost>(std::move(file));
}

void ResetScriptedAnswers() {
  ScriptState& s = Script();
  std::lock_guard<std::mutex> lock(s.mu);
  s.loaded = false;
  ClearBlocks(s);
}

}  // namespace fw::ui
