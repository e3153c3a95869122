#include "pfx/mobile_export.h"

#include <array>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "base/secure_zero.h"
#include "cert/cert_holder.h"
#include "cert/cert_store.h"
#include "crypto/codec.h"
#include "crypto/des_cipher.h"
#include "crypto/digest.h"
#include "pfx/pfx_codes.h"
#include "pfx/pfx_dialog.h"
#include "pfx/pfx_import.h"
#include "pfx/pfx_path.h"
#include "pfx/pfx_store.h"
#include "platform/cert/cert_key.h"
#include "platform/core/last_error.h"
#include "platform/crypt/crypt_key.h"
#include "platform/host/file_io.h"

namespace fw {
namespace {

constexpr uint8_t kPrivateKeyBlobType = 7;
constexpr size_t kBlobHeader = 8 + 12;  // BLOBHEADER + RSAPUBKEY
constexpr uint32_t kRsa2Magic = 0x32415352;

uint32_t ReadLe32(const uint8_t* p) {
  // Each byte is widened before its shift; p[3] << 24 on a plain int could run into the sign bit.
  // Reading bytewise also needs no alignment.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Writer fills a buffer of a length known in advance.
class Writer {
 public:
  // Nothing here checks bounds, so the buffer must already have the full length of all that is
  // written.
  explicit Writer(uint8_t* at) : at_(at) {}
  void Be32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    Bytes(b, 4);
  }
  void Bytes(const void* p, size_t n) {
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (n > 0) std::memcpy(at_, p, n);
    at_ += n;
  }
  // Reversed copies a little-endian number as big-endian.
  void Reversed(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) *at_++ = p[n - 1 - i];
  }
  const uint8_t* at() const { return at_; }

 private:
  uint8_t* at_;
};

}  // namespace

bool BuildMobileRecord(const plat::CertContext& cert, const ByteBuffer& privateKeyBlob,
                       ByteBuffer& out) {
  out.Free();
  if (!cert.valid()) return false;
  const uint8_t* blob = privateKeyBlob.data();
  const size_t blobSize = privateKeyBlob.size();
  // The length test comes first, since the reads of the type, magic, bit length and exponent rely
  // on the 20 header bytes being present.
  if (blobSize < kBlobHeader || blob[0] != kPrivateKeyBlobType ||
      ReadLe32(blob + 8) != kRsa2Magic) {
    return false;
  }
  const uint32_t bits = ReadLe32(blob + 12);
  const uint32_t exponent = ReadLe32(blob + 16);
  // A multiple of 16 makes both k and h whole with k = 2h, and the upper limit keeps the size sums
  // small. For 2048 bits, k is 256 and h is 128, so the blob needs at least 20 + 512 + 640 = 1172
  // bytes.
  if (bits == 0 || bits % 16 != 0 || bits > 16384) return false;
  const size_t k = bits / 8;
  const size_t h = bits / 16;
  if (blobSize < kBlobHeader + 2 * k + 5 * h) return false;

  CertHolder holder;
  holder.AttachContext(cert);
  if (!holder.valid()) return false;
  const Text cn = holder.GetSubjectCN();
  // The platform holds the serial number with its lowest byte first; reversing it gives the order
  // used in DER.
  std::vector<uint8_t> serial(cert.info().serialNumber.rbegin(), cert.info().serialNumber.rend());
  std::array<uint8_t, 20> thumbprint{};
  if (!cert.GetSha1Hash(&thumbprint)) return false;
  const Text notBefore = holder.GetNotBefore();
  const Text notAfter = holder.GetNotAfter();
  const std::vector<uint8_t>& der = cert.encoded();

  // The fixed 72 bytes are the magic (4), five 32-bit fields (20), the thumbprint (20) and two
  // dates (28). The last term corrects the sum when the dates are not 14 characters each: if both
  // are empty, 28 bytes come off. The unsigned arithmetic also works out for longer dates, as the
  // wrap cancels.
  const size_t total = kMobileRecordFixedBytes + 2 * k + 5 * h + cn.size() + serial.size() +
                       der.size() - (28 - notBefore.size() - notAfter.size());
  if (total > static_cast<size_t>(ByteBuffer::kMaxLength) ||
      !out.Allocate(static_cast<int32_t>(total))) {
    return false;
  }
  Writer w(out.data());
  w.Bytes(kMobileRecordMagic, 4);
  w.Be32(bits);
  w.Be32(exponent);
  // The blob's numbers follow one another in the order that the record wants, so one pointer walks
  // through them and only the bytes within each number are reversed.
  const uint8_t* num = blob + kBlobHeader;
  w.Reversed(num, k);  // modulus
  num += k;
  for (int i = 0; i < 5; ++i, num += h) w.Reversed(num, h);  // p, q, dp, dq, qinv
  w.Reversed(num, k);                                        // private exponent
  w.Be32(static_cast<uint32_t>(cn.size()));
  w.Bytes(cn.data(), cn.size());
  w.Be32(static_cast<uint32_t>(serial.size()));
  w.Bytes(serial.data(), serial.size());
  w.Bytes(thumbprint.data(), thumbprint.size());
  w.Bytes(notBefore.data(), notBefore.size());
  w.Bytes(notAfter.data(), notAfter.size());
  w.Be32(static_cast<uint32_t>(der.size()));
  w.Bytes(der.data(), der.size());
  // Confirms that the writes add up to the computed total; a field added above must be counted in
  // both places.
  return w.at() == out.data() + out.size();
}

