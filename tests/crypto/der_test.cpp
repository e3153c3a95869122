// The DER writer and reader: lengths, integers, object identifiers,
// composites, the reader's refusals and the certificate reader.
#include "der/der.h"

#include <gtest/gtest.h>

#include <string>

#include "support/cert_factory.h"

namespace fw {
namespace {

using der::Bytes;

// Reads pairs of hex digits and lets a blank stand between pairs. At a blank the index steps back
// one and the loop adds two, a net step of one; at index 0 the unsigned value wraps and comes back
// to 1. A single digit left at the end is ignored.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(DerWriter, LengthsAreMinimal) {
  // Lengths up to 127 take one byte. Above that the first byte is 0x80 plus the number of length
  // bytes: 65536 is 01 00 00, three bytes, hence 83010000. The cases sit on both sides of each
  // step.
  const struct {
    size_t length;
    const char* encoding;
  } cases[] = {{0, "00"},         {1, "01"},           {127, "7F"},
               {128, "8180"},     {255, "81FF"},       {256, "820100"},
               {65535, "82FFFF"}, {65536, "83010000"}, {0x1000000, "8401000000"}};
  for (const auto& c : cases) {
    Bytes out;
    der::AppendLength(c.length, &out);
    EXPECT_EQ(out, Hex(c.encoding)) << c.length;
    // A composite's header counts its leading byte and value.
    der::Element e = der::FromBytes(der::kUniversal, der::kTagOctetString, Bytes(c.length, 1));
    // The last case builds a value of 16 MiB. A parent relies on the announced size for its own
    // length, so a difference here would corrupt whatever encloses the element.
    EXPECT_EQ(e.Encoded().size(), e.EncodedLength());
  }
}

TEST(DerWriter, Integers) {
  // INTEGER contents are signed, so a number whose top bit is set gets a leading 00: 127 is 7F,
  // but 128 is 0080. 256 is 0100 and needs none, while UINT64_MAX grows to nine content bytes.
  const struct {
    uint64_t n;
    const char* encoding;
  } numbers[] = {{0, "020100"},          {1, "020101"},
                 {127, "02017F"},        {128, "02020080"},
                 {256, "02020100"},      {0x7FFF, "02027FFF"},
                 {0x8000, "0203008000"}, {UINT64_MAX, "020900FFFFFFFFFFFFFFFF"}};
  for (const auto& c : numbers) {
    EXPECT_EQ(der::IntegerFromNumber(c.n).Encoded(), Hex(c.encoding)) << c.n;
  }
  // Raw bytes stay as given unless the sign option asks for the leading byte.
  const Bytes high = {0x80, 0x01};
  EXPECT_EQ(der::FromBytes(der::kUniversal, der::kTagInteger, high).Encoded(), Hex("02028001"));
  EXPECT_EQ(der::FromBytes(der::kUniversal, der::kTagInteger, high, true).Encoded(),
            Hex("0203008001"));
  // The option adds the byte when the top bit is set, not always: 7F is already positive.
  EXPECT_EQ(der::FromBytes(der::kUniversal, der::kTagInteger, Bytes{0x7F}, true).Encoded(),
            Hex("02017F"));
  // In a BIT STRING the leading 00 has another meaning: it says that no bits of the last byte are
  // unused.
  EXPECT_EQ(der::FromBytes(der::kUniversal, der::kTagBitString, high, true).Encoded(),
            Hex("0303008001"));
  EXPECT_EQ(der::Null().Encoded(), Hex("0500"));
}

TEST(DerWriter, ObjectIdentifiers) {
  // Encodings as `openssl asn1parse -genstr OID:...` writes them.
  const struct {
    // The first two arcs share one number, 40 times the first plus the second. So 0.39 is 27 hex,
    // and 2.999 is 1079 = 8 * 128 + 55, written in base 128 as 88 37 with the top bit marking that
    // more follows. Blanks separate arcs as well as dots do.
    const char* text;
    const char* encoding;
  } good[] = {{"1.2.840.113549.1.7.2", "06092A864886F70D010702"},
              {"1.3.14.3.2.26", "06052B0E03021A"},
              {"1.2.840.113549.1.1.4", "06092A864886F70D010104"},
              {"1.2.840.113549.1.9.5", "06092A864886F70D010905"},
              {"2.5.4.3", "0603550403"},
              {"0.39", "060127"},
              {"2.999.3", "0603883703"},
              {"1 2 840 113549", "06062A864886F70D"},
              {"1.2.840.113549.1.9.16.2.47", "060B2A864886F70D010910022F"}};
  for (const auto& c : good) {
    auto oid = der::Oid(c.text);
    ASSERT_TRUE(oid.has_value()) << c.text;
    EXPECT_EQ(oid->Encoded(), Hex(c.encoding)) << c.text;
  }
  // Refused are fewer than two arcs, a first arc above 2, a second arc above 39 under 0 or 1,
  // empty arcs, stray characters and a number too large for 64 bits.
  for (const char* bad : {"", "1", "3.1", "0.40", "1.40", "1..2", ".1.2", "1.2.", "1.2a", "1,2",
                          "1.2.-3", "1.2.99999999999999999999999"}) {
    EXPECT_FALSE(der::Oid(bad).has_value()) << bad;
  }
  // The reader's dotted text of what the writer wrote.
  auto oid = der::Oid("1.2.840.113549.1.9.4");
  // The element's value holds the contents without tag and length, which is what OidText takes.
  EXPECT_EQ(der::OidText(oid->value).value_or(""), "1.2.840.113549.1.9.4");
  EXPECT_FALSE(der::OidText(Hex("2A86")).has_value());  // ends inside an arc
}

TEST(DerReader, OidTextAndOidValidAgree) {
  // Both functions must accept the same inputs, so each case runs through the two of them. The ten
  // bytes from 81 to 7F carry 1 + 9 * 7 = 64 bits, the largest arc that fits; 82 in place of 81
  // needs a 65th. First bytes 27, 28 and 50 hex are 39, 40 and 80, the edges where the first arc
  // changes.
  const struct {
    const char* value;  // content bytes, hex
    const char* text;   // nullptr: malformed
  } cases[] = {
      {"2A864886F70D01010B", "1.2.840.113549.1.1.11"},
      {"00", "0.0"},
      {"27", "0.39"},
      {"28", "1.0"},
      {"50", "2.0"},
      {"8837", "2.999"},
      {"2A81FFFFFFFFFFFFFFFF7F", "1.2.18446744073709551615"},
      {"", nullptr},
      {"2A86", nullptr},                    // ends inside an arc
      {"2A8001", nullptr},                  // an arc that starts with 0x80
      {"2A82FFFFFFFFFFFFFFFF7F", nullptr},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    const auto text = der::OidText(Hex(c.value));
    EXPECT_EQ(text.has_value(), c.text != nullptr) << c.value;
    // Guarded because a disagreement, already reported above, would otherwise dereference an empty
    // optional or a null text.
    if (text && c.text) {
      EXPECT_EQ(*text, c.text) << c.value;
    }
    EXPECT_EQ(der::OidValid(Hex(c.value)), c.text != nullptr) << c.value;
  }
}

TEST(DerWriter, CompositesWriteTheirPartsInOrder) {
  const der::Element parts[] = {*der::Oid("1.2.840.113549.1.7.1"), der::Null()};
  // The length 0D is 13: eleven bytes of OBJECT IDENTIFIER and two of NULL.
  EXPECT_EQ(der::Sequence(parts).Encoded(), Hex("300D06092A864886F70D0107010500"));
  EXPECT_EQ(der::Set(parts).Encoded()[0], 0x31);
  // A0 is the context class 80 plus the constructed bit 20 plus tag number 0.
  EXPECT_EQ(der::Explicit(0, der::Null()).Encoded(), Hex("A0020500"));
  // A value long enough for a two-byte length.
  Bytes big(300, 0xAB);
  der::Element s = der::Explicit(0, der::OctetString(big));
  Bytes enc = s.Encoded();
  // The inner header 0482012C announces 300 bytes and is four bytes long itself, so the outer
  // length is 304, or 0130 hex.
  EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 8), Hex("A08201300482012C"));
  EXPECT_EQ(enc.size(), 4u + 4u + 300u);
  // High tag numbers use the long identifier form.
  Bytes id;
  // Tag numbers from 31 up do not fit in the first byte, whose low five bits are then all ones:
  // 9F. The number follows in base 128, and 200 = 1 * 128 + 72 gives 81 48.
  der::AppendIdentifier(der::kContext, 200, &id);
  EXPECT_EQ(id, Hex("9F8148"));
}

