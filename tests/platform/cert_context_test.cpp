// Certificate contexts: decoding, fields, properties and duplicates.
#include "platform/cert/cert_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/core/last_error.h"
#include "support/cert_factory.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::CertContext;
namespace err = plat::err;

// Follows a CertContext from the parsing of its bytes to the release of what is attached to it.
// Most tests start from this sample certificate, whose names, dates and key usage are fixed so
// that decoded values can be compared with them; only the serial number varies. Decoding failures
// show as an invalid context plus a code in the last error. Copies of a context share one element
// and its properties, whereas decoding the same bytes again gives a separate element.
std::vector<uint8_t> Sample(std::vector<uint8_t> serial = {0x01}) {
  test::CertTemplate tmpl;
  tmpl.subject = test::Name("C=TW, CN=Wang");
  tmpl.issuer = test::Name("CN=Root");
  tmpl.serial = std::move(serial);
  tmpl.notBefore = test::UnixTime(2024, 6, 30, 16, 0, 0);
  tmpl.notAfter = test::UnixTime(2025, 6, 30, 16, 0, 0);
  tmpl.keyUsage = test::KeyUsageByte(0xC0);
  return test::MakeCert(tmpl);
}

TEST(CertContextTest, RefusesWhatIsNotACertificate) {
  std::vector<uint8_t> der = Sample();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t error;
  };
  // The outer SEQUENCE announces more bytes than the half that remains, so the error is an early
  // end and not a wrong tag.
  std::vector<uint8_t> truncated(der.begin(), der.begin() + der.size() / 2);
  // A well-formed SEQUENCE holding the INTEGER 5. A certificate needs another SEQUENCE at that
  // place, so the tag is what is wrong.
  std::vector<uint8_t> otherSequence = {0x30, 0x03, 0x02, 0x01, 0x05};
  const Case cases[] = {
      {"empty", {}, err::kEInvalidArg},
      {"not a sequence", {0x04, 0x02, 0x01, 0x02}, err::kCryptEAsn1BadTag},
      {"truncated", truncated, err::kCryptEAsn1Eod},
      {"another structure", otherSequence, err::kCryptEAsn1BadTag},
      {"text", {'h', 'e', 'l', 'l', 'o'}, err::kCryptEAsn1BadTag},
  };
  for (const Case& c : cases) {
    // Cleared so that a code left by the previous case cannot satisfy the check.
    plat::SetLastError(0);
    CertContext ctx = CertContext::FromEncoded(c.bytes);
    EXPECT_FALSE(ctx.valid()) << c.what;
    EXPECT_EQ(plat::GetLastError(), c.error) << c.what;
  }
}

