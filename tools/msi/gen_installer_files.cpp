// fw-gen-installer: writes the installer's generated parts from the data the
// programs themselves use, so that an installed control, a self-registered
// one and a host installed by the tools look the same:
//   registration-x64.wxi, registration-x86.wxi  the control's registry entries
//       (the table DllRegisterServer writes) for each library
//   browser-hosts.wxi  the browsers' keys naming the host's manifests
//   com.kova.fenwickatlv2.chromium.json, ...firefox.json  the manifests
//   registry-texts.sql  the texts that are not ASCII, which wixl cannot
//       carry: the rows hold a token, replaced in the built package
//       (build-msi.sh) with the text in the package's code page (950)
// Usage: fw-gen-installer OUTPUT-FOLDER
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host_manifest.h"
#include "interface/registration_table.h"

namespace {

// Xml escapes text for an attribute value.
std::string Xml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Formatted makes text literal in the installer's formatted-text columns:
// brackets would name properties, and a value starting with "#" would be a
// number.
std::string Formatted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[') {
      out += "[\\[]";
    } else if (c == ']') {
      out += "[\\]]";
    } else {
      out += c;
    }
  }
  if (!out.empty() && out[0] == '#') out.insert(0, "#");
  return out;
}

// Texts gives each text that is not ASCII its token, the same for the same
// text, and the statements that put the texts back.
class Texts {
 public:
  std::string Token(const std::string& text) {
    // The statements quote the texts; none of ours holds a quote.
    if (text.find('\'') != std::string::npos) quoted_ = true;
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
      return text;
    }
    for (size_t i = 0; i < texts_.size(); ++i) {
      if (texts_[i] == text) return TokenOf(i);
    }
    texts_.push_back(text);
    return TokenOf(texts_.size() - 1);
  }
  bool quoted() const { return quoted_; }
  std::string Statements() const {
    std::string out;
    for (size_t i = 0; i < texts_.size(); ++i) {
      out += "UPDATE `Registry` SET `Value` = '" + texts_[i] + "' WHERE `Value` = '" + TokenOf(i) +
             "'\n";
    }
    return out;
  }

 private:
  static std::string TokenOf(size_t i) { return "FW-TEXT-" + std::to_string(i + 1); }
  std::vector<std::string> texts_;
  bool quoted_ = false;
};

struct Library {
  const char* file;    // the library's file id in the package
  const char* folder;  // its folder's directory id
  std::string_view platform;
};

// Registration writes one library's entries. A key with nothing below it
// that holds a value is written as an installer's key row ("*": made at
// install, removed at uninstall); the other keys come with their values.
std::string Registration(const Library& lib, Texts* texts) {
  const auto entries = fw::RegistrationEntries(lib.platform);
  std::set<std::string> holding;  // keys with a value at or below them
  for (const auto& e : entries) {
    if (!e.name) continue;
    for (std::string key = e.key;;) {
      holding.insert(key);
      const size_t slash = key.rfind('\\');
      if (slash == std::string::npos) break;
      key.resize(slash);
    }
  }
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- Written by fw-gen-installer from the control's registration table: do not edit. -->\n"
      "<Include>\n";
  const std::string module = std::string("[#") + lib.file + "]";
  // The folder's property ends in a separator, which a folder path may.
  const std::string folder = std::string("[") + lib.folder + "]";
  for (const auto& e : entries) {
    const std::string key = Xml(Formatted(e.key));
    if (!e.name) {
      if (holding.count(e.key) == 0) {
        out += "  <RegistryValue Root=\"HKCR\" Key=\"" + key +
               "\" Name=\"*\" Type=\"string\" Value=\"\"/>\n";
      }
      continue;
    }
    // The placeholders become the installer's own file and folder names.
    std::string value = Formatted(texts->Token(e.value));
    for (auto [mark, text] :
         {std::pair{fw::kModulePathMark, module}, std::pair{fw::kModuleFolderMark, folder}}) {
      for (size_t at; (at = value.find(mark)) != std::string::npos;) {
        value.replace(at, mark.size(), text);
      }
    }
    out += "  <RegistryValue Root=\"HKCR\" Key=\"" + key + "\"";
    if (!e.name->empty()) out += " Name=\"" + Xml(Formatted(*e.name)) + "\"";
    out += " Type=\"string\" Value=\"" + Xml(value) + "\"/>\n";
  }
  return out + "</Include>\n";
}

std::string BrowserHosts() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- Written by fw-gen-installer from the host's manifest data: do not edit. -->\n"
      "<Include>\n";
  for (const auto& k : fwcapi::kWindowsHostKeys) {
    out += "  <RegistryValue Root=\"HKLM\" Key=\"" + Xml(Formatted(k.key)) +
           "\" Type=\"string\" Value=\"[#" + fwcapi::WindowsManifestName(k.chromium) + "]\"/>\n";
  }
  return out + "</Include>\n";
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "fw-gen-installer: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fw-gen-installer OUTPUT-FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  Texts texts;
  bool ok = Write(dir + "/registration-x64.wxi",
                  Registration({"FenwickATLv2.dll", "INSTALLDIR", "win64"}, &texts)) &&
            Write(dir + "/registration-x86.wxi",
                  Registration({"FenwickATLv2.x86.dll", "INSTALLDIR32", "win32"}, &texts)) &&
            Write(dir + "/browser-hosts.wxi", BrowserHosts()) &&
            Write(dir + "/registry-texts.sql", texts.Statements());
  for (bool chromium : {true, false}) {
    ok = ok && Write(dir + "/" + fwcapi::WindowsManifestName(chromium),
                     fwcapi::HostManifest(chromium, fwcapi::kWindowsHostProgram));
  }
  if (texts.quoted()) {
    std::fprintf(stderr, "fw-gen-installer: a registry text holds a quote\n");
    return 1;
  }
  return ok ? 0 : 1;
}
