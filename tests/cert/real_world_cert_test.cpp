// The field texts over real-world certificates: the system's root
// certificates and a public collection of X.509 test vectors. Nothing may
// crash, and what both decoders read must agree with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "cert/cert_holder.h"
#include "platform/cert/cert_context.h"
#include "platform/core/codepage.h"
#include "support/cert_corpus.h"
#include "support/cert_factory.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test::kX509VectorDir;

// The printer's keys, written out again independently of the code under test.
const std::map<std::string, std::string>& Keys() {
  static const std::map<std::string, std::string> keys = {
      {"2.5.4.3", "CN"},
      {"2.5.4.7", "L"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"1.2.840.113549.1.9.1", "E"},
      {"2.5.4.6", "C"},
      {"2.5.4.8", "S"},
      {"2.5.4.9", "STREET"},
      {"2.5.4.12", "T"},
      {"2.5.4.42", "G"},
      {"2.5.4.43", "I"},
      {"2.5.4.4", "SN"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"2.5.4.5", "SERIALNUMBER"},
      {"2.5.4.13", "Description"},
      {"2.5.4.17", "PostalCode"},
      {"2.5.4.18", "POBox"},
      {"2.5.4.20", "Phone"},
      {"2.5.4.24", "X21Address"},
      {"2.5.4.46", "dnQualifier"},
      {"1.2.840.113549.1.9.2", "UnstructuredName"},
      {"1.2.840.113549.1.9.8", "UnstructuredAddress"}};
  return keys;
}

bool ValidUtf8(const unsigned char* p, int n) {
  // Malformed input does not survive the trip to UTF-16 and back, so the bytes differ. A U+FFFD
  // that was really in the text does survive (EF BF BD comes back unchanged), but it cannot be
  // told from a replacement mark, so such text counts as invalid too.
  std::u16string w =
      plat::MultiByteToWide(std::string_view(reinterpret_cast<const char*>(p), n), plat::kCpUtf8);
  return plat::WideToUtf8(w) == std::string(reinterpret_cast<const char*>(p), n) &&
         w.find(u'\uFFFD') == std::u16string::npos;
}

// Value of one entry in UTF-8 as OpenSSL decodes it; false for values that
// are not strings (they print in hexadecimal and are not compared).
bool EntryValue(const X509_NAME_ENTRY* e, std::string* out) {
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(e);
  const int type = ASN1_STRING_type(s);
  const unsigned char* data = ASN1_STRING_get0_data(s);
  const int len = ASN1_STRING_length(s);
  // OpenSSL converts a T61String as Latin-1, which would turn the UTF-8 bytes C3 A9 into two
  // characters. Bytes that are valid UTF-8 are therefore taken as they stand, and other T61 values
  // go through the conversion below.
  if (type == V_ASN1_T61STRING && ValidUtf8(data, len)) {
    out->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    return true;
  }
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING:
      break;
    default:
      return false;
  }
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  // The conversion fails on values such as a BMPString with an odd number of bytes. No buffer has
  // to be freed then.
  if (n < 0) return false;
  out->assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  // The output is already filled at this point, so callers must go by the result and not by the
  // text.
  return type != V_ASN1_UTF8STRING || ValidUtf8(data, len);
}

// The X.500 string of a name, built from OpenSSL's decoding; false when a
// value cannot be compared.
bool ExpectedName(const X509_NAME* name, std::string* out) {
  out->clear();
  int lastSet = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    char oid[128];
    // The final 1 asks for the dotted number even where OpenSSL knows a name, because Keys() is
    // indexed by dotted numbers.
    OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
    std::string value;
    // One value that cannot be compared gives up the whole name and leaves a partial text in the
    // output.
    if (!EntryValue(e, &value)) return false;
    int set = X509_NAME_ENTRY_set(e);
    // Entries of one multi-valued RDN share a set number and are joined by " + ", while a new set
    // starts after ", ". Sets 0, 1, 1 give "C=TW, O=Bank + CN=Wang".
    if (i > 0) *out += set == lastSet ? " + " : ", ";
    lastSet = set;
    auto key = Keys().find(oid);
    *out += (key != Keys().end() ? key->second : "OID." + std::string(oid)) + "=" + value;
  }
  return true;
}

