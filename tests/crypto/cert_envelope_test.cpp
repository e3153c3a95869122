// CertEncryptPkcs7 and CertDecryptPkcs7 through the engine: messages that
// `openssl cms -decrypt` opens with each recipient's key, messages from
// `openssl smime -encrypt` opened with a key in the personal store or in a
// PFX file chosen in the PFX file dialog, the recipient text's forms and
// every error code.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <fstream>
#include <string>
#include <vector>

#include "crypto/codec.h"
#include "engine/capi_engine.h"
#include "pfx/pfx_fixtures.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/host/host.h"
#include "support/bstr_text.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::Bstr;
using test::PfxFixtures;
using test::Quote;

using test::U;
using test::W;

// Single DES, RC4 and RC2 live in OpenSSL's legacy provider. Naming one provider stops the default
// one from loading by itself, so both are named.
const std::string kLegacy = " -provider legacy -provider default";
// Chinese and ASCII characters together make the UTF-16 and ANSI forms differ in bytes and in
// length.
const std::string kOrder = "委託單: BUY 2330 x1000 @ 612.5";

// Writes the low byte first, with no byte order mark and no terminator: "a" becomes 61 00. This is
// the exact content expected inside a message encrypted with flags 0.
std::string Utf16Le(const std::string& utf8) {
  std::string b;
  for (char16_t c : plat::Utf8ToWide(utf8)) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  return b;
}

