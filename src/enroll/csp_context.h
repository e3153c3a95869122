// enroll::CspContext: the provider and key parameters of an engine, the
// enrolment subsystem's slice of the engine's state.
//
// The context keeps no error pair and no request texts of its own: its
// operations return their error code, which the engine stores in its pair,
// and the request texts live with the engine (`RequestTexts`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw::enroll {

inline constexpr const char* kDefaultProviderName =
    "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr const char* kAesProviderName =
    "Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr const char* kAesPrototypeProviderName =
    "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";
inline constexpr const char* kInitialRegistryRoot = "Software\\KOVA\\KovaCapiATL";
inline constexpr uint32_t kProvRsaFull = 1;
inline constexpr uint32_t kProvRsaAes = 24;

struct CspContext {
  // Construction enumerates the installed providers of type 1 and 24.
  CspContext();

  // SelectProvider makes `name` the provider of new keys when it is
  // installed; returns the error code (0, 5005 for an empty name, 5046 when
  // unknown). It never has a system code to report.
  int32_t SelectProvider(const std::string& name);

  int32_t keyBits = 2048;
  std::string providerName = kDefaultProviderName;
  uint32_t providerType = kProvRsaFull;
  uint32_t keySpec = 1;
  int32_t genKeyFlags = 1;
  std::vector<std::string> providerList;
  std::string registryRoot = kInitialRegistryRoot;
};

// RequestTexts: the Base64 requests of the last request operation, read by
// GetCsrForSign and GetCsrForEncrypt.
struct RequestTexts {
  std::string csrForSign;
  std::string csrForEncrypt;
};

}  // namespace fw::enroll
