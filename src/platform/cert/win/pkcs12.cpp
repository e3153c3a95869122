/*
 * Recognises, checks, imports and exports PFX files through the system's functions. The free
 * functions translate arguments and errors around one system call, and PfxBlob builds on them,
 * keeping the password that passed so that a later import needs no second prompt. ImportVerified
 * therefore works only after a successful VerifyPassword. ExportPfx calls PFXExportCertStore once
 * or twice over a buffer it sizes itself.
 */
#include "platform/cert/pkcs12.h"

#include "platform/cert/win/cert_win.h"
#include "platform/core/secure_bytes.h"

namespace fw::plat {
namespace {

// The result points into `bytes` and owns nothing. The cast is there because the system's
// structure has no const form.
CRYPT_DATA_BLOB Blob(std::span<const uint8_t> bytes) {
  CRYPT_DATA_BLOB b;
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = const_cast<BYTE*>(bytes.data());
  return b;
}

// A first guess at an exported file's size, so that most exports take one
// call of the system's size-then-fill protocol (and ask the owner of a
// user-protected key once).
constexpr size_t kFirstExportGuess = 32 * 1024;

}  // namespace

bool PFXIsPFXBlob(std::span<const uint8_t> blob) {
  CRYPT_DATA_BLOB b = Blob(blob);
  return ::PFXIsPFXBlob(&b) != FALSE;
}

bool PFXVerifyPassword(std::span<const uint8_t> blob, const char16_t* password, uint32_t flags) {
  CRYPT_DATA_BLOB b = Blob(blob);
  // Every failure is reported as kInvalidPassword, whatever error the system set.
  if (!::PFXVerifyPassword(&b, win::WStr(password), flags)) return Fail(err::kInvalidPassword);
  return true;
}

CertStoreHandle PFXImportCertStore(std::span<const uint8_t> blob, const char16_t* password,
                                   uint32_t flags) {
  CRYPT_DATA_BLOB b = Blob(blob);
  HCERTSTORE store = ::PFXImportCertStore(&b, win::WStr(password), flags);
  if (store == nullptr) {
    win::FailWin();
    return CertStoreHandle();
  }
  // The new state takes over the store's one reference and closes it when the state goes.
  return detail::WrapStore(store, false, "");
}

struct PfxBlob::Impl {
  // A view only: the caller's bytes must outlive the PfxBlob.
  std::span<const uint8_t> blob;
  bool verified = false;
  // Tells a null password from an empty one, since both leave just the NUL in `password`.
  bool nullPassword = false;
  std::vector<char16_t, WipingAllocator<char16_t>> password;  // NUL-terminated
};

PfxBlob::PfxBlob(std::span<const uint8_t> blob) : impl_(std::make_unique<Impl>()) {
  impl_->blob = blob;
}

PfxBlob::~PfxBlob() = default;

bool PfxBlob::IsPfx() const { return PFXIsPFXBlob(impl_->blob); }

bool PfxBlob::VerifyPassword(const char16_t* password) {
  // A wrong password returns before anything changes, so an earlier verified one stays usable.
  if (!PFXVerifyPassword(impl_->blob, password)) return false;
  impl_->verified = true;
  impl_->nullPassword = password == nullptr;
  impl_->password.clear();
  if (password != nullptr) {
    for (const char16_t* p = password; *p != 0; ++p) impl_->password.push_back(*p);
  }
  impl_->password.push_back(u'\0');
  return true;
}

CertStoreHandle PfxBlob::ImportVerified(uint32_t flags) {
  if (!impl_->verified) {
    SetLastError(err::kInvalidPassword);
    return CertStoreHandle();
  }
  return PFXImportCertStore(impl_->blob, impl_->nullPassword ? nullptr : impl_->password.data(),
                            flags);
}

bool PFXExportCertStore(const CertStoreHandle& store, CryptDataBlob* pfx, const char16_t* password,
                        uint32_t flags) {
  if (!store || pfx == nullptr) return Fail(err::kEInvalidArg);
  CRYPT_DATA_BLOB b;
  b.cbData = pfx->size;
  b.pbData = pfx->data;
  const BOOL ok =
      ::PFXExportCertStoreEx(store.state()->store, &b, win::WStr(password), nullptr, flags);
  // Written back on failure too: ExportPfx reads the needed size from here after kMoreData.
  pfx->size = b.cbData;
  return ok ? true : win::FailWin();
}

bool ExportPfx(const CertStoreHandle& store, const char16_t* password, uint32_t flags,
               std::vector<uint8_t>* out) {
  if (out == nullptr) return Fail(err::kEInvalidArg);
  out->assign(kFirstExportGuess, 0);
  CryptDataBlob blob{static_cast<uint32_t>(out->size()), out->data()};
  if (!PFXExportCertStore(store, &blob, password, flags)) {
    // With a 40000-byte file the 32768-byte guess fails with kMoreData and blob.size becomes
    // 40000, so the second call has room. Any other error ends the export, leaving the guess
    // buffer in `out`, whose contents count only after true.
    if (GetLastError() != err::kMoreData) return false;
    out->assign(blob.size, 0);
    blob.data = out->data();
    if (!PFXExportCertStore(store, &blob, password, flags)) return false;
  }
  // Cuts the zero padding: a 3000-byte file in the first buffer leaves `out` at 3000 bytes.
  out->resize(blob.size);
  return true;
}

}  // namespace fw::plat
