// Key containers and RSA keys of the provider layer.
#include "platform/crypt/crypt_prov.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_key.h"
#include "platform/crypt/providers.h"
#include "support/test_env.h"

namespace fw::plat {
namespace {

// Takes the provider layer through its working order: acquire a context on a container, make or
// import a key there, then export, sign or list. NewContainer and Export serve most tests, and
// failures are checked by the return value together with GetLastError. Tests about stored state
// drop their handles and close the databases, so that the next call has to read from storage.
// Signatures are also checked by OpenSSL with a key rebuilt by PublicFromBlob, which would show an
// error that signing and verifying had in common.
constexpr const char* kEnhanced = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr const char* kStrong = "Microsoft Strong Cryptographic Provider";
constexpr const char* kAes = "Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr const char* kDss = "Microsoft Base DSS Cryptographic Provider";
// Key generation takes the modulus length in the upper 16 bits of its flags, so permission flags
// can be or-ed into the lower ones.
constexpr uint32_t k1024 = 1024u << 16;

class CryptProvTest : public test::DataRootTest {
 protected:
  // Prompts set by the tests refer to their local variables, so the process-wide hook is cleared
  // before another test could call it.
  ~CryptProvTest() override {
    SetKeyUsePrompt(nullptr);
    Database::CloseAllForTesting();
  }

  // Creates a container and returns its context.
  ProvHandle NewContainer(const char* name, const char* provider = kEnhanced,
                          uint32_t type = crypt::kProvRsaFull) {
    ProvHandle prov;
    // A new key set is refused when the container exists, so a test can use a name once. EXPECT is
    // used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(CryptAcquireContext(prov.out(), name, provider, type, crypt::kCryptNewKeyset))
        << std::hex << GetLastError();
    return prov;
  }

  // Asks for the size, then fills. A refusal in either call gives an empty vector and leaves its
  // error for GetLastError.
  static std::vector<uint8_t> Export(HCryptKey key, uint8_t type) {
    uint32_t len = 0;
    if (!CryptExportKey(key, 0, type, 0, nullptr, &len)) return {};
    std::vector<uint8_t> blob(len);
    if (!CryptExportKey(key, 0, type, 0, blob.data(), &len)) return {};
    blob.resize(len);
    return blob;
  }

  static uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is made unsigned before the shift, since 0x80 or more shifted by 24 would not
    // fit an int. The bytes 01 00 01 00 give 65537.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }

  static std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

// The public key of a PUBLICKEYBLOB as an OpenSSL key, to check signatures
// with a verifier other than ours.
EVP_PKEY* PublicFromBlob(const std::vector<uint8_t>& blob) {
  // After the 8-byte header come the magic at 8, the bit length at 12, the exponent at 16 and the
  // modulus at 20. For 1024 bits the modulus is 128 bytes, least significant first.
  uint32_t bits = blob[12] | blob[13] << 8 | blob[14] << 16;
  BIGNUM* n = BN_lebin2bn(blob.data() + 20, static_cast<int>(bits / 8), nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, blob[16] | blob[17] << 8 | blob[18] << 16);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  // The builder refers to the two numbers until this call, so they can be freed only after it.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  // The caller owns the key and frees it; it is null when OpenSSL does not accept the numbers.
  return pkey;
}

TEST_F(CryptProvTest, ProvidersAreEnumeratedWithTheirTypes) {
  std::vector<std::pair<std::string, uint32_t>> seen;
  std::string name;
  uint32_t type = 0;
  for (uint32_t i = 0; EnumProviders(i, 256, &name, &type); ++i) seen.emplace_back(name, type);
  // The loop ends on any failure, so this check tells the end of the list from another error.
  EXPECT_EQ(GetLastError(), err::kNoMoreItems);
  const std::pair<std::string, uint32_t> wanted[] = {
      {"Microsoft Base Cryptographic Provider v1.0", 1},
      {kStrong, 1},
      {kEnhanced, 1},
      {kAes, 24},
      {kDss, 3},
  };
  // Looks for these five wherever they stand; further providers or another order do not fail the
  // test.
  for (const auto& w : wanted) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), w), seen.end()) << w.first;
  }
}

