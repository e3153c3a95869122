// Pkcs7Builder assembles a PKCS #7 (RFC 2315) signedData ContentInfo with
// the component's own DER writer. It never signs: Prepare gives the value
// the signer's key must sign, Finish takes the signature and writes the
// message.
//
// The message, in encoding order (RFC 2315, sections 7 and 9):
//   ContentInfo ::= SEQUENCE { signedData OID, [0] EXPLICIT SignedData }
//   SignedData ::= SEQUENCE { version 1, digestAlgorithms SET OF one,
//       contentInfo SEQUENCE { data OID, [0] EXPLICIT OCTET STRING data }
//       (the [0] left out when detached), certificates [0] IMPLICIT (left
//       out when none are given), signerInfos SET OF one SignerInfo }
//   SignerInfo ::= SEQUENCE { version 1, issuerAndSerialNumber,
//       digestAlgorithm, [0] IMPLICIT authenticatedAttributes (optional:
//       contentType, signingTime, messageDigest in that order),
//       rsaEncryption with NULL, encryptedDigest OCTET STRING }
// Every AlgorithmIdentifier carries NULL parameters. The digest algorithm
// identifiers are those the receiving servers parse: "1.3.14.3.2.26" for
// SHA-1 and "1.2.840.113549.1.1.4" for MD5.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "der/der.h"

namespace fw::sign {

using Bytes = std::vector<uint8_t>;

enum class DigestKind { kSha1, kMd5 };

// Digest computes the digest of `data` with the component's own code.
Bytes Digest(DigestKind kind, std::span<const uint8_t> data);

struct UtcTime {
  int year = 2000;  // 2000..2099 (written as two digits)
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

struct Pkcs7Input {
  DigestKind digest = DigestKind::kSha1;
  std::span<const uint8_t> data;        // the signed bytes
  std::span<const uint8_t> signerCert;  // DER
  bool withAttributes = false;
  UtcTime signingTime;  // read with attributes only
};

// The step number Finish reports when the message cannot be written: 9 for
// an empty signature, 51 for an empty certificate. Every object identifier
// is a constant of encoded octets, so nothing else can fail.
class Pkcs7Builder {
 public:
  enum class Result { kOk, kBadCertificate, kEncodeFailed };

  // Prepare reads the signer certificate (kBadCertificate when the DER
  // reader refuses it) and builds the SignerInfo's fields, the encoded
  // attributes included, which Finish puts in as they are. The input's spans
  // must stay valid until Finish. `step` is kept for callers and never set.
  Result Prepare(const Pkcs7Input& input, uint32_t* step);
  // ValueToSign: the digest of the data, or with attributes the digest of
  // their encoding as a SET OF (RFC 2315, section 9.3).
  const Bytes& ValueToSign() const { return toBeSigned_; }
  // AuthenticatedAttributes is the attributes' SET OF encoding (empty
  // without attributes).
  const Bytes& AuthenticatedAttributes() const { return attributesSet_; }

  // Finish writes the ContentInfo. `signature` is big-endian, as long as the
  // modulus; `certificates` are DER encodings in the order they travel, or
  // null to leave the field out.
  Result Finish(std::span<const uint8_t> signature, const std::vector<Bytes>* certificates,
                bool detached, Bytes* contentInfo, uint32_t* step);

 private:
  Pkcs7Input input_;
  der::Element digestAlgorithm_;
  der::Element issuerAndSerial_;
  std::optional<der::Element> attributes_;  // the SET OF, with attributes only
  Bytes attributesSet_;                     // its encoding (tag 31)
  Bytes toBeSigned_;
};

}  // namespace fw::sign
