// BigNum against values worked out independently (each row's answer by
// arbitrary-precision arithmetic elsewhere), and the failures it reports.
#include "platform/crypt/bignum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fw::plat {
namespace {

BigNum FromHex(const std::string& hex) {
  std::string h = hex.size() % 2 != 0 ? "0" + hex : hex;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < h.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  }
  BigNum n;
  EXPECT_TRUE(n.ReadBigEndian(bytes.data(), bytes.size()));
  return n;
}

enum Op { kMul, kMod, kInvMod, kGcd, kSubSmall };

struct Row {
  Op op;
  const char* a;
  const char* b;  // for kSubSmall: the small operand
  const char* want;
};

TEST(BigNumTest, ArithmeticMatchesIndependentAnswers) {
  const Row rows[] = {
      {kMul,
       "36f675cc81e74ef5e8e25d940ed904759531985d5d9dc9f81818e811892f902bd23f0824128b2f330c5c7fd0a6a"
       "3a4506513270e269e0d37f2a74de452e6b438",
       "8d116ece1738f7d93d9c172411e20b8f6b0d549b6f03675a1600a35a099950d9",
       "1e497d099c0e10f12fdcf4207c0006898f44cf900d12fc77b3f02d8127d70a4124fca3dd4c481847533ab676231"
       "b107fee0bda09c471844416ec974a96d40385ac1fe31e120a3b782308b6c0307c250d81878e3acee2123666630c"
       "5a0b584378"},
      {kMul, "0", "8d116ece1738f7d93d9c172411e20b8f6b0d549b6f03675a1600a35a099950d9", "0"},
      {kMul, "ffffffff", "ffffffff", "fffffffe00000001"},
      {kMod,
       "36f675cc81e74ef5e8e25d940ed904759531985d5d9dc9f81818e811892f902bd23f0824128b2f330c5c7fd0a6a"
       "3a4506513270e269e0d37f2a74de452e6b438",
       "8d116ece1738f7d93d9c172411e20b8f6b0d549b6f03675a1600a35a099950d9",
       "1f78df145de43482a1a358631ebae5d8dfda4a4d3f7ab23c5c59ab2f86fb8f6b"},
      {kMod, "8d116ece1738f7d93d9c172411e20b8f6b0d549b6f03675a1600a35a099950d9",
       "36f675cc81e74ef5e8e25d940ed904759531985d5d9dc9f81818e811892f902bd23f0824128b2f330c5c7fd0a6a"
       "3a4506513270e269e0d37f2a74de452e6b438",
       "8d116ece1738f7d93d9c172411e20b8f6b0d549b6f03675a1600a35a099950d9"},
      {kMod, "1a92ada8503dda27eaebfc17ea625d7f770155d4fb6c5b22e72f04c540d8e24bb051",
       "8d116ece1738f7d93d9c172411e20b8f6b0d549b6f03675a1600a35a099950d9", "0"},
      {kMod, "10000000000000000000000000000000000000000000000000000000000000000",
       "100000000000000000000000000000001", "1"},
      {kInvMod, "90c192d3ac94af0f21ddb66cad4a27", "7fffffffffffffffffffffffffffffff",
       "13bce1aa3c81f0afb0ed84e0edef9f9c"},
      {kInvMod, "3", "7", "5"},
      {kGcd,
       "149c6c2cb0b6bd9c3754e317859161ac17f29923031b2bbd090957069371d6106ed7a30d86f431b324a2afee3e7"
       "d5d9e25e72ea54e7b44f4fafebd359f1683950",
       "34e6898d48b55cf1771a88ad86b4c455c824ffba49a146c1c8403d41c3997e516", "6"},
      {kGcd, "10001", "4860c969d64a578790eedb3656a512fede7cda58a6d6a1e1bc449326a56bb4", "1"},
      {kGcd, "0", "2a", "2a"},
      {kSubSmall, "10000000000000000", "1", "ffffffffffffffff"},
      {kSubSmall, "5", "5", "0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " op " + r.b);
    BigNum a = FromHex(r.a);
    BigNum b = FromHex(r.b);
    BigNum out;
    bool ok = false;
    switch (r.op) {
      case kMul:
        ok = out.Mul(a, b);
        break;
      case kMod:
        ok = out.Mod(a, b);
        break;
      case kInvMod:
        ok = out.InvMod(a, b);
        break;
      case kGcd:
        ok = out.Gcd(a, b);
        break;
      case kSubSmall:
        ok = out.SubSmall(a, static_cast<uint32_t>(std::stoul(r.b, nullptr, 16)));
        break;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(out.Compare(FromHex(r.want)), 0);
  }
}

TEST(BigNumTest, ResultMayBeAnOperand) {
  BigNum t = FromHex("1234567890abcdef1234567890abcdef");
  const BigNum n = FromHex("fedcba987");
  BigNum copy = FromHex("1234567890abcdef1234567890abcdef");
  BigNum want;
  ASSERT_TRUE(want.Mod(copy, n));
  ASSERT_TRUE(t.Mod(t, n));
  EXPECT_EQ(t.Compare(want), 0);
  ASSERT_TRUE(t.Mul(t, t));
  ASSERT_TRUE(want.Mul(want, want));
  EXPECT_EQ(t.Compare(want), 0);
}

TEST(BigNumTest, ImpossibleOperationsFail) {
  BigNum out;
  EXPECT_FALSE(out.Mod(FromHex("5"), FromHex("0")));
  EXPECT_FALSE(out.InvMod(FromHex("6"), FromHex("9")));  // gcd 3: no inverse
}

TEST(BigNumTest, ComparesWithLeadingZerosIgnored) {
  const uint8_t padded[] = {0, 0, 0, 1, 0};
  BigNum a;
  ASSERT_TRUE(a.ReadBigEndian(padded, sizeof padded));
  EXPECT_EQ(a.CompareSmall(256), 0);
  EXPECT_EQ(a.CompareSmall(255), 1);
  EXPECT_EQ(a.CompareSmall(257), -1);
  EXPECT_EQ(a.CompareSmall(-1), 1);
  BigNum empty;
  ASSERT_TRUE(empty.ReadBigEndian(nullptr, 0));
  EXPECT_EQ(empty.CompareSmall(0), 0);
  EXPECT_EQ(empty.Compare(FromHex("00")), 0);
  EXPECT_EQ(FromHex("100000000").Compare(FromHex("ffffffff")), 1);
}

}  // namespace
}  // namespace fw::plat
