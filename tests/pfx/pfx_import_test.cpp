// ImportPfxToIE and QueryPfxInfo through the engine.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/capi_engine.h"
#include "pfx/pfx_dialog.h"
#include "pfx/pfx_fixtures.h"
#include "platform/cert/cert_key.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_key.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/host/host.h"
#include "support/bstr_text.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::Bstr;
using test::PfxFixtures;

using test::U;
using test::W;

// Calls the engine in process, then looks at the stores and key containers through the platform
// layer, so that what the engine reports is checked against what was really stored.
class PfxImportTest : public test::DataRootTest {
 protected:
  // Runs before the base class's destructor, so no database is still open when the base takes the
  // data root down.
  ~PfxImportTest() override { plat::Database::CloseAllForTesting(); }
  PfxFixtures& fx() { return PfxFixtures::Get(); }
  const std::string& dir() { return fx().dir(); }

  // The check inside matters because several tests expect no containers: a listing that failed
  // would otherwise look like an empty one.
  static std::vector<plat::KeyContainerInfo> Containers() {
    std::vector<plat::KeyContainerInfo> list;
    EXPECT_TRUE(plat::ListKeyContainers(&list));
    return list;
  }
  static std::vector<plat::CertContext> Store(const char* name) {
    return plat::CertStoreHandle::OpenSystemStore(name).Certificates();
  }
  static std::string Cn(const plat::CertContext& c) { return c.NameAttrString("2.5.4.3", false); }

  // DerOf reads a fixture certificate in DER.
  std::vector<uint8_t> DerOf(const std::string& crt) {
    // The string only carries bytes here; its length, not a terminator, marks the end, so zero
    // bytes in the DER survive.
    std::string der;
    EXPECT_EQ(test::RunCommand("openssl x509 -outform DER -in " + fx().Path(crt), &der), 0);
    return std::vector<uint8_t>(der.begin(), der.end());
  }

  // A selected signer, to see that both operations drop it.
  static void SelectSomeSigner(CapiEngine& e) {
    // These values match nothing in the fixtures, so anything the operation under test fails to
    // replace or clear stands out.
    EngineState& s = e.state();
    s.signer.signerMedia = 2;
    s.signer.signerCertHash = "00112233445566778899AABBCCDDEEFF00112233";
    s.signer.signerCertBytes = {1, 2, 3};
    s.signer.signerCertFilePath = "C:\\old";
    s.signer.signerCertFileName = "old.pfx";
    s.signer.signerCertPasswd = "old";
  }
  // The certificate's bytes, folder and file name are left out on purpose: a successful query
  // fills all three and a successful import fills the bytes, so the tests check those themselves.
  static void ExpectNoSigner(const CapiEngine& e) {
    const EngineState& s = e.state();
    EXPECT_EQ(s.signer.signerMedia, -1);
    EXPECT_TRUE(s.signer.signerCertHash.empty());
    EXPECT_TRUE(s.signer.signerCertPasswd.empty());
    EXPECT_EQ(s.signer.signerProv, 0u);
  }
};