bool MobileExportKey(const SecretText& password, uint8_t key[24]) {
  crypto::Sha1Digest digest;
  if (!digest.Compute(password.str().data(), static_cast<uint32_t>(password.size())) ||
      digest.output().size() != 20) {
    return false;
  }
  std::memcpy(key, digest.output().data(), 20);
  // The digest supplies bytes 0 to 19 and the fixed tail starts at byte 20. The tail must not be
  // longer than the 4 bytes left in key.
  std::memcpy(key + 20, crypto::kMobileExportKeyTail, sizeof crypto::kMobileExportKeyTail);
  return true;
}

std::string BuildMobileExport(const plat::CertContext& cert, const SecretText& password,
                              const ByteBuffer& privateKeyBlob, int32_t& errorCode,
                              uint32_t& capiErrorCode) {
  // The code is set before each stage, so an early return already carries the error of the stage
  // that failed. It becomes 0 only once the text exists.
  errorCode = pfx_ec::kEncryptFailed;
  capiErrorCode = 0;
  if (!cert.valid() || privateKeyBlob.empty()) return {};
  ByteBuffer record;
  if (!BuildMobileRecord(cert, privateKeyBlob, record)) return {};

  errorCode = pfx_ec::kDigestFailed;
  uint8_t key[24];
  if (!MobileExportKey(password, key)) return {};

  errorCode = pfx_ec::kEncryptFailed;
  crypto::DesCipher cipher;
  cipher.SetAlgorithm(crypto::kCalg3Des);
  cipher.SetKey(key, sizeof key);
  // Wiped before the result of Encrypt is looked at, so the success and failure paths both leave
  // no key in this array.
  SecureZero(key, sizeof key);
  if (!cipher.Encrypt(record.data(), record.length())) return {};
  record.Free();
  ByteBuffer text;
  if (!crypto::Base64Encode(text, cipher.output().data(), cipher.output().length()) ||
      text.empty()) {
    return {};
  }
  errorCode = 0;
  return std::string(text.view());
}

int32_t ExportPrivateKeyBlob(const plat::CertContext& cert, ByteBuffer& blob,
                             uint32_t& capiErrorCode) {
  blob.Free();
  plat::HCryptProv prov = 0;
  uint32_t keySpec = 0;
  bool callerFree = false;
  if (!plat::CryptAcquireCertificatePrivateKey(cert, plat::kCryptAcquireCacheFlag, &prov, &keySpec,
                                               &callerFree)) {
    capiErrorCode = plat::GetLastError();
    return ec::kNoPrivateKey;
  }
  // The provider is released here only if the platform says that the caller must do it; a cached
  // handle belongs to the certificate, and 0 stands for nothing to release. Declared before key,
  // it outlives it, so the key handle closes while its provider is still open.
  const plat::ProvHandle owned(callerFree ? prov : 0);
  plat::KeyHandle key;
  if (!plat::CryptGetUserKey(prov, keySpec, key.out())) {
    capiErrorCode = plat::GetLastError();
    return ec::kNoPrivateKey;
  }
  uint32_t size = 0;
  // The first call, without a buffer, asks for the size, and the second fills the blob. The order
  // of the conditions matters: allocation happens only after the size has been checked.
  if (!plat::CryptExportKey(key.get(), 0, plat::crypt::kPrivateKeyBlob, 0, nullptr, &size) ||
      size == 0 || size > static_cast<uint32_t>(ByteBuffer::kMaxLength) ||
      !blob.Allocate(static_cast<int32_t>(size)) ||
      !plat::CryptExportKey(key.get(), 0, plat::crypt::kPrivateKeyBlob, 0, blob.data(), &size)) {
    // Read before Free, which might otherwise replace the last error.
    capiErrorCode = plat::GetLastError();
    blob.Free();
    return pfx_ec::kKeyNotExportable;
  }
  // The second call stores the length actually written, which can be less than the size first
  // announced.
  blob.Truncate(static_cast<int32_t>(size));
  return 0;
}

