// Signing with a token's key through the engine: the token's certificates
// in the personal store listing, selected by a filter, signatures made on
// the token after the PIN dialog and checked by OpenSSL, and the card's
// failures as the operations' codes. A fresh SoftHSM2 token per test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "crypto/codec.h"
#include "engine/capi_engine.h"
#include "platform/cert/cert_store.h"
#include "platform/core/storage.h"
#include "platform/crypt/pkcs11.h"
#include "support/bstr_text.h"
#include "support/cert_factory.h"
#include "support/soft_token.h"
#include "support/test_env.h"

namespace fw {
namespace {

using Bytes = std::vector<uint8_t>;
using test::U;
using test::W;

Bytes Utf16(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void WriteKey(const std::filesystem::path& file, EVP_PKEY* key) {
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  std::fclose(f);
}

// The PIN dialog answered with `pin` (an empty one cancels).
std::string PinAnswer(const std::string& pin) {
  if (pin.empty()) return "dialog card-pin\ncancel\n\n";
  return "dialog card-pin\nexpect-text 301 fw-token\ntype 303 " + pin + "\nok\n\n";
}

class TokenSignTest : public test::DataRootTest,
                      public ::testing::WithParamInterface<test::SoftToken::Via> {
 protected:
  TokenSignTest() {
    ca_.key = caKey_.get();
    test::CertTemplate ct;
    ct.subject = test::Name("CN=Token Test CA");
    ct.ca = true;
    ct.key = caKey_.get();
    ca_.cert = test::MakeCert(ct);
    for (int i = 0; i < 2; ++i) {
      keys_.push_back(test::NewRsaKey(2048));
      test::CertTemplate t;
      t.subject = test::Name(i == 0 ? "CN=Token User A" : "CN=Token User B");
      t.serial = {static_cast<uint8_t>(0x10 + i)};
      t.keyUsage = test::KeyUsageByte(0xC0);
      t.issuedBy = &ca_;
      t.key = keys_.back().get();
      certs_.push_back(test::MakeCert(t));
      const std::filesystem::path keyFile = dir_.path() / ("key" + std::to_string(i) + ".pem");
      WriteKey(keyFile, keys_.back().get());
      token_.WriteKey(i == 0 ? "a1" : "b2", keyFile, certs_.back());
    }
  }
  ~TokenSignTest() override { plat::Database::CloseAllForTesting(); }

  // Answers for the dialogs of this test, in FWCAPI_DIALOGS=script:FILE form.
  void Script(const std::string& text) {
    const std::string file = (root() / ("answers" + std::to_string(++scripts_) + ".txt")).string();
    std::ofstream(file) << text;
    dialogs_.emplace("FWCAPI_DIALOGS", ("script:" + file).c_str());
  }

  bool CmsVerify(const std::string& b64, const Bytes& data) {
    ByteBuffer der;
    EXPECT_TRUE(crypto::Base64Decode(der, b64));
    WriteFile(dir_.path() / "msg.der", Bytes(der.data(), der.data() + der.length()));
    WriteFile(dir_.path() / "ca.der", ca_.cert);
    const std::string d = dir_.str();
    std::string out;
    const int rc =
        test::RunCommand("openssl x509 -inform DER -in " + d + "/ca.der -out " + d +
                             "/ca.pem && openssl cms -verify -binary -inform DER -in " + d +
                             "/msg.der -CAfile " + d + "/ca.pem -out " + d + "/out.bin 2>&1",
                         &out);
    EXPECT_EQ(rc, 0) << out;
    std::ifstream in(d + "/out.bin", std::ios::binary);
    const Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return rc == 0 && content == data;
  }

  // Pkcs1Verifies checks SignPkcs1's hex text (most significant byte first)
  // over SHA-1 of `data` with the public key of user `i`.
  bool Pkcs1Verifies(int i, const Bytes& data, const std::string& hex) {
    Bytes sig;
    for (size_t k = 0; k + 1 < hex.size(); k += 2) {
      sig.push_back(static_cast<uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, keys_[i].get()) == 1 &&
                    EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  }

  test::TempDir dir_;
  test::SoftToken token_{dir_.path() / "hsm", GetParam()};
  test::ScopedEnv noDialogs_{"FWCAPI_DIALOGS", "none"};
  std::optional<test::ScopedEnv> dialogs_;
  int scripts_ = 0;
  test::PkeyPtr caKey_ = test::NewRsaKey(2048);
  test::Issuer ca_;
  std::vector<test::PkeyPtr> keys_;
  std::vector<Bytes> certs_;
  const std::string order_ = "BUY 2330 x1000 @ 580.00";
};

TEST_P(TokenSignTest, TokenCertificatesAreListedAndGoWithTheToken) {
  CapiEngine e;
  EXPECT_EQ(e.GetIECertCount(), 2);
  std::vector<std::string> names = {U(e.GetIECertCommonName(1)), U(e.GetIECertCommonName(2))};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Token User A", "Token User B"}));

  // Deleting a listed token certificate removes our copy only: the token
  // keeps it, and a store opened afresh shows it again.
  int index = U(e.GetIECertCommonName(1)) == "Token User A" ? 1 : 2;
  EXPECT_EQ(e.DeleteIECert(index), 0);
  std::string objects;
  ASSERT_EQ(token_.Tool("--list-objects --type cert", &objects), 0);
  EXPECT_NE(objects.find("Token User A"), std::string::npos) << objects;
  EXPECT_EQ(CapiEngine().GetIECertCount(), 2);

  // Without the token its certificates are gone from the listing.
  plat::Pkcs11ResetForTesting();
  {
    test::ScopedEnv none("FWCAPI_PKCS11_MODULE", "none");
    EXPECT_EQ(CapiEngine().GetIECertCount(), 0);
  }
}

TEST_P(TokenSignTest, FilterSelectsATokenSignerThatSignsAfterOnePin) {
  Script(PinAnswer(test::SoftToken::kPin));
  CapiEngine e;
  ASSERT_EQ(e.SelectSigner(W("//S_CN=Token User B//"), 0x108, 0), 0);
  EXPECT_EQ(U(e.GetCertSubjectCN()), "Token User B");
  const std::string p7 = U(e.SignPkcs7(W(order_), 0));
  ASSERT_EQ(e.GetErrorCode(), 0) << e.GetCapiErrorCode();
  EXPECT_TRUE(CmsVerify(p7, Utf16(order_)));
  // The token stays logged in: the script has no second answer.
  const std::string hex = U(e.SignPkcs1(W(order_), 0));
  ASSERT_EQ(e.GetErrorCode(), 0) << e.GetCapiErrorCode();
  EXPECT_TRUE(Pkcs1Verifies(1, Utf16(order_), hex));
}

TEST_P(TokenSignTest, PinAnswersGiveTheCardCodes) {
  struct Case {
    const char* what;
    std::string pin;
    int32_t code;
  } cases[] = {
      {"wrong PIN", "0000", 3206},
      {"cancelled", "", 5070},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(PinAnswer(c.pin));
    CapiEngine e;
    ASSERT_EQ(e.SelectSigner(W("//S_CN=Token User A//"), 0x108, 0), 0);
    EXPECT_EQ(U(e.SignPkcs1(W(order_), 0)), "");
    EXPECT_EQ(e.GetErrorCode(), c.code) << std::hex << e.GetCapiErrorCode();
  }
  // No dialog at all: the card is not ready.
  dialogs_.reset();
  CapiEngine e;
  ASSERT_EQ(e.SelectSigner(W("//S_CN=Token User A//"), 0x108, 0), 0);
  EXPECT_EQ(U(e.SignPkcs7(W(order_), 0)), "");
  EXPECT_EQ(e.GetErrorCode(), 5225);
}

TEST_P(TokenSignTest, ModuleFinalisedMidSessionIsARemovedCard) {
  Script(PinAnswer(test::SoftToken::kPin));
  CapiEngine e;
  ASSERT_EQ(e.SelectSigner(W("//S_CN=Token User A//"), 0x108, 0), 0);
  ASSERT_NE(U(e.SignPkcs1(W(order_), 0)), "");
  plat::Pkcs11ResetForTesting(/*behindOurBack=*/true);
  EXPECT_EQ(U(e.SignPkcs1(W(order_), 0)), "");
  EXPECT_EQ(e.GetErrorCode(), 3203) << std::hex << e.GetCapiErrorCode();
}

INSTANTIATE_TEST_SUITE_P(Modules, TokenSignTest,
                         ::testing::Values(test::SoftToken::Via::kModule,
                                           test::SoftToken::Via::kProxy),
                         test::ViaName);

// A card that counts wrong PINs: the dialog warns before the last try, the
// third wrong PIN locks it, and a locked card is not asked again.
class TokenPinLockTest : public TokenSignTest {};

TEST_P(TokenPinLockTest, ThirdWrongPinLocksTheCard) {
  Script(
      "dialog card-pin\ntype 303 0000\nok\n\n"
      "dialog card-pin\nexpect-text 304 PIN 碼錯誤，請再試一次。(Wrong PIN, try again.)\n"
      "type 303 0000\nok\n\n"
      "dialog card-pin\nexpect-text 304 再輸入錯誤一次，此卡將被鎖住！(One more wrong PIN locks "
      "the card!)\ntype 303 0000\nok\n");
  const int32_t expected[] = {3206, 3206, 3204, 3204};
  for (int32_t code : expected) {
    CapiEngine e;
    ASSERT_EQ(e.SelectSigner(W("//S_CN=Token User A//"), 0x108, 0), 0);
    EXPECT_EQ(U(e.SignPkcs1(W(order_), 0)), "");
    EXPECT_EQ(e.GetErrorCode(), code) << std::hex << e.GetCapiErrorCode();
  }
}

INSTANTIATE_TEST_SUITE_P(Card, TokenPinLockTest, ::testing::Values(test::SoftToken::Via::kPinLock));

}  // namespace
}  // namespace fw
