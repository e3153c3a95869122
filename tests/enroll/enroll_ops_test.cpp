// The enrolment operations end to end on an engine: provider selection,
// requests checked by "openssl req", pending-key records, and certificates
// issued by an OpenSSL test authority installed with AcceptPKCS7.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include "enroll/enroll_test_util.h"
#include "enroll/keygen.h"
#include "platform/cert/cert_key.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_key.h"
#include "platform/crypt/pkcs11.h"
#include "platform/registry/registry.h"
#include "support/soft_token.h"

namespace fw {
namespace {

using test::Arg;
using test::Call;
namespace crypt = plat::crypt;

// The provider of a new engine, and also the name the engine stores when either of the "RSA and
// AES" names is chosen.
constexpr const char* kEnhanced = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr const char* kCard = "KOVA Smart Card Cryptographic Provider";

// ScopedTestPin answers the token's PIN dialog once while it lives.
class ScopedTestPin {
 public:
  // The temporary stream is closed at the end of its statement, so the script is complete on disk
  // before the variable points to it. It holds a single answer: a second PIN question would find
  // none left.
  ScopedTestPin() {
    std::ofstream(dir_.str() + "/pin.txt")
        << "dialog card-pin\ntype 303 " << test::SoftToken::kPin << "\nok\n";
    dialogs_.emplace("FWCAPI_DIALOGS", ("script:" + dir_.str() + "/pin.txt").c_str());
  }

 private:
  // Declared before dialogs_, so on destruction the environment is put back before the directory
  // with the script goes.
  test::TempDir dir_;
  // Optional because the variable can be set only after the constructor has written the script
  // file.
  std::optional<test::ScopedEnv> dialogs_;
};
// Under the current user's root; each pending request has a subkey here, named after its key
// container.
constexpr const char* kRecords = "Software\\KOVA\\FenwickATL";

// Each test gets its own engine and data root, makes requests through the engine, and then checks
// the traces from outside: registry records, certificate stores, key containers and the openssl
// command.
class EnrollTest : public test::DataRootTest {
 protected:
  // Write failures are switched off here too, because a fatal assertion in a test that injects
  // them returns before its own reset and would spoil the tests that follow. The databases are
  // closed before the base class tears down the data root.
  ~EnrollTest() override {
    plat::Database::FailWritesForTesting(0);
    plat::Database::CloseAllForTesting();
  }

  // Request makes one request with CreatePKCS10 (1024 bits keep tests quick).
  std::string Request(const std::string& cn, int32_t bits = 1024, int32_t flags = 1) {
    // Flags of 1 give an exportable key that asks its user nothing, so most tests need no dialog
    // script.
    return Call(engine_.CreatePKCS10(Arg(cn), bits, flags));
  }

  // Returns the record names in enumeration order, which says nothing about the order of creation.
  // When the records key does not exist, as before the first request, the list is empty and not an
  // error.
  std::vector<std::string> Records() {
    plat::RegKey key;
    std::vector<std::string> out;
    if (plat::RegKey::Open(plat::RootKey::kCurrentUser, kRecords, plat::kKeyRead, &key) != 0) {
      return out;
    }
    std::string name;
    // Enumeration ends at the first nonzero result, so the last index need not be known.
    for (uint32_t i = 0; key.EnumKey(i, &name) == 0; ++i) out.push_back(name);
    return out;
  }

  // Returns the raw bytes as stored, so callers can check the length, the byte order and the
  // absence of a terminator. A failed open or read is recorded as a test failure, but the call
  // still returns.
  std::vector<uint8_t> RecordValue(const std::string& record, const char* value,
                                   uint32_t* type = nullptr) {
    plat::RegKey key;
    std::vector<uint8_t> data;
    uint32_t t = 0;
    EXPECT_EQ(plat::RegKey::Open(plat::RootKey::kCurrentUser, std::string(kRecords) + "\\" + record,
                                 plat::kKeyRead, &key),
              0u);
    EXPECT_EQ(key.ReadValue(value, &t, &data), 0u) << value;
    if (type != nullptr) *type = t;
    return data;
  }

  // Opens the store anew on each call, so a count taken after an operation includes what it added.
  std::vector<plat::CertContext> Store(const char* name) {
    return plat::CertStoreHandle::OpenSystemStore(name).Certificates();
  }

  // Writes the request to a file of its own and returns what openssl prints. Error output is
  // merged in because the "verify OK" line goes there; callers search for that line in addition to
  // the exit status checked here.
  std::string OpenSslReq(const std::string& b64, const std::string& args) {
    test::TempDir dir;
    test::WriteFileBytes(dir.str() + "/r.der", test::FromBase64(b64));
    std::string out;
    EXPECT_EQ(test::RunCommand("openssl req -inform DER -in '" + dir.str() +
                                   "/r.der' -noout -nameopt utf8 " + args + " 2>&1",
                               &out),
              0)
        << out;
    return out;
  }

