#include "interface/fwcapi2.h"

#include <memory>

#include "interface/method_table.h"

namespace fw {
namespace {
std::atomic<int32_t> gLiveObjects{0};
}  // namespace

FWCapi2::FWCapi2() { ++gLiveObjects; }
FWCapi2::~FWCapi2() { --gLiveObjects; }

int32_t FWCapi2::LiveObjects() { return gLiveObjects.load(); }

HRESULT FWCapi2::Create(const plat::Iid& riid, void** ppv) {
  if (ppv == nullptr) return plat::kEPointer;
  *ppv = nullptr;
  auto obj = std::make_unique<FWCapi2>();
  HRESULT hr = obj->QueryInterface(riid, ppv);
  if (hr == plat::kSOk) obj.release();  // the reference now owns the object
  return hr;
}

HRESULT FWCapi2::QueryInterface(const plat::Iid& riid, void** ppv) {
  if (ppv == nullptr) return plat::kEPointer;
  *ppv = nullptr;
  if (riid == plat::kIidUnknown || riid == plat::kIidDispatch || riid == kIidIFWCapi2) {
    *ppv = static_cast<IFWCapi2*>(this);
    AddRef();
    return plat::kSOk;
  }
  return plat::kENoInterface;
}

uint32_t FWCapi2::AddRef() { return ++refs_; }

uint32_t FWCapi2::Release() {
  uint32_t left = --refs_;
  if (left == 0) std::unique_ptr<FWCapi2> last(this);  // the last reference destroys the object
  return left;
}

HRESULT FWCapi2::GetTypeInfoCount(uint32_t* pctinfo) {
  if (pctinfo == nullptr) return plat::kEPointer;
  *pctinfo = 0;
  return plat::kSOk;
}

HRESULT FWCapi2::GetTypeInfo(uint32_t, plat::Lcid, plat::ITypeInfo** ppTInfo) {
  if (ppTInfo != nullptr) *ppTInfo = nullptr;
  return plat::kENotImpl;
}

HRESULT FWCapi2::GetIDsOfNames(const plat::Iid&, OLECHAR** names, uint32_t count, plat::Lcid,
                               plat::DispId* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return plat::kEInvalidArg;
  const OLECHAR* first = names[0] == nullptr ? u"" : names[0];
  const MethodInfo* m = FindMethodByName(first);
  HRESULT hr = plat::kSOk;
  ids[0] = m != nullptr ? m->dispid : plat::kDispIdUnknown;
  if (m == nullptr) hr = plat::kDispEUnknownName;
  // Further names are parameter names, answered by their position.
  for (uint32_t i = 1; i < count; ++i) {
    ids[i] = plat::kDispIdUnknown;
    for (size_t k = 0; m != nullptr && names[i] != nullptr && k < m->paramNames.size(); ++k) {
      if (AutomationNameEquals(names[i], m->paramNames[k])) ids[i] = static_cast<plat::DispId>(k);
    }
    if (ids[i] == plat::kDispIdUnknown) hr = plat::kDispEUnknownName;
  }
  return hr;
}

HRESULT FWCapi2::Invoke(plat::DispId id, const plat::Iid&, plat::Lcid, uint16_t flags,
                        plat::DispParams* params, plat::Variant* result, plat::ExcepInfo*,
                        uint32_t* argErr) {
  if ((flags & (plat::kDispatchMethod | plat::kDispatchPropertyGet)) == 0) {
    return plat::kDispEMemberNotFound;
  }
  const MethodInfo* m = FindMethodById(id);
  if (m == nullptr) return plat::kDispEMemberNotFound;
  return m->invoke(this, params, result, argErr);
}

HRESULT FWCapi2::GetVersion(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetVersion); }

HRESULT FWCapi2::GetErrorCode(int32_t* Ret) { return Frame(Ret, &CapiEngine::GetErrorCode); }

HRESULT FWCapi2::GetErrorMsg(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetErrorMsg); }

HRESULT FWCapi2::GetCapiErrorCode(int32_t* Ret) {
  return Frame(Ret, &CapiEngine::GetCapiErrorCode);
}

HRESULT FWCapi2::GetCapiErrorMsg(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCapiErrorMsg); }

HRESULT FWCapi2::GetMacAddress(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetMacAddress); }

HRESULT FWCapi2::GetOSName(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetOSName); }

HRESULT FWCapi2::GetUserHomePath(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetUserHomePath); }

HRESULT FWCapi2::RegReadHKCU(BSTR strName, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::RegReadHKCU, strName);
}

HRESULT FWCapi2::RegWriteHKCUInt(BSTR strName, int32_t dw, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::RegWriteHKCUInt, strName, dw);
}

