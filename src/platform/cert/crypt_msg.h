// Decoding PKCS #7 messages (RFC 2315) and reading the certificates they
// carry.
//
// A CryptMsg is opened for decoding, fed the message's bytes (in one or
// several updates, the last one marked final) and then asked for its
// parameters: the message type, the inner content, the number of
// certificates and each certificate by index. This is the platform's message
// decoder as certificate replies and recipient bundles use it: a certs-only
// signed-data message (what "openssl crl2pkcs7 -nocrl" writes), a signed-data
// message with signers, or any other ContentInfo, whose type can be read.
//
// Only DER with definite lengths is read; bytes after the ContentInfo are
// refused. The certificates set keeps its encoded order, and only its X.509
// certificates (SEQUENCE elements) are counted and handed out, as raw
// encodings that are not checked further: a caller decoding them must be
// ready for one that does not decode.
//
// Failures return false and set the last error: CRYPT_E_ASN1_BADTAG or
// CRYPT_E_ASN1_EOD for bytes that are not a ContentInfo, CRYPT_E_INVALID_MSG_TYPE
// when a parameter does not exist for the message's type (or a fixed message
// type given at opening does not match), CRYPT_E_INVALID_INDEX for a
// certificate index past the end, CRYPT_E_STREAM_MSG_NOT_READY for a
// parameter asked before the final update, CRYPT_E_MSG_ERROR for an update
// after the final one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fw::plat {

// Message types (the CMSG_* numbering of the platform).
inline constexpr uint32_t kCmsgData = 1;
inline constexpr uint32_t kCmsgSigned = 2;
inline constexpr uint32_t kCmsgEnveloped = 3;
inline constexpr uint32_t kCmsgSignedAndEnveloped = 4;
inline constexpr uint32_t kCmsgHashed = 5;
inline constexpr uint32_t kCmsgEncrypted = 6;

// Parameters GetParam reads.
inline constexpr uint32_t kCmsgTypeParam = 1;        // 4 bytes, little-endian message type
inline constexpr uint32_t kCmsgContentParam = 2;     // data: the octets; signed: the inner content
inline constexpr uint32_t kCmsgCertCountParam = 11;  // 4 bytes, little-endian count
inline constexpr uint32_t kCmsgCertParam = 12;       // the certificate at `index`, DER

namespace err {
inline constexpr uint32_t kCryptEMsgError = 0x80091001;
inline constexpr uint32_t kCryptEStreamMsgNotReady = 0x80091010;
}  // namespace err

class CryptMsg {
 public:
  CryptMsg() = default;

  // OpenToDecode opens a message for decoding. `encodingType` must include
  // the PKCS #7 encoding (kPkcs7AsnEncoding of cert_context.h; otherwise
  // E_INVALIDARG and an invalid message). `msgType` 0 takes the type from the
  // data; any other value requires the data to be of that type.
  static CryptMsg OpenToDecode(uint32_t encodingType, uint32_t flags = 0, uint32_t msgType = 0);

  bool valid() const { return open_; }
  explicit operator bool() const { return valid(); }

  // Update adds bytes; with `final` the whole message is decoded. A failed
  // final update leaves nothing readable.
  bool Update(const uint8_t* data, size_t size, bool final);

  // GetParam copies one parameter into `out`. `index` counts only for
  // kCmsgCertParam.
  bool GetParam(uint32_t param, uint32_t index, std::vector<uint8_t>* out) const;

  // Typed forms of GetParam.
  bool Type(uint32_t* out) const;
  bool CertCount(uint32_t* out) const;
  bool Cert(uint32_t index, std::vector<uint8_t>* out) const;

 private:
  // Collect takes the bytes of an update: false (with the last error) when
  // the message takes no more; otherwise true, and on the final update
  // `*whole` holds every byte given and `*complete` is set.
  bool Collect(const uint8_t* data, size_t size, bool final, std::vector<uint8_t>* whole,
               bool* complete);

  bool open_ = false;
  bool final_ = false;
  bool decoded_ = false;
  uint32_t wantType_ = 0;
  std::vector<uint8_t> pending_;
  uint32_t type_ = 0;
  bool hasContent_ = false;
  std::vector<uint8_t> content_;
  bool hasCerts_ = false;  // the type has a certificates field (signed, enveloped)
  std::vector<std::vector<uint8_t>> certs_;
};

// MsgTypeOfOid maps a ContentInfo content type (dotted OID) to its message
// type; 0 for types the platform does not know.
uint32_t MsgTypeOfOid(const std::string& oid);

}  // namespace fw::plat
