// "fwcapi pfx": import a PFX file into the personal store with its keys, and
// export a personal certificate with its key. "fwcapi keys": list and delete
// key containers.
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cert/cert_holder.h"
#include "cli.h"
#include "pfx/pfx_file.h"
#include "pfx/pfx_store.h"
#include "platform/cert/cert_store.h"
#include "platform/cert/pkcs12.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/secure_bytes.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/crypt/data_protection.h"
#include "platform/crypt/providers.h"
#include "platform/host/atomic_file.h"
#include "platform/registry/registry.h"

namespace fwcapi {
namespace {

using fw::plat::CertContext;
using fw::plat::CertStoreHandle;

// Moves certificates with their private keys between PFX files and the personal store MY, and
// lists or deletes key containers. Import opens the file as a PfxStore and adds its certificates
// that have a key to MY; export copies one certificate into a memory store, turns that into PFX
// bytes and writes them in one step. The container commands start from one listing and compare it
// with the names that certificates and pending requests still use. Arguments arrive as UTF-8 and
// are converted to the ANSI code page where the platform calls want it, and names are converted
// back for output. Results go to standard output, messages and questions to standard error.
constexpr const char* kPfxUsage =
    "  fwcapi pfx import FILE [PASSWORD-OPTION] [--exportable] [--protected]\n"
    "      install the certificates of FILE that have a private key into MY, keys included;\n"
    "      prints one JSON line per certificate installed\n"
    "  fwcapi pfx export THUMBPRINT FILE PASSWORD-OPTION\n"
    "      write the MY certificate with that SHA-1 thumbprint and its private key to FILE\n"
    "      (the key must be exportable)\n"
    "      PASSWORD-OPTION: --password-file PATH (its first line; - is standard input), or\n"
    "      --password TEXT (beware: a command line is visible to every user of the machine,\n"
    "      in ps and /proc); without one the file has the empty password";
constexpr const char* kKeysUsage =
    "  fwcapi keys list                      one JSON line per key container; \"orphan\":true\n"
    "                                        when no certificate and no pending request names it\n"
    "  fwcapi keys delete CONTAINER          delete a key container with its keys\n"
    "  fwcapi keys prune [--yes]             delete the orphan containers, after asking (y/N)\n"
    "                                        on standard input unless --yes is given";

// For failures that have only a platform code: the 0 takes the place of the engine's own error
// code, which Import passes in when opening a file fails.
int Fail(const char* cmd, const std::string& what, uint32_t code) {
  return ReportFailure(cmd, what, 0, code);
}

// The words are what remains after the verb and the options, in order. havePassword is kept apart
// from the password because an empty password and none given look the same in the text, and a
// failed import reports which it was.
struct Options {
  std::vector<std::string> words;
  bool havePassword = false;
  fw::SecretText password;  // in the ANSI code page
  bool exportable = false;
  bool userProtected = false;
  std::string error;
};

// Reads the first line only. False means the file could not be opened; an empty file gives the
// empty password and true.
bool ReadPasswordFile(const std::string& path, fw::SecretText* out) {
  std::string line;
  if (path == "-") {
    std::getline(std::cin, line);
  } else {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, line);
  }
  // getline drops the line feed only, so a file with CRLF endings would otherwise add a carriage
  // return to the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *out = fw::plat::Utf8ToAnsi(line);
  // Wipes the plain UTF-8 copy before the string's memory is released.
  fw::SecureZero(line.data(), line.size());
  return true;
}

// Starts at index from, which lets the caller skip the verb. On false, o->error holds the message
// and the rest of *o may be partly filled.
bool ParseOptions(const std::vector<std::string>& args, size_t from, Options* o) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--password" || a == "--password-file") {
      if (i + 1 >= args.size()) {
        o->error = a + " needs a value";
        return false;
      }
      o->havePassword = true;
      if (a == "--password") {
        // Stepping i here consumes the value, so a password that begins with "--" is not read as
        // an option.
        o->password = fw::plat::Utf8ToAnsi(args[++i]);
      } else if (!ReadPasswordFile(args[++i], &o->password)) {
        // i was already moved by the call above, so args[i] is the path and not the option's name.
        o->error = "cannot read " + args[i];
        return false;
      }
    } else if (a == "--exportable") {
      o->exportable = true;
    } else if (a == "--protected") {
      o->userProtected = true;
    } else if (a.rfind("--", 0) == 0) {
      // Tested after the known options, so a mistyped one is refused and not taken for a file
      // name.
      o->error = "unknown option " + a;
      return false;
    } else {
      o->words.push_back(a);
    }
  }
  return true;
}

