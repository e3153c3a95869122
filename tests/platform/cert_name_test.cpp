// Name strings as the platform prints them.
#include "platform/cert/cert_name.h"

#include <gtest/gtest.h>

#include "platform/cert/cert_context.h"
#include "platform/core/codepage.h"
#include "support/cert_factory.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::CertContext;
using test::NameAttr;
using test::NameSpec;

// Puts chosen subject names into certificates and checks the text read back from them. In the
// parameterized suite each NameCase goes through CertWithSubject into an encoded certificate, and
// NameStringW's result is compared as UTF-8. The remaining tests cover the ANSI form and the
// lookup of a single attribute. Every certificate here has the issuer CN=Issuer, so text taken
// from the wrong name is easy to tell apart.
constexpr uint32_t kX500NoQuote = plat::kCertX500NameStr | plat::kCertNameStrNoQuotingFlag;

CertContext CertWithSubject(const NameSpec& subject) {
  test::CertTemplate tmpl;
  tmpl.subject = subject;
  tmpl.issuer = test::Name("CN=Issuer");
  return CertContext::FromEncoded(test::MakeCert(tmpl));
}

// `what` also becomes the test's name, so it must stay unique once its punctuation and spaces have
// turned into underscores.
struct NameCase {
  const char* what;
  // A list of RDNs, each a list of attributes. Two attributes inside one inner list print joined
  // by " + "; two inner lists print joined by ", ".
  NameSpec name;
  uint32_t strType;
  const char* expectedUtf8;
};

// Names the case by its description, so test names stay short and the same
// from build to build.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class NameToStrTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameToStrTest, PrintsAsThePlatformDoes) {
  const NameCase& c = GetParam();
  CertContext cert = CertWithSubject(c.name);
  ASSERT_TRUE(cert.valid());
  EXPECT_EQ(plat::WideToUtf8(cert.NameStringW(false, c.strType)), c.expectedUtf8);
}

NameSpec Bmp(const char* key, const char* utf8) { return {{NameAttr{key, utf8, test::kBmp}}}; }

