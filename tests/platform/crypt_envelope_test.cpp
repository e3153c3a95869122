// Enveloped messages of the platform layer, against OpenSSL's command-line
// tool in both directions: what we encrypt, `openssl cms -decrypt` reads
// with each recipient's key; what `openssl smime -encrypt` writes, we
// decrypt with the key in an imported PFX's store.
#include "platform/cert/crypt_envelope.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <string>
#include <vector>

#include "pfx/pfx_fixtures.h"
#include "platform/cert/pkcs12.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "support/test_env.h"

namespace fw::plat {
namespace {

using Bytes = std::vector<uint8_t>;
using test::PfxFixtures;
using test::Quote;

// Sends messages between the library and openssl as DER files in the fixture folder, where the
// certificates and keys lie as PEM. Encrypt and Decrypt wrap the library calls, first asking for
// the size and then filling a buffer, and the decrypting key reaches the library through a store
// that KeyStore imports from a PFX. The failure tests read the error right after the refused call,
// before another call can replace it. The string below goes to openssl runs that may meet RC4,
// single DES or RC2, which OpenSSL 3 keeps in its legacy provider; naming a provider stops the
// default one from loading by itself, so both are named.
const std::string kLegacy = " -provider legacy -provider default";

class CryptEnvelopeTest : public test::DataRootTest {
 protected:
  // Runs before the base class's destructor, so the databases are closed while the base fixture is
  // still whole.
  ~CryptEnvelopeTest() override { Database::CloseAllForTesting(); }
  PfxFixtures& fx() { return PfxFixtures::Get(); }

