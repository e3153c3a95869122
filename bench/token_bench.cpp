// A token's signature through the component next to the same signature made
// directly through the same PKCS #11 module:
//  - ours: SignPkcs1 of a 1 KiB text with a signer whose key is on a SoftHSM2
//    token (SHA-1, the store listing, the key lookup, C_Sign and the hex
//    text), the token logged in once by the PIN dialog's scripted answer;
//  - direct: C_SignInit and C_Sign of the same DigestInfo with the same key
//    on an open, logged-in session (goal: ours at most 1.2x its time).
// `token_bench --module=PATH` measures another module (p11-kit-proxy.so
// serves the same token). The table at the end gives time ours / direct.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/capi_engine.h"
#include "platform/core/codepage.h"
#include "sign/pkcs7_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fw::plat::Bstr;

// SetUp uses this for making the token, the dialog script and C_Login. C_Login is passed a literal
// length of 4, so a PIN of another length needs that number changed too.
constexpr const char* kPin = "1234";

// State shared by main, SetUp and both benchmarks. main may replace `module` first; SetUp then
// fills in the rest, and the benchmarks only read it. `signer` points to a static inside SetUp and
// is not owned here.
struct Env {
  std::string dir;
  std::string module = "/usr/lib/softhsm/libsofthsm2.so";
  std::string text;  // 1 KiB of ASCII
  fw::CapiEngine* signer = nullptr;
  CK_FUNCTION_LIST_PTR f = nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE key = 0;
  Bytes digestInfo;
};

Bstr W(const std::string& s) { return Bstr::FromWide(fw::plat::Utf8ToWide(s)); }

// Returns the status of std::system, 0 meaning success. The command's output is discarded.
int Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "token_bench: %s\n", what);
  std::exit(1);
}

Env& E() {
  static Env env;
  return env;
}

void SetUp() {
  Env& e = E();
  char tmpl[] = "/tmp/fw-token-bench-XXXXXX";
  e.dir = mkdtemp(tmpl);
  const std::string d = e.dir;
  std::filesystem::create_directories(d + "/tokens");
  std::ofstream(d + "/softhsm2.conf") << "directories.tokendir = " << d
                                      << "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n";
  // Set before any tool runs, because child processes inherit it and must find the same token
  // directory as this process.
  setenv("SOFTHSM2_CONF", (d + "/softhsm2.conf").c_str(), 1);
  setenv("FWCAPI_HOME", (d + "/home").c_str(), 1);
  setenv("FWCAPI_PKCS11_MODULE", e.module.c_str(), 1);
  std::ofstream(d + "/pin.txt") << "dialog card-pin\ntype 303 " << kPin << "\nok\n";
  setenv("FWCAPI_DIALOGS", ("script:" + d + "/pin.txt").c_str(), 1);
  // The token is always filled through the SoftHSM2 library, whatever `module` names, so another
  // module must serve this same token.
  const std::string tool = "pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so --login --pin ";
  // The order matters: the CA files must exist before the request is signed, and the token before
  // objects are written to it. The || chain stops at the first failure. Key and certificate share
  // id 01, which ties them together.
  if (Run("softhsm2-util --init-token --free --label bench --pin " + std::string(kPin) +
          " --so-pin 87654321") != 0 ||
      Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
          "/ca.pem -subj /CN=Bench-CA -days 30") != 0 ||
      Run("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/ee.key -out " + d +
          "/ee.csr -subj /CN=Bench-Token-Signer") != 0 ||
      Run("openssl x509 -req -in " + d + "/ee.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -set_serial 7 -days 30 -outform DER -out " + d + "/ee.der") != 0 ||
      Run(tool + kPin + " --write-object " + d + "/ee.key --type privkey --id 01") != 0 ||
      Run(tool + kPin + " --write-object " + d + "/ee.der --type cert --id 01") != 0) {
    Die("cannot make the token");
  }
  e.text.assign(1024, 'x');
  static fw::CapiEngine signer;
  e.signer = &signer;
  if (signer.SelectSigner(W(""), 0x102, 0) != 0) Die("cannot select the token signer");
  // One signature before any timing, so that the PIN dialog is answered outside the measured
  // loops.
  if (signer.SignPkcs1(W(e.text), 0).empty()) Die("the first token signature failed");

  // The direct path: the same module (already initialised by the component)
  // and its own session.
  void* dl = dlopen(e.module.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A null `get` covers both a failed dlopen and a missing symbol.
  auto get = dl != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(dl, "C_GetFunctionList"))
                           : nullptr;
  if (get == nullptr || get(&e.f) != CKR_OK) Die("cannot load the module");
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  // A module is initialised once per process, so "already initialised" counts as success here.
  const CK_RV init = e.f->C_Initialize(&args);
  if (init != CKR_OK && init != CKR_CRYPTOKI_ALREADY_INITIALIZED) Die("C_Initialize");
  CK_SLOT_ID slots[16];
  CK_ULONG n = 16;
  // `n` goes in as the capacity of `slots` and comes back as the number of slots holding a token.
  // The first one is used.
  if (e.f->C_GetSlotList(CK_TRUE, slots, &n) != CKR_OK || n == 0) Die("no token");
  if (e.f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                         &e.session) != CKR_OK) {
    Die("C_OpenSession");
  }
  // Login state is shared by all of a process's sessions with a token, so the component's login
  // may already cover this session.
  const CK_RV login = e.f->C_Login(e.session, CKU_USER,
                                   reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPin)), 4);
  if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) Die("C_Login");
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  // The class alone is enough to search by, since SetUp wrote one private key. The search follows
  // the login because private objects are hidden before it.
  CK_ATTRIBUTE t{CKA_CLASS, &cls, sizeof cls};
  CK_ULONG found = 0;
  if (e.f->C_FindObjectsInit(e.session, &t, 1) != CKR_OK ||
      e.f->C_FindObjects(e.session, &e.key, 1, &found) != CKR_OK || found != 1) {
    Die("no key");
  }
  // An unfinished search would block the next one on this session.
  e.f->C_FindObjectsFinal(e.session);
  // The text as little-endian UTF-16: 'x' becomes 78 00, so 1024 characters give 2048 bytes. This
  // widening holds for ASCII only.
  Bytes data;
  for (char c : e.text) {
    data.push_back(static_cast<uint8_t>(c));
    data.push_back(0);
  }
  // CKM_RSA_PKCS pads its input but does not hash it, so the DigestInfo is built here: 15 fixed
  // bytes plus the 20-byte digest, 35 in all.
  e.digestInfo = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                  0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  const Bytes digest = fw::sign::Digest(fw::sign::DigestKind::kSha1, data);
  e.digestInfo.insert(e.digestInfo.end(), digest.begin(), digest.end());
}