TEST_F(PfxImportTest, ImportInstallsTheKeyBearingCertificateWithItsKey) {
  fx().Modern();
  CapiEngine e;
  SelectSomeSigner(e);
  // After folder, name and password come the import flags and then the key-usage condition; 0 for
  // the last sets no condition.
  ASSERT_EQ(e.ImportPfxToIE(W(dir()), W("modern.pfx"), W("secret"), 0, 0), 0)
      << e.GetCapiErrorCode();
  EXPECT_EQ(e.GetCapiErrorCode(), 0);
  EXPECT_EQ(U(e.GetImportedPfxFilePath()), dir());
  EXPECT_EQ(U(e.GetImportedPfxFileName()), "modern.pfx");
  ExpectNoSigner(e);
  // An import leaves the certificate's bytes in the signer state but no file path, whereas a query
  // records the path as well. The bytes are those of ee.crt alone, although the file also holds
  // two authorities.
  EXPECT_TRUE(e.state().signer.signerCertFilePath.empty());
  EXPECT_EQ(e.state().signer.signerCertBytes, DerOf("ee.crt"));

  std::vector<plat::CertContext> my = Store("MY");
  ASSERT_EQ(my.size(), 1u);
  EXPECT_EQ(Cn(my[0]), "Wang Da");
  // The authorities in the file have no private key there and are not installed anywhere, not even
  // in the stores meant for them.
  EXPECT_TRUE(Store("CA").empty());
  EXPECT_TRUE(Store("ROOT").empty());
  // The personal store's copy is linked to the imported key, which stays.
  plat::KeyProvInfo info;
  ASSERT_TRUE(my[0].GetKeyProvInfo(&info));
  std::vector<plat::KeyContainerInfo> containers = Containers();
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(containers[0].name, plat::ToAnsi(info.containerName));
  // Follows from the flags of 0 in the call; the second import of the next test relies on the
  // same.
  EXPECT_FALSE(containers[0].keys.at(0).exportable);
}

TEST_F(PfxImportTest, ImportingTwiceReplacesThePersonalStoresCopy) {
  fx().Modern();
  CapiEngine e;
  // The two imports differ in their flags, 3 and then 0, so the key's properties tell which
  // import's container the store's copy uses.
  ASSERT_EQ(e.ImportPfxToIE(W(dir()), W("modern.pfx"), W("secret"), 3, 0), 0);
  ASSERT_EQ(e.ImportPfxToIE(W(dir()), W("modern.pfx"), W("secret"), 0, 0), 0);
  std::vector<plat::CertContext> my = Store("MY");
  ASSERT_EQ(my.size(), 1u);
  // The copy now uses the second import's container: not exportable. The
  // first import's container went with the copy it replaced.
  plat::KeyProvInfo info;
  ASSERT_TRUE(my[0].GetKeyProvInfo(&info));
  EXPECT_EQ(Containers().size(), 1u);
  // Without this flag the loop would pass silently if no container matched the certificate's link.
  bool found = false;
  for (const plat::KeyContainerInfo& c : Containers()) {
    if (c.name != plat::ToAnsi(info.containerName)) continue;
    found = true;
    EXPECT_FALSE(c.keys.at(0).exportable);
    EXPECT_FALSE(c.keys.at(0).userProtected);
  }
  EXPECT_TRUE(found);
}

