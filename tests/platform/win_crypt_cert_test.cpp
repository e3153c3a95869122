// The Windows crypt and cert rooms over the system's CryptoAPI and
// certificate stores, checked against answers of an independent
// implementation (win_fixtures.h). Runs in the Windows build only, under
// Wine here: where Wine lacks a function the test says so and skips that
// part (docs/windows.md lists them).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/cert/cert_chain.h"
#include "platform/cert/cert_context.h"
#include "platform/cert/cert_encode.h"
#include "platform/cert/cert_key.h"
#include "platform/cert/cert_store.h"
#include "platform/cert/crypt_envelope.h"
#include "platform/cert/crypt_msg.h"
#include "platform/cert/pkcs12.h"
#include "platform/core/last_error.h"
#include "platform/crypt/bignum.h"
#include "platform/crypt/crypt_key.h"
#include "platform/crypt/crypt_protect.h"
#include "platform/crypt/crypt_prov.h"
#include "platform/crypt/crypt_sym.h"
#include "platform/crypt/data_protection.h"
#include "platform/crypt/providers.h"
#include "platform/crypt/random.h"
#include "platform/crypt/win/win_crypt.h"  // the system headers without their name macros
#include "platform/win_fixtures.h"

namespace fw::plat {
namespace {

namespace fx = test::winfx;
using Bytes = std::vector<uint8_t>;

// Named in the calls instead of relying on the user's default provider. It belongs to the type
// kProvRsaFull, and the two have to be passed together.
constexpr const char* kEnhanced = "Microsoft Enhanced Cryptographic Provider v1.0";

bool UnderWine() {
  // Wine's ntdll exports this function and the one in Windows does not. The tests use the answer
  // only to go around what Wine does differently.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

template <size_t N>
Bytes Of(const uint8_t (&a)[N]) {
  // Taking the array by reference lets the compiler supply its length; a plain pointer does not
  // compile here, so a wrong size cannot slip in.
  return Bytes(a, a + N);
}

Bytes Reversed(Bytes b) {
  // Works on its own copy, so the caller's bytes stay as they are. CryptoAPI stores large numbers
  // least significant byte first, while DER and the fixture's signature have the most significant
  // byte first.
  std::reverse(b.begin(), b.end());
  return b;
}

std::string FreshContainerName() {
  // Containers outlive the process, so the name must not meet one from another run. Eight random
  // bytes give 16 hex digits.
  uint8_t r[8];
  EXPECT_TRUE(GenRandom(r, sizeof r));
  std::string name = "fw-win-test-";
  // The high half comes first: 0xA7 adds 'a' (0xA7 >> 4 is 10) and then '7' (0xA7 & 15). The comma
  // makes both additions one statement, so the loop needs no braces.
  for (uint8_t b : r) name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
  return name;
}

Bytes ExportBlob(HCryptKey key, uint8_t type) {
  // Asked twice: the null buffer gets the length, the second call the bytes. The final resize
  // follows the length the second call reports. EXPECT is used because ASSERT cannot return from a
  // function that gives back a value.
  uint32_t len = 0;
  EXPECT_TRUE(CryptExportKey(key, 0, type, 0, nullptr, &len)) << std::hex << GetLastError();
  Bytes out(len);
  EXPECT_TRUE(CryptExportKey(key, 0, type, 0, out.data(), &len)) << std::hex << GetLastError();
  out.resize(len);
  return out;
}

// SignSha1 signs "sign me" with the context's key pair of `keySpec`.
Bytes SignSha1(HCryptProv prov, uint32_t keySpec) {
  // The key pair has to be in the context's container already; `keySpec` only picks the slot. The
  // signature comes back in CryptoAPI's order, least significant byte first.
  HashHandle hash;
  const std::string data = "sign me";
  EXPECT_TRUE(CryptCreateHash(prov, crypt::kCalgSha1, 0, 0, hash.out()));
  EXPECT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const uint8_t*>(data.data()),
                            static_cast<uint32_t>(data.size())));
  // The size query leaves the hash usable, so the same object serves the real signing below.
  uint32_t len = 0;
  EXPECT_TRUE(CryptSignHash(hash.get(), keySpec, nullptr, 0, nullptr, &len));
  Bytes sig(len);
  EXPECT_TRUE(CryptSignHash(hash.get(), keySpec, nullptr, 0, sig.data(), &len))
      << std::hex << GetLastError();
  sig.resize(len);
  return sig;
}

TEST(WinCryptTest, RandomBytesFillTheBufferAndDiffer) {
  // Both arrays start zeroed, so a call that reports success without writing anything fails the
  // comparisons below.
  std::array<uint8_t, 32> a{}, b{};
  ASSERT_TRUE(GenRandom(a.data(), a.size()));
  ASSERT_TRUE(GenRandom(b.data(), b.size()));
  EXPECT_NE(a, b);
  // The parentheses keep the comma inside the template arguments from splitting the macro's
  // arguments.
  EXPECT_NE(a, (std::array<uint8_t, 32>{}));
}

TEST(WinCryptTest, ProvidersAreTheSystemsOwn) {
  std::string name;
  uint32_t type = 0;
  uint32_t count = 0;
  while (EnumProviders(count, 256, &name, &type)) ++count;
  // The loop also stops on a real failure; the code shows that it ran to the end of the list.
  EXPECT_EQ(GetLastError(), err::kNoMoreItems);
  ASSERT_GT(count, 0u);
  // Index 0 exists, as the count above showed, so only the one-byte room for the name can be the
  // reason for this refusal.
  EXPECT_FALSE(EnumProviders(0, 1, &name, &type));
  EXPECT_EQ(GetLastError(), err::kMoreData);

  ProviderDesc d;
  ASSERT_TRUE(FindProvider(kEnhanced, &d));
  EXPECT_EQ(d.type, crypt::kProvRsaFull);
  EXPECT_TRUE(d.rsa);
  EXPECT_FALSE(d.card);
  EXPECT_FALSE(FindProvider("No Such Provider", &d));
  ASSERT_TRUE(DefaultProvider(crypt::kProvRsaFull, &d));
  EXPECT_TRUE(d.rsa);
}

// Each test gets a container of its own, deleted afterwards.
class WinKeyTest : public ::testing::Test {
 protected:
  // kCryptNewKeyset creates the container and fails if one of that name exists, so the test starts
  // with both key slots empty.
  void SetUp() override {
    name_ = FreshContainerName();
    ASSERT_TRUE(CryptAcquireContext(prov_.out(), name_.c_str(), kEnhanced, crypt::kProvRsaFull,
                                    crypt::kCryptNewKeyset))
        << std::hex << GetLastError();
  }
  void TearDown() override {
    // The test's context goes before its container is deleted.
    prov_.reset();
    // A deleting call hands back no usable context, so this variable needs no release.
    HCryptProv none = 0;
    CryptAcquireContext(&none, name_.c_str(), kEnhanced, crypt::kProvRsaFull,
                        crypt::kCryptDeleteKeyset);
  }
  // Kept apart from the context because deleting goes by name, after the context is gone.
  std::string name_;
  ProvHandle prov_;
};

TEST_F(WinKeyTest, GeneratedKeySignsAndItsPublicHalfVerifies) {
  KeyHandle key;
  // The upper 16 bits of the flags carry the key length, 1024 here, and the lower ones the
  // options. Without the exportable option the private blob further down could not be taken out.
  ASSERT_TRUE(CryptGenKey(prov_.get(), crypt::kAtSignature, 1024u << 16 | crypt::kCryptExportable,
                          key.out()))
      << std::hex << GetLastError();
  uint32_t bits = 0;
  // Goes in as the room available and comes out as the number of bytes written.
  uint32_t len = sizeof bits;
  ASSERT_TRUE(
      CryptGetKeyParam(key.get(), crypt::kKpKeyLen, reinterpret_cast<uint8_t*>(&bits), &len));
  EXPECT_EQ(bits, 1024u);

  const Bytes sig = SignSha1(prov_.get(), crypt::kAtSignature);
  // An RSA signature is as long as the modulus: 1024 bits are 128 bytes.
  ASSERT_EQ(sig.size(), 128u);
  const Bytes pub = ExportBlob(key.get(), crypt::kPublicKeyBlob);
  // The blob's common header takes 8 bytes, the RSA header 12 and the modulus 128, together 148.
  ASSERT_EQ(pub.size(), 8u + 12u + 128u);

  // The public half alone, in a context without a container.
  ProvHandle verify;
  // This context has no stored keys at all, so the check below can rest only on the imported
  // public half.
  ASSERT_TRUE(CryptAcquireContext(verify.out(), nullptr, kEnhanced, crypt::kProvRsaFull,
                                  crypt::kCryptVerifyContext));
  KeyHandle pubKey;
  ASSERT_TRUE(CryptImportKey(verify.get(), pub.data(), static_cast<uint32_t>(pub.size()), 0, 0,
                             pubKey.out()));
  // Builds a new hash for each check, because a hash that has been used for a verification takes
  // no further data.
  auto verifies = [&](const Bytes& s, const std::string& data) {
    HashHandle hash;
    EXPECT_TRUE(CryptCreateHash(verify.get(), crypt::kCalgSha1, 0, 0, hash.out()));
    EXPECT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const uint8_t*>(data.data()),
                              static_cast<uint32_t>(data.size())));
    return CryptVerifySignature(hash.get(), s.data(), static_cast<uint32_t>(s.size()), pubKey.get(),
                                nullptr, 0);
  };
  EXPECT_TRUE(verifies(sig, "sign me"));
  EXPECT_FALSE(verifies(sig, "sign m3"));
  // A signature that does not fit has its own code, which sets it apart from a call that could not
  // be made.
  EXPECT_EQ(GetLastError(), err::kNteBadSignature);

  // The private blob's numbers belong together: n = p * q.
  const Bytes priv = ExportBlob(key.get(), crypt::kPrivateKeyBlob);
  // After the 20 header bytes come n with 128 bytes and p and q with 64 each, so at least 276
  // bytes have to be there before the offsets below are read.
  ASSERT_GE(priv.size(), 20u + 128u + 64u + 64u);
  // Cuts one number out of the blob and turns it round, since the blob has the least significant
  // byte first and BigNum reads the most significant first.
  auto number = [&](size_t at, size_t size) {
    Bytes be(priv.begin() + at, priv.begin() + at + size);
    std::reverse(be.begin(), be.end());
    BigNum n;
    EXPECT_TRUE(n.ReadBigEndian(be.data(), be.size()));
    return n;
  };
  // The offsets follow from the lengths: n at 20, p at 20 + 128 = 148, q at 148 + 64 = 212.
  BigNum n = number(20, 128), p = number(148, 64), q = number(212, 64), pq;
  ASSERT_TRUE(pq.Mul(p, q));
  EXPECT_EQ(pq.Compare(n), 0);
}

