#include "platform/cert/crypt_msg.h"

#include "platform/cert/cert_context.h"
#include "platform/core/der.h"
#include "platform/core/last_error.h"

namespace fw::plat {
namespace {

constexpr uint8_t kContext0 = 0xA0;  // [0] constructed
constexpr uint8_t kContext1 = 0xA1;  // [1] constructed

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

bool CryptMsg::Update(const uint8_t* data, size_t size, bool final) {
  std::vector<uint8_t> bytes;
  bool complete = false;
  if (!Collect(data, size, final, &bytes, &complete)) return false;
  if (!complete) return true;

  uint32_t e = 0;
  auto fail = [&](uint32_t code) {
    certs_.clear();
    content_.clear();
    return Fail(code);
  };

  // RFC 2315, section 7: ContentInfo.
  der::Reader top(bytes.data(), bytes.size());
  der::Element info;
  if (!top.Expect(der::kSequence, &info)) return fail(top.error());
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
    if (!cir.AtEnd()) {
      if (!cir.Expect(kContext0, &innerExplicit) || !cir.AtEnd()) {
        return fail(cir.error() != 0 ? cir.error() : err::kCryptEAsn1Corrupt);
      }
      if (!InnerContent(innerExplicit, &content_, &e)) return fail(e);
    }
    hasContent_ = true;
    if (sr.PeekTag() == kContext0) {
      if (!sr.Next(&field) || !ReadCertSet(field, &certs_, &e)) {
        return fail(e != 0 ? e : sr.error());
      }
    }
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
    hasCerts_ = true;
  }
  type_ = type;
  decoded_ = true;
  return true;
}

}  // namespace fw::plat
