// BigNum on Windows: the system offers no multi-precision arithmetic to its
// callers, so the few operations the key checks need are written out here
// over 32-bit limbs. They are not constant-time: they check keys the caller
// already holds, they never compute with a secret against outside input.
#include "platform/crypt/bignum.h"

#include <algorithm>
#include <vector>

#include "platform/core/secure_bytes.h"

namespace fw::plat {

using Limbs = std::vector<uint32_t, WipingAllocator<uint32_t>>;

struct BigNum::Impl {
  Limbs v;  // least significant limb first, no high zero limbs
};

namespace {

void Trim(Limbs& v) {
  while (!v.empty() && v.back() == 0) v.pop_back();
}

int Cmp(const Limbs& a, const Limbs& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// SubInPlace: a -= b, for a >= b.
void SubInPlace(Limbs& a, const Limbs& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const uint64_t sub = (i < b.size() ? b[i] : 0) + borrow;
    const uint64_t ai = a[i];
    a[i] = static_cast<uint32_t>(ai - sub);
    borrow = ai < sub ? 1 : 0;
  }
  Trim(a);
}

Limbs Add(const Limbs& a, const Limbs& b) {
  Limbs r(std::max(a.size(), b.size()) + 1, 0);
  uint64_t carry = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) {
    const uint64_t s = uint64_t{i < a.size() ? a[i] : 0} + (i < b.size() ? b[i] : 0) + carry;
    r[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  r.back() = static_cast<uint32_t>(carry);
  Trim(r);
  return r;
}

Limbs Multiply(const Limbs& a, const Limbs& b) {
  if (a.empty() || b.empty()) return {};
  Limbs r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      const uint64_t t = uint64_t{a[i]} * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    r[i + b.size()] = static_cast<uint32_t>(carry);
  }
  Trim(r);
  return r;
}

size_t BitLength(const Limbs& v) {
  if (v.empty()) return 0;
  size_t bits = (v.size() - 1) * 32;
  for (uint32_t top = v.back(); top != 0; top >>= 1) ++bits;
  return bits;
}

Limbs ShiftLeft(const Limbs& v, size_t bits) {
  if (v.empty()) return {};
  const size_t limbs = bits / 32;
  const unsigned rest = bits % 32;
  Limbs r(v.size() + limbs + 1, 0);
  for (size_t i = 0; i < v.size(); ++i) {
    r[i + limbs] |= v[i] << rest;
    if (rest != 0) r[i + limbs + 1] |= v[i] >> (32 - rest);
  }
  Trim(r);
  return r;
}

void ShiftRight1(Limbs& v) {
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = (v[i] >> 1) | (i + 1 < v.size() ? v[i + 1] << 31 : 0);
  }
  Trim(v);
}

// DivMod: a = q * n + r, for n != 0, by shifting and subtracting over the
// difference of the bit lengths only.
void DivMod(const Limbs& a, const Limbs& n, Limbs* q, Limbs* r) {
  Limbs rem = a;
  Limbs quot;
  const size_t an = BitLength(a);
  const size_t nn = BitLength(n);
  if (an >= nn) {
    size_t shift = an - nn;
    quot.assign(shift / 32 + 1, 0);
    Limbs d = ShiftLeft(n, shift);
    for (;;) {
      if (Cmp(rem, d) >= 0) {
        SubInPlace(rem, d);
        quot[shift / 32] |= uint32_t{1} << (shift % 32);
      }
      if (shift == 0) break;
      --shift;
      ShiftRight1(d);
    }
    Trim(quot);
  }
  if (q != nullptr) *q = std::move(quot);
  if (r != nullptr) *r = std::move(rem);
}

bool IsOne(const Limbs& v) { return v.size() == 1 && v[0] == 1; }

}  // namespace

BigNum::BigNum() : impl_(std::make_unique<Impl>()) {}
BigNum::~BigNum() = default;
BigNum::BigNum(BigNum&&) noexcept = default;
BigNum& BigNum::operator=(BigNum&&) noexcept = default;

bool BigNum::ReadBigEndian(const uint8_t* data, size_t size) {
  if (data == nullptr && size != 0) return false;
  Limbs v((size + 3) / 4, 0);
  for (size_t i = 0; i < size; ++i) {
    const size_t bit = (size - 1 - i) * 8;
    v[bit / 32] |= uint32_t{data[i]} << (bit % 32);
  }
  Trim(v);
  impl_->v = std::move(v);
  return true;
}

bool BigNum::Mul(const BigNum& a, const BigNum& b) {
  impl_->v = Multiply(a.impl_->v, b.impl_->v);
  return true;
}

bool BigNum::SubSmall(const BigNum& a, uint32_t b) {
  Limbs small;
  if (b != 0) small.push_back(b);
  if (Cmp(a.impl_->v, small) < 0) return false;
  Limbs r = a.impl_->v;
  SubInPlace(r, small);
  impl_->v = std::move(r);
  return true;
}

bool BigNum::Mod(const BigNum& a, const BigNum& n) {
  if (n.impl_->v.empty()) return false;
  Limbs r;
  DivMod(a.impl_->v, n.impl_->v, nullptr, &r);
  impl_->v = std::move(r);
  return true;
}

bool BigNum::InvMod(const BigNum& a, const BigNum& n) {
  const Limbs& mod = n.impl_->v;
  if (mod.empty() || IsOne(mod)) return false;
  // The extended Euclidean algorithm, its coefficients kept modulo n so
  // that every value stays unsigned.
  Limbs r0 = mod;
  Limbs r1;
  DivMod(a.impl_->v, mod, nullptr, &r1);
  Limbs t0;
  Limbs t1{1};
  while (!r1.empty()) {
    Limbs q, r2;
    DivMod(r0, r1, &q, &r2);
    Limbs qt;
    DivMod(Multiply(q, t1), mod, nullptr, &qt);
    Limbs t2 = Cmp(t0, qt) >= 0 ? t0 : Add(t0, mod);
    SubInPlace(t2, qt);
    r0 = std::move(r1);
    r1 = std::move(r2);
    t0 = std::move(t1);
    t1 = std::move(t2);
  }
  if (!IsOne(r0)) return false;
  impl_->v = std::move(t0);
  return true;
}

bool BigNum::Gcd(const BigNum& a, const BigNum& b) {
  Limbs x = a.impl_->v;
  Limbs y = b.impl_->v;
  while (!y.empty()) {
    Limbs r;
    DivMod(x, y, nullptr, &r);
    x = std::move(y);
    y = std::move(r);
  }
  impl_->v = std::move(x);
  return true;
}

int BigNum::Compare(const BigNum& other) const { return Cmp(impl_->v, other.impl_->v); }

int BigNum::CompareSmall(int64_t value) const {
  if (value < 0) return 1;
  Limbs small;
  const uint64_t u = static_cast<uint64_t>(value);
  if (u != 0) small.push_back(static_cast<uint32_t>(u));
  if (u >> 32 != 0) small.push_back(static_cast<uint32_t>(u >> 32));
  return Cmp(impl_->v, small);
}

}  // namespace fw::plat
