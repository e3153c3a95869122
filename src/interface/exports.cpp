// The library's C exports: one per automation method (GetVersion as
// GetDllVersion) plus SelectSignerINS, all on the process-wide engine.
//
// String parameters are read-only NUL-terminated UTF-16 strings (null means
// empty); string results are automation strings that the caller frees with
// the library's SysFreeString.
#include <cstdint>
#include <type_traits>

#include "engine/capi_engine.h"
#include "engine/module_info.h"
#include "interface/door_guard.h"
#include "platform/ole/oleaut.h"

// C linkage exports the plain function name, so a caller can look it up without C++ mangling, and
// default visibility keeps the symbol exported even in a build that hides symbols. Two functions
// with C linkage cannot share a name, so variants with other parameters need names of their own,
// such as SelectSignerEx and SelectSignerEx2.
#define FW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The process-wide engine lives from library load to unload.
fw::CapiEngine gProcessEngine;

// CopyArg turns one export argument into what the engine method receives: a string becomes an
// owned Bstr, a number passes through. The match is on the exact type const char16_t*; a char16_t*
// would take the other branch and go on as a bare pointer, so string parameters of exports must
// keep the const.
template <typename T>
auto CopyArg(T v) {
  if constexpr (std::is_same_v<T, const char16_t*>) {
    // The copy is a temporary of the call expression in ExportCall, so it lives until the engine
    // method has returned and is freed then, also when the method throws.
    return fw::plat::Bstr::Copy(v);
  } else {
    return v;
  }
}

// ExportCall is the path of every export: it sets up the module state, checks the string lengths,
// copies the arguments, runs the method on the process-wide engine and converts the result for C.
// P is what the engine method declares and A what the export received, so the two are deduced
// separately. The compiler checks the number of arguments and that they convert, but not the order
// of two arguments of one type.
template <typename EngineRet, typename... P, typename... A>
auto ExportCall(EngineRet (fw::CapiEngine::*op)(P...), A... args) {
  // Declared first so that it covers the length check, the copies, the call and the conversion of
  // the result, and is undone last.
  fw::ModuleStateGuard guard;
  // The copies are made inside the lambda, so they happen only after the length check, and a
  // failed allocation in them is caught too. A string of 8388608 characters has its NUL at the
  // last index TooLong reads and passes; with one character more the engine method does not run,
  // and the export gives an empty string or 5005.
  EngineRet r = fw::GuardedCallWithArgs(
      gProcessEngine, [&] { return (gProcessEngine.*op)(CopyArg(args)...); }, args...);
  if constexpr (std::is_same_v<EngineRet, fw::plat::Bstr>) {
    // Ownership moves to the caller here. Without release, the destructor of r would free the
    // string that is being returned.
    return r.release();
  } else {
    // The number may come from the guard instead of the engine method: 5003 after an exception,
    // 5005 for an overlong string.
    return r;
  }
}

}  // namespace

