// The ProgID door: the control created the way a page creates it. The ProgID
// "FenwickATLv2.FWCapi2" leads through the registry to the class and the
// library registered as its in-process server; the library is loaded at run
// time and asked for its class factory, which creates the control; calls go
// by name through IDispatch, typed by the control's own type information.
// A control that offers IFWPageCall answers each call, with the error pair it
// left, in one call; an older one is asked for the pair through IDispatch.
//
// Option --origin=URL tells the control the page's site before the first
// call, as a browser host does; --dispatch-only calls it as a control without
// IFWPageCall is called (the method, then each reader of the pair).
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch_door.h"
#include "interface/batch_sign.h"
#include "interface/page_call.h"
#include "interface/site_origin.h"
#include "platform/core/codepage.h"
#include "platform/host/dynlib.h"
#include "platform/ole/com.h"
#include "platform/ole/typeinfo.h"
#include "platform/registry/registry.h"

namespace fwcapi {
namespace {

using fw::plat::BSTR;
using fw::plat::HRESULT;
using fw::plat::OLECHAR;
using fw::plat::SafeArray;

using fw::plat::Variant;

constexpr const char* kProgId = "FenwickATLv2.FWCapi2";
constexpr const char* kDispatchOnly = "--dispatch-only";
constexpr const char* kHowToRegister = "register it with \"fwcapi register\"";

// Failure codes have the top bit set, so the cast to unsigned makes them print as eight plain hex
// digits. With "0x" and the terminator that is 11 characters, which fits the buffer.
std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// ReadDefault reads the default value of HKEY_CLASSES_ROOT\path as UTF-8.
bool ReadDefault(const std::string& path, std::string* out) {
  fw::plat::RegKey key;
  if (fw::plat::RegKey::Open(fw::plat::RootKey::kClassesRoot, path, fw::plat::kKeyRead, &key) !=
      0) {
    return false;
  }
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Only a plain string value is accepted; a value of another registry type counts as missing.
  if (key.ReadValue("", &type, &data) != 0 || type != fw::plat::kRegSz) return false;
  std::string s(data.begin(), data.end());
  // String data in the registry may carry its terminator, or bytes after it, so the text is cut at
  // the first NUL.
  if (size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  *out = fw::plat::AnsiToUtf8(s);
  // An empty value is reported like a missing one, so callers never go on with an empty class or
  // server name.
  return !out->empty();
}

class ProgIdDoor : public DispatchDoor {
 public:
  ~ProgIdDoor() override {
    if (info_ != nullptr) info_->Release();
    if (batchInfo_ != nullptr) batchInfo_->Release();
    if (pageCall_ != nullptr) pageCall_->Release();
    if (disp_ != nullptr) disp_->Release();
    // As a client frees unused libraries: only one that nothing holds.
    if (canUnload_ != nullptr && canUnload_() != fw::plat::kSOk) lib_.Keep();
  }

  bool Open(const DoorOptions& options, std::string* error) {
    std::string origin;
    bool haveOrigin = false;
    bool dispatchOnly = false;
    for (const auto& o : options) {
      if (o == kDispatchOnly) {
        dispatchOnly = true;
        continue;
      }
      if (o.rfind("--origin=", 0) != 0) {
        *error = "door \"progid\" takes no option " + o;
        return false;
      }
      origin = o.substr(9);
      haveOrigin = true;
    }
    // ProgID -> CLSID -> in-process server.
    std::string clsidText, server;
    fw::plat::Clsid clsid{};
    if (!ReadDefault(std::string(kProgId) + "\\CLSID", &clsidText)) {
      *error = std::string("the control \"") + kProgId +
               "\" is not registered (HKEY_CLASSES_ROOT\\" + kProgId + "\\CLSID is missing); " +
               kHowToRegister;
      return false;
    }
    if (!fw::plat::GuidFromString(clsidText, &clsid)) {
      *error = std::string("the registration of \"") + kProgId + "\" names no class (" + clsidText +
               "); " + kHowToRegister + " again";
      return false;
    }
    if (!ReadDefault("CLSID\\" + clsidText + "\\InprocServer32", &server)) {
      *error = "the class " + clsidText + " of \"" + kProgId + "\" has no in-process server; " +
               kHowToRegister + " again";
      return false;
    }
    std::string why;
    if (!lib_.Load(server, &why)) {
      *error = "cannot load the control's server " + server + " (" + why + "); " + kHowToRegister +
               " again";
      return false;
    }
    using GetClassObjectFn =
        HRESULT(FW_STDCALL*)(const fw::plat::Clsid&, const fw::plat::Iid&, void**);
    auto getClassObject = lib_.Function<GetClassObjectFn>("DllGetClassObject");
    canUnload_ = lib_.Function<HRESULT(FW_STDCALL*)()>("DllCanUnloadNow");
#ifdef _WIN32
    // The system's automation library allocates for every module of the
    // process, the control included.
    alloc_ = &fw::plat::SysAllocStringLen;
    free_ = &fw::plat::SysFreeString;
    arrayCreate_ = &fw::plat::SafeArrayCreateVector;
    arrayDestroy_ = &fw::plat::SafeArrayDestroy;
#else
    // The stand-in's strings and arrays come from the library's own heap.
    alloc_ = lib_.Function<BSTR (*)(const OLECHAR*, uint32_t)>("SysAllocStringLen");
    free_ = lib_.Function<void (*)(BSTR)>("SysFreeString");
    arrayCreate_ = lib_.Function<fw::plat::SafeArray* (*)(uint16_t, int32_t, uint32_t)>(
        "SafeArrayCreateVector");
    arrayDestroy_ = lib_.Function<HRESULT (*)(fw::plat::SafeArray*)>("SafeArrayDestroy");
#endif
    if (getClassObject == nullptr || alloc_ == nullptr || free_ == nullptr ||
        arrayCreate_ == nullptr || arrayDestroy_ == nullptr) {
      *error = server + " is not the control's server (it lacks DllGetClassObject)";
      return false;
    }
    // Class factory -> control object -> IDispatch.
    void* p = nullptr;
    HRESULT hr = getClassObject(clsid, fw::plat::kIidClassFactory, &p);
    if (hr != fw::plat::kSOk) {
      *error = "the server has no class factory for " + clsidText + " (" + Hex(hr) + ")";
      return false;
    }
    auto* factory = static_cast<fw::plat::IClassFactory*>(p);
    hr = factory->CreateInstance(nullptr, fw::plat::kIidDispatch, &p);
    factory->Release();
    if (hr != fw::plat::kSOk) {
      *error = "the class factory cannot create the control (" + Hex(hr) + ")";
      return false;
    }
    disp_ = static_cast<fw::plat::IDispatch*>(p);
    if (haveOrigin && !SetOrigin(origin, error)) return false;
    if (disp_->GetTypeInfo(0, kLcid, &info_) != fw::plat::kSOk || info_ == nullptr) {
      *error = "the control offers no type information";
      return false;
    }
    // The batch interface describes itself; a control without it has none.
    if (disp_->QueryInterface(fw::kIidIFWBatchSign, &p) == fw::plat::kSOk) {
      auto* batch = static_cast<fw::plat::IDispatch*>(p);
      if (batch->GetTypeInfo(0, kLcid, &batchInfo_) != fw::plat::kSOk) batchInfo_ = nullptr;
      batch->Release();
    }
    if (!dispatchOnly && disp_->QueryInterface(fw::kIidFWPageCall, &p) == fw::plat::kSOk) {
      pageCall_ = static_cast<fw::IFWPageCall*>(p);
    }
    return true;
  }

  // Call runs the method and reads the error pair in one call into the
  // control when it can.
  bool Call(const std::string& method, const CallArgs& args, CallOutcome* out,
            std::string* error) override {
    if (pageCall_ == nullptr) return DispatchDoor::Call(method, args, out, error);
    Arguments call(this);
    if (!Prepare(method, args, &call, error)) return false;
    Variant result;
    fw::PageCallErrors errors;
    uint32_t argErr = 0;
    const HRESULT hr =
        pageCall_->InvokeWithErrors(call.id, &call.params, &result, &errors, &argErr);
    if (hr != fw::plat::kSOk) {
      *error = "Invoke failed (" + Hex(hr) + ")";
      return false;
    }
    if (TakeResult(&result, out)) out->batchErrorIndex = errors.batchErrorIndex;
    out->errorCode = errors.errorCode;
    out->capiErrorCode = errors.capiErrorCode;
    Variant msg;
    msg.vt = fw::plat::kVtBstr;
    msg.bstrVal = errors.errorMsg;
    out->errorMsg = TakeText(&msg);
    return true;
  }

 private:
  static constexpr fw::plat::Lcid kLcid = 0x409;

  // Arguments may be passwords: the conversion wipes what it frees.
  BSTR NewString(std::string_view utf8) {
    const fw::plat::WideSecret wide = fw::plat::SecretToWide(utf8, fw::plat::kCpUtf8);
    return alloc_(wide.c_str(), static_cast<uint32_t>(wide.view().size()));
  }

  // TakeText converts a string result and frees it with the server's own
  // allocator.
  std::string TakeText(Variant* v) override {
    // A result that is not a string yields empty text and is left untouched.
    if (v->vt != fw::plat::kVtBstr) return {};
    BSTR s = v->bstrVal;
    std::string text;
    if (s != nullptr) {
      uint32_t n = 0;
      while (s[n] != u'\0') ++n;
      text = fw::plat::WideToUtf8(std::u16string_view(s, n));
    }
    free_(s);
    // Marking the variant empty keeps a second TakeText from freeing the same string again.
    v->vt = fw::plat::kVtEmpty;
    return text;
  }

  bool SetOrigin(const std::string& origin, std::string* error) {
    void* p = nullptr;
    if (disp_->QueryInterface(fw::kIidFWSiteOrigin, &p) != fw::plat::kSOk) {
      *error = "the control cannot be told its site";
      return false;
    }
    auto* site = static_cast<fw::IFWSiteOrigin*>(p);
    BSTR text = NewString(origin);
    HRESULT hr = site->SetSiteOrigin(text);
    // An input string stays the caller's property, so it is freed here whether or not the control
    // accepted it.
    free_(text);
    site->Release();
    if (hr != fw::plat::kSOk) {
      *error = "\"" + origin + "\" has no http or https origin";
      return false;
    }
    return true;
  }

  // ParamTypes reads the parameter types of member `id` from the type
  // information of IFWCapi2, then of IFWBatchSign.
  bool ParamTypes(fw::plat::DispId id, std::vector<uint16_t>* types) {
    for (fw::plat::ITypeInfo* info : {info_, batchInfo_}) {
      if (info == nullptr) continue;
      fw::plat::TypeAttr* attr = nullptr;
      if (info->GetTypeAttr(&attr) != fw::plat::kSOk) continue;
      const uint16_t count = attr->cFuncs;
      info->ReleaseTypeAttr(attr);
      for (uint32_t i = 0; i < count; ++i) {
        fw::plat::FuncDesc* desc = nullptr;
        if (info->GetFuncDesc(i, &desc) != fw::plat::kSOk) continue;
        const bool match = desc->memid == id;
        if (match) {
          types->clear();
          for (int16_t k = 0; k < desc->cParams; ++k) {
            types->push_back(desc->lprgelemdescParam[k].tdesc.vt);
          }
        }
        info->ReleaseFuncDesc(desc);
        if (match) return true;
      }
    }
    return false;
  }

  std::vector<std::string> TakeList(Variant* v) override {
    std::vector<std::string> items;
    fw::plat::SafeArray* psa = v->parray;
    if (psa != nullptr && psa->cDims == 1) {
      auto* data = static_cast<BSTR*>(psa->pvData);
      for (uint32_t i = 0; data != nullptr && i < psa->rgsabound[0].cElements; ++i) {
        uint32_t n = 0;
        while (data[i] != nullptr && data[i][n] != u'\0') ++n;
        items.push_back(fw::plat::WideToUtf8(std::u16string_view(data[i], n)));
      }
    }
    arrayDestroy_(psa);
    v->vt = fw::plat::kVtEmpty;
    return items;
  }

  // ListOf makes the SAFEARRAY of strings of a list argument with the
  // server's own allocator; false without memory.
  bool ListOf(const std::string& arg, Variant* v) {
    const std::vector<std::string_view> items = SplitListArg(arg);
    fw::plat::SafeArray* psa =
        arrayCreate_(fw::plat::kVtBstr, 0, static_cast<uint32_t>(items.size()));
    if (psa == nullptr) return false;
    for (size_t i = 0; i < items.size(); ++i) {
      static_cast<BSTR*>(psa->pvData)[i] = NewString(items[i]);
    }
    v->vt = fw::plat::kVtArray | fw::plat::kVtBstr;
    v->parray = psa;
    return true;
  }

  // Member finds a method by name: its dispatch id and parameter types. A
  // control's members never change, so each name is looked up once (the host
  // makes a call and reads the error pair through it for every page call).
  bool Member(const std::string& method, fw::plat::DispId* id, std::vector<uint16_t>* types) {
    if (auto it = members_.find(method); it != members_.end()) {
      *id = it->second.id;
      *types = it->second.types;
      return true;
    }
    std::u16string wide = fw::plat::Utf8ToWide(method);
    OLECHAR* names[] = {wide.data()};
    *id = fw::plat::kDispIdUnknown;
    if (disp_->GetIDsOfNames(fw::plat::kIidNull, names, 1, kLcid, id) != fw::plat::kSOk ||
        !ParamTypes(*id, types)) {
      return false;
    }
    members_.emplace(method, KnownMember{*id, *types});
    return true;
  }

  bool ParamKinds(const std::string& method, std::string* kinds) override {
    fw::plat::DispId id = fw::plat::kDispIdUnknown;
    std::vector<uint16_t> types;
    if (!Member(method, &id, &types)) return false;
    kinds->clear();
    for (uint16_t t : types) {
      kinds->push_back(t == fw::plat::kVtI4 ? 'I' : t == fw::plat::kVtVariant ? 'L' : 'S');
    }
    return true;
  }

  // Arguments holds one call's member and converted arguments, and frees
  // them with the server's own functions on every way out.
  struct Arguments {
    explicit Arguments(ProgIdDoor* door) : door(door) {}
    ~Arguments() {
      for (auto& v : vargs) {
        if (v.vt == fw::plat::kVtBstr) door->free_(v.bstrVal);
        if (v.vt == (fw::plat::kVtArray | fw::plat::kVtBstr)) door->arrayDestroy_(v.parray);
      }
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ProgIdDoor* door;
    fw::plat::DispId id = fw::plat::kDispIdUnknown;
    std::vector<Variant> vargs;
    fw::plat::DispParams params;
  };

  // Prepare finds `method` and converts the command line's arguments to the
  // types its parameters have; false with `error` when the call cannot be
  // made.
  bool Prepare(const std::string& method, const CallArgs& args, Arguments* call,
               std::string* error) {
    std::vector<uint16_t> types;
    if (!Member(method, &call->id, &types)) {
      *error = "unknown method \"" + method + "\"";
      return false;
    }
    if (args.size() != types.size()) {
      *error = ArgumentCountError(method, types.size());
      return false;
    }
    call->vargs.resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      Variant& v = call->vargs[args.size() - 1 - i];  // automation passes them last first
      if (types[i] == fw::plat::kVtI4) {
        v.vt = fw::plat::kVtI4;
        if (!ParseInt32(args[i], &v.lVal)) {
          *error = IntegerError("argument " + std::to_string(i + 1) + " of " + method, args[i]);
          return false;
        }
      } else if (types[i] == fw::plat::kVtVariant) {
        if (!ListOf(args[i], &v)) {
          *error = "no memory for the list of " + method;
          return false;
        }
      } else {
        v.vt = fw::plat::kVtBstr;
        v.bstrVal = NewString(args[i]);
      }
    }
    call->params.rgvarg = call->vargs.empty() ? nullptr : call->vargs.data();
    call->params.cArgs = static_cast<uint32_t>(call->vargs.size());
    return true;
  }

  bool Invoke(const std::string& method, const CallArgs& args, Variant* result,
              std::string* error) override {
    Arguments call(this);
    if (!Prepare(method, args, &call, error)) return false;
    uint32_t argErr = 0;
    const HRESULT hr = disp_->Invoke(call.id, fw::plat::kIidNull, kLcid,
                                     fw::plat::kDispatchMethod | fw::plat::kDispatchPropertyGet,
                                     &call.params, result, nullptr, &argErr);
    if (hr != fw::plat::kSOk) {
      *error = "Invoke failed (" + Hex(hr) + ")";
      return false;
    }
    return true;
  }

  // Declared first, so that it is unloaded after the interfaces are released.
  fw::plat::DynamicLibrary lib_;
  HRESULT(FW_STDCALL* canUnload_)() = nullptr;
  BSTR (*alloc_)(const OLECHAR*, uint32_t) = nullptr;
  void (*free_)(BSTR) = nullptr;
  SafeArray* (*arrayCreate_)(uint16_t, int32_t, uint32_t) = nullptr;
  HRESULT (*arrayDestroy_)(SafeArray*) = nullptr;
  fw::plat::IDispatch* disp_ = nullptr;
  fw::plat::ITypeInfo* info_ = nullptr;
  fw::plat::ITypeInfo* batchInfo_ = nullptr;
  fw::IFWPageCall* pageCall_ = nullptr;  // null for a control without it
  struct KnownMember {
    fw::plat::DispId id;
    std::vector<uint16_t> types;
  };
  std::map<std::string, KnownMember, std::less<>> members_;
};

std::unique_ptr<Door> MakeProgIdDoor(const DoorOptions& options, std::string* error) {
  auto door = std::make_unique<ProgIdDoor>();
  // Returning null destroys the door, which releases whatever Open had acquired.
  if (!door->Open(options, error)) return nullptr;
  return door;
}

// Initialising this constant performs the registration, so the call needs no mention in main.
const bool kRegistered = RegisterDoor("progid", &MakeProgIdDoor);

}  // namespace
}  // namespace fwcapi