std::string FirstCommonName(const X509_NAME* name, bool* comparable) {
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  *comparable = true;
  // A name without a common name still counts as comparable: the code under test is then expected
  // to give an empty text as well.
  if (i < 0) return "";
  std::string v;
  *comparable = EntryValue(X509_NAME_get_entry(name, i), &v);
  return v;
}

std::string UtcText(const ASN1_TIME* t, bool* ok) {
  tm parts{};
  *ok = ASN1_TIME_to_tm(t, &parts) == 1;
  char buf[32];
  // Fixed-width digits, most significant first, let plain string comparison order the times. Check
  // relies on this when it tests for years below "1601".
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return buf;
}

// blobs counts everything handed to Check, compared only what both decoders accept, and
// namesCompared the subjects whose values could all be compared. The tests put lower limits on
// these counts, so a corpus that yields nothing cannot pass.
struct Tally {
  int blobs = 0;
  int compared = 0;
  int namesCompared = 0;
};

void Exercise(const CertHolder& h) {
  // Every getter, for the crash check.
  for (const Text& t :
       {h.GetSubject(), h.GetIssuer(), h.GetSubjectCN(), h.GetIssuerCN(), h.GetSerial(),
        h.GetNotBefore(), h.GetNotAfter(), h.GetNotBeforeDate(), h.GetNotAfterDate(),
        h.GetNotBeforeTime(), h.GetNotAfterTime(), h.GetFinger(), h.GetB64()}) {
    EXPECT_LE(t.size(), 1u << 20);
  }
  (void)h.IsCaCert();
  (void)h.GetKeyUsage();
}

void Check(const Bytes& der, const std::string& where, Tally* tally) {
  ++tally->blobs;
  CertHolder h;
  h.LoadEncoded(der.data(), static_cast<int32_t>(der.size()));
  // This comes before valid() is looked at, so the getters also run on holders that refused their
  // input.
  Exercise(h);

  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) {
    EXPECT_FALSE(h.valid()) << where << ": decoded what OpenSSL refuses";
    return;
  }
  std::unique_ptr<X509, decltype(&X509_free)> owner(x, X509_free);
  if (!h.valid()) {
    // Times that are malformed or that the platform cannot represent (before
    // 1601) are the only reason to refuse what OpenSSL decodes.
    bool ok1 = false, ok2 = false;
    std::string nb = UtcText(X509_get0_notBefore(x), &ok1);
    std::string na = UtcText(X509_get0_notAfter(x), &ok2);
    EXPECT_TRUE(!ok1 || !ok2 || nb < "1601" || na < "1601")
        << where << ": refused, error " << h.lastError();
    return;
  }
  ++tally->compared;
  // d2i_X509 has moved p to the end of the certificate. Bytes after it, such as the trust settings
  // in a TRUSTED CERTIFICATE block, must not appear in the holder's encoding.
  const Bytes own(der.begin(), der.begin() + static_cast<ptrdiff_t>(p - der.data()));
  EXPECT_EQ(h.context().encoded(), own) << where;

  unsigned char sha1[20];
  unsigned int n = 0;
  X509_digest(x, EVP_sha1(), sha1, &n);
  EXPECT_EQ(h.GetFinger(), test::HexUpper(Bytes(sha1, sha1 + 20))) << where;

  unsigned char* serialDer = nullptr;
  int serialLen = i2d_ASN1_INTEGER(X509_get0_serialNumber(x), &serialDer);
  Bytes serialBytes(serialDer, serialDer + serialLen);
  OPENSSL_free(serialDer);
  // Skips the tag and the length to reach the content. 02 03 00 8F 01 has a short length, so the
  // header is 2 bytes; a length starting with 81 has one more length byte, which makes it 3.
  size_t header = serialBytes[1] < 0x80 ? 2 : 2 + (serialBytes[1] & 0x7F);
  EXPECT_EQ(h.GetSerial(),
            test::HexUpper(
                Bytes(serialBytes.begin() + static_cast<ptrdiff_t>(header), serialBytes.end())))
      << where;

  bool ok = false;
  // UtcText gives UTC and the getter local time; they agree because the fixture sets TZ to UTC0.
  EXPECT_EQ(h.GetNotBefore(), UtcText(X509_get0_notBefore(x), &ok)) << where;
  EXPECT_EQ(h.GetNotAfter(), UtcText(X509_get0_notAfter(x), &ok)) << where;

  std::string subject, issuer;
  // ExpectedName joins the values raw, so quoting has to be off: a value like "A, B" would
  // otherwise come back in quotes.
  const uint32_t strType = plat::kCertX500NameStr | plat::kCertNameStrNoQuotingFlag;
  if (ExpectedName(X509_get_subject_name(x), &subject)) {
    ++tally->namesCompared;
    // Asks the context instead of GetSubject, whose text is cut at 511 bytes and would not match a
    // longer name.
    EXPECT_EQ(plat::WideToUtf8(h.context().NameStringW(false, strType)), subject) << where;
  }
  if (ExpectedName(X509_get_issuer_name(x), &issuer)) {
    EXPECT_EQ(plat::WideToUtf8(h.context().NameStringW(true, strType)), issuer) << where;
  }
  bool comparable = false;
  std::string cn = FirstCommonName(X509_get_subject_name(x), &comparable);
  if (comparable && X509_NAME_entry_count(X509_get_subject_name(x)) > 0) {
    EXPECT_EQ(plat::WideToUtf8(h.context().NameAttrStringW(plat::kOidCommonName, false)), cn)
        << where;
  }

  uint32_t ku = X509_get_key_usage(x);
  if ((X509_get_extension_flags(x) & EXFLAG_INVALID) == 0) {
    // OpenSSL answers UINT32_MAX when the extension is absent, where the holder gives 0. The mask
    // keeps the first octet and drops decipherOnly, which OpenSSL places at 0x8000.
    EXPECT_EQ(h.GetKeyUsage(), ku == UINT32_MAX ? 0u : (ku & 0xFF)) << where;
  }
}

