// Decoding PKCS #7 messages: the messages come from OpenSSL's command-line
// tool ("openssl crl2pkcs7", "openssl cms"), the malformed ones are made by
// hand from them.
#include "platform/cert/crypt_msg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/cert/cert_context.h"
#include "platform/core/last_error.h"
#include "support/cert_factory.h"
#include "support/test_env.h"

namespace fw {
namespace {

using plat::CryptMsg;
namespace err = plat::err;

// Takes CryptMsg through opening, feeding and reading. The bytes come from openssl runs in a
// temporary folder or are put together with Tlv and Cat; Decode feeds them as one final part and
// keeps the result with its error, and Certs reads the certificates back. Queries give answers
// only once a final Update has decoded the message. Both encoding flags are set because
// OpenToDecode yields an invalid message for the X.509 flag alone.
constexpr uint32_t kEncoding = plat::kX509AsnEncoding | plat::kPkcs7AsnEncoding;

std::vector<uint8_t> ReadAll(const std::string& path) {
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// OpenSsl runs one openssl command in `dir`; the test fails when it does.
void OpenSsl(const test::TempDir& dir, const std::string& args) {
  std::string out;
  // ASSERT_EQ leaves this helper only, which must return void for it; the caller runs on after the
  // failure is recorded.
  ASSERT_EQ(test::RunCommand("cd '" + dir.str() + "' && openssl " + args + " 2>&1", &out), 0)
      << out;
}

std::vector<uint8_t> TestCert(const std::string& cn) {
  test::CertTemplate tmpl;
  tmpl.subject = test::Name("CN=" + cn);
  return test::MakeCert(tmpl);
}

// CertsOnly is "openssl crl2pkcs7 -nocrl" over the given certificates.
std::vector<uint8_t> CertsOnly(const std::vector<std::vector<uint8_t>>& certs) {
  // The folder goes away when the function returns, so the message is read into memory first. With
  // no certificates the command gets no -certfile and makes a message with an empty set.
  test::TempDir dir;
  std::string args = "crl2pkcs7 -nocrl -outform DER -out msg.p7b";
  for (size_t i = 0; i < certs.size(); ++i) {
    const std::string name = "c" + std::to_string(i) + ".pem";
    WriteAll(dir.str() + "/" + name, test::ToPem(certs[i]));
    args += " -certfile " + name;
  }
  OpenSsl(dir, args);
  return ReadAll(dir.str() + "/msg.p7b");
}

struct Decoded {
  bool ok = false;
  uint32_t error = 0;
  CryptMsg msg;
};

// A msgType of 0 accepts whichever type the message has; another value makes decoding fail when
// the message is of a different type.
Decoded Decode(const std::vector<uint8_t>& bytes, uint32_t msgType = 0) {
  Decoded d;
  d.msg = CryptMsg::OpenToDecode(kEncoding, 0, msgType);
  d.ok = d.msg.Update(bytes.data(), bytes.size(), true);
  // The error is copied at once, since a later library call may replace it before the test looks.
  d.error = d.ok ? 0 : plat::GetLastError();
  return d;
}

std::vector<std::vector<uint8_t>> Certs(const CryptMsg& msg) {
  uint32_t n = 0;
  // If the count fails, n stays 0 and the result is empty, so no index is tried.
  EXPECT_TRUE(msg.CertCount(&n));
  std::vector<std::vector<uint8_t>> out(n);
  for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(msg.Cert(i, &out[i]));
  return out;
}

TEST(CryptMsgTest, CertsOnlyMessageGivesItsCertificatesInOrder) {
  const std::vector<std::vector<uint8_t>> certs = {TestCert("root"), TestCert("inter"),
                                                   TestCert("user")};
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(n);
    const std::vector<std::vector<uint8_t>> want(certs.begin(), certs.begin() + n);
    Decoded d = Decode(CertsOnly(want));
    ASSERT_TRUE(d.ok) << std::hex << d.error;
    uint32_t type = 0;
    ASSERT_TRUE(d.msg.Type(&type));
    EXPECT_EQ(type, plat::kCmsgSigned);
    EXPECT_EQ(Certs(d.msg), want);
    std::vector<uint8_t> cert;
    // Indexes start at 0, so n is the first one past the end; for the empty message that is index
    // 0.
    EXPECT_FALSE(d.msg.Cert(static_cast<uint32_t>(n), &cert));
    EXPECT_EQ(plat::GetLastError(), err::kCryptEInvalidIndex);
  }
}

TEST(CryptMsgTest, SignedMessageGivesContentAndSignerCertificate) {
  test::TempDir dir;
  OpenSsl(dir,
          "req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=Signer -days 2");
  WriteAll(dir.str() + "/m.txt", "signed text");
  // With -nodetach the text is carried inside the message, which the content query below depends
  // on.
  OpenSsl(dir,
          "cms -sign -binary -nodetach -in m.txt -signer c.pem -inkey k.pem -outform DER -out "
          "s.der");
  OpenSsl(dir, "x509 -in c.pem -outform DER -out c.der");
  // Fed in pieces: the decoder waits for the final part.
  const std::vector<uint8_t> bytes = ReadAll(dir.str() + "/s.der");
  CryptMsg msg = CryptMsg::OpenToDecode(kEncoding);
  const size_t half = bytes.size() / 2;
  // Half a message is accepted because the part is not marked final; bytes are judged when the
  // last part arrives.
  ASSERT_TRUE(msg.Update(bytes.data(), half, false));
  uint32_t count = 0;
  EXPECT_FALSE(msg.CertCount(&count));
  EXPECT_EQ(plat::GetLastError(), err::kCryptEStreamMsgNotReady);
  ASSERT_TRUE(msg.Update(bytes.data() + half, bytes.size() - half, true));
  std::vector<uint8_t> content;
  ASSERT_TRUE(msg.GetParam(plat::kCmsgContentParam, 0, &content));
  EXPECT_EQ(std::string(content.begin(), content.end()), "signed text");
  EXPECT_EQ(Certs(msg), (std::vector<std::vector<uint8_t>>{ReadAll(dir.str() + "/c.der")}));
  // The final part closed the message, so even one more byte is refused.
  EXPECT_FALSE(msg.Update(bytes.data(), 1, true));
  EXPECT_EQ(plat::GetLastError(), err::kCryptEMsgError);
}

// Hand-made DER pieces.
std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out = {tag};
  const size_t n = content.size();
  // Uses the shortest length form, as DER demands: 3 is written as 03, 200 as 81 C8 and 300 as 82
  // 01 2C. Content must stay below 65536 bytes, the limit of two length bytes.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Both identifiers are whole elements with tag and length, so Cat can place them without Tlv.
const std::vector<uint8_t> kDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                       0xF7, 0x0D, 0x01, 0x07, 0x01};
const std::vector<uint8_t> kSignedOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                         0xF7, 0x0D, 0x01, 0x07, 0x02};

