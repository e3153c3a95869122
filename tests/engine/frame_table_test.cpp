// The frame table: one row per operation of the automation interface, and
// what each row makes an operation do to the error pair, the signer and
// protected mode.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/capi_engine.h"
#include "engine/frame.h"
#include "engine/operation_list.h"
#include "interface/method_table.h"
#include "platform/core/storage.h"
#include "platform/host/host.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using engine_detail::Clears;
using engine_detail::FrameRow;
using engine_detail::kFrameTable;
using engine_detail::ProtectedCheck;
using plat::Bstr;

// The frame as callers rely on it, group by group: the operations whose
// frame differs from the full form, then the full form with the protected
// check before or after the arguments.
struct Group {
  std::vector<std::string_view> ops;
  // Which codes of the error pair the call resets on its own account, apart from any code it then
  // sets as its result.
  Clears clears;
  // kFirst refuses with 1500 whatever the arguments are, kAfterArguments lets a bad argument
  // answer 5005 first, and kNone does not refuse at all.
  ProtectedCheck check;
  // True when the call forgets the selected signer. The groups that set it also use kFirst, so the
  // signer is lost even when protected mode then refuses the call.
  bool dropsSigner;
};

const std::vector<Group>& ExpectedGroups() {
  static const std::vector<Group> groups = {
      {{"GetErrorCode", "GetErrorMsg", "GetCapiErrorCode", "GetCapiErrorMsg", "GetCsrForSign",
        "GetCsrForEncrypt", "GetImportedPfxFilePath", "GetImportedPfxFileName",
        "GetExportedPfxFilePath", "GetExportedPfxFileName", "GetSignerPfxFilePath",
        "GetSignerPfxFileName", "GetPortEx", "GetOSName", "GetCertB64", "GetBatchErrorIndex"},
       Clears::kNothing,
       ProtectedCheck::kNone,
       false},
      {{"GetVersion", "SetDefaultPfxFileName", "Hash", "HashFile", "GetCertSubject",
        "GetCertSubjectCN", "GetCertIssuer", "GetCertSerial", "GetCertNotBefore", "GetCertNotAfter",
        "GetCertFinger", "GetCertKeyUsage"},
       Clears::kErrorCode,
       ProtectedCheck::kNone,
       false},
      {{"GetUserHomePath", "PresetPasswdLengthRange"}, Clears::kBoth, ProtectedCheck::kNone, false},
      {{"GetMacAddress"}, Clears::kBoth, ProtectedCheck::kFirst, false},
      {{"RegReadHKCU", "RegReadHKLM", "RegWriteHKCUInt", "RegWriteHKCUStr"},
       Clears::kErrorCode,
       ProtectedCheck::kAfterArguments,
       false},
      {{"GetIECertCount"}, Clears::kErrorCode, ProtectedCheck::kFirst, false},
      {{"GetIECertSerial", "GetIECertCommonName", "GetIECertSubject", "GetIECertIssuer",
        "GetIECertNotBefore", "GetIECertNotAfter", "GetIECertFinger", "DeleteIECert"},
       Clears::kNothing,
       ProtectedCheck::kFirst,
       false},
      {{"SelectSigner", "SelectSignerEx", "SelectSignerEx2", "QueryPfxInfo", "ImportPfxToIE"},
       Clears::kBoth,
       ProtectedCheck::kFirst,
       true},
      {{"ChangePfxPasswd", "ChangePfxPasswdEx", "ExportPfxFromIE", "ExportMobileFromPfx",
        "ExportMobileFromIE"},
       Clears::kBoth,
       ProtectedCheck::kFirst,
       false},
      {{"SetProviderName", "CreatePKCS10", "CreatePKCS10Pair", "AcceptPKCS7", "SignPkcs1",
        "SignPkcs7", "SymEncrypt", "SymDecrypt", "CertEncryptPkcs7", "CertDecryptPkcs7",
        "SignPkcs7Batch"},
       Clears::kBoth,
       ProtectedCheck::kAfterArguments,
       false},
  };
  return groups;
}

// Linear search by exact name. The pointer refers into kFrameTable itself, so nobody has to free
// it; it is null for an unknown name, and the caller must check that before using it. If a name
// appeared twice, the first row would win.
const FrameRow* RowOf(std::string_view op) {
  for (const FrameRow& row : kFrameTable) {
    if (row.op == op) return &row;
  }
  return nullptr;
}

// CallEmpty calls an engine operation with empty strings and zero integers.
template <typename T>
T Empty() {
  if constexpr (std::is_same_v<T, Bstr>) {
    return Bstr::FromWide(u"");
  } else {
    return T{};
  }
}
template <typename R, typename... P>
void CallEmpty(CapiEngine& e, R (CapiEngine::*op)(P...)) {
  (e.*op)(Empty<P>()...);
}

