// The mobile export record, its key and its cipher text, checked against
// values computed here with OpenSSL and decrypted by the openssl tool.
#include "pfx/mobile_export.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/codec.h"
#include "crypto/des_cipher.h"
#include "pfx/pfx_codes.h"
#include "platform/core/codepage.h"
#include "support/cert_factory.h"
#include "support/test_env.h"

namespace fw {
namespace {

using Bytes = std::vector<uint8_t>;

// The numbers include private key parts, so they are wiped as they are freed.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Starting from a null pointer makes OpenSSL allocate the number, so the caller owns it and the
// returned holder must release it.
Bn Param(EVP_PKEY* key, const char* name) {
  BIGNUM* b = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &b), 1) << name;
  return Bn(b);
}

// Pads on the left with zeros up to width. BN_bn2binpad returns -1 for a number that does not fit,
// so the check also catches a width that is too small.
Bytes Be(const BIGNUM* b, size_t width) {
  Bytes out(width);
  EXPECT_EQ(BN_bn2binpad(b, out.data(), static_cast<int>(width)), static_cast<int>(width));
  return out;
}

// The key's numbers in the order of the record, big-endian at their widths.
std::vector<Bytes> KeyNumbers(EVP_PKEY* key, size_t k) {
  // k is the modulus length in bytes: 1024 bits give k = 128 and h = 64. The order n, p, q, dp,
  // dq, qinv, d is also that of a private-key blob, so one vector feeds both Blob and
  // ExpectedRecord.
  const size_t h = k / 2;
  return {Be(Param(key, OSSL_PKEY_PARAM_RSA_N).get(), k),
          Be(Param(key, OSSL_PKEY_PARAM_RSA_FACTOR1).get(), h),
          Be(Param(key, OSSL_PKEY_PARAM_RSA_FACTOR2).get(), h),
          Be(Param(key, OSSL_PKEY_PARAM_RSA_EXPONENT1).get(), h),
          Be(Param(key, OSSL_PKEY_PARAM_RSA_EXPONENT2).get(), h),
          Be(Param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1).get(), h),
          Be(Param(key, OSSL_PKEY_PARAM_RSA_D).get(), k)};
}

// Low byte first: 0xA400 becomes 00 A4 00 00.
void PutLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The PRIVATEKEYBLOB of the numbers (big-endian in, little-endian out).
ByteBuffer Blob(uint32_t bits, uint32_t exponent, const std::vector<Bytes>& numbers) {
  Bytes b = {7, 2, 0, 0};
  PutLe32(b, 0xA400);  // CALG_RSA_KEYX
  b.insert(b.end(), {'R', 'S', 'A', '2'});
  PutLe32(b, bits);
  PutLe32(b, exponent);
  // Reversing each number on its own keeps its width, so a leading zero byte in the input becomes
  // a trailing one in the blob.
  for (const Bytes& n : numbers) b.insert(b.end(), n.rbegin(), n.rend());
  ByteBuffer out;
  out.Append(b.data(), static_cast<int32_t>(b.size()));
  return out;
}

