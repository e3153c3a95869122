// ExportPfxFromIE, ChangePfxPasswd(Ex), ExportMobileFromPfx and
// ExportMobileFromIE through the engine; the files they write are read back
// with the openssl tool, dialogs are answered from scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crypto/des_cipher.h"
#include "engine/capi_engine.h"
#include "pfx/pfx_change.h"
#include "pfx/pfx_fixtures.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/host/host.h"
#include "sign/signer_cache.h"
#include "support/bstr_text.h"
#include "support/test_env.h"
#include "support/test_switches.h"
#include "ui/host.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using plat::Bstr;
using test::PfxFixtures;
using test::Quote;

using test::U;
using test::W;

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". The texts searched here cannot overlap themselves, so the result is the plain
// number of PEM blocks.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// lstat looks at a symbolic link itself and not at its target. The mask removes the file type and
// leaves the permission bits, so the result can be compared with values such as 0600.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class PfxWriteTest : public test::DataRootTest {
 protected:
  // Dialogs are answered from a script file that the environment names. The file is emptied and
  // the reader reset before a test begins, so a dialog that a test did not announce finds no
  // answer instead of one left by an earlier test.
  PfxWriteTest()
      : answers_((root() / "answers.txt").string()),
        dialogs_("FWCAPI_DIALOGS", ("script:" + answers_).c_str()) {
    std::ofstream(answers_) << "";  // no dialog is expected unless a test says so
    ui::ResetScriptedAnswers();
    fs::create_directory(work());
  }
  ~PfxWriteTest() override {
    ui::ResetScriptedAnswers();
    plat::Database::CloseAllForTesting();
  }
  PfxFixtures& fx() { return PfxFixtures::Get(); }
  // The folder the files of a test go to (the data root holds the database).
  fs::path work() const { return root() / "work"; }

  // Replaces the whole script. The stream is closed at the end of its statement, and only then is
  // the reader reset, so the next dialog starts at the first line of the new text. Answers not yet
  // used are lost.
  void Answer(const std::string& text) {
    std::ofstream(answers_, std::ios::binary) << text;
    ui::ResetScriptedAnswers();
  }

  // Installs the fixture's end certificate with an exportable key (flags
  // 1), or one that may not leave (0), as a customer's import does.
  void InstallWangDa(int32_t flags = 1) {
    // The returned path is not needed, but the import below names the file by folder and name, so
    // the fixture has to exist by then.
    fx().Modern();
    CapiEngine e;
    ASSERT_EQ(e.ImportPfxToIE(W(fx().dir()), W("modern.pfx"), W("secret"), flags, 0), 0);
  }
  // Lee is the second identity, with a key pair of its own (ee2.key). Tests can therefore tell by
  // the modulus which of the two certificates was exported, and an empty filter has two matches.
  void InstallLee() {
    fx().OpensslExport("lee.pfx", "-inkey ee2.key -in ee2.crt -passout pass:pw");
    CapiEngine e;
    ASSERT_EQ(e.ImportPfxToIE(W(fx().dir()), W("lee.pfx"), W("pw"), 1, 0), 0);
  }
  // Makes the issuers known: the issuing CA in "CA", the root trusted.
  void TrustChain() {
    // The tool turns the PEM files into DER because the store takes encoded certificates. The
    // string serves as a byte buffer here and may hold zero bytes, hence the explicit size.
    // Replacing existing entries makes a repeated call harmless.
    for (const auto& [store, crt] : {std::pair{"CA", "inter.crt"}, {"ROOT", "root.crt"}}) {
      std::string der;
      ASSERT_EQ(test::RunCommand("openssl x509 -outform DER -in " + fx().Path(crt), &der), 0);
      plat::CertStoreHandle s = plat::CertStoreHandle::OpenSystemStore(store);
      ASSERT_TRUE(s.AddEncodedCertificate(reinterpret_cast<const uint8_t*>(der.data()), der.size(),
                                          plat::kCertStoreAddReplaceExisting));
    }
  }
  static size_t MyCount() {
    return plat::CertStoreHandle::OpenSystemStore("MY").Certificates().size();
  }
  static size_t ContainerCount() {
    std::vector<plat::KeyContainerInfo> list;
    EXPECT_TRUE(plat::ListKeyContainers(&list));
    return list.size();
  }

  // Pkcs12 runs "openssl pkcs12" on a file: its exit status and output.
  static int Pkcs12(const fs::path& file, const std::string& password, const std::string& args,
                    std::string* out) {
    // The error output is joined to the normal output, so a failed assertion can print the tool's
    // reason. Callers therefore count PEM markers in the text and do not compare it as a whole.
    return test::RunCommand("openssl pkcs12 -in " + Quote(file.string()) + " -passin " +
                                Quote("pass:" + password) + " " + args + " 2>&1",
                            out);
  }
  // The tool's line is returned as printed, with its prefix and line end. It is meant for
  // comparison with the results of ModulusInPfx and RecordModulus, which have the same form.
  std::string Modulus(const std::string& keyFile) {
    std::string m;
    EXPECT_EQ(test::RunCommand("openssl rsa -noout -modulus -in " + fx().Path(keyFile), &m), 0);
    return m;
  }
  std::string ModulusInPfx(const fs::path& file, const std::string& password) {
    std::string m;
    // The shell reports the status of the last command in the pipe. If the file does not open, the
    // second openssl gets no key and fails, so a wrong password still shows up although the first
    // command's error output is dropped.
    EXPECT_EQ(test::RunCommand("openssl pkcs12 -in " + Quote(file.string()) + " -passin " +
                                   Quote("pass:" + password) +
                                   " -nocerts -nodes 2>/dev/null | openssl rsa -noout -modulus",
                               &m),
              0);
    return m;
  }

  // The order of these two members matters: dialogs_ is built from the path in answers_, and
  // members are initialised in the order of their declaration.
  std::string answers_;
  test::ScopedEnv dialogs_;
};

