// The platform's view of the DER writer (der/der.h) for the structures it
// encodes itself (names, public-key information, certificate requests):
// elements as byte vectors, low tag numbers only. Lengths, identifiers and
// integers follow the DER module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace fw::plat::der {

// Tlv is one element: `tag`, the DER length of `content`, `content`.
std::vector<uint8_t> Tlv(uint8_t tag, const uint8_t* content, size_t length);
inline std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& content) {
  return Tlv(tag, content.data(), content.size());
}
// Cat joins encoded elements, as the content of a SEQUENCE or SET.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts);
// Oid encodes a dotted OBJECT IDENTIFIER; empty for a malformed one.
std::vector<uint8_t> Oid(std::string_view dotted);
// UnsignedInteger encodes a big-endian magnitude as an INTEGER: leading zero
// bytes dropped, one zero byte put back when the top bit is set.
std::vector<uint8_t> UnsignedInteger(const uint8_t* bigEndian, size_t length);
// SmallInteger encodes a non-negative INTEGER that fits 32 bits.
std::vector<uint8_t> SmallInteger(uint32_t value);

}  // namespace fw::plat::der
