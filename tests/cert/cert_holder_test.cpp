// CertHolder's field texts and the engine's current-certificate getters.
#include "cert/cert_holder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "engine/capi_engine.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/host/host.h"
#include "support/cert_factory.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using test::CertTemplate;

std::vector<uint8_t> Make(const CertTemplate& tmpl) { return test::MakeCert(tmpl); }

// The issuer differs from the subjects used here, so IsCaCert answers true only through the key
// usage, except in the self-issued row, which copies the subject over the issuer itself.
CertTemplate Issued(const std::string& subject) {
  CertTemplate tmpl;
  tmpl.subject = test::Name(subject);
  tmpl.issuer = test::Name("C=TW, O=Root, CN=Root CA");
  return tmpl;
}

// The holder may already hold a certificate: several tests load one holder twice and expect the
// getters to describe the latest load.
void Load(CertHolder* h, const std::vector<uint8_t>& der) {
  h->LoadEncoded(der.data(), static_cast<int32_t>(der.size()));
}

TEST(CertHolderTest, SerialKeepsEveryByteMostSignificantFirst) {
  // The expected text is the INTEGER's content octets, two upper-case digits each, with no sign
  // handling and no zero stripping. 00 8F 01 and 8F 01 are different serials and must stay apart
  // as 008F01 and 8F01. The last row has 20 octets, the longest serial RFC 5280 allows.
  const struct {
    std::vector<uint8_t> serial;
    const char* text;
  } cases[] = {
      {{0x00, 0x8F, 0x01}, "008F01"},
      {{0x8F, 0x01}, "8F01"},  // high bit set: a negative INTEGER, printed as it is
      {{0x01}, "01"},
      {{0x00}, "00"},
      {{0x7F, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
        0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11},
       "7FFF000102030405060708090A0B0C0D0E0F1011"},
  };
  for (const auto& c : cases) {
    CertTemplate tmpl = Issued("CN=x");
    tmpl.serial = c.serial;
    CertHolder h;
    Load(&h, Make(tmpl));
    // An invalid holder answers "" for the serial, so a certificate that fails to decode has to
    // stop the test before the texts are compared.
    ASSERT_TRUE(h.valid()) << c.text;
    EXPECT_EQ(h.GetSerial(), c.text);
  }
}

TEST(CertHolderTest, KeyUsageAndAuthority) {
  // The usage is the first octet of the BIT STRING alone: 0xC0 gives 192. decipherOnly is bit 8
  // and falls in the second octet, so it reads as 0, just like a missing extension. The authority
  // answer is true for keyCertSign (0x04), for cRLSign (0x02), or when subject and issuer are the
  // same name, whatever the usage.
  const struct {
    const char* what;
    bool selfIssued;
    std::optional<uint16_t> keyUsage;
    uint32_t usage;
    bool ca;
  } cases[] = {
      {"no extension", false, std::nullopt, 0, false},
      {"digitalSignature + nonRepudiation", false, test::KeyUsageByte(0xC0), 192, false},
      {"keyEncipherment", false, test::KeyUsageByte(0x20), 0x20, false},
      {"keyCertSign", false, test::KeyUsageByte(0x04), 0x04, true},
      {"cRLSign", false, test::KeyUsageByte(0x02), 0x02, true},
      {"decipherOnly only", false, uint16_t{0x0080}, 0, false},
      {"self-issued end entity", true, test::KeyUsageByte(0x80), 0x80, true},
  };
  for (const auto& c : cases) {
    CertTemplate tmpl = Issued("C=TW, CN=User");
    if (c.selfIssued) tmpl.issuer = tmpl.subject;
    tmpl.keyUsage = c.keyUsage;
    CertHolder h;
    Load(&h, Make(tmpl));
    EXPECT_EQ(h.GetKeyUsage(), c.usage) << c.what;
    EXPECT_EQ(h.IsCaCert(), c.ca) << c.what;
  }
}

