#include "interface/type_info.h"

#include <span>
#include <string>
#include <vector>

#include "interface/com_server.h"
#include "interface/fwcapi2.h"
#include "interface/identity.h"
#include "interface/method_table.h"
#include "platform/core/codepage.h"
#include "platform/ole/ole.h"

namespace fw {
namespace {

BSTR NewString(const char* utf8) { return plat::Bstr::FromWide(plat::Utf8ToWide(utf8)).release(); }

// Common ground of the two type descriptions: reference counting that locks
// the module, and E_NOTIMPL for what neither describes (variables, DLL
// entries, a containing library object).
class TypeInfoBase : public ModuleLockedObject<plat::ITypeInfo, plat::kIidTypeInfo> {
 public:
  HRESULT FW_STDCALL GetTypeAttr(plat::TypeAttr** attr) override {
    if (attr == nullptr) return plat::kEInvalidArg;
    *attr = &attr_;
    return plat::kSOk;
  }
  HRESULT FW_STDCALL GetTypeComp(plat::IUnknown** comp) override { return NotImpl(comp); }
  HRESULT FW_STDCALL GetVarDesc(uint32_t, void** desc) override {
    if (desc != nullptr) *desc = nullptr;
    return plat::kTypeEElementNotFound;
  }
  HRESULT FW_STDCALL GetDllEntry(plat::DispId, uint32_t, BSTR* dll, BSTR* name,
                                 uint16_t* ordinal) override {
    if (dll != nullptr) *dll = nullptr;
    if (name != nullptr) *name = nullptr;
    if (ordinal != nullptr) *ordinal = 0;
    return plat::kTypeEElementNotFound;
  }
  HRESULT FW_STDCALL AddressOfMember(plat::DispId, uint32_t, void** address) override {
    return NotImpl(address);
  }
  HRESULT FW_STDCALL GetMops(plat::DispId, BSTR* mops) override {
    if (mops == nullptr) return plat::kEInvalidArg;
    *mops = nullptr;
    return plat::kSOk;
  }
  HRESULT FW_STDCALL GetContainingTypeLib(plat::IUnknown** lib, uint32_t* index) override {
    if (index != nullptr) *index = 0;
    return NotImpl(lib);
  }
  void FW_STDCALL ReleaseTypeAttr(plat::TypeAttr*) override {}
  void FW_STDCALL ReleaseFuncDesc(plat::FuncDesc*) override {}
  void FW_STDCALL ReleaseVarDesc(void*) override {}

 protected:
  template <typename T>
  static HRESULT NotImpl(T** out) {
    if (out != nullptr) *out = nullptr;
    return plat::kENotImpl;
  }
  // Documentation of the type itself.
  static HRESULT Document(const char* nameText, const char* helpText, BSTR* name, BSTR* doc,
                          uint32_t* helpContext, BSTR* helpFile) {
    // Each output is optional, and a requested string is a fresh BSTR that the caller frees. A
    // null helpText gives a null doc, which is how methods, having no help text, are answered.
    if (name != nullptr) *name = NewString(nameText);
    if (doc != nullptr) *doc = helpText != nullptr ? NewString(helpText) : nullptr;
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    return plat::kSOk;
  }

  // Filled by the derived constructors and only read afterwards, so it can be lent without a lock.
  plat::TypeAttr attr_;
};

class InterfaceInfo final : public TypeInfoBase {
 public:
  InterfaceInfo(const plat::Iid& iid, const char* name, const char* help,
                std::span<const MethodInfo> methods)
      : name_(name), help_(help), methods_(methods) {
    attr_.guid = iid;
    attr_.lcid = kTypeLibLcid;
    attr_.typekind = plat::kTkindDispatch;
    attr_.wTypeFlags =
        plat::kTypeFlagDual | plat::kTypeFlagOleAutomation | plat::kTypeFlagDispatchable;
    attr_.wMajorVerNum = kTypeLibMajor;
    attr_.wMinorVerNum = kTypeLibMinor;
    attr_.cFuncs = static_cast<uint16_t>(methods.size());
    params_.resize(methods.size());
    for (size_t i = 0; i < methods.size(); ++i) {
      const MethodInfo& m = methods[i];
      for (size_t k = 0; k < m.paramNames.size(); ++k) {
        const char kind = m.paramKinds[k];
        const uint16_t vt = kind == 'S'   ? plat::kVtBstr
                            : kind == 'L' ? plat::kVtVariant
                                          : plat::kVtI4;
        params_[i].push_back({{nullptr, vt}, {nullptr, plat::kParamFlagIn}});
      }
      plat::FuncDesc d;
      d.memid = m.dispid;
      d.cParams = static_cast<int16_t>(m.paramNames.size());
      d.elemdescFunc.tdesc.vt = m.returnsString ? plat::kVtBstr
                                : m.returnsList ? plat::kVtVariant
                                                : plat::kVtI4;
      funcs_.push_back(d);
    }
    for (size_t i = 0; i < funcs_.size(); ++i) {
      funcs_[i].lprgelemdescParam = params_[i].empty() ? nullptr : params_[i].data();
    }
  }

