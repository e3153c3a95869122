// The system registry through its ANSI functions: names and values are byte
// strings in the ANSI code page, as the engine keeps them.
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>

#include "platform/core/win/windows_internal.h"

namespace fw::plat {
namespace {

// The registry functions return their error instead of setting the last
// error; the platform's callers read both.
uint32_t Result(LSTATUS status) {
  const auto e = static_cast<uint32_t>(status);
  if (e != 0) SetLastError(e);
  return e;
}

HKEY SystemRoot(RootKey root) {
  switch (root) {
    case RootKey::kClassesRoot:
      return HKEY_CLASSES_ROOT;
    case RootKey::kCurrentUser:
      return HKEY_CURRENT_USER;
    case RootKey::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
  }
  return nullptr;
}

HKEY AsKey(int64_t id) { return reinterpret_cast<HKEY>(static_cast<intptr_t>(id)); }
int64_t FromKey(HKEY key) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(key)); }

constexpr bool WantsWrite(uint32_t access) {
  return (access & (kKeySetValue | kKeyCreateSubKey)) != 0;
}

// Query reads one value of an open key into `data`, asking again while the
// value grows between the size query and the read.
uint32_t Query(HKEY key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data) {
  DWORD t = 0;
  DWORD size = 0;
  LSTATUS s = ::RegQueryValueExA(key, name.c_str(), nullptr, &t, nullptr, &size);
  while (s == ERROR_SUCCESS || s == ERROR_MORE_DATA) {
    data->assign(size, 0);
    DWORD got = size;
    s = ::RegQueryValueExA(key, name.c_str(), nullptr, &t, data->empty() ? nullptr : data->data(),
                           &got);
    if (s == ERROR_SUCCESS) {
      data->resize(got);
      if (type != nullptr) *type = t;
      return 0;
    }
    size = got;
  }
  data->clear();
  return Result(s);
}

}  // namespace

uint32_t RegReadValue(RootKey root, std::string_view subKey, std::string_view name, uint32_t* type,
                      std::vector<uint8_t>* data, bool* keyExists) {
  *keyExists = false;
  data->clear();
  RegKey key;
  if (uint32_t e = RegKey::Open(root, subKey, kKeyRead, &key); e != 0) return e;
  *keyExists = true;
  return key.ReadValue(name, type, data);
}

uint32_t RegWriteValue(RootKey root, std::string_view subKey, std::string_view name, uint32_t type,
                       const void* data, uint32_t size) {
  if (data == nullptr && size != 0) return Result(ERROR_INVALID_PARAMETER);
  RegKey key;
  if (uint32_t e = RegKey::Create(root, subKey, &key); e != 0) return e;
  return key.SetValue(name, type, data, size);
}

// The system registry keeps each change as it is made; callers that group
// changes get them one by one, as every registering program does.
uint32_t RegTransaction(const std::function<uint32_t()>& body) { return body(); }

void SetMachineScope(MachineScope) {}

void RegKey::Close() {
  if (id_ != 0) ::RegCloseKey(AsKey(id_));
  id_ = 0;
}

uint32_t RegKey::Open(RootKey root, std::string_view subKey, uint32_t access, RegKey* out) {
  out->Close();
  HKEY parent = SystemRoot(root);
  if (parent == nullptr) return Result(ERROR_INVALID_HANDLE);
  HKEY key = nullptr;
  const std::string path(subKey);
  if (uint32_t e = Result(::RegOpenKeyExA(parent, path.c_str(), 0, access, &key)); e != 0) {
    return e;
  }
  out->id_ = FromKey(key);
  out->writable_ = WantsWrite(access);
  return 0;
}

uint32_t RegKey::Create(RootKey root, std::string_view subKey, RegKey* out) {
  out->Close();
  HKEY parent = SystemRoot(root);
  if (parent == nullptr) return Result(ERROR_INVALID_HANDLE);
  HKEY key = nullptr;
  const std::string path(subKey);
  if (uint32_t e = Result(::RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0,
                                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr));
      e != 0) {
    return e;
  }
  out->id_ = FromKey(key);
  out->writable_ = true;
  return 0;
}

