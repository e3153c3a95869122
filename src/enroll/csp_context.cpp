#include "enroll/csp_context.h"

#include <algorithm>

#include "base/error_codes.h"
#include "platform/crypt/providers.h"

namespace fw::enroll {

CspContext::CspContext() {
  // Stop at the first index the platform refuses: the end of the list, or a
  // name that does not fit the 256-byte buffer (which hides those after it).
  for (uint32_t index = 0;; ++index) {
    std::string name;
    uint32_t type = 0;
    if (!plat::EnumProviders(index, 256, &name, &type)) break;
    if (type != kProvRsaFull && type != kProvRsaAes) continue;
    if (std::find(providerList.begin(), providerList.end(), name) == providerList.end()) {
      providerList.push_back(name);
    }
  }
}

int32_t CspContext::SelectProvider(const std::string& requested) {
  if (requested.empty()) return ec::kBadParameter;
  std::string name = requested;
  if (name == kAesProviderName || name == kAesPrototypeProviderName) {
    name = kDefaultProviderName;
    providerType = kProvRsaFull;
  }
  for (const auto& entry : providerList) {
    if (entry == name) {
      providerName = name;
      return 0;
    }
  }
  return ec::kCspNameUnknown;
}

}  // namespace fw::enroll
