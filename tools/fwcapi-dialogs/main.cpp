// fwcapi-dialogs: shows one dialog of the library in a GTK window.
//
// The library starts this program for each dialog, with one end of a socket
// as descriptor 3 ("--channel-fd=3"). It reads the dialog request from there
// until end of file, shows the dialog modally, and writes the reply back.
// Nothing else is read: passwords come over the channel only, never from the
// command line or the environment, and are wiped once used. No reply at all
// (for example without a display) tells the library that the dialog could not
// be created.
//
// FWCAPI_DIALOGS_TEST_HOOK names a file of actions (docs/dialogs.md) that the
// program performs on its own widgets once the window is up, for tests.
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gtk_dialog.h"
#include "platform/host/host.h"
#include "platform/host/process.h"
#include "ui/dialog_request.h"
#include "ui/message.h"
#include "ui/script.h"
#include "ui/text.h"

#if defined(__SANITIZE_ADDRESS__)
// GTK, GLib, fontconfig and their kin keep caches for the life of the
// process; under LeakSanitizer they would drown our own findings.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libharfbuzz.so\nleak:libX11.so\nleak:libatk\nleak:libgdk_pixbuf\n";
}
#endif

namespace {

constexpr size_t kMaxRequestBytes = 16u << 20;

bool ReadHook(fw::dialogs::RunOptions* options) {
  const char* file = std::getenv("FWCAPI_DIALOGS_TEST_HOOK");
  if (file == nullptr || *file == '\0') return true;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<fw::ui::ScriptBlock> blocks;
  std::string error;
  if (!in || !fw::ui::ParseScript(text.str(), &blocks, &error) || blocks.empty()) {
    std::fprintf(stderr, "fwcapi-dialogs: test hook %s: %s\n", file,
                 error.empty() ? "no actions" : error.c_str());
    return false;
  }
  options->hook = std::move(blocks.front());
  return true;
}

// The dialogs speak Traditional Chinese, and so must GTK's own words in the
// file and folder choosers (its translations follow the locale): the helper
// runs in zh_TW.UTF-8 whenever the machine has that locale.
void UseDialogLocale() {
  constexpr const char* kLocale = "zh_TW.UTF-8";
  if (locale_t probe = newlocale(LC_ALL_MASK, kLocale, nullptr)) {
    freelocale(probe);
    setenv("LC_ALL", kLocale, 1);
    setenv("LANGUAGE", "zh_TW", 1);
    // In a Chinese locale GTK would pick the X input method on its own, which
    // with no input-method server draws an empty black box. Someone who uses
    // an input method has named it (GTK_IM_MODULE, XMODIFIERS); for everyone
    // else the helper keeps GTK's own input, as in any other locale.
    if (std::getenv("GTK_IM_MODULE") == nullptr && std::getenv("XMODIFIERS") == nullptr) {
      setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int fd = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--channel-fd=", 13) == 0) fd = std::atoi(argv[i] + 13);
  }
  if (fd < 0) {
    std::fprintf(stderr, "usage: fwcapi-dialogs --channel-fd=N (started by the library)\n");
    return 2;
  }
  fw::plat::CloseInheritedDescriptors(fd > 2 ? fd : 2);
  // The password dialogs hold what the user types.
  fw::plat::KeepMemoryPrivate();

  std::string bytes;
  const bool received = fw::plat::ChannelReceiveAll(fd, &bytes, kMaxRequestBytes);
  std::optional<fw::ui::Message> request = received ? fw::ui::Message::Decode(bytes) : std::nullopt;
  fw::WipeString(bytes);
  if (!request) return 2;

  fw::dialogs::RunOptions options;
  options.ownerWindow = static_cast<uint64_t>(request->GetInt(fw::ui::key::kOwner, 0));
  if (!ReadHook(&options)) return 2;
  UseDialogLocale();
  if (!gtk_init_check(nullptr, nullptr)) return 3;

  std::unique_ptr<fw::ui::DialogModel> model = fw::ui::ModelFromRequest(*request);
  request.reset();
  if (model == nullptr) return 2;
  if (!fw::dialogs::RunGtkDialog(*model, options)) return 4;

  std::string reply = fw::ui::ReplyFromModel(*model).Encode();
  model.reset();
  const bool sent = fw::plat::ChannelSend(fd, reply);
  fw::WipeString(reply);
  return sent ? 0 : 5;
}
