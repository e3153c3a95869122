// The certificate filter language and the store search.
#include "cert/cert_filter.h"

#include <gtest/gtest.h>

#include "cert/cert_store.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "support/cert_factory.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::CertContext;
using plat::CertStoreHandle;
using Items = std::vector<Text>;

// The list starts with a stale entry, so each case also shows that SplitItems discards what the
// list held before.
Items Split(const Text& text, const char* prefix = nullptr) {
  Items out = {"stale"};
  SplitItems(&out, text, prefix);
  return out;
}

// A comma ends an item only when the next piece has a key in front of its "=". In "S_O=Foo,
// Inc.,S_CN=Wang" the piece " Inc." has none and is joined back with its comma. A backslash
// followed by "n" counts as a line break, like the real one. With a prefix, only items that begin
// with it are kept and the prefix is cut off, so "S_CN=Wang" becomes "CN=Wang" and a bare "CN=x"
// is dropped.
TEST(SplitItemsTest, RewritesSplitsAndJoins) {
  const struct {
    Text text;
    const char* prefix;
    Items items;
  } cases[] = {
      {"", nullptr, {}},
      {"S_CN=Wang", nullptr, {"S_CN=Wang"}},
      {"S_O=Foo, Inc.,S_CN=Wang", nullptr, {"S_O=Foo, Inc.", "S_CN=Wang"}},
      {"S_C=TW\nS_CN=Wang", nullptr, {"S_C=TW", "S_CN=Wang"}},
      {"S_C=TW\r\nS_CN=Wang\r\n", nullptr, {"S_C=TW", "S_CN=Wang"}},
      {"S_C=TW\\nS_CN=Wang", nullptr, {"S_C=TW", "S_CN=Wang"}},
      {"S_CN = Wang", nullptr, {"S_CN=Wang"}},
      {"S_CN  =  Wang", nullptr, {"S_CN = Wang"}},  // one space each side absorbed, a second stays
      {"  S_C=TW ,,, S_CN=Wang  ", nullptr, {"S_C=TW", "S_CN=Wang"}},
      {"S_O=A,=B,C", nullptr, {"S_O=A,=B,C"}},  // pieces without a key continue the item
      {"S_C=TW,I_CN=Root,S_CN=Wang,CN=x", "S_", {"C=TW", "CN=Wang"}},
      {"S_C=TW,I_CN=Root,s_CN=lower", "I_", {"CN=Root"}},
      {"C=TW, O=Foo, Inc., CN=Wang", nullptr, {"C=TW", "O=Foo, Inc.", "CN=Wang"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.text, c.prefix), c.items) << c.text;
  }
}

TEST(SplitItemsTest, NeverSplitsInsideADoubleByteCharacter) {
  test::ScopedCodePage big5(plat::kCpBig5);
  // 許 is A9 B3... and 功 is A5 5C: its trail byte is a backslash.
  Text gong = plat::ToAnsi(u"功");
  // Guards the premise: with other bytes the case below would prove nothing.
  ASSERT_EQ(gong, "\xA5\x5C");
  // The bytes A5 5C 6E end in what looks like a backslash and "n". A search byte by byte would
  // take them for a line break and cut the character in half.
  Text text = "S_CN=" + gong + "n,S_O=X";
  EXPECT_EQ(Split(text), (Items{"S_CN=" + gong + "n", "S_O=X"}));
}

// A piece needs at least four characters to count as a group: "abc" is dropped and "abcd" stays.
// The empty pieces around leading and trailing slashes go the same way.
TEST(FilterGroupsTest, CutsAtDoubleSlashesAndDropsShortPieces) {
  const struct {
    Text filter;
    Items groups;
  } cases[] = {
      {"", {}},
      {"a", {}},
      {"abc", {}},
      {"abcd", {"abcd"}},
      {"S_CN=Wang//S_CN=Lee", {"S_CN=Wang", "S_CN=Lee"}},
      {"x//S_CN=Wang//", {"S_CN=Wang"}},
      {"//S_CN=Wang//abc//", {"S_CN=Wang"}},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterGroups(c.filter), c.groups) << c.filter;
}

