#include "cert/store_listing.h"

#include "platform/cert/cert_store.h"
#include "platform/core/last_error.h"

namespace fw {
namespace {

constexpr const char* kPersonalStore = "MY";

const std::vector<uint8_t>* Entry(const EngineState& s, int32_t index) {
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
  // A store that cannot be opened or read is reported as such: answering
  // "no certificates" would tell the page that the user has none.
  plat::CertStoreHandle store = plat::CertStoreHandle::OpenSystemStore(kPersonalStore);
  if (!store.valid()) {
    s.errorCode = ec::kPersonalStoreOpen;
    s.capiErrorCode = static_cast<int32_t>(plat::GetLastError());
    return 0;
  }
  std::vector<plat::CertContext> certs = store.Certificates();
  if (uint32_t e = plat::GetLastError(); certs.empty() && e != 0) {
    s.errorCode = ec::kPersonalStoreOpen;
    s.capiErrorCode = static_cast<int32_t>(e);
    return 0;
  }
  for (const plat::CertContext& c : certs) s.storeSnapshot.push_back(c.encoded());
  store.Close();
  return static_cast<int32_t>(s.storeSnapshot.size());
}

Text ReadSnapshotField(EngineState& s, int32_t index, SnapshotField field) {
  if (s.protectedMode) {
    s.errorCode = ec::kProtectedMode;
    return {};
  }
  const std::vector<uint8_t>* bytes = Entry(s, index);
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

int32_t DeleteSnapshotEntry(EngineState& s, int32_t index) {
  if (s.protectedMode) {
    s.errorCode = ec::kProtectedMode;
    return s.errorCode;
  }
  s.errorCode = ec::kCertNotFound;
  const std::vector<uint8_t>* bytes = Entry(s, index);
  if (bytes == nullptr) return s.errorCode;
  plat::CertContext context = plat::CertContext::FromEncoded(*bytes);
  if (!context.valid()) return s.errorCode;
  plat::CertStoreHandle store = plat::CertStoreHandle::OpenSystemStore(kPersonalStore);
  if (!store.valid()) return s.errorCode;
  for (const plat::CertContext& c : store.Certificates()) {
    if (c.encoded() != *bytes) continue;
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
