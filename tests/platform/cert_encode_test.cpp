// Encoding services: names, public-key information, signed certificate
// requests (checked by "openssl req -verify"), RSA key blobs from
// certificates, and the certificate a card keeps beside its key.
#include "platform/cert/cert_encode.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <fstream>

#include "platform/cert/cert_context.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/card_pin.h"
#include "platform/crypt/crypt_key.h"
#include "support/cert_factory.h"
#include "support/soft_token.h"
#include "support/test_env.h"

namespace fw {
namespace {

using namespace plat;
namespace crypt = plat::crypt;

// Checks the encoders against two references: DER and key blobs written out by hand, and OpenSSL
// reading the same bytes. The name and blob tests need no provider. The others create a key
// container first, then export its public key, sign a request or store a certificate with it,
// fetching the key pair again from the container by its key slot. Results are checked together
// with the last error, because callers tell refusals apart by that code. Software and card
// providers are both used, since they differ in what they store and let out.
constexpr const char* kEnhanced = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr const char* kCard = "KOVA Smart Card Cryptographic Provider";

// Takes ints so that hexadecimal bytes and character literals can share one list; each value is
// cut to its low eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(EncodeNameTest, ValuesAreWrittenInTheirStringTypes) {
  struct Case {
    const char* what;
    std::vector<RdnAttributes> rdns;
    std::vector<uint8_t> der;  // empty: fails with `error`
    uint32_t error;
  };
  const Case cases[] = {
      {"BMPString CN",
       {{{kOidCommonName, kCertRdnBmpString, u"A1"}}},
       Bytes({0x30, 0x0F, 0x31, 0x0D, 0x30, 0x0B, 0x06, 0x03, 0x55, 0x04, 0x03, 0x1E, 0x04, 0x00,
              'A', 0x00, '1'}),
       0},
      {"three Chinese characters are six BMPString bytes",
       {{{kOidCommonName, kCertRdnBmpString, u"王小明"}}},
       Bytes({0x30, 0x11, 0x31, 0x0F, 0x30, 0x0D, 0x06, 0x03, 0x55, 0x04, 0x03, 0x1E, 0x06, 0x73,
              0x8B, 0x5C, 0x0F, 0x66, 0x0E}),
       0},
      {"empty BMPString kept",
       {{{kOidCommonName, kCertRdnBmpString, u""}}},
       Bytes({0x30, 0x0B, 0x31, 0x09, 0x30, 0x07, 0x06, 0x03, 0x55, 0x04, 0x03, 0x1E, 0x00}),
       0},
      {"UTF8String and PrintableString, two RDNs in order",
       {{{kOidCountryName, kCertRdnPrintableString, u"TW"}},
        {{kOidCommonName, kCertRdnUtf8String, u"é"}}},
       Bytes({0x30, 0x1A, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x06, 0x13, 0x02, 'T',
              'W',  0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x02, 0xC3, 0xA9}),
       0},
      {"multi-valued RDN in DER order",
       {{{kOidOrganizationName, kCertRdnIa5String, u"b"},
         {kOidCommonName, kCertRdnIa5String, u"a"}}},
       Bytes({0x30, 0x16, 0x31, 0x14, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x16,
              0x01, 'a',  0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x0A, 0x16, 0x01, 'b'}),
       0},
      {"@ is not printable",
       {{{kOidCommonName, kCertRdnPrintableString, u"a@b"}}},
       {},
       err::kCryptEInvalidPrintableString},
      {"IA5 is ASCII only",
       {{{kOidCommonName, kCertRdnIa5String, u"é"}}},
       {},
       err::kCryptEInvalidIa5String},
      {"lone surrogate has no UTF-8",
       {{{kOidCommonName, kCertRdnUtf8String, std::u16string(1, char16_t{0xD800})}}},
       {},
       err::kCryptEBadEncode},
      {"unknown value type", {{{kOidCommonName, 99, u"x"}}}, {}, err::kCryptEBadEncode},
      {"malformed OID", {{{"2.5..3", kCertRdnBmpString, u"x"}}}, {}, err::kCryptEBadEncode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> der;
    const bool ok = EncodeName(c.rdns, &der);
    // An empty `der` can mark a refusal because no successful result is empty; even a name without
    // RDNs takes the two bytes 30 00.
    if (c.der.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(der, c.der);
    // The platform's own name decoder reads it back.
    CertName name;
    // Reading the result back with DecodeName shows that encoder and decoder agree, beyond
    // matching the bytes listed here.
    ASSERT_TRUE(DecodeName(der.data(), der.size(), &name));
    EXPECT_EQ(name.encoded, der);
  }
}

class KeyEncodeTest : public test::DataRootTest {
 protected:
  // A derived destructor runs before that of its base, so the databases are closed while the base
  // fixture still exists.
  ~KeyEncodeTest() override { Database::CloseAllForTesting(); }

  // NewKey makes a container of `provider` with one key pair of `keySpec`.
  ProvHandle NewKey(const char* container, const char* provider, uint32_t keySpec, uint32_t bits,
                    uint32_t flags = crypt::kCryptExportable) {
    // The checks here are EXPECT and not ASSERT because ASSERT cannot be used in a function that
    // returns a value.
    ProvHandle prov;
    EXPECT_TRUE(CryptAcquireContext(prov.out(), container, provider, crypt::kProvRsaFull,
                                    crypt::kCryptNewKeyset))
        << std::hex << GetLastError();
    KeyHandle key;
    // The upper 16 bits of the argument carry the key length and the lower ones the flags: 1024
    // becomes 0x04000000. The key handle is dropped on return while the key pair stays in the
    // container, where CryptGetUserKey finds it.
    EXPECT_TRUE(CryptGenKey(prov.get(), keySpec, bits << 16 | flags, key.out()))
        << std::hex << GetLastError();
    return prov;
  }

  std::vector<uint8_t> PublicBlob(HCryptProv prov, uint32_t keySpec) {
    KeyHandle key;
    EXPECT_TRUE(CryptGetUserKey(prov, keySpec, key.out()));
    // The first export call has no buffer and only reports the length; the second fills a buffer
    // of that size.
    uint32_t len = 0;
    EXPECT_TRUE(CryptExportKey(key.get(), 0, crypt::kPublicKeyBlob, 0, nullptr, &len));
    std::vector<uint8_t> blob(len);
    EXPECT_TRUE(CryptExportKey(key.get(), 0, crypt::kPublicKeyBlob, 0, blob.data(), &len));
    return blob;
  }
};

// OpenSslReq runs "openssl req" on a DER request; its output.
std::string OpenSslReq(const std::vector<uint8_t>& der, const std::string& args, int* rc) {
  test::TempDir dir;
  const std::string path = dir.str() + "/req.der";
  // The stream is a temporary that closes at the end of the statement, so the command finds a
  // complete file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  // Standard error is merged into the output, so the verification message is found whichever
  // stream openssl writes it to.
  std::string out;
  *rc = test::RunCommand(
      "openssl req -inform DER -in '" + path + "' -noout -nameopt utf8 " + args + " 2>&1", &out);
  return out;
}

TEST_F(KeyEncodeTest, SignedRequestVerifiesWithOpenSsl) {
  struct Case {
    const char* what;
    uint32_t keySpec;
    std::u16string cn;
    const char* subject;
  } cases[] = {
      {"exchange key, ASCII name", crypt::kAtKeyExchange, u"A123456789", "CN=A123456789"},
      {"signature key, Chinese name", crypt::kAtSignature, u"王小明", "CN=王小明"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's description doubles as the container name, so each case creates a container of
    // its own.
    ProvHandle prov = NewKey(c.what, kEnhanced, c.keySpec, 1024);
    CertRequestInfo info;
    // The subject and the public key must both be encoded before signing, as the signature covers
    // them.
    ASSERT_TRUE(EncodeName({{{kOidCommonName, kCertRdnBmpString, c.cn}}}, &info.subject));
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov.get(), c.keySpec, &info.subjectPublicKeyInfo));
    std::vector<uint8_t> req;
    ASSERT_TRUE(CryptSignAndEncodeCertRequest(prov.get(), c.keySpec, info, kOidSha1RsaSign, &req));

    int rc = 0;
    // The request carries its own public key, so openssl can verify the signature without further
    // input. That also shows that the signing key and the exported key belong together.
    std::string out = OpenSslReq(req, "-verify -subject", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("subject=") + c.subject), std::string::npos) << out;
    out = OpenSslReq(req, "-text", &rc);
    EXPECT_NE(out.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos) << out;
    EXPECT_NE(out.find("Public-Key: (1024 bit)"), std::string::npos) << out;
    EXPECT_NE(out.find("Attributes:"), std::string::npos) << out;

    // The subject is a BMPString, and the key the container's.
    const unsigned char* p = req.data();
    // d2i_X509_REQ moves the pointer it is given, hence the separate `p`. The parsed request
    // belongs to the test and is freed below, while the entry and its string point into it and are
    // not freed on their own.
    X509_REQ* parsed = d2i_X509_REQ(nullptr, &p, static_cast<long>(req.size()));
    ASSERT_NE(parsed, nullptr);
    X509_NAME_ENTRY* cn = X509_NAME_get_entry(X509_REQ_get_subject_name(parsed), 0);
    EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(cn)), V_ASN1_BMPSTRING);
    // The attributes field is present, as the text output showed, but empty.
    EXPECT_EQ(X509_REQ_get_attr_count(parsed), 0);
    X509_REQ_free(parsed);

