/*
 * Turns the authority's Base64 reply into installed certificates tied to a key made earlier by
 * keygen. AcceptPkcs7 drives the work: it offers every readable certificate of the message to
 * InstallCaCertificate, keeps the last one turned down, and gives that to
 * InstallIssuedCertificate. There FindRecord matches the public key against the pending-key
 * records, and the record found names the container, provider and key slot to bind. The steps
 * share the caller's error pair, which is cleared once at the start, so its code at the end is the
 * result.
 */
#include "enroll/accept.h"

#include <array>
#include <cstdio>
#include <vector>

#include "base/byte_buffer.h"
#include "base/error_codes.h"
#include "crypto/codec.h"
#include "enroll/keygen.h"
#include "platform/cert/cert_encode.h"
#include "platform/cert/cert_name.h"
#include "platform/cert/cert_store.h"
#include "platform/cert/crypt_msg.h"
#include "platform/core/codepage.h"
#include "platform/core/filetime.h"
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_key.h"
#include "platform/registry/registry.h"
#include "ui/dialogs.h"

namespace fw::enroll {
namespace {

constexpr size_t kNameStrMax = 511;       // a 512-byte buffer with its NUL
constexpr size_t kRecordNameMax = 400;    // the record names the walk reads
constexpr size_t kProviderNameMax = 255;  // 256 bytes with the terminator
constexpr size_t kFriendlyNameMax = 99;
// Key usage bits count from the top of the first byte, so keyCertSign, bit 5, is 0x80 >> 5 = 0x04.
constexpr uint8_t kKeyCertSign = 0x04;

// The text serves only to compare subject with issuer, so a cut in the middle of a character does
// no harm.
std::string NameText(const plat::CertContext& cert, bool issuer) {
  std::string s = cert.NameString(issuer, plat::kCertX500NameStr | plat::kCertNameStrNoQuotingFlag);
  if (s.size() > kNameStrMax) s.resize(kNameStrMax);
  return s;
}

// Truncate cuts ANSI text to at most `max` bytes without splitting a
// double-byte character.
std::string Truncate(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = 0;
  // With max 99 and a double-byte character starting at byte 98, 98 + 2 exceeds 99, so the loop
  // stops and 98 bytes are kept. A lead byte that ends the text counts as one byte.
  while (end < max) {
    const size_t step =
        plat::IsLeadByte(static_cast<uint8_t>(text[end])) && end + 1 < text.size() ? 2 : 1;
    if (end + step > max) break;
    end += step;
  }
  return text.substr(0, end);
}

// Record is what the binding reads from a matching pending-key record.
struct Record {
  std::string container;
  std::string providerName;
  uint32_t providerType = 0;
  uint32_t keySpec = 0;
};

// Reads a little-endian value; a missing or short one gives 0. The cast on the top byte keeps a
// value of 0x80 or more from being shifted into the sign bit of an int.
uint32_t ReadDword(const plat::RegKey& key, const char* name) {
  std::vector<uint8_t> data;
  uint32_t type = 0;
  if (key.ReadValue(name, &type, &data) != 0 || data.size() < 4) return 0;
  return data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
}

// FindRecord walks the records for the one whose public key equals `blob`
// from byte 8 on (the first 8 bytes name the key's algorithm, which a
// certificate does not tell).
int32_t FindRecord(const CspContext& csp, ErrorPair& error, const std::vector<uint8_t>& blob,
                   Record* out) {
  plat::RegKey records;
  if (plat::RegKey::Open(plat::RootKey::kCurrentUser, csp.registryRoot, plat::kKeyAllAccess,
                         &records) != 0) {
    return error.Fail(ec::kNoRights, plat::GetLastError());
  }
  std::string name;
  // Nothing in the loop adds or removes records, so the indexes stay steady; a record that is
  // skipped still uses up its index.
  for (uint32_t i = 0; records.EnumKey(i, &name) == 0; ++i) {
    if (name.size() > kRecordNameMax) continue;
    plat::RegKey rec;
    if (plat::RegKey::Open(plat::RootKey::kCurrentUser, csp.registryRoot + "\\" + name,
                           plat::kKeyRead, &rec) != 0) {
      continue;
    }
    // The value must have exactly the length of `blob`, which must hold at least its 8-byte
    // header. For a 2048-bit key that is 8 + 12 + 256 = 276 bytes, of which the last 268 are
    // compared.
    std::vector<uint8_t> stored(blob.size());
    uint32_t size = static_cast<uint32_t>(stored.size());
    if (rec.QueryValue("PublicKey", nullptr, stored.data(), &size) != 0 || size != blob.size() ||
        !std::equal(blob.begin() + 8, blob.end(), stored.begin() + 8)) {
      continue;
    }
    out->container = name;
    out->providerType = ReadDword(rec, "ProviderType");
    out->keySpec = ReadDword(rec, "KeySpec");
    std::vector<uint8_t> provider;
    uint32_t type = 0;
    // WriteRecord stores texts without a terminating zero, and then find gives npos and the whole
    // text stays. A value that does carry a zero is cut there.
    if (rec.ReadValue("ProviderName", &type, &provider) == 0) {
      std::string text(provider.begin(), provider.end());
      text = text.substr(0, text.find('\0'));
      out->providerName = text.substr(0, kProviderNameMax);
    }
    return 0;
  }
  return error.Fail(ec::kCertNotFound, plat::GetLastError());
}

std::string LocalTimeText(plat::FileTime utc) {
  plat::FileTime local;
  plat::SystemTime st;
  if (!plat::FileTimeToLocalFileTime(utc, &local) || !plat::FileTimeToSystemTime(local, &st)) {
    return {};
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", st.year, st.month, st.day,
                st.hour, st.minute, st.second);
  return text;
}

}  // namespace

bool ConfirmRootCertificate(const plat::CertContext& cert) {
  ui::RootConfirmTexts texts;
  texts.subject = cert.NameString(false, plat::kCertX500NameStr);
  texts.issuer = cert.NameString(true, plat::kCertX500NameStr);
  texts.validFrom = LocalTimeText(cert.info().notBefore);
  texts.validTo = LocalTimeText(cert.info().notAfter);
  std::array<uint8_t, 20> sha1{};
  // Without a thumbprint the user could not check the root, so the answer is no and no dialog
  // appears.
  if (!cert.GetSha1Hash(&sha1)) return false;
  for (uint8_t b : sha1) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    texts.thumbprint += hex;
  }
  return ui::LaunchRootConfirm(texts) == ui::kDialogOk;
}

