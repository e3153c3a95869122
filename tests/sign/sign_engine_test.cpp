// Signer selection, SignPkcs1 and SignPkcs7 through the engine, checked by
// OpenSSL: every digest and byte order of SignPkcs1 verifies against the
// certificate's public key, and `openssl cms -verify` accepts SignPkcs7's
// messages over the right bytes in every combination of flags.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crypto/codec.h"
#include "engine/capi_engine.h"
#include "pfx/pfx_dialog.h"
#include "pfx/pfx_fixtures.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_prov.h"
#include "sign/sign_ops.h"
#include "sign/signer_cache.h"
#include "sign/signer_select.h"
#include "sign_fixture.h"
#include "support/bstr_text.h"
#include "support/test_env.h"

namespace fw {
namespace {

using namespace sign_test;  // NOLINT: the fixture's helpers

TEST_F(SignEngineTest, Pkcs1EveryDigestAndByteOrderVerifies) {
  CapiEngine e;
  InstallStoreSigner(e);
  ASSERT_EQ(e.SelectSigner(W(""), 0, 0), 0);  // one candidate: no dialog
  EXPECT_EQ(e.state().signer.signerMedia, 1);

  const struct {
    int32_t flags;
    const EVP_MD* md;
    bool ansi;
    bool sha1OverMd5;
  } cases[] = {{0, EVP_sha1(), false, false},     {0x800, EVP_sha1(), true, false},
               {0x1000, EVP_md5(), false, false}, {0x1800, EVP_md5(), true, false},
               {0x3000, EVP_md5(), false, false}, {0x2000, EVP_sha1(), false, true},
               {0x100, EVP_sha1(), false, false}, {0x4000, EVP_sha1(), false, false},
               {0x5100, EVP_md5(), false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::string text = U(e.SignPkcs1(W("abc"), c.flags));
    ASSERT_EQ(e.GetErrorCode(), 0);
    Bytes sig;
    if (c.flags & 0x100) {
      EXPECT_EQ(text.size(), 344u);
      EXPECT_EQ(text.substr(342), "==");
      sig = FromBase64(text);
    } else {
      EXPECT_EQ(text.size(), 512u);
      EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char ch) { return ch >= 'a'; }));
      sig = FromHex(text);
    }
    if (c.flags & 0x4000) std::reverse(sig.begin(), sig.end());
    Bytes data = c.ansi ? Bytes{'a', 'b', 'c'} : Utf16("abc");
    if (c.sha1OverMd5) {
      unsigned char md5[16];
      EVP_Digest(data.data(), data.size(), md5, nullptr, EVP_md5(), nullptr);
      data.assign(md5, md5 + 16);
    }
    EXPECT_TRUE(OpensslVerifies(fx().Path("ee.crt"), c.md, data, sig));
  }
  // One space is content; nothing is not.
  EXPECT_FALSE(U(e.SignPkcs1(W(" "), 0)).empty());
  EXPECT_EQ(U(e.SignPkcs1(W(""), 0)), "");
  EXPECT_EQ(e.GetErrorCode(), 5005);
}

TEST_F(SignEngineTest, Pkcs7EveryFlagCombinationVerifiesWithOpenssl) {
  CapiEngine e;
  InstallStoreSigner(e);
  ASSERT_EQ(e.SelectSigner(W(""), 0x102, 0x80), 0);
  const std::string order = "BUY 2330 x1000 @ 580.00";
  for (int32_t digest : {0, 0x1000}) {
    for (int32_t attrs : {0, 0x2000}) {
      for (int32_t detached : {0, 0x400}) {
        for (int32_t certs : {0, 0x100, 0x300}) {
          for (int32_t ansi : {0, 0x800}) {
            const int32_t flags = digest | attrs | detached | certs | ansi;
            SCOPED_TRACE(flags);
            const std::string b64 = U(e.SignPkcs7(W(order), flags));
            ASSERT_EQ(e.GetErrorCode(), 0);
            const Bytes data = ansi ? Bytes(order.begin(), order.end()) : Utf16(order);
            EXPECT_TRUE(CmsVerify(b64, data, detached != 0, certs == 0));
          }
        }
      }
    }
  }
}

