// BigNum: an unsigned multi-precision integer for key checks.
//
// A small facade over mbed TLS's bignum module on Linux, so that no caller
// outside the platform sees the library; on Windows, which offers no such
// arithmetic, our own code (crypt/win/bignum.cpp). Each operation returns false when it fails
// (out of memory, division by zero, no modular inverse); the result is then
// unspecified. Values are wiped when an integer is freed, since they are
// often private key material.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fw::plat {

class BigNum {
 public:
  BigNum();
  ~BigNum();
  BigNum(BigNum&&) noexcept;
  BigNum& operator=(BigNum&&) noexcept;
  BigNum(const BigNum&) = delete;
  BigNum& operator=(const BigNum&) = delete;

  // ReadBigEndian sets the value from an unsigned big-endian byte string
  // (leading zero bytes allowed; an empty string is 0).
  bool ReadBigEndian(const uint8_t* data, size_t size);

  // The arithmetic, writing into *this (which may be an operand).
  bool Mul(const BigNum& a, const BigNum& b);     // a * b
  bool SubSmall(const BigNum& a, uint32_t b);     // a - b
  bool Mod(const BigNum& a, const BigNum& n);     // a mod n, 0 <= result < n
  bool InvMod(const BigNum& a, const BigNum& n);  // a^-1 mod n; false when none exists
  bool Gcd(const BigNum& a, const BigNum& b);

  // Compare: -1, 0 or 1.
  int Compare(const BigNum& other) const;
  int CompareSmall(int64_t value) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw::plat
