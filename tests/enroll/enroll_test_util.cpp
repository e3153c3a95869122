/*
 * Supplies the enrolment tests with certificates and with conversions between text and bytes.
 * TestCa drives the openssl command line in one temporary folder, and its steps hand keys,
 * requests and certificates to each other as files with fixed names there. The constructor leaves
 * root and intermediate in that folder, and Issue later signs with the intermediate's files.
 * Results come back into memory through ReadFileBytes, while Call and Arg convert between UTF-8
 * and the engine's wide strings.
 */
#include "enroll/enroll_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/byte_buffer.h"
#include "crypto/codec.h"
#include "platform/core/codepage.h"

namespace fw::test {

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields no characters, so a missing file comes back as an empty
  // vector, just as an empty file does.
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> FromBase64(const std::string& text) {
  ByteBuffer out;
  if (!crypto::Base64Decode(out, text)) return {};
  return {out.data(), out.data() + out.size()};
}

std::string ToBase64(const std::vector<uint8_t>& bytes) {
  ByteBuffer out;
  if (!crypto::Base64Encode(out, bytes.data(), static_cast<int32_t>(bytes.size()))) return {};
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string Call(plat::Bstr result) { return plat::WideToUtf8(result.view()); }
plat::Bstr Arg(const std::string& utf8) { return plat::Bstr::FromWide(plat::Utf8ToWide(utf8)); }

std::string TestCa::Run(const std::string& args) {
  std::string out;
  // EXPECT rather than ASSERT lets the caller go on after a failed command, and the merged error
  // stream puts openssl's own message into the report.
  EXPECT_EQ(RunCommand("cd '" + dir_.str() + "' && openssl " + args + " 2>&1", &out), 0)
      << args << "\n"
      << out;
  return out;
}

TestCa::TestCa() {
  // The unnamed stream closes at the end of the statement, so the file is complete before openssl
  // reads it.
  std::ofstream(dir_.str() + "/ca.ext")
      << "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
  std::ofstream(dir_.str() + "/user.ext") << "keyUsage=critical,digitalSignature,keyEncipherment\n";
  Run("req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 "
      "-subj '/CN=Enrol Test Root' -addext keyUsage=critical,keyCertSign,cRLSign -outform PEM");
  Run("req -new -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr "
      "-subj '/CN=Enrol Test Issuing CA'");
  // The issuing CA ends well before the root, so that the chain's validity
  // nests whatever second each is made in.
  Run("x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3000 "
      "-extfile ca.ext -out inter.pem");
  Run("x509 -in root.pem -outform DER -out root.der");
  Run("x509 -in inter.pem -outform DER -out inter.der");
  root_ = ReadFileBytes(dir_.str() + "/root.der");
  inter_ = ReadFileBytes(dir_.str() + "/inter.der");
}

std::vector<uint8_t> TestCa::Issue(const std::string& requestBase64) {
  WriteFileBytes(dir_.str() + "/req.der", FromBase64(requestBase64));
  // The counter is raised before use, so the first certificate has serial 101 and lands in
  // user101.der, and the next has 102.
  const std::string serial = std::to_string(++serial_);
  Run("req -inform DER -in req.der -out req.pem");
  Run("x509 -req -in req.pem -CA inter.pem -CAkey inter.key -set_serial " + serial +
      " -days 365 -extfile user.ext -outform DER -out user" + serial + ".der");
  return ReadFileBytes(dir_.str() + "/user" + serial + ".der");
}

std::vector<uint8_t> TestCa::CertsOnly(const std::vector<std::vector<uint8_t>>& certs, bool pem) {
  std::string args =
      std::string("crl2pkcs7 -nocrl -outform ") + (pem ? "PEM" : "DER") + " -out bundle.p7";
  for (size_t i = 0; i < certs.size(); ++i) {
    const std::string der = "b" + std::to_string(i) + ".der";
    WriteFileBytes(dir_.str() + "/" + der, certs[i]);
    // crl2pkcs7 takes its -certfile inputs as PEM, so certificate 0 goes from b0.der to b0.pem
    // first.
    Run("x509 -inform DER -in " + der + " -out b" + std::to_string(i) + ".pem");
    args += " -certfile b" + std::to_string(i) + ".pem";
  }
  Run(args);
  return ReadFileBytes(dir_.str() + "/bundle.p7");
}

}  // namespace fw::test
