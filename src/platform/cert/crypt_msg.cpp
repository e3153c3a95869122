/*
 * Decodes PKCS #7 messages and answers questions about their type, content and certificates.
 * Update gathers the bytes and, on the final call, walks the DER structure once and stores copies
 * of what was found. GetParam serves those copies, and Type, CertCount and Cert are built on it.
 * The order is OpenToDecode, any number of Update calls with the last one marked final, then
 * queries; the open_, final_ and decoded_ flags enforce it.
 */
#include "platform/cert/crypt_msg.h"

#include "platform/cert/cert_context.h"
#include "platform/core/der.h"
#include "platform/core/last_error.h"

namespace fw::plat {
namespace {

constexpr uint8_t kContext0 = 0xA0;  // [0] constructed
constexpr uint8_t kContext1 = 0xA1;  // [1] constructed

struct TypeOid {
  const char* oid;
  uint32_t type;
};

// RFC 2315, section 14.
constexpr TypeOid kTypes[] = {
    {"1.2.840.113549.1.7.1", kCmsgData},      {"1.2.840.113549.1.7.2", kCmsgSigned},
    {"1.2.840.113549.1.7.3", kCmsgEnveloped}, {"1.2.840.113549.1.7.4", kCmsgSignedAndEnveloped},
    {"1.2.840.113549.1.7.5", kCmsgHashed},    {"1.2.840.113549.1.7.6", kCmsgEncrypted},
};

// Writes the least significant byte first whatever the host's byte order: 0x01020304 becomes 04 03
// 02 01. Earlier contents of out are replaced.
void PutLe32(uint32_t v, std::vector<uint8_t>* out) {
  out->assign(4, 0);
  for (int i = 0; i < 4; ++i) (*out)[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ReadCertSet collects the X.509 certificates of a CertificateSet; other
// choices (extended and attribute certificates) are passed over.
bool ReadCertSet(const der::Element& set, std::vector<std::vector<uint8_t>>* out, uint32_t* e) {
  // On a read error the certificates gathered so far stay in out; Update's fail helper clears
  // them.
  der::Reader r(set);
  der::Element cert;
  while (!r.AtEnd()) {
    if (!r.Next(&cert)) {
      *e = r.error();
      return false;
    }
    // Only the outer SEQUENCE tag is looked at. The entry is stored with its tag and length,
    // without being decoded as a certificate.
    if (cert.tag == der::kSequence) out->push_back(cert.Bytes());
  }
  return true;
}

// InnerContent is what a [0] EXPLICIT content holds: the octets of an OCTET
// STRING, or the whole encoding of anything else.
bool InnerContent(const der::Element& explicit0, std::vector<uint8_t>* out, uint32_t* e) {
  // Exactly one element is allowed. The octet string 04 03 61 62 63 yields 61 62 63, while the
  // sequence 30 03 02 01 05 yields all five bytes.
  der::Reader r(explicit0);
  der::Element inner;
  if (!r.Next(&inner) || !r.AtEnd()) {
    *e = r.error() != 0 ? r.error() : err::kCryptEAsn1Corrupt;
    return false;
  }
  *out = inner.tag == der::kOctetString ? inner.Content() : inner.Bytes();
  return true;
}

}  // namespace

// Zero means the identifier is not in the table, and Update rejects it.
uint32_t MsgTypeOfOid(const std::string& oid) {
  for (const TypeOid& t : kTypes) {
    if (oid == t.oid) return t.type;
  }
  return 0;
}

// An encoding type without the PKCS #7 bit gives a message whose open_ was not set here, with the
// reason in the last error. A msgType of 0 accepts any type in the table.
CryptMsg CryptMsg::OpenToDecode(uint32_t encodingType, uint32_t /*flags*/, uint32_t msgType) {
  CryptMsg msg;
  if ((encodingType & kPkcs7AsnEncoding) == 0) {
    SetLastError(err::kEInvalidArg);
    return msg;
  }
  msg.open_ = true;
  msg.wantType_ = msgType;
  return msg;
}

bool CryptMsg::Update(const uint8_t* data, size_t size, bool final) {
  if (!open_) return Fail(err::kEInvalidArg);
  if (final_) return Fail(err::kCryptEMsgError);
  if (data == nullptr && size != 0) return Fail(err::kEInvalidArg);
  if (size != 0) pending_.insert(pending_.end(), data, data + size);
  if (!final) return true;
  // Set before parsing, so a message that fails to decode cannot be fed again, and GetParam can
  // tell a failed decode from one still waiting for data.
  final_ = true;

  std::vector<uint8_t> bytes = std::move(pending_);
  pending_.clear();
  uint32_t e = 0;
  // Drops whatever was collected before the error, so no partial content or certificates stay
  // behind.
  auto fail = [&](uint32_t code) {
    certs_.clear();
    content_.clear();
    return Fail(code);
  };

  // RFC 2315, section 7: ContentInfo.
  der::Reader top(bytes.data(), bytes.size());
  der::Element info;
  if (!top.Expect(der::kSequence, &info)) return fail(top.error());
  // Bytes after the outer SEQUENCE are an error rather than being ignored.
  if (!top.AtEnd()) return fail(err::kCryptEAsn1Corrupt);
  der::Reader ir(info);
  der::Element oid, explicit0;
  if (!ir.Expect(der::kOid, &oid)) return fail(ir.error());
  const bool hasExplicit = !ir.AtEnd();
  if (hasExplicit && !ir.Expect(kContext0, &explicit0)) return fail(ir.error());
  if (!ir.AtEnd()) return fail(err::kCryptEAsn1Corrupt);

  const uint32_t type = MsgTypeOfOid(der::OidToString(oid.content, oid.length));
  if (type == 0) return fail(err::kCryptEInvalidMsgType);
  if (wantType_ != 0 && type != wantType_) return fail(err::kCryptEInvalidMsgType);

  if (type == kCmsgData) {
    if (hasExplicit) {
      der::Reader cr(explicit0);
      der::Element octets;
      if (!cr.Expect(der::kOctetString, &octets) || !cr.AtEnd()) {
        return fail(cr.error() != 0 ? cr.error() : err::kCryptEAsn1Corrupt);
      }
      content_ = octets.Content();
    }
    // Set even when the content is absent, so a query then returns empty content instead of
    // failing.
    hasContent_ = true;
  } else if (type == kCmsgSigned) {
    // RFC 2315, section 9.1: SignedData.
    if (!hasExplicit) return fail(err::kCryptEAsn1Eod);
    der::Reader cr(explicit0);
    der::Element sd;
    if (!cr.Expect(der::kSequence, &sd) || !cr.AtEnd()) {
      return fail(cr.error() != 0 ? cr.error() : err::kCryptEAsn1Corrupt);
    }
    der::Reader sr(sd);
    der::Element version, digestAlgs, contentInfo, field;
    if (!sr.Expect(der::kInteger, &version) || !sr.Expect(der::kSet, &digestAlgs) ||
        !sr.Expect(der::kSequence, &contentInfo)) {
      return fail(sr.error());
    }
    der::Reader cir(contentInfo);
    der::Element innerType, innerExplicit;
    if (!cir.Expect(der::kOid, &innerType)) return fail(cir.error());
    // A detached signature has no [0] here; content_ stays empty and the message still decodes.
    if (!cir.AtEnd()) {
      if (!cir.Expect(kContext0, &innerExplicit) || !cir.AtEnd()) {
        return fail(cir.error() != 0 ? cir.error() : err::kCryptEAsn1Corrupt);
      }
      if (!InnerContent(innerExplicit, &content_, &e)) return fail(e);
    }
    hasContent_ = true;
    if (sr.PeekTag() == kContext0) {
      if (!sr.Next(&field) || !ReadCertSet(field, &certs_, &e)) {
        // If Next failed, e is still 0 and the reader holds the error; if ReadCertSet failed, e
        // has it.
        return fail(e != 0 ? e : sr.error());
      }
    }
    // Revocation lists are stepped over, and the signer infos after them are checked for their SET
    // tag only, without looking inside.
    if (sr.PeekTag() == kContext1 && !sr.Next(&field)) return fail(sr.error());
    if (!sr.Expect(der::kSet, &field)) return fail(sr.error());
    if (!sr.AtEnd()) return fail(err::kCryptEAsn1Corrupt);
    hasCerts_ = true;
  } else if (type == kCmsgEnveloped) {
    // RFC 5652, section 6.1: EnvelopedData; certificates travel in the
    // optional originatorInfo.
    if (!hasExplicit) return fail(err::kCryptEAsn1Eod);
    der::Reader cr(explicit0);
    der::Element ed;
    if (!cr.Expect(der::kSequence, &ed) || !cr.AtEnd()) {
      return fail(cr.error() != 0 ? cr.error() : err::kCryptEAsn1Corrupt);
    }
    der::Reader er(ed);
    der::Element version, originator;
    if (!er.Expect(der::kInteger, &version)) return fail(er.error());
    if (er.PeekTag() == kContext0) {
      if (!er.Next(&originator)) return fail(er.error());
      // The [0] tag replaces the SEQUENCE tag of originatorInfo, so the reader starts directly at
      // its fields. The certificate set, when present, comes first under a [0] of its own.
      der::Reader orr(originator);
      der::Element certs;
      if (orr.PeekTag() == kContext0) {
        if (!orr.Next(&certs) || !ReadCertSet(certs, &certs_, &e)) {
          return fail(e != 0 ? e : orr.error());
        }
      }
    }
    der::Element recipients;
    if (!er.Expect(der::kSet, &recipients)) return fail(er.error());
    // Holds even without originatorInfo, so the count is then 0 rather than an error. The
    // encrypted content is not stored and hasContent_ is not set, so asking for the content fails.
    hasCerts_ = true;
  }
  // The remaining types in the table arrive here with nothing but their type recorded. decoded_ is
  // set last, so flags set before a failure never become visible through GetParam.
  type_ = type;
  decoded_ = true;
  return true;
}

bool CryptMsg::GetParam(uint32_t param, uint32_t index, std::vector<uint8_t>* out) const {
  if (!open_ || out == nullptr) return Fail(err::kEInvalidArg);
  // Before the final Update the answer is that the message is not ready; after a failed decode it
  // is a message error.
  if (!decoded_) return Fail(final_ ? err::kCryptEMsgError : err::kCryptEStreamMsgNotReady);
  switch (param) {
    case kCmsgTypeParam:
      PutLe32(type_, out);
      return true;
    case kCmsgContentParam:
      if (!hasContent_) return Fail(err::kCryptEInvalidMsgType);
      *out = content_;
      return true;
    case kCmsgCertCountParam:
      if (!hasCerts_) return Fail(err::kCryptEInvalidMsgType);
      PutLe32(static_cast<uint32_t>(certs_.size()), out);
      return true;
    case kCmsgCertParam:
      if (!hasCerts_) return Fail(err::kCryptEInvalidMsgType);
      // With two certificates, index 0 and 1 work and 2 fails.
      if (index >= certs_.size()) return Fail(err::kCryptEInvalidIndex);
      *out = certs_[index];
      return true;
    default:
      return Fail(err::kCryptEInvalidMsgType);
  }
}

bool CryptMsg::Type(uint32_t* out) const {
  std::vector<uint8_t> v;
  // On success GetParam has written exactly four bytes, so they are joined without a size check.
  // The top byte is widened to unsigned first, because shifting it by 24 as an int could reach the
  // sign bit.
  if (!GetParam(kCmsgTypeParam, 0, &v)) return false;
  *out = v[0] | v[1] << 8 | v[2] << 16 | static_cast<uint32_t>(v[3]) << 24;
  return true;
}

bool CryptMsg::CertCount(uint32_t* out) const {
  std::vector<uint8_t> v;
  if (!GetParam(kCmsgCertCountParam, 0, &v)) return false;
  *out = v[0] | v[1] << 8 | v[2] << 16 | static_cast<uint32_t>(v[3]) << 24;
  return true;
}

bool CryptMsg::Cert(uint32_t index, std::vector<uint8_t>* out) const {
  return GetParam(kCmsgCertParam, index, out);
}

}  // namespace fw::plat
