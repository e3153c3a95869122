// Automation strings, HRESULT values and variants, laid out as automation
// clients expect them.
//
// A BSTR points at UTF-16 data that is preceded by a 32-bit byte length and
// followed by a NUL character; the length may count embedded NULs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// FW_STDCALL is the calling convention of every COM method and library
// entry point: the platform's __stdcall on 32-bit Windows, where it differs
// from the compiler's default; nothing elsewhere.
#if defined(_WIN32) && defined(__i386__)
#define FW_STDCALL __stdcall
#else
#define FW_STDCALL
#endif

namespace fw::plat {

// The automation scalars. They live in this namespace, not at global scope,
// so that they never meet the system headers' own typedefs of the same
// names; the layouts are the same (UTF-16 units, 32-bit status codes).
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using HRESULT = int32_t;

// A SAFEARRAY as automation lays it out: the array's own header, then one
// bound per dimension. This platform makes one-dimensional arrays of strings
// and of variants (the forms a list of texts takes between script, programs
// and the library).
struct SafeArrayBound {
  uint32_t cElements;
  int32_t lLbound;
};
struct SafeArray {
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;
  uint32_t cLocks;
  void* pvData;
  SafeArrayBound rgsabound[1];
};
static_assert(sizeof(SafeArray) == (sizeof(void*) == 8 ? 32 : 24));

// The automation string and array functions. On Windows they are the
// system's own (oleaut32), so that what we hand out can be freed by a script
// engine with its allocator and what it hands us by ours. On Linux the
// library itself implements them and exports them under their C names for
// its C callers.
//
// SysAllocString copies `psz` up to its first NUL; null gives null.
BSTR SysAllocString(const OLECHAR* psz);
// SysAllocStringLen allocates `len` characters copied from `psz` (zeroed when
// `psz` is null) plus the terminating NUL.
BSTR SysAllocStringLen(const OLECHAR* psz, uint32_t len);
// SysStringLen is the length in characters (0 for null).
uint32_t SysStringLen(BSTR bstr);
// SysStringByteLen is the length in bytes (0 for null).
uint32_t SysStringByteLen(BSTR bstr);
// SysFreeString frees a string from SysAllocString*; null is fine.
void SysFreeString(BSTR bstr);

// SafeArrayCreateVector makes a one-dimensional array of `count` zeroed
// elements of type `vt` (kVtBstr or kVtVariant) with lower bound `lbound`;
// null for another type or without memory.
SafeArray* SafeArrayCreateVector(uint16_t vt, int32_t lbound, uint32_t count);
// SafeArrayDestroy frees the array and what its elements own (strings,
// variants); it fails while the data is accessed. Null is fine.
HRESULT SafeArrayDestroy(SafeArray* psa);
uint32_t SafeArrayGetDim(SafeArray* psa);
HRESULT SafeArrayGetLBound(SafeArray* psa, uint32_t dim, int32_t* lbound);
HRESULT SafeArrayGetUBound(SafeArray* psa, uint32_t dim, int32_t* ubound);
// SafeArrayGetVartype gives the element type of an array made with one.
HRESULT SafeArrayGetVartype(SafeArray* psa, uint16_t* vt);
// SafeArrayAccessData locks the array and gives its elements;
// SafeArrayUnaccessData ends that.
HRESULT SafeArrayAccessData(SafeArray* psa, void** data);
HRESULT SafeArrayUnaccessData(SafeArray* psa);

inline constexpr HRESULT kSOk = 0;
inline constexpr HRESULT kSFalse = 1;
inline constexpr HRESULT kENotImpl = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT kENoInterface = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT kEPointer = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT kEUnexpected = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT kEOutOfMemory = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT kEInvalidArg = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT kClassENoAggregation = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT kClassEClassNotAvailable = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT kDispEUnknownName = static_cast<HRESULT>(0x80020006);
inline constexpr HRESULT kDispEMemberNotFound = static_cast<HRESULT>(0x80020003);
inline constexpr HRESULT kDispEBadParamCount = static_cast<HRESULT>(0x8002000E);
inline constexpr HRESULT kDispETypeMismatch = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT kDispEParamNotOptional = static_cast<HRESULT>(0x8002000F);
inline constexpr HRESULT kDispEOverflow = static_cast<HRESULT>(0x8002000A);
inline constexpr HRESULT kDispEBadVarType = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT kDispENoNamedArgs = static_cast<HRESULT>(0x80020007);
inline constexpr HRESULT kTypeEElementNotFound = static_cast<HRESULT>(0x8002802B);
inline constexpr HRESULT kDispEBadIndexArray = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT kDispEArrayIsLocked = static_cast<HRESULT>(0x8002000D);

// Bstr owns one automation string and frees it when destroyed.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR adopt) : p_(adopt) {}
  // Copy copies a caller's string up to its first NUL (null stays null).
  static Bstr Copy(const OLECHAR* s) { return Bstr(SysAllocString(s)); }
  static Bstr FromWide(std::u16string_view s);
  Bstr(Bstr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Bstr& operator=(Bstr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { reset(); }

  BSTR get() const { return p_; }
  BSTR release() { return std::exchange(p_, nullptr); }
  void reset() {
    SysFreeString(p_);
    p_ = nullptr;
  }
  uint32_t size() const { return SysStringLen(p_); }
  bool empty() const { return size() == 0; }
  // view is the whole string, embedded NULs included (empty for null).
  std::u16string_view view() const {
    return p_ == nullptr ? std::u16string_view() : std::u16string_view(p_, size());
  }

 private:
  BSTR p_ = nullptr;
};

// Variant types used by the dispatcher.
enum VarType : uint16_t {
  kVtEmpty = 0,
  kVtNull = 1,
  kVtI2 = 2,
  kVtI4 = 3,
  kVtR4 = 4,
  kVtR8 = 5,
  kVtBstr = 8,
  kVtDispatch = 9,
  kVtBool = 11,
  kVtVariant = 12,
  kVtUnknown = 13,
  kVtI1 = 16,
  kVtUi1 = 17,
  kVtUi2 = 18,
  kVtUi4 = 19,
  kVtI8 = 20,
  kVtUi8 = 21,
  kVtInt = 22,
  kVtUint = 23,
  kVtArray = 0x2000,
  kVtByRef = 0x4000,
};

// SafeArray feature bits.
inline constexpr uint16_t kFadfHaveVartype = 0x80;
inline constexpr uint16_t kFadfBstr = 0x100;
inline constexpr uint16_t kFadfVariant = 0x800;

class IUnknown;
class IDispatch;

struct Variant {
  struct Record {
    void* pvRecord;
    void* pRecInfo;
  };
  uint16_t vt = kVtEmpty;
  uint16_t reserved1 = 0;
  uint16_t reserved2 = 0;
  uint16_t reserved3 = 0;
  union {
    int64_t llVal;
    uint64_t ullVal;
    int32_t lVal;
    uint32_t ulVal;
    int16_t iVal;
    uint16_t uiVal;
    int8_t cVal;
    uint8_t bVal;
    int16_t boolVal;
    float fltVal;
    double dblVal;
    BSTR bstrVal;
    Variant* pvarVal;
    SafeArray* parray;
    SafeArray** pparray;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    IDispatch** ppdispVal;
    Record brecVal;  // the widest member, which sets the size
  };
  Variant() : brecVal{} {}
};
static_assert(sizeof(Variant) == (sizeof(void*) == 8 ? 24 : 16),
              "a variant has the platform's size: clients pass arrays of them");

// VariantClear frees what a variant owns (its string or array, its reference
// to an object) and empties it.
void VariantClear(Variant* v);
// VariantToInt32 coerces a variant to a 32-bit signed integer as automation
// does (integer types, booleans, reals rounded, numeric strings); false with
// a DISP_E_* code in `hr` when it cannot.
bool VariantToInt32(const Variant& v, int32_t* out, HRESULT* hr);
// VariantToBstr coerces a variant to a new automation string (integers print
// in full decimal, reals with their fraction as automation prints them, empty
// gives ""); false when it cannot.
bool VariantToBstr(const Variant& v, Bstr* out, HRESULT* hr);

}  // namespace fw::plat

// Every part of the component (namespace fw and below) names them without
// qualification.
namespace fw {
using plat::BSTR;
using plat::HRESULT;
using plat::OLECHAR;
}  // namespace fw
