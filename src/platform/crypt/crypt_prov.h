// Cryptographic service providers and their key containers.
//
// A provider context (HCryptProv) is opened on one key container of one
// provider. Containers live in the data root's database, per key storage
// (the RSA software providers share one, see ProviderDesc) and container name
// (compared without regard to letter case). Each container holds at most one
// RSA key pair per key slot (AT_KEYEXCHANGE, AT_SIGNATURE); private
// keys are sealed before they reach the database and are never stored in the
// clear.
//
// The calls follow the platform's conventions: they return false on failure
// and leave the reason in GetLastError (NTE_BAD_KEYSET for a missing
// container, NTE_EXISTS, NTE_KEYSET_NOT_DEF for an unknown provider,
// NTE_BAD_PROV_TYPE, NTE_PERM when the database refuses to write, ...).
// Handles are plain numbers; the RAII holders at the end of this header
// release them on every path.
//
// On Windows (crypt/win/) every call is the system's own, on its providers
// and their containers; the prompts below are not consulted there, since
// the system asks the owner of a user-protected key itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::plat {

using HCryptProv = uintptr_t;
using HCryptKey = uintptr_t;
using HCryptHash = uintptr_t;

namespace err {
// Provider errors the core list does not carry.
inline constexpr uint32_t kNteBadPublicKey = 0x80090015;
inline constexpr uint32_t kNteProvTypeNoMatch = 0x8009001B;
inline constexpr uint32_t kNteNotSupported = 0x80090029;
inline constexpr uint32_t kScardENoSuchCertificate = 0x8010002C;
// The smart-card codes a card provider reports.
inline constexpr uint32_t kScardETimeout = 0x8010000A;
inline constexpr uint32_t kScardENoSmartcard = 0x8010000C;
inline constexpr uint32_t kScardEReaderUnavailable = 0x80100017;
inline constexpr uint32_t kScardENoService = 0x8010001D;
inline constexpr uint32_t kScardEServiceStopped = 0x8010001E;
inline constexpr uint32_t kScardWRemovedCard = 0x80100069;
inline constexpr uint32_t kScardWWrongChv = 0x8010006B;
inline constexpr uint32_t kScardWChvBlocked = 0x8010006C;
inline constexpr uint32_t kScardWCancelledByUser = 0x8010006E;
inline constexpr uint32_t kScardWCardNotAuthenticated = 0x8010006F;
}  // namespace err

namespace crypt {
// Provider types.
inline constexpr uint32_t kProvRsaFull = 1;
inline constexpr uint32_t kProvRsaSig = 2;
inline constexpr uint32_t kProvDss = 3;
inline constexpr uint32_t kProvRsaSchannel = 12;
inline constexpr uint32_t kProvDssDh = 13;
inline constexpr uint32_t kProvDhSchannel = 18;
inline constexpr uint32_t kProvRsaAes = 24;

// CryptAcquireContext flags.
inline constexpr uint32_t kCryptVerifyContext = 0xF0000000;
inline constexpr uint32_t kCryptNewKeyset = 0x8;
inline constexpr uint32_t kCryptDeleteKeyset = 0x10;
inline constexpr uint32_t kCryptMachineKeyset = 0x20;
inline constexpr uint32_t kCryptSilent = 0x40;

// Key specs.
inline constexpr uint32_t kAtKeyExchange = 1;
inline constexpr uint32_t kAtSignature = 2;

// CryptGenKey / CryptImportKey flags; the modulus length goes in the upper 16
// bits of CryptGenKey's flags.
inline constexpr uint32_t kCryptExportable = 0x1;
inline constexpr uint32_t kCryptUserProtected = 0x2;
inline constexpr uint32_t kCryptArchivable = 0x4000;

// Key blob types and version.
inline constexpr uint8_t kPublicKeyBlob = 6;
inline constexpr uint8_t kPrivateKeyBlob = 7;
inline constexpr uint8_t kCurBlobVersion = 2;
inline constexpr uint32_t kRsa1Magic = 0x31415352;  // "RSA1"
inline constexpr uint32_t kRsa2Magic = 0x32415352;  // "RSA2"

// Algorithm identifiers.
inline constexpr uint32_t kCalgMd5 = 0x8003;
inline constexpr uint32_t kCalgSha1 = 0x8004;
inline constexpr uint32_t kCalgSsl3Shamd5 = 0x8008;
inline constexpr uint32_t kCalgSha256 = 0x800C;
inline constexpr uint32_t kCalgSha384 = 0x800D;
inline constexpr uint32_t kCalgSha512 = 0x800E;
inline constexpr uint32_t kCalgRsaSign = 0x2400;
inline constexpr uint32_t kCalgRsaKeyx = 0xA400;
inline constexpr uint32_t kCalgDssSign = 0x2200;
inline constexpr uint32_t kCalgEcdsa = 0x2203;

// CryptGetProvParam parameters.
inline constexpr uint32_t kPpName = 4;
inline constexpr uint32_t kPpContainer = 6;
inline constexpr uint32_t kPpProvType = 16;
inline constexpr uint32_t kPpUniqueContainer = 36;

// CryptGetKeyParam parameters and the permission bits KP_PERMISSIONS reports.
inline constexpr uint32_t kKpPermissions = 6;
inline constexpr uint32_t kKpAlgId = 7;
inline constexpr uint32_t kKpKeyLen = 9;
inline constexpr uint32_t kKpCertificate = 26;
inline constexpr uint32_t kCryptEncrypt = 0x1;
inline constexpr uint32_t kCryptDecrypt = 0x2;
inline constexpr uint32_t kCryptExport = 0x4;
inline constexpr uint32_t kCryptRead = 0x8;
inline constexpr uint32_t kCryptWrite = 0x10;
inline constexpr uint32_t kCryptMac = 0x20;
inline constexpr uint32_t kCryptArchive = 0x100;
// Not a platform bit: this platform reports user protection here too, so
// that callers can see it without a prompt.
inline constexpr uint32_t kCryptUserProtectedPermission = 0x40000000;

// Hash parameters.
inline constexpr uint32_t kHpAlgId = 1;
inline constexpr uint32_t kHpHashVal = 2;
inline constexpr uint32_t kHpHashSize = 4;

// CryptSignHash / CryptVerifySignature flag: sign the value without a
// DigestInfo.
inline constexpr uint32_t kCryptNoHashOid = 0x1;
}  // namespace crypt