TEST_F(SignEngineTest, Pkcs7ChainTravelsAndTheChainRuleRefusesBadSignatures) {
  CapiEngine e;
  InstallStoreSigner(e);
  ASSERT_EQ(e.SelectSigner(W(""), 0, 0), 0);
  InstallIssuers();
  const std::string rootCrt = fx().Path("root.crt");

  const std::string b64 = U(e.SignPkcs7(W("order"), 0x200));
  ASSERT_EQ(e.GetErrorCode(), 0);
  EXPECT_TRUE(CmsVerify(b64, Utf16("order"), false, true, rootCrt));
  // End entity, issuing CA, root, in that order.
  std::string out;
  WriteFile(root().string() + "/chain.der", FromBase64(b64));
  ASSERT_EQ(test::RunCommand("openssl pkcs7 -inform DER -print_certs -noout -in " +
                                 root().string() + "/chain.der",
                             &out),
            0);
  const size_t a = out.find("Wang Da"), b = out.find("Test Issuing CA"),
               c = out.find("Test Root CA");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, out.rfind("Test Root CA"));
  EXPECT_NE(c, std::string::npos);

  // The rule itself, over the trust-status bits.
  const struct {
    uint32_t status;
    bool accepted;
  } rule[] = {{0x0, true},          {0x20, true},    {0x1, true},         {0x1 | 0x8, true},
              {0x2 | 0x4, true},    {0x8, false},    {0x8 | 0x20, false}, {0x4 | 0x20, false},
              {0x10 | 0x20, false}, {0x10000, false}};
  for (const auto& r : rule) {
    EXPECT_EQ(sign::ChainAcceptable(r.status), r.accepted) << std::hex << r.status;
  }
}

TEST_F(SignEngineTest, PfxSignerIsLoadedAgainForEverySignature) {
  fx().Modern();
  const std::string dir = root().string();
  std::filesystem::copy_file(fx().Path("modern.pfx"), dir + "/investor.pfx");
  CapiEngine e;
  // A correct password and flags for the file only: no dialog.
  ASSERT_EQ(e.SelectSignerEx(W(""), W(dir), W("investor.pfx"), W("secret"), W(""), 0x200, 0), 0);
  EXPECT_EQ(e.state().signer.signerMedia, 2);
  EXPECT_EQ(U(e.GetSignerPfxFilePath()), dir);
  EXPECT_EQ(U(e.GetSignerPfxFileName()), "investor.pfx");
  const std::string b64 = U(e.SignPkcs7(W("order"), 0x2000));
  ASSERT_EQ(e.GetErrorCode(), 0);
  EXPECT_TRUE(CmsVerify(b64, Utf16("order"), false, true));
  const std::string sig = U(e.SignPkcs1(W("abc"), 0));
  EXPECT_TRUE(OpensslVerifies(fx().Path("ee.crt"), EVP_sha1(), Utf16("abc"), FromHex(sig)));
  // Nothing of the file stays behind between signatures.
  std::vector<plat::KeyContainerInfo> containers;
  ASSERT_TRUE(plat::ListKeyContainers(&containers));
  EXPECT_TRUE(containers.empty());

  // A wrong password: the loader's code, no dialog.
  CapiEngine f;
  EXPECT_EQ(f.SelectSignerEx(W(""), W(dir), W("investor.pfx"), W("wrong"), W(""), 0x200, 0), 5208);
  EXPECT_EQ(U(f.SignPkcs1(W("abc"), 0)), "");
  EXPECT_EQ(f.GetErrorCode(), 5067);

  // The file gone since the selection.
  std::filesystem::remove(dir + "/investor.pfx");
  EXPECT_EQ(U(e.SignPkcs1(W("abc"), 0)), "");
  EXPECT_EQ(e.GetErrorCode(), 1102);
}

TEST_F(SignEngineTest, PasswordChangedThroughTheCacheIsUsed) {
  fx().Modern();
  const std::string dir = root().string();
  std::filesystem::copy_file(fx().Path("modern.pfx"), dir + "/investor.pfx");
  CapiEngine e;
  Script("dialog pfx-file\ntype 303 secret\nok\n");
  ASSERT_EQ(e.SelectSignerEx2(W(""), W(dir), W("investor.pfx"), 0, W(""), 0x200, 0), 0);
  // The cache holds all six items, the password not in the clear.
  sign::SignerCache* cache = e.state().signer.signerCache.get();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Keys().size(), 6u);

  // Another instance changes the file's password and the cache with it.
  std::string out;
  ASSERT_EQ(test::RunCommand("openssl pkcs12 -in " + dir + "/investor.pfx -passin pass:secret " +
                                 "-nodes -out " + dir + "/all.pem && openssl pkcs12 -export -in " +
                                 dir + "/all.pem -out " + dir + "/investor.pfx -passout pass:n3w",
                             &out),
            0);
  CapiEngine other;
  sign::WriteCacheString(&other.state().signer.signerCache, sign::kKeyPasswd, "n3w");
  const std::string sig = U(e.SignPkcs1(W("abc"), 0));
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_FALSE(sig.empty());
}