TEST_F(WinKeyTest, ImportedKeySignsAsTheIndependentImplementationDoes) {
  // The fixture's key lands in the exchange slot, which is why the signing below names
  // kAtKeyExchange. This padding has no random part, so the same key and text give the same bytes
  // in any implementation and can be compared directly.
  const Bytes blob = Of(fx::kKeyBlob);
  KeyHandle key;
  ASSERT_TRUE(CryptImportKey(prov_.get(), blob.data(), static_cast<uint32_t>(blob.size()), 0,
                             crypt::kCryptExportable, key.out()))
      << std::hex << GetLastError();
  // Least significant byte first, where the other writes the most first.
  EXPECT_EQ(SignSha1(prov_.get(), crypt::kAtKeyExchange), Reversed(Of(fx::kSignature)));

  HashHandle hash;
  ASSERT_TRUE(CryptCreateHash(prov_.get(), crypt::kCalgSha1, 0, 0, hash.out()));
  uint8_t small[16];
  uint32_t len = sizeof small;
  // Sixteen bytes are too few for a 1024-bit key: the call fails and raises len from 16 to the 128
  // it needs.
  EXPECT_FALSE(CryptSignHash(hash.get(), crypt::kAtKeyExchange, nullptr, 0, small, &len));
  EXPECT_EQ(GetLastError(), err::kMoreData);
  EXPECT_EQ(len, 128u);
  // Nothing was put into the signature slot, so even a mere size query fails there.
  EXPECT_FALSE(CryptSignHash(hash.get(), crypt::kAtSignature, nullptr, 0, nullptr, &len));
  EXPECT_EQ(GetLastError(), err::kNteNoKey);
}

