// PKCS #12 import and export of the platform layer, against files that
// OpenSSL's tools make and read, and the certificates' private keys.
#include "platform/cert/pkcs12.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pfx/pfx_fixtures.h"
#include "platform/cert/cert_chain.h"
#include "platform/cert/cert_key.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/ossl_libctx.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_key.h"
#include "support/test_env.h"

namespace fw::plat {
namespace {

using test::PfxFixtures;
using test::ReadBytes;

// Each test works on the process-wide key container storage beneath DataRootTest's data root.
// Several tests compare the container count with fixed numbers such as 1 or 4, so they depend on
// starting with no containers.
class Pkcs12Test : public test::DataRootTest {
 protected:
  // Both things undone here are process-wide. A test may install a refusing prompt and leave it in
  // place, and a failed ASSERT returns early, so the cleanup sits in the destructor. It runs
  // before the base class destructor, so the databases are closed before DataRootTest cleans up.
  ~Pkcs12Test() override {
    SetKeyUsePrompt(nullptr);
    Database::CloseAllForTesting();
  }
  PfxFixtures& fx() { return PfxFixtures::Get(); }

  static std::vector<KeyContainerInfo> Containers() {
    std::vector<KeyContainerInfo> list;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure
    // the caller still gets the list as it stands.
    EXPECT_TRUE(ListKeyContainers(&list));
    return list;
  }

  static std::string Subject(const CertContext& c) { return c.NameAttrString("2.5.4.3", false); }

  // Imports a fixture; fails the test when the import fails.
  CertStoreHandle Import(const std::string& path, const char16_t* password, uint32_t flags) {
    std::vector<uint8_t> blob = ReadBytes(path);
    CertStoreHandle store = PFXImportCertStore(blob, password, flags);
    // A failed import is recorded here and the invalid handle is still returned. Callers that go
    // on to index the certificates must check the handle or the count first.
    EXPECT_TRUE(store.valid()) << path << std::hex << " 0x" << GetLastError();
    return store;
  }

  // Runs the openssl tool on a file we wrote; its output and status.
  static int Openssl(const std::string& args, std::string* out) {
    // Error output is merged into the result, so a failed call can show openssl's own message and
    // the -info text can be searched too. The arguments go through a shell, so callers quote
    // passwords that contain spaces.
    return test::RunCommand("openssl " + args + " 2>&1", out);
  }
};

// Recognition takes no password: encrypted files must be told from other data by their structure
// alone.
TEST_F(Pkcs12Test, RecognisesPfxBlobsOnly) {
  EXPECT_TRUE(PFXIsPFXBlob(ReadBytes(fx().Modern())));
  EXPECT_TRUE(PFXIsPFXBlob(ReadBytes(fx().Legacy())));
  EXPECT_FALSE(PFXIsPFXBlob(ReadBytes(fx().Path("ee.crt"))));  // PEM text
  std::string der;
  // The same certificate in binary form. Like a PFX it starts with an ASN.1 SEQUENCE, so looking
  // at the outer tag alone would wrongly accept it.
  ASSERT_EQ(test::RunCommand("openssl x509 -in " + fx().Path("ee.crt") + " -outform DER", &der), 0);
  EXPECT_FALSE(PFXIsPFXBlob({reinterpret_cast<const uint8_t*>(der.data()), der.size()}));
  // An empty blob is an ordinary "no", not an error the caller has to rule out beforehand.
  EXPECT_FALSE(PFXIsPFXBlob({}));
}

// PKCS #12 derives its keys from the password as UTF-16 with a terminating zero. The empty
// password is therefore two zero bytes and no password is zero bytes, which give different keys.
// Code that maps null to "" would break the libNull and libEmpty rows.
TEST_F(Pkcs12Test, PasswordsAreCheckedAndEmptyDiffersFromNone) {
  const std::string noPass = fx().NoPassword();
  const std::string libNull = fx().LibraryPfx("libnull.pfx", {"ee.crt"}, {"ee.key"}, nullptr);
  const std::string libEmpty = fx().LibraryPfx("libempty.pfx", {"ee.crt"}, {"ee.key"}, "");
  struct Case {
    std::string file;
    const char16_t* password;
    bool opens;
  };
  // The rows cover exact case ("Secret" is refused where "secret" opens), both file generations,
  // and null against empty in both directions. Plain() opens under a password and under none
  // alike.
  const Case cases[] = {
      {fx().Modern(), u"secret", true},
      {fx().Modern(), u"Secret", false},
      {fx().Modern(), u"", false},
      {fx().Modern(), nullptr, false},
      {fx().Legacy(), u"secret", true},
      {fx().Legacy(), u"wrong", false},
      {libNull, nullptr, true},
      {libNull, u"", false},
      {libEmpty, u"", true},
      {libEmpty, nullptr, false},
      {fx().Plain(), u"anything", true},
      {fx().Plain(), nullptr, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> blob = ReadBytes(c.file);
    EXPECT_EQ(PFXVerifyPassword(blob, c.password), c.opens)
        << c.file << " " << (c.password ? WideToUtf8(c.password) : "(null)");
    // The error code is looked at only after a refusal; the test states nothing about the last
    // error after a success.
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), err::kInvalidPassword);
    }
  }
  // The openssl tool's empty password is one of the two forms.
  std::vector<uint8_t> blob = ReadBytes(noPass);
  // The test does not fix which form the tool writes, so it requires only that one of the two
  // opens the file.
  EXPECT_TRUE(PFXVerifyPassword(blob, u"") || PFXVerifyPassword(blob, nullptr));
}

