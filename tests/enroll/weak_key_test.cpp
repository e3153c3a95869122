// The weak-key screen on crafted private key blobs. The numbers come from
// keys OpenSSL generates; each case changes one relation between them.
#include "enroll/weak_key.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>

#include "platform/core/last_error.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_key.h"
#include "support/cert_factory.h"
#include "support/test_env.h"

namespace fw {
namespace {

using enroll::CheckRsaPrivateBlob;
using enroll::RsaCheck;
namespace crypt = plat::crypt;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn Get(EVP_PKEY* k, const char* name) {
  BIGNUM* b = nullptr;
  // Starting from a null pointer makes OpenSSL allocate the number, which the returned Bn then
  // owns.
  EXPECT_EQ(EVP_PKEY_get_bn_param(k, name, &b), 1);
  return Bn(b);
}
Bn New() { return Bn(BN_new()); }
Bn Copy(const Bn& b) { return Bn(BN_dup(b.get())); }
Bn Word(unsigned long w) {
  Bn b = New();
  BN_set_word(b.get(), w);
  return b;
}

// The numbers of one RSA key, as a PRIVATEKEYBLOB carries them.
struct RsaNumbers {
  // Sets the field widths in Blob and is not derived from n, so a case can widen the fields
  // without touching the numbers.
  uint32_t bits = 0;
  Bn e, n, p, q, dp, dq, qinv, d;
};

struct Ctx {
  BN_CTX* c = BN_CTX_new();
  ~Ctx() { BN_CTX_free(c); }
};

Bn Minus1(const Bn& x) {
  Bn r = Copy(x);
  BN_sub_word(r.get(), 1);
  return r;
}

// Consistent computes every derived number from p, q and e, with d the
// inverse of e modulo (p - 1)(q - 1).
RsaNumbers Consistent(uint32_t bits, const Bn& p, const Bn& q, const Bn& e) {
  Ctx ctx;
  RsaNumbers k;
  k.bits = bits;
  k.p = Copy(p);
  k.q = Copy(q);
  k.e = Copy(e);
  k.n = New();
  BN_mul(k.n.get(), p.get(), q.get(), ctx.c);
  Bn phi = New();
  BN_mul(phi.get(), Minus1(p).get(), Minus1(q).get(), ctx.c);
  k.d = Bn(BN_mod_inverse(nullptr, e.get(), phi.get(), ctx.c));
  EXPECT_NE(k.d, nullptr);
  k.dp = New();
  k.dq = New();
  BN_mod(k.dp.get(), k.d.get(), Minus1(p).get(), ctx.c);
  BN_mod(k.dq.get(), k.d.get(), Minus1(q).get(), ctx.c);
  // No inverse exists when p equals q, since q modulo p is then 0. qinv is null in that case and
  // Blob leaves its field zero, so nothing is expected of it here.
  k.qinv = Bn(BN_mod_inverse(nullptr, q.get(), p.get(), ctx.c));
  return k;
}

// Lays the numbers out behind a 20-byte header: n and d take bits / 8 bytes each, and p, q, dp, dq
// and qinv take bits / 16 each. For 1024 bits that is 20 + 2 * 128 + 5 * 64 = 596 bytes.
std::vector<uint8_t> Blob(const RsaNumbers& k) {
  const size_t mod = k.bits / 8, half = k.bits / 16;
  std::vector<uint8_t> blob(20 + 2 * mod + 5 * half, 0);
  blob[0] = crypt::kPrivateKeyBlob;
  blob[1] = crypt::kCurBlobVersion;
  blob[5] = 0xA4;  // CALG_RSA_KEYX
  const uint32_t magic = crypt::kRsa2Magic;
  // Both words are written least significant byte first by shifting, so the blob does not depend
  // on the host's byte order.
  for (int i = 0; i < 4; ++i) {
    blob[8 + i] = static_cast<uint8_t>(magic >> (8 * i));
    blob[12 + i] = static_cast<uint8_t>(k.bits >> (8 * i));
  }
  EXPECT_GE(BN_bn2lebinpad(k.e.get(), blob.data() + 16, 4), 0);
  uint8_t* at = blob.data() + 20;
  // The order of this table is the order in the blob. The write position moves on by the width
  // even for a skipped number, so later fields keep their offsets.
  const std::pair<const Bn*, size_t> fields[] = {{&k.n, mod},   {&k.p, half},  {&k.q, half},
                                                 {&k.dp, half}, {&k.dq, half}, {&k.qinv, half},
                                                 {&k.d, mod}};
  for (const auto& [num, width] : fields) {
    // A number that does not exist (no inverse) stays zero.
    if (*num != nullptr) {
      // BN_bn2lebinpad returns -1 when the number needs more than width bytes, so a bit length too
      // small for the key fails the test here.
      EXPECT_GE(BN_bn2lebinpad(num->get(), at, static_cast<int>(width)), 0);
    }
    at += width;
  }
  return blob;
}

// Primes of a key for which the inverse of e modulo lcm(p - 1, q - 1) is not
// also its inverse modulo (p - 1)(q - 1): about half of all keys.
struct Primes {
  Bn p, q, e, lcmD;
};

// Generates keys until e * lcmD modulo (p - 1)(q - 1) is not 1. With small numbers p = 7, q = 13
// and e = 5, the lcm of 6 and 12 is 12 and lcmD is 5, but 5 * 5 modulo 72 is 25, so such a key
// would be returned; the inverse modulo 72 is 29.
Primes LcmKey() {
  Ctx ctx;
  for (;;) {
    test::PkeyPtr key = test::NewRsaKey(1024);
    Primes pr{Get(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1),
              Get(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2), Get(key.get(), OSSL_PKEY_PARAM_RSA_E),
              nullptr};
    Bn phi = New(), gcd = New(), lcm = New(), rem = New(), t = New();
    BN_mul(phi.get(), Minus1(pr.p).get(), Minus1(pr.q).get(), ctx.c);
    BN_gcd(gcd.get(), Minus1(pr.p).get(), Minus1(pr.q).get(), ctx.c);
    BN_div(lcm.get(), rem.get(), phi.get(), gcd.get(), ctx.c);
    pr.lcmD = Bn(BN_mod_inverse(nullptr, pr.e.get(), lcm.get(), ctx.c));
    BN_mod_mul(t.get(), pr.lcmD.get(), pr.e.get(), phi.get(), ctx.c);
    if (!BN_is_one(t.get())) return pr;
  }
}

TEST(WeakKeyTest, EachBrokenRelationFailsItsCheck) {
  Ctx ctx;
  const Primes pr = LcmKey();
  struct Case {
    const char* what;
    std::function<void(RsaNumbers&)> change;
    RsaCheck want;
  };
  // lcmD equals d modulo both p - 1 and q - 1, so dp and dq still fit it and only its product with
  // e is off. Replacing q by p leaves the old n, which p * p no longer matches. A bit length of
  // 1040 gives 65-byte half fields, one zero byte more than a 512-bit prime needs.
  const Case cases[] = {
      {"consistent key", [](RsaNumbers&) {}, RsaCheck::kPassed},
      {"d modulo lcm instead of (p-1)(q-1)", [&](RsaNumbers& k) { k.d = Copy(pr.lcmD); },
       RsaCheck::kPrivateExponent},
      {"coefficient for p and q swapped",
       [&](RsaNumbers& k) { k.qinv = Bn(BN_mod_inverse(nullptr, k.p.get(), k.q.get(), ctx.c)); },
       RsaCheck::kCoefficient},
      {"wrong dP", [](RsaNumbers& k) { BN_add_word(k.dp.get(), 1); }, RsaCheck::kExponentP},
      {"wrong dQ", [](RsaNumbers& k) { BN_add_word(k.dq.get(), 1); }, RsaCheck::kExponentQ},
      {"q replaced by p", [](RsaNumbers& k) { k.q = Copy(k.p); }, RsaCheck::kModulus},
      {"n = p * p, consistent otherwise",
       [&](RsaNumbers& k) { k = Consistent(1024, pr.p, pr.p, pr.e); }, RsaCheck::kCoefficient},
      {"public exponent 2, a factor of (p-1)(q-1)", [](RsaNumbers& k) { k.e = Word(2); },
       RsaCheck::kPrivateExponent},
      {"prime 1: reduction modulo 0",
       [](RsaNumbers& k) {
         // p * q still equals n, so the modulus relation holds and the trouble lies in p - 1 being
         // 0. At 2048 bits a half field has 128 bytes, just enough for the 1024-bit n.
         k.q = Copy(k.n);
         k.p = Word(1);
         k.bits = 2048;  // wide enough fields for q = n
       },
       RsaCheck::kUnreadable},
      {"fields wider than the numbers (leading zeros)", [](RsaNumbers& k) { k.bits = 1040; },
       RsaCheck::kPassed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case because the change edits the numbers in place.
    RsaNumbers k = Consistent(1024, pr.p, pr.q, pr.e);
    c.change(k);
    const std::vector<uint8_t> blob = Blob(k);
    EXPECT_EQ(CheckRsaPrivateBlob(blob.data(), blob.size()), c.want);
  }
  RsaNumbers k = Consistent(1024, pr.p, pr.q, pr.e);
  std::vector<uint8_t> blob = Blob(k);
  // First one byte short of the length that the bit length calls for, then 19 bytes, one short of
  // the header itself.
  EXPECT_EQ(CheckRsaPrivateBlob(blob.data(), blob.size() - 1), RsaCheck::kUnreadable);
  EXPECT_EQ(CheckRsaPrivateBlob(blob.data(), 19), RsaCheck::kUnreadable);
}

class WeakKeyHandleTest : public test::DataRootTest {
 protected:
  // A derived destructor runs before its base's, so the databases are closed before DataRootTest
  // is torn down.
  ~WeakKeyHandleTest() override { plat::Database::CloseAllForTesting(); }
};

TEST_F(WeakKeyHandleTest, ScreenReadsTheKeyThroughItsPrivateBlob) {
  // Either the exportable or the archivable flag is enough for a fresh key to pass. With neither,
  // the key counts as weak and capi carries the provider's error, so a key that cannot be read is
  // refused.
  struct Case {
    const char* provider;
    uint32_t flags;
    bool weak;
    uint32_t capi;
  } cases[] = {
      {"Microsoft Enhanced Cryptographic Provider v1.0", crypt::kCryptExportable, false, 0},
      {"Microsoft Strong Cryptographic Provider", crypt::kCryptArchivable, false, 0},
      {"Microsoft Enhanced Cryptographic Provider v1.0", 0, true, plat::err::kNteBadKeyState},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " flags " + std::to_string(c.flags));
    plat::ProvHandle prov;
    // The new-keyset flag asks for a container that does not exist yet, so each case gets its own
    // name: c0, c1, c2.
    ASSERT_TRUE(plat::CryptAcquireContext(prov.out(), ("c" + std::to_string(i++)).c_str(),
                                          c.provider, crypt::kProvRsaFull, crypt::kCryptNewKeyset));
    plat::KeyHandle key;
    // The upper 16 bits of the flags argument carry the key length, the lower ones the case's
    // flags.
    ASSERT_TRUE(
        plat::CryptGenKey(prov.get(), crypt::kAtKeyExchange, 1024u << 16 | c.flags, key.out()));
    uint32_t capi = 0;
    EXPECT_EQ(enroll::IsWeakRsaKey(capi, key.get()), c.weak);
    EXPECT_EQ(capi, c.capi);
  }
  // A zero handle is reported as weak too.
  uint32_t capi = 0;
  EXPECT_TRUE(enroll::IsWeakRsaKey(capi, 0));
}

TEST(CardKeyScreen, PublicBlobPassesOnlyASoundModulusAndExponent) {
  // A 64-bit modulus keeps the blobs readable: header, bit length 64, e,
  // then n least significant byte first.
  auto blob = [](uint32_t bits, uint32_t e, std::vector<uint8_t> n) {
    std::vector<uint8_t> b = {0x06, 0x02, 0, 0, 0x00, 0xA4, 0, 0, 'R', 'S', 'A', '1'};
    for (uint32_t v : {bits, e}) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    b.insert(b.end(), n.begin(), n.end());
    return b;
  };
  // As a number this is 0x8000000000000001: the top bit makes it exactly 64 bits long and the low
  // bit makes it odd. Ending in 0x40 instead leaves 63 bits, and starting with 0x02 makes it even.
  const std::vector<uint8_t> sound = {0x01, 0, 0, 0, 0, 0, 0, 0x80};
  const std::vector<uint8_t> soundBlob = blob(64, 65537, sound);
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
    // The length asked for, passed beside the blob; asking for 72 fails although the blob is
    // consistent in itself.
    uint32_t bits;
    bool passes;
  } cases[] = {
      {"sound", soundBlob, 64, true},
      {"other length than asked", blob(64, 65537, sound), 72, false},
      {"modulus shorter than its length", blob(64, 65537, {0x01, 0, 0, 0, 0, 0, 0, 0x40}), 64,
       false},
      {"even modulus", blob(64, 65537, {0x02, 0, 0, 0, 0, 0, 0, 0x80}), 64, false},
      {"exponent 1", blob(64, 1, sound), 64, false},
      {"even exponent", blob(64, 65536, sound), 64, false},
      {"truncated", std::vector<uint8_t>(soundBlob.begin(), soundBlob.end() - 1), 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(enroll::CheckRsaPublicBlob(c.blob.data(), c.blob.size(), c.bits), c.passes);
  }
}

// The platform's generator gives d modulo (p - 1)(q - 1) at every size; a
// generator taking it modulo lcm(p - 1, q - 1) fails the screen for about
// half of its keys, which four keys would show.
TEST_F(WeakKeyHandleTest, GeneratedKeysOfEverySizePassTheScreen) {
  plat::ProvHandle prov;
  ASSERT_TRUE(plat::CryptAcquireContext(prov.out(), nullptr,
                                        "Microsoft Enhanced Cryptographic Provider v1.0",
                                        crypt::kProvRsaFull, crypt::kCryptVerifyContext));
  // If half of the keys failed, four would all pass by chance once in 16 runs, and all five once
  // in 32. The keys are exportable because the screen needs their private blob.
  for (uint32_t bits : {1024u, 2048u, 2048u, 2048u, 2048u}) {
    plat::KeyHandle key;
    ASSERT_TRUE(plat::CryptGenKey(prov.get(), crypt::kAtKeyExchange,
                                  bits << 16 | crypt::kCryptExportable, key.out()));
    uint32_t capi = 0;
    EXPECT_FALSE(enroll::IsWeakRsaKey(capi, key.get())) << bits;
  }
}

}  // namespace
}  // namespace fw
