// System and memory certificate stores.
#include "platform/cert/cert_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "support/cert_factory.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::CertContext;
using plat::CertStoreHandle;
namespace err = plat::err;

// Exercises system stores, whose rows live in a database under the data root, and memory stores,
// which need none. Tests build small certificates here, add, replace, link or delete them, then
// compare the whole listing by common name, so both content and order count. Where persistence
// matters, a test closes this process's database connections and reopens the store, so the answer
// comes from storage and not from a live element. Expected failures are checked by return value
// and, where the reason matters, by last error. Equal arguments must give equal bytes, because
// callers build the same certificate twice and expect a match.
std::vector<uint8_t> Cert(const std::string& cn, uint8_t serial = 1) {
  test::CertTemplate tmpl;
  tmpl.subject = test::Name("CN=" + cn);
  tmpl.issuer = test::Name("CN=Issuer");
  // The serial is a single byte, so callers that number certificates in a loop must keep the
  // result within 255.
  tmpl.serial = {serial};
  return test::MakeCert(tmpl);
}

// Returns the common names in listing order with duplicates kept, so one comparison shows a lost
// entry, a doubled one or one that moved. A certificate without a readable name gives an empty
// string and still takes its place.
std::vector<std::string> Cns(const CertStoreHandle& store) {
  std::vector<std::string> out;
  for (const CertContext& c : store.Certificates()) {
    out.push_back(c.NameAttrString(plat::kOidCommonName, false));
  }
  return out;
}

std::u16string FriendlyName(const CertContext& c) {
  std::u16string s;
  return c.GetFriendlyName(&s) ? s : u"<none>";
}

// Adds nothing to its base. The tests depend on starting with empty stores, since they compare
// complete listings such as b, a, c.
class CertStoreTest : public test::DataRootTest {};

// The names go in as b, a, c so that neither sorted nor reversed order could pass for insertion
// order.
TEST_F(CertStoreTest, SystemStoreKeepsInsertionOrderAcrossOpens) {
  {
    CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
    ASSERT_TRUE(my.valid());
    EXPECT_TRUE(my.persistent());
    for (const char* cn : {"b", "a", "c"}) {
      // Cert runs twice here, once for the pointer and once for the length. Both temporaries live
      // until the call returns, and the length fits only because the two encodings are identical.
      ASSERT_TRUE(
          my.AddEncodedCertificate(Cert(cn).data(), Cert(cn).size(), plat::kCertStoreAddAlways));
    }
  }
  // A new connection, as another process would have.
  plat::Database::CloseAllForTesting();
  CertStoreHandle again = CertStoreHandle::OpenSystemStore("my");  // any letter case
  EXPECT_EQ(Cns(again), (std::vector<std::string>{"b", "a", "c"}));
  // Stores are kept apart by name: what was added to MY must not show up in ROOT.
  EXPECT_TRUE(Cns(CertStoreHandle::OpenSystemStore("ROOT")).empty());
}

// Runs each add disposition against a store that already holds the same certificate, then looks at
// the listing, the first copy's properties and the error. The stored copy has friendly name "old"
// and key provider info; the incoming one has only the name "new". Whichever values are found
// afterwards tell which copy's properties survived.
TEST_F(CertStoreTest, Dispositions) {
  struct Case {
    uint32_t disposition;
    bool ok;
    std::vector<std::string> cns;
    std::u16string friendly;  // of the stored copy afterwards
    bool keepsProvInfo;
  };
  // Plain replacement takes the incoming properties alone, so the name becomes "new" and the
  // provider info is gone. The inheriting form also ends with "new" but keeps the provider info
  // that the incoming copy lacks. Add-always appends a third entry, so the first is still the
  // untouched "old" one.
  const Case cases[] = {
      {plat::kCertStoreAddNew, false, {"a", "b"}, u"old", true},
      {plat::kCertStoreAddUseExisting, true, {"a", "b"}, u"old", true},
      {plat::kCertStoreAddReplaceExisting, true, {"a", "b"}, u"new", false},
      {plat::kCertStoreAddAlways, true, {"a", "b", "a"}, u"old", true},
      {plat::kCertStoreAddReplaceExistingInheritProperties, true, {"a", "b"}, u"new", true},
  };
  for (bool persistent : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.disposition) + (persistent ? " system" : " memory"));
      test::TempDir root;
      // Each case gets a data root of its own; otherwise the system store would still hold the
      // entries of the case before. The store is declared after both guards and so is destroyed
      // before the variable is restored and the directory goes.
      test::ScopedEnv home("FWCAPI_HOME", root.str().c_str());
      CertStoreHandle store =
          persistent ? CertStoreHandle::OpenSystemStore("MY") : CertStoreHandle::OpenMemoryStore();
      CertContext stored;
      std::vector<uint8_t> a = Cert("a");
      ASSERT_TRUE(
          store.AddEncodedCertificate(a.data(), a.size(), plat::kCertStoreAddAlways, &stored));
      std::u16string old = u"old";
      plat::KeyProvInfo info{u"c1", u"prov", 1, 0, 1};
      ASSERT_TRUE(stored.SetFriendlyName(&old));
      ASSERT_TRUE(stored.SetKeyProvInfo(&info));
      std::vector<uint8_t> b = Cert("b");
      // The second certificate makes position visible: a replacement that deleted and appended
      // would list b, a instead of a, b.
      ASSERT_TRUE(store.AddEncodedCertificate(b.data(), b.size(), plat::kCertStoreAddAlways));

      // Made from the same bytes but belonging to no store, so its friendly name is set on this
      // copy alone and cannot alter the stored one before the add.
      CertContext incoming = CertContext::FromEncoded(a);
      std::u16string fresh = u"new";
      incoming.SetFriendlyName(&fresh);
      CertContext added;
      EXPECT_EQ(store.AddCertificate(incoming, c.disposition, &added), c.ok);
      if (!c.ok) {
        EXPECT_EQ(plat::GetLastError(), err::kCryptEExists);
      }
      EXPECT_EQ(Cns(store), c.cns);
      CertContext first = store.Certificates().front();
      EXPECT_EQ(FriendlyName(first), c.friendly);
      plat::KeyProvInfo back;
      EXPECT_EQ(first.GetKeyProvInfo(&back), c.keepsProvInfo);
      if (c.ok) {
        // Every successful disposition hands back an element of this store, also when the existing
        // entry was used and nothing new was written.
        EXPECT_TRUE(added.store().SameStore(store));
      }
    }
  }
}

