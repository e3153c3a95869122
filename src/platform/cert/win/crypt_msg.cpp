// The message decoder is the system's: the final update hands the whole
// message to CryptMsgUpdate and keeps the parameters the callers read.
#include "platform/cert/crypt_msg.h"

#include "platform/cert/cert_context.h"
#include "platform/crypt/win/win_crypt.h"

namespace fw::plat {
namespace {

class MsgHandle {
 public:
  explicit MsgHandle(HCRYPTMSG h) : h_(h) {}
  ~MsgHandle() {
    if (h_ != nullptr) CryptMsgClose(h_);
  }
  MsgHandle(const MsgHandle&) = delete;
  MsgHandle& operator=(const MsgHandle&) = delete;
  HCRYPTMSG get() const { return h_; }

 private:
  HCRYPTMSG h_;
};

bool Param(HCRYPTMSG msg, DWORD param, DWORD index, std::vector<uint8_t>* out) {
  DWORD size = 0;
  if (!CryptMsgGetParam(msg, param, index, nullptr, &size)) return win::FailWin();
  out->assign(size, 0);
  if (!CryptMsgGetParam(msg, param, index, out->data(), &size)) return win::FailWin();
  out->resize(size);
  return true;
}

bool Dword(HCRYPTMSG msg, DWORD param, uint32_t* out) {
  DWORD v = 0;
  DWORD size = sizeof v;
  if (!CryptMsgGetParam(msg, param, 0, &v, &size)) return win::FailWin();
  *out = v;
  return true;
}

}  // namespace

bool CryptMsg::Update(const uint8_t* data, size_t size, bool final) {
  std::vector<uint8_t> bytes;
  bool complete = false;
  if (!Collect(data, size, final, &bytes, &complete)) return false;
  if (!complete) return true;

  auto fail = [&](uint32_t code) {
    certs_.clear();
    content_.clear();
    return Fail(code);
  };
  MsgHandle msg(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, wantType_, 0,
                                     nullptr, nullptr));
  if (msg.get() == nullptr) return fail(::GetLastError());
  if (!CryptMsgUpdate(msg.get(), bytes.data(), static_cast<DWORD>(bytes.size()), TRUE)) {
    return fail(::GetLastError());
  }
  uint32_t type = 0;
  if (!Dword(msg.get(), CMSG_TYPE_PARAM, &type)) return fail(GetLastError());
  if (wantType_ != 0 && type != wantType_) return fail(err::kCryptEInvalidMsgType);
  // The content of an enveloped message is readable only decrypted.
  if (type == kCmsgData || type == kCmsgSigned) {
    // A signed message may carry no content (a certs-only reply); the
    // system then reads none, which is an empty content.
    if (!Param(msg.get(), CMSG_CONTENT_PARAM, 0, &content_)) {
      if (type == kCmsgData) return fail(GetLastError());
      content_.clear();
    }
    hasContent_ = true;
  }
  auto readCerts = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> cert;
      if (!Param(msg.get(), CMSG_CERT_PARAM, i, &cert)) return false;
      certs_.push_back(std::move(cert));
    }
    hasCerts_ = true;
    return true;
  };
  uint32_t count = 0;
  if (type == kCmsgSigned || type == kCmsgSignedAndEnveloped) {
    if (!Dword(msg.get(), CMSG_CERT_COUNT_PARAM, &count) || !readCerts(count)) {
      return fail(GetLastError());
    }
  } else if (type == kCmsgEnveloped) {
    // Certificates an originator sends along, when the system reads them.
    if (!Dword(msg.get(), CMSG_CERT_COUNT_PARAM, &count)) count = 0;
    if (!readCerts(count)) return fail(GetLastError());
  }
  type_ = type;
  decoded_ = true;
  SetLastError(0);
  return true;
}

}  // namespace fw::plat
