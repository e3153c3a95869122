/*
 * Builds a throwaway SoftHSM2 token by running softhsm2-util, and aims the card provider at it
 * through two environment variables. The constructor writes the configuration and sets both
 * variables before it resets the provider and starts any tool, because child processes inherit
 * SOFTHSM2_CONF from this process. The serial number read back from the tool's listing later
 * becomes part of each container name. Keys and certificates go on through the softhsm2 module,
 * whichever module the provider itself was given.
 */
#include "support/soft_token.h"

#include <fstream>
#include <regex>

#include "platform/crypt/pkcs11.h"

namespace fw::test {
namespace {

// Runs while conf_ is being initialised, so the file exists before anything can read
// SOFTHSM2_CONF. The stream is a temporary: it is flushed and closed at the end of its statement.
std::filesystem::path Prepare(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "tokens");
  const std::filesystem::path conf = folder / "softhsm2.conf";
  std::ofstream(conf) << "directories.tokendir = " << (folder / "tokens").string() << "\n"
                      << "objectstore.backend = file\nlog.level = ERROR\n";
  return conf;
}

}  // namespace

const char* SoftToken::kModulePath = "/usr/lib/softhsm/libsofthsm2.so";
const char* SoftToken::kProxyPath = "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so";

// module_ is declared before moduleEnv_ in the class, so it is already built when its c_str() is
// taken here.
SoftToken::SoftToken(const std::filesystem::path& folder, Via via, const std::string& label)
    : folder_(folder),
      module_(via == Via::kModule  ? kModulePath
              : via == Via::kProxy ? kProxyPath
                                   : FW_PIN_LOCK_MODULE),
      conf_("SOFTHSM2_CONF", Prepare(folder).c_str()),
      moduleEnv_("FWCAPI_PKCS11_MODULE", module_.c_str()) {
  plat::Pkcs11ResetForTesting();
  std::string out;
  // The listing runs only if the initialisation succeeded, and the latter's output is dropped, so
  // the search below sees slots alone.
  const int rc =
      RunCommand("softhsm2-util --init-token --free --label '" + label + "' --pin " + kPin +
                     " --so-pin " + kSoPin + " >/dev/null && " + "softhsm2-util --show-slots",
                 &out);
  EXPECT_EQ(rc, 0) << out;
  // The first initialised token's serial, as the token reports it.
  std::smatch m;
  const std::regex serial("Serial number:\\s*([0-9a-fA-F]+)");
  if (std::regex_search(out, m, serial)) serial_ = m[1];
  EXPECT_FALSE(serial_.empty()) << out;
}

// The body runs before the members go, so the reset happens while both variables still name this
// token; only then are their old values restored.
SoftToken::~SoftToken() { plat::Pkcs11ResetForTesting(); }

// With serial 1a2b, the id "ab01" gives "pkcs11:1a2b:AB01": the id is upper-cased, the serial
// stays as printed.
std::string SoftToken::Container(const std::string& idHex) const {
  std::string upper = idHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "pkcs11:" + serial_ + ":" + upper;
}

int SoftToken::Tool(const std::string& args, std::string* out) const {
  std::string sink;
  return RunCommand("pkcs11-tool --module " + std::string(kModulePath) + " --login --pin " + kPin +
                        " " + args + " 2>&1",
                    out != nullptr ? out : &sink);
}

// A failed ASSERT leaves only this function, so the certificate is not tried after a failed key,
// but the calling test runs on.
void SoftToken::WriteKey(const std::string& idHex, const std::filesystem::path& keyFile,
                         const std::vector<uint8_t>& certDer) {
  std::string out;
  ASSERT_EQ(RunCommand("pkcs11-tool --module " + std::string(kModulePath) + " --login --pin " +
                           kPin + " --write-object '" + keyFile.string() +
                           "' --type privkey --id " + idHex + " --label key-" + idHex + " 2>&1",
                       &out),
            0)
      << out;
  if (certDer.empty()) return;
  const std::filesystem::path certFile = folder_ / ("cert-" + idHex + ".der");
  std::ofstream(certFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(certDer.data()),
             static_cast<std::streamsize>(certDer.size()));
  ASSERT_EQ(RunCommand("pkcs11-tool --module " + std::string(kModulePath) + " --login --pin " +
                           kPin + " --write-object '" + certFile.string() + "' --type cert --id " +
                           idHex + " --label cert-" + idHex + " 2>&1",
                       &out),
            0)
      << out;
}

void SoftToken::RemoveFolder() { std::filesystem::remove_all(folder_ / "tokens"); }

}  // namespace fw::test