// SignedWithCertSet is a certs-only SignedData whose certificates field holds
// exactly `certSet`'s elements.
std::vector<uint8_t> SignedWithCertSet(const std::vector<uint8_t>& certSet) {
  // The fields are the version, an empty set of digest algorithms, a content info with a type but
  // no content, the certificates under [0] and an empty set of signers. The order is fixed by the
  // format.
  const std::vector<uint8_t> sd = Tlv(0x30, Cat({{0x02, 0x01, 0x01},
                                                 Tlv(0x31, {}),
                                                 Tlv(0x30, kDataOid),
                                                 Tlv(0xA0, certSet),
                                                 Tlv(0x31, {})}));
  return Tlv(0x30, Cat({kSignedOid, Tlv(0xA0, sd)}));
}

TEST(CryptMsgTest, CertificateSetKeepsUndecodableCertificatesAndSkipsOtherChoices) {
  const std::vector<uint8_t> good = TestCert("good");
  // The outer length is right, so the element can be stepped over, but inside it a value claims
  // two bytes and has one.
  const std::vector<uint8_t> junk = Tlv(0x30, {0x01, 0x02, 0x03});  // a SEQUENCE, not a cert
  const std::vector<uint8_t> attrCert = Tlv(0xA1, {0x05, 0x00});    // [1]: not X.509
  Decoded d = Decode(SignedWithCertSet(Cat({junk, attrCert, good})));
  ASSERT_TRUE(d.ok) << std::hex << d.error;
  const auto certs = Certs(d.msg);
  // Two of the three elements count. The [1] element takes no index, so the good certificate is at
  // 1 and not at 2.
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(certs[0], junk);
  EXPECT_FALSE(plat::CertContext::FromEncoded(certs[0]).valid());
  EXPECT_EQ(certs[1], good);
}

