// DispatchDoor: the part the doors that reach the control through IDispatch
// share. A call invokes the method by name, then reads the error pair and its
// message through the same interface (reading them changes nothing), as a
// page's script does. A door that has one call for all of it (IFWPageCall)
// overrides Call.
#pragma once

#include <string>
#include <vector>

#include "door.h"
#include "platform/ole/oleaut.h"

namespace fwcapi {

class DispatchDoor : public Door {
 public:
  bool Call(const std::string& method, const CallArgs& args, CallOutcome* out,
            std::string* error) override {
    fw::plat::Variant result;
    if (!Invoke(method, args, &result, error)) return false;
    std::string ignored;
    if (TakeResult(&result, out)) {
      fw::plat::Variant index;
      if (Invoke("GetBatchErrorIndex", {}, &index, &ignored)) out->batchErrorIndex = index.lVal;
    }
    fw::plat::Variant code, capi, msg;
    Invoke("GetErrorCode", {}, &code, &ignored);
    Invoke("GetCapiErrorCode", {}, &capi, &ignored);
    Invoke("GetErrorMsg", {}, &msg, &ignored);
    out->errorCode = code.lVal;
    out->capiErrorCode = capi.lVal;
    out->errorMsg = TakeText(&msg);
    return true;
  }

 protected:
  // TakeResult moves a call's result into `out`; true when it is a list.
  bool TakeResult(fw::plat::Variant* result, CallOutcome* out) {
    if (result->vt == fw::plat::kVtBstr) {
      out->isString = true;
      out->text = TakeText(result);
    } else if (result->vt == (fw::plat::kVtArray | fw::plat::kVtBstr)) {
      out->isList = true;
      out->items = TakeList(result);
      return true;
    } else {
      out->number = result->lVal;
    }
    return false;
  }

  // Invoke calls `method` by name with the command line's arguments; false
  // with `error` when the call cannot be made.
  virtual bool Invoke(const std::string& method, const CallArgs& args, fw::plat::Variant* result,
                      std::string* error) = 0;
  // TakeText converts a string result to UTF-8 and frees it with the
  // allocator of the library that made it.
  virtual std::string TakeText(fw::plat::Variant* v) = 0;
  // TakeList converts a result array of strings (VT_ARRAY | VT_BSTR) and
  // frees it with the library's own functions.
  virtual std::vector<std::string> TakeList(fw::plat::Variant* v) = 0;
};

}  // namespace fwcapi
