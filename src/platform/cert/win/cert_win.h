// Inside the Windows certificate room: the element behind every CertContext
// handle is one reference to the system's CERT_CONTEXT, and the state behind
// every CertStoreHandle one reference to the system's store. Only the
// room's own Windows sources include this header.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cert/cert_context.h"
#include "platform/cert/cert_store.h"
#include "platform/core/filetime.h"
#include "platform/crypt/win/win_crypt.h"

namespace fw::plat::detail {

struct StoreState {
  HCERTSTORE store = nullptr;  // one reference, closed with the state
  bool persistent = false;
  std::string name;
  // Set by a forced close: the store's contexts belong to no store any more.
  bool detached = false;
  // The elements handed out, by the system's context, so that enumerating
  // again gives the same element for the same context.
  std::map<PCCERT_CONTEXT, std::weak_ptr<CertElement>> elements;

  StoreState() = default;
  StoreState(const StoreState&) = delete;
  StoreState& operator=(const StoreState&) = delete;
  ~StoreState() {
    if (store != nullptr) CertCloseStore(store, 0);
  }
};

struct CertElement {
  PCCERT_CONTEXT ctx = nullptr;  // one reference, freed with the element
  std::vector<uint8_t> encoded;
  CertInfo info;  // its views point into the system's context
  std::weak_ptr<StoreState> store;
  bool link = false;

  CertElement() = default;
  CertElement(const CertElement&) = delete;
  CertElement& operator=(const CertElement&) = delete;
  ~CertElement() {
    if (ctx != nullptr) CertFreeCertificateContext(ctx);
  }
};

inline FileTime FromFiletime(const FILETIME& ft) {
  return FileTime{uint64_t{ft.dwHighDateTime} << 32 | ft.dwLowDateTime};
}

inline FILETIME ToFiletime(FileTime t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t.ticks);
  ft.dwHighDateTime = static_cast<DWORD>(t.ticks >> 32);
  return ft;
}

// Wrap makes the context for a system context the caller owns one reference
// of (which the element takes over); `store` is the store it belongs to
// (null: none). A context the store handed out before gives its element
// again. Null for a null `ctx`.
CertContext Wrap(PCCERT_CONTEXT ctx, const std::shared_ptr<StoreState>& store, bool link = false);

// Native is the system's context behind a handle (null for an invalid one).
PCCERT_CONTEXT Native(const CertContext& cert);

// WrapStore makes the state of a store the caller owns one reference of.
CertStoreHandle WrapStore(HCERTSTORE store, bool persistent, std::string name);

}  // namespace fw::plat::detail
