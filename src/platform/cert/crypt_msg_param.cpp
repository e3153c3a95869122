// The parts of a decoded message that are the same on every platform:
// opening one, and reading its parameters once the final update decoded it.
#include "platform/cert/cert_context.h"
#include "platform/cert/crypt_msg.h"
#include "platform/core/last_error.h"

namespace fw::plat {
namespace {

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

// PutLe32 replaces whatever `out` held with exactly four bytes, lowest first: 0x0102 becomes 02 01
// 00 00. Type and CertCount rely on that length when they read v[0] to v[3].
void PutLe32(uint32_t v, std::vector<uint8_t>* out) {
  out->assign(4, 0);
  for (int i = 0; i < 4; ++i) (*out)[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool CryptMsg::Collect(const uint8_t* data, size_t size, bool final, std::vector<uint8_t>* whole,
                       bool* complete) {
  *complete = false;
  uint32_t e = 0;
  if (!open_ || (data == nullptr && size != 0)) e = err::kEInvalidArg;
  // Tested second so that it overrides the argument error: after the final update, even a call
  // with bad arguments reports kCryptEMsgError.
  if (open_ && final_) e = err::kCryptEMsgError;
  if (e != 0) {
    SetLastError(e);
    return false;
  }
  // An update of size 0 adds nothing and may pass null; it can still be the final one.
  if (size != 0) pending_.insert(pending_.end(), data, data + size);
  if (!final) return true;
  final_ = true;
  *whole = std::move(pending_);
  // A moved-from vector is valid but not guaranteed to be empty, hence the explicit clear.
  pending_.clear();
  *complete = true;
  return true;
}

uint32_t MsgTypeOfOid(const std::string& oid) {
  for (const TypeOid& t : kTypes) {
    if (oid == t.oid) return t.type;
  }
  return 0;
}

CryptMsg CryptMsg::OpenToDecode(uint32_t encodingType, uint32_t /*flags*/, uint32_t msgType) {
  CryptMsg msg;
  if ((encodingType & kPkcs7AsnEncoding) == 0) {
    SetLastError(err::kEInvalidArg);
    // open_ is still false here, so Collect and GetParam on this object fail with kEInvalidArg.
    return msg;
  }
  msg.open_ = true;
  msg.wantType_ = msgType;
  return msg;
}

bool CryptMsg::GetParam(uint32_t param, uint32_t index, std::vector<uint8_t>* out) const {
  if (!open_ || out == nullptr) return Fail(err::kEInvalidArg);
  // final_ tells the two causes apart: before the final update the caller is merely early, after
  // it there is no decoded message to wait for.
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
      // hasCerts_ separates a type without a certificates field, which is an error, from an empty
      // set, which succeeds with count 0.
      if (!hasCerts_) return Fail(err::kCryptEInvalidMsgType);
      PutLe32(static_cast<uint32_t>(certs_.size()), out);
      return true;
    case kCmsgCertParam:
      if (!hasCerts_) return Fail(err::kCryptEInvalidMsgType);
      // The index is zero-based: with three certificates, 2 is the last one accepted and 3 fails.
      if (index >= certs_.size()) return Fail(err::kCryptEInvalidIndex);
      *out = certs_[index];
      return true;
    default:
      return Fail(err::kCryptEInvalidMsgType);
  }
}

bool CryptMsg::Type(uint32_t* out) const {
  std::vector<uint8_t> v;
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