TEST_F(CryptProvTest, AcquireOpensCreatesAndDeletesWithThePlatformCodes) {
  struct Case {
    const char* what;
    const char* container;
    const char* provider;
    uint32_t type;
    uint32_t flags;
    uint32_t error;  // 0: succeeds
  };
  // The rows run in order on the same storage, and each depends on what earlier rows left: "c1" is
  // missing, then created, opened under several providers, and at last deleted. A row moved or put
  // in between can change the codes of those after it. The unknown provider differs from a known
  // one by a trailing space alone, so names must match exactly.
  const Case cases[] = {
      {"open missing", "c1", kEnhanced, 1, 0, err::kNteBadKeyset},
      {"create", "c1", kEnhanced, 1, crypt::kCryptNewKeyset, 0},
      {"create again", "c1", kEnhanced, 1, crypt::kCryptNewKeyset, err::kNteExists},
      {"open", "c1", kEnhanced, 1, 0, 0},
      {"other letter case", "C1", kEnhanced, 1, 0, 0},
      {"same storage, Strong", "c1", kStrong, 1, 0, 0},
      {"same storage, AES type 24", "c1", kAes, 24, 0, 0},
      {"another storage", "c1", kDss, 3, 0, err::kNteBadKeyset},
      {"unknown provider", "c1", "Microsoft Enhanced Cryptographic Provider v1.0 ", 1, 0,
       err::kNteKeysetNotDef},
      {"provider of another type", "c1", kAes, 1, 0, err::kNteProvTypeNoMatch},
      {"type 0", "c1", nullptr, 0, 0, err::kNteBadProvType},
      {"type without providers", "c1", nullptr, 5, 0, err::kNteProvTypeNotDef},
      {"default provider of type 1", "c1", nullptr, 1, 0, 0},
      {"new and delete together", "c1", kEnhanced, 1,
       crypt::kCryptNewKeyset | crypt::kCryptDeleteKeyset, err::kNteBadFlags},
      {"machine key set is apart", "c1", kEnhanced, 1, crypt::kCryptMachineKeyset,
       err::kNteBadKeyset},
      {"delete", "c1", kEnhanced, 1, crypt::kCryptDeleteKeyset, 0},
      {"delete again", "c1", kEnhanced, 1, crypt::kCryptDeleteKeyset, err::kNteBadKeyset},
      {"open deleted", "c1", kEnhanced, 1, 0, err::kNteBadKeyset},
  };
  for (const Case& c : cases) {
    HCryptProv h = 0;
    bool ok = CryptAcquireContext(&h, c.container, c.provider, c.type, c.flags);
    if (c.error == 0) {
      EXPECT_TRUE(ok) << c.what << std::hex << " got 0x" << GetLastError();
      if ((c.flags & crypt::kCryptDeleteKeyset) != 0) {
        // Deleting succeeds without giving out a context, so there is nothing to release.
        EXPECT_EQ(h, 0u) << c.what;
      } else {
        EXPECT_NE(h, 0u) << c.what;
      }
    } else {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(GetLastError(), c.error) << c.what << std::hex << " got 0x" << GetLastError();
      EXPECT_EQ(h, 0u) << c.what;
    }
    // Contexts are released row by row, so none from an earlier row is open when the container is
    // deleted.
    if (h != 0) {
      EXPECT_TRUE(CryptReleaseContext(h, 0));
    }
  }
}

TEST_F(CryptProvTest, NoContainerNameMeansTheUsersDefaultContainer) {
  ProvHandle created = NewContainer(nullptr);
  uint32_t len = 0;
  ASSERT_TRUE(CryptGetProvParam(created.get(), crypt::kPpContainer, nullptr, &len));
  std::string name(len, '\0');
  ASSERT_TRUE(CryptGetProvParam(created.get(), crypt::kPpContainer,
                                reinterpret_cast<uint8_t*>(name.data()), &len));
  // Comparing through c_str() stops at the first zero byte, so a terminator counted in len does no
  // harm.
  EXPECT_EQ(name.c_str(), DefaultContainerName());
  ProvHandle byName;
  EXPECT_TRUE(CryptAcquireContext(byName.out(), DefaultContainerName().c_str(), kEnhanced, 1, 0));
}

TEST_F(CryptProvTest, ReleasingTakesOneReferenceEach) {
  // release() takes the handle out of its wrapper, which would otherwise release it once more at
  // the end of the test.
  HCryptProv h = NewContainer("refs").release();
  ASSERT_TRUE(CryptContextAddRef(h));
  EXPECT_TRUE(CryptReleaseContext(h, 0));
  EXPECT_TRUE(CryptReleaseContext(h, 0));
  // Acquiring and CryptContextAddRef gave two references and both are used up, so the handle is
  // now unknown.
  EXPECT_FALSE(CryptReleaseContext(h, 0));
  EXPECT_EQ(GetLastError(), err::kNteBadUid);
}

