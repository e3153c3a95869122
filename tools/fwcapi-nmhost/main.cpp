// fwcapi-nmhost: the browser door. A browser starts it for each control
// object a page creates (through the component's extension) and speaks the
// native-messaging protocol with it on standard input and output; see
// protocol.h. The control is created through its registration, as a page's
// browser would create it, and told the page's origin, so the machine's
// allow-list decides what the page may do.
//
// Standard output carries the protocol only: it is moved aside first, and
// whatever else the process or its children (the dialog helper) print goes to
// standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "base/secure_zero.h"
#include "door.h"
#include "host_manifest.h"
#include "interface/site_origin.h"
#include "platform/host/host.h"
#include "platform/host/std_channel.h"
#include "platform/registry/registry.h"
#include "protocol.h"

namespace {

// The machine's browser-host settings (written by an administrator).
constexpr const char* kSettingsKey = "Software\\KOVA\\FenwickATLv2\\BrowserHost";

// A host whose page makes no call for this long ends (its page's control
// then reports that it closed).
constexpr uint32_t kDefaultIdleSeconds = 600;

// SettingDword reads one REG_DWORD of the settings; `fallback` when missing.
uint32_t SettingDword(const char* name, uint32_t fallback) {
  fw::plat::RegKey key;
  if (fw::plat::RegKey::Open(fw::plat::RootKey::kLocalMachine, kSettingsKey, fw::plat::kKeyRead,
                             &key) != 0) {
    return fallback;
  }
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.ReadValue(name, &type, &data) != 0 || type != fw::plat::kRegDword || data.size() < 4) {
    return fallback;
  }
  return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

// AllowHttpLocalhost is the development switch that lets http pages on the
// loopback names use the component (REG_DWORD 1; off when missing).
bool AllowHttpLocalhost() { return SettingDword("AllowHttpLocalhost", 0) != 0; }

class StdSource : public fwnm::ByteSource {
 public:
  explicit StdSource(fw::plat::StdChannel& ch) : ch_(ch) {}
  Result Read(void* out, size_t size) override {
    switch (ch_.Read(out, size)) {
      case fw::plat::StdChannel::ReadResult::kOk:
        return Result::kOk;
      case fw::plat::StdChannel::ReadResult::kEnd:
        return Result::kEnd;
      default:
        return Result::kError;
    }
  }

 private:
  fw::plat::StdChannel& ch_;
};

#ifdef _WIN32
// On Windows the host registers itself where the browsers look: the
// manifests beside this program, and each browser's key naming its manifest,
// for this user (the default) or the machine (--system, as an
// administrator). The installer does the same for the machine.
int InstallSwitch(const std::string& verb, char** args, int count) {
  bool machine = false;
  for (int i = 0; i < count; ++i) {
    const std::string a = args[i];
    if (a == "--system") {
      machine = true;
    } else if (a != "--user") {
      std::fprintf(stderr, "fwcapi-nmhost %s: unknown option %s\n", verb.c_str(), a.c_str());
      return 2;
    }
  }
  std::string error;
  bool ok = false;
  if (verb == "--install-host") {
    ok = fwcapi::InstallWindowsHost(machine, fwcapi::ProgramFolder(), &error);
  } else {
    ok = fwcapi::UninstallWindowsHost(machine, &error);
  }
  if (!ok) {
    std::fprintf(stderr, "fwcapi-nmhost %s: %s\n", verb.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
#endif

std::unique_ptr<fwcapi::Door> OpenControl(const std::string& origin, std::string* error) {
  return fwcapi::MakeDoor("progid", {"--origin=" + origin}, error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf(
        "usage: fwcapi-nmhost [ORIGIN-OF-CALLER]\n"
        "  started by a browser for the component's extension; speaks native messaging\n"
        "  on standard input and output (see docs/web.md)\n"
#ifdef _WIN32
        "       fwcapi-nmhost --install-host [--user|--system]\n"
        "  write the manifests beside this program and point Chrome's, Edge's and\n"
        "  Firefox's keys at them (HKEY_CURRENT_USER, or HKEY_LOCAL_MACHINE with --system)\n"
        "       fwcapi-nmhost --uninstall-host [--user|--system]\n"
        "  remove those keys (see docs/windows.md)\n"
#endif
    );
    return 0;
  }
#ifdef _WIN32
  if (argc > 1 &&
      (std::string(argv[1]) == "--install-host" || std::string(argv[1]) == "--uninstall-host")) {
    return InstallSwitch(argv[1], argv + 2, argc - 2);
  }
#endif
  // Requests carry passwords: no core file, no reading of this memory.
  fw::plat::KeepMemoryPrivate();
  fw::plat::StdChannel channel;
  if (!channel.Take()) {
    std::fprintf(stderr, "fwcapi-nmhost: cannot take over standard input and output\n");
    return 1;
  }
  StdSource source(channel);
  fwnm::Session session(&OpenControl, &fw::IsOriginAllowed, AllowHttpLocalhost());
  uint32_t idleSeconds = SettingDword("IdleSeconds", kDefaultIdleSeconds);
  if (idleSeconds == 0) idleSeconds = kDefaultIdleSeconds;
  const uint32_t idleMs = idleSeconds > UINT32_MAX / 1000 ? UINT32_MAX : idleSeconds * 1000;
  for (;;) {
    if (!channel.WaitForInput(idleMs)) {
      std::fprintf(stderr, "fwcapi-nmhost: no call for %u seconds; closing\n", idleSeconds);
      return 0;
    }
    std::string body, error;
    std::vector<std::string> replies;
    const bool opened = session.open();
    switch (fwnm::ReadFrame(source, &body, &error, session.RequestLimit(), opened)) {
      case fwnm::FrameResult::kEnd:
        return 0;
      case fwnm::FrameResult::kBroken:
        std::fprintf(stderr, "fwcapi-nmhost: the browser's message ended early\n");
        return 1;
      case fwnm::FrameResult::kTooLarge:
        replies.push_back(fwnm::ErrorReply(std::nullopt, error));
        // Before the control is open nothing large is expected: the host
        // ends rather than read it.
        if (!opened) {
          channel.Write(fwnm::Frame(replies.back()));
          return 1;
        }
        break;
      case fwnm::FrameResult::kFrame:
        replies = session.Handle(body);
        break;
    }
    // The request may have carried passwords.
    fw::WipeString(body);
    for (const auto& r : replies) {
      if (!channel.Write(fwnm::Frame(r))) return 1;
    }
    // A refused open: no control will come, and the host goes.
    if (session.finished()) return 0;
  }
}
