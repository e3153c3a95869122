#include "cert/store_listing.h"

#include "base/error_codes.h"
#include "platform/cert/cert_store.h"

namespace fw {
namespace {

constexpr const char* kPersonalStore = "MY";

const std::vector<uint8_t>* Entry(const StoreSnapshot& snapshot, int32_t index) {
  if (snapshot.empty() || index < 1 || static_cast<size_t>(index) > snapshot.size()) {
    return nullptr;
  }
  return &snapshot[static_cast<size_t>(index) - 1];
}

}  // namespace

int32_t TakeStoreSnapshot(StoreSnapshot& snapshot) {
  snapshot.clear();
  plat::CertStoreHandle store = plat::CertStoreHandle::OpenSystemStore(kPersonalStore);
  if (!store.valid()) return 0;  // looks like an empty store
  for (const plat::CertContext& c : store.Certificates()) snapshot.push_back(c.encoded());
  store.Close();
  return static_cast<int32_t>(snapshot.size());
}

std::string ReadSnapshotField(const StoreSnapshot& snapshot, int32_t index, SnapshotField field) {
  const std::vector<uint8_t>* bytes = Entry(snapshot, index);
  if (bytes == nullptr) return {};
  plat::CertContext context = plat::CertContext::FromEncoded(*bytes);
  if (!context.valid()) return {};
  CertHolder holder;
  holder.AttachContext(context);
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
  const std::vector<uint8_t>* bytes = Entry(snapshot, index);
  if (bytes == nullptr) return err.errorCode;
  plat::CertContext context = plat::CertContext::FromEncoded(*bytes);
  if (!context.valid()) return err.errorCode;
  plat::CertStoreHandle store = plat::CertStoreHandle::OpenSystemStore(kPersonalStore);
  if (!store.valid()) return err.errorCode;
  for (const plat::CertContext& c : store.Certificates()) {
    if (c.encoded() != *bytes) continue;
    if (plat::DeleteCertificateFromStore(c)) {
      err.Fail(0);
      snapshot.clear();
    }
    break;
  }
  store.Close();
  return err.errorCode;
}

}  // namespace fw
