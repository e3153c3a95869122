#include "host/registry_ops.h"

#include <vector>

#include "base/error_codes.h"
#include "platform/core/codepage.h"

namespace fw::host {
namespace {

constexpr uint32_t kStringBufferSize = 255;

int32_t Write(ErrorPair& err, const ValuePath& path, uint32_t type, const void* data,
              uint32_t size) {
  plat::RegKey k;
  uint32_t e = plat::RegKey::Create(plat::RootKey::kCurrentUser, path.key, &k);
  if (e == 0) e = k.SetValue(path.value, type, data, size);
  // The registry's own code says why (a full disk, a damaged database, a
  // read-only data root).
  if (e != 0) err.Fail(ec::kNoRights, e);
  return err.errorCode;
}

}  // namespace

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

std::string RegistryRead(ErrorPair& err, plat::RootKey root, const ValuePath& path) {
  plat::RegKey k;
  if (uint32_t e = plat::RegKey::Open(root, path.key, plat::kKeyRead, &k); e != 0) {
    err.Fail(ec::kNoRights, e);
    return {};
  }
  const std::string& name = path.value;
  uint32_t type = 0;
  if (k.QueryValue(name, &type, nullptr, nullptr) != 0) return {};
  if (type == plat::kRegSz) {
    std::vector<uint8_t> buf(kStringBufferSize + 1, 0);
    uint32_t size = kStringBufferSize;
    if (k.QueryValue(name, &type, buf.data(), &size) != 0) return {};
    return std::string(reinterpret_cast<const char*>(buf.data()));
  }
  if (type == plat::kRegDword) {
    uint8_t b[4] = {0, 0, 0, 0};
    uint32_t size = 4;
    if (k.QueryValue(name, &type, b, &size) != 0) return {};
    uint32_t u = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return std::to_string(static_cast<int32_t>(u));
  }
  return {};
}

int32_t RegistryWriteDword(ErrorPair& err, const ValuePath& path, int32_t value) {
  auto u = static_cast<uint32_t>(value);
  uint8_t le[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                   static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
  return Write(err, path, plat::kRegDword, le, 4);
}

int32_t RegistryWriteString(ErrorPair& err, const ValuePath& path, const std::string& value) {
  return Write(err, path, plat::kRegSz, value.data(), static_cast<uint32_t>(value.size()));
}

}  // namespace fw::host
