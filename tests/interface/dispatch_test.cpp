/*
 * Calls a control created in process, partly by name through GetIDsOfNames and Invoke as a script
 * does, partly straight through its interface, and checks what comes back. An operation that
 * fails, such as a registry read of an empty path, still returns kSOk; the reason is a code kept
 * by the control and read afterwards with GetErrorCode, so the order of calls within a test
 * matters. One test needs no control and holds the method table against a text file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "interface/fwcapi2.h"
#include "interface/method_table.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/host/module_state.h"
#include "support/test_env.h"

namespace fw {
namespace {

using plat::Variant;

// The object counts its own references, so the smart pointer gives its one back with Release
// instead of delete.
struct ComRelease {
  void operator()(IFWCapi2* p) const { p->Release(); }
};
using ControlPtr = std::unique_ptr<IFWCapi2, ComRelease>;

// Create hands out one reference, which the returned pointer takes over. EXPECT is used because a
// fatal ASSERT cannot stand in a function that returns a value.
ControlPtr NewControl() {
  void* p = nullptr;
  EXPECT_EQ(FWCapi2::Create(kIidIFWCapi2, &p), plat::kSOk);
  return ControlPtr(static_cast<IFWCapi2*>(p));
}

class DispatchTest : public test::DataRootTest {
 protected:
  // Runs before the base class's destructor, so the databases are closed while the base fixture
  // still stands.
  ~DispatchTest() override { plat::Database::CloseAllForTesting(); }

  // Calls a method by name as a script does; returns the Invoke result.
  HRESULT CallByName(IFWCapi2* obj, const char* name, std::vector<Variant> argsInOrder,
                     Variant* result) {
    std::u16string wide = plat::Utf8ToWide(name);
    OLECHAR* names[] = {wide.data()};
    plat::DispId id = 0;
    HRESULT hr = obj->GetIDsOfNames(plat::kIidNull, names, 1, 0, &id);
    if (hr != plat::kSOk) return hr;
    // DispParams holds its arguments last first: {path, "12"} goes in as {"12", path}.
    std::vector<Variant> reversed(argsInOrder.rbegin(), argsInOrder.rend());
    plat::DispParams p;
    p.rgvarg = reversed.data();
    p.cArgs = static_cast<uint32_t>(reversed.size());
    hr = obj->Invoke(id, plat::kIidNull, 0, plat::kDispatchMethod, &p, result, nullptr, nullptr);
    // The arguments stay the caller's, so the strings made by Str are freed here, once the call
    // has read them; `result` is left to the test.
    for (auto& v : reversed) plat::VariantClear(&v);
    return hr;
  }
};

// release() hands the string to the variant; CallByName clears it after the call.
Variant Str(const char* utf8) {
  Variant v;
  v.vt = plat::kVtBstr;
  v.bstrVal = plat::Bstr::FromWide(plat::Utf8ToWide(utf8)).release();
  return v;
}

Variant Int(int32_t i) {
  Variant v;
  v.vt = plat::kVtI4;
  v.lVal = i;
  return v;
}

TEST(MethodTableTest, MatchesThePublishedMethodListInOrder) {
  std::ifstream in(test::SourcePath("tests/interface/data/methods.txt"));
  std::string line;
  size_t i = 0;
  auto methods = Methods();
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int dispid = 0;
    std::string name, params, ret;
    row >> dispid >> name >> params >> ret;
    // Stops before the index below could run past the table when the list has more rows.
    ASSERT_LT(i, methods.size());
    const MethodInfo& m = methods[i++];
    EXPECT_EQ(m.dispid, dispid);
    EXPECT_EQ(m.name, name);
    EXPECT_EQ(m.returnsString, ret == "str") << name;
    // Rebuilds the row's parameter column: "name:BSTR" for kind 'S', "name:I4" otherwise, joined
    // by commas. A method without parameters is written "-", which keeps the column from being
    // empty.
    std::string have;
    for (size_t k = 0; k < m.paramNames.size(); ++k) {
      have += (k ? "," : "") + std::string(m.paramNames[k]) + ":" +
              (m.paramKinds[k] == 'S' ? "BSTR" : "I4");
    }
    EXPECT_EQ(have.empty() ? "-" : have, params) << name;
  }
  // A list that cannot be opened gives no rows and skips the loop; this count catches that, and
  // the next one catches table entries past the list's end.
  EXPECT_EQ(i, 63u);
  EXPECT_EQ(methods.size(), 63u);
}

TEST_F(DispatchTest, NamesResolveRegardlessOfCaseAndUnknownNamesFail) {
  auto obj = NewControl();
  // The first name is the method, the others its parameters: the method gives its dispid, 30, and
  // a parameter its position counted from 0.
  std::u16string names[] = {u"hash", u"STRPLAINTEXT", u"dwflags"};
  OLECHAR* ptrs[] = {names[0].data(), names[1].data(), names[2].data()};
  plat::DispId ids[3] = {};
  ASSERT_EQ(obj->GetIDsOfNames(plat::kIidNull, ptrs, 3, 0, ids), plat::kSOk);
  EXPECT_EQ(ids[0], 30);
  EXPECT_EQ(ids[1], 0);
  EXPECT_EQ(ids[2], 1);
  std::u16string bad = u"NoSuchMethod";
  OLECHAR* b[] = {bad.data()};
  EXPECT_EQ(obj->GetIDsOfNames(plat::kIidNull, b, 1, 0, ids), plat::kDispEUnknownName);
  EXPECT_EQ(ids[0], plat::kDispIdUnknown);
}

TEST_F(DispatchTest, InvokeCoercesArgumentsAndChecksTheirCount) {
  auto obj = NewControl();
  Variant r;
  ASSERT_EQ(CallByName(obj.get(), "RegWriteHKCUInt", {Str("Software\\D\\V"), Str("12")}, &r),
            plat::kSOk);
  EXPECT_EQ(r.vt, plat::kVtI4);
  EXPECT_EQ(r.lVal, 0);
  ASSERT_EQ(CallByName(obj.get(), "regreadhkcu", {Str("Software\\D\\V")}, &r), plat::kSOk);
  ASSERT_EQ(r.vt, plat::kVtBstr);
  // The temporary Bstr takes the string and frees it when this statement ends. The variant is then
  // marked empty, so that the dead pointer is not freed again.
  EXPECT_EQ(plat::Bstr(r.bstrVal).view(), u"12");
  r.vt = plat::kVtEmpty;
  EXPECT_EQ(CallByName(obj.get(), "RegReadHKCU", {}, &r), plat::kDispEBadParamCount);
  EXPECT_EQ(CallByName(obj.get(), "RegWriteHKCUInt", {Str("a\\b"), Str("zz")}, &r),
            plat::kDispETypeMismatch);
  // An integer where a string is expected is turned into its text.
  ASSERT_EQ(CallByName(obj.get(), "RegWriteHKCUStr", {Str("Software\\D\\S"), Int(-4)}, &r),
            plat::kSOk);
  ASSERT_EQ(CallByName(obj.get(), "RegReadHKCU", {Str("Software\\D\\S")}, &r), plat::kSOk);
  EXPECT_EQ(plat::Bstr(r.bstrVal).view(), u"-4");
  r.vt = plat::kVtEmpty;
  // A script number with a fraction arrives as a double; as a string
  // argument it keeps its fraction (a price to sign stays the same price).
  Variant price;
  price.vt = plat::kVtR8;
  // 100.05 has no exact binary form, so the text must be the short decimal and not the digits of
  // the stored value.
  price.dblVal = 100.05;
  ASSERT_EQ(CallByName(obj.get(), "RegWriteHKCUStr", {Str("Software\\D\\P"), price}, &r),
            plat::kSOk);
  ASSERT_EQ(CallByName(obj.get(), "RegReadHKCU", {Str("Software\\D\\P")}, &r), plat::kSOk);
  EXPECT_EQ(plat::Bstr(r.bstrVal).view(), u"100.05");
  r.vt = plat::kVtEmpty;
}

TEST_F(DispatchTest, TwoControlsHaveIndependentErrorCodes) {
  auto a = NewControl();
  auto b = NewControl();
  BSTR out = nullptr;
  ASSERT_EQ(a->RegReadHKCU(nullptr, &out), plat::kSOk);  // null is an empty argument
  plat::SysFreeString(out);
  int32_t ca = 0, cb = 0;
  a->GetErrorCode(&ca);
  b->GetErrorCode(&cb);
  EXPECT_EQ(ca, 5005);
  EXPECT_EQ(cb, 0);
}

TEST_F(DispatchTest, FrameNeverWritesThroughANullRetAndGetPortExKeepsTheErrorCode) {
  auto obj = NewControl();
  EXPECT_EQ(obj->GetVersion(nullptr), plat::kSOk);
  EXPECT_EQ(obj->RegWriteHKCUInt(nullptr, 1, nullptr), plat::kSOk);
  int32_t code = 0, port = 0;
  obj->GetErrorCode(&code);
  EXPECT_EQ(code, 5005);
  // GetPortEx succeeds, yet the 5005 left by the registry write has to survive it.
  obj->GetPortEx(&port);
  EXPECT_EQ(port, 65537);
  obj->GetErrorCode(&code);
  EXPECT_EQ(code, 5005);
  obj->GetErrorCode(&port);
  EXPECT_EQ(port, code);  // reading twice gives the same value
  BSTR msg = nullptr;
  obj->GetErrorMsg(&msg);
  EXPECT_EQ(plat::WideToUtf8(plat::Bstr(msg).view()), "錯誤的參數(5005)");
}

TEST_F(DispatchTest, MethodsRestoreTheCallersModuleState) {
  auto obj = NewControl();
  const plat::ModuleState host = {"HostProgram"};
  // Locals are destroyed in reverse order, so the guard goes before the state it points to.
  plat::ModuleStateGuard hostState(&host);
  BSTR version = nullptr;
  ASSERT_EQ(obj->GetVersion(&version), plat::kSOk);
  EXPECT_EQ(plat::Bstr(version).view(), u"4.2.2.69");
  EXPECT_EQ(plat::CurrentModuleState(), &host);
}

TEST_F(DispatchTest, StringArgumentsEndAtTheirFirstNul) {
  auto obj = NewControl();
  const char16_t text[] = u"abc\0tail";
  // Length 8 is "abc", the NUL and "tail" (3 + 1 + 4), so the BSTR itself carries the NUL inside.
  plat::Bstr arg(plat::SysAllocStringLen(text, 8));
  BSTR cut = nullptr, plain = nullptr;
  ASSERT_EQ(obj->Hash(arg.get(), 2, &cut), plat::kSOk);
  ASSERT_EQ(obj->Hash(plat::Bstr::FromWide(u"abc").get(), 2, &plain), plat::kSOk);
  EXPECT_EQ(plat::Bstr(cut).view(), plat::Bstr(plain).view());
  // A registry value path is the exception: cut, it would name another
  // value, so it is refused (interface/site_origin_test.cpp).
  int32_t r = -1;
  const char16_t name[] = u"Software\\N\\V\0tail";
  // 12 characters of path, the NUL and "tail" make 17. The refusal arrives in `r`, while the
  // HRESULT stays kSOk.
  plat::Bstr path(plat::SysAllocStringLen(name, 17));
  ASSERT_EQ(obj->RegWriteHKCUInt(path.get(), 9, &r), plat::kSOk);
  EXPECT_EQ(r, 5005);
}

}  // namespace
}  // namespace fw
