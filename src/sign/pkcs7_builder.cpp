/*
 * Builds a PKCS#7 SignedData message with one signer around a signature that the caller supplies.
 * Prepare must run first: it reads the signer's certificate, hashes the data and leaves in
 * toBeSigned_ the digest that the signature has to cover. Finish then joins the signature with the
 * issuer, digest algorithm and attributes kept in the members and encodes the whole. When encoding
 * fails, *step receives a number that tells which part was being built.
 */
#include "sign/pkcs7_builder.h"

#include <optional>

#include "crypto/digest.h"

namespace fw::sign {
namespace {

constexpr const char* kOidSha1 = "1.3.14.3.2.26";
constexpr const char* kOidMd5 = "1.2.840.113549.1.1.4";
constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";
constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidRsaEncryption = "1.2.840.113549.1.1.1";
constexpr const char* kOidContentType = "1.2.840.113549.1.9.3";
constexpr const char* kOidMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kOidSigningTime = "1.2.840.113549.1.9.5";

// Oid sets `out`, or records the step that failed.
bool Oid(const char* dotted, uint32_t stepNo, der::Element* out, uint32_t* step) {
  std::optional<der::Element> e = der::Oid(dotted);
  if (!e) {
    *step = stepNo;
    return false;
  }
  *out = std::move(*e);
  return true;
}

// The explicit NULL stands for an algorithm without parameters.
bool AlgorithmIdentifier(const char* dotted, uint32_t stepNo, der::Element* out, uint32_t* step) {
  der::Element oid;
  if (!Oid(dotted, stepNo, &oid, step)) return false;
  const der::Element parts[] = {std::move(oid), der::Null()};
  *out = der::Sequence(parts);
  return true;
}

// Gives a SEQUENCE of the OID and a SET with the one value. For contentType that is 2 header
// bytes, 11 for the OID and 13 for the SET around the data OID, 26 (0x1A) in all.
bool Attribute(const char* dotted, uint32_t stepNo, der::Element value, der::Element* out,
               uint32_t* step) {
  der::Element oid;
  if (!Oid(dotted, stepNo, &oid, step)) return false;
  const der::Element parts[] = {std::move(oid), der::Set(std::span(&value, 1))};
  *out = der::Sequence(parts);
  return true;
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

Pkcs7Builder::Result Pkcs7Builder::Prepare(const Pkcs7Input& input, uint32_t* step) {
  input_ = input;
  // Emptied so that a builder used again carries nothing over; Finish takes an empty
  // attributesSet_ to mean that there are no attributes.
  attributesSet_.clear();
  toBeSigned_.clear();
  der::CertificateParts cert;
  if (!der::ReadCertificate(input.signerCert, &cert)) return Result::kBadCertificate;

  const char* digestOid = input.digest == DigestKind::kMd5 ? kOidMd5 : kOidSha1;
  if (!AlgorithmIdentifier(digestOid, 1, &digestAlgorithm_, step)) return Result::kEncodeFailed;

  // The issuer exactly as the certificate encodes it, and the serial
  // number's contents unchanged (a leading zero byte stays).
  const der::Element issuerAndSerial[] = {
      der::FromBytes(der::kConstructed, der::kTagSequence, cert.issuer),
      der::FromBytes(der::kUniversal, der::kTagInteger, cert.serial)};
  issuerAndSerial_ = der::Sequence(issuerAndSerial);

  const Bytes digest = Digest(input.digest, input.data);
  if (!input.withAttributes) {
    // With no attributes the signature covers the data's digest directly.
    toBeSigned_ = digest;
    return Result::kOk;
  }
  der::Element dataOid, contentType, signingTime, messageDigest;
  if (!Oid(kOidData, 4, &dataOid, step) ||
      !Attribute(kOidContentType, 5, std::move(dataOid), &contentType, step)) {
    return Result::kEncodeFailed;
  }
  // "%02d%02d%02d%02d%02d%02dZ" of year minus 2000, month, day, hour,
  // minute, second: 13 characters.
  const UtcTime& t = input.signingTime;
  const int fields[6] = {t.year - 2000, t.month, t.day, t.hour, t.minute, t.second};
  char text[13];
  for (int i = 0; i < 6; ++i) {
    // Brings each field into 0 to 99, so that it fills exactly two digits: 2024 gives 24, while
    // 1999 gives -1 and then 99.
    const int v = ((fields[i] % 100) + 100) % 100;
    text[2 * i] = static_cast<char>('0' + v / 10);
    text[2 * i + 1] = static_cast<char>('0' + v % 10);
  }
  text[12] = 'Z';
  const std::span<const uint8_t> timeBytes(reinterpret_cast<const uint8_t*>(text), 13);
  if (!Attribute(kOidSigningTime, 6, der::FromBytes(der::kUniversal, der::kTagUtcTime, timeBytes),
                 &signingTime, step) ||
      !Attribute(kOidMessageDigest, 7, der::OctetString(digest), &messageDigest, step)) {
    return Result::kEncodeFailed;
  }
  // contentType, signingTime, messageDigest: also their DER SET OF order,
  // their encodings being 0x1A, 0x1E and at least 0x21 bytes long.
  const der::Element attrs[] = {std::move(contentType), std::move(signingTime),
                                std::move(messageDigest)};
  attributesSet_ = der::Set(attrs).Encoded();
  // Here the signature covers the attributes, and the data is tied in through messageDigest. The
  // hash is taken over the encoding with its SET tag, although Finish stores the same contents
  // under [0].
  toBeSigned_ = Digest(input.digest, attributesSet_);
  return Result::kOk;
}

Pkcs7Builder::Result Pkcs7Builder::Finish(std::span<const uint8_t> signature,
                                          const std::vector<Bytes>* certificates, bool detached,
                                          Bytes* contentInfo, uint32_t* step) {
  // Cleared first and filled last, so a failure leaves it empty.
  contentInfo->clear();
  der::Element rsa;
  if (!AlgorithmIdentifier(kOidRsaEncryption, 8, &rsa, step)) return Result::kEncodeFailed;
  if (signature.empty()) {
    *step = 9;
    return Result::kEncodeFailed;
  }

  std::vector<der::Element> signerInfoParts;
  signerInfoParts.push_back(der::IntegerFromNumber(1));
  signerInfoParts.push_back(issuerAndSerial_);
  // Copied and not moved, like the issuer and serial above, so the members stay whole for another
  // Finish.
  signerInfoParts.push_back(digestAlgorithm_);
  if (!attributesSet_.empty()) {
    // [0] IMPLICIT: the SET OF's contents under the context tag.
    der::Parsed set;
    der::Reader r(attributesSet_);
    if (!r.ReadAny(&set)) {
      *step = 10;
      return Result::kEncodeFailed;
    }
    signerInfoParts.push_back(der::FromBytes(der::kContextConstructed, 0, set.value));
  }
  signerInfoParts.push_back(std::move(rsa));
  signerInfoParts.push_back(der::OctetString(signature));
  const der::Element signerInfo = der::Sequence(signerInfoParts);

  der::Element dataOid, signedDataOid;
  if (!Oid(kOidData, 31, &dataOid, step)) return Result::kEncodeFailed;
  std::vector<der::Element> inner;
  inner.push_back(std::move(dataOid));
  // A detached message keeps the content type but leaves out the data, so whoever verifies it must
  // get the data another way.
  if (!detached) inner.push_back(der::Explicit(0, der::OctetString(input_.data)));

  std::vector<der::Element> signedData;
  signedData.push_back(der::IntegerFromNumber(1));
  signedData.push_back(der::Set(std::span(&digestAlgorithm_, 1)));
  signedData.push_back(der::Sequence(inner));
  // A null pointer leaves the field out, while an empty list writes an empty [0].
  if (certificates != nullptr) {
    der::Element certs{0, der::kContextConstructed, {}, std::nullopt};
    for (const Bytes& c : *certificates) {
      if (c.empty()) {
        *step = 51;
        return Result::kEncodeFailed;
      }
      // The bytes go in as they are and in the order given, so each entry must be one complete
      // encoded certificate.
      certs.value.insert(certs.value.end(), c.begin(), c.end());
    }
    signedData.push_back(std::move(certs));
  }
  signedData.push_back(der::Set(std::span(&signerInfo, 1)));

  if (!Oid(kOidSignedData, 21, &signedDataOid, step)) return Result::kEncodeFailed;
  const der::Element top[] = {std::move(signedDataOid),
                              der::Explicit(0, der::Sequence(signedData))};
  *contentInfo = der::Sequence(top).Encoded();
  return Result::kOk;
}

}  // namespace fw::sign
