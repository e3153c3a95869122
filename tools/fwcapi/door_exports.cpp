// The exports door: the library's C exports, loaded at run time from
// libFenwickATLv2.so, on its process-wide engine.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "door.h"
#include "engine/operation_list.h"
#include "interface/method_table.h"
#include "platform/core/codepage.h"
#include "platform/host/dynlib.h"
#include "platform/ole/oleaut.h"

namespace fwcapi {
namespace {

using fw::plat::BSTR;
using fw::plat::HRESULT;
using fw::plat::OLECHAR;

class ExportArgs {
 public:
  ExportArgs(const std::string& method, const CallArgs& args, const char* kinds) {
    for (size_t i = 0; i < args.size(); ++i) {
      strings_.push_back(fw::plat::Utf8ToWide(args[i]));
      int32_t v = 0;
      if (kinds[i] == 'I' && !ParseInt32(args[i], &v) && bad_.empty()) {
        bad_ = IntegerError("argument " + std::to_string(i + 1) + " of " + method, args[i]);
      }
      ints_.push_back(v);
    }
  }
  const char16_t* Str(size_t i) const { return strings_[i].c_str(); }
  int32_t Int(size_t i) const { return ints_[i]; }
  // error is empty when every integer argument parsed, else why the first did not.
  const std::string& error() const { return bad_; }

 private:
  std::vector<std::u16string> strings_;
  std::vector<int32_t> ints_;
  std::string bad_;
};

// A plain carrier without a destructor: copying it copies the pointer, and nothing is freed until
// TakeText runs. isString says which of the other two fields counts.
struct ExportResult {
  bool isString = false;
  BSTR text = nullptr;
  int32_t number = 0;
  // A null string is still marked as a string, so it ends up as empty text and not as the number
  // 0.
  static ExportResult FromBstr(BSTR s) { return {true, s, 0}; }
  static ExportResult FromInt(int32_t v) { return {false, nullptr, v}; }
};

// ExportCaller<F>::Call calls an export through its own signature F, with
// the arguments converted by their parameter types.
template <typename F>
struct ExportCaller;
template <typename R, typename... P>
struct ExportCaller<R (*)(P...)> {
  static ExportResult Call(void* fn, const ExportArgs& a) {
    return Impl(reinterpret_cast<R (*)(P...)>(fn), a, std::index_sequence_for<P...>{});
  }

 private:
  template <typename T>
  static T Get(const ExportArgs& a, size_t i) {
    if constexpr (std::is_same_v<T, int32_t>) {
      return a.Int(i);
    } else {
      return a.Str(i);
    }
  }
  template <size_t... I>
  static ExportResult Impl(R (*fn)(P...), [[maybe_unused]] const ExportArgs& a,
                           std::index_sequence<I...>) {
    R r = fn(Get<P>(a, I)...);
    if constexpr (std::is_same_v<R, BSTR>) {
      return ExportResult::FromBstr(r);
    } else {
      return ExportResult::FromInt(r);
    }
  }
};

using Caller = ExportResult (*)(void* fn, const ExportArgs& a);
struct ExportRow {
  const char* method;
  const char* symbol;
  const char* kinds;  // one letter per parameter: 'S' string, 'I' 32-bit integer
  Caller call;
};

// One row per export of the operation list.
const ExportRow kExports[] = {
#define FW_EXPORT_ROW(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, COM_PARAMS, \
                      C_PARAMS, ARGS, PARAM_NAMES, KINDS, ...)                                   \
  {#NAME, #EXPORT, KINDS, &ExportCaller<C_RET(*) C_PARAMS>::Call},
    FW_C_EXPORTS(FW_EXPORT_ROW)
#undef FW_EXPORT_ROW
};

const ExportRow* FindExport(const std::string& method) {
  for (const auto& row : kExports) {
    if (method == row.method) return &row;
  }
  return nullptr;
}

class ExportsDoor : public Door {
 public:
  explicit ExportsDoor(fw::plat::DynamicLibrary lib) : lib_(std::move(lib)) {
    // The member lib_ must be used here, because the parameter has already been moved from. When
    // the symbol is missing free_ is null, and TakeText then skips the freeing.
    free_ = lib_.Function<void (*)(BSTR)>("SysFreeString");
  }

