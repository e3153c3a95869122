// The installed cryptographic service providers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw::plat {

// EnumProviders gives the provider at `index` in the system's order, with its
// name and type. It fails with ERROR_NO_MORE_ITEMS (259) past the end, and
// with ERROR_MORE_DATA (234) when the name (with its NUL) needs more than
// `nameBufferSize` bytes.
bool EnumProviders(uint32_t index, uint32_t nameBufferSize, std::string* name, uint32_t* type);

// ProviderDesc describes one installed provider.
struct ProviderDesc {
  std::string name;
  uint32_t type = 0;
  // The key storage the provider keeps its containers in. Providers of the
  // same family share one: a container made through the Enhanced provider
  // opens through the Strong or the AES one, as on the platform, where all
  // RSA software providers keep their keys in one place.
  std::string keyStorage;
  // True for providers whose key containers can hold RSA key pairs.
  bool rsa = false;
  // True for the smart-card provider: its private keys never leave the card
  // (no private export, whatever the generation flags), and the card keeps a
  // certificate beside each key (KP_CERTIFICATE).
  bool card = false;
};

// FindProvider looks a provider up by its exact name (case, spaces and
// version suffixes count).
bool FindProvider(std::string_view name, ProviderDesc* out);
// DefaultProvider gives the provider the system uses for `type` when the
// caller names none; false when no provider of that type is installed.
bool DefaultProvider(uint32_t type, ProviderDesc* out);

}  // namespace fw::plat