TEST_F(PfxImportTest, KeyUsageConditionsAndTheCodeOfTheLastFailingCertificate) {
  fx().Modern();  // end-entity first, then the two authorities
  // The same certificates as in modern.pfx with the end-entity one moved to the end. Since the
  // last failing certificate sets the code, the order alone changes the result for the same
  // condition.
  fx().LibraryPfx("ee-last.pfx", {"root.crt", "inter.crt", "ee.crt"}, {"ee.key"}, "pw");
  fx().LibraryPfx("authorities.pfx", {"root.crt", "inter.crt"}, {}, "pw");
  fx().LibraryPfx("keys-only.pfx", {}, {"ee.key"}, "pw");
  struct Case {
    const char* file;
    const char* password;
    int32_t keyUsage;
    int32_t code;
  };
  // With 0x20, modern.pfx first fails on ee.crt, whose usage byte 0xC0 lacks that bit, then on the
  // authorities for want of a key, so 5204 is what remains. In ee-last.pfx the authorities fail
  // first and ee.crt last, which leaves 5017. Both 0x80 and 0xC0 are contained in 0xC0 and
  // succeed.
  const Case cases[] = {
      {"modern.pfx", "secret", 0x20, 5204},  // the last certificate is an authority
      {"ee-last.pfx", "pw", 0x20, 5017},     // the last one lacks keyEncipherment
      {"ee-last.pfx", "pw", 0x80, 0},        // digitalSignature it has
      {"ee-last.pfx", "pw", 0xC0, 0},        // and nonRepudiation
      {"ee-last.pfx", "pw", 0x100, 5017},    // beyond the first byte: never met
      {"ee-last.pfx", "pw", -5, 0},          // negative: no condition
      {"authorities.pfx", "pw", 0, 5204},    // no private key anywhere
      {"keys-only.pfx", "pw", 0, 5010},      // no certificate at all
  };
  for (const Case& c : cases) {
    // A new engine per case, so that a file name kept by an earlier success cannot show up in a
    // later failure.
    CapiEngine e;
    EXPECT_EQ(e.ImportPfxToIE(W(dir()), W(c.file), W(c.password), 0, c.keyUsage), c.code)
        << c.file << " " << c.keyUsage;
    const bool installed = c.code == 0;
    EXPECT_EQ(U(e.GetImportedPfxFileName()), installed ? c.file : "") << c.file;
    EXPECT_EQ(Store("MY").size(), installed ? 1u : 0u) << c.file;
    EXPECT_EQ(Containers().size(), installed ? 1u : 0u) << c.file << " " << c.keyUsage;
    // Cases share one data root, so certificates and keys both have to go before the next one, or
    // its expected counts of 0 or 1 would be off. Deleting a certificate does not delete its
    // container, hence the second loop.
    for (const plat::CertContext& cert : Store("MY")) plat::DeleteCertificateFromStore(cert);
    for (const plat::KeyContainerInfo& k : Containers()) {
      plat::HCryptProv none = 0;
      // With the delete flag this call removes the container and yields no usable handle, so there
      // is nothing to release.
      plat::CryptAcquireContext(&none, k.name.c_str(), k.provider.c_str(), 1,
                                plat::crypt::kCryptDeleteKeyset);
    }
  }
}

TEST_F(PfxImportTest, EveryQualifyingCertificateIsInstalled) {
  // root.crt comes last and has no key, yet the import succeeds: one failing certificate does not
  // undo the ones installed.
  fx().LibraryPfx("two.pfx", {"ee.crt", "ee2.crt", "root.crt"}, {"ee.key", "ee2.key"}, "pw");
  CapiEngine e;
  ASSERT_EQ(e.ImportPfxToIE(W(dir()), W("two.pfx"), W("pw"), 0, 0), 0);
  EXPECT_EQ(Store("MY").size(), 2u);
  EXPECT_EQ(Containers().size(), 2u);
  std::vector<uint8_t> both = DerOf("ee.crt");
  std::vector<uint8_t> second = DerOf("ee2.crt");
  both.insert(both.end(), second.begin(), second.end());
  // The bytes are the installed certificates' encodings joined in file order, with nothing between
  // them.
  EXPECT_EQ(e.state().signer.signerCertBytes, both);

  // Only Lee's certificate has keyEncipherment; once one certificate is
  // installed, every container of the file stays.
  CapiEngine f;
  for (const plat::CertContext& cert : Store("MY")) plat::DeleteCertificateFromStore(cert);
  ASSERT_EQ(f.ImportPfxToIE(W(dir()), W("two.pfx"), W("pw"), 0, 0x20), 0);
  std::vector<plat::CertContext> my = Store("MY");
  ASSERT_EQ(my.size(), 1u);
  EXPECT_EQ(Cn(my[0]), "Lee");
  // Two containers are left from the first import, whose certificates were deleted without their
  // keys, and the second import added two more although it installed only Lee's certificate.
  EXPECT_EQ(Containers().size(), 4u);
}

