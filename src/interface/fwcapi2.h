// FWCapi2: the control object. Each object embeds its own CapiEngine; its
// methods follow the call frame of the automation interface: switch to the
// library's module state, copy every string argument, run the engine
// operation of the same name, hand the result over in Ret and return S_OK.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/capi_engine.h"
#include "interface/door_guard.h"
#include "interface/ifwcapi2.h"
#include "interface/module_state.h"

namespace fw {

class FWCapi2 final : public IFWCapi2 {
 public:
  // Create makes a new control object and returns the interface `riid` of it
  // with one reference, or E_NOINTERFACE (and no object).
  static HRESULT Create(const plat::Iid& riid, void** ppv);

  // IUnknown
  HRESULT QueryInterface(const plat::Iid& riid, void** ppv) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IDispatch, answered from the method table.
  HRESULT GetTypeInfoCount(uint32_t* pctinfo) override;
  HRESULT GetTypeInfo(uint32_t iTInfo, plat::Lcid lcid, plat::ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(const plat::Iid& riid, OLECHAR** names, uint32_t count, plat::Lcid lcid,
                        plat::DispId* ids) override;
  HRESULT Invoke(plat::DispId id, const plat::Iid& riid, plat::Lcid lcid, uint16_t flags,
                 plat::DispParams* params, plat::Variant* result, plat::ExcepInfo* excep,
                 uint32_t* argErr) override;

  // IFWCapi2
  HRESULT GetVersion(BSTR* Ret) override;
  HRESULT GetErrorCode(int32_t* Ret) override;
  HRESULT GetErrorMsg(BSTR* Ret) override;
  HRESULT GetCapiErrorCode(int32_t* Ret) override;
  HRESULT GetCapiErrorMsg(BSTR* Ret) override;
  HRESULT GetMacAddress(BSTR* Ret) override;
  HRESULT GetOSName(BSTR* Ret) override;
  HRESULT GetUserHomePath(BSTR* Ret) override;
  HRESULT RegReadHKCU(BSTR strName, BSTR* Ret) override;
  HRESULT RegWriteHKCUInt(BSTR strName, int32_t dw, int32_t* Ret) override;
  HRESULT RegWriteHKCUStr(BSTR strName, BSTR str, int32_t* Ret) override;
  HRESULT RegReadHKLM(BSTR strName, BSTR* Ret) override;
  HRESULT Hash(BSTR strPlainText, int32_t dwFlags, BSTR* Ret) override;
  HRESULT HashFile(BSTR strFileName, int32_t dwFlags, BSTR* Ret) override;
  HRESULT SetProviderName(BSTR strProviderName, int32_t* Ret) override;
  HRESULT CreatePKCS10(BSTR commonName, int32_t keyBits, int32_t genKeyFlags, BSTR* Ret) override;
  HRESULT CreatePKCS10Pair(BSTR commonName, int32_t keyBits, int32_t genKeyFlags,
                           int32_t* Ret) override;
  HRESULT GetCsrForSign(BSTR* Ret) override;
  HRESULT GetCsrForEncrypt(BSTR* Ret) override;
  HRESULT AcceptPKCS7(BSTR strPkcs7, int32_t* Ret) override;
  HRESULT SetDefaultPfxFileName(BSTR strPrefix, int32_t* Ret) override;
  HRESULT PresetPasswdLengthRange(int32_t min, int32_t max, int32_t* Ret) override;
  HRESULT ChangePfxPasswd(BSTR strPfxPath, BSTR strPfxName, BSTR strOldPass, BSTR strNewPass,
                          int32_t dwFlags, int32_t* Ret) override;
  HRESULT ChangePfxPasswdEx(BSTR strPfxPath, BSTR strPfxName, BSTR strOldPass, BSTR strNewPass,
                            int32_t dwPort, int32_t dwFlags, int32_t* Ret) override;
  HRESULT QueryPfxInfo(BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd, int32_t dwFlags,
                       int32_t dwKeyUsage, int32_t* Ret) override;
  HRESULT ImportPfxToIE(BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd, int32_t dwFlags,
                        int32_t dwKeyUsage, int32_t* Ret) override;
  HRESULT GetImportedPfxFilePath(BSTR* Ret) override;
  HRESULT GetImportedPfxFileName(BSTR* Ret) override;
  HRESULT ExportPfxFromIE(BSTR strSubject, BSTR strPfxPath, BSTR strPassword, int32_t dwFlags,
                          int32_t dwKeyUsage, int32_t* Ret) override;
  HRESULT ExportMobileFromPfx(BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd, int32_t dwFlags,
                              int32_t dwKeyUsage, BSTR* Ret) override;
  HRESULT ExportMobileFromIE(BSTR strSubject, BSTR strPasswd, int32_t dwFlags, int32_t dwKeyUsage,
                             BSTR* Ret) override;
  HRESULT GetExportedPfxFilePath(BSTR* Ret) override;
  HRESULT GetExportedPfxFileName(BSTR* Ret) override;
  HRESULT SelectSigner(BSTR certFilter, int32_t dwFlags, int32_t dwKeyUsage, int32_t* Ret) override;
  HRESULT SelectSignerEx(BSTR certFilter, BSTR strPfxPath, BSTR strPfxName, BSTR strPasswd,
                         BSTR strCompareDate, int32_t dwFlags, int32_t dwKeyUsage,
                         int32_t* Ret) override;
  HRESULT GetSignerPfxFilePath(BSTR* Ret) override;
  HRESULT GetSignerPfxFileName(BSTR* Ret) override;
  HRESULT SignPkcs1(BSTR strContent, int32_t dwFlags, BSTR* Ret) override;
  HRESULT SignPkcs7(BSTR strContent, int32_t dwFlags, BSTR* Ret) override;
  HRESULT SelectSignerEx2(BSTR certFilter, BSTR strPfxPath, BSTR strPfxName, int32_t dwPort,
                          BSTR strCompareDate, int32_t dwFlags, int32_t dwKeyUsage,
                          int32_t* Ret) override;
  HRESULT GetPortEx(int32_t* Ret) override;
  HRESULT GetCertB64(BSTR* Ret) override;
  HRESULT GetCertSubject(BSTR* Ret) override;
  HRESULT GetCertSubjectCN(BSTR* Ret) override;
  HRESULT GetCertIssuer(BSTR* Ret) override;
  HRESULT GetCertSerial(BSTR* Ret) override;
  HRESULT GetCertNotBefore(BSTR* Ret) override;
  HRESULT GetCertNotAfter(BSTR* Ret) override;
  HRESULT GetCertFinger(BSTR* Ret) override;
  HRESULT GetCertKeyUsage(int32_t* Ret) override;
  HRESULT SymEncrypt(BSTR strPlainText, BSTR strPasswdHex, int32_t iAlgorithm, int32_t dwFlags,
                     BSTR* Ret) override;
  HRESULT SymDecrypt(BSTR strCipher, BSTR strPasswdHex, int32_t iAlgorithm, int32_t dwFlags,
                     BSTR* Ret) override;
  HRESULT CertEncryptPkcs7(BSTR strPlainText, BSTR strCertB64, int32_t iAlgorithm, int32_t dwFlags,
                           BSTR* Ret) override;
  HRESULT CertDecryptPkcs7(BSTR strCipher, int32_t dwFlags, BSTR* Ret) override;
  HRESULT GetIECertCount(int32_t* Ret) override;
  HRESULT GetIECertSerial(int32_t dwIndex, BSTR* Ret) override;
  HRESULT GetIECertCommonName(int32_t dwIndex, BSTR* Ret) override;
  HRESULT GetIECertSubject(int32_t dwIndex, BSTR* Ret) override;
  HRESULT GetIECertIssuer(int32_t dwIndex, BSTR* Ret) override;
  HRESULT GetIECertNotBefore(int32_t dwIndex, BSTR* Ret) override;
  HRESULT GetIECertNotAfter(int32_t dwIndex, BSTR* Ret) override;
  HRESULT GetIECertFinger(int32_t dwIndex, BSTR* Ret) override;
  HRESULT DeleteIECert(int32_t dwIndex, int32_t* Ret) override;

  CapiEngine& engine() { return engine_; }

  // The number of live control objects in the process.
  static int32_t LiveObjects();

  FWCapi2();
  ~FWCapi2();
  FWCapi2(const FWCapi2&) = delete;
  FWCapi2& operator=(const FWCapi2&) = delete;

 private:
  template <typename T>
  static auto CopyArg(T v) {
    if constexpr (std::is_same_v<T, BSTR>) {
      return plat::Bstr::Copy(v);
    } else {
      return v;
    }
  }

  template <typename Ret, typename EngineRet, typename... P, typename... A>
  HRESULT Frame(Ret* out, EngineRet (CapiEngine::*op)(P...), A... args) {
    ModuleStateGuard guard;
    EngineRet r = GuardedCall(engine_, [&] { return (engine_.*op)(CopyArg(args)...); });
    // A null Ret (possible through the virtual table) is never written through.
    if constexpr (std::is_same_v<EngineRet, plat::Bstr>) {
      if (out != nullptr) *out = r.release();
    } else {
      if (out != nullptr) *out = r;
    }
    return plat::kSOk;
  }

  std::atomic<uint32_t> refs_{0};
  CapiEngine engine_;
};

}  // namespace fw
