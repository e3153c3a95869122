// The certificate operations: the current certificate's fields and the
// personal store listing.
#include "cert/cert_holder.h"
#include "cert/store_listing.h"
#include "crypto/codec.h"
#include "engine/capi_engine.h"
#include "engine/frame.h"

namespace fw {

using engine_detail::Frame;
using engine_detail::FrameOf;
using engine_detail::FrameRow;
using engine_detail::Result;

namespace {

// CurrentCertText describes the current certificate (the signer's bytes).
template <typename Getter>
Text CurrentCertText(const sign::SignerState& signer, Getter get) {
  CertHolder holder;
  holder.LoadEncoded(signer.signerCertBytes.data(),
                     static_cast<int32_t>(signer.signerCertBytes.size()));
  // The answer is held in its own string before Release, so the returned text does not depend on
  // the certificate still being loaded.
  Text text = get(holder);
  holder.Release();
  return text;
}

// The caller passes the row rather than a name because FrameOf is consteval and needs the
// operation name as a constant. The rows passed here clear nothing, and ReadSnapshotField gets no
// error pair, so after a read the pair still shows what the previous operation left.
plat::Bstr SnapshotText(EngineState& s, const FrameRow& row, int32_t index, SnapshotField field) {
  Frame f(s, row);
  // In protected mode the snapshot is not read: the caller gets an empty string, and errorCode
  // 1500 set by the frame.
  if (f.Refused()) return Result({});
  return Result(ReadSnapshotField(s.storeSnapshot, index, field));
}

}  // namespace

// Encodes the signer's stored bytes as they are, without parsing them through CertHolder. The row
// clears nothing, so both empty answers, no certificate bytes and a failed encoding, leave the
// error pair untouched.
plat::Bstr CapiEngine::GetCertB64() {
  Frame f(s_, FrameOf("GetCertB64"));
  const std::vector<uint8_t>& der = s_.signer.signerCertBytes;
  if (der.empty()) return Result(Text());
  ByteBuffer b64;
  if (!crypto::Base64Encode(b64, der.data(), static_cast<int32_t>(der.size()))) {
    return Result(Text());
  }
  return Result(Text(b64.view()));
}

// Parses signerCertBytes afresh on every call, as the getters below do. Their rows clear errorCode
// only, so a capiErrorCode from an earlier operation stays readable.
plat::Bstr CapiEngine::GetCertSubject() {
  Frame f(s_, FrameOf("GetCertSubject"));
  return Result(CurrentCertText(s_.signer, [](const CertHolder& h) { return h.GetSubject(); }));
}

plat::Bstr CapiEngine::GetCertSubjectCN() {
  Frame f(s_, FrameOf("GetCertSubjectCN"));
  return Result(CurrentCertText(s_.signer, [](const CertHolder& h) { return h.GetSubjectCN(); }));
}

plat::Bstr CapiEngine::GetCertIssuer() {
  Frame f(s_, FrameOf("GetCertIssuer"));
  return Result(CurrentCertText(s_.signer, [](const CertHolder& h) { return h.GetIssuer(); }));
}

plat::Bstr CapiEngine::GetCertSerial() {
  Frame f(s_, FrameOf("GetCertSerial"));
  return Result(CurrentCertText(s_.signer, [](const CertHolder& h) { return h.GetSerial(); }));
}

plat::Bstr CapiEngine::GetCertNotBefore() {
  Frame f(s_, FrameOf("GetCertNotBefore"));
  return Result(CurrentCertText(s_.signer, [](const CertHolder& h) { return h.GetNotBefore(); }));
}

plat::Bstr CapiEngine::GetCertNotAfter() {
  Frame f(s_, FrameOf("GetCertNotAfter"));
  return Result(CurrentCertText(s_.signer, [](const CertHolder& h) { return h.GetNotAfter(); }));
}

plat::Bstr CapiEngine::GetCertFinger() {
  Frame f(s_, FrameOf("GetCertFinger"));
  return Result(CurrentCertText(s_.signer, [](const CertHolder& h) { return h.GetFinger(); }));
}

// Loads the certificate itself because CurrentCertText can only return Text, and the answer here
// is an integer.
int32_t CapiEngine::GetCertKeyUsage() {
  Frame f(s_, FrameOf("GetCertKeyUsage"));
  CertHolder holder;
  holder.LoadEncoded(s_.signer.signerCertBytes.data(),
                     static_cast<int32_t>(s_.signer.signerCertBytes.size()));
  return static_cast<int32_t>(holder.GetKeyUsage());
}

// Takes the snapshot that the dwIndex of the GetIECert getters and DeleteIECert refers to, so a
// script calls this first.
int32_t CapiEngine::GetIECertCount() {
  Frame f(s_, FrameOf("GetIECertCount"));
  // A refusal also answers 0 and leaves the snapshot as it was; errorCode 1500 tells it apart from
  // an empty listing.
  if (f.Refused()) return 0;
  return TakeStoreSnapshot(s_.error, s_.storeSnapshot);
}

plat::Bstr CapiEngine::GetIECertSerial(int32_t dwIndex) {
  return SnapshotText(s_, FrameOf("GetIECertSerial"), dwIndex, SnapshotField::kSerial);
}

plat::Bstr CapiEngine::GetIECertCommonName(int32_t dwIndex) {
  return SnapshotText(s_, FrameOf("GetIECertCommonName"), dwIndex, SnapshotField::kCommonName);
}

plat::Bstr CapiEngine::GetIECertSubject(int32_t dwIndex) {
  return SnapshotText(s_, FrameOf("GetIECertSubject"), dwIndex, SnapshotField::kSubject);
}

plat::Bstr CapiEngine::GetIECertIssuer(int32_t dwIndex) {
  return SnapshotText(s_, FrameOf("GetIECertIssuer"), dwIndex, SnapshotField::kIssuer);
}

plat::Bstr CapiEngine::GetIECertNotBefore(int32_t dwIndex) {
  return SnapshotText(s_, FrameOf("GetIECertNotBefore"), dwIndex, SnapshotField::kNotBefore);
}

plat::Bstr CapiEngine::GetIECertNotAfter(int32_t dwIndex) {
  return SnapshotText(s_, FrameOf("GetIECertNotAfter"), dwIndex, SnapshotField::kNotAfter);
}

plat::Bstr CapiEngine::GetIECertFinger(int32_t dwIndex) {
  return SnapshotText(s_, FrameOf("GetIECertFinger"), dwIndex, SnapshotField::kFinger);
}

// dwIndex is a position in the last snapshot, not in the store as it stands now. The row clears
// nothing beforehand, so any new result in the error pair comes from the protected-mode refusal or
// from DeleteSnapshotEntry.
int32_t CapiEngine::DeleteIECert(int32_t dwIndex) {
  Frame f(s_, FrameOf("DeleteIECert"));
  if (f.Refused()) return s_.error.errorCode;
  return DeleteSnapshotEntry(s_.error, s_.storeSnapshot, dwIndex);
}

}  // namespace fw