  HRESULT FW_STDCALL GetFuncDesc(uint32_t index, plat::FuncDesc** desc) override {
    if (desc == nullptr) return plat::kEInvalidArg;
    *desc = nullptr;
    if (index >= funcs_.size()) return plat::kTypeEElementNotFound;
    *desc = &funcs_[index];
    return plat::kSOk;
  }

  HRESULT FW_STDCALL GetNames(plat::DispId memid, BSTR* names, uint32_t maxNames,
                              uint32_t* count) override {
    if (names == nullptr || count == nullptr) return plat::kEInvalidArg;
    *count = 0;
    const MethodInfo* m = FindMethodById(memid, methods_);
    if (m == nullptr) return plat::kTypeEElementNotFound;
    if (maxNames > 0) names[(*count)++] = NewString(m->name);
    for (size_t k = 0; k < m->paramNames.size() && *count < maxNames; ++k) {
      names[(*count)++] = NewString(m->paramNames[k]);
    }
    return plat::kSOk;
  }

  HRESULT FW_STDCALL GetRefTypeOfImplType(uint32_t, uint32_t* refType) override {
    // IDispatch is the base of the dispatch view; it is not described here.
    if (refType != nullptr) *refType = 0;
    return plat::kTypeEElementNotFound;
  }
  HRESULT FW_STDCALL GetImplTypeFlags(uint32_t, int32_t* flags) override {
    if (flags != nullptr) *flags = 0;
    return plat::kTypeEElementNotFound;
  }

  HRESULT FW_STDCALL GetIDsOfNames(OLECHAR** names, uint32_t count, plat::DispId* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return plat::kEInvalidArg;
    const OLECHAR* first = names[0] == nullptr ? u"" : names[0];
    const MethodInfo* m = FindMethodByName(first, methods_);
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

  HRESULT FW_STDCALL Invoke(void* instance, plat::DispId memid, uint16_t flags,
                            plat::DispParams* params, plat::Variant* result, plat::ExcepInfo*,
                            uint32_t* argErr) override {
    if (instance == nullptr) return plat::kEInvalidArg;
    // Every member is a method; a property get of one is accepted as
    // scripts sometimes call without parentheses.
    if ((flags & (plat::kDispatchMethod | plat::kDispatchPropertyGet)) == 0) {
      return plat::kDispEMemberNotFound;
    }
    const MethodInfo* m = FindMethodById(memid, methods_);
    if (m == nullptr) return plat::kDispEMemberNotFound;
    return m->invoke(instance, params, result, argErr);
  }

  HRESULT FW_STDCALL GetDocumentation(plat::DispId memid, BSTR* name, BSTR* doc,
                                      uint32_t* helpContext, BSTR* helpFile) override {
    if (memid == plat::kMemberIdNil)
      return Document(name_, help_, name, doc, helpContext, helpFile);
    const MethodInfo* m = FindMethodById(memid, methods_);
    if (m == nullptr) return plat::kTypeEElementNotFound;
    return Document(m->name, nullptr, name, doc, helpContext, helpFile);
  }

  HRESULT FW_STDCALL GetRefTypeInfo(uint32_t, plat::ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return plat::kTypeEElementNotFound;
  }

  HRESULT FW_STDCALL CreateInstance(plat::IUnknown*, const plat::Iid&, void** object) override {
    if (object != nullptr) *object = nullptr;
    return plat::kTypeEElementNotFound;  // an interface cannot be created
  }

 private:
  const char* name_;
  const char* help_;
  std::span<const MethodInfo> methods_;
  std::vector<std::vector<plat::ElemDesc>> params_;
  std::vector<plat::FuncDesc> funcs_;
};

InterfaceInfo& TheInterface() {
  static InterfaceInfo info(kIidIFWCapi2, kInterfaceName, kInterfaceHelp, Methods());
  return info;
}

InterfaceInfo& TheBatchInterface() {
  static InterfaceInfo info(kIidIFWBatchSign, kBatchInterfaceName, kBatchInterfaceHelp,
                            BatchMethods());
  return info;
}

class ClassInfo final : public TypeInfoBase {
 public:
  ClassInfo() {
    attr_.guid = kClsidFWCapi2;
    attr_.lcid = kTypeLibLcid;
    attr_.typekind = plat::kTkindCoclass;
    attr_.cImplTypes = 2;  // IFWCapi2 (the default), IFWBatchSign
    attr_.wTypeFlags = plat::kTypeFlagCanCreate | plat::kTypeFlagControl;
    attr_.wMajorVerNum = kTypeLibMajor;
    attr_.wMinorVerNum = kTypeLibMinor;
  }