TEST_F(CryptProvTest, ReadOnlyStorageRefusesEveryWriteWithNtePerm) {
  ProvHandle prov = NewContainer("kept");
  KeyHandle key;
  ASSERT_TRUE(CryptGenKey(prov.get(), crypt::kAtKeyExchange, k1024, key.out()));
  prov.reset();
  // The container and key are made while writing is still possible. Closing the databases then
  // makes the next access open them under the read-only setting.
  Database::CloseAllForTesting();
  test::ScopedEnv readOnly("FWCAPI_STORAGE_READONLY", "1");

  HCryptProv h = 0;
  EXPECT_FALSE(CryptAcquireContext(&h, "new", kEnhanced, 1, crypt::kCryptNewKeyset));
  EXPECT_EQ(GetLastError(), err::kNtePerm);
  EXPECT_FALSE(CryptAcquireContext(&h, "kept", kEnhanced, 1, crypt::kCryptDeleteKeyset));
  EXPECT_EQ(GetLastError(), err::kNtePerm);
  // Reading still works.
  ASSERT_TRUE(CryptAcquireContext(prov.out(), "kept", kEnhanced, 1, 0));
  KeyHandle user;
  EXPECT_TRUE(CryptGetUserKey(prov.get(), crypt::kAtKeyExchange, user.out()));
  // A missing signature key would have to be stored, so making one is refused although the
  // container itself opens.
  EXPECT_FALSE(CryptGenKey(prov.get(), crypt::kAtSignature, k1024, key.out()));
  EXPECT_EQ(GetLastError(), err::kNtePerm);
  Database::CloseAllForTesting();
}

TEST_F(CryptProvTest, GeneratedKeyBlobsHaveThePlatformLayout) {
  ProvHandle prov = NewContainer("blobs");
  KeyHandle key;
  ASSERT_TRUE(CryptGenKey(prov.get(), crypt::kAtSignature, (2048u << 16) | crypt::kCryptExportable,
                          key.out()));
  std::vector<uint8_t> pub = Export(key.get(), crypt::kPublicKeyBlob);
  std::vector<uint8_t> priv = Export(key.get(), crypt::kPrivateKeyBlob);
  // The public blob is 276 bytes: header 8, key description 12, modulus 256.
  ASSERT_EQ(pub.size(), 8u + 12 + 256);
  // After the public part come five values of half the modulus length, namely two primes, two
  // exponents and a coefficient, and then the private exponent in full length: 276 + 640 + 256 =
  // 1172.
  ASSERT_EQ(priv.size(), 8u + 12 + 256 + 5 * 128 + 256);
  EXPECT_EQ(pub[0], crypt::kPublicKeyBlob);
  EXPECT_EQ(pub[1], 2);
  EXPECT_EQ(Le32(pub, 4), crypt::kCalgRsaSign);
  EXPECT_EQ(Le32(pub, 8), crypt::kRsa1Magic);
  EXPECT_EQ(Le32(pub, 12), 2048u);
  EXPECT_EQ(Le32(pub, 16), 65537u);
  EXPECT_EQ(priv[0], crypt::kPrivateKeyBlob);
  EXPECT_EQ(Le32(priv, 8), crypt::kRsa2Magic);
  // From byte 20 the private blob repeats the modulus, so both blobs must describe the same key.
  EXPECT_TRUE(std::equal(pub.begin() + 20, pub.end(), priv.begin() + 20));
  // prime1 * prime2 = modulus, all little-endian.
  BIGNUM* n = BN_lebin2bn(priv.data() + 20, 256, nullptr);
  // The first prime follows the modulus at 20 + 256 = 276, the second 128 bytes later at 404.
  BIGNUM* p = BN_lebin2bn(priv.data() + 276, 128, nullptr);
  BIGNUM* q = BN_lebin2bn(priv.data() + 404, 128, nullptr);
  BN_CTX* bctx = BN_CTX_new();
  BIGNUM* pq = BN_new();
  BN_mul(pq, p, q, bctx);
  EXPECT_EQ(BN_cmp(pq, n), 0);
  BN_free(n);
  BN_free(p);
  BN_free(q);
  BN_free(pq);
  BN_CTX_free(bctx);
  uint32_t bits = 0, len = 4;
  ASSERT_TRUE(
      CryptGetKeyParam(key.get(), crypt::kKpKeyLen, reinterpret_cast<uint8_t*>(&bits), &len));
  EXPECT_EQ(bits, 2048u);
}