// Here the certificate's components are walked and each must be covered by a filter item with the
// same key. "CN=Wang" alone fails because C=TW and O=Bank stay uncovered, while SN needs no cover.
// Items with the same key are alternatives, so C=US next to C=TW does no harm. A subject CN is
// covered by a part of its value, such as "Da" in "Wang Da".
TEST(MatchTest, CertificateDrivenNeedsEveryComponentCovered) {
  const Items subject = {"C=TW", "O=Bank", "CN=Wang Da", "SN=0A1B"};
  EXPECT_FALSE(MatchSubject({"CN=Wang"}, subject));
  EXPECT_TRUE(MatchSubject({"C=TW", "O=Bank", "CN=Wang"}, subject));
  EXPECT_TRUE(MatchSubject({"C=US", "C=TW", "O=Bank", "CN=Da"}, subject));  // a list of values
  EXPECT_FALSE(MatchSubject({"C=TW", "O=Bank", "CN=CN=Wang"}, subject));    // position 0 fails
  EXPECT_TRUE(MatchSubject({}, subject));
  EXPECT_FALSE(MatchSubject({"C=TW"}, {}));
  EXPECT_FALSE(MatchSubject({"C=TW"}, {"SN=01", "L=Taipei"}));  // nothing to cover
  // Issuer values are compared whole: "Root CA" is part of "Root CA 2" but does not cover it.
  EXPECT_FALSE(MatchIssuer({"CN=Root CA"}, {"CN=Root CA 2"}));
  EXPECT_TRUE(MatchIssuer({"CN=Root CA", "CN=Root CA 2"}, {"CN=Root CA 2"}));
}

// The reverse direction: the filter's items are walked and components they don't mention are no
// obstacle. CN matches on a part of the value. O and OU need the whole value unless a "%" is
// given, so "O=%ank" finds "Bank" and "O=ank" does not. SN is compared whole but without regard to
// case. An L item is passed over next to a matching CN, yet a filter of nothing but L fails.
TEST(MatchTest, FilterDrivenNeedsEveryFilterItemFound) {
  const Items subject = {"C=TW", "O=Bank", "OU=IT", "CN=Wang Da", "SN=0A1B"};
  const struct {
    Items filter;
    bool match;
  } cases[] = {
      {{"CN=Wang"}, true},
      {{"CN=%Wa%ng"}, true},
      {{"CN="}, false},
      {{"CN=CN=Wang"}, false},
      {{"O=%ank"}, true},
      {{"O=ank"}, false},
      {{"O=%"}, true},
      {{"OU=%I"}, true},
      {{"OU=I"}, false},
      {{"C=TW", "CN=Da"}, true},
      {{"C=US", "CN=Da"}, false},
      {{"SN=0a1b"}, true},
      {{"SN=0A1"}, false},
      {{"L=Taipei"}, false},
      {{"L=Taipei", "CN=Wang"}, true},
      {{}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchFilterItems(c.filter, subject), c.match) << ::testing::PrintToString(c.filter);
  }
  EXPECT_FALSE(MatchFilterItems({"CN=Wang"}, {}));
}

// A memory store with a fixed set of certificates, searched by table.
class SearchTest : public ::testing::Test {
 protected:
  // The order of these calls is the order of the expected results. The first four certificates can
  // be found. The last three must stay out of the results: "self" is its own issuer, and the usage
  // bytes 0x86 and 0x82 contain the CA bits keyCertSign (0x04) and cRLSign (0x02).
  void SetUp() override {
    store_ = CertStoreHandle::OpenMemoryStore();
    Add("wang", test::Name("C=TW, O=Bank, CN=Wang Da"), "CN=Root CA", {0x0A, 0x1B},
        test::KeyUsageByte(0xC0));
    Add("lee", test::Name("C=TW, O=Bank, OU=IT, CN=Lee"), "CN=Root CA 2", {0x02},
        test::KeyUsageByte(0x80));
    // Built attribute by attribute because the value "Foo, Inc." contains the comma that separates
    // attributes in the text form. It has no key usage, so a usage mask such as 0x80 does not find
    // it.
    Add("foo",
        {{test::NameAttr{"C", "US", test::kPrintable}},
         {test::NameAttr{"O", "Foo, Inc."}},
         {test::NameAttr{"CN", "Foo"}}},
        "CN=Root CA", {0x03}, std::nullopt);
    Add("solo", test::Name("CN=Solo"), "CN=Root CA", {0x04}, test::KeyUsageByte(0x20));
    Add("self", test::Name("CN=Self"), "CN=Self", {0x05}, test::KeyUsageByte(0x80));
    Add("subca", test::Name("CN=Sub CA"), "CN=Root CA", {0x06}, test::KeyUsageByte(0x86));
    Add("crl", test::Name("CN=Crl Signer"), "CN=Root CA", {0x07}, test::KeyUsageByte(0x82));
  }