TEST_F(PfxImportTest, FailuresBeforeTheStoreHaveTheirCodes) {
  fx().Modern();
  // A FIFO would block the open; a file beyond any real PFX's size is not
  // read at all (a sparse one takes no room here).
  test::TempDir odd;
  ASSERT_EQ(::mkfifo((odd.path() / "fifo.pfx").c_str(), 0600), 0);
  std::filesystem::create_directory(odd.path() / "folder.pfx");
  // resize_file needs an existing file, so one byte is written first. The limit is 64 << 20 =
  // 67108864 bytes, and the file is made one byte longer, the smallest size that must be refused.
  std::ofstream(odd.path() / "huge.pfx").put('0');
  std::filesystem::resize_file(odd.path() / "huge.pfx", (64u << 20) + 1);
  // The usual file, its MAC asking for 2^31 - 1 rounds.
  {
    std::ifstream in(fx().Path("modern.pfx"), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    ASSERT_NE(p12, nullptr);
    const ASN1_INTEGER* iter = nullptr;
    // The pointer refers to the count inside p12, so changing it in place changes what is encoded
    // next, and it is freed along with p12. The stored MAC is left as it was.
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
    ASSERT_NE(iter, nullptr);
    ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(iter), 0x7FFFFFFF);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    std::ofstream(odd.path() / "slow.pfx", std::ios::binary)
        .write(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    PKCS12_free(p12);
  }
  struct Case {
    const char* what;
    std::string folder;
    const char* name;
    const char* password;
    int32_t code;
    int32_t capi;
  };
  // A wrong password gives 5208 with 86, while the file with the huge round count gives 5207 with
  // the bad-encoding code, the same pair as a file that is no PFX. A caller can thus tell a
  // mistyped password from a file that will not be processed.
  const Case cases[] = {
      {"missing file", dir(), "missing.pfx", "secret", 5902, 0},
      {"missing folder", dir() + "/nowhere", "modern.pfx", "secret", 5902, 0},
      {"wrong password", dir(), "modern.pfx", "bad", 5208, 86},
      {"not a PFX", dir(), "ee.crt", "secret", 5207,
       static_cast<int32_t>(plat::err::kCryptEBadEncode)},
      {"a FIFO", odd.str(), "fifo.pfx", "secret", 5401, 5},
      {"a folder", odd.str(), "folder.pfx", "secret", 5401, 5},
      {"over 64 MiB", odd.str(), "huge.pfx", "secret", 5207, 223},
      {"2^31 - 1 rounds", odd.str(), "slow.pfx", "secret", 5207,
       static_cast<int32_t>(plat::err::kCryptEBadEncode)},
  };
  for (const Case& c : cases) {
    // Both operations must give the same codes for the same bad input. They differ in the
    // remembered import name: an import clears it even when it fails, a query leaves it as it was.
    for (bool query : {false, true}) {
      CapiEngine e;
      e.state().pfx.importedPfxFileName = "earlier.pfx";
      int32_t rc = query ? e.QueryPfxInfo(W(c.folder), W(c.name), W(c.password), 0, 0)
                         : e.ImportPfxToIE(W(c.folder), W(c.name), W(c.password), 0, 0);
      EXPECT_EQ(rc, c.code) << c.what;
      EXPECT_EQ(e.GetErrorCode(), c.code) << c.what;
      EXPECT_EQ(e.GetCapiErrorCode(), c.capi) << c.what;
      EXPECT_EQ(U(e.GetImportedPfxFileName()), query ? "earlier.pfx" : "") << c.what;
    }
  }
  // Checked once after all cases: no failure, from either operation, may leave a key container
  // behind.
  EXPECT_TRUE(Containers().empty());
}

TEST_F(PfxImportTest, RefusedWritesAndAMissingPersonalStore) {
  fx().Modern();
  {
    // Databases are closed before the variable is set and again at the end of the block, so that
    // none opened under one setting is still in use under the other.
    plat::Database::CloseAllForTesting();
    test::ScopedEnv readOnly("FWCAPI_STORAGE_READONLY", "1");
    CapiEngine e;
    EXPECT_EQ(e.ImportPfxToIE(W(dir()), W("modern.pfx"), W("secret"), 0, 0), 5906);
    EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), plat::err::kNtePerm);
    plat::Database::CloseAllForTesting();
  }
  {
    test::ScopedStoreOpenFailure denied(plat::err::kAccessDenied);
    CapiEngine e;
    EXPECT_EQ(e.ImportPfxToIE(W(dir()), W("modern.pfx"), W("secret"), 0, 0), 5201);
    EXPECT_EQ(e.GetCapiErrorCode(), 5);
  }
  // Covers both refusals above: an import that cannot write, or cannot open the personal store,
  // must not leave its key in a container.
  EXPECT_TRUE(Containers().empty());
}

