// The personal store listing: a snapshot of "MY" held by the engine, read
// entry by entry (numbered from 1) and deleted by entry number.
//
// The engine makes the protected-mode check before any of these run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_pair.h"
#include "cert/cert_holder.h"
#include "platform/cert/cert_context.h"

namespace fw {

// StoreSnapshot: the certificates of the personal store as last listed, in
// store order, each a context of no store holding the certificate's bytes
// and stored thumbprint, undecoded. A reader decodes its entry's own copy
// and keeps only that one (readers go through one entry's fields before
// the next), so a listing holds little more than the certificates' bytes.
struct StoreSnapshot {
  std::vector<plat::CertContext> entries;
  // The entry last read (1-based; 0: none) and its decoded copy.
  int32_t decodedIndex = 0;
  plat::CertContext decoded;

  void clear() {
    entries.clear();
    decodedIndex = 0;
    decoded.Reset();
  }
};

// The field a snapshot reader returns.
enum class SnapshotField {
  kSerial,
  kCommonName,
  kSubject,
  kIssuer,
  kNotBefore,
  kNotAfter,
  kFinger
};

// TakeStoreSnapshot is GetIECertCount: replaces the snapshot with the
// personal store's certificates and returns their number.
// A store that cannot be opened or read gives 0 with error 5201 and the
// platform's reason (a damaged database is not an empty store).
int32_t TakeStoreSnapshot(ErrorPair& err, StoreSnapshot& snapshot);
// ReadSnapshotField is the GetIECert* family: a field of entry `index`
// (1-based), "" when out of range or undecodable. Touches no error code.
std::string ReadSnapshotField(StoreSnapshot& snapshot, int32_t index, SnapshotField field);
// DeleteSnapshotEntry is DeleteIECert: removes entry `index`'s certificate
// from the personal store. Sets errorCode to 0 on success (the snapshot is
// emptied), else to 5010, and returns it.
int32_t DeleteSnapshotEntry(ErrorPair& err, StoreSnapshot& snapshot, int32_t index);

}  // namespace fw
