// ExportPfxFromIE after its common start: one certificate of the personal
// store, with its private key and on request its chain, written into a new
// PFX file under a password.
#pragma once

#include <string>

#include "pfx/pfx_path.h"

namespace fw {

// ExportPfxFileName is the name of an exported file: `defaultPfxFileName`
// when it is not empty, with ".pfx" appended unless it already holds ".pfx"
// in any letter case; otherwise the certificate's `commonName` followed by
// ".pfx" (a certificate without one gives ".pfx"). Both texts come from
// outside (a page, a certificate), so every "/" and "\" character and every
// ".." in them becomes "_" first: the name never leaves the chosen folder.
// Double-byte characters whose second byte is "\" stay whole.
Text ExportPfxFileName(const Text& defaultPfxFileName, const Text& commonName);

}  // namespace fw
