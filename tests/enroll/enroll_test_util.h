// Shared pieces of the enrolment tests: a certification authority made with
// the OpenSSL command-line tool, and calls into an engine with plain texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/capi_engine.h"
#include "support/test_env.h"

namespace fw::test {

// TestCa is a root ("CN=Enrol Test Root", self-signed) and an intermediate
// ("CN=Enrol Test Issuing CA", keyCertSign), both made by "openssl req" and
// "openssl x509" in a temporary folder, which issue certificates for
// requests.
class TestCa {
 public:
  TestCa();
  // Issue signs a request (Base64 DER, as CreatePKCS10 returns it) with the
  // intermediate; the certificate's DER.
  std::vector<uint8_t> Issue(const std::string& requestBase64);
  const std::vector<uint8_t>& root() const { return root_; }
  const std::vector<uint8_t>& intermediate() const { return inter_; }
  // CertsOnly is "openssl crl2pkcs7 -nocrl" over the certificates; DER, or
  // PEM text with `pem`.
  std::vector<uint8_t> CertsOnly(const std::vector<std::vector<uint8_t>>& certs, bool pem = false);
  // Run runs "openssl ARGS" in the CA's folder; its output (the test fails
  // when the command does).
  std::string Run(const std::string& args);
  std::string dir() const { return dir_.str(); }

 private:
  TempDir dir_;
  std::vector<uint8_t> root_, inter_;
  int serial_ = 100;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FromBase64(const std::string& text);
std::string ToBase64(const std::vector<uint8_t>& bytes);

// Calls on an engine with UTF-8 texts (converted to UTF-16 arguments).
std::string Call(plat::Bstr result);
plat::Bstr Arg(const std::string& utf8);

}  // namespace fw::test