  CapiEngine engine_;
};

TEST_F(EnrollTest, AFailedAcceptanceLeavesTheRegistryAsItWas) {
  // Bytes that are neither a PKCS #7 reply nor a certificate, in a fresh
  // data root: refused, and no key is left behind.
  EXPECT_NE(engine_.AcceptPKCS7(Arg("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")), 0);
  plat::RegKey k;
  EXPECT_EQ(plat::RegKey::Open(plat::RootKey::kCurrentUser, "Software\\KOVA", plat::kKeyRead, &k),
            plat::err::kFileNotFound);
  // The parent is checked as well: a call that made the deeper key and then removed it would still
  // leave "Software" behind.
  EXPECT_EQ(plat::RegKey::Open(plat::RootKey::kCurrentUser, "Software", plat::kKeyRead, &k),
            plat::err::kFileNotFound);
}

TEST_F(EnrollTest, SetProviderNameTakesOnlyInstalledNamesExactly) {
  // A refused name leaves providerAfter at the default. The lower-case name and the one with a
  // trailing space both give 5046, so no folding or trimming takes place. The two protected rows
  // fix the order of checks: an empty name is refused with 5005 before protected mode is
  // considered, a good name gets 1500.
  struct Case {
    const char* name;
    bool protectedMode;
    int32_t want;
    const char* providerAfter;
  } cases[] = {
      {"Microsoft Strong Cryptographic Provider", false, 0,
       "Microsoft Strong Cryptographic Provider"},
      {"Microsoft Enhanced RSA and AES Cryptographic Provider", false, 0, kEnhanced},
      {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", false, 0, kEnhanced},
      {"microsoft enhanced cryptographic provider v1.0", false, 5046, kEnhanced},
      {"Microsoft Enhanced Cryptographic Provider v1.0 ", false, 5046, kEnhanced},
      {"Microsoft Base DSS Cryptographic Provider", false, 5046, kEnhanced},  // type 3
      {kCard, false, 0, kCard},
      {"", true, 5005, kEnhanced},
      {kEnhanced, true, 1500, kEnhanced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine per case, so that a provider set by an earlier row cannot pass for the default
    // after a refusal.
    CapiEngine e;
    e.state().protectedMode = c.protectedMode;
    EXPECT_EQ(e.SetProviderName(Arg(c.name)), c.want);
    EXPECT_EQ(e.GetErrorCode(), c.want);
    EXPECT_EQ(e.GetCapiErrorCode(), 0);
    EXPECT_EQ(e.state().csp.providerName, c.providerAfter);
    // The type stays 1 in all cases, also for the card provider and the names stored as the
    // Enhanced provider.
    EXPECT_EQ(e.state().csp.providerType, 1u);
  }
}

// Names come from the system's random source: never equal, not even when
// made within one tick of the clock (as two passes of a pair are).
TEST_F(EnrollTest, ContainerNamesAreGuidShapedAndNeverRepeat) {
  std::set<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = enroll::RandomContainerName();
    // Groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits; the {3} covers the three middle
    // groups. The assertion is fatal, so one misshapen name ends the test at once.
    ASSERT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")))
        << name;
    names.insert(name);
  }
  // The set drops duplicates, so a single repeat would make it smaller than the number of calls.
  EXPECT_EQ(names.size(), 2000u);
  // The registry probe leaves nothing behind: no key where there was none,
  // no value where there is one.
  plat::RegKey kova;
  // Run while the KOVA key does not exist: the probe has to write somewhere, and must then remove
  // the key it needed.
  ASSERT_TRUE(enroll::RegistryWriteProbe());
  EXPECT_EQ(
      plat::RegKey::Open(plat::RootKey::kCurrentUser, "Software\\KOVA", plat::kKeyRead, &kova),
      plat::err::kFileNotFound);
  // Now the key exists before the probe, which must keep it and take away just its own value; the
  // enumeration below finds no value at index 0.
  ASSERT_EQ(plat::RegKey::Create(plat::RootKey::kCurrentUser, "Software\\KOVA", &kova), 0u);
  ASSERT_TRUE(enroll::RegistryWriteProbe());
  std::string value;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(kova.EnumValue(0, &value, &type, &data), plat::err::kNoMoreItems);
}

TEST_F(EnrollTest, RequestVerifiesAndItsRecordNamesTheKey) {
  const std::string csr = Request("A123456789", 2048, 0);
  ASSERT_EQ(engine_.GetErrorCode(), 0) << engine_.GetCapiErrorCode();
  // One line of standard Base64: no armour, no line breaks.
  EXPECT_TRUE(std::regex_match(csr, std::regex("[A-Za-z0-9+/]+={0,2}")));
  const std::string text = OpenSslReq(csr, "-verify -text");
  EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: CN=A123456789"), std::string::npos) << text;
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("sha1WithRSAEncryption"), std::string::npos) << text;
  // The getter must give back exactly the request that the call returned. A single request fills
  // the signing slot alone, so the one for encryption stays empty.
  EXPECT_EQ(Call(engine_.GetCsrForSign()), csr);
  EXPECT_EQ(Call(engine_.GetCsrForEncrypt()), "");

  const std::vector<std::string> records = Records();
  // Fatal, because the code below indexes the first record.
  ASSERT_EQ(records.size(), 1u);
  const std::string& name = records[0];
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  uint32_t type = 0;
  std::vector<uint8_t> v = RecordValue(name, "ProviderName", &type);
  EXPECT_EQ(type, plat::kRegSz);
  // The whole byte vector is compared, so a stored terminator would make the string one character
  // too long and fail the check.
  EXPECT_EQ(std::string(v.begin(), v.end()), kEnhanced);  // no terminating zero
  // Numbers are stored as four bytes, lowest first: 1 is 01 00 00 00.
  EXPECT_EQ(RecordValue(name, "ProviderType"), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(RecordValue(name, "KeySpec"), (std::vector<uint8_t>{1, 0, 0, 0}));
  v = RecordValue(name, "DateTime");
  // Only the shape is checked, since the value comes from the clock.
  EXPECT_TRUE(std::regex_match(std::string(v.begin(), v.end()),
                               std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
  v = RecordValue(name, "CommonName");
  EXPECT_EQ(std::string(v.begin(), v.end()), "A123456789");

  // The record's public key is the container's key, and the request's.
  plat::ProvHandle prov;
  // Flags of 0 open an existing container and make none, so success shows that the record's name
  // really leads to the key. The handle is declared before the key's, so the key is released
  // first.
  ASSERT_TRUE(plat::CryptAcquireContext(prov.out(), name.c_str(), kEnhanced, 1, 0));
  plat::KeyHandle key;
  ASSERT_TRUE(plat::CryptGetUserKey(prov.get(), crypt::kAtKeyExchange, key.out()));
  uint32_t len = 0;
  // The first call, without a buffer, gives the length; the second fills a buffer of that size.
  ASSERT_TRUE(plat::CryptExportKey(key.get(), 0, crypt::kPublicKeyBlob, 0, nullptr, &len));
  std::vector<uint8_t> blob(len);
  ASSERT_TRUE(plat::CryptExportKey(key.get(), 0, crypt::kPublicKeyBlob, 0, blob.data(), &len));
  EXPECT_EQ(RecordValue(name, "PublicKey", &type), blob);
  EXPECT_EQ(type, plat::kRegBinary);
}

TEST_F(EnrollTest, ChineseCommonNameTravelsAsBmpString) {
  const std::string csr = Request("王小明");
  ASSERT_EQ(engine_.GetErrorCode(), 0);
  const std::string text = OpenSslReq(csr, "-verify -subject");
  EXPECT_NE(text.find("subject=CN=王小明"), std::string::npos) << text;
  // The three characters are six bytes of BMPString.
  const std::vector<uint8_t> der = test::FromBase64(csr);
  // The BMPString tag 1E, the length 6, then three UTF-16 units with the high byte first: 73 8B,
  // 5C 0F and 66 0E. Searching for tag and length together shows the string type, which the
  // printed subject does not.
  const std::vector<uint8_t> bmp = {0x1E, 0x06, 0x73, 0x8B, 0x5C, 0x0F, 0x66, 0x0E};
  EXPECT_NE(std::search(der.begin(), der.end(), bmp.begin(), bmp.end()), der.end());
  // The record keeps the name in the ANSI code page (Big5 by default).
  const std::vector<uint8_t> cn = RecordValue(Records().at(0), "CommonName");
  EXPECT_EQ(std::string(cn.begin(), cn.end()), plat::Utf8ToAnsi("王小明"));
}

TEST_F(EnrollTest, GenerationFlagsFollowGenKeyFlags) {
  // Bit 1 makes the key exportable and bit 2 makes it ask its user, so 3 does both. Values outside
  // 0 to 3 are not masked but replaced by 1: 7 has both bits set, yet its key is exportable and
  // asks nothing.
  struct Case {
    int32_t genKeyFlags;
    bool exportable;
    bool userProtected;
  } cases[] = {
      {0, false, false}, {1, true, false}, {7, true, false},
      {-1, true, false}, {2, false, true}, {3, true, true},
  };
  // Containers pile up in the one data root, so the names already met are kept in order to
  // recognise the new one.
  std::vector<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.genKeyFlags);
    // A user-protected key asks once, when it signs its request (the weak-key
    // screen reads it without asking); a new answer file for each case.
    const std::string answers =
        (root() / ("answers" + std::to_string(c.genKeyFlags) + ".txt")).string();
    // For keys that are not protected the script is empty, so an unexpected question would find no
    // answer and make the request fail.
    std::ofstream(answers) << (c.userProtected ? "dialog key-use\nexpect-text 301 簽章(Sign)\nok\n"
                                               : "");
    test::ScopedEnv script("FWCAPI_DIALOGS", ("script:" + answers).c_str());
    ASSERT_NE(Request("flags", 1024, c.genKeyFlags), "");
    // The engine keeps the replaced value, not the one passed in: after 7 or -1 it holds 1.
    EXPECT_EQ(engine_.state().csp.genKeyFlags,
              c.genKeyFlags == 7 || c.genKeyFlags == -1 ? 1 : c.genKeyFlags);
    std::vector<plat::KeyContainerInfo> containers;
    ASSERT_TRUE(plat::ListKeyContainers(&containers));
    // The container of the request just made is the one not seen before.
    const plat::KeyContainerInfo* fresh = nullptr;
    for (const auto& info : containers) {
      if (std::find(seen.begin(), seen.end(), info.name) == seen.end()) fresh = &info;
    }
    ASSERT_NE(fresh, nullptr);
    seen.push_back(fresh->name);
    // A single request makes one key in its container, so the exchange slot is filled and no
    // signature key is made beside it.
    ASSERT_EQ(fresh->keys.size(), 1u);
    EXPECT_EQ(fresh->keys[0].keySpec, 1u);
    EXPECT_EQ(fresh->keys[0].bits, 1024u);
    EXPECT_EQ(fresh->keys[0].exportable, c.exportable);
    EXPECT_EQ(fresh->keys[0].userProtected, c.userProtected);
  }
}

// Each refusal is tried with both the single and the pair operation, and afterwards no request,
// key container or record may exist. The rows share one data root, so anything left behind by one
// would also show in the next.
TEST_F(EnrollTest, RefusalsGenerateNothing) {
  struct Case {
    const char* what;
    std::string cn;
    int32_t bits;
    bool readOnlyRegistry;
    bool protectedMode;
    int32_t want;
  } cases[] = {
      {"key length 3072", "x", 3072, false, false, 5301},
      {"key length 512", "x", 512, false, false, 5301},
      {"empty common name", "", 1024, false, false, 5005},
      {"protected mode", "x", 1024, false, true, 1500},
      {"registry not writable", "x", 1024, true, false, 5906},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapiEngine e;
    e.state().protectedMode = c.protectedMode;
    // Makes database writes fail while reads go on, which stands for a registry that cannot be
    // written.
    if (c.readOnlyRegistry) plat::Database::FailWritesForTesting(8 /* SQLITE_READONLY */);
    EXPECT_EQ(Call(e.CreatePKCS10(Arg(c.cn), c.bits, 1)), "");
    EXPECT_EQ(e.GetErrorCode(), c.want);
    EXPECT_EQ(e.CreatePKCS10Pair(Arg(c.cn), c.bits, 1), c.want);
    // Switched off right after the two calls, so that the checks below and the next row work on a
    // normal database.
    plat::Database::FailWritesForTesting(0);
    EXPECT_EQ(Call(e.GetCsrForSign()), "");
    EXPECT_EQ(Call(e.GetCsrForEncrypt()), "");
    std::vector<plat::KeyContainerInfo> containers;
    ASSERT_TRUE(plat::ListKeyContainers(&containers));
    EXPECT_TRUE(containers.empty());
    EXPECT_TRUE(Records().empty());
  }
  CapiEngine e;
  EXPECT_EQ(Call(e.CreatePKCS10(Arg("x"), 3072, 1)), "");
  // The engine itself refused the length, so there is no system cause to report.
  EXPECT_EQ(e.GetCapiErrorCode(), 0);
  // The refused 3072 is not kept; the engine's key length reads 2048 afterwards.
  EXPECT_EQ(e.state().csp.keyBits, 2048);
}

// CreatePKCS10Pair returns the error code and leaves both requests to the getters. The two must
// differ, since each has its own key and its own record.
TEST_F(EnrollTest, PairGivesASignatureAndAnExchangeRequest) {
  ASSERT_EQ(engine_.CreatePKCS10Pair(Arg("Pair Holder"), 1024, 1), 0);
  const std::string sign = Call(engine_.GetCsrForSign());
  const std::string encrypt = Call(engine_.GetCsrForEncrypt());
  ASSERT_NE(sign, "");
  ASSERT_NE(encrypt, "");
  EXPECT_NE(sign, encrypt);
  for (const std::string& csr : {sign, encrypt}) {
    EXPECT_NE(OpenSslReq(csr, "-verify -subject").find("subject=CN=Pair Holder"),
              std::string::npos);
  }
  const std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 2u);
  std::vector<uint8_t> specs;
  // The first of the four bytes is enough, because the low byte comes first and the values are 1
  // or 2.
  for (const auto& r : records) specs.push_back(RecordValue(r, "KeySpec")[0]);
  // Records carry random names, so either of the pair may be enumerated first; sorting makes the
  // comparison independent of that.
  std::sort(specs.begin(), specs.end());
  EXPECT_EQ(specs, (std::vector<uint8_t>{1, 2}));
  // Both records carry the same time, even if making the second key takes longer than a second.
  EXPECT_EQ(RecordValue(records[0], "DateTime"), RecordValue(records[1], "DateTime"));
  EXPECT_EQ(RecordValue(records[0], "CommonName"), RecordValue(records[1], "CommonName"));
  // The pair uses key spec 2 for its signature key, but the engine must be back at 1 afterwards.
  EXPECT_EQ(engine_.state().csp.keySpec, 1u);

  // A single request after a pair must also clear the encryption request, or the getter would hand
  // out one that belongs to the earlier pair.
  ASSERT_NE(Request("single"), "");
  EXPECT_EQ(Call(engine_.GetCsrForEncrypt()), "");
}

// A card's key never leaves the card, so the screen reads its public half;
// counting the unreadable private half as weak would end every card
// enrolment in 1501 after 20 keys.
TEST_F(EnrollTest, CardKeyIsMadeOnTheTokenAndScreenedByItsPublicHalf) {
  // The order of these three matters: they are destroyed in reverse, so the PIN script goes first,
  // then the token, then the folder that the token lives in.
  test::TempDir hsm;
  test::SoftToken token(hsm.path());
  ScopedTestPin pin;
  ASSERT_EQ(engine_.SetProviderName(Arg(kCard)), 0);
  const std::string csr = Request("card");
  ASSERT_NE(csr, "") << engine_.GetErrorCode() << " " << engine_.GetCapiErrorCode();
  EXPECT_EQ(engine_.GetErrorCode(), 0);
  EXPECT_NE(OpenSslReq(csr, "-verify").find("verify OK"), std::string::npos);
  // One key, made on the token under the record's container name.
  const std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 1u);
  std::string objects;
  ASSERT_EQ(token.Tool("--list-objects --type privkey", &objects), 0);
  // The token lists the key under the name of the record, which ties the two together.
  EXPECT_NE(objects.find(records[0]), std::string::npos) << objects;
  std::vector<plat::KeyContainerInfo> containers;
  ASSERT_TRUE(plat::ListKeyContainers(&containers));
  EXPECT_TRUE(containers.empty());  // nothing in the software key storage