// High byte first: 65537 becomes 00 01 00 01.
void PutBe32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Gives 14 digits without separators. The result follows the time zone of the process, so a test
// sets TZ before it calls this.
std::string LocalDigits(int64_t unix) {
  const time_t t = static_cast<time_t>(unix);
  std::tm tm{};
  localtime_r(&t, &tm);
  char s[32];
  std::snprintf(s, sizeof s, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return s;
}

// The record as the format describes it, built from OpenSSL's view of key
// and certificate.
Bytes ExpectedRecord(uint32_t bits, const std::vector<Bytes>& numbers, const std::string& cnAnsi,
                     const Bytes& serial, const Bytes& der, int64_t notBefore, int64_t notAfter) {
  // Magic, bit count and exponent take 12 bytes, so the key numbers start at offset 12. The
  // exponent is fixed here; a blob compared with this record must carry 65537 too.
  Bytes r = {'K', 'O', 'V', 'A'};
  PutBe32(r, bits);
  PutBe32(r, 65537);
  for (const Bytes& n : numbers) r.insert(r.end(), n.begin(), n.end());
  // The length counts bytes in the ANSI code page, not characters.
  PutBe32(r, static_cast<uint32_t>(cnAnsi.size()));
  r.insert(r.end(), cnAnsi.begin(), cnAnsi.end());
  PutBe32(r, static_cast<uint32_t>(serial.size()));
  r.insert(r.end(), serial.begin(), serial.end());
  uint8_t sha[20];
  SHA1(der.data(), der.size(), sha);
  r.insert(r.end(), sha, sha + 20);
  // The two times have no length prefix: 14 digits each, 28 bytes together, start before end.
  for (const std::string& t : {LocalDigits(notBefore), LocalDigits(notAfter)}) {
    r.insert(r.end(), t.begin(), t.end());
  }
  PutBe32(r, static_cast<uint32_t>(der.size()));
  r.insert(r.end(), der.begin(), der.end());
  return r;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// The openssl tool decrypts an export text with the documented key.
Bytes OpensslDecrypt(const std::string& text, const std::string& password) {
  uint8_t key[24];
  // SHA-1 fills the first 20 of the 24 key bytes and the constant tail the last 4, which makes a
  // full three-key DES key.
  SHA1(reinterpret_cast<const uint8_t*>(password.data()), password.size(), key);
  std::memcpy(key + 20, crypto::kMobileExportKeyTail, 4);
  test::TempDir dir;
  const std::string in = dir.str() + "/export.b64";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool reads it.
  std::ofstream(in) << text << "\n";
  std::string out;
  // The -a and -A options read the base64 as a single line. The tool also strips the block
  // padding, so what comes out can be compared with the bare record.
  const int rc = test::RunCommand("openssl enc -d -des-ede3-cbc -a -A -K " + Hex(key, 24) +
                                      " -iv " + Hex(crypto::kDesCipherIv, 8) + " -in " + in,
                                  &out);
  EXPECT_EQ(rc, 0);
  return Bytes(out.begin(), out.end());
}

TEST(MobileExport, DecryptsWithOpensslToTheRecordFieldByField) {
  // The zone must be set before any record is built, since both the expected and the tested one
  // turn the validity times into local digits.
  test::ScopedEnv tz("TZ", "Asia/Taipei");
  struct Case {
    int bits;
    Bytes serial;
    std::string cnUtf8;
    std::string cnAnsi;  // what the record carries: code page 950, at most 99 bytes
  };
  const Case cases[] = {
      {1024, {0x01}, "Wang Da", "Wang Da"},
      // A serial whose top bit is set keeps the zero byte of its INTEGER.
      {2048, {0x00, 0x9F, 0x01, 0x02}, "王小明", plat::Utf8ToAnsi("王小明")},
      {1024, {0x7F, 0x55}, std::string(120, 'A'), std::string(99, 'A')},
  };
  const int64_t from = test::UnixTime(2021, 3, 4, 20, 6, 7);  // the next day in Taipei
  const int64_t to = test::UnixTime(2031, 12, 31, 23, 0, 0);
  for (const Case& c : cases) {
    test::PkeyPtr key = test::NewRsaKey(c.bits);
    test::CertTemplate t;
    t.subject = test::Name("C=TW, CN=" + c.cnUtf8);
    t.serial = c.serial;
    t.notBefore = from;
    t.notAfter = to;
    t.key = key.get();
    const Bytes der = test::MakeCert(t);
    plat::CertContext cert = plat::CertContext::FromEncoded(der);
    ASSERT_TRUE(cert.valid());
    const size_t k = static_cast<size_t>(c.bits) / 8;
    const std::vector<Bytes> numbers = KeyNumbers(key.get(), k);
    const ByteBuffer blob = Blob(static_cast<uint32_t>(c.bits), 65537, numbers);
    const Bytes expected =
        ExpectedRecord(static_cast<uint32_t>(c.bits), numbers, c.cnAnsi, c.serial, der, from, to);
    // The fixed part is everything but the key numbers, name, serial and certificate: 12 + 4 + 4 +
    // 20 + 28 + 4 = 72 bytes in ExpectedRecord.
    ASSERT_EQ(expected.size(), kMobileRecordFixedBytes + 2 * k + 5 * (k / 2) + c.cnAnsi.size() +
                                   c.serial.size() + der.size());

    ByteBuffer record;
    ASSERT_TRUE(BuildMobileRecord(cert, blob, record));
    EXPECT_EQ(Bytes(record.data(), record.data() + record.size()), expected) << c.bits;

    // Both start at values success does not give, so the zeros below prove that the call wrote
    // them.
    int32_t errorCode = -1;
    uint32_t capi = 99;
    const SecretText password("p@ss 1234");
    const std::string text = BuildMobileExport(cert, password, blob, errorCode, capi);
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(capi, 0u);
    EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
    ByteBuffer cipher;
    ASSERT_TRUE(crypto::Base64Decode(cipher, text));
    EXPECT_EQ(cipher.size() % 8, 0u);
    // Padding adds 1 to 8 bytes: a record of 801 bytes gives 808, and one of 800 gives 808 as
    // well, because a full block is added.
    EXPECT_EQ(cipher.size(), (expected.size() / 8 + 1) * 8);
    EXPECT_EQ(OpensslDecrypt(text, "p@ss 1234"), expected) << c.bits;

    // Fixed IV and unsalted key: the same input gives the same text.
    EXPECT_EQ(BuildMobileExport(cert, password, blob, errorCode, capi), text);
  }
}

TEST(MobileExport, ValidityFieldsAreLocalTime) {
  test::PkeyPtr key = test::NewRsaKey(1024);
  test::CertTemplate t;
  t.notBefore = test::UnixTime(2021, 3, 4, 20, 6, 7);
  t.key = key.get();
  plat::CertContext cert = plat::CertContext::FromEncoded(test::MakeCert(t));
  const ByteBuffer blob = Blob(1024, 65537, KeyNumbers(key.get(), 128));
  // One certificate and blob are exported under two zones, so only the zone can change the digits.
  // The check inside is an EXPECT because a fatal assertion cannot be used in a function that
  // returns a value.
  auto notBefore = [&](const char* zone) {
    test::ScopedEnv tz("TZ", zone);
    ByteBuffer record;
    EXPECT_TRUE(BuildMobileRecord(cert, blob, record));
    // Skips header, numbers, name, serial and thumbprint, 621 bytes in all, to reach the first
    // time field.
    const size_t at = 12 + 128 + 5 * 64 + 128 + 4 + 4 /* "Test" */ + 4 + 1 + 20;
    return std::string(record.view().substr(at, 14));
  };
  EXPECT_EQ(notBefore("UTC"), "20210304200607");
  // Taipei is eight hours ahead, so 20:06:07 on 4 March becomes 04:06:07 on 5 March.
  EXPECT_EQ(notBefore("Asia/Taipei"), "20210305040607");
}

TEST(MobileExport, NumbersKeepTheirLeadingZeroBytesAndBadInputIsRefused) {
  // Numbers that are not a key, only to see the widths: every one has a
  // zero most significant byte, which the record keeps.
  std::vector<Bytes> numbers;
  for (size_t width : {128, 64, 64, 64, 64, 64, 128}) {
    Bytes n(width, 0x5A);
    n[0] = 0x00;
    // A last byte unlike the first shows a number written in the wrong byte order.
    n[width - 1] = static_cast<uint8_t>(width);
    numbers.push_back(n);
  }
  test::CertTemplate t;
  plat::CertContext cert = plat::CertContext::FromEncoded(test::MakeCert(t));
  ByteBuffer record;
  ASSERT_TRUE(BuildMobileRecord(cert, Blob(1024, 3, numbers), record));
  size_t at = 12;
  for (const Bytes& n : numbers) {
    EXPECT_EQ(Bytes(record.data() + at, record.data() + at + n.size()), n) << at;
    at += n.size();
  }
  EXPECT_EQ(at, 12u + 128 + 5 * 64 + 128);
  // The exponent fills bytes 8 to 11, high byte first, so its low byte is at 11.
  EXPECT_EQ(record.data()[11], 3);  // the public exponent

  // What cannot be a private-key blob, or no certificate: 5063, no text.
  ByteBuffer good = Blob(1024, 3, numbers);
  ByteBuffer shortBlob;
  // Cuts the last byte off the final number, while the header still promises the full length.
  shortBlob.Append(good.data(), good.length() - 1);
  ByteBuffer publicBlob;
  publicBlob.Append(good.data(), good.length());
  // The first byte is the blob type: 7 marks a private key, 6 a public one. The rest stays as in
  // the good blob.
  publicBlob.data()[0] = 6;
  // 1000 bits are 125 bytes, which has no whole half for the primes, and the numbers that follow
  // are still those of 1024 bits.
  ByteBuffer oddBits = Blob(1000, 3, numbers);
  ByteBuffer empty;
  struct Case {
    const char* what;
    const plat::CertContext* cert;
    const ByteBuffer* blob;
  };
  const plat::CertContext none;
  const Case cases[] = {{"short", &cert, &shortBlob},
                        {"public", &cert, &publicBlob},
                        {"bits", &cert, &oddBits},
                        {"empty", &cert, &empty},
                        {"no cert", &none, &good}};
  for (const Case& c : cases) {
    // The starting values differ from the expected ones, so a refusal has to set the error code
    // and also clear capi.
    int32_t errorCode = 0;
    uint32_t capi = 7;
    EXPECT_EQ(BuildMobileExport(*c.cert, SecretText("pw"), *c.blob, errorCode, capi), "") << c.what;
    EXPECT_EQ(errorCode, pfx_ec::kEncryptFailed) << c.what;
    EXPECT_EQ(capi, 0u) << c.what;
  }
}

}  // namespace
}  // namespace fw
