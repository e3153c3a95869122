// The questions of an operation: every use of a user-protected private key
// (signing, export, decryption) asks its owner in the key-use confirmation,
// once per use, and a refusal fails the use with ERROR_CANCELLED (1223) in
// capiErrorCode; while an operation runs, a new root certificate asks too,
// while a program that calls the platform itself is never asked.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "crypto/codec.h"
#include "engine/capi_engine.h"
#include "engine/user_questions.h"
#include "pfx/pfx_fixtures.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_prov.h"
#include "support/bstr_text.h"
#include "support/test_env.h"
#include "ui/host.h"

namespace fw {
namespace {

using plat::Bstr;
using test::PfxFixtures;

using test::U;
using test::W;

class KeyUseTest : public test::DataRootTest {
 protected:
  KeyUseTest()
      : answers_((root() / "answers.txt").string()),
        dialogs_("FWCAPI_DIALOGS", ("script:" + answers_).c_str()) {
    Answer("");
  }
  ~KeyUseTest() override {
    ui::ResetScriptedAnswers();
    plat::Database::CloseAllForTesting();
  }
  PfxFixtures& fx() { return PfxFixtures::Get(); }

  void Answer(const std::string& text) {
    std::ofstream(answers_, std::ios::binary) << text;
    ui::ResetScriptedAnswers();
  }

  // Installs Lee (keyEncipherment, so that messages can be encrypted to
  // him) with an exportable key that asks before each use.
  void InstallProtectedLee() {
    fx().OpensslExport("lee.pfx", "-inkey ee2.key -in ee2.crt -passout pass:pw");
    CapiEngine e;
    ASSERT_EQ(e.ImportPfxToIE(W(fx().dir()), W("lee.pfx"), W("pw"), 3, 0), 0);
  }

  // The container of the personal store's only certificate.
  static std::string ContainerOfMy() {
    plat::CertStoreHandle my = plat::CertStoreHandle::OpenSystemStore("MY");
    plat::KeyProvInfo info;
    for (const plat::CertContext& c : my.Certificates()) {
      if (c.GetKeyProvInfo(&info)) return plat::AnsiToUtf8(plat::ToAnsi(info.containerName));
    }
    return {};
  }

