// The component's own DER writer and reader (ITU-T X.690): the one set of
// encoding rules for the whole tree. The PKCS #7 builder writes with it, and
// the platform's certificate, name, request and message code reads and
// writes through its views (platform/core/der.h) on top of it. Pure code: no
// library.
//
// Writer. An Element holds an identifier (tag number and class), a value and,
// for INTEGER and BIT STRING, an optional leading byte (a sign byte 00, or
// the unused-bits count). It is written as identifier, length in minimal
// form, leading byte, value; the leading byte counts in the length. A
// composite (SEQUENCE, a context-specific wrapper) is written by writing its
// parts one after another and taking that as its value; a SET (and SET OF)
// writes its parts in the ascending order of their encodings, as DER wants
// (X.690, 11.6).
//
// Reader. Reads identifier (high tag numbers allowed), short or long
// definite length, and refuses an element whose class differs from the one
// expected, whose tag differs from an expected tag, whose length is not in
// minimal form or whose value runs past the bytes available (a child past
// its parent). A BIT STRING's unused-bits byte is taken out of its value.
// ReadHeader is the one reading of identifier and length that every reader
// of the tree applies; ReadOne reads a whole encoding strictly, refusing
// anything after its one element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::der {

using Bytes = std::vector<uint8_t>;

// Classes as the identifier octet carries them (the constructed bit
// included, so that one number tells what the builder writes).
inline constexpr uint8_t kUniversal = 0x00;
inline constexpr uint8_t kConstructed = 0x20;
inline constexpr uint8_t kContext = 0x80;
inline constexpr uint8_t kContextConstructed = 0xA0;
inline constexpr uint8_t kApplication = 0x40;
inline constexpr uint8_t kPrivate = 0xC0;

// Universal tag numbers.
inline constexpr uint32_t kTagInteger = 0x02;
inline constexpr uint32_t kTagBitString = 0x03;
inline constexpr uint32_t kTagOctetString = 0x04;
inline constexpr uint32_t kTagNull = 0x05;
inline constexpr uint32_t kTagOid = 0x06;
inline constexpr uint32_t kTagUtcTime = 0x17;
inline constexpr uint32_t kTagSequence = 0x10;
inline constexpr uint32_t kTagSet = 0x11;

// AppendLength writes `length` in DER form: one byte below 128, otherwise
// 0x80 + n and the n bytes of the length, most significant first, n minimal.
void AppendLength(size_t length, Bytes* out);
// AppendIdentifier writes the identifier octets of `tag` in `cls` (low form
// below 31, high form otherwise).
void AppendIdentifier(uint8_t cls, uint32_t tag, Bytes* out);

// The identifier and length of one element, as ReadHeader found them.
struct Header {
  uint8_t identifier = 0;  // the first identifier octet
  uint8_t cls = 0;         // its bits 8-6: class and constructed
  uint32_t tag = 0;
  size_t headerLength = 0;  // identifier and length octets
  size_t length = 0;        // of the value
};
enum class HeaderStatus {
  kOk,
  kTruncated,  // the bytes end inside the header or the value
  kMalformed,  // an indefinite length, more than four length octets, or (strict)
               // a length or tag number not in its shortest form
};
// ReadHeader reads the header at the start of `data` and checks that the
// value fits in `data`.
HeaderStatus ReadHeader(std::span<const uint8_t> data, bool strict, Header* out);

struct Element {
  uint32_t tag = 0;
  uint8_t cls = kUniversal;
  Bytes value;
  std::optional<uint8_t> leading;

  // Encoded gives the element's whole encoding.
  Bytes Encoded() const;
  void AppendTo(Bytes* out) const;
  // EncodedLength is the size Encoded() would have.
  size_t EncodedLength() const;
};

// Primitive element makers.
Element Null();
// IntegerFromNumber drops leading zero bytes (keeping one) and puts a 00 in
// front when the first byte left is 0x80 or above.
Element IntegerFromNumber(uint64_t n);
// FromBytes: an element of `tag` with raw value bytes. With `sign`, an
// INTEGER whose first byte is 0x80 or above gets a leading 00 and a BIT
// STRING gets the unused-bits byte 00; the PKCS #7 builder uses raw bytes
// without it.
Element FromBytes(uint8_t cls, uint32_t tag, std::span<const uint8_t> bytes, bool sign = false);
Element OctetString(std::span<const uint8_t> bytes);
// UnsignedInteger encodes a big-endian magnitude as an INTEGER: leading zero
// bytes dropped, one zero byte put back when the top bit is set (0 for an
// empty or all-zero magnitude).
Element UnsignedInteger(std::span<const uint8_t> bigEndian);
// OidFromContent is an OBJECT IDENTIFIER of already encoded content octets,
// for the identifiers the code names as constants.
Element OidFromContent(std::span<const uint8_t> content);
// Oid encodes dotted decimal text ("1.2.840.113549.1.7.2"; "." or " "
// between arcs). Refused (nullopt): fewer than two characters, a first arc
// above 2, a second arc of 40 or more after a first arc 0 or 1, an empty or
// too large arc, any other character.
std::optional<Element> Oid(std::string_view dotted);
// Composite writes `parts` one after another as the value of a constructed
// element (cls kConstructed for SEQUENCE and SET, kContextConstructed for
// [n]).
Element Composite(uint8_t cls, uint32_t tag, std::span<const Element> parts);
Element Sequence(std::span<const Element> parts);
// Set writes its parts in ascending order of their encodings.
Element Set(std::span<const Element> parts);
// Explicit wraps one element in [n] (context-specific, constructed).
Element Explicit(uint32_t n, const Element& inner);

