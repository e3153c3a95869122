/*
 * Checks what ByteBuffer promises when it is filled, shortened, reversed, reused and moved, with a
 * fresh buffer in each test. Failures come in two kinds: a refused Append leaves the contents
 * alone, while a refused Allocate, AssignReversed or AllocateForOverwrite leaves the buffer empty.
 * ExpectTerminated is the shared check of the zero bytes behind the data.
 */
#include "base/byte_buffer.h"

#include <gtest/gtest.h>

#include <utility>

namespace fw {
namespace {

// Every non-empty buffer must keep two zero bytes behind its data.
void ExpectTerminated(const ByteBuffer& b) {
  // A failed ASSERT leaves this helper before the reads below can use a null pointer; the calling
  // test goes on.
  ASSERT_NE(b.data(), nullptr);
  EXPECT_EQ(b.data()[b.size()], 0);
  EXPECT_EQ(b.data()[b.size() + 1], 0);
}

TEST(ByteBuffer, StartsEmptyAndFreeReturnsToEmpty) {
  ByteBuffer b;
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.length(), 0);
  EXPECT_STREQ(b.c_str(), "");
  ASSERT_TRUE(b.Allocate(4));
  b.Free();
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.length(), 0);
  b.Free();  // freeing an empty buffer is fine
}

TEST(ByteBuffer, AllocateGivesZeroedBytesAndRefusesNonPositiveSizes) {
  ByteBuffer b;
  ASSERT_TRUE(b.Allocate(5));
  EXPECT_EQ(b.length(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.data()[i], 0);
  ExpectTerminated(b);
  for (int32_t n : {0, -1}) {
    // Filled again in each round, so that the empty buffer afterwards is the work of the failed
    // call.
    ASSERT_TRUE(b.Allocate(3));
    EXPECT_FALSE(b.Allocate(n));
    EXPECT_EQ(b.data(), nullptr) << "a failed Allocate leaves the buffer empty";
  }
}

TEST(ByteBuffer, AppendConcatenatesAndRefusesWithoutChange) {
  ByteBuffer b;
  ASSERT_TRUE(b.Append("ab", 2));
  ASSERT_TRUE(b.Append("cde", 3));
  EXPECT_EQ(b.view(), "abcde");
  ExpectTerminated(b);
  EXPECT_FALSE(b.Append(nullptr, 2));
  EXPECT_FALSE(b.Append("x", 0));
  EXPECT_FALSE(b.Append("x", -4));
  // Five bytes are held already, so the sum exceeds the limit; the refusal must come before
  // copying, as "x" is far shorter.
  EXPECT_FALSE(b.Append("x", ByteBuffer::kMaxLength));
  EXPECT_EQ(b.view(), "abcde");
}

TEST(ByteBuffer, AssignReversedReversesAndFailsEmpty) {
  ByteBuffer b;
  ASSERT_TRUE(b.AssignReversed("\x01\x02\x03", 3));
  EXPECT_EQ(b.view(), "\x03\x02\x01");
  ExpectTerminated(b);
  EXPECT_FALSE(b.AssignReversed("\x01", 0));
  EXPECT_EQ(b.data(), nullptr);
  ASSERT_TRUE(b.Append("x", 1));
  EXPECT_FALSE(b.AssignReversed(nullptr, 2));
  EXPECT_EQ(b.data(), nullptr);
}

TEST(ByteBuffer, TruncateKeepsTheTrailingZeros) {
  ByteBuffer b;
  ASSERT_TRUE(b.Append("abcdef", 6));
  ASSERT_TRUE(b.Truncate(2));
  EXPECT_EQ(b.view(), "ab");
  EXPECT_STREQ(b.c_str(), "ab");
  ExpectTerminated(b);
  EXPECT_FALSE(b.Truncate(3));
  EXPECT_FALSE(b.Truncate(-1));
  // Truncating to 0 releases the memory instead of keeping an allocation of length 0.
  ASSERT_TRUE(b.Truncate(0));
  EXPECT_EQ(b.data(), nullptr);
}

TEST(ByteBuffer, AllocateForOverwriteKeepsARoomyAllocationAndZeroesWhatFollows) {
  ByteBuffer b;
  ASSERT_TRUE(b.Append("abcdefgh", 8));
  const uint8_t* before = b.data();
  ASSERT_TRUE(b.AllocateForOverwrite(3));
  EXPECT_EQ(b.data(), before);  // no new allocation
  EXPECT_EQ(b.length(), 3);
  EXPECT_EQ(b.view(), "abc");  // the producer overwrites these
  // Indices 3 to 7 held "defgh" and 8 to 9 the old terminator. Reading through before is valid
  // only because the allocation was kept.
  for (int i = 3; i < 10; ++i) EXPECT_EQ(before[i], 0) << i;
  ASSERT_TRUE(b.AllocateForOverwrite(3));
  ExpectTerminated(b);
  ASSERT_TRUE(b.AllocateForOverwrite(20));  // more than it holds: a new allocation
  EXPECT_EQ(b.length(), 20);
  ExpectTerminated(b);
  EXPECT_FALSE(b.AllocateForOverwrite(0));
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.length(), 0);
}

TEST(ByteBuffer, MovesOwnershipAndLeavesTheSourceEmpty) {
  ByteBuffer a;
  ASSERT_TRUE(a.Append("data", 4));
  ByteBuffer b(std::move(a));
  EXPECT_EQ(b.view(), "data");
  EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from state is defined
  ByteBuffer c;
  // The target holds data first, so the assignment must replace it and not append.
  ASSERT_TRUE(c.Append("old", 3));
  c = std::move(b);
  EXPECT_EQ(c.view(), "data");
  EXPECT_EQ(b.length(), 0);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace fw