// CryptAcquireContext opens (flags 0), creates (kCryptNewKeyset) or deletes
// (kCryptDeleteKeyset) the key container `container` of provider `provider`
// of type `provType`. A null or empty container names the user's default
// container; a null or empty provider names the type's default provider.
// kCryptVerifyContext opens a context without a container (keys generated in
// it are never stored). Deleting returns no handle (*prov is 0).
bool CryptAcquireContext(HCryptProv* prov, const char* container, const char* provider,
                         uint32_t provType, uint32_t flags);
// CryptContextAddRef adds a reference to an open context; each reference is
// given up with one CryptReleaseContext.
bool CryptContextAddRef(HCryptProv prov, uint32_t flags = 0);
bool CryptReleaseContext(HCryptProv prov, uint32_t flags = 0);
// CryptGetProvParam reads kPpName, kPpContainer or kPpUniqueContainer (text
// with its NUL) or kPpProvType (4 bytes), with the buffer protocol of the
// platform: a null `data` asks for the size, a short buffer gives
// ERROR_MORE_DATA.
bool CryptGetProvParam(HCryptProv prov, uint32_t param, uint8_t* data, uint32_t* len,
                       uint32_t flags = 0);

// DefaultContainerName is the container a context opens when the caller
// names none: the user's login name.
std::string DefaultContainerName();

// One key pair of a container, as ListKeyContainers describes it.
struct ContainerKeyInfo {
  uint32_t keySpec = 0;
  uint32_t algId = 0;
  uint32_t bits = 0;
  bool exportable = false;
  bool userProtected = false;
};

struct KeyContainerInfo {
  std::string keyStorage;  // "rsa" or "dss", with "/machine" for machine key sets
  std::string name;
  std::string provider;  // the provider that created the container
  std::vector<ContainerKeyInfo> keys;
};

// ListKeyContainers lists every key container of the data root, in name
// order. False (last error set) when the database cannot be read.
bool ListKeyContainers(std::vector<KeyContainerInfo>* out);

// A user-protected key asks its owner before each use of its private part.
// This platform has no prompt of its own: a hook decides (true lets the use
// go on; false fails it with ERROR_CANCELLED, 1223). `operation` is "sign",
// "export" or "decrypt"; `container` names the key's container.
//
// The calling thread's ScopedKeyUsePrompt asks first, while it lives (nested
// ones replace the outer one, which comes back when they end); without one,
// the process-wide hook of SetKeyUsePrompt asks; without either, every use is
// allowed, as a program that never asks its user (a test, an administrator's
// tool) expects. The library installs a scoped prompt for each operation.
using KeyUsePrompt = std::function<bool(const std::string& container, const char* operation)>;
void SetKeyUsePrompt(KeyUsePrompt prompt);

class ScopedKeyUsePrompt {
 public:
  explicit ScopedKeyUsePrompt(KeyUsePrompt prompt);
  ~ScopedKeyUsePrompt();
  ScopedKeyUsePrompt(const ScopedKeyUsePrompt&) = delete;
  ScopedKeyUsePrompt& operator=(const ScopedKeyUsePrompt&) = delete;

 private:
  KeyUsePrompt prompt_;
  const KeyUsePrompt* previous_;
};

// Owning holders of the three handle kinds.
template <bool (*Free)(uintptr_t)>
class CryptHandle {
 public:
  CryptHandle() = default;
  explicit CryptHandle(uintptr_t h) : h_(h) {}
  ~CryptHandle() { reset(); }
  CryptHandle(CryptHandle&& o) noexcept : h_(o.release()) {}
  CryptHandle& operator=(CryptHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  CryptHandle(const CryptHandle&) = delete;
  CryptHandle& operator=(const CryptHandle&) = delete;

  uintptr_t get() const { return h_; }
  // out gives the address to fill by an acquiring call (after a reset).
  uintptr_t* out() {
    reset();
    return &h_;
  }
  uintptr_t release() {
    uintptr_t h = h_;
    h_ = 0;
    return h;
  }
  void reset(uintptr_t h = 0) {
    if (h_ != 0) Free(h_);
    h_ = h;
  }
  explicit operator bool() const { return h_ != 0; }

 private:
  uintptr_t h_ = 0;
};

namespace crypt_detail {
bool FreeProv(uintptr_t h);
bool FreeKey(uintptr_t h);
bool FreeHash(uintptr_t h);
}  // namespace crypt_detail

using ProvHandle = CryptHandle<crypt_detail::FreeProv>;
using KeyHandle = CryptHandle<crypt_detail::FreeKey>;
using HashHandle = CryptHandle<crypt_detail::FreeHash>;

}  // namespace fw::plat
