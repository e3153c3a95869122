#include "platform/cert/cert_name.h"

#include <algorithm>
#include <utility>

#include "der/der.h"
#include "platform/core/codepage.h"
#include "platform/core/der.h"
#include "platform/core/last_error.h"

namespace fw::plat {
namespace {

struct KeyEntry {
  const char* oid;
  const char* key;
};

// The printer's keys, one per attribute type (the first of each alias group
// is the one printed).
constexpr KeyEntry kKeys[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.7", "L"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"1.2.840.113549.1.9.1", "E"},
    {"2.5.4.6", "C"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.12", "T"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"2.5.4.4", "SN"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.13", "Description"},
    {"2.5.4.17", "PostalCode"},
    {"2.5.4.18", "POBox"},
    {"2.5.4.20", "Phone"},
    {"2.5.4.24", "X21Address"},
    {"2.5.4.46", "dnQualifier"},
    {"1.2.840.113549.1.9.2", "UnstructuredName"},
    {"1.2.840.113549.1.9.8", "UnstructuredAddress"},
};

// StrictUtf8ToWide decodes well-formed UTF-8 only (no overlongs, no
// surrogates); false for anything else.
bool StrictUtf8ToWide(std::span<const uint8_t> in, std::u16string* out) {
  // On failure *out keeps what was decoded so far, so a caller must ignore it when the result is
  // false.
  out->clear();
  size_t i = 0;
  while (i < in.size()) {
    uint32_t c = in[i];
    size_t n = 0;
    // The smallest code point that needs this sequence length. C0 80 decodes to 0, which is below
    // 0x80, and is rejected as overlong.
    uint32_t min = 0;
    if (c < 0x80) {
      n = 0;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      c &= 0x1F;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      c &= 0x0F;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      c &= 0x07;
      min = 0x10000;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the input: E2 82 alone has i = 0 and n = 2 with
    // size 2, so it fails before in[2] is read.
    if (i + n >= in.size() && n > 0) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((in[i + k] & 0xC0) != 0x80) return false;
      c = c << 6 | (in[i + k] & 0x3F);
    }
    if (n > 0 && c < min) return false;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // Above the BMP a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, giving 0xD800 +
    // 0x3D = D83D and 0xDC00 + 0x200 = DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
    i += n + 1;
  }
  return true;
}

std::u16string Latin1(std::span<const uint8_t> v) {
  std::u16string out;
  out.reserve(v.size());
  for (uint8_t b : v) out.push_back(static_cast<char16_t>(b));
  return out;
}

// The high half of a byte comes first, so 04 AB gives "#04AB"; no bytes give a bare "#".
std::u16string HexValue(std::span<const uint8_t> bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::u16string out = u"#";
  for (uint8_t b : bytes) {
    out.push_back(static_cast<char16_t>(kDigits[b >> 4]));
    out.push_back(static_cast<char16_t>(kDigits[b & 15]));
  }
  return out;
}

}  // namespace

const char* X500KeyForOid(std::string_view oid) {
  for (const auto& k : kKeys) {
    if (oid == k.oid) return k.key;
  }
  return nullptr;
}

namespace {

// StartName empties *out and reads the name's outer SEQUENCE into *name;
// false (the reader's error set) when there is none.
bool StartName(const uint8_t* data, size_t size, CertName* out, der::Element* name) {
  out->rdns.clear();
  out->encoded = CertBytes();
  out->storage.reset();
  der::Reader top(data, size);
  if (!top.Expect(der::kSequence, name)) return Fail(top.error());
  return true;
}

}  // namespace

namespace {

// ReadName reads a Name's RDNs and attributes in order, building them into
// `out` (kBuild) or only checking them, each attribute's value with
// `valueOk` where given: one reader, so that a check takes exactly what a
// decode takes.
template <bool kBuild>
bool ReadName(const der::Element& name, CertName* out, NameValueCheck valueOk) {
  std::vector<Rdn> rdns;
  der::Reader sets(name);
  while (!sets.AtEnd()) {
    der::Element set;
    if (!sets.Expect(der::kSet, &set)) return Fail(sets.error());
    Rdn rdn;
    der::Reader atvs(set);
    while (!atvs.AtEnd()) {
      der::Element atv, oid, value;
      if (!atvs.Expect(der::kSequence, &atv)) return Fail(atvs.error());
      der::Reader parts(atv);
      if (!parts.Expect(der::kOid, &oid) || !parts.Next(&value)) return Fail(parts.error());
      if (valueOk != nullptr && !valueOk(value.tag, CertBytes(value.content, value.length))) {
        return Fail(err::kCryptEAsn1BadTag);
      }
      if constexpr (kBuild) {
        NameAttribute a;
        a.oid = der::OidToString(oid.content, oid.length);
        if (a.oid.empty()) return Fail(err::kCryptEAsn1BadTag);
        a.valueTag = value.tag;
        a.value = CertBytes(value.content, value.length);
        a.valueEncoded = CertBytes(value.begin, value.size);
        rdn.push_back(std::move(a));
      } else if (oid.length == 0 || !fw::der::OidValid({oid.content, oid.length})) {
        return Fail(err::kCryptEAsn1BadTag);
      }
    }
    if constexpr (kBuild) rdns.push_back(std::move(rdn));
  }
  if constexpr (kBuild) {
    out->rdns = std::move(rdns);
    out->encoded = CertBytes(name.begin, name.size);
  }
  return true;
}

}  // namespace

bool DecodeNameInPlace(const uint8_t* data, size_t size, CertName* out) {
  der::Element name;
  return StartName(data, size, out, &name) && ReadName<true>(name, out, nullptr);
}

bool CheckNameInPlace(const uint8_t* data, size_t size, NameValueCheck valueOk) {
  der::Reader top(data, size);
  der::Element name;
  if (!top.Expect(der::kSequence, &name)) return Fail(top.error());
  return ReadName<false>(name, nullptr, valueOk);
}

bool DecodeName(const uint8_t* data, size_t size, CertName* out) {
  der::Element name;
  if (!StartName(data, size, out, &name)) return false;
  // The name's own copy of its bytes, which every copy of the name shares.
  auto storage = std::make_shared<const std::vector<uint8_t>>(name.Bytes());
  // The in-place decoder resets out->storage, so the buffer is held in the local pointer during
  // the call and handed to the name afterwards.
  if (!DecodeNameInPlace(storage->data(), storage->size(), out)) return false;
  out->storage = std::move(storage);
  return true;
}

std::u16string RdnValueToWide(const NameAttribute& a) {
  const CertBytes v = a.value;
  switch (a.valueTag) {
    case der::kBmpString: {
      std::u16string out;
      // Code units are big-endian: 00 41 gives "A". An odd last byte is dropped, and surrogate
      // units pass through unchanged.
      for (size_t i = 0; i + 1 < v.size(); i += 2) {
        out.push_back(static_cast<char16_t>(v[i] << 8 | v[i + 1]));
      }
      return out;
    }
    case der::kUniversalString: {
      std::u16string out;
      // One to three bytes left over at the end are dropped. Values above 0x10FFFF have no UTF-16
      // form and become U+FFFD.
      for (size_t i = 0; i + 3 < v.size(); i += 4) {
        uint32_t c = static_cast<uint32_t>(v[i]) << 24 | v[i + 1] << 16 | v[i + 2] << 8 | v[i + 3];
        if (c >= 0x10000 && c <= 0x10FFFF) {
          c -= 0x10000;
          out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
          out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else if (c < 0x10000) {
          out.push_back(static_cast<char16_t>(c));
        } else {
          out.push_back(u'\uFFFD');
        }
      }
      return out;
    }
    case der::kUtf8String:
      return MultiByteToWide(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()),
                             kCpUtf8);
    // The whole value is read one way or the other: C3 A9 is valid UTF-8 and gives U+00E9, while a
    // lone E9 fails and gives the same character through Latin1.
    case der::kT61String: {
      std::u16string out;
      if (StrictUtf8ToWide(v, &out)) return out;
      return Latin1(v);
    }
    case der::kNumericString:
    case der::kPrintableString:
    case der::kVideotexString:
    case der::kIa5String:
    case der::kGraphicString:
    case der::kVisibleString:
    case der::kGeneralString:
      return Latin1(v);
    // An OCTET STRING prints its content only, other non-string types their whole encoding: 04 01
    // 05 gives "#05", but the INTEGER 02 01 05 gives "#020105".
    case der::kOctetString:
      return HexValue(v);
    default:
      return HexValue(a.valueEncoded);
  }
}

// The result points into `name`, so it must not be used after the name is changed or destroyed.
const NameAttribute* FindRdnAttr(const CertName& name, std::string_view oid) {
  for (const Rdn& r : name.rdns) {
    for (const NameAttribute& a : r) {
      if (a.oid == oid) return &a;
    }
  }
  return nullptr;
}

}  // namespace fw::plat
