// Fuzz target: IDispatch::Invoke of the control with arguments of any
// variant type, count and value, as a page script can pass them. Only
// operations that touch no file are called (dialogs are switched off), in
// a data root of its own. Every call answers an HRESULT; nothing else may
// happen, and a result variant is always one the caller can free.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interface/com_ref.h"
#include "interface/fwcapi2.h"
#include "interface/ifwcapi2.h"
#include "platform/ole/oleaut.h"

namespace {

// DISPIDs of operations that read no file and write only the data root,
// and one that names no method at all.
constexpr fw::plat::DispId kIds[] = {1,  2,  3,  4,  5,   7,   8,   20,  21,  22,  23,  30,  40,
                                     50, 51, 56, 57, 101, 102, 103, 104, 105, 106, 107, 108, 9999};

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint64_t Word() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | Byte();
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool setup = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "fw-fuzz-invoke-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    setenv("FWCAPI_HOME", dir.c_str(), 1);
    setenv("FWCAPI_DIALOGS", "none", 1);
    return true;
  }();
  (void)setup;
  Reader r{data, size};
  void* object = nullptr;
  if (fw::FWCapi2::Create(fw::kIidIFWCapi2, &object) != fw::plat::kSOk) std::abort();
  fw::ComRef<fw::IFWCapi2> control;
  control.Adopt(static_cast<fw::IFWCapi2*>(object));
  const int calls = 1 + r.Byte() % 4;
  for (int c = 0; c < calls && r.n > 0; ++c) {
    const fw::plat::DispId id = kIds[r.Byte() % (sizeof kIds / sizeof kIds[0])];
    const uint32_t count = r.Byte() % 7;
    std::vector<fw::plat::Variant> args(count);
    std::vector<fw::plat::Variant> targets(count);
    for (uint32_t i = 0; i < count; ++i) {
      fw::plat::Variant& v = args[i];
      switch (r.Byte() % 9) {
        case 0:
          v.vt = fw::plat::kVtEmpty;
          break;
        case 1:
          v.vt = fw::plat::kVtNull;
          break;
        case 2:
          v.vt = fw::plat::kVtI4;
          v.lVal = static_cast<int32_t>(r.Word());
          break;
        case 3:
          v.vt = fw::plat::kVtR8;
          v.llVal = static_cast<int64_t>(r.Word());  // any bit pattern, NaNs included
          break;
        case 4:
          v.vt = fw::plat::kVtBool;
          v.boolVal = static_cast<int16_t>(r.Word());
          break;
        case 5:
          v.vt = fw::plat::kVtI8;
          v.llVal = static_cast<int64_t>(r.Word());
          break;
        case 6:
          v.vt = fw::plat::kVtUi4;
          v.ulVal = static_cast<uint32_t>(r.Word());
          break;
        case 7: {
          // A variant passed by reference, to a string or a number.
          fw::plat::Variant& t = targets[i];
          t.vt = fw::plat::kVtI2;
          t.iVal = static_cast<int16_t>(r.Word());
          v.vt = fw::plat::kVtByRef | fw::plat::kVtVariant;
          v.pvarVal = &t;
          break;
        }
        default: {
          std::u16string text(r.Byte() % 24, u'\0');
          for (char16_t& ch : text) ch = static_cast<char16_t>(r.Byte() | r.Byte() << 8);
          v.vt = fw::plat::kVtBstr;
          v.bstrVal = fw::plat::SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
          break;
        }
      }
    }
    fw::plat::DispParams params;
    params.rgvarg = args.empty() ? nullptr : args.data();
    params.cArgs = count;
    fw::plat::Variant result;
    uint32_t argErr = 0;
    (void)control->Invoke(id, fw::plat::kIidNull, 0, fw::plat::kDispatchMethod, &params, &result,
                          nullptr, &argErr);
    fw::plat::VariantClear(&result);
    for (fw::plat::Variant& v : args) fw::plat::VariantClear(&v);
  }
  return 0;
}
