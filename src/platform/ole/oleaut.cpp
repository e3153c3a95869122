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

namespace {

// The byte length lives in the four bytes before the string; the block is
// allocated with malloc so that any caller of SysFreeString can release it.
constexpr size_t kHeader = sizeof(uint32_t);

uint32_t* HeaderOf(BSTR s) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - kHeader);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BSTR SysAllocStringLen(const OLECHAR* psz, uint32_t len) {
  if (len > (std::numeric_limits<uint32_t>::max() - kHeader - sizeof(OLECHAR)) / sizeof(OLECHAR)) {
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(len) * sizeof(OLECHAR);
  void* block = std::malloc(kHeader + bytes + sizeof(OLECHAR));
  if (block == nullptr) return nullptr;
  auto* header = static_cast<uint32_t*>(block);
  *header = static_cast<uint32_t>(bytes);
  BSTR s = reinterpret_cast<BSTR>(static_cast<char*>(block) + kHeader);
  if (psz != nullptr) {
    std::memcpy(s, psz, bytes);
  } else {
    std::memset(s, 0, bytes);
  }
  s[len] = u'\0';
  return s;
}

__attribute__((visibility("default"))) BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  uint32_t n = 0;
  while (psz[n] != u'\0') ++n;
  return SysAllocStringLen(psz, n);
}

__attribute__((visibility("default"))) uint32_t SysStringLen(BSTR bstr) {
  return bstr == nullptr ? 0 : *HeaderOf(bstr) / sizeof(OLECHAR);
}

__attribute__((visibility("default"))) uint32_t SysStringByteLen(BSTR bstr) {
  return bstr == nullptr ? 0 : *HeaderOf(bstr);
}

__attribute__((visibility("default"))) void SysFreeString(BSTR bstr) {
  if (bstr == nullptr) return;
  // Argument copies may hold passwords: the block is wiped before it is
  // released, whoever frees it.
  uint32_t* header = HeaderOf(bstr);
  const size_t bytes = kHeader + *header + sizeof(OLECHAR);
  fw::SecureZero(header, bytes);
  std::free(header);
}

__attribute__((visibility("default"))) SafeArray* SafeArrayCreateVector(uint16_t vt, int32_t lbound,
                                                                        uint32_t count) {
  using fw::plat::Variant;
  if (vt != fw::plat::kVtBstr && vt != fw::plat::kVtVariant) return nullptr;
  const size_t element = vt == fw::plat::kVtBstr ? sizeof(BSTR) : sizeof(Variant);
  if (count > std::numeric_limits<uint32_t>::max() / element) return nullptr;
  // The element type lives in the four bytes before the header, as
  // automation keeps it for an array made with one.
  void* block = std::calloc(1, sizeof(uint32_t) * 2 + sizeof(SafeArray));
  if (block == nullptr) return nullptr;
  auto* psa = reinterpret_cast<SafeArray*>(static_cast<char*>(block) + sizeof(uint32_t) * 2);
  reinterpret_cast<uint32_t*>(block)[1] = vt;
  psa->cDims = 1;
  psa->fFeatures = static_cast<uint16_t>(
      fw::plat::kFadfHaveVartype |
      (vt == fw::plat::kVtBstr ? fw::plat::kFadfBstr : fw::plat::kFadfVariant));
  psa->cbElements = static_cast<uint32_t>(element);
  psa->rgsabound[0] = {count, lbound};
  if (count > 0) {
    psa->pvData = std::calloc(count, element);
    if (psa->pvData == nullptr) {
      std::free(block);
      return nullptr;
    }
  }
  return psa;
}

__attribute__((visibility("default"))) HRESULT SafeArrayDestroy(SafeArray* psa) {
  if (psa == nullptr) return fw::plat::kSOk;
  if (psa->cLocks != 0) return fw::plat::kDispEArrayIsLocked;
  const uint32_t n = psa->rgsabound[0].cElements;
  if ((psa->fFeatures & fw::plat::kFadfBstr) != 0) {
    auto* items = static_cast<BSTR*>(psa->pvData);
    for (uint32_t i = 0; items != nullptr && i < n; ++i) SysFreeString(items[i]);
  } else if ((psa->fFeatures & fw::plat::kFadfVariant) != 0) {
    auto* items = static_cast<fw::plat::Variant*>(psa->pvData);
    for (uint32_t i = 0; items != nullptr && i < n; ++i) fw::plat::VariantClear(&items[i]);
  }
  std::free(psa->pvData);
  std::free(reinterpret_cast<char*>(psa) - sizeof(uint32_t) * 2);
  return fw::plat::kSOk;
}

__attribute__((visibility("default"))) uint32_t SafeArrayGetDim(SafeArray* psa) {
  return psa == nullptr ? 0 : psa->cDims;
}

__attribute__((visibility("default"))) HRESULT SafeArrayGetLBound(SafeArray* psa, uint32_t dim,
                                                                  int32_t* lbound) {
  if (psa == nullptr || lbound == nullptr) return fw::plat::kEInvalidArg;
  if (dim != 1 || psa->cDims != 1) return fw::plat::kDispEBadIndexArray;
  *lbound = psa->rgsabound[0].lLbound;
  return fw::plat::kSOk;
}

__attribute__((visibility("default"))) HRESULT SafeArrayGetUBound(SafeArray* psa, uint32_t dim,
                                                                  int32_t* ubound) {
  if (psa == nullptr || ubound == nullptr) return fw::plat::kEInvalidArg;
  if (dim != 1 || psa->cDims != 1) return fw::plat::kDispEBadIndexArray;
  *ubound = static_cast<int32_t>(static_cast<int64_t>(psa->rgsabound[0].lLbound) +
                                 psa->rgsabound[0].cElements - 1);
  return fw::plat::kSOk;
}

__attribute__((visibility("default"))) HRESULT SafeArrayGetVartype(SafeArray* psa, uint16_t* vt) {
  if (psa == nullptr || vt == nullptr) return fw::plat::kEInvalidArg;
  if ((psa->fFeatures & fw::plat::kFadfHaveVartype) == 0) return fw::plat::kEInvalidArg;
  *vt = static_cast<uint16_t>(reinterpret_cast<uint32_t*>(psa)[-1]);
  return fw::plat::kSOk;
}

__attribute__((visibility("default"))) HRESULT SafeArrayAccessData(SafeArray* psa, void** data) {
  if (psa == nullptr || data == nullptr) return fw::plat::kEInvalidArg;
  ++psa->cLocks;
  *data = psa->pvData;
  return fw::plat::kSOk;
}

__attribute__((visibility("default"))) HRESULT SafeArrayUnaccessData(SafeArray* psa) {
  if (psa == nullptr) return fw::plat::kEInvalidArg;
  if (psa->cLocks == 0) return fw::plat::kEUnexpected;
  --psa->cLocks;
  return fw::plat::kSOk;
}

}  // extern "C"

namespace fw::plat {

Bstr Bstr::FromWide(std::u16string_view s) {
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
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
  std::string text(buf, r.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

}  // namespace

bool VariantToInt32(const Variant& in, int32_t* out, HRESULT* hr) {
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
      if (a == std::string::npos) {
        *hr = kDispETypeMismatch;
        return false;
      }
      s = s.substr(a, b - a + 1);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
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
      if (!VariantToInt32(v, &i, hr)) return false;
      return number(std::to_string(i));
    }
  }
}

}  // namespace fw::plat