  void Add(const std::string& tag, const test::NameSpec& subject, const std::string& issuer,
           std::vector<uint8_t> serial, std::optional<uint16_t> keyUsage) {
    test::CertTemplate tmpl;
    tmpl.subject = subject;
    tmpl.issuer = test::Name(issuer);
    tmpl.serial = std::move(serial);
    tmpl.keyUsage = keyUsage;
    std::vector<uint8_t> der = test::MakeCert(tmpl);
    CertContext added;
    ASSERT_TRUE(
        store_.AddEncodedCertificate(der.data(), der.size(), plat::kCertStoreAddAlways, &added));
    // Certificates are recognised by their encoded bytes, so Tag works on whatever context object
    // a search returns. The different serial numbers help keep the encodings distinct.
    tags_.emplace_back(added.encoded(), tag);
  }

  std::string Tag(const CertContext& c) const {
    for (const auto& [bytes, tag] : tags_) {
      if (bytes == c.encoded()) return tag;
    }
    // An unknown certificate shows up as "?" in the compared list and fails the test instead of
    // vanishing.
    return "?";
  }

  std::vector<std::string> Search(const Text& filter, uint32_t flags, int32_t usage, int32_t* code,
                                  SearchMode mode = SearchMode::kAll) {
    // The list starts with "wang" in it, so a search that failed to replace old contents would
    // show an extra tag.
    std::vector<CertContext> out = {CertContext::FromEncoded(tags_.front().first)};
    *code = SearchStore(store_, &out, filter, flags, usage, nullptr, mode, nullptr);
    std::vector<std::string> tags;
    for (const CertContext& c : out) tags.push_back(Tag(c));
    return tags;
  }

  CertStoreHandle store_;
  std::vector<std::pair<std::vector<uint8_t>, std::string>> tags_;
};

using Tags = std::vector<std::string>;

// Flag 0x8 selects filter-driven matching and 0 certificate-driven, which is why "S_CN=Wang" finds
// "wang" with the one and nothing with the other. Within a group the S_ items are held against the
// subject and the I_ items against the issuer, and both must fit. Groups between double slashes
// are alternatives. "S_CN=ol" finds "solo" even without 0x8 because that subject consists of a CN
// alone.
TEST_F(SearchTest, FilterTable) {
  const Tags everyEndEntity = {"wang", "lee", "foo", "solo"};
  const struct {
    Text filter;
    uint32_t flags;
    Tags found;
  } cases[] = {
      // No groups at all.
      {"", 0, everyEndEntity},
      {"a", 0, everyEndEntity},
      {"abc", 0, everyEndEntity},
      {"CN=Wang", 0, everyEndEntity},  // no prefixed item: matches everything
      // Certificate-driven.
      {"S_CN=Wang", 0, {}},
      {"S_C=TW,S_O=Bank,S_CN=Wang", 0, {"wang"}},
      {"S_C=TW,S_O=Bank,S_CN=Wang,S_CN=Lee", 0, {"wang"}},  // lee's OU is not listed
      {"S_C=TW,S_O=Bank,S_OU=IT,S_CN=Wang,S_CN=Lee", 0, {"wang", "lee"}},
      {"S_CN=ol", 0, {"solo"}},
      {"I_CN=Root CA", 0, {"wang", "foo", "solo"}},
      {"I_CN=Root CA,I_CN=Root CA 2", 0, everyEndEntity},
      {"S_C=US,S_O=Foo, Inc.,S_CN=Foo", 0, {"foo"}},
      {"S_C=US\nS_O=Foo, Inc.\nS_CN=Foo", 0, {"foo"}},
      {"S_C = US\\nS_O=Foo, Inc.\\nS_CN = Foo", 0, {"foo"}},
      {"S_C=TW,S_O=Bank,S_CN=Wang,I_CN=Root CA 2", 0, {}},
      // Filter-driven.
      {"S_CN=Wang", 0x8, {"wang"}},
      {"S_O=%ank", 0x8, {"wang", "lee"}},
      {"S_O=ank", 0x8, {}},
      {"S_O=%", 0x8, {"wang", "lee", "foo"}},
      {"S_SN=0a1b", 0x8, {"wang"}},
      {"S_SN=1B", 0x8, {}},
      {"S_L=Taipei", 0x8, {}},
      {"S_CN=", 0x8, {}},
      {"S_CN=Wang//S_CN=Lee", 0x8, {"wang", "lee"}},
      {"x//S_CN=Wang", 0x8, {"wang"}},
      {"S_CN = Wang", 0x8, {"wang"}},
      {"S_CN=Wang\r\nS_O=Bank", 0x8, {"wang"}},
      {"S_O=Foo, Inc.", 0x8, {"foo"}},
      {"I_CN=%Root", 0x8, {"wang", "lee", "foo", "solo"}},
      {"I_CN=Root CA 2,S_O=Bank", 0x8, {"lee"}},
      {"S_CN=Self", 0x8, {}},  // self-issued: never returned
      {"S_CN=Sub", 0x8, {}},   // keyCertSign
      {"S_CN=Crl", 0x8, {}},   // cRLSign
  };
  for (const auto& c : cases) {
    // Starts at -1 so that a code never written cannot pass for success.
    int32_t code = -1;
    Tags found = Search(c.filter, c.flags, 0, &code);
    EXPECT_EQ(found, c.found) << c.filter << " flags " << c.flags;
    EXPECT_EQ(code, c.found.empty() ? 5010 : 0) << c.filter;
  }
}

