// The exports door: the library's C exports, loaded at run time from
// libFenwickATLv2.so, on its process-wide engine.

#include <memory>
#include <utility>

#include "door.h"
#include "interface/method_table.h"
#include "platform/core/codepage.h"
#include "platform/host/dynlib.h"
#include "platform/ole/oleaut.h"

namespace fwcapi {
namespace {

// Provides the door named "exports", which loads the library and calls its C functions. Call
// checks a request against the method table, ExportArgs converts the arguments, and Run finds the
// row in kExports whose function casts the symbol to its real signature. The outcome travels as an
// ExportResult to Finish, which takes the text and then reads the error values through further
// exports. Strings belong to the library, so each one must pass through TakeText to be freed by
// the library's own function.
class ExportArgs {
 public:
  // Needs one letter in kinds for each argument, which Call ensures by checking the count first.
  // Every argument is put in both vectors, so an index means the same position in either; an
  // argument that is not 'I' leaves 0 in ints_.
  ExportArgs(const CallArgs& args, const char* kinds) {
    for (size_t i = 0; i < args.size(); ++i) {
      strings_.push_back(fw::plat::Utf8ToWide(args[i]));
      int32_t v = 0;
      // Text arguments are never parsed, so "abc" for an 'S' parameter is fine. After the first
      // bad integer ok_ stays false, whatever follows.
      ok_ = ok_ && (kinds[i] != 'I' || ParseInt32(args[i], &v));
      ints_.push_back(v);
    }
  }
  // The pointer is good only while this object lives. strings_ does not change after the
  // constructor, so it stays valid through a call.
  const char16_t* Str(size_t i) const { return strings_[i].c_str(); }
  int32_t Int(size_t i) const { return ints_[i]; }
  bool ok() const { return ok_; }

