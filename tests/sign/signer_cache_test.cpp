// cSharedMemory and the signer cache: the section's exact layout, the
// operations' error numbers, true lengths on replace, damaged sections,
// events, protected passwords, and many processes writing at once.
#include "sign/signer_cache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "platform/core/last_error.h"
#include "platform/host/shared_memory.h"
#include "sign/shared_memory.h"
#include "support/test_env.h"

namespace fw {
namespace {

using Bytes = std::vector<uint8_t>;
// The raw view and the cSharedMemory objects must open the same name with the same size to look at
// one section.
constexpr const char* kName = "FenwickATL Module";

// Puts the value together from single bytes, lowest first, so p needs no alignment: in
// LayoutIsExact the second item begins at offset 95. The cast keeps a top byte of 0x80 or more
// from being shifted into the sign bit of an int.
uint32_t Load32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// SetUp opens the raw view before the test body runs, so a cSharedMemory made in a test here joins
// an existing section and created() is false. The tests use the view to check stored bytes and to
// damage them without going through the class.
class SignerCacheTest : public test::DataRootTest {
 protected:
  // Raw sight of the section, as another process would have it.
  void SetUp() override { ASSERT_TRUE(raw_.Open(kName, 20480)); }
  const uint8_t* raw() const { return raw_.data(); }
  uint8_t* rawMut() { return raw_.data(); }
  plat::SharedSection raw_;
};

// The length is the text's size without a closing NUL, so an empty value would be a zero length,
// which AddItem refuses with kErrBadLength.
bool Add(cSharedMemory& m, const std::string& key, const std::string& value) {
  return m.AddItem(key, static_cast<uint32_t>(value.size()),
                   reinterpret_cast<const uint8_t*>(value.data()));
}

// Asks for the length with a null buffer, then fetches the bytes. The two calls are separate, so
// use it only while no other process changes the key. "<absent>" stands for any failure of the
// first call, a damaged section included.
std::string Get(cSharedMemory& m, const std::string& key) {
  uint32_t len = 0;
  if (!m.GetItem(key, nullptr, &len)) return "<absent>";
  std::string out(len, '\0');
  EXPECT_TRUE(m.GetItem(key, reinterpret_cast<uint8_t*>(out.data()), &len));
  return out;
}

// A plain TEST with its own data root, because the fixture's raw view would already hold the
// section and the first object could then not be the one that creates it.
TEST(SharedMemoryCreation, FirstHolderCreatesZeroedSection) {
  test::TempDir dir;
  test::ScopedEnv env("FWCAPI_HOME", dir.str().c_str());
  cSharedMemory first(kName, 20480);
  ASSERT_TRUE(first.usable());
  EXPECT_TRUE(first.created());
  ASSERT_TRUE(Add(first, "k", "v"));
  cSharedMemory second(kName, 20480);
  EXPECT_FALSE(second.created());
  EXPECT_EQ(Get(second, "k"), "v");
}

TEST_F(SignerCacheTest, LayoutIsExact) {
  cSharedMemory m(kName, 20480);
  ASSERT_TRUE(m.usable());
  EXPECT_FALSE(m.created());  // the raw view holds it already
  ASSERT_TRUE(Add(m, "ab", "xyz"));
  ASSERT_TRUE(m.AddIntItem("signerMedia", 2));
  EXPECT_EQ(Load32(raw()), 2u);
  EXPECT_EQ(Load32(raw() + 4), 20480u);
  // Items start after the 8-byte header of count and size. Each one is an 80-byte UTF-16LE key
  // field padded with zeros, a 4-byte length and then the data, with no padding between items.
  const uint8_t* item = raw() + 8;
  EXPECT_EQ(std::memcmp(item, "a\0b\0\0\0", 6), 0);
  for (int i = 4; i < 80; ++i) EXPECT_EQ(item[i], 0) << i;
  EXPECT_EQ(Load32(item + 80), 3u);
  EXPECT_EQ(std::memcmp(item + 84, "xyz", 3), 0);
  // 80 + 4 + 3 bytes of "xyz" make 87, so the next item starts there, at offset 95 of the section.
  const uint8_t* second = item + 87;
  EXPECT_EQ(second[0], 's');
  EXPECT_EQ(Load32(second + 80), 4u);
  EXPECT_EQ(Load32(second + 84), 2u);
  for (size_t i = (second + 88) - raw(); i < 20480; ++i) ASSERT_EQ(raw()[i], 0) << i;

  // Deleting closes the gap and zeroes what it freed.
  ASSERT_TRUE(m.DeleteItem("ab"));
  EXPECT_EQ(Load32(raw()), 1u);
  // The item "signerMedia" has moved down to offset 8. It takes 80 + 4 + 4 = 88 bytes, so
  // everything from offset 96 on must be zero.
  EXPECT_EQ(raw()[8], 's');
  for (size_t i = 8 + 88; i < 20480; ++i) ASSERT_EQ(raw()[i], 0) << i;
}

TEST_F(SignerCacheTest, ErrorNumbers) {
  cSharedMemory m(kName, 20480);
  const std::string key39(39, 'k'), key40(40, 'k');
  // The rows run in order on one section, and each relies on what the earlier ones stored. A
  // 39-character key and its NUL fill the 80-byte field exactly. "one" and key39 take 85 bytes
  // each, so a further item has 20480 - 8 - 170 - 84 = 20218 bytes for its data: 20219 is refused,
  // 20218 fits, and after that nothing does.
  const struct {
    const char* what;
    std::string key;
    uint32_t length;
    uint32_t error;  // 0: succeeds
  } adds[] = {{"first", "one", 1, 0},
              {"existing key", "one", 1, cSharedMemory::kErrExists},
              {"zero length", "zero", 0, cSharedMemory::kErrBadLength},
              {"39 characters", key39, 1, 0},
              {"40 characters", key40, 1, cSharedMemory::kErrKeyTooLong},
              {"no room", "big", 20480 - 8 - 2 * 85 - 84 + 1, cSharedMemory::kErrNoRoom},
              {"exactly the rest", "big", 20480 - 8 - 2 * 85 - 84, 0},
              {"full", "more", 1, cSharedMemory::kErrNoRoom}};
  for (const auto& c : adds) {
    Bytes data(c.length, 0x41);
    const bool ok = m.AddItem(c.key, c.length, data.data());
    EXPECT_EQ(ok, c.error == 0) << c.what;
    EXPECT_EQ(m.lastError(), c.error) << c.what;
    if (c.error != 0) {
      // The platform's last error is compared only after a failure; for a success the test looks
      // at the object's own lastError() alone.
      EXPECT_EQ(plat::GetLastError(), c.error) << c.what;
    }
  }

  uint8_t buf[4];
  uint32_t len = 0;
  // A null buffer makes GetItem a query for the length, and it succeeds. With a buffer, len is the
  // capacity on entry, so the 0 below is too short, and the call fails but still reports the
  // length needed.
  EXPECT_TRUE(m.GetItem("one", nullptr, &len));
  EXPECT_EQ(len, 1u);
  len = 0;
  EXPECT_FALSE(m.GetItem("big", buf, &len));
  EXPECT_EQ(m.lastError(), cSharedMemory::kErrShortBuffer);
  EXPECT_EQ(len, 20480u - 8 - 2 * 85 - 84);
  EXPECT_FALSE(m.GetItem("absent", buf, &len));
  EXPECT_EQ(m.lastError(), cSharedMemory::kErrNotFound);
  EXPECT_FALSE(m.HasItem("ONE"));  // keys are case-sensitive
  EXPECT_FALSE(m.ReplaceItem("absent", buf, 1));
  EXPECT_EQ(m.lastError(), cSharedMemory::kErrNotFound);
  EXPECT_FALSE(m.DeleteItem("absent"));
  EXPECT_EQ(m.lastError(), cSharedMemory::kErrNotFound);
  // The second argument is what the caller gets back when there is no such item.
  EXPECT_EQ(m.GetIntItem("absent", -7), -7);

  // A section of size 0 cannot be used, and operations on it fail with an error number of their
  // own instead of kErrNotFound.
  cSharedMemory unusable(kName, 0);
  EXPECT_FALSE(unusable.usable());
  EXPECT_FALSE(unusable.HasItem("one"));
  EXPECT_EQ(unusable.lastError(), cSharedMemory::kErrNotUsable);
}

TEST_F(SignerCacheTest, ReplaceStoresTheTrueLength) {
  cSharedMemory m(kName, 20480);
  ASSERT_TRUE(Add(m, "cert", std::string(300, 'A')));
  // A neighbour stored after "cert": it has to move when "cert" shrinks to 100 bytes or grows to
  // 500, and must keep its content.
  ASSERT_TRUE(Add(m, "other", "keep"));
  const std::string shorter(100, 'B'), longer(500, 'C');
  ASSERT_TRUE(m.ReplaceItem("cert", reinterpret_cast<const uint8_t*>(shorter.data()), 100));
  EXPECT_EQ(Get(m, "cert"), shorter);
  ASSERT_TRUE(m.ReplaceItem("cert", reinterpret_cast<const uint8_t*>(longer.data()), 500));
  EXPECT_EQ(Get(m, "cert"), longer);
  EXPECT_EQ(Get(m, "other"), "keep");
  ASSERT_TRUE(m.AddIntItem("signerMedia", 1));
  ASSERT_TRUE(m.ReplaceIntItem("signerMedia", 2));
  uint32_t len = 0;
  ASSERT_TRUE(m.GetItem("signerMedia", nullptr, &len));
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(m.GetIntItem("signerMedia", -1), 2);
  // A value that cannot fit leaves the old one in place.
  Bytes huge(20300, 1);
  // The space of the old value counts as free, yet this one is still too long: 8 + (84 + 20300) +
  // 88 for "other" + 88 for "signerMedia" is 20568, more than 20480.
  EXPECT_FALSE(m.ReplaceItem("cert", huge.data(), static_cast<uint32_t>(huge.size())));
  EXPECT_EQ(m.lastError(), cSharedMemory::kErrNoRoom);
  EXPECT_TRUE(Get(m, "cert") == longer);
}

TEST_F(SignerCacheTest, DamagedSectionReadsEmptyAndIsRebuilt) {
  cSharedMemory m(kName, 20480);
  // Offsets 0 and 4 are the header's count and size. 8 + 80 is the first item's length field, and
  // 8 + 76 holds the last two characters of its key field.
  const struct {
    const char* what;
    uint32_t offset;
    uint32_t value;
  } damage[] = {{"count past the items", 0, 1000},
                {"size beyond the section", 4, 0x7FFFFFFF},
                {"item length past the end", 8 + 80, 0xFFFFFF00},
                {"zero item length", 8 + 80, 0},
                {"key without its NUL", 8 + 76, 0x00410041}};
  for (const auto& d : damage) {
    SCOPED_TRACE(d.what);
    ASSERT_TRUE(Add(m, "signerCertHash", "ABCD"));
    // The key field is 80 bytes: fill it without a NUL for the last case.
    if (d.offset == 8 + 76) {
      // Only the low byte of each UTF-16 unit is set. The high bytes are zero already, so the
      // field becomes forty letters A with no room for a NUL.
      for (uint32_t i = 8; i < 8 + 80; i += 2) rawMut()[i] = 'A';
    }
    std::memcpy(rawMut() + d.offset, &d.value, 4);
    // Damage is no error of its own to readers: they see a section without items.
    EXPECT_FALSE(m.HasItem("signerCertHash"));
    EXPECT_EQ(Get(m, "signerCertHash"), "<absent>");
    EXPECT_TRUE(m.Keys().empty());
    // The first add after the damage starts the section again, so the count is 1 and
    // "signerCertHash" is gone.
    ASSERT_TRUE(Add(m, "fresh", "1"));
    EXPECT_EQ(Load32(raw()), 1u);
    EXPECT_EQ(Load32(raw() + 4), 20480u);
    EXPECT_EQ(Get(m, "fresh"), "1");
    // Leaves a valid, empty section, so that the next row's item is again the first one, at offset
    // 8.
    ASSERT_TRUE(m.DeleteItem("fresh"));
  }
}

TEST_F(SignerCacheTest, ChangesSetTheirEvents) {
  // Adding sets the section's event, replacing sets the event named after the key, and deleting
  // sets both. The events are opened before the changes so that the test can watch each one.
  plat::NamedEvent section, key;
  ASSERT_TRUE(section.Open(std::string(kName) + "_Event"));
  ASSERT_TRUE(key.Open("signerMedia_Event"));
  cSharedMemory m(kName, 20480);
  ASSERT_TRUE(m.AddIntItem("signerMedia", 1));
  EXPECT_TRUE(section.IsSet());
  EXPECT_FALSE(key.IsSet());
  // An event stays set until it is reset. Without this the check after the replace would still see
  // the add.
  section.Reset();
  ASSERT_TRUE(m.ReplaceIntItem("signerMedia", 2));
  EXPECT_FALSE(section.IsSet());
  EXPECT_TRUE(key.IsSet());
  key.Reset();
  ASSERT_TRUE(m.DeleteItem("signerMedia"));
  EXPECT_TRUE(section.IsSet());
  EXPECT_TRUE(key.IsSet());
  ::unlink(plat::SharedObjectName("event", std::string(kName) + "_Event").c_str());
  ::unlink(plat::SharedObjectName("event", "signerMedia_Event").c_str());
}

TEST_F(SignerCacheTest, SignerItemsAndTheProtectedPassword) {
  sign::SignerCacheHolder cache;
  // Before anything is saved, a missing number reads as -1 and a missing text as empty.
  EXPECT_EQ(sign::ReadCacheInt(cache.get(), sign::kKeyMedia), -1);
  EXPECT_TRUE(sign::ReadCacheString(cache.get(), sign::kKeyCertHash).empty());

  // No password, path or file name is given here, and the empty fields make no items: Keys() lists
  // just three, in the order they were added.
  sign::CachedSigner store;
  store.media = 1;
  store.certBytes = Bytes(700, 0x30);
  store.hash = std::string(40, 'A');
  sign::SaveSignerToCache(&cache, store);
  ASSERT_NE(cache.get(), nullptr);
  EXPECT_EQ(cache.get()->Keys(),
            (std::vector<std::string>{"signerMedia", "signerCertBytes", "signerCertHash"}));

  sign::CachedSigner pfx;
  pfx.media = 2;
  pfx.certBytes = Bytes(650, 0x31);  // shorter than the one before
  pfx.hash = "0123456789ABCDEF0123456789ABCDEF01234567";
  pfx.passwd = std::string_view("s3cret-pass");
  pfx.filePath = "/home/u/certs";
  pfx.fileName = "investor.pfx";
  // Saving over an earlier signer replaces the three items it has and adds password, path and file
  // name, which makes six.
  sign::SaveSignerToCache(&cache, pfx);
  EXPECT_EQ(cache.get()->Keys().size(), 6u);
  EXPECT_EQ(sign::ReadCacheInt(cache.get(), sign::kKeyMedia), 2);
  Bytes bytes;
  ASSERT_TRUE(sign::ReadCacheBytes(cache.get(), sign::kKeyCertBytes, &bytes));
  EXPECT_EQ(bytes, pfx.certBytes);
  EXPECT_EQ(sign::ReadCacheString(cache.get(), sign::kKeyCertHash).str(), pfx.hash);
  EXPECT_EQ(sign::ReadCacheString(cache.get(), sign::kKeyFileName).str(), "investor.pfx");
  EXPECT_EQ(sign::ReadCacheString(cache.get(), sign::kKeyPasswd).str(), "s3cret-pass");
  // Never in the clear in the section.
  const std::string all(reinterpret_cast<const char*>(raw()), 20480);
  EXPECT_EQ(all.find("s3cret-pass"), std::string::npos);
  // Shows that the search above could have found a text: an unprotected value lies in the section
  // as plain bytes.
  EXPECT_NE(all.find("investor.pfx"), std::string::npos);

  // A shorter thumbprint text reads back exactly; an empty text removes.
  sign::WriteCacheString(&cache, sign::kKeyCertHash, "ABC");
  EXPECT_EQ(sign::ReadCacheString(cache.get(), sign::kKeyCertHash).str(), "ABC");
  sign::WriteCacheString(&cache, sign::kKeyFilePath, "");
  EXPECT_FALSE(cache.get()->HasItem(sign::kKeyFilePath));

  // A password protected under another data root reads as empty.
  sign::WriteCacheString(&cache, sign::kKeyPasswd, "p");
  {
    test::TempDir other;
    test::ScopedEnv env("FWCAPI_HOME", other.str().c_str());
    EXPECT_TRUE(sign::ReadCacheString(cache.get(), sign::kKeyPasswd).empty());
  }
}

TEST_F(SignerCacheTest, FiftyProcessesWritingAtOnceLeaveItConsistent) {
  constexpr int kWriters = 50;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      sign::SignerCacheHolder cache;
      const std::string own = "w" + std::to_string(w);
      for (int round = 0; round < 20; ++round) {
        // The length changes from round to round, for writer 3 from 13 to 20 to 27, so items
        // stored behind this one keep moving while others write. Even at 49 bytes each, fifty such
        // items and the signer's three need about 7100 bytes, so no write lacks room.
        sign::WriteCacheString(&cache, own, std::string(10 + (round * 7 + w) % 40, 'a' + w % 26));
        sign::CachedSigner s;
        s.media = 1 + (w + round) % 2;
        // Length and content both name the writer, which lets the parent recognise a mixture
        // afterwards.
        s.certBytes = Bytes(100 + w, static_cast<uint8_t>(w));
        s.hash = std::string(40, static_cast<char>('A' + w % 26));
        sign::SaveSignerToCache(&cache, s);
      }
      sign::WriteCacheString(&cache, own, "done");
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A writer stopped by its alarm ends by a signal, so WIFEXITED is false and the check fails.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  cSharedMemory m(kName, 20480);
  const std::vector<std::string> keys = m.Keys();
  ASSERT_FALSE(keys.empty());  // the section was never seen damaged
  // This also shows that no rebuild happened on the way, since that would have dropped the items
  // of writers already finished.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(Get(m, "w" + std::to_string(w)), "done") << w;
  // The certificate bytes are one writer's, never a mixture.
  Bytes bytes;
  ASSERT_TRUE(sign::ReadCacheBytes(&m, sign::kKeyCertBytes, &bytes));
  // The writer's number comes back from the length: 137 bytes mean writer 37, and each byte must
  // then be 37.
  const int w = static_cast<int>(bytes.size()) - 100;
  ASSERT_GE(w, 0);
  EXPECT_EQ(bytes, Bytes(100 + w, static_cast<uint8_t>(w)));
  // Every key appears once.
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // Sorting brings equal keys next to each other, so adjacent_find reaches the end only when there
  // are none.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST_F(SignerCacheTest, AKeyStoredTwiceIsADamagedSection) {
  cSharedMemory m(kName, 20480);
  ASSERT_TRUE(Add(m, "signerCertHash", "ABCD"));
  ASSERT_TRUE(Add(m, "signerCertHaxx", "EF"));
  // The second item's key becomes the first one's (its last two letters).
  const uint32_t second = 8 + 84 + 4;
  // In "signerCertHaxx" the two x are characters 12 and 13, two bytes each. Their high bytes are
  // zero already, so changing the low ones is enough.
  rawMut()[second + 2 * 12] = 's';
  rawMut()[second + 2 * 13] = 'h';
  EXPECT_FALSE(m.HasItem("signerCertHash"));
  EXPECT_TRUE(m.Keys().empty());
  EXPECT_FALSE(m.DeleteItem("signerCertHash"));
  EXPECT_EQ(m.lastError(), cSharedMemory::kErrNotFound);
  // Taken as valid, the delete would have removed one copy and this add
  // failed with 183 over the other; as damage, the add starts afresh.
  ASSERT_TRUE(Add(m, "signerCertHash", "1234"));
  EXPECT_EQ(m.Keys(), std::vector<std::string>{"signerCertHash"});
  EXPECT_EQ(Get(m, "signerCertHash"), "1234");
}

TEST_F(SignerCacheTest, EachSiteHasItsOwnSignerAndDesktopCallersTheirs) {
  auto save = [](sign::SignerCacheHolder& c, const std::string& hash) {
    sign::CachedSigner s;
    s.media = 1;
    s.certBytes = Bytes(50, 0x30);
    s.hash = hash;
    sign::SaveSignerToCache(&c, s);
  };
  // Reads through a new holder, as another tab or program would. The site is set before
  // GetOrCreate because it decides which section is opened.
  auto seen = [](const std::optional<std::string>& site) {
    sign::SignerCacheHolder c;
    c.SetSite(site);
    return sign::ReadSignerFromCache(&c.GetOrCreate()).hash;
  };
  // desk never gets a site and so shares its signer with callers that pass nullopt.
  sign::SignerCacheHolder trade, desk;
  trade.SetSite("https://trade.example.com");
  save(trade, std::string(40, 'T'));
  save(desk, std::string(40, 'D'));
  EXPECT_EQ(seen("https://trade.example.com"), std::string(40, 'T'));  // another tab
  EXPECT_EQ(seen("https://bank.example.com"), "");
  // The port is part of the site, so the same host on another port sees nothing.
  EXPECT_EQ(seen("https://trade.example.com:8443"), "");
  EXPECT_EQ(seen(std::nullopt), std::string(40, 'D'));
  // The desktop section keeps its name.
  EXPECT_EQ(desk.get()->name(), kName);
  // Naming another site drops the cache of the one before.
  trade.SetSite("https://bank.example.com");
  EXPECT_EQ(trade.get(), nullptr);
  EXPECT_EQ(sign::ReadSignerFromCache(&trade.GetOrCreate()).hash, "");
}

// The probe of torn records: writers in their own processes save whole
// records of their own while a reader in another reads them back; every
// record read must be one writer's, never items of two.
TEST_F(SignerCacheTest, ARecordIsReadAsOneWriterLeftIt) {
  constexpr int kWriters = 4;
  // Every field follows from w, so one field is enough to tell what the others must be. For w = 2
  // that is media 1, 120 bytes of value 2, forty letters C, "pw-2", "/certs/2" and "signer-2.pfx".
  auto record = [](int w) {
    sign::CachedSigner s;
    s.media = 1 + w % 2;
    s.certBytes = Bytes(100 + w * 10, static_cast<uint8_t>(w));
    s.hash = std::string(40, static_cast<char>('A' + w));
    s.passwd = SecretText("pw-" + std::to_string(w));
    s.filePath = "/certs/" + std::to_string(w);
    s.fileName = "signer-" + std::to_string(w) + ".pfx";
    return s;
  };
  // The writers wait for one byte on the pipe, then write until killed.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      sign::SignerCacheHolder cache;
      const sign::CachedSigner mine = record(w);
      char byte;
      // Blocks until the parent has started the reader too. Each writer takes one byte, so the
      // parent must send as many bytes as there are writers.
      if (::read(go[0], &byte, 1) != 1) ::_exit(1);
      for (;;) sign::SaveSignerToCache(&cache, mine);
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  // Made after the writers were forked, so they hold no copy of its write end. A copy in a living
  // writer would keep the parent's read from ever seeing end of file.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t reader = ::fork();
  if (reader == 0) {
    ::alarm(60);
    sign::SignerCacheHolder cache;
    cSharedMemory* c = &cache.GetOrCreate();
    int reads = 0, mixed = 0;
    // 1500 records, or as many as a slow (sanitizer) build reads in 30 s
    // while the writers keep the lock busy; the reader reports either way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reads < 1500 && std::chrono::steady_clock::now() < deadline) {
      const sign::CachedSigner got = sign::ReadSignerFromCache(c);
      // Nothing has been saved yet. Such a read does not count, but the deadline still ends the
      // loop.
      if (got.certBytes.empty()) continue;
      ++reads;
      // The first certificate byte names the supposed writer, and the whole record is compared
      // with the one that writer saves. A number outside the writers' range counts as mixed as
      // well.
      const int w = got.certBytes[0];
      const sign::CachedSigner want = record(w);
      if (w >= kWriters || got.media != want.media || got.certBytes != want.certBytes ||
          got.hash != want.hash || got.passwd.str() != want.passwd.str() ||
          got.filePath != want.filePath || got.fileName != want.fileName) {
        ++mixed;
      }
    }
    const int out[2] = {reads, mixed};
    ::_exit(::write(report[1], out, sizeof out) == sizeof out ? 0 : 1);
  }
  ASSERT_GT(reader, 0);
  // Only the reader writes the report: a reader that dies without one then
  // gives end of file here instead of a wait without end.
  ::close(report[1]);
  const char start[kWriters] = {};
  ASSERT_EQ(::write(go[1], start, kWriters), kWriters);
  // The -1 can never pass for a clean result if no report arrives.
  int got[2] = {0, -1};
  const ssize_t n = ::read(report[0], got, sizeof got);
  // The writers are stopped only once the report is in, so they compete with the reader during all
  // of its reads.
  for (pid_t pid : writers) ::kill(pid, SIGKILL);
  for (pid_t pid : writers) ::waitpid(pid, nullptr, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  // Checked after the children have been waited for, so a missing report does not leave the
  // writers running.
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof got));
  // No mixed records would prove little if hardly any had been read.
  EXPECT_GE(got[0], 100) << "records read";
  EXPECT_EQ(got[1], 0) << "records mixed from two writers out of " << got[0];
  for (int fd : {go[0], go[1], report[0]}) ::close(fd);
}

}  // namespace
}  // namespace fw
