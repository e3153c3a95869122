// The plain baseline for the store benchmarks: what a competent program
// built on OpenSSL and SQLite alone does for the same work, with the same
// database settings as the platform (WAL, synchronous=NORMAL). It decodes
// nothing it does not show: a certificate is checked by a walk of its DER
// (outer SEQUENCE, to-be-signed SEQUENCE) and its thumbprint is the one
// stored beside it.
//
//   store_baseline gen FILE N     write N distinct certificates (DER, each
//                                 prefixed by its 32-bit length) to FILE
//   store_baseline gen1 FILE      write one more certificate (of a new key) to
//                                 FILE as plain DER
//   store_baseline add DB FILE    DER walk, SHA-1 and one insert (statement
//                                 kept) for each certificate, one transaction
//   store_baseline add1 DB FILE   open, DER walk, SHA-1, one insert
//   store_baseline count DB       snapshot: the bytes and stored SHA-1 of every
//                                 row, with a DER walk of each; its size
//   store_baseline countsql DB    SELECT COUNT(*)
//   store_baseline list DB        the snapshot, then for each entry its subject
//                                 alone decoded (d2i_X509_NAME) and printed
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

// Header reads one DER tag and definite length at `p` (end `e`): the
// content's start and length, or false.
bool Header(const unsigned char*& p, const unsigned char* e, unsigned char* tag, size_t* len) {
  if (e - p < 2) return false;
  *tag = *p++;
  size_t n = *p++;
  if (n & 0x80) {
    int k = n & 0x7F;
    if (k == 0 || k > 4 || e - p < k) return false;
    n = 0;
    while (k-- > 0) n = n << 8 | *p++;
  }
  if (static_cast<size_t>(e - p) < n) return false;
  *len = n;
  return true;
}

// Walk checks the outer SEQUENCE (covering the bytes) and the to-be-signed
// SEQUENCE inside it; `subject` (optional) receives the subject Name's DER.
bool Walk(const unsigned char* p, size_t n, const unsigned char** subject = nullptr,
          size_t* subjectLen = nullptr) {
  const unsigned char* e = p + n;
  unsigned char tag = 0;
  size_t len = 0;
  if (!Header(p, e, &tag, &len) || tag != 0x30 || p + len != e) return false;
  if (!Header(p, e, &tag, &len) || tag != 0x30) return false;
  if (subject == nullptr) return true;
  const unsigned char* te = p + len;
  // version [0] (optional), serial, signature, issuer, validity, subject
  for (int field = 0; field < 6; ++field) {
    const unsigned char* start = p;
    if (!Header(p, te, &tag, &len)) return false;
    if (field == 0 && tag != 0xA0) ++field;
    if (field == 5) {
      *subject = start;
      *subjectLen = static_cast<size_t>(p + len - start);
      return true;
    }
    p += len;
  }
  return false;
}

void WalkOrDie(const Der& d) {
  if (!Walk(d.data(), d.size())) std::exit(1);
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
    WalkOrDie(d);
    Insert(db, st, d);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

struct Entry {
  Der der;
  unsigned char sha1[20];
};

int List(const char* dbPath, bool fields) {
  auto t0 = Clock::now();
  sqlite3* db = Open(dbPath);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT der, sha1 FROM certs WHERE store = 'MY' ORDER BY id", -1, &st,
                     nullptr);
  std::vector<Entry> all;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(st, 0));
    if (!Walk(p, n)) continue;
    Entry& e = all.emplace_back();
    e.der.assign(p, p + n);
    std::memcpy(e.sha1, sqlite3_column_blob(st, 1), 20);
  }
  sqlite3_finalize(st);
  size_t total = all.size();
  if (fields) {
    for (const Entry& e : all) {
      const unsigned char* subject = nullptr;
      size_t len = 0;
      if (!Walk(e.der.data(), e.der.size(), &subject, &len)) continue;
      X509_NAME* name = d2i_X509_NAME(nullptr, &subject, static_cast<long>(len));
      char buf[512];
      X509_NAME_oneline(name, buf, sizeof buf);
      X509_NAME_free(name);
      total += std::strlen(buf) + e.sha1[0];
    }
  }
  sqlite3_close(db);
  if (total == 1) std::puts("");
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

int CountSql(const char* dbPath) {
  auto t0 = Clock::now();
  sqlite3* db = Open(dbPath);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM certs WHERE store = 'MY'", -1, &st, nullptr);
  long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (n == 1) std::puts("");
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: store_baseline gen|add|add1|count|countsql|list ...\n");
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
  } else if (mode == "countsql") {
    us = CountSql(argv[2]);
  } else {
    return 2;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("ms=%.3f rss_kb=%ld\n", us / 1000.0, ru.ru_maxrss);
  return 0;
}
