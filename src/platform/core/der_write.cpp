/*
 * Builds DER elements as byte vectors. Tlv and Cat assemble bytes here, while identifiers and
 * integers are encoded by the DER module and copied out, so results of all of them can be nested
 * through Cat and Tlv.
 */
#include "platform/core/der_write.h"

#include <optional>

#include "der/der.h"

namespace fw::plat::der {

std::vector<uint8_t> Tlv(uint8_t tag, const uint8_t* content, size_t length) {
  std::vector<uint8_t> out;
  // Room for the tag and up to five length bytes, enough for content below 4 GiB.
  out.reserve(length + 6);
  out.push_back(tag);
  fw::der::AppendLength(length, &out);
  // Empty content may come with a null pointer.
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
  // Arcs separated by dots only; the writer checks the arcs.
  if (dotted.find_first_not_of("0123456789.") != std::string_view::npos) return {};
  std::optional<fw::der::Element> e = fw::der::Oid(dotted);
  return e ? e->Encoded() : std::vector<uint8_t>();
}

std::vector<uint8_t> UnsignedInteger(const uint8_t* bigEndian, size_t length) {
  return fw::der::UnsignedInteger({bigEndian, length}).Encoded();
}

std::vector<uint8_t> SmallInteger(uint32_t value) {
  return fw::der::IntegerFromNumber(value).Encoded();
}

}  // namespace fw::plat::der