 private:
  std::vector<std::u16string> strings_;
  std::vector<int32_t> ints_;
  bool ok_ = true;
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

using Caller = ExportResult (*)(void* fn, const ExportArgs& a);
// Ties a name in the method table to an exported symbol and the function that knows its signature.
// The two names can differ, as GetVersion and GetDllVersion do, and error messages about a missing
// export use the symbol.
struct ExportRow {
  const char* method;
  const char* symbol;
  Caller call;
};

// One typed call per export, so that every function is called through its
// own signature.
const ExportRow kExports[] = {
    {"GetVersion", "GetDllVersion",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // The symbol arrives as void*, so the compiler cannot check this cast against the library.
       // In every row the return type, the parameter types and their order must match the export
       // exactly, or the call has undefined behaviour.
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetErrorCode", "GetErrorCode",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Finish also uses this row after each operation, with an empty argument list, so it must
       // not read from its arguments.
       return ExportResult::FromInt(reinterpret_cast<int32_t (*)()>(fn)());
     }},
    {"GetErrorMsg", "GetErrorMsg",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Finish reads this message too, and since it is a string it has to be freed by TakeText
       // like any result.
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetCapiErrorCode", "GetCapiErrorCode",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromInt(reinterpret_cast<int32_t (*)()>(fn)());
     }},
    {"GetCapiErrorMsg", "GetCapiErrorMsg",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Unlike the three error rows above, this one is not read by Finish; its text is returned
       // only when the method is asked for by name.
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetMacAddress", "GetMacAddress",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetOSName", "GetOSName",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetUserHomePath", "GetUserHomePath",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"RegReadHKCU", "RegReadHKCU",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Arguments are passed in the order they were typed, not last first as automation wants
       // them.
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(const char16_t*)>(fn)(a.Str(0)));
     }},
    {"RegWriteHKCUInt", "RegWriteHKCUInt",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // The index is the position among all arguments, so the integer is Int(1) although it is
       // the first integer. The method table must mark that position 'I', or the value passed
       // would be 0.
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, int32_t)>(fn)(a.Str(0), a.Int(1)));
     }},
    {"RegWriteHKCUStr", "RegWriteHKCUStr",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Both arguments are text here, so a value such as "12" reaches the library as characters
       // and not as a number.
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, const char16_t*)>(fn)(a.Str(0), a.Str(1)));
     }},
    {"RegReadHKLM", "RegReadHKLM",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(const char16_t*)>(fn)(a.Str(0)));
     }},
    {"Hash", "Hash",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // The same shape serves HashFile, SignPkcs1, SignPkcs7 and CertDecryptPkcs7: one text, one
       // integer, and a string back.
       return ExportResult::FromBstr(
           reinterpret_cast<BSTR (*)(const char16_t*, int32_t)>(fn)(a.Str(0), a.Int(1)));
     }},
    {"HashFile", "HashFile",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(
           reinterpret_cast<BSTR (*)(const char16_t*, int32_t)>(fn)(a.Str(0), a.Int(1)));
     }},
    {"SetProviderName", "SetProviderName",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromInt(reinterpret_cast<int32_t (*)(const char16_t*)>(fn)(a.Str(0)));
     }},
    {"CreatePKCS10", "CreatePKCS10",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // One text and two integers, with a string back.
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(const char16_t*, int32_t, int32_t)>(
           fn)(a.Str(0), a.Int(1), a.Int(2)));
     }},
    {"CreatePKCS10Pair", "CreatePKCS10Pair",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Takes the same parameters as CreatePKCS10 but returns an integer, so it needs FromInt;
       // treating the number as a string would make TakeText read and free a false pointer.
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, int32_t, int32_t)>(fn)(a.Str(0), a.Int(1),
                                                                                a.Int(2)));
     }},
    {"GetCsrForSign", "GetCsrForSign",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetCsrForEncrypt", "GetCsrForEncrypt",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"AcceptPKCS7", "AcceptPKCS7",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromInt(reinterpret_cast<int32_t (*)(const char16_t*)>(fn)(a.Str(0)));
     }},
    {"SetDefaultPfxFileName", "SetDefaultPfxFileName",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromInt(reinterpret_cast<int32_t (*)(const char16_t*)>(fn)(a.Str(0)));
     }},
    {"PresetPasswdLengthRange", "PresetPasswdLengthRange",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Both parameters are integers, so positions 0 and 1 are read through Int and the stored
       // texts are not used.
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(int32_t, int32_t)>(fn)(a.Int(0), a.Int(1)));
     }},
    {"ChangePfxPasswd", "ChangePfxPasswd",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Four texts come first, which puts the only integer at position 4.
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, const char16_t*, const char16_t*,
                                        const char16_t*, int32_t)>(fn)(a.Str(0), a.Str(1), a.Str(2),
                                                                       a.Str(3), a.Int(4)));
     }},
    {"ChangePfxPasswdEx", "ChangePfxPasswdEx",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // The signature of ChangePfxPasswd with one more integer at position 5. The shorter cast
       // cannot be reused, as the last argument would then not be passed.
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, const char16_t*, const char16_t*,
                                        const char16_t*, int32_t, int32_t)>(fn)(
               a.Str(0), a.Str(1), a.Str(2), a.Str(3), a.Int(4), a.Int(5)));
     }},
    {"QueryPfxInfo", "QueryPfxInfo",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Three texts and two integers, with an integer back. ImportPfxToIE and ExportPfxFromIE
       // have the same signature.
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, const char16_t*, const char16_t*, int32_t,
                                        int32_t)>(fn)(a.Str(0), a.Str(1), a.Str(2), a.Int(3),
                                                      a.Int(4)));
     }},
    {"ImportPfxToIE", "ImportPfxToIE",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, const char16_t*, const char16_t*, int32_t,
                                        int32_t)>(fn)(a.Str(0), a.Str(1), a.Str(2), a.Int(3),
                                                      a.Int(4)));
     }},
    {"GetImportedPfxFilePath", "GetImportedPfxFilePath",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetImportedPfxFileName", "GetImportedPfxFileName",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"ExportPfxFromIE", "ExportPfxFromIE",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, const char16_t*, const char16_t*, int32_t,
                                        int32_t)>(fn)(a.Str(0), a.Str(1), a.Str(2), a.Int(3),
                                                      a.Int(4)));
     }},
    {"ExportMobileFromPfx", "ExportMobileFromPfx",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // The parameters match those of ExportPfxFromIE, but the result is a string that has to be
       // freed.
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(const char16_t*, const char16_t*,
                                                               const char16_t*, int32_t, int32_t)>(
           fn)(a.Str(0), a.Str(1), a.Str(2), a.Int(3), a.Int(4)));
     }},
    {"ExportMobileFromIE", "ExportMobileFromIE",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Has one text fewer than ExportMobileFromPfx, so its integers move from positions 3 and 4
       // to positions 2 and 3.
       return ExportResult::FromBstr(
           reinterpret_cast<BSTR (*)(const char16_t*, const char16_t*, int32_t, int32_t)>(fn)(
               a.Str(0), a.Str(1), a.Int(2), a.Int(3)));
     }},
    {"GetExportedPfxFilePath", "GetExportedPfxFilePath",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetExportedPfxFileName", "GetExportedPfxFileName",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"SelectSigner", "SelectSigner",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, int32_t, int32_t)>(fn)(a.Str(0), a.Int(1),
                                                                                a.Int(2)));
     }},
    {"SelectSignerEx", "SelectSignerEx",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Five texts fill positions 0 to 4, and the integers follow at 5 and 6.
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, const char16_t*, const char16_t*,
                                        const char16_t*, const char16_t*, int32_t, int32_t)>(fn)(
               a.Str(0), a.Str(1), a.Str(2), a.Str(3), a.Str(4), a.Int(5), a.Int(6)));
     }},
    {"GetSignerPfxFilePath", "GetSignerPfxFilePath",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetSignerPfxFileName", "GetSignerPfxFileName",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"SignPkcs1", "SignPkcs1",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(
           reinterpret_cast<BSTR (*)(const char16_t*, int32_t)>(fn)(a.Str(0), a.Int(1)));
     }},
    {"SignPkcs7", "SignPkcs7",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(
           reinterpret_cast<BSTR (*)(const char16_t*, int32_t)>(fn)(a.Str(0), a.Int(1)));
     }},
    {"SelectSignerEx2", "SelectSignerEx2",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Also takes seven parameters, but an integer stands at position 3 between the texts, so
       // the fifth argument is Str(4). The cast of SelectSignerEx does not fit, even though the
       // number of arguments is equal.
       return ExportResult::FromInt(
           reinterpret_cast<int32_t (*)(const char16_t*, const char16_t*, const char16_t*, int32_t,
                                        const char16_t*, int32_t, int32_t)>(fn)(
               a.Str(0), a.Str(1), a.Str(2), a.Int(3), a.Str(4), a.Int(5), a.Int(6)));
     }},
    {"GetPortEx", "GetPortEx",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromInt(reinterpret_cast<int32_t (*)()>(fn)());
     }},
    {"GetCertB64", "GetCertB64",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetCertSubject", "GetCertSubject",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetCertSubjectCN", "GetCertSubjectCN",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetCertIssuer", "GetCertIssuer",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetCertSerial", "GetCertSerial",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetCertNotBefore", "GetCertNotBefore",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetCertNotAfter", "GetCertNotAfter",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetCertFinger", "GetCertFinger",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)()>(fn)());
     }},
    {"GetCertKeyUsage", "GetCertKeyUsage",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Returns an integer, while the other GetCert rows above return strings.
       return ExportResult::FromInt(reinterpret_cast<int32_t (*)()>(fn)());
     }},
    {"SymEncrypt", "SymEncrypt",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Two texts and two integers, a shape shared by SymDecrypt and CertEncryptPkcs7.
       return ExportResult::FromBstr(
           reinterpret_cast<BSTR (*)(const char16_t*, const char16_t*, int32_t, int32_t)>(fn)(
               a.Str(0), a.Str(1), a.Int(2), a.Int(3)));
     }},
    {"SymDecrypt", "SymDecrypt",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(
           reinterpret_cast<BSTR (*)(const char16_t*, const char16_t*, int32_t, int32_t)>(fn)(
               a.Str(0), a.Str(1), a.Int(2), a.Int(3)));
     }},
    {"CertEncryptPkcs7", "CertEncryptPkcs7",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(
           reinterpret_cast<BSTR (*)(const char16_t*, const char16_t*, int32_t, int32_t)>(fn)(
               a.Str(0), a.Str(1), a.Int(2), a.Int(3)));
     }},
    {"CertDecryptPkcs7", "CertDecryptPkcs7",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // Takes only two arguments where CertEncryptPkcs7 takes four.
       return ExportResult::FromBstr(
           reinterpret_cast<BSTR (*)(const char16_t*, int32_t)>(fn)(a.Str(0), a.Int(1)));
     }},
    {"GetIECertCount", "GetIECertCount",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromInt(reinterpret_cast<int32_t (*)()>(fn)());
     }},
    {"GetIECertSerial", "GetIECertSerial",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // This row and the GetIECert rows after it take one integer and return a string.
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(int32_t)>(fn)(a.Int(0)));
     }},
    {"GetIECertCommonName", "GetIECertCommonName",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(int32_t)>(fn)(a.Int(0)));
     }},
    {"GetIECertSubject", "GetIECertSubject",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(int32_t)>(fn)(a.Int(0)));
     }},
    {"GetIECertIssuer", "GetIECertIssuer",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(int32_t)>(fn)(a.Int(0)));
     }},
    {"GetIECertNotBefore", "GetIECertNotBefore",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(int32_t)>(fn)(a.Int(0)));
     }},
    {"GetIECertNotAfter", "GetIECertNotAfter",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(int32_t)>(fn)(a.Int(0)));
     }},
    {"GetIECertFinger", "GetIECertFinger",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       return ExportResult::FromBstr(reinterpret_cast<BSTR (*)(int32_t)>(fn)(a.Int(0)));
     }},
    {"DeleteIECert", "DeleteIECert",
     [](void* fn, [[maybe_unused]] const ExportArgs& a) {
       // One integer in and an integer out, so there is no text to free.
       return ExportResult::FromInt(reinterpret_cast<int32_t (*)(int32_t)>(fn)(a.Int(0)));
     }},
};