// ---------------------------------------------------------------- export

TEST_F(PfxWriteTest, ExportWritesTheCertificateAndKeyIntoANewFolderUnderItsCommonName) {
  InstallWangDa();
  TrustChain();
  struct Case {
    int32_t flags;
    size_t certs;  // in the file
    size_t myAfter;
  };
  // The flags combine: 0x208 is 0x200 (add the chain) with 0x8, and 0x1008 is 0x1000 (remove from
  // the store) with 0x8. The removing row has to stay last, because the rows after it would find
  // no certificate to export.
  const Case cases[] = {
      {0x8, 1, 1},
      {0x208, 4, 1},  // the chain as links, the end certificate among them again
      {0x1008, 1, 0},
  };
  for (const Case& c : cases) {
    // The number in the name is decimal, so the folders are out8, out520 and out4104. None of them
    // exists before its export, which has to create it; that is why the folder's mode is checked
    // as well.
    const fs::path out = work() / ("out" + std::to_string(c.flags));
    CapiEngine e;
    ASSERT_EQ(e.ExportPfxFromIE(W("S_CN=Wang Da"), W(out.string()), W("n3w pw"), c.flags, 0), 0)
        << c.flags << " capi " << e.GetCapiErrorCode();
    EXPECT_EQ(U(e.GetExportedPfxFilePath()), out.string());
    EXPECT_EQ(U(e.GetExportedPfxFileName()), "Wang Da.pfx");
    const fs::path file = out / "Wang Da.pfx";
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(out), 0700u);
    std::string certs, keys;
    ASSERT_EQ(Pkcs12(file, "n3w pw", "-nokeys", &certs), 0) << certs;
    ASSERT_EQ(Pkcs12(file, "n3w pw", "-nocerts -nodes", &keys), 0) << keys;
    EXPECT_EQ(Count(certs, "BEGIN CERTIFICATE"), c.certs) << c.flags << certs;
    EXPECT_EQ(Count(keys, "BEGIN PRIVATE KEY"), 1u) << c.flags;
    // Equal moduli show that the key in the file belongs to the installed certificate. Counting
    // the key blocks alone would accept a wrong key.
    EXPECT_EQ(ModulusInPfx(file, "n3w pw"), Modulus("ee.key"));
    std::string wrong;
    EXPECT_NE(Pkcs12(file, "secret", "-noout", &wrong), 0);
    EXPECT_EQ(MyCount(), c.myAfter) << c.flags;
  }
  // Removal from the store leaves the key container.
  EXPECT_EQ(ContainerCount(), 1u);
}

TEST_F(PfxWriteTest, ExportOfAnUntrustedChainHoldsTheEndCertificateAlone) {
  InstallWangDa();
  CapiEngine e;
  // The empty filter matches the single installed certificate, so no picker is needed. The chain
  // flag 0x200 is set, but without TrustChain the file holds one certificate, where the trusted
  // case above holds four.
  ASSERT_EQ(e.ExportPfxFromIE(W(""), W(work().string()), W("pw"), 0x200, 0), 0);
  std::string certs;
  ASSERT_EQ(Pkcs12(work() / "Wang Da.pfx", "pw", "-nokeys", &certs), 0);
  EXPECT_EQ(Count(certs, "BEGIN CERTIFICATE"), 1u) << certs;
}

