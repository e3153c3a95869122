// The certificate operations: the current certificate's fields and the
// personal store listing.
#include "cert/cert_holder.h"
#include "cert/store_listing.h"
#include "crypto/codec.h"
#include "engine/capi_engine.h"

namespace fw {

using engine_detail::Result;

namespace {

// CurrentCertText runs the frame of the current-certificate getters: clear
// errorCode (capiErrorCode stays), describe signerCertBytes.
template <typename Getter>
Text CurrentCertText(EngineState& s, Getter get) {
  s.errorCode = 0;
  CertHolder holder;
  holder.LoadEncoded(s.signerCertBytes.data(), static_cast<int32_t>(s.signerCertBytes.size()));
  Text text = get(holder);
  holder.Release();
  return text;
}

}  // namespace

plat::Bstr CapiEngine::GetCertB64() {
  // Touches neither error code.
  if (s_.signerCertBytes.empty()) return Result(Text());
  ByteBuffer b64;
  if (!crypto::Base64Encode(b64, s_.signerCertBytes.data(),
                            static_cast<int32_t>(s_.signerCertBytes.size()))) {
    return Result(Text());
  }
  return Result(Text(b64.view()));
}

plat::Bstr CapiEngine::GetCertSubject() {
  return Result(CurrentCertText(s_, [](const CertHolder& h) { return h.GetSubject(); }));
}

plat::Bstr CapiEngine::GetCertSubjectCN() {
  return Result(CurrentCertText(s_, [](const CertHolder& h) { return h.GetSubjectCN(); }));
}

plat::Bstr CapiEngine::GetCertIssuer() {
  return Result(CurrentCertText(s_, [](const CertHolder& h) { return h.GetIssuer(); }));
}

plat::Bstr CapiEngine::GetCertSerial() {
  return Result(CurrentCertText(s_, [](const CertHolder& h) { return h.GetSerial(); }));
}

plat::Bstr CapiEngine::GetCertNotBefore() {
  return Result(CurrentCertText(s_, [](const CertHolder& h) { return h.GetNotBefore(); }));
}

plat::Bstr CapiEngine::GetCertNotAfter() {
  return Result(CurrentCertText(s_, [](const CertHolder& h) { return h.GetNotAfter(); }));
}

plat::Bstr CapiEngine::GetCertFinger() {
  return Result(CurrentCertText(s_, [](const CertHolder& h) { return h.GetFinger(); }));
}

int32_t CapiEngine::GetCertKeyUsage() {
  s_.errorCode = 0;
  CertHolder holder;
  holder.LoadEncoded(s_.signerCertBytes.data(), static_cast<int32_t>(s_.signerCertBytes.size()));
  return static_cast<int32_t>(holder.GetKeyUsage());
}

int32_t CapiEngine::GetIECertCount() { return TakeStoreSnapshot(s_); }

plat::Bstr CapiEngine::GetIECertSerial(int32_t dwIndex) {
  return Result(ReadSnapshotField(s_, dwIndex, SnapshotField::kSerial));
}

plat::Bstr CapiEngine::GetIECertCommonName(int32_t dwIndex) {
  return Result(ReadSnapshotField(s_, dwIndex, SnapshotField::kCommonName));
}

plat::Bstr CapiEngine::GetIECertSubject(int32_t dwIndex) {
  return Result(ReadSnapshotField(s_, dwIndex, SnapshotField::kSubject));
}

plat::Bstr CapiEngine::GetIECertIssuer(int32_t dwIndex) {
  return Result(ReadSnapshotField(s_, dwIndex, SnapshotField::kIssuer));
}

plat::Bstr CapiEngine::GetIECertNotBefore(int32_t dwIndex) {
  return Result(ReadSnapshotField(s_, dwIndex, SnapshotField::kNotBefore));
}

plat::Bstr CapiEngine::GetIECertNotAfter(int32_t dwIndex) {
  return Result(ReadSnapshotField(s_, dwIndex, SnapshotField::kNotAfter));
}

plat::Bstr CapiEngine::GetIECertFinger(int32_t dwIndex) {
  return Result(ReadSnapshotField(s_, dwIndex, SnapshotField::kFinger));
}

int32_t CapiEngine::DeleteIECert(int32_t dwIndex) { return DeleteSnapshotEntry(s_, dwIndex); }

}  // namespace fw
