#include "host_manifest.h"

#include <filesystem>
#include <fstream>

#include "cli.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/registry/registry.h"

namespace fwcapi {

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 text here; the system's own path type may be wide.
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string TextOf(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// RemoveEmptyParents removes the folders above `key` that the installation
// may have made and nothing else holds now (a browser that is installed
// keeps its own keys there, so its folders stay), up to the Software key.
void RemoveEmptyParents(fw::plat::RootKey root, std::string key) {
  for (size_t slash = key.rfind('\\'); slash != std::string::npos; slash = key.rfind('\\')) {
    key.resize(slash);
    if (key.find('\\') == std::string::npos) return;  // "Software" itself stays
    fw::plat::RegKey parent;
    if (fw::plat::RegKey::Open(root, key, fw::plat::kKeyRead, &parent) != 0) return;
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    const bool empty = parent.EnumKey(0, &name) == fw::plat::err::kNoMoreItems &&
                       parent.EnumValue(0, &name, &type, &data) == fw::plat::err::kNoMoreItems;
    parent.Close();
    if (!empty || fw::plat::RegKey::DeleteTree(root, key) != 0) return;
  }
}

}  // namespace

std::string HostManifest(bool chromium, const std::string& program) {
  std::string text = "{\n  \"name\": \"" + std::string(kHostName) +
                     "\",\n  \"description\": \"FenwickATLv2 certificate and signing component\","
                     "\n  \"path\": " +
                     JsonString(program) + ",\n  \"type\": \"stdio\",\n";
  if (chromium) {
    text += "  \"allowed_origins\": [\"" + std::string(kChromiumExtension) + "\"]\n}\n";
  } else {
    text += "  \"allowed_extensions\": [\"" + std::string(kFirefoxExtension) + "\"]\n}\n";
  }
  return text;
}

std::string WindowsManifestName(bool chromium) {
  return std::string(kHostName) + (chromium ? ".chromium.json" : ".firefox.json");
}

bool InstallWindowsHost(bool machine, const std::string& folder, std::string* error) {
  const auto root = machine ? fw::plat::RootKey::kLocalMachine : fw::plat::RootKey::kCurrentUser;
  for (bool chromium : {true, false}) {
    // The path in the manifest is relative to the manifest's own folder, so
    // the folder can move without the manifests being written again.
    const fs::path file = PathOf(folder) / WindowsManifestName(chromium);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << HostManifest(chromium, kWindowsHostProgram);
    out.close();
    if (!out) {
      *error = "cannot write " + TextOf(file);
      return false;
    }
  }
  for (const auto& k : kWindowsHostKeys) {
    const std::string manifest =
        TextOf((PathOf(folder) / WindowsManifestName(k.chromium)).make_preferred());
    fw::plat::RegKey key;
    if (fw::plat::RegKey::Create(root, k.key, &key) != 0 ||
        key.SetString("", fw::plat::Utf8ToAnsi(manifest)) != 0) {
      *error = std::string("cannot write the key ") + k.key;
      return false;
    }
  }
  return true;
}

bool UninstallWindowsHost(bool machine, std::string* error) {
  const auto root = machine ? fw::plat::RootKey::kLocalMachine : fw::plat::RootKey::kCurrentUser;
  for (const auto& k : kWindowsHostKeys) {
    const uint32_t e = fw::plat::RegKey::DeleteTree(root, k.key);
    if (e != 0 && e != fw::plat::err::kFileNotFound) {
      *error = std::string("cannot remove the key ") + k.key;
      return false;
    }
    RemoveEmptyParents(root, k.key);
  }
  return true;
}

}  // namespace fwcapi