// All bits of the mask must be present: 0xC0 finds only "wang", since "lee" has just 0x80. The
// masks 0 and -1 switch the check off, which also lets "foo" in. When usage is what rejects the
// candidates the code is 5017, not the 5010 of a filter without a match.
TEST_F(SearchTest, KeyUsageMask) {
  const struct {
    int32_t mask;
    Tags found;
    int32_t code;
  } cases[] = {
      {0, {"wang", "lee", "foo", "solo"}, 0},
      {-1, {"wang", "lee", "foo", "solo"}, 0},
      {0x80, {"wang", "lee"}, 0},
      {0xC0, {"wang"}, 0},
      {0x20, {"solo"}, 0},
      {0x01, {}, 5017},
      {0x8000, {}, 5017},
  };
  for (const auto& c : cases) {
    int32_t code = -1;
    EXPECT_EQ(Search("", 0, c.mask, &code), c.found) << c.mask;
    EXPECT_EQ(code, c.code) << c.mask;
  }
}

TEST_F(SearchTest, FindFirstStopsAtTheFirst) {
  int32_t code = -1;
  EXPECT_EQ(Search("I_CN=Root CA", 0, 0, &code, SearchMode::kFirst), Tags{"wang"});
  EXPECT_EQ(code, 0);
  // The first means the first accepted: "wang", "lee" and "foo" lack 0x20 and are skipped before
  // "solo" is reached.
  EXPECT_EQ(Search("", 0, 0x20, &code, SearchMode::kFirst), Tags{"solo"});
  EXPECT_EQ(Search("", 0, 0x01, &code, SearchMode::kFirst), Tags{});
  EXPECT_EQ(code, 5017);
}

// Both calls give 5010, the same code as a search without a match. A missing store is noticed
// before the list is cleared, unlike an ordinary search, which replaces the contents.
TEST_F(SearchTest, NoStoreOrNoList) {
  std::vector<CertContext> out = {CertContext::FromEncoded(tags_.front().first)};
  EXPECT_EQ(SearchStore(CertStoreHandle(), &out, "", 0, 0, nullptr, SearchMode::kAll, nullptr),
            5010);
  EXPECT_EQ(out.size(), 1u);  // untouched
  EXPECT_EQ(SearchStore(store_, nullptr, "", 0, 0, nullptr, SearchMode::kAll, nullptr), 5010);
}

// Validity and best-by-date choices, with certificates in a chosen order.
class DateSearchTest : public ::testing::Test {
 protected:
  void Add(const std::string& cn, int64_t notBefore, int64_t notAfter,
           std::optional<uint16_t> usage = std::nullopt) {
    test::CertTemplate tmpl;
    tmpl.subject = test::Name("CN=" + cn);
    // The issuer differs from the subjects used here, so no certificate is dropped as self-issued
    // and only dates and usage decide.
    tmpl.issuer = test::Name("CN=Root CA");
    tmpl.serial = {static_cast<uint8_t>(++serial_)};
    tmpl.notBefore = notBefore;
    tmpl.notAfter = notAfter;
    tmpl.keyUsage = usage;
    std::vector<uint8_t> der = test::MakeCert(tmpl);
    ASSERT_TRUE(store_.AddEncodedCertificate(der.data(), der.size(), plat::kCertStoreAddAlways));
  }