HRESULT FWCapi2::RegWriteHKCUStr(BSTR strName, BSTR str, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::RegWriteHKCUStr, strName, str);
}

HRESULT FWCapi2::RegReadHKLM(BSTR strName, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::RegReadHKLM, strName);
}

HRESULT FWCapi2::Hash(BSTR strPlainText, int32_t dwFlags, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::Hash, strPlainText, dwFlags);
}

HRESULT FWCapi2::HashFile(BSTR strFileName, int32_t dwFlags, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::HashFile, strFileName, dwFlags);
}

HRESULT FWCapi2::SetProviderName(BSTR strProviderName, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::SetProviderName, strProviderName);
}

HRESULT FWCapi2::CreatePKCS10(BSTR commonName, int32_t keyBits, int32_t genKeyFlags, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::CreatePKCS10, commonName, keyBits, genKeyFlags);
}

HRESULT FWCapi2::CreatePKCS10Pair(BSTR commonName, int32_t keyBits, int32_t genKeyFlags,
                                  int32_t* Ret) {
  return Frame(Ret, &CapiEngine::CreatePKCS10Pair, commonName, keyBits, genKeyFlags);
}

HRESULT FWCapi2::GetCsrForSign(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCsrForSign); }

HRESULT FWCapi2::GetCsrForEncrypt(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCsrForEncrypt); }

HRESULT FWCapi2::AcceptPKCS7(BSTR strPkcs7, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::AcceptPKCS7, strPkcs7);
}

HRESULT FWCapi2::SetDefaultPfxFileName(BSTR strPrefix, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::SetDefaultPfxFileName, strPrefix);
}

HRESULT FWCapi2::PresetPasswdLengthRange(int32_t min, int32_t max, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::PresetPasswdLengthRange, min, max);
}

HRESULT FWCapi2::ChangePfxPasswd(BSTR strPfxPath, BSTR strPfxName, BSTR strOldPass, BSTR strNewPass,
                                 int32_t dwFlags, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::ChangePfxPasswd, strPfxPath, strPfxName, strOldPass, strNewPass,
               dwFlags);
}

HRESULT FWCapi2::ChangePfxPasswdEx(BSTR strPfxPath, BSTR strPfxName, BSTR strOldPass,
                                   BSTR strNewPass, int32_t dwPort, int32_t dwFlags, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::ChangePfxPasswdEx, strPfxPath, strPfxName, strOldPass, strNewPass,
               dwPort, dwFlags);
}

HRESULT FWCapi2::QueryPfxInfo(BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd, int32_t dwFlags,
                              int32_t dwKeyUsage, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::QueryPfxInfo, strPfxPath, strPfxName, strPasswd, dwFlags,
               dwKeyUsage);
}

HRESULT FWCapi2::ImportPfxToIE(BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd, int32_t dwFlags,
                               int32_t dwKeyUsage, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::ImportPfxToIE, strPfxPath, strPfxName, strPasswd, dwFlags,
               dwKeyUsage);
}

HRESULT FWCapi2::GetImportedPfxFilePath(BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetImportedPfxFilePath);
}

HRESULT FWCapi2::GetImportedPfxFileName(BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetImportedPfxFileName);
}

HRESULT FWCapi2::ExportPfxFromIE(BSTR strSubject, BSTR strPfxPath, BSTR strPassword,
                                 int32_t dwFlags, int32_t dwKeyUsage, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::ExportPfxFromIE, strSubject, strPfxPath, strPassword, dwFlags,
               dwKeyUsage);
}

HRESULT FWCapi2::ExportMobileFromPfx(BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd,
                                     int32_t dwFlags, int32_t dwKeyUsage, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::ExportMobileFromPfx, strPfxPath, strPfxName, strPasswd, dwFlags,
               dwKeyUsage);
}

HRESULT FWCapi2::ExportMobileFromIE(BSTR strSubject, BSTR strPasswd, int32_t dwFlags,
                                    int32_t dwKeyUsage, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::ExportMobileFromIE, strSubject, strPasswd, dwFlags, dwKeyUsage);
}

HRESULT FWCapi2::GetExportedPfxFilePath(BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetExportedPfxFilePath);
}

HRESULT FWCapi2::GetExportedPfxFileName(BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetExportedPfxFileName);
}

HRESULT FWCapi2::SelectSigner(BSTR certFilter, int32_t dwFlags, int32_t dwKeyUsage, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::SelectSigner, certFilter, dwFlags, dwKeyUsage);
}