TEST_F(CryptProvTest, ModulusLengthComesFromTheUpperFlagBits) {
  ProvHandle prov = NewContainer("lengths");
  const struct {
    uint32_t bits;
    bool ok;
  } cases[] = {{0, true}, {512, true}, {1536, true}, {513, false}, {256, false}, {20000, false}};
  // 0 selects the default of 1024 bits. The refused lengths stand for one that is uneven, one too
  // short and one too long. Accepted rows make the exchange key anew in the same container, which
  // is allowed.
  for (const auto& c : cases) {
    KeyHandle key;
    bool ok = CryptGenKey(prov.get(), crypt::kAtKeyExchange, c.bits << 16, key.out());
    EXPECT_EQ(ok, c.ok) << c.bits;
    if (!ok) {
      EXPECT_EQ(GetLastError(), err::kNteBadFlags);
      continue;
    }
    uint32_t bits = 0, len = 4;
    ASSERT_TRUE(
        CryptGetKeyParam(key.get(), crypt::kKpKeyLen, reinterpret_cast<uint8_t*>(&bits), &len));
    EXPECT_EQ(bits, c.bits == 0 ? 1024u : c.bits);
  }
  KeyHandle key;
  // A hash algorithm's identifier is no key specification, which is a different error from a bad
  // length.
  EXPECT_FALSE(CryptGenKey(prov.get(), crypt::kCalgSha1, k1024, key.out()));
  EXPECT_EQ(GetLastError(), err::kNteBadAlgid);
}

TEST_F(CryptProvTest, PrivateKeyExportFollowsTheKeysPermissions) {
  // Each permission gets a container of its own, because a container has one place for an exchange
  // key.
  ProvHandle prov = NewContainer("perm");
  KeyHandle plain, archivable, exportable;
  ASSERT_TRUE(CryptGenKey(prov.get(), crypt::kAtKeyExchange, k1024, plain.out()));
  ProvHandle prov2 = NewContainer("perm2");
  ASSERT_TRUE(CryptGenKey(prov2.get(), crypt::kAtKeyExchange, k1024 | crypt::kCryptArchivable,
                          archivable.out()));
  ProvHandle prov3 = NewContainer("perm3");
  ASSERT_TRUE(CryptGenKey(prov3.get(), crypt::kAtKeyExchange, k1024 | crypt::kCryptExportable,
                          exportable.out()));
  uint32_t len = 0;

  // Not exportable: the public part leaves, the private part never.
  EXPECT_FALSE(Export(plain.get(), crypt::kPublicKeyBlob).empty());
  // The refusal comes with the size query already, before a buffer is needed.
  EXPECT_FALSE(CryptExportKey(plain.get(), 0, crypt::kPrivateKeyBlob, 0, nullptr, &len));
  EXPECT_EQ(GetLastError(), err::kNteBadKeyState);

  // Archivable: once through the generating handle (the size query spends
  // nothing), then never again, nor through another handle.
  EXPECT_FALSE(Export(archivable.get(), crypt::kPrivateKeyBlob).empty());
  EXPECT_FALSE(CryptExportKey(archivable.get(), 0, crypt::kPrivateKeyBlob, 0, nullptr, &len));
  EXPECT_EQ(GetLastError(), err::kNteBadKeyState);
  KeyHandle again;
  // The right to export belongs to the generating handle and is not stored with the key, so a
  // handle opened later does not have it.
  ASSERT_TRUE(CryptGetUserKey(prov2.get(), crypt::kAtKeyExchange, again.out()));
  EXPECT_TRUE(Export(again.get(), crypt::kPrivateKeyBlob).empty());
  EXPECT_EQ(GetLastError(), err::kNteBadKeyState);

  // Exportable: always, also through a later handle and after reconnecting.
  exportable.reset();
  prov3.reset();
  Database::CloseAllForTesting();
  ASSERT_TRUE(CryptAcquireContext(prov3.out(), "perm3", kStrong, 1, 0));
  ASSERT_TRUE(CryptGetUserKey(prov3.get(), crypt::kAtKeyExchange, exportable.out()));
  EXPECT_FALSE(Export(exportable.get(), crypt::kPrivateKeyBlob).empty());
  EXPECT_FALSE(Export(exportable.get(), crypt::kPrivateKeyBlob).empty());
  uint32_t perms = 0;
  len = 4;
  ASSERT_TRUE(CryptGetKeyParam(exportable.get(), crypt::kKpPermissions,
                               reinterpret_cast<uint8_t*>(&perms), &len));
  EXPECT_NE(perms & crypt::kCryptExport, 0u);

  // A short buffer reports the size needed.
  std::vector<uint8_t> small(10);
  len = 10;
  EXPECT_FALSE(CryptExportKey(exportable.get(), 0, crypt::kPrivateKeyBlob, 0, small.data(), &len));
  EXPECT_EQ(GetLastError(), err::kMoreData);
  // Here the modulus has 128 bytes and the halves 64, so 8 + 12 + 128 + 320 + 128 = 596 replaces
  // the 10 passed in.
  EXPECT_EQ(len, 8u + 12 + 128 + 5 * 64 + 128);
}

