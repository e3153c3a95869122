#include "cert/store_listing.h"

#include "base/error_codes.h"
#include "platform/cert/cert_store.h"
#include "platform/core/last_error.h"

namespace fw {
namespace {

constexpr const char* kPersonalStore = "MY";

const plat::CertContext* Entry(const StoreSnapshot& snapshot, int32_t index) {
  if (index < 1 || static_cast<size_t>(index) > snapshot.entries.size()) return nullptr;
  return &snapshot.entries[static_cast<size_t>(index) - 1];
}

}  // namespace

int32_t TakeStoreSnapshot(ErrorPair& err, StoreSnapshot& snapshot) {
  snapshot.clear();
  // A store that cannot be opened or read is reported as such: answering
  // "no certificates" would tell the page that the user has none.
  plat::CertStoreHandle store = plat::CertStoreHandle::OpenSystemStore(kPersonalStore);
  if (!store.valid()) {
    err.Fail(ec::kPersonalStoreOpen, plat::GetLastError());
    return 0;
  }
  std::vector<plat::CertContext> certs = store.Certificates();
  if (uint32_t e = plat::GetLastError(); certs.empty() && e != 0) {
    err.Fail(ec::kPersonalStoreOpen, e);
    return 0;
  }
  // Each entry is the certificate as a context of no store (the forced
  // close detaches the store's elements), so the certificates are held once.
  store.Close(plat::kCertCloseStoreForceFlag);
  for (plat::CertContext& c : certs) c = c.Detached();
  snapshot.entries = std::move(certs);
  return static_cast<int32_t>(snapshot.entries.size());
}

std::string ReadSnapshotField(StoreSnapshot& snapshot, int32_t index, SnapshotField field) {
  const plat::CertContext* entry = Entry(snapshot, index);
  if (entry == nullptr) return {};
  if (snapshot.decodedIndex != index) {
    snapshot.decoded = entry->DecodedCopy();
    snapshot.decodedIndex = index;
  }
  CertHolder holder;
  holder.AttachContext(snapshot.decoded);
  switch (field) {
    case SnapshotField::kSerial:
      return holder.GetSerial();
    case SnapshotField::kCommonName:
      return holder.GetSubjectCN();
    case SnapshotField::kSubject:
      return holder.GetSubject();
    case SnapshotField::kIssuer:
      return holder.GetIssuer();
    case SnapshotField::kNotBefore:
      return holder.GetNotBefore();
    case SnapshotField::kNotAfter:
      return holder.GetNotAfter();
    case SnapshotField::kFinger:
      return holder.GetFinger();
  }
  return {};
}

int32_t DeleteSnapshotEntry(ErrorPair& err, StoreSnapshot& snapshot, int32_t index) {
  err.Fail(ec::kCertNotFound);
  const plat::CertContext* context = Entry(snapshot, index);
  if (context == nullptr) return err.errorCode;
  const std::vector<uint8_t>& bytes = context->encoded();
  // 5010 covers every failure; when the platform failed (a store that
  // cannot be opened or written, a read-only data root), its reason goes
  // with it rather than a bare "not found".
  plat::CertStoreHandle store = plat::CertStoreHandle::OpenSystemStore(kPersonalStore);
  if (!store.valid()) return err.Fail(ec::kCertNotFound, plat::GetLastError());
  for (const plat::CertContext& c : store.Certificates()) {
    if (c.encoded() != bytes) continue;
    if (plat::DeleteCertificateFromStore(c)) {
      err.Fail(0);
      snapshot.clear();
    } else {
      err.Fail(ec::kCertNotFound, plat::GetLastError());
    }
    break;
  }
  store.Close();
  return err.errorCode;
}

}  // namespace fw
