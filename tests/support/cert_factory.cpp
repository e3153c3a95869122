/*
 * Writes X.509 certificates as DER by hand, from the inside out: small encoders turn names, times
 * and extensions into tag-length-value pieces, and MakeCert joins them into the body to be signed.
 * Building the bytes directly lets a test choose string types, serial bytes and extension contents
 * freely. OpenSSL supplies the keys, the public key encoding, the signature, the subject of an
 * issuing certificate and the PEM text. Certificates that name no key share one key pair, made on
 * first use. Failed key generation and undecodable certificates throw.
 */
#include "support/cert_factory.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <stdexcept>

namespace fw::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Lengths below 128 take one byte. Longer ones take a byte of 0x80 plus the number of length
// bytes, then the length, highest byte first: 300 gives 82 01 2C. The tag is a single byte.
Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    while (n > 0) {
      len.insert(len.begin(), static_cast<uint8_t>(n & 0xFF));
      n >>= 8;
    }
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The first two arcs share one number, 40 * first + second, and each number is written in groups
// of seven bits: 1.2.840 gives 2A 86 48. Text that is not dotted numbers throws, so a mistyped
// attribute key is noticed here.
Bytes Oid(const std::string& dotted) {
  std::vector<uint64_t> arcs;
  size_t pos = 0;
  while (pos <= dotted.size()) {
    size_t dot = dotted.find('.', pos);
    if (dot == std::string::npos) dot = dotted.size();
    arcs.push_back(std::stoull(dotted.substr(pos, dot - pos)));
    pos = dot + 1;
  }
  if (arcs.size() < 2) throw std::invalid_argument("bad OID " + dotted);
  Bytes content;
  auto put = [&](uint64_t v) {
    // The last group has its high bit clear; the groups put in front of it have it set to say that
    // more follows.
    Bytes b{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7) b.insert(b.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    content.insert(content.end(), b.begin(), b.end());
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return Tlv(0x06, content);
}

const std::map<std::string, std::string>& Keys() {
  static const std::map<std::string, std::string> keys = {{"C", "2.5.4.6"},
                                                          {"O", "2.5.4.10"},
                                                          {"OU", "2.5.4.11"},
                                                          {"CN", "2.5.4.3"},
                                                          {"L", "2.5.4.7"},
                                                          {"S", "2.5.4.8"},
                                                          {"ST", "2.5.4.8"},
                                                          {"STREET", "2.5.4.9"},
                                                          {"E", "1.2.840.113549.1.9.1"},
                                                          {"SN", "2.5.4.4"},
                                                          {"T", "2.5.4.12"},
                                                          {"G", "2.5.4.42"},
                                                          {"I", "2.5.4.43"},
                                                          {"DC", "0.9.2342.19200300.100.1.25"},
                                                          {"SERIALNUMBER", "2.5.4.5"}};
  return keys;
}

// Expects well-formed UTF-8. The lead byte gives the number of following bytes, each adding six
// bits: E7 8E 8B becomes 0x738B. The size check keeps a cut-off last character from reading past
// the end.
std::u32string Utf8ToU32(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    char32_t v = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= n && i + k < s.size(); ++k) v = v << 6 | (s[i + k] & 0x3F);
    out.push_back(v);
    i += n + 1;
  }
  return out;
}

