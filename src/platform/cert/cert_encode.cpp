/*
 * Builds the DER of names, public-key information and certificate requests, and converts RSA
 * public keys between the provider's little-endian blob and big-endian DER. Contents are gathered
 * in byte vectors from the inside out, then wrapped by der::Tlv. The results of EncodeName and
 * CryptExportPublicKeyInfo fit the fields of a CertRequestInfo, which
 * CryptSignAndEncodeCertRequest encodes through EncodeCertRequestInfo and then signs. A caller's
 * output is assigned only after the last check, so a failed call leaves it as it was.
 */
#include "platform/cert/cert_encode.h"

#include <algorithm>

#include "platform/core/der.h"
#include "platform/core/der_write.h"
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_key.h"

namespace fw::plat {
namespace {

constexpr size_t kBlobHeaderLen = 8;
constexpr size_t kRsaHeaderLen = 12;

uint32_t GetLe32(const uint8_t* p) {
  // Only the top byte needs the cast: as a promoted int, a value of 0x80 or more shifted by 24
  // would reach the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// PrintableString leaves out common ASCII characters such as '@', '*', '&' and '_', so an e-mail
// address fails here and needs another string type.
bool IsPrintableChar(char16_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::u16string_view(u" '()+,-./:=?").find(c) != std::u16string_view::npos;
}

// EncodeValue writes one attribute value in its string type.
bool EncodeValue(const EncodedAttribute& attr, std::vector<uint8_t>* out) {
  std::vector<uint8_t> content;
  uint8_t tag = 0;
  switch (attr.valueType) {
    case kCertRdnBmpString:
      tag = der::kBmpString;
      for (char16_t c : attr.value) {
        content.push_back(static_cast<uint8_t>(c >> 8));
        content.push_back(static_cast<uint8_t>(c));
      }
      break;
    case kCertRdnPrintableString:
    case kCertRdnIa5String: {
      const bool printable = attr.valueType == kCertRdnPrintableString;
      tag = printable ? der::kPrintableString : der::kIa5String;
      for (char16_t c : attr.value) {
        // The check must come before the narrowing cast below, which would otherwise turn U+0141
        // into 'A' without an error.
        if (printable ? !IsPrintableChar(c) : c >= 0x80) {
          return Fail(printable ? err::kCryptEInvalidPrintableString
                                : err::kCryptEInvalidIa5String);
        }
        content.push_back(static_cast<uint8_t>(c));
      }
      break;
    }
    case kCertRdnUtf8String: {
      tag = der::kUtf8String;
      const std::u16string& s = attr.value;
      for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
          // Joins a surrogate pair and steps i past its low half. For D83D DE00: 0x3D << 10 is
          // 0xF400, plus 0x200 plus 0x10000 gives 0x1F600, written below as F0 9F 98 80.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
          return Fail(err::kCryptEBadEncode);  // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
          content.push_back(static_cast<uint8_t>(cp));
        } else if (cp < 0x800) {
          content.push_back(static_cast<uint8_t>(0xC0 | cp >> 6));
          content.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
          content.push_back(static_cast<uint8_t>(0xE0 | cp >> 12));
          content.push_back(static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F)));
          content.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else {
          content.push_back(static_cast<uint8_t>(0xF0 | cp >> 18));
          content.push_back(static_cast<uint8_t>(0x80 | (cp >> 12 & 0x3F)));
          content.push_back(static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F)));
          content.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        }
      }
      break;
    }
    default:
      return Fail(err::kCryptEBadEncode);
  }
  *out = der::Tlv(tag, content);
  return true;
}

std::vector<uint8_t> AlgorithmWithNull(const std::string& oid) {
  return der::Tlv(der::kSequence, der::Cat({der::Oid(oid), {der::kNull, 0x00}}));
}

// ReadPublicBlob takes a PUBLICKEYBLOB apart: modulus (big-endian) and
// exponent.
bool ReadPublicBlob(const std::vector<uint8_t>& blob, std::vector<uint8_t>* modulusBe,
                    uint32_t* exponent) {
  // The fixed 20 bytes must be there before the length and exponent fields are read; the second
  // check covers the modulus that the length announces. A 2048-bit key needs 20 + 256 = 276 bytes.
  if (blob.size() < kBlobHeaderLen + kRsaHeaderLen) return Fail(err::kNteBadKey);
  const uint32_t bits = GetLe32(blob.data() + 12);
  const size_t mod = (bits + 7) / 8;
  if (blob.size() < kBlobHeaderLen + kRsaHeaderLen + mod) return Fail(err::kNteBadKey);
  *exponent = GetLe32(blob.data() + 16);
  const uint8_t* le = blob.data() + kBlobHeaderLen + kRsaHeaderLen;
  modulusBe->assign(std::reverse_iterator<const uint8_t*>(le + mod),
                    std::reverse_iterator<const uint8_t*>(le));
  return true;
}

}  // namespace