TEST_F(SignEngineTest, AFolderConfirmedInTheDialogStaysAsGivenAndNamesTheSameFileEitherWay) {
  fx().Modern();
  const std::string dir = root().string();  // "/tmp/...": the host's separators
  std::filesystem::copy_file(fx().Path("modern.pfx"), dir + "/investor.pfx");
  CapiEngine e;
  Script("dialog pfx-file\ntype 303 secret\nok\n");
  ASSERT_EQ(e.SelectSignerEx2(W(""), W(dir), W("investor.pfx"), 0, W(""), 0x200, 0), 0);
  EXPECT_EQ(U(e.GetSignerPfxFilePath()), dir);
  EXPECT_EQ(U(e.GetSignerPfxFileName()), "investor.pfx");
  // The page changes the password naming its own folder, then the same
  // folder written with "\": both times the cached signer follows, so the
  // next signature opens the file with the password it has now.
  std::string backslashed = dir;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  struct Step {
    std::string folder;
    const char* from;
    const char* to;
  };
  for (const Step& step :
       {Step{dir, "secret", "n3w-pass"}, Step{backslashed, "n3w-pass", "4th-pass"}}) {
    ASSERT_EQ(
        e.ChangePfxPasswdEx(W(step.folder), W("investor.pfx"), W(step.from), W(step.to), 1, 0), 0)
        << step.folder;
    EXPECT_FALSE(U(e.SignPkcs1(W("abc"), 0)).empty()) << step.folder;
    EXPECT_EQ(e.GetErrorCode(), 0) << step.folder;
  }
}

TEST_F(SignEngineTest, CacheTakeOverInAnotherInstance) {
  CapiEngine first;
  InstallStoreSigner(first);
  ASSERT_EQ(first.SelectSignerEx2(W(""), W(""), W(""), 0, W(""), 0x100, 0), 0);
  sign::SignerCache* cache = first.state().signer.signerCache.get();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Keys(),
            (std::vector<std::string>{"signerMedia", "signerCertBytes", "signerCertHash"}));

  // The second instance takes it over: no dialog, not even the PFX one
  // that flags 0x200 would open.
  CapiEngine second;
  ASSERT_EQ(second.SelectSignerEx2(W(""), W(""), W(""), 1, W(""), 0x200, 0), 0);
  EXPECT_EQ(second.state().signer.signerCertHash, first.state().signer.signerCertHash);
  EXPECT_FALSE(U(second.SignPkcs1(W("abc"), 0)).empty());

  // Without the certificate in the store the normal selection runs.
  plat::CertStoreHandle my = plat::CertStoreHandle::OpenSystemStore("MY");
  for (plat::CertContext& c : my.Certificates()) ASSERT_TRUE(plat::DeleteCertificateFromStore(c));
  CapiEngine third;
  EXPECT_EQ(third.SelectSignerEx2(W(""), W(""), W(""), 1, W(""), 0x100, 0), 5010);
}

