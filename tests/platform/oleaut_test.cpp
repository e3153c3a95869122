/*
 * Checks the layout of automation strings and the conversion of variants to 32-bit integers and to
 * text. The string tests look at the raw memory around the pointer as well as at the length
 * functions. The variant tests fill in the type tag and the matching member by hand, then convert,
 * since the tag decides which member is read. A string stored in a variant belongs to it and is
 * released with VariantClear before the variant is used again.
 */
#include "platform/ole/oleaut.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fw::plat {
namespace {

TEST(BstrTest, LayoutHasByteLengthPrefixAndTerminatingNul) {
  // The array holds six units with its own terminator. Passing 5 keeps the inner NUL and leaves
  // the final one to the allocator.
  const char16_t text[] = u"ab\0cd";
  Bstr s(SysAllocStringLen(text, 5));
  ASSERT_NE(s.get(), nullptr);
  uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<const char*>(s.get()) - 4, 4);
  // The prefix counts bytes without the terminator: five units of two bytes.
  EXPECT_EQ(prefix, 10u);
  EXPECT_EQ(SysStringLen(s.get()), 5u);
  EXPECT_EQ(SysStringByteLen(s.get()), 10u);
  EXPECT_EQ(s.get()[5], u'\0');
  // SysAllocString copies up to the first NUL only.
  Bstr copy = Bstr::Copy(s.get());
  EXPECT_EQ(copy.view(), u"ab");
}

TEST(BstrTest, NullAndEmptyAreDistinctAndFreeingNullIsFine) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  // Null and empty strings both have length 0, so only the pointer tells them apart.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  Bstr empty(SysAllocString(u""));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty.size(), 0u);
  Bstr zeroed(SysAllocStringLen(nullptr, 3));
  // The view needs its explicit length, as it would otherwise end at the first NUL.
  EXPECT_EQ(zeroed.view(), std::u16string_view(u"\0\0\0", 3));
}

TEST(VariantTest, IntegerCoercionsFollowAutomationRules) {
  struct Case {
    uint16_t vt;
    int64_t raw;
    double real;
    bool ok;
    int32_t want;
  };
  // Automation's true is -1, not 1. Values beyond 32 signed bits fail instead of being cut off,
  // and halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const Case cases[] = {
      {kVtI4, -5, 0, true, -5},        {kVtI2, 7, 0, true, 7},    {kVtUi1, 200, 0, true, 200},
      {kVtBool, -1, 0, true, -1},      {kVtEmpty, 0, 0, true, 0}, {kVtUi4, 0xFFFFFFFF, 0, false, 0},
      {kVtI8, 1LL << 40, 0, false, 0}, {kVtR8, 0, 2.5, true, 2},  {kVtR8, 0, 3.5, true, 4},
      {kVtR8, 0, 3e10, false, 0},
  };
  for (const auto& c : cases) {
    Variant v;
    v.vt = c.vt;
    if (c.vt == kVtR8) {
      v.dblVal = c.real;
    } else if (c.vt == kVtI2 || c.vt == kVtBool) {
      v.iVal = static_cast<int16_t>(c.raw);
    } else if (c.vt == kVtUi1) {
      v.bVal = static_cast<uint8_t>(c.raw);
    } else {
      v.llVal = c.raw;
    }
    int32_t out = 0;
    HRESULT hr = kSOk;
    EXPECT_EQ(VariantToInt32(v, &out, &hr), c.ok) << "vt " << c.vt;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << "vt " << c.vt;
    }
  }
}

TEST(VariantTest, StringsCoerceBothWays) {
  Variant s;
  s.vt = kVtBstr;
  // Blanks around the number are ignored.
  s.bstrVal = SysAllocString(u" 42 ");
  int32_t n = 0;
  HRESULT hr = kSOk;
  EXPECT_TRUE(VariantToInt32(s, &n, &hr));
  EXPECT_EQ(n, 42);
  // Frees the first string, which would leak if bstrVal were simply overwritten.
  VariantClear(&s);
  s.vt = kVtBstr;
  s.bstrVal = SysAllocString(u"abc");
  EXPECT_FALSE(VariantToInt32(s, &n, &hr));
  EXPECT_EQ(hr, kDispETypeMismatch);
  VariantClear(&s);

  Variant i;
  i.vt = kVtI4;
  i.lVal = -17;
  Bstr out;
  EXPECT_TRUE(VariantToBstr(i, &out, &hr));
  EXPECT_EQ(out.view(), u"-17");
}

// A number where a string is expected keeps its whole value: reals print with
// the significant digits of their type (15 for doubles, 7 for floats), as
// automation prints them, and wide integers in full.
TEST(VariantTest, NumbersBecomeTheirFullText) {
  struct Case {
    uint16_t vt;
    int64_t raw;
    double real;
    const char16_t* want;
  };
  // The reals show rounding to 15 digits: 0.1 + 0.2 loses its tail and becomes 0.3, and sixteen
  // digits turn into exponent form. Negative zero prints without its sign. The raw -1 has all 64
  // bits set, so as an unsigned value it is the largest one.
  const Case cases[] = {
      {kVtR8, 0, 1.5, u"1.5"},
      {kVtR8, 0, -0.25, u"-0.25"},
      {kVtR8, 0, 100.05, u"100.05"},
      {kVtR8, 0, 3e10, u"30000000000"},
      {kVtR8, 0, 123456789012345.0, u"123456789012345"},
      {kVtR8, 0, 1234567890123456.0, u"1.23456789012346E+15"},
      {kVtR8, 0, 0.0001, u"0.0001"},
      {kVtR8, 0, 0.00001, u"1E-05"},
      {kVtR8, 0, 0.1 + 0.2, u"0.3"},
      {kVtR8, 0, 2.0, u"2"},
      {kVtR8, 0, -0.0, u"0"},
      {kVtR4, 0, 1.1, u"1.1"},
      {kVtUi4, 0xFFFFFFFF, 0, u"4294967295"},
      {kVtI8, -(1LL << 40), 0, u"-1099511627776"},
      {kVtUi8, -1, 0, u"18446744073709551615"},
  };
  for (const auto& c : cases) {
    Variant v;
    v.vt = c.vt;
    if (c.vt == kVtR8) {
      v.dblVal = c.real;
    } else if (c.vt == kVtR4) {
      // The nearest float to 1.1 is about 1.10000002, which seven digits bring back to 1.1.
      v.fltVal = static_cast<float>(c.real);
    } else {
      v.llVal = c.raw;
    }
    Bstr out;
    HRESULT hr = kSOk;
    ASSERT_TRUE(VariantToBstr(v, &out, &hr)) << "vt " << c.vt << " " << c.real;
    EXPECT_EQ(out.view(), c.want) << "vt " << c.vt << " " << c.real;
  }
}

}  // namespace
}  // namespace fw::plat
