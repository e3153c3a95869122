// A batch of PKCS #7 signatures through the engine: each message verifies
// with `openssl cms -verify` and is byte for byte the one SignPkcs7 gives for
// its text (the clock held still, so that signing times agree); the bounds,
// the one confirmation, the one key-use question, and all or nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/capi_engine.h"
#include "platform/core/filetime.h"
#include "sign/sign_ops.h"
#include "sign_fixture.h"
#include "support/test_switches.h"
#include "ui/host.h"

namespace fw {
namespace {

using namespace sign_test;  // NOLINT: the fixture's helpers

// Batch copies UTF-8 texts into the argument a door hands the engine.
BatchTexts Batch(const std::vector<std::string>& utf8) {
  BatchTexts b;
  b.count = utf8.size();
  for (const std::string& t : utf8) b.texts.push_back(W(t));
  return b;
}

// Texts of `units` UTF-16 code units each ("A", "B", ... repeated).
std::vector<std::string> Sized(const std::vector<size_t>& units) {
  std::vector<std::string> out;
  for (size_t i = 0; i < units.size(); ++i) {
    out.emplace_back(units[i], static_cast<char>('A' + i % 26));
  }
  return out;
}

std::vector<std::string> Texts(const std::vector<Bstr>& results) {
  std::vector<std::string> out;
  for (const Bstr& r : results) out.push_back(U(r));
  return out;
}

class BatchSignTest : public SignEngineTest {
 protected:
  ~BatchSignTest() override { ui::ResetScriptedAnswers(); }

  // A store signer, selected without a dialog.
  void SelectStoreSigner(CapiEngine& e) {
    InstallStoreSigner(e);
    ASSERT_EQ(e.SelectSigner(W(""), 0x102, 0x80), 0);
  }
};

TEST_F(BatchSignTest, EveryMessageVerifiesAndIsTheSingleSignatureOfItsText) {
  CapiEngine e;
  SelectStoreSigner(e);
  InstallIssuers();  // for the chain of 0x200
  // Signing times taken now agree only when the clock does not move.
  test::ScopedSystemTime still(plat::GetSystemTimeAsFileTime());
  const std::vector<std::string> texts = {
      "BUY 2330 x1000 @ 580.00",
      "委託買進 2330 台積電 1000 股\r\n價格 580 元",
      " ",  // the shortest texts there are, beside each other
      "A",
      "SELL 2317 x2000 @ 104.50",
  };
  for (int32_t flags : {0, 0x2000, 0x800, 0x1000 | 0x2000, 0x400 | 0x100, 0x200 | 0x2000}) {
    SCOPED_TRACE(flags);
    const std::vector<std::string> batch = Texts(e.SignPkcs7Batch(Batch(texts), flags));
    ASSERT_EQ(e.GetErrorCode(), 0);
    EXPECT_EQ(e.GetBatchErrorIndex(), -1);
    ASSERT_EQ(batch.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(batch[i], U(e.SignPkcs7(W(texts[i]), flags)));
      const std::string ansi = plat::Utf8ToAnsi(texts[i]);
      const Bytes data =
          (flags & 0x800) ? Bytes(ansi.begin(), ansi.end()) : Utf16Of(plat::Utf8ToWide(texts[i]));
      EXPECT_TRUE(CmsVerify(batch[i], data, (flags & 0x400) != 0, (flags & 0x100) == 0));
    }
  }
}

TEST_F(BatchSignTest, TheLargestBatchSigns) {
  CapiEngine e;
  SelectStoreSigner(e);
  // 100 texts of 1 MiB of UTF-16 in all: 99 of 5243 code units and the rest.
  std::vector<size_t> units(99, 5243);
  units.push_back(sign::kMaxBatchBytes / 2 - 99 * 5243);
  const std::vector<std::string> texts = Sized(units);
  const std::vector<std::string> batch = Texts(e.SignPkcs7Batch(Batch(texts), 0));
  ASSERT_EQ(e.GetErrorCode(), 0);
  ASSERT_EQ(batch.size(), 100u);
  for (size_t i : {size_t{0}, size_t{57}, size_t{99}}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(CmsVerify(batch[i], Utf16(texts[i]), false, true));
    EXPECT_EQ(batch[i], U(e.SignPkcs7(W(texts[i]), 0)));
  }
}

TEST_F(BatchSignTest, BeyondTheBoundsNothingIsLookedUpShownOrSigned) {
  CapiEngine e;
  SelectStoreSigner(e);
  // Any dialog would find no answer and give 5002, not 5005.
  Script("");
  auto tooLarge = Sized(std::vector<size_t>(100, 5243));  // 524,300 code units
  auto justOver = Sized({sign::kMaxBatchBytes / 2 - 1, 2});
  BatchTexts notAList;
  notAList.isList = false;
  BatchTexts badElement = Batch({"a", "b", "c"});
  badElement.texts.resize(2);
  badElement.badElement = 2;
  struct {
    const char* what;
    BatchTexts batch;
    int32_t index;
  } cases[] = {
      {"no texts", Batch({}), -1},
      {"101 texts", Batch(std::vector<std::string>(101, "order")), -1},
      {"more than 1 MiB", Batch(tooLarge), -1},
      {"one code unit more than 1 MiB", Batch(justOver), -1},
      {"no list", std::move(notAList), -1},
      {"an element that is no text", std::move(badElement), 2},
      {"an empty text", Batch({"BUY", "", "SELL"}), 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(e.SignPkcs7Batch(std::move(c.batch), 0x8000).empty());
    EXPECT_EQ(e.GetErrorCode(), 5005);
    EXPECT_EQ(e.GetCapiErrorCode(), 0);
    EXPECT_EQ(e.GetBatchErrorIndex(), c.index);
  }
  // Without a signer the bounds still answer first.
  CapiEngine none;
  EXPECT_TRUE(none.SignPkcs7Batch(Batch(std::vector<std::string>(101, "x")), 0).empty());
  EXPECT_EQ(none.GetErrorCode(), 5005);
  EXPECT_TRUE(none.SignPkcs7Batch(Batch({"x"}), 0).empty());
  EXPECT_EQ(none.GetErrorCode(), 5067);
  EXPECT_EQ(none.GetBatchErrorIndex(), -1);
}

TEST_F(BatchSignTest, OneConfirmationListsEveryTextCancelSignsNone) {
  CapiEngine e;
  SelectStoreSigner(e);
  const std::vector<std::string> orders = {"BUY 2330 x1000", "買進 2317 x2000", "SELL 2454 x50"};
  // The single confirmation (201) never appears: its block would not match.
  Script(
      "dialog batch-confirm\n"
      "expect-text 306 共 3 筆簽章內容(3 texts to be signed)\n"
      "expect-row 0 BUY 2330 x1000\n"
      "expect-row 1 買進 2317 x2000\n"
      "expect-row 2 SELL 2454 x50\n"
      "expect-text 303 Wang Da\n"
      "cancel\n"
      "dialog batch-confirm\n"
      "select 2\n"
      "ok\n");
  EXPECT_TRUE(e.SignPkcs7Batch(Batch(orders), 0x8000).empty());
  EXPECT_EQ(e.GetErrorCode(), 5070);
  EXPECT_EQ(e.GetBatchErrorIndex(), -1);
  const std::vector<std::string> signed3 = Texts(e.SignPkcs7Batch(Batch(orders), 0x8000));
  ASSERT_EQ(e.GetErrorCode(), 0);
  ASSERT_EQ(signed3.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(CmsVerify(signed3[i], Utf16Of(plat::Utf8ToWide(orders[i])), false, true));
  }
  // No dialog host: the confirmation cannot be created, nothing is signed.
  dialogs_.reset();
  EXPECT_TRUE(e.SignPkcs7Batch(Batch(orders), 0x8000).empty());
  EXPECT_EQ(e.GetErrorCode(), 5002);
}

TEST_F(BatchSignTest, AFailureInTheMiddleReturnsNothing) {
  CapiEngine e;
  SelectStoreSigner(e);
  constexpr uint32_t kNteFail = 0x80090020;
  {
    // The first signature is made, the second fails.
    test::ScopedSignFailure second(1, kNteFail);
    EXPECT_TRUE(e.SignPkcs7Batch(Batch({"one", "two", "three"}), 0).empty());
  }
  EXPECT_EQ(e.GetErrorCode(), 5061);
  EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), kNteFail);
  EXPECT_EQ(e.GetBatchErrorIndex(), 1);
  // As after a failed single signature, the next batch starts afresh.
  EXPECT_EQ(e.SignPkcs7Batch(Batch({"one", "two", "three"}), 0).size(), 3u);
  EXPECT_EQ(e.GetBatchErrorIndex(), -1);

