/*
 * Loads the built shared library as a foreign program would and calls its plain C exports, then
 * reads the two module definition files as text. The exports take no object: they share one
 * engine, so a failure in one call is what a later GetErrorCode reports, and the calls in a test
 * depend on their order. Strings the library returns go back through its own SysFreeString, before
 * the Lib object closes it.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "interface/method_table.h"
#include "pfx/pfx_fixtures.h"
#include "platform/core/codepage.h"
#include "support/test_env.h"

namespace fw {
namespace {

struct Lib {
  void* h = nullptr;
  // RTLD_NOW binds the symbols at load, so an unresolved one fails here and not in the middle of a
  // test; RTLD_LOCAL keeps the library's names out of the process's global scope.
  Lib() { h = dlopen(test::LibPath("libFenwickATLv2.so").c_str(), RTLD_NOW | RTLD_LOCAL); }
  ~Lib() {
    if (h != nullptr) dlclose(h);
  }
  template <typename F>
  F Sym(const char* name) {
    // On Linux a null handle makes dlsym search the default scope, so the tests assert `h` before
    // they look up a name. A name not found gives null, hence the asserts on the pointers before
    // the first call.
    return reinterpret_cast<F>(dlsym(h, name));
  }
};

class ExportsTest : public test::DataRootTest {};

TEST_F(ExportsTest, TheLibraryExportsExactlyItsPublicNames) {
  std::string out;
  // nm prints address, type and name for a defined dynamic symbol; awk keeps the third column, the
  // name.
  ASSERT_EQ(test::RunCommand("nm -D --defined-only " + test::LibPath("libFenwickATLv2.so") +
                                 " | awk '{print $3}'",
                             &out),
            0);
  std::set<std::string> have;
  std::istringstream in(out);
  for (std::string s; in >> s;) have.insert(s);
  std::set<std::string> want = {
      "SysAllocString",       "SysAllocStringLen",     "SysStringLen",        "SysStringByteLen",
      "SysFreeString",        "SafeArrayCreateVector", "SafeArrayDestroy",    "SafeArrayGetDim",
      "SafeArrayGetLBound",   "SafeArrayGetUBound",    "SafeArrayGetVartype", "SafeArrayAccessData",
      "SafeArrayUnaccessData"};
  for (const auto& n : OperationExportNames()) want.insert(n);
  for (const char* entry :
       {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}) {
    want.insert(entry);
  }
  // Comparing whole sets catches both a missing export and one that slipped out unintended.
  EXPECT_EQ(have, want);
}

TEST_F(ExportsTest, ExportsShareOneEngineAndMatchTheMethods) {
  Lib lib;
  ASSERT_NE(lib.h, nullptr) << dlerror();
  auto getVersion = lib.Sym<BSTR (*)()>("GetDllVersion");
  auto freeString = lib.Sym<void (*)(BSTR)>("SysFreeString");
  auto ins = lib.Sym<int32_t (*)()>("SelectSignerINS");
  auto code = lib.Sym<int32_t (*)()>("GetErrorCode");
  auto msg = lib.Sym<BSTR (*)()>("GetErrorMsg");
  auto regRead = lib.Sym<BSTR (*)(const char16_t*)>("RegReadHKCU");
  auto port = lib.Sym<int32_t (*)()>("GetPortEx");
  ASSERT_TRUE(getVersion && freeString && ins && code && msg && regRead && port);

  BSTR v = getVersion();
  EXPECT_EQ(std::u16string_view(v), u"4.2.2.69");
  freeString(v);
  // SelectSignerINS returns its error directly, and the same 5004 must then be seen by
  // GetErrorCode and GetErrorMsg, which shows that the exports work on one state.
  EXPECT_EQ(ins(), 5004);
  EXPECT_EQ(code(), 5004);
  BSTR m = msg();
  EXPECT_EQ(std::u16string_view(m), u"不支援的功能(5004)");
  freeString(m);
  EXPECT_EQ(port(), 65537);
  EXPECT_EQ(code(), 5004);
  BSTR r = regRead(nullptr);  // null is an empty argument
  // A view built from a pointer reads up to the NUL, so a failed call has to return an empty
  // string here and not null.
  EXPECT_EQ(std::u16string_view(r), u"");
  freeString(r);
  EXPECT_EQ(code(), 5005);
}

TEST_F(ExportsTest, AnArgumentOverSixteenMebibytesIsRefusedUnread) {
  Lib lib;
  ASSERT_NE(lib.h, nullptr) << dlerror();
  auto hash = lib.Sym<BSTR (*)(const char16_t*, int32_t)>("Hash");
  auto code = lib.Sym<int32_t (*)()>("GetErrorCode");
  auto freeString = lib.Sym<void (*)(BSTR)>("SysFreeString");
  ASSERT_TRUE(hash && code && freeString);
  std::u16string text(size_t{8} << 20, u'a');  // 16 MiB of UTF-16: still taken
  BSTR r = hash(text.c_str(), 3);
  EXPECT_EQ(std::u16string_view(r).size(), 64u);
  EXPECT_EQ(code(), 0);
  freeString(r);
  // The limit counts bytes: 8,388,608 characters of two bytes are exactly 16,777,216 and pass;
  // this one more makes 16,777,218 and is refused with 5005.
  text.push_back(u'a');
  r = hash(text.c_str(), 3);
  EXPECT_EQ(std::u16string_view(r), u"");
  EXPECT_EQ(code(), 5005);
  freeString(r);
}

// The batch's export: the caller's texts and as many slots, filled only on 0.
TEST_F(ExportsTest, BatchExportFillsEverySlotOrNone) {
  Lib lib;
  ASSERT_NE(lib.h, nullptr) << dlerror();
  using BatchFn = int32_t (*)(const char16_t* const*, int32_t, int32_t, BSTR*);
  auto batch = lib.Sym<BatchFn>("SignPkcs7Batch");
  auto index = lib.Sym<int32_t (*)()>("GetBatchErrorIndex");
  auto single = lib.Sym<BSTR (*)(const char16_t*, int32_t)>("SignPkcs7");
  auto import =
      lib.Sym<int32_t (*)(const char16_t*, const char16_t*, const char16_t*, int32_t, int32_t)>(
          "ImportPfxToIE");
  auto select = lib.Sym<int32_t (*)(const char16_t*, int32_t, int32_t)>("SelectSigner");
  auto freeString = lib.Sym<void (*)(BSTR)>("SysFreeString");
  ASSERT_TRUE(batch && index && single && import && select && freeString);

  const char16_t* texts[] = {u"BUY 2330", nullptr, u"SELL 2317"};
  BSTR slots[3] = {};
  EXPECT_EQ(batch(texts, 3, 0, nullptr), 5005);  // nowhere to put the messages
  EXPECT_EQ(batch(nullptr, 3, 0, slots), 5005);
  EXPECT_EQ(batch(texts, 0, 0, slots), 5005);
  // The texts are checked before the signer: with none selected yet, the null at position 1 gives
  // 5005 and that position as the index.
  EXPECT_EQ(batch(texts, 3, 0, slots), 5005);  // a null text is an empty one
  EXPECT_EQ(index(), 1);
  const char16_t* orders[] = {u"BUY 2330", u"SELL 2317"};
  // Both texts are good now, so the call gets as far as the missing signer. No single text is at
  // fault, and the index goes back to -1.
  EXPECT_EQ(batch(orders, 2, 0, slots), 5067);  // no signer yet
  EXPECT_EQ(index(), -1);
  // The slots started as null and no failed call above may have written to them, so a caller has
  // nothing to free after an error.
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(slots[1], nullptr);

  test::PfxFixtures& fx = test::PfxFixtures::Get();
  fx.Modern();
  const std::u16string dir = plat::Utf8ToWide(fx.dir());
  ASSERT_EQ(import(dir.c_str(), u"modern.pfx", u"secret", 0, 0), 0);
  ASSERT_EQ(select(u"", 0x102, 0x80), 0);
  ASSERT_EQ(batch(orders, 2, 0, slots), 0);
  for (int i = 0; i < 2; ++i) {
    BSTR one = single(orders[i], 0);
    // Slot i must hold what SignPkcs7 gives for text i, so the batch keeps the order of its input.
    // The caller owns the filled slots and frees them one by one.
    EXPECT_EQ(std::u16string_view(slots[i]), std::u16string_view(one));
    freeString(one);
    freeString(slots[i]);
  }
}

// DefinitionRows reads the (name, ordinal) rows of a module definition.
std::vector<std::pair<std::string, int>> DefinitionRows(const std::string& file) {
  std::ifstream in(test::LibPath(file));
  // A missing file is reported here and gives no rows; the callers' checks on the row count then
  // stop the test.
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::pair<std::string, int>> rows;
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find('@');
    // An export row starts with a tab and carries an '@' ordinal; other lines are passed over.
    if (line.empty() || line[0] != '\t' || at == std::string::npos) continue;
    std::istringstream row(line);
    std::string name, ord;
    row >> name >> ord;
    // Drops the '@' before the number, so "@5" becomes 5. Splitting at white space leaves a
    // decorated name such as "Hash@8" whole.
    rows.emplace_back(name, std::stoi(ord.substr(1)));
  }
  return rows;
}

TEST(ModuleDefinitionTest, OrdinalsFollowTheRegistrationEntriesThenByteOrderThenTheBatch) {
  const auto rows = DefinitionRows("FenwickATLv2.def");
  // 4 entry points, 64 operations and the batch's 2 make 70. The assert guards the fixed indexes
  // below, up to 69.
  ASSERT_EQ(rows.size(), 70u);
  const char* first[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                         "DllUnregisterServer"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i].first, first[i]);
  // Ordinals run from 1 without a gap, so row i has ordinal i + 1 and ordinals 5..68 are rows
  // 4..67. The strict comparison between neighbours there also rules out a repeated name.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].second, static_cast<int>(i + 1));
  // The 64 operation exports at 5..68 in byte order; the batch's two after
  // them, so that none of those ordinals moved.
  for (size_t i = 5; i < 68; ++i) EXPECT_LT(rows[i - 1].first, rows[i].first);
  EXPECT_EQ(rows[68].first, "SignPkcs7Batch");
  EXPECT_EQ(rows[69].first, "GetBatchErrorIndex");
  // Byte order puts "GetIECert..." before "GetImported..." and upper case first.
  auto pos = [&](const char* n) {
    // The distance from the start serves as the rank; an absent name gets rows.size().
    return std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.first == n; }) -
           rows.begin();
  };
  // After "GetI", 'E' (69) comes before 'm' (109); in the next pair, after "Se", 'l' (108) comes
  // before 't' (116).
  EXPECT_LT(pos("GetIECertCount"), pos("GetImportedPfxFileName"));
  EXPECT_LT(pos("SelectSignerINS"), pos("SetDefaultPfxFileName"));
}

// The x86 definition names the operation exports as a 32-bit compiler names
// __stdcall functions (four bytes a parameter), so that the import library
// serves callers of the public header; ordinals and order are the x64 ones.
TEST(ModuleDefinitionTest, TheX86DefinitionDecoratesTheOperationsAlone) {
  const auto plain = DefinitionRows("FenwickATLv2.def");
  const auto x86 = DefinitionRows("FenwickATLv2.x86.def");
  // The loop indexes both lists with the same i, so unequal lengths must stop the test first.
  ASSERT_EQ(x86.size(), plain.size());
  for (size_t i = 0; i < x86.size(); ++i) {
    EXPECT_EQ(x86[i].second, plain[i].second);
    const std::string& name = x86[i].first;
    if (i < 4) {
      EXPECT_EQ(name, plain[i].first);  // the entry points are looked up by name
    } else {
      EXPECT_EQ(name.substr(0, name.find('@')), plain[i].first);
      // Without an '@' the substr above returns the whole name and still matches, so the
      // decoration needs this check of its own.
      EXPECT_NE(name.find('@'), std::string::npos) << name;
    }
  }
  // Four bytes for each parameter, pointers included: Hash takes a text and an integer, 2 x 4 = 8,
  // so its row must read "Hash@8".
  const std::map<std::string, int> bytes = {
      {"Hash", 8},
      {"RegReadHKCU", 4},
      {"SelectSignerINS", 0},
      {"SignPkcs7Batch", 16},  // texts, their count, the flags, the results
      {"GetBatchErrorIndex", 0}};
  for (const auto& [name, n] : bytes) {
    EXPECT_NE(std::find_if(x86.begin(), x86.end(),
                           [&](auto& r) { return r.first == name + "@" + std::to_string(n); }),
              x86.end())
        << name;
  }
}

}  // namespace
}  // namespace fw