TEST_F(PfxWriteTest, ExportNamesAndRefusals) {
  InstallWangDa();
  // This ordinary file occupies the name that a row below passes as its folder, so the export can
  // neither use nor create a folder there.
  std::ofstream(work() / "taken") << "a file";
  struct Case {
    std::string preset;  // SetDefaultPfxFileName
    std::string folder;
    int32_t result;
    std::string name;
  };
  // The ending is added when it is missing, and ".PFX" counts as present whatever its case. The
  // six characters "../../" become four underscores, which leaves no separator in the name. The
  // last two rows have no usable folder and must leave the exported name empty.
  const Case cases[] = {
      {"MyCert", work().string(), 0, "MyCert.pfx"},
      {"MyCert.PFX", work().string(), 0, "MyCert.PFX"},
      {"../../escape", work().string(), 0, "____escape.pfx"},
      {"", (work() / "taken").string(), 1001, ""},
      {"", (work() / "no" / "such").string(), 1001, ""},  // one level only
  };
  for (const Case& c : cases) {
    CapiEngine e;
    e.SetDefaultPfxFileName(W(c.preset));
    EXPECT_EQ(e.ExportPfxFromIE(W("S_CN=Wang Da"), W(c.folder), W("pw"), 8, 0), c.result)
        << c.preset;
    EXPECT_EQ(U(e.GetExportedPfxFileName()), c.name);
    if (c.result == 0) {
      EXPECT_TRUE(fs::exists(work() / c.name)) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(work().parent_path() / "escape.pfx"));

  CapiEngine e;
  EXPECT_EQ(e.ExportPfxFromIE(W("S_CN=Nobody"), W(work().string()), W("pw"), 8, 0), 5010);
  // The scope lasts to the end of the test, so the exports that are expected to work or to fail
  // for other reasons come before it. The engine is created after the switch is set.
  test::ScopedProtectedMode protectedMode(true);
  CapiEngine guarded;
  EXPECT_EQ(guarded.ExportPfxFromIE(W(""), W(work().string()), W("pw"), 0, 0), 1500);
}

TEST_F(PfxWriteTest, ACommonNameWithSeparatorsStaysInTheChosenFolder) {
  // After the C++ and openssl escapes are undone, the common name is ../../x\y. The certificate is
  // signed by the fixtures' issuing CA and packed with its key, so that it can be imported like a
  // customer's file.
  const std::string dir = fx().dir();
  std::string out;
  ASSERT_EQ(
      test::RunCommand(
          "cd " + Quote(dir) +
              " && openssl req -new -newkey rsa:2048 -nodes -batch -keyout evil.key "
              "-out evil.csr -subj '/CN=..\\/..\\/x\\\\y' 2>&1 && openssl x509 "
              "-req -in evil.csr -CA inter.crt -CAkey inter.key -set_serial 77 "
              "-days 30 -out evil.crt 2>&1 && openssl pkcs12 -export -inkey evil.key -in evil.crt "
              "-out evil.pfx -passout pass:pw 2>&1",
          &out),
      0)
      << out;
  CapiEngine e;
  ASSERT_EQ(e.ImportPfxToIE(W(dir), W("evil.pfx"), W("pw"), 1, 0), 0);
  // Both levels are created here because the export makes one level at most. The name must come
  // out as "____x_y.pfx", with the backslash replaced like the slashes, and "b" must remain the
  // only entry in "a".
  const fs::path folder = work() / "a" / "b";
  fs::create_directories(folder);
  ASSERT_EQ(e.ExportPfxFromIE(W(""), W(folder.string()), W("pw"), 0, 0), 0);
  EXPECT_EQ(U(e.GetExportedPfxFileName()), "____x_y.pfx");
  EXPECT_TRUE(fs::exists(folder / "____x_y.pfx"));
  EXPECT_EQ(std::distance(fs::directory_iterator(work() / "a"), {}), 1);
}

TEST_F(PfxWriteTest, ExportReplacesAnExistingFileOrLinkWithoutFollowingOrWideningIt) {
  InstallWangDa();
  const fs::path file = work() / "Wang Da.pfx";
  std::ofstream(file) << "old";
  fs::permissions(file, static_cast<fs::perms>(0644));
  CapiEngine e;
  ASSERT_EQ(e.ExportPfxFromIE(W(""), W(work().string()), W("pw"), 0, 0), 0);
  // The replaced file keeps its mode except for the rights of others: 0644 becomes 0640. A file
  // that did not exist before gets 0600, as the first export test shows.
  EXPECT_EQ(ModeOf(file), 0640u);  // no longer readable by others
  std::string info;
  EXPECT_EQ(Pkcs12(file, "pw", "-noout", &info), 0) << info;

  // Now a link stands where the file should go. The export has to replace the link itself: the
  // target keeps its text, and the path holds a regular file afterwards. symlink_status is used
  // for the check since it does not follow a link.
  const fs::path elsewhere = work() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::remove(file);
  fs::create_symlink(elsewhere, file);
  ASSERT_EQ(e.ExportPfxFromIE(W(""), W(work().string()), W("pw"), 0, 0), 0);
  EXPECT_EQ(test::ReadText(elsewhere.string()), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
}

TEST_F(PfxWriteTest, AKeyThatMayNotLeaveGives5205AndNoFile) {
  InstallWangDa(0);
  CapiEngine e;
  // The flag 0x1000 asks for removal after the export. The key was installed without the
  // exportable bit, so the export ends before a file is written, and the certificate must still be
  // in the store.
  EXPECT_EQ(e.ExportPfxFromIE(W(""), W(work().string()), W("pw"), 0x1000, 0), 5205);
  // The error code is returned as a signed number, and 0x8009000B is negative in that form. The
  // cast allows a comparison with the usual hexadecimal value.
  EXPECT_EQ(static_cast<uint32_t>(e.GetCapiErrorCode()), 0x8009000Bu);  // NTE_BAD_KEY_STATE
  EXPECT_FALSE(fs::exists(work() / "Wang Da.pfx"));
  EXPECT_EQ(MyCount(), 1u);  // never removed without a file
}

TEST_F(PfxWriteTest, AUserProtectedKeyAsksOnceAndARefusalIsACancel) {
  InstallWangDa(3);  // exportable, user-protected
  CapiEngine e;
  // The script also checks what the user sees: the operation and the name of the certificate.
  // Refusing yields 5070, the code of a cancelled dialog, with the system error 1223
  // (ERROR_CANCELLED), and not the 5205 of a locked key.
  Answer("dialog key-use\nexpect-text 301 匯出(Export)\nexpect-text 302 Wang Da\ncancel\n");
  EXPECT_EQ(e.ExportPfxFromIE(W(""), W(work().string()), W("pw"), 0, 0), 5070);
  EXPECT_EQ(e.GetCapiErrorCode(), 1223);
  EXPECT_FALSE(fs::exists(work() / "Wang Da.pfx"));
  // One answer: a second question would find none and refuse.
  Answer("dialog key-use\nok\n");
  EXPECT_EQ(e.ExportPfxFromIE(W(""), W(work().string()), W("pw"), 0, 0), 0);
}

TEST_F(PfxWriteTest, ExportAsksForWhatIsMissingAndLetsThePickerChoose) {
  InstallWangDa();
  InstallLee();
  // Two matches: the picker; no password: the export dialog, whose
  // confirmation must match before OK ends it.
  Answer(
      "dialog picker\nselect 1\nok\n"
      "dialog export-pfx\nexpect-text 302 " +
      work().string() +
      "\\Lee.pfx\ntype 303 typed pw\ntype 304 other\nok\nexpect-message 密碼不一致\n"
      "type 304 typed pw\nok\n");
  CapiEngine e;
  // The filter and the password are both empty, so the picker comes first and the export dialog
  // second, in the order of the script. The first OK meets two different passwords and brings up
  // the message; the dialog stays open, and the corrected confirmation ends it. The path it shows
  // is joined with a backslash, although the file lies at work()/Lee.pfx.
  ASSERT_EQ(e.ExportPfxFromIE(W(""), W(work().string()), W(""), 0, 0), 0) << e.GetCapiErrorCode();
  EXPECT_EQ(U(e.GetExportedPfxFileName()), "Lee.pfx");
  EXPECT_EQ(ModulusInPfx(work() / "Lee.pfx", "typed pw"), Modulus("ee2.key"));

  struct Case {
    std::string answers;
    int32_t result;
  };
  const Case cases[] = {
      {"dialog picker\ncancel\n", 5070},
      {"dialog picker\nok\ndialog export-pfx\ncancel\n", 5070},
      {"", 5010},  // the picker cannot be shown
  };
  // The engine is the one that has just exported Lee.pfx, so its file name is set when the loop
  // starts. A cancelled or failed export has to clear it, or a caller would read the name of an
  // earlier file.
  for (const Case& c : cases) {
    Answer(c.answers);
    fs::remove(work() / "Wang Da.pfx");
    EXPECT_EQ(e.ExportPfxFromIE(W(""), W(work().string()), W(""), 0, 0), c.result) << c.answers;
    EXPECT_FALSE(fs::exists(work() / "Wang Da.pfx"));
    EXPECT_EQ(U(e.GetExportedPfxFileName()), "");
  }
}

// ------------------------------------------------------- password change

class PfxChangeTest : public PfxWriteTest {
 protected:
  // A copy of a fixture in the test's own folder.
  fs::path Copy(const std::string& fixture, const std::string& name = "mine.pfx") {
    // The fixtures are shared between tests, and a password change rewrites its file in place.
    // Working on a copy keeps the fixture at its known password.
    const fs::path to = work() / name;
    fs::copy_file(fixture, to, fs::copy_options::overwrite_existing);
    return to;
  }
};

TEST_F(PfxChangeTest, TheFileOpensWithTheNewPasswordOnlyAndKeepsEverything) {
  const fs::path file = Copy(fx().Modern());
  // The second pass undoes the first: with flags 0 the password goes from "secret" to "n3w", with
  // flags 3 back to "secret". The second pass thus also shows that a file written by the change
  // can be changed again.
  for (int32_t flags : {0, 3}) {  // the flags play no part
    const std::string from = flags == 0 ? "secret" : "n3w";
    const std::string to = flags == 0 ? "n3w" : "secret";
    CapiEngine e;
    ASSERT_EQ(e.ChangePfxPasswd(W(work().string()), W("mine.pfx"), W(from), W(to), flags), 0)
        << e.GetCapiErrorCode();
    std::string certs, keys, old;
    ASSERT_EQ(Pkcs12(file, to, "-nokeys", &certs), 0) << certs;
    ASSERT_EQ(Pkcs12(file, to, "-nocerts -nodes", &keys), 0);
    EXPECT_EQ(Count(certs, "BEGIN CERTIFICATE"), 3u);
    EXPECT_EQ(Count(keys, "BEGIN PRIVATE KEY"), 1u);
    EXPECT_EQ(ModulusInPfx(file, to), Modulus("ee.key"));
    EXPECT_NE(Pkcs12(file, from, "-noout", &old), 0);
    // The second try admits the old algorithms too. Without it, a file still under the old
    // password could be refused merely because the tool does not load those algorithms by default.
    EXPECT_NE(Pkcs12(file, from, "-noout -legacy", &old), 0);
  }
  // Its own opening with the old password is refused too, and the keys
  // that the change imported are gone again.
  CapiEngine e;
  EXPECT_EQ(e.QueryPfxInfo(W(work().string()), W("mine.pfx"), W("n3w"), 0, 0), 5208);
  EXPECT_EQ(ContainerCount(), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(work()), {}), 1);  // no temporary file left
}

TEST_F(PfxChangeTest, FailuresLeaveTheFileByteForByte) {
  const fs::path file = Copy(fx().Modern());
  std::ofstream(work() / "text.pfx") << "not a pfx";
  const std::vector<uint8_t> before = test::ReadBytes(file.string());
  struct Case {
    std::string name;
    std::string oldPw;
    int32_t result;
  };
  // The file is missing, unreadable as PFX, or locked by another password, and each case has its
  // own code. A missing file gives 5902 here, while PfxStore::Open on its own reports 5401 for it.
  const Case cases[] = {
      {"mine.pfx", "wrong", 5208},
      {"missing.pfx", "secret", 5902},
      {"text.pfx", "secret", 5207},
  };
  for (const Case& c : cases) {
    CapiEngine e;
    EXPECT_EQ(e.ChangePfxPasswd(W(work().string()), W(c.name), W(c.oldPw), W("n3w"), 0), c.result)
        << c.name;
  }
  EXPECT_EQ(test::ReadBytes(file.string()), before);

  test::ScopedProtectedMode protectedMode(true);
  CapiEngine e;
  // The old password is right this time, so the refusal comes from protected mode alone. The file
  // is compared once more after it.
  EXPECT_EQ(e.ChangePfxPasswd(W(work().string()), W("mine.pfx"), W("secret"), W("n3w"), 0), 1500);
  EXPECT_EQ(test::ReadBytes(file.string()), before);
}

TEST_F(PfxChangeTest, TheChangeDialogAsksForWhatIsMissing) {
  const fs::path file = Copy(fx().Modern());
  struct Case {
    std::string answers;
    int32_t result;
    std::string opensWith;
  };
  // The rows build on each other. The first moves the file from "secret" to "abc123"; the second
  // types two different passwords and the third cancels, so both must leave the file opening with
  // "abc123".
  const Case cases[] = {
      // The old password was given: its field is locked; the new one typed twice.
      {"dialog change-passwd\nexpect-enabled 303 0\ntype 304 abc123\ntype 305 abc123\nok\n", 0,
       "abc123"},
      {"dialog change-passwd\ntype 304 x\ntype 305 y\nok\n", 5209, "abc123"},
      {"dialog change-passwd\ncancel\n", 5070, "abc123"},
  };
  std::string current = "secret";
  for (const Case& c : cases) {
    Answer(c.answers);
    CapiEngine e;
    EXPECT_EQ(e.ChangePfxPasswd(W(work().string()), W("mine.pfx"), W(current), W(""), 0), c.result)
        << c.answers;
    std::string out;
    EXPECT_EQ(Pkcs12(file, c.opensWith, "-noout", &out), 0) << out;
    current = c.opensWith;
  }
  // A new password outside the range is taken when passed directly.
  CapiEngine e;
  e.PresetPasswdLengthRange(6, 8);
  EXPECT_EQ(e.ChangePfxPasswd(W(work().string()), W("mine.pfx"), W(current), W("a"), 0), 0);
}

// The cache as the change sees it, for the update's rules.
class FakeCache : public SignerCacheAccess {
 public:
  int32_t SignerMedia() override { return media; }
  std::string SignerFilePath() override { return folder; }
  std::string SignerFileName() override { return name; }
  // Records the write. The starting value "old" survives if the update never calls this, which is
  // how the test tells an update from none.
  void SetSignerPassword(const SecretText& value) override { password = value.str(); }
  int32_t media = -1;
  std::string folder, name, password = "old";
};

TEST(SignerCacheUpdate, OnlyTheCachedPfxSignerOfThisVeryFileTakesTheNewPassword) {
  struct Case {
    int32_t media;
    std::string folder, name;  // cached
    std::string path;          // the operation's own
    bool updated;
  };
  // An update needs media 2 and a cached folder and name that, once joined, equal the operation's
  // path without regard to case. The join adds no second backslash after "C:\". A doubled
  // backslash in the operation's path is not reduced, so the third row counts as a different file.
  const Case cases[] = {
      {2, "C:\\Certs", "A.PFX", "c:\\certs\\a.pfx", true},
      {2, "C:\\", "a.pfx", "C:\\a.pfx", true},
      {2, "C:\\certs", "a.pfx", "C:\\certs\\\\a.pfx", false},  // the caller's folder ended in "\"
      {2, "C:\\certs", "b.pfx", "C:\\certs\\a.pfx", false},
      {1, "C:\\certs", "a.pfx", "C:\\certs\\a.pfx", false},  // a store signer
      {-1, "", "", "\\a.pfx", false},                        // no cache attached
  };
  for (const Case& c : cases) {
    FakeCache cache;
    cache.media = c.media;
    cache.folder = c.folder;
    cache.name = c.name;
    // The return value and the stored password are checked separately: the result has to say
    // whether the write took place.
    EXPECT_EQ(UpdateCachedSignerPassword(cache, c.path, SecretText("new")), c.updated) << c.path;
    EXPECT_EQ(cache.password, c.updated ? "new" : "old") << c.path;
  }
}

TEST_F(PfxChangeTest, TheExFormUpdatesTheCacheOnlyWhenAskedAndAfterAWrite) {
  Copy(fx().Modern(), "A.pfx");
  const std::string folder = work().string();
  PfxState state;
  // Both passes use the same file, so the passwords form a chain: "secret" to "n3w" with port 0,
  // then "n3w" to "again" with port 1. The cache is new in each pass and starts at "secret"; it
  // takes the new password in the second pass, where port is greater than zero.
  for (int32_t port : {0, 1}) {
    FakeCache cache;
    cache.media = 2;
    cache.folder = folder;
    cache.name = "a.PFX";
    cache.password = "secret";
    const std::string from = port == 0 ? "secret" : "n3w";
    const std::string to = port == 0 ? "n3w" : "again";
    ErrorPair err;
    ASSERT_EQ(RunPfxPasswordChange(err, state, folder, "A.pfx", SecretText(from), SecretText(to),
                                   port, &cache),
              0);
    EXPECT_EQ(cache.password, port > 0 ? to : "secret") << port;
    // A failed change leaves the cache as it was.
    ErrorPair failed;
    // The port is 1 and the cached signer matches the file, so the wrong old password is the one
    // thing that stops the update. The cache must therefore be written after the file and not
    // before.
    EXPECT_EQ(RunPfxPasswordChange(failed, state, folder, "A.pfx", SecretText("wrong"),
                                   SecretText("x"), 1, &cache),
              5208);
    EXPECT_EQ(cache.password, port > 0 ? to : "secret") << port;
  }
}

TEST_F(PfxChangeTest, TheExFormChangesThePasswordThatAnotherInstanceCached) {
  Copy(fx().Modern());
  const std::string folder = work().string();
  // Another instance selected this file as its signer (letter case aside).
  CapiEngine other;
  // The cached signer is stored through the other engine's state. The changes below run in engines
  // of their own, and the password is read back through the first one, so a difference seen there
  // has crossed from one instance to another.
  sign::CachedSigner cached;
  cached.media = 2;
  cached.filePath = folder;
  cached.fileName = "MINE.PFX";
  cached.passwd = "secret";
  cached.hash = "00";
  sign::SaveSignerToCache(&other.state().signer.signerCache, cached);
  auto cachedPassword = [&]() {
    return sign::ReadCacheString(other.state().signer.signerCache.get(), sign::kKeyPasswd).str();
  };

  struct Case {
    bool attached;  // the calling engine uses the cache (after its own SelectSignerEx2)
    int32_t port;
    std::string from, to, cachedAfter;
  };
  // The passwords chain through the one file. In the second row the port asks for an update, but
  // the engine is not attached, so the cache stays at "secret". In the third row the cached
  // password is still "secret" while the file has "third"; the update goes through nonetheless,
  // since it compares the file and not the old password.
  const Case cases[] = {
      {true, 0, "secret", "second", "secret"},
      {false, 1, "second", "third", "secret"},  // reading never attaches
      {true, 1, "third", "fourth", "fourth"},
  };
  for (const Case& c : cases) {
    // A new engine for each row keeps an attachment made in one row from reaching the next.
    // GetOrCreate is what attaches the engine to the cache.
    CapiEngine e;
    if (c.attached) e.state().signer.signerCache.GetOrCreate();
    ASSERT_EQ(e.ChangePfxPasswdEx(W(folder), W("mine.pfx"), W(c.from), W(c.to), c.port, 0), 0)
        << c.to;
    EXPECT_EQ(cachedPassword(), c.cachedAfter) << c.to;
    std::string out;
    EXPECT_EQ(Pkcs12(work() / "mine.pfx", c.to, "-noout", &out), 0) << out;
  }
}

// A full disk: in a private mount namespace on a tiny memory file system
// (the test binary runs itself there); the data root stays outside.
TEST_F(PfxChangeTest, AFullDiskGives1103AndLeavesTheOldFile) {
  // The variable tells the two runs apart. The outer run finds it unset, prepares the small file
  // system and starts this same test again; the inner run finds the mount path in it and does the
  // real check.
  const char* inner = std::getenv("FW_TEST_SMALL_FS");
  if (inner == nullptr) {
    const fs::path mount = root() / "small";
    fs::create_directory(mount);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string out;
    // unshare -rm gives the shell a user namespace in which it is root and a mount namespace of
    // its own, so the mount needs no real privileges and vanishes with the process. Exit code 77
    // marks a failed mount, and exec makes the test binary's status the status of the command.
    const int rc = test::RunCommand(
        "unshare -rm sh -c 'mount -t tmpfs -o size=8k fwtest " + mount.string() +
            " || exit 77; FW_TEST_SMALL_FS=" + mount.string() + " FW_TEST_PFX=" + fx().Modern() +
            " exec " + self +
            " --gtest_filter=PfxChangeTest.AFullDiskGives1103AndLeavesTheOldFile' 2>&1",
        &out);
    if (rc == 77 || out.find("unshare:") != std::string::npos) {
      GTEST_SKIP() << "no private mount namespace here: " << out;
    }
    EXPECT_EQ(rc, 0) << out;
    // The status 0 is not enough: a filter that matches no test ends with 0 as well. The summary
    // line proves that the inner run really carried out one test.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }
  const fs::path small(inner);
  fs::copy_file(std::getenv("FW_TEST_PFX"), small / "mine.pfx");
  // The bytes are kept to show that the failed write did not touch the original. The directory
  // count at the end shows that the partly written temporary file was removed too.
  const std::vector<uint8_t> before = test::ReadBytes((small / "mine.pfx").string());
  ASSERT_GT(before.size(), 4096u);  // two of the two pages: no room for a second copy
  CapiEngine e;
  EXPECT_EQ(e.ChangePfxPasswd(W(small.string()), W("mine.pfx"), W("secret"), W("n3w"), 0), 1103);
  EXPECT_EQ(e.GetCapiErrorCode(), 112);  // ERROR_DISK_FULL
  EXPECT_EQ(test::ReadBytes((small / "mine.pfx").string()), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(small), {}), 1);
}

// ---------------------------------------------------------- mobile export

// Decrypt turns an export text back into its record with the openssl tool
// and the documented key.
std::string Decrypt(const std::string& text, const std::string& password, const fs::path& dir) {
  const fs::path in = dir / "export.b64";
  std::ofstream(in) << text << "\n";
  std::string key;
  EXPECT_EQ(test::RunCommand("printf %s " + Quote(password) + " | openssl sha1 -r", &key), 0);
  // The tool prints the digest as 40 hex digits followed by the input's name, so the rest is cut
  // off. The digest's 20 bytes and the 4 bytes of the key tail make up the 24 bytes that triple
  // DES needs. printf %s hashes the password without a line end.
  key = key.substr(0, 40);
  static const char* hex = "0123456789ABCDEF";
  auto hexOf = [](const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      s += hex[p[i] >> 4];
      s += hex[p[i] & 15];
    }
    return s;
  };
  std::string record;
  // The option -A reads the base64 text as one line. The command takes the key and the start
  // vector in hex, which is why the byte arrays go through hexOf.
  EXPECT_EQ(test::RunCommand("openssl enc -d -des-ede3-cbc -a -A -K " + key +
                                 hexOf(crypto::kMobileExportKeyTail, 4) + " -iv " +
                                 hexOf(crypto::kDesCipherIv, 8) + " -in " + Quote(in.string()),
                             &record),
            0);
  return record;
}