bool EncodeName(const std::vector<RdnAttributes>& rdns, std::vector<uint8_t>* out) {
  if (out == nullptr) return Fail(err::kEInvalidArg);
  std::vector<uint8_t> name;
  for (const RdnAttributes& rdn : rdns) {
    std::vector<std::vector<uint8_t>> attrs;
    for (const EncodedAttribute& attr : rdn) {
      std::vector<uint8_t> oid = der::Oid(attr.oid);
      if (oid.empty()) return Fail(err::kCryptEBadEncode);
      std::vector<uint8_t> value;
      if (!EncodeValue(attr, &value)) return false;
      attrs.push_back(der::Tlv(der::kSequence, der::Cat({oid, value})));
    }
    // Vectors compare byte by byte as unsigned values. Every entry starts with 30, so the length
    // byte decides next: 30 09 ... goes before 30 0B ..., whatever order the caller gave.
    std::sort(attrs.begin(), attrs.end());  // X.690, 11.6: SET OF in DER order
    std::vector<uint8_t> set;
    for (const auto& a : attrs) set.insert(set.end(), a.begin(), a.end());
    const std::vector<uint8_t> rdnDer = der::Tlv(der::kSet, set);
    name.insert(name.end(), rdnDer.begin(), rdnDer.end());
  }
  *out = der::Tlv(der::kSequence, name);
  return true;
}

bool CryptExportPublicKeyInfo(HCryptProv prov, uint32_t keySpec, std::vector<uint8_t>* out) {
  if (out == nullptr) return Fail(err::kEInvalidArg);
  KeyHandle key;
  if (!CryptGetUserKey(prov, keySpec, key.out())) return false;
  uint32_t len = 0;
  if (!CryptExportKey(key.get(), 0, crypt::kPublicKeyBlob, 0, nullptr, &len)) return false;
  std::vector<uint8_t> blob(len);
  if (!CryptExportKey(key.get(), 0, crypt::kPublicKeyBlob, 0, blob.data(), &len)) return false;
  blob.resize(len);
  std::vector<uint8_t> modulus;
  uint32_t exponent = 0;
  if (!ReadPublicBlob(blob, &modulus, &exponent)) return false;
  // RFC 8017, appendix A.1.1: RSAPublicKey.
  const std::vector<uint8_t> rsaKey =
      der::Tlv(der::kSequence, der::Cat({der::UnsignedInteger(modulus.data(), modulus.size()),
                                         der::SmallInteger(exponent)}));
  // A BIT STRING's content starts with the number of unused bits in its last byte; whole bytes
  // leave none, hence 00.
  std::vector<uint8_t> bits = {0x00};
  bits.insert(bits.end(), rsaKey.begin(), rsaKey.end());
  *out =
      der::Tlv(der::kSequence,
               der::Cat({AlgorithmWithNull(kOidRsaEncryption), der::Tlv(der::kBitString, bits)}));
  return true;
}

bool EncodeCertRequestInfo(const CertRequestInfo& info, std::vector<uint8_t>* out) {
  if (out == nullptr) return Fail(err::kEInvalidArg);
  // Both parts are pasted into the result as they are, so each must be exactly one SEQUENCE. A
  // stray byte after one would be read as the start of the next field.
  for (const std::vector<uint8_t>* part : {&info.subject, &info.subjectPublicKeyInfo}) {
    der::Reader r(part->data(), part->size());
    der::Element e;
    if (!r.Expect(der::kSequence, &e)) return Fail(r.error());
    if (!r.AtEnd()) return Fail(err::kCryptEAsn1Corrupt);
  }
  // The attributes are joined without a SET header, because the implicit [0] tag A0 takes its
  // place; with no attributes the field is still written, as A0 00.
  std::vector<uint8_t> attrs;
  for (const auto& a : info.attributes) attrs.insert(attrs.end(), a.begin(), a.end());
  *out = der::Tlv(der::kSequence, der::Cat({der::SmallInteger(info.version), info.subject,
                                            info.subjectPublicKeyInfo, der::Tlv(0xA0, attrs)}));
  return true;
}

