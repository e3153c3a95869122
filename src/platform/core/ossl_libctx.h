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

// WipesFreedOpensslMemory tells whether OpenSSL's allocations go through the
// platform's wiping functions: every block OpenSSL frees or moves is
// overwritten with zeros first. OpenSSL keeps passwords in forms of its own
// (the PKCS #12 key derivation's big-endian UTF-16 text, repeated) in blocks
// it frees without wiping; a password must not outlive its use there. They
// are installed when the platform is loaded, before OpenSSL allocates;
// false when something allocated through OpenSSL earlier.
bool WipesFreedOpensslMemory();

}  // namespace fw::plat
