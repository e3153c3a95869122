// The fixture of the signing tests through the engine: a data root of its
// own, the PFX fixtures, answers for the dialogs, and OpenSSL as the judge of
// every signature.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/codec.h"
#include "engine/capi_engine.h"
#include "pfx/pfx_dialog.h"
#include "pfx/pfx_fixtures.h"
#include "platform/cert/cert_store.h"
#include "platform/core/storage.h"
#include "support/bstr_text.h"
#include "support/test_env.h"

namespace fw::sign_test {

using plat::Bstr;
using test::PfxFixtures;
using test::U;
using test::W;

using Bytes = std::vector<uint8_t>;
using plat::Bstr;
using test::PfxFixtures;

using test::U;
using test::W;

inline Bytes Utf16(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// Utf16Of gives the UTF-16LE bytes of a wide text, as the signatures take it.
inline Bytes Utf16Of(std::u16string_view wide) {
  Bytes out;
  for (char16_t u : wide) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline Bytes FromBase64(const std::string& b64) {
  ByteBuffer out;
  EXPECT_TRUE(crypto::Base64Decode(out, b64));
  return Bytes(out.data(), out.data() + out.length());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Verifies an RSASSA-PKCS1-v1_5 signature (big-endian) of `data` under
// `md` with the public key of a PEM certificate, all by OpenSSL.
inline bool OpensslVerifies(const std::string& certPem, const EVP_MD* md, const Bytes& data,
                            const Bytes& sig) {
  const std::string pem = test::ReadText(certPem);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY* key = X509_get_pubkey(x);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  EVP_Digest(data.data(), data.size(), digest, &dlen, md, nullptr);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
            EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest, dlen) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  X509_free(x);
  return ok;
}

class SignEngineTest : public test::DataRootTest {
 protected:
  SignEngineTest() : noDialogs_("FWCAPI_DIALOGS", "none") {}
  ~SignEngineTest() override {
    SetPfxFileDialogLauncher(nullptr);
    plat::Database::CloseAllForTesting();
  }
  PfxFixtures& fx() { return PfxFixtures::Get(); }

  // The end-entity certificate "Wang Da" with its key in the personal store.
  void InstallStoreSigner(CapiEngine& e) {
    fx().Modern();
    ASSERT_EQ(e.ImportPfxToIE(W(fx().dir()), W("modern.pfx"), W("secret"), 0, 0), 0);
  }

  // The issuing CA and the root where chains find them ("CA"); the root is
  // not trusted.
  void InstallIssuers() {
    for (const char* file : {"inter.crt", "root.crt"}) {
      std::string der;
      ASSERT_EQ(test::RunCommand("openssl x509 -outform DER -in " + fx().Path(file), &der), 0);
      ASSERT_TRUE(plat::CertStoreHandle::OpenSystemStore("CA").AddEncodedCertificate(
          reinterpret_cast<const uint8_t*>(der.data()), der.size(), plat::kCertStoreAddAlways));
    }
  }

  // Answers for the dialogs of this test, in FWCAPI_DIALOGS=script:FILE form.
  void Script(const std::string& text) {
    // A new file each time: the position in one file lasts for the process.
    answers_ = (root() / ("answers" + std::to_string(++scripts_) + ".txt")).string();
    std::ofstream(answers_) << text;
    dialogs_.emplace("FWCAPI_DIALOGS", ("script:" + answers_).c_str());
  }

  // CmsVerify runs `openssl cms -verify` on a SignPkcs7 result; true when it
  // accepts the message and its content is `data`.
  bool CmsVerify(const std::string& b64, const Bytes& data, bool detached, bool withCerts,
                 const std::string& trust = "") {
    const std::string dir = root().string();
    WriteFile(dir + "/msg.der", FromBase64(b64));
    WriteFile(dir + "/data.bin", data);
    std::string cmd =
        "openssl cms -verify -binary -inform DER -in " + dir + "/msg.der -out " + dir + "/out.bin";
    cmd += trust.empty() ? " -noverify" : " -CAfile " + trust;
    if (detached) cmd += " -content " + dir + "/data.bin";
    if (!withCerts) cmd += " -certfile " + fx().Path("ee.crt");
    std::string out;
    if (test::RunCommand(cmd + " 2>&1", &out) != 0) {
      ADD_FAILURE() << out;
      return false;
    }
    return test::ReadBytes(dir + "/out.bin") == data;
  }

  test::ScopedEnv noDialogs_;
  std::optional<test::ScopedEnv> dialogs_;
  std::string answers_;
  int scripts_ = 0;
};

}  // namespace fw::sign_test
