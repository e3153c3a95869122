// The personal store listing: GetIECertCount, the GetIECert* readers and
// DeleteIECert.
#include <gtest/gtest.h>

#include "engine/capi_engine.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/host/host.h"
#include "support/bstr_text.h"
#include "support/cert_factory.h"
#include "support/test_env.h"
#include "support/test_switches.h"

namespace fw {
namespace {

using plat::Bstr;

using test::U;

// Each test fills the "MY" store through the platform layer and then looks at it through a
// CapiEngine. The engine's answers come from a snapshot that GetIECertCount takes, so a test has
// to count before it reads or deletes by index.
class StoreListingTest : public test::DataRootTest {
 protected:
  // A derived destructor runs before its base's, so the databases are closed before the base class
  // is torn down.
  ~StoreListingTest() override { plat::Database::CloseAllForTesting(); }

  // Returns the encoded certificate so that a test can add the very same bytes again. The serial
  // starts with 00 because 80 has its top bit set and would otherwise make the INTEGER negative;
  // serial 2 is listed as "008002".
  std::vector<uint8_t> AddToMy(const std::string& cn, uint8_t serial) {
    test::CertTemplate tmpl;
    tmpl.subject = test::Name("C=TW, CN=" + cn);
    tmpl.issuer = test::Name("CN=Root CA");
    tmpl.serial = {0x00, 0x80, serial};
    // 16:00 on 30 June is midnight on 1 July eight hours further east, so a listing that forgets
    // the local time zone shows the wrong day as well as the wrong hour.
    tmpl.notBefore = test::UnixTime(2024, 6, 30, 16, 0, 0);
    tmpl.notAfter = test::UnixTime(2026, 6, 30, 16, 0, 0);
    std::vector<uint8_t> der = test::MakeCert(tmpl);
    plat::CertStoreHandle my = plat::CertStoreHandle::OpenSystemStore("MY");
    EXPECT_TRUE(my.AddEncodedCertificate(der.data(), der.size(), plat::kCertStoreAddAlways));
    return der;
  }
};

TEST_F(StoreListingTest, ReadersDescribeTheSnapshot) {
  // POSIX TZ offsets count westwards, so "TPE-8" means eight hours ahead of UTC.
  test::ScopedEnv tz("TZ", "TPE-8");
  AddToMy("Wang", 1);
  AddToMy("Lee", 2);
  CapiEngine e;
  // A value planted beforehand shows that a successful count leaves the platform's code alone.
  e.state().error.capiErrorCode = 5;
  EXPECT_EQ(e.GetIECertCount(), 2);
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_EQ(e.GetCapiErrorCode(), 5);
  EXPECT_EQ(U(e.GetIECertSubject(2)), "C=TW, CN=Lee");
  EXPECT_EQ(U(e.GetIECertCommonName(1)), "Wang");
  EXPECT_EQ(U(e.GetIECertIssuer(1)), "CN=Root CA");
  EXPECT_EQ(U(e.GetIECertSerial(2)), "008002");
  EXPECT_EQ(U(e.GetIECertNotBefore(1)), "20240701000000");
  EXPECT_EQ(U(e.GetIECertNotAfter(1)), "20260701000000");
  EXPECT_EQ(U(e.GetIECertFinger(1)).size(), 40u);
  EXPECT_NE(U(e.GetIECertFinger(1)), U(e.GetIECertFinger(2)));

  // Out of range: empty, error pair untouched.
  e.state().error.errorCode = 123;
  // With two certificates the valid indexes are 1 and 2, so these are the one just below, the one
  // just above and a negative one.
  for (int32_t i : {0, 3, -1}) {
    EXPECT_EQ(U(e.GetIECertSerial(i)), "") << i;
    EXPECT_EQ(U(e.GetIECertSubject(i)), "") << i;
  }
  EXPECT_EQ(e.GetErrorCode(), 123);

  // The snapshot does not follow the store until counted again.
  AddToMy("Chen", 3);
  EXPECT_EQ(U(e.GetIECertSubject(3)), "");
  EXPECT_EQ(e.GetIECertCount(), 3);
  EXPECT_EQ(U(e.GetIECertCommonName(3)), "Chen");
}

TEST_F(StoreListingTest, DeleteRemovesTheEntryAndEmptiesTheSnapshot) {
  AddToMy("a", 1);
  AddToMy("b", 2);
  AddToMy("c", 3);
  CapiEngine e;
  EXPECT_EQ(e.DeleteIECert(1), 5010);  // no snapshot yet
  ASSERT_EQ(e.GetIECertCount(), 3);
  e.state().error.capiErrorCode = 44;
  // Success empties the snapshot, because the remaining indexes would no longer match the store.
  // That is why deleting index 1 right afterwards gives 5010 although "a" is still stored, and why
  // the test counts again to find "c" moved from 3 to 2.
  EXPECT_EQ(e.DeleteIECert(2), 0);
  EXPECT_EQ(e.GetErrorCode(), 0);
  EXPECT_EQ(e.GetCapiErrorCode(), 44);
  EXPECT_EQ(U(e.GetIECertSerial(1)), "");  // every index is out of range now
  EXPECT_EQ(e.DeleteIECert(1), 5010);
  EXPECT_EQ(e.GetIECertCount(), 2);
  EXPECT_EQ(U(e.GetIECertCommonName(1)), "a");
  EXPECT_EQ(U(e.GetIECertCommonName(2)), "c");
  EXPECT_EQ(e.DeleteIECert(0), 5010);
  EXPECT_EQ(e.DeleteIECert(3), 5010);
}

TEST_F(StoreListingTest, CertificateRemovedByAnotherProgramGives5010AndKeepsTheSnapshot) {
  AddToMy("a", 1);
  CapiEngine e;
  ASSERT_EQ(e.GetIECertCount(), 1);
  // The removal goes through a separate store handle, so the engine's snapshot still lists a
  // certificate that the store has lost.
  plat::CertStoreHandle other = plat::CertStoreHandle::OpenSystemStore("MY");
  ASSERT_TRUE(plat::DeleteCertificateFromStore(other.Certificates().front()));
  EXPECT_EQ(e.DeleteIECert(1), 5010);
  EXPECT_EQ(U(e.GetIECertCommonName(1)), "a");
}

TEST_F(StoreListingTest, DeleteTakesTheFirstCopyOfTheSameBytes) {
  std::vector<uint8_t> der = AddToMy("twice", 1);
  plat::CertStoreHandle my = plat::CertStoreHandle::OpenSystemStore("MY");
  ASSERT_TRUE(my.AddEncodedCertificate(der.data(), der.size(), plat::kCertStoreAddAlways));
  CapiEngine e;
  ASSERT_EQ(e.GetIECertCount(), 2);
  // Both entries hold identical bytes, so the check is on how many are left: one delete takes one
  // copy, not both.
  EXPECT_EQ(e.DeleteIECert(2), 0);
  EXPECT_EQ(e.GetIECertCount(), 1);
}

TEST_F(StoreListingTest, ProtectedMode) {
  AddToMy("a", 1);
  test::ScopedProtectedMode protectedMode(true);
  CapiEngine e;
  EXPECT_EQ(e.GetIECertCount(), 0);
  EXPECT_EQ(e.GetErrorCode(), 1500);
  // Cleared so that the next 1500 must come from the reader itself. Unlike an index out of range,
  // protected mode does set the error.
  e.state().error.errorCode = 0;
  EXPECT_EQ(U(e.GetIECertSubject(1)), "");
  EXPECT_EQ(e.GetErrorCode(), 1500);
  EXPECT_EQ(e.DeleteIECert(1), 1500);
  // Looks at the store directly, since the engine would report zero here whether or not the
  // certificate survived.
  EXPECT_EQ(plat::CertStoreHandle::OpenSystemStore("MY").Certificates().size(), 1u);
}

TEST_F(StoreListingTest, AStoreThatCannotBeOpenedIsReportedNotEmpty) {
  AddToMy("a", 1);
  CapiEngine e;
  ASSERT_EQ(e.GetIECertCount(), 1);
  {
    test::ScopedStoreOpenFailure denied(plat::err::kAccessDenied);
    e.state().error.errorCode = 77;
    EXPECT_EQ(e.GetIECertCount(), 0);
    EXPECT_EQ(e.GetErrorCode(), 5201);
    EXPECT_EQ(e.GetCapiErrorCode(), 5);
    // Cleared so that the 5 expected after the failed delete below cannot be left over from this
    // count.
    e.state().error.capiErrorCode = 0;
    EXPECT_EQ(U(e.GetIECertSubject(1)), "");  // the old snapshot is gone
  }
  // The failed count emptied the snapshot. Without a fresh one, index 1 would be out of range and
  // the delete would give 5010 without reaching the store.
  ASSERT_EQ(e.GetIECertCount(), 1);
  {
    // The platform's reason goes with 5010: not a bare "not found".
    test::ScopedStoreOpenFailure denied(plat::err::kAccessDenied);
    EXPECT_EQ(e.DeleteIECert(1), 5010);
    EXPECT_EQ(e.GetCapiErrorCode(), 5);
  }
  // A data root that may only be read: the certificate stays, and the
  // platform says why.
  ASSERT_EQ(e.GetIECertCount(), 1);
  // Closed so that the delete has to open its database again with the variable set; the same call
  // at the end of the block keeps that read-only state from reaching later code.
  plat::Database::CloseAllForTesting();
  {
    test::ScopedEnv ro("FWCAPI_STORAGE_READONLY", "1");
    EXPECT_EQ(e.DeleteIECert(1), 5010);
    EXPECT_EQ(e.GetCapiErrorCode(), 5);
    EXPECT_EQ(e.GetIECertCount(), 1);
    plat::Database::CloseAllForTesting();
  }
}

}  // namespace
}  // namespace fw
