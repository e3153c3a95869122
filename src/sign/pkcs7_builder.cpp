#include "sign/pkcs7_builder.h"

#include "crypto/digest.h"

namespace fw::sign {
namespace {

// The object identifiers, as their encoded content octets.
constexpr uint8_t kOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};  // 1.3.14.3.2.26
// 1.2.840.113549.1.1.4 (md5WithRSAEncryption, which the receiving servers
// expect as the MD5 digest algorithm)
constexpr uint8_t kOidMd5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04};
constexpr uint8_t kOidRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                         0x0D, 0x01, 0x01, 0x01};  // 1.2.840.113549.1.1.1
constexpr uint8_t kOidData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                0x0D, 0x01, 0x07, 0x01};  // 1.2.840.113549.1.7.1
constexpr uint8_t kOidSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                      0x0D, 0x01, 0x07, 0x02};  // 1.2.840.113549.1.7.2
constexpr uint8_t kOidContentType[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                       0x0D, 0x01, 0x09, 0x03};  // 1.2.840.113549.1.9.3
constexpr uint8_t kOidMessageDigest[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                         0x0D, 0x01, 0x09, 0x04};  // 1.2.840.113549.1.9.4
constexpr uint8_t kOidSigningTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                       0x0D, 0x01, 0x09, 0x05};  // 1.2.840.113549.1.9.5

der::Element AlgorithmIdentifier(std::span<const uint8_t> oid) {
  const der::Element parts[] = {der::OidFromContent(oid), der::Null()};
  return der::Sequence(parts);
}

der::Element Attribute(std::span<const uint8_t> oid, der::Element value) {
  const der::Element parts[] = {der::OidFromContent(oid), der::Set(std::span(&value, 1))};
  return der::Sequence(parts);
}

}  // namespace

// A kind other than kMd5 is hashed with SHA-1. Prepare picks the algorithm identifier by the same
// test, and the two must stay in step, or the message would name one algorithm and carry the
// digest of another.
Bytes Digest(DigestKind kind, std::span<const uint8_t> data) {
  if (kind == DigestKind::kMd5) {
    Bytes out(crypto::Md5Context::kDigestSize);
    crypto::Md5Context c;
    c.Update(data.data(), data.size());
    c.Final(out.data());
    return out;
  }
  Bytes out(crypto::Sha1Context::kDigestSize);
  crypto::Sha1Context c;
  c.Update(data.data(), data.size());
  c.Final(out.data());
  return out;
}

Pkcs7Builder::Result Pkcs7Builder::Prepare(const Pkcs7Input& input, uint32_t*) {
  input_ = input;
  attributes_.reset();
  attributesSet_.clear();
  toBeSigned_.clear();
  der::CertificateParts cert;
  if (!der::ReadCertificate(input.signerCert, &cert)) return Result::kBadCertificate;

  digestAlgorithm_ = input.digest == DigestKind::kMd5 ? AlgorithmIdentifier(kOidMd5)
                                                      : AlgorithmIdentifier(kOidSha1);

  // The issuer exactly as the certificate encodes it, and the serial
  // number's contents unchanged (a leading zero byte stays).
  const der::Element issuerAndSerial[] = {
      der::FromBytes(der::kConstructed, der::kTagSequence, cert.issuer),
      der::FromBytes(der::kUniversal, der::kTagInteger, cert.serial)};
  issuerAndSerial_ = der::Sequence(issuerAndSerial);

  const Bytes digest = Digest(input.digest, input.data);
  if (!input.withAttributes) {
    toBeSigned_ = digest;
    return Result::kOk;
  }
  // "%02d%02d%02d%02d%02d%02dZ" of year minus 2000, month, day, hour,
  // minute, second: 13 characters.
  const UtcTime& t = input.signingTime;
  const int fields[6] = {t.year - 2000, t.month, t.day, t.hour, t.minute, t.second};
  char text[13];
  for (int i = 0; i < 6; ++i) {
    const int v = ((fields[i] % 100) + 100) % 100;
    text[2 * i] = static_cast<char>('0' + v / 10);
    text[2 * i + 1] = static_cast<char>('0' + v % 10);
  }
  text[12] = 'Z';
  const std::span<const uint8_t> timeBytes(reinterpret_cast<const uint8_t*>(text), 13);
  // contentType, signingTime, messageDigest; the SET OF writes them in the
  // order of their encodings (0x1A, 0x1E and at least 0x21 bytes long, so
  // in this order).
  const der::Element attrs[] = {
      Attribute(kOidContentType, der::OidFromContent(kOidData)),
      Attribute(kOidSigningTime, der::FromBytes(der::kUniversal, der::kTagUtcTime, timeBytes)),
      Attribute(kOidMessageDigest, der::OctetString(digest))};
  attributes_ = der::Set(attrs);
  attributesSet_ = attributes_->Encoded();
  toBeSigned_ = Digest(input.digest, attributesSet_);
  return Result::kOk;
}

Pkcs7Builder::Result Pkcs7Builder::Finish(std::span<const uint8_t> signature,
                                          const std::vector<Bytes>* certificates, bool detached,
                                          Bytes* contentInfo, uint32_t* step) {
  contentInfo->clear();
  if (signature.empty()) {
    *step = 9;
    return Result::kEncodeFailed;
  }

  std::vector<der::Element> signerInfoParts;
  signerInfoParts.push_back(der::IntegerFromNumber(1));
  signerInfoParts.push_back(issuerAndSerial_);
  signerInfoParts.push_back(digestAlgorithm_);
  if (attributes_) {
    // [0] IMPLICIT: the SET OF's contents under the context tag.
    signerInfoParts.push_back(der::FromBytes(der::kContextConstructed, 0, attributes_->value));
  }
  signerInfoParts.push_back(AlgorithmIdentifier(kOidRsaEncryption));
  signerInfoParts.push_back(der::OctetString(signature));
  const der::Element signerInfo = der::Sequence(signerInfoParts);

  std::vector<der::Element> inner;
  inner.push_back(der::OidFromContent(kOidData));
  if (!detached) inner.push_back(der::Explicit(0, der::OctetString(input_.data)));

  std::vector<der::Element> signedData;
  signedData.push_back(der::IntegerFromNumber(1));
  signedData.push_back(der::Set(std::span(&digestAlgorithm_, 1)));
  signedData.push_back(der::Sequence(inner));
  if (certificates != nullptr) {
    der::Element certs{0, der::kContextConstructed, {}, std::nullopt};
    for (const Bytes& c : *certificates) {
      if (c.empty()) {
        *step = 51;
        return Result::kEncodeFailed;
      }
      certs.value.insert(certs.value.end(), c.begin(), c.end());
    }
    signedData.push_back(std::move(certs));
  }
  signedData.push_back(der::Set(std::span(&signerInfo, 1)));

  const der::Element top[] = {der::OidFromContent(kOidSignedData),
                              der::Explicit(0, der::Sequence(signedData))};
  *contentInfo = der::Sequence(top).Encoded();
  return Result::kOk;
}

}  // namespace fw::sign
