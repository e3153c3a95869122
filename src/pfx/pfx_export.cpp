#include "pfx/pfx_export.h"

#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "cert/cert_holder.h"
#include "cert/cert_store.h"
#include "pfx/pfx_codes.h"
#include "pfx/pfx_dialog.h"
#include "platform/cert/cert_chain.h"
#include "platform/cert/cert_key.h"
#include "platform/cert/pkcs12.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/host/atomic_file.h"
#include "platform/host/file_io.h"

namespace fw {
namespace {

// SafeFileName replaces the separators, NULs and parent references of
// `name` by "_". It works on the characters the file system will see (the
// text decoded from the ANSI code page, as paths are before they are used),
// so that no byte sequence, valid or not, turns into a separator there.
Text SafeFileName(const Text& name) {
  const std::u16string in = plat::MultiByteToWide(name);
  std::u16string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    if (c == u'/' || c == u'\\' || c == 0) {
      out += u'_';
    } else if (c == u'.' && i + 1 < in.size() && in[i + 1] == u'.') {
      // A pair of dots becomes one "_" and both are consumed: "a..b/c" gives "a_b_c". With three
      // dots the last has no partner left, so "..." gives "_.", which no longer holds a parent
      // reference.
      out += u'_';
      ++i;
    } else {
      out += c;
    }
  }
  return plat::WideToMultiByte(out);
}

// HasPrivateKey: the platform can open the certificate's private key.
bool HasPrivateKey(const plat::CertContext& cert) {
  plat::HCryptProv prov = 0;
  uint32_t keySpec = 0;
  bool callerFree = false;
  if (!plat::CryptAcquireCertificatePrivateKey(cert, 0, &prov, &keySpec, &callerFree)) {
    return false;
  }
  // The handle is released only when the platform says the caller owns it; otherwise it still
  // belongs to the certificate context.
  if (callerFree) plat::CryptReleaseContext(prov, 0);
  return true;
}

}  // namespace

Text ExportPfxFileName(const Text& defaultPfxFileName, const Text& commonName) {
  if (!defaultPfxFileName.empty()) {
    Text name = SafeFileName(defaultPfxFileName);
    // The extension is searched for anywhere in the name, not just at its end: "report" becomes
    // "report.pfx", while "my.PFX" and "a.pfx.bak" stay as they are.
    if (plat::MbFindNoCase(name, kPfxExtension) == Text::npos) name += kPfxExtension;
    return name;
  }
  return SafeFileName(commonName) + kPfxExtension;
}

int32_t RunPfxExport(ErrorPair& err, const PfxState& state, const std::string& subject,
                     std::string folder, SecretText password, int32_t flags, int32_t keyUsage,
                     PfxExportOutcome* out) {
  CertStore personal;
  if (int32_t rc = personal.OpenPersonal(); rc != 0) {
    return err.Fail(rc, personal.lastCapiError());
  }
  std::vector<plat::CertContext> matches;
  const int32_t found =
      personal.FindAll(&matches, subject, static_cast<uint32_t>(flags), keyUsage, nullptr);
  if (err.Fail(found, personal.lastCapiError()) != 0) return err.errorCode;

  size_t chosen = 0;
  if (matches.empty()) return err.Fail(ec::kCertNotFound);
  if (matches.size() > 1) {
    const int32_t rc = ChooseCertificate(matches, &chosen);
    if (rc != 0) return err.Fail(rc == ec::kCancelled ? rc : ec::kCertNotFound);
    if (chosen >= matches.size()) return err.Fail(ec::kCertNotFound);
  }
  const std::vector<uint8_t> wanted = matches[chosen].encoded();
  CertHolder holder;
  holder.AttachContext(matches[chosen]);
  std::string name = ExportPfxFileName(state.defaultPfxFileName, holder.GetSubjectCN());
  matches.clear();

  plat::CertStoreHandle memory = plat::CertStoreHandle::OpenMemoryStore();
  if (!memory.valid()) return err.Fail(ec::kMemoryStoreOpen, plat::GetLastError());

  // The chosen certificate again, the first copy in "MY" whose key opens.
  plat::CertContext source;
  for (const plat::CertContext& cert : personal.handle().Certificates()) {
    const std::vector<uint8_t>& der = cert.encoded();
    if (der.size() != wanted.size() || std::memcmp(der.data(), wanted.data(), der.size()) != 0 ||
        !HasPrivateKey(cert)) {
      continue;
    }
    if (!memory.AddCertificate(cert, plat::kCertStoreAddAlways)) {
      err.Fail(pfx_ec::kStoreAccessDenied, plat::GetLastError());
      continue;
    }
    source = cert;
    break;
  }
  if (!source.valid()) return err.Fail(ec::kCertNotFound);
  size_t count = 1;

  if ((flags & kExportWithChain) != 0) {
    plat::CertChain chain;
    if (plat::GetCertificateChain(source, nullptr, personal.handle(), &chain) &&
        chain.errorStatus == plat::kCertTrustNoError) {
      for (const plat::CertContext& element : chain.elements) {
        if (memory.AddCertificateLink(element, plat::kCertStoreAddAlways)) ++count;
      }
    }
  }
  if (err.errorCode != 0) return err.errorCode;

  if (folder.empty() || password.empty()) {
    const int32_t rc = LaunchExportPfxDialog(&folder, &name, &password, state.passwdMinLength,
                                             state.passwdMaxLength);
    if (rc != 0) return err.Fail(rc);
  }

  // One export call: a user-protected key asks its owner once.
  const uint32_t exportFlags = plat::kExportPrivateKeys | plat::kReportNotAbleToExportPrivateKey |
                               (count == 1 ? plat::kReportNoPrivateKey : 0);
  std::vector<uint8_t> bytes;
  {
    const plat::WideSecret wide = plat::SecretToWide(password.view());
    if (!plat::ExportPfx(memory, wide.c_str(), exportFlags, &bytes)) {
      const uint32_t e = plat::GetLastError();
      return err.Fail(e == plat::err::kCancelled ? ec::kCancelled : pfx_ec::kKeyNotExportable, e);
    }
  }

  if (!plat::IsFolder(folder)) {
    if (plat::PathFileExists(folder) || !plat::CreateFolder(folder)) {
      return err.Fail(pfx_ec::kCannotCreateFolder, plat::GetLastError());
    }
  }
  const std::string path = OperationPath(folder, name);
  if (!plat::ReplaceFileAtomically(bytes, path)) {
    return err.Fail(pfx_ec::kCannotWritePfx, plat::GetLastError());
  }

  out->written = true;
  out->folder = folder;
  out->name = name;
  // The file is there either way; a certificate that could not leave the
  // store must not look removed.
  if ((flags & kExportThenRemove) != 0 && !plat::DeleteCertificateFromStore(source)) {
    return err.Fail(pfx_ec::kStoreAccessDenied, plat::GetLastError());
  }
  return err.ClearCode();
}

}  // namespace fw