HRESULT FWCapi2::SelectSignerEx(BSTR certFilter, BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd,
                                BSTR strCompareDate, int32_t dwFlags, int32_t dwKeyUsage,
                                int32_t* Ret) {
  return Frame(Ret, &CapiEngine::SelectSignerEx, certFilter, strPfxPath, strPfxName, strPasswd,
               strCompareDate, dwFlags, dwKeyUsage);
}

HRESULT FWCapi2::GetSignerPfxFilePath(BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetSignerPfxFilePath);
}

HRESULT FWCapi2::GetSignerPfxFileName(BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetSignerPfxFileName);
}

HRESULT FWCapi2::SignPkcs1(BSTR strContent, int32_t dwFlags, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::SignPkcs1, strContent, dwFlags);
}

HRESULT FWCapi2::SignPkcs7(BSTR strContent, int32_t dwFlags, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::SignPkcs7, strContent, dwFlags);
}

HRESULT FWCapi2::SelectSignerEx2(BSTR certFilter, BSTR strPfxPath, BSTR strPfxName, int32_t dwPort,
                                 BSTR strCompareDate, int32_t dwFlags, int32_t dwKeyUsage,
                                 int32_t* Ret) {
  return Frame(Ret, &CapiEngine::SelectSignerEx2, certFilter, strPfxPath, strPfxName, dwPort,
               strCompareDate, dwFlags, dwKeyUsage);
}

HRESULT FWCapi2::GetPortEx(int32_t* Ret) { return Frame(Ret, &CapiEngine::GetPortEx); }

HRESULT FWCapi2::GetCertB64(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCertB64); }

HRESULT FWCapi2::GetCertSubject(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCertSubject); }

HRESULT FWCapi2::GetCertSubjectCN(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCertSubjectCN); }

HRESULT FWCapi2::GetCertIssuer(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCertIssuer); }

HRESULT FWCapi2::GetCertSerial(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCertSerial); }

HRESULT FWCapi2::GetCertNotBefore(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCertNotBefore); }

HRESULT FWCapi2::GetCertNotAfter(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCertNotAfter); }

HRESULT FWCapi2::GetCertFinger(BSTR* Ret) { return Frame(Ret, &CapiEngine::GetCertFinger); }

HRESULT FWCapi2::GetCertKeyUsage(int32_t* Ret) { return Frame(Ret, &CapiEngine::GetCertKeyUsage); }

HRESULT FWCapi2::SymEncrypt(BSTR strPlainText, BSTR strPasswdHex, int32_t iAlgorithm,
                            int32_t dwFlags, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::SymEncrypt, strPlainText, strPasswdHex, iAlgorithm, dwFlags);
}

HRESULT FWCapi2::SymDecrypt(BSTR strCipher, BSTR strPasswdHex, int32_t iAlgorithm, int32_t dwFlags,
                            BSTR* Ret) {
  return Frame(Ret, &CapiEngine::SymDecrypt, strCipher, strPasswdHex, iAlgorithm, dwFlags);
}

HRESULT FWCapi2::CertEncryptPkcs7(BSTR strPlainText, BSTR strCertB64, int32_t iAlgorithm,
                                  int32_t dwFlags, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::CertEncryptPkcs7, strPlainText, strCertB64, iAlgorithm, dwFlags);
}

HRESULT FWCapi2::CertDecryptPkcs7(BSTR strCipher, int32_t dwFlags, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::CertDecryptPkcs7, strCipher, dwFlags);
}

HRESULT FWCapi2::GetIECertCount(int32_t* Ret) { return Frame(Ret, &CapiEngine::GetIECertCount); }

HRESULT FWCapi2::GetIECertSerial(int32_t dwIndex, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetIECertSerial, dwIndex);
}

HRESULT FWCapi2::GetIECertCommonName(int32_t dwIndex, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetIECertCommonName, dwIndex);
}

HRESULT FWCapi2::GetIECertSubject(int32_t dwIndex, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetIECertSubject, dwIndex);
}

HRESULT FWCapi2::GetIECertIssuer(int32_t dwIndex, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetIECertIssuer, dwIndex);
}

HRESULT FWCapi2::GetIECertNotBefore(int32_t dwIndex, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetIECertNotBefore, dwIndex);
}

HRESULT FWCapi2::GetIECertNotAfter(int32_t dwIndex, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetIECertNotAfter, dwIndex);
}

HRESULT FWCapi2::GetIECertFinger(int32_t dwIndex, BSTR* Ret) {
  return Frame(Ret, &CapiEngine::GetIECertFinger, dwIndex);
}

HRESULT FWCapi2::DeleteIECert(int32_t dwIndex, int32_t* Ret) {
  return Frame(Ret, &CapiEngine::DeleteIECert, dwIndex);
}

}  // namespace fw
