// The automation door: a control object created directly (as a desktop
// program that embeds the control does), called by name through IDispatch,
// exactly as a page's script calls it.
#include <memory>

#include "dispatch_door.h"
#include "interface/fwcapi2.h"
#include "interface/method_table.h"
#include "platform/core/codepage.h"
#include "platform/ole/com.h"

namespace fwcapi {
namespace {

using fw::plat::BSTR;
using fw::plat::HRESULT;
using fw::plat::OLECHAR;
using fw::plat::SafeArray;

using fw::plat::Variant;

// Provides the door named "automation", which makes a control object in this process and calls it
// through IDispatch. MakeAutomationDoor creates the object, and AutomationDoor owns that reference
// until Releaser gives it back. Invoke turns a method name into an id, checks and converts the
// arguments by the method table, and makes the call. The base class runs Invoke for the method and
// then for the error values, using TakeText for strings.
struct Releaser {
  void operator()(fw::plat::IDispatch* p) const { p->Release(); }
};

class AutomationDoor : public DispatchDoor {
 public:
  explicit AutomationDoor(fw::plat::IDispatch* disp) : disp_(disp) {}

 private:
  // Anything but a string gives an empty text. Marking the variant empty afterwards keeps a later
  // clear from freeing the same string again.
  std::string TakeText(Variant* v) override {
    if (v->vt != fw::plat::kVtBstr) return {};
    std::string text = fw::plat::WideToUtf8(fw::plat::Bstr(v->bstrVal).view());
    v->vt = fw::plat::kVtEmpty;
    return text;
  }

  std::vector<std::string> TakeList(Variant* v) override {
    std::vector<std::string> items;
    void* data = nullptr;
    if (SafeArrayAccessData(v->parray, &data) == fw::plat::kSOk) {
      for (uint32_t i = 0; i < v->parray->rgsabound[0].cElements; ++i) {
        BSTR s = static_cast<BSTR*>(data)[i];
        items.push_back(fw::plat::WideToUtf8(std::u16string_view(s, fw::plat::SysStringLen(s))));
      }
      SafeArrayUnaccessData(v->parray);
    }
    fw::plat::VariantClear(v);
    return items;
  }

  // ListOf makes the SAFEARRAY of strings of a list argument.
  static Variant ListOf(const std::string& arg) {
    const std::vector<std::string_view> items = SplitListArg(arg);
    Variant v;
    v.vt = fw::plat::kVtArray | fw::plat::kVtBstr;
    v.parray = SafeArrayCreateVector(fw::plat::kVtBstr, 0, static_cast<uint32_t>(items.size()));
    void* data = nullptr;
    if (v.parray != nullptr && SafeArrayAccessData(v.parray, &data) == fw::plat::kSOk) {
      for (size_t i = 0; i < items.size(); ++i) {
        static_cast<BSTR*>(data)[i] =
            fw::plat::Bstr::FromWide(fw::plat::Utf8ToWide(items[i])).release();
      }
      SafeArrayUnaccessData(v.parray);
    }
    return v;
  }

  bool Invoke(const std::string& method, const CallArgs& args, Variant* result,
              std::string* error) override {
    std::u16string wide = fw::plat::Utf8ToWide(method);
    OLECHAR* names[] = {wide.data()};
    fw::plat::DispId id = fw::plat::kDispIdUnknown;
    if (disp_->GetIDsOfNames(fw::plat::kIidNull, names, 1, 0x409, &id) != fw::plat::kSOk) {
      *error = "unknown method \"" + method + "\"";
      return false;
    }
    // The type information says which arguments are numbers.
    const fw::MethodInfo* info = fw::FindMethodById(id);
    if (info == nullptr) info = fw::FindMethodById(id, fw::BatchMethods());
    if (args.size() != info->paramNames.size()) {
      *error = ArgumentCountError(method, info->paramNames.size());
      return false;
    }
    // The converted arguments are freed on every way out, a refused one too.
    struct Args {
      std::vector<Variant> v;
      ~Args() {
        for (auto& a : v) fw::plat::VariantClear(&a);
      }
    } owned{std::vector<Variant>(args.size())};
    std::vector<Variant>& vargs = owned.v;
    for (size_t i = 0; i < args.size(); ++i) {
      Variant& v = vargs[args.size() - 1 - i];  // automation passes them last first
      if (info->paramKinds[i] == 'I') {
        v.vt = fw::plat::kVtI4;
        if (!ParseInt32(args[i], &v.lVal)) {
          *error = IntegerError(std::string("argument ") + info->paramNames[i], args[i]);
          return false;
        }
      } else if (info->paramKinds[i] == 'L') {
        v = ListOf(args[i]);
      } else {
        v.vt = fw::plat::kVtBstr;
        v.bstrVal = fw::plat::Bstr::FromWide(fw::plat::Utf8ToWide(args[i])).release();
      }
    }
    fw::plat::DispParams params;
    params.rgvarg = vargs.empty() ? nullptr : vargs.data();
    params.cArgs = static_cast<uint32_t>(vargs.size());
    uint32_t argErr = 0;
    HRESULT hr = disp_->Invoke(id, fw::plat::kIidNull, 0x409,
                               fw::plat::kDispatchMethod | fw::plat::kDispatchPropertyGet, &params,
                               result, nullptr, &argErr);
    if (hr != fw::plat::kSOk) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "Invoke failed (0x%08X)", static_cast<unsigned>(hr));
      *error = buf;
      return false;
    }
    return true;
  }

  std::unique_ptr<fw::plat::IDispatch, Releaser> disp_;
};

std::unique_ptr<Door> MakeAutomationDoor(std::string* error) {
  void* p = nullptr;
  // The object is requested as IDispatch, which is what makes the cast from void* below correct.
  if (fw::FWCapi2::Create(fw::plat::kIidDispatch, &p) != fw::plat::kSOk) {
    *error = "cannot create the control object";
    return nullptr;
  }
  return std::make_unique<AutomationDoor>(static_cast<fw::plat::IDispatch*>(p));
}

// The initializer runs at program start and registers the door; the constant exists only for that.
const bool kRegistered = RegisterDoor("automation", &MakeAutomationDoor);

}  // namespace
}  // namespace fwcapi