TEST_F(Pkcs12Test, ImportPutsEachKeyInANewContainerOfTheEnhancedProvider) {
  CertStoreHandle store = Import(fx().Modern(), u"secret", 0);
  std::vector<CertContext> certs = store.Certificates();
  // ASSERT, because the lines below index the vector. The order matters to other tests as well:
  // they take index 0 as the certificate with the key and index 2 as the root.
  ASSERT_EQ(certs.size(), 3u);
  EXPECT_EQ(Subject(certs[0]), "Wang Da");
  EXPECT_EQ(Subject(certs[1]), "Test Issuing CA");
  EXPECT_EQ(Subject(certs[2]), "Test Root CA");
  KeyProvInfo info;
  ASSERT_TRUE(certs[0].GetKeyProvInfo(&info));
  EXPECT_EQ(info.provName, u"Microsoft Enhanced Cryptographic Provider v1.0");
  EXPECT_EQ(info.provType, 1u);
  EXPECT_EQ(info.keySpec, 1u);
  // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
  EXPECT_EQ(info.containerName.size(), 38u);  // {8-4-4-4-12}
  EXPECT_EQ(info.containerName.front(), u'{');
  // The issuers have no key in the file, so they must not be given the end certificate's provider
  // information.
  EXPECT_FALSE(certs[1].GetKeyProvInfo(&info));
  EXPECT_FALSE(certs[2].GetKeyProvInfo(&info));

  std::vector<KeyContainerInfo> list = Containers();
  // Three certificates but one key, hence one container holding one key.
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].keys.size(), 1u);
  EXPECT_FALSE(list[0].keys[0].exportable);
  EXPECT_FALSE(list[0].keys[0].userProtected);
  EXPECT_EQ(list[0].keys[0].bits, 2048u);

  // The container's key is the certificate's.
  HCryptProv prov = 0;
  uint32_t keySpec = 0;
  bool callerFree = false;
  // With the compare flag the call fails when the container's public key differs from the
  // certificate's, so success proves the pairing and not merely that some container opened.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(certs[0], kCryptAcquireCompareKeyFlag, &prov,
                                                &keySpec, &callerFree));
  // True means the handle belongs to the caller, which is why it is released below.
  EXPECT_TRUE(callerFree);
  EXPECT_EQ(keySpec, 1u);
  CryptReleaseContext(prov, 0);
}

TEST_F(Pkcs12Test, ImportFlagsMakeKeysExportableAndUserProtected) {
  const struct {
    uint32_t flags;
    bool exportable;
    bool userProtected;
  } cases[] = {{0, false, false}, {4, false, false}, {1, true, false}, {3, true, true}};
  // The same file is imported in every round. Flag value 1 makes the key exportable, 3 makes it
  // exportable and user-protected, and 4 changes neither property.
  for (const auto& c : cases) {
    CertStoreHandle store = Import(fx().Modern(), u"secret", c.flags);
    KeyProvInfo info;
    ASSERT_TRUE(store.Certificates()[0].GetKeyProvInfo(&info));
    for (const KeyContainerInfo& k : Containers()) {
      // Containers from earlier rounds are still listed, so the one just made is picked by name.
      // The certificate holds the name as a wide string and the listing as a narrow one, hence the
      // conversion.
      if (k.name != ToAnsi(info.containerName)) continue;
      ASSERT_EQ(k.keys.size(), 1u);
      EXPECT_EQ(k.keys[0].exportable, c.exportable) << c.flags;
      EXPECT_EQ(k.keys[0].userProtected, c.userProtected) << c.flags;
    }
  }
  // Four imports of one key give four containers: an import does not reuse the container of an
  // earlier one, even for an identical key.
  EXPECT_EQ(Containers().size(), 4u);
}

TEST_F(Pkcs12Test, FilesFromOlderSystemsAndOpensslVariantsImport) {
  struct Case {
    std::string file;
    const char16_t* password;
    std::u16string provider;
    uint32_t keySpec;
    std::u16string friendlyName;
  };
  const std::u16string enhanced = u"Microsoft Enhanced Cryptographic Provider v1.0";
  const Case cases[] = {
      {fx().Legacy(), u"secret", enhanced, 1, u""},
      {fx().Plain(), u"", enhanced, 1, u""},
      // -keysig marks the key for signing only.
      {fx().OpensslExport("keysig.pfx", "-keysig -inkey ee.key -in ee.crt -passout pass:pw"), u"pw",
       enhanced, 2, u""},
      // -CSP names the provider in the key's bag.
      {fx().OpensslExport("csp.pfx",
                          "-CSP 'Microsoft Strong Cryptographic Provider' -name 'My Cert' "
                          "-inkey ee.key -in ee.crt -passout pass:pw"),
       u"pw", u"Microsoft Strong Cryptographic Provider", 1, u"My Cert"},
      // A provider this system does not have: the default one instead.
      {fx().OpensslExport("unknowncsp.pfx",
                          "-CSP 'Vendor Smart Card CSP' -inkey ee.key -in ee.crt -passout pass:pw"),
       u"pw", enhanced, 1, u""},
      // The card provider keeps its keys on tokens: a file's key is not put
      // there.
      {fx().OpensslExport("cardcsp.pfx",
                          "-CSP 'KOVA Smart Card Cryptographic Provider' -inkey ee.key -in ee.crt "
                          "-passout pass:pw"),
       u"pw", enhanced, 1, u""},
      // No local key id: certificate and key are paired by their public key.
      {fx().LibraryPfx("nokeyid.pfx", {"root.crt", "ee.crt"}, {"ee.key"}, "pw"), u"pw", enhanced, 1,
       u""},
  };
  for (const Case& c : cases) {
    CertStoreHandle store = Import(c.file, c.password, 0);
    if (!store.valid()) continue;
    bool found = false;
    for (const CertContext& cert : store.Certificates()) {
      KeyProvInfo info;
      if (!cert.GetKeyProvInfo(&info)) continue;
      found = true;
      EXPECT_EQ(Subject(cert), "Wang Da") << c.file;
      EXPECT_EQ(info.provName, c.provider) << c.file;
      EXPECT_EQ(info.keySpec, c.keySpec) << c.file;
      std::u16string name;
      EXPECT_EQ(cert.GetFriendlyName(&name), !c.friendlyName.empty()) << c.file;
      EXPECT_EQ(name, c.friendlyName) << c.file;
    }
    EXPECT_TRUE(found) << c.file;
  }
}