  // Searches with an empty filter and returns common names in store order. A null when compares
  // with the current time.
  Tags Find(uint32_t flags, int32_t usage, const plat::FileTime* when, int32_t* code,
            SearchMode mode = SearchMode::kAll) {
    std::vector<CertContext> out;
    *code = SearchStore(store_, &out, "", flags, usage, when, mode, nullptr);
    Tags tags;
    for (const CertContext& c : out) tags.push_back(c.NameAttrString(plat::kOidCommonName, false));
    return tags;
  }

  static int64_t Y(int year) { return test::UnixTime(year, 1, 1); }

  CertStoreHandle store_ = CertStoreHandle::OpenMemoryStore();
  int serial_ = 0;
};

// The store grows from step to step and is searched in the order of adding, so the expected codes
// depend on which certificate was added last.
TEST_F(DateSearchTest, ValidityAndTheCodeOfTheLastRejection) {
  Add("expired", Y(2000), Y(2001));
  Add("future", Y(2090), Y(2091));
  int32_t code = 0;
  // Without flag 0x4 dates do not matter.
  EXPECT_EQ(Find(0, 0, nullptr, &code), (Tags{"expired", "future"}));
  // Now: the last rejection decides.
  EXPECT_EQ(Find(0x4, 0, nullptr, &code), Tags{});
  // Both certificates are rejected, and 5012 comes from "future", the later of the two.
  EXPECT_EQ(code, 5012);
  // A comparison time inside the first window.
  plat::FileTime inside = plat::FileTimeFromUnixSeconds(test::UnixTime(2000, 6, 1));
  // June 2000 lies between 2000 and 2001, so "expired" is accepted; the rejection of "future"
  // after it leaves the code at 0.
  EXPECT_EQ(Find(0x4, 0, &inside, &code), Tags{"expired"});
  EXPECT_EQ(code, 0);
  // A later certificate rejected by usage changes the code.
  Add("wrong usage", Y(2000), Y(2099), test::KeyUsageByte(0x20));
  // The dates of "wrong usage" are fine until 2099, so its missing 0x80 bit is the last reason
  // recorded.
  EXPECT_EQ(Find(0x4, 0x80, nullptr, &code), Tags{});
  EXPECT_EQ(code, 5017);
  // Once one is accepted, later rejections are not recorded.
  Add("good", Y(2000), Y(2099), test::KeyUsageByte(0x80));
  Add("expired too", Y(2000), Y(2001), test::KeyUsageByte(0x80));
  // "expired too" comes after "good" in the store, yet its rejection does not replace the 0.
  EXPECT_EQ(Find(0x4, 0x80, nullptr, &code), Tags{"good"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Find(0x4, 0x80, nullptr, &code, SearchMode::kFirst), Tags{"good"});
}

// Flag 0x2 reduces the result to one certificate, and adding 0x1 cancels that, as 0x3 shows. The
// bits 0x20, 0x40 and 0x80 change what is compared; in 0x62 both 0x20 and 0x40 are set and the
// earliest NotBefore, 2010, wins. On equal dates the certificate added first is taken: "b" before
// "d", "a" before "e". Flag 0x4 is not set, so the table holds even after these certificates
// expire.
TEST_F(DateSearchTest, BestByDate) {
  Add("a", Y(2010), Y(2030));
  Add("b", Y(2012), Y(2028));
  Add("c", Y(2011), Y(2035));
  Add("d", Y(2012), Y(2026));  // ties with b on NotBefore
  Add("e", Y(2010), Y(2026));  // ties with a on NotBefore, with d on NotAfter
  const struct {
    uint32_t flags;
    Tags found;
  } cases[] = {
      {0x2, {"b"}},   // latest NotBefore, first of a tie
      {0x22, {"a"}},  // earliest NotBefore
      {0x42, {"c"}},  // latest NotAfter
      {0x82, {"d"}},  // earliest NotAfter
      {0x62, {"a"}},  // 0x20 wins over 0x40
      {0xC2, {"c"}},  // 0x40 wins over 0x80
      {0x0, {"a", "b", "c", "d", "e"}},
      {0x1, {"a", "b", "c", "d", "e"}},
      {0x3, {"a", "b", "c", "d", "e"}},
  };
  for (const auto& c : cases) {
    int32_t code = -1;
    EXPECT_EQ(Find(c.flags, 0, nullptr, &code), c.found) << c.flags;
    EXPECT_EQ(code, 0);
  }
  int32_t code = -1;
  EXPECT_EQ(Find(0x2, 0, nullptr, &code, SearchMode::kFirst), Tags{"a"});  // FindFirst ignores it
}

// The "no expiry" NotAfter 9999-12-31 23:59:59 UTC is in year 10000 east of
// UTC, and its text has a five-digit year: it must still count as the latest.
TEST_F(DateSearchTest, BestByDateAcrossAFiveDigitLocalYear) {
  // In POSIX notation "TPE-8" is eight hours ahead of UTC, so the NotAfter of "forever" is
  // 07:59:59 on 1 January 10000 local time. Compared as text, "10000" would sort before "2030" and
  // both rows would come out reversed.
  test::ScopedEnv tz("TZ", "TPE-8");
  Add("forever", Y(2010), test::UnixTime(9999, 12, 31, 23, 59, 59));
  Add("soon", Y(2011), Y(2030));
  const struct {
    uint32_t flags;
    Tags found;
  } cases[] = {
      {0x42, {"forever"}},  // latest NotAfter
      {0x82, {"soon"}},     // earliest NotAfter
  };
  for (const auto& c : cases) {
    int32_t code = -1;
    EXPECT_EQ(Find(c.flags, 0, nullptr, &code), c.found) << c.flags;
    EXPECT_EQ(code, 0);
  }
}

class CertStoreTest : public test::DataRootTest {};

// A store that is not open and one that is open but empty give the same 5010 from FindAll.
TEST_F(CertStoreTest, OpenFindAllAndKeyProvInfo) {
  CertStore store;
  std::vector<CertContext> out;
  EXPECT_EQ(store.FindAll(&out, "", 0, 0), 5010);  // not open
  ASSERT_EQ(store.OpenPersonal(), 0);
  EXPECT_EQ(store.FindAll(&out, "", 0, 0), 5010);  // empty
  test::CertTemplate tmpl;
  tmpl.subject = test::Name("CN=Mine");
  tmpl.issuer = test::Name("CN=Root CA");
  std::vector<uint8_t> der = test::MakeCert(tmpl);
  CertContext added;
  ASSERT_TRUE(store.handle().state() != nullptr);
  // Added through a second handle, so the FindAll below also shows that the store opened earlier
  // sees the new certificate without being reopened.
  plat::CertStoreHandle my = plat::CertStoreHandle::OpenSystemStore("MY");
  ASSERT_TRUE(my.AddEncodedCertificate(der.data(), der.size(), plat::kCertStoreAddAlways, &added));
  EXPECT_FALSE(store.GetKeyProvInfo(added).has_value());
  EXPECT_EQ(store.lastCapiError(), plat::err::kCryptENotFound);
  plat::KeyProvInfo info{u"c", u"p", 1, 0, 2};
  // Set on one context and read back from another that the search returns, so the information must
  // be kept with the stored certificate.
  ASSERT_TRUE(added.SetKeyProvInfo(&info));
  ASSERT_EQ(store.FindAll(&out, "S_CN=Mine", 0x8, 0), 0);
  ASSERT_EQ(out.size(), 1u);
  auto read = store.GetKeyProvInfo(out.front());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->keySpec, 2u);

  {
    test::ScopedStoreOpenFailure denied(plat::err::kAccessDenied);
    // The store was open until now; the failed attempt gives it up, so isOpen turns false. A
    // memory store can still be opened under this failure.
    EXPECT_EQ(store.OpenPersonal(), 5201);
    EXPECT_EQ(store.lastCapiError(), plat::err::kAccessDenied);
    EXPECT_FALSE(store.isOpen());
    EXPECT_EQ(store.OpenMemory(), 0);
  }
  // The second argument extends the failure to memory stores, which report 5226 where the personal
  // store reports 5201. The block above ends first, so the two simulated failures do not overlap.
  test::ScopedStoreOpenFailure noMemory(plat::err::kNotEnoughMemory, true);
  EXPECT_EQ(store.OpenMemory(), 5226);
}

}  // namespace
}  // namespace fw