// Writes type 24 normally, then type 1 with the inhibit flag. The open store must show 1, while a
// second handle opened separately and a reopening after the connections are closed must both show
// 24.
TEST_F(CertStoreTest, PropertiesPersistUnlessInhibited) {
  std::vector<uint8_t> a = Cert("a");
  {
    CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
    CertContext stored;
    ASSERT_TRUE(my.AddEncodedCertificate(a.data(), a.size(), plat::kCertStoreAddAlways, &stored));
    plat::KeyProvInfo info{u"c1", u"Microsoft Enhanced RSA and AES Cryptographic Provider", 24, 0,
                           1};
    ASSERT_TRUE(stored.SetKeyProvInfo(&info));
    // Inhibited: this element (and its duplicates) only.
    plat::KeyProvInfo local = info;
    local.provName = u"Microsoft Enhanced Cryptographic Provider v1.0";
    local.provType = 1;
    ASSERT_TRUE(stored.SetKeyProvInfo(&local, plat::kCertSetPropertyInhibitPersistFlag));
    plat::KeyProvInfo seen;
    ASSERT_TRUE(my.Certificates().front().GetKeyProvInfo(&seen));  // same open store: same element
    EXPECT_EQ(seen.provType, 1u);
    // Opened after the inhibited change, so a value of 1 here would mean that the change had
    // reached storage.
    CertStoreHandle other = CertStoreHandle::OpenSystemStore("MY");
    ASSERT_TRUE(other.Certificates().front().GetKeyProvInfo(&seen));
    EXPECT_EQ(seen.provType, 24u);
  }
  plat::Database::CloseAllForTesting();
  CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
  plat::KeyProvInfo seen;
  ASSERT_TRUE(my.Certificates().front().GetKeyProvInfo(&seen));
  EXPECT_EQ(seen.containerName, u"c1");
  EXPECT_EQ(seen.provType, 24u);
}

