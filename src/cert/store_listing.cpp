#include "cert/store_listing.h"

#include "platform/cert/cert_store.h"

namespace fw {
namespace {

constexpr const char* kPersonalStore = "MY";

const plat::CertContext* Entry(const EngineState& s, int32_t index) {
  if (s.storeSnapshot.empty() || index < 1 || static_cast<size_t>(index) > s.storeSnapshot.size()) {
    return nullptr;
  }
  return &s.storeSnapshot[static_cast<size_t>(index) - 1];
}

}  // namespace

int32_t TakeStoreSnapshot(EngineState& s) {
  if (s.protectedMode) {
    s.errorCode = ec::kProtectedMode;
    return 0;
  }
  s.storeSnapshot.clear();
  s.errorCode = 0;
  plat::CertStoreHandle store = plat::CertStoreHandle::OpenSystemStore(kPersonalStore);
  if (!store.valid()) return 0;  // looks like an empty store
  // Each entry is the certificate as a context of its own, decoded here once
  // (as making a context from the entry's bytes on every read would give).
  // The store's own contexts go as their copies come, so the certificates
  // are held once.
  std::vector<plat::CertContext> all = store.Certificates();
  store.Close(plat::kCertCloseStoreForceFlag);
  s.storeSnapshot.reserve(all.size());
  for (plat::CertContext& c : all) {
    s.storeSnapshot.push_back(c.FreshCopy());
    c.Reset();
  }
  return static_cast<int32_t>(s.storeSnapshot.size());
}

Text ReadSnapshotField(EngineState& s, int32_t index, SnapshotField field) {
  if (s.protectedMode) {
    s.errorCode = ec::kProtectedMode;
    return {};
  }
  const plat::CertContext* context = Entry(s, index);
  if (context == nullptr) return {};
  CertHolder holder;
  holder.AttachContext(*context);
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

int32_t DeleteSnapshotEntry(EngineState& s, int32_t index) {
  if (s.protectedMode) {
    s.errorCode = ec::kProtectedMode;
    return s.errorCode;
  }
  s.errorCode = ec::kCertNotFound;
  const plat::CertContext* context = Entry(s, index);
  if (context == nullptr) return s.errorCode;
  const std::vector<uint8_t>& bytes = context->encoded();
  plat::CertStoreHandle store = plat::CertStoreHandle::OpenSystemStore(kPersonalStore);
  if (!store.valid()) return s.errorCode;
  for (const plat::CertContext& c : store.Certificates()) {
    if (c.encoded() != bytes) continue;
    if (plat::DeleteCertificateFromStore(c)) {
      s.errorCode = 0;
      s.storeSnapshot.clear();
    }
    break;
  }
  store.Close();
  return s.errorCode;
}

}  // namespace fw