void CheckFile(const fs::path& path, Tally* tally) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without a PEM marker the whole file is one blob, whatever it holds; if it is no certificate,
  // both decoders must refuse it.
  if (data.find("-----BEGIN") == std::string::npos) {
    Check(Bytes(data.begin(), data.end()), path.string(), tally);
    return;
  }
  int block = 0;
  test::ForEachPemBlock(data, [&](const std::string& label, const Bytes& body) {
    if (label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE") {
      Check(body, path.string() + " #" + std::to_string(block), tally);
    } else {
      // Other PEM content (keys, requests, CRLs) must be refused cleanly.
      CertHolder h;
      h.LoadEncoded(body.data(), static_cast<int32_t>(body.size()));
      Exercise(h);
    }
    // Counts the skipped kinds too, so "#2" in a failure message is the third PEM block of the
    // file, not the third certificate.
    ++block;
  });
}

void CheckTree(const char* root, Tally* tally) {
  test::ForEachCorpusFile(root, [tally](const fs::path& path) { CheckFile(path, tally); });
}

// The members are set up before each test body and undone after it. Check needs both: UTC0 for the
// dates, and UTF-8 so that the getters' texts do not depend on the machine's code page.
class RealWorldCertTest : public ::testing::Test {
 protected:
  test::ScopedCodePage utf8_{plat::kCpUtf8};
  test::ScopedEnv tz_{"TZ", "UTC0"};
};

TEST_F(RealWorldCertTest, SystemRootCertificates) {
  const char* dir = test::SystemRootCertDir();
  if (dir == nullptr) GTEST_SKIP() << "ca-certificates is not installed";
  Tally tally;
  CheckTree(dir, &tally);
  EXPECT_GE(tally.compared, 100);
  EXPECT_GE(tally.namesCompared, 100);
}

TEST_F(RealWorldCertTest, X509TestVectors) {
  if (!fs::is_directory(kX509VectorDir))
    GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  Tally tally;
  CheckTree(kX509VectorDir, &tally);
  EXPECT_GE(tally.blobs, 300);
  EXPECT_GE(tally.compared, 200);
  std::printf("%d blobs, %d certificates compared, %d subject names compared\n", tally.blobs,
              tally.compared, tally.namesCompared);
}

}  // namespace
}  // namespace fw
