#include "interface/method_table.h"

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/operation_list.h"

namespace fw {
namespace {

template <typename T>
struct MethodTraits;
template <typename I, typename... P>
struct MethodTraits<HRESULT (FW_STDCALL I::*)(P...)> {
  using Interface = I;
  using Params = std::tuple<P...>;
  static constexpr size_t kInputs = sizeof...(P) - 1;  // the last one is Ret
  using Ret = std::remove_pointer_t<std::tuple_element_t<kInputs, Params>>;
};

// Holds one coerced argument for the length of the call.
template <typename T>
struct Arg;
// A string argument is the caller's own string for the length of the call
// (the method's frame makes the engine's copy); only another type is
// converted into a string of its own.
template <>
struct Arg<BSTR> {
  BSTR borrowed = nullptr;
  plat::Bstr value;
  bool From(const plat::Variant& v, HRESULT* hr) {
    if (v.vt == plat::kVtBstr && v.bstrVal != nullptr) {
      borrowed = v.bstrVal;
      return true;
    }
    return plat::VariantToBstr(v, &value, hr);
  }
  BSTR get() const { return borrowed != nullptr ? borrowed : value.get(); }
};
// A list stays the caller's variant; the method reads it.
template <>
struct Arg<plat::Variant> {
  const plat::Variant* value = nullptr;
  bool From(const plat::Variant& v, HRESULT*) {
    value = &v;
    return true;
  }
  plat::Variant get() const { return *value; }
};
template <>
struct Arg<int32_t> {
  int32_t value = 0;
  bool From(const plat::Variant& v, HRESULT* hr) { return plat::VariantToInt32(v, &value, hr); }
  int32_t get() const { return value; }
};

template <auto M, size_t... I>
HRESULT InvokeImpl(void* self, const plat::DispParams* p, plat::Variant* result, uint32_t* argErr,
                   std::index_sequence<I...>) {
  using T = MethodTraits<decltype(M)>;
  const uint32_t count = p == nullptr ? 0 : p->cArgs;
  if (p != nullptr && p->cNamedArgs != 0) return plat::kDispENoNamedArgs;
  if (count != T::kInputs) return plat::kDispEBadParamCount;
  std::tuple<Arg<std::tuple_element_t<I, typename T::Params>>...> args;
  HRESULT hr = plat::kSOk;
  // Automation passes the arguments last one first.
  bool ok = true;
  auto convert = [&](auto& holder, size_t index) {
    if (!ok) return;
    const size_t slot = T::kInputs - 1 - index;
    if (!holder.From(p->rgvarg[slot], &hr)) {
      ok = false;
      if (argErr != nullptr) *argErr = static_cast<uint32_t>(slot);
    }
  };
  (convert(std::get<I>(args), I), ...);
  (void)convert;
  if (!ok) return hr;
  typename T::Ret ret{};
  auto* obj = static_cast<typename T::Interface*>(self);
  hr = (obj->*M)(std::get<I>(args).get()..., &ret);
  if constexpr (std::is_same_v<typename T::Ret, plat::Variant>) {
    if (result != nullptr) {
      plat::VariantClear(result);
      *result = ret;
    } else {
      plat::VariantClear(&ret);
    }
  } else if constexpr (std::is_same_v<typename T::Ret, BSTR>) {
    if (result != nullptr) {
      plat::VariantClear(result);
      result->vt = plat::kVtBstr;
      result->bstrVal = ret;
    } else {
      plat::SysFreeString(ret);
    }
  } else {
    if (result != nullptr) {
      plat::VariantClear(result);
      result->vt = plat::kVtI4;
      result->lVal = ret;
    }
  }
  return hr;
}

template <auto M>
HRESULT Invoke(void* obj, const plat::DispParams* p, plat::Variant* result, uint32_t* argErr) {
  using T = MethodTraits<decltype(M)>;
  return InvokeImpl<M>(obj, p, result, argErr, std::make_index_sequence<T::kInputs>{});
}

#define FW_METHOD_ROW(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, COM_PARAMS, \
                      C_PARAMS, ARGS, PARAM_NAMES, KINDS, ...)                                   \
  {DISPID,                                                                                       \
   #NAME,                                                                                        \
   {FW_UNPAREN PARAM_NAMES},                                                                     \
   KINDS,                                                                                        \
   std::is_same_v<ENGINE_RET, plat::Bstr>,                                                       \
   std::is_same_v<ENGINE_RET, std::vector<plat::Bstr>>,                                          \
   &Invoke<&IFACE::NAME>},

const std::vector<MethodInfo>& Table() {
  static const std::vector<MethodInfo> table = {FW_INTERFACE_IFWCapi2(FW_METHOD_ROW)};
  return table;
}

const std::vector<MethodInfo>& BatchTable() {
  static const std::vector<MethodInfo> table = {FW_INTERFACE_IFWBatchSign(FW_METHOD_ROW)};
  return table;
}

#undef FW_METHOD_ROW

}  // namespace

bool AutomationNameEquals(std::u16string_view a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i];
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended into an
    // unrelated UTF-16 value.
    char16_t y = static_cast<unsigned char>(b[i]);
    // Folds only A to Z, independent of locale: "GETVERSION" matches "GetVersion", while accented
    // letters must match exactly.
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

std::span<const MethodInfo> Methods() { return Table(); }

std::span<const MethodInfo> BatchMethods() { return BatchTable(); }

const MethodInfo* FindMethodByName(std::u16string_view name, std::span<const MethodInfo> in) {
  for (const auto& m : in) {
    if (AutomationNameEquals(name, m.name)) return &m;
  }
  return nullptr;
}

const MethodInfo* FindMethodByName(std::u16string_view name) {
  return FindMethodByName(name, Methods());
}

const MethodInfo* FindMethodById(plat::DispId id, std::span<const MethodInfo> in) {
  for (const auto& m : in) {
    if (m.dispid == id) return &m;
  }
  return nullptr;
}

const MethodInfo* FindMethodById(plat::DispId id) { return FindMethodById(id, Methods()); }

std::vector<std::string> OperationExportNames() {
#define FW_EXPORT_NAME(IFACE, DISPID, NAME, EXPORT, ...) #EXPORT,
  return {FW_C_EXPORTS(FW_EXPORT_NAME) FW_LIST_EXPORTS(FW_EXPORT_NAME)};
#undef FW_EXPORT_NAME
}

}  // namespace fw
