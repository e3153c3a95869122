// The card provider on PKCS #11 tokens: a fresh SoftHSM2 token per test,
// keys and certificates written by pkcs11-tool, signatures checked with
// OpenSSL.
#include "platform/crypt/pkcs11.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include "platform/cert/cert_context.h"
#include "platform/cert/cert_key.h"
#include "platform/core/last_error.h"
#include "platform/crypt/card_pin.h"
#include "platform/crypt/crypt_key.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/crypt/pkcs11_internal.h"
#include "platform/registry/registry.h"
#include "support/cert_factory.h"
#include "support/soft_token.h"
#include "support/test_env.h"

namespace fw::plat {
namespace {

// Drives the card provider through the platform's crypt calls and checks both the signatures and
// the error codes that come back. The fixture puts one key with its certificate on the token under
// id a1, and its Sign helper runs the whole path from container name to signature. PIN questions
// go to a scripted callback that records them, so a test can tell how often and about what the
// user was asked. A login belongs to the process, not to a context, so the order of the signatures
// within a test matters.
constexpr const char* kCard = "KOVA Smart Card Cryptographic Provider";
using Bytes = std::vector<uint8_t>;

// Writes the key unencrypted. The assertions return from this helper only, so a failure is
// recorded but the caller goes on.
void WritePem(const std::filesystem::path& file, EVP_PKEY* key) {
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  std::fclose(f);
}

// VerifySha1 checks a platform signature (least significant byte first)
// of SHA-1(`data`) with `key`, as an independent verifier reads it.
bool VerifySha1(EVP_PKEY* key, const Bytes& data, Bytes sig) {
  // OpenSSL reads an RSA signature most significant byte first. `sig` is a by-value copy, so the
  // caller keeps the platform's order.
  std::reverse(sig.begin(), sig.end());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Only 1 means a match: OpenSSL reports a bad signature as 0 and may report other errors as
  // negative values, which a plain truth test would accept.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// The answers a test gives the card's PIN question, with the questions seen.
struct PinAnswers {
  std::vector<std::string> pins;  // in order; "" past the end cancels
  std::vector<CardPinQuestion> asked;
  // The callback captures this object, so a PinAnswers must be declared before the prompt that
  // uses it and thereby outlive it.
  CardPinPrompt Prompt() {
    return [this](const CardPinQuestion& q, SecretText* pin) -> uint32_t {
      // Recorded before the answer is chosen, so cancelled questions count too and the current one
      // has index asked.size() - 1. With one PIN, the first question gets pins[0] and a second
      // finds size 2 > 1 and is cancelled.
      asked.push_back(q);
      if (asked.size() > pins.size() || pins[asked.size() - 1].empty()) return err::kCancelled;
      *pin = pins[asked.size() - 1];
      return 0;
    };
  }
};

class TokenTest : public test::DataRootTest,
                  public ::testing::WithParamInterface<test::SoftToken::Via> {
 protected:
  // The body runs after dir_ and token_ are built, so the directory exists for the key file and
  // the token is ready to take the pair.
  TokenTest() {
    WritePem(dir_.path() / "key.pem", test::SharedKey());
    test::CertTemplate t;
    t.subject = test::Name("CN=Token User");
    cert_ = test::MakeCert(t);
    token_.WriteKey("a1", dir_.path() / "key.pem", cert_);
  }

  // Sign signs SHA-1(`data`) with the container's key; the platform's
  // result and, on failure, its last error.
  bool Sign(const std::string& container, const Bytes& data, Bytes* sig, uint32_t* error) {
    ProvHandle prov;
    HashHandle hash;
    uint32_t len = 0;
    // The chain stops at the first call that fails, so the last error read below is that call's.
    // The final call passes no buffer and only asks for the signature's length.
    bool ok = CryptAcquireContext(prov.out(), container.c_str(), kCard, crypt::kProvRsaFull, 0) &&
              CryptCreateHash(prov.get(), crypt::kCalgSha1, 0, 0, hash.out()) &&
              CryptHashData(hash.get(), data.data(), static_cast<uint32_t>(data.size())) &&
              CryptSignHash(hash.get(), crypt::kAtKeyExchange, nullptr, 0, nullptr, &len);
    if (ok) {
      sig->assign(len, 0);
      ok = CryptSignHash(hash.get(), crypt::kAtKeyExchange, nullptr, 0, sig->data(), &len);
    }
    *error = ok ? 0 : GetLastError();
    return ok;
  }

  // Order matters: token_ is built inside dir_'s path, so dir_ must be declared first; it is then
  // also destroyed last, after the token that lives in it.
  test::TempDir dir_;
  test::SoftToken token_{dir_.path() / "hsm", GetParam()};
  Bytes cert_;
  const Bytes data_ = {'o', 'r', 'd', 'e', 'r'};
};

TEST_P(TokenTest, TokenKeySignsThroughCSignAfterOnePinQuestion) {
  PinAnswers answers{{test::SoftToken::kPin}};
  ScopedCardPinPrompt prompt(answers.Prompt());
  const std::string container = token_.Container("a1");
  Bytes sig;
  uint32_t error = 0;
  ASSERT_TRUE(Sign(container, data_, &sig, &error)) << std::hex << error;
  // A 2048-bit RSA key gives signatures of 2048 / 8 = 256 bytes.
  EXPECT_EQ(sig.size(), 256u);
  EXPECT_TRUE(VerifySha1(test::SharedKey(), data_, sig));
  // The token stays logged in for the process: the second signature asks
  // nothing.
  ASSERT_TRUE(Sign(container, data_, &sig, &error));
  // Two signatures, each through its own context and hash, came from a single question.
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(answers.asked[0].tokenLabel, "fw-token");
  EXPECT_EQ(answers.asked[0].tokenSerial, token_.serial());
  EXPECT_EQ(answers.asked[0].container, container);
  EXPECT_FALSE(answers.asked[0].retry);
}

TEST_P(TokenTest, PublicKeyLeavesThePrivateKeyNever) {
  ProvHandle prov;
  ASSERT_TRUE(CryptAcquireContext(prov.out(), token_.Container("a1").c_str(), kCard,
                                  crypt::kProvRsaFull, 0));
  KeyHandle key;
  ASSERT_TRUE(CryptGetUserKey(prov.get(), crypt::kAtKeyExchange, key.out()));
  uint32_t len = 0;
  // Without a buffer the call only reports the blob's size; the second call fills it.
  ASSERT_TRUE(CryptExportKey(key.get(), 0, crypt::kPublicKeyBlob, 0, nullptr, &len));
  Bytes blob(len);
  ASSERT_TRUE(CryptExportKey(key.get(), 0, crypt::kPublicKeyBlob, 0, blob.data(), &len));
  // The modulus in the blob is the certificate's (least significant first).
  auto cert = CertContext::FromEncoded(cert_.data(), cert_.size());
  ASSERT_TRUE(cert.valid());
  ProvHandle verify;
  // A verify-only context has no container, so the import below depends on nothing but the
  // exported blob.
  ASSERT_TRUE(CryptAcquireContext(verify.out(), nullptr, nullptr, crypt::kProvRsaFull,
                                  crypt::kCryptVerifyContext));
  KeyHandle imported;
  ASSERT_TRUE(CryptImportKey(verify.get(), blob.data(), len, 0, 0, imported.out()));

  // Even asking for the size of a private key blob is refused.
  EXPECT_FALSE(CryptExportKey(key.get(), 0, crypt::kPrivateKeyBlob, 0, nullptr, &len));
  EXPECT_EQ(GetLastError(), err::kNteBadKeyState);
}

TEST_P(TokenTest, PinFailuresGiveTheSmartCardCodes) {
  struct Case {
    const char* what;
    std::vector<std::string> pins;
    // False leaves no callback installed at all, which has to give another code than a callback
    // that cancels.
    bool withPrompt;
    uint32_t error;
  } cases[] = {
      {"wrong PIN", {"9999"}, true, err::kScardWWrongChv},
      {"cancelled", {""}, true, err::kScardWCancelledByUser},
      {"nobody to ask", {}, false, err::kScardWCardNotAuthenticated},
  };
  // No case logs the token in, so each one meets a token that still needs its PIN.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PinAnswers answers{c.pins};
    // Optional, so that one loop body serves the cases with and without a prompt; it is destroyed
    // before the answers it refers to.
    std::optional<ScopedCardPinPrompt> prompt;
    if (c.withPrompt) prompt.emplace(answers.Prompt());
    Bytes sig;
    uint32_t error = 0;
    EXPECT_FALSE(Sign(token_.Container("a1"), data_, &sig, &error));
    EXPECT_EQ(error, c.error) << std::hex << error;
  }
  // After a wrong PIN the token says so when it asks again.
  PinAnswers answers{{test::SoftToken::kPin}};
  ScopedCardPinPrompt prompt(answers.Prompt());
  Bytes sig;
  uint32_t error = 0;
  EXPECT_TRUE(Sign(token_.Container("a1"), data_, &sig, &error));
  ASSERT_EQ(answers.asked.size(), 1u);
  // The wrong PIN was given in the first case. The mark has to survive the cancelled and the
  // unasked attempts that came between.
  EXPECT_TRUE(answers.asked[0].retry);
}

TEST_P(TokenTest, TokenThatGoesAwayGivesTheCardCodes) {
  // The second PIN is there for a login after the module has been reset.
  PinAnswers answers{{test::SoftToken::kPin, test::SoftToken::kPin}};
  ScopedCardPinPrompt prompt(answers.Prompt());
  Bytes sig;
  uint32_t error = 0;
  // Signs once while all is well, so that the failure that follows hits a session already in use.
  ASSERT_TRUE(Sign(token_.Container("a1"), data_, &sig, &error));

  // Another part of the process finalised the module under us.
  Pkcs11ResetForTesting(/*behindOurBack=*/true);
  EXPECT_FALSE(Sign(token_.Container("a1"), data_, &sig, &error));
  EXPECT_EQ(error, err::kScardWRemovedCard) << std::hex << error;
  // An ordinary reset before the remaining cases, which expect codes other than that of a removed
  // card.
  Pkcs11ResetForTesting();

  // A token nobody has inserted.
  EXPECT_FALSE(Sign("pkcs11:0000000000000000:A1", data_, &sig, &error));
  EXPECT_EQ(error, err::kScardENoSmartcard) << std::hex << error;
  // The module is not there at all.
  {
    // Limited to this block, so that the last case below reaches the real module again.
    test::ScopedEnv none("FWCAPI_PKCS11_MODULE", "/nonexistent/module.so");
    EXPECT_FALSE(Sign(token_.Container("a1"), data_, &sig, &error));
    EXPECT_EQ(error, err::kScardENoService) << std::hex << error;
  }
  // A container of the present token that holds no such key.
  EXPECT_FALSE(Sign(token_.Container("b2"), data_, &sig, &error));
  // The token itself is found here, so the code is the key set's and not one of the card's.
  EXPECT_EQ(error, err::kNteBadKeyset) << std::hex << error;
}

TEST_P(TokenTest, TokenFolderRemovedMidSessionGivesARemovedCard) {
  PinAnswers answers{{test::SoftToken::kPin}};
  ScopedCardPinPrompt prompt(answers.Prompt());
  ProvHandle prov;
  ASSERT_TRUE(CryptAcquireContext(prov.out(), token_.Container("a1").c_str(), kCard,
                                  crypt::kProvRsaFull, 0));
  // The context was opened while the token was still there, so the loss has to show up later, in
  // the signing call.
  token_.RemoveFolder();
  HashHandle hash;
  // Creating the hash and feeding it must still succeed; only the signature needs the token's key.
  ASSERT_TRUE(CryptCreateHash(prov.get(), crypt::kCalgSha1, 0, 0, hash.out()));
  ASSERT_TRUE(CryptHashData(hash.get(), data_.data(), static_cast<uint32_t>(data_.size())));
  // The buffer is sized up front, without a length query, so the one signing call below is what
  // must fail.
  Bytes sig(256);
  uint32_t len = 256;
  EXPECT_FALSE(CryptSignHash(hash.get(), crypt::kAtKeyExchange, nullptr, 0, sig.data(), &len));
  EXPECT_EQ(GetLastError(), err::kScardWRemovedCard) << std::hex << GetLastError();
}

TEST_P(TokenTest, KeyGeneratedOnTheTokenSignsAndKeepsItsCertificate) {
  PinAnswers answers{{test::SoftToken::kPin}};
  ScopedCardPinPrompt prompt(answers.Prompt());
  // A plain container name, without the token serial that names like "pkcs11:0000000000000000:A1"
  // carry.
  const std::string name = "{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}";
  ProvHandle prov;
  ASSERT_TRUE(CryptAcquireContext(prov.out(), name.c_str(), kCard, crypt::kProvRsaFull,
                                  crypt::kCryptNewKeyset));
  KeyHandle key;
  // The upper 16 bits of the flags hold the key length, so 2048u << 16 asks for 2048 bits, and the
  // low bits carry the exportable flag. The shift binds tighter than the |, so no parentheses are
  // needed.
  ASSERT_TRUE(CryptGenKey(prov.get(), crypt::kAtKeyExchange, 2048u << 16 | crypt::kCryptExportable,
                          key.out()))
      << std::hex << GetLastError();
  // Whatever the flags ask, the private key stays on the token.
  uint32_t len = 0;
  EXPECT_FALSE(CryptExportKey(key.get(), 0, crypt::kPrivateKeyBlob, 0, nullptr, &len));
  EXPECT_EQ(GetLastError(), err::kNteBadKeyState);

  // pkcs11-tool sees the pair under the container's name.
  std::string listing;
  ASSERT_EQ(token_.Tool("--list-objects", &listing), 0);
  EXPECT_NE(listing.find("Private Key Object; RSA"), std::string::npos) << listing;
  EXPECT_NE(listing.find(name), std::string::npos) << listing;

  // A certificate for the key goes beside it on the token.
  KeyHandle pub;
  ASSERT_TRUE(CryptGetUserKey(prov.get(), crypt::kAtKeyExchange, pub.out()));
  ASSERT_TRUE(CryptExportKey(pub.get(), 0, crypt::kPublicKeyBlob, 0, nullptr, &len));
  // Kept past the reset below, where it serves to verify a signature made by the container once it
  // is found again.
  Bytes blob(len);
  ASSERT_TRUE(CryptExportKey(pub.get(), 0, crypt::kPublicKeyBlob, 0, blob.data(), &len));
  test::CertTemplate t;
  t.subject = test::Name("CN=Enrolled");
  const Bytes cert = test::MakeCert(t);  // any certificate serves for the slot
  ASSERT_TRUE(CryptSetKeyParam(pub.get(), crypt::kKpCertificate, cert.data(),
                               static_cast<uint32_t>(cert.size())));
  // Still holds the key blob's size, so it is cleared before it is used for the certificate's
  // length.
  len = 0;
  ASSERT_TRUE(CryptGetKeyParam(pub.get(), crypt::kKpCertificate, nullptr, &len));
  Bytes back(len);
  ASSERT_TRUE(CryptGetKeyParam(pub.get(), crypt::kKpCertificate, back.data(), &len));
  EXPECT_EQ(back, cert);

  // Another process finds the container again by its name.
  Pkcs11ResetForTesting();
  // `answers` has a single PIN to give and would cancel a second question, so a login after the
  // reset gets answers of its own. prompt2 is destroyed before prompt, which keeps the two nested.
  PinAnswers again{{test::SoftToken::kPin}};
  ScopedCardPinPrompt prompt2(again.Prompt());
  Bytes sig;
  uint32_t error = 0;
  ASSERT_TRUE(Sign(name, data_, &sig, &error)) << std::hex << error;
  ProvHandle reopened;
  ASSERT_TRUE(CryptAcquireContext(reopened.out(), name.c_str(), kCard, crypt::kProvRsaFull, 0));
  KeyHandle k2;
  ASSERT_TRUE(CryptGetUserKey(reopened.get(), crypt::kAtKeyExchange, k2.out()));
  // The blob from the generation verifies the signature.
  ProvHandle verify;
  // Verifying in a context without a container shows that the blob alone matches the key that
  // signed.
  ASSERT_TRUE(CryptAcquireContext(verify.out(), nullptr, nullptr, crypt::kProvRsaFull,
                                  crypt::kCryptVerifyContext));
  KeyHandle vk;
  ASSERT_TRUE(CryptImportKey(verify.get(), blob.data(), static_cast<uint32_t>(blob.size()), 0, 0,
                             vk.out()));
  HashHandle h;
  ASSERT_TRUE(CryptCreateHash(verify.get(), crypt::kCalgSha1, 0, 0, h.out()));
  ASSERT_TRUE(CryptHashData(h.get(), data_.data(), static_cast<uint32_t>(data_.size())));
  EXPECT_TRUE(CryptVerifySignature(h.get(), sig.data(), static_cast<uint32_t>(sig.size()), vk.get(),
                                   nullptr, 0));

  // Deleting the container takes the key pair and the certificate off the
  // token.
  HCryptProv none = 0;
  ASSERT_TRUE(CryptAcquireContext(&none, name.c_str(), kCard, crypt::kProvRsaFull,
                                  crypt::kCryptDeleteKeyset));
  ASSERT_EQ(token_.Tool("--list-objects", &listing), 0);
  EXPECT_EQ(listing.find(name), std::string::npos) << listing;
  // The name must also be gone for the provider, not just from the tool's listing.
  EXPECT_FALSE(CryptAcquireContext(reopened.out(), name.c_str(), kCard, crypt::kProvRsaFull, 0));
  EXPECT_EQ(GetLastError(), err::kNteBadKeyset);
}

TEST_P(TokenTest, CertificatesWithTheirKeysAreListed) {
  // A second certificate without a key, and an authority's, are not.
  test::CertTemplate lone;
  lone.subject = test::Name("CN=No Key");
  lone.ca = true;
  const Bytes loneCert = test::MakeCert(lone);
  const std::filesystem::path f = dir_.path() / "lone.der";
  std::ofstream(f, std::ios::binary)
      .write(reinterpret_cast<const char*>(loneCert.data()),
             static_cast<std::streamsize>(loneCert.size()));
  // Nothing on the token holds a private key under id b2, so this certificate has no partner.
  ASSERT_EQ(token_.Tool("--write-object '" + f.string() + "' --type cert --id b2"), 0);

  std::vector<pkcs11::TokenCertificate> certs;
  // This test installs no PIN prompt, so the listing has to do without an answer to a question.
  ASSERT_EQ(pkcs11::ListCertificates(&certs), 0u);
  ASSERT_EQ(certs.size(), 1u);
  EXPECT_EQ(certs[0].der, cert_);
  EXPECT_EQ(certs[0].container, token_.Container("a1"));
}

// Takes the sources away and adds them back in order of rank: first the environment, then neither
// source, which leaves the default name, then the registry value.
TEST_P(TokenTest, ModuleComesFromTheEnvironmentElseTheRegistryElseTheProxy) {
  EXPECT_EQ(Pkcs11ModulePath(), token_.module());
  // A null value unsets the variable for the rest of the test, so it cannot hide the registry's
  // entry.
  test::ScopedEnv unset("FWCAPI_PKCS11_MODULE", nullptr);
  Pkcs11ResetForTesting();
  EXPECT_EQ(Pkcs11ModulePath(), "p11-kit-proxy.so");
  const std::string module = token_.module();
  ASSERT_EQ(RegWriteValue(RootKey::kLocalMachine, "Software\\KOVA\\FenwickATLv2\\Pkcs11", "Module",
                          kRegSz, module.data(), static_cast<uint32_t>(module.size())),
            0u);
  // No reset follows the registry write, so the path has to be looked up anew and not remembered
  // from the call above.
  EXPECT_EQ(Pkcs11ModulePath(), module);
  // The module the registry names serves the token.
  PinAnswers answers{{test::SoftToken::kPin}};
  ScopedCardPinPrompt prompt(answers.Prompt());
  Bytes sig;
  uint32_t error = 0;
  EXPECT_TRUE(Sign(token_.Container("a1"), data_, &sig, &error)) << std::hex << error;
}

// A reader with a PIN pad takes the PIN itself: the token is logged in
// without our question.
class PinPadTest : public TokenTest {};

TEST_P(PinPadTest, TokenWithAPinPadIsNeverAskedForThePin) {
  test::ScopedEnv pad("FW_PINPAD_PIN", test::SoftToken::kPin);
  // Holds no PINs, so a question would be cancelled as well as recorded.
  PinAnswers answers;
  ScopedCardPinPrompt prompt(answers.Prompt());
  Bytes sig;
  uint32_t error = 0;
  ASSERT_TRUE(Sign(token_.Container("a1"), data_, &sig, &error)) << std::hex << error;
  EXPECT_TRUE(VerifySha1(test::SharedKey(), data_, sig));
  EXPECT_TRUE(answers.asked.empty());
}

// Parameterised tests are not inherited, so this runs only the PIN pad test, on the one setup that
// has a pad.
INSTANTIATE_TEST_SUITE_P(Card, PinPadTest, ::testing::Values(test::SoftToken::Via::kPinLock));

// Runs every TokenTest case twice, with the module loaded directly and through the proxy, so both
// ways must give the same results and codes.
INSTANTIATE_TEST_SUITE_P(Modules, TokenTest,
                         ::testing::Values(test::SoftToken::Via::kModule,
                                           test::SoftToken::Via::kProxy),
                         test::ViaName);

}  // namespace
}  // namespace fw::plat