TEST_F(PfxImportTest, AMissingValueAsksThroughTheFileDialog) {
  fx().Modern();
  struct Seen {
    std::string folder, name, password;
    int32_t min = -1, max = -1;
  };
  std::vector<Seen> seen;
  // The launcher below captures this by reference: 5070 makes it act like a cancelled dialog, and
  // setting 0 later makes it fill in the fields and accept.
  int32_t answer = 5070;
  CapiEngine e;
  {
    test::ScopedPfxFileDialog launcher([&](std::string* folder, std::string* name,
                                           SecretText* password, int32_t min, int32_t max) {
      // Recorded before the fields are overwritten, so seen shows what the engine offered the
      // dialog, not what was chosen in it.
      seen.push_back({*folder, *name, password->str(), min, max});
      if (answer == 0) {
        *folder = dir();
        *name = "modern.pfx";
        *password = "secret";
      }
      return answer;
    });
    // The range set here has to reach the dialog unchanged, as its last two arguments.
    e.PresetPasswdLengthRange(6, 10);
    EXPECT_EQ(e.ImportPfxToIE(W(dir()), W("modern.pfx"), W(""), 0, 0), 5070);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].folder, dir());
    EXPECT_EQ(seen[0].name, "modern.pfx");
    EXPECT_EQ(seen[0].password, "");
    EXPECT_EQ(seen[0].min, 6);
    EXPECT_EQ(seen[0].max, 10);

    EXPECT_EQ(e.QueryPfxInfo(W(""), W(""), W("secret"), 0, 0), 5070);
    ASSERT_EQ(seen.size(), 2u);
    // An empty name reaches the dialog as a file pattern, while a given name is passed as it is.
    EXPECT_EQ(seen[1].name, "*.pfx");

    answer = 0;
    EXPECT_EQ(e.ImportPfxToIE(W(""), W(""), W(""), 0, 0), 0);
    // The remembered name is the one chosen in the dialog, since the call itself passed none.
    EXPECT_EQ(U(e.GetImportedPfxFileName()), "modern.pfx");
  }

  // The real dialog without a host to show it: "cannot be created".
  test::ScopedEnv noDialogs("FWCAPI_DIALOGS", "none");
  // The launcher went out of scope with the block above, so this call meets the real dialog. An
  // empty name is enough to need it even though folder and password are given.
  EXPECT_EQ(e.ImportPfxToIE(W(dir()), W(""), W("secret"), 0, 0), 5002);
}

TEST_F(PfxImportTest, QueryDescribesTheFileAndKeepsNothing) {
  fx().Modern();
  CapiEngine e;
  SelectSomeSigner(e);
  e.state().pfx.importedPfxFileName = "earlier.pfx";
  // The condition 0x80 is met by ee.crt, whose usage byte is 0xC0, so the query has a certificate
  // to describe.
  ASSERT_EQ(e.QueryPfxInfo(W(dir()), W("modern.pfx"), W("secret"), 3, 0x80), 0);
  ExpectNoSigner(e);
  EXPECT_EQ(e.state().signer.signerCertBytes, DerOf("ee.crt"));
  EXPECT_EQ(U(e.GetSignerPfxFilePath()), dir());
  EXPECT_EQ(U(e.GetSignerPfxFileName()), "modern.pfx");
  // A query records its file as the signer's, not as an imported one, so the earlier import's name
  // has to survive.
  EXPECT_EQ(U(e.GetImportedPfxFileName()), "earlier.pfx");
  EXPECT_TRUE(Containers().empty());
  EXPECT_TRUE(Store("MY").empty());

  // The condition 0x20 fits no certificate in the file, and the last one is an authority, hence
  // 5204. The checks after it show that a failed query also clears what the successful one before
  // it had filled in.
  EXPECT_EQ(e.QueryPfxInfo(W(dir()), W("modern.pfx"), W("secret"), 0, 0x20), 5204);
  EXPECT_TRUE(e.state().signer.signerCertBytes.empty());
  EXPECT_TRUE(e.state().signer.signerCertFileName.empty());
  EXPECT_TRUE(Containers().empty());
}

