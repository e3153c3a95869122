// What code outside the platform needs of persistence: one unit of writes,
// and whether a failure was the storage's own. On Linux the platform keeps its
// state in the data root's database (storage.h); on Windows the system keeps
// stores, keys and the registry, and writes each change itself.
#pragma once

#include <cstdint>
#include <functional>

namespace fw::plat {

// InOneWrite runs `body` as one unit of writes. On Linux that is one
// transaction of the data root's database, committed when the body ends
// (whatever it answers: it cleans up after its own failures), so that a
// process killed half-way leaves nothing of it behind; where the database
// cannot take a transaction (read-only, damaged, busy) the body runs as it is
// and meets the failure itself. On Windows the body runs as it is: the
// system's stores commit each change on their own. Returns the body's result.
uint32_t InOneWrite(const std::function<uint32_t()>& body);

// IsStorageFailure tells whether a last error means that the platform's
// storage could not be read or written (full disk, damaged database or file,
// input/output failure, unusable protection key), as opposed to a refusal of
// the data.
bool IsStorageFailure(uint32_t code);

}  // namespace fw::plat
