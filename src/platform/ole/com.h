// The component object model as automation clients see it: GUIDs, IUnknown,
// IDispatch and the argument block of a dispatched call.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ole/oleaut.h"

namespace fw::plat {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  friend bool operator==(const Guid& a, const Guid& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
};
using Iid = Guid;
using Clsid = Guid;

// GuidToString formats "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case).
std::string GuidToString(const Guid& g);
// GuidFromString parses that form (braces required, any letter case).
bool GuidFromString(const std::string& s, Guid* out);

using DispId = int32_t;
using Lcid = uint32_t;
inline constexpr DispId kDispIdUnknown = -1;
inline constexpr uint16_t kDispatchMethod = 1;
inline constexpr uint16_t kDispatchPropertyGet = 2;

// The well-known interface identities.
inline constexpr Iid kIidNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr Iid kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid kIidClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct DispParams {
  Variant* rgvarg = nullptr;  // arguments in reverse order, as automation passes them
  DispId* rgdispidNamedArgs = nullptr;
  uint32_t cArgs = 0;
  uint32_t cNamedArgs = 0;
};

// ExcepInfo has the platform's full layout: the caller owns the block and
// reads (and frees) every field it finds filled in.
struct ExcepInfo {
  uint16_t wCode = 0;
  uint16_t wReserved = 0;
  BSTR bstrSource = nullptr;
  BSTR bstrDescription = nullptr;
  BSTR bstrHelpFile = nullptr;
  uint32_t dwHelpContext = 0;
  void* pvReserved = nullptr;
  HRESULT(FW_STDCALL* pfnDeferredFillIn)(ExcepInfo*) = nullptr;
  int32_t scode = 0;
};
static_assert(sizeof(ExcepInfo) == (sizeof(void*) == 8 ? 64 : 32));
static_assert(sizeof(DispParams) == (sizeof(void*) == 8 ? 24 : 16));

class IUnknown {
 public:
  virtual HRESULT FW_STDCALL QueryInterface(const Iid& riid, void** ppv) = 0;
  virtual uint32_t FW_STDCALL AddRef() = 0;
  virtual uint32_t FW_STDCALL Release() = 0;

 protected:
  ~IUnknown() = default;
};

class ITypeInfo;

class IDispatch : public IUnknown {
 public:
  virtual HRESULT FW_STDCALL GetTypeInfoCount(uint32_t* pctinfo) = 0;
  virtual HRESULT FW_STDCALL GetTypeInfo(uint32_t iTInfo, Lcid lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT FW_STDCALL GetIDsOfNames(const Iid& riid, OLECHAR** names, uint32_t count,
                                           Lcid lcid, DispId* ids) = 0;
  virtual HRESULT FW_STDCALL Invoke(DispId id, const Iid& riid, Lcid lcid, uint16_t flags,
                                    DispParams* params, Variant* result, ExcepInfo* excep,
                                    uint32_t* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT FW_STDCALL CreateInstance(IUnknown* outer, const Iid& riid, void** ppv) = 0;
  virtual HRESULT FW_STDCALL LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

}  // namespace fw::plat
