#include "interface/fwcapi2.h"

#include <memory>

#include "interface/com_server.h"
#include "interface/identity.h"
#include "interface/type_info.h"
#include "platform/core/codepage.h"

namespace fw {
namespace {

std::atomic<int32_t> gLiveObjects{0};

using Cast = plat::IUnknown* (*)(FWCapi2* o);

struct MapEntry {
  const plat::Iid* iid;
  Cast cast;
};

// The interface map, in the order QueryInterface consults it. IUnknown is
// answered before it (with the inner unknown).
const MapEntry kInterfaceMap[] = {
    {&kIidIFWCapi2, [](FWCapi2* o) -> plat::IUnknown* { return static_cast<IFWCapi2*>(o); }},
    {&plat::kIidDispatch,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IDispatch*>(static_cast<IFWCapi2*>(o));
     }},
    {&plat::kIidViewObjectEx,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IViewObjectEx*>(o); }},
    {&plat::kIidViewObject2,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IViewObject2*>(static_cast<plat::IViewObjectEx*>(o));
     }},
    {&plat::kIidViewObject,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IViewObject*>(static_cast<plat::IViewObjectEx*>(o));
     }},
    {&plat::kIidOleInPlaceObjectWindowless,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IOleInPlaceObjectWindowless*>(o);
     }},
    {&plat::kIidOleInPlaceObject,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IOleInPlaceObject*>(
           static_cast<plat::IOleInPlaceObjectWindowless*>(o));
     }},
    {&plat::kIidOleWindow,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IOleWindow*>(static_cast<plat::IOleInPlaceObjectWindowless*>(o));
     }},
    {&plat::kIidOleInPlaceActiveObject,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IOleInPlaceActiveObject*>(o); }},
    {&plat::kIidOleControl,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IOleControl*>(o); }},
    {&plat::kIidOleObject,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IOleObject*>(o); }},
    {&plat::kIidPersistStreamInit,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IPersistStreamInit*>(o); }},
    {&plat::kIidPersist,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IPersist*>(static_cast<plat::IPersistStreamInit*>(o));
     }},
    {&plat::kIidSpecifyPropertyPages,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::ISpecifyPropertyPages*>(o); }},
    {&plat::kIidQuickActivate,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IQuickActivate*>(o); }},
    {&plat::kIidPersistStorage,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IPersistStorage*>(o); }},
    {&plat::kIidDataObject,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IDataObject*>(o); }},
    {&plat::kIidProvideClassInfo,
     [](FWCapi2* o) -> plat::IUnknown* {
       return static_cast<plat::IProvideClassInfo*>(static_cast<plat::IProvideClassInfo2*>(o));
     }},
    {&plat::kIidProvideClassInfo2,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IProvideClassInfo2*>(o); }},
    {&plat::kIidObjectSafety,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<plat::IObjectSafety*>(o); }},
    {&kIidFWSiteOrigin,
     [](FWCapi2* o) -> plat::IUnknown* { return static_cast<IFWSiteOrigin*>(o); }},
};

bool IsPersistenceInterface(const plat::Iid& riid) {
  return riid == plat::kIidPersistStreamInit || riid == plat::kIidPersistStorage ||
         riid == plat::kIidPersistPropertyBag;
}

}  // namespace

FWCapi2::FWCapi2(plat::IUnknown* outer) : controlling_(outer != nullptr ? outer : &inner_) {
  ++gLiveObjects;
  LockModule();  // every live object keeps the library loaded
}

FWCapi2::~FWCapi2() {
  --gLiveObjects;
  UnlockModule();
}

int32_t FWCapi2::LiveObjects() { return gLiveObjects.load(); }

HRESULT FWCapi2::CreateInstance(plat::IUnknown* outer, const plat::Iid& riid, void** ppv) {
  if (ppv == nullptr) return plat::kEPointer;
  *ppv = nullptr;
  // An aggregating object must ask for the inner unknown: it is the only
  // interface that does not delegate to the outer object.
  if (outer != nullptr && riid != plat::kIidUnknown) return plat::kClassENoAggregation;
  auto obj = std::make_unique<FWCapi2>(outer);
  // Hold the object while asking for `riid`; the final release below
  // destroys it when the interface is not answered.
  FWCapi2* raw = obj.release();
  plat::IUnknown* self = &raw->inner_;
  self->AddRef();
  HRESULT hr = raw->InternalQueryInterface(riid, ppv);
  self->Release();
  return hr;
}

HRESULT FWCapi2::InternalQueryInterface(const plat::Iid& riid, void** ppv) {
  if (ppv == nullptr) return plat::kEPointer;
  *ppv = nullptr;
  plat::IUnknown* found = nullptr;
  if (riid == plat::kIidUnknown) {
    found = &inner_;
  } else {
    for (const auto& e : kInterfaceMap) {
      if (*e.iid == riid) {
        found = e.cast(this);
        break;
      }
    }
  }
  if (found == nullptr) return plat::kENoInterface;
  // Counted through the interface handed out, so that an aggregated
  // object's outer unknown sees the reference.
  found->AddRef();
  *ppv = found;
  return plat::kSOk;
}

uint32_t FWCapi2::InternalRelease() {
  uint32_t left = --refs_;
  if (left == 0) std::unique_ptr<FWCapi2> last(this);  // the last reference destroys the object
  return left;
}

