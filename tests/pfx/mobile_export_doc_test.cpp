// The worked example of docs/mobile-export.md holds: its key is the
// documented derivation, the component turns its record into its text, the
// openssl tool turns the text back into the record, and the record is the
// one the component builds from the example's certificate and key.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/codec.h"
#include "crypto/des_cipher.h"
#include "pfx/mobile_export.h"
#include "platform/cert/cert_context.h"
#include "support/test_env.h"

namespace fw {
namespace {

using Bytes = std::vector<uint8_t>;

// Block returns the lines of the fenced block whose info string is
// "text NAME", without "#" comment lines.
std::vector<std::string> Block(const std::string& doc, const std::string& name) {
  std::istringstream in(doc);
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside && line == "```text " + name) {
      inside = true;
    } else if (inside && line == "```") {
      return lines;
    } else if (inside && !line.empty() && line[0] != '#') {
      lines.push_back(line);
    }
  }
  ADD_FAILURE() << "no block " << name;
  return {};
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    for (char c : l) {
      if (c != ' ') s += c;
    }
  }
  return s;
}

Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

uint32_t Be32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

TEST(MobileExportDoc, TheWorkedExampleIsWhatTheComponentAndOpensslDo) {
  std::ifstream f(test::SourcePath("docs/mobile-export.md"));
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string doc = ss.str();
  const std::string password = Joined(Block(doc, "password"));
  const Bytes key = Hex(Joined(Block(doc, "export-key")));
  const Bytes iv = Hex(Joined(Block(doc, "iv")));
  const Bytes record = Hex(Joined(Block(doc, "record-hex")));
  const std::string text = Joined(Block(doc, "export-text"));
  ASSERT_EQ(password, "pfx-pass");
  ASSERT_EQ(key.size(), 24u);

  // The key: SHA-1 of the password, then the constant; the documented IV.
  uint8_t digest[20];
  SHA1(reinterpret_cast<const uint8_t*>(password.data()), password.size(), digest);
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 20), Bytes(digest, digest + 20));
  EXPECT_EQ(Bytes(key.begin() + 20, key.end()),
            Bytes(crypto::kMobileExportKeyTail, crypto::kMobileExportKeyTail + 4));
  EXPECT_EQ(iv, Bytes(crypto::kDesCipherIv, crypto::kDesCipherIv + 8));
  uint8_t ours[24];
  ASSERT_TRUE(MobileExportKey(SecretText(password), ours));
  EXPECT_EQ(Bytes(ours, ours + 24), key);

  // Record to text with the component's cipher and codec.
  crypto::DesCipher cipher;
  cipher.SetAlgorithm(crypto::kCalg3Des);
  cipher.SetKey(key.data(), 24);
  ASSERT_TRUE(cipher.Encrypt(record.data(), static_cast<int32_t>(record.size())));
  ByteBuffer b64;
  ASSERT_TRUE(crypto::Base64Encode(b64, cipher.output().data(), cipher.output().length()));
  EXPECT_EQ(std::string(b64.view()), text);

  // Text to record with the openssl tool.
  test::TempDir dir;
  std::ofstream(dir.path() / "t.b64") << text << "\n";
  std::string plain;
  ASSERT_EQ(test::RunCommand(
                "openssl enc -d -des-ede3-cbc -a -A -K " + Joined(Block(doc, "export-key")) +
                    " -iv " + Joined(Block(doc, "iv")) + " -in " + (dir.path() / "t.b64").string(),
                &plain),
            0);
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), record);

  // The record's own lengths add up, and its certificate is the example's.
  ASSERT_GT(record.size(), 12u);
  EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "KOVA");
  const size_t k = Be32(record, 4) / 8, h = k / 2;
  size_t at = 12 + 2 * k + 5 * h;
  const size_t cnLength = Be32(record, at);
  EXPECT_EQ(std::string(record.begin() + at + 4, record.begin() + at + 4 + cnLength), "Demo");
  at += 4 + cnLength;
  const size_t serialLength = Be32(record, at);
  EXPECT_EQ(Bytes(record.begin() + at + 4, record.begin() + at + 4 + serialLength),
            Bytes({0x0A, 0x1B}));
  at += 4 + serialLength;
  const Bytes thumbprint(record.begin() + at, record.begin() + at + 20);
  at += 20 + 28;
  const size_t certLength = Be32(record, at);
  ASSERT_EQ(at + 4 + certLength, record.size());
  const Bytes der(record.begin() + at + 4, record.end());
  SHA1(der.data(), der.size(), digest);
  EXPECT_EQ(thumbprint, Bytes(digest, digest + 20));

  // And the component builds exactly this record from that certificate and
  // the key's numbers (as a private-key blob), on a computer set to UTC.
  test::ScopedEnv tz("TZ", "UTC");
  plat::CertContext cert = plat::CertContext::FromEncoded(der);
  ASSERT_TRUE(cert.valid());
  Bytes blob = {7, 2, 0, 0, 0x00, 0xA4, 0, 0, 'R', 'S', 'A', '2'};
  for (int i = 0; i < 4; ++i) blob.push_back(record[7 - i]);   // bits, little-endian
  for (int i = 0; i < 4; ++i) blob.push_back(record[11 - i]);  // exponent
  size_t from = 12;
  for (size_t width : {k, h, h, h, h, h, k}) {
    for (size_t i = 0; i < width; ++i) blob.push_back(record[from + width - 1 - i]);
    from += width;
  }
  ByteBuffer blobBuffer, rebuilt;
  blobBuffer.Append(blob.data(), static_cast<int32_t>(blob.size()));
  ASSERT_TRUE(BuildMobileRecord(cert, blobBuffer, rebuilt));
  EXPECT_EQ(Bytes(rebuilt.data(), rebuilt.data() + rebuilt.size()), record);
}

}  // namespace
}  // namespace fw
