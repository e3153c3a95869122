// The registry: HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
// On Windows these are the system's own keys (the ANSI registry functions);
// on Linux they are trees in the data root's database.
//
// Key and value names are byte strings in the ANSI code page (the ANSI
// registry functions are the ones the engine uses) and are compared without
// regard to the case of ASCII letters. Paths separate keys with "\". Every
// call returns a Win32 error code (0 success, 2 not found, 5 access denied,
// 234 more data, 259 no more items, 1018 key deleted) and sets the last error
// when it fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::plat {

class Database;

enum class RootKey : uint32_t {
  kClassesRoot = 0x80000000,
  kCurrentUser = 0x80000001,
  kLocalMachine = 0x80000002,
};

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

// Access rights (only the read/write distinction matters here).
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

// Where the machine's keys (HKCR, HKLM) live on Linux. kUser, the default:
// writes go to the user's data root, and a key the user's data root lacks is
// read from the machine's data root (SystemDataRoot) when there is one, so a
// registration installed for every user serves each of them. kSystem: the
// machine's keys are read and written in the machine's data root only (an
// installer running as root). HKCU is always the user's. The scope holds
// for the whole process, libraries it loads included. On Windows the
// system's registry decides and the scope changes nothing.
enum class MachineScope { kUser, kSystem };
void SetMachineScope(MachineScope scope);

// ParseRootKey maps "HKCU", "HKEY_CURRENT_USER", "HKLM", "HKCR" and their long
// forms (any letter case) to a root key.
bool ParseRootKey(std::string_view name, RootKey* out);

// RegReadValue reads one value of the key `subKey` below `root` without
// opening the key first: the path is resolved and the value's type and data
// fetched by a single query, which takes no write lock. Returns 0 with the
// value; 2 with `*keyExists` false when the key cannot be opened (as
// RegKey::Open with read access would fail, with the same code); 2 with
// `*keyExists` true when the key exists but the value does not.
uint32_t RegReadValue(RootKey root, std::string_view subKey, std::string_view name, uint32_t* type,
                      std::vector<uint8_t>* data, bool* keyExists);
// RegWriteValue creates the key `subKey` below `root` where missing (as
// RegKey::Create) and sets one value (as RegKey::SetValue), all in one
// transaction; a key that exists costs one statement.
uint32_t RegWriteValue(RootKey root, std::string_view subKey, std::string_view name, uint32_t type,
                       const void* data, uint32_t size);
// RegTransaction runs `body` as one transaction of the registry: every
// change it makes is kept when it returns 0 and undone otherwise. (On
// Windows the system registry keeps each change as it is made: the body
// runs as it is.) Returns
// the body's code or the transaction's own failure (5 for a registry that
// cannot be written). Calls may nest.
uint32_t RegTransaction(const std::function<uint32_t()>& body);

// RegKey is an open key. It closes itself when destroyed.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { Close(); }

  // Open opens an existing key below `root` ("" is the root itself). A key
  // opened for writing in a registry that cannot be written gives 5.
  static uint32_t Open(RootKey root, std::string_view subKey, uint32_t access, RegKey* out);
  // Create opens the key, creating every missing key on the path.
  static uint32_t Create(RootKey root, std::string_view subKey, RegKey* out);
  // DeleteTree removes a key with all its subkeys and values.
  static uint32_t DeleteTree(RootKey root, std::string_view subKey);

  // QueryValue follows the registry's buffer protocol: with a null `data` it
  // reports the type and the size needed; with a buffer too small it fails
  // with 234 and reports the size needed; otherwise it copies the data. A
  // missing value gives 2. Null `type`/`size` are allowed where not needed.
  uint32_t QueryValue(std::string_view name, uint32_t* type, uint8_t* data, uint32_t* size) const;
  // ReadValue is QueryValue into a vector.
  uint32_t ReadValue(std::string_view name, uint32_t* type, std::vector<uint8_t>* data) const;
  uint32_t SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size);
  uint32_t SetString(std::string_view name, std::string_view value);  // REG_SZ with its NUL
  uint32_t SetDword(std::string_view name, uint32_t value);
  uint32_t DeleteValue(std::string_view name);
  // EnumKey gives the name of the subkey at `index` (in name order), or 259.
  uint32_t EnumKey(uint32_t index, std::string* name) const;
  // EnumValue gives the value at `index` (in name order), or 259.
  uint32_t EnumValue(uint32_t index, std::string* name, uint32_t* type,
                     std::vector<uint8_t>* data) const;

  bool valid() const { return id_ != 0; }
  void Close();

 private:
  uint32_t CheckAlive(bool forWrite) const;

  int64_t id_ = 0;
  bool writable_ = false;
  // The database that holds the key (Linux: the user's or the machine's).
  Database* store_ = nullptr;
};

}  // namespace fw::plat