// Owns the loaded library and makes each call through it. A call is checked in full before any
// exported function runs, so false from Call means that the requested operation was not carried
// out.
class ExportsDoor : public Door {
 public:
  explicit ExportsDoor(fw::plat::DynamicLibrary lib) : lib_(std::move(lib)) {
    // The member lib_ must be used here, because the parameter has already been moved from. When
    // the symbol is missing free_ is null, and TakeText then skips the freeing.
    free_ = lib_.Function<void (*)(BSTR)>("SysFreeString");
  }

  bool Call(const std::string& method, const CallArgs& args, CallOutcome* out,
            std::string* error) override {
    std::u16string wide = fw::plat::Utf8ToWide(method);
    const fw::MethodInfo* info = fw::FindMethodByName(wide);
    // This name is tried only when the method table does not know it and no arguments were given;
    // with arguments it is reported as an unknown method.
    if (info == nullptr && method == "SelectSignerINS" && args.empty()) {
      // The one export without a method twin.
      auto fn = lib_.Function<int32_t (*)()>("SelectSignerINS");
      if (fn == nullptr) {
        *error = "the library does not export SelectSignerINS";
        return false;
      }
      // The result is an integer, and it goes through Finish so that the error values are read as
      // after any other call.
      ExportResult r = ExportResult::FromInt(fn());
      return Finish(r, out, error);
    }
    if (info == nullptr) {
      *error = "unknown method \"" + method + "\"";
      return false;
    }
    // This check has to come before ExportArgs is built, since its constructor reads one kind
    // letter for each argument.
    if (args.size() != info->paramNames.size()) {
      *error = method + " takes " + std::to_string(info->paramNames.size()) + " argument(s)";
      return false;
    }
    ExportArgs a(args, info->paramKinds);
    // A bad integer stops the call here, before the 0 stored in its place could reach the library.
    if (!a.ok()) {
      *error = "integer arguments must be decimal or 0x hexadecimal";
      return false;
    }
    ExportResult r;
    // Run gets the name as the method table spells it, so those spellings must agree with the
    // method names in kExports.
    if (!Run(info->name, a, &r, error)) return false;
    return Finish(r, out, error);
  }