TEST(CertContextTest, KeepsOnlyTheCertificatesOwnBytes) {
  std::vector<uint8_t> der = Sample();
  std::vector<uint8_t> padded = der;
  // The length in the outer SEQUENCE tells where the certificate ends, so these four bytes must
  // not become part of encoded(), nor make decoding fail.
  padded.insert(padded.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  CertContext ctx = CertContext::FromEncoded(padded);
  ASSERT_TRUE(ctx.valid());
  EXPECT_EQ(ctx.encoded(), der);
}

TEST(CertContextTest, DecodesTheFields) {
  // The leading 0x00 keeps the number positive, since 0x8F has its top bit set. CertInfo reverses
  // the bytes and keeps that zero, now at the end.
  CertContext ctx = CertContext::FromEncoded(Sample({0x00, 0x8F, 0x01}));
  ASSERT_TRUE(ctx.valid());
  const plat::CertInfo& info = ctx.info();
  // X.509 counts versions from zero, so 2 means version 3.
  EXPECT_EQ(info.version, 2u);
  EXPECT_EQ(info.serialNumber,
            (std::vector<uint8_t>{0x01, 0x8F, 0x00}));  // least significant first
  // The OID of sha256WithRSAEncryption; the one below is rsaEncryption.
  EXPECT_EQ(info.signatureAlgorithm, "1.2.840.113549.1.1.11");
  EXPECT_EQ(info.publicKeyAlgorithm, "1.2.840.113549.1.1.1");
  EXPECT_EQ(plat::FileTimeToUnixSeconds(info.notBefore), test::UnixTime(2024, 6, 30, 16));
  EXPECT_EQ(plat::FileTimeToUnixSeconds(info.notAfter), test::UnixTime(2025, 6, 30, 16));
  // Filled with 0xFF so that the zero expected in the second byte proves the call wrote it,
  // although the usage 0xC0 occupies only the first.
  uint8_t ku[2] = {0xFF, 0xFF};
  EXPECT_TRUE(ctx.IntendedKeyUsage(ku, 2));
  EXPECT_EQ(ku[0], 0xC0);
  EXPECT_EQ(ku[1], 0x00);
  // The first argument selects the issuer's name; the subject would give Wang.
  EXPECT_EQ(ctx.NameString(true, plat::kCertX500NameStr), "CN=Root");
}

TEST(CertContextTest, KeyUsageAbsentGivesFalseAndZero) {
  test::CertTemplate tmpl;
  CertContext ctx = CertContext::FromEncoded(test::MakeCert(tmpl));
  // Starts as 0xFF to show that the byte is cleared even when the call returns false.
  uint8_t ku = 0xFF;
  EXPECT_FALSE(ctx.IntendedKeyUsage(&ku, 1));
  EXPECT_EQ(ku, 0);
  tmpl.keyUsage = 0x0080;  // decipherOnly lives in the second byte
  ctx = CertContext::FromEncoded(test::MakeCert(tmpl));
  // In the template the high byte is the first usage byte and the low byte the second, so 0x0080
  // is read back as 0x00, 0x80.
  uint8_t two[2] = {};
  EXPECT_TRUE(ctx.IntendedKeyUsage(two, 2));
  EXPECT_EQ(two[0], 0x00);
  EXPECT_EQ(two[1], 0x80);
}

TEST(CertContextTest, TimeValidity) {
  CertContext ctx = CertContext::FromEncoded(Sample());
  auto at = [](int y, int m, int d, int h, int mi, int s) {
    plat::FileTime t = plat::FileTimeFromUnixSeconds(test::UnixTime(y, m, d, h, mi, s));
    return t;
  };
  // The four times lie on and one second outside each end of the period. Both ends count as valid,
  // and the result is -1 before, 0 within and 1 after.
  plat::FileTime before = at(2024, 6, 30, 15, 59, 59), first = at(2024, 6, 30, 16, 0, 0),
                 last = at(2025, 6, 30, 16, 0, 0), after = at(2025, 6, 30, 16, 0, 1);
  EXPECT_EQ(ctx.VerifyTimeValidity(&before), -1);
  EXPECT_EQ(ctx.VerifyTimeValidity(&first), 0);
  EXPECT_EQ(ctx.VerifyTimeValidity(&last), 0);
  EXPECT_EQ(ctx.VerifyTimeValidity(&after), 1);
  // A null time means the current system time, which is set here to 2030, after the end in 2025.
  test::ScopedSystemTime later(at(2030, 1, 1, 0, 0, 0));
  EXPECT_EQ(ctx.VerifyTimeValidity(nullptr), 1);
}

TEST(CertContextTest, Sha1IsTheThumbprintOfTheBytes) {
  std::vector<uint8_t> der = Sample();
  CertContext ctx = CertContext::FromEncoded(der);
  std::array<uint8_t, 20> sha1{};
  ASSERT_TRUE(ctx.GetSha1Hash(&sha1));
  unsigned char expected[20];
  unsigned int n = 0;
  // OpenSSL computes the digest independently over the whole DER encoding, signature included.
  EVP_Digest(der.data(), der.size(), expected, &n, EVP_sha1(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(sha1.begin(), sha1.end()),
            std::vector<uint8_t>(expected, expected + 20));
}

TEST(CertContextTest, PropertiesAreSharedByDuplicatesAndCanBeDeleted) {
  CertContext a = CertContext::FromEncoded(Sample());
  CertContext b = a;  // duplicate
  EXPECT_TRUE(a.SameElement(b));
  std::vector<uint8_t> out;
  EXPECT_FALSE(a.GetProperty(plat::kCertFriendlyNamePropId, &out));
  EXPECT_EQ(plat::GetLastError(), err::kCryptENotFound);

  std::u16string name = u"王大明";
  // Set through `a` and read through `b`, so a copy with its own properties would fail here.
  ASSERT_TRUE(a.SetFriendlyName(&name));
  std::u16string got;
  ASSERT_TRUE(b.GetFriendlyName(&got));
  EXPECT_EQ(got, name);
  ASSERT_TRUE(b.GetProperty(plat::kCertFriendlyNamePropId, &out));
  // Three characters of two bytes each plus a two-byte terminator make 8.
  EXPECT_EQ(out.size(), 8u);  // UTF-16 with its terminating zero

  plat::KeyProvInfo info{u"container-1", u"Microsoft Enhanced Cryptographic Provider v1.0", 1, 0,
                         plat::kAtKeyExchange};
  ASSERT_TRUE(a.SetKeyProvInfo(&info));
  plat::KeyProvInfo back;
  ASSERT_TRUE(b.GetKeyProvInfo(&back));
  EXPECT_EQ(back, info);
  // The friendly name was set first but comes second, so the ids are not listed in the order of
  // setting.
  EXPECT_EQ(a.PropertyIds(),
            (std::vector<uint32_t>{plat::kCertKeyProvInfoPropId, plat::kCertFriendlyNamePropId}));
  // A null pointer deletes the property, and the duplicate sees that as well.
  ASSERT_TRUE(a.SetKeyProvInfo(nullptr));
  EXPECT_FALSE(b.GetKeyProvInfo(&back));

  // Another context made from the same bytes is another element.
  CertContext c = CertContext::FromEncoded(Sample());
  // SameElement compares identity and not content: equal bytes decoded twice share neither the
  // element nor its friendly name.
  EXPECT_FALSE(c.SameElement(a));
  EXPECT_FALSE(c.GetFriendlyName(&got));
}

TEST(CertContextTest, KeyContextIsReleasedOnceWhenTheLastHolderGoes) {
  // Declared outside the block because the callback writes to them when the block's last context
  // is destroyed.
  int released = 0;
  uintptr_t releasedHandle = 0;
  {
    CertContext a = CertContext::FromEncoded(Sample());
    plat::CertKeyContext kc{0x1234, plat::kAtSignature, [&](uintptr_t h) {
                              ++released;
                              releasedHandle = h;
                            }};
    ASSERT_TRUE(a.SetKeyContext(&kc));
    CertContext b = a;
    uintptr_t h = 0;
    uint32_t tmpl = 0;
    ASSERT_TRUE(b.GetKeyContext(&h, &tmpl));
    EXPECT_EQ(h, 0x1234u);
    EXPECT_EQ(tmpl, plat::kAtSignature);
    // `b` still holds the element, so the handle has to stay open.
    a.Reset();
    EXPECT_EQ(released, 0);
  }
  // Exactly one release, although `kc`, which also carries the callback, is destroyed at the end
  // of the same block.
  EXPECT_EQ(released, 1);
  EXPECT_EQ(releasedHandle, 0x1234u);

  // Replacing or deleting the property releases the old handle.
  CertContext c = CertContext::FromEncoded(Sample());
  int first = 0, second = 0;
  plat::CertKeyContext k1{1, 1, [&](uintptr_t) { ++first; }};
  plat::CertKeyContext k2{2, 1, [&](uintptr_t) { ++second; }};
  c.SetKeyContext(&k1);
  // Storing a second key context releases the first at once, without waiting for the context to
  // go.
  c.SetKeyContext(&k2);
  EXPECT_EQ(first, 1);
  c.SetProperty(plat::kCertKeyContextPropId, nullptr);
  EXPECT_EQ(second, 1);
}

// The issuer is the same in all three, so the serial number decides. Unlike SameElement, this
// compares content across separately decoded contexts.
TEST(CertContextTest, SameIssuerAndSerial) {
  CertContext a = CertContext::FromEncoded(Sample({0x05}));
  CertContext b = CertContext::FromEncoded(Sample({0x05}));
  CertContext c = CertContext::FromEncoded(Sample({0x06}));
  EXPECT_TRUE(a.SameIssuerAndSerial(b));
  EXPECT_FALSE(a.SameIssuerAndSerial(c));
}

}  // namespace
}  // namespace fw