TEST_F(PfxImportTest, ProtectedModeComesAfterTheSignerIsDropped) {
  fx().Modern();
  test::ScopedProtectedMode protectedMode(true);
  CapiEngine e;
  for (bool query : {false, true}) {
    // Selected anew in each pass, because the call under test drops the signer even though it is
    // then refused with 1500. The import also clears its remembered name before the refusal; the
    // query does not touch it.
    SelectSomeSigner(e);
    e.state().pfx.importedPfxFileName = "earlier.pfx";
    int32_t rc = query ? e.QueryPfxInfo(W(dir()), W("modern.pfx"), W("secret"), 0, 0)
                       : e.ImportPfxToIE(W(dir()), W("modern.pfx"), W("secret"), 0, 0);
    EXPECT_EQ(rc, 1500);
    ExpectNoSigner(e);
    EXPECT_EQ(U(e.GetImportedPfxFileName()), query ? "earlier.pfx" : "");
  }
  EXPECT_TRUE(Store("MY").empty());
}

TEST_F(PfxImportTest, APasswordArgumentIsWipedOnceItIsRead) {
  // The engine owns its argument copies; a password must not outlive them
  // in freed memory.
  for (const char* typed : {"secret", "", "一個很長的密碼一個很長的密碼一個很長的密碼"}) {
    Bstr arg = W(typed);
    // The length is taken first and compared after reading. If the argument were emptied instead
    // of overwritten, the loop over its characters would have nothing to check and would pass
    // regardless.
    const size_t units = arg.size();
    SecretText password = engine_detail::ArgSecret(arg);
    EXPECT_EQ(plat::AnsiToUtf8(password.str()), typed);
    ASSERT_EQ(arg.size(), units);
    for (char16_t c : arg.view()) EXPECT_EQ(c, u'\0') << typed;
  }
  // A default-constructed argument has to read as an empty password.
  Bstr none;
  EXPECT_TRUE(engine_detail::ArgSecret(none).empty());
}

// A query installs nothing and so writes nothing: it works where the data
// root cannot be written (the import is refused there) and leaves no
// protection key behind in a fresh one.
TEST_F(PfxImportTest, AQueryWritesNothing) {
  fx().Modern();
  plat::Database::CloseAllForTesting();
  // Makes sure the root starts without the file; otherwise its absence after the query would say
  // nothing about the query.
  ASSERT_FALSE(std::filesystem::exists(root() / "protection.key"));
  {
    // The block ends the engine's life before the checks, so anything written during its
    // destruction would be caught too.
    CapiEngine e;
    ASSERT_EQ(e.QueryPfxInfo(W(dir()), W("modern.pfx"), W("secret"), 0, 0), 0);
    EXPECT_EQ(e.state().signer.signerCertBytes, DerOf("ee.crt"));
  }
  EXPECT_FALSE(std::filesystem::exists(root() / "protection.key"));
  EXPECT_TRUE(Containers().empty());
  plat::Database::CloseAllForTesting();
  test::ScopedEnv readOnly("FWCAPI_STORAGE_READONLY", "1");
  CapiEngine e;
  // The same read-only setting lets the query through and refuses the import, which shows that the
  // setting is in force and that the query does not depend on writing.
  EXPECT_EQ(e.QueryPfxInfo(W(dir()), W("modern.pfx"), W("secret"), 0, 0), 0);
  EXPECT_EQ(e.ImportPfxToIE(W(dir()), W("modern.pfx"), W("secret"), 0, 0), 5906);
  plat::Database::CloseAllForTesting();
}

