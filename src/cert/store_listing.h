// The personal store listing: a snapshot of "MY" in the engine, read entry
// by entry (numbered from 1) and deleted by entry number.
#pragma once

#include <cstdint>

#include "cert/cert_holder.h"
#include "engine/engine_state.h"

namespace fw {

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
// personal store's certificates (each decoded once, as a context of no store)
// and returns their number.
int32_t TakeStoreSnapshot(EngineState& s);
// ReadSnapshotField is the GetIECert* family: a field of entry `index`
// (1-based), "" when out of range or undecodable.
Text ReadSnapshotField(EngineState& s, int32_t index, SnapshotField field);
// DeleteSnapshotEntry is DeleteIECert: removes entry `index`'s certificate
// from the personal store; 0 on success (the snapshot is emptied), else 5010.
int32_t DeleteSnapshotEntry(EngineState& s, int32_t index);

}  // namespace fw