// With no arguments the length check folds over an empty pack, which is false for a logical or, so
// the door can refuse a parameterless export only with 5003.
FW_EXPORT BSTR GetDllVersion() { return ExportCall(&fw::CapiEngine::GetVersion); }
// The guard writes its code into the one engine state behind all exports, so a refused call
// replaces the errorCode left there by an earlier one. For exports that return a string, that
// recorded code is what tells 5003 from 5005.
FW_EXPORT int32_t GetErrorCode() { return ExportCall(&fw::CapiEngine::GetErrorCode); }
FW_EXPORT BSTR GetErrorMsg() { return ExportCall(&fw::CapiEngine::GetErrorMsg); }
FW_EXPORT int32_t GetCapiErrorCode() { return ExportCall(&fw::CapiEngine::GetCapiErrorCode); }
FW_EXPORT BSTR GetCapiErrorMsg() { return ExportCall(&fw::CapiEngine::GetCapiErrorMsg); }
FW_EXPORT BSTR GetMacAddress() { return ExportCall(&fw::CapiEngine::GetMacAddress); }
FW_EXPORT BSTR GetOSName() { return ExportCall(&fw::CapiEngine::GetOSName); }
FW_EXPORT BSTR GetUserHomePath() { return ExportCall(&fw::CapiEngine::GetUserHomePath); }
FW_EXPORT BSTR RegReadHKCU(const char16_t* strName) {
  return ExportCall(&fw::CapiEngine::RegReadHKCU, strName);
}
FW_EXPORT int32_t RegWriteHKCUInt(const char16_t* strName, int32_t dw) {
  return ExportCall(&fw::CapiEngine::RegWriteHKCUInt, strName, dw);
}
// Both strings are measured before either is copied, and the check stops at the first overlong
// one.
FW_EXPORT int32_t RegWriteHKCUStr(const char16_t* strName, const char16_t* str) {
  return ExportCall(&fw::CapiEngine::RegWriteHKCUStr, strName, str);
}
FW_EXPORT BSTR RegReadHKLM(const char16_t* strName) {
  return ExportCall(&fw::CapiEngine::RegReadHKLM, strName);
}
// For a text of 5 characters TooLong reads six units, finds the NUL at index 5 and lets the call
// through. The text is then copied, while dwFlags goes on unchanged.
FW_EXPORT BSTR Hash(const char16_t* strPlainText, int32_t dwFlags) {
  return ExportCall(&fw::CapiEngine::Hash, strPlainText, dwFlags);
}
FW_EXPORT BSTR HashFile(const char16_t* strFileName, int32_t dwFlags) {
  return ExportCall(&fw::CapiEngine::HashFile, strFileName, dwFlags);
}
FW_EXPORT int32_t SetProviderName(const char16_t* strProviderName) {
  return ExportCall(&fw::CapiEngine::SetProviderName, strProviderName);
}
FW_EXPORT BSTR CreatePKCS10(const char16_t* commonName, int32_t keyBits, int32_t genKeyFlags) {
  return ExportCall(&fw::CapiEngine::CreatePKCS10, commonName, keyBits, genKeyFlags);
}
FW_EXPORT int32_t CreatePKCS10Pair(const char16_t* commonName, int32_t keyBits,
                                   int32_t genKeyFlags) {
  return ExportCall(&fw::CapiEngine::CreatePKCS10Pair, commonName, keyBits, genKeyFlags);
}
// Takes no arguments, so what it returns can depend only on state outside the call. That is why it
// has to run on the same engine as the exports called before it.
FW_EXPORT BSTR GetCsrForSign() { return ExportCall(&fw::CapiEngine::GetCsrForSign); }
FW_EXPORT BSTR GetCsrForEncrypt() { return ExportCall(&fw::CapiEngine::GetCsrForEncrypt); }
FW_EXPORT int32_t AcceptPKCS7(const char16_t* strPkcs7) {
  return ExportCall(&fw::CapiEngine::AcceptPKCS7, strPkcs7);
}
FW_EXPORT int32_t SetDefaultPfxFileName(const char16_t* strPrefix) {
  return ExportCall(&fw::CapiEngine::SetDefaultPfxFileName, strPrefix);
}
// The two bounds are handed on in this order without being compared here.
FW_EXPORT int32_t PresetPasswdLengthRange(int32_t min, int32_t max) {
  return ExportCall(&fw::CapiEngine::PresetPasswdLengthRange, min, max);
}
FW_EXPORT int32_t ChangePfxPasswd(const char16_t* strPfxPath, const char16_t* strPfxName,
                                  const char16_t* strOldPass, const char16_t* strNewPass,
                                  int32_t dwFlags) {
  return ExportCall(&fw::CapiEngine::ChangePfxPasswd, strPfxPath, strPfxName, strOldPass,
                    strNewPass, dwFlags);
}
// dwPort comes before dwFlags. Both are int32_t, so swapping them would still compile.
FW_EXPORT int32_t ChangePfxPasswdEx(const char16_t* strPfxPath, const char16_t* strPfxName,
                                    const char16_t* strOldPass, const char16_t* strNewPass,
                                    int32_t dwPort, int32_t dwFlags) {
  return ExportCall(&fw::CapiEngine::ChangePfxPasswdEx, strPfxPath, strPfxName, strOldPass,
                    strNewPass, dwPort, dwFlags);
}
FW_EXPORT int32_t QueryPfxInfo(const char16_t* strPfxPath, const char16_t* strPfxName,
                               const char16_t* strPasswd, int32_t dwFlags, int32_t dwKeyUsage) {
  return ExportCall(&fw::CapiEngine::QueryPfxInfo, strPfxPath, strPfxName, strPasswd, dwFlags,
                    dwKeyUsage);
}
FW_EXPORT int32_t ImportPfxToIE(const char16_t* strPfxPath, const char16_t* strPfxName,
                                const char16_t* strPasswd, int32_t dwFlags, int32_t dwKeyUsage) {
  return ExportCall(&fw::CapiEngine::ImportPfxToIE, strPfxPath, strPfxName, strPasswd, dwFlags,
                    dwKeyUsage);
}
FW_EXPORT BSTR GetImportedPfxFilePath() {
  return ExportCall(&fw::CapiEngine::GetImportedPfxFilePath);
}
FW_EXPORT BSTR GetImportedPfxFileName() {
  return ExportCall(&fw::CapiEngine::GetImportedPfxFileName);
}
// The path is the second string here, after the subject, whereas ImportPfxToIE takes the path
// first and a name second.
FW_EXPORT int32_t ExportPfxFromIE(const char16_t* strSubject, const char16_t* strPfxPath,
                                  const char16_t* strPassword, int32_t dwFlags,
                                  int32_t dwKeyUsage) {
  return ExportCall(&fw::CapiEngine::ExportPfxFromIE, strSubject, strPfxPath, strPassword, dwFlags,
                    dwKeyUsage);
}
FW_EXPORT BSTR ExportMobileFromPfx(const char16_t* strPfxPath, const char16_t* strPfxName,
                                   const char16_t* strPasswd, int32_t dwFlags, int32_t dwKeyUsage) {
  return ExportCall(&fw::CapiEngine::ExportMobileFromPfx, strPfxPath, strPfxName, strPasswd,
                    dwFlags, dwKeyUsage);
}
FW_EXPORT BSTR ExportMobileFromIE(const char16_t* strSubject, const char16_t* strPasswd,
                                  int32_t dwFlags, int32_t dwKeyUsage) {
  return ExportCall(&fw::CapiEngine::ExportMobileFromIE, strSubject, strPasswd, dwFlags,
                    dwKeyUsage);
}
FW_EXPORT BSTR GetExportedPfxFilePath() {
  return ExportCall(&fw::CapiEngine::GetExportedPfxFilePath);
}
FW_EXPORT BSTR GetExportedPfxFileName() {
  return ExportCall(&fw::CapiEngine::GetExportedPfxFileName);
}
FW_EXPORT int32_t SelectSigner(const char16_t* certFilter, int32_t dwFlags, int32_t dwKeyUsage) {
  return ExportCall(&fw::CapiEngine::SelectSigner, certFilter, dwFlags, dwKeyUsage);
}
FW_EXPORT int32_t SelectSignerEx(const char16_t* certFilter, const char16_t* strPfxPath,
                                 const char16_t* strPfxName, const char16_t* strPasswd,
                                 const char16_t* strCompareDate, int32_t dwFlags,
                                 int32_t dwKeyUsage) {
  return ExportCall(&fw::CapiEngine::SelectSignerEx, certFilter, strPfxPath, strPfxName, strPasswd,
                    strCompareDate, dwFlags, dwKeyUsage);
}
FW_EXPORT BSTR GetSignerPfxFilePath() { return ExportCall(&fw::CapiEngine::GetSignerPfxFilePath); }
FW_EXPORT BSTR GetSignerPfxFileName() { return ExportCall(&fw::CapiEngine::GetSignerPfxFileName); }
FW_EXPORT BSTR SignPkcs1(const char16_t* strContent, int32_t dwFlags) {
  return ExportCall(&fw::CapiEngine::SignPkcs1, strContent, dwFlags);
}
FW_EXPORT BSTR SignPkcs7(const char16_t* strContent, int32_t dwFlags) {
  return ExportCall(&fw::CapiEngine::SignPkcs7, strContent, dwFlags);
}
// dwPort stands where SelectSignerEx has strPasswd, so four strings instead of five are measured
// and copied.
FW_EXPORT int32_t SelectSignerEx2(const char16_t* certFilter, const char16_t* strPfxPath,
                                  const char16_t* strPfxName, int32_t dwPort,
                                  const char16_t* strCompareDate, int32_t dwFlags,
                                  int32_t dwKeyUsage) {
  return ExportCall(&fw::CapiEngine::SelectSignerEx2, certFilter, strPfxPath, strPfxName, dwPort,
                    strCompareDate, dwFlags, dwKeyUsage);
}
FW_EXPORT int32_t GetPortEx() { return ExportCall(&fw::CapiEngine::GetPortEx); }
FW_EXPORT BSTR GetCertB64() { return ExportCall(&fw::CapiEngine::GetCertB64); }
FW_EXPORT BSTR GetCertSubject() { return ExportCall(&fw::CapiEngine::GetCertSubject); }
FW_EXPORT BSTR GetCertSubjectCN() { return ExportCall(&fw::CapiEngine::GetCertSubjectCN); }
FW_EXPORT BSTR GetCertIssuer() { return ExportCall(&fw::CapiEngine::GetCertIssuer); }
FW_EXPORT BSTR GetCertSerial() { return ExportCall(&fw::CapiEngine::GetCertSerial); }
FW_EXPORT BSTR GetCertNotBefore() { return ExportCall(&fw::CapiEngine::GetCertNotBefore); }
FW_EXPORT BSTR GetCertNotAfter() { return ExportCall(&fw::CapiEngine::GetCertNotAfter); }
FW_EXPORT BSTR GetCertFinger() { return ExportCall(&fw::CapiEngine::GetCertFinger); }
FW_EXPORT int32_t GetCertKeyUsage() { return ExportCall(&fw::CapiEngine::GetCertKeyUsage); }
FW_EXPORT BSTR SymEncrypt(const char16_t* strPlainText, const char16_t* strPasswdHex,
                          int32_t iAlgorithm, int32_t dwFlags) {
  return ExportCall(&fw::CapiEngine::SymEncrypt, strPlainText, strPasswdHex, iAlgorithm, dwFlags);
}
FW_EXPORT BSTR SymDecrypt(const char16_t* strCipher, const char16_t* strPasswdHex,
                          int32_t iAlgorithm, int32_t dwFlags) {
  return ExportCall(&fw::CapiEngine::SymDecrypt, strCipher, strPasswdHex, iAlgorithm, dwFlags);
}
FW_EXPORT BSTR CertEncryptPkcs7(const char16_t* strPlainText, const char16_t* strCertB64,
                                int32_t iAlgorithm, int32_t dwFlags) {
  return ExportCall(&fw::CapiEngine::CertEncryptPkcs7, strPlainText, strCertB64, iAlgorithm,
                    dwFlags);
}
FW_EXPORT BSTR CertDecryptPkcs7(const char16_t* strCipher, int32_t dwFlags) {
  return ExportCall(&fw::CapiEngine::CertDecryptPkcs7, strCipher, dwFlags);
}
FW_EXPORT int32_t GetIECertCount() { return ExportCall(&fw::CapiEngine::GetIECertCount); }
// The index is not range-checked at this door; the engine method receives it as the caller gave
// it.
FW_EXPORT BSTR GetIECertSerial(int32_t dwIndex) {
  return ExportCall(&fw::CapiEngine::GetIECertSerial, dwIndex);
}
FW_EXPORT BSTR GetIECertCommonName(int32_t dwIndex) {
  return ExportCall(&fw::CapiEngine::GetIECertCommonName, dwIndex);
}
FW_EXPORT BSTR GetIECertSubject(int32_t dwIndex) {
  return ExportCall(&fw::CapiEngine::GetIECertSubject, dwIndex);
}
FW_EXPORT BSTR GetIECertIssuer(int32_t dwIndex) {
  return ExportCall(&fw::CapiEngine::GetIECertIssuer, dwIndex);
}
FW_EXPORT BSTR GetIECertNotBefore(int32_t dwIndex) {
  return ExportCall(&fw::CapiEngine::GetIECertNotBefore, dwIndex);
}
FW_EXPORT BSTR GetIECertNotAfter(int32_t dwIndex) {
  return ExportCall(&fw::CapiEngine::GetIECertNotAfter, dwIndex);
}
FW_EXPORT BSTR GetIECertFinger(int32_t dwIndex) {
  return ExportCall(&fw::CapiEngine::GetIECertFinger, dwIndex);
}
FW_EXPORT int32_t DeleteIECert(int32_t dwIndex) {
  return ExportCall(&fw::CapiEngine::DeleteIECert, dwIndex);
}

FW_EXPORT int32_t SelectSignerINS() { return ExportCall(&fw::CapiEngine::SelectSignerINS); }