// Text that does not decode gives an empty vector, which RecipientCount then reports as 0
// recipients.
std::vector<uint8_t> Unbase64(const std::string& b64) {
  ByteBuffer b;
  if (!crypto::Base64Decode(b, b64)) return {};
  return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

std::string Base64(const std::vector<uint8_t>& der) {
  ByteBuffer b;
  crypto::Base64Encode(b, der.data(), static_cast<int32_t>(der.size()));
  return std::string(b.view());
}

class CertEnvelopeTest : public test::DataRootTest {
 protected:
  CertEnvelopeTest() : dialogs_("FWCAPI_DIALOGS", "none") {}
  ~CertEnvelopeTest() override { plat::Database::CloseAllForTesting(); }
  PfxFixtures& fx() { return PfxFixtures::Get(); }

  // Runs in the fixture directory, so arguments can use bare file names. Error output is mixed
  // into the returned text, which makes it useful as a failure message. A caller that passes no rc
  // loses the exit status, and a failed command then shows up only in later checks.
  std::string Openssl(const std::string& args, int* rc = nullptr) {
    std::string out;
    int r = test::RunCommand("cd " + Quote(fx().dir()) + " && openssl " + args + " 2>&1", &out);
    if (rc != nullptr) *rc = r;
    return out;
  }
  // The Base64 body of a fixture certificate or PEM file, in one line.
  std::string Body(const std::string& file, bool keepMarkers = false) {
    std::string pem = test::ReadText(fx().Path(file)), out;
    // Keeps the armour and turns each LF into CR LF, for tests that need a whole PEM text with
    // Windows line ends.
    if (keepMarkers) {
      for (char c : pem) {
        if (c == '\n') out += '\r';
        out += c;
      }
      return out;
    }
    std::string line;
    // The added newline flushes a last line that has none of its own.
    for (char c : pem + "\n") {
      if (c != '\n') {
        line += c;
        continue;
      }
      // A search from position 0 backwards is a starts-with test, so marker lines are dropped and
      // the others joined: a BEGIN line, "MIIB", "ab" and an END line give "MIIBab".
      if (line.rfind("-----", 0) != 0) out += line;
      line.clear();
    }
    return out;
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before a
    // command reads them.
    std::ofstream(fx().Path(name), std::ios::binary) << bytes;
    return fx().Path(name);
  }
  // Decrypts a Base64 message with openssl and one recipient's key.
  std::string CmsDecrypt(const std::string& b64, const std::string& who) {
    // Each call overwrites msg.b64 and msg.der. The last msg.der stays behind, and the algorithm
    // check reads it, so that check must follow the decryption of the message it is about.
    WriteFile("msg.b64", b64 + "\n");
    int rc = 0;
    std::string out = Openssl(
        "base64 -d -A -in msg.b64 -out msg.der && openssl cms -decrypt "
        "-binary -inform DER -in msg.der -recip " +
            who + ".crt -inkey " + who + ".key" + kLegacy,
        &rc);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  // Puts a fixture certificate and its key into the personal store.
  void ImportToStore(const std::string& who, const std::string& args = "") {
    // Extra arguments add "-x" to the name, so an export of the same certificate with other key
    // attributes gets a file of its own, such as ee-x-store.pfx.
    fx().OpensslExport(who + (args.empty() ? "" : "-x") + "-store.pfx",
                       "-inkey " + who + ".key -in " + who + ".crt " + args + " -passout pass:pw");
    CapiEngine e;
    // A failed ASSERT leaves only this helper. The calling test goes on and would then fail for
    // want of the key.
    ASSERT_EQ(e.ImportPfxToIE(W(fx().dir()), W(who + (args.empty() ? "" : "-x") + "-store.pfx"),
                              W("pw"), 0, 0),
              0);
  }
  static size_t RecipientCount(const std::string& b64) {
    std::vector<uint8_t> der = Unbase64(b64);
    // d2i_PKCS7 moves the pointer it is given, so it gets a separate one. An empty, unreadable or
    // non-enveloped message counts as 0 recipients, which is what the error cases expect.
    const unsigned char* p = der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    if (p7 == nullptr || !PKCS7_type_is_enveloped(p7)) return 0;
    size_t n = static_cast<size_t>(sk_PKCS7_RECIP_INFO_num(p7->d.enveloped->recipientinfo));
    PKCS7_free(p7);
    return n;
  }
  // Tests compare this count before and after a call to see whether a private key was left in
  // storage.
  static size_t ContainerCount() {
    std::vector<plat::KeyContainerInfo> list;
    EXPECT_TRUE(plat::ListKeyContainers(&list));
    return list.size();
  }

  // Holds the dialog setting at "none" for the whole test. Tests that need the PFX dialog set a
  // script over it for their own scope.
  test::ScopedEnv dialogs_;
};

TEST_F(CertEnvelopeTest, EveryAlgorithmToOneAndThreeRecipientsOpensWithOpenssl) {
  // With -nocrl the result is a PKCS #7 bundle that holds just the three certificates, one of the
  // forms accepted as recipient text.
  Openssl("crl2pkcs7 -nocrl -certfile ee.crt -certfile ee2.crt -certfile inter.crt -out three.p7");
  const std::string one = Body("ee2.crt");
  const std::string three = Body("three.p7");
  // 1 selects DES and 2 selects RC4. The values 3 and -1 are not refused but give triple DES, the
  // same as 0.
  struct Alg {
    int32_t iAlgorithm;
    const char* name;  // as openssl asn1parse shows it
  } algs[] = {{1, ":des-cbc"},
              {2, ":rc4"},
              {0, ":des-ede3-cbc"},
              {3, ":des-ede3-cbc"},
              {-1, ":des-ede3-cbc"}};
  CapiEngine e;
  for (const Alg& a : algs) {
    // Flag 0x800 encrypts the text as ANSI bytes, while 0 encrypts it as UTF-16LE. The expected
    // bytes are built separately for each.
    for (int32_t flags : {0, 0x800}) {
      SCOPED_TRACE(std::string(a.name) + " flags " + std::to_string(flags));
      const std::string bytes = flags != 0 ? plat::Utf8ToAnsi(kOrder) : Utf16Le(kOrder);
      const std::string m1 = U(e.CertEncryptPkcs7(W(kOrder), W(one), a.iAlgorithm, flags));
      ASSERT_EQ(e.GetErrorCode(), 0);
      EXPECT_EQ(RecipientCount(m1), 1u);
      EXPECT_EQ(CmsDecrypt(m1, "ee2"), bytes);
      // Looks at the msg.der that the CmsDecrypt call just above wrote, so it has to run before
      // the three-recipient message replaces that file.
      EXPECT_NE(Openssl("asn1parse -inform DER -in msg.der").find(a.name), std::string::npos);
      const std::string m3 = U(e.CertEncryptPkcs7(W(kOrder), W(three), a.iAlgorithm, flags));
      ASSERT_EQ(e.GetErrorCode(), 0);
      EXPECT_EQ(RecipientCount(m3), 3u);
      // Each recipient's key must open the same message alone, without the other two.
      for (const char* who : {"ee", "ee2", "inter"}) EXPECT_EQ(CmsDecrypt(m3, who), bytes) << who;
    }
  }
}

TEST_F(CertEnvelopeTest, RecipientTextsAndTheirErrors) {
  // The bundle names ee2 twice and ee once, and the message must have two recipients, so the
  // engine has to drop the repeated certificate.
  Openssl("crl2pkcs7 -nocrl -certfile ee2.crt -certfile ee.crt -certfile ee2.crt -out dup.p7");
  // With -nocerts the signer's certificate is left out, which gives well-formed signed data with
  // nobody to encrypt to.
  Openssl(
      "smime -sign -nocerts -binary -in ee.crt -signer ee.crt -inkey ee.key -outform PEM "
      "-out nocerts.p7");
  const std::string pemCrLf = Body("ee2.crt", true);
  std::string otherLabel = pemCrLf;
  // Only the label changes. The body is the one that works under the usual label, so the 5040
  // comes from the label alone.
  otherLabel.replace(otherLabel.find("BEGIN CERTIFICATE"), 17, "BEGIN X509 CERTIFICATE");
  otherLabel.replace(otherLabel.find("END CERTIFICATE"), 15, "END X509 CERTIFICATE");
  // 5040 covers several failures, and capiSet tells them apart. DER certificates start with the
  // byte 30, whose top six bits are 12, the letter M in Base64. The text that starts with M but is
  // no certificate sets the CAPI code, while "QUJD", which is "ABC", fails without one.
  struct Case {
    const char* what;
    std::string certs;
    int32_t want;
    size_t recipients;
    bool capiSet;
  } cases[] = {
      {"bare Base64", Body("ee2.crt"), 0, 1, false},
      {"PEM with CR LF", pemCrLf, 0, 1, false},
      {"a bundle with a duplicate", Body("dup.p7"), 0, 2, false},
      {"another PEM label", otherLabel, 5040, 0, false},
      {"not Base64 of a certificate", "MIIBnotacertificate", 5040, 0, true},
      {"does not start with M", "QUJD", 5040, 0, false},
      {"signed data without certificates", Body("nocerts.p7"), 5040, 0, false},
      {"empty", "", 5005, 0, false},
  };
  // One engine runs all the cases, so a call must also clear the CAPI code that an earlier failing
  // case left.
  CapiEngine e;
  for (const Case& c : cases) {
    const std::string m = U(e.CertEncryptPkcs7(W("x"), W(c.certs), 0, 0));
    EXPECT_EQ(e.GetErrorCode(), c.want) << c.what;
    EXPECT_EQ(e.GetCapiErrorCode() != 0, c.capiSet) << c.what << " " << e.GetCapiErrorCode();
    EXPECT_EQ(RecipientCount(m), c.recipients) << c.what;
  }

  // The plain text is checked first, protected mode next, the recipients last.
  EXPECT_TRUE(e.CertEncryptPkcs7(W(""), W(""), 0, 0).empty());
  EXPECT_EQ(e.GetErrorCode(), 5005);
  test::ScopedProtectedMode protectedMode(true);
  CapiEngine p;
  // Empty recipients alone would give 5005, so 1500 here shows that the mode is checked before
  // them.
  EXPECT_TRUE(p.CertEncryptPkcs7(W("x"), W(""), 0, 0).empty());
  EXPECT_EQ(p.GetErrorCode(), 1500);
  EXPECT_TRUE(p.CertEncryptPkcs7(W(""), W(Body("ee2.crt")), 0, 0).empty());
  EXPECT_EQ(p.GetErrorCode(), 5005);
}

TEST_F(CertEnvelopeTest, OpensslMessagesOpenWithTheStoresKeyWithoutADialog) {
  ImportToStore("ee2");
  WriteFile("order.utf16", Utf16Le(kOrder));
  WriteFile("order.ansi", plat::Utf8ToAnsi(kOrder));
  CapiEngine e;
  for (const char* cipher : {"-des3", "-des", "-rc4"}) {
    for (int32_t flags : {0, 0x800}) {
      int rc = 0;
      // Without -binary, openssl would rewrite line ends as for mail text, which could alter the
      // UTF-16 bytes.
      const std::string log = Openssl(std::string("smime -encrypt -binary ") + cipher +
                                          (flags != 0 ? " -in order.ansi" : " -in order.utf16") +
                                          " -outform PEM -out order.p7m" + kLegacy + " ee2.crt",
                                      &rc);
      ASSERT_EQ(rc, 0) << log;
      // PEM armour as openssl writes it ("-----BEGIN PKCS7-----", lines of 64).
      EXPECT_EQ(U(e.CertDecryptPkcs7(W(test::ReadText(fx().Path("order.p7m"))), flags)), kOrder)
          << cipher << " " << flags;
      EXPECT_EQ(e.GetErrorCode(), 0);
    }
  }
  // The text forms crossed: ANSI bytes read as UTF-16 are garbled, UTF-16
  // read as ANSI stops after the first character.
  const std::string ansi = U(e.CertEncryptPkcs7(W("abcd"), W(Body("ee2.crt")), 0, 0x800));
  // The bytes 61 62 63 64 pair up as the two characters 6261 and 6463.
  EXPECT_NE(U(e.CertDecryptPkcs7(W(ansi), 0)), "abcd");
  const std::string wide = U(e.CertEncryptPkcs7(W("abcd"), W(Body("ee2.crt")), 0, 0));
  // The bytes are 61 00 62 00 and so on, so the ANSI text ends at the zero after "a".
  EXPECT_EQ(U(e.CertDecryptPkcs7(W(wide), 0x800)), "a");
}

TEST_F(CertEnvelopeTest, WithoutAStoreKeyThePfxChosenInTheDialogOpensItAndLeavesNoKeys) {
  // Nothing is imported into the personal store in this test, so the key can come only from this
  // file.
  fx().OpensslExport("ee2-dialog.pfx", "-inkey ee2.key -in ee2.crt -passout pass:pw");
  // The certificate file serves as a ready ASCII plain text, which is why the calls below that
  // read it pass 0x800.
  const std::string plain = test::ReadText(fx().Path("ee.crt"));
  const char* const ciphers[] = {"-des3", "-des", "-rc4"};
  const std::string answers = (root() / "answers.txt").string();
  {
    std::ofstream a(answers);
    const std::string choose = "dialog pfx-file\nclick 301\nchoose " + fx().Path("ee2-dialog.pfx");
    // Answers are used up in order, one dialog per call: three good ones for the three ciphers,
    // then the two failures. A change to the calls below must keep this order. The inner block
    // closes the file before an engine reads it.
    for (size_t i = 0; i < std::size(ciphers); ++i) a << choose << "\ntype 303 pw\nok\n";
    a << "dialog pfx-file\ncancel\n" << choose << "\ntype 303 wrong\nok\n";
  }
  test::ScopedEnv dialogs("FWCAPI_DIALOGS", ("script:" + answers).c_str());
  const size_t before = ContainerCount();
  CapiEngine e;
  std::string b64;
  for (const char* cipher : ciphers) {
    Openssl(std::string("smime -encrypt -binary ") + cipher +
            " -in ee.crt -outform DER -out cert.p7m" + kLegacy + " ee2.crt");
    // A single line of Base64 without armour, so the decryption is also tried on a bare body.
    // After the loop b64 still holds the last message, which the two failing calls reuse.
    b64 = Openssl("base64 -A -in cert.p7m");
    EXPECT_EQ(U(e.CertDecryptPkcs7(W(b64), 0x800)), plain) << cipher;
    EXPECT_EQ(e.GetErrorCode(), 0) << cipher;
    EXPECT_EQ(ContainerCount(), before) << "the file's key is gone with the call";
  }

  // This call meets the scripted cancel, which gives 5070. The next one meets the wrong password,
  // which gives 5010 and also sets the CAPI code.
  EXPECT_TRUE(e.CertDecryptPkcs7(W(b64), 0).empty());
  EXPECT_EQ(e.GetErrorCode(), 5070);
  EXPECT_TRUE(e.CertDecryptPkcs7(W(b64), 0).empty());
  EXPECT_EQ(e.GetErrorCode(), 5010);
  EXPECT_NE(e.GetCapiErrorCode(), 0u);
  EXPECT_EQ(ContainerCount(), before);
}

TEST_F(CertEnvelopeTest, DecryptionErrorsAreMappedAndComeInTheirOrder) {
  ImportToStore("ee2");
  ImportToStore("ee", "-keysig");  // a signature key: it may not decrypt
  CapiEngine e;
  const std::string good = U(e.CertEncryptPkcs7(W("secret"), W(Body("ee2.crt")), 0, 0));
  const std::string toSigKey = U(e.CertEncryptPkcs7(W("secret"), W(Body("ee.crt")), 0, 0));
  Openssl("smime -sign -binary -in ee.crt -signer ee.crt -inkey ee.key -outform PEM -out s.p7");
  // The store holds ee2's key, so the later 5042 is due to the cipher and not to a missing key.
  Openssl("smime -encrypt -binary -rc2-128 -in ee.crt -outform PEM -out rc2.p7m" + kLegacy +
          " ee2.crt");
  std::vector<uint8_t> der = Unbase64(good);
  // The last byte of the block before the last flips the padding's last
  // byte, which then names more than a block: the padding always breaks. (A
  // byte of the last block itself would give random padding, now and then
  // valid.)
  der[der.size() - 1 - 8] ^= 0x55;
  const std::string damaged = Base64(der);
  // The order of the checks shows in the protected cases: text that cannot be decoded gives 9002
  // even then, while a good message gives 1500. The undecodable text has an opening armour line
  // but no END line.
  struct Case {
    const char* what;
    std::string cipher;
    bool protectedMode;
    int32_t want;
  } cases[] = {
      {"empty", "", false, 5005},
      {"not Base64", "-----BEGIN PKCS7-----\nMIIB", false, 9002},
      {"not Base64, protected", "-----BEGIN PKCS7-----\nMIIB", true, 9002},
      {"protected", good, true, 1500},
      {"signed data", test::ReadText(fx().Path("s.p7")), false, 5042},
      {"an algorithm it does not offer", test::ReadText(fx().Path("rc2.p7m")), false, 5042},
      {"a signature key", toSigKey, false, 5017},
      {"damaged content", damaged, false, 9005},
      {"not a message", "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA", false, 9005},
  };
  for (const Case& c : cases) {
    test::ScopedProtectedMode protectedMode(c.protectedMode);
    // A fresh engine for each case means that no code can be left over from the one before.
    CapiEngine x;
    EXPECT_TRUE(x.CertDecryptPkcs7(W(c.cipher), 0).empty()) << c.what;
    EXPECT_EQ(x.GetErrorCode(), c.want) << c.what;
    EXPECT_EQ(x.GetCapiErrorCode(), 0u) << c.what;
  }
  CapiEngine ok;
  // The untouched message still opens, so the failures above come from the cases and not from the
  // stored key.
  EXPECT_EQ(U(ok.CertDecryptPkcs7(W(good), 0)), "secret");
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// The PFX chosen in the dialog lends its key for this one decryption: the
// key stays in memory, so nothing is written (and nothing is left behind by
// a process that dies half-way), and a read-only data root decrypts too.
TEST_F(CertEnvelopeTest, ThePfxChosenInTheDialogDecryptsWithoutWritingItsKey) {
  fx().OpensslExport("ee2-memory.pfx", "-inkey ee2.key -in ee2.crt -passout pass:pw");
  Openssl("smime -encrypt -binary -des3 -in ee.crt -outform DER -out mem.p7m" + kLegacy +
          " ee2.crt");
  const std::string b64 = Openssl("base64 -A -in mem.p7m");
  const std::string answers = (root() / "answers.txt").string();
  // The script holds one answer, so this covers a single dialog. The temporary stream has closed
  // the file by the end of the statement.
  std::ofstream(answers) << "dialog pfx-file\nclick 301\nchoose " << fx().Path("ee2-memory.pfx")
                         << "\ntype 303 pw\nok\n";
  test::ScopedEnv dialogs("FWCAPI_DIALOGS", ("script:" + answers).c_str());
  {
    CapiEngine e;
    // This write has to come before the read-only switch is set, since it creates the data root.
    ASSERT_EQ(e.RegWriteHKCUInt(W("Software\\Test\\N"), 7), 0);  // the data root exists
  }
  // Closed first, so that the next open of a database happens with the read-only switch already
  // set.
  plat::Database::CloseAllForTesting();
  test::ScopedEnv readOnly("FWCAPI_STORAGE_READONLY", "1");
  CapiEngine e;
  EXPECT_EQ(U(e.CertDecryptPkcs7(W(b64), 0x800)), test::ReadText(fx().Path("ee.crt")));
  EXPECT_EQ(e.GetErrorCode(), 0);
  // The count is zero outright: this test imports no key, and the decryption stored none.
  EXPECT_EQ(ContainerCount(), 0u);
}

}  // namespace
}  // namespace fw
