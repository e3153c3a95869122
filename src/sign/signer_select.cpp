#include "sign/signer_select.h"

#include <array>
#include <vector>

#include "cert/cert_store.h"
#include "pfx/pfx_dialog.h"
#include "pfx/pfx_path.h"
#include "pfx/pfx_store.h"
#include "platform/core/last_error.h"
#include "platform/host/file_io.h"
#include "sign/signer_cache.h"

namespace fw::sign {
namespace {

// Become makes `cert` the signer; a store signer has no file or password.
void Become(SignerState& s, int32_t media, const plat::CertContext& cert) {
  // For a PFX signer the file fields and password are left alone; the caller sets them itself,
  // before or after this call.
  if (media == kSignerStore) {
    s.signerCertFilePath.clear();
    s.signerCertFileName.clear();
    s.signerCertPasswd.Wipe();
  }
  s.signerMedia = media;
  s.signerCertHash = SignerThumbprint(cert);
  s.signerCertBytes = cert.encoded();
}

CachedSigner ToCache(const SignerState& s) {
  CachedSigner c;
  c.media = s.signerMedia;
  c.certBytes = s.signerCertBytes;
  c.hash = s.signerCertHash;
  c.passwd = s.signerCertPasswd;
  c.filePath = s.signerCertFilePath;
  c.fileName = s.signerCertFileName;
  return c;
}

// TakeOver finds the cached signer again; true when it became the signer.
bool TakeOver(ErrorPair& err, SignerState& s) {
  // One record, as one writer left it.
  CachedSigner cached = ReadSignerFromCache(s.signerCache.get());
  if (cached.certBytes.empty()) return false;
  const int32_t media = cached.media;
  const std::string& hash = cached.hash;
  if (media == kSignerStore) {
    CertStore store;
    if (store.OpenPersonal() != 0) {
      err.Fail(ec::kPersonalStoreOpen);
      return false;
    }
    for (const plat::CertContext& c : store.handle().Certificates()) {
      if (SignerThumbprint(c) != hash) continue;
      Become(s, kSignerStore, c);
      err.Clear();
      return true;
    }
    return false;
  }
  SecretText passwd = std::move(cached.passwd);
  const std::string& folder = cached.filePath;
  const std::string& name = cached.fileName;
  if (folder.empty() || name.empty()) return false;
  const std::string full = DialogPath(folder, name);
  if (!plat::PathFileExists(full)) return false;
  PfxStore pfx;
  pfx.keysInMemory = true;  // selection installs nothing
  // Only the code: a failed take-over leaves the platform code as it was.
  if (err.Fail(pfx.Open(full, passwd, kPfxExportableKeys).errorCode) != 0) return false;
  for (const plat::CertContext& c : pfx.Certificates()) {
    if (SignerThumbprint(c) != hash) continue;
    Become(s, media, c);
    s.signerCertPasswd = std::move(passwd);
    s.signerCertFilePath = folder;
    s.signerCertFileName = name;
    err.Clear();
    return true;
  }
  return false;
}

}  // namespace

std::optional<plat::FileTime> ParseCompareDate(const std::string& text) {
  if (text.size() != 14) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The text is known to be all digits here, and four digits at most are read at a time, so the
  // sum cannot overflow. "20240229123000" gives year 2024, month 2, day 29, hour 12, minute 30,
  // second 0.
  auto num = [&text](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  plat::SystemTime st;
  st.year = static_cast<uint16_t>(num(0, 4));
  st.month = static_cast<uint16_t>(num(4, 2));
  st.day = static_cast<uint16_t>(num(6, 2));
  st.hour = static_cast<uint16_t>(num(8, 2));
  st.minute = static_cast<uint16_t>(num(10, 2));
  st.second = static_cast<uint16_t>(num(12, 2));
  // Only upper bounds are tested here. A date such as 30 February passes this line and is refused
  // by the conversion below.
  if (st.month > 12 || st.day > 31 || st.hour > 23 || st.minute > 59 || st.second > 59) {
    return std::nullopt;
  }
  plat::FileTime ft;
  if (!plat::SystemTimeToFileTime(st, &ft)) return std::nullopt;
  return ft;
}

int32_t RunSignerSelection(ErrorPair& err, SignerState& s, SelectRequest req) {
  const bool ex = req.kind != SelectKind::kSelectSigner;
  const bool ex2 = req.kind == SelectKind::kSelectSignerEx2;
  if (ex2) s.signerCache.GetOrCreate();

  std::optional<plat::FileTime> when;
  if (ex && !req.compareDate.empty()) {
    when = ParseCompareDate(req.compareDate);
    if (!when) return err.Fail(ec::kBadParameter);
    req.flags |= kSelectCheckValidity;
  }
  const plat::FileTime* compareTime = when ? &*when : nullptr;

  if (ex2 && req.port > 0 && TakeOver(err, s)) return 0;

  uint32_t sources = 3;
  if ((req.flags & (kSelectStore | kSelectPfx)) != 0) {
    sources = ((req.flags & kSelectStore) ? 1u : 0u) | ((req.flags & kSelectPfx) ? 2u : 0u);
  }

  if (sources & 1u) {
    CertStore store;
    if (store.OpenPersonal() != 0) {
      err.Fail(ec::kPersonalStoreOpen, store.lastCapiError());
    } else {
      std::vector<plat::CertContext> found;
      const int32_t searched =
          store.FindAll(&found, req.filter, req.flags, req.keyUsage, compareTime);
      err.Fail(searched, store.lastCapiError());
      if (err.errorCode == 0 && !found.empty()) {
        const uint32_t mode = req.flags & kSelectPickerMask;
        size_t chosen = 0;
        int32_t rc = 0;
        if (mode == 1 || (mode != 2 && found.size() > 1)) rc = ChooseCertificate(found, &chosen);
        if (rc == ec::kMemory) return err.Fail(rc);
        if (rc == 0 && chosen < found.size()) {
          Become(s, kSignerStore, found[chosen]);
          if (ex2) {
            SaveSignerToCache(&s.signerCache, ToCache(s));
            err.Clear();
          }
          return err.ClearCode();
        }
        err.Fail(rc);
        if ((sources & 2u) == 0) return err.errorCode;
      }
    }
  }

  if (err.capiErrorCode == plat::err::kNtePerm) return err.Fail(ec::kNoRights);

  std::string folder = req.pfxPath;
  std::string name = req.pfxName;
  SecretText passwd;
  bool fileExists = false;
  if (ex && !folder.empty() && !name.empty()) {
    fileExists = plat::PathFileExists(DialogPath(folder, name));
    if (fileExists) sources |= 2u;
  }
  if ((sources & 2u) == 0) return err.errorCode;

  std::string full;
  if (req.kind == SelectKind::kSelectSignerEx && fileExists && !req.passwd.empty()) {
    full = DialogPath(folder, name);
    passwd = std::move(req.passwd);
  } else {
    if (req.kind == SelectKind::kSelectSigner) {
      folder.clear();
      name.clear();
    } else {
      passwd = std::move(req.passwd);
    }
    if (name.empty()) name = kDefaultPfxFileName;
    const int32_t rc =
        LaunchPfxFileDialog(&folder, &name, &passwd, req.passwdMinLength, req.passwdMaxLength);
    if (rc != 0) return err.Fail(rc);
    full = folder + kFolderSeparator + name;
  }

  PfxStore pfx;
  pfx.keysInMemory = true;  // selection installs nothing
  const ErrorPair opened = pfx.Open(full, passwd, kPfxExportableKeys);
  if (opened.errorCode != 0) {
    return err.Fail(opened.capiErrorCode == plat::err::kNtePerm ? ec::kNoRights : opened.errorCode,
                    opened.capiErrorCode);
  }
  std::vector<plat::CertContext> found;
  const int32_t searched = pfx.FindFirst(&found, req.filter, req.flags, req.keyUsage, compareTime);
  err.Fail(searched, pfx.lastCapiError);
  if (err.errorCode != 0) return err.errorCode;
  if (found.empty()) return err.Fail(ec::kCertNotFound);

  s.signerCertFilePath = folder;
  s.signerCertFileName = name;
  s.signerCertPasswd = std::move(passwd);
  Become(s, kSignerPfx, found[0]);
  if (ex2) {
    err.Clear();
    SaveSignerToCache(&s.signerCache, ToCache(s));
  }
  return err.ClearCode();
}

}  // namespace fw::sign