TEST(CertHolderTest, DatesInLocalTimeInThreeForms) {
  // POSIX writes the offset with the sign reversed, so TPE-8 is eight hours ahead of UTC. 16:00:00
  // on 30 June becomes midnight on 1 July, which moves the day and the month as well as the hour.
  test::ScopedEnv tz("TZ", "TPE-8");
  CertTemplate tmpl = Issued("CN=x");
  tmpl.notBefore = test::UnixTime(2024, 6, 30, 16, 0, 0);
  tmpl.notAfter = test::UnixTime(2025, 12, 31, 15, 59, 59);
  CertHolder h;
  Load(&h, Make(tmpl));
  EXPECT_EQ(h.GetNotBefore(), "20240701000000");
  EXPECT_EQ(h.GetNotBeforeDate(), "2024/07/01");
  EXPECT_EQ(h.GetNotBeforeTime(), "2024/07/01 00:00:00");
  EXPECT_EQ(h.GetNotAfter(), "20251231235959");
  EXPECT_EQ(h.GetNotAfterDate(), "2025/12/31");
  EXPECT_EQ(h.GetNotAfterTime(), "2025/12/31 23:59:59");
  // GeneralizedTime after 2049.
  tmpl.notAfter = test::UnixTime(2051, 3, 4, 5, 6, 7);
  // 05:06:07 UTC plus eight hours is 13:06:07. Loading into the same holder also shows that the
  // first certificate's dates do not linger.
  Load(&h, Make(tmpl));
  EXPECT_EQ(h.GetNotAfterTime(), "2051/03/04 13:06:07");
}

TEST(CertHolderTest, NamesAreCutAt511AndCommonNamesAt99) {
  CertTemplate tmpl = Issued("CN=" + std::string(600, 'a'));
  CertHolder h;
  Load(&h, Make(tmpl));
  // The limit counts the key as well: "CN=" takes 3 of the 511 bytes and leaves 508 for the value.
  // The common name is cut separately, at 99, and carries no key.
  EXPECT_EQ(h.GetSubject(), "CN=" + std::string(508, 'a'));
  EXPECT_EQ(h.GetSubjectCN(), std::string(99, 'a'));
  EXPECT_EQ(h.GetIssuer(), "C=TW, O=Root, CN=Root CA");
  EXPECT_EQ(h.GetIssuerCN(), "Root CA");

  // Never half a double-byte character.
  test::ScopedCodePage big5(plat::kCpBig5);
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "王";
  tmpl.subject = {{test::NameAttr{"CN", "a" + chinese, test::kBmp}}};
  Load(&h, Make(tmpl));
  // The next character would need bytes 511 and 512, one past the limit, so the text ends at 4 + 2
  // * 253 = 510.
  EXPECT_EQ(h.GetSubject().size(), 510u);  // "CN=a" and 253 characters of two bytes
  EXPECT_EQ(h.GetSubject(), plat::ToAnsi(plat::Utf8ToWide("CN=a" + chinese)).substr(0, 510));
  EXPECT_EQ(h.GetSubjectCN().size(), 99u);  // "a" and 49 characters
  tmpl.subject = {{test::NameAttr{"CN", chinese, test::kBmp}}};
  Load(&h, Make(tmpl));
  // Without the leading "a" the characters start at even offsets: 49 of them fill 98 bytes, and
  // byte 99 would be the first half of the next one, so it is left out.
  EXPECT_EQ(h.GetSubjectCN().size(), 98u);
}

TEST(CertHolderTest, FingerAndBase64AgreeWithOpenSsl) {
  std::vector<uint8_t> der = Make(Issued("CN=x"));
  CertHolder h;
  Load(&h, der);
  unsigned char sha1[20];
  unsigned int n = 0;
  EVP_Digest(der.data(), der.size(), sha1, &n, EVP_sha1(), nullptr);
  EXPECT_EQ(h.GetFinger(), test::HexUpper(std::vector<uint8_t>(sha1, sha1 + 20)));
  // Base64 takes four characters for every three bytes begun, and EVP_EncodeBlock adds a
  // terminating NUL, hence the extra byte. The length it returns leaves the NUL out, so the resize
  // below drops it.
  std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der.data(),
                            static_cast<int>(der.size()));
  b64.resize(static_cast<size_t>(len));
  EXPECT_EQ(h.GetB64(), b64);
}

TEST(CertHolderTest, AnInvalidHolderAnswersEmpty) {
  // A well-formed OCTET STRING of one byte. Its length is right, so the refusal comes from the
  // tag, as the expected error says.
  const uint8_t junk[] = {0x04, 0x01, 0x00};
  CertHolder h;
  h.LoadEncoded(junk, 3);
  EXPECT_FALSE(h.valid());
  EXPECT_EQ(h.lastError(), plat::err::kCryptEAsn1BadTag);
  for (const Text& t :
       {h.GetSubject(), h.GetIssuer(), h.GetSubjectCN(), h.GetIssuerCN(), h.GetSerial(),
        h.GetNotBefore(), h.GetNotAfterDate(), h.GetNotBeforeTime(), h.GetFinger(), h.GetB64()}) {
    EXPECT_EQ(t, "");
  }
  EXPECT_EQ(h.GetKeyUsage(), 0u);
  // A null pointer with a positive length is refused, and so are real bytes with a length of zero
  // below.
  h.LoadEncoded(nullptr, 5);
  EXPECT_FALSE(h.valid());
  std::vector<uint8_t> der = Make(Issued("CN=x"));
  h.LoadEncoded(der.data(), 0);
  EXPECT_FALSE(h.valid());
}

