/*
 * Builds the test certificates, keys and PFX files by running openssl in a temporary folder, or by
 * calling its library where the order of certificates matters. The constructor makes the shared
 * chain in order of dependence: the root signs the issuing CA, which signs the two end-entity
 * certificates. The PFX makers then combine those files on request; the ones that go through
 * OpensslExport reuse a file already made under the same name, while LibraryPfx writes its file
 * anew at every call. A shell command that fails throws with its output.
 */
#include "pfx/pfx_fixtures.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "support/test_env.h"

namespace fw::test {
namespace {

// Changing the folder first lets the commands use bare file names. The redirection puts the error
// text into the exception's message.
void Run(const std::string& dir, const std::string& command) {
  std::string out;
  int rc = RunCommand("cd " + Quote(dir) + " && " + command + " 2>&1", &out);
  if (rc != 0) throw std::runtime_error("fixture command failed: " + command + "\n" + out);
}

// Returns the first certificate in the PEM file, which the caller must free, or null if the file
// cannot be opened or parsed.
X509* LoadCert(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  return x;
}

// The caller frees the key. Without a password callback OpenSSL would ask at the terminal for an
// encrypted key, so this relies on the keys being made with -nodes.
EVP_PKEY* LoadKey(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  return k;
}

}  // namespace

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
      // written, and a new one opened: a'b becomes 'a'\''b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A missing file reads as an empty vector, not as an error.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

PfxFixtures& PfxFixtures::Get() {
  // Built on the first call; should the constructor throw, the language has the next call try
  // again.
  static PfxFixtures fixtures;
  return fixtures;
}

// dir_ is initialised from tmp_, so tmp_ has to stay declared before it in the class.
PfxFixtures::PfxFixtures() : dir_(tmp_.str()) {
  const std::string req = "openssl req -new -newkey rsa:2048 -nodes -batch ";
  Run(dir_, req +
                "-x509 -days 7300 -keyout root.key -out root.crt -subj '/CN=Test Root CA' "
                "-addext 'basicConstraints=critical,CA:true' "
                "-addext 'keyUsage=critical,keyCertSign,cRLSign'");
  // Signing a request takes its extensions from a file named by -extfile, so key usages are
  // written out here before the first certificate is signed.
  Run(dir_,
      "printf 'basicConstraints=critical,CA:true\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > "
      "ca.ext && printf 'keyUsage=critical,digitalSignature,nonRepudiation\\n' > ee.ext && "
      "printf 'keyUsage=critical,keyEncipherment\\n' > ee2.ext");
  Run(dir_, req + "-keyout inter.key -out inter.csr -subj '/CN=Test Issuing CA'");
  // Each certificate ends well before its issuer, so that validity nests
  // even when the clock ticks between two of these commands.
  Run(dir_,
      "openssl x509 -req -in inter.csr -CA root.crt -CAkey root.key -set_serial 2 -days 7000 "
      "-extfile ca.ext -out inter.crt");
  Run(dir_, req + "-keyout ee.key -out ee.csr -subj '/C=TW/O=Bank/CN=Wang Da'");
  // Serial numbers must differ under one issuer, because issuer and serial together identify a
  // certificate: the issuing CA uses 3, 4 and, in EcSignerPfx, 9.
  Run(dir_,
      "openssl x509 -req -in ee.csr -CA inter.crt -CAkey inter.key -set_serial 3 -days 3650 "
      "-extfile ee.ext -out ee.crt");
  Run(dir_, req + "-keyout ee2.key -out ee2.csr -subj '/C=TW/O=Bank/CN=Lee'");
  Run(dir_,
      "openssl x509 -req -in ee2.csr -CA inter.crt -CAkey inter.key -set_serial 4 -days 3650 "
      "-extfile ee2.ext -out ee2.crt");
  Run(dir_, "cat inter.crt root.crt > chain.pem");
}

std::string PfxFixtures::OpensslExport(const std::string& name, const std::string& args) {
  static std::set<std::string> made;
  // Only the name decides: a second call with the same name and other arguments returns the first
  // file.
  if (made.insert(name).second) {
    Run(dir_, "openssl pkcs12 -export -out " + Quote(name) + " " + args);
  }
  return Path(name);
}

std::string PfxFixtures::Modern() {
  return OpensslExport("modern.pfx",
                       "-inkey ee.key -in ee.crt -certfile chain.pem -passout pass:secret");
}
std::string PfxFixtures::Legacy() {
  return OpensslExport("legacy.pfx",
                       "-legacy -inkey ee.key -in ee.crt -certfile chain.pem -passout pass:secret");
}
std::string PfxFixtures::NoPassword() {
  return OpensslExport("nopass.pfx", "-inkey ee.key -in ee.crt -passout pass:");
}
std::string PfxFixtures::Plain() {
  return OpensslExport("plain.pfx",
                       "-inkey ee.key -in ee.crt -keypbe NONE -certpbe NONE -nomac -passout pass:");
}

std::string PfxFixtures::LibraryPfx(const std::string& name, const std::vector<std::string>& certs,
                                    const std::vector<std::string>& keys, const char* password) {
  STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
  STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
  for (const std::string& c : certs) {
    X509* x = LoadCert(Path(c));
    if (x == nullptr) throw std::runtime_error("no certificate " + c);
    PKCS12_add_cert(&certBags, x);
    // The bag holds its own encoding of the certificate, so this copy can go at once; the same
    // goes for the key below.
    X509_free(x);
  }
  for (const std::string& k : keys) {
    EVP_PKEY* key = LoadKey(Path(k));
    if (key == nullptr) throw std::runtime_error("no key " + k);
    PKCS12_add_key(&keyBags, key, 0, 2048, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, password);
    EVP_PKEY_free(key);
  }
  STACK_OF(PKCS7)* safes = nullptr;
  if (certBags != nullptr) {
    PKCS12_add_safe(&safes, certBags, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048, password);
  }
  // The keys were already encrypted one by one when they were added, so -1 stores their bags
  // without a second layer.
  if (keyBags != nullptr) PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr);
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  // A length of -1 has the library measure the password, which it cannot do for null; hence 0
  // there. The null salt makes it generate one.
  PKCS12_set_mac(p12, password, password != nullptr ? -1 : 0, nullptr, 0, 2048, EVP_sha1());
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<char*>(der), n);
  OPENSSL_free(der);
  PKCS12_free(p12);
  // The finished PFX holds encoded copies, so these stacks are still owned here. A stack left null
  // by an empty list is harmless to free.
  sk_PKCS7_pop_free(safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
  return Path(name);
}

std::string PfxFixtures::EcPfx() {
  static bool made = false;
  // A second run would replace ec.key and ec.crt while ec.pfx, made once per name, kept the old
  // pair.
  if (!made) {
    Run(dir_,
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -batch -days 365 "
        "-keyout ec.key -out ec.crt -subj '/CN=EC User'");
    made = true;
  }
  return OpensslExport("ec.pfx", "-inkey ec.key -in ec.crt -passout pass:secret");
}

std::string PfxFixtures::EcSignerPfx() {
  static bool made = false;
  if (!made) {
    Run(dir_,
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -batch "
        "-keyout ec-signer.key -out ec-signer.csr -subj '/C=TW/O=Bank/CN=EC Signer'");
    // Reusing ee.ext gives this certificate digitalSignature and nonRepudiation, the same usages
    // as ee.crt.
    Run(dir_,
        "openssl x509 -req -in ec-signer.csr -CA inter.crt -CAkey inter.key -set_serial 9 "
        "-days 3650 -extfile ee.ext -out ec-signer.crt");
    made = true;
  }
  return OpensslExport("ec-signer.pfx",
                       "-inkey ec-signer.key -in ec-signer.crt -passout pass:secret");
}

}  // namespace fw::test
