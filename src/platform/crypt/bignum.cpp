/*
 * Carries out the arithmetic behind BigNum by handing each operation to mbed TLS and turning its
 * zero-for-success code into true. Results land in this object's own integer while the operands
 * are read from theirs, so a calculation chains by passing earlier results on.
 */
#include "platform/crypt/bignum.h"

#include <mbedtls/bignum.h>

namespace fw::plat {

struct BigNum::Impl {
  mbedtls_mpi v;
  Impl() { mbedtls_mpi_init(&v); }
  ~Impl() { mbedtls_mpi_free(&v); }  // zeroes the limbs before releasing them
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

BigNum::BigNum() : impl_(std::make_unique<Impl>()) {}
BigNum::~BigNum() = default;
BigNum::BigNum(BigNum&&) noexcept = default;
// A moved-from object has a null impl_, which the other methods dereference unchecked, so it may
// only be destroyed or assigned to.
BigNum& BigNum::operator=(BigNum&&) noexcept = default;

bool BigNum::ReadBigEndian(const uint8_t* data, size_t size) {
  // An empty input never reaches the library, so its pointer may be null.
  if (size == 0) return mbedtls_mpi_lset(&impl_->v, 0) == 0;
  return mbedtls_mpi_read_binary(&impl_->v, data, size) == 0;
}

bool BigNum::Mul(const BigNum& a, const BigNum& b) {
  return mbedtls_mpi_mul_mpi(&impl_->v, &a.impl_->v, &b.impl_->v) == 0;
}

bool BigNum::SubSmall(const BigNum& a, uint32_t b) {
  return mbedtls_mpi_sub_int(&impl_->v, &a.impl_->v, static_cast<mbedtls_mpi_sint>(b)) == 0;
}

bool BigNum::Mod(const BigNum& a, const BigNum& n) {
  return mbedtls_mpi_mod_mpi(&impl_->v, &a.impl_->v, &n.impl_->v) == 0;
}

bool BigNum::InvMod(const BigNum& a, const BigNum& n) {
  return mbedtls_mpi_inv_mod(&impl_->v, &a.impl_->v, &n.impl_->v) == 0;
}

bool BigNum::Gcd(const BigNum& a, const BigNum& b) {
  return mbedtls_mpi_gcd(&impl_->v, &a.impl_->v, &b.impl_->v) == 0;
}

int BigNum::Compare(const BigNum& other) const {
  return mbedtls_mpi_cmp_mpi(&impl_->v, &other.impl_->v);
}

int BigNum::CompareSmall(int64_t value) const {
  return mbedtls_mpi_cmp_int(&impl_->v, static_cast<mbedtls_mpi_sint>(value));
}

}  // namespace fw::plat
