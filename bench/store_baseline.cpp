// The plain baseline for the store benchmarks: what a program built on
// OpenSSL and SQLite alone does for the same work, with the same database
// settings as the platform (WAL, synchronous=NORMAL).
//
//   store_baseline gen FILE N     write N distinct certificates (DER, each
//                                 prefixed by its 32-bit length) to FILE
//   store_baseline gen1 FILE      write one more certificate (of a new key) to
//                                 FILE as plain DER
//   store_baseline add DB FILE    parse every certificate, insert all in one
//                                 transaction
//   store_baseline add1 DB FILE   parse one plain DER certificate, insert it
//   store_baseline count DB       read every row and d2i_X509 it (the
//                                 objects are kept, as a listing keeps them)
//   store_baseline list DB        count, then SHA-1 and the subject text of
//                                 each
//
// Each run prints "ms=<time of the work> rss_kb=<peak RSS>" (reading FILE is
// not timed).
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_corpus.h"

namespace {

using Clock = std::chrono::steady_clock;
using Der = std::vector<unsigned char>;

using fw::bench::ReadCorpus;

int Gen(const char* path, long n) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  X509_set_version(x, 2);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 365L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* issuer = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer, "C", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("TW"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(issuer, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Bench Bank"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Bench Issuing CA"), -1, -1, 0);
  X509_set_issuer_name(x, issuer);
  X509_sign(x, key, EVP_sha256());
  std::ofstream out(path, std::ios::binary);
  const bool plain = n < 0;  // one certificate as plain DER
  if (plain) n = 1;
  for (long i = 0; i < n; ++i) {
    // Distinct serial and subject; the signature of the first stays (no
    // reader here checks it).
    ASN1_INTEGER_set_int64(X509_get_serialNumber(x), 1000000 + i);
    X509_NAME* subject = X509_NAME_new();
    std::string cn = "Bench User " + std::to_string(i);
    X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("TW"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Bench Bank"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_subject_name(x, subject);
    X509_NAME_free(subject);
    unsigned char* der = nullptr;
    int len = i2d_re_X509_tbs(x, nullptr) > 0 ? i2d_X509(x, &der) : -1;
    if (len <= 0) return 1;
    uint32_t l = static_cast<uint32_t>(len);
    if (!plain) out.write(reinterpret_cast<const char*>(&l), 4);
    out.write(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
  }
  X509_NAME_free(issuer);
  X509_free(x);
  EVP_PKEY_free(key);
  return 0;
}

sqlite3* Open(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) std::exit(1);
  sqlite3_busy_timeout(db, 15000);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE IF NOT EXISTS certs (id INTEGER PRIMARY KEY AUTOINCREMENT,"
               " store TEXT NOT NULL, sha1 BLOB NOT NULL, der BLOB NOT NULL);"
               "CREATE INDEX IF NOT EXISTS certs_by_hash ON certs (store, sha1);",
               nullptr, nullptr, nullptr);
  return db;
}

void Insert(sqlite3* db, sqlite3_stmt* st, const Der& d) {
  unsigned char sha1[20];
  unsigned int n = 0;
  EVP_Digest(d.data(), d.size(), sha1, &n, EVP_sha1(), nullptr);
  sqlite3_bind_text(st, 1, "MY", 2, SQLITE_STATIC);
  sqlite3_bind_blob(st, 2, sha1, 20, SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 3, d.data(), static_cast<int>(d.size()), SQLITE_STATIC);
  if (sqlite3_step(st) != SQLITE_DONE) std::exit(1);
  sqlite3_reset(st);
  (void)db;
}

X509* Parse(const unsigned char* p, int n) {
  X509* x = d2i_X509(nullptr, &p, n);
  if (x == nullptr) std::exit(1);
  return x;
}

int Add(const char* dbPath, const char* corpus, bool one) {
  std::vector<Der> certs;
  if (one) {
    std::ifstream in(corpus, std::ios::binary);
    certs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    certs = ReadCorpus(corpus);
  }
  auto t0 = Clock::now();
  sqlite3* db = Open(dbPath);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO certs (store, sha1, der) VALUES (?, ?, ?)", -1, &st, nullptr);
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (const Der& d : certs) {
    X509_free(Parse(d.data(), static_cast<int>(d.size())));
    Insert(db, st, d);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

int List(const char* dbPath, bool fields) {
  auto t0 = Clock::now();
  sqlite3* db = Open(dbPath);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT der FROM certs WHERE store = 'MY' ORDER BY id", -1, &st, nullptr);
  std::vector<X509*> all;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
    all.push_back(Parse(p, sqlite3_column_bytes(st, 0)));
  }
  sqlite3_finalize(st);
  size_t total = 0;
  if (fields) {
    for (X509* x : all) {
      unsigned char sha1[20];
      unsigned int n = 0;
      X509_digest(x, EVP_sha1(), sha1, &n);
      char buf[512];
      X509_NAME_oneline(X509_get_subject_name(x), buf, sizeof buf);
      total += std::strlen(buf) + sha1[0];
    }
  }
  for (X509* x : all) X509_free(x);
  sqlite3_close(db);
  if (total == 1) std::puts("");
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: store_baseline gen|add|add1|count|list ...\n");
    return 2;
  }
  std::string mode = argv[1];
  int us = 0;
  if (mode == "gen" && argc == 4) return Gen(argv[2], std::atol(argv[3]));
  if (mode == "gen1") return Gen(argv[2], -1);
  if ((mode == "add" || mode == "add1") && argc == 4) {
    us = Add(argv[2], argv[3], mode == "add1");
  } else if (mode == "count" || mode == "list") {
    us = List(argv[2], mode == "list");
  } else {
    return 2;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("ms=%.3f rss_kb=%ld\n", us / 1000.0, ru.ru_maxrss);
  return 0;
}