// The raw bytes go out without a tag or length added, so they must bring their own.
Bytes EncodeValue(const NameAttr& a) {
  if (!a.raw.empty()) return a.raw;
  Bytes content;
  if (a.tag == kBmp) {
    for (char32_t c : Utf8ToU32(a.value)) {
      // Beyond 16 bits a character becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
      // gives D83D and DE00.
      if (c >= 0x10000) {
        c -= 0x10000;
        char16_t hi = static_cast<char16_t>(0xD800 + (c >> 10)),
                 lo = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        content.insert(content.end(), {static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(hi),
                                       static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(lo)});
      } else {
        content.push_back(static_cast<uint8_t>(c >> 8));
        content.push_back(static_cast<uint8_t>(c));
      }
    }
  } else if (a.tag == kUniversal) {
    for (char32_t c : Utf8ToU32(a.value)) {
      content.insert(content.end(), {static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                                     static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    }
  } else {
    content.assign(a.value.begin(), a.value.end());
  }
  return Tlv(a.tag, content);
}

Bytes EncodeName(const NameSpec& name) {
  Bytes rdns;
  for (const Rdn& rdn : name) {
    Bytes set;
    for (const NameAttr& a : rdn) {
      // An attribute type not in the table is taken as a dotted OID already.
      auto it = Keys().find(a.oid);
      std::string oid = it != Keys().end() ? it->second : a.oid;
      Bytes atv = Tlv(0x30, Cat({Oid(oid), EncodeValue(a)}));
      set.insert(set.end(), atv.begin(), atv.end());
    }
    Bytes s = Tlv(0x31, set);
    rdns.insert(rdns.end(), s.begin(), s.end());
  }
  return Tlv(0x30, rdns);
}

// X.509 wants UTCTime with a two-digit year through 2049 and GeneralizedTime from 2050: the start
// of 2040 is 400101000000Z, that of 2050 is 20500101000000Z.
Bytes EncodeTime(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  tm parts{};
  gmtime_r(&tt, &parts);
  int year = parts.tm_year + 1900;
  char buf[32];
  if (year >= 1950 && year < 2050) {
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", year % 100, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return Tlv(0x17, Bytes(buf, buf + std::strlen(buf)));
  }
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", year, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return Tlv(0x18, Bytes(buf, buf + std::strlen(buf)));
}

Bytes EncodeExtension(const Extension& e) {
  Bytes body = Oid(e.oid);
  // DER leaves out a value equal to its default, so the flag is written only when true.
  if (e.critical) body = Cat({body, Bytes{0x01, 0x01, 0xFF}});
  return Tlv(0x30, Cat({body, Tlv(0x04, e.value)}));
}

Bytes SubjectName(const Bytes& certDer) {
  const unsigned char* p = certDer.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  if (x == nullptr) throw std::runtime_error("issuer certificate does not decode");
  unsigned char* out = nullptr;
  int n = i2d_X509_NAME(X509_get_subject_name(x), &out);
  Bytes b(out, out + n);
  OPENSSL_free(out);
  X509_free(x);
  return b;
}

}  // namespace

// Empty text gives a name without RDNs. Each attribute splits at its first '=', so a value may
// contain more of them. Both loops end because the step over the separator takes the position past
// the end after the last part.
NameSpec Name(const std::string& text) {
  NameSpec out;
  if (text.empty()) return out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(", ", pos);
    if (end == std::string::npos) end = text.size();
    std::string rdnText = text.substr(pos, end - pos);
    Rdn rdn;
    size_t p = 0;
    while (p <= rdnText.size()) {
      size_t e = rdnText.find(" + ", p);
      if (e == std::string::npos) e = rdnText.size();
      std::string atv = rdnText.substr(p, e - p);
      size_t eq = atv.find('=');
      NameAttr a;
      a.oid = atv.substr(0, eq);
      a.value = eq == std::string::npos ? "" : atv.substr(eq + 1);
      a.tag = a.oid == "C" ? kPrintable : kUtf8;
      rdn.push_back(a);
      p = e + 3;
    }
    out.push_back(rdn);
    pos = end + 2;
  }
  return out;
}

// The caller borrows this pointer and must not free it.
EVP_PKEY* SharedKey() {
  static PkeyPtr key = NewRsaKey(2048);
  return key.get();
}

PkeyPtr NewRsaKey(int bits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) <= 0 || EVP_PKEY_keygen(ctx, &key) <= 0) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("RSA key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
  return PkeyPtr(key);
}