TEST_F(WinKeyTest, ListedContainerShowsItsKeyAndCardCertificatesAreRefused) {
  KeyHandle key;
  // Made without the exportable option, which the listing at the end has to report.
  ASSERT_TRUE(CryptGenKey(prov_.get(), crypt::kAtKeyExchange, 1024u << 16, key.out()));
  // A certificate whose header claims more bytes than the caller gives is
  // refused before the system reads past them.
  const uint8_t overlong[] = {0x30, 0x82, 0x10, 0x00, 0x01};
  // The header 30 82 10 00 announces 0x1000 = 4096 bytes of content, while the whole array has
  // five.
  EXPECT_FALSE(CryptSetKeyParam(key.get(), crypt::kKpCertificate, overlong, sizeof overlong, 0));
  EXPECT_EQ(GetLastError(), err::kInvalidParameter);
  // A real certificate cut to its first byte, which leaves a tag without any length to check.
  EXPECT_FALSE(CryptSetKeyParam(key.get(), crypt::kKpCertificate, fx::kCert, 1, 0));
  EXPECT_EQ(GetLastError(), err::kInvalidParameter);

  // Wine writes a container's keys when its last context goes.
  key.reset();
  prov_.reset();
  std::vector<KeyContainerInfo> list;
  ASSERT_TRUE(ListKeyContainers(&list)) << std::hex << GetLastError();
  // The list covers the user's containers in general, so the test looks for its own by name and
  // does not count them.
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const KeyContainerInfo& c) { return c.name == name_; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->keyStorage, "rsa");
  // Only the exchange slot was filled, so a second entry would mean that the empty signature slot
  // was listed too.
  ASSERT_EQ(it->keys.size(), 1u);
  EXPECT_EQ(it->keys[0].keySpec, crypt::kAtKeyExchange);
  EXPECT_EQ(it->keys[0].bits, 1024u);
  EXPECT_FALSE(it->keys[0].exportable);
}

TEST(WinCryptTest, TripleDesSessionKeyMatchesTheIndependentImplementation) {
  ProvHandle prov;
  ASSERT_TRUE(CryptAcquireContext(prov.out(), nullptr, kEnhanced, crypt::kProvRsaFull,
                                  crypt::kCryptVerifyContext));
  const uint8_t key24[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
                             0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};
  // A 12-byte header whose last four bytes give the key length, 24, least significant byte first;
  // the key bytes are appended to it, which makes 36 in all.
  Bytes blob = {crypt::kPlaintextKeyBlob, 2, 0, 0, 0x03, 0x66, 0, 0, 24, 0, 0, 0};
  blob.insert(blob.end(), key24, key24 + sizeof key24);
  KeyHandle key;
  ASSERT_TRUE(
      CryptImportKey(prov.get(), blob.data(), static_cast<uint32_t>(blob.size()), 0, 0, key.out()))
      << std::hex << GetLastError();
  const std::string plain = "eight bytes and more";
  Bytes buf(plain.begin(), plain.end());
  // Encryption works in place and pads up to whole 8-byte blocks, so the 20 bytes of text become
  // 24 and the buffer needs spare room. `len` goes in as 20 and comes out as 24.
  buf.resize(32);
  uint32_t len = static_cast<uint32_t>(plain.size());
  ASSERT_TRUE(
      CryptEncrypt(key.get(), 0, true, 0, buf.data(), &len, static_cast<uint32_t>(buf.size())));
  buf.resize(len);
  EXPECT_EQ(buf, Of(fx::kTripleDesCipher));
  // The same key object can decrypt at once: the final flag of the encryption put its chaining
  // state back to the start.
  ASSERT_TRUE(CryptDecrypt(key.get(), 0, true, 0, buf.data(), &len));
  // `len` is back at 20 while the buffer keeps its 24 bytes, so the text ends at len and not at
  // the buffer's end.
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + len), plain);
}

TEST(WinCryptTest, ProtectedDataOpensOnlyIntactAndForItsPurpose) {
  const Bytes secret = {1, 2, 3, 4, 5};
  Bytes sealed;
  ASSERT_TRUE(CryptProtectData(secret, &sealed));
  SecureBytes plain;
  ASSERT_TRUE(CryptUnprotectData(sealed, &plain));
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), secret);

  Bytes forA;
  // The purpose is bound into the sealed bytes: opening them takes the same purpose, and neither
  // another one nor the plain call without a purpose works.
  ASSERT_TRUE(ProtectData(secret, "purpose A", &forA));
  EXPECT_TRUE(UnprotectData(forA, "purpose A", &plain));
  EXPECT_FALSE(UnprotectData(forA, "purpose B", &plain));
  EXPECT_FALSE(CryptUnprotectData(forA, &plain));
  Bytes altered = sealed;
  // One flipped bit has to make the whole opening fail, rather than give slightly wrong bytes.
  altered.back() ^= 1;
  EXPECT_FALSE(CryptUnprotectData(altered, &plain));
  EXPECT_EQ(ProtectionKeyProblem(), "");
}