TEST(CertHolderTest, AttachDoesNotTakeTheContext) {
  plat::CertContext ctx = plat::CertContext::FromEncoded(Make(Issued("CN=Attached")));
  {
    CertHolder h;
    // The holder only borrows the context. The inner scope destroys the holder first, so the check
    // after it shows that ctx survived.
    h.AttachContext(ctx);
    EXPECT_TRUE(h.valid());
    EXPECT_FALSE(h.ownsContext());
    EXPECT_EQ(h.GetSubjectCN(), "Attached");
  }
  EXPECT_TRUE(ctx.valid());
  CertHolder none;
  none.AttachContext(plat::CertContext());
  EXPECT_FALSE(none.valid());
}

// The engine's getters of the current certificate.
class CurrentCertTest : public test::DataRootTest {
 protected:
  static std::string U(const plat::Bstr& b) { return plat::WideToUtf8(b.view()); }
};

TEST_F(CurrentCertTest, FreshEngineGivesEmptyTextsAndNoError) {
  CapiEngine e;
  // A leftover value that has to survive the getters below: they leave the CAPI code alone even
  // when there is no certificate.
  e.state().error.capiErrorCode = 77;
  EXPECT_EQ(U(e.GetCertB64()), "");
  EXPECT_EQ(U(e.GetCertSubject()), "");
  EXPECT_EQ(U(e.GetCertSubjectCN()), "");
  EXPECT_EQ(U(e.GetCertIssuer()), "");
  EXPECT_EQ(U(e.GetCertSerial()), "");
  EXPECT_EQ(U(e.GetCertNotBefore()), "");
  EXPECT_EQ(U(e.GetCertNotAfter()), "");
  EXPECT_EQ(U(e.GetCertFinger()), "");
  EXPECT_EQ(e.GetCertKeyUsage(), 0);
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_EQ(e.GetCapiErrorCode(), 77);
}

TEST_F(CurrentCertTest, DescribesSignerCertBytes) {
  test::ScopedEnv tz("TZ", "UTC0");
  test::ScopedProtectedMode protectedMode(true);  // the getters do not look at it
  CapiEngine e;
  CertTemplate tmpl = Issued("C=TW, O=Bank, CN=Wang Da");
  tmpl.serial = {0x00, 0x8F, 0x01};
  tmpl.keyUsage = test::KeyUsageByte(0xC0);
  tmpl.notBefore = test::UnixTime(2024, 1, 2, 3, 4, 5);
  tmpl.notAfter = test::UnixTime(2026, 1, 2, 3, 4, 5);
  std::vector<uint8_t> der = Make(tmpl);
  // The getters decode these bytes, so storing them directly is enough and no signing has to
  // happen first.
  e.state().signer.signerCertBytes = der;
  CertHolder h;
  Load(&h, der);

  // Both codes start nonzero, and the order of calls matters: GetCertB64 has to run first, while
  // the 9 is still there, because GetCertSubject resets errorCode to 0.
  e.state().error.errorCode = 9;
  e.state().error.capiErrorCode = 8;
  EXPECT_EQ(U(e.GetCertB64()), h.GetB64());
  EXPECT_EQ(e.GetErrorCode(), 9);  // GetCertB64 touches neither code
  EXPECT_EQ(U(e.GetCertSubject()), "C=TW, O=Bank, CN=Wang Da");
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_EQ(e.GetCapiErrorCode(), 8);
  EXPECT_EQ(U(e.GetCertSubjectCN()), "Wang Da");
  EXPECT_EQ(U(e.GetCertIssuer()), "C=TW, O=Root, CN=Root CA");
  EXPECT_EQ(U(e.GetCertSerial()), "008F01");
  EXPECT_EQ(U(e.GetCertNotBefore()), "20240102030405");
  EXPECT_EQ(U(e.GetCertNotAfter()), "20260102030405");
  EXPECT_EQ(U(e.GetCertFinger()), h.GetFinger());
  EXPECT_EQ(U(e.GetCertFinger()).size(), 40u);
  EXPECT_EQ(e.GetCertKeyUsage(), 192);

  // Undecodable bytes: empty texts, still no error; Base64 of the bytes all the same.
  e.state().signer.signerCertBytes = {0x01, 0x02, 0x03};
  // Set again because the calls above cleared it; the 0 below then proves that a failed decode
  // resets the code too.
  e.state().error.errorCode = 9;
  EXPECT_EQ(U(e.GetCertSubject()), "");
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_EQ(U(e.GetCertB64()), "AQID");
}

}  // namespace
}  // namespace fw