  bool Call(const std::string& method, const CallArgs& args, CallOutcome* out,
            std::string* error) override {
    if (method == "SignPkcs7Batch") return Batch(args, out, error);
    std::u16string wide = fw::plat::Utf8ToWide(method);
    const fw::MethodInfo* info = fw::FindMethodByName(wide);
    // An export without a method twin is called by its exact name.
    const ExportRow* row = FindExport(info != nullptr ? std::string(info->name) : method);
    if (row == nullptr) {
      *error = "unknown method \"" + method + "\"";
      return false;
    }
    const size_t count = std::char_traits<char>::length(row->kinds);
    if (args.size() != count) {
      *error = ArgumentCountError(method, count);
      return false;
    }
    ExportArgs a(method, args, row->kinds);
    if (!a.error().empty()) {
      *error = a.error();
      return false;
    }
    ExportResult r;
    if (!Run(row->method, a, &r, error)) return false;
    return Finish(r, out, error);
  }

 private:
  // SignPkcs7Batch, the list export: the texts of the list argument in, one
  // result slot each, the messages out.
  bool Batch(const CallArgs& args, CallOutcome* out, std::string* error) {
    if (args.size() != 2) {
      *error = ArgumentCountError("SignPkcs7Batch", 2);
      return false;
    }
    int32_t flags = 0;
    if (!ParseInt32(args[1], &flags)) {
      *error = IntegerError("argument 2 of SignPkcs7Batch", args[1]);
      return false;
    }
    using BatchFn = int32_t(FW_STDCALL*)(const char16_t* const*, int32_t, int32_t, BSTR*);
    auto sign = lib_.Function<BatchFn>("SignPkcs7Batch");
    if (sign == nullptr) {
      *error = "the library does not export SignPkcs7Batch";
      return false;
    }
    std::vector<std::u16string> texts;
    for (std::string_view item : SplitListArg(args[0])) texts.push_back(fw::plat::Utf8ToWide(item));
    std::vector<const char16_t*> pointers;
    for (const std::u16string& t : texts) pointers.push_back(t.c_str());
    std::vector<BSTR> results(texts.size(), nullptr);
    sign(pointers.data(), static_cast<int32_t>(pointers.size()), flags, results.data());
    ExportResult r;
    out->isList = true;
    for (BSTR& b : results) {
      if (b == nullptr) continue;
      r = ExportResult::FromBstr(b);
      out->items.push_back(TakeText(r));
    }
    ExportResult index;
    if (!Run("GetBatchErrorIndex", ExportArgs("", {}, ""), &index, error)) return false;
    out->batchErrorIndex = index.number;
    r = ExportResult::FromInt(0);
    return Finish(r, out, error);
  }

  bool Finish(ExportResult& r, CallOutcome* out, std::string* error) {
    out->isString = r.isString;
    out->number = r.number;
    out->text = TakeText(r);
    ExportArgs none("", {}, "");
    ExportResult code, capi, msg;
    Run("GetErrorCode", none, &code, error);
    Run("GetCapiErrorCode", none, &capi, error);
    Run("GetErrorMsg", none, &msg, error);
    out->errorCode = code.number;
    out->capiErrorCode = capi.number;
    out->errorMsg = TakeText(msg);
    return true;
  }

  bool Run(const std::string& method, const ExportArgs& a, ExportResult* r, std::string* error) {
    const ExportRow* row = FindExport(method);
    if (row == nullptr) {
      *error = "unknown method \"" + method + "\"";
      return false;
    }
    void* fn = lib_.Symbol(row->symbol);
    if (fn == nullptr) {
      *error = std::string("the library does not export ") + row->symbol;
      return false;
    }
    *r = row->call(fn, a);
    return true;
  }

  std::string TakeText(ExportResult& r) {
    if (!r.isString) return {};
    std::string s = fw::plat::WideToUtf8(
        r.text == nullptr ? std::u16string_view()
                          : std::u16string_view(r.text, fw::plat::SysStringLen(r.text)));
    if (free_ != nullptr) free_(r.text);  // the library's own allocator
    r.text = nullptr;
    return s;
  }

  // free_ and all addresses from Symbol point into this library, so it must stay loaded as long as
  // the door is used.
  fw::plat::DynamicLibrary lib_;
  void (*free_)(BSTR) = nullptr;
};

std::unique_ptr<Door> MakeExportsDoor(std::string* error) {
  std::string path = LibraryPath();
  fw::plat::DynamicLibrary lib;
  std::string why;
  // The loader's own reason is kept in a separate string, so the message can give the path first
  // and then the cause.
  if (!lib.Load(path, &why)) {
    *error = "cannot load " + path + ": " + why;
    return nullptr;
  }
  // The door takes over the loaded library, so it stays open after this function returns.
  return std::make_unique<ExportsDoor>(std::move(lib));
}

// Registration happens while the program's static objects are initialized, so no other code has to
// mention this door.
const bool kRegistered = RegisterDoor("exports", &MakeExportsDoor);

}  // namespace
}  // namespace fwcapi