// Every operation with a frame row, called with empty arguments.
const std::map<std::string_view, std::function<void(CapiEngine&)>>& Calls() {
  static const std::map<std::string_view, std::function<void(CapiEngine&)>> calls = {
#define FW_CALL(IFACE, DISPID, NAME, ...) \
  {#NAME, [](CapiEngine& e) { CallEmpty(e, &CapiEngine::NAME); }},
      FW_FRAMED_OPERATIONS(FW_CALL)
#undef FW_CALL
  };
  return calls;
}

TEST(FrameTable, HasOneRowPerMethodInDispatchOrder) {
  // IFWCapi2's methods, then IFWBatchSign's.
  std::vector<MethodInfo> methods(Methods().begin(), Methods().end());
  methods.insert(methods.end(), BatchMethods().begin(), BatchMethods().end());
  ASSERT_EQ(std::size(kFrameTable), methods.size());
  for (size_t i = 0; i < methods.size(); ++i) {
    EXPECT_EQ(kFrameTable[i].op, methods[i].name);
    EXPECT_EQ(kFrameTable[i].dispid, methods[i].dispid) << methods[i].name;
  }
}

TEST(FrameTable, EveryRowSaysWhatTheCallFrameDoes) {
  // Collects the names met so far, both to spot one listed in two groups and to count them at the
  // end.
  std::set<std::string_view> seen;
  for (const Group& g : ExpectedGroups()) {
    for (std::string_view op : g.ops) {
      // insert returns false in second when the name is already there.
      EXPECT_TRUE(seen.insert(op).second) << op << " is in two groups";
      const FrameRow* row = RowOf(op);
      // Stops the test here, because the next checks dereference row.
      ASSERT_NE(row, nullptr) << op;
      EXPECT_EQ(row->clears, g.clears) << op;
      EXPECT_EQ(row->protectedCheck, g.check) << op;
      EXPECT_EQ(row->dropsSigner, g.dropsSigner) << op;
    }
  }
  // The loop only proves that each listed name has a row. The equal count adds the other
  // direction, that no row is missing from the groups: they hold 15 + 12 + 2 + 1 + 4 + 1 + 8 + 5 +
  // 5 + 10 = 63 names.
  EXPECT_EQ(seen.size(), std::size(kFrameTable));
}

class FrameBehaviourTest : public test::DataRootTest {
 protected:
  ~FrameBehaviourTest() override { plat::Database::CloseAllForTesting(); }
};

// In protected mode, with an error pair and a signer left by an earlier
// call, every operation with empty arguments shows its row: what it
// cleared, whether it refused (1500) before or after its argument check
// (5005), whether the signer is gone. No operation reaches work that
// changes anything outside the engine.
TEST_F(FrameBehaviourTest, EveryOperationAppliesItsRowInProtectedMode) {
  test::ScopedEnv dialogs("FWCAPI_DIALOGS", "none");
  // Set before the engines in the loop are built; each one is then asserted to have picked the
  // mode up.
  test::ScopedProtectedMode protectedMode(true);
  // Any value would do that differs from 0, 1500, 5004 and 5005, the codes this test must tell
  // apart from an untouched one.
  constexpr int32_t kEarlierCode = 4242;
  constexpr uint32_t kEarlierCapi = 77;
  // Together with the lookup of each row's name below, this keeps the call list and the frame
  // table in step.
  ASSERT_EQ(Calls().size(), std::size(kFrameTable));
  for (const FrameRow& row : kFrameTable) {
    SCOPED_TRACE(std::string(row.op));
    auto call = Calls().find(row.op);
    ASSERT_NE(call, Calls().end());
    // One engine per row, so that no operation sees codes or a signer left by the one before it.
    CapiEngine e;
    ASSERT_TRUE(e.state().protectedMode);
    e.state().error = {kEarlierCode, kEarlierCapi};
    // The signer is planted directly in the state, without a SelectSigner call, which protected
    // mode would refuse. The checks at the end look only at whether the media is still set and the
    // bytes are still there.
    e.state().signer.signerMedia = 1;
    e.state().signer.signerCertHash = "00112233445566778899AABBCCDDEEFF00112233";
    e.state().signer.signerCertBytes = {0x30, 0x03, 0x02, 0x01, 0x01};

    call->second(e);

    const ErrorPair& err = e.state().error;
    // Rows that clear nothing and rows that clear only the error code must both leave 77 in place.
    // For kBoth the 0 is read after the whole call, so it also shows that the refusal records no
    // CAPI code of its own.
    EXPECT_EQ(err.capiErrorCode, row.clears == Clears::kBoth ? 0u : kEarlierCapi);
    switch (row.protectedCheck) {
      case ProtectedCheck::kFirst:
        // Holds even for rows that clear nothing, such as GetIECertSerial: the refusal itself
        // overwrites 4242 with 1500.
        EXPECT_EQ(err.errorCode, 1500);
        break;
      case ProtectedCheck::kAfterArguments:
        // The empty first argument is refused before protected mode is
        // considered (an operation not built yet answers 5004 instead).
        EXPECT_TRUE(err.errorCode == 5005 || err.errorCode == 5004) << err.errorCode;
        break;
      case ProtectedCheck::kNone:
        if (row.clears == Clears::kNothing) {
          // These calls only report, so an earlier failure must still be readable after them;
          // GetErrorMsg, for one, would otherwise wipe out the code it describes.
          EXPECT_EQ(err.errorCode, kEarlierCode);
        } else {
          // The exact code is left open, since with empty arguments the call may end in 0 or in an
          // error of its own. Either way the planted 4242 must be gone.
          EXPECT_NE(err.errorCode, kEarlierCode);
        }
        // Shows that the operation was let through although protected mode is on.
        EXPECT_NE(err.errorCode, 1500);
        break;
    }
    // Comparing two bools tests both directions: a row with dropsSigner must lose the signer, and
    // any other row must keep it. A SelectSigner call refused with 1500 therefore still ends with
    // no signer, while a refused SignPkcs7 keeps the earlier one.
    EXPECT_EQ(e.state().signer.signerMedia == sign::kSignerNone, row.dropsSigner);
    // Checked apart from the media, so that a reset which forgets the media but keeps the old
    // certificate bytes also fails.
    EXPECT_EQ(e.state().signer.signerCertBytes.empty(), row.dropsSigner);
  }
}

}  // namespace
}  // namespace fw
