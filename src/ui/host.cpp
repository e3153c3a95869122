/*
 * Chooses, from environment variables, where a dialog is shown, and runs the helper program when
 * that is the choice. OpenDialogHost yields a host or null. The helper's host starts one child
 * process for each request, sends it the encoded message, and decodes what comes back. A null host
 * and an empty result mean the same to a caller: the dialog was not shown.
 */
#include "ui/host.h"

#include <cstdio>
#include <cstdlib>

#include "platform/host/host.h"
#include "platform/host/process.h"
#include "ui/text.h"

namespace fw::ui {

namespace {

// A reply is a few texts; a megabyte is far more than any dialog returns.
constexpr size_t kMaxReplyBytes = 1u << 20;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

class HelperHost final : public DialogHost {
 public:
  explicit HelperHost(std::string helper) : helper_(std::move(helper)) {}

  // The command line carries only the descriptor number; the request, which may hold passwords,
  // goes over the channel. Both encoded strings are wiped here because they lie outside any
  // Message, whose destructor would wipe its own values.
  std::optional<Message> Run(const Message& request) override {
    plat::ChildProcess child;
    if (!child.Start(helper_, {"--channel-fd=" + std::to_string(plat::kChildChannelFd)})) {
      return std::nullopt;
    }
    std::string bytes = request.Encode();
    const bool sent = child.Send(bytes);
    WipeString(bytes);
    child.CloseSend();
    if (!sent) return std::nullopt;
    std::string reply;
    const bool received = child.ReceiveAll(&reply, kMaxReplyBytes);
    child.Wait();
    std::optional<Message> answer = received ? Message::Decode(reply) : std::nullopt;
    WipeString(reply);
    return answer;
  }

 private:
  std::string helper_;
};

}  // namespace

// A forced path that is not executable gives an empty result, with no fallback to the search. For
// a module /opt/x/lib/m.so the candidates are /opt/x/lib/fwcapi-dialogs, then
// /opt/x/bin/fwcapi-dialogs.
std::string FindDialogHelper() {
  const std::string forced = Env("FWCAPI_DIALOGS_HELPER");
  if (!forced.empty()) return plat::IsExecutableFile(forced) ? forced : std::string();
  // Any object of this library finds the module it was linked into.
  static const char kAnchor = 0;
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
  if (choice.rfind("script:", 0) == 0) return OpenScriptHost(choice.substr(7));
  if (choice == "gtk" || choice.empty()) {
    // Only the unset choice looks for a display; an explicit "gtk" goes straight to the helper.
    if (choice.empty() && Env("DISPLAY").empty() && Env("WAYLAND_DISPLAY").empty()) return nullptr;
    std::string helper = FindDialogHelper();
    if (helper.empty()) return nullptr;
    return std::make_unique<HelperHost>(std::move(helper));
  }
  return nullptr;
}

}  // namespace fw::ui
