// Type information as automation clients read it: the description of one
// interface or class (its functions, their parameters and names, its
// documentation) and the late-bound call through it.
//
// Descriptions handed out by GetTypeAttr and GetFuncDesc belong to the type
// information; callers hand them back with ReleaseTypeAttr/ReleaseFuncDesc.
#pragma once

#include <cstdint>

#include "platform/ole/com.h"
#include "platform/ole/oleaut.h"

namespace fw::plat {

inline constexpr DispId kMemberIdNil = -1;

enum TypeKind : uint32_t {
  kTkindEnum = 0,
  kTkindRecord = 1,
  kTkindModule = 2,
  kTkindInterface = 3,
  kTkindDispatch = 4,
  kTkindCoclass = 5,
  kTkindAlias = 6,
  kTkindUnion = 7,
};

// Type flags.
inline constexpr uint16_t kTypeFlagCanCreate = 0x2;
inline constexpr uint16_t kTypeFlagControl = 0x20;
inline constexpr uint16_t kTypeFlagDual = 0x40;
inline constexpr uint16_t kTypeFlagOleAutomation = 0x100;
inline constexpr uint16_t kTypeFlagDispatchable = 0x1000;

// Parameter flags, function kinds, invoke kinds, calling convention and the
// flags of an implemented interface.
inline constexpr uint16_t kParamFlagIn = 0x1;
inline constexpr uint16_t kParamFlagOut = 0x2;
inline constexpr uint16_t kParamFlagRetval = 0x8;
inline constexpr uint32_t kFuncDispatch = 4;
inline constexpr uint32_t kInvokeFunc = 1;
inline constexpr uint32_t kCallConvStdcall = 4;
inline constexpr int32_t kImplTypeFlagDefault = 0x1;

// The descriptions below have the platform's own layout, field for field,
// because a client reads them straight from the pointers we hand out.

// TypeDesc: the type of an element; only `vt` is used here (no pointers,
// arrays or user types).
struct TypeDesc {
  void* lptdesc = nullptr;  // lptdesc / lpadesc / hreftype
  uint16_t vt = kVtEmpty;
};

struct IdlDesc {
  uintptr_t dwReserved = 0;
  uint16_t wIDLFlags = 0;
};

struct ParamDesc {
  void* pparamdescex = nullptr;  // default values: none here
  uint16_t wParamFlags = 0;
};

// ElemDesc: a parameter's or result's type and its flags (the platform's
// union of IDL and parameter descriptions, of which only the parameter side
// is used).
struct ElemDesc {
  TypeDesc tdesc;
  ParamDesc paramdesc;
};

struct TypeAttr {
  Guid guid{};
  Lcid lcid = 0;
  uint32_t dwReserved = 0;
  DispId memidConstructor = kMemberIdNil;
  DispId memidDestructor = kMemberIdNil;
  OLECHAR* lpstrSchema = nullptr;
  uint32_t cbSizeInstance = 0;
  uint32_t typekind = 0;
  uint16_t cFuncs = 0;
  uint16_t cVars = 0;
  uint16_t cImplTypes = 0;
  uint16_t cbSizeVft = 0;
  uint16_t cbAlignment = 0;
  uint16_t wTypeFlags = 0;
  uint16_t wMajorVerNum = 0;
  uint16_t wMinorVerNum = 0;
  TypeDesc tdescAlias;
  IdlDesc idldescType;
};

struct FuncDesc {
  DispId memid = kDispIdUnknown;
  int32_t* lprgscode = nullptr;
  const ElemDesc* lprgelemdescParam = nullptr;  // cParams entries
  uint32_t funckind = kFuncDispatch;
  uint32_t invkind = kInvokeFunc;
  uint32_t callconv = kCallConvStdcall;
  int16_t cParams = 0;
  int16_t cParamsOpt = 0;
  int16_t oVft = 0;
  int16_t cScodes = 0;
  ElemDesc elemdescFunc;  // the result
  uint16_t wFuncFlags = 0;
};

inline constexpr bool kIs64 = sizeof(void*) == 8;
static_assert(sizeof(TypeDesc) == (kIs64 ? 16 : 8));
static_assert(sizeof(ElemDesc) == (kIs64 ? 32 : 16));
static_assert(sizeof(TypeAttr) == (kIs64 ? 96 : 76));
static_assert(sizeof(FuncDesc) == (kIs64 ? 88 : 52));

class ITypeInfo : public IUnknown {
 public:
  virtual HRESULT FW_STDCALL GetTypeAttr(TypeAttr** attr) = 0;
  virtual HRESULT FW_STDCALL GetTypeComp(IUnknown** comp) = 0;
  virtual HRESULT FW_STDCALL GetFuncDesc(uint32_t index, FuncDesc** desc) = 0;
  virtual HRESULT FW_STDCALL GetVarDesc(uint32_t index, void** desc) = 0;
  // GetNames gives the member's name followed by its parameters' names.
  virtual HRESULT FW_STDCALL GetNames(DispId memid, BSTR* names, uint32_t maxNames,
                                      uint32_t* count) = 0;
  virtual HRESULT FW_STDCALL GetRefTypeOfImplType(uint32_t index, uint32_t* refType) = 0;
  virtual HRESULT FW_STDCALL GetImplTypeFlags(uint32_t index, int32_t* flags) = 0;
  virtual HRESULT FW_STDCALL GetIDsOfNames(OLECHAR** names, uint32_t count, DispId* ids) = 0;
  // Invoke calls the member on `instance`, an interface pointer of this type.
  virtual HRESULT FW_STDCALL Invoke(void* instance, DispId memid, uint16_t flags,
                                    DispParams* params, Variant* result, ExcepInfo* excep,
                                    uint32_t* argErr) = 0;
  virtual HRESULT FW_STDCALL GetDocumentation(DispId memid, BSTR* name, BSTR* docString,
                                              uint32_t* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT FW_STDCALL GetDllEntry(DispId memid, uint32_t invkind, BSTR* dll, BSTR* name,
                                         uint16_t* ordinal) = 0;
  virtual HRESULT FW_STDCALL GetRefTypeInfo(uint32_t refType, ITypeInfo** info) = 0;
  virtual HRESULT FW_STDCALL AddressOfMember(DispId memid, uint32_t invkind, void** address) = 0;
  virtual HRESULT FW_STDCALL CreateInstance(IUnknown* outer, const Iid& riid, void** object) = 0;
  virtual HRESULT FW_STDCALL GetMops(DispId memid, BSTR* mops) = 0;
  virtual HRESULT FW_STDCALL GetContainingTypeLib(IUnknown** lib, uint32_t* index) = 0;
  virtual void FW_STDCALL ReleaseTypeAttr(TypeAttr* attr) = 0;
  virtual void FW_STDCALL ReleaseFuncDesc(FuncDesc* desc) = 0;
  virtual void FW_STDCALL ReleaseVarDesc(void* desc) = 0;

 protected:
  ~ITypeInfo() = default;
};

}  // namespace fw::plat