TEST(WinCertTest, MemoryStoreAddsFindsAndDeletes) {
  CertStoreHandle store = CertStoreHandle::OpenMemoryStore();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store.persistent());
  // An empty store is a complete, empty list: the enumeration's end code is
  // not left behind as a failure.
  SetLastError(err::kEInvalidArg);
  EXPECT_TRUE(store.Certificates().empty());
  EXPECT_EQ(GetLastError(), 0u);
  CertContext added;
  // kCertStoreAddNew refuses a certificate the store already holds, which the second, identical
  // call shows.
  ASSERT_TRUE(store.AddEncodedCertificate(fx::kCert, sizeof fx::kCert, kCertStoreAddNew, &added))
      << std::hex << GetLastError();
  EXPECT_FALSE(store.AddEncodedCertificate(fx::kCert, sizeof fx::kCert, kCertStoreAddNew));
  EXPECT_EQ(GetLastError(), err::kCryptEExists);
  ASSERT_EQ(store.Certificates().size(), 1u);
  // SameElement asks whether two handles stand for one entry of a store, not whether the bytes are
  // equal; the copies further down have equal bytes and still differ.
  EXPECT_TRUE(store.Certificates()[0].SameElement(added));
  EXPECT_TRUE(added.store().SameStore(store));

  std::array<uint8_t, 20> sha1{};
  ASSERT_TRUE(added.GetSha1Hash(&sha1));
  // The SHA-1 of the fixture's certificate as a constant, so it has to change together with the
  // fixture.
  const std::array<uint8_t, 20> want = {0x7F, 0x53, 0x92, 0x3A, 0x81, 0x65, 0x47, 0x22, 0x8B, 0xD1,
                                        0x16, 0x6E, 0xFC, 0xF4, 0xD2, 0xF3, 0x67, 0x8F, 0x26, 0xF0};
  EXPECT_EQ(sha1, want);
  EXPECT_TRUE(store.FindBySha1(want).SameElement(added));
  std::array<uint8_t, 20> other = want;
  // One changed bit gives a hash no entry has; the search then returns an empty context, which
  // tests as false.
  other[0] ^= 1;
  EXPECT_FALSE(store.FindBySha1(other));

  // Properties live on the element every handle shares.
  const std::u16string friendly = u"\u6E2C\u8A66 fixture";
  ASSERT_TRUE(added.SetFriendlyName(&friendly));
  std::u16string got;
  ASSERT_TRUE(store.Certificates()[0].GetFriendlyName(&got));
  EXPECT_EQ(got, friendly);
  // The property is only a record on the certificate. Nothing here opens the container it names,
  // so that container need not exist.
  KeyProvInfo info{u"container", u"Microsoft Enhanced Cryptographic Provider v1.0", 1, 0, 2};
  ASSERT_TRUE(added.SetKeyProvInfo(&info));
  KeyProvInfo back;
  // Duplicate gives another handle on the same element, so it sees the property, unlike the copies
  // made below.
  ASSERT_TRUE(added.Duplicate().GetKeyProvInfo(&back));
  EXPECT_EQ(back, info);
  Bytes raw;
  // The raw property bytes, once parsed, have to give the same record as the typed getter.
  ASSERT_TRUE(added.GetProperty(kCertKeyProvInfoPropId, &raw));
  ASSERT_TRUE(ParseKeyProvInfo(raw, &back));
  EXPECT_EQ(back, info);
  const std::vector<uint32_t> ids = added.PropertyIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), kCertKeyProvInfoPropId), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), kCertFriendlyNamePropId), ids.end());
  // Both kinds of copy take over the encoded bytes alone: no store, no properties, and an identity
  // of their own.
  for (const CertContext& copy : {added.FreshCopy(), added.DecodedCopy()}) {
    EXPECT_EQ(copy.encoded(), added.encoded());
    EXPECT_FALSE(copy.SameElement(added));
    EXPECT_FALSE(copy.store());
    EXPECT_FALSE(copy.GetKeyProvInfo(&back));
  }

  ASSERT_TRUE(DeleteCertificateFromStore(added));
  EXPECT_TRUE(store.Certificates().empty());
  // Deleting detaches the context but leaves it in the caller's hands. It has no store any more,
  // so a second deletion is refused as a bad argument.
  EXPECT_FALSE(added.store());
  EXPECT_FALSE(DeleteCertificateFromStore(added));
  EXPECT_EQ(GetLastError(), err::kEInvalidArg);
}

TEST(WinCertTest, ClosingLinkingAndDetaching) {
  CertStoreHandle first = CertStoreHandle::OpenMemoryStore();
  CertContext original;
  ASSERT_TRUE(
      first.AddEncodedCertificate(fx::kCert, sizeof fx::kCert, kCertStoreAddNew, &original));
  CertStoreHandle second = CertStoreHandle::OpenMemoryStore();
  CertContext link;
  // The link is an entry of the second store that stands for the original: same bytes, but its own
  // store and IsLink() true.
  ASSERT_TRUE(second.AddCertificateLink(original, kCertStoreAddNew, &link))
      << std::hex << GetLastError();
  EXPECT_TRUE(link.IsLink());
  EXPECT_FALSE(original.IsLink());
  EXPECT_EQ(link.encoded(), original.encoded());
  EXPECT_TRUE(link.store().SameStore(second));
  CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
  // A link lives in memory, so a system store does not take one. The refusal also means that this
  // test leaves nothing in the user's store.
  EXPECT_FALSE(my.AddCertificateLink(original, kCertStoreAddNew));
  EXPECT_EQ(GetLastError(), err::kNotSupported);

  // A store whose contexts live on stays open: the checking close says so.
  CertStoreHandle again = first;
  EXPECT_FALSE(first.Close(kCertCloseStoreCheckFlag));
  EXPECT_EQ(GetLastError(), err::kCryptEPendingClose);
  EXPECT_FALSE(first);
  EXPECT_TRUE(original.store().SameStore(again));
  // A forced close detaches them, and they stay usable.
  ASSERT_TRUE(again.Close(kCertCloseStoreForceFlag));
  EXPECT_FALSE(original.store());
  // The names can still be read after the forced close, so the context does not depend on its
  // store for them.
  EXPECT_EQ(original.NameAttrString(kOidCommonName, false), "Win Fixture");
  // Both contexts go before the last check, since `link` belongs to `second`; with nothing left
  // open, the same flag that failed above now succeeds.
  original.Reset();
  link.Reset();
  EXPECT_TRUE(second.Close(kCertCloseStoreCheckFlag));
}

