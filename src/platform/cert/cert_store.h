// Certificate stores: the current user's system stores and memory stores.
//
// Design. A CertStoreHandle is a reference-counted handle on one open store
// (copying it is the platform's store duplicate). System stores ("MY",
// "ROOT", "CA" or any other name, compared without regard to letter case)
// live in the data root's database (storage.h): each add, delete and
// persisted property change is its own transaction, so several processes can
// share a store and lose nothing. A memory store lives in the process only.
//
// Enumeration is in insertion order, which persistent stores keep across
// processes; a replaced certificate keeps its place. Enumerating a system
// store looks at the database afresh, so it sees what other processes added or
// removed, while the contexts it hands out for unchanged entries stay the
// same elements (their in-memory properties survive between enumerations of
// one open store). Only rows the handle has not seen are read and decoded,
// and an add touches only its own rows, so the cost of either does not grow
// with the store. A certificate "exists" in a store when a certificate with
// the same SHA-1 thumbprint is there.
//
// On Windows (cert/win/) the stores are the system's: system stores are the
// user's, each change is the system's own, and adding to "ROOT" is asked by
// the system's dialog.
//
// Contexts a store hands out keep the store alive after Close, as the
// platform does; Close with kCertCloseStoreForceFlag detaches them instead
// (they stay valid, but belong to no store any more).
//
// Handles, contexts and their elements are used by one thread at a time (each
// engine works on its own thread). A system store keeps the data root's
// database connection it was opened with, so Database::CloseAllForTesting
// must not run while one is open.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cert/cert_context.h"

namespace fw::plat {

// Add dispositions.
inline constexpr uint32_t kCertStoreAddNew = 1;
inline constexpr uint32_t kCertStoreAddUseExisting = 2;
inline constexpr uint32_t kCertStoreAddReplaceExisting = 3;
inline constexpr uint32_t kCertStoreAddAlways = 4;
inline constexpr uint32_t kCertStoreAddReplaceExistingInheritProperties = 5;

// Close flags.
inline constexpr uint32_t kCertCloseStoreForceFlag = 0x1;
inline constexpr uint32_t kCertCloseStoreCheckFlag = 0x2;

class CertStoreHandle {
 public:
  CertStoreHandle() = default;

  // OpenSystemStore opens the current user's system store `name`. An empty
  // name gives E_INVALIDARG; a data root whose database cannot be opened
  // gives its error (5 access denied, 1009 unusable...). A read-only data
  // root gives a store that can be read but not changed.
  static CertStoreHandle OpenSystemStore(std::string_view name);
  // OpenMemoryStore opens a new, empty store in memory.
  static CertStoreHandle OpenMemoryStore();
  // FailOpenForTesting makes every following OpenSystemStore (and, with
  // `memoryToo`, OpenMemoryStore) fail with `code`; 0 stops it.
  static void FailOpenForTesting(uint32_t code, bool memoryToo = false);

  bool valid() const { return state_ != nullptr; }
  explicit operator bool() const { return valid(); }
  bool persistent() const;
  // name is the system store's name as opened ("" for a memory store).
  std::string name() const;
  bool SameStore(const CertStoreHandle& other) const { return state_ == other.state_; }

  // Certificates lists the store's certificates (links included) in
  // enumeration order. A store whose database cannot be read lists nothing
  // and sets the last error.
  std::vector<CertContext> Certificates() const;
  // FindBySha1 is the first certificate with that thumbprint, or null with
  // CRYPT_E_NOT_FOUND.
  CertContext FindBySha1(const std::array<uint8_t, 20>& hash) const;

  // AddCertificate copies `cert` (bytes and properties, the key context
  // shared) into this store. Dispositions: kCertStoreAddNew (fails with
  // CRYPT_E_EXISTS when it exists), kCertStoreAddUseExisting (keeps the
  // existing one, adding the properties it lacks), kCertStoreAddReplaceExisting
  // (the new copy takes the old one's place, with its own properties only),
  // kCertStoreAddAlways (adds another copy), and
  // kCertStoreAddReplaceExistingInheritProperties (as replace, keeping those
  // of the old copy's properties that the new one lacks). `added`, when not
  // null, receives the store's context.
  bool AddCertificate(const CertContext& cert, uint32_t disposition, CertContext* added = nullptr);
  bool AddEncodedCertificate(const uint8_t* data, size_t size, uint32_t disposition,
                             CertContext* added = nullptr);
  // AddEncodedCertificates adds several DER certificates with one
  // disposition, in order. A system store writes them in one transaction:
  // either every one is added or none (a certificate that does not decode,
  // or one that kCertStoreAddNew finds present, fails the whole call). A
  // memory store stops at the first failure. `added`, when not null,
  // receives the store's contexts in order.
  bool AddEncodedCertificates(const std::vector<std::span<const uint8_t>>& certs,
                              uint32_t disposition, std::vector<CertContext>* added = nullptr);
  // AddCertificateLink adds a link to `cert`, a context of another store: the
  // link shows that certificate's bytes and properties (changes through the
  // link reach the original). Memory stores only (others: ERROR_NOT_SUPPORTED).
  bool AddCertificateLink(const CertContext& cert, uint32_t disposition,
                          CertContext* added = nullptr);

  // Close releases this handle. With kCertCloseStoreForceFlag every context
  // of the store is detached from it; with kCertCloseStoreCheckFlag the call
  // fails with CRYPT_E_PENDING_CLOSE (the store is closed all the same) when
  // contexts or other handles still keep the store open.
  bool Close(uint32_t flags = 0);

  explicit CertStoreHandle(std::shared_ptr<detail::StoreState> state) : state_(std::move(state)) {}
  const std::shared_ptr<detail::StoreState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::StoreState> state_;
};

// Adding a certificate to the user's "ROOT" store makes it trusted for
// everything, so the platform asks the user first. RootStorePrompt is that
// question: true lets the add go on; false fails it with ERROR_CANCELLED
// (1223) and nothing is added. Only certificates not yet in the store are
// asked about. ScopedRootStorePrompt installs a prompt for the calling thread
// while it lives (nested ones replace the outer one); without any, the thread
// adds without asking, as an administrator's own tool does.
using RootStorePrompt = std::function<bool(const CertContext& cert)>;
class ScopedRootStorePrompt {
 public:
  explicit ScopedRootStorePrompt(RootStorePrompt prompt);
  ~ScopedRootStorePrompt();
  ScopedRootStorePrompt(const ScopedRootStorePrompt&) = delete;
  ScopedRootStorePrompt& operator=(const ScopedRootStorePrompt&) = delete;

 private:
  RootStorePrompt prompt_;
  const RootStorePrompt* previous_;
};

// DeleteCertificateFromStore removes the certificate from the store that
// holds the context (a link: the link only). The caller's handle stays valid
// and belongs to no store afterwards. Fails with E_INVALIDARG for a context
// of no store and CRYPT_E_NOT_FOUND when the entry is gone already (another
// process deleted it).
bool DeleteCertificateFromStore(const CertContext& cert);

}  // namespace fw::plat