std::string RunMobileExportFromPfx(ErrorPair& err, const PfxState& state, std::string folder,
                                   std::string name, SecretText password, int32_t keyUsage,
                                   MobileExportSource* source) {
  if (folder.empty() || name.empty() || password.empty()) {
    if (name.empty()) name = kDefaultPfxFileName;
    const int32_t rc = LaunchExportFileDialog(&folder, &name, &password, state.passwdMinLength,
                                              state.passwdMaxLength);
    if (rc != 0) {
      err.Fail(rc);
      return {};
    }
  }
  const std::string path = OperationPath(folder, name);
  if (!plat::PathFileExists(path)) {
    err.Fail(ec::kFileNotFound);
    return {};
  }
  PfxStore pfx;
  // The keys serve this export only: they never reach the data root.
  pfx.keysInMemory = true;
  err = pfx.Open(path, password, kPfxExportableKeys);
  if (err.errorCode != 0) return {};

  err.Fail(ec::kCertNotFound);
  for (const plat::CertContext& cert : pfx.Certificates()) {
    if (!HasPrivateKey(cert)) continue;
    if (!MeetsKeyUsage(cert, keyUsage)) {
      err.Fail(ec::kCertUsageUnsuitable);
      continue;
    }
    ByteBuffer blob;
    uint32_t capi = 0;
    if (const int32_t rc = ExportPrivateKeyBlob(cert, blob, capi); rc != 0) {
      err.Fail(rc, capi);
      continue;
    }
    std::string text = BuildMobileExport(cert, password, blob, err.errorCode, err.capiErrorCode);
    if (err.errorCode == 0) {
      source->exported = true;
      source->folder = folder;
      source->name = name;
    }
    return text;
  }
  return {};
}

std::string RunMobileExportFromStore(ErrorPair& err, const std::string& subject,
                                     SecretText password, int32_t flags, int32_t keyUsage) {
  CertStore personal;
  if (const int32_t rc = personal.OpenPersonal(); rc != 0) {
    err.Fail(rc, personal.lastCapiError());
    return {};
  }
  std::vector<plat::CertContext> matches;
  const int32_t found =
      personal.FindAll(&matches, subject, static_cast<uint32_t>(flags), keyUsage, nullptr);
  err.Fail(found, personal.lastCapiError());
  if (matches.empty()) {
    if (err.errorCode == 0) err.Fail(ec::kCertNotFound);
    return {};
  }
  const int32_t choice = flags & 3;
  size_t chosen = 0;
  if (choice == 1 || ((choice == 0 || choice == 3) && matches.size() > 1)) {
    const int32_t rc = ChooseCertificate(matches, &chosen);
    if (rc != 0 || chosen >= matches.size()) {
      err.Fail(rc == ec::kCancelled || rc == 0 ? ec::kCancelled : ec::kCertNotFound);
      return {};
    }
  }
  const plat::CertContext cert = matches[chosen];

  if (password.empty() && LaunchPasswdOnlyDialog(&password) != 0) {
    err.Fail(ec::kCancelled);
    return {};
  }
  ByteBuffer blob;
  uint32_t capi = 0;
  if (const int32_t rc = ExportPrivateKeyBlob(cert, blob, capi); rc != 0) {
    err.Fail(rc, capi);
    return {};
  }
  return BuildMobileExport(cert, password, blob, err.errorCode, err.capiErrorCode);
}

}  // namespace fw