TEST(WinCertTest, FieldsAndNamesOfTheCertificate) {
  CertContext cert = CertContext::FromEncoded(Of(fx::kCert));
  ASSERT_TRUE(cert);
  const CertInfo& info = cert.info();
  // X.509 counts versions from zero, so 2 means version 3.
  EXPECT_EQ(info.version, 2u);
  // Serial: the DER INTEGER's bytes reversed.
  const Bytes der = Of(fx::kCert);
  // The serial's 20 bytes start at offset 15: two SEQUENCE headers of 4 bytes each, 5 bytes for
  // the version and 2 for the INTEGER's tag and length.
  EXPECT_EQ(info.serialNumber, Reversed(Bytes(der.begin() + 15, der.begin() + 15 + 20)));
  EXPECT_EQ(info.signatureAlgorithm, kOidSha256RsaSign);
  EXPECT_EQ(info.publicKeyAlgorithm, kOidRsaEncryption);
  EXPECT_LT(info.notBefore, info.notAfter);
  // The limits belong to the validity period: notBefore itself is valid, and a single tick before
  // it or after notAfter changes the answer to -1 or 1.
  EXPECT_EQ(cert.VerifyTimeValidity(&info.notBefore), 0);
  const FileTime before{info.notBefore.ticks - 1};
  EXPECT_EQ(cert.VerifyTimeValidity(&before), -1);
  const FileTime after{info.notAfter.ticks + 1};
  EXPECT_EQ(cert.VerifyTimeValidity(&after), 1);
  ASSERT_EQ(info.subject.rdns.size(), 3u);
  // Equal encodings of subject and issuer mark the fixture as self-issued; the chain test below
  // relies on that.
  EXPECT_EQ(info.subject.encoded, info.issuer.encoded);
  // `encoded` parts keep their DER headers. Content of 0x1b9 = 441 bytes needs a 4-byte header;
  // the 0x9f = 159 bytes of the key information below need only 3.
  EXPECT_EQ(info.toBeSigned.size(), 0x1b9u + 4u);
  EXPECT_EQ(info.subjectPublicKeyInfo.size(), 0x9fu + 3u);

  // As subject and issuer are the same name, the two calls differ only in the order of the parts:
  // as encoded, and reversed by the flag.
  EXPECT_EQ(cert.NameString(false, kCertX500NameStr), "C=TW, O=Fenwick Test, CN=Win Fixture");
  EXPECT_EQ(cert.NameString(true, kCertX500NameStr | kCertNameStrReverseFlag),
            "CN=Win Fixture, O=Fenwick Test, C=TW");
  EXPECT_EQ(NameToStr(info.subject, kCertSimpleNameStr), "TW, Fenwick Test, Win Fixture");
  EXPECT_EQ(cert.NameAttrString(kOidCommonName, false), "Win Fixture");
  EXPECT_EQ(cert.NameAttrStringW(kOidOrganizationName, true), u"Fenwick Test");
  // An attribute the name lacks gives an empty string.
  EXPECT_EQ(cert.NameAttrString(kOidEmailAddress, false), "");
  EXPECT_TRUE(cert.SameIssuerAndSerial(cert.FreshCopy()));

  // Filled with ones to show that the call clears the bytes. A false result together with last
  // error 0 means that the certificate has no such extension, not that reading it failed.
  uint8_t usage[2] = {0xFF, 0xFF};
  EXPECT_FALSE(cert.IntendedKeyUsage(usage, sizeof usage));  // none in the fixture
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(usage[0], 0);

  // Ten bytes are fewer than the certificate's outer length announces. The null input after it is
  // refused as a bad argument.
  EXPECT_FALSE(CertContext::FromEncoded(der.data(), 10));
  EXPECT_FALSE(CertContext::FromEncoded(nullptr, 0));
  EXPECT_EQ(GetLastError(), err::kEInvalidArg);
}

TEST(WinCertTest, PersonalStoreKeepsACertificateAcrossOpenings) {
  {
    // The block closes the store again, so the next opening has to find the certificate in what
    // was stored and not in a shared handle.
    CertStoreHandle my = CertStoreHandle::OpenSystemStore("MY");
    ASSERT_TRUE(my) << std::hex << GetLastError();
    EXPECT_TRUE(my.persistent());
    EXPECT_EQ(my.name(), "MY");
    // Replacing instead of adding new lets the test pass when an earlier run left the same
    // certificate behind.
    ASSERT_TRUE(
        my.AddEncodedCertificate(fx::kCert, sizeof fx::kCert, kCertStoreAddReplaceExisting));
  }
  std::array<uint8_t, 20> sha1{};
  ASSERT_TRUE(CertContext::FromEncoded(Of(fx::kCert)).GetSha1Hash(&sha1));
  {
    // Opened in lower case on purpose: the name of a system store ignores letter case.
    CertStoreHandle my = CertStoreHandle::OpenSystemStore("my");
    CertContext found = my.FindBySha1(sha1);
    ASSERT_TRUE(found);
    ASSERT_TRUE(DeleteCertificateFromStore(found));
    // Within one opening the deletion shows under Wine too; only the check across openings at the
    // end has to be skipped there.
    EXPECT_FALSE(my.FindBySha1(sha1));
  }
  EXPECT_FALSE(CertStoreHandle::OpenSystemStore(""));
  EXPECT_EQ(GetLastError(), err::kEInvalidArg);
  if (UnderWine()) GTEST_SKIP() << "Wine keeps a deleted certificate in a system store";
  EXPECT_FALSE(CertStoreHandle::OpenSystemStore("MY").FindBySha1(sha1));
}

