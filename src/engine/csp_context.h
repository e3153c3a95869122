// CspContext: the provider and enrollment context inside every engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw {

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

  // SelectProvider makes `name` the provider of new keys when it is installed;
  // returns the new errorCode (0, 5005 for an empty name, 5046 when unknown).
  int32_t SelectProvider(const std::string& name);

  int32_t errorCode = 0;
  uint32_t capiErrorCode = 0;
  int32_t keyBits = 2048;
  std::string providerName = kDefaultProviderName;
  uint32_t providerType = kProvRsaFull;
  uint32_t keySpec = 1;
  int32_t genKeyFlags = 1;
  std::vector<std::string> providerList;
  std::string csrSign;
  std::string csrEncrypt;
  std::string registryRoot = kInitialRegistryRoot;
};

}  // namespace fw