TEST_F(CryptProvTest, PrivateKeysAreNeverStoredInTheClear) {
  ProvHandle prov = NewContainer("secret");
  KeyHandle key;
  ASSERT_TRUE(
      CryptGenKey(prov.get(), crypt::kAtKeyExchange, k1024 | crypt::kCryptExportable, key.out()));
  std::vector<uint8_t> priv = Export(key.get(), crypt::kPrivateKeyBlob);
  ASSERT_FALSE(priv.empty());
  // The private exponent, in both byte orders, appears in no file of the
  // data root.
  std::string d(priv.end() - 128, priv.end());
  std::string dBig(d.rbegin(), d.rend());
  std::string prime(priv.begin() + 20 + 128, priv.begin() + 20 + 128 + 64);
  std::string primeBig(prime.rbegin(), prime.rend());
  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    std::string bytes = ReadAll(entry.path());
    for (const std::string& secret : {d, dBig, prime, primeBig}) {
      // The first 32 bytes are enough: a file holding just part of the value is found too, and so
      // long a match does not happen by chance.
      EXPECT_EQ(bytes.find(secret.substr(0, 32)), std::string::npos) << entry.path();
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat((root() / "protection.key").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must let the owner read and write and give
  // others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CryptProvTest, ALostProtectionKeyMakesStoredKeysUnusable) {
  ProvHandle prov = NewContainer("lost");
  KeyHandle key;
  ASSERT_TRUE(
      CryptGenKey(prov.get(), crypt::kAtKeyExchange, k1024 | crypt::kCryptExportable, key.out()));
  // Dropping the handle and fetching the key again after the file is removed makes the provider
  // work from the stored form, which the file protects.
  key.reset();
  std::filesystem::remove(root() / "protection.key");
  ASSERT_TRUE(CryptGetUserKey(prov.get(), crypt::kAtKeyExchange, key.out()));
  uint32_t len = 0;
  // The size follows from the modulus length, so it can be told without the private part; the loss
  // shows when the blob is to be filled.
  ASSERT_TRUE(CryptExportKey(key.get(), 0, crypt::kPrivateKeyBlob, 0, nullptr, &len));
  std::vector<uint8_t> blob(len);
  EXPECT_FALSE(CryptExportKey(key.get(), 0, crypt::kPrivateKeyBlob, 0, blob.data(), &len));
  EXPECT_EQ(GetLastError(), err::kNteKeysetEntryBad);
  // The loss is reported, not covered up by a new key.
  EXPECT_FALSE(std::filesystem::exists(root() / "protection.key"));
}

TEST_F(CryptProvTest, SignedDigestsVerifyWithOpenSslAndComeLeastSignificantFirst) {
  ProvHandle prov = NewContainer("signer");
  KeyHandle key;
  ASSERT_TRUE(CryptGenKey(prov.get(), crypt::kAtSignature, k1024, key.out()));
  std::vector<uint8_t> pubBlob = Export(key.get(), crypt::kPublicKeyBlob);
  EVP_PKEY* pub = PublicFromBlob(pubBlob);
  ASSERT_NE(pub, nullptr);
  const std::string content = "abc";
  for (auto [alg, md] : {std::pair{crypt::kCalgSha1, EVP_sha1()},
                         {crypt::kCalgMd5, EVP_md5()},
                         {crypt::kCalgSha256, EVP_sha256()}}) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    EVP_Digest(content.data(), content.size(), digest, &dlen, md, nullptr);
    HashHandle hash;
    ASSERT_TRUE(CryptCreateHash(prov.get(), alg, 0, 0, hash.out()));
    // The digest is handed over ready-made, so the signature covers exactly the bytes that OpenSSL
    // checks below.
    ASSERT_TRUE(CryptSetHashParam(hash.get(), crypt::kHpHashVal, digest));
    uint32_t len = 0;
    ASSERT_TRUE(CryptSignHash(hash.get(), crypt::kAtSignature, nullptr, 0, nullptr, &len));
    // A signature is as long as the modulus, 1024 / 8 = 128 bytes, whichever hash was used.
    ASSERT_EQ(len, 128u);
    std::vector<uint8_t> sig(len);
    ASSERT_TRUE(CryptSignHash(hash.get(), crypt::kAtSignature, nullptr, 0, sig.data(), &len));
    EXPECT_TRUE(CryptVerifySignature(hash.get(), sig.data(), len, key.get(), nullptr, 0));

    // OpenSSL expects the most significant byte first, so the signature is turned round.
    std::vector<uint8_t> bigEndian(sig.rbegin(), sig.rend());
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pub, nullptr);
    EVP_PKEY_verify_init(vctx);
    EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PADDING);
    // Naming the digest makes OpenSSL check the algorithm identifier inside the padding as well as
    // the digest's bytes.
    EVP_PKEY_CTX_set_signature_md(vctx, md);
    EXPECT_EQ(EVP_PKEY_verify(vctx, bigEndian.data(), bigEndian.size(), digest, dlen), 1) << alg;
    EVP_PKEY_CTX_free(vctx);

    // One changed bit must be refused as a bad signature and not as some other failure.
    sig[5] ^= 1;
    EXPECT_FALSE(CryptVerifySignature(hash.get(), sig.data(), len, key.get(), nullptr, 0));
    EXPECT_EQ(GetLastError(), err::kNteBadSignature);
  }
  EVP_PKEY_free(pub);

  // Hashing data gives the same digest as setting it.
  HashHandle computed;
  ASSERT_TRUE(CryptCreateHash(prov.get(), crypt::kCalgSha1, 0, 0, computed.out()));
  ASSERT_TRUE(CryptHashData(computed.get(), reinterpret_cast<const uint8_t*>("abc"), 3));
  uint8_t value[20];
  uint32_t vlen = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(computed.get(), crypt::kHpHashVal, value, &vlen));
  EXPECT_EQ(value[0], 0xA9);  // SHA-1("abc") = a9993e36...
  EXPECT_EQ(value[19], 0x9D);
  // Reading the value has finished the hash, so it takes no more data.
  EXPECT_FALSE(CryptHashData(computed.get(), value, 1));
  EXPECT_EQ(GetLastError(), err::kNteBadHashState);

  // The exchange key was never made.
  uint32_t len = 0;
  // The container has a signature key but no exchange key, and even the size query says so.
  EXPECT_FALSE(CryptSignHash(computed.get(), crypt::kAtKeyExchange, nullptr, 0, nullptr, &len));
  EXPECT_EQ(GetLastError(), err::kNteNoKey);
}