TEST(WinCertTest, SelfSignedCertificateIsAnUntrustedRootChain) {
  CertContext cert = CertContext::FromEncoded(Of(fx::kCert));
  CertChain chain;
  // True means only that a chain was built. Whether it can be trusted stands in errorStatus, which
  // callers have to check separately.
  ASSERT_TRUE(GetCertificateChain(cert, nullptr, CertStoreHandle(), &chain));
  // A self-signed certificate is its own issuer, so the chain ends with its first element.
  ASSERT_EQ(chain.elements.size(), 1u);
  EXPECT_EQ(chain.elements[0].encoded(), cert.encoded());
  EXPECT_NE(chain.errorStatus & kCertTrustIsUntrustedRoot, 0u);
  // The signature itself holds; the only complaint tested for is that nobody vouches for the root.
  EXPECT_EQ(chain.errorStatus & kCertTrustIsNotSignatureValid, 0u);
  EXPECT_FALSE(GetCertificateChain(CertContext(), nullptr, CertStoreHandle(), &chain));
}

// A PFX import, its key used through the certificate; the container goes
// with the test.
class WinPfxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PfxBlob pfx(std::span<const uint8_t>(fx::kPfx, sizeof fx::kPfx));
    ASSERT_TRUE(pfx.IsPfx());
    if (UnderWine()) {
      // Wine's PFXVerifyPassword refuses every password; its import checks.
      store_ = PFXImportCertStore(std::span<const uint8_t>(fx::kPfx, sizeof fx::kPfx), u"fixture",
                                  kPfxImportExportable);
    } else {
      // ImportVerified takes no password of its own, so the password has to be verified on the
      // same object first.
      ASSERT_TRUE(pfx.VerifyPassword(u"fixture"));
      // The exportable flag is what lets a later test write the private key into a new file.
      store_ = pfx.ImportVerified(kPfxImportExportable);
    }
    ASSERT_TRUE(store_) << std::hex << GetLastError();
    std::vector<CertContext> certs = store_.Certificates();
    ASSERT_EQ(certs.size(), 1u);
    cert_ = certs[0];
    // Records which container the import put the key into; TearDown needs this after the
    // certificate is gone.
    ASSERT_TRUE(cert_.GetKeyProvInfo(&info_));
  }
  void TearDown() override {
    // The certificate and the store let go first, then the container is deleted. The import stored
    // the key permanently, so without this step each run would leave one more container behind.
    cert_.Reset();
    store_.Close();
    // Copies UTF-16 units to single bytes, which is right only for ASCII names.
    const std::string container(info_.containerName.begin(), info_.containerName.end());
    const std::string provider(info_.provName.begin(), info_.provName.end());
    HCryptProv none = 0;
    // The machine flag is passed on from the import's record, because user and machine containers
    // are kept apart and the deletion has to look in the right place.
    CryptAcquireContext(&none, container.c_str(), provider.c_str(), info_.provType,
                        crypt::kCryptDeleteKeyset | (info_.flags & crypt::kCryptMachineKeyset));
  }
  CertStoreHandle store_;
  CertContext cert_;
  KeyProvInfo info_;
};

TEST_F(WinPfxTest, ImportedKeySignsAsTheFileKeyAndMatchesTheCertificate) {
  EXPECT_EQ(cert_.encoded(), Of(fx::kCert));
  EXPECT_FALSE(info_.containerName.empty());
  HCryptProv prov = 0;
  uint32_t keySpec = 0;
  bool callerFree = false;
  // The compare flag makes the call check that the key found belongs to the certificate's public
  // key.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert_, kCryptAcquireCompareKeyFlag, &prov, &keySpec,
                                                &callerFree))
      << std::hex << GetLastError();
  // Takes ownership only when the call says that the caller has to release the context; otherwise
  // it holds 0 and releases nothing.
  ProvHandle owned(callerFree ? prov : 0);
  EXPECT_EQ(keySpec, info_.keySpec);
  if (UnderWine()) {
    // Wine names key slot 3 for an imported key, which no call takes; the
    // key itself sits in the exchange slot.
    keySpec = crypt::kAtKeyExchange;
  } else {
    EXPECT_EQ(keySpec, crypt::kAtKeyExchange);
  }
  // The same expected signature as for the bare key blob above, so the file carries the same
  // private key.
  EXPECT_EQ(SignSha1(prov, keySpec), Reversed(Of(fx::kSignature)));

  // The certificate's key as a blob equals the container's public key.
  KeyHandle key;
  ASSERT_TRUE(CryptGetUserKey(prov, keySpec, key.out()));
  Bytes fromCert;
  // The certificate holds the key in DER and the container gives a CryptoAPI blob. The
  // certificate's form is converted so that both can be compared byte for byte; further down the
  // container's key is encoded the other way.
  ASSERT_TRUE(DecodeRsaPublicKeyBlob(cert_.info().publicKey.data(), cert_.info().publicKey.size(),
                                     &fromCert));
  EXPECT_EQ(fromCert, ExportBlob(key.get(), crypt::kPublicKeyBlob));
  Bytes spki;
  ASSERT_TRUE(CryptExportPublicKeyInfo(prov, keySpec, &spki));
  EXPECT_EQ(spki, Bytes(cert_.info().subjectPublicKeyInfo));
}

