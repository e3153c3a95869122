/*
 * Decides from the environment who answers a dialog request and hands back the reply as a Message.
 * HelperHost starts a child process for each request and exchanges encoded messages with it, while
 * ScriptHost plays the next block of an answer file against a model built from the request. Hosts
 * are short-lived, since the launchers open one per dialog, so the script position is kept in one
 * process-wide ScriptState under a mutex. A null host or an empty reply both mean that no dialog
 * was shown.
 */
#include "ui/host.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/process.h"
#include "ui/dialog_request.h"
#include "ui/script.h"
#include "ui/text.h"

namespace fw::ui {

namespace {

// A reply is a few texts; a megabyte is far more than any dialog returns.
constexpr size_t kMaxReplyBytes = 1u << 20;

// An unset variable and an empty one look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// "/a/b" gives "/a" and "b" gives ".". "/b" gives an empty text, which still works because callers
// append a path that starts with a slash.
std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

class HelperHost final : public DialogHost {
 public:
  explicit HelperHost(std::string helper) : helper_(std::move(helper)) {}

  std::optional<Message> Run(const Message& request) override {
    plat::ChildProcess child;
    if (!child.Start(helper_, {"--channel-fd=" + std::to_string(plat::kChildChannelFd)})) {
      return std::nullopt;
    }
    // The encoded request may hold passwords, so it is wiped before the result of sending is
    // looked at.
    std::string bytes = request.Encode();
    const bool sent = child.Send(bytes);
    WipeString(bytes);
    child.CloseSend();
    if (!sent) return std::nullopt;
    std::string reply;
    const bool received = child.ReceiveAll(&reply, kMaxReplyBytes);
    child.Wait();
    // Decode copies the values into the Message, so the raw reply can be wiped straight after.
    std::optional<Message> answer = received ? Message::Decode(reply) : std::nullopt;
    WipeString(reply);
    return answer;
  }

 private:
  std::string helper_;
};

// The answer file is read once and then answered block by block, across
// dialogs and engines, for the life of the process (or until the variable
// names another file).
struct ScriptState {
  std::mutex mu;
  std::string file;
  bool loaded = false;
  std::vector<ScriptBlock> blocks;
  // Index of the first block not yet used; equal to blocks.size() when the script has run out.
  size_t next = 0;
};

ScriptState& Script() {
  static ScriptState state;
  return state;
}

// Answer files may hold passwords for the fields they fill.
void ClearBlocks(ScriptState& s) {
  // The texts are wiped first, because clear() alone would free them with their contents.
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
    // Held for the whole run, so dialogs opened on several threads take their blocks one after
    // another.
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
      // `in` is false here when the file could not be opened. An empty file still reaches
      // ParseScript.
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
    // A block for another dialog is reported but not used up, so it stays next in line.
    if (!BlockMatches(block, dialog)) {
      Report("line " + std::to_string(block.line) + ": the answer is for dialog " + block.dialog +
             ", dialog " + dialog + " opened");
      return std::nullopt;
    }
    // The block counts as used even if playing it fails below.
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

std::string FindDialogHelper() {
  // A forced path is final: if it is not executable, no other place is tried.
  const std::string forced = Env("FWCAPI_DIALOGS_HELPER");
  if (!forced.empty()) return plat::IsExecutableFile(forced) ? forced : std::string();
  // Any object of this library finds the module it was linked into.
  static const char kAnchor = 0;
  // For a module /opt/fw/lib/x.so the candidates are /opt/fw/lib/fwcapi-dialogs, then
  // /opt/fw/bin/fwcapi-dialogs.
  const std::string module = plat::ModulePathOf(&kAnchor);
  if (module.empty()) return {};
  const std::string dir = Directory(module);
  for (const std::string& candidate :
       {dir + "/fwcapi-dialogs", Directory(dir) + "/bin/fwcapi-dialogs"}) {
    if (plat::IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

std::unique_ptr<DialogHost> OpenDialogHost() {
  const std::string choice = Env("FWCAPI_DIALOGS");
  if (choice.rfind("script:", 0) == 0) return std::make_unique<ScriptHost>(choice.substr(7));
  if (choice == "gtk" || choice.empty()) {
    // The display check applies only to the default choice; an explicit "gtk" goes straight to
    // looking for the helper.
    if (choice.empty() && Env("DISPLAY").empty() && Env("WAYLAND_DISPLAY").empty()) return nullptr;
    std::string helper = FindDialogHelper();
    if (helper.empty()) return nullptr;
    return std::make_unique<HelperHost>(std::move(helper));
  }
  return nullptr;
}

void ResetScriptedAnswers() {
  ScriptState& s = Script();
  std::lock_guard<std::mutex> lock(s.mu);
  // Clearing `loaded` forces a new read even though the file name is unchanged.
  s.loaded = false;
  ClearBlocks(s);
}

}  // namespace fw::ui