  // Protected mode refuses after the arguments, as SignPkcs7 does.
  test::ScopedProtectedMode on(true);
  CapiEngine guarded;
  EXPECT_TRUE(guarded.SignPkcs7Batch(Batch({"one"}), 0).empty());
  EXPECT_EQ(guarded.GetErrorCode(), 1500);
  EXPECT_TRUE(guarded.SignPkcs7Batch(Batch({}), 0).empty());
  EXPECT_EQ(guarded.GetErrorCode(), 5005);
}

TEST_F(BatchSignTest, AProtectedKeyAsksOnceNamingTheCount) {
  fx().OpensslExport("lee.pfx", "-inkey ee2.key -in ee2.crt -passout pass:pw");
  CapiEngine e;
  ASSERT_EQ(e.ImportPfxToIE(W(fx().dir()), W("lee.pfx"), W("pw"), 3, 0), 0);
  ASSERT_EQ(e.SelectSigner(W(""), 0x102, 0), 0);
  Script(
      "dialog key-use\n"
      "expect-text 301 簽章(Sign)，共 4 筆(4 texts)\n"
      "ok\n"
      "dialog key-use\n"
      "cancel\n");
  EXPECT_EQ(e.SignPkcs7Batch(Batch({"1", "2", "3", "4"}), 0).size(), 4u);
  EXPECT_EQ(e.GetErrorCode(), 0);
  // Refused: the first signature fails as a refused single one does.
  EXPECT_TRUE(e.SignPkcs7Batch(Batch({"1", "2"}), 0).empty());
  EXPECT_EQ(e.GetErrorCode(), 5061);
  EXPECT_EQ(e.GetCapiErrorCode(), 1223);
  EXPECT_EQ(e.GetBatchErrorIndex(), 0);
}

}  // namespace
}  // namespace fw