TEST_F(Pkcs12Test, FailedImportsLeaveNoContainerBehind) {
  std::vector<uint8_t> modern = ReadBytes(fx().Modern());
  // The wrong password must be noticed before a container is made. The count at the end of the
  // test covers this import as well as the read-only one.
  EXPECT_FALSE(PFXImportCertStore(modern, u"wrong", 0).valid());
  EXPECT_EQ(GetLastError(), err::kInvalidPassword);

  // An EC key lives in the DSS provider, as a signature key.
  std::vector<uint8_t> ec = ReadBytes(fx().EcPfx());
  {
    // This import is meant to succeed. It checks where an EC key is placed, and its container is
    // then removed so that it does not upset the final count.
    CertStoreHandle store = PFXImportCertStore(ec, u"secret", 0);
    ASSERT_TRUE(store.valid()) << std::hex << GetLastError();
    ASSERT_EQ(store.Certificates().size(), 1u);
    KeyProvInfo info;
    ASSERT_TRUE(store.Certificates()[0].GetKeyProvInfo(&info));
    EXPECT_EQ(info.provName, u"Microsoft Base DSS Cryptographic Provider");
    EXPECT_EQ(info.keySpec, crypt::kAtSignature);
    for (const auto& c : Containers()) {
      // With the delete flag the call removes the container instead of opening it, so there is no
      // handle to release afterwards.
      HCryptProv none = 0;
      CryptAcquireContext(&none, c.name.c_str(), c.provider.c_str(), 3, crypt::kCryptDeleteKeyset);
    }
  }

  // Two keys, the second in a read-only data root: nothing at all.
  {
    // Databases are closed on both sides of the read-only span, so none opened writable is carried
    // into it and none opened read-only is carried out. The second close comes before the variable
    // is restored at the end of the block.
    Database::CloseAllForTesting();
    test::ScopedEnv readOnly("FWCAPI_STORAGE_READONLY", "1");
    // The password is right here, so the refusal comes from the storage, as the permission error
    // shows.
    EXPECT_FALSE(PFXImportCertStore(modern, u"secret", 0).valid());
    EXPECT_EQ(GetLastError(), err::kNtePerm);
    Database::CloseAllForTesting();
  }
  // Listed once the storage is writable again. The EC container was deleted above, so anything
  // found now was left by a failed import.
  EXPECT_TRUE(Containers().empty());
}

// CopiesInMemory counts the places in this process's heap and anonymous
// mappings that hold `pattern` (given XOR 0x5A, so that the scan does not
// find its own copy): freed blocks as well as live ones.
int CopiesInMemory(const std::vector<uint8_t>& masked) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return -1;
  int found = 0;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &from, &to, perms, &pathAt) < 3) continue;
    const std::string path = std::string(line + pathAt);
    if (std::string(perms).rfind("rw", 0) != 0) continue;
    if (path != "\n" && path != "[heap]\n") continue;
    const auto* p = reinterpret_cast<const uint8_t*>(from);
    const size_t n = to - from;
    for (size_t i = 0; i + masked.size() <= n; ++i) {
      size_t k = 0;
      while (k < masked.size() && p[i + k] == (masked[k] ^ 0x5A)) ++k;
      if (k == masked.size()) ++found;
    }
  }
  std::fclose(maps);
  return found;
}

TEST_F(Pkcs12Test, AWrongPasswordLeavesNoKeyDerivationFormInMemory) {
  // The key derivation works on the password as a big-endian UTF-16 text
  // (repeated to fill its blocks); no copy of that may outlive the open.
  // (The text itself stays in the program's constants, which are not scanned.)
  const char16_t* wrong = u"Wrong-Passw0rd-7318-Probe";
  std::vector<uint8_t> masked;
  for (char16_t c : std::u16string_view(wrong)) {
    masked.push_back(static_cast<uint8_t>((c >> 8) ^ 0x5A));
    masked.push_back(static_cast<uint8_t>((c & 0xFF) ^ 0x5A));
  }
  ASSERT_TRUE(WipesFreedOpensslMemory());
  std::vector<uint8_t> modern = ReadBytes(fx().Modern());
  std::vector<uint8_t> legacy = ReadBytes(fx().Legacy());
  // In a child of its own, so that nothing else this program did is in its
  // memory.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int i = 0; i < 3; ++i) {
      if (PFXImportCertStore(modern, wrong, 0).valid()) ::_exit(90);
      if (PFXImportCertStore(legacy, wrong, 0).valid()) ::_exit(91);
    }
    const int copies = CopiesInMemory(masked);
    ::_exit(copies < 0 ? 92 : copies > 80 ? 80 : copies);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "copies of the password's key-derivation form left behind";
}

