// IFWCapi2: the dual automation interface of the control, 63 methods in
// the order of their dispatch identifiers (the virtual table follows the
// seven IUnknown and IDispatch slots in that order).
#pragma once

#include <cstdint>

#include "platform/ole/com.h"
#include "platform/ole/oleaut.h"

namespace fw {

// {9C4B81F3-27AE-4D06-8E5C-B3E0471A9C62}
inline constexpr plat::Iid kIidIFWCapi2 = {
    0x9C4B81F3, 0x27AE, 0x4D06, {0x8E, 0x5C, 0xB3, 0xE0, 0x47, 0x1A, 0x9C, 0x62}};

// The order of declaration is a binary contract: callers bound through the virtual table reach a
// method by its slot, so inserting, removing or reordering one sends them to the wrong function.
// Slots have no gaps but dispatch identifiers do: RegReadHKCU is the ninth method, at zero-based
// slot 15 (7 + 8), yet its identifier is 20. A signature changed here also needs its names, kinds
// and result flag changed by hand in the method table.
class IFWCapi2 : public plat::IDispatch {
 public:
  // As in every method here, the last parameter is the result and the ones before it are inputs;
  // the invoker template relies on that split. A string handed back in Ret belongs to the caller,
  // who frees it with SysFreeString.
  virtual HRESULT GetVersion(BSTR* Ret) = 0;
  virtual HRESULT GetErrorCode(int32_t* Ret) = 0;
  virtual HRESULT GetErrorMsg(BSTR* Ret) = 0;
  virtual HRESULT GetCapiErrorCode(int32_t* Ret) = 0;
  virtual HRESULT GetCapiErrorMsg(BSTR* Ret) = 0;
  virtual HRESULT GetMacAddress(BSTR* Ret) = 0;
  virtual HRESULT GetOSName(BSTR* Ret) = 0;
  virtual HRESULT GetUserHomePath(BSTR* Ret) = 0;
  virtual HRESULT RegReadHKCU(BSTR strName, BSTR* Ret) = 0;
  // Through dispatch the second argument is coerced to the type declared here, so the choice
  // between this method and RegWriteHKCUStr, not the variant's own type, decides whether a number
  // or a string arrives.
  virtual HRESULT RegWriteHKCUInt(BSTR strName, int32_t dw, int32_t* Ret) = 0;
  virtual HRESULT RegWriteHKCUStr(BSTR strName, BSTR str, int32_t* Ret) = 0;
  virtual HRESULT RegReadHKLM(BSTR strName, BSTR* Ret) = 0;
  virtual HRESULT Hash(BSTR strPlainText, int32_t dwFlags, BSTR* Ret) = 0;
  virtual HRESULT HashFile(BSTR strFileName, int32_t dwFlags, BSTR* Ret) = 0;
  virtual HRESULT SetProviderName(BSTR strProviderName, int32_t* Ret) = 0;
  virtual HRESULT CreatePKCS10(BSTR commonName, int32_t keyBits, int32_t genKeyFlags,
                               BSTR* Ret) = 0;
  // Takes the same inputs as CreatePKCS10 but yields an integer instead of a string, so the two
  // table entries differ in their result flag.
  virtual HRESULT CreatePKCS10Pair(BSTR commonName, int32_t keyBits, int32_t genKeyFlags,
                                   int32_t* Ret) = 0;
  virtual HRESULT GetCsrForSign(BSTR* Ret) = 0;
  virtual HRESULT GetCsrForEncrypt(BSTR* Ret) = 0;
  virtual HRESULT AcceptPKCS7(BSTR strPkcs7, int32_t* Ret) = 0;
  virtual HRESULT SetDefaultPfxFileName(BSTR strPrefix, int32_t* Ret) = 0;
  virtual HRESULT PresetPasswdLengthRange(int32_t min, int32_t max, int32_t* Ret) = 0;
  virtual HRESULT ChangePfxPasswd(BSTR strPfxPath, BSTR strPfxName, BSTR strOldPass,
                                  BSTR strNewPass, int32_t dwFlags, int32_t* Ret) = 0;
  // dwPort comes before dwFlags, not at the end. Dispatch accepts only the exact count, so six
  // arguments are needed here and five for ChangePfxPasswd.
  virtual HRESULT ChangePfxPasswdEx(BSTR strPfxPath, BSTR strPfxName, BSTR strOldPass,
                                    BSTR strNewPass, int32_t dwPort, int32_t dwFlags,
                                    int32_t* Ret) = 0;
  virtual HRESULT QueryPfxInfo(BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd, int32_t dwFlags,
                               int32_t dwKeyUsage, int32_t* Ret) = 0;
  virtual HRESULT ImportPfxToIE(BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd, int32_t dwFlags,
                                int32_t dwKeyUsage, int32_t* Ret) = 0;
  virtual HRESULT GetImportedPfxFilePath(BSTR* Ret) = 0;
  virtual HRESULT GetImportedPfxFileName(BSTR* Ret) = 0;
  virtual HRESULT ExportPfxFromIE(BSTR strSubject, BSTR strPfxPath, BSTR strPassword,
                                  int32_t dwFlags, int32_t dwKeyUsage, int32_t* Ret) = 0;
  virtual HRESULT ExportMobileFromPfx(BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd,
                                      int32_t dwFlags, int32_t dwKeyUsage, BSTR* Ret) = 0;
  virtual HRESULT ExportMobileFromIE(BSTR strSubject, BSTR strPasswd, int32_t dwFlags,
                                     int32_t dwKeyUsage, BSTR* Ret) = 0;
  virtual HRESULT GetExportedPfxFilePath(BSTR* Ret) = 0;
  virtual HRESULT GetExportedPfxFileName(BSTR* Ret) = 0;
  virtual HRESULT SelectSigner(BSTR certFilter, int32_t dwFlags, int32_t dwKeyUsage,
                               int32_t* Ret) = 0;
  virtual HRESULT SelectSignerEx(BSTR certFilter, BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd,
                                 BSTR strCompareDate, int32_t dwFlags, int32_t dwKeyUsage,
                                 int32_t* Ret) = 0;
  virtual HRESULT GetSignerPfxFilePath(BSTR* Ret) = 0;
  virtual HRESULT GetSignerPfxFileName(BSTR* Ret) = 0;
  virtual HRESULT SignPkcs1(BSTR strContent, int32_t dwFlags, BSTR* Ret) = 0;
  virtual HRESULT SignPkcs7(BSTR strContent, int32_t dwFlags, BSTR* Ret) = 0;
  // Takes seven inputs like SelectSignerEx, so the argument count cannot tell the two apart. The
  // fourth is an integer port here and a string password there; a password that does not convert
  // to an integer fails in dispatch with argument index 3.
  virtual HRESULT SelectSignerEx2(BSTR certFilter, BSTR strPfxPath, BSTR strPfxName, int32_t dwPort,
                                  BSTR strCompareDate, int32_t dwFlags, int32_t dwKeyUsage,
                                  int32_t* Ret) = 0;
  virtual HRESULT GetPortEx(int32_t* Ret) = 0;
  virtual HRESULT GetCertB64(BSTR* Ret) = 0;
  virtual HRESULT GetCertSubject(BSTR* Ret) = 0;
  virtual HRESULT GetCertSubjectCN(BSTR* Ret) = 0;
  virtual HRESULT GetCertIssuer(BSTR* Ret) = 0;
  virtual HRESULT GetCertSerial(BSTR* Ret) = 0;
  virtual HRESULT GetCertNotBefore(BSTR* Ret) = 0;
  virtual HRESULT GetCertNotAfter(BSTR* Ret) = 0;
  virtual HRESULT GetCertFinger(BSTR* Ret) = 0;
  virtual HRESULT GetCertKeyUsage(int32_t* Ret) = 0;
  virtual HRESULT SymEncrypt(BSTR strPlainText, BSTR strPasswdHex, int32_t iAlgorithm,
                             int32_t dwFlags, BSTR* Ret) = 0;
  virtual HRESULT SymDecrypt(BSTR strCipher, BSTR strPasswdHex, int32_t iAlgorithm, int32_t dwFlags,
                             BSTR* Ret) = 0;
  virtual HRESULT CertEncryptPkcs7(BSTR strPlainText, BSTR strCertB64, int32_t iAlgorithm,
                                   int32_t dwFlags, BSTR* Ret) = 0;
  virtual HRESULT CertDecryptPkcs7(BSTR strCipher, int32_t dwFlags, BSTR* Ret) = 0;
  virtual HRESULT GetIECertCount(int32_t* Ret) = 0;
  // The index is signed and dispatch passes it on without a range check, so negative and too large
  // values reach the implementation of each of these indexed methods.
  virtual HRESULT GetIECertSerial(int32_t dwIndex, BSTR* Ret) = 0;
  virtual HRESULT GetIECertCommonName(int32_t dwIndex, BSTR* Ret) = 0;
  virtual HRESULT GetIECertSubject(int32_t dwIndex, BSTR* Ret) = 0;
  virtual HRESULT GetIECertIssuer(int32_t dwIndex, BSTR* Ret) = 0;
  virtual HRESULT GetIECertNotBefore(int32_t dwIndex, BSTR* Ret) = 0;
  virtual HRESULT GetIECertNotAfter(int32_t dwIndex, BSTR* Ret) = 0;
  virtual HRESULT GetIECertFinger(int32_t dwIndex, BSTR* Ret) = 0;
  virtual HRESULT DeleteIECert(int32_t dwIndex, int32_t* Ret) = 0;

 protected:
  // Protected and not virtual: code holding an interface pointer cannot delete through it and has
  // to end its use with Release, as COM reference counting requires.
  ~IFWCapi2() = default;
};

}  // namespace fw
