#include "platform/ole/oleaut.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/secure_zero.h"
#include "platform/core/codepage.h"
#include "platform/ole/com.h"

namespace fw::plat {

Bstr Bstr::FromWide(std::u16string_view s) {
  // An empty view still allocates a block, so the result is a zero-length string rather than null
  // unless memory runs out.
  return Bstr(SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size())));
}

void VariantClear(Variant* v) {
  if (v == nullptr) return;
  if (v->vt == kVtBstr) SysFreeString(v->bstrVal);
  if ((v->vt & (kVtArray | kVtByRef)) == kVtArray) SafeArrayDestroy(v->parray);
  if ((v->vt == kVtDispatch || v->vt == kVtUnknown) && v->punkVal != nullptr) {
    v->punkVal->Release();
  }
  v->vt = kVtEmpty;
  v->llVal = 0;
}

namespace {

bool FromInt64(int64_t x, int32_t* out, HRESULT* hr) {
  if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) {
    *hr = kDispEOverflow;
    return false;
  }
  *out = static_cast<int32_t>(x);
  return true;
}

bool FromDouble(double d, int32_t* out, HRESULT* hr) {
  if (!std::isfinite(d)) {
    *hr = kDispEOverflow;
    return false;
  }
  // Automation rounds half to even.
  double r = std::nearbyint(d);
  // Tested after rounding and before the cast, which is undefined out of range: 2147483647.4
  // rounds down and passes, 2147483647.5 rounds to 2147483648 and is refused.
  if (r < -2147483648.0 || r > 2147483647.0) {
    *hr = kDispEOverflow;
    return false;
  }
  *out = static_cast<int32_t>(r);
  return true;
}

// RealText prints a real as automation does when it turns one into a string:
// `digits` significant digits (15 for a double, 7 for a float), exponent form
// ("1E+15", "1E-05") only when the plain form would need more, a '.' as the
// decimal point whatever the C locale says.
template <typename Real>
std::string RealText(Real value, int digits) {
  if (value == 0) return "0";  // negative zero too
  char buf[48];
  // The general format drops trailing zeros, and the digit limit hides binary noise: the float 0.1
  // prints as 0.1 with 7 digits, but as 0.100000001 with 9.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
  std::string text(buf, r.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

}  // namespace

bool VariantToInt32(const Variant& in, int32_t* out, HRESULT* hr) {
  // Follows one level of reference (0x4000 | 12 = 0x400C); one with a null target stays as it is
  // and ends in the default case as a type mismatch.
  const Variant& v = (in.vt == (kVtVariant | kVtByRef) && in.pvarVal != nullptr) ? *in.pvarVal : in;
  switch (v.vt) {
    case kVtEmpty:
      *out = 0;
      return true;
    case kVtI1:
      *out = v.cVal;
      return true;
    case kVtUi1:
      *out = v.bVal;
      return true;
    case kVtI2:
      *out = v.iVal;
      return true;
    case kVtUi2:
      *out = v.uiVal;
      return true;
    case kVtBool:
      *out = v.boolVal != 0 ? -1 : 0;
      return true;
    case kVtI4:
    case kVtInt:
      *out = v.lVal;
      return true;
    case kVtUi4:
    case kVtUint:
      return FromInt64(v.ulVal, out, hr);
    case kVtI8:
      return FromInt64(v.llVal, out, hr);
    case kVtUi8:
      // Compared unsigned instead of going through FromInt64, where 18446744073709551615 would
      // arrive as -1 and pass the range check.
      if (v.ullVal > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        *hr = kDispEOverflow;
        return false;
      }
      *out = static_cast<int32_t>(v.ullVal);
      return true;
    case kVtR4:
      return FromDouble(v.fltVal, out, hr);
    case kVtR8:
      return FromDouble(v.dblVal, out, hr);
    case kVtBstr: {
      std::string s = WideToUtf8(Bstr(SysAllocString(v.bstrVal)).view());
      size_t a = s.find_first_not_of(" \t");
      size_t b = s.find_last_not_of(" \t");
      // A null, empty or blank string is a mismatch, unlike kVtEmpty, which converts to 0.
      if (a == std::string::npos) {
        *hr = kDispETypeMismatch;
        return false;
      }
      s = s.substr(a, b - a + 1);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      // The whole text must be a number: "12abc" is refused, while " 2.5 " is trimmed, parsed and
      // rounded to 2.
      if (end == s.c_str() || *end != '\0') {
        *hr = kDispETypeMismatch;
        return false;
      }
      return FromDouble(d, out, hr);
    }
    default:
      *hr = kDispETypeMismatch;
      return false;
  }
}

bool VariantToBstr(const Variant& in, Bstr* out, HRESULT* hr) {
  const Variant& v = (in.vt == (kVtVariant | kVtByRef) && in.pvarVal != nullptr) ? *in.pvarVal : in;
  auto number = [&](const std::string& text) {
    *out = Bstr::FromWide(Utf8ToWide(text));
    return true;
  };
  switch (v.vt) {
    case kVtEmpty:
      *out = Bstr::FromWide(u"");
      return true;
    // Takes the length from the string's header, so embedded NULs survive the copy.
    case kVtBstr:
      *out = Bstr::FromWide(v.bstrVal == nullptr
                                ? std::u16string_view()
                                : std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
      return true;
    case kVtBool:
      return number(v.boolVal != 0 ? "True" : "False");
    // Numbers keep their whole value: a fraction or a value beyond 32 bits
    // is text like any other, never rounded or refused.
    case kVtI1:
      return number(std::to_string(v.cVal));
    case kVtUi1:
      return number(std::to_string(v.bVal));
    case kVtI2:
      return number(std::to_string(v.iVal));
    case kVtUi2:
      return number(std::to_string(v.uiVal));
    case kVtI4:
    case kVtInt:
      return number(std::to_string(v.lVal));
    case kVtUi4:
    case kVtUint:
      return number(std::to_string(v.ulVal));
    case kVtI8:
      return number(std::to_string(v.llVal));
    case kVtUi8:
      return number(std::to_string(v.ullVal));
    case kVtR4:
      if (!std::isfinite(v.fltVal)) {
        *hr = kDispEOverflow;
        return false;
      }
      return number(RealText(v.fltVal, 7));
    case kVtR8:
      if (!std::isfinite(v.dblVal)) {
        *hr = kDispEOverflow;
        return false;
      }
      return number(RealText(v.dblVal, 15));
    default: {
      int32_t i = 0;
      // kVtNull, for instance, lands here and is refused with the type mismatch that
      // VariantToInt32 stores in hr.
      if (!VariantToInt32(v, &i, hr)) return false;
      return number(std::to_string(i));
    }
  }
}

}  // namespace fw::plat
