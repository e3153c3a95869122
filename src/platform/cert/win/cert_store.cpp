#include "platform/cert/cert_store.h"

#include <atomic>

#include "platform/cert/win/cert_win.h"

namespace fw::plat {
namespace detail {

CertStoreHandle WrapStore(HCERTSTORE store, bool persistent, std::string name) {
  auto state = std::make_shared<StoreState>();
  state->store = store;
  state->persistent = persistent;
  state->name = std::move(name);
  return CertStoreHandle(std::move(state));
}

}  // namespace detail

namespace {

std::atomic<uint32_t> gFailOpen{0};
std::atomic<bool> gFailMemoryToo{false};

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

PCCERT_CONTEXT Sha1Find(HCERTSTORE store, const std::array<uint8_t, 20>& hash) {
  CRYPT_HASH_BLOB blob;
  blob.cbData = static_cast<DWORD>(hash.size());
  blob.pbData = const_cast<BYTE*>(hash.data());
  return CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
}

}  // namespace

CertStoreHandle CertStoreHandle::OpenSystemStore(std::string_view name) {
  if (name.empty()) {
    SetLastError(err::kEInvalidArg);
    return CertStoreHandle();
  }
  if (const uint32_t code = gFailOpen.load(); code != 0) {
    SetLastError(code);
    return CertStoreHandle();
  }
  const std::wstring wide = win::WideOf(std::string(name).c_str());
  HCERTSTORE store = CertOpenSystemStoreW(0, wide.c_str());
  if (store == nullptr) {
    win::FailWin();
    return CertStoreHandle();
  }
  return detail::WrapStore(store, true, std::string(name));
}

CertStoreHandle CertStoreHandle::OpenMemoryStore() {
  if (const uint32_t code = gFailOpen.load(); code != 0 && gFailMemoryToo.load()) {
    SetLastError(code);
    return CertStoreHandle();
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (store == nullptr) {
    win::FailWin();
    return CertStoreHandle();
  }
  return detail::WrapStore(store, false, "");
}

void CertStoreHandle::FailOpenForTesting(uint32_t code, bool memoryToo) {
  gFailMemoryToo = memoryToo;
  gFailOpen = code;
}

bool CertStoreHandle::persistent() const { return state_ && state_->persistent; }

std::string CertStoreHandle::name() const { return state_ ? state_->name : std::string(); }

std::vector<CertContext> CertStoreHandle::Certificates() const {
  std::vector<CertContext> out;
  if (!state_) {
    SetLastError(err::kEInvalidArg);
    return out;
  }
  PCCERT_CONTEXT prev = nullptr;
  while ((prev = CertEnumCertificatesInStore(state_->store, prev)) != nullptr) {
    out.push_back(detail::Wrap(CertDuplicateCertificateContext(prev), state_));
  }
  // The enumeration ends with CRYPT_E_NOT_FOUND, an empty store at once:
  // that is the whole list, not a failure, and callers read an empty list
  // with an error as a store that could not be read.
  if (GetLastError() == err::kCryptENotFound) SetLastError(0);
  return out;
}

CertContext CertStoreHandle::FindBySha1(const std::array<uint8_t, 20>& hash) const {
  if (!state_) {
    SetLastError(err::kEInvalidArg);
    return CertContext();
  }
  PCCERT_CONTEXT found = Sha1Find(state_->store, hash);
  if (found == nullptr) {
    win::FailWin();
    return CertContext();
  }
  return detail::Wrap(found, state_);
}

// Adding to the "ROOT" store: the system asks the user itself.
bool CertStoreHandle::AddCertificate(const CertContext& cert, uint32_t disposition,
                                     CertContext* added) {
  if (!state_ || !cert) return Fail(err::kEInvalidArg);
  PCCERT_CONTEXT out = nullptr;
  if (!CertAddCertificateContextToStore(state_->store, detail::Native(cert), disposition,
                                        added != nullptr ? &out : nullptr)) {
    return win::FailWin();
  }
  if (added != nullptr) *added = detail::Wrap(out, state_);
  return true;
}

bool CertStoreHandle::AddEncodedCertificate(const uint8_t* data, size_t size, uint32_t disposition,
                                            CertContext* added) {
  if (!state_ || data == nullptr) return Fail(err::kEInvalidArg);
  PCCERT_CONTEXT out = nullptr;
  if (!CertAddEncodedCertificateToStore(state_->store, X509_ASN_ENCODING, win::Ptr(data),
                                        static_cast<DWORD>(size), disposition,
                                        added != nullptr ? &out : nullptr)) {
    return win::FailWin();
  }
  if (added != nullptr) *added = detail::Wrap(out, state_);
  return true;
}

bool CertStoreHandle::AddEncodedCertificates(const std::vector<std::span<const uint8_t>>& certs,
                                             uint32_t disposition,
                                             std::vector<CertContext>* added) {
  if (!state_) return Fail(err::kEInvalidArg);
  std::vector<CertContext> done;
  if (state_->persistent) {
    // The system store has no transactions: every certificate is checked
    // before the first is added, and the ones added are taken out again
    // when a later one fails.
    for (const auto& c : certs) {
      CertContext decoded = CertContext::FromEncoded(c.data(), c.size());
      if (!decoded) return false;
      std::array<uint8_t, 20> sha1{};
      if (disposition == kCertStoreAddNew && decoded.GetSha1Hash(&sha1)) {
        if (PCCERT_CONTEXT present = Sha1Find(state_->store, sha1)) {
          CertFreeCertificateContext(present);
          return Fail(err::kCryptEExists);
        }
      }
    }
  }
  for (const auto& c : certs) {
    CertContext one;
    if (!AddEncodedCertificate(c.data(), c.size(), disposition, &one)) {
      const uint32_t code = GetLastError();
      if (state_->persistent) {
        for (const CertContext& d : done) DeleteCertificateFromStore(d);
      }
      return Fail(code);
    }
    done.push_back(std::move(one));
  }
  if (added != nullptr) *added = std::move(done);
  return true;
}

bool CertStoreHandle::AddCertificateLink(const CertContext& cert, uint32_t disposition,
                                         CertContext* added) {
  if (!state_ || !cert) return Fail(err::kEInvalidArg);
  if (state_->persistent) return Fail(err::kNotSupported);
  PCCERT_CONTEXT out = nullptr;
  if (!CertAddCertificateLinkToStore(state_->store, detail::Native(cert), disposition,
                                     added != nullptr ? &out : nullptr)) {
    return win::FailWin();
  }
  if (added != nullptr) *added = detail::Wrap(out, state_, true);
  return true;
}

bool CertStoreHandle::Close(uint32_t flags) {
  if (!state_) return true;
  std::shared_ptr<detail::StoreState> state = std::move(state_);
  // Others (handles, or contexts the store handed out) keep it open.
  const bool pending = state.use_count() > 1;
  // A forced close detaches the contexts from the store but never frees
  // them under their holders, as the system's forced close would.
  if ((flags & kCertCloseStoreForceFlag) != 0) state->detached = true;
  if (pending) {
    if ((flags & kCertCloseStoreCheckFlag) != 0) return Fail(err::kCryptEPendingClose);
    return true;
  }
  HCERTSTORE h = state->store;
  state->store = nullptr;
  if (!CertCloseStore(h, flags & kCertCloseStoreCheckFlag)) return win::FailWin();
  return true;
}

ScopedRootStorePrompt::ScopedRootStorePrompt(RootStorePrompt prompt)
    : prompt_(std::move(prompt)), previous_(nullptr) {}

ScopedRootStorePrompt::~ScopedRootStorePrompt() = default;

bool DeleteCertificateFromStore(const CertContext& cert) {
  if (!cert) return Fail(err::kEInvalidArg);
  detail::CertElement& e = *cert.element();
  auto store = e.store.lock();
  if (!store) return Fail(err::kEInvalidArg);
  // The system's call frees the context it is given: it gets one of its own.
  if (!CertDeleteCertificateFromStore(CertDuplicateCertificateContext(e.ctx))) {
    return win::FailWin();
  }
  store->elements.erase(e.ctx);
  e.store.reset();
  return true;
}

}  // namespace fw::plat