TEST_F(CertStoreTest, DeleteRemovesTheEntryAndKeepsTheHandle) {
  CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
  for (const char* cn : {"a", "b", "c"}) {
    auto der = Cert(cn);
    ASSERT_TRUE(my.AddEncodedCertificate(der.data(), der.size(), plat::kCertStoreAddAlways));
  }
  // Listing order is a, b, c, so index 1 is b. Once b is gone, the same index gives c, which the
  // second half of the test uses.
  CertContext b = my.Certificates()[1];
  ASSERT_TRUE(plat::DeleteCertificateFromStore(b));
  // Deletion detaches the context but does not destroy it: the handle stays usable while its store
  // becomes invalid.
  EXPECT_TRUE(b.valid());
  EXPECT_FALSE(b.store().valid());
  EXPECT_EQ(Cns(my), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(plat::DeleteCertificateFromStore(b));  // belongs to no store now
  EXPECT_EQ(plat::GetLastError(), err::kEInvalidArg);

  // Another handle removed the entry first.
  CertContext c = my.Certificates()[1];
  CertStoreHandle other = CertStoreHandle::OpenSystemStore("MY");
  ASSERT_TRUE(plat::DeleteCertificateFromStore(other.Certificates()[1]));
  // This context still belongs to its open store, so the call gets as far as looking for the entry
  // and reports not found. The second delete of b fails earlier, with an invalid argument, because
  // b has no store. The failed call must still leave c out of the listing of my.
  EXPECT_FALSE(plat::DeleteCertificateFromStore(c));
  EXPECT_EQ(plat::GetLastError(), err::kCryptENotFound);
  EXPECT_EQ(Cns(my), (std::vector<std::string>{"a"}));
}

// A link in a memory store passes property changes through to the certificate it points at, and
// from there to storage. Deleting the link takes away only the link.
TEST_F(CertStoreTest, LinksShowTheOriginal) {
  CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
  auto der = Cert("a");
  CertContext original;
  ASSERT_TRUE(
      my.AddEncodedCertificate(der.data(), der.size(), plat::kCertStoreAddAlways, &original));
  CertStoreHandle mem = CertStoreHandle::OpenMemoryStore();
  CertContext link;
  ASSERT_TRUE(mem.AddCertificateLink(original, plat::kCertStoreAddAlways, &link));
  // A real copy beside the link: the memory store then counts 2, and 1 after the link is deleted,
  // which shows that deletion picks the link and not a certificate with equal bytes.
  ASSERT_TRUE(mem.AddCertificate(original, plat::kCertStoreAddAlways));
  EXPECT_TRUE(link.IsLink());
  EXPECT_EQ(link.encoded(), der);
  std::u16string name = u"via link";
  ASSERT_TRUE(link.SetFriendlyName(&name));
  EXPECT_EQ(FriendlyName(original), u"via link");
  EXPECT_EQ(FriendlyName(CertStoreHandle::OpenSystemStore("MY").Certificates().front()),
            u"via link");
  EXPECT_EQ(mem.Certificates().size(), 2u);
  ASSERT_TRUE(plat::DeleteCertificateFromStore(link));
  EXPECT_EQ(mem.Certificates().size(), 1u);
  EXPECT_EQ(my.Certificates().size(), 1u);  // the original stays
  // Links are refused by a system store, even for a certificate that is already in it.
  EXPECT_FALSE(my.AddCertificateLink(original, plat::kCertStoreAddAlways));
  EXPECT_EQ(plat::GetLastError(), err::kNotSupported);
}

// Contrasts the two close flags. The check flag reports that others still use the store and leaves
// it open for them; the force flag closes it under them, after which a kept context has its bytes
// but no store.
TEST_F(CertStoreTest, CloseFlags) {
  CertStoreHandle mem = CertStoreHandle::OpenMemoryStore();
  auto der = Cert("a");
  CertContext kept;
  ASSERT_TRUE(mem.AddEncodedCertificate(der.data(), der.size(), plat::kCertStoreAddAlways, &kept));
  CertStoreHandle dup = mem;
  EXPECT_FALSE(dup.Close(plat::kCertCloseStoreCheckFlag));  // `mem` and `kept` keep it open
  EXPECT_EQ(plat::GetLastError(), err::kCryptEPendingClose);
  EXPECT_TRUE(kept.store().valid());
  EXPECT_TRUE(mem.Close(plat::kCertCloseStoreForceFlag));
  EXPECT_TRUE(kept.valid());
  EXPECT_FALSE(kept.store().valid());
  EXPECT_EQ(kept.encoded(), der);
}

TEST_F(CertStoreTest, OpenFailures) {
  EXPECT_FALSE(CertStoreHandle::OpenSystemStore("").valid());
  EXPECT_EQ(plat::GetLastError(), err::kEInvalidArg);
  {
    // The forced failure applies to system stores for as long as this object lives. The memory
    // store opened in the same scope must still succeed.
    test::ScopedStoreOpenFailure denied(err::kAccessDenied);
    EXPECT_FALSE(CertStoreHandle::OpenSystemStore("MY").valid());
    EXPECT_EQ(plat::GetLastError(), err::kAccessDenied);
    EXPECT_TRUE(CertStoreHandle::OpenMemoryStore().valid());
  }
  // A data root that cannot be made.
  test::ScopedEnv home("FWCAPI_HOME", "/dev/null/nowhere");
  EXPECT_FALSE(CertStoreHandle::OpenSystemStore("MY").valid());
  EXPECT_NE(plat::GetLastError(), 0u);
}

TEST_F(CertStoreTest, ReadOnlyDataRootReadsButRefusesChanges) {
  auto der = Cert("a");
  ASSERT_TRUE(CertStoreHandle::OpenSystemStore("MY").AddEncodedCertificate(
      der.data(), der.size(), plat::kCertStoreAddAlways));
  // The add above went through a writable connection. It is closed before the read-only setting is
  // made, so the next open makes a new connection under that setting.
  plat::Database::CloseAllForTesting();
  test::ScopedEnv ro("FWCAPI_STORAGE_READONLY", "1");
  CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
  ASSERT_TRUE(my.valid());
  EXPECT_EQ(Cns(my), (std::vector<std::string>{"a"}));
  auto b = Cert("b");
  EXPECT_FALSE(my.AddEncodedCertificate(b.data(), b.size(), plat::kCertStoreAddAlways));
  EXPECT_EQ(plat::GetLastError(), err::kAccessDenied);
  // Runs while the setting is still in force, so a connection opened read-only does not outlive
  // it.
  plat::Database::CloseAllForTesting();
}

// Two children each add 25 certificates to the same store through their own connections. The
// parent opens the store only after both have ended, and expects 50 entries with each name exactly
// once.
TEST_F(CertStoreTest, TwoProcessesAddingAtOnceLoseNothing) {
  constexpr int kPerChild = 25;
  std::vector<std::vector<uint8_t>> certs[2];
  for (int child = 0; child < 2; ++child) {
    for (int i = 0; i < kPerChild; ++i) {
      // Names and serials are distinct across both children: child 0 uses serials 1 to 25, child 1
      // uses 26 to 50.
      certs[child].push_back(Cert("p" + std::to_string(child) + "-" + std::to_string(i),
                                  static_cast<uint8_t>(child * kPerChild + i + 1)));
    }
  }
  // No connection to this data root exists yet, so the children open their own.
  pid_t pids[2];
  for (int child = 0; child < 2; ++child) {
    pids[child] = fork();
    ASSERT_GE(pids[child], 0);
    if (pids[child] == 0) {
      CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
      int failures = my.valid() ? 0 : 1;
      for (const auto& der : certs[child]) {
        if (!my.AddEncodedCertificate(der.data(), der.size(), plat::kCertStoreAddAlways))
          ++failures;
      }
      // The child leaves by _exit so that it neither returns into the test runner nor runs the
      // parent's exit handlers and buffered output a second time. Its exit status is the only
      // report the parent gets.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> cns = Cns(CertStoreHandle::OpenSystemStore("MY"));
  EXPECT_EQ(cns.size(), 2u * kPerChild);
  for (int child = 0; child < 2; ++child) {
    for (int i = 0; i < kPerChild; ++i) {
      std::string cn = "p" + std::to_string(child) + "-" + std::to_string(i);
      EXPECT_EQ(std::count(cns.begin(), cns.end(), cn), 1) << cn;
    }
  }
}

// Adds batches to a store that already holds a, and checks the result both in the open store and,
// for a system store, after reopening. The failing batches put the acceptable certificate b first,
// so a system store that kept partial work would list it.
TEST_F(CertStoreTest, SeveralCertificatesAreAddedTogetherOrNotAtAll) {
  const std::vector<uint8_t> a = Cert("a", 1), b = Cert("b", 2), c = Cert("c", 3);
  // A complete DER SEQUENCE holding one INTEGER: well formed as DER, yet no certificate.
  const std::vector<uint8_t> junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> batch;
    uint32_t disposition;
    bool ok;
    std::vector<std::string> after;  // the store's CNs afterwards
  };
  // In the replace case a keeps index 0 although it comes second in the batch, and b is appended,
  // giving a, b. With b twice, add-always gives a, b, b, while replace lets the second b take the
  // place of the first, giving a, b.
  const Case cases[] = {
      {"fresh batch", {b, c}, plat::kCertStoreAddNew, true, {"a", "b", "c"}},
      {"one present under add-new", {b, a}, plat::kCertStoreAddNew, false, {"a"}},
      {"one undecodable", {b, junk}, plat::kCertStoreAddAlways, false, {"a"}},
      {"replace keeps the place", {b, a}, plat::kCertStoreAddReplaceExisting, true, {"a", "b"}},
      {"the same twice", {b, b}, plat::kCertStoreAddAlways, true, {"a", "b", "b"}},
      {"the second replaces the first",
       {b, b},
       plat::kCertStoreAddReplaceExisting,
       true,
       {"a", "b"}},
  };
  for (bool persistent : {true, false}) {
    for (const Case& t : cases) {
      SCOPED_TRACE(std::string(t.what) + (persistent ? " system" : " memory"));
      test::TempDir root;
      test::ScopedEnv env("FWCAPI_HOME", root.str().c_str());
      {
        CertStoreHandle store = persistent ? CertStoreHandle::OpenSystemStore("MY")
                                           : CertStoreHandle::OpenMemoryStore();
        ASSERT_TRUE(store.AddEncodedCertificate(a.data(), a.size(), plat::kCertStoreAddNew));
        // The spans only view the vectors inside the case table, which must outlive the call.
        std::vector<std::span<const uint8_t>> spans(t.batch.begin(), t.batch.end());
        std::vector<CertContext> added;
        EXPECT_EQ(store.AddEncodedCertificates(spans, t.disposition, &added), t.ok);
        if (t.ok) {
          ASSERT_EQ(added.size(), t.batch.size());
          for (size_t i = 0; i < added.size(); ++i) {
            EXPECT_EQ(added[i].encoded(), t.batch[i]);
            // A copy that a later one of the batch replaced left the store.
            const bool replaced = t.disposition == plat::kCertStoreAddReplaceExisting &&
                                  std::find(t.batch.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                            t.batch.end(), t.batch[i]) != t.batch.end();
            // For the batch b, b under replace, entry 0 finds an equal one after it and so must
            // have left the store; entry 1 has nothing after it and must still belong to it. Under
            // add-always both stay.
            EXPECT_EQ(added[i].store().SameStore(store), !replaced);
          }
        }
        // A memory store stops at the first failure; a system store adds nothing.
        if (persistent || t.ok) {
          EXPECT_EQ(Cns(store), t.after);
        }
      }
      if (persistent) {
        plat::Database::CloseAllForTesting();  // what another process reads
        EXPECT_EQ(Cns(CertStoreHandle::OpenSystemStore("MY")), t.after);
        // Closes the connection made for the check before the temporary data root is removed and
        // the next case moves to another.
        plat::Database::CloseAllForTesting();
      }
    }
  }
}

// Stores x twice under different friendly names, so a match can be traced to one copy. The batch
// has two entries, so a store of two rows is not larger than it, and adding z makes three rows,
// which is.
TEST_F(CertStoreTest, ABatchFindsTheFirstCopyWhateverTheStoresSize) {
  // A batch finds what is there by one read of a small store's thumbprints
  // or by a lookup each in a larger one: the same answers either way.
  const std::vector<uint8_t> x = Cert("x", 1), y = Cert("y", 2), z = Cert("z", 3);
  for (bool larger : {false, true}) {
    SCOPED_TRACE(larger ? "more rows than the batch" : "no more rows than the batch");
    test::TempDir root;
    test::ScopedEnv env("FWCAPI_HOME", root.str().c_str());
    CertStoreHandle store = CertStoreHandle::OpenSystemStore("MY");
    const std::u16string first = u"first", second = u"second";
    CertContext one, two;
    ASSERT_TRUE(store.AddEncodedCertificate(x.data(), x.size(), plat::kCertStoreAddAlways, &one));
    ASSERT_TRUE(store.AddEncodedCertificate(x.data(), x.size(), plat::kCertStoreAddAlways, &two));
    ASSERT_TRUE(one.SetFriendlyName(&first));
    ASSERT_TRUE(two.SetFriendlyName(&second));
    if (larger) {
      ASSERT_TRUE(store.AddEncodedCertificate(z.data(), z.size(), plat::kCertStoreAddNew));
    }
    const std::vector<std::string> before = Cns(store);

    // The new certificate y precedes the clashing x, so an unchanged listing proves that y was not
    // kept either.
    EXPECT_FALSE(store.AddEncodedCertificates({y, x}, plat::kCertStoreAddNew));
    EXPECT_EQ(plat::GetLastError(), err::kCryptEExists);
    EXPECT_EQ(Cns(store), before);
    // The first copy takes the new one's place (with its properties: none).
    ASSERT_TRUE(store.AddEncodedCertificates({y, x}, plat::kCertStoreAddReplaceExisting));
    std::vector<std::string> after = before;
    // Only y adds a name, since x replaces a row in place: x, x becomes x, x, y, and x, x, z
    // becomes x, x, z, y.
    after.push_back("y");
    plat::Database::CloseAllForTesting();  // what another process reads
    CertStoreHandle again = CertStoreHandle::OpenSystemStore("MY");
    EXPECT_EQ(Cns(again), after);
    const std::vector<CertContext> listed = again.Certificates();
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(FriendlyName(listed[0]), u"<none>");
    EXPECT_EQ(FriendlyName(listed[1]), u"second");
    again.Close();
    plat::Database::CloseAllForTesting();
  }
}

// Replace(der, from, to) is `der` with the first occurrence of `from`
// replaced by `to` (of the same length, so that every length stays right).
std::vector<uint8_t> Replace(std::vector<uint8_t> der, const std::vector<uint8_t>& from,
                             const std::vector<uint8_t>& to) {
  // When the pattern is missing the test fails and the bytes come back unchanged, so a case cannot
  // quietly run on an unaltered certificate.
  auto at = std::search(der.begin(), der.end(), from.begin(), from.end());
  EXPECT_NE(at, der.end());
  if (at != der.end()) std::copy(to.begin(), to.end(), at);
  return der;
}

// Decodes each input directly first, then adds it singly and as a batch of one to both kinds of
// store. Success and last error must equal the decoder's, and accepted certificates must show the
// same fields and hash.
TEST_F(CertStoreTest, AddingTakesAndRefusesExactlyWhatTheDecoderDoes) {
  // An add reads a certificate's fields only when one is asked for, but
  // takes or refuses it with the decoder's own answer.
  test::CertTemplate tmpl;
  tmpl.subject = test::Name("C=TW, O=Bank, CN=Wang");
  // Gives the certificate a key usage extension, whose type identifier one of the cases below
  // looks for and damages.
  tmpl.keyUsage = test::KeyUsageByte(0x80);
  const std::vector<uint8_t> good = test::MakeCert(tmpl);
  // The bytes given carry their own tag and length, as in 0C 02 C3 28: a two-byte UTF8String in
  // which C3 calls for a continuation byte that 28 is not.
  auto withSubjectValue = [&](std::vector<uint8_t> raw) {
    test::CertTemplate t = tmpl;
    t.subject = {{{"CN", "", test::kUtf8, std::move(raw)}}};
    return test::MakeCert(t);
  };
  const std::vector<uint8_t> sha256Rsa = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                          0xF7, 0x0D, 0x01, 0x01, 0x0B};
  // Only the last byte differs, 0B against 8B. The high bit says that another byte of the arc
  // follows, but the identifier's length ends there.
  const std::vector<uint8_t> badArc = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                       0xF7, 0x0D, 0x01, 0x01, 0x8B};
  struct Case {
    const char* what;
    std::vector<uint8_t> der;
  };
  const Case cases[] = {
      {"a certificate", good},
      {"with bytes after it",
       [&] {
         std::vector<uint8_t> d = good;
         d.insert(d.end(), {0x05, 0x00});
         return d;
       }()},
      {"a signature algorithm that ends inside an arc", Replace(good, sha256Rsa, badArc)},
      {"a name type that ends inside an arc",
       Replace(good, {0x06, 0x03, 0x55, 0x04, 0x03}, {0x06, 0x03, 0x55, 0x04, 0x83})},
      {"an extension type that ends inside an arc",
       Replace(good, {0x06, 0x03, 0x55, 0x1D, 0x0F}, {0x06, 0x03, 0x55, 0x1D, 0x8F})},
      {"a time that is no time", Replace(good, {'Z'}, {'X'})},
      {"a malformed UTF8String", withSubjectValue({0x0C, 0x02, 0xC3, 0x28})},
      {"a BMPString of an odd length", withSubjectValue({0x1E, 0x03, 0x00, 0x41, 0x00})},
      {"a T61String of any bytes", withSubjectValue({0x14, 0x02, 0xC3, 0x28})},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 40)},
      {"not a certificate", {0x30, 0x03, 0x02, 0x01, 0x01}},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The error is cleared before each operation, so the codes compared are those of that
    // operation and not left over from an earlier one.
    plat::SetLastError(0);
    const CertContext decoded = CertContext::FromEncoded(c.der);
    const uint32_t decodeError = plat::GetLastError();
    refused += decoded.valid() ? 0 : 1;
    for (bool persistent : {true, false}) {
      SCOPED_TRACE(persistent ? "system" : "memory");
      test::TempDir root;
      test::ScopedEnv env("FWCAPI_HOME", root.str().c_str());
      CertStoreHandle store =
          persistent ? CertStoreHandle::OpenSystemStore("MY") : CertStoreHandle::OpenMemoryStore();
      plat::SetLastError(0);
      CertContext one;
      EXPECT_EQ(
          store.AddEncodedCertificate(c.der.data(), c.der.size(), plat::kCertStoreAddAlways, &one),
          decoded.valid());
      EXPECT_EQ(plat::GetLastError(), decodeError);
      std::vector<CertContext> added;
      plat::SetLastError(0);
      // Add-always lets an accepted certificate go in a second time beside the copy from the
      // single add.
      EXPECT_EQ(store.AddEncodedCertificates({c.der}, plat::kCertStoreAddAlways, &added),
                decoded.valid());
      EXPECT_EQ(plat::GetLastError(), decodeError);
      if (!decoded.valid()) continue;
      ASSERT_EQ(added.size(), 1u);
      for (const CertContext& stored : {one, added[0]}) {
        EXPECT_EQ(stored.encoded(), decoded.encoded());
        EXPECT_EQ(stored.NameString(false, plat::kCertX500NameStr),
                  decoded.NameString(false, plat::kCertX500NameStr));
        EXPECT_EQ(stored.info().serialNumber, decoded.info().serialNumber);
        EXPECT_EQ(stored.info().notAfter.ticks, decoded.info().notAfter.ticks);
        EXPECT_EQ(stored.info().extensions.size(), decoded.info().extensions.size());
        std::array<uint8_t, 20> a{}, b{};
        ASSERT_TRUE(stored.GetSha1Hash(&a));
        ASSERT_TRUE(decoded.GetSha1Hash(&b));
        EXPECT_EQ(a, b);
      }
    }
  }
  // The table has eleven rows, so three are accepted. A fixed count keeps the comparison from
  // passing when decoder and stores both become too lenient or too strict together.
  EXPECT_EQ(refused, 8);  // the table's refusals are refusals of the decoder too
}