bool InstallCaCertificate(const plat::CertContext& cert) {
  const char* target = nullptr;
  // The names are tested before the key usage, so a root without a key usage extension still goes
  // to "ROOT".
  if (NameText(cert, false) == NameText(cert, true)) {
    target = "ROOT";
  } else {
    // Stays 0 when the certificate has no key usage to read. A byte of 0x06 gives 0x06 & 0x04 = 4
    // and selects "CA"; 0xA0 gives 0, and the caller then takes the certificate for the end
    // certificate.
    uint8_t usage = 0;
    if (cert.IntendedKeyUsage(&usage, 1) && (usage & kKeyCertSign) != 0) target = "CA";
  }
  if (target == nullptr) return false;
  // A store that cannot be opened or refuses the certificate (a root the user
  // declined) leaves it out; it still counts as an authority certificate.
  plat::CertStoreHandle store = plat::CertStoreHandle::OpenSystemStore(target);
  if (store.valid()) {
    // Replacing an existing copy keeps its properties and avoids duplicates when the same
    // authority arrives again.
    store.AddCertificate(cert, plat::kCertStoreAddReplaceExistingInheritProperties);
    store.Close();
  }
  return true;
}

bool InstallIssuedCertificate(const CspContext& csp, ErrorPair& error,
                              const plat::CertContext& cert) {
  const std::vector<uint8_t>& rsaKey = cert.info().publicKey;
  std::vector<uint8_t> blob;
  if (!plat::DecodeRsaPublicKeyBlob(rsaKey.data(), rsaKey.size(), &blob)) {
    error.Fail(ec::kCertFormat, plat::GetLastError());
    return false;
  }
  Record rec;
  if (FindRecord(csp, error, blob, &rec) != 0) return false;

  // This is the lasting link to the key: names and numbers that are stored with the certificate
  // and let a later process find the container.
  plat::KeyProvInfo info;
  info.containerName = plat::FromAnsi(rec.container);
  info.provName = plat::FromAnsi(rec.providerName);
  info.provType = rec.providerType;
  info.keySpec = rec.keySpec;
  plat::CertContext bound = cert;
  if (!bound.SetKeyProvInfo(&info)) {
    error.Fail(ec::kPersonalStoreDenied, plat::GetLastError());
    return false;
  }
  plat::ProvHandle prov;
  // Flags of 0 open the existing container and never create one, so this fails when the key is
  // gone.
  if (!plat::CryptAcquireContext(prov.out(), rec.container.c_str(), rec.providerName.c_str(),
                                 rec.providerType, 0)) {
    const uint32_t last = plat::GetLastError();
    error.Fail(ec::CardCode(last, ec::kCspResource), last);
    return false;
  }
  // The certificate keeps its own reference to the provider handle.
  plat::CertKeyContext keyContext;
  keyContext.provider = prov.get();
  keyContext.keySpec = rec.keySpec;
  keyContext.release = [](uintptr_t h) { plat::CryptReleaseContext(h, 0); };
  // `prov` gives up its own reference when it leaves scope, so the key context needs a second one,
  // which its release function returns.
  if (!plat::CryptContextAddRef(prov.get())) {
    error.Fail(ec::kCspDenied, plat::GetLastError());
    return false;
  }
  // The handle means something only in this process, so the flag keeps it out of the stored
  // properties. On failure the extra reference is returned by hand, after the last error is saved,
  // because the release may change it.
  if (!bound.SetKeyContext(&keyContext, plat::kCertSetPropertyInhibitPersistFlag)) {
    const uint32_t last = plat::GetLastError();
    plat::CryptReleaseContext(prov.get(), 0);
    error.Fail(ec::kCspDenied, last);
    return false;
  }
  // Smart-card providers expect the certificate on the card beside its key.
  if (rec.providerName.find("Microsoft") == std::string::npos) {
    plat::KeyHandle key;
    // The key slot must be the record's: a container may hold a signature key in slot 2 or an
    // exchange key in slot 1.
    if (!plat::CryptGetUserKey(prov.get(), rec.keySpec, key.out())) {
      const uint32_t last = plat::GetLastError();
      error.Fail(ec::CardCode(last, ec::kPersonalStoreDenied), last);
      return false;
    }
    const std::vector<uint8_t>& der = cert.encoded();
    if (!plat::CryptSetKeyParam(key.get(), plat::crypt::kKpCertificate, der.data(),
                                static_cast<uint32_t>(der.size()))) {
      const uint32_t last = plat::GetLastError();
      error.Fail(ec::CardCode(last, ec::kCspDenied), last);
      return false;
    }
  }
  plat::CertStoreHandle my = plat::CertStoreHandle::OpenSystemStore("MY");
  if (!my.valid()) {
    error.Fail(ec::kPersonalStoreOpen, plat::GetLastError());
    return false;
  }
  plat::CertContext stored;
  // Adding always creates a new entry, even beside an equal certificate. `stored` receives the
  // store's own copy, and the friendly name has to be set on that one to be kept.
  if (!my.AddCertificate(bound, plat::kCertStoreAddAlways, &stored)) {
    error.Fail(ec::kPersonalStoreDenied, plat::GetLastError());
    my.Close(plat::kCertCloseStoreForceFlag);
    return false;
  }
  const std::u16string friendly =
      plat::FromAnsi(Truncate(cert.NameAttrString(plat::kOidCommonName, false), kFriendlyNameMax));
  // The result is not examined: the certificate is already installed, and a missing label does not
  // make that a failure.
  stored.SetFriendlyName(&friendly);
  // A forced close frees contexts still in use, so this one must be let go first.
  stored.Reset();
  my.Close(plat::kCertCloseStoreForceFlag);
  return true;
}