TEST(CryptMsgTest, DataMessageHasContentButNoCertificates) {
  Decoded d = Decode(Tlv(0x30, Cat({kDataOid, Tlv(0xA0, Tlv(0x04, {'h', 'i'}))})));
  ASSERT_TRUE(d.ok) << std::hex << d.error;
  uint32_t type = 0, count = 0;
  ASSERT_TRUE(d.msg.Type(&type));
  EXPECT_EQ(type, plat::kCmsgData);
  std::vector<uint8_t> content;
  ASSERT_TRUE(d.msg.GetParam(plat::kCmsgContentParam, 0, &content));
  EXPECT_EQ(content, (std::vector<uint8_t>{'h', 'i'}));
  // The message is decoded and valid; the error says that its type has no certificates, unlike a
  // count of 0 in a signed message.
  EXPECT_FALSE(d.msg.CertCount(&count));
  EXPECT_EQ(plat::GetLastError(), err::kCryptEInvalidMsgType);
}

TEST(CryptMsgTest, BytesThatAreNoMessageAreRefused) {
  const std::vector<uint8_t> cert = TestCert("bare");
  const std::vector<uint8_t> good = CertsOnly({cert});
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  const std::vector<uint8_t> unknownType =
      Tlv(0x30, Cat({{0x06, 0x03, 0x2A, 0x03, 0x04}, Tlv(0xA0, Tlv(0x04, {}))}));
  // All lengths agree here, but the SEQUENCE ends where the signers' set must follow, so the error
  // is the same as for bytes that run out.
  const std::vector<uint8_t> signedWithoutSigners = Tlv(
      0x30,
      Cat({kSignedOid,
           Tlv(0xA0, Tlv(0x30, Cat({{0x02, 0x01, 0x01}, Tlv(0x31, {}), Tlv(0x30, kDataOid)})))}));
  // A bare certificate begins with a SEQUENCE inside a SEQUENCE where a message has its type
  // identifier, hence the bad tag. One byte too few and one too many give different codes. The
  // last row is a good message refused for its type alone.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t msgType;
    uint32_t error;
  } cases[] = {
      {"bare certificate", cert, 0, err::kCryptEAsn1BadTag},
      {"empty", {}, 0, err::kCryptEAsn1Eod},
      {"truncated", truncated, 0, err::kCryptEAsn1Eod},
      {"trailing byte", trailing, 0, err::kCryptEAsn1Corrupt},
      {"unknown content type", unknownType, 0, err::kCryptEInvalidMsgType},
      {"signed without signer infos", signedWithoutSigners, 0, err::kCryptEAsn1Eod},
      {"other type than asked", good, plat::kCmsgData, err::kCryptEInvalidMsgType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.bytes, c.msgType);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, c.error);
    uint32_t count = 0;
    // After a failed decode the message must not answer queries from what it had read so far.
    EXPECT_FALSE(d.msg.CertCount(&count));
  }
  EXPECT_FALSE(CryptMsg::OpenToDecode(plat::kX509AsnEncoding).valid());
}

}  // namespace
}  // namespace fw