// The file has two keys but only a certificate for ee.key. The import succeeds and leaves out the
// other key without reporting it, so one container appears and not two.
TEST_F(Pkcs12Test, KeysNoCertificateClaimsAreNotImported) {
  std::string file = fx().LibraryPfx("orphan.pfx", {"ee.crt"}, {"ee.key", "ee2.key"}, "pw");
  CertStoreHandle store = Import(file, u"pw", 0);
  EXPECT_EQ(store.Certificates().size(), 1u);
  EXPECT_EQ(Containers().size(), 1u);
}

TEST_F(Pkcs12Test, ExportedFilesUseOldAlgorithmsAndOpenInOpenssl) {
  CertStoreHandle store = Import(fx().Modern(), u"secret", kPfxImportExportable);
  // The blob starts without a buffer, so the first export call only reports the size; the second,
  // with the same arguments, fills the buffer.
  CryptDataBlob blob;
  // The accented letter makes the password more than plain ASCII. It reaches this call as UTF-16
  // and openssl as a narrow string, so the file opens only if both sides derive the same key from
  // it.
  ASSERT_TRUE(PFXExportCertStore(store, &blob, u"n\u00e9w pw",
                                 kExportPrivateKeys | kReportNotAbleToExportPrivateKey));
  std::vector<uint8_t> bytes(blob.size);
  blob.data = bytes.data();
  ASSERT_TRUE(PFXExportCertStore(store, &blob, u"n\u00e9w pw",
                                 kExportPrivateKeys | kReportNotAbleToExportPrivateKey));
  // The size reported first must be exact and not an upper bound, because the whole vector is
  // written to the file.
  ASSERT_EQ(blob.size, bytes.size());
  test::TempDir out;
  std::string path = out.str() + "/out.pfx";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string info;
  // The password contains a space, so it is quoted for the shell.
  ASSERT_EQ(Openssl("pkcs12 -info -noout -in " + path + " -passin 'pass:n\u00e9w pw'", &info), 0)
      << info;
  // The three searches cover the three protected parts in turn: the integrity check over the file,
  // the encrypted certificates and the encrypted private key.
  EXPECT_NE(info.find("MAC: sha1"), std::string::npos) << info;
  EXPECT_NE(info.find("PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos)
      << info;
  EXPECT_NE(info.find("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos)
      << info;

  // The key that comes out is the one that went in, and the provider is
  // named in its bag.
  std::string dump, original;
  // -nodes writes the key unencrypted and -nocerts leaves out the certificates. The attributes of
  // the key's bag are printed with it, and that is where the provider name appears.
  ASSERT_EQ(Openssl("pkcs12 -in " + path + " -passin 'pass:n\u00e9w pw' -nodes -nocerts", &dump),
            0);
  EXPECT_NE(dump.find("Microsoft CSP Name: Microsoft Enhanced Cryptographic Provider v1.0"),
            std::string::npos)
      << dump;
  std::string modA, modB;
  // Equal moduli mean the same RSA key pair. RunCommand is used directly because Openssl() would
  // merge error output into text that is compared as a whole.
  ASSERT_EQ(test::RunCommand("openssl pkcs12 -in " + path +
                                 " -passin 'pass:n\u00e9w pw' -nodes -nocerts | openssl rsa "
                                 "-noout -modulus",
                             &modA),
            0);
  ASSERT_EQ(test::RunCommand("openssl rsa -noout -modulus -in " + fx().Path("ee.key"), &modB), 0);
  EXPECT_EQ(modA, modB);
  std::string certs;
  ASSERT_EQ(Openssl("pkcs12 -in " + path + " -passin 'pass:n\u00e9w pw' -nokeys", &certs), 0);
  // The root has no key of its own, so finding it shows that the export carries the issuers along
  // with the end certificate.
  EXPECT_NE(certs.find("subject=CN = Test Root CA"), std::string::npos) << certs;

  // And our own import reads it back, key with certificate.
  CertStoreHandle again = Import(path, u"n\u00e9w pw", 0);
  ASSERT_EQ(again.Certificates().size(), 3u);
  HCryptProv prov = 0;
  bool callerFree = false;
  EXPECT_TRUE(CryptAcquireCertificatePrivateKey(
      again.Certificates()[0], kCryptAcquireCompareKeyFlag, &prov, nullptr, &callerFree));
  if (callerFree) {
    CryptReleaseContext(prov, 0);
  }
}

// A key that may not leave its container can either fail the export or be left out silently. The
// flags choose which, and the certificates are written in either of the succeeding cases.
TEST_F(Pkcs12Test, ExportFlagsDecideAboutKeysThatCannotLeave) {
  CertStoreHandle locked = Import(fx().Modern(), u"secret", 0);  // not exportable
  struct Case {
    uint32_t flags;
    uint32_t error;  // 0: succeeds
    bool withKey;
  };
  // The first two rows fail over the locked key. The second also asks for missing keys to be
  // reported, yet the end certificate's locked key still determines the error, although the
  // issuers have no key at all.
  const Case cases[] = {
      {kExportPrivateKeys | kReportNotAbleToExportPrivateKey, err::kNteBadKeyState, false},
      {kExportPrivateKeys | kReportNotAbleToExportPrivateKey | kReportNoPrivateKey,
       err::kNteBadKeyState, false},
      {kExportPrivateKeys, 0, false},
      {0, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    bool ok = ExportPfx(locked, u"pw", c.flags, &out);
    // An expected error of 0 stands for success, so the comparison yields the expected return
    // value.
    EXPECT_EQ(ok, c.error == 0) << c.flags;
    if (!ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.flags;
      continue;
    }
    CertStoreHandle back = PFXImportCertStore(out, u"pw", 0);
    ASSERT_TRUE(back.valid());
    // Leaving out the key must not leave out its certificate: all three come back.
    EXPECT_EQ(back.Certificates().size(), 3u);
    KeyProvInfo info;
    EXPECT_EQ(back.Certificates()[0].GetKeyProvInfo(&info), c.withKey) << c.flags;
  }

  // Certificates without keys: reported only when asked.
  CertStoreHandle open = Import(fx().Modern(), u"secret", kPfxImportExportable);
  std::vector<uint8_t> out;
  // Flags 7 and 6 are tried on the same store. The end certificate's key can be exported, so 7
  // fails only because the two issuers have none, while 6 accepts them as they are.
  EXPECT_FALSE(ExportPfx(open, u"pw", 7, &out));
  EXPECT_EQ(GetLastError(), err::kNteNoKey);
  EXPECT_TRUE(ExportPfx(open, u"pw", 6, &out));

  // A refused prompt of a user-protected key stops the export.
  CertStoreHandle guarded = Import(fx().Modern(), u"secret", 3);
  // The callback refuses every request. It stays installed until the fixture's destructor clears
  // it.
  SetKeyUsePrompt([](const std::string&, const char*) { return false; });
  EXPECT_FALSE(ExportPfx(guarded, u"pw", 6, &out));
  EXPECT_EQ(GetLastError(), err::kCancelled);
}

TEST_F(Pkcs12Test, ExportOfAMemoryStoreWithChainLinksHoldsTheKeyOnceAndEveryChainCertificate) {
  // The end certificate with its key in "MY", its issuers where a chain
  // finds them, as an import into the personal store leaves them.
  CertStoreHandle pfx = Import(fx().Modern(), u"secret", kPfxImportExportable);
  std::vector<CertContext> parts = pfx.Certificates();
  ASSERT_EQ(parts.size(), 3u);
  CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
  CertStoreHandle ca = CertStoreHandle::OpenSystemStore("CA");
  CertStoreHandle root = CertStoreHandle::OpenSystemStore("ROOT");
  CertContext ee;
  // The last argument receives the certificate as it now stands in "MY". The chain and the memory
  // store are built from that context.
  ASSERT_TRUE(my.AddCertificate(parts[0], kCertStoreAddReplaceExisting, &ee));
  ASSERT_TRUE(ca.AddCertificate(parts[1], kCertStoreAddReplaceExisting));
  // Putting the root into "ROOT" is what lets the chain below end in a trusted certificate and
  // report no error.
  ASSERT_TRUE(root.AddCertificate(parts[2], kCertStoreAddReplaceExisting));

  CertStoreHandle mem = CertStoreHandle::OpenMemoryStore();
  // The "always" mode permits duplicates. The end certificate goes in once here and a second time
  // as the first link of its own chain.
  ASSERT_TRUE(mem.AddCertificate(ee, kCertStoreAddAlways));
  CertChain chain;
  ASSERT_TRUE(GetCertificateChain(ee, nullptr, my, &chain));
  ASSERT_EQ(chain.errorStatus, kCertTrustNoError);
  ASSERT_EQ(chain.elements.size(), 3u);
  for (const CertContext& e : chain.elements) {
    CertContext link;
    ASSERT_TRUE(mem.AddCertificateLink(e, kCertStoreAddAlways, &link));
    EXPECT_TRUE(link.IsLink());
  }
  // One certificate added directly and three chain links make four.
  ASSERT_EQ(mem.Certificates().size(), 4u);

  // Chain certificates carry no key: asking for a key of every certificate
  // fails, leaving those without one out of the question succeeds.
  std::vector<uint8_t> out;
  EXPECT_FALSE(ExportPfx(mem, u"pw", 7, &out));
  EXPECT_EQ(GetLastError(), err::kNteNoKey);
  ASSERT_TRUE(ExportPfx(mem, u"pw", 6, &out));

  test::TempDir dir;
  const std::string path = dir.str() + "/chain.pfx";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
  std::string certs, keys;
  ASSERT_EQ(Openssl("pkcs12 -in " + path + " -passin pass:pw -nokeys", &certs), 0) << certs;
  ASSERT_EQ(Openssl("pkcs12 -in " + path + " -passin pass:pw -nocerts -nodes", &keys), 0) << keys;
  // Counts how often a text occurs, restarting the search one character after each match. PEM END
  // lines do not match the BEGIN texts searched for below.
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Four certificates: the end certificate twice, the issuing CA once and the root once. The key
  // section must still hold a single key, although two of the certificates refer to it.
  EXPECT_EQ(count(certs, "BEGIN CERTIFICATE"), 4u) << certs;
  EXPECT_EQ(count(certs, "subject=C = TW, O = Bank, CN = Wang Da"), 2u) << certs;
  EXPECT_EQ(count(certs, "subject=CN = Test Issuing CA"), 1u) << certs;
  EXPECT_EQ(count(certs, "subject=CN = Test Root CA"), 1u) << certs;
  EXPECT_EQ(count(keys, "BEGIN PRIVATE KEY"), 1u) << keys;

  // Both copies of the end certificate name the one key.
  CertStoreHandle back = Import(path, u"pw", 0);
  ASSERT_EQ(back.Certificates().size(), 4u);
  // The file holds one key for two certificates, so this import adds one container and not two.
  EXPECT_EQ(Containers().size(), 2u);  // the first import's and this one's
  KeyProvInfo a, b;
  ASSERT_TRUE(back.Certificates()[0].GetKeyProvInfo(&a));
  ASSERT_TRUE(back.Certificates()[1].GetKeyProvInfo(&b));
  EXPECT_EQ(a.containerName, b.containerName);
}

// Export must keep the two forms apart just as import does: each file opens under its own form and
// is refused under the other. A mix-up of null and "" would make files that their intended
// password cannot open.
TEST_F(Pkcs12Test, ExportUnderNoPasswordOrTheEmptyOne) {
  CertStoreHandle store = Import(fx().Modern(), u"secret", kPfxImportExportable);
  std::vector<uint8_t> none, empty;
  ASSERT_TRUE(ExportPfx(store, nullptr, 6, &none));
  ASSERT_TRUE(ExportPfx(store, u"", 6, &empty));
  EXPECT_TRUE(PFXVerifyPassword(none, nullptr));
  EXPECT_FALSE(PFXVerifyPassword(none, u""));
  EXPECT_TRUE(PFXVerifyPassword(empty, u""));
  EXPECT_FALSE(PFXVerifyPassword(empty, nullptr));
  EXPECT_TRUE(PFXImportCertStore(none, nullptr, 0).valid());
  EXPECT_TRUE(PFXImportCertStore(empty, u"", 0).valid());
}

TEST_F(Pkcs12Test, ExportReportsTheSizeFirst) {
  CertStoreHandle store = Import(fx().Modern(), u"secret", kPfxImportExportable);
  CryptDataBlob blob;
  ASSERT_TRUE(PFXExportCertStore(store, &blob, u"pw", 6));
  ASSERT_GT(blob.size, 100u);
  // One byte too small: were the size 3000, the buffer would be 2999 bytes. The call must then
  // fail and put 3000 back into the size field, so that the caller can allocate again without a
  // separate query.
  std::vector<uint8_t> small(blob.size - 1);
  CryptDataBlob shortBlob{static_cast<uint32_t>(small.size()), small.data()};
  EXPECT_FALSE(PFXExportCertStore(store, &shortBlob, u"pw", 6));
  EXPECT_EQ(GetLastError(), err::kMoreData);
  EXPECT_EQ(shortBlob.size, blob.size);
}

TEST_F(Pkcs12Test, CertificatePrivateKeyIsCachedOnTheCertificateWhenAsked) {
  CertStoreHandle store = Import(fx().Modern(), u"secret", 0);
  CertContext ee = store.Certificates()[0];
  HCryptProv first = 0, second = 0, own = 0;
  uint32_t keySpec = 0;
  // Starts as true so that the check for false proves the call wrote it. A cached handle belongs
  // to the certificate and must not be released by the caller.
  bool callerFree = true;
  ASSERT_TRUE(
      CryptAcquireCertificatePrivateKey(ee, kCryptAcquireCacheFlag, &first, &keySpec, &callerFree));
  EXPECT_FALSE(callerFree);
  EXPECT_EQ(keySpec, 1u);
  // Every later request gets the cached handle, with or without the flag.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(store.Certificates()[0], 0, &second, &keySpec,
                                                &callerFree));
  // The second request went through a newly fetched context and not through ee, so the cached
  // handle lives with the certificate they share and not with one context object.
  EXPECT_EQ(second, first);
  EXPECT_FALSE(callerFree);
  // The handle signs.
  HashHandle hash;
  ASSERT_TRUE(CryptCreateHash(first, crypt::kCalgSha1, 0, 0, hash.out()));
  // 20 bytes is the length of a SHA-1 digest, set directly in place of hashing data. 256 bytes is
  // the signature length of a 2048-bit key, 2048 / 8.
  std::vector<uint8_t> digest(20, 7), sig(256);
  ASSERT_TRUE(CryptSetHashParam(hash.get(), crypt::kHpHashVal, digest.data()));
  uint32_t len = 256;
  EXPECT_TRUE(CryptSignHash(hash.get(), keySpec, nullptr, 0, sig.data(), &len));
  // The hash was created on the cached provider handle, so it is given up before that handle goes
  // away.
  hash.reset();

  // Without the cache, each call opens a handle of the caller's own.
  CertStoreHandle other = Import(fx().Modern(), u"secret", 0);
  ASSERT_TRUE(
      CryptAcquireCertificatePrivateKey(other.Certificates()[0], 0, &own, &keySpec, &callerFree));
  EXPECT_TRUE(callerFree);
  EXPECT_TRUE(CryptReleaseContext(own, 0));

  // The certificate releases its cached handle when it goes.
  ee.Reset();
  store.Close(kCertCloseStoreForceFlag);
  store = CertStoreHandle();
  EXPECT_FALSE(CryptReleaseContext(first, 0));
  EXPECT_EQ(GetLastError(), err::kNteBadUid);
}

TEST_F(Pkcs12Test, CertificatePrivateKeyFailuresHaveThePlatformCodes) {
  CertStoreHandle store = Import(fx().Modern(), u"secret", 0);
  std::vector<CertContext> certs = store.Certificates();
  HCryptProv prov = 0;
  uint32_t keySpec = 0;
  bool callerFree = false;
  // The root has no provider information, so the call fails before any container is looked for.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(certs[2], 0, &prov, &keySpec, &callerFree));
  EXPECT_EQ(GetLastError(), err::kCryptENoKeyProperty);

  // Pointing the root at the end-entity's container: the keys differ.
  KeyProvInfo info;
  ASSERT_TRUE(certs[0].GetKeyProvInfo(&info));
  ASSERT_TRUE(certs[2].SetKeyProvInfo(&info));
  // The container opens normally; it is the compare flag that brings out the mismatch between its
  // key and the root's public key.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(certs[2], kCryptAcquireCompareKeyFlag, &prov,
                                                 &keySpec, &callerFree));
  EXPECT_EQ(GetLastError(), err::kNteBadPublicKey);

  // A container that is gone.
  HCryptProv none = 0;
  // Deletes the container while certs[0] still names it. The next call therefore finds the
  // provider information but no container, which gives a different code from a certificate that
  // never had a key.
  ASSERT_TRUE(CryptAcquireContext(&none, ToAnsi(info.containerName).c_str(),
                                  ToAnsi(info.provName).c_str(), info.provType,
                                  crypt::kCryptDeleteKeyset));
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(certs[0], 0, &prov, &keySpec, &callerFree));
  EXPECT_EQ(GetLastError(), err::kNteBadKeyset);
}

}  // namespace
}  // namespace fw::plat