int32_t AcceptPkcs7(CspContext& csp, ErrorPair& error, const std::string& text) {
  // FindRecord searches below this path, and a new context starts with a different one.
  csp.registryRoot = kRecordsRoot;
  error.Clear();
  // A new root is trusted for everything: the user confirms each one.
  plat::ScopedRootStorePrompt askUser(ConfirmRootCertificate);
  // The probe comes before any store is touched, so a registry that cannot be written stops the
  // operation with nothing installed.
  if (!RegistryWriteProbe()) return error.Fail(ec::kNoRights, plat::GetLastError());
  ByteBuffer bytes;
  if (!crypto::Base64Decode(bytes, text)) return error.Fail(ec::kBase64);

  std::vector<uint8_t> endCert;
  bool haveEnd = false;
  plat::CryptMsg msg =
      plat::CryptMsg::OpenToDecode(plat::kX509AsnEncoding | plat::kPkcs7AsnEncoding);
  if (msg.valid() && msg.Update(bytes.data(), bytes.size(), true)) {
    uint32_t count = 0;
    if (!msg.CertCount(&count)) return error.Fail(ec::kCertFormat, plat::GetLastError());
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> der;
      if (!msg.Cert(i, &der)) continue;
      plat::CertContext cert = plat::CertContext::FromEncoded(der);
      if (!cert.valid()) continue;  // never passed on; see the header
      if (!InstallCaCertificate(cert)) {
        // A later certificate that is no authority replaces an earlier one: from root, end A, end
        // B only B is kept.
        endCert = std::move(der);
        haveEnd = true;
      }
    }
  } else {
    // Bytes that are no message are taken as one bare certificate. It skips InstallCaCertificate,
    // so even a self-issued one is treated as the end certificate; bytes that are no certificate
    // either fail at the decoding below.
    endCert.assign(bytes.data(), bytes.data() + bytes.size());
    haveEnd = true;
  }
  if (!haveEnd) return error.Fail(ec::kKeyNotFound);
  plat::CertContext cert = plat::CertContext::FromEncoded(endCert);
  if (!cert.valid()) return error.Fail(ec::kCertFormat, plat::GetLastError());
  // The returned bool can be dropped because each false return has set the error pair, and success
  // leaves it at 0.
  InstallIssuedCertificate(csp, error, cert);
  return error.errorCode;
}

}  // namespace fw::enroll