// The parent lists repeatedly while two children add pairs. Each listing must begin with the
// elements of the one before, in the same order, so new certificates may only appear at the end.
TEST_F(CertStoreTest, ListingWhileTwoProcessesAddSeesEveryCertificateOnce) {
  constexpr int kPerChild = 40;
  // The children start before this process opens the database (a connection
  // must not cross a fork) and wait until the parent has listed once.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pids[2];
  for (int child = 0; child < 2; ++child) {
    std::vector<std::vector<uint8_t>> mine;
    for (int i = 0; i < kPerChild; ++i) {
      // Serials run from 2 to 81 over both children, which leaves 1 for the parent's own
      // certificate.
      mine.push_back(Cert("q" + std::to_string(child) + "-" + std::to_string(i),
                          static_cast<uint8_t>(child * kPerChild + i + 2)));
    }
    pids[child] = fork();
    ASSERT_GE(pids[child], 0);
    if (pids[child] == 0) {
      char byte = 0;
      if (read(go[0], &byte, 1) != 1) _exit(2);
      CertStoreHandle store = CertStoreHandle::OpenSystemStore("MY");
      int failures = store.valid() ? 0 : 1;
      // Steps by two and reads i + 1, so the number per child must be even; 40 gives 20 pairs.
      for (size_t i = 0; i < mine.size(); i += 2) {
        // Pairs through the batch call, interleaved with the other child.
        std::vector<std::span<const uint8_t>> pair = {mine[i], mine[i + 1]};
        if (!store.AddEncodedCertificates(pair, plat::kCertStoreAddNew)) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
  ASSERT_TRUE(my.valid());
  ASSERT_TRUE(
      my.AddEncodedCertificate(Cert("first").data(), Cert("first").size(), plat::kCertStoreAddNew));
  const std::vector<CertContext> before = my.Certificates();
  // One byte for each child, and each reads exactly one, so neither can take the other's signal.
  // The children hold their own copies of the read end, so the parent may close its descriptors at
  // once.
  ASSERT_EQ(write(go[1], "gg", 2), 2);
  close(go[0]);
  close(go[1]);
  // Meanwhile the parent lists: no listing shows a certificate twice, none
  // loses one an earlier listing showed, and a certificate already seen stays
  // the same element.
  std::vector<CertContext> last = before;
  int running = 2;
  while (running > 0) {
    std::vector<CertContext> now = my.Certificates();
    std::set<std::string> distinct;
    for (const CertContext& c : now) distinct.insert(c.NameAttrString(plat::kOidCommonName, false));
    EXPECT_EQ(distinct.size(), now.size());
    // Stops the test before the loop below could index past a shorter listing.
    ASSERT_GE(now.size(), last.size());
    for (size_t i = 0; i < last.size(); ++i) EXPECT_TRUE(now[i].SameElement(last[i]));
    last = now;
    for (pid_t& pid : pids) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child still runs, so the parent goes on listing.
      // A finished child's entry is set to 0 and skipped from then on, because waitpid takes 0 to
      // mean any child of the process group.
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
        --running;
      }
    }
  }
  std::vector<std::string> cns = Cns(my);
  // The parent's one certificate plus 40 from each child makes 81.
  EXPECT_EQ(cns.size(), 1u + 2 * kPerChild);
  std::set<std::string> unique(cns.begin(), cns.end());
  EXPECT_EQ(unique.size(), cns.size());
}

// The prompt records every name it is asked about and returns the current value of answer, which
// it captures by reference, so changing the variable between adds changes the reply.
TEST_F(CertStoreTest, NewRootsWaitForTheThreadsPromptAndOtherStoresDoNot) {
  const std::vector<uint8_t> a = Cert("a", 1), b = Cert("b", 2), c = Cert("c", 3);
  std::vector<std::string> asked;
  bool answer = false;
  CertStoreHandle root = CertStoreHandle::OpenSystemStore("root");
  {
    plat::ScopedRootStorePrompt prompt([&](const CertContext& cert) {
      asked.push_back(cert.NameAttrString(plat::kOidCommonName, false));
      return answer;
    });
    EXPECT_FALSE(root.AddEncodedCertificate(a.data(), a.size(), plat::kCertStoreAddNew));
    EXPECT_EQ(plat::GetLastError(), err::kCancelled);
    EXPECT_TRUE(Cns(root).empty());
    // Other stores never ask.
    CertStoreHandle ca = CertStoreHandle::OpenSystemStore("CA");
    EXPECT_TRUE(ca.AddEncodedCertificate(a.data(), a.size(), plat::kCertStoreAddNew));
    answer = true;
    EXPECT_TRUE(root.AddEncodedCertificate(a.data(), a.size(),
                                           plat::kCertStoreAddReplaceExistingInheritProperties));
    // A certificate already there is not asked about again.
    EXPECT_TRUE(root.AddEncodedCertificate(a.data(), a.size(),
                                           plat::kCertStoreAddReplaceExistingInheritProperties));
    answer = false;
    // Refusing b ends the batch: c is not asked about here, and neither is stored.
    EXPECT_FALSE(root.AddEncodedCertificates(
        {std::span<const uint8_t>(b), std::span<const uint8_t>(c)}, plat::kCertStoreAddNew));
    {
      // The inner prompt takes over for its scope, so this add of b is not recorded. When it ends
      // the outer one is back in force, as the refusal of c shows.
      plat::ScopedRootStorePrompt inner([](const CertContext&) { return true; });
      EXPECT_TRUE(root.AddEncodedCertificate(b.data(), b.size(), plat::kCertStoreAddNew));
    }
    EXPECT_FALSE(root.AddEncodedCertificate(c.data(), c.size(), plat::kCertStoreAddNew));
  }
  // The entries are a refused, a accepted, b refused in the batch and c refused after the inner
  // scope.
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "a", "b", "c"}));
  // Without a prompt (an administrator's own tool) the add goes ahead.
  EXPECT_TRUE(root.AddEncodedCertificate(c.data(), c.size(), plat::kCertStoreAddNew));
  EXPECT_EQ(Cns(root), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// A store's rows are taken as their bytes and stored thumbprints; the
// fields are decoded when first asked for. A row whose bytes were damaged
// behind the store's back is skipped when it is not one whole DER value, and
// shows empty fields when it is one but not a certificate; the rows around it
// are listed as they were.
TEST_F(CertStoreTest, ARowDamagedBehindTheStoresBackSpoilsOnlyItself) {
  const std::vector<uint8_t> a = Cert("a", 1), b = Cert("b", 2), c = Cert("c", 3);
  {
    CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
    for (const auto* der : {&a, &b, &c}) {
      ASSERT_TRUE(my.AddEncodedCertificate(der->data(), der->size(), plat::kCertStoreAddAlways));
    }
  }
  // Each round overwrites the same row. The last one puts the sound bytes back and expects all
  // three names, which shows that the earlier damage reached nothing else.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> cns;
  } cases[] = {
      {"not DER", {0xFF, 0x00, 0x01}, {"a", "c"}},
      {"cut short", std::vector<uint8_t>(b.begin(), b.begin() + 40), {"a", "c"}},
      {"a SEQUENCE that is no certificate", {0x30, 0x03, 0x02, 0x01, 0x05}, {"a", "", "c"}},
      {"sound", b, {"a", "b", "c"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    plat::Database* db = plat::Database::ForDataRoot();
    // Row 2 is b, the second certificate added to a new database. The update goes straight to the
    // table, so the store's own add checks never see these bytes.
    ASSERT_EQ(db->Exec("UPDATE cert_store_certs SET encoded = ? WHERE id = 2", {k.bytes}), 0u);
    // Drops the connection so that the store opened next reads the altered row afresh. The
    // database pointer is fetched again in every round for the same reason.
    plat::Database::CloseAllForTesting();
    CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
    EXPECT_EQ(Cns(my), k.cns);
    // The thumbprint is the stored one, whatever the bytes became.
    std::array<uint8_t, 20> stored{}, computed{};
    ASSERT_FALSE(my.Certificates().empty());
    // The last entry is c in every case, whether or not the damaged row is listed, so its stored
    // hash can be compared with one computed from the original bytes.
    ASSERT_TRUE(my.Certificates().back().GetSha1Hash(&stored));
    ASSERT_TRUE(CertContext::FromEncoded(c).GetSha1Hash(&computed));
    EXPECT_EQ(stored, computed);
    plat::Database::CloseAllForTesting();
  }
}

}  // namespace
}  // namespace fw
