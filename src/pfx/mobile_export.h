// The mobile export: a certificate with its RSA private key as one line of
// Base64, encrypted with three-key triple DES under a key derived from a
// password. docs/mobile-export.md describes the format for readers on other
// platforms.
//
// The record (all integers unsigned 32-bit big-endian; k the modulus length
// in bytes, h = k / 2; every RSA number big-endian at exactly its width):
//   "KOVA" | bits | public exponent | n (k) | p (h) | q (h) | d mod (p-1) (h)
//   | d mod (q-1) (h) | q^-1 mod p (h) | d (k) | L | common name (L)
//   | S | serial (S, the DER INTEGER's content) | SHA-1 thumbprint (20)
//   | notBefore (14, local "YYYYMMDDhhmmss") | notAfter (14) | C | DER (C)
// The key is SHA-1(password bytes) followed by crypto::kMobileExportKeyTail;
// the cipher is DesCipher (CBC from crypto::kDesCipherIv, PKCS#5 padding).
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_buffer.h"
#include "base/error_pair.h"
#include "base/secret_text.h"
#include "pfx/pfx_state.h"
#include "platform/cert/cert_context.h"

namespace fw {

// The record's signature and the length of its fixed part: 72 + 2k + 5h
// bytes besides the common name, serial and certificate.
inline constexpr char kMobileRecordMagic[4] = {'K', 'O', 'V', 'A'};
inline constexpr size_t kMobileRecordFixedBytes = 72;

// BuildMobileRecord assembles the plain record of `cert` and the key in
// `privateKeyBlob` (a PRIVATEKEYBLOB: the platform's little-endian numbers,
// each reversed into the record). False, with `out` empty, when the blob is
// not an RSA private-key blob of a consistent length or the certificate is
// invalid.
bool BuildMobileRecord(const plat::CertContext& cert, const ByteBuffer& privateKeyBlob,
                       ByteBuffer& out);

// MobileExportKey writes the 24-byte export key of `password` (its bytes in
// the ANSI code page, without terminator) into `key`: false when the digest
// cannot be computed.
bool MobileExportKey(const SecretText& password, uint8_t key[24]);

// BuildMobileExport returns the export text of `cert` with the private key
// in `privateKeyBlob`, encrypted under `password`. It sets `errorCode` (0;
// 5063 without a certificate or blob, or when the record cannot be built,
// encrypted or encoded; 5035 when the digest fails) and clears
// `capiErrorCode`. The text is empty on failure. The plain record and the
// key are wiped before it returns.
std::string BuildMobileExport(const plat::CertContext& cert, const SecretText& password,
                              const ByteBuffer& privateKeyBlob, int32_t& errorCode,
                              uint32_t& capiErrorCode);

// Bit of ExportMobileFromPfx's dwFlags: export from the current signer's
// PFX file (the engine substitutes its folder, name and password).
inline constexpr int32_t kMobileFromSignerFile = 0x4000;

// ExportPrivateKeyBlob opens the certificate's private key (the handle cached
// on the certificate) and exports its key pair as a PRIVATEKEYBLOB into
// `blob`: 0; 5204 when the key or key pair cannot be had, 5205 when the key
// may not be exported; `capiErrorCode` takes the platform's error.
int32_t ExportPrivateKeyBlob(const plat::CertContext& cert, ByteBuffer& blob,
                             uint32_t& capiErrorCode);

// Where a mobile export from a file came from, for the engine to record.
struct MobileExportSource {
  bool exported = false;
  std::string folder;
  std::string name;
};

// RunMobileExportFromPfx does ExportMobileFromPfx's work after the frame
// (and the engine's signer substitution): the export dialog 207 asks when
// one of the three texts is empty; the file (operation path rule) must exist
// (5902); it is opened with its keys exportable, and its first certificate
// that has a private key and `keyUsage` is exported. Codes: the dialog's,
// PfxStore's, 5010 (no certificate with a key), 5017, 5204, 5205, and
// BuildMobileExport's. The imported key containers are deleted again.
std::string RunMobileExportFromPfx(ErrorPair& err, const PfxState& pfx, std::string folder,
                                   std::string name, SecretText password, int32_t keyUsage,
                                   MobileExportSource* source);

// RunMobileExportFromStore does ExportMobileFromIE's work after the frame:
// the personal store is searched under `subject`; `flags` & 3 chooses (1 the
// picker always, 2 the best match without asking, 0 and 3 the picker when
// several match); an empty password is asked with dialog 205. Codes: 5201,
// the search's, 5010, 5070, 5204, 5205, and BuildMobileExport's.
std::string RunMobileExportFromStore(ErrorPair& err, const std::string& subject,
                                     SecretText password, int32_t flags, int32_t keyUsage);

}  // namespace fw
