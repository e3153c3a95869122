// The platform's view of the DER module (der/der.h) for the structures the
// certificate code takes apart (certificates, names, extensions): elements
// as pointers into the buffer read, and failures as CryptoAPI codes. The
// header rules are the module's (ReadHeader, not strict: a length not in
// its shortest form is read); low tag numbers only, as certificates use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fw::plat::der {

inline constexpr uint8_t kBoolean = 0x01;
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kUtf8String = 0x0C;
inline constexpr uint8_t kNumericString = 0x12;
inline constexpr uint8_t kPrintableString = 0x13;
inline constexpr uint8_t kT61String = 0x14;
inline constexpr uint8_t kVideotexString = 0x15;
inline constexpr uint8_t kIa5String = 0x16;
inline constexpr uint8_t kUtcTime = 0x17;
inline constexpr uint8_t kGeneralizedTime = 0x18;
inline constexpr uint8_t kGraphicString = 0x19;
inline constexpr uint8_t kVisibleString = 0x1A;
inline constexpr uint8_t kGeneralString = 0x1B;
inline constexpr uint8_t kUniversalString = 0x1C;
inline constexpr uint8_t kBmpString = 0x1E;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;

// One element: its tag, the whole encoding (header and content) and the
// content alone. Pointers refer into the buffer that was read.
struct Element {
  uint8_t tag = 0;
  const uint8_t* begin = nullptr;  // first header byte
  size_t size = 0;                 // header + content
  const uint8_t* content = nullptr;
  size_t length = 0;

  std::vector<uint8_t> Bytes() const { return {begin, begin + size}; }
  std::vector<uint8_t> Content() const { return {content, content + length}; }
};

// Reader walks the elements of one buffer (or of one constructed element's
// content) in order. After a failure, error() is the CryptoAPI code:
// CRYPT_E_ASN1_EOD for a truncated element, CRYPT_E_ASN1_BADTAG otherwise.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  explicit Reader(const Element& e) : Reader(e.content, e.length) {}

  bool AtEnd() const { return p_ == end_; }
  // Next reads the next element; false at the end or on a malformed one.
  bool Next(Element* out);
  // Expect reads the next element and requires its tag.
  bool Expect(uint8_t tag, Element* out);
  // PeekTag is the next element's tag, or 0 at the end.
  uint8_t PeekTag() const { return AtEnd() ? 0 : *p_; }
  uint32_t error() const { return error_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  uint32_t error_ = 0;
};

// OidToString gives the dotted form of an OBJECT IDENTIFIER's content, or ""
// for malformed content.
std::string OidToString(const uint8_t* content, size_t length);

}  // namespace fw::plat::der