TEST_F(CryptProvTest, ImportedPrivateBlobSignsLikeTheOriginal) {
  ProvHandle a = NewContainer("a");
  KeyHandle ka;
  ASSERT_TRUE(
      CryptGenKey(a.get(), crypt::kAtKeyExchange, k1024 | crypt::kCryptExportable, ka.out()));
  std::vector<uint8_t> blob = Export(ka.get(), crypt::kPrivateKeyBlob);
  ProvHandle b = NewContainer("b");
  KeyHandle kb;
  ASSERT_TRUE(
      CryptImportKey(b.get(), blob.data(), static_cast<uint32_t>(blob.size()), 0, 0, kb.out()));
  // Imported without CRYPT_EXPORTABLE: it stays inside.
  uint32_t len = 0;
  EXPECT_FALSE(CryptExportKey(kb.get(), 0, crypt::kPrivateKeyBlob, 0, nullptr, &len));
  auto sign = [](HCryptProv prov) {
    HashHandle h;
    // PKCS #1 v1.5 signatures contain nothing random, so the same key and digest give the same
    // bytes. That lets the two results be compared directly.
    std::vector<uint8_t> digest(20, 0x5A), sig(128);
    uint32_t n = 128;
    if (!CryptCreateHash(prov, crypt::kCalgSha1, 0, 0, h.out()) ||
        !CryptSetHashParam(h.get(), crypt::kHpHashVal, digest.data()) ||
        !CryptSignHash(h.get(), crypt::kAtKeyExchange, nullptr, 0, sig.data(), &n)) {
      // The explicit type matches the other return, as a lambda with a deduced result needs.
      return std::vector<uint8_t>();
    }
    return sig;
  };
  std::vector<uint8_t> sa = sign(a.get());
  // Two failed signings would both be empty and compare equal, so the first is checked on its own.
  EXPECT_FALSE(sa.empty());
  EXPECT_EQ(sa, sign(b.get()));

  blob[8] = 'X';  // no longer "RSA2"
  KeyHandle bad;
  EXPECT_FALSE(
      CryptImportKey(b.get(), blob.data(), static_cast<uint32_t>(blob.size()), 0, 0, bad.out()));
  EXPECT_EQ(GetLastError(), err::kNteBadData);
}