// The container, provider and keySpec members appear only when the certificate carries
// key-provider information, so a reader of the output must treat them as optional.
std::string CertJson(const CertContext& cert) {
  fw::CertHolder h;
  h.AttachContext(cert);
  std::string out = "{\"thumbprint\":" + JsonString(h.GetFinger()) +
                    ",\"subject\":" + JsonString(fw::plat::AnsiToUtf8(h.GetSubject()));
  fw::plat::KeyProvInfo info;
  if (cert.GetKeyProvInfo(&info)) {
    out += ",\"container\":" + JsonString(fw::plat::WideToUtf8(info.containerName)) +
           ",\"provider\":" + JsonString(fw::plat::WideToUtf8(info.provName)) +
           ",\"keySpec\":" + std::to_string(info.keySpec);
  }
  return out + "}";
}

int Import(const Options& o) {
  if (o.words.size() != 1) return UsageError("pfx", "import needs one FILE");
  const std::string path = fw::plat::Utf8ToAnsi(o.words[0]);
  int32_t flags = (o.exportable ? fw::kPfxExportableKeys : 0) |
                  (o.userProtected ? fw::kPfxUserProtectedKeys : 0);
  fw::PfxStore pfx;
  if (const fw::ErrorPair r = pfx.Open(path, o.password, flags); r.errorCode != 0) {
    return ReportFailure("pfx", "cannot open " + o.words[0], r.errorCode, r.capiErrorCode,
                         {.passwordGiven = o.havePassword});
  }
  CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
  if (!my.valid()) return Fail("pfx", "cannot open MY", fw::plat::GetLastError());
  int installed = 0;
  for (const CertContext& cert : pfx.Certificates()) {
    fw::plat::KeyProvInfo info;
    // Only certificates tied to a key are installed; the others in the file are passed over
    // without a message.
    if (!cert.GetKeyProvInfo(&info)) continue;  // authorities carry no key
    CertContext added;
    // A copy already in MY is replaced, and properties the new one lacks are carried over from it.
    // The context returned in added is the one printed.
    if (!my.AddCertificate(cert, fw::plat::kCertStoreAddReplaceExistingInheritProperties, &added)) {
      return Fail("pfx", "cannot add to MY", fw::plat::GetLastError());
    }
    // Once a certificate in MY names the key's container, the keys must outlast pfx. It is cleared
    // only after a successful add, so an import that fails earlier does not reach it.
    pfx.deleteKeysOnClose = false;
    std::printf("%s\n", CertJson(added).c_str());
    ++installed;
  }
  // A file holding only authorities counts as a failure. There is no platform error behind it,
  // hence the code 0.
  if (installed == 0) return Fail("pfx", "no certificate with a private key", 0);
  return 0;
}

