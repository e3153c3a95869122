#include "enroll/keygen.h"

#include <cstdio>
#include <vector>

#include "base/byte_buffer.h"
#include "base/error_codes.h"
#include "crypto/codec.h"
#include "enroll/weak_key.h"
#include "platform/cert/cert_encode.h"
#include "platform/cert/cert_name.h"
#include "platform/core/codepage.h"
#include "platform/core/filetime.h"
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_key.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/crypt/random.h"
#include "platform/registry/registry.h"

namespace fw::enroll {
namespace {

namespace crypt = plat::crypt;

bool StartsWithMicrosoft(const std::string& name) { return name.rfind("Microsoft", 0) == 0; }

// LocalTimeText is the local time as the records keep it.
std::string LocalTimeText() {
  plat::FileTime local;
  plat::SystemTime st;
  if (!plat::FileTimeToLocalFileTime(plat::GetSystemTimeAsFileTime(), &local) ||
      !plat::FileTimeToSystemTime(local, &st)) {
    return {};
  }
  char text[64];
  std::snprintf(text, sizeof text, "%4d/%02d/%02d %02d:%02d:%02d", st.year, st.month, st.day,
                st.hour, st.minute, st.second);
  return text;
}

// The values of one pending-key record, in the order they are written.
struct Record {
  std::string container;
  std::string providerName;
  uint32_t providerType = 0;
  uint32_t keySpec = 0;
  std::vector<uint8_t> publicKey;
  std::string dateTime;
  std::string commonName;
};

// WriteRecord exports the key's PUBLICKEYBLOB and writes the record; 5 with
// the system's code when either fails. The values' own results are not
// examined: the key that holds them was just created.
int32_t WriteRecord(ErrorPair& error, const CspContext& csp, plat::HCryptKey key, Record rec) {
  uint32_t len = 0;
  if (!plat::CryptExportKey(key, 0, crypt::kPublicKeyBlob, 0, nullptr, &len)) {
    return error.Fail(ec::kEnrollRecord, plat::GetLastError());
  }
  rec.publicKey.resize(len);
  if (!plat::CryptExportKey(key, 0, crypt::kPublicKeyBlob, 0, rec.publicKey.data(), &len)) {
    return error.Fail(ec::kEnrollRecord, plat::GetLastError());
  }
  rec.publicKey.resize(len);
  plat::RegKey rk;
  if (plat::RegKey::Create(plat::RootKey::kCurrentUser, csp.registryRoot + "\\" + rec.container,
                           &rk) != 0) {
    return error.Fail(ec::kEnrollRecord, plat::GetLastError());
  }
  // Texts are stored without a terminating zero.
  auto text = [&](const char* name, const std::string& v) {
    rk.SetValue(name, plat::kRegSz, v.data(), static_cast<uint32_t>(v.size()));
  };
  text("ProviderName", rec.providerName);
  rk.SetDword("ProviderType", rec.providerType);
  rk.SetDword("KeySpec", rec.keySpec);
  rk.SetValue("PublicKey", plat::kRegBinary, rec.publicKey.data(),
              static_cast<uint32_t>(rec.publicKey.size()));
  text("DateTime", rec.dateTime);
  text("CommonName", rec.commonName);
  return 0;
}

// MakeScreenedKey creates the container and generates keys in it until one
// passes the screen, at most kMaxKeyAttempts times. On return `prov` is open
// on the container and `key` holds the key, unless the error pair says
// otherwise. A key the provider fails to generate ends the attempts with no
// error of its own: building the request then reports it.
void MakeScreenedKey(const CspContext& csp, ErrorPair& error, const std::string& container,
                     uint32_t keySpec, plat::ProvHandle* prov, plat::KeyHandle* key) {
  const uint32_t flags = GenerateFlags(csp);
  for (int attempt = 0; attempt < kMaxKeyAttempts; ++attempt) {
    if (!plat::CryptAcquireContext(prov->out(), container.c_str(), csp.providerName.c_str(),
                                   csp.providerType, crypt::kCryptNewKeyset)) {
      const uint32_t last = plat::GetLastError();
      const bool missing =
          last == plat::err::kNteKeysetNotDef || last == plat::err::kNteBadProvType;
      error.Fail(ec::CardCode(last, missing ? ec::kCspNotAvailable : ec::kCspResource), last);
      return;
    }
    if (!plat::CryptGenKey(prov->get(), keySpec, flags, key->out())) {
      // A card that cannot make the key says why (its PIN, its presence);
      // other failures show when the request is built.
      const uint32_t last = plat::GetLastError();
      if (ec::CardCode(last, 0) != 0) error.Fail(ec::CardCode(last, 0), last);
      return;
    }
    bool weak = true;
    {
      // The screen reads the private half of the key just made here, and it
      // never leaves the process: no use of the owner's key, so no question.
      plat::ScopedKeyUsePrompt screenOnly([](const std::string&, const char*) { return true; });
      weak = IsWeakRsaKey(error.capiErrorCode, key->get());
    }
    if (weak && !StartsWithMicrosoft(csp.providerName) &&
        error.capiErrorCode == plat::err::kNteBadKeyState) {
      // A card's private key never leaves the card, so its numbers cannot be
      // read: counting that as weak would throw away every key and end in
      // 1501 however sound the card is. The screen reads the public half.
      error.capiErrorCode = 0;
      weak = IsWeakCardKey(error.capiErrorCode, key->get(), static_cast<uint32_t>(csp.keyBits));
    }
    if (!weak) {
      error.Clear();
      return;
    }
    error.Fail(ec::kWeakRsaKey);
    key->reset();
    prov->reset();
    plat::HCryptProv none = 0;
    plat::CryptAcquireContext(&none, container.c_str(), csp.providerName.c_str(), csp.providerType,
                              crypt::kCryptDeleteKeyset);
  }
}

// Prepare runs the checks every generation starts with; false when one failed
// (the error pair says which).
bool Prepare(const CspContext& csp, ErrorPair& error, const std::u16string& commonName) {
  error.Clear();
  if (!RegistryWriteProbe()) {
    error.Fail(ec::kNoRights, plat::GetLastError());
    return false;
  }
  if (commonName.empty()) {
    error.Fail(ec::kBadParameter);
    return false;
  }
  if (csp.providerName.empty()) {
    error.Fail(ec::kCspNameUnknown);
    return false;
  }
  return true;
}

// OnePass makes one screened key of `keySpec` in a fresh container, its
// request and its record; the request, or "" with the error pair set.
std::string OnePass(CspContext& csp, ErrorPair& error, const std::u16string& commonName,
                    uint32_t keySpec, const std::string& dateTime) {
  const std::string container = RandomContainerName();
  if (container.empty()) {
    error.Fail(ec::kCspResource, plat::GetLastError());
    return {};
  }
  plat::ProvHandle prov;
  plat::KeyHandle key;
  MakeScreenedKey(csp, error, container, keySpec, &prov, &key);
  if (error.errorCode != 0) return {};
  std::string request = BuildPkcs10(error, prov.get(), keySpec, commonName);
  if (error.errorCode != 0) {
    // No request and no record (the owner of a user-protected key may have
    // refused to sign): nobody could ever use the key, so it goes.
    key.reset();
    prov.reset();
    plat::HCryptProv none = 0;
    plat::CryptAcquireContext(&none, container.c_str(), csp.providerName.c_str(), csp.providerType,
                              crypt::kCryptDeleteKeyset);
    return {};
  }
  Record rec{container, csp.providerName, csp.providerType,        keySpec,
             {},        dateTime,         plat::ToAnsi(commonName)};
  if (WriteRecord(error, csp, key.get(), std::move(rec)) != 0) return {};
  return request;
}

}  // namespace

bool RegistryWriteProbe() {
  // The probe writes under the deepest of its keys that exists already, so
  // that it makes no key: an operation that fails after it (an acceptance
  // of bytes that are no certificate) leaves the registry as it was.
  plat::RegKey key;
  bool opened = false;
  for (const char* path : {kProbeKey, "Software", ""}) {
    const uint32_t e = plat::RegKey::Open(plat::RootKey::kCurrentUser, path, plat::kKeyWrite, &key);
    if (e == 0) {
      opened = true;
      break;
    }
    if (e != plat::err::kFileNotFound) return false;
  }
  if (!opened) return false;
  const std::string name = RandomContainerName();
  if (name.empty()) return false;
  if (key.SetDword(name, 0) != 0) return false;
  return key.DeleteValue(name) == 0;
}

std::string RandomContainerName() {
  uint8_t bytes[16];
  if (!plat::GenRandom(bytes, sizeof bytes)) return {};
  static const int kGroups[] = {4, 2, 2, 2, 6};
  std::string name;
  size_t at = 0;
  for (int group : kGroups) {
    if (!name.empty()) name += '-';
    for (int i = 0; i < group; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", bytes[at++]);
      name += hex;
    }
  }
  return name;
}

int32_t SetKeyParameters(CspContext& csp, int32_t keyBits, int32_t genKeyFlags) {
  if (keyBits != 1024 && keyBits != 2048 && keyBits != 4096) return ec::kKeyLength;
  csp.keyBits = keyBits;
  csp.genKeyFlags = genKeyFlags == 0 || genKeyFlags == 2 || genKeyFlags == 3 ? genKeyFlags : 1;
  csp.keySpec = crypt::kAtKeyExchange;
  return 0;
}

uint32_t GenerateFlags(const CspContext& csp) {
  uint32_t flags = static_cast<uint32_t>(csp.keyBits) << 16;
  if (StartsWithMicrosoft(csp.providerName)) {
    flags |= (csp.genKeyFlags & 1) != 0 ? crypt::kCryptExportable : crypt::kCryptArchivable;
    if ((csp.genKeyFlags & 2) != 0) flags |= crypt::kCryptUserProtected;
  }
  return flags;
}

std::string GenerateKeyPair(CspContext& csp, ErrorPair& error, const std::u16string& commonName) {
  const std::string dateTime = LocalTimeText();
  if (!Prepare(csp, error, commonName)) return {};
  csp.keySpec = crypt::kAtKeyExchange;
  return OnePass(csp, error, commonName, csp.keySpec, dateTime);
}

int32_t GenerateKeyPairs(CspContext& csp, ErrorPair& error, const std::u16string& commonName,
                         std::string* csrSign, std::string* csrEncrypt) {
  csrSign->clear();
  csrEncrypt->clear();
  const std::string dateTime = LocalTimeText();
  if (!Prepare(csp, error, commonName)) return error.errorCode;
  for (uint32_t keySpec : {crypt::kAtSignature, crypt::kAtKeyExchange}) {
    csp.keySpec = keySpec;
    std::string request = OnePass(csp, error, commonName, keySpec, dateTime);
    if (error.errorCode != 0) {
      csrSign->clear();
      csrEncrypt->clear();
      return error.errorCode;
    }
    *(keySpec == crypt::kAtSignature ? csrSign : csrEncrypt) = std::move(request);
  }
  return 0;
}

std::string BuildPkcs10(ErrorPair& error, plat::HCryptProv prov, uint32_t keySpec,
                        const std::u16string& commonName) {
  plat::CertRequestInfo info;
  std::vector<uint8_t> request;
  if (!plat::EncodeName({{{plat::kOidCommonName, plat::kCertRdnBmpString, commonName}}},
                        &info.subject) ||
      !plat::CryptExportPublicKeyInfo(prov, keySpec, &info.subjectPublicKeyInfo) ||
      !plat::CryptSignAndEncodeCertRequest(prov, keySpec, info, plat::kOidSha1RsaSign, &request)) {
    error.Fail(ec::kKeyGeneration, plat::GetLastError());
    return {};
  }
  ByteBuffer text;
  if (!crypto::Base64Encode(text, request.data(), static_cast<int32_t>(request.size()))) {
    error.Fail(ec::kMemory);
    return {};
  }
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace fw::enroll