std::vector<uint8_t> MakeCert(const CertTemplate& tmpl) {
  EVP_PKEY* subjectKey = tmpl.key != nullptr ? tmpl.key : SharedKey();
  EVP_PKEY* signKey = tmpl.issuedBy != nullptr ? tmpl.issuedBy->key : subjectKey;
  // An explicit issuer name wins even over issuedBy, so a test can make a certificate whose issuer
  // name does not match the key that signed it.
  Bytes issuerName = tmpl.issuer                ? EncodeName(*tmpl.issuer)
                     : tmpl.issuedBy != nullptr ? SubjectName(tmpl.issuedBy->cert)
                                                : EncodeName(tmpl.subject);
  unsigned char* spkiRaw = nullptr;
  int spkiLen = i2d_PUBKEY(subjectKey, &spkiRaw);
  Bytes spki(spkiRaw, spkiRaw + spkiLen);
  OPENSSL_free(spkiRaw);

  Bytes exts;
  if (tmpl.ca) {
    // An empty SEQUENCE stands for cA false, the default; with ca unset the extension is missing
    // altogether.
    Bytes bc = *tmpl.ca ? Tlv(0x30, Bytes{0x01, 0x01, 0xFF}) : Tlv(0x30, {});
    exts = Cat({exts, EncodeExtension({"2.5.29.19", true, bc})});
  }
  if (tmpl.keyUsage) {
    uint8_t first = static_cast<uint8_t>(*tmpl.keyUsage >> 8);
    uint8_t second = static_cast<uint8_t>(*tmpl.keyUsage & 0xFF);
    Bytes bits;
    // A BIT STRING starts with the number of unused bits at its end. The second byte carries just
    // its top bit, hence 7. Otherwise the trailing zeros of the first byte are counted: 0xC0 has
    // six, giving 06 C0. The loop ends because first is not zero here.
    if (second != 0) {
      bits = {7, first, second};
    } else if (first == 0) {
      bits = {0};
    } else {
      int unused = 0;
      while (((first >> unused) & 1) == 0) ++unused;
      bits = {static_cast<uint8_t>(unused), first};
    }
    exts = Cat({exts, EncodeExtension({"2.5.29.15", true, Tlv(0x03, bits)})});
  }
  for (const auto& e : tmpl.extensions) exts = Cat({exts, EncodeExtension(e)});

  // Used both inside the signed body and after it, where the two must agree. It names SHA-256 with
  // RSA, so signKey has to be an RSA key.
  const Bytes sigAlg = Tlv(0x30, Cat({Oid("1.2.840.113549.1.1.11"), Bytes{0x05, 0x00}}));
  int64_t nb = tmpl.notBefore != 0 ? tmpl.notBefore : UnixTime(2020, 1, 1);
  int64_t na = tmpl.notAfter != 0 ? tmpl.notAfter : UnixTime(2040, 1, 1);
  // The inner 2 means version 3. The serial goes in as given, with no zero byte put before a high
  // first bit, so {0x80} reads as a negative number.
  Bytes tbsBody =
      Cat({Tlv(0xA0, Tlv(0x02, Bytes{0x02})), Tlv(0x02, tmpl.serial), sigAlg, issuerName,
           Tlv(0x30, Cat({EncodeTime(nb), EncodeTime(na)})), EncodeName(tmpl.subject), spki});
  if (!exts.empty()) tbsBody = Cat({tbsBody, Tlv(0xA3, Tlv(0x30, exts))});
  Bytes tbs = Tlv(0x30, tbsBody);

  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t sigLen = 0;
  Bytes sig;
  if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, signKey) <= 0 ||
      EVP_DigestSign(md, nullptr, &sigLen, tbs.data(), tbs.size()) <= 0) {
    EVP_MD_CTX_free(md);
    throw std::runtime_error("signing failed");
  }
  // The first call only reported the largest size; the second signs and sets the true length.
  sig.resize(sigLen);
  EVP_DigestSign(md, sig.data(), &sigLen, tbs.data(), tbs.size());
  sig.resize(sigLen);
  EVP_MD_CTX_free(md);
  Bytes bitString{0x00};
  bitString.insert(bitString.end(), sig.begin(), sig.end());
  return Tlv(0x30, Cat({tbs, sigAlg, Tlv(0x03, bitString)}));
}

std::string ToPem(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) throw std::runtime_error("not a certificate");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The text belongs to the BIO, so it is copied before the BIO is freed.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(x);
  return out;
}

// Read as UTC whatever the local time zone; timegm carries over fields out of range, so month 13
// is January of the next year.
int64_t UnixTime(int year, int month, int day, int hour, int minute, int second) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<int64_t>(timegm(&parts));
}

std::string HexUpper(const std::vector<uint8_t>& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

}  // namespace fw::test