int Export(const Options& o) {
  if (o.words.size() != 2) return UsageError("pfx", "export needs THUMBPRINT and FILE");
  std::array<uint8_t, 20> hash{};
  const std::string& hex = o.words[0];
  // The length is checked first so that substr below stays in range: the last round, i = 19, reads
  // digits 38 and 39.
  if (hex.size() != 40) return UsageError("pfx", "a thumbprint has 40 hexadecimal digits");
  for (size_t i = 0; i < 20; ++i) {
    try {
      // Two digits make one byte in reading order, so a thumbprint beginning "a1b2" gives hash[0]
      // = 0xa1 and hash[1] = 0xb2.
      hash[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    } catch (...) {
      return UsageError("pfx", "a thumbprint has 40 hexadecimal digits");
    }
  }
  CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
  if (!my.valid()) return Fail("pfx", "cannot open MY", fw::plat::GetLastError());
  CertContext cert = my.FindBySha1(hash);
  if (!cert.valid()) return Fail("pfx", "no such certificate in MY", fw::plat::GetLastError());
  // ExportPfx writes a whole store, so the certificate goes alone into a temporary one; passing MY
  // would export everything in it.
  CertStoreHandle out = CertStoreHandle::OpenMemoryStore();
  if (!out.valid() || !out.AddCertificate(cert, fw::plat::kCertStoreAddAlways)) {
    return Fail("pfx", "cannot prepare the export", fw::plat::GetLastError());
  }
  std::u16string wide = fw::plat::FromAnsi(o.password.view());
  std::vector<uint8_t> bytes;
  // The two report flags make the export fail when the key is missing or not exportable, instead
  // of producing a file without it.
  bool ok = fw::plat::ExportPfx(out, wide.c_str(),
                                fw::plat::kExportPrivateKeys |
                                    fw::plat::kReportNotAbleToExportPrivateKey |
                                    fw::plat::kReportNoPrivateKey,
                                &bytes);
  // Read before the wipe and any other call, which might change the last error.
  uint32_t e = fw::plat::GetLastError();
  // The length is in char16_t units, so it is multiplied to wipe all the bytes.
  fw::SecureZero(wide.data(), wide.size() * sizeof(char16_t));
  if (!ok) return Fail("pfx", "cannot export the certificate with its key", e);
  // Replaced in one step, as the engine's exports are: an existing file is
  // never left half written.
  if (!fw::plat::ReplaceFileAtomically(bytes, fw::plat::Utf8ToAnsi(o.words[1]))) {
    return Fail("pfx", "cannot write " + o.words[1], fw::plat::GetLastError());
  }
  std::printf("%s\n", CertJson(cert).c_str());
  return 0;
}

int Pfx(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("pfx", "missing verb");
  Options o;
  // Options are parsed before the verb is looked at, so a bad option is reported even when the
  // verb is unknown too.
  if (!ParseOptions(args, 1, &o)) return UsageError("pfx", o.error);
  if (args[0] == "import") return Import(o);
  if (args[0] == "export") return Export(o);
  return UsageError("pfx", "unknown verb " + args[0]);
}

// The containers that something still names: a certificate of the user's
// stores (its key-provider information), or a pending request's record.
std::vector<std::string> NamedContainers() {
  std::vector<std::string> named;
  for (const char* store : {"MY", "CA", "ROOT"}) {
    for (const CertContext& c : CertStoreHandle::OpenSystemStore(store).Certificates()) {
      fw::plat::KeyProvInfo info;
      // Converted to the ANSI code page because IsOrphan compares these with the container names,
      // which are in that form.
      if (c.GetKeyProvInfo(&info)) named.push_back(fw::plat::ToAnsi(info.containerName));
    }
  }
  for (const char* root : {"Software\\KOVA\\FenwickATL", "Software\\KOVA\\KovaCapiATL"}) {
    fw::plat::RegKey records;
    if (fw::plat::RegKey::Open(fw::plat::RootKey::kCurrentUser, root, fw::plat::kKeyRead,
                               &records) != 0) {
      // A root that cannot be opened adds no names, and the other one is still read.
      continue;
    }
    std::string name;
    // Each subkey's name is taken as a container name; the enumeration ends at the first nonzero
    // result.
    for (uint32_t i = 0; records.EnumKey(i, &name) == 0; ++i) named.push_back(name);
  }
  return named;
}

// Container names are compared without regard to case. The list in named must be complete, because
// a name left out makes its container count as an orphan that prune deletes.
bool IsOrphan(const fw::plat::KeyContainerInfo& c, const std::vector<std::string>& named) {
  // The user's default container holds no key pair of its own: symmetric
  // encryption opens it (making it on first use) for its session keys, so
  // it is in use whenever it exists and never an orphan.
  if (c.keys.empty() && fw::plat::MbCompareNoCase(c.name, fw::plat::DefaultContainerName()) == 0) {
    return false;
  }
  for (const std::string& n : named) {
    if (fw::plat::MbCompareNoCase(n, c.name) == 0) return false;
  }
  return true;
}

// Deleting is done by acquiring the container with the delete flag, which takes its keys along. On
// failure the callers read the reason from GetLastError, so nothing should come between.
bool DeleteContainer(const fw::plat::KeyContainerInfo& c) {
  fw::plat::ProviderDesc provider;
  fw::plat::FindProvider(c.provider, &provider);
  uint32_t flags = fw::plat::crypt::kCryptDeleteKeyset;
  // Containers kept in the machine's storage are found only with the machine flag.
  if (c.keyStorage.find("/machine") != std::string::npos) {
    flags |= fw::plat::crypt::kCryptMachineKeyset;
  }
  // Required by the call, but a delete opens no context, so there is nothing to release
  // afterwards.
  fw::plat::HCryptProv none = 0;
  return fw::plat::CryptAcquireContext(&none, c.name.c_str(), provider.name.c_str(), provider.type,
                                       flags);
}

std::string ContainerJson(const fw::plat::KeyContainerInfo& c, bool orphan) {
  std::string out = "{\"container\":" + JsonString(fw::plat::AnsiToUtf8(c.name)) +
                    ",\"provider\":" + JsonString(c.provider) +
                    ",\"storage\":" + JsonString(c.keyStorage) + ",\"keys\":[";
  for (size_t i = 0; i < c.keys.size(); ++i) {
    const fw::plat::ContainerKeyInfo& k = c.keys[i];
    // The comma goes before each key but the first; a container without keys gives "keys":[].
    out += (i ? "," : "");
    out += "{\"keySpec\":" + std::to_string(k.keySpec) + ",\"bits\":" + std::to_string(k.bits) +
           ",\"exportable\":" + (k.exportable ? "true" : "false") +
           ",\"userProtected\":" + (k.userProtected ? "true" : "false") + "}";
  }
  return out + "],\"orphan\":" + (orphan ? "true" : "false") + "}";
}

int Keys(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("keys", "missing verb");
  std::vector<fw::plat::KeyContainerInfo> list;
  // The listing is read before the verb is examined, and all three verbs work from this one
  // snapshot.
  if (!fw::plat::ListKeyContainers(&list)) {
    return Fail("keys", "cannot read the key containers", fw::plat::GetLastError());
  }
  if (args[0] == "list" && args.size() == 1) {
    const std::vector<std::string> named = NamedContainers();
    for (const auto& c : list) std::printf("%s\n", ContainerJson(c, IsOrphan(c, named)).c_str());
    return 0;
  }
  if (args[0] == "prune" && (args.size() == 1 || (args.size() == 2 && args[1] == "--yes"))) {
    const std::vector<std::string> named = NamedContainers();
    std::vector<fw::plat::KeyContainerInfo> orphans;
    for (const auto& c : list) {
      if (IsOrphan(c, named)) orphans.push_back(c);
    }
    // Nothing to delete is a success, and no question is asked.
    if (orphans.empty()) return 0;
    // The condition above allows a second argument only if it is --yes, so a size of 1 means the
    // user has to be asked.
    if (args.size() == 1) {
      std::fprintf(stderr, "fwcapi keys: %zu container(s) named by no certificate:\n",
                   orphans.size());
      for (const auto& c : orphans) {
        std::fprintf(stderr, "  %s\n", fw::plat::AnsiToUtf8(c.name).c_str());
      }
      std::fprintf(stderr, "delete them with their keys? [y/N] ");
      std::string answer;
      // End of input counts as no, so a run without a terminal deletes nothing unless --yes is
      // given. Only exactly "y" or "yes" is accepted; "Y" is a refusal.
      if (!std::getline(std::cin, answer) || (answer != "y" && answer != "yes")) {
        std::fprintf(stderr, "fwcapi keys: nothing deleted\n");
        return 1;
      }
    }
    for (const auto& c : orphans) {
      if (!DeleteContainer(c)) {
        // Stops at the first failure. Containers deleted before it stay deleted, and their names
        // have already been printed.
        return Fail("keys", "cannot delete " + fw::plat::AnsiToUtf8(c.name),
                    fw::plat::GetLastError());
      }
      std::printf("%s\n", fw::plat::AnsiToUtf8(c.name).c_str());
    }
    return 0;
  }
  // Works on any container, orphan or not, and asks no question.
  if (args[0] == "delete" && args.size() == 2) {
    const std::string name = fw::plat::Utf8ToAnsi(args[1]);
    for (const auto& c : list) {
      if (fw::plat::MbCompareNoCase(c.name, name) != 0) continue;
      if (!DeleteContainer(c)) {
        return Fail("keys", "cannot delete " + args[1], fw::plat::GetLastError());
      }
      // Ends at the first name that matches, so one call deletes one container.
      return 0;
    }
    return Fail("keys", "no container " + args[1], fw::plat::err::kNteBadKeyset);
  }
  return UsageError("keys", "unknown verb or arguments");
}

FWCAPI_SUBCOMMAND("pfx", kPfxUsage, Pfx);
FWCAPI_SUBCOMMAND("keys", kKeysUsage, Keys);

}  // namespace
}  // namespace fwcapi
