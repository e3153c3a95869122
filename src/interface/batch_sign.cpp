#include "interface/batch_sign.h"

#include <string>

#include "platform/core/codepage.h"

namespace fw {
namespace {

using plat::SafeArray;
using plat::SafeArrayAccessData;
using plat::SafeArrayGetDim;
using plat::SafeArrayGetLBound;
using plat::SafeArrayGetUBound;
using plat::SafeArrayUnaccessData;
using plat::Variant;

// TextOf copies one element as a text: a string up to its first NUL, any
// other value as automation turns it into a string.
bool TextOf(const Variant& v, plat::Bstr* out) {
  if (v.vt == plat::kVtBstr) {
    *out = plat::Bstr::Copy(v.bstrVal);
    return true;
  }
  plat::Bstr coerced;
  HRESULT hr = plat::kSOk;
  if (!plat::VariantToBstr(v, &coerced, &hr)) return false;
  *out = plat::Bstr::Copy(coerced.get());
  return true;
}

void ReadSafeArray(plat::SafeArray* psa, uint16_t elementVt, BatchTexts* out) {
  if (psa == nullptr || SafeArrayGetDim(psa) != 1 ||
      (elementVt != plat::kVtBstr && elementVt != plat::kVtVariant)) {
    out->isList = false;
    return;
  }
  out->count = psa->rgsabound[0].cElements;
  void* data = nullptr;
  if (SafeArrayAccessData(psa, &data) != plat::kSOk) {
    out->isList = false;
    return;
  }
  const size_t n = out->count < kBatchReadLimit ? out->count : kBatchReadLimit;
  for (size_t i = 0; i < n; ++i) {
    plat::Bstr text;
    if (elementVt == plat::kVtBstr) {
      text = plat::Bstr::Copy(static_cast<BSTR*>(data)[i]);
    } else if (!TextOf(static_cast<Variant*>(data)[i], &text)) {
      out->badElement = static_cast<int32_t>(i);
      break;
    }
    out->texts.push_back(std::move(text));
  }
  SafeArrayUnaccessData(psa);
}

// Property reads one property of a script object by name.
bool Property(plat::IDispatch* d, const std::string& name, Variant* value) {
  std::u16string wide = plat::Utf8ToWide(name);
  OLECHAR* names[] = {wide.data()};
  plat::DispId id = plat::kDispIdUnknown;
  if (d->GetIDsOfNames(plat::kIidNull, names, 1, 0x409, &id) != plat::kSOk) return false;
  plat::DispParams none;
  return d->Invoke(id, plat::kIidNull, 0x409, plat::kDispatchPropertyGet, &none, value, nullptr,
                   nullptr) == plat::kSOk;
}

void ReadScriptArray(plat::IDispatch* d, BatchTexts* out) {
  Variant length;
  int32_t n = 0;
  HRESULT hr = plat::kSOk;
  if (d == nullptr || !Property(d, "length", &length) || !plat::VariantToInt32(length, &n, &hr) ||
      n < 0) {
    plat::VariantClear(&length);
    out->isList = false;
    return;
  }
  plat::VariantClear(&length);
  out->count = static_cast<size_t>(n);
  const size_t read = out->count < kBatchReadLimit ? out->count : kBatchReadLimit;
  for (size_t i = 0; i < read; ++i) {
    Variant item;
    plat::Bstr text;
    const bool ok = Property(d, std::to_string(i), &item) && TextOf(item, &text);
    plat::VariantClear(&item);
    if (!ok) {
      out->badElement = static_cast<int32_t>(i);
      break;
    }
    out->texts.push_back(std::move(text));
  }
}

}  // namespace

BatchTexts ReadBatchTexts(const Variant& texts) {
  BatchTexts out;
  const Variant* v = &texts;
  if (v->vt == (plat::kVtVariant | plat::kVtByRef) && v->pvarVal != nullptr) v = v->pvarVal;
  const bool byRef = (v->vt & plat::kVtByRef) != 0;
  const uint16_t vt = static_cast<uint16_t>(v->vt & ~plat::kVtByRef);
  if ((vt & plat::kVtArray) != 0) {
    plat::SafeArray* psa = byRef ? (v->pparray != nullptr ? *v->pparray : nullptr) : v->parray;
    ReadSafeArray(psa, static_cast<uint16_t>(vt & ~plat::kVtArray), &out);
  } else if (vt == plat::kVtDispatch) {
    plat::IDispatch* d = byRef ? (v->ppdispVal != nullptr ? *v->ppdispVal : nullptr) : v->pdispVal;
    ReadScriptArray(d, &out);
  } else {
    out.isList = false;
  }
  return out;
}

void PutStringArray(std::vector<plat::Bstr> items, Variant* out) {
  if (out == nullptr) return;
  plat::VariantClear(out);
  plat::SafeArray* psa =
      SafeArrayCreateVector(plat::kVtBstr, 0, static_cast<uint32_t>(items.size()));
  if (psa == nullptr) return;
  void* data = nullptr;
  if (plat::SafeArrayAccessData(psa, &data) == plat::kSOk) {
    for (size_t i = 0; i < items.size(); ++i) static_cast<BSTR*>(data)[i] = items[i].release();
    plat::SafeArrayUnaccessData(psa);
  }
  out->vt = plat::kVtArray | plat::kVtBstr;
  out->parray = psa;
}

}  // namespace fw
