#include "enroll/weak_key.h"

#include <vector>

#include "base/secure_zero.h"
#include "platform/core/last_error.h"
#include "platform/crypt/bignum.h"
#include "platform/crypt/crypt_key.h"

namespace fw::enroll {
namespace {

constexpr size_t kHeaders = 20;  // blob header and RSA header

uint32_t Le32(const uint8_t* p) {
  // The cast keeps a top byte of 0x80 or more from shifting into the sign bit of an int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// ReadLe reads a little-endian field as an unsigned integer.
bool ReadLe(const uint8_t* field, size_t size, plat::BigNum* out) {
  std::vector<uint8_t> be(field, field + size);
  for (size_t i = 0; i < size / 2; ++i) std::swap(be[i], be[size - 1 - i]);
  const bool ok = out->ReadBigEndian(be.data(), be.size());
  // This reversed copy may hold a prime or the private exponent, so it is wiped even when the read
  // failed.
  SecureZero(be.data(), be.size());
  return ok;
}

// Wiped is a blob buffer that wipes itself.
struct Wiped {
  std::vector<uint8_t> bytes;
  ~Wiped() { SecureZero(bytes.data(), bytes.size()); }
};

}  // namespace

RsaCheck CheckRsaPrivateBlob(const uint8_t* blob, size_t size) {
  if (blob == nullptr || size < kHeaders) return RsaCheck::kUnreadable;
  const uint32_t bits = Le32(blob + 12);
  const size_t k = bits / 8;
  const size_t h = bits / 16;
  // The fields are n and d of k bytes and five of h bytes: 2048 bits need 20 + 2 * 256 + 5 * 128 =
  // 1172 bytes.
  if (k == 0 || h == 0 || size < kHeaders + 2 * k + 5 * h) return RsaCheck::kUnreadable;
  plat::BigNum e, n, p, q, dp, dq, qinv, d;
  const uint8_t* at = blob + kHeaders;
  if (!ReadLe(blob + 16, 4, &e) || !ReadLe(at, k, &n) || !ReadLe(at + k, h, &p) ||
      !ReadLe(at + k + h, h, &q) || !ReadLe(at + k + 2 * h, h, &dp) ||
      !ReadLe(at + k + 3 * h, h, &dq) || !ReadLe(at + k + 4 * h, h, &qinv) ||
      !ReadLe(at + k + 5 * h, k, &d)) {
    return RsaCheck::kUnreadable;
  }
  plat::BigNum t, p1, q1, phi;
  if (!t.Mul(p, q)) return RsaCheck::kUnreadable;
  if (t.Compare(n) != 0) return RsaCheck::kModulus;
  if (!p1.SubSmall(p, 1) || !q1.SubSmall(q, 1)) return RsaCheck::kUnreadable;
  if (!t.Mod(d, p1)) return RsaCheck::kUnreadable;
  if (t.Compare(dp) != 0) return RsaCheck::kExponentP;
  if (!t.Mod(d, q1)) return RsaCheck::kUnreadable;
  if (t.Compare(dq) != 0) return RsaCheck::kExponentQ;
  // A failed inversion counts as a bad coefficient, since q may have no inverse modulo p.
  if (!t.InvMod(q, p) || t.Compare(qinv) != 0) return RsaCheck::kCoefficient;
  if (!phi.Mul(p1, q1) || !t.Mul(d, e) || !t.Mod(t, phi)) return RsaCheck::kUnreadable;
  // With p = 11, q = 5 and e = 3, d = 27 passes: 81 mod 40 = 1.
  if (t.CompareSmall(1) != 0) return RsaCheck::kPrivateExponent;
  if (!t.Gcd(e, phi)) return RsaCheck::kUnreadable;
  if (t.CompareSmall(1) != 0) return RsaCheck::kPublicExponent;
  return RsaCheck::kPassed;
}

bool CheckRsaPublicBlob(const uint8_t* blob, size_t size, uint32_t bits) {
  if (blob == nullptr || size < kHeaders || bits < 16 || Le32(blob + 12) != bits) return false;
  const size_t k = (bits + 7) / 8;
  if (size < kHeaders + k) return false;
  const uint32_t e = Le32(blob + 16);
  const uint8_t* n = blob + kHeaders;  // least significant byte first
  const uint8_t top = n[k - 1];
  const unsigned topBits = bits % 8 == 0 ? 8 : bits % 8;
  const bool fullLength = (top >> (topBits - 1)) == 1;
  return fullLength && (n[0] & 1) == 1 && e >= 3 && (e & 1) == 1;
}

bool IsWeakCardKey(uint32_t& capiErrorCode, plat::HCryptKey key, uint32_t bits) {
  uint32_t len = 0;
  if (!plat::CryptExportKey(key, 0, plat::crypt::kPublicKeyBlob, 0, nullptr, &len)) {
    capiErrorCode = plat::GetLastError();
    return true;
  }
  std::vector<uint8_t> blob(len);
  if (!plat::CryptExportKey(key, 0, plat::crypt::kPublicKeyBlob, 0, blob.data(), &len)) {
    capiErrorCode = plat::GetLastError();
    return true;
  }
  return !CheckRsaPublicBlob(blob.data(), len, bits);
}

bool IsWeakRsaKey(uint32_t& capiErrorCode, plat::HCryptKey key) {
  if (key == 0) return true;
  uint32_t len = 0;
  if (!plat::CryptExportKey(key, 0, plat::crypt::kPrivateKeyBlob, 0, nullptr, &len)) {
    capiErrorCode = plat::GetLastError();
    return true;
  }
  Wiped blob;
  blob.bytes.resize(len);
  if (!plat::CryptExportKey(key, 0, plat::crypt::kPrivateKeyBlob, 0, blob.bytes.data(), &len)) {
    capiErrorCode = plat::GetLastError();
    return true;
  }
  // The second export may have lowered len, so it bounds the check, not the buffer's size.
  return CheckRsaPrivateBlob(blob.bytes.data(), len) != RsaCheck::kPassed;
}

}  // namespace fw::enroll