TEST_F(WinPfxTest, CachedKeyBelongsToTheCertificate) {
  HCryptProv prov = 0;
  uint32_t keySpec = 0;
  // Starts as true because false is expected: the cached context belongs to the certificate, and
  // the test must not release it.
  bool callerFree = true;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert_, kCryptAcquireCacheFlag, &prov, &keySpec,
                                                &callerFree))
      << std::hex << GetLastError();
  EXPECT_FALSE(callerFree);
  uintptr_t cached = 0;
  uint32_t cachedSpec = 0;
  ASSERT_TRUE(cert_.GetKeyContext(&cached, &cachedSpec));
  EXPECT_EQ(cached, prov);
  EXPECT_EQ(cachedSpec, keySpec);
  // Every handle on the certificate sees it; a second caching acquisition
  // gives it again.
  HCryptProv second = 0;
  // Asked through a different handle from the store, which shows that the cache sits on the shared
  // element and not on `cert_`.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(store_.Certificates()[0], kCryptAcquireCacheFlag,
                                                &second, &keySpec, &callerFree));
  EXPECT_EQ(second, prov);
  EXPECT_FALSE(callerFree);
  // Null removes the property and the cached context with it, so `prov` and `second` must not be
  // used from here on.
  ASSERT_TRUE(cert_.SetKeyContext(nullptr));
  EXPECT_FALSE(cert_.GetKeyContext(&cached, &cachedSpec));

  // A key context set by the caller without a release function leaves the
  // caller's handle open when the property goes.
  ProvHandle own;
  ASSERT_TRUE(CryptAcquireContext(own.out(), nullptr, kEnhanced, crypt::kProvRsaFull,
                                  crypt::kCryptVerifyContext));
  CertKeyContext kc;
  // `own` stays the owner; the certificate only borrows the context.
  kc.provider = own.get();
  kc.keySpec = crypt::kAtKeyExchange;
  ASSERT_TRUE(cert_.SetKeyContext(&kc, kCertSetPropertyInhibitPersistFlag));
  ASSERT_TRUE(cert_.SetKeyContext(nullptr));
  uint8_t random[4];
  uint32_t len = sizeof random;
  // The value read does not matter. The query would fail if removing the property had released the
  // context.
  EXPECT_TRUE(CryptGetProvParam(own.get(), crypt::kPpProvType, random, &len));
}

TEST_F(WinPfxTest, PasswordsAndTheFileTest) {
  // A certificate is well-formed DER too, so the test has to look at the structure and not just at
  // the outer tag.
  EXPECT_FALSE(PFXIsPFXBlob(std::span<const uint8_t>(fx::kCert, sizeof fx::kCert)));
  const std::span<const uint8_t> blob(fx::kPfx, sizeof fx::kPfx);
  // Stands before the Wine check because the import examines the password itself there as well.
  EXPECT_FALSE(PFXImportCertStore(blob, u"wrong", 0));
  if (UnderWine()) GTEST_SKIP() << "Wine's PFXVerifyPassword refuses every password";
  EXPECT_FALSE(PFXVerifyPassword(blob, u"wrong"));
  EXPECT_EQ(GetLastError(), err::kInvalidPassword);
  EXPECT_FALSE(PFXVerifyPassword(blob, nullptr));
  EXPECT_TRUE(PFXVerifyPassword(blob, u"fixture"));
}

TEST_F(WinPfxTest, ExportedFileImportsAgain) {
  if (UnderWine()) GTEST_SKIP() << "Wine's PFXExportCertStoreEx writes no file";
  Bytes out;
  // The new password differs from the fixture's, so opening the result shows that the export used
  // the one it was given.
  ASSERT_TRUE(ExportPfx(store_, u"again", kExportPrivateKeys, &out)) << std::hex << GetLastError();
  CryptDataBlob sized;
  // With no buffer in the blob the call only fills in the size.
  ASSERT_TRUE(PFXExportCertStore(store_, &sized, u"again", kExportPrivateKeys));
  EXPECT_GT(sized.size, 0u);
  ASSERT_TRUE(PFXVerifyPassword(out, u"again"));
  // No container is written for this second import, so there is none that TearDown would have to
  // know about.
  CertStoreHandle again = PFXImportCertStore(out, u"again", kPfxImportNoPersistKey);
  ASSERT_TRUE(again);
  ASSERT_EQ(again.Certificates().size(), 1u);
  EXPECT_EQ(again.Certificates()[0].encoded(), Of(fx::kCert));
}

TEST_F(WinPfxTest, EnvelopeToTheCertificateDecryptsWithItsKey) {
  CryptEncryptMessagePara para;
  para.contentEncryptionAlgorithm = kOidDesEde3Cbc;
  const std::string plain = "to the fixture";
  const auto* data = reinterpret_cast<const uint8_t*>(plain.data());
  uint32_t size = 0;
  // The first call only asks for the size, the second writes the message and sets `size` to the
  // actual length, to which the buffer is then cut.
  ASSERT_TRUE(
      CryptEncryptMessage(para, {cert_}, data, static_cast<uint32_t>(plain.size()), nullptr, &size))
      << std::hex << GetLastError();
  Bytes msg(size);
  ASSERT_TRUE(CryptEncryptMessage(para, {cert_}, data, static_cast<uint32_t>(plain.size()),
                                  msg.data(), &size));
  msg.resize(size);
  CryptMsg decoded = CryptMsg::OpenToDecode(kPkcs7AsnEncoding | kX509AsnEncoding);
  // The last argument says that this is the final piece, so the message can be decoded as a whole.
  ASSERT_TRUE(decoded.Update(msg.data(), msg.size(), true)) << std::hex << GetLastError();
  uint32_t type = 0;
  ASSERT_TRUE(decoded.Type(&type));
  EXPECT_EQ(type, kCmsgEnveloped);

  if (UnderWine()) GTEST_SKIP() << "Wine's CryptDecryptMessage aborts the process";
  CryptDecryptMessagePara dpara;
  // The stores are where decryption looks for a recipient's certificate; the key information on
  // that certificate then leads to the private key.
  dpara.stores = {store_};
  uint32_t outSize = 0;
  ASSERT_TRUE(CryptDecryptMessage(dpara, msg.data(), size, nullptr, &outSize));
  Bytes out(outSize);
  CertContext xchg;
  ASSERT_TRUE(CryptDecryptMessage(dpara, msg.data(), size, out.data(), &outSize, &xchg));
  // The length query may ask for more room than the text needs, so the text ends at outSize and
  // not at the buffer's end.
  EXPECT_EQ(std::string(out.begin(), out.begin() + outSize), plain);
  EXPECT_EQ(xchg.encoded(), cert_.encoded());
}

