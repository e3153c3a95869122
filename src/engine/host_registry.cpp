#include "engine/host_registry.h"

#include <cstring>
#include <vector>

#include "platform/core/codepage.h"

namespace fw {
namespace {

constexpr uint32_t kStringBufferSize = 255;

// Frame shared by the four operations: the argument check comes before the
// protected-mode check. Returns false (errorCode set) when the work is skipped.
bool CheckPath(EngineState& s, const Text& path, Text* key, Text* value) {
  size_t slash = plat::MbReverseFindChar(path, '\\');
  if (path.empty() || slash == Text::npos) {
    s.errorCode = ec::kBadParameter;
    return false;
  }
  if (s.protectedMode) {
    s.errorCode = ec::kProtectedMode;
    return false;
  }
  *key = path.substr(0, slash);
  *value = path.substr(slash + 1);
  return true;
}

int32_t Write(EngineState& s, const Text& path, uint32_t type, const void* data, uint32_t size) {
  s.errorCode = 0;
  Text key, name;
  if (!CheckPath(s, path, &key, &name)) return s.errorCode;
  plat::RegKey k;
  uint32_t e = plat::RegKey::Create(plat::RootKey::kCurrentUser, key, &k);
  if (e == 0) e = k.SetValue(name, type, data, size);
  if (e != 0) {
    // The registry's own code says why (a full disk, a damaged database,
    // a read-only data root).
    s.errorCode = ec::kNoRights;
    s.capiErrorCode = static_cast<int32_t>(e);
  }
  return s.errorCode;
}

}  // namespace

Text RegistryRead(EngineState& s, plat::RootKey root, const Text& path) {
  s.errorCode = 0;
  Text key, name;
  if (!CheckPath(s, path, &key, &name)) return {};
  plat::RegKey k;
  if (uint32_t e = plat::RegKey::Open(root, key, plat::kKeyRead, &k); e != 0) {
    s.errorCode = ec::kNoRights;
    s.capiErrorCode = static_cast<int32_t>(e);
    return {};
  }
  uint32_t type = 0;
  if (k.QueryValue(name, &type, nullptr, nullptr) != 0) return {};
  if (type == plat::kRegSz) {
    std::vector<uint8_t> buf(kStringBufferSize + 1, 0);
    uint32_t size = kStringBufferSize;
    if (k.QueryValue(name, &type, buf.data(), &size) != 0) return {};
    return Text(reinterpret_cast<const char*>(buf.data()));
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

int32_t RegistryWriteDword(EngineState& s, const Text& path, int32_t value) {
  auto u = static_cast<uint32_t>(value);
  uint8_t le[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                   static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
  return Write(s, path, plat::kRegDword, le, 4);
}

int32_t RegistryWriteString(EngineState& s, const Text& path, const Text& value) {
  // Stored without a terminating NUL, as the data length is the text's length.
  return Write(s, path, plat::kRegSz, value.data(), static_cast<uint32_t>(value.size()));
}

}  // namespace fw