// With quoting on, a comma, a quote, a leading space or an empty value puts the value in quotes,
// and an inner quote is doubled: a"b prints as "a""b". A T61String is read as UTF-8 if its bytes
// allow it, otherwise byte by byte, so FC alone gives ü. Simple form drops the keys but keeps both
// separators.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameToStrTest,
    ::testing::Values(
        NameCase{"encoded order", test::Name("C=TW, O=Bank, OU=IT, CN=Wang Da"), kX500NoQuote,
                 "C=TW, O=Bank, OU=IT, CN=Wang Da"},
        NameCase{"all the keys",
                 test::Name("L=Taipei, S=Taiwan, STREET=Road 1, E=a@b.tw, T=Dr, G=Da, I=W, "
                            "SN=Wang, DC=example, SERIALNUMBER=A123"),
                 kX500NoQuote,
                 "L=Taipei, S=Taiwan, STREET=Road 1, E=a@b.tw, T=Dr, G=Da, I=W, SN=Wang, "
                 "DC=example, SERIALNUMBER=A123"},
        NameCase{"unknown type", test::Name("1.2.3.4=x, 2.5.4.15=Private Organization"),
                 kX500NoQuote, "OID.1.2.3.4=x, OID.2.5.4.15=Private Organization"},
        NameCase{"multi-valued RDN", test::Name("O=Bank, OU=IT + CN=Wang"), kX500NoQuote,
                 "O=Bank, OU=IT + CN=Wang"},
        NameCase{"no quoting keeps specials",
                 {{NameAttr{"O", "Foo, Inc."}, NameAttr{"CN", "=x#"}}},
                 kX500NoQuote,
                 "O=Foo, Inc. + CN==x#"},
        NameCase{"BMPString", Bmp("CN", "王大明"), kX500NoQuote, "CN=王大明"},
        NameCase{
            "UniversalString", {{NameAttr{"CN", "Ω𝄞", test::kUniversal}}}, kX500NoQuote, "CN=Ω𝄞"},
        NameCase{"T61String holding UTF-8",
                 {{NameAttr{"O", "Zürich", test::kT61}}},
                 kX500NoQuote,
                 "O=Zürich"},
        NameCase{"T61String of 8-bit characters",
                 {{NameAttr{"O",
                            std::string("Z\xFC"
                                        "rich"),
                            test::kT61}}},
                 kX500NoQuote,
                 "O=Zürich"},
        NameCase{"non-string value in hex",
                 {{NameAttr{"1.2.3", "", 0, {0x30, 0x03, 0x02, 0x01, 0x05}}}},
                 kX500NoQuote,
                 "OID.1.2.3=#3003020105"},
        NameCase{"empty name", {}, kX500NoQuote, ""},
        NameCase{"quoting",
                 {{NameAttr{"O", "Foo, Inc."}, NameAttr{"CN", "a\"b"}, NameAttr{"OU", " x"},
                   NameAttr{"L", "plain"}}},
                 plat::kCertX500NameStr,
                 "O=\"Foo, Inc.\" + CN=\"a\"\"b\" + OU=\" x\" + L=plain"},
        NameCase{"quoting of an empty value", test::Name("CN="), plat::kCertX500NameStr, "CN=\"\""},
        NameCase{
            "OID form, reversed, semicolons", test::Name("C=TW, CN=Wang"),
            plat::kCertOidNameStr | plat::kCertNameStrReverseFlag | plat::kCertNameStrSemicolonFlag,
            "2.5.4.3=Wang; 2.5.4.6=TW"},
        NameCase{"simple form", test::Name("C=TW, OU=A + CN=B"), plat::kCertSimpleNameStr,
                 "TW, A + B"}),
    [](const auto& info) {
      std::string n;
      // gtest accepts only letters, digits and underscores here: "non-string value in hex" becomes
      // non_string_value_in_hex. The cast matters because isalnum is undefined for a negative
      // char.
      for (char ch : std::string(info.param.what))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(NameToStrAnsiTest, ConvertsToTheAnsiCodePage) {
  // Must be in force before both NameString and ToAnsi run, since each converts to the current
  // ANSI code page.
  test::ScopedCodePage big5(plat::kCpBig5);
  CertContext cert = CertWithSubject(
      {{NameAttr{"CN", "王大明", test::kBmp}}, {NameAttr{"O", "銀行", test::kUtf8}}});
  std::string ansi = cert.NameString(false, kX500NoQuote);
  EXPECT_EQ(ansi, plat::ToAnsi(u"CN=王大明, O=銀行"));
  // Pins the real Big5 bytes, which the comparison with ToAnsi alone would not. Nine bytes are
  // "CN=" plus three characters of two bytes each.
  EXPECT_EQ(ansi.substr(0, 9), "CN=\xA4\xFD\xA4\x6A\xA9\xFA");
  // A character that Big5 lacks becomes "?".
  CertContext emoji = CertWithSubject({{NameAttr{"CN", "a😀b", test::kUtf8}}});
  EXPECT_EQ(emoji.NameString(false, kX500NoQuote), "CN=a?b");
}

TEST(NameAttrTest, FirstCommonNameOrEmpty) {
  CertContext two = CertWithSubject(test::Name("CN=First, O=Org + CN=Second"));
  // The search runs in encoded order and also looks inside multi-valued RDNs, so First wins over
  // Second.
  EXPECT_EQ(two.NameAttrString(plat::kOidCommonName, false), "First");
  // The flag picks the name: true reads the issuer, false the subject.
  EXPECT_EQ(two.NameAttrString(plat::kOidCommonName, true), "Issuer");
  CertContext none = CertWithSubject(test::Name("O=Only"));
  EXPECT_EQ(none.NameAttrString(plat::kOidCommonName, false), "");
}

TEST(NameAttrTest, EmptySubjectFallsBackToAltNameDirectoryName) {
  test::CertTemplate tmpl;
  tmpl.subject = {};
  tmpl.issuer = test::Name("CN=Issuer");
  // subjectAltName: [4] directoryName { CN=Alt }
  std::vector<uint8_t> name = {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03,
                               0x55, 0x04, 0x03, 0x0C, 0x03, 'A',  'l',  't'};
  // A4 is the constructed context tag 4. The name is 16 bytes, so this wrapper makes 18 and the
  // outer SEQUENCE 20; one length byte is enough only below 128.
  std::vector<uint8_t> gn = {0xA4, static_cast<uint8_t>(name.size())};
  gn.insert(gn.end(), name.begin(), name.end());
  std::vector<uint8_t> san = {0x30, static_cast<uint8_t>(gn.size())};
  san.insert(san.end(), gn.begin(), gn.end());
  tmpl.extensions.push_back({"2.5.29.17", false, san});
  CertContext cert = CertContext::FromEncoded(test::MakeCert(tmpl));
  ASSERT_TRUE(cert.valid());
  EXPECT_EQ(cert.NameAttrString(plat::kOidCommonName, false), "Alt");
  // The fallback serves the attribute lookup only; printing the whole subject still gives an empty
  // string.
  EXPECT_EQ(cert.NameString(false, kX500NoQuote), "");
}

}  // namespace
}  // namespace fw