TEST_F(CryptProvTest, UserProtectedKeysAskBeforeEachUse) {
  ProvHandle prov = NewContainer("guarded");
  KeyHandle key;
  ASSERT_TRUE(CryptGenKey(prov.get(), crypt::kAtSignature,
                          k1024 | crypt::kCryptExportable | crypt::kCryptUserProtected, key.out()));
  std::vector<std::string> asked;
  bool allow = false;
  // The hook holds allow and asked by reference, so setting allow later changes its answer without
  // a new hook.
  SetKeyUsePrompt([&](const std::string& container, const char* op) {
    asked.push_back(container + ":" + op);
    return allow;
  });
  HashHandle hash;
  ASSERT_TRUE(CryptCreateHash(prov.get(), crypt::kCalgSha1, 0, 0, hash.out()));
  std::vector<uint8_t> digest(20, 1), sig(128);
  ASSERT_TRUE(CryptSetHashParam(hash.get(), crypt::kHpHashVal, digest.data()));
  uint32_t len = 128;
  EXPECT_FALSE(CryptSignHash(hash.get(), crypt::kAtSignature, nullptr, 0, sig.data(), &len));
  // A refusal by the user has its own code, apart from a key that may not be exported.
  EXPECT_EQ(GetLastError(), err::kCancelled);
  EXPECT_TRUE(Export(key.get(), crypt::kPrivateKeyBlob).empty());
  EXPECT_EQ(GetLastError(), err::kCancelled);
  allow = true;
  EXPECT_TRUE(CryptSignHash(hash.get(), crypt::kAtSignature, nullptr, 0, sig.data(), &len));
  // One entry stands for the refused export, and refused uses are asked about like the allowed
  // ones. The last entry shows that an earlier answer is not remembered.
  EXPECT_EQ(asked, (std::vector<std::string>{"guarded:sign", "guarded:export", "guarded:sign"}));
}

// The thread's own prompt asks in place of the process-wide hook while it
// lives, an inner one in place of an outer one; other threads keep the hook.
TEST_F(CryptProvTest, AScopedPromptAsksForItsThreadOnly) {
  ProvHandle prov = NewContainer("scoped");
  KeyHandle key;
  ASSERT_TRUE(CryptGenKey(prov.get(), crypt::kAtSignature,
                          k1024 | crypt::kCryptExportable | crypt::kCryptUserProtected, key.out()));
  std::vector<std::string> asked;
  auto prompt = [&asked](std::string who, bool answer) {
    // who and answer are copied because they end with the factory call, while the prompt made here
    // lives on; asked outlives the prompts and is shared.
    return [&asked, who, answer](const std::string& container, const char* op) {
      asked.push_back(who + ":" + container + ":" + op);
      return answer;
    };
  };
  SetKeyUsePrompt(prompt("process", true));
  auto exportWorks = [&] { return !Export(key.get(), crypt::kPrivateKeyBlob).empty(); };
  {
    // The outer prompt refuses while the process-wide one would allow, so the result alone shows
    // which of them was asked.
    ScopedKeyUsePrompt outer(prompt("outer", false));
    EXPECT_FALSE(exportWorks());
    EXPECT_EQ(GetLastError(), err::kCancelled);
    {
      ScopedKeyUsePrompt inner(prompt("inner", true));
      EXPECT_TRUE(exportWorks());
    }
    // The inner prompt ended with its block, so the outer one answers again, with a refusal.
    EXPECT_FALSE(exportWorks());
    bool otherThread = false;
    // The thread is joined at once, so its result is ready for the check and asked is not changed
    // by two threads together.
    std::thread([&] { otherThread = exportWorks(); }).join();
    EXPECT_TRUE(otherThread);
  }
  EXPECT_TRUE(exportWorks());
  // Five exports give five entries although Export makes two calls for a successful one, so the
  // size query and the filling together ask once.
  EXPECT_EQ(asked, (std::vector<std::string>{"outer:scoped:export", "inner:scoped:export",
                                             "outer:scoped:export", "process:scoped:export",
                                             "process:scoped:export"}));
}

