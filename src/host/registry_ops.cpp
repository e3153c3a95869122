#include "host/registry_ops.h"

#include <vector>

#include "base/error_codes.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"

namespace fw::host {
namespace {

// UserKey is where a caller's HKEY_CURRENT_USER path leads: itself, or for
// a site the same path inside the site's store.
std::string UserKey(const std::string& key, const Site& site) {
  if (!site) return key;
  return key.empty() ? SiteStoreKey(*site) : SiteStoreKey(*site) + "\\" + key;
}

// Below tells whether `key` is `top` or a key under it (ASCII letters in
// either case, as the registry compares them).
bool Below(std::string_view key, std::string_view top) {
  if (top.empty() || key.size() < top.size()) return false;
  if (plat::MbCompareNoCase(key.substr(0, top.size()), top) != 0) return false;
  return key.size() == top.size() || key[top.size()] == '\\';
}

// SiteMayReadMachineKey: the component's own key, and what the machine's
// settings add.
bool SiteMayReadMachineKey(const std::string& key) {
  if (Below(key, "Software\\KOVA")) return true;
  plat::RegKey listed;
  if (plat::RegKey::Open(plat::RootKey::kLocalMachine, kSiteReadableMachineKeys, plat::kKeyRead,
                         &listed) != 0) {
    return false;
  }
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; listed.EnumValue(i, &name, &type, &data) == 0; ++i) {
    while (!name.empty() && name.back() == '\\') name.pop_back();
    if (Below(key, name)) return true;
  }
  return false;
}

int32_t Write(ErrorPair& err, const ValuePath& path, uint32_t type, const void* data, uint32_t size,
              const Site& site) {
  // Creating the key and setting the value are one transaction.
  uint32_t e = plat::RegWriteValue(plat::RootKey::kCurrentUser, UserKey(path.key, site), path.value,
                                   type, data, size);
  // The registry's own code says why (a full disk, a damaged database, a
  // read-only data root).
  if (e != 0) err.Fail(ec::kNoRights, e);
  return err.errorCode;
}

}  // namespace

std::string SiteStoreKey(const std::string& origin) {
  return std::string(kSiteDataKey) + "\\" + origin;
}

bool SplitValuePath(ErrorPair& err, const std::string& name, ValuePath* out) {
  size_t slash = plat::MbReverseFindChar(name, '\\');
  if (name.empty() || slash == std::string::npos) {
    err.Fail(ec::kBadParameter);
    return false;
  }
  out->key = name.substr(0, slash);
  out->value = name.substr(slash + 1);
  return true;
}

std::string RegistryRead(ErrorPair& err, plat::RootKey root, const ValuePath& path,
                         const Site& site) {
  // A site's own key is a path inside its store; any other key is read as
  // named, without a copy of it.
  std::string siteKey;
  std::string_view key = path.key;
  if (site && root == plat::RootKey::kCurrentUser) key = siteKey = UserKey(path.key, site);
  if (site && root == plat::RootKey::kLocalMachine && !SiteMayReadMachineKey(path.key)) {
    err.Fail(ec::kNoRights);
    return {};
  }
  // One query opens the key and reads the value's type and data. A REG_SZ
  // value is read whole, up to its first NUL: a fixed buffer would turn a
  // long value into "" reported as success.
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool keyExists = false;
  uint32_t e = plat::RegReadValue(root, key, path.value, &type, &data, &keyExists);
  if (!keyExists) {
    // A missing key is no failure of the system: it names no cause.
    if (e == plat::err::kFileNotFound) {
      err.Fail(ec::kNoRights);
    } else {
      err.Fail(ec::kNoRights, e);
    }
    return {};
  }
  if (e != 0) return {};
  if (type == plat::kRegSz) {
    size_t n = 0;
    while (n < data.size() && data[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(data.data()), n);
  }
  if (type == plat::kRegDword) {
    if (data.size() > 4) return {};
    uint8_t b[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < data.size(); ++i) b[i] = data[i];
    uint32_t u = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return std::to_string(static_cast<int32_t>(u));
  }
  return {};
}

int32_t RegistryWriteDword(ErrorPair& err, const ValuePath& path, int32_t value, const Site& site) {
  auto u = static_cast<uint32_t>(value);
  uint8_t le[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                   static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
  return Write(err, path, plat::kRegDword, le, 4, site);
}

int32_t RegistryWriteString(ErrorPair& err, const ValuePath& path, const std::string& value,
                            const Site& site) {
  return Write(err, path, plat::kRegSz, value.data(), static_cast<uint32_t>(value.size()), site);
}

}  // namespace fw::host