TEST_F(SignEngineTest, SelectionCasesAndTheConfirmationDialog) {
  CapiEngine e;
  InstallStoreSigner(e);
  // Invalid comparison dates.
  for (const char* date :
       {"20201301000000", "2020010100000", "2020010100000a", "20200230000000", "20200101240000"}) {
    EXPECT_EQ(e.SelectSignerEx(W(""), W(""), W(""), W(""), W(date), 0x100, 0), 5005) << date;
  }
  // A date before the certificate's validity, taken as UTC, without 0x4.
  EXPECT_EQ(e.SelectSignerEx(W(""), W(""), W(""), W(""), W("20000101000000"), 0x100, 0), 5012);

  // Always the picker (0x101): cancel gives 5070, no PFX dialog.
  Script("dialog picker\ncancel\n");
  EXPECT_EQ(e.SelectSigner(W(""), 0x101, 0), 5070);
  EXPECT_EQ(U(e.SignPkcs1(W("abc"), 0)), "");
  EXPECT_EQ(e.GetErrorCode(), 5067);

  // Picker OK, then the confirmation shows the signer and the content.
  Script(
      "dialog picker\nok\n"
      "dialog confirm\nexpect-text 301 買進 2330\nexpect-text 303 Wang Da\ncancel\n"
      "dialog confirm\nok\n");
  ASSERT_EQ(e.SelectSigner(W(""), 0x101, 0), 0);
  EXPECT_EQ(U(e.SignPkcs7(W("買進 2330"), 0x8000)), "");
  EXPECT_EQ(e.GetErrorCode(), 5070);
  EXPECT_FALSE(U(e.SignPkcs7(W("買進 2330"), 0x8000)).empty());
  EXPECT_EQ(e.GetErrorCode(), 0);
  // No dialog host: the confirmation cannot be created.
  dialogs_.reset();
  EXPECT_EQ(U(e.SignPkcs1(W("abc"), 0x8000)), "");
  EXPECT_EQ(e.GetErrorCode(), 5002);
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

using namespace sign_test;  // NOLINT: the fixture's helpers

class SignProviderTest : public SignEngineTest {
 protected:
  // The personal store's copy of the signer, from a fresh handle.
  static plat::CertContext StoreCopy() {
    auto certs = plat::CertStoreHandle::OpenSystemStore("MY").Certificates();
    return certs.empty() ? plat::CertContext() : certs[0];
  }
};

TEST_F(SignProviderTest, AesProviderSignsThroughTheEnhancedOneWithoutTouchingTheStore) {
  CapiEngine e;
  InstallStoreSigner(e);
  plat::KeyProvInfo info;
  ASSERT_TRUE(StoreCopy().GetKeyProvInfo(&info));
  info.provName = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
  info.provType = 24;
  ASSERT_TRUE(StoreCopy().SetKeyProvInfo(&info));
  ASSERT_EQ(e.SelectSigner(W(""), 0x100, 0), 0);
  EXPECT_FALSE(U(e.SignPkcs7(W("abc"), 0)).empty());
  EXPECT_EQ(e.GetErrorCode(), 0);
  plat::KeyProvInfo after;
  ASSERT_TRUE(StoreCopy().GetKeyProvInfo(&after));
  EXPECT_EQ(after.provName, u"Microsoft Enhanced RSA and AES Cryptographic Provider");
}

TEST_F(SignProviderTest, KeyThatCannotBeAcquiredNamesItsProvidersKind) {
  const struct {
    const char16_t* provider;
    bool keyInfo;
    int32_t pkcs1, pkcs7;
  } cases[] = {{u"Microsoft Base Cryptographic Provider v1.0", true, 5206, 5206},
               {u"Contoso Smart Card CSP", true, 5225, 5225},
               {nullptr, false, 5206, 5061}};
  for (const auto& c : cases) {
    plat::Database::CloseAllForTesting();
    CapiEngine e;
    InstallStoreSigner(e);
    if (c.keyInfo) {
      plat::KeyProvInfo info;
      ASSERT_TRUE(StoreCopy().GetKeyProvInfo(&info));
      info.provName = c.provider;
      info.containerName = u"no-such-container";
      ASSERT_TRUE(StoreCopy().SetKeyProvInfo(&info));
    } else {
      ASSERT_TRUE(StoreCopy().SetKeyProvInfo(nullptr));
    }
    ASSERT_EQ(e.SelectSigner(W(""), 0x100, 0), 0);
    EXPECT_EQ(U(e.SignPkcs1(W("abc"), 0)), "");
    EXPECT_EQ(e.GetErrorCode(), c.pkcs1);
    EXPECT_EQ(U(e.SignPkcs7(W("abc"), 0)), "");
    EXPECT_EQ(e.GetErrorCode(), c.pkcs7);
    plat::CertStoreHandle my = plat::CertStoreHandle::OpenSystemStore("MY");
    for (plat::CertContext& cert : my.Certificates()) plat::DeleteCertificateFromStore(cert);
  }
}

TEST_F(SignEngineTest, PfxPathAfterTheStoreAndThePrefilledDialog) {
  fx().Modern();
  const std::string dir = root().string();
  std::filesystem::copy_file(fx().Path("modern.pfx"), dir + "/investor.pfx");
  struct Seen {
    std::string folder, name, password;
  };
  std::vector<Seen> seen;
  SetPfxFileDialogLauncher(
      [&](std::string* folder, std::string* name, SecretText* password, int32_t, int32_t) {
        seen.push_back({*folder, *name, password->str()});
        *password = "secret";
        return 0;
      });
  CapiEngine e;
  // The store only, and it is empty: the existing file is still tried.
  ASSERT_EQ(e.SelectSignerEx(W(""), W(dir), W("investor.pfx"), W("secret"), W(""), 0x100, 0), 0);
  EXPECT_EQ(e.state().signer.signerMedia, 2);
  EXPECT_TRUE(seen.empty());
  // Without a password the dialog asks, prefilled with path and name.
  ASSERT_EQ(e.SelectSignerEx(W(""), W(dir), W("investor.pfx"), W(""), W(""), 0x200, 0), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].folder, dir);
  EXPECT_EQ(seen[0].name, "investor.pfx");
  EXPECT_EQ(seen[0].password, "");
  // SelectSigner always asks, from an empty path and "*.pfx".
  ASSERT_EQ(e.SelectSigner(W(""), 0x200, 0), 5401);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].folder, "");
  EXPECT_EQ(seen[1].name, "*.pfx");
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// Expected instants from the Unix clock (seconds since 1970, UTC), so the
// calendar arithmetic is checked against an independent reckoning.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
constexpr uint64_t Ticks(uint64_t unixSeconds) {
  return kUnixEpochTicks + unixSeconds * 10000000ull;
}