void SignPkcs1Token(benchmark::State& state) {
  const Bstr text = W(E().text);
  for (auto _ : state) {
    // The fresh Bstr made on each pass is part of the measured time.
    Bstr out = E().signer->SignPkcs1(Bstr::FromWide(text.view()), 0);
    if (out.empty()) state.SkipWithError("SignPkcs1 failed");
  }
}

void DirectCSign(benchmark::State& state) {
  Env& e = E();
  CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
  for (auto _ : state) {
    CK_BYTE sig[512];
    // C_Sign reads `len` as the buffer's capacity and overwrites it with the signature's length,
    // 256 for this 2048-bit key, so it is set again each pass.
    CK_ULONG len = sizeof sig;
    // C_Sign ends the operation that C_SignInit began, so every signature needs both calls.
    if (e.f->C_SignInit(e.session, &mech, e.key) != CKR_OK ||
        e.f->C_Sign(e.session, e.digestInfo.data(), e.digestInfo.size(), sig, &len) != CKR_OK) {
      state.SkipWithError("C_Sign failed");
    }
    benchmark::DoNotOptimize(sig);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Takes --module out of argv before the benchmark library parses it. With {prog, --module=X,
  // --y}, the shift leaves {prog, --y} and argc 2, and --i makes the loop look at index 1 again.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--module=", 9) == 0) {
      E().module = argv[i] + 9;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  SetUp();
  const std::string name = "token signature 1 KiB";
  fw::bench::RegisterRepeated("ours/" + name, SignPkcs1Token);
  fw::bench::RegisterRepeated("direct/" + name, DirectCSign);
  fw::bench::MedianReporter reporter;
  fw::bench::RunAll(&argc, argv, &reporter);
  // These keys must match the registered names exactly.
  const double ours = reporter.times["ours/" + name];
  const double direct = reporter.times["direct/" + name];
  // Stays 0 when there is no direct time, which avoids a division by zero. For example, 1300 us
  // against 1000 us gives 1.30 and is marked above the goal; the mark does not change the exit
  // code.
  const double ratio = direct > 0 ? ours / direct : 0;
  std::printf("\n%-24s %12s %12s %8s %6s\n", "operation", "ours us", "C_Sign us", "time x", "goal");
  std::printf("%-24s %12.1f %12.1f %8.2f %5.1fx%s\n", name.c_str(), ours, direct, ratio, 1.2,
              ratio > 1.2 ? "  ABOVE GOAL" : "");
  std::printf("module: %s\n", E().module.c_str());
  benchmark::Shutdown();
  std::filesystem::remove_all(E().dir);
  return 0;
}
