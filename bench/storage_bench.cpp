// Registry and PFX access of the system next to plain programs that use
// SQLite and OpenSSL directly, in one binary and one run. After Google
// Benchmark's own report, a table gives each pair's ratio (baseline time /
// ours: above 1 means we are faster) and the goal it must reach.
//
// Baselines:
// - registry read: a point SELECT of (type, data) by key path and value name,
//   the statement prepared once and kept (bound, stepped and reset per call);
// - registry write: an autocommit UPSERT of one value, the statement kept,
//   with the durability the platform uses (WAL, synchronous=NORMAL);
// - QueryPfxInfo: read the file, d2i_PKCS12 and PKCS12_parse it (MAC check,
//   key and certificate decryption), free everything.
// Ours go through the engine door (CapiEngine) with automation strings, as a
// page's call does.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/capi_engine.h"
#include "platform/core/codepage.h"
#include "platform/ole/oleaut.h"

namespace {

namespace fs = std::filesystem;
using fw::plat::Bstr;

Bstr W(const std::string& s) { return Bstr::FromWide(fw::plat::Utf8ToWide(s)); }

const fs::path& Root() {
  static const fs::path root = [] {
    char tmpl[] = "/tmp/fw-storage-bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) std::abort();
    setenv("FWCAPI_HOME", (std::string(dir) + "/home").c_str(), 1);
    return fs::path(dir);
  }();
  return root;
}

constexpr const char* kRegPath = "Software\\KOVA\\Bench\\Settings\\Port";
constexpr const char* kPfxPassword = "bench-secret";

// --- Registry.

sqlite3* BaselineDb() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open((Root() / "baseline.db").c_str(), &d) != SQLITE_OK) std::abort();
    sqlite3_exec(d,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE IF NOT EXISTS reg (path TEXT NOT NULL, name TEXT NOT NULL,"
                 " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (path, name));"
                 "INSERT OR REPLACE INTO reg VALUES ('software\\kova\\bench\\settings', 'port', 1,"
                 " CAST('8080' AS BLOB));",
                 nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void OurRegRead(benchmark::State& state) {
  fw::CapiEngine engine;
  if (engine.RegWriteHKCUStr(W(kRegPath), W("8080")) != 0) state.SkipWithError("write failed");
  // A page hands over a new string per call; its text is not converted
  // from UTF-8 first.
  const std::u16string path = fw::plat::Utf8ToWide(kRegPath);
  for (auto _ : state) {
    Bstr v = engine.RegReadHKCU(Bstr::FromWide(path));
    if (v.size() != 4) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(v.get());
  }
}

// Kept is a statement prepared once for the life of the program.
sqlite3_stmt* Kept(const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(BaselineDb(), sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
      SQLITE_OK) {
    std::abort();
  }
  return st;
}

void BaselineRegRead(benchmark::State& state) {
  static sqlite3_stmt* st = Kept("SELECT type, data FROM reg WHERE path = ? AND name = ?");
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, "software\\kova\\bench\\settings", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "port", -1, SQLITE_STATIC);
    std::string value;
    if (sqlite3_step(st) == SQLITE_ROW) {
      value.assign(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                   static_cast<size_t>(sqlite3_column_bytes(st, 1)));
    }
    sqlite3_reset(st);
    if (value.size() != 4) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value.data());
  }
}

void OurRegWrite(benchmark::State& state) {
  fw::CapiEngine engine;
  // New strings per call, as a page hands them over; their texts are not
  // converted from UTF-8 first.
  const std::u16string path = fw::plat::Utf8ToWide(kRegPath);
  std::vector<std::u16string> values;
  for (int v = 0; v < 1024; ++v) values.push_back(fw::plat::Utf8ToWide(std::to_string(v)));
  int i = 0;
  for (auto _ : state) {
    if (engine.RegWriteHKCUStr(Bstr::FromWide(path), Bstr::FromWide(values[i++ & 1023])) != 0) {
      state.SkipWithError("write failed");
    }
  }
}

void BaselineRegWrite(benchmark::State& state) {
  static sqlite3_stmt* st = Kept(
      "INSERT INTO reg (path, name, type, data) VALUES (?, ?, 1, ?)"
      " ON CONFLICT (path, name) DO UPDATE SET type = excluded.type, data = excluded.data");
  int i = 0;
  for (auto _ : state) {
    const std::string v = std::to_string(i++ & 1023);
    sqlite3_bind_text(st, 1, "software\\kova\\bench\\settings", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "port", -1, SQLITE_STATIC);
    sqlite3_bind_blob(st, 3, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("write failed");
    sqlite3_reset(st);
  }
}

// --- PFX.

// A PFX file with an RSA-2048 key and its certificate, as current tools
// write it (AES-256, PBKDF2, SHA-256 MAC, 2048 iterations).
const fs::path& PfxFile() {
  static const fs::path file = [] {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 4242);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Bench Signer"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    X509_sign(x, key, EVP_sha256());
    PKCS12* p12 = PKCS12_create(kPfxPassword, "bench", key, x, nullptr, 0, 0, 0, 0, 0);
    fs::path path = Root() / "bench.pfx";
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(x);
    EVP_PKEY_free(key);
    return path;
  }();
  return file;
}

void OurQueryPfx(benchmark::State& state) {
  fw::CapiEngine engine;
  const std::string folder = PfxFile().parent_path().string();
  for (auto _ : state) {
    if (engine.QueryPfxInfo(W(folder), W("bench.pfx"), W(kPfxPassword), 0, 0) != 0) {
      state.SkipWithError("QueryPfxInfo failed");
    }
  }
}

void BaselineQueryPfx(benchmark::State& state) {
  const std::string path = PfxFile().string();
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    const unsigned char* p = bytes.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (p12 == nullptr || PKCS12_parse(p12, kPfxPassword, &key, &cert, &ca) != 1) {
      state.SkipWithError("PKCS12_parse failed");
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    PKCS12_free(p12);
  }
}

struct Pair {
  std::string name;
  double goal;  // minimum ratio baseline time / our time
  std::function<void(benchmark::State&)> ours, baseline;
};

}  // namespace

int main(int argc, char** argv) {
  // Both sides keep their data in the temporary folder, ours included:
  // nothing is written into the user's own data root.
  Root();
  const std::vector<Pair> pairs = {
      {"RegReadHKCU", 0.8, OurRegRead, BaselineRegRead},
      {"RegWriteHKCUStr", 1.0, OurRegWrite, BaselineRegWrite},
      {"QueryPfxInfo RSA-2048", 0.9, OurQueryPfx, BaselineQueryPfx},
  };
  for (const auto& p : pairs) {
    fw::bench::RegisterRepeated("ours/" + p.name, p.ours);
    fw::bench::RegisterRepeated("baseline/" + p.name, p.baseline);
  }
  fw::bench::MedianReporter reporter;
  fw::bench::RunAll(&argc, argv, &reporter);
  std::printf("\n%-24s %10s %12s %8s %6s\n", "operation", "ours us", "baseline us", "ratio",
              "goal");
  for (const auto& p : pairs) {
    const auto ours = reporter.times.find("ours/" + p.name);
    const auto base = reporter.times.find("baseline/" + p.name);
    if (ours == reporter.times.end() || base == reporter.times.end()) continue;
    const double ratio = base->second / ours->second;
    std::printf("%-24s %10.2f %12.2f %8.2f %5.1fx%s\n", p.name.c_str(), ours->second, base->second,
                ratio, p.goal, ratio < p.goal ? "  BELOW GOAL" : "");
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Root(), ec);
  return 0;
}