TEST_F(CryptProvTest, ListShowsEveryContainerWithItsKeys) {
  ProvHandle a = NewContainer("alpha");
  // This container is made through the AES provider, yet one list shows both, each with the
  // provider that created it.
  ProvHandle b = NewContainer("beta", kAes, crypt::kProvRsaAes);
  KeyHandle k1, k2;
  ASSERT_TRUE(
      CryptGenKey(a.get(), crypt::kAtKeyExchange, k1024 | crypt::kCryptExportable, k1.out()));
  ASSERT_TRUE(
      CryptGenKey(a.get(), crypt::kAtSignature, k1024 | crypt::kCryptUserProtected, k2.out()));
  std::vector<KeyContainerInfo> list;
  ASSERT_TRUE(ListKeyContainers(&list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "alpha");
  EXPECT_EQ(list[0].provider, kEnhanced);
  EXPECT_EQ(list[0].keyStorage, "rsa");
  // The keys come in the order of their key specification, 1 for exchange and 2 for signature, and
  // each keeps its own flags.
  ASSERT_EQ(list[0].keys.size(), 2u);
  EXPECT_EQ(list[0].keys[0].keySpec, 1u);
  EXPECT_TRUE(list[0].keys[0].exportable);
  EXPECT_FALSE(list[0].keys[0].userProtected);
  EXPECT_EQ(list[0].keys[1].keySpec, 2u);
  EXPECT_FALSE(list[0].keys[1].exportable);
  EXPECT_TRUE(list[0].keys[1].userProtected);
  EXPECT_EQ(list[0].keys[1].bits, 1024u);
  EXPECT_EQ(list[1].name, "beta");
  EXPECT_EQ(list[1].provider, kAes);
  EXPECT_TRUE(list[1].keys.empty());

  // A deleted container takes its keys with it.
  HCryptProv none = 0;
  ASSERT_TRUE(CryptAcquireContext(&none, "alpha", kEnhanced, 1, crypt::kCryptDeleteKeyset));
  KeyHandle gone;
  // The context is still open but its container is gone, so the error names the key set and not a
  // missing key.
  EXPECT_FALSE(CryptGetUserKey(a.get(), crypt::kAtKeyExchange, gone.out()));
  EXPECT_EQ(GetLastError(), err::kNteBadKeyset);
  ASSERT_TRUE(ListKeyContainers(&list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "beta");
}

TEST_F(CryptProvTest, VerifyContextKeysLiveInMemoryOnly) {
  ProvHandle verify;
  ASSERT_TRUE(CryptAcquireContext(verify.out(), nullptr, nullptr, 1, crypt::kCryptVerifyContext));
  KeyHandle key;
  ASSERT_TRUE(CryptGenKey(verify.get(), crypt::kAtSignature, k1024, key.out()));
  KeyHandle user;
  // The key is found through its own context, while the empty list below shows that no container
  // was stored for it.
  EXPECT_TRUE(CryptGetUserKey(verify.get(), crypt::kAtSignature, user.out()));
  std::vector<KeyContainerInfo> list;
  ASSERT_TRUE(ListKeyContainers(&list));
  EXPECT_TRUE(list.empty());
  HCryptProv h = 0;
  // A context of this kind has no stored container, so giving a name together with the flag is
  // refused.
  EXPECT_FALSE(CryptAcquireContext(&h, "named", nullptr, 1, crypt::kCryptVerifyContext));
  EXPECT_EQ(GetLastError(), err::kNteBadFlags);
}

}  // namespace
}  // namespace fw::plat