TEST_F(PfxImportTest, AnEcKeyImportsAndIsDescribedButCannotSignTheRsaWay) {
  fx().EcPfx();
  CapiEngine e;
  ASSERT_EQ(e.QueryPfxInfo(W(dir()), W("ec.pfx"), W("secret"), 0, 0), 0) << e.GetCapiErrorCode();
  EXPECT_NE(U(e.GetCertSubject()), "");
  EXPECT_TRUE(Containers().empty());
  ASSERT_EQ(e.ImportPfxToIE(W(dir()), W("ec.pfx"), W("secret"), 0, 0), 0) << e.GetCapiErrorCode();
  std::vector<plat::CertContext> my = Store("MY");
  ASSERT_EQ(my.size(), 1u);
  // The key is there for what it can do; a PKCS #1 signature it cannot make.
  plat::HCryptProv prov = 0;
  uint32_t keySpec = 0;
  bool callerFree = false;
  // callerFree reports whether the handle has to be released by this test, which is why the
  // release at the end is conditional.
  ASSERT_TRUE(plat::CryptAcquireCertificatePrivateKey(my[0], 0, &prov, &keySpec, &callerFree));
  EXPECT_EQ(keySpec, plat::crypt::kAtSignature);
  plat::HCryptHash hash = 0;
  ASSERT_TRUE(plat::CryptCreateHash(prov, plat::crypt::kCalgSha1, 0, 0, &hash));
  uint32_t len = 0;
  // The null buffer asks only for the signature's length. The refusal has to come already here, so
  // that a caller sizing its buffer first is stopped before it tries to sign.
  EXPECT_FALSE(plat::CryptSignHash(hash, keySpec, nullptr, 0, nullptr, &len));
  EXPECT_EQ(plat::GetLastError(), plat::err::kNteBadAlgid);
  // The hash belongs to the provider, so it is destroyed before the provider is released.
  plat::CryptDestroyHash(hash);
  if (callerFree) plat::CryptReleaseContext(prov, 0);
}

// A page that selects an EC signer and signs, or encrypts to its
// certificate, learns that the key cannot do it: never "wrong password",
// never a signature or a message.
TEST_F(PfxImportTest, AnEcSignerIsRefusedByTheRsaOperationsWithTheKeysReason) {
  fx().EcSignerPfx();
  CapiEngine e;
  ASSERT_EQ(e.ImportPfxToIE(W(dir()), W("ec-signer.pfx"), W("secret"), 0, 0), 0)
      << e.GetCapiErrorCode();
  // Selecting the EC signer succeeds; the refusals tested below therefore come from the operations
  // themselves. Its certificate, fetched next, serves as the recipient for the encryption case.
  ASSERT_EQ(e.SelectSigner(W(""), 0x102, 0), 0);
  const std::string cert = U(e.GetCertB64());
  ASSERT_FALSE(cert.empty());
  // The calls are wrapped in functions so that each runs inside the loop, right before its codes
  // are read; run here, they would overwrite one another's error state.
  struct Case {
    const char* what;
    std::function<std::string()> run;
    int32_t want;
    uint32_t capi;
  } cases[] = {
      {"SignPkcs1", [&] { return U(e.SignPkcs1(W("order"), 0)); }, 5061, plat::err::kNteBadAlgid},
      {"SignPkcs7", [&] { return U(e.SignPkcs7(W("order"), 0)); }, 5061, plat::err::kNteBadAlgid},
      {"CertEncryptPkcs7", [&] { return U(e.CertEncryptPkcs7(W("order"), W(cert), 0, 0)); }, 9004,
       0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.run().empty()) << c.what;
    EXPECT_EQ(e.GetErrorCode(), c.want) << c.what;
    EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), c.capi) << c.what;
  }
}

}  // namespace
}  // namespace fw