  HRESULT FW_STDCALL GetFuncDesc(uint32_t, plat::FuncDesc** desc) override {
    if (desc != nullptr) *desc = nullptr;
    return plat::kTypeEElementNotFound;
  }
  HRESULT FW_STDCALL GetNames(plat::DispId, BSTR*, uint32_t, uint32_t* count) override {
    if (count != nullptr) *count = 0;
    return plat::kTypeEElementNotFound;
  }
  HRESULT FW_STDCALL GetRefTypeOfImplType(uint32_t index, uint32_t* refType) override {
    if (refType == nullptr) return plat::kEInvalidArg;
    *refType = index;
    return index < 2 ? plat::kSOk : plat::kTypeEElementNotFound;
  }
  HRESULT FW_STDCALL GetImplTypeFlags(uint32_t index, int32_t* flags) override {
    if (flags == nullptr) return plat::kEInvalidArg;
    *flags = index == 0 ? plat::kImplTypeFlagDefault : 0;
    return index < 2 ? plat::kSOk : plat::kTypeEElementNotFound;
  }
  HRESULT FW_STDCALL GetIDsOfNames(OLECHAR**, uint32_t count, plat::DispId* ids) override {
    for (uint32_t i = 0; ids != nullptr && i < count; ++i) ids[i] = plat::kDispIdUnknown;
    return plat::kDispEUnknownName;
  }
  HRESULT FW_STDCALL Invoke(void*, plat::DispId, uint16_t, plat::DispParams*, plat::Variant*,
                            plat::ExcepInfo*, uint32_t*) override {
    return plat::kDispEMemberNotFound;
  }
  HRESULT FW_STDCALL GetDocumentation(plat::DispId memid, BSTR* name, BSTR* doc,
                                      uint32_t* helpContext, BSTR* helpFile) override {
    if (memid != plat::kMemberIdNil) return plat::kTypeEElementNotFound;
    return Document(kClassName, kClassDescription, name, doc, helpContext, helpFile);
  }
  HRESULT FW_STDCALL GetRefTypeInfo(uint32_t refType, plat::ITypeInfo** info) override {
    if (info == nullptr) return plat::kEInvalidArg;
    *info = nullptr;
    if (refType > 1) return plat::kTypeEElementNotFound;
    *info = refType == 0 ? &TheInterface() : &TheBatchInterface();
    (*info)->AddRef();
    return plat::kSOk;
  }
  HRESULT FW_STDCALL CreateInstance(plat::IUnknown* outer, const plat::Iid& riid,
                                    void** object) override {
    return FWCapi2::CreateInstance(outer, riid, object);
  }
};

}  // namespace

// No reference is added here or in ClassTypeInfo, so a caller that passes the pointer on to a
// client must call AddRef first.
plat::ITypeInfo* InterfaceTypeInfo() { return &TheInterface(); }

plat::ITypeInfo* BatchInterfaceTypeInfo() { return &TheBatchInterface(); }

plat::ITypeInfo* ClassTypeInfo() {
  static ClassInfo info;
  return &info;
}

}  // namespace fw
