// "fwcapi store": list, add, delete and show the certificates of a store.
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cert/cert_holder.h"
#include "cli.h"
#include "crypto/codec.h"
#include "door.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"

namespace fwcapi {
namespace {

using fw::plat::CertContext;
using fw::plat::CertStoreHandle;

constexpr const char* kUsage =
    "  fwcapi store list STORE                       index, SHA-1 thumbprint and subject of each\n"
    "  fwcapi store add STORE FILE...                add the certificates of DER or PEM files,\n"
    "                                                all in one transaction\n"
    "  fwcapi store delete STORE THUMBPRINT          delete the certificate(s) with that "
    "thumbprint\n"
    "  fwcapi store show STORE (THUMBPRINT | INDEX)  one certificate's fields and properties as "
    "JSON\n"
    "  fwcapi store check                            check the whole data root database for "
    "damage\n"
    "  fwcapi store import-pfx FILE [--password P | --password-file F] [--exportable]\n"
    "  fwcapi store export-pfx THUMBPRINT FILE (--password P | --password-file F)\n"
    "      the same as \"fwcapi pfx import\" and \"fwcapi pfx export\" (into and from MY)\n"
    "      STORE is a current-user system store: MY, ROOT, CA...";

// The current user's system stores. Opening any other name would quietly
// make a new, empty store, so a mistyped name would list nothing and look
// like success.
constexpr const char* kKnownStores[] = {
    "MY", "ROOT", "CA", "ADDRESSBOOK", "TRUST", "Disallowed", "TrustedPeople", "REQUEST"};

bool KnownStore(const std::string& name) {
  for (const char* known : kKnownStores) {
    if (strcasecmp(name.c_str(), known) == 0) return true;
  }
  return false;
}

std::string KnownStoreNames() {
  std::string all;
  for (const char* known : kKnownStores) all += (all.empty() ? "" : ", ") + std::string(known);
  return all;
}

int Fail(const std::string& what, uint32_t code) { return ReportFailure("store", what, 0, code); }

std::string Utf8(const std::string& ansi) { return fw::plat::AnsiToUtf8(ansi); }

// An empty input and a failed encoding both give an empty string.
std::string HexOf(const std::vector<uint8_t>& b) {
  fw::ByteBuffer hex;
  if (b.empty() || !fw::crypto::HexEncode(hex, b.data(), static_cast<int32_t>(b.size()))) return {};
  return std::string(hex.view());
}

// Certificates of a file: DER as it is, or every PEM block in it.
bool ReadCertificates(const std::string& path, std::vector<std::vector<uint8_t>>* out,
                      std::string* error) {
  // Binary mode keeps DER bytes unchanged on platforms that translate line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  // The extra parentheses around the first iterator are needed: without them this line would
  // declare a function instead of reading the file.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without a PEM marker the whole file is passed on as one DER certificate. Its content is not
  // parsed here, so a file of another kind gets past this function.
  if (data.find("-----BEGIN") == std::string::npos) {
    out->emplace_back(data.begin(), data.end());
    return true;
  }
  size_t pos = 0;
  while ((pos = data.find("-----BEGIN", pos)) != std::string::npos) {
    size_t end = data.find("-----END", pos);
    // A BEGIN marker with no END after it ends the scan, and blocks collected before it are kept.
    if (end == std::string::npos) break;
    size_t close = data.find('\n', end);
    // The block runs from the BEGIN marker to the end of the END line, or to the end of the data
    // when no newline follows. Base64Decode is therefore given the marker lines as well as the
    // body.
    std::string block = data.substr(pos, (close == std::string::npos ? data.size() : close) - pos);
    fw::ByteBuffer der;
    if (!fw::crypto::Base64Decode(der, block)) {
      *error = "bad PEM block in " + path;
      return false;
    }
    out->emplace_back(der.data(), der.data() + der.size());
    // "-----END" has 8 characters, so the next search starts just behind this marker and cannot
    // find the same block again.
    pos = end + 8;
  }
  if (out->empty()) *error = "no certificate in " + path;
  return !out->empty();
}

std::string Thumbprint(const CertContext& c) {
  fw::CertHolder h;
  h.AttachContext(c);
  return h.GetFinger();
}

// Find picks certificates by thumbprint (any letter case) or by 1-based index.
std::vector<std::pair<size_t, CertContext>> Find(const CertStoreHandle& store,
                                                 const std::string& key) {
  std::vector<std::pair<size_t, CertContext>> found;
  std::vector<CertContext> all = store.Certificates();
  int32_t index = 0;
  // A SHA-1 thumbprint is 20 bytes, or 40 hex digits, so a key of that length is compared as a
  // thumbprint even if it is all digits. A shorter number such as "3" is an index.
  if (key.size() != 40 && ParseInt32(key, &index)) {
    // A number outside 1 to the store's size finds nothing; it is not tried as a thumbprint
    // afterwards.
    if (index >= 1 && static_cast<size_t>(index) <= all.size()) {
      found.emplace_back(index, all[static_cast<size_t>(index) - 1]);
    }
    return found;
  }
  // The search goes on after a match, because "delete" acts on all the certificates found.
  // Positions are stored from 1, as "list" prints them.
  for (size_t i = 0; i < all.size(); ++i) {
    if (fw::plat::MbCompareNoCase(Thumbprint(all[i]), key) == 0) found.emplace_back(i + 1, all[i]);
  }
  return found;
}

// Builds one JSON object from the properties the certificate has. A property that cannot be read
// is left out and does not fail the whole output.
std::string PropertiesJson(const CertContext& c) {
  std::string out = "{";
  bool first = true;
  // The comma depends on a flag and not on the loop position, because skipped properties would
  // otherwise leave a stray comma.
  auto add = [&](const std::string& name, const std::string& json) {
    out += (first ? "" : ",") + JsonString(name) + ":" + json;
    first = false;
  };
  for (uint32_t id : c.PropertyIds()) {
    if (id == fw::plat::kCertKeyProvInfoPropId) {
      fw::plat::KeyProvInfo k;
      if (!c.GetKeyProvInfo(&k)) continue;
      add("keyProvInfo", "{\"container\":" + JsonString(fw::plat::WideToUtf8(k.containerName)) +
                             ",\"provider\":" + JsonString(fw::plat::WideToUtf8(k.provName)) +
                             ",\"provType\":" + std::to_string(k.provType) +
                             ",\"flags\":" + std::to_string(k.flags) +
                             ",\"keySpec\":" + std::to_string(k.keySpec) + "}");
    } else if (id == fw::plat::kCertFriendlyNamePropId) {
      std::u16string name;
      if (c.GetFriendlyName(&name)) add("friendlyName", JsonString(fw::plat::WideToUtf8(name)));
    } else if (id == fw::plat::kCertKeyContextPropId) {
      continue;  // a handle of this process only
    } else {
      // Other properties appear under their decimal id with the raw bytes in hex, so id 3 becomes
      // the member "3".
      std::vector<uint8_t> v;
      if (c.GetProperty(id, &v)) add(std::to_string(id), JsonString(HexOf(v)));
    }
  }
  return out + "}";
}

// The index is the one Find returned and is only printed. Subject and issuer pass through Utf8
// because CertHolder gives them in the ANSI code page, while thumbprint, serial and times go into
// the JSON directly.
std::string ShowJson(size_t index, const CertContext& c) {
  fw::CertHolder h;
  h.AttachContext(c);
  return "{\"index\":" + std::to_string(index) + ",\"thumbprint\":" + JsonString(h.GetFinger()) +
         ",\"subject\":" + JsonString(Utf8(h.GetSubject())) +
         ",\"subjectCN\":" + JsonString(Utf8(h.GetSubjectCN())) +
         ",\"issuer\":" + JsonString(Utf8(h.GetIssuer())) +
         ",\"issuerCN\":" + JsonString(Utf8(h.GetIssuerCN())) +
         ",\"serial\":" + JsonString(h.GetSerial()) +
         ",\"notBefore\":" + JsonString(h.GetNotBeforeTime()) +
         ",\"notAfter\":" + JsonString(h.GetNotAfterTime()) +
         ",\"keyUsage\":" + std::to_string(h.GetKeyUsage()) +
         ",\"isCa\":" + (h.IsCaCert() ? "true" : "false") +
         ",\"link\":" + (c.IsLink() ? "true" : "false") + ",\"properties\":" + PropertiesJson(c) +
         "}";
}

// import-pfx and export-pfx are the pfx subcommand's import and export,
// named as the platform's own certificate utility names them.
int ForwardToPfx(const std::string& verb, const std::vector<std::string>& args) {
  // The pfx subcommand is found by name at run time, so this code does not refer to its function
  // directly and still works in a build that lacks it.
  for (const auto& c : Subcommands()) {
    if (std::string_view(c.name) != "pfx") continue;
    std::vector<std::string> forwarded = {verb};
    // The verb takes the place of args[0]: "import-pfx a.pfx" is run as "import a.pfx". Skipping
    // one element is valid because Store has already required two arguments.
    forwarded.insert(forwarded.end(), args.begin() + 1, args.end());
    return c.run(forwarded);
  }
  return UsageError("store", "PFX files are not supported by this build");
}

// "check": SQLite's quick check over the whole data root database, which
// opening the database runs only after a writer ended without closing it.
int Check() {
  fw::plat::Database* db = fw::plat::Database::ForDataRoot();
  if (db == nullptr) return Fail("cannot open the data root's database", fw::plat::GetLastError());
  if (uint32_t e = db->Check(); e != 0) return Fail("the database is damaged", e);
  std::printf("ok\n");
  return 0;
}

int Store(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "check") return Check();
  if (args.size() < 2) return UsageError("store", "missing arguments");
  const std::string& verb = args[0];
  if (verb == "import-pfx") return ForwardToPfx("import", args);
  if (verb == "export-pfx") return ForwardToPfx("export", args);
  if (!KnownStore(args[1])) {
    return UsageError("store",
                      "unknown store \"" + args[1] + "\" (the stores: " + KnownStoreNames() + ")");
  }
  CertStoreHandle store = CertStoreHandle::OpenSystemStore(fw::plat::Utf8ToAnsi(args[1]));
  if (!store.valid()) return Fail("cannot open store " + args[1], fw::plat::GetLastError());

