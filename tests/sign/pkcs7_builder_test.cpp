// The PKCS #7 builder: every combination of digest, attributes, detached
// content and certificates gives a message OpenSSL verifies over the right
// bytes, with the exact fields the receiving servers parse.
#include "sign/pkcs7_builder.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "der/der.h"
#include "support/cert_factory.h"

namespace fw {
namespace {

using sign::Bytes;
using sign::DigestKind;

// The DigestInfo prefixes of RFC 8017, section 9.2, note 1.
Bytes DigestInfo(DigestKind kind, const Bytes& digest) {
  // Each prefix already fixes the digest's length, so the caller must pass a digest of the same
  // kind: 16 bytes for MD5, 20 for SHA-1. Nothing here checks it, and every kind but kMd5 takes
  // the second prefix.
  Bytes out = kind == DigestKind::kMd5 ? Bytes{0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                               0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10}
                                       : Bytes{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                               0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// An RSASSA-PKCS1-v1_5 signature of the finished digest, made by OpenSSL.
Bytes RsaSign(EVP_PKEY* key, DigestKind kind, const Bytes& digest) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  // No digest is set on the context, so OpenSSL pads the input exactly as given. The DigestInfo
  // wrapping must therefore be done by hand, or the signature would cover a bare hash that a
  // verifier rejects.
  const Bytes in = DigestInfo(kind, digest);
  size_t len = 0;
  // With a null buffer this call only reports the largest signature size. The second call writes
  // the signature and sets the real length, to which the buffer is then cut.
  EVP_PKEY_sign(ctx, nullptr, &len, in.data(), in.size());
  Bytes sig(len);
  EVP_PKEY_sign(ctx, sig.data(), &len, in.data(), in.size());
  EVP_PKEY_CTX_free(ctx);
  sig.resize(len);
  return sig;
}

struct Verified {
  bool ok = false;
  std::string error;
};

// Pass detachedData only for a message without content; null makes OpenSSL check the bytes inside
// the message. On failure the error field says why.
Verified CmsVerify(const Bytes& msg, const Bytes& signerCert, const Bytes* detachedData) {
  Verified v;
  const unsigned char* p = msg.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(msg.size()));
  // The parser moves p past what it read, so any bytes left after the structure count as a failure
  // too.
  if (cms == nullptr || p != msg.data() + msg.size()) {
    v.error = "not one ContentInfo";
    CMS_ContentInfo_free(cms);
    return v;
  }
  const unsigned char* cp = signerCert.data();
  X509* cert = d2i_X509(nullptr, &cp, static_cast<long>(signerCert.size()));
  // The message may carry no certificates, so the signer's is handed over separately for the
  // lookup. The stack owns it from here and frees it below.
  STACK_OF(X509)* certs = sk_X509_new_null();
  sk_X509_push(certs, cert);
  BIO* content = detachedData != nullptr
                     ? BIO_new_mem_buf(detachedData->data(), static_cast<int>(detachedData->size()))
                     : nullptr;
  BIO* out = BIO_new(BIO_s_mem());
  // The test certificate has no trusted issuer, so the chain check is switched off and no store is
  // needed. The binary flag keeps OpenSSL from converting line ends, which would change the
  // digested bytes.
  v.ok = CMS_verify(cms, certs, nullptr, content, out, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
  if (!v.ok) v.error = ERR_error_string(ERR_get_error(), nullptr);
  BIO_free(out);
  BIO_free(content);
  sk_X509_pop_free(certs, X509_free);
  CMS_ContentInfo_free(cms);
  return v;
}

class Pkcs7BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CertTemplate tmpl;
    tmpl.subject = test::Name("C=TW, O=Broker, CN=Signer");
    // 0x85 has its top bit set, so without the zero byte the DER INTEGER would read as negative.
    tmpl.serial = {0x00, 0x85, 0x10};  // a leading zero that must stay
    cert_ = test::MakeCert(tmpl);
  }
  Bytes cert_;
  const std::string text_ = "BUY 1000 2330 @ 580";
  // Built from text_, so it must stay declared after it: members are initialised in declaration
  // order.
  Bytes data_ = Bytes(text_.begin(), text_.end());
};

TEST_F(Pkcs7BuilderTest, EveryCombinationVerifies) {
  for (DigestKind kind : {DigestKind::kSha1, DigestKind::kMd5}) {
    for (bool attrs : {false, true}) {
      for (bool detached : {false, true}) {
        for (bool withCerts : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "md5=" << (kind == DigestKind::kMd5) << " attrs=" << attrs
                       << " detached=" << detached << " certs=" << withCerts);
          sign::Pkcs7Builder b;
          sign::Pkcs7Input in;
          in.digest = kind;
          in.data = data_;
          in.signerCert = cert_;
          in.withAttributes = attrs;
          in.signingTime = {2024, 3, 1, 8, 0, 0};
          uint32_t step = 0;
          ASSERT_EQ(b.Prepare(in, &step), sign::Pkcs7Builder::Result::kOk);
          const Bytes digest = sign::Digest(kind, data_);
          // Without attributes the signature covers the content's digest directly. With them it
          // covers the digest of the attributes, which in turn hold the content's digest, so the
          // two values must differ.
          EXPECT_EQ(b.ValueToSign() == digest, !attrs);
          const Bytes sig = RsaSign(test::SharedKey(), kind, b.ValueToSign());
          const std::vector<Bytes> certs = {cert_};
          Bytes msg;
          ASSERT_EQ(b.Finish(sig, withCerts ? &certs : nullptr, detached, &msg, &step),
                    sign::Pkcs7Builder::Result::kOk);
          Verified v = CmsVerify(msg, cert_, detached ? &data_ : nullptr);
          EXPECT_TRUE(v.ok) << v.error;
          // Over other bytes it must fail.
          if (detached) {
            // Flipping the lowest bit of the last byte turns "580" into "581", the smallest change
            // a verifier must notice.
            Bytes other = data_;
            other.back() ^= 1;
            EXPECT_FALSE(CmsVerify(msg, cert_, &other).ok);
          }
          // The content travels only when not detached.
          const std::string whole(msg.begin(), msg.end());
          EXPECT_EQ(whole.find(text_) != std::string::npos, !detached);
        }
      }
    }
  }
}