std::string DerOf(PfxFixtures& fx, const std::string& crt) {
  std::string der;
  EXPECT_EQ(test::RunCommand("openssl x509 -outform DER -in " + fx.Path(crt), &der), 0);
  return der;
}

// The modulus of a record as the openssl tool prints it ("Modulus=HEX").
std::string RecordModulus(const std::string& record) {
  static const char* hex = "0123456789ABCDEF";
  std::string s = "Modulus=";
  // The modulus starts at byte 12 and takes 256 bytes, the size for a 2048-bit key. The cast to an
  // unsigned type is needed because char may be signed: a byte such as 0xB3 would otherwise give a
  // negative index into the digits.
  for (size_t i = 12; i < 12 + 256; ++i) {
    s += hex[static_cast<uint8_t>(record[i]) >> 4];
    s += hex[static_cast<uint8_t>(record[i]) & 15];
  }
  return s + "\n";
}

TEST_F(PfxWriteTest, MobileExportFromAFileDecryptsToItsCertificateAndKey) {
  fx().Modern();
  CapiEngine e;
  const std::string text =
      U(e.ExportMobileFromPfx(W(fx().dir()), W("modern.pfx"), W("secret"), 0, 0));
  ASSERT_EQ(e.GetErrorCode(), 0) << e.GetCapiErrorCode();
  EXPECT_EQ(U(e.GetExportedPfxFilePath()), fx().dir());
  EXPECT_EQ(U(e.GetExportedPfxFileName()), "modern.pfx");
  const std::string record = Decrypt(text, "secret", work());
  ASSERT_GT(record.size(), 1224u);
  // The length is given because the text contains zero bytes; without it the string would end
  // after "KOVA". The same holds for the name compared below.
  EXPECT_EQ(record.substr(0, 8), std::string("KOVA\0\0\x08\0", 8));
  EXPECT_EQ(RecordModulus(record), Modulus("ee.key"));
  const std::string der = DerOf(fx(), "ee.crt");
  // The certificate is the last field, so it is found by counting back from the end of the record.
  EXPECT_EQ(record.substr(record.size() - der.size()), der);
  // The offset is 12 + 512 + 640 = 1164: the header, two fields of 256 bytes and five of 128. A
  // four-byte length with the highest byte first stands there, 7 for "Wang Da", followed by the
  // name itself.
  EXPECT_EQ(record.substr(12 + 2 * 256 + 5 * 128, 11), std::string("\0\0\0\x07Wang Da", 11));
  EXPECT_EQ(ContainerCount(), 0u);  // the file's keys are gone again

  struct Case {
    std::string name;
    int32_t keyUsage;
    int32_t result;
  };
  const Case cases[] = {
      {"modern.pfx", 0x20, 5017},  // the certificate signs only
      {"missing.pfx", 0, 5902},
      {"modern.pfx", 0xC0, 0},
  };
  // The engine still holds the name from the successful export above. The failing rows have to
  // clear it and return an empty text, and the last row must set it again.
  for (const Case& c : cases) {
    const std::string t =
        U(e.ExportMobileFromPfx(W(fx().dir()), W(c.name), W("secret"), 0, c.keyUsage));
    EXPECT_EQ(e.GetErrorCode(), c.result) << c.name << " " << c.keyUsage;
    EXPECT_EQ(t.empty(), c.result != 0);
    EXPECT_EQ(U(e.GetExportedPfxFileName()), c.result == 0 ? c.name : "");
  }
}