  // A pair works on the card too and adds two records to the one above. The PIN script has a
  // single answer, so these calls must not ask for it again.
  EXPECT_EQ(engine_.CreatePKCS10Pair(Arg("card"), 1024, 1), 0);
  EXPECT_EQ(Records().size(), 3u);
}

// --- Acceptance.

class AcceptTest : public EnrollTest {
 protected:
  // No dialog can be shown unless a test answers: every new root is declined.
  test::ScopedEnv dialogs_{"FWCAPI_DIALOGS", "none"};
  // Made anew for each test, as the fixture is. Tests also use its directory for the files they
  // hand to openssl.
  test::TestCa ca_;
};

// WorkingKey signs with the certificate's private key, found through its
// key-provider information, and checks the signature with OpenSSL.
void ExpectWorkingKey(const plat::CertContext& cert) {
  // A fatal assertion in this helper returns from the helper only; the calling test goes on with
  // its next line.
  plat::HCryptProv prov = 0;
  uint32_t keySpec = 0;
  bool callerFree = false;
  // The compare flag makes the call fail when the container's key does not match the certificate,
  // so a binding to the wrong key is caught before anything is signed.
  ASSERT_TRUE(plat::CryptAcquireCertificatePrivateKey(cert, plat::kCryptAcquireCompareKeyFlag,
                                                      &prov, &keySpec, &callerFree))
      << std::hex << plat::GetLastError();
  // The handle is the caller's to release only when callerFree is set. Otherwise a zero is wrapped
  // and nothing is released here.
  plat::ProvHandle owned(callerFree ? prov : 0);
  plat::HashHandle hash;
  ASSERT_TRUE(plat::CryptCreateHash(prov, crypt::kCalgSha1, 0, 0, hash.out()));
  const std::string data = "order 42";
  ASSERT_TRUE(plat::CryptHashData(hash.get(), reinterpret_cast<const uint8_t*>(data.data()),
                                  static_cast<uint32_t>(data.size())));
  uint32_t len = 0;
  // Asks for the length first, without a buffer; the call below makes the signature.
  ASSERT_TRUE(plat::CryptSignHash(hash.get(), keySpec, nullptr, 0, nullptr, &len));
  std::vector<uint8_t> sig(len);
  ASSERT_TRUE(plat::CryptSignHash(hash.get(), keySpec, nullptr, 0, sig.data(), &len));
  // CryptoAPI gives an RSA signature with its lowest byte first and OpenSSL expects the highest
  // first; without the reversal a good signature would not verify.
  std::reverse(sig.begin(), sig.end());
  // A separate pointer, because d2i_X509 moves it past the bytes it has read.
  const unsigned char* p = cert.encoded().data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.encoded().size()));
  ASSERT_NE(x, nullptr);
  // Borrowed from the certificate: it is not freed here, and x has to live until the verification
  // is done.
  EVP_PKEY* pub = X509_get0_pubkey(x);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, pub), 1);
  EXPECT_EQ(EVP_DigestVerify(md, sig.data(), sig.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()),
            1);
  EVP_MD_CTX_free(md);
  X509_free(x);
}

