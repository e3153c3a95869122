#include "platform/crypt/crypt_prov.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/crypt/providers.h"
#include "platform/crypt/win/win_crypt.h"

namespace fw::plat {

bool CryptAcquireContext(HCryptProv* prov, const char* container, const char* provider,
                         uint32_t provType, uint32_t flags) {
  if (prov == nullptr) return Fail(err::kInvalidParameter);
  *prov = 0;
  // The system takes a null name for "the default"; so do we for an empty one.
  const std::wstring c = win::WideOf(container);
  const std::wstring p = win::WideOf(provider);
  HCRYPTPROV h = 0;
  if (!CryptAcquireContextW(&h, c.empty() ? nullptr : c.c_str(), p.empty() ? nullptr : p.c_str(),
                            provType, flags)) {
    return win::FailWin();
  }
  *prov = (flags & crypt::kCryptDeleteKeyset) != 0 ? 0 : h;
  return true;
}

bool CryptContextAddRef(HCryptProv prov, uint32_t flags) {
  return ::CryptContextAddRef(prov, nullptr, flags) ? true : win::FailWin();
}

bool CryptReleaseContext(HCryptProv prov, uint32_t flags) {
  return ::CryptReleaseContext(prov, flags) ? true : win::FailWin();
}

bool CryptGetProvParam(HCryptProv prov, uint32_t param, uint8_t* data, uint32_t* len,
                       uint32_t flags) {
  if (len == nullptr) return Fail(err::kInvalidParameter);
  DWORD size = *len;
  const BOOL ok = ::CryptGetProvParam(prov, param, win::Ptr(data), &size, flags);
  *len = size;
  return ok ? true : win::FailWin();
}

std::string DefaultContainerName() {
  wchar_t name[257] = {};
  DWORD size = sizeof name / sizeof name[0];
  if (!GetUserNameW(name, &size)) return {};
  return win::AnsiOf(name);
}

namespace {

// ContainerNames lists the containers of the provider's key storage.
bool ContainerNames(HCRYPTPROV prov, std::vector<std::string>* out) {
  DWORD flags = CRYPT_FIRST;
  for (;;) {
    DWORD size = 0;
    if (!::CryptGetProvParam(prov, PP_ENUMCONTAINERS, nullptr, &size, flags)) {
      if (::GetLastError() == ERROR_NO_MORE_ITEMS) return true;
      return win::FailWin();
    }
    std::string name(size, '\0');
    if (!::CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name.data()), &size,
                             flags)) {
      if (::GetLastError() == ERROR_NO_MORE_ITEMS) return true;
      return win::FailWin();
    }
    name.resize(strnlen(name.c_str(), name.size()));
    out->push_back(std::move(name));
    flags = CRYPT_NEXT;
  }
}

uint32_t KeyParam(HCRYPTKEY key, DWORD param) {
  DWORD value = 0;
  DWORD len = sizeof value;
  return ::CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&value), &len, 0) ? value : 0;
}

// Describe reads the key pairs of one container.
KeyContainerInfo Describe(const std::wstring& provider, DWORD type, DWORD machine,
                          const std::string& name) {
  KeyContainerInfo info;
  info.name = name;
  info.provider = win::AnsiOf(provider.c_str());
  HCRYPTPROV prov = 0;
  const std::wstring wname = win::WideOf(name.c_str());
  if (!CryptAcquireContextW(&prov, wname.c_str(), provider.c_str(), type, machine | CRYPT_SILENT)) {
    return info;
  }
  for (DWORD slot : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
    HCRYPTKEY key = 0;
    if (!::CryptGetUserKey(prov, slot, &key)) continue;
    ContainerKeyInfo k;
    k.keySpec = slot;
    k.algId = KeyParam(key, KP_ALGID);
    k.bits = KeyParam(key, KP_KEYLEN);
    k.exportable = (KeyParam(key, KP_PERMISSIONS) & CRYPT_EXPORT) != 0;
    info.keys.push_back(k);
    ::CryptDestroyKey(key);
  }
  ::CryptReleaseContext(prov, 0);
  return info;
}

}  // namespace

bool ListKeyContainers(std::vector<KeyContainerInfo>* out) {
  out->clear();
  // The software providers of each family share one key storage; the
  // default provider of the family stands for it.
  struct Storage {
    DWORD type;
    const char* name;
  };
  for (const Storage s : {Storage{PROV_RSA_FULL, "rsa"}, Storage{PROV_DSS_DH, "dss"}}) {
    ProviderDesc desc;
    if (!DefaultProvider(s.type, &desc)) continue;
    const std::wstring provider = win::WideOf(desc.name.c_str());
    for (DWORD machine : {DWORD{0}, DWORD{CRYPT_MACHINE_KEYSET}}) {
      HCRYPTPROV prov = 0;
      if (!CryptAcquireContextW(&prov, nullptr, provider.c_str(), s.type,
                                CRYPT_VERIFYCONTEXT | CRYPT_SILENT | machine)) {
        continue;
      }
      std::vector<std::string> names;
      const bool listed = ContainerNames(prov, &names);
      ::CryptReleaseContext(prov, 0);
      if (!listed) return false;
      for (const std::string& n : names) {
        KeyContainerInfo info = Describe(provider, s.type, machine, n);
        info.keyStorage = machine != 0 ? std::string(s.name) + "/machine" : s.name;
        out->push_back(std::move(info));
      }
    }
  }
  std::sort(out->begin(), out->end(),
            [](const KeyContainerInfo& a, const KeyContainerInfo& b) { return a.name < b.name; });
  return true;
}

// The system asks the owner of a user-protected key with its own dialog, so
// the prompts installed here are kept for callers that read them back but
// never consulted.
namespace {
std::mutex gPromptMu;
thread_local const KeyUsePrompt* tKeyUsePrompt = nullptr;
}  // namespace

void SetKeyUsePrompt(KeyUsePrompt prompt) {
  std::lock_guard<std::mutex> lock(gPromptMu);
  static KeyUsePrompt kept;
  kept = std::move(prompt);
}

ScopedKeyUsePrompt::ScopedKeyUsePrompt(KeyUsePrompt prompt)
    : prompt_(std::move(prompt)), previous_(tKeyUsePrompt) {
  tKeyUsePrompt = &prompt_;
}

ScopedKeyUsePrompt::~ScopedKeyUsePrompt() { tKeyUsePrompt = previous_; }

namespace crypt_detail {
bool FreeProv(uintptr_t h) { return ::CryptReleaseContext(h, 0) != FALSE; }
bool FreeKey(uintptr_t h) { return ::CryptDestroyKey(h) != FALSE; }
bool FreeHash(uintptr_t h) { return ::CryptDestroyHash(h) != FALSE; }
}  // namespace crypt_detail

}  // namespace fw::plat
