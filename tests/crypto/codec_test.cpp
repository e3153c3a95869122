// Base64, hex and PEM codecs: the cases whose quirks callers rely on, and
// the table-driven fast paths against plain references on random texts.
#include "crypto/codec.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "base64_reference.h"
#include "crypto_test_util.h"

namespace fw::crypto {
namespace {

using test::Bytes;

// Upper-case digits, so the expected strings in the tables below must be in upper case too.
std::string Hex(const ByteBuffer& b) { return test::ToHex(b.data(), b.size()); }

// "<" is not a Base64 character, so the failure text cannot match a real result.
std::string Encode(const Bytes& in) {
  ByteBuffer out;
  if (!Base64Encode(out, in.data(), static_cast<int32_t>(in.size()))) return "<fail>";
  return std::string(out.c_str());
}

TEST(Base64Encode, GivesPaddedSingleLine) {
  EXPECT_EQ(Encode(test::AsBytes("abc")), "YWJj");
  EXPECT_EQ(Encode(test::AsBytes("ab")), "YWI=");
  EXPECT_EQ(Encode(test::AsBytes("a")), "YQ==");
  ByteBuffer out;
  // An empty input and a null pointer are refused rather than encoded as empty text, so callers
  // have to handle empty data themselves.
  EXPECT_FALSE(Base64Encode(out, "x", 0));
  EXPECT_FALSE(Base64Encode(out, nullptr, 3));
  EXPECT_TRUE(out.empty());
}

TEST(Base64Encode, MatchesOpenSslEncodeBlockOnRandomInputs) {
  // The fixed seed gives the same inputs in each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 400; ++round) {
    // Lengths are 1 to 100 in the first 300 rounds and 1 to 5000 after that. Zero is left out
    // because the encoder refuses it.
    const Bytes in = test::RandomBytes(rng, 1 + rng() % (round < 300 ? 100 : 5000));
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes but does not count. For 5 bytes that is 4 * 2 + 1 = 9, cut back to 8
    // below.
    std::string want(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()), in.data(),
                                  static_cast<int>(in.size()));
    want.resize(static_cast<size_t>(n));
    ASSERT_EQ(Encode(in), want) << "length " << in.size();
  }
}

struct DecodeCase {
  const char* name;
  std::string text;
  const char* hex;  // nullptr: decoding fails
};

// In "Y*Jj" the slots are 24, 65, 9 and 35. The bytes are 24 * 4 = 60 hex, then the low byte of 65
// * 16, which is 10 hex, combined with 9 / 4 = 2 to give 12, then 40 combined with 23 to give 63.
// A pad counts as 64 and ends a group only from the third slot on, so "A=AA" still gives three
// bytes.
TEST(Base64Decode, AcceptsTheLenientForms) {
  // With text before the armour, the body is what lies between the first two runs of dashes, here
  // "BEGIN X". BEGI gives 04 41 88, and N and X, with the space skipped, give 35. The real
  // content, "QUJD", is not reached.
  const DecodeCase cases[] = {
      {"plain", "YWJj", "616263"},
      {"CR LF inside", "YW\r\nJj", "616263"},
      {"space between every two", "Y W J j", "616263"},
      {"continues after a padded group", "YQ==YWI=", "616162"},
      {"missing pad", "YWI", "6162"},
      {"trailing CR LF", "YWI=\r\n", "6162"},
      {"single character", "Y", "60"},
      {"foreign characters count as 65", "Y*Jj", "601263"},
      {"pad in second slot", "A=AA", "000000"},
      {"stops at NUL", std::string("YWJj\0YWJj", 9), "616263"},
      {"certificate armour", "-----BEGIN CERTIFICATE-----\r\nYWJj\r\n-----END CERTIFICATE-----\r\n",
       "616263"},
      {"any label", "-----BEGIN SOMETHING ELSE-----\nYWJj\n-----END SOMETHING ELSE-----\n",
       "616263"},
      {"text before the armour becomes the body", "YWJj\n-----BEGIN X-----\nQUJD\n-----END X-----",
       "04418835"},
      {"armour without END line", "-----BEGIN CERTIFICATE-----\r\nYWJj\r\n", nullptr},
      {"four dashes alone", "----", nullptr},
      {"empty", "", nullptr},
      {"white space only", " \r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer out;
    // Old content shows that decoding replaces the buffer instead of adding to it, and that a
    // failure leaves it empty.
    out.Append("stale", 5);
    const bool ok = Base64Decode(out, c.text);
    if (c.hex == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_TRUE(ok);
      EXPECT_EQ(Hex(out), c.hex);
      // Two zero bytes past the counted size are enough to end the data as text of 8-bit or 16-bit
      // characters.
      EXPECT_EQ(out.data()[out.size()], 0);
      EXPECT_EQ(out.data()[out.size() + 1], 0);
    }
  }
}

TEST(Base64Decode, RoundTripsEncodedBytesWithWhiteSpaceAnywhere) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    const Bytes in = test::RandomBytes(rng, 1 + rng() % 3000);
    std::string text = Encode(in);
    // Scatter CR, LF and spaces through the text.
    for (int i = static_cast<int>(rng() % 20); i > 0; --i) {
      // The position can equal the size, so white space also lands after the last character, and
      // it may split a group or its padding.
      text.insert(rng() % (text.size() + 1), 1, " \r\n"[rng() % 3]);
    }
    ByteBuffer out;
    ASSERT_TRUE(Base64Decode(out, text));
    ASSERT_EQ(Hex(out), test::ToHex(in));
  }
}