// Walks the encoded message down to its SignerInfo.
struct Fields {
  der::Bytes digestAlgs, contentInfo, certificates, signerInfo;
  bool hasCertificates = false;
};

Fields Walk(const Bytes& msg) {
  Fields f;
  der::Node top;
  // These checks are EXPECT because ASSERT needs a function returning void. A missing child still
  // ends the test, since at() throws.
  EXPECT_TRUE(der::ReadTree(msg, &top));
  EXPECT_EQ(top.children.size(), 2u);
  const der::Node& sd = top.children.at(1).children.at(0);
  size_t i = 0;
  EXPECT_EQ(sd.children.at(i++).value, Bytes{1});
  f.digestAlgs = der::WriteTree(sd.children.at(i++));
  f.contentInfo = der::WriteTree(sd.children.at(i++));
  // The certificates are optional. When they are left out, the next child is already the set of
  // signer infos, so i advances only if the context tag is there.
  if (sd.children.at(i).cls == der::kContextConstructed) {
    f.hasCertificates = true;
    f.certificates = der::WriteTree(sd.children.at(i++));
  }
  const der::Node& infos = sd.children.at(i++);
  // Nothing may follow the signer infos.
  EXPECT_EQ(i, sd.children.size());
  EXPECT_EQ(infos.children.size(), 1u);
  f.signerInfo = der::WriteTree(infos.children.at(0));
  return f;
}