 private:
  // Fills the outcome after an operation that did run, and so returns true. The codes tell whether
  // the operation itself succeeded.
  bool Finish(ExportResult& r, CallOutcome* out, std::string* error) {
    out->isString = r.isString;
    out->number = r.number;
    // For an integer result this gives an empty text and frees nothing.
    out->text = TakeText(r);
    // An empty kinds string is enough, as the constructor's loop does not run without arguments.
    ExportArgs none({}, "");
    ExportResult code, capi, msg;
    // These calls bypass Call, which would run Finish again and never end. Their return values are
    // not tested, so a missing export leaves its code at 0 or its message empty.
    Run("GetErrorCode", none, &code, error);
    Run("GetCapiErrorCode", none, &capi, error);
    Run("GetErrorMsg", none, &msg, error);
    out->errorCode = code.number;
    out->capiErrorCode = capi.number;
    out->errorMsg = TakeText(msg);
    return true;
  }

  // Searches the table from the top by exact name and calls the first match. It returns false for
  // an unknown name or a missing symbol, and in both cases no exported function has been called
  // and r is unchanged.
  bool Run(const std::string& method, const ExportArgs& a, ExportResult* r, std::string* error) {
    for (const auto& row : kExports) {
      if (method != row.method) continue;
      // The address is looked up on each call, so an export that is missing matters only when its
      // method is used.
      void* fn = lib_.Symbol(row.symbol);
      if (fn == nullptr) {
        *error = std::string("the library does not export ") + row.symbol;
        return false;
      }
      *r = row.call(fn, a);
      return true;
    }
    *error = "unknown method \"" + method + "\"";
    return false;
  }

  // Takes the result by reference because it empties it: the pointer is cleared after freeing, so
  // a second use cannot free the same string twice.
  std::string TakeText(ExportResult& r) {
    if (!r.isString) return {};
    // The length comes from the BSTR itself and not from a search for a terminator, so text with a
    // NUL inside is kept whole. A null pointer becomes an empty text.
    std::string s =
        fw::plat::WideToUtf8(r.text == nullptr ? std::u16string_view()
                                               : std::u16string_view(r.text, SysStringLen(r.text)));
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