TEST_F(PfxWriteTest, MobileExportFromAFileAsksForTheMissingPasswordOrUsesTheSignersFile) {
  fx().Modern();
  // One script serves both calls: the first takes the dialog with the password, the second finds
  // the one that is cancelled. The script must not be reset between them, or the second call would
  // be given the password again.
  Answer("dialog export-file\ntype 303 secret\nok\ndialog export-file\ncancel\n");
  CapiEngine e;
  EXPECT_FALSE(U(e.ExportMobileFromPfx(W(fx().dir()), W("modern.pfx"), W(""), 0, 0)).empty());
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_TRUE(U(e.ExportMobileFromPfx(W(fx().dir()), W("modern.pfx"), W(""), 0, 0)).empty());
  EXPECT_EQ(e.GetErrorCode(), 5070);

  // 0x4000 with a PFX signer: the signer's file and password, no dialog.
  sign::SignerState& s = e.state().signer;
  s.signerMedia = 2;
  s.signerCertFilePath = fx().dir();
  s.signerCertFileName = "modern.pfx";
  s.signerCertPasswd = "secret";
  // Folder, name and password are all empty and come from the signer's state set above. The two
  // scripted dialogs are used up by now, so a dialog opened here would find no answer.
  const std::string text = U(e.ExportMobileFromPfx(W(""), W(""), W(""), 0x4000, 0));
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_EQ(Decrypt(text, "secret", work()).substr(0, 4), "KOVA");
}