TEST_F(WinPfxTest, SignedRequestCarriesTheKey) {
  HCryptProv prov = 0;
  uint32_t keySpec = 0;
  bool callerFree = false;
  // Without flags there is neither caching nor a comparison of the keys; the handle below releases
  // the context when told to.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert_, 0, &prov, &keySpec, &callerFree));
  ProvHandle owned(callerFree ? prov : 0);
  if (UnderWine()) keySpec = crypt::kAtKeyExchange;  // as above
  CertRequestInfo req;
  // The braces nest as name, then its parts, then the attributes of one part; here there is one
  // attribute in one part.
  ASSERT_TRUE(EncodeName({{{kOidCommonName, kCertRdnUtf8String, u"request"}}}, &req.subject));
  ASSERT_TRUE(CryptExportPublicKeyInfo(prov, keySpec, &req.subjectPublicKeyInfo));
  if (UnderWine()) GTEST_SKIP() << "Wine encodes no certificate requests";
  Bytes tbs;
  ASSERT_TRUE(EncodeCertRequestInfo(req, &tbs)) << std::hex << GetLastError();
  Bytes signedReq;
  ASSERT_TRUE(CryptSignAndEncodeCertRequest(prov, keySpec, req, kOidSha256RsaSign, &signedReq))
      << std::hex << GetLastError();
  // The request's first element is the information as encoded alone.
  ASSERT_GT(signedReq.size(), tbs.size());
  // The signed request wraps the information in an outer element and adds algorithm and signature.
  // Searching for the bytes avoids working out how long the outer header is.
  EXPECT_TRUE(std::search(signedReq.begin(), signedReq.end(), tbs.begin(), tbs.end()) !=
              signedReq.end());
}

TEST(WinCertTest, NameEncodingTakesTheStringTypeAskedFor) {
  Bytes der;
  // A BMPString holds 16-bit units with the high byte first, so U+6E2C U+8A66 becomes 6e 2c 8a 66.
  // The lengths add up outwards: 5 bytes of identifier and 6 of string are 0x0b, then 0x0d and
  // 0x0f with each wrapper's 2 bytes.
  ASSERT_TRUE(EncodeName({{{kOidCommonName, kCertRdnBmpString, u"\u6E2C\u8A66"}}}, &der));
  const Bytes want = {0x30, 0x0f, 0x31, 0x0d, 0x30, 0x0b, 0x06, 0x03, 0x55,
                      0x04, 0x03, 0x1e, 0x04, 0x6e, 0x2c, 0x8a, 0x66};
  EXPECT_EQ(der, want);
  // The output is replaced, not extended, so `der` can be used again.
  ASSERT_TRUE(EncodeName({{{kOidCountryName, kCertRdnPrintableString, u"TW"}}}, &der));
  const Bytes tw = {0x30, 0x0d, 0x31, 0x0b, 0x30, 0x09, 0x06, 0x03,
                    0x55, 0x04, 0x06, 0x13, 0x02, 0x54, 0x57};
  EXPECT_EQ(der, tw);
  // '@' is not in the PrintableString alphabet, so the text is refused instead of being encoded
  // under another type.
  EXPECT_FALSE(EncodeName({{{kOidCountryName, kCertRdnPrintableString, u"T@W"}}}, &der));
  // Wine reports the numeric string's code here.
  if (!UnderWine()) {
    EXPECT_EQ(GetLastError(), err::kCryptEInvalidPrintableString);
  }
}

TEST(WinCertTest, CertsOnlyMessageGivesItsCertificate) {
  CryptMsg msg = CryptMsg::OpenToDecode(kPkcs7AsnEncoding | kX509AsnEncoding);
  ASSERT_TRUE(msg);
  uint32_t count = 0;
  // Before any data has arrived the count is not zero but unknown, and the code says so.
  EXPECT_FALSE(msg.CertCount(&count));
  EXPECT_EQ(GetLastError(), err::kCryptEStreamMsgNotReady);
  // In two pieces, as a reader of a stream feeds it.
  ASSERT_TRUE(msg.Update(fx::kCertsOnly, 100, false));
  // Carries on exactly where the first 100 bytes ended; the true marks the end, after which the
  // content can be asked for.
  ASSERT_TRUE(msg.Update(fx::kCertsOnly + 100, sizeof fx::kCertsOnly - 100, true))
      << std::hex << GetLastError();
  uint32_t type = 0;
  ASSERT_TRUE(msg.Type(&type));
  EXPECT_EQ(type, kCmsgSigned);
  ASSERT_TRUE(msg.CertCount(&count));
  ASSERT_EQ(count, 1u);
  Bytes cert;
  ASSERT_TRUE(msg.Cert(0, &cert));
  EXPECT_EQ(cert, Of(fx::kCert));
  // Indexes start at 0, so with one certificate index 1 is already outside.
  EXPECT_FALSE(msg.Cert(1, &cert));
  EXPECT_EQ(GetLastError(), err::kCryptEInvalidIndex);
  // A message that has been given its final piece takes no more data, not even one byte.
  EXPECT_FALSE(msg.Update(fx::kCertsOnly, 1, true));
  EXPECT_EQ(GetLastError(), err::kCryptEMsgError);

  // Opened for an enveloped message but fed a signed one, so the content has to be refused
  // although it is well formed.
  CryptMsg wrong = CryptMsg::OpenToDecode(kPkcs7AsnEncoding, 0, kCmsgEnveloped);
  EXPECT_FALSE(wrong.Update(fx::kCertsOnly, sizeof fx::kCertsOnly, true));
  // The opposite case: no type is fixed, but a bare certificate is no PKCS #7 message at all.
  CryptMsg garbage = CryptMsg::OpenToDecode(kPkcs7AsnEncoding);
  EXPECT_FALSE(garbage.Update(fx::kCert, sizeof fx::kCert, true));
}

}  // namespace
}  // namespace fw::plat