// Wraps the Base64 at 64 characters, so 100 characters give lines of 64 and 36. The line ending is
// a parameter so that a reply with CR LF can be made.
std::string Pem(const std::vector<uint8_t>& der, const char* label, const char* eol) {
  const std::string b64 = test::ToBase64(der);
  std::string out = std::string("-----BEGIN ") + label + "-----" + eol;
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + eol;
  return out + "-----END " + label + "-----" + eol;
}

TEST_F(AcceptTest, EveryReplyFormInstallsTheCertificateWithAWorkingKey) {
  // The root of the first two replies is declined (no dialog can be shown)
  // and the acceptance goes on without it.
  struct Case {
    const char* what;
    // A function and not a text, because the user's certificate can be issued only once the loop
    // has made the request it answers.
    std::function<std::string(const std::vector<uint8_t>& user)> reply;
    // 1 when the reply carries the intermediate, 0 for a bare certificate; a declined root does
    // not end up in this store either.
    size_t cas;  // certificates then in CA
  };
  const Case cases[] = {
      {"certs-only PKCS#7: root, intermediate, user",
       [&](const auto& user) {
         return test::ToBase64(ca_.CertsOnly({ca_.root(), ca_.intermediate(), user}));
       },
       1},
      {"certs-only PKCS#7, user first",
       [&](const auto& user) {
         return test::ToBase64(ca_.CertsOnly({user, ca_.intermediate(), ca_.root()}));
       },
       1},
      {"certs-only PKCS#7 as PEM from OpenSSL",
       [&](const auto& user) {
         const auto pem = ca_.CertsOnly({ca_.intermediate(), user}, true);
         return std::string(pem.begin(), pem.end());
       },
       1},
      {"bare certificate, Base64 without armour",
       [](const auto& user) { return test::ToBase64(user); }, 0},
      {"bare certificate, PEM with CR LF",
       [](const auto& user) { return Pem(user, "CERTIFICATE", "\r\n"); }, 0},
      {"bare certificate, Base64 broken into lines without armour",
       [](const auto& user) {
         std::string b64 = test::ToBase64(user), out;
         // Lines of 76 characters, unlike the 64 of the PEM form, and no BEGIN or END line to
         // recognise the text by.
         for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\n";
         return out;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;  // a fresh user for each form
    test::ScopedEnv env("FWCAPI_HOME", root.str().c_str());
    // Databases opened under the previous home are closed, so that the engine opens new ones under
    // this one.
    plat::Database::CloseAllForTesting();
    CapiEngine e;
    const std::string csr = Call(e.CreatePKCS10(Arg("Wang Da-ming"), 1024, 0));
    ASSERT_NE(csr, "");
    const std::vector<uint8_t> user = ca_.Issue(csr);
    EXPECT_EQ(e.AcceptPKCS7(Arg(c.reply(user))), 0) << std::hex << e.GetCapiErrorCode();
    EXPECT_TRUE(Store("ROOT").empty());
    EXPECT_EQ(Store("CA").size(), c.cas);
    const std::vector<plat::CertContext> my = Store("MY");
    ASSERT_EQ(my.size(), 1u);
    EXPECT_EQ(my[0].encoded(), user);
    std::u16string friendly;
    ASSERT_TRUE(my[0].GetFriendlyName(&friendly));
    // The friendly name is the common name given to the request, though the caller of AcceptPKCS7
    // passes nothing but the reply.
    EXPECT_EQ(friendly, u"Wang Da-ming");
    plat::KeyProvInfo info;
    ASSERT_TRUE(my[0].GetKeyProvInfo(&info));
    // The certificate points to the very container that the pending record names.
    EXPECT_EQ(plat::ToAnsi(info.containerName), Records().at(0));
    EXPECT_EQ(info.keySpec, 1u);
    ExpectWorkingKey(my[0]);
    // The record stays: the same reply installs again (another copy in MY).
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(e.AcceptPKCS7(Arg(c.reply(user))), 0);
    EXPECT_EQ(Store("MY").size(), 2u);
    // Closed again before the temporary directory of this round is removed at the end of the
    // block.
    plat::Database::CloseAllForTesting();
  }
}

// The same reply is accepted four times. It succeeds each time, whether or not the root is let in,
// so a declined root does not fail the acceptance.
TEST_F(AcceptTest, RootJoinsTheStoreOnlyWhenTheUserSaysYes) {
  const std::vector<uint8_t> user = ca_.Issue(Request("Root Asker"));
  const std::string reply = test::ToBase64(ca_.CertsOnly({ca_.root(), ca_.intermediate(), user}));
  std::array<uint8_t, 20> sha1{};
  ASSERT_TRUE(plat::CertContext::FromEncoded(ca_.root()).GetSha1Hash(&sha1));
  std::string thumbprint;
  for (uint8_t b : sha1) {
    // Two digits and the terminating zero.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    thumbprint += hex;
  }
  // No, the close box, then Yes; the dialog shows what is to be trusted.
  const std::string answers = (ca_.dir() + "/answers.txt");
  // The third answer names the dialog and its button by number and also checks the thumbprint,
  // computed above from the root's own bytes.
  std::ofstream(answers) << "dialog root-confirm\nexpect-text 301 CN=Enrol Test Root\ncancel\n"
                         << "dialog root-confirm\nclose\n"
                         << "dialog 208\nexpect-text 302 CN=Enrol Test Root\nexpect-text 305 "
                         << thumbprint << "\nclick 1\n";
  test::ScopedEnv script("FWCAPI_DIALOGS", ("script:" + answers).c_str());
  // The root count expected after each answer: none after the first two, one after the Yes.
  for (size_t roots : {0u, 0u, 1u}) {
    EXPECT_EQ(engine_.AcceptPKCS7(Arg(reply)), 0);
    EXPECT_EQ(Store("ROOT").size(), roots);
  }
  // A root already there is not asked about again (the answers are used up).
  EXPECT_EQ(engine_.AcceptPKCS7(Arg(reply)), 0);
  EXPECT_EQ(Store("ROOT").size(), 1u);
  EXPECT_EQ(Store("CA").size(), 1u);
  // Each acceptance adds a copy of the user's certificate, while the intermediate in CA stays
  // single.
  EXPECT_EQ(Store("MY").size(), 4u);
}

TEST_F(AcceptTest, InstalledCertificateSignsAndOpenSslVerifies) {
  const std::vector<uint8_t> user = ca_.Issue(Request("陳大文", 2048, 0));
  // The reply leaves out the root, so no question about trusting one can come up.
  ASSERT_EQ(engine_.AcceptPKCS7(Arg(test::ToBase64(ca_.CertsOnly({ca_.intermediate(), user})))), 0);
  ASSERT_EQ(engine_.SelectSigner(Arg("S_CN=陳大文"), 0x100, 0), 0);
  const std::string sig = Call(engine_.SignPkcs7(Arg("buy 1000 shares of 2330"), 0));
  ASSERT_EQ(engine_.GetErrorCode(), 0) << engine_.GetCapiErrorCode();
  test::WriteFileBytes(ca_.dir() + "/sig.der", test::FromBase64(sig));
  ca_.Run("x509 -inform DER -in root.der -out trusted.pem");
  // Appends to the file that the command above created, so the two must run in this order. With
  // both authorities in it, openssl can build the chain from the signer up to the root.
  ca_.Run("x509 -inform DER -in inter.der >> trusted.pem");
  const std::string out =
      ca_.Run("cms -verify -inform DER -in sig.der -CAfile trusted.pem -out /dev/null");
  EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
}

// The engine's own key spec is back at 1 once a pair is made, so the 2 expected below has to come
// from finding the matching key and not from the current setting.
TEST_F(AcceptTest, SignatureKeyOfAPairIsBound) {
  ASSERT_EQ(engine_.CreatePKCS10Pair(Arg("Pair"), 1024, 1), 0);
  const std::vector<uint8_t> user = ca_.Issue(Call(engine_.GetCsrForSign()));
  ASSERT_EQ(engine_.AcceptPKCS7(Arg(test::ToBase64(user))), 0);
  const std::vector<plat::CertContext> my = Store("MY");
  ASSERT_EQ(my.size(), 1u);
  plat::KeyProvInfo info;
  ASSERT_TRUE(my[0].GetKeyProvInfo(&info));
  EXPECT_EQ(info.keySpec, 2u);
  EXPECT_EQ(info.provName, u"Microsoft Enhanced Cryptographic Provider v1.0");
  ExpectWorkingKey(my[0]);
}

TEST_F(AcceptTest, RepliesThatInstallNoEndCertificate) {
  // A key from another machine: no record has it.
  EXPECT_EQ(engine_.AcceptPKCS7(Arg(test::ToBase64(ca_.intermediate()))), 5906);  // no records yet
  ASSERT_NE(Request("mine"), "");
  test::TempDir other;
  // The key is made by openssl in its own folder, so neither the records nor the key containers
  // know it.
  ca_.Run("req -new -newkey rsa:1024 -nodes -keyout " + other.str() + "/k.pem -subj /CN=other " +
          "-outform DER -out " + other.str() + "/o.der");
  const std::vector<uint8_t> foreign =
      ca_.Issue(test::ToBase64(test::ReadFileBytes(other.str() + "/o.der")));

  // A message whose certificate set also holds an element that is no
  // certificate: it is skipped.
  const std::vector<uint8_t> good = ca_.CertsOnly({ca_.intermediate(), foreign});
  // The codes follow how far a reply gets: 5008 when the text does not decode, 5040 when the bytes
  // are no certificate or message, 5060 when there are just authorities or nothing, 5010 when a
  // user's certificate fits no record.
  struct Case {
    const char* what;
    std::string reply;
    int32_t want;
  } cases[] = {
      {"foreign key", test::ToBase64(ca_.CertsOnly({ca_.root(), foreign})), 5010},
      {"authorities only", test::ToBase64(ca_.CertsOnly({ca_.root(), ca_.intermediate()})), 5060},
      {"empty message", test::ToBase64(ca_.CertsOnly({})), 5060},
      {"not Base64 at all", "----", 5008},
      {"bytes that are no certificate", test::ToBase64({0x30, 0x03, 0x02, 0x01, 0x05}), 5040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(engine_.AcceptPKCS7(Arg(c.reply)), c.want);
    // The engine and stores are shared by the rows, so no refused reply may leave anything in MY.
    EXPECT_TRUE(Store("MY").empty());
  }
  // The authority certificates of the refused replies stay installed (the
  // root was declined).
  EXPECT_TRUE(Store("ROOT").empty());
  EXPECT_EQ(Store("CA").size(), 1u);
  EXPECT_EQ(engine_.AcceptPKCS7(Arg("")), 5005);
  engine_.state().protectedMode = true;
  // This reply is not empty, so it passes the argument check that gave 5005 above and is stopped
  // by protected mode.
  EXPECT_EQ(engine_.AcceptPKCS7(Arg(test::ToBase64(good))), 1500);
}

TEST_F(AcceptTest, UndecodableCertificateInTheMessageIsSkipped) {
  const std::string csr = Request("skip");
  const std::vector<uint8_t> user = ca_.Issue(csr);
  // Certificates set by hand: a SEQUENCE that is no certificate, then the
  // user's certificate.
  std::vector<uint8_t> set = {0x30, 0x03, 0x02, 0x01, 0x07};
  set.insert(set.end(), user.begin(), user.end());
  // Writes the length in the form 0x82 plus two bytes, high byte first: 1000 bytes give 82 03 E8.
  // Content must therefore stay below 65536 bytes; the four reserved bytes are the tag and these
  // three.
  auto tlv = [](uint8_t tag, const std::vector<uint8_t>& content) {
    std::vector<uint8_t> out;
    out.reserve(4 + content.size());
    out.push_back(tag);
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(content.size() >> 8));
    out.push_back(static_cast<uint8_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  std::vector<uint8_t> sd = {0x02, 0x01, 0x01, 0x31, 0x00, 0x30, 0x0B, 0x06, 0x09,
                             0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
  // The certificates field has the context tag 0 and directly holds the elements, without a SET
  // tag of its own.
  const std::vector<uint8_t> certs = tlv(0xA0, set);
  sd.insert(sd.end(), certs.begin(), certs.end());
  // An empty set of signers closes the structure, as the message carries certificates only.
  sd.insert(sd.end(), {0x31, 0x00});
  std::vector<uint8_t> info = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
  const std::vector<uint8_t> content = tlv(0xA0, tlv(0x30, sd));
  info.insert(info.end(), content.begin(), content.end());
  EXPECT_EQ(engine_.AcceptPKCS7(Arg(test::ToBase64(tlv(0x30, info)))), 0);
  EXPECT_EQ(Store("MY").size(), 1u);
}

// Enrolment onto a token, directly through its module and through p11-kit's
// proxy.
class CardAcceptTest : public AcceptTest,
                       public ::testing::WithParamInterface<test::SoftToken::Via> {};

TEST_P(CardAcceptTest, CardKeepsTheIssuedCertificateBesideItsKey) {
  test::TempDir hsm;
  test::SoftToken token(hsm.path(), GetParam());
  ScopedTestPin pin;
  ASSERT_EQ(engine_.SetProviderName(Arg(kCard)), 0);
  const std::string csr = Request("Card");
  ASSERT_NE(csr, "");
  EXPECT_NE(OpenSslReq(csr, "-verify").find("verify OK"), std::string::npos);
  const std::vector<uint8_t> user = ca_.Issue(csr);
  ASSERT_EQ(engine_.AcceptPKCS7(Arg(test::ToBase64(user))), 0) << engine_.GetCapiErrorCode();
  // The issued certificate is on the token beside its key...
  const std::string container = Records()[0];
  plat::ProvHandle prov;
  ASSERT_TRUE(plat::CryptAcquireContext(prov.out(), container.c_str(), kCard, 1, 0));
  plat::KeyHandle key;
  ASSERT_TRUE(plat::CryptGetUserKey(prov.get(), crypt::kAtKeyExchange, key.out()));
  uint32_t len = 0;
  // Asks the token's key for its certificate, first for the length and then for the bytes, so the
  // check below does not depend on the copy in MY.
  ASSERT_TRUE(plat::CryptGetKeyParam(key.get(), crypt::kKpCertificate, nullptr, &len));
  std::vector<uint8_t> onCard(len);
  ASSERT_TRUE(plat::CryptGetKeyParam(key.get(), crypt::kKpCertificate, onCard.data(), &len));
  EXPECT_EQ(onCard, user);
  // ... and in "MY", bound to the token key, which signs.
  const std::vector<plat::CertContext> my = Store("MY");
  ASSERT_EQ(my.size(), 1u);
  ExpectWorkingKey(my[0]);

  // Without its token the certificate stays in "MY" (it is the store's
  // own), but the card is not ready to sign.
  token.RemoveFolder();
  std::filesystem::create_directories(hsm.path() / "tokens");  // the reader stays, empty
  // Drops what the module layer holds from the token that is now gone, so the next use looks at
  // the empty reader.
  plat::Pkcs11ResetForTesting();
  // A new engine, so neither the provider nor a signer chosen earlier carries over. Selecting
  // still works, because the certificate is in MY; the missing card shows only when the key is
  // needed for signing.
  CapiEngine e;
  ASSERT_EQ(e.SelectSigner(Arg(""), 0x102, 0), 0);
  EXPECT_EQ(Call(e.SignPkcs1(Arg("order"), 0)), "");
  EXPECT_EQ(e.GetErrorCode(), 5225);
}

INSTANTIATE_TEST_SUITE_P(Modules, CardAcceptTest,
                         ::testing::Values(test::SoftToken::Via::kModule,
                                           test::SoftToken::Via::kProxy),
                         test::ViaName);

}  // namespace
}  // namespace fw
