/*
 * Builds DER encodings as byte vectors: Tlv puts tag and length before a content, and the integer
 * and identifier writers prepare their content and hand it to Tlv. Nested structures come from
 * passing joined parts back in as content.
 */
#include "platform/core/der_write.h"

#include <charconv>
#include <string>

#include "platform/core/der.h"

namespace fw::plat::der {

std::vector<uint8_t> Tlv(uint8_t tag, const uint8_t* content, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(length + 6);
  out.push_back(tag);
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    // The long form collects the length low byte first and writes it reversed: 300 becomes 82 01
    // 2C.
    uint8_t bytes[sizeof(size_t)];
    int n = 0;
    for (size_t v = length; v != 0; v >>= 8) bytes[n++] = static_cast<uint8_t>(v);
    out.push_back(static_cast<uint8_t>(0x80 | n));
    while (n > 0) out.push_back(bytes[--n]);
  }
  if (length != 0) out.insert(out.end(), content, content + length);
  return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<uint8_t> out;
  out.reserve(total);
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Oid(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  size_t pos = 0;
  // The test includes the end position so that a trailing dot yields an empty arc, which is
  // refused, as is an empty string.
  while (pos <= dotted.size()) {
    size_t dot = dotted.find('.', pos);
    if (dot == std::string_view::npos) dot = dotted.size();
    uint64_t v = 0;
    const char* b = dotted.data() + pos;
    const char* e = dotted.data() + dot;
    auto [ptr, ec] = std::from_chars(b, e, v);
    if (b == e || ec != std::errc() || ptr != e) return {};
    arcs.push_back(v);
    pos = dot + 1;
  }
  // The first two arcs share one number, which can be split again only if the second stays below
  // 40 under roots 0 and 1.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return {};
  std::vector<uint8_t> content;
  auto put = [&](uint64_t v) {
    // Ten groups of 7 bits hold any 64-bit value. Groups go out highest first, with the top bit
    // set on all but the last: 840 becomes 86 48.
    uint8_t tmp[10];
    int n = 0;
    do {
      tmp[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (n > 1) content.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
    content.push_back(tmp[0]);
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return Tlv(kOid, content);
}

std::vector<uint8_t> UnsignedInteger(const uint8_t* bigEndian, size_t length) {
  size_t skip = 0;
  while (skip < length && bigEndian[skip] == 0) ++skip;
  std::vector<uint8_t> content;
  content.reserve(length - skip + 1);
  // DER integers are signed, so a set top bit needs a zero byte in front: 80 is written as 00 80.
  // Zero itself keeps one 00 byte.
  if (skip == length || (bigEndian[skip] & 0x80) != 0) content.push_back(0);
  content.insert(content.end(), bigEndian + skip, bigEndian + length);
  return Tlv(kInteger, content);
}

std::vector<uint8_t> SmallInteger(uint32_t value) {
  const uint8_t be[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return UnsignedInteger(be, 4);
}

}  // namespace fw::plat::der