TEST_F(PfxWriteTest, MobileExportFromTheStoreChoosesByItsFlags) {
  InstallWangDa();
  InstallLee();
  struct Case {
    std::string filter;
    int32_t flags;
    std::string answers;
    int32_t result;
    std::string cn;
  };
  // Two certificates match an empty filter, so flags 0 leads to the picker. Flags 9 is 8 with bit
  // 1 added, and that bit forces the picker for a single match. Flags 2 avoids it; which
  // certificate it takes is left open, hence the empty name in that row.
  const Case cases[] = {
      {"S_CN=Wang Da", 8, "", 0, "Wang Da"},
      {"S_CN=Wang Da", 9, "dialog picker\nok\n", 0, "Wang Da"},  // the picker even for one
      {"", 0, "dialog picker\nselect 1\nok\n", 0, "Lee"},
      {"", 2, "", 0, ""},  // the best by date, without asking
      {"", 0, "dialog picker\ncancel\n", 5070, ""},
      {"S_CN=Nobody", 8, "", 5010, ""},
  };
  for (const Case& c : cases) {
    Answer(c.answers);
    CapiEngine e;
    const std::string text = U(e.ExportMobileFromIE(W(c.filter), W("pw"), c.flags, 0));
    EXPECT_EQ(e.GetErrorCode(), c.result) << c.filter << " " << c.flags;
    if (c.result != 0) {
      EXPECT_TRUE(text.empty());
      continue;
    }
    const std::string record = Decrypt(text, "pw", work());
    EXPECT_EQ(record.substr(0, 4), "KOVA");
    if (!c.cn.empty()) {
      // The name is searched together with its four-byte length, for Lee the bytes 0, 0, 0, 3 and
      // then the text. The certificate in the same record also contains the name, but in DER form,
      // so the bare name would prove less.
      EXPECT_NE(record.find(std::string("\0\0\0", 3) + static_cast<char>(c.cn.size()) + c.cn),
                std::string::npos)
          << c.cn;
    }
  }
}

