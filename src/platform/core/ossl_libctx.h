// The OpenSSL library context for work on files and messages from older
// systems: the current algorithms and the legacy ones (RC2, RC4, single
// DES). Platform code only.
#pragma once

struct ossl_lib_ctx_st;

namespace fw::plat {

// LegacyLibCtx is made on first use and lives for the process. Where the
// legacy provider is not installed, the legacy algorithms are missing from
// it and what needs them fails.
ossl_lib_ctx_st* LegacyLibCtx();

}  // namespace fw::plat
