// SymEncrypt and SymDecrypt through the engine, against `openssl enc` in
// both directions (DES-CBC, two- and three-key triple DES in CBC mode,
// PKCS#5 padding, the documented fixed IV), and every error code in its
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/des_cipher.h"
#include "crypto_ops/capi_symmetric_cipher.h"
#include "engine/capi_engine.h"
#include "pfx/pfx_fixtures.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/host/host.h"
#include "support/bstr_text.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::Bstr;

using test::U;
using test::W;

constexpr const char* k24 = "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567";
constexpr const char* k16 = "0123456789abcdef1032547698badcfe";
constexpr const char* k8 = "133457799BBCDFF1";

std::string IvHex() {
  std::string hex;
  for (uint8_t b : crypto::kSymCipherIv) {
    static const char* d = "0123456789ABCDEF";
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  return hex;
}

class SymEncryptTest : public test::DataRootTest {
 protected:
  ~SymEncryptTest() override { plat::Database::CloseAllForTesting(); }

  // Runs `openssl enc` on `bytes`; its output as Base64 (encrypting) or as
  // bytes (decrypting Base64 input).
  std::string OpensslEnc(const std::string& cipher, const std::string& keyHex, bool decrypt,
                         const std::string& input) {
    const std::string in = tmp_.str() + "/in", out = tmp_.str() + "/out";
    std::ofstream(in, std::ios::binary) << input;
    std::string cmd = "openssl enc -" + cipher + (decrypt ? " -d -a -A" : " -a -A") + " -K " +
                      keyHex + " -iv " + IvHex() + " -in " + in + " -out " + out +
                      " -provider legacy -provider default";
    std::string log;
    EXPECT_EQ(test::RunCommand(cmd + " 2>&1", &log), 0) << cmd << "\n" << log;
    return test::ReadText(out);
  }

  static std::string Utf16Le(const std::string& utf8) {
    std::u16string w = plat::Utf8ToWide(utf8);
    std::string b;
    for (char16_t c : w) {
      b += static_cast<char>(c & 0xFF);
      b += static_cast<char>(c >> 8);
    }
    return b;
  }

  test::TempDir tmp_;
};

struct CipherCase {
  const char* key;
  int32_t algorithm;
  const char* openssl;
};
constexpr CipherCase kCiphers[] = {
    {k24, 0, "des-ede3-cbc"}, {k16, 0, "des-ede-cbc"}, {k8, 1, "des-cbc"}};

TEST_F(SymEncryptTest, CipherTextIsOpensslCbcUnderTheDocumentedIvBothWays) {
  CapiEngine e;
  const std::string texts[] = {"A", "abc", "12345678", "委託單 BUY 2330 x1000 @612.5",
                               std::string(300, 'z')};
  for (const CipherCase& c : kCiphers) {
    for (const std::string& text : texts) {
      for (int32_t flags : {0, 0x800}) {
        SCOPED_TRACE(std::string(c.openssl) + " flags=" + std::to_string(flags) + " " + text);
        const std::string bytes = flags != 0 ? plat::Utf8ToAnsi(text) : Utf16Le(text);
        const std::string keyHex = plat::MbToLower(c.key);
        const std::string ours = U(e.SymEncrypt(W(text), W(c.key), c.algorithm, flags));
        EXPECT_EQ(e.GetErrorCode(), 0);
        EXPECT_EQ(ours, OpensslEnc(c.openssl, keyHex, false, bytes));
        EXPECT_EQ(ours.size(), 4 * ((8 * (bytes.size() / 8 + 1) + 2) / 3));

        // What OpenSSL wrote, SymDecrypt reads.
        const std::string theirs = OpensslEnc(c.openssl, keyHex, false, bytes);
        EXPECT_EQ(U(e.SymDecrypt(W(theirs), W(c.key), c.algorithm, flags)), text);
        EXPECT_EQ(e.GetErrorCode(), 0);
        EXPECT_EQ(OpensslEnc(c.openssl, keyHex, true, ours + "\n"), bytes);
      }
    }
  }
}

TEST_F(SymEncryptTest, TextFormsKeyTextsAndLenientCipherTexts) {
  CapiEngine e;
  // Three characters: 6 UTF-16 bytes or 3 ANSI bytes, one block either way.
  EXPECT_EQ(U(e.SymEncrypt(W("abc"), W(k24), 0, 0)).size(), 12u);
  EXPECT_EQ(U(e.SymEncrypt(W("abc"), W(k24), 0, 0x800)).size(), 12u);
  // A whole block of text gains a whole block of padding.
  EXPECT_EQ(U(e.SymEncrypt(W("abcd"), W(k24), 0, 0)).size(), 24u);
  // Digits in either case are the same key.
  EXPECT_EQ(U(e.SymEncrypt(W("x"), W(k16), 0, 0)),
            U(e.SymEncrypt(W("x"), W(plat::MbToUpper(k16)), 0, 0)));

  const std::string c = U(e.SymEncrypt(W("hello world"), W(k16), 0, 0));
  const std::string broken = c.substr(0, 5) + "\r\n " + c.substr(5);
  const std::string pem = "-----BEGIN DATA-----\r\n" + c + "\r\n-----END DATA-----\r\n";
  for (const std::string& form : {c, broken, pem}) {
    EXPECT_EQ(U(e.SymDecrypt(W(form), W(k16), 0, 0)), "hello world") << form;
  }
  // ANSI reading of a UTF-16 text stops at the first zero byte.
  EXPECT_EQ(U(e.SymDecrypt(W(c), W(k16), 0, 0x800)), "h");
  // UTF-16 reading of ANSI bytes pairs them up; an odd last byte stands alone.
  const std::string ansi = U(e.SymEncrypt(W("abc"), W(k16), 0, 0x800));
  EXPECT_EQ(e.SymDecrypt(W(ansi), W(k16), 0, 0).view(), std::u16string({u'\u6261', u'c'}));
}

TEST_F(SymEncryptTest, ErrorsComeInTheirOrder) {
  const std::string good = [] {
    CapiEngine e;
    return U(e.SymEncrypt(W("secret"), W(k24), 0, 0));
  }();
  struct Case {
    const char* what;
    bool encrypt;
    bool protectedMode;
    std::string text;
    std::string key;
    int32_t algorithm;
    int32_t want;
  } cases[] = {
      {"empty text", true, false, "", k24, 0, 5005},
      {"empty key", true, false, "x", "", 0, 5005},
      {"odd key digits", true, false, "x", std::string(k24).substr(0, 15), 0, 5005},
      {"8 bytes for triple DES", true, false, "x", k8, 0, 9003},
      {"24 bytes for DES", true, false, "x", k24, 1, 9003},
      {"algorithm 2", true, false, "x", k8, 2, 9001},
      {"algorithm -1, key odd", true, false, "x", "ABC", -1, 5005},
      {"protected, empty text", true, true, "", k24, 0, 5005},
      {"protected, any text", true, true, "x", "", 7, 1500},
      {"empty cipher text", false, false, "", k24, 0, 5005},
      {"not Base64", false, false, "-----BEGIN X-----\r\nQUJD", "", 0, 9002},
      {"decrypt, empty key", false, false, good, "", 0, 5005},
      {"decrypt, odd key", false, false, good, "123", 0, 5005},
      {"protected, bad Base64 first", false, true, "-----BEGIN X-----\r\nQUJD", k24, 0, 9002},
      {"protected, bad key first", false, true, good, "1", 0, 5005},
      {"protected after the arguments", false, true, good, k24, 9, 1500},
      {"decrypt, algorithm 3", false, false, good, k24, 3, 9001},
      {"decrypt, short key", false, false, good, std::string(k16).substr(0, 14), 1, 9003},
  };
  for (const Case& c : cases) {
    test::ScopedProtectedMode protectedMode(c.protectedMode);
    CapiEngine e;
    Bstr r = c.encrypt ? e.SymEncrypt(W(c.text), W(c.key), c.algorithm, 0)
                       : e.SymDecrypt(W(c.text), W(c.key), c.algorithm, 0);
    EXPECT_EQ(e.GetErrorCode(), c.want) << c.what;
    EXPECT_EQ(e.GetCapiErrorCode(), 0) << c.what;
    EXPECT_TRUE(r.empty()) << c.what;
  }
}

// A wrong key, or a damaged text, breaks the last block's padding: the
// decryption fails with the provider's code and hands out no text.
TEST_F(SymEncryptTest, WrongKeyOrDamagedTextIs9005WithTheProvidersCodeNeverText) {
  CapiEngine e;
  const std::string c = U(e.SymEncrypt(W("transfer 1,000,000 to 0123"), W(k24), 0, 0));
  std::string wrongKey = k24;
  wrongKey[0] = '1';  // another first key: every block decrypts to noise
  std::string tail = c;
  tail[tail.size() - 6] = tail[tail.size() - 6] == 'A' ? 'B' : 'A';  // the last block
  const std::string shortText = c.substr(0, c.size() - 4);           // not whole blocks
  struct Case {
    const char* what;
    std::string cipher;
    std::string key;
    uint32_t capi;
  } cases[] = {
      {"wrong key", c, wrongKey, plat::err::kNteBadData},
      {"damaged last block", tail, k24, plat::err::kNteBadData},
      {"not whole blocks", shortText, k24, plat::err::kNteBadData},
  };
  for (const Case& k : cases) {
    Bstr r = e.SymDecrypt(W(k.cipher), W(k.key), 0, 0);
    EXPECT_EQ(e.GetErrorCode(), 9005) << k.what;
    EXPECT_EQ(e.GetCapiErrorCode(), k.capi) << k.what;
    EXPECT_TRUE(r.empty()) << k.what << ": " << U(r);
  }
}

// The cipher class on its own: what it stores, what it refuses before the
// provider is asked, and that the mode it stores is the one the provider
// runs (two equal blocks stay equal in ECB only).
TEST_F(SymEncryptTest, TheCipherClassStoresChecksAndRunsWhatItWasGiven) {
  crypto::CapiSymmetricCipher c;
  EXPECT_EQ(c.algorithm(), crypto::kCalgDes);
  EXPECT_EQ(c.mode(), 1u);
  const struct {
    uint32_t given, stored;
  } algorithms[] = {{crypto::kCalg3Des, crypto::kCalg3Des},
                    {crypto::kCalg3Des112, crypto::kCalg3Des112},
                    {0x6610, crypto::kCalgDes},
                    {crypto::kCalgDes, crypto::kCalgDes}},
    modes[] = {{2, 2}, {4, 4}, {0, 1}, {5, 1}, {1, 1}};
  for (auto a : algorithms) {
    c.SetAlgorithm(a.given);
    EXPECT_EQ(c.algorithm(), a.stored) << a.given;
  }
  for (auto m : modes) {
    c.SetMode(m.given);
    EXPECT_EQ(c.mode(), m.stored) << m.given;
  }

  const std::string block(16, 'q');  // two equal plain blocks
  // Nothing to encrypt, or no key: false, nothing out.
  const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  c.SetKey(key, 8);
  EXPECT_FALSE(c.Encrypt(nullptr, 8));
  EXPECT_FALSE(c.Encrypt(block.data(), 0));
  EXPECT_FALSE(c.Decrypt(block.data(), 0));
  EXPECT_EQ(c.lastError(), 0u) << "refused before the provider";
  c.SetKey(nullptr, 8);
  EXPECT_FALSE(c.Encrypt(block.data(), 16));
  EXPECT_NE(c.lastError(), 0u) << "a keyless import is the provider's failure";
  EXPECT_TRUE(c.output().empty());

  c.SetKey(key, 8);
  for (uint32_t mode : {1u, 2u}) {
    c.SetMode(mode);
    ASSERT_TRUE(c.Encrypt(block.data(), 16)) << mode;
    const std::vector<uint8_t> out(c.output().data(), c.output().data() + c.output().size());
    ASSERT_EQ(out.size(), 24u);  // a whole block of padding
    EXPECT_EQ(std::equal(out.begin(), out.begin() + 8, out.begin() + 8), mode == 2) << mode;
    ASSERT_TRUE(c.Decrypt(out.data(), static_cast<int32_t>(out.size()))) << mode;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.output().data()), c.output().size()),
              block);
    // Not whole blocks: the provider refuses, and nothing is handed out.
    EXPECT_FALSE(c.Decrypt(out.data(), 20));
    EXPECT_EQ(c.lastError(), plat::err::kNteBadData);
    EXPECT_TRUE(c.output().empty());
  }
}

}  // namespace
}  // namespace fw