TEST_F(PfxWriteTest, MobileExportFromTheStoreAsksForThePasswordAndRefusesLockedKeys) {
  InstallWangDa(0);
  Answer("dialog passwd-only\ntype 303 typed\nok\n");
  CapiEngine e;
  EXPECT_TRUE(U(e.ExportMobileFromIE(W("S_CN=Wang Da"), W(""), 8, 0)).empty());
  EXPECT_EQ(e.GetErrorCode(), 5205);  // asked first, then refused: the key may not leave
  Answer("dialog passwd-only\ncancel\n");
  // The key is locked as before, yet the result is 5070 and not 5205. The password dialog comes
  // before the key is tried, so cancelling it decides the outcome.
  EXPECT_TRUE(U(e.ExportMobileFromIE(W("S_CN=Wang Da"), W(""), 8, 0)).empty());
  EXPECT_EQ(e.GetErrorCode(), 5070);
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// Export-then-remove whose removal fails says so: the file is written (and
// named), but the caller must not believe the certificate left the store.
TEST_F(PfxWriteTest, ARemovalThatFailsAfterTheExportIsReported) {
  InstallWangDa();
  const fs::path out = work() / "removal";
  CapiEngine e;
  int32_t rc = 0;
  {
    // The failure is limited to this block. The certificate has to be installed before it begins,
    // and the store is examined after it ends, which is why rc is declared outside.
    test::ScopedWriteFailure fullDisk(13);  // SQLITE_FULL: the store cannot change
    rc = e.ExportPfxFromIE(W("S_CN=Wang Da"), W(out.string()), W("n3w pw"), 0x1008, 0);
  }
  // Here a code other than 0 goes together with a finished file and a filled-in name, unlike the
  // failures tested above, which clear the name. Callers can tell from 5206 that the export itself
  // worked and that the certificate is still in the store.
  EXPECT_EQ(rc, 5206);
  EXPECT_EQ(e.GetCapiErrorCode(), 112);  // ERROR_DISK_FULL
  EXPECT_TRUE(fs::exists(out / "Wang Da.pfx"));
  EXPECT_EQ(U(e.GetExportedPfxFileName()), "Wang Da.pfx");
  EXPECT_EQ(MyCount(), 1u);
}

}  // namespace
}  // namespace fw