// Random texts over an alphabet rich in the characters with special meaning
// exercise the switches between the fast and the general path.
TEST(Base64Decode, AgreesWithPlainReferenceOnRandomTexts) {
  // Holds the pad, white space, dashes, a foreign character and two bytes above 7F, which are
  // negative where char is signed. The draw below uses sizeof less one to leave out the closing
  // NUL.
  static constexpr char kChars[] = "AZaz09+/=  \r\n-*\xC3\x80QUJD";
  std::mt19937_64 rng(13);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const size_t n = rng() % (round < 4000 ? 40 : 600);
    // Mode 0 is mostly clean text, mode 1 is noise, and mode 2 is noise inside armour. A length of
    // zero can occur, and outside armour both decoders must then fail.
    const int mode = static_cast<int>(rng() % 3);
    for (size_t i = 0; i < n; ++i) {
      // Mostly alphabet characters in mode 0, so long fast runs occur.
      text += mode == 0 && rng() % 16 != 0 ? "QUJDYWJj"[rng() % 8]
                                           : kChars[rng() % (sizeof(kChars) - 1)];
    }
    if (mode == 2) text = "-----BEGIN X-----\n" + text + "\n-----END X-----\n";
    Bytes want;
    const bool wantOk = test::ReferenceBase64Decode(text, &want);
    ByteBuffer out;
    // The text is reported in hex because it may hold line ends and bytes that do not print.
    ASSERT_EQ(Base64Decode(out, text), wantOk) << test::ToHex(test::AsBytes(text));
    ASSERT_EQ(Hex(out), test::ToHex(want)) << test::ToHex(test::AsBytes(text));
  }
}

TEST(Base64Decode, MatchesOpenSslDecodeBlockOnCleanText) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 200; ++round) {
    // Whole groups of three need no padding. EVP_DecodeBlock counts padding as decoded zero bytes,
    // so other lengths would give it a longer result than Base64Decode.
    const Bytes in = test::RandomBytes(rng, 3 * (1 + rng() % 2000));  // no padding
    const std::string text = Encode(in);
    Bytes want(text.size());
    const int n = EVP_DecodeBlock(want.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    want.resize(static_cast<size_t>(n));
    ByteBuffer out;
    ASSERT_TRUE(Base64Decode(out, text));
    ASSERT_EQ(Hex(out), test::ToHex(want));
  }
}

