/*
 * Checks the built shared library from outside, as a program calling its flat C functions would.
 * One test compares the dynamic symbol table with the expected names, others load the library and
 * call functions found by name, and the last reads the module definition file. The loaded
 * functions share one error code, so the order of calls within a test matters.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "interface/method_table.h"
#include "support/test_env.h"

namespace fw {
namespace {

// Keeps the library loaded for one test. Function pointers and strings obtained from it must not
// be used after the Lib is gone, and the destructor skips dlclose when loading failed.
struct Lib {
  void* h = nullptr;
  Lib() { h = dlopen(test::LibPath("libFenwickATLv2.so").c_str(), RTLD_NOW | RTLD_LOCAL); }
  ~Lib() {
    if (h != nullptr) dlclose(h);
  }
  // F is the full function pointer type and nothing checks it against the library, so it must
  // match the real signature. A missing name gives null, which the tests rule out before calling.
  template <typename F>
  F Sym(const char* name) {
    return reinterpret_cast<F>(dlsym(h, name));
  }
};

class ExportsTest : public test::DataRootTest {};

TEST_F(ExportsTest, TheLibraryExportsExactlyItsPublicNames) {
  std::string out;
  // The third column of nm's output is the symbol name; only names defined in the dynamic table
  // are listed.
  ASSERT_EQ(test::RunCommand("nm -D --defined-only " + test::LibPath("libFenwickATLv2.so") +
                                 " | awk '{print $3}'",
                             &out),
            0);
  std::set<std::string> have;
  std::istringstream in(out);
  for (std::string s; in >> s;) have.insert(s);
  std::set<std::string> want = {"SysAllocString", "SysAllocStringLen", "SysStringLen",
                                "SysStringByteLen", "SysFreeString"};
  for (const auto& n : OperationExportNames()) want.insert(n);
  for (const char* entry :
       {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}) {
    want.insert(entry);
  }
  // Comparing whole sets catches both a missing export and an internal symbol that leaked out.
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
  // Strings returned by the library go back through its own exported SysFreeString, the
  // counterpart of the allocator that made them.
  freeString(v);
  EXPECT_EQ(ins(), 5004);
  // No object is passed to either call, so the 5004 left by SelectSignerINS can reach GetErrorCode
  // only through state the exports share.
  EXPECT_EQ(code(), 5004);
  BSTR m = msg();
  EXPECT_EQ(std::u16string_view(m), u"不支援的功能(5004)");
  freeString(m);
  EXPECT_EQ(port(), 65537);
  // GetPortEx succeeded, yet the earlier 5004 is still there; only the failing registry read below
  // replaces it, with 5005.
  EXPECT_EQ(code(), 5004);
  BSTR r = regRead(nullptr);  // null is an empty argument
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
  // 8 x 1,048,576 characters of two bytes are 16,777,216 bytes, exactly the limit, so the limit
  // itself is accepted.
  std::u16string text(size_t{8} << 20, u'a');  // 16 MiB of UTF-16: still taken
  BSTR r = hash(text.c_str(), 3);
  EXPECT_EQ(std::u16string_view(r).size(), 64u);
  EXPECT_EQ(code(), 0);
  freeString(r);
  // One more character makes 16,777,218 bytes, and the same call now returns an empty string and
  // sets 5005.
  text.push_back(u'a');
  r = hash(text.c_str(), 3);
  EXPECT_EQ(std::u16string_view(r), u"");
  EXPECT_EQ(code(), 5005);
  freeString(r);
}

TEST(ModuleDefinitionTest, OrdinalsFollowTheRegistrationEntriesThenByteOrder) {
  std::ifstream in(test::LibPath("FenwickATLv2.def"));
  ASSERT_TRUE(in.good());
  std::vector<std::pair<std::string, int>> rows;
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find('@');
    // Only lines that start with a tab and contain "@" are export rows; headers and comments fall
    // out here.
    if (line.empty() || line[0] != '\t' || at == std::string::npos) continue;
    std::istringstream row(line);
    std::string name, ord;
    row >> name >> ord;
    // Drops the leading "@" before converting, so "@5" becomes 5.
    rows.emplace_back(name, std::stoi(ord.substr(1)));
  }
  ASSERT_EQ(rows.size(), 68u);
  const char* first[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                         "DllUnregisterServer"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i].first, first[i]);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].second, static_cast<int>(i + 1));
  // Starts at 5 so that the first pair compared is rows 4 and 5, leaving the four registration
  // entries out of the sorting. The strict comparison also rejects a duplicate name.
  for (size_t i = 5; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].first, rows[i].first);
  // Byte order puts "GetIECert..." before "GetImported..." and upper case first.
  auto pos = [&](const char* n) {
    return std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.first == n; }) -
           rows.begin();
  };
  EXPECT_LT(pos("GetIECertCount"), pos("GetImportedPfxFileName"));
  EXPECT_LT(pos("SelectSignerINS"), pos("SetDefaultPfxFileName"));
}

}  // namespace
}  // namespace fw
