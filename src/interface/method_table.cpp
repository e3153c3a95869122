/*
 * Turns late-bound calls into typed calls on the interface and generates the library's export list
 * from the same data. A lookup by name or identifier yields a table entry, whose invoker checks
 * the argument count, coerces the variants, calls the method and packs its result into a variant.
 * The invokers are templates instantiated per method, so argument and result types come from the
 * interface declaration, while names and kind letters are kept by hand. The table is built once
 * and not changed afterwards, so entries can be handed out by pointer.
 */
#include "interface/method_table.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace fw {
namespace {

// Left undefined, so a table entry naming anything but an IFWCapi2 method that returns HRESULT
// fails to compile.
template <typename T>
struct MethodTraits;
template <typename... P>
struct MethodTraits<HRESULT (IFWCapi2::*)(P...)> {
  using Params = std::tuple<P...>;
  // RegWriteHKCUInt(BSTR, int32_t, int32_t*) gives kInputs = 2, and Ret becomes int32_t, the type
  // the last pointer points to. The method must have at least that one result parameter.
  static constexpr size_t kInputs = sizeof...(P) - 1;  // the last one is Ret
  using Ret = std::remove_pointer_t<std::tuple_element_t<kInputs, Params>>;
};

// Holds one coerced argument for the length of the call.
template <typename T>
struct Arg;
// The converted string lives in this holder, so the BSTR from get() is only good while the holder
// exists. Only BSTR and int32_t have a specialization; an input of another type does not compile
// until one is added.
template <>
struct Arg<BSTR> {
  plat::Bstr value;
  bool From(const plat::Variant& v, HRESULT* hr) { return plat::VariantToBstr(v, &value, hr); }
  BSTR get() const { return value.get(); }
};
template <>
struct Arg<int32_t> {
  int32_t value = 0;
  bool From(const plat::Variant& v, HRESULT* hr) { return plat::VariantToInt32(v, &value, hr); }
  int32_t get() const { return value; }
};

template <auto M, size_t... I>
HRESULT InvokeImpl(IFWCapi2* obj, const plat::DispParams* p, plat::Variant* result,
                   uint32_t* argErr, std::index_sequence<I...>) {
  using T = MethodTraits<decltype(M)>;
  // A null parameter block counts as no arguments, which suits methods without inputs; for the
  // others the count check below rejects it before rgvarg is read.
  const uint32_t count = p == nullptr ? 0 : p->cArgs;
  if (p != nullptr && p->cNamedArgs != 0) return plat::kDispENoNamedArgs;
  // The count must match exactly, since there are no optional parameters or defaults.
  if (count != T::kInputs) return plat::kDispEBadParamCount;
  std::tuple<Arg<std::tuple_element_t<I, typename T::Params>>...> args;
  HRESULT hr = plat::kSOk;
  // Automation passes the arguments last one first.
  bool ok = true;
  // Maps a declared position to its place in the reversed array. For SymEncrypt with four inputs,
  // strPlainText (index 0) is read from slot 3 and dwFlags (index 3) from slot 0. The fold below
  // runs left to right, so the first failure in declaration order is the one reported and later
  // arguments are left unconverted.
  auto convert = [&](auto& holder, size_t index) {
    if (!ok) return;
    const size_t slot = T::kInputs - 1 - index;
    if (!holder.From(p->rgvarg[slot], &hr)) {
      ok = false;
      // Reports the slot in rgvarg, not the declared position: a bad strPasswdHex in SymEncrypt,
      // index 1, is reported as 2.
      if (argErr != nullptr) *argErr = static_cast<uint32_t>(slot);
    }
  };
  (convert(std::get<I>(args), I), ...);
  (void)convert;
  if (!ok) return hr;
  // Starts as null or 0, so a method that returns without setting its result still leaves a
  // defined value to store or free.
  typename T::Ret ret{};
  hr = (obj->*M)(std::get<I>(args).get()..., &ret);
  // Chosen at compile time, because ret is a string in one branch and an integer in the other.
  // Either way the result is stored without looking at hr, so a failing method's value is passed
  // on too.
  if constexpr (std::is_same_v<typename T::Ret, BSTR>) {
    if (result != nullptr) {
      // Clearing releases what the variant held, so the caller must pass an initialized one. The
      // string is then handed over without a copy, and the caller's own clear frees it.
      plat::VariantClear(result);
      result->vt = plat::kVtBstr;
      result->bstrVal = ret;
    } else {
      // The caller wants no result, so nobody else would free the string.
      SysFreeString(ret);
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

// Gives every method the same plain function signature, so the table can store them all as
// MethodInvoker, and expands the input count into the index pack.
template <auto M>
HRESULT Invoke(IFWCapi2* obj, const plat::DispParams* p, plat::Variant* result, uint32_t* argErr) {
  using T = MethodTraits<decltype(M)>;
  return InvokeImpl<M>(obj, p, result, argErr, std::make_index_sequence<T::kInputs>{});
}

// Built on first use and kept for the life of the program. The compiler ties only the invoker to
// the interface: for each entry the number of names, the length of the kind string and the
// method's input count must agree, and the flag must be true exactly when Ret is a BSTR. New
// entries belong at their place in ascending identifier order.
const std::vector<MethodInfo>& Table() {
  static const std::vector<MethodInfo> table = {
      {1, "GetVersion", {}, "", true, &Invoke<&IFWCapi2::GetVersion>},
      {2, "GetErrorCode", {}, "", false, &Invoke<&IFWCapi2::GetErrorCode>},
      {3, "GetErrorMsg", {}, "", true, &Invoke<&IFWCapi2::GetErrorMsg>},
      {4, "GetCapiErrorCode", {}, "", false, &Invoke<&IFWCapi2::GetCapiErrorCode>},
      {5, "GetCapiErrorMsg", {}, "", true, &Invoke<&IFWCapi2::GetCapiErrorMsg>},
      {6, "GetMacAddress", {}, "", true, &Invoke<&IFWCapi2::GetMacAddress>},
      {7, "GetOSName", {}, "", true, &Invoke<&IFWCapi2::GetOSName>},
      {8, "GetUserHomePath", {}, "", true, &Invoke<&IFWCapi2::GetUserHomePath>},
      {20, "RegReadHKCU", {"strName"}, "S", true, &Invoke<&IFWCapi2::RegReadHKCU>},
      {21, "RegWriteHKCUInt", {"strName", "dw"}, "SI", false, &Invoke<&IFWCapi2::RegWriteHKCUInt>},
      {22, "RegWriteHKCUStr", {"strName", "str"}, "SS", false, &Invoke<&IFWCapi2::RegWriteHKCUStr>},
      {23, "RegReadHKLM", {"strName"}, "S", true, &Invoke<&IFWCapi2::RegReadHKLM>},
      {30, "Hash", {"strPlainText", "dwFlags"}, "SI", true, &Invoke<&IFWCapi2::Hash>},
      {31, "HashFile", {"strFileName", "dwFlags"}, "SI", true, &Invoke<&IFWCapi2::HashFile>},
      {40, "SetProviderName", {"strProviderName"}, "S", false, &Invoke<&IFWCapi2::SetProviderName>},
      {41,
       "CreatePKCS10",
       {"commonName", "keyBits", "genKeyFlags"},
       "SII",
       true,
       &Invoke<&IFWCapi2::CreatePKCS10>},
      {42,
       "CreatePKCS10Pair",
       {"commonName", "keyBits", "genKeyFlags"},
       "SII",
       false,
       &Invoke<&IFWCapi2::CreatePKCS10Pair>},
      {43, "GetCsrForSign", {}, "", true, &Invoke<&IFWCapi2::GetCsrForSign>},
      {44, "GetCsrForEncrypt", {}, "", true, &Invoke<&IFWCapi2::GetCsrForEncrypt>},
      {45, "AcceptPKCS7", {"strPkcs7"}, "S", false, &Invoke<&IFWCapi2::AcceptPKCS7>},
      {50,
       "SetDefaultPfxFileName",
       {"strPrefix"},
       "S",
       false,
       &Invoke<&IFWCapi2::SetDefaultPfxFileName>},
      {51,
       "PresetPasswdLengthRange",
       {"min", "max"},
       "II",
       false,
       &Invoke<&IFWCapi2::PresetPasswdLengthRange>},
      {52,
       "ChangePfxPasswd",
       {"strPfxPath", "strPfxName", "strOldPass", "strNewPass", "dwFlags"},
       "SSSSI",
       false,
       &Invoke<&IFWCapi2::ChangePfxPasswd>},
      {53,
       "ChangePfxPasswdEx",
       {"strPfxPath", "strPfxName", "strOldPass", "strNewPass", "dwPort", "dwFlags"},
       "SSSSII",
       false,
       &Invoke<&IFWCapi2::ChangePfxPasswdEx>},
      {54,
       "QueryPfxInfo",
       {"strPfxPath", "strPfxName", "strPasswd", "dwFlags", "dwKeyUsage"},
       "SSSII",
       false,
       &Invoke<&IFWCapi2::QueryPfxInfo>},
      {55,
       "ImportPfxToIE",
       {"strPfxPath", "strPfxName", "strPasswd", "dwFlags", "dwKeyUsage"},
       "SSSII",
       false,
       &Invoke<&IFWCapi2::ImportPfxToIE>},
      {56, "GetImportedPfxFilePath", {}, "", true, &Invoke<&IFWCapi2::GetImportedPfxFilePath>},
      {57, "GetImportedPfxFileName", {}, "", true, &Invoke<&IFWCapi2::GetImportedPfxFileName>},
      {60,
       "ExportPfxFromIE",
       {"strSubject", "strPfxPath", "strPassword", "dwFlags", "dwKeyUsage"},
       "SSSII",
       false,
       &Invoke<&IFWCapi2::ExportPfxFromIE>},
      {61,
       "ExportMobileFromPfx",
       {"strPfxPath", "strPfxName", "strPasswd", "dwFlags", "dwKeyUsage"},
       "SSSII",
       true,
       &Invoke<&IFWCapi2::ExportMobileFromPfx>},
      {62,
       "ExportMobileFromIE",
       {"strSubject", "strPasswd", "dwFlags", "dwKeyUsage"},
       "SSII",
       true,
       &Invoke<&IFWCapi2::ExportMobileFromIE>},
      {63, "GetExportedPfxFilePath", {}, "", true, &Invoke<&IFWCapi2::GetExportedPfxFilePath>},
      {64, "GetExportedPfxFileName", {}, "", true, &Invoke<&IFWCapi2::GetExportedPfxFileName>},
      {70,
       "SelectSigner",
       {"certFilter", "dwFlags", "dwKeyUsage"},
       "SII",
       false,
       &Invoke<&IFWCapi2::SelectSigner>},
      {71,
       "SelectSignerEx",
       {"certFilter", "strPfxPath", "strPfxName", "strPasswd", "strCompareDate", "dwFlags",
        "dwKeyUsage"},
       "SSSSSII",
       false,
       &Invoke<&IFWCapi2::SelectSignerEx>},
      {72, "GetSignerPfxFilePath", {}, "", true, &Invoke<&IFWCapi2::GetSignerPfxFilePath>},
      {73, "GetSignerPfxFileName", {}, "", true, &Invoke<&IFWCapi2::GetSignerPfxFileName>},
      {74, "SignPkcs1", {"strContent", "dwFlags"}, "SI", true, &Invoke<&IFWCapi2::SignPkcs1>},
      {75, "SignPkcs7", {"strContent", "dwFlags"}, "SI", true, &Invoke<&IFWCapi2::SignPkcs7>},
      {76,
       "SelectSignerEx2",
       {"certFilter", "strPfxPath", "strPfxName", "dwPort", "strCompareDate", "dwFlags",
        "dwKeyUsage"},
       "SSSISII",
       false,
       &Invoke<&IFWCapi2::SelectSignerEx2>},
      {77, "GetPortEx", {}, "", false, &Invoke<&IFWCapi2::GetPortEx>},
      {80, "GetCertB64", {}, "", true, &Invoke<&IFWCapi2::GetCertB64>},
      {81, "GetCertSubject", {}, "", true, &Invoke<&IFWCapi2::GetCertSubject>},
      {82, "GetCertSubjectCN", {}, "", true, &Invoke<&IFWCapi2::GetCertSubjectCN>},
      {83, "GetCertIssuer", {}, "", true, &Invoke<&IFWCapi2::GetCertIssuer>},
      {84, "GetCertSerial", {}, "", true, &Invoke<&IFWCapi2::GetCertSerial>},
      {85, "GetCertNotBefore", {}, "", true, &Invoke<&IFWCapi2::GetCertNotBefore>},
      {86, "GetCertNotAfter", {}, "", true, &Invoke<&IFWCapi2::GetCertNotAfter>},
      {87, "GetCertFinger", {}, "", true, &Invoke<&IFWCapi2::GetCertFinger>},
      {88, "GetCertKeyUsage", {}, "", false, &Invoke<&IFWCapi2::GetCertKeyUsage>},
      {90,
       "SymEncrypt",
       {"strPlainText", "strPasswdHex", "iAlgorithm", "dwFlags"},
       "SSII",
       true,
       &Invoke<&IFWCapi2::SymEncrypt>},
      {91,
       "SymDecrypt",
       {"strCipher", "strPasswdHex", "iAlgorithm", "dwFlags"},
       "SSII",
       true,
       &Invoke<&IFWCapi2::SymDecrypt>},
      {92,
       "CertEncryptPkcs7",
       {"strPlainText", "strCertB64", "iAlgorithm", "dwFlags"},
       "SSII",
       true,
       &Invoke<&IFWCapi2::CertEncryptPkcs7>},
      {93,
       "CertDecryptPkcs7",
       {"strCipher", "dwFlags"},
       "SI",
       true,
       &Invoke<&IFWCapi2::CertDecryptPkcs7>},
      {101, "GetIECertCount", {}, "", false, &Invoke<&IFWCapi2::GetIECertCount>},
      {102, "GetIECertSerial", {"dwIndex"}, "I", true, &Invoke<&IFWCapi2::GetIECertSerial>},
      {103, "GetIECertCommonName", {"dwIndex"}, "I", true, &Invoke<&IFWCapi2::GetIECertCommonName>},
      {104, "GetIECertSubject", {"dwIndex"}, "I", true, &Invoke<&IFWCapi2::GetIECertSubject>},
      {105, "GetIECertIssuer", {"dwIndex"}, "I", true, &Invoke<&IFWCapi2::GetIECertIssuer>},
      {106, "GetIECertNotBefore", {"dwIndex"}, "I", true, &Invoke<&IFWCapi2::GetIECertNotBefore>},
      {107, "GetIECertNotAfter", {"dwIndex"}, "I", true, &Invoke<&IFWCapi2::GetIECertNotAfter>},
      {108, "GetIECertFinger", {"dwIndex"}, "I", true, &Invoke<&IFWCapi2::GetIECertFinger>},
      {109, "DeleteIECert", {"dwIndex"}, "I", false, &Invoke<&IFWCapi2::DeleteIECert>},
  };
  return table;
}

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

const MethodInfo* FindMethodByName(std::u16string_view name) {
  for (const auto& m : Table()) {
    if (AutomationNameEquals(name, m.name)) return &m;
  }
  return nullptr;
}

// Scans rather than indexes because the identifiers have gaps: 9 to 19, for instance, belong to no
// method and give null.
const MethodInfo* FindMethodById(plat::DispId id) {
  for (const auto& m : Table()) {
    if (m.dispid == id) return &m;
  }
  return nullptr;
}

// Yields 64 names in table order, 63 from the methods and one added; sorting is left to the
// caller. The string_view makes the comparison look at the text instead of the pointers.
std::vector<std::string> OperationExportNames() {
  std::vector<std::string> names;
  for (const auto& m : Table()) {
    names.emplace_back(std::string_view(m.name) == "GetVersion" ? "GetDllVersion" : m.name);
  }
  names.emplace_back("SelectSignerINS");
  return names;
}

// Ordinals are handed out by a running counter, so they depend on the full set of names. Adding or
// renaming an export moves the ordinal of those sorted after it, which breaks clients that import
// by number.
std::string ModuleDefinition() {
  std::string def = "LIBRARY \"FenwickATLv2.DLL\"\r\n\r\nEXPORTS\r\n";
  int ordinal = 1;
  auto add = [&](const std::string& name, bool isPrivate) {
    // Ample for the present names, all under 30 characters; a line that did not fit would be cut,
    // losing its line end.
    char line[128];
    std::snprintf(line, sizeof line, "\t%s\t@%d%s\r\n", name.c_str(), ordinal++,
                  isPrivate ? " PRIVATE" : "");
    def += line;
  };
  // PRIVATE keeps these entries out of the import library; COM and the registration tools find
  // them by name at run time.
  for (const char* entry :
       {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}) {
    add(entry, true);
  }
  std::vector<std::string> names = OperationExportNames();
  // AcceptPKCS7 thus gets ordinal 5, and GetIECertCount precedes GetImportedPfxFileName because
  // 'E' sorts before 'm'.
  std::sort(names.begin(), names.end());  // byte order: upper case before lower case
  for (const auto& n : names) add(n, false);
  return def;
}

}  // namespace fw