// One element read from a buffer. `whole` covers header and value; `value`
// excludes a BIT STRING's unused-bits byte, which is in `unusedBits`.
struct Parsed {
  uint8_t cls = 0;  // identifier bits 8-6: class and constructed
  uint32_t tag = 0;
  std::span<const uint8_t> whole;
  std::span<const uint8_t> value;
  std::optional<uint8_t> unusedBits;

  bool constructed() const { return (cls & kConstructed) != 0; }
};

class Reader {
 public:
  // A strict reader also refuses what DER forbids and BER allows: a length
  // or a high tag number not in its shortest form.
  explicit Reader(std::span<const uint8_t> data, bool strict = false)
      : data_(data), strict_(strict) {}
  explicit Reader(const Parsed& parent, bool strict = false) : Reader(parent.value, strict) {}
  // The reader keeps a view of its bytes: never of a temporary.
  Reader(Bytes&&, bool = false) = delete;

  bool AtEnd() const { return pos_ == data_.size(); }
  // Read reads the next element; false (and nothing consumed) when it is
  // malformed, of another class or, with `tag` given, of another tag.
  bool Read(uint8_t cls, std::optional<uint32_t> tag, Parsed* out);
  // ReadAny reads the next element of any class and tag.
  bool ReadAny(Parsed* out);

 private:
  std::span<const uint8_t> data_;
  bool strict_;
  size_t pos_ = 0;
};

// ReadOne reads `data` as exactly one element, strictly, of class `cls` and,
// with `tag` given, of that tag: false for anything else, trailing bytes
// included.
bool ReadOne(std::span<const uint8_t> data, uint8_t cls, std::optional<uint32_t> tag, Parsed* out);

// OidText gives the dotted form of an OBJECT IDENTIFIER value, nullopt for
// a malformed one.
std::optional<std::string> OidText(std::span<const uint8_t> value);
// OidValid is true exactly where OidText gives a text, without making it.
bool OidValid(std::span<const uint8_t> value);

// The parts of an X.509 certificate the PKCS #7 builder needs.
struct CertificateParts {
  std::span<const uint8_t> tbs;                   // whole TBSCertificate
  std::span<const uint8_t> serial;                // INTEGER contents, as encoded
  std::span<const uint8_t> signatureAlgorithm;    // whole AlgorithmIdentifier (in the TBS)
  std::span<const uint8_t> issuer;                // Name contents (inside its SEQUENCE)
  std::span<const uint8_t> validity;              // whole
  std::span<const uint8_t> subject;               // Name contents
  std::span<const uint8_t> subjectPublicKeyInfo;  // whole
};

// ReadCertificate takes a certificate apart: SEQUENCE { tbsCertificate,
// signatureAlgorithm, signature BIT STRING } and nothing after it; the TBS
// starts with the explicit [0] version, then serialNumber, signature,
// issuer, validity, subject, subjectPublicKeyInfo and optionally [1], [2],
// [3], and nothing else. False for anything else (a version 1 certificate
// without the version field included).
bool ReadCertificate(std::span<const uint8_t> der, CertificateParts* out);

// A generic tree, for round trips: every constructed element (and nothing
// else) is read into its children.
struct Node {
  uint8_t cls = 0;
  uint32_t tag = 0;
  Bytes value;  // primitive only (a BIT STRING without its unused-bits byte)
  std::optional<uint8_t> unusedBits;
  std::vector<Node> children;
};
// ReadTree reads one element and everything inside it strictly, with nothing
// after it; nesting deeper than `maxDepth` is refused.
bool ReadTree(std::span<const uint8_t> der, Node* out, int maxDepth = 64);
// WriteTree writes a tree back.
Bytes WriteTree(const Node& node);

}  // namespace fw::der
