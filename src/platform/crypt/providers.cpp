#include "platform/crypt/providers.h"

#include "platform/core/last_error.h"
#include "platform/crypt/crypt_internal.h"

namespace fw::plat {
namespace {

struct ProviderRow {
  const char* name;
  uint32_t type;
  // Rows that leave this out are software providers.
  bool card = false;
};

// In name order, as the system lists them.
constexpr ProviderRow kProviders[] = {
    {"KOVA Smart Card Cryptographic Provider", 1, true},
    {"Microsoft Base Cryptographic Provider v1.0", 1},
    {"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", 13},
    {"Microsoft Base DSS Cryptographic Provider", 3},
    {"Microsoft DH SChannel Cryptographic Provider", 18},
    {"Microsoft Enhanced Cryptographic Provider v1.0", 1},
    {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", 13},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24},
    {"Microsoft RSA SChannel Cryptographic Provider", 12},
    {"Microsoft Strong Cryptographic Provider", 1},
};

// The default provider of each type, as the system's provider-type defaults
// name them.
constexpr ProviderRow kDefaults[] = {
    {"Microsoft Strong Cryptographic Provider", 1},
    {"Microsoft Base DSS Cryptographic Provider", 3},
    {"Microsoft RSA SChannel Cryptographic Provider", 12},
    {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", 13},
    {"Microsoft DH SChannel Cryptographic Provider", 18},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24},
};

// This also picks the storage of software providers: type 24 gives "rsa", type 13 gives "dss".
bool IsRsaType(uint32_t type) { return type == 1 || type == 12 || type == 24; }

ProviderDesc Describe(const ProviderRow& row) {
  ProviderDesc d;
  d.name = row.name;
  d.type = row.type;
  d.rsa = IsRsaType(row.type);
  d.card = row.card;
  // A card's containers are on the tokens of the PKCS #11 module.
  d.keyStorage = d.card ? "pkcs11" : d.rsa ? "rsa" : "dss";
  return d;
}

}  // namespace

bool EnumProviders(uint32_t index, uint32_t nameBufferSize, std::string* name, uint32_t* type) {
  if (index >= sizeof(kProviders) / sizeof(kProviders[0])) return Fail(err::kNoMoreItems);
  const ProviderRow& row = kProviders[index];
  std::string n = row.name;
  // The 39 characters of "Microsoft Strong Cryptographic Provider" need a buffer of 40. Neither
  // output is written on failure.
  if (n.size() + 1 > nameBufferSize) return Fail(err::kMoreData);
  *name = n;
  *type = row.type;
  return true;
}

bool FindProvider(std::string_view name, ProviderDesc* out) {
  for (const ProviderRow& row : kProviders) {
    if (name == row.name) {
      *out = Describe(row);
      return true;
    }
  }
  // A miss sets no last error, unlike EnumProviders.
  return false;
}

namespace crypt_internal {
bool CardProvider(ProviderDesc* out) {
  for (const ProviderRow& row : kProviders) {
    if (row.card) {
      *out = Describe(row);
      return true;
    }
  }
  return false;
}
}  // namespace crypt_internal

// Type 1 has several installed rows, so the choice comes from kDefaults, not from the first match
// in kProviders.
bool DefaultProvider(uint32_t type, ProviderDesc* out) {
  for (const ProviderRow& row : kDefaults) {
    if (row.type == type) {
      *out = Describe(row);
      return true;
    }
  }
  return false;
}

}  // namespace fw::plat
