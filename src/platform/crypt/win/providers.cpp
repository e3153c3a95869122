#include "platform/crypt/providers.h"

#include "platform/crypt/win/win_crypt.h"

namespace fw::plat {
namespace {

bool IsRsaType(uint32_t type) { return type == 1 || type == 12 || type == 24; }

// Describe fills what the callers need to know of a provider: a removable
// implementation (a smart card) keeps its keys on the card.
ProviderDesc Describe(const std::wstring& name, uint32_t type) {
  ProviderDesc d;
  d.name = win::AnsiOf(name.c_str());
  d.type = type;
  d.rsa = IsRsaType(type);
  HCRYPTPROV prov = 0;
  if (CryptAcquireContextW(&prov, nullptr, name.c_str(), type,
                           CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    DWORD impl = 0;
    DWORD len = sizeof impl;
    if (CryptGetProvParam(prov, PP_IMPTYPE, reinterpret_cast<BYTE*>(&impl), &len, 0)) {
      d.card = (impl & CRYPT_IMPL_REMOVABLE) != 0;
    }
    CryptReleaseContext(prov, 0);
  }
  d.keyStorage = d.card ? "card" : d.rsa ? "rsa" : "dss";
  return d;
}

// EnumOne reads the provider at `index`; false with the system's error past
// the end.
bool EnumOne(DWORD index, std::wstring* name, DWORD* type) {
  DWORD size = 0;
  if (!CryptEnumProvidersW(index, nullptr, 0, type, nullptr, &size)) return win::FailWin();
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (!CryptEnumProvidersW(index, nullptr, 0, type, buf.data(), &size)) return win::FailWin();
  buf.resize(wcslen(buf.c_str()));
  *name = std::move(buf);
  return true;
}

}  // namespace

bool EnumProviders(uint32_t index, uint32_t nameBufferSize, std::string* name, uint32_t* type) {
  std::wstring wide;
  DWORD t = 0;
  if (!EnumOne(index, &wide, &t)) return false;
  std::string n = win::AnsiOf(wide.c_str());
  if (n.size() + 1 > nameBufferSize) return Fail(err::kMoreData);
  *name = std::move(n);
  *type = t;
  return true;
}

bool FindProvider(std::string_view name, ProviderDesc* out) {
  const std::wstring wanted = win::WideOf(std::string(name).c_str());
  std::wstring n;
  DWORD type = 0;
  for (DWORD i = 0; EnumOne(i, &n, &type); ++i) {
    if (n == wanted) {
      *out = Describe(n, type);
      return true;
    }
  }
  return false;
}

bool DefaultProvider(uint32_t type, ProviderDesc* out) {
  // The user's own choice first, else the machine's.
  for (DWORD scope : {DWORD{CRYPT_USER_DEFAULT}, DWORD{CRYPT_MACHINE_DEFAULT}}) {
    DWORD size = 0;
    if (!CryptGetDefaultProviderW(type, nullptr, scope, nullptr, &size)) continue;
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (!CryptGetDefaultProviderW(type, nullptr, scope, buf.data(), &size)) continue;
    buf.resize(wcslen(buf.c_str()));
    *out = Describe(buf, type);
    return true;
  }
  return win::FailWin();
}

}  // namespace fw::plat