  std::string answers_;
  test::ScopedEnv dialogs_;
};

struct Use {
  const char* name;
  const char* shown;  // control 301 of the question
  int32_t refusedCode;
  // Runs one use; true when it worked.
  std::function<bool(CapiEngine&, const std::string& dir)> run;
};

// Every use of the key asks once: two answered uses work, a third finds no
// answer left (the dialog cannot be shown) and is refused like a Cancel.
TEST_F(KeyUseTest, EachUseOfAProtectedKeyAsksOnceAndARefusalGives1223) {
  InstallProtectedLee();
  const std::string leePem = test::ReadText(fx().Path("ee2.crt"));
  std::string cipher;
  {
    CapiEngine e;
    cipher = U(e.CertEncryptPkcs7(W("委託買進"), W(leePem), 0, 0));  // the public key only
    ASSERT_FALSE(cipher.empty()) << e.GetErrorCode();
  }
  const Use uses[] = {
      {"SignPkcs1", "簽章(Sign)", 5061,
       [](CapiEngine& e, const std::string&) { return !U(e.SignPkcs1(W("abc"), 0)).empty(); }},
      {"SignPkcs7", "簽章(Sign)", 5061,
       [](CapiEngine& e, const std::string&) { return !U(e.SignPkcs7(W("abc"), 0)).empty(); }},
      {"CertDecryptPkcs7", "解密(Decrypt)", 9005,
       [&cipher](CapiEngine& e, const std::string&) {
         return U(e.CertDecryptPkcs7(W(cipher), 0)) == "委託買進";
       }},
      {"ExportPfxFromIE", "匯出(Export)", 5070,
       [](CapiEngine& e, const std::string& dir) {
         return e.ExportPfxFromIE(W(""), W(dir), W("pw"), 0, 0) == 0;
       }},
  };
  const std::string container = ContainerOfMy();
  ASSERT_FALSE(container.empty());
  int round = 0;
  for (const Use& u : uses) {
    SCOPED_TRACE(u.name);
    const std::string dir = (root() / ("out" + std::to_string(++round))).string();
    CapiEngine e;
    ASSERT_EQ(e.SelectSigner(W(""), 0, 0), 0);  // one candidate: no picker
    Answer(std::string("dialog key-use\nexpect-text 301 ") + u.shown +
           "\nexpect-text 302 Lee\nexpect-text 303 " + container + "\ncancel\n");
    EXPECT_FALSE(u.run(e, dir));
    EXPECT_EQ(e.GetErrorCode(), u.refusedCode);
    EXPECT_EQ(e.GetCapiErrorCode(), 1223);
    Answer("dialog key-use\nok\ndialog key-use\nok\n");
    EXPECT_TRUE(u.run(e, dir)) << e.GetErrorCode() << " " << e.GetCapiErrorCode();
    EXPECT_TRUE(u.run(e, dir)) << e.GetErrorCode() << " " << e.GetCapiErrorCode();
    EXPECT_FALSE(u.run(e, dir));
    EXPECT_EQ(e.GetCapiErrorCode(), 1223);
  }
}

// Without a way to ask (no display, FWCAPI_DIALOGS=none) the key is not used.
TEST_F(KeyUseTest, WithoutADialogTheUseIsRefused) {
  InstallProtectedLee();
  test::ScopedEnv none("FWCAPI_DIALOGS", "none");
  CapiEngine e;
  ASSERT_EQ(e.SelectSigner(W(""), 0, 0), 0);
  EXPECT_EQ(U(e.SignPkcs1(W("abc"), 0)), "");
  EXPECT_EQ(e.GetErrorCode(), 5061);
  EXPECT_EQ(e.GetCapiErrorCode(), 1223);
}

// A key that is not user-protected never asks (the answer file is empty).
TEST_F(KeyUseTest, AnOrdinaryKeyAsksNothing) {
  fx().OpensslExport("lee.pfx", "-inkey ee2.key -in ee2.crt -passout pass:pw");
  CapiEngine e;
  ASSERT_EQ(e.ImportPfxToIE(W(fx().dir()), W("lee.pfx"), W("pw"), 1, 0), 0);
  ASSERT_EQ(e.SelectSigner(W(""), 0, 0), 0);
  EXPECT_NE(U(e.SignPkcs1(W("abc"), 0)), "");
  EXPECT_EQ(e.GetErrorCode(), 0);
}

// A user-protected key being made asks once, when it signs its request; the
// weak-key screen reads it without a question.
TEST_F(KeyUseTest, ANewProtectedKeyAsksWhenItSignsItsRequest) {
  CapiEngine e;
  Answer("dialog key-use\nexpect-text 301 簽章(Sign)\nexpect-text 302 未指定\ncancel\n");
  EXPECT_EQ(U(e.CreatePKCS10(W("王小明"), 1024, 3)), "");
  EXPECT_EQ(e.GetErrorCode(), 5302);
  EXPECT_EQ(e.GetCapiErrorCode(), 1223);
  std::vector<plat::KeyContainerInfo> containers;
  ASSERT_TRUE(plat::ListKeyContainers(&containers));
  EXPECT_TRUE(containers.empty());  // a key without request or record is not kept
  Answer("dialog key-use\nok\n");
  EXPECT_NE(U(e.CreatePKCS10(W("王小明"), 1024, 3)), "");
  EXPECT_EQ(e.GetErrorCode(), 0);
}

// While an operation runs, a root certificate asks before it is added,
// whatever the code path that adds it; the platform alone adds it silently.
TEST_F(KeyUseTest, ARootAddedDuringAnOperationAsksAndOutsideOneDoesNot) {
  ByteBuffer der;
  ASSERT_TRUE(crypto::Base64Decode(der, test::ReadText(fx().Path("root.crt"))));
  auto addRoot = [&der] {
    plat::CertStoreHandle root = plat::CertStoreHandle::OpenSystemStore("ROOT");
    return root.AddEncodedCertificate(der.data(), static_cast<size_t>(der.size()),
                                      plat::kCertStoreAddReplaceExisting);
  };
  auto rootCount = [] {
    return plat::CertStoreHandle::OpenSystemStore("ROOT").Certificates().size();
  };
  {
    engine_detail::OperationPrompts prompts;
    Answer("dialog root-confirm\nexpect-text 301 CN=Test Root CA\ncancel\n");
    EXPECT_FALSE(addRoot());
    EXPECT_EQ(plat::GetLastError(), 1223u);
    EXPECT_EQ(rootCount(), 0u);
  }
  Answer("");
  EXPECT_TRUE(addRoot());
  EXPECT_EQ(rootCount(), 1u);
}

}  // namespace
}  // namespace fw