    // Signing with a key slot the container lacks fails with the provider's code.
    const uint32_t other =
        c.keySpec == crypt::kAtSignature ? crypt::kAtKeyExchange : crypt::kAtSignature;
    std::vector<uint8_t> none;
    EXPECT_FALSE(CryptExportPublicKeyInfo(prov.get(), other, &none));
    EXPECT_EQ(GetLastError(), err::kNteNoKey);
    // The key slot is right this time; "1.2.3" is not a signature algorithm the call knows, so the
    // error differs from that of a missing key.
    EXPECT_FALSE(CryptSignAndEncodeCertRequest(prov.get(), c.keySpec, info, "1.2.3", &none));
    EXPECT_EQ(GetLastError(), err::kCryptEUnknownAlgo);
  }
}

TEST_F(KeyEncodeTest, CertificateKeyDecodesToTheBlobTheContainerExports) {
  ProvHandle prov = NewKey("c", kEnhanced, crypt::kAtSignature, 1024);
  std::vector<uint8_t> spki;
  ASSERT_TRUE(CryptExportPublicKeyInfo(prov.get(), crypt::kAtSignature, &spki));
  // The RSAPublicKey is the SubjectPublicKeyInfo's BIT STRING, as a
  // certificate carries it; OpenSSL reads the same key.
  const unsigned char* p = spki.data();
  X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  ASSERT_NE(pub, nullptr);
  const unsigned char* rsaKey = nullptr;
  int rsaLen = 0;
  // `rsaKey` points into `pub` and is not a copy, so the blob has to be decoded before
  // X509_PUBKEY_free.
  ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, &rsaKey, &rsaLen, nullptr, pub), 1);
  std::vector<uint8_t> blob;
  ASSERT_TRUE(DecodeRsaPublicKeyBlob(rsaKey, static_cast<size_t>(rsaLen), &blob));
  X509_PUBKEY_free(pub);
  const std::vector<uint8_t> exported = PublicBlob(prov.get(), crypt::kAtSignature);
  ASSERT_EQ(blob.size(), exported.size());
  // Bytes 0 to 7 name the algorithm: the decoded blob always says exchange.
  EXPECT_TRUE(std::equal(blob.begin() + 8, blob.end(), exported.begin() + 8));
  // The algorithm is stored with its low byte first, so bytes 00 A4 give 0xA400. The container's
  // key is a signature key, which is why these bytes are left out of the comparison above.
  EXPECT_EQ(blob[4] | blob[5] << 8, static_cast<int>(crypt::kCalgRsaKeyx));
}