TEST(DerWriter, ASetWritesItsPartsInTheOrderOfTheirEncodings) {
  // The parts are given out of order to show that Set sorts them by encoded bytes, where Sequence
  // keeps the caller's order. For FF and AABB the length bytes 01 and 02 already decide, before
  // any content is compared. Equal parts are both kept.
  const struct {
    const char* what;
    std::vector<der::Element> parts;
    const char* encoded;
  } cases[] = {
      {"integers",
       {der::IntegerFromNumber(3), der::IntegerFromNumber(1), der::IntegerFromNumber(2)},
       "3109020101020102020103"},
      // The shorter encoding counts as padded with zeros: 04 01 FF before 04 02 AA BB.
      {"different lengths",
       {der::OctetString(Hex("AABB")), der::OctetString(Hex("FF"))},
       "31070401FF0402AABB"},
      // Of different tags the lower comes first, as DER's SET wants.
      {"tags",
       {der::OctetString(Hex("00")), der::Null(), der::IntegerFromNumber(0)},
       "3108020100040100 0500"},
      {"equal parts stay", {der::Null(), der::Null()}, "310405000500"},
      {"empty", {}, "3100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(der::Set(c.parts).Encoded(), Hex(c.encoded)) << c.what;
  }
}

TEST(DerReader, HeadersAndWholeEncodings) {
  // Each header is read twice, lax and strict, and the two differ just where a length or tag is
  // readable but not in its shortest form. 048180 announces 128 bytes, which does need the long
  // form, so with a single byte behind it both call it truncated. Indefinite lengths and five
  // length octets are malformed in either mode, even when the number itself is small.
  const struct {
    const char* what;
    const char* input;
    der::HeaderStatus lax;
    der::HeaderStatus strict;
  } headers[] = {
      {"short form", "0401AA", der::HeaderStatus::kOk, der::HeaderStatus::kOk},
      {"long form, needed", "04818000", der::HeaderStatus::kTruncated,
       der::HeaderStatus::kTruncated},
      {"long form, not needed", "048101AA", der::HeaderStatus::kOk, der::HeaderStatus::kMalformed},
      {"length with a leading zero", "04820001AA", der::HeaderStatus::kOk,
       der::HeaderStatus::kMalformed},
      {"five length octets", "04850000000001AA", der::HeaderStatus::kMalformed,
       der::HeaderStatus::kMalformed},
      {"indefinite", "30800000", der::HeaderStatus::kMalformed, der::HeaderStatus::kMalformed},
      {"high tag below 31", "1F0500", der::HeaderStatus::kOk, der::HeaderStatus::kMalformed},
      {"value cut", "0402AA", der::HeaderStatus::kTruncated, der::HeaderStatus::kTruncated},
  };
  for (const auto& c : headers) {
    const Bytes input = Hex(c.input);
    der::Header h;
    EXPECT_EQ(der::ReadHeader(input, false, &h), c.lax) << c.what;
    EXPECT_EQ(der::ReadHeader(input, true, &h), c.strict) << c.what;
  }

  der::Parsed e;
  EXPECT_TRUE(der::ReadOne(Hex("3003020107"), der::kConstructed, der::kTagSequence, &e));
  // The whole element counts its header: two bytes plus three of contents.
  EXPECT_EQ(e.whole.size(), 5u);
  // ReadOne wants a single element that fills the input, and it applies the strict rules for
  // lengths.
  EXPECT_FALSE(der::ReadOne(Hex("300302010700"), der::kConstructed, der::kTagSequence, &e))
      << "trailing data";
  EXPECT_FALSE(der::ReadOne(Hex("3081030201 07"), der::kConstructed, der::kTagSequence, &e))
      << "a length not in its shortest form";
  EXPECT_FALSE(der::ReadOne(Hex("3003020107"), der::kConstructed, der::kTagSet, &e));
}

TEST(DerReader, RefusesWhatDoesNotFit) {
  der::Parsed e;
  const struct {
    const char* what;
    const char* input;
  } refused[] = {{"empty", ""},
                 {"no length", "30"},
                 {"long length cut", "3082"},
                 {"value past the end", "3005020101"},
                 {"indefinite length", "3080020100 0000"},
                 {"empty BIT STRING", "0300"},
                 {"high tag cut", "1F81"}};
  for (const auto& c : refused) {
    const Bytes input = Hex(c.input);
    der::Reader r(input);
    EXPECT_FALSE(r.ReadAny(&e)) << c.what;
  }
  // A child that runs past its parent, though not past the buffer.
  Bytes parentShort = Hex("3003020501 0000");
  der::Reader outer(parentShort);
  ASSERT_TRUE(outer.ReadAny(&e));
  // The inner reader is bounded by the parent's three content bytes, 02 05 01: an INTEGER that
  // claims five bytes with one present. The two bytes after the parent must not be lent to it.
  der::Reader inner(e);
  EXPECT_FALSE(inner.ReadAny(&e));

  // Class and tag are checked; a refused element is not consumed.
  Bytes seq = Hex("3003020107");
  der::Reader r(seq);
  // No tag is given, so the class alone causes this refusal; in the next call the class fits and
  // the tag does not. The third read succeeds because neither attempt moved the reader.
  EXPECT_FALSE(r.Read(der::kContextConstructed, std::nullopt, &e));
  EXPECT_FALSE(r.Read(der::kConstructed, der::kTagSet, &e));
  ASSERT_TRUE(r.Read(der::kConstructed, der::kTagSequence, &e));
  EXPECT_TRUE(r.AtEnd());
  der::Reader c(e);
  // The child overwrites the same e that the reader was built from, so a reader must not depend on
  // that object after construction.
  ASSERT_TRUE(c.Read(der::kUniversal, der::kTagInteger, &e));
  EXPECT_EQ(Bytes(e.value.begin(), e.value.end()), Bytes{0x07});

  // The unused-bits byte leaves the BIT STRING's value; high tags are read.
  Bytes bits = Hex("030204F0 9F81480100");
  der::Reader b(bits);
  ASSERT_TRUE(b.Read(der::kUniversal, der::kTagBitString, &e));
  // The fallback FF cannot be mistaken for a real count, which is at most 7, so a missing value
  // fails here.
  EXPECT_EQ(e.unusedBits.value_or(0xFF), 4);
  EXPECT_EQ(Bytes(e.value.begin(), e.value.end()), Bytes{0xF0});
  // 9F 81 48 is context tag 1 * 128 + 72 = 200, followed by a one-byte value.
  ASSERT_TRUE(b.Read(der::kContext, 200u, &e));
  EXPECT_TRUE(b.AtEnd());

  // Only the strict reader refuses lengths that are not minimal.
  Bytes padded = Hex("04810100");
  // The length 1 is written as 81 01 where 01 would do. Readers are lax unless told otherwise,
  // while ReadTree refuses the same bytes without being asked.
  der::Reader lax(padded);
  EXPECT_TRUE(lax.ReadAny(&e));
  der::Reader strict(padded, true);
  EXPECT_FALSE(strict.ReadAny(&e));
  der::Node node;
  EXPECT_FALSE(der::ReadTree(padded, &node));
  EXPECT_FALSE(der::ReadTree(Hex("05000500"), &node));  // something after it
}

TEST(DerReader, CertificateParts) {
  test::CertTemplate tmpl;
  tmpl.subject = test::Name("C=TW, CN=Signer");
  tmpl.serial = {0x00, 0x9A, 0x01};
  const Bytes cert = test::MakeCert(tmpl);
  der::CertificateParts parts;
  ASSERT_TRUE(der::ReadCertificate(cert, &parts));
  // The leading 00 is part of the serial and must survive: 9A has its top bit set, and without the
  // 00 the number would be negative.
  EXPECT_EQ(Bytes(parts.serial.begin(), parts.serial.end()), tmpl.serial);
  // The issuer's contents re-wrapped in a SEQUENCE are the issuer as
  // encoded: the certificate is self-issued, so it equals the subject.
  EXPECT_EQ(Bytes(parts.issuer.begin(), parts.issuer.end()),
            Bytes(parts.subject.begin(), parts.subject.end()));
  EXPECT_GT(parts.subjectPublicKeyInfo.size(), 256u);

  Bytes trailing = cert;
  // One byte too many, one too few and nothing at all are refused alike: the certificate has to
  // fill the buffer exactly.
  trailing.push_back(0);
  EXPECT_FALSE(der::ReadCertificate(trailing, &parts));
  Bytes cut(cert.begin(), cert.end() - 1);
  EXPECT_FALSE(der::ReadCertificate(cut, &parts));
  EXPECT_FALSE(der::ReadCertificate({}, &parts));

  // A version 1 certificate has no [0] version field: refused.
  der::Node tree;
  ASSERT_TRUE(der::ReadTree(cert, &tree));
  der::Node& tbs = tree.children[0];
  // Makes sure that the child about to be erased is the version field and not the serial number,
  // which would follow it.
  ASSERT_EQ(tbs.children[0].cls, der::kContextConstructed);
  tbs.children.erase(tbs.children.begin());
  // Cutting the field out of the bytes instead would leave the enclosing lengths too large, and
  // the refusal would then say nothing about the version.
  EXPECT_FALSE(der::ReadCertificate(der::WriteTree(tree), &parts));
}

}  // namespace
}  // namespace fw
