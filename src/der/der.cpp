/*
 * Turns values into DER bytes and DER bytes back into values. Writing goes bottom-up: the makers
 * build Elements, Composite and Set flatten finished parts into a parent's value, and AppendTo
 * emits the header from sizes known by then, so a length is never patched afterwards. Reading
 * rests on ReadHeader, over which Reader keeps a cursor; ReadOne, ReadCertificate and the tree
 * reader are sequences of Reader calls. What Reader and ReadCertificate hand out are views into
 * the input, which must outlive them, while Element and Node own copies.
 */
#include "der/der.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace fw::der {

void AppendLength(size_t length, Bytes* out) {
  if (length < 0x80) {
    out->push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t tmp[sizeof(size_t)];
  size_t n = 0;
  // Collects the octets least significant first, then emits them reversed: 266 gives 0A, 01 in tmp
  // and 82 01 0A in the output.
  for (size_t v = length; v != 0; v >>= 8) tmp[n++] = static_cast<uint8_t>(v & 0xFF);
  out->push_back(static_cast<uint8_t>(0x80 + n));
  while (n > 0) out->push_back(tmp[--n]);
}

void AppendIdentifier(uint8_t cls, uint32_t tag, Bytes* out) {
  if (tag < 31) {
    out->push_back(static_cast<uint8_t>(cls | tag));
    return;
  }
  out->push_back(static_cast<uint8_t>(cls | 0x1F));
  // Five groups of seven bits cover a 32-bit tag. Each octet but the last carries the 0x80
  // continuation bit: tag 201 in the universal class is written 1F 81 49.
  uint8_t tmp[5];
  size_t n = 0;
  for (uint32_t v = tag; v != 0 || n == 0; v >>= 7) tmp[n++] = static_cast<uint8_t>(v & 0x7F);
  while (n > 1) out->push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
  out->push_back(tmp[0]);
}

namespace {

// Counts what AppendLength would write, starting at one for the short form or for the 0x80 + n
// octet. The two must change together, as must IdentifierLength and AppendIdentifier.
size_t LengthOfLength(size_t length) {
  size_t n = 1;
  if (length >= 0x80) {
    for (size_t v = length; v != 0; v >>= 8) ++n;
  }
  return n;
}

size_t IdentifierLength(uint32_t tag) {
  if (tag < 31) return 1;
  size_t n = 1;
  for (uint32_t v = tag; v != 0; v >>= 7) ++n;
  return n;
}

}  // namespace

size_t Element::EncodedLength() const {
  size_t content = value.size() + (leading ? 1 : 0);
  return IdentifierLength(tag) + LengthOfLength(content) + content;
}

// Appends without clearing, which lets Composite and WriteNode gather several parts in one buffer.
void Element::AppendTo(Bytes* out) const {
  AppendIdentifier(cls, tag, out);
  AppendLength(value.size() + (leading ? 1 : 0), out);
  if (leading) out->push_back(*leading);
  out->insert(out->end(), value.begin(), value.end());
}

Bytes Element::Encoded() const {
  Bytes out;
  out.reserve(EncodedLength());
  AppendTo(&out);
  return out;
}

Element Null() { return Element{kTagNull, kUniversal, {}, std::nullopt}; }

Element IntegerFromNumber(uint64_t n) {
  uint8_t be[8];
  // Fills all eight octets, most significant first, and leaves the trimming to UnsignedInteger:
  // 128 becomes 02 02 00 80.
  for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  return UnsignedInteger(be);
}

Element FromBytes(uint8_t cls, uint32_t tag, std::span<const uint8_t> bytes, bool sign) {
  Element e{tag, cls, Bytes(bytes.begin(), bytes.end()), std::nullopt};
  // The class test matters because tag numbers 2 and 3 mean INTEGER and BIT STRING only in the
  // universal class; a context-specific [2] or [3] keeps its bytes as given.
  if (sign && cls == kUniversal) {
    if (tag == kTagInteger && !bytes.empty() && bytes[0] >= 0x80) e.leading = 0x00;
    if (tag == kTagBitString) e.leading = 0x00;
  }
  return e;
}

Element OctetString(std::span<const uint8_t> bytes) {
  return FromBytes(kUniversal, kTagOctetString, bytes);
}

Element UnsignedInteger(std::span<const uint8_t> bigEndian) {
  size_t skip = 0;
  while (skip < bigEndian.size() && bigEndian[skip] == 0) ++skip;
  Element e{kTagInteger, kUniversal, Bytes(bigEndian.begin() + skip, bigEndian.end()),
            std::nullopt};
  // For zero the value stays empty and the leading byte alone is the content, giving 02 01 00. For
  // a top bit set, the 00 keeps the number from reading as negative.
  if (e.value.empty() || e.value[0] >= 0x80) e.leading = 0x00;
  return e;
}

Element OidFromContent(std::span<const uint8_t> content) {
  return FromBytes(kUniversal, kTagOid, content);
}

std::optional<Element> Oid(std::string_view dotted) {
  if (dotted.size() < 2) return std::nullopt;
  std::vector<uint64_t> arcs;
  bool inArc = false;
  uint64_t arc = 0;
  for (char c : dotted) {
    if (c >= '0' && c <= '9') {
      // Tested before multiplying, so that arc * 10 plus a digit up to 9 cannot wrap around.
      if (arc > (UINT64_MAX - 9) / 10) return std::nullopt;
      arc = arc * 10 + static_cast<uint64_t>(c - '0');
      inArc = true;
    } else if (c == '.' || c == ' ') {
      if (!inArc) return std::nullopt;
      arcs.push_back(arc);
      arc = 0;
      inArc = false;
    } else {
      return std::nullopt;
    }
  }
  // A trailing separator leaves no arc open, so "1.2." is refused here, as "1..2" is inside the
  // loop.
  if (!inArc) return std::nullopt;
  arcs.push_back(arc);
  if (arcs.size() < 2 || arcs[0] > 2) return std::nullopt;
  if (arcs[0] < 2 && arcs[1] >= 40) return std::nullopt;
  // The first two arcs share one subidentifier, arcs[0] * 40 + arcs[1]; with a first arc of at
  // most 2, the sum grows by at most 80 and so still fits.
  if (arcs[1] > UINT64_MAX - 80) return std::nullopt;
  Element e{kTagOid, kUniversal, {}, std::nullopt};
  auto put = [&e](uint64_t v) {
    // Ten groups of seven bits hold any 64-bit value. For example, 840 is written 86 48.
    uint8_t tmp[10];
    size_t n = 0;
    do {
      tmp[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (n > 1) e.value.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
    e.value.push_back(tmp[0]);
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return e;
}

Element Composite(uint8_t cls, uint32_t tag, std::span<const Element> parts) {
  Element e{tag, cls, {}, std::nullopt};
  size_t total = 0;
  for (const Element& p : parts) total += p.EncodedLength();
  e.value.reserve(total);
  for (const Element& p : parts) p.AppendTo(&e.value);
  return e;
}

Element Sequence(std::span<const Element> parts) {
  return Composite(kConstructed, kTagSequence, parts);
}

Element Set(std::span<const Element> parts) {
  // Sorting needs the finished encodings, headers included, so each part is encoded on its own
  // first. Equal encodings are all kept.
  std::vector<Bytes> encodings;
  encodings.reserve(parts.size());
  for (const Element& p : parts) encodings.push_back(p.Encoded());
  // Shorter encodings count as padded with zero octets (X.690, 11.6), which
  // is the lexicographic order of the octets.
  std::sort(encodings.begin(), encodings.end());
  Element e{kTagSet, kConstructed, {}, std::nullopt};
  for (const Bytes& b : encodings) e.value.insert(e.value.end(), b.begin(), b.end());
  return e;
}

Element Explicit(uint32_t n, const Element& inner) {
  return Composite(kContextConstructed, n, std::span<const Element>(&inner, 1));
}

// Writes to *out only on kOk. In strict mode 30 82 01 0A gives headerLength 4 and length 266,
// provided 266 bytes follow.
HeaderStatus ReadHeader(std::span<const uint8_t> data, bool strict, Header* out) {
  const size_t end = data.size();
  size_t p = 0;
  if (p >= end) return HeaderStatus::kTruncated;
  const uint8_t first = data[p++];
  uint32_t tag = first & 0x1F;
  if (tag == 0x1F) {
    tag = 0;
    bool firstByte = true;
    while (true) {
      if (p >= end) return HeaderStatus::kTruncated;
      const uint8_t b = data[p++];
      if (firstByte && b == 0x80 && strict) return HeaderStatus::kMalformed;  // padded
      firstByte = false;
      // Another shift by seven would push set bits out of the 32-bit tag, so a larger number is
      // refused rather than truncated.
      if (tag > (UINT32_MAX >> 7)) return HeaderStatus::kMalformed;
      tag = (tag << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    if (strict && tag < 31) return HeaderStatus::kMalformed;
  }
  if (p >= end) return HeaderStatus::kTruncated;
  size_t length = data[p++];
  if (length & 0x80) {
    const size_t n = length & 0x7F;
    // Indefinite lengths are not DER; nothing this system reads comes near
    // four gigabytes.
    if (n == 0 || n > 4) return HeaderStatus::kMalformed;
    // Comparing against the bytes left, instead of adding to p, cannot overflow; p never exceeds
    // end. The value check below is written the same way.
    if (end - p < n) return HeaderStatus::kTruncated;
    length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | data[p++];
    // By now p has passed the n length octets, so data[p - n] is the first of them. A zero there,
    // or a length the short form could hold, is not minimal: 81 05 and 82 00 90 are both refused.
    if (strict && (length < 0x80 || data[p - n] == 0)) return HeaderStatus::kMalformed;
  }
  if (end - p < length) return HeaderStatus::kTruncated;
  out->identifier = first;
  out->cls = static_cast<uint8_t>(first & 0xE0);
  out->tag = tag;
  out->headerLength = p;
  out->length = length;
  return HeaderStatus::kOk;
}

// Moves the cursor only on success, but *out may already be partly filled when an empty BIT STRING
// is refused.
bool Reader::ReadAny(Parsed* out) {
  Header h;
  if (pos_ >= data_.size() || ReadHeader(data_.subspan(pos_), strict_, &h) != HeaderStatus::kOk) {
    return false;
  }
  const size_t p = pos_ + h.headerLength;
  out->cls = h.cls;
  out->tag = h.tag;
  out->whole = data_.subspan(pos_, h.headerLength + h.length);
  out->value = data_.subspan(p, h.length);
  out->unusedBits.reset();
  if (out->cls == kUniversal && h.tag == kTagBitString) {
    // A BIT STRING must hold at least its unused-bits byte, which the next line reads.
    if (h.length == 0) return false;
    out->unusedBits = data_[p];
    out->value = data_.subspan(p + 1, h.length - 1);
  }
  pos_ = p + h.length;
  return true;
}

bool Reader::Read(uint8_t cls, std::optional<uint32_t> tag, Parsed* out) {
  const size_t start = pos_;
  Parsed e;
  if (!ReadAny(&e)) return false;
  if (e.cls != cls || (tag && e.tag != *tag)) {
    // Rewinds over the well-formed element that did not match, so the caller can try another class
    // or tag at the same place. *out is untouched on failure.
    pos_ = start;
    return false;
  }
  *out = e;
  return true;
}

bool ReadOne(std::span<const uint8_t> data, uint8_t cls, std::optional<uint32_t> tag, Parsed* out) {
  Reader r(data, true);
  // *out can be filled although the result is false, when a matching element is followed by more
  // bytes.
  return r.Read(cls, tag, out) && r.AtEnd();
}

namespace {

// ForEachArc walks an OBJECT IDENTIFIER value, calling `onArc` with each
// arc's value (the first subidentifier as one value, split by the caller);
// false for a malformed value.
template <typename F>
bool ForEachArc(std::span<const uint8_t> value, F&& onArc) {
  // A last byte with its continuation bit set would leave an arc unfinished. Checking it up front
  // means the loop always ends on a complete arc.
  if (value.empty() || (value.back() & 0x80) != 0) return false;
  uint64_t v = 0;
  bool startOfArc = true;
  for (uint8_t b : value) {
    // An arc starting with 0x80 has a padding group of zero bits, so it is not in shortest form.
    if (startOfArc && b == 0x80) return false;
    if (v > (UINT64_MAX >> 7)) return false;
    v = (v << 7) | (b & 0x7F);
    startOfArc = (b & 0x80) == 0;
    if (!startOfArc) continue;
    // Arcs are reported as they are met, so a later malformed one still yields false after earlier
    // calls; OidText therefore drops its partial text.
    onArc(v);
    v = 0;
  }
  return true;
}

}  // namespace

std::optional<std::string> OidText(std::span<const uint8_t> value) {
  std::string out;
  // Each byte adds at most three digits (seven bits) and a dot.
  out.reserve(value.size() * 4 + 2);
  bool first = true;
  auto append = [&](uint64_t n) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
  };
  const bool ok = ForEachArc(value, [&](uint64_t v) {
    if (first) {
      // Undoes the joining of the first two arcs. Only a first arc of 2 allows a second of 40 or
      // more, so everything from 80 up belongs to it: 42 reads as 1.2 and 1079 as 2.999.
      const uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      append(a);
      out += '.';
      append(v - a * 40);
      first = false;
    } else {
      out += '.';
      append(v);
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

bool OidValid(std::span<const uint8_t> value) {
  return ForEachArc(value, [](uint64_t) {});
}

// Fills *out only after the whole structure has matched. Each Read must follow the field order,
// since the cursor only moves forward.
bool ReadCertificate(std::span<const uint8_t> der, CertificateParts* out) {
  Reader top(der);
  Parsed cert, tbs, sigAlg, sig;
  if (!top.Read(kConstructed, kTagSequence, &cert) || !top.AtEnd()) return false;
  Reader c(cert);
  if (!c.Read(kConstructed, kTagSequence, &tbs) || !c.Read(kConstructed, kTagSequence, &sigAlg) ||
      !c.Read(kUniversal, kTagBitString, &sig) || !c.AtEnd()) {
    return false;
  }
  Reader t(tbs);
  Parsed version, serial, alg, issuer, validity, subject, spki;
  if (!t.Read(kContextConstructed, std::nullopt, &version) ||
      !t.Read(kUniversal, kTagInteger, &serial) || !t.Read(kConstructed, kTagSequence, &alg) ||
      !t.Read(kConstructed, kTagSequence, &issuer) ||
      !t.Read(kConstructed, kTagSequence, &validity) ||
      !t.Read(kConstructed, kTagSequence, &subject) || !t.Read(kConstructed, kTagSequence, &spki)) {
    return false;
  }
  // Optional issuerUniqueID [1], subjectUniqueID [2], extensions [3], in
  // that order.
  uint32_t next = 1;
  while (!t.AtEnd()) {
    Parsed opt;
    if (!t.ReadAny(&opt)) return false;
    // Masks out the constructed bit, so both primitive and constructed forms are accepted.
    const bool context = (opt.cls & 0xC0) == kContext;
    if (!context || opt.tag < next || opt.tag > 3) return false;
    // Raising the lowest tag still allowed enforces order and forbids repeats: [1] then [3]
    // passes, [3] then [1] or a second [3] does not.
    next = opt.tag + 1;
  }
  out->tbs = tbs.whole;
  out->serial = serial.value;
  out->signatureAlgorithm = alg.whole;
  out->issuer = issuer.value;
  out->validity = validity.whole;
  out->subject = subject.value;
  out->subjectPublicKeyInfo = spki.whole;
  return true;
}

namespace {

// Clears the node's old content first and recurses into constructed elements. On failure *out may
// hold a partial tree.
bool ReadNode(Reader* r, Node* out, int depthLeft) {
  Parsed e;
  if (!r->ReadAny(&e)) return false;
  out->cls = e.cls;
  out->tag = e.tag;
  out->unusedBits = e.unusedBits;
  out->children.clear();
  out->value.clear();
  if (!e.constructed()) {
    out->value.assign(e.value.begin(), e.value.end());
    return true;
  }
  // Bounds the recursion on nested input. Primitives return before this test, so a depth of 0
  // still admits a single primitive element.
  if (depthLeft <= 0) return false;
  Reader inner(e, true);
  while (!inner.AtEnd()) {
    out->children.emplace_back();
    if (!ReadNode(&inner, &out->children.back(), depthLeft - 1)) return false;
  }
  return true;
}

// Children are written into the parent's value first, because its length must be known before its
// header. They keep their stored order, even in a SET, so a tree is not re-sorted. A node with
// children ignores its own value.
void WriteNode(const Node& n, Bytes* out) {
  Element e{n.tag, n.cls, {}, n.unusedBits};
  if (n.children.empty()) {
    e.value = n.value;
  } else {
    for (const Node& c : n.children) WriteNode(c, &e.value);
  }
  e.AppendTo(out);
}

}  // namespace

bool ReadTree(std::span<const uint8_t> der, Node* out, int maxDepth) {
  Reader r(der, true);
  // AtEnd is asked after the read has moved the cursor, so the && order matters.
  return ReadNode(&r, out, maxDepth) && r.AtEnd();
}

Bytes WriteTree(const Node& node) {
  Bytes out;
  WriteNode(node, &out);
  return out;
}

}  // namespace fw::der