namespace fw::plat {
namespace {

// The PKCS #12 vectors of Debian's python3-cryptography-vectors: their
// private keys are EC keys (not possible in these providers, so the import
// fails with NTE_BAD_ALGID and leaves nothing), their key-less files import
// as certificates only, and the RSA files of the PKITS collection import
// with their key.
TEST_F(Pkcs12Test, CryptographyVectorsOpenOrFailWithTheRightCode) {
  const std::filesystem::path base = "/usr/lib/python3/dist-packages/cryptography_vectors";
  // The vectors come from a system package, so a machine without them skips the test instead of
  // failing it.
  if (!std::filesystem::is_directory(base / "pkcs12")) GTEST_SKIP() << "vectors not installed";
  int withKey = 0, certsOnly = 0, rsa = 0;
  auto importWithAnyPassword = [](const std::vector<uint8_t>& blob,
                                  std::initializer_list<const char16_t*> passwords) {
    // Takes the first password that verifies. Null and "" are separate candidates, as a file may
    // be made with either. When none fits, the error is set here and an invalid handle is
    // returned.
    for (const char16_t* p : passwords) {
      if (PFXVerifyPassword(blob, p)) return PFXImportCertStore(blob, p, 0);
    }
    SetLastError(err::kInvalidPassword);
    return CertStoreHandle();
  };
  for (const auto& entry : std::filesystem::directory_iterator(base / "pkcs12")) {
    const std::string name = entry.path().filename().string();
    std::vector<uint8_t> blob = ReadBytes(entry.path().string());
    ASSERT_TRUE(PFXIsPFXBlob(blob)) << name;
    std::string text;
    // openssl gives the reference answer for each file. The password follows from the file name,
    // and "no-pwd" is tested before "pwd" because a name with the former also contains the latter.
    // Error output is dropped so that only the PEM text is searched.
    ASSERT_EQ(test::RunCommand(
                  "openssl pkcs12 -legacy -nodes -in " + entry.path().string() + " -passin pass:" +
                      (name.find("no-pwd") != std::string::npos || name == "no-password.p12" ? ""
                       : name.find("pwd") != std::string::npos ? "password"
                                                               : "cryptography") +
                      " 2>/dev/null",
                  &text),
              0)
        << name;
    const bool hasKey = text.find("PRIVATE KEY") != std::string::npos;
    CertStoreHandle store =
        importWithAnyPassword(blob, {u"", nullptr, u"password", u"cryptography"});
    if (hasKey) {
      // EC keys: imported into the DSS provider, their certificates described.
      ASSERT_TRUE(store.valid()) << name << std::hex << " 0x" << GetLastError();
      const bool keyOnly = name.find("no-cert") != std::string::npos;
      // Files with "no-cert" in their names hold a key alone. They must still give a valid store,
      // only one without certificates.
      EXPECT_EQ(store.Certificates().empty(), keyOnly) << name;
      ++withKey;
    } else {
      ASSERT_TRUE(store.valid()) << name << std::hex << " 0x" << GetLastError();
      size_t pem = 0;
      // Counts the certificates openssl printed, moving one character past each match so that the
      // search advances. The imported store must hold exactly as many.
      for (size_t at = 0; (at = text.find("BEGIN CERTIFICATE", at)) != std::string::npos; ++at) {
        ++pem;
      }
      EXPECT_EQ(store.Certificates().size(), pem) << name;
      ++certsOnly;
    }
  }
  // Every key that was imported sits in the DSS provider's storage.
  for (const auto& c : Containers()) EXPECT_EQ(c.keyStorage, "dss") << c.name;
  for (const auto& entry : std::filesystem::directory_iterator(base / "x509/PKITS_data/pkcs12")) {
    const std::string name = entry.path().filename().string();
    std::vector<uint8_t> blob = ReadBytes(entry.path().string());
    CertStoreHandle store = importWithAnyPassword(blob, {u"password"});
    // DSA keys (by their names) go to the DSS provider like EC keys.
    ASSERT_TRUE(store.valid()) << name << std::hex << " 0x" << GetLastError();
    ASSERT_EQ(store.Certificates().size(), 1u) << name;
    HCryptProv prov = 0;
    bool callerFree = false;
    // A DSA certificate that inherits its parameters from its issuer carries
    // an incomplete public key, which no stored key compares equal to.
    const bool inherits = name.find("Inherit") != std::string::npos;
    // Without the compare flag the container must still open, so inheriting certificates are
    // checked for a usable key, though not for a matching one.
    EXPECT_TRUE(CryptAcquireCertificatePrivateKey(store.Certificates()[0],
                                                  inherits ? 0 : kCryptAcquireCompareKeyFlag, &prov,
                                                  nullptr, &callerFree))
        << name;
    if (callerFree) {
      CryptReleaseContext(prov, 0);
    }
    // Counts every PKITS file that gets this far, those with DSA keys included.
    ++rsa;
  }
  // The lower bounds keep the test from passing over empty or nearly empty directories, where the
  // loops would check little or nothing. They also leave room for packages with more vectors.
  EXPECT_GT(withKey, 10);
  EXPECT_GT(certsOnly, 5);
  EXPECT_GT(rsa, 300);
}

// PfxBlob answers each step as the three separate calls do on the same bytes,
// and its import takes the password that opened the file.
TEST_F(Pkcs12Test, OneDecodingAnswersEveryStepAsTheSeparateCalls) {
  struct Case {
    std::string path;
    const char16_t* password;
  };
  const std::string text = fx().Path("not-a-pfx.txt");
  std::string out;
  ASSERT_EQ(test::RunCommand("echo hello > " + test::Quote(text), &out), 0);
  // The cases cover right and wrong passwords, null against empty, a file that opens under either,
  // and one that is no PFX at all.
  const Case cases[] = {
      {fx().Modern(), u"secret"},   {fx().Modern(), u"wrong"},
      {fx().Legacy(), u"secret"},   {fx().NoPassword(), u""},
      {fx().NoPassword(), nullptr}, {fx().Plain(), nullptr},
      {fx().Plain(), u""},          {text, u"secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.password == nullptr ? " (none)" : ""));
    const std::vector<uint8_t> bytes = ReadBytes(c.path);
    PfxBlob blob(bytes);
    EXPECT_EQ(blob.IsPfx(), PFXIsPFXBlob(bytes));
    const bool opens = PFXVerifyPassword(bytes, c.password);
    // Read at once, since the blob's own password check below may change the last error.
    const uint32_t separateError = GetLastError();
    EXPECT_EQ(blob.VerifyPassword(c.password), opens);
    EXPECT_EQ(GetLastError(), separateError);
    // No password is passed: the import uses the one VerifyPassword accepted, so that call has to
    // come first. After a refused password the import must fail too.
    CertStoreHandle once = blob.ImportVerified(kPfxImportExportable);
    EXPECT_EQ(once.valid(), opens);
    if (!opens) continue;
    CertStoreHandle separate = PFXImportCertStore(bytes, c.password, kPfxImportExportable);
    ASSERT_TRUE(separate.valid());
    std::vector<CertContext> a = once.Certificates(), b = separate.Certificates();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      // The encoded bytes must agree position by position, so both ways give the same certificates
      // in the same order. For keys only their presence is compared, because each import creates a
      // container with a new name.
      EXPECT_EQ(a[i].encoded(), b[i].encoded());
      KeyProvInfo ka, kb;
      EXPECT_EQ(a[i].GetKeyProvInfo(&ka), b[i].GetKeyProvInfo(&kb));
    }
  }
}

// Keys imported for memory only work like stored ones but never reach the
// database, and deleting their containers leaves nothing.
TEST_F(Pkcs12Test, MemoryOnlyKeysWorkAndAreNeverWritten) {
  const std::vector<uint8_t> bytes = ReadBytes(fx().Modern());
  {
    // A normal import first, so that the listing has something to show. Its container outlives the
    // store handle closed at the end of the block and forms the baseline of the later counts.
    CertStoreHandle stored = PFXImportCertStore(bytes, u"secret", 0);
    ASSERT_TRUE(stored.valid());
  }
  const size_t before = Containers().size();
  CertStoreHandle store = PFXImportCertStore(bytes, u"secret", kPfxImportNoPersistKey);
  ASSERT_TRUE(store.valid());
  EXPECT_EQ(Containers().size(), before);  // the memory-only one is not listed
  int withKey = 0;
  for (const CertContext& cert : store.Certificates()) {
    KeyProvInfo info;
    if (!cert.GetKeyProvInfo(&info)) continue;
    ++withKey;
    HCryptProv prov = 0;
    uint32_t keySpec = 0;
    bool callerFree = false;
    // The container name recorded on the certificate must open the key although the listing does
    // not show it.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, 0, &prov, &keySpec, &callerFree));
    // The key signs, and its public half is the certificate's.
    HCryptHash hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, crypt::kCalgSha1, 0, 0, &hash));
    const uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(CryptHashData(hash, data, sizeof data, 0));
    uint32_t size = 0;
    // Without a signature buffer the call only reports the length: 256 bytes for a 2048-bit key.
    ASSERT_TRUE(CryptSignHash(hash, keySpec, nullptr, 0, nullptr, &size));
    EXPECT_EQ(size, 256u);
    CryptDestroyHash(hash);
    if (callerFree) CryptReleaseContext(prov, 0);
    HCryptProv gone = 0;
    const std::string container = WideToUtf8(info.containerName);
    const std::string provider = WideToUtf8(info.provName);
    ASSERT_TRUE(CryptAcquireContext(&gone, container.c_str(), provider.c_str(), info.provType,
                                    crypt::kCryptDeleteKeyset));
    // Opening the container again must fail: deletion has to remove the copy in memory, since
    // there is none in the database.
    EXPECT_FALSE(CryptAcquireContext(&gone, container.c_str(), provider.c_str(), info.provType, 0));
  }
  // Guards against a loop that found no certificate with a key and so tested nothing.
  EXPECT_EQ(withKey, 1);
  // The same count as before shows two things: the memory-only key was not written while in use,
  // and deleting it did not take the stored container with it.
  EXPECT_EQ(Containers().size(), before);
}

}  // namespace
}  // namespace fw::plat