bool CryptSignAndEncodeCertRequest(HCryptProv prov, uint32_t keySpec, const CertRequestInfo& info,
                                   const std::string& sigAlgOid, std::vector<uint8_t>* out) {
  if (out == nullptr) return Fail(err::kEInvalidArg);
  uint32_t hashAlg = 0;
  if (sigAlgOid == kOidSha1RsaSign) {
    hashAlg = crypt::kCalgSha1;
  } else if (sigAlgOid == kOidSha256RsaSign) {
    hashAlg = crypt::kCalgSha256;
  } else {
    return Fail(err::kCryptEUnknownAlgo);
  }
  std::vector<uint8_t> tbs;
  if (!EncodeCertRequestInfo(info, &tbs)) return false;
  HashHandle hash;
  if (!CryptCreateHash(prov, hashAlg, 0, 0, hash.out())) return false;
  // The signature covers exactly these bytes, and the same vector goes into the output below, so
  // tbs must not change after this call.
  if (!CryptHashData(hash.get(), tbs.data(), static_cast<uint32_t>(tbs.size()))) return false;
  uint32_t len = 0;
  if (!CryptSignHash(hash.get(), keySpec, nullptr, 0, nullptr, &len)) return false;
  std::vector<uint8_t> sig(len);
  if (!CryptSignHash(hash.get(), keySpec, nullptr, 0, sig.data(), &len)) return false;
  sig.resize(len);
  // The provider gives the signature least significant byte first.
  std::vector<uint8_t> bits = {0x00};
  bits.insert(bits.end(), sig.rbegin(), sig.rend());
  *out = der::Tlv(der::kSequence,
                  der::Cat({tbs, AlgorithmWithNull(sigAlgOid), der::Tlv(der::kBitString, bits)}));
  return true;
}

bool DecodeRsaPublicKeyBlob(const uint8_t* data, size_t size, std::vector<uint8_t>* blob) {
  if (data == nullptr || blob == nullptr) return Fail(err::kEInvalidArg);
  der::Reader top(data, size);
  der::Element seq, n, e;
  if (!top.Expect(der::kSequence, &seq)) return Fail(top.error());
  if (!top.AtEnd()) return Fail(err::kCryptEAsn1Corrupt);
  der::Reader r(seq);
  if (!r.Expect(der::kInteger, &n) || !r.Expect(der::kInteger, &e)) return Fail(r.error());
  if (!r.AtEnd()) return Fail(err::kCryptEAsn1Corrupt);
  // DER puts a 00 before a positive integer whose top bit is set, to keep it from reading as
  // negative. Dropping it leaves the plain magnitude; a zero value ends with length 0.
  auto strip = [](const der::Element& el, const uint8_t** p, size_t* len) {
    *p = el.content;
    *len = el.length;
    while (*len > 0 && **p == 0) {
      ++*p;
      --*len;
    }
  };
  const uint8_t* np = nullptr;
  const uint8_t* ep = nullptr;
  size_t nlen = 0, elen = 0;
  strip(n, &np, &nlen);
  strip(e, &ep, &elen);
  // Checked on the stripped lengths, so an exponent of 00 FF FF FF FF counts as four bytes and
  // fits. Refusing a zero modulus also guarantees that np[0] below exists and is not zero.
  if (nlen == 0 || elen > 4) return Fail(err::kNteBadKey);
  uint32_t exponent = 0;
  for (size_t i = 0; i < elen; ++i) exponent = exponent << 8 | ep[i];
  uint32_t bits = static_cast<uint32_t>(nlen - 1) * 8;
  // Adds the significant bits of the top byte. With 256 bytes and np[0] = 0xC1 the total is 2040 +
  // 8 = 2048; with np[0] = 0x01 it is 2041, which still rounds up to 256 bytes.
  for (uint8_t top8 = np[0]; top8 != 0; top8 >>= 1) ++bits;
  const size_t mod = (bits + 7) / 8;  // == nlen
  // The zero fill also supplies bytes 2 and 3, the header's reserved field, which nothing below
  // sets.
  blob->assign(kBlobHeaderLen + kRsaHeaderLen + mod, 0);
  uint8_t* p = blob->data();
  p[0] = crypt::kPublicKeyBlob;
  p[1] = crypt::kCurBlobVersion;
  PutLe32(p + 4, crypt::kCalgRsaKeyx);
  PutLe32(p + 8, crypt::kRsa1Magic);
  PutLe32(p + 12, bits);
  PutLe32(p + 16, exponent);
  std::reverse_copy(np, np + nlen, p + kBlobHeaderLen + kRsaHeaderLen);
  return true;
}

}  // namespace fw::plat
