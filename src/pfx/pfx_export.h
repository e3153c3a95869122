// ExportPfxFromIE after its common start: one certificate of the personal
// store, with its private key and on request its chain, written into a new
// PFX file under a password.
#pragma once

#include <cstdint>
#include <string>

#include "base/error_pair.h"
#include "base/secret_text.h"
#include "pfx/pfx_path.h"
#include "pfx/pfx_state.h"

namespace fw {

// Bits of ExportPfxFromIE's dwFlags read here (the filter reads its own).
inline constexpr int32_t kExportWithChain = 0x200;
inline constexpr int32_t kExportThenRemove = 0x1000;

// ExportPfxFileName is the name of an exported file: `defaultPfxFileName`
// when it is not empty, with ".pfx" appended unless it already holds ".pfx"
// in any letter case; otherwise the certificate's `commonName` followed by
// ".pfx" (a certificate without one gives ".pfx"). Both texts come from
// outside (a page, a certificate), so every "/" and "\" character, NUL and
// ".." in them becomes "_" first, judged on the characters the file system
// will see: the name never leaves the chosen folder. Double-byte characters
// whose second byte is "\" stay whole.
Text ExportPfxFileName(const Text& defaultPfxFileName, const Text& commonName);

// Where the export went, for the engine to record.
struct PfxExportOutcome {
  bool written = false;
  std::string folder;
  std::string name;
};

// RunPfxExport does the work after the frame: the personal store is
// searched under `subject`, `flags` and `keyUsage` (the picker chooses among
// several matches), the chosen certificate and its key (and with
// kExportWithChain its chain, when the chain is trusted) go into a memory
// store that is exported under `password` into folder\name (the export
// dialog 206 asks when `folder` or `password` is empty). The file replaces
// any file of that name in one step (platform/host/atomic_file.h); with
// kExportThenRemove the certificate then leaves the personal store (its key
// container stays). Sets and returns errorCode.
int32_t RunPfxExport(ErrorPair& err, const PfxState& pfx, const std::string& subject,
                     std::string folder, SecretText password, int32_t flags, int32_t keyUsage,
                     PfxExportOutcome* out);

}  // namespace fw