// A buffer that receives result after result keeps its allocation where it
// can; every result must still be exactly what a fresh buffer gets, with the
// two zero bytes behind it, whatever the sizes before (the short texts decode
// through a scratch copy, the long ones in place).
TEST(Base64, ABufferReusedForEveryResultGivesWhatAFreshOneGives) {
  static constexpr char kChars[] = "AZaz09+/=  \r\nQUJD";
  std::mt19937_64 rng(29);
  ByteBuffer encoded, decoded;
  for (int round = 0; round < 3000; ++round) {
    // About a quarter of the rounds use 700 to 1899 bytes and the rest 0 to 89, so the reused
    // buffers keep growing and shrinking. With 0 bytes both encoders must fail and leave equal,
    // empty views.
    const size_t n = rng() % 4 == 0 ? 700 + rng() % 1200 : rng() % 90;
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    ByteBuffer freshEncoded;
    const bool encodeOk = Base64Encode(freshEncoded, bytes.data(), static_cast<int32_t>(n));
    ASSERT_EQ(Base64Encode(encoded, bytes.data(), static_cast<int32_t>(n)), encodeOk);
    ASSERT_EQ(encoded.view(), freshEncoded.view());
    if (encodeOk) {
      ASSERT_EQ(encoded.data()[encoded.size()], 0);
      ASSERT_EQ(encoded.data()[encoded.size() + 1], 0);
    }
    std::string text(encoded.view());
    // Every third round overwrites characters, the first one and then one at each step of 1 to 9,
    // so the reused buffer also meets damaged text and failures.
    if (round % 3 == 1) {
      for (size_t i = 0; i < text.size(); i += 1 + rng() % 9) {
        text[i] = kChars[rng() % (sizeof(kChars) - 1)];
      }
    }
    ByteBuffer freshDecoded;
    const bool decodeOk = Base64Decode(freshDecoded, text);
    ASSERT_EQ(Base64Decode(decoded, text), decodeOk) << text;
    ASSERT_EQ(Hex(decoded), Hex(freshDecoded)) << text;
    if (decodeOk) {
      ASSERT_EQ(decoded.data()[decoded.size()], 0);
      ASSERT_EQ(decoded.data()[decoded.size() + 1], 0);
    } else {
      ASSERT_TRUE(decoded.empty());
    }
  }
}

TEST(Hex, EncodesUpperCaseAndDecodesWithoutValidation) {
  ByteBuffer out;
  const uint8_t bytes[] = {0x00, 0xAB};
  ASSERT_TRUE(HexEncode(out, bytes, 2));
  EXPECT_STREQ(out.c_str(), "00AB");
  EXPECT_FALSE(HexEncode(out, bytes, 0));
  EXPECT_FALSE(HexEncode(out, nullptr, 2));

  // Letters past F carry on counting: G is 16, so "1G" is 16 + 16 = 32, or 20 hex. With z as 35,
  // "zz" is 35 * 16 + 35 = 595, or 253 hex, and the low byte 53 remains. Only an odd length or
  // empty text fails here.
  const struct {
    const char* text;
    const char* hex;  // nullptr: fails
  } cases[] = {
      {"00ab", "00AB"}, {"00AB", "00AB"}, {"1G", "20"},     {"zz", "53"},
      {"0", nullptr},   {"", nullptr},    {"abc", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    out.Append("stale", 5);
    const bool ok = HexDecode(out, c.text);
    EXPECT_EQ(ok, c.hex != nullptr);
    EXPECT_EQ(Hex(out), c.hex != nullptr ? c.hex : "");
  }
}

TEST(Hex, RoundTripsRandomBytes) {
  std::mt19937_64 rng(19);
  for (int round = 0; round < 100; ++round) {
    // At least one byte, since HexEncode refuses a length of 0.
    const Bytes in = test::RandomBytes(rng, 1 + rng() % 500);
    ByteBuffer text, back;
    ASSERT_TRUE(HexEncode(text, in.data(), static_cast<int32_t>(in.size())));
    ASSERT_TRUE(HexDecode(back, text.view()));
    ASSERT_EQ(Hex(back), test::ToHex(in));
  }
}

TEST(StripPemMarkers, RemovesKnownMarkersAndLineEndsOnlyFromArmouredText) {
  // Text without armour keeps its line ends. Once there are dashes the line ends go, even if the
  // label is not recognised: the X509 and lower-case markers stay in the result, joined to the
  // body. Several certificates run together into one string, as in "MIIBMIIC".
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"MIIB\r\nxyz\r\n", "MIIB\r\nxyz\r\n"},
      {"-----BEGIN PKCS #7-----\r\nMIIBab\r\ncd==\r\n-----END PKCS #7-----\r\n", "MIIBabcd=="},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
       "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----",
       "MIIBMIIC"},
      {"-----BEGIN X509 CERTIFICATE-----\nMIIB\n-----END X509 CERTIFICATE-----",
       "-----BEGIN X509 CERTIFICATE-----MIIB-----END X509 CERTIFICATE-----"},
      {"-----begin certificate-----\nMIIB", "-----begin certificate-----MIIB"},
  };
  for (const auto& c : cases) {
    // The function edits its argument in place, so it works on a copy of the constant case.
    std::string text = c.in;
    StripPemMarkers(text);
    EXPECT_EQ(text, c.out);
  }
}

}  // namespace
}  // namespace fw::crypto
