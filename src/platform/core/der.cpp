/*
 * Reads DER elements one after another from a buffer without copying, and turns encoded object
 * identifiers into dotted text. A failed read leaves the position and the output element
 * untouched, because both are set after the last check.
 */
#include "platform/core/der.h"

#include "platform/core/last_error.h"

namespace fw::plat::der {

bool Reader::Next(Element* out) {
  if (p_ >= end_) {
    error_ = err::kCryptEAsn1Eod;
    return false;
  }
  const uint8_t* start = p_;
  const uint8_t* q = p_;
  uint8_t tag = *q++;
  if ((tag & 0x1F) == 0x1F) {  // high tag numbers never occur in what we read
    error_ = err::kCryptEAsn1BadTag;
    return false;
  }
  if (q >= end_) {
    error_ = err::kCryptEAsn1Eod;
    return false;
  }
  size_t len = *q++;
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4) {  // indefinite or absurd lengths are not DER
      error_ = err::kCryptEAsn1BadTag;
      return false;
    }
    if (static_cast<size_t>(end_ - q) < n) {
      error_ = err::kCryptEAsn1Eod;
      return false;
    }
    len = 0;
    // Length bytes come high byte first: 82 01 00 means 256.
    for (size_t i = 0; i < n; ++i) len = len << 8 | *q++;
  }
  // Compared with the bytes left, so a huge length cannot push a pointer past the end.
  if (static_cast<size_t>(end_ - q) < len) {
    error_ = err::kCryptEAsn1Eod;
    return false;
  }
  out->tag = tag;
  out->begin = start;
  out->content = q;
  out->length = len;
  out->size = static_cast<size_t>(q - start) + len;
  p_ = q + len;
  return true;
}

bool Reader::Expect(uint8_t tag, Element* out) {
  // At the end, Next runs anyway and sets the end-of-data error.
  if (!AtEnd() && *p_ != tag) {
    error_ = err::kCryptEAsn1BadTag;
    return false;
  }
  return Next(out);
}

std::string OidToString(const uint8_t* content, size_t length) {
  if (length == 0) return {};
  std::string out;
  uint64_t value = 0;
  bool first = true;
  for (size_t i = 0; i < length; ++i) {
    if (value > (UINT64_MAX >> 7)) return {};
    value = value << 7 | (content[i] & 0x7F);
    if (content[i] & 0x80) {
      // The last byte still announces another, so the identifier is cut short.
      if (i + 1 == length) return {};
      continue;
    }
    if (first) {
      // The first number packs two arcs as a * 40 + b: 42 gives 1.2 and 85 gives 2.5.
      uint64_t a = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = std::to_string(a) + "." + std::to_string(value - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(value);
    }
    value = 0;
  }
  return out;
}

}  // namespace fw::plat::der
