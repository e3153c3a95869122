// Chains: issuers from the stores, trust from "ROOT", the error bits.
#include "platform/cert/cert_chain.h"

#include <gtest/gtest.h>

#include "support/cert_factory.h"
#include "support/test_env.h"

namespace fw {
namespace {

using plat::CertContext;
using plat::CertStoreHandle;

// Builds a root, an intermediate and a leaf for each test and checks which chain
// GetCertificateChain assembles and which error bits it sets. The constructor works from the top
// down, because each certificate is signed with the key of the one above it. The fixture puts
// nothing into a store, so each test decides what can be found and what is trusted. A true return
// only means that a chain was built; its defects are in errorStatus, which has to be checked
// separately.
class CertChainTest : public test::DataRootTest {
 protected:
  CertChainTest() {
    rootCert_ = Make("CN=Root", nullptr, rootKey_.get(), true);
    root_ = {rootKey_.get(), rootCert_};
    midCert_ = Make("CN=Intermediate", &root_, midKey_.get(), true);
    mid_ = {midKey_.get(), midCert_};
    leaf_ = CertContext::FromEncoded(Make("CN=Leaf", &mid_, nullptr, false));
  }

  static std::vector<uint8_t> Make(const std::string& cn, const test::Issuer* by, EVP_PKEY* key,
                                   bool ca, int64_t notAfter = 0) {
    test::CertTemplate tmpl;
    tmpl.subject = test::Name(cn);
    tmpl.issuedBy = by;
    tmpl.key = key;
    tmpl.ca = ca;
    // 0x06 combines keyCertSign (0x04) and cRLSign (0x02), the usages of a certificate that signs
    // others. The leaf gets no key usage from here.
    if (ca) tmpl.keyUsage = test::KeyUsageByte(0x06);
    tmpl.notAfter = notAfter;
    return test::MakeCert(tmpl);
  }

  // ASSERT_TRUE returns from this helper only; the calling test is marked failed but carries on
  // after the call.
  static void Add(const char* store, const std::vector<uint8_t>& der) {
    ASSERT_TRUE(CertStoreHandle::OpenSystemStore(store).AddEncodedCertificate(
        der.data(), der.size(), plat::kCertStoreAddAlways));
  }

  static std::vector<std::string> Names(const plat::CertChain& chain) {
    std::vector<std::string> out;
    for (const auto& c : chain.elements) out.push_back(c.NameAttrString("2.5.4.3", false));
    return out;
  }

  // The keys are initialised before the constructor body uses them. The issuers are given raw
  // pointers to them, and being declared later they are destroyed before the keys.
  test::PkeyPtr rootKey_ = test::NewRsaKey(1024);
  test::PkeyPtr midKey_ = test::NewRsaKey(1024);
  std::vector<uint8_t> rootCert_, midCert_;
  test::Issuer root_, mid_;
  CertContext leaf_;
};

TEST_F(CertChainTest, TrustedChainThroughTheStores) {
  Add("ROOT", rootCert_);
  Add("CA", midCert_);
  plat::CertChain chain;
  ASSERT_TRUE(plat::GetCertificateChain(leaf_, nullptr, CertStoreHandle(), &chain));
  EXPECT_EQ(Names(chain), (std::vector<std::string>{"Leaf", "Intermediate", "Root"}));
  EXPECT_EQ(chain.errorStatus, plat::kCertTrustNoError);
}

TEST_F(CertChainTest, ErrorBits) {
  plat::CertChain chain;
  // Nothing known: a partial chain.
  ASSERT_TRUE(plat::GetCertificateChain(leaf_, nullptr, CertStoreHandle(), &chain));
  // An issuer that cannot be found does not make the call fail; the chain simply stops at the
  // leaf.
  EXPECT_EQ(Names(chain), std::vector<std::string>{"Leaf"});
  EXPECT_EQ(chain.errorStatus, plat::kCertTrustIsPartialChain);

  // The whole chain in the additional store, root not trusted.
  CertStoreHandle extra = CertStoreHandle::OpenMemoryStore();
  extra.AddEncodedCertificate(midCert_.data(), midCert_.size(), plat::kCertStoreAddAlways);
  extra.AddEncodedCertificate(rootCert_.data(), rootCert_.size(), plat::kCertStoreAddAlways);
  ASSERT_TRUE(plat::GetCertificateChain(leaf_, nullptr, extra, &chain));
  // `chain` still held the leaf from the call before, so three elements and not four show that the
  // result is replaced, not appended to.
  EXPECT_EQ(chain.elements.size(), 3u);
  EXPECT_EQ(chain.errorStatus, plat::kCertTrustIsUntrustedRoot);

  // Trusted, but checked at a time after the leaf's end.
  Add("ROOT", rootCert_);
  // The root is trusted by now, which leaves the date as the only defect and allows an exact
  // comparison.
  plat::FileTime late = plat::FileTimeFromUnixSeconds(test::UnixTime(2045, 1, 1));
  ASSERT_TRUE(plat::GetCertificateChain(leaf_, &late, extra, &chain));
  EXPECT_EQ(chain.errorStatus, plat::kCertTrustIsNotTimeValid);

  // An issuer of the right name but another key.
  test::PkeyPtr other = test::NewRsaKey(1024);
  CertStoreHandle impostor = CertStoreHandle::OpenMemoryStore();
  // The real root signs this certificate, but it carries another key, so the leaf's signature,
  // made with midKey_, does not verify against it.
  std::vector<uint8_t> fake = Make("CN=Intermediate", &root_, other.get(), true);
  impostor.AddEncodedCertificate(fake.data(), fake.size(), plat::kCertStoreAddAlways);
  ASSERT_TRUE(plat::GetCertificateChain(leaf_, nullptr, impostor, &chain));
  EXPECT_TRUE(chain.errorStatus & plat::kCertTrustIsNotSignatureValid);
  // The issuer is still accepted into the chain by its name, and the search goes on to the root in
  // "ROOT", as `impostor` holds no root.
  EXPECT_EQ(Names(chain), (std::vector<std::string>{"Leaf", "Intermediate", "Root"}));

  EXPECT_FALSE(plat::GetCertificateChain(CertContext(), nullptr, extra, &chain));
}

TEST_F(CertChainTest, LeafOutlivingItsIssuerIsNotTimeNested) {
  Add("ROOT", rootCert_);
  Add("CA", midCert_);
  test::CertTemplate tmpl;
  tmpl.subject = test::Name("CN=Long");
  tmpl.issuedBy = &mid_;
  // The leaf now ends after the intermediate that issued it. Trust, signatures and the present
  // date are all in order, so this bit stands alone.
  tmpl.notAfter = test::UnixTime(2045, 1, 1);
  CertContext longLeaf = CertContext::FromEncoded(test::MakeCert(tmpl));
  plat::CertChain chain;
  ASSERT_TRUE(plat::GetCertificateChain(longLeaf, nullptr, CertStoreHandle(), &chain));
  EXPECT_EQ(chain.errorStatus, plat::kCertTrustIsNotTimeNested);
}

}  // namespace
}  // namespace fw
