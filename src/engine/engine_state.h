// EngineState: the engine's state as a composition of the subsystems'
// slices. Each subsystem's functions take only the slices they work on (and
// the error pair to report through); only the engine sees the whole.
//
// Texts are byte strings in the process's ANSI code page.
#pragma once

#include <optional>
#include <string>

#include "base/error_codes.h"
#include "base/error_pair.h"
#include "cert/store_listing.h"
#include "enroll/csp_context.h"
#include "host/host_facts.h"
#include "pfx/pfx_state.h"
#include "sign/signer_state.h"

namespace fw {

using Text = std::string;

struct EngineState {
  EngineState();
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  ErrorPair error;                // errorCode, capiErrorCode
  host::HostFacts host;           // osVersionInfo, homePath
  enroll::CspContext csp;         // provider and key parameters
  enroll::RequestTexts requests;  // csrForSign, csrForEncrypt
  sign::SignerState signer;       // the current signer / current certificate
  PfxState pfx;                   // password range, imported and exported files
  StoreSnapshot storeSnapshot;    // the personal store as last listed
  // Probed once at construction; the frame refuses work with 1500 while set.
  bool protectedMode = false;
  // The web site a control serves (its origin), nullopt for desktop callers
  // and the C exports. A site's registry calls go to a store of its own and
  // its signer cache is its own (SetSite).
  std::optional<std::string> site;
  // SetSite names the site served, for every slice that keeps a site apart.
  void SetSite(std::optional<std::string> origin) {
    signer.signerCache.SetSite(origin);
    site = std::move(origin);
  }
  // The index of the text that failed the last batch of signatures, -1 none.
  int32_t batchErrorIndex = -1;
};

}  // namespace fw
