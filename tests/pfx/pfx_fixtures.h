// PFX files for the tests, made by the openssl command-line tool exactly as
// a user would make them (each maker below says how), plus a few that only
// the library can make (certificate order, foreign key types).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fw::test {

// The certificates and keys behind every fixture, made once per test
// program in a temporary folder:
//   root.crt/root.key   "CN=Test Root CA", self-signed, keyCertSign + cRLSign
//   inter.crt/inter.key "CN=Test Issuing CA", issued by the root, keyCertSign
//   ee.crt/ee.key       "C=TW, O=Bank, CN=Wang Da", issued by the issuing CA,
//                       digitalSignature + nonRepudiation (key-usage byte 0xC0)
//   ee2.crt/ee2.key     "C=TW, O=Bank, CN=Lee", issued by the issuing CA,
//                       keyEncipherment (0x20)
//   chain.pem           inter.crt and root.crt
class PfxFixtures {
 public:
  static PfxFixtures& Get();

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // OpensslExport runs "openssl pkcs12 -export -out NAME ARGS" in the
  // fixture folder (once per name) and returns the file's path.
  std::string OpensslExport(const std::string& name, const std::string& args);

  // The usual files:
  //   "modern.pfx": -inkey ee.key -in ee.crt -certfile chain.pem -passout pass:secret
  //                 (OpenSSL 3 defaults: AES-256-CBC, PBKDF2, HMAC-SHA-256)
  //   "legacy.pfx": the same with -legacy (RC2-40 certificates, 3DES key, SHA-1 MAC)
  //   "nopass.pfx": -inkey ee.key -in ee.crt -passout pass: (empty password)
  //   "plain.pfx":  -inkey ee.key -in ee.crt -keypbe NONE -certpbe NONE -nomac -passout pass:
  std::string Modern();
  std::string Legacy();
  std::string NoPassword();
  std::string Plain();

  // LibraryPfx builds a PFX with OpenSSL's library calls: the certificates
  // in the order given (file names in the fixture folder), each private key
  // (by file name) in a shrouded bag that names no certificate, 3DES, SHA-1
  // MAC; `password` null for none.
  std::string LibraryPfx(const std::string& name, const std::vector<std::string>& certs,
                         const std::vector<std::string>& keys, const char* password);

  // An EC key and a self-signed certificate for it, in "ec.pfx" (password
  // "secret").
  std::string EcPfx();
  // An EC key with an end-entity certificate from the test CA, as a signer
  // would hold it, in "ec-signer.pfx" (password "secret").
  std::string EcSignerPfx();

 private:
  PfxFixtures();
  TempDir tmp_;
  std::string dir_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
// Shell-quotes one word.
std::string Quote(const std::string& s);

}  // namespace fw::test