  if (verb == "list") {
    if (args.size() != 2) return UsageError("store", "list takes only the store");
    size_t i = 0;
    for (const CertContext& c : store.Certificates()) {
      fw::CertHolder h;
      h.AttachContext(c);
      std::printf(
          "%zu\t%s\t%s\n", ++i, h.GetFinger().c_str(),
          fw::plat::WideToUtf8(c.NameStringW(false, fw::plat::kCertX500NameStr |
                                                        fw::plat::kCertNameStrNoQuotingFlag))
              .c_str());
    }
    return 0;
  }
  if (verb == "add") {
    if (args.size() < 3) return UsageError("store", "add needs a file");
    std::vector<std::vector<uint8_t>> certs;
    for (size_t i = 2; i < args.size(); ++i) {
      std::string error;
      if (!ReadCertificates(args[i], &certs, &error)) {
        std::fprintf(stderr, "fwcapi store: %s\n", error.c_str());
        return 1;
      }
    }
    std::vector<std::span<const uint8_t>> spans(certs.begin(), certs.end());
    std::vector<CertContext> added;
    if (!store.AddEncodedCertificates(
            spans, fw::plat::kCertStoreAddReplaceExistingInheritProperties, &added)) {
      std::string files = args[2];
      for (size_t i = 3; i < args.size(); ++i) files += ", " + args[i];
      return Fail("cannot add the certificates of " + files, fw::plat::GetLastError());
    }
    for (const CertContext& c : added) std::printf("%s\n", Thumbprint(c).c_str());
    return 0;
  }
  if (verb == "delete" || verb == "show") {
    if (args.size() != 3) return UsageError("store", verb + " needs a thumbprint");
    auto found = Find(store, args[2]);
    if (found.empty()) {
      std::fprintf(stderr, "fwcapi store: no certificate %s in %s\n", args[2].c_str(),
                   args[1].c_str());
      return 1;
    }
    if (verb == "show") {
      std::printf("%s\n", ShowJson(found.front().first, found.front().second).c_str());
      return 0;
    }
    for (const auto& [index, cert] : found) {
      if (!fw::plat::DeleteCertificateFromStore(cert)) {
        return Fail("cannot delete " + args[2], fw::plat::GetLastError());
      }
    }
    return 0;
  }
  return UsageError("store", "unknown verb " + verb);
}

FWCAPI_SUBCOMMAND("store", kUsage, Store);

}  // namespace
}  // namespace fwcapi