HRESULT FWCapi2::QueryInterface(const plat::Iid& riid, void** ppv) {
  return controlling_->QueryInterface(riid, ppv);
}

uint32_t FWCapi2::AddRef() { return controlling_->AddRef(); }

uint32_t FWCapi2::Release() { return controlling_->Release(); }

HRESULT FWCapi2::Answers(const plat::Iid& riid) {
  void* p = nullptr;
  HRESULT hr = InternalQueryInterface(riid, &p);
  if (hr == plat::kSOk) static_cast<plat::IUnknown*>(p)->Release();
  return hr;
}

bool FWCapi2::SiteMayCall() const { return !sited_ || IsOriginAllowed(siteOrigin_); }

HRESULT FWCapi2::GetTypeInfoCount(uint32_t* pctinfo) {
  if (pctinfo == nullptr) return plat::kEPointer;
  *pctinfo = 1;
  return plat::kSOk;
}

HRESULT FWCapi2::GetTypeInfo(uint32_t iTInfo, plat::Lcid, plat::ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return plat::kEPointer;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return plat::kDispEBadIndex;
  *ppTInfo = InterfaceTypeInfo();
  (*ppTInfo)->AddRef();
  return plat::kSOk;
}

HRESULT FWCapi2::GetIDsOfNames(const plat::Iid& riid, OLECHAR** names, uint32_t count, plat::Lcid,
                               plat::DispId* ids) {
  if (riid != plat::kIidNull) return plat::kDispEUnknownInterface;
  return InterfaceTypeInfo()->GetIDsOfNames(names, count, ids);
}

HRESULT FWCapi2::Invoke(plat::DispId id, const plat::Iid& riid, plat::Lcid, uint16_t flags,
                        plat::DispParams* params, plat::Variant* result, plat::ExcepInfo* excep,
                        uint32_t* argErr) {
  if (riid != plat::kIidNull) return plat::kDispEUnknownInterface;
  return InterfaceTypeInfo()->Invoke(static_cast<IFWCapi2*>(this), id, flags, params, result, excep,
                                     argErr);
}

HRESULT FWCapi2::GetInterfaceSafetyOptions(const plat::Iid& riid, uint32_t* supported,
                                           uint32_t* enabled) {
  if (supported == nullptr || enabled == nullptr) return plat::kEPointer;
  *supported = 0;
  *enabled = 0;
  if (HRESULT hr = Answers(riid); hr != plat::kSOk) return hr;
  if (riid == plat::kIidDispatch) {
    *supported = plat::kInterfaceSafeForUntrustedCaller;
    *enabled = safety_ & plat::kInterfaceSafeForUntrustedCaller;
    return plat::kSOk;
  }
  if (IsPersistenceInterface(riid)) {
    *supported = plat::kInterfaceSafeForUntrustedData;
    *enabled = safety_ & plat::kInterfaceSafeForUntrustedData;
    return plat::kSOk;
  }
  return plat::kEFail;
}

HRESULT FWCapi2::SetInterfaceSafetyOptions(const plat::Iid& riid, uint32_t mask, uint32_t enabled) {
  if (mask == 0 || enabled == 0) return plat::kEFail;
  if (HRESULT hr = Answers(riid); hr != plat::kSOk) return hr;
  // Bits are only ever added, whatever the answer below.
  safety_ |= mask & enabled;
  if (riid == plat::kIidDispatch && (safety_ & plat::kInterfaceSafeForUntrustedCaller) != 0) {
    return plat::kSOk;
  }
  if (IsPersistenceInterface(riid) && (safety_ & plat::kInterfaceSafeForUntrustedData) != 0) {
    return plat::kSOk;
  }
  return plat::kEFail;
}

HRESULT FWCapi2::SetSiteOrigin(BSTR origin) {
  plat::Bstr copy = plat::Bstr::Copy(origin);
  sited_ = true;
  siteOrigin_ = OriginOfUrl(plat::WideToUtf8(copy.view()));
  engine_.state().SetSite(siteOrigin_);
  return siteOrigin_.empty() ? plat::kEInvalidArg : plat::kSOk;
}

HRESULT FWCapi2::GetSiteOrigin(BSTR* origin) {
  if (origin == nullptr) return plat::kEPointer;
  *origin = plat::Bstr::FromWide(plat::Utf8ToWide(siteOrigin_)).release();
  return sited_ ? plat::kSOk : plat::kSFalse;
}

HRESULT FWCapi2::GetVersion(BSTR* Ret) { return ReaderFrame(Ret, &CapiEngine::GetVersion); }

HRESULT FWCapi2::GetErrorCode(int32_t* Ret) { return ReaderFrame(Ret, &CapiEngine::GetErrorCode); }

HRESULT FWCapi2::GetErrorMsg(BSTR* Ret) { return ReaderFrame(Ret, &CapiEngine::GetErrorMsg); }

HRESULT FWCapi2::GetCapiErrorCode(int32_t* Ret) {
  return ReaderFrame(Ret, &CapiEngine::GetCapiErrorCode);
}

HRESULT FWCapi2::GetCapiErrorMsg(BSTR* Ret) {
  return ReaderFrame(Ret, &CapiEngine::GetCapiErrorMsg);
}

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