TEST(DecodeRsaPublicKeyBlobTest, KnownKeysAndRefusals) {
  // n = 0x00C1 0x02 (INTEGER with its sign byte), e = 3.
  std::vector<uint8_t> blob;
  // The temporary vector behind data() lives until the end of the full statement, long enough for
  // the call.
  ASSERT_TRUE(DecodeRsaPublicKeyBlob(
      Bytes({0x30, 0x08, 0x02, 0x03, 0x00, 0xC1, 0x02, 0x02, 0x01, 0x03}).data(), 10, &blob));
  // After the eight-byte header and "RSA1" come the bit length 16, the exponent 3 and the modulus,
  // all with the low byte first. The modulus 00 C1 02 loses its sign byte and is written as 02 C1.
  EXPECT_EQ(blob, Bytes({0x06, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R', 'S',  'A',
                         '1',  16,   0,    0,    0,    3,    0,    0,    0,   0x02, 0xC1}));
  // A modulus with a short top byte counts its bits exactly.
  ASSERT_TRUE(DecodeRsaPublicKeyBlob(
      Bytes({0x30, 0x07, 0x02, 0x02, 0x01, 0xFF, 0x02, 0x01, 0x03}).data(), 9, &blob));
  // Byte 12 is the low byte of the bit length. 0x01FF needs 9 bits although it fills two bytes, so
  // rounding up to 16 would be wrong.
  EXPECT_EQ(blob[12], 9);
  // Broken DER gives ASN.1 codes, while well-formed DER with unusable numbers gives kNteBadKey.
  // The exponent 01 00 00 00 01 needs 33 bits, one more than the blob's field holds. In the
  // truncated case the header announces six bytes and only two follow.
  struct Case {
    const char* what;
    std::vector<uint8_t> der;
    uint32_t error;
  } cases[] = {
      {"trailing byte", Bytes({0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03, 0x00}),
       err::kCryptEAsn1Corrupt},
      {"exponent over 32 bits",
       Bytes({0x30, 0x0A, 0x02, 0x01, 0x05, 0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x01}),
       err::kNteBadKey},
      {"zero modulus", Bytes({0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x03}), err::kNteBadKey},
      {"not a sequence", Bytes({0x02, 0x01, 0x05}), err::kCryptEAsn1BadTag},
      {"truncated", Bytes({0x30, 0x06, 0x02, 0x01}), err::kCryptEAsn1Eod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(DecodeRsaPublicKeyBlob(c.der.data(), c.der.size(), &blob));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(KeyEncodeTest, CardKeepsItsKeysAndACertificateBesideEach) {
  test::TempDir hsm;
  test::SoftToken token(hsm.path());
  ScopedCardPinPrompt pin([](const CardPinQuestion&, SecretText* p) {
    *p = test::SoftToken::kPin;
    return 0u;
  });
  ProvHandle card = NewKey("card", kCard, crypt::kAtKeyExchange, 1024);
  KeyHandle key;
  ASSERT_TRUE(CryptGetUserKey(card.get(), crypt::kAtKeyExchange, key.out()));
  // Exportable or not, the private key stays on the card.
  uint32_t len = 0;
  EXPECT_FALSE(CryptExportKey(key.get(), 0, crypt::kPrivateKeyBlob, 0, nullptr, &len));
  EXPECT_EQ(GetLastError(), err::kNteBadKeyState);
  EXPECT_FALSE(CryptGetKeyParam(key.get(), crypt::kKpCertificate, nullptr, &len));
  EXPECT_EQ(GetLastError(), err::kScardENoSuchCertificate);

  const std::vector<uint8_t> cert = test::MakeCert({});
  ASSERT_TRUE(CryptSetKeyParam(key.get(), crypt::kKpCertificate, cert.data(),
                               static_cast<uint32_t>(cert.size())));
  KeyHandle again;  // another handle reads it from the container
  ASSERT_TRUE(CryptGetUserKey(card.get(), crypt::kAtKeyExchange, again.out()));
  ASSERT_TRUE(CryptGetKeyParam(again.get(), crypt::kKpCertificate, nullptr, &len));
  std::vector<uint8_t> stored(len);
  ASSERT_TRUE(CryptGetKeyParam(again.get(), crypt::kKpCertificate, stored.data(), &len));
  EXPECT_EQ(stored, cert);

  // Software providers keep no certificates.
  ProvHandle soft = NewKey("soft", kEnhanced, crypt::kAtKeyExchange, 1024);
  KeyHandle softKey;
  ASSERT_TRUE(CryptGetUserKey(soft.get(), crypt::kAtKeyExchange, softKey.out()));
  EXPECT_FALSE(CryptSetKeyParam(softKey.get(), crypt::kKpCertificate, cert.data(),
                                static_cast<uint32_t>(cert.size())));
  EXPECT_EQ(GetLastError(), err::kNteBadType);

  // A deleted container takes its certificate with it.
  key.reset();
  again.reset();
  card.reset();
  ProvHandle gone;
  ASSERT_TRUE(CryptAcquireContext(gone.out(), "card", kCard, crypt::kProvRsaFull,
                                  crypt::kCryptDeleteKeyset));
  ProvHandle fresh = NewKey("card", kCard, crypt::kAtKeyExchange, 1024);
  KeyHandle freshKey;
  ASSERT_TRUE(CryptGetUserKey(fresh.get(), crypt::kAtKeyExchange, freshKey.out()));
  EXPECT_FALSE(CryptGetKeyParam(freshKey.get(), crypt::kKpCertificate, nullptr, &len));
  EXPECT_EQ(GetLastError(), err::kScardENoSuchCertificate);
}

}  // namespace
}  // namespace fw