  // A fixture certificate (PEM file) as a context.
  CertContext Cert(const std::string& name) {
    BIO* bio = BIO_new_file(fx().Path(name).c_str(), "r");
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer and leaves it to the caller, hence the
    // OPENSSL_free below.
    int n = i2d_X509(x, &der);
    X509_free(x);
    CertContext c = CertContext::FromEncoded(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    EXPECT_TRUE(c.valid()) << name;
    return c;
  }

  // A store holding the certificate `base`.crt with its key, imported from
  // a PFX that openssl made (extra export arguments in `args`).
  CertStoreHandle KeyStore(const std::string& base, const std::string& args = "") {
    // Extra arguments change the file name, so the two kinds of PFX do not overwrite each other:
    // "ee2" gives ee2.pfx, "ee2" with -keysig gives ee2-sig.pfx. The export password must match
    // the one given to the import.
    std::string pfx = fx().OpensslExport(
        base + (args.empty() ? "" : "-sig") + ".pfx",
        "-inkey " + base + ".key -in " + base + ".crt " + args + " -passout pass:pw");
    CertStoreHandle s = PFXImportCertStore(test::ReadBytes(pfx), u"pw", kPfxImportExportable);
    EXPECT_TRUE(s.valid()) << base << std::hex << GetLastError();
    return s;
  }

  static bool Encrypt(const char* oid, const std::vector<CertContext>& to, const std::string& text,
                      Bytes* out) {
    CryptEncryptMessagePara para;
    para.contentEncryptionAlgorithm = oid;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    uint32_t size = 0;
    // The null buffer asks for the size only. On failure *out is left as it was and the caller
    // reads the error from GetLastError.
    if (!CryptEncryptMessage(para, to, data, static_cast<uint32_t>(text.size()), nullptr, &size)) {
      return false;
    }
    out->assign(size, 0);
    if (!CryptEncryptMessage(para, to, data, static_cast<uint32_t>(text.size()), out->data(),
                             &size)) {
      return false;
    }
    // Encryption must know its size exactly in advance; Decrypt below can only expect an upper
    // bound.
    EXPECT_EQ(size, out->size()) << "the size asked for is the size written";
    return true;
  }

  // Decrypts with the size-then-fill protocol; the text or "" with the
  // error in *error.
  static std::string Decrypt(const std::vector<CertStoreHandle>& stores, const Bytes& msg,
                             uint32_t* error, CertContext* who = nullptr) {
    CryptDecryptMessagePara para;
    para.stores = stores;
    uint32_t size = 0;
    *error = 0;
    // The size given here may exceed the text, since the padding's length shows only after
    // decryption. An empty text also returns "", so a caller tells failure by *error.
    if (!CryptDecryptMessage(para, msg.data(), static_cast<uint32_t>(msg.size()), nullptr, &size)) {
      *error = GetLastError();
      return "";
    }
    Bytes out(size);
    if (!CryptDecryptMessage(para, msg.data(), static_cast<uint32_t>(msg.size()), out.data(), &size,
                             who)) {
      *error = GetLastError();
      return "";
    }
    EXPECT_LE(size, out.size());
    // The second call has set size to the real length, so the spare bytes at the end are cut: 12
    // bytes of text in a 16-byte buffer give 12.
    return std::string(out.begin(), out.begin() + size);
  }

  std::string Write(const std::string& name, const Bytes& b) {
    std::string path = fx().Path(name);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before openssl opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path;
  }

  // Runs openssl in the fixture folder; its output (stdout and stderr).
  std::string Openssl(const std::string& args, int* rc = nullptr) {
    std::string out;
    // Error output is merged into the result, so a test that compares it with the plain text also
    // fails when openssl prints a warning.
    int r = test::RunCommand("cd " + Quote(fx().dir()) + " && openssl " + args + " 2>&1", &out);
    if (rc != nullptr) *rc = r;
    return out;
  }
};

struct Alg {
  const char* oid;
  const char* smime;  // the openssl cipher option of the same algorithm
};
constexpr Alg kAlgs[] = {{kOidDesCbc, "-des"}, {kOidRc4, "-rc4"}, {kOidDesEde3Cbc, "-des3"}};

TEST_F(CryptEnvelopeTest, OurMessagesOpenWithOpensslForEveryRecipientAndWithUs) {
  const std::vector<std::string> names = {"ee", "ee2", "inter"};
  std::vector<CertContext> three;
  for (const std::string& n : names) three.push_back(Cert(n + ".crt"));
  // The text has 39 bytes, so the DES ciphers must add one byte of padding to reach 40, while RC4,
  // a stream cipher, adds none.
  const std::string text = "BUY 1000 2330 @ 612.5\nno trailing block";
  for (const Alg& a : kAlgs) {
    // A single recipient and then all three, taken from the front of the list, so names[i] and
    // to[i] stay the same certificate.
    for (size_t count : {1u, 3u}) {
      std::vector<CertContext> to(three.begin(), three.begin() + static_cast<long>(count));
      Bytes msg;
      ASSERT_TRUE(Encrypt(a.oid, to, text, &msg)) << a.oid << std::hex << GetLastError();
      const std::string file = Write("ours.p7m", msg);
      EXPECT_NE(Openssl("asn1parse -inform DER -in ours.p7m").find(":pkcs7-envelopedData"),
                std::string::npos);
      for (size_t i = 0; i < count; ++i) {
        int rc = 0;
        std::string plain = Openssl("cms -decrypt -binary -inform DER -in ours.p7m -recip " +
                                        names[i] + ".crt -inkey " + names[i] + ".key" + kLegacy,
                                    &rc);
        EXPECT_EQ(rc, 0) << plain;
        EXPECT_EQ(plain, text) << a.oid << " recipient " << names[i];
        uint32_t error = 0;
        CertContext who;
        // The store holds one recipient's key, so the library has to find the matching entry among
        // up to three.
        EXPECT_EQ(Decrypt({KeyStore(names[i])}, msg, &error, &who), text) << std::hex << error;
        // The certificate handed back must be the one whose key opened the message, not simply the
        // first recipient.
        EXPECT_EQ(who.encoded(), to[i].encoded());
      }
    }
  }
}

TEST_F(CryptEnvelopeTest, OpensslMessagesOpenWithTheKeyOfAnImportedPfx) {
  Openssl(
      "smime -sign -binary -in ee.crt -signer ee.crt -inkey ee.key -outform DER -out signed.p7");
  std::string text(1000, '\0');
  // 31 is odd, so i * 31 modulo 256 runs through all byte values, zeros and line ends included.
  // 1000 is a multiple of 8, so DES adds a whole block of padding.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31);
  Write("text.bin", Bytes(text.begin(), text.end()));
  CertStoreHandle store = KeyStore("ee2");
  for (const char* cipher : {"-des3", "-des", "-rc4", "-aes256"}) {
    int rc = 0;
    // With -binary openssl leaves line ends alone; without it the bytes would be turned into
    // canonical text and no longer equal the input.
    std::string log =
        Openssl(std::string("smime -encrypt -binary ") + cipher +
                    " -in text.bin -outform DER -out theirs.p7m" + kLegacy + " ee2.crt",
                &rc);
    ASSERT_EQ(rc, 0) << log;
    uint32_t error = 0;
    EXPECT_EQ(Decrypt({store}, test::ReadBytes(fx().Path("theirs.p7m")), &error), text)
        << cipher << std::hex << " 0x" << error;
  }
}

TEST_F(CryptEnvelopeTest, FailuresGiveThePlatformCodes) {
  Bytes toEe2;
  ASSERT_TRUE(Encrypt(kOidDesEde3Cbc, {Cert("ee2.crt")}, "secret", &toEe2));
  Openssl(
      "smime -sign -binary -in ee.crt -signer ee.crt -inkey ee.key -outform DER -out signed.p7");
  Openssl("smime -encrypt -binary -rc2-128 -in ee.crt -outform DER -out rc2.p7m" + kLegacy +
          " ee2.crt");
  // Damaged content: the last byte of the block before the last flips the
  // padding's last byte, which then names more than a block. (A byte of the
  // last block itself would give random padding, now and then valid.)
  Bytes damaged;
  ASSERT_TRUE(Encrypt(kOidDesEde3Cbc, {Cert("ee2.crt")}, "a text of three blocks", &damaged));
  // The 22-byte text is padded with two bytes of value 2 to 24. CBC carries the flipped bit into
  // the same place of the next block, so the last padding byte becomes 0x02 ^ 0x40 = 0x42, or 66,
  // more than the block's 8.
  damaged[damaged.size() - 1 - 8] ^= 0x40;
  Bytes truncated(toEe2.begin(), toEe2.begin() + static_cast<long>(toEe2.size() / 2));
  // This store knows the recipient's certificate but has no key for it, which must count as having
  // no usable certificate.
  CertStoreHandle noKey = CertStoreHandle::OpenMemoryStore();
  ASSERT_TRUE(noKey.AddCertificate(Cert("ee2.crt"), kCertStoreAddAlways));

  // The first message is valid DER, a SEQUENCE with an INTEGER where the content type's identifier
  // is due. The three rows without a usable certificate share one code, while a matching
  // certificate whose key is for signatures gets a code of its own.
  struct Case {
    const char* what;
    std::vector<CertStoreHandle> stores;
    Bytes msg;
    uint32_t error;
  } cases[] = {
      {"not a message",
       {KeyStore("ee2")},
       Bytes{0x30, 0x03, 0x02, 0x01, 0x05},
       err::kCryptEAsn1BadTag},
      {"cut in half", {KeyStore("ee2")}, truncated, err::kCryptEAsn1BadTag},
      {"signed data",
       {KeyStore("ee2")},
       test::ReadBytes(fx().Path("signed.p7")),
       err::kCryptEUnexpectedMsgType},
      {"RC2 content", {KeyStore("ee2")}, test::ReadBytes(fx().Path("rc2.p7m")), err::kNteBadAlgid},
      {"another recipient", {KeyStore("ee")}, toEe2, err::kCryptENoDecryptCert},
      {"certificate without its key", {noKey}, toEe2, err::kCryptENoDecryptCert},
      {"no store", {}, toEe2, err::kCryptENoDecryptCert},
      {"a signature key", {KeyStore("ee2", "-keysig")}, toEe2, err::kNteBadKey},
      {"damaged content", {KeyStore("ee2")}, damaged, err::kNteBadData},
  };
  for (const Case& c : cases) {
    uint32_t error = 0;
    EXPECT_EQ(Decrypt(c.stores, c.msg, &error), "") << c.what;
    EXPECT_EQ(error, c.error) << c.what << std::hex << " 0x" << error;
  }

  // Encryption: algorithms it does not offer, recipients it cannot serve.
  Bytes out;
  EXPECT_FALSE(Encrypt("1.2.840.113549.3.2", {Cert("ee2.crt")}, "x", &out));
  EXPECT_EQ(GetLastError(), err::kCryptEUnknownAlgo);
  // With no recipient nobody could open the message, so the empty list is refused as a bad
  // argument.
  EXPECT_FALSE(Encrypt(kOidDesCbc, {}, "x", &out));
  EXPECT_EQ(GetLastError(), err::kEInvalidArg);
  Openssl(
      "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key "
      "-out ec.crt -subj /CN=EC -days 30");
  // The cipher is one that works elsewhere in these tests, so the refusal comes from the
  // recipient's EC key.
  EXPECT_FALSE(Encrypt(kOidDesCbc, {Cert("ec.crt")}, "x", &out));
  EXPECT_EQ(GetLastError(), err::kCryptEUnknownAlgo);
}

TEST_F(CryptEnvelopeTest, ShortBuffersReportTheSizeNeeded) {
  Bytes msg;
  ASSERT_TRUE(Encrypt(kOidDesCbc, {Cert("ee2.crt")}, "twelve bytes", &msg));
  CryptEncryptMessagePara enc;
  enc.contentEncryptionAlgorithm = kOidDesCbc;
  std::vector<CertContext> to = {Cert("ee2.crt")};
  Bytes small(10);
  uint32_t size = static_cast<uint32_t>(small.size());
  // The one buffer serves as three bytes of input and ten bytes of output. The call must fail and
  // replace the 10 in size with the length it needs.
  EXPECT_FALSE(CryptEncryptMessage(enc, to, small.data(), 3, small.data(), &size));
  EXPECT_EQ(GetLastError(), err::kMoreData);
  EXPECT_GT(size, 10u);

  CryptDecryptMessagePara dec;
  dec.stores = {KeyStore("ee2")};
  size = 0;
  ASSERT_TRUE(
      CryptDecryptMessage(dec, msg.data(), static_cast<uint32_t>(msg.size()), nullptr, &size));
  // The 12 bytes are padded to two DES blocks, and a size query reports those 16.
  EXPECT_EQ(size, 16u) << "the cipher text's length bounds the plain text";
  Bytes out(4);
  size = 4;
  EXPECT_FALSE(
      CryptDecryptMessage(dec, msg.data(), static_cast<uint32_t>(msg.size()), out.data(), &size));
  EXPECT_EQ(GetLastError(), err::kMoreData);
  // The failed call has decrypted, so it now reports the exact 12 and not the bound of 16.
  EXPECT_EQ(size, 12u);
}

}  // namespace
}  // namespace fw::plat
