// A fresh SoftHSM2 token in a test's own folder, reached by the card
// provider through the softhsm2 module itself or through p11-kit's proxy.
// Keys and certificates are written onto it with OpenSC's pkcs11-tool, so
// what the provider reads was made by an independent program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fw::test {

class SoftToken {
 public:
  // kPinLock: a module over softhsm2 that locks the PIN after three wrong
  // tries (support/pin_lock_module.cpp).
  enum class Via { kModule, kProxy, kPinLock };
  // The test token's PIN (a fixture value, not a secret).
  static constexpr const char* kPin = "1234";
  static constexpr const char* kSoPin = "87654321";

  // SoftToken initialises a token labelled `label` in `folder` and points
  // the card provider at it (FWCAPI_PKCS11_MODULE, SOFTHSM2_CONF); the
  // module is loaded afresh. The destructor unloads it again.
  explicit SoftToken(const std::filesystem::path& folder, Via via = Via::kModule,
                     const std::string& label = "fw-token");
  ~SoftToken();
  SoftToken(const SoftToken&) = delete;
  SoftToken& operator=(const SoftToken&) = delete;

  const std::string& serial() const { return serial_; }
  const std::string& module() const { return module_; }
  // Container is the provider's name of the key with CKA_ID `idHex`.
  std::string Container(const std::string& idHex) const;
  // WriteKey writes an RSA private key (DER or PEM file) and, when `certDer`
  // is not empty, its certificate under CKA_ID `idHex`.
  void WriteKey(const std::string& idHex, const std::filesystem::path& keyFile,
                const std::vector<uint8_t>& certDer = {});
  // Tool runs pkcs11-tool against the token with `args` (logged in);
  // its exit code, with standard output in `*out`.
  int Tool(const std::string& args, std::string* out = nullptr) const;
  // RemoveFolder deletes the token's files, as pulling the card out would.
  void RemoveFolder();

  static const char* kModulePath;  // the softhsm2 module
  static const char* kProxyPath;   // p11-kit's proxy

 private:
  std::filesystem::path folder_;
  std::string module_;
  std::string serial_;
  ScopedEnv conf_;
  ScopedEnv moduleEnv_;
};

// ViaName names a test instance by the module it reaches the token through.
inline std::string ViaName(const ::testing::TestParamInfo<SoftToken::Via>& info) {
  switch (info.param) {
    case SoftToken::Via::kModule:
      return "SoftHsm";
    case SoftToken::Via::kProxy:
      return "P11KitProxy";
    case SoftToken::Via::kPinLock:
      return "PinLockModule";
  }
  return "Unknown";
}

}  // namespace fw::test