TEST_F(Pkcs7BuilderTest, ExactFields) {
  sign::Pkcs7Builder b;
  sign::Pkcs7Input in;
  in.digest = DigestKind::kMd5;
  in.data = data_;
  in.signerCert = cert_;
  in.withAttributes = true;
  in.signingTime = {2024, 3, 1, 8, 0, 0};
  uint32_t step = 0;
  ASSERT_EQ(b.Prepare(in, &step), sign::Pkcs7Builder::Result::kOk);
  // Filler is enough here: the builder does not verify the signature, and the last check expects
  // it back unchanged.
  const Bytes sig(256, 0x5A);
  Bytes msg;
  ASSERT_EQ(b.Finish(sig, nullptr, false, &msg, &step), sign::Pkcs7Builder::Result::kOk);

  // The explicit length keeps the final zero byte, at which a plain C string would end after 14
  // bytes.
  const std::string md5Alg("\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x04\x05\x00", 15);
  Fields f = Walk(msg);
  EXPECT_FALSE(f.hasCertificates);
  EXPECT_EQ(std::string(f.digestAlgs.begin(), f.digestAlgs.end()), "\x31\x0f" + md5Alg);

  der::Node si;
  ASSERT_TRUE(der::ReadTree(f.signerInfo, &si));
  // The count and the indexes below hold only with attributes; without them the signature would
  // move from index 5 to 4.
  ASSERT_EQ(si.children.size(), 6u);
  EXPECT_EQ(si.children[0].value, Bytes{1});
  const der::Node& serial = si.children[1].children.at(1);
  EXPECT_EQ(serial.value, (Bytes{0x00, 0x85, 0x10}));
  const Bytes alg = der::WriteTree(si.children[2]);
  EXPECT_EQ(std::string(alg.begin(), alg.end()), md5Alg);
  // Attributes: contentType, signingTime, messageDigest, in that order.
  const der::Node& attrs = si.children[3];
  EXPECT_EQ(attrs.cls, der::kContextConstructed);
  ASSERT_EQ(attrs.children.size(), 3u);
  // Sizes include tag and length. contentType: 2 + 11 for its OID + 13 for the set holding another
  // = 26. signingTime: 2 + 11 + 17 for the set holding 13 characters = 30.
  EXPECT_EQ(der::WriteTree(attrs.children[0]).size(), 0x1Au);
  EXPECT_EQ(der::WriteTree(attrs.children[1]).size(), 0x1Eu);
  const Bytes time = attrs.children[1].children.at(1).children.at(0).value;
  EXPECT_EQ(std::string(time.begin(), time.end()), "240301080000Z");
  EXPECT_EQ(attrs.children[2].children.at(1).children.at(0).value,
            sign::Digest(DigestKind::kMd5, data_));
  // The signed value is the digest of the attributes as a SET OF.
  Bytes set = b.AuthenticatedAttributes();
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set[0], 0x31);
  // Inside the message the attributes carry the context tag 0xA0, but the signature is computed
  // over the same bytes with the SET tag 0x31. Only the first byte may differ.
  Bytes implicitForm = der::WriteTree(attrs);
  EXPECT_EQ(implicitForm[0], 0xA0);
  implicitForm[0] = 0x31;
  EXPECT_EQ(implicitForm, set);
  EXPECT_EQ(b.ValueToSign(), sign::Digest(DigestKind::kMd5, set));
  EXPECT_EQ(si.children[5].value, sig);
}

TEST_F(Pkcs7BuilderTest, CertificatesTravelInTheGivenOrder) {
  test::CertTemplate other;
  other.subject = test::Name("CN=Issuing CA");
  const std::vector<Bytes> certs = {cert_, test::MakeCert(other)};
  sign::Pkcs7Builder b;
  sign::Pkcs7Input in;
  in.data = data_;
  in.signerCert = cert_;
  uint32_t step = 0;
  ASSERT_EQ(b.Prepare(in, &step), sign::Pkcs7Builder::Result::kOk);
  Bytes msg;
  ASSERT_EQ(b.Finish(Bytes(256, 1), &certs, false, &msg, &step), sign::Pkcs7Builder::Result::kOk);
  Fields f = Walk(msg);
  ASSERT_TRUE(f.hasCertificates);
  der::Node node;
  ASSERT_TRUE(der::ReadTree(f.certificates, &node));
  // The certificates sit directly under the context tag, with no SET between, so each child is
  // compared whole with its input.
  ASSERT_EQ(node.children.size(), 2u);
  EXPECT_EQ(der::WriteTree(node.children[0]), certs[0]);
  EXPECT_EQ(der::WriteTree(node.children[1]), certs[1]);
}

TEST_F(Pkcs7BuilderTest, CertificateTheReaderRefusesIsReported) {
  der::Node tree;
  ASSERT_TRUE(der::ReadTree(cert_, &tree));
  // The version field is the first child of the certificate's signed part. DER leaves it out for
  // version 1, so removing it makes this a version 1 certificate.
  tree.children[0].children.erase(tree.children[0].children.begin());  // no [0] version
  const Bytes v1 = der::WriteTree(tree);
  sign::Pkcs7Builder b;
  sign::Pkcs7Input in;
  in.data = data_;
  in.signerCert = v1;
  uint32_t step = 0;
  // The refusal comes from Prepare, before there is any value to sign.
  EXPECT_EQ(b.Prepare(in, &step), sign::Pkcs7Builder::Result::kBadCertificate);
}

}  // namespace
}  // namespace fw
