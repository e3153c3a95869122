// The name printer of this platform (NameToStr): the system's rules for
// keys, separators, quoting and hexadecimal values.
#include <algorithm>

#include "platform/cert/cert_name.h"
#include "platform/core/codepage.h"
#include "platform/core/der.h"

namespace fw::plat {
namespace {

void AppendAscii(std::u16string* out, std::string_view s) {
  for (char c : s) out->push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

// IsHexForm is true for values that print as "#" and hexadecimal.
bool IsHexForm(uint8_t tag) {
  switch (tag) {
    case der::kBmpString:
    case der::kUniversalString:
    case der::kUtf8String:
    case der::kT61String:
    case der::kNumericString:
    case der::kPrintableString:
    case der::kVideotexString:
    case der::kIa5String:
    case der::kGraphicString:
    case der::kVisibleString:
    case der::kGeneralString:
      return false;
    default:
      return true;
  }
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool NeedsQuotes(const std::u16string& v) {
  if (v.empty() || IsSpace(v.front()) || IsSpace(v.back())) return true;
  for (char16_t c : v) {
    switch (c) {
      case u',':
      case u'+':
      case u'=':
      case u'"':
      case u'\n':
      case u'\r':
      case u'<':
      case u'>':
      case u'#':
      case u';':
        return true;
      default:
        break;
    }
  }
  return false;
}

std::u16string Quote(const std::u16string& v) {
  std::u16string out = u"\"";
  for (char16_t c : v) {
    out.push_back(c);
    if (c == u'"') out.push_back(u'"');
  }
  out.push_back(u'"');
  return out;
}

}  // namespace

std::u16string NameToStrW(const CertName& name, uint32_t strType) {
  const uint32_t type = strType & 0xFFFF;
  const bool quoting = (strType & kCertNameStrNoQuotingFlag) == 0;
  std::u16string rdnSep = u", ";
  if (strType & kCertNameStrSemicolonFlag) rdnSep = u"; ";
  if (strType & kCertNameStrCrlfFlag) rdnSep = u"\r\n";
  const std::u16string plusSep = (strType & kCertNameStrNoPlusFlag) ? u" " : u" + ";

  std::vector<const Rdn*> order;
  for (const Rdn& r : name.rdns) order.push_back(&r);
  if (strType & kCertNameStrReverseFlag) std::reverse(order.begin(), order.end());

  std::u16string out;
  bool firstRdn = true;
  for (const Rdn* rdn : order) {
    if (!firstRdn) out += rdnSep;
    firstRdn = false;
    bool firstAttr = true;
    for (const NameAttribute& a : *rdn) {
      if (!firstAttr) out += plusSep;
      firstAttr = false;
      if (type == kCertX500NameStr) {
        const char* key = X500KeyForOid(a.oid);
        if (key != nullptr) {
          AppendAscii(&out, key);
        } else {
          AppendAscii(&out, "OID." + a.oid);
        }
        out += u"=";
      } else if (type == kCertOidNameStr) {
        AppendAscii(&out, a.oid);
        out += u"=";
      }
      std::u16string v = RdnValueToWide(a);
      if (quoting && !IsHexForm(a.valueTag) && NeedsQuotes(v)) {
        out += Quote(v);
      } else {
        out += v;
      }
    }
  }
  return out;
}

std::string NameToStr(const CertName& name, uint32_t strType) {
  return WideToMultiByte(NameToStrW(name, strType));
}

}  // namespace fw::plat