uint32_t RegKey::DeleteTree(RootKey root, std::string_view subKey) {
  HKEY parent = SystemRoot(root);
  if (parent == nullptr) return Result(ERROR_INVALID_HANDLE);
  // With a path the key itself goes too; the root keys themselves stay and
  // lose only what is below them.
  const std::string path(subKey);
  return Result(::RegDeleteTreeA(parent, path.empty() ? nullptr : path.c_str()));
}

uint32_t RegKey::QueryValue(std::string_view name, uint32_t* type, uint8_t* data,
                            uint32_t* size) const {
  if (uint32_t e = CheckAlive(false); e != 0) return Result(static_cast<LSTATUS>(e));
  if (data != nullptr && size == nullptr) return Result(ERROR_INVALID_PARAMETER);
  const std::string valueName(name);
  DWORD t = 0;
  DWORD n = size != nullptr ? *size : 0;
  const LSTATUS s =
      ::RegQueryValueExA(AsKey(id_), valueName.c_str(), nullptr, &t, data, size ? &n : nullptr);
  if (size != nullptr && (s == ERROR_SUCCESS || s == ERROR_MORE_DATA)) *size = n;
  if (s == ERROR_SUCCESS && type != nullptr) *type = t;
  return Result(s);
}

uint32_t RegKey::ReadValue(std::string_view name, uint32_t* type,
                           std::vector<uint8_t>* data) const {
  if (uint32_t e = CheckAlive(false); e != 0) return Result(static_cast<LSTATUS>(e));
  return Query(AsKey(id_), std::string(name), type, data);
}

uint32_t RegKey::SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) {
  if (uint32_t e = CheckAlive(true); e != 0) return Result(static_cast<LSTATUS>(e));
  if (data == nullptr && size != 0) return Result(ERROR_INVALID_PARAMETER);
  const std::string valueName(name);
  static const BYTE kNothing = 0;
  return Result(::RegSetValueExA(AsKey(id_), valueName.c_str(), 0, type,
                                 size == 0 ? &kNothing : static_cast<const BYTE*>(data), size));
}

uint32_t RegKey::DeleteValue(std::string_view name) {
  if (uint32_t e = CheckAlive(true); e != 0) return Result(static_cast<LSTATUS>(e));
  const std::string valueName(name);
  return Result(::RegDeleteValueA(AsKey(id_), valueName.c_str()));
}

uint32_t RegKey::EnumKey(uint32_t index, std::string* name) const {
  if (uint32_t e = CheckAlive(false); e != 0) return Result(static_cast<LSTATUS>(e));
  // A key name has at most 255 characters, each at most two ANSI bytes.
  char buffer[2 * 255 + 1] = {};
  DWORD length = sizeof buffer;
  const LSTATUS s =
      ::RegEnumKeyExA(AsKey(id_), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (s == ERROR_SUCCESS) name->assign(buffer, length);
  return Result(s);
}

uint32_t RegKey::EnumValue(uint32_t index, std::string* name, uint32_t* type,
                           std::vector<uint8_t>* data) const {
  if (uint32_t e = CheckAlive(false); e != 0) return Result(static_cast<LSTATUS>(e));
  DWORD maxName = 0;
  DWORD maxData = 0;
  LSTATUS s = ::RegQueryInfoKeyA(AsKey(id_), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, &maxName, &maxData, nullptr, nullptr);
  // Sizes can grow between the query and the read: ask again until they fit.
  for (int attempt = 0; s == ERROR_SUCCESS && attempt < 8; ++attempt) {
    std::string n(2 * static_cast<size_t>(maxName) + 2, '\0');
    std::vector<uint8_t> d(maxData);
    DWORD nameLength = static_cast<DWORD>(n.size());
    DWORD dataLength = maxData;
    DWORD t = 0;
    s = ::RegEnumValueA(AsKey(id_), index, n.data(), &nameLength, nullptr, &t,
                        d.empty() ? nullptr : d.data(), &dataLength);
    if (s == ERROR_SUCCESS) {
      if (name != nullptr) *name = n.substr(0, nameLength);
      if (type != nullptr) *type = t;
      d.resize(dataLength);
      if (data != nullptr) *data = std::move(d);
      return 0;
    }
    if (s != ERROR_MORE_DATA) break;
    maxName = std::max<DWORD>(maxName * 2, 256);
    maxData = std::max<DWORD>(dataLength, maxData * 2 + 16);
    s = ERROR_SUCCESS;
  }
  return Result(s);
}

}  // namespace fw::plat