TEST(CompareDateTest, ReadsFourteenDigitsAsUtcAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<uint64_t> ticks;
  } cases[] = {
      {"20260101000000", Ticks(1767225600)},
      {"20241231235959", Ticks(1735689599)},
      {"20240229120000", Ticks(1709208000)},  // leap day
      {"20230229120000", std::nullopt},       // no such day
      {"20261301000000", std::nullopt},       // month 13
      {"20260431000000", std::nullopt},       // April 31
      {"20260101240000", std::nullopt},       // hour 24
      {"20260101006000", std::nullopt},       // minute 60
      {"20260101000060", std::nullopt},       // second 60
      {"2026010100000", std::nullopt},        // 13 digits
      {"202601010000000", std::nullopt},      // 15 digits
      {"2026-1-1000000", std::nullopt},       // not digits
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<plat::FileTime> got = sign::ParseCompareDate(c.text);
    ASSERT_EQ(got.has_value(), c.ticks.has_value());
    if (got) {
      EXPECT_EQ(got->ticks, *c.ticks);
    }
  }
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// A PFX signer's keys are opened once for the selection and serve every
// signature while the file and the password stay the same; a file written
// over, replaced or removed since answers at the next signature exactly as
// opening it afresh would, and dropping the signer lets the keys go.
TEST_F(SignEngineTest, APfxSignersKeysServeUntilTheFileChanges) {
  fx().Modern();
  const std::filesystem::path dir = root();
  const std::filesystem::path file = dir / "investor.pfx";
  const std::string other = fx().OpensslExport(
      "other-password.pfx", "-inkey ee.key -in ee.crt -certfile chain.pem -passout pass:other");
  std::filesystem::copy_file(fx().Path("modern.pfx"), file);
  CapiEngine e;
  ASSERT_EQ(
      e.SelectSignerEx(W(""), W(dir.string()), W("investor.pfx"), W("secret"), W(""), 0x100, 0), 0);
  const struct {
    const char* what;
    std::function<void()> change;
    int32_t code;
  } steps[] = {
      {"first signature", [] {}, 0},
      {"unchanged file", [] {}, 0},
      {"written over with another password",
       [&] {
         std::filesystem::copy_file(other, file, std::filesystem::copy_options::overwrite_existing);
       },
       ec::kPkcs12Password},
      {"written back",
       [&] {
         std::filesystem::copy_file(fx().Path("modern.pfx"), file,
                                    std::filesystem::copy_options::overwrite_existing);
       },
       0},
      {"replaced by another file",
       [&] {
         std::filesystem::copy_file(other, dir / "next.pfx");
         std::filesystem::rename(dir / "next.pfx", file);
       },
       ec::kPkcs12Password},
      {"removed", [&] { std::filesystem::remove(file); }, ec::kCertFileCannotRead},
      {"back again", [&] { std::filesystem::copy_file(fx().Path("modern.pfx"), file); }, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const std::string signature = U(e.SignPkcs7(W("abc"), 0));
    EXPECT_EQ(e.GetErrorCode(), step.code);
    EXPECT_EQ(signature.empty(), step.code != 0);
    EXPECT_EQ(e.state().signer.signerPfx != nullptr, step.code == 0);
  }
  e.state().signer.Drop();
  EXPECT_EQ(e.state().signer.signerPfx, nullptr);
}

}  // namespace
}  // namespace fw
