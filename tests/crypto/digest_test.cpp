// Digests against published and OpenSSL-made known answers and against
// OpenSSL on random inputs, on the accelerated and on the portable path.
#include "crypto/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "crypto/cpu_features.h"
#include "crypto/digest_internal.h"
#include "crypto_test_util.h"
#include "support/test_switches.h"

namespace fw::crypto {
namespace {

using test::Bytes;

// Algo type-erases one digest so that a single runner serves all four.
struct Algo {
  const char* name;
  const char* vecFile;
  const char* openSslName;
  size_t size;
  // Streams `data` cut into the given piece sizes (cycled), then Final.
  std::function<Bytes(const Bytes& data, const std::vector<size_t>& pieces)> stream;
  // Digests in one call and returns what Compute returned. The output is copied even after a
  // refusal, so a test can check that it is empty.
  std::function<bool(const void* data, uint32_t length, Bytes* out)> compute;
};

// The lambdas capture nothing; the digest type reaches them through Context alone.
template <typename Context>
Algo MakeAlgo(const char* name, const char* vecFile, const char* openSslName) {
  Algo a{name, vecFile, openSslName, Context::kDigestSize, nullptr, nullptr};
  a.stream = [](const Bytes& data, const std::vector<size_t>& pieces) {
    Context ctx;
    size_t at = 0;
    // With 10 bytes and pieces {3, 61} the updates take 3 and then min(61, 7) = 7. Empty data
    // causes no Update, so Final alone must give the digest. The list must not be empty, as its
    // size is the divisor, and it needs a nonzero entry for the loop to end.
    for (size_t i = 0; at < data.size(); ++i) {
      const size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
      ctx.Update(data.data() + at, n);
      at += n;
    }
    Bytes out(Context::kDigestSize);
    ctx.Final(out.data());
    return out;
  };
  a.compute = [](const void* data, uint32_t length, Bytes* out) {
    BasicDigest<Context> d;
    const bool ok = d.Compute(data, length);
    out->assign(d.output().data(), d.output().data() + d.output().size());
    return ok;
  };
  return a;
}

const Algo kAlgos[] = {
    MakeAlgo<Md5Context>("MD5", "md5.vec", "MD5"),
    MakeAlgo<Sha1Context>("SHA1", "sha1.vec", "SHA1"),
    MakeAlgo<Sha256Context>("SHA256", "sha256.vec", "SHA256"),
    MakeAlgo<Sha512Context>("SHA512", "sha512.vec", "SHA512"),
};

// Parameter: algorithm and whether the portable path is forced.
class DigestTest : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  // Lives as long as the fixture, which gtest builds anew for each test, so the choice of path
  // covers the whole test body.
  test::ScopedPortableCrypto portable_{std::get<1>(GetParam())};
  const Algo& algo() const { return kAlgos[std::get<0>(GetParam())]; }
};

TEST_P(DigestTest, KnownAnswersHoldOneShotStreamedAndRecomputed) {
  for (const auto& rec : test::ReadVecFile(algo().vecFile)) {
    SCOPED_TRACE(std::string(algo().vecFile) + ":" + std::to_string(rec.line));
    const Bytes unit =
        rec.Has("In") ? test::FromHex(rec.Get("In")) : test::AsBytes(rec.Get("Ascii"));
    // Repeat lets a short unit describe a long message: 2 bytes repeated 3 times give 6.
    const size_t repeat = rec.Has("Repeat") ? std::stoul(rec.Get("Repeat")) : 1;
    Bytes msg;
    for (size_t i = 0; i < repeat; ++i) msg.insert(msg.end(), unit.begin(), unit.end());
    // Decoding and encoding again brings the expected text to upper case, whatever case the file
    // uses.
    const std::string want = test::ToHex(test::FromHex(rec.Get("Out")));

    Bytes got;
    ASSERT_TRUE(algo().compute(msg.data(), static_cast<uint32_t>(msg.size()), &got));
    EXPECT_EQ(test::ToHex(got), want) << "one-shot";
    ASSERT_TRUE(algo().compute(msg.data(), static_cast<uint32_t>(msg.size()), &got));
    EXPECT_EQ(test::ToHex(got), want) << "second Compute on the same object";
    EXPECT_EQ(test::ToHex(algo().stream(msg, {1})), want) << "byte by byte";
    // The sizes meet block edges in different ways. For 64-byte blocks, 3 + 61 fills one, 64 is a
    // whole one, 1 + 127 makes two, and 200 is three with 8 bytes left over.
    EXPECT_EQ(test::ToHex(algo().stream(msg, {3, 61, 64, 1, 127, 200})), want) << "mixed pieces";
  }
}

TEST_P(DigestTest, MatchesOpenSslOnRandomInputsWithSplitUpdates) {
  // The seed depends on the algorithm but not on the path, so native and portable runs see the
  // same inputs.
  std::mt19937_64 rng(0xD16E57 + std::get<0>(GetParam()));
  for (int round = 0; round < 300; ++round) {
    // The first 260 rounds stay below 1200 bytes; the last 40 may reach 69999.
    const size_t length = round < 260 ? rng() % 1200 : rng() % 70000;
    // A random offset makes the input misaligned.
    const Bytes buffer = test::RandomBytes(rng, length + 8);
    // Offsets run from 0 to 7, which the 8 extra bytes of the buffer leave room for.
    const size_t offset = rng() % 8;
    const Bytes msg(buffer.begin() + static_cast<long>(offset),
                    buffer.begin() + static_cast<long>(offset + length));
    std::vector<size_t> pieces;
    for (int i = 0; i < 5; ++i) pieces.push_back(1 + rng() % 300);
    const std::string want =
        test::ToHex(test::OpenSslDigest(algo().openSslName, msg.data(), msg.size()));
    ASSERT_EQ(test::ToHex(algo().stream(msg, pieces)), want) << "length " << length;
    Bytes got;
    // Reads from inside the buffer, not from msg, which is a copy with a start of its own; only
    // this call sees the shifted address.
    ASSERT_TRUE(algo().compute(buffer.data() + offset, static_cast<uint32_t>(length), &got));
    ASSERT_EQ(test::ToHex(got), want) << "length " << length;
  }
}

TEST_P(DigestTest, EmptyInputGivesEmptyMessageDigestAndNullWithLengthIsRefused) {
  const std::string empty = test::ToHex(test::OpenSslDigest(algo().openSslName, nullptr, 0));
  Bytes got;
  // A null pointer is acceptable only together with length 0.
  ASSERT_TRUE(algo().compute(nullptr, 0, &got));
  EXPECT_EQ(test::ToHex(got), empty);
  EXPECT_FALSE(algo().compute(nullptr, 5, &got));
  EXPECT_TRUE(got.empty());
}

// Four algorithms times two paths give eight runs, with names such as "SHA256_Portable". The range
// indexes kAlgos, so it has to grow with that table.
INSTANTIATE_TEST_SUITE_P(AllDigests, DigestTest,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(kAlgos[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "_Portable" : "_Native");
                         });

TEST(DigestContext, FinalStartsANewMessage) {
  Sha256Context ctx;
  uint8_t first[32], second[32];
  ctx.Update("abc", 3);
  ctx.Final(first);
  // Nothing resets the context in between; if Final left old state behind, the second digest would
  // differ.
  ctx.Update("abc", 3);
  ctx.Final(second);
  EXPECT_EQ(test::ToHex(first, 32), test::ToHex(second, 32));
}

// The accelerated block functions agree with the portable ones on many
// blocks at once (the multi-block loops carry state between blocks).
TEST(DigestBlocks, AcceleratedAndPortableAgreeOnLongRuns) {
  // The detected features are used, not the active ones, so forcing the portable path by the
  // environment does not skip this comparison.
  const auto& cpu = internal::DetectedCpuFeatures();
  std::mt19937_64 rng(42);
  // 128 * 37 = 4736 bytes, which is 74 blocks of 64 bytes or 37 blocks of 128, the counts passed
  // below.
  const Bytes data = test::RandomBytes(rng, 128 * 37);
  // These functions are called directly, past the usual choice of path, so the CPU must be checked
  // first; an unsupported instruction would end the process.
  if (cpu.sha && cpu.sse41 && cpu.ssse3) {
    // Any starting state will do, because only agreement is checked, but both arrays must begin
    // with the same values.
    uint32_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
    internal::Sha1BlocksPortable(a, data.data(), 74);
    internal::Sha1BlocksShaNi(b, data.data(), 74);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof(a)));
    uint32_t c[8] = {1, 2, 3, 4, 5, 6, 7, 8}, d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    internal::Sha256BlocksPortable(c, data.data(), 74);
    internal::Sha256BlocksShaNi(d, data.data(), 74);
    EXPECT_EQ(0, std::memcmp(c, d, sizeof(c)));
  }
  // The SHA-512 code needs AVX2 and BMI2 instead of the SHA extensions, so it is checked
  // separately and may run where the block above is skipped.
  if (cpu.avx2 && cpu.bmi2) {
    uint64_t e[8] = {1, 2, 3, 4, 5, 6, 7, 8}, f[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    internal::Sha512BlocksPortable(e, data.data(), 37);
    internal::Sha512BlocksAvx2(f, data.data(), 37);
    EXPECT_EQ(0, std::memcmp(e, f, sizeof(e)));
  }
}

}  // namespace
}  // namespace fw::crypto
