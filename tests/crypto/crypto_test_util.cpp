/*
 * Turns known-answer files into records and hex text into bytes, and computes digests with a
 * library to compare against. ReadVecFile leaves values as text, and FromHex or AsBytes makes
 * bytes of them. Bad input is mostly reported through non-fatal gtest expectations, so a helper
 * still returns something and the calling test runs on with it. OpenSslDigest has two bodies with
 * one signature, chosen by platform. No state is kept between calls except in the generator that
 * the caller passes to RandomBytes.
 */
#include "crypto_test_util.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <fstream>
#include <memory>

namespace fw::test {

namespace {

std::string Trim(std::string s) {
  const auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r'; };
  while (!s.empty() && !notSpace(static_cast<unsigned char>(s.back()))) s.pop_back();
  // A string of blanks alone was emptied by the loop above, so this yields an empty string.
  size_t i = 0;
  while (i < s.size() && !notSpace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

}  // namespace

std::vector<VecRecord> ReadVecFile(const std::string& name) {
  std::vector<VecRecord> records;
  std::ifstream in(std::string(FW_CRYPTO_TEST_DATA) + "/" + name);
  EXPECT_TRUE(in.good()) << "cannot open " << name;
  std::string section;
  VecRecord current;
  int lineNo = 0;
  auto flush = [&] {
    // Runs of blank lines, or a header after a blank line, flush with no fields gathered and so
    // add no empty records.
    if (!current.fields.empty()) records.push_back(current);
    current = VecRecord{};
  };
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Tested before the blank-line check, so a comment inside a record does not end it.
    if (!line.empty() && line[0] == '#') continue;
    if (Trim(line).empty()) {
      flush();
      continue;
    }
    if (line[0] == '[') {
      flush();
      // For "[SHA256]" the bracket is at 7, so six characters from position 1 are taken. Without a
      // closing bracket the count is huge and substr stops at the end of the line.
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    // The first '=' splits the line, so a value may itself contain '=', as Base64 padding does.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      ADD_FAILURE() << name << ":" << lineNo << ": not a key = value line";
      continue;
    }
    if (current.fields.empty()) {
      current.section = section;
      current.line = lineNo;
    }
    // Values are taken from one blank behind the '=', so a value may be empty.
    std::string value = line.substr(eq + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    // A key repeated within one record keeps its last value.
    current.fields[Trim(line.substr(0, eq))] = value;
  }
  // The last record need not be followed by a blank line.
  flush();
  EXPECT_FALSE(records.empty()) << name << " holds no records";
  return records;
}

// An odd length fails the test and drops the last digit; a bad digit fails it but still yields a
// byte. "4F" gives 4 * 16 + 15 = 79.
Bytes FromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  EXPECT_EQ(hex.size() % 2, 0u) << hex;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    EXPECT_TRUE(hi >= 0 && lo >= 0) << "bad hex " << hex;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string ToHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  // One draw per byte, keeping its low eight bits, so a fixed seed gives the same bytes on each
  // platform.
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

#ifdef _WIN32
// On Windows the independent reference is the platform's own CryptoAPI.
Bytes OpenSslDigest(const char* name, const uint8_t* data, size_t size) {
  const std::map<std::string, ALG_ID> algs = {{"MD5", CALG_MD5},
                                              {"SHA1", CALG_SHA1},
                                              {"SHA256", CALG_SHA_256},
                                              {"SHA384", CALG_SHA_384},
                                              {"SHA512", CALG_SHA_512}};
  const auto alg = algs.find(name);
  EXPECT_NE(alg, algs.end()) << name;
  if (alg == algs.end()) return {};
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  // 64 bytes hold a SHA-512 digest, the longest in the table; len goes in as the room available
  // and comes back as the digest's size.
  Bytes out(64);
  DWORD len = static_cast<DWORD>(out.size());
  // The chain stops at the first failure, leaving later handles at 0 for the cleanup to skip.
  const bool ok =
      CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
      CryptCreateHash(prov, alg->second, 0, 0, &hash) &&
      CryptHashData(hash, data, static_cast<DWORD>(size), 0) &&
      CryptGetHashParam(hash, HP_HASHVAL, out.data(), &len, 0);
  // The error code is read before the cleanup calls can replace it.
  EXPECT_TRUE(ok) << name << " " << GetLastError();
  // The hash belongs to the provider context, so it goes first.
  if (hash != 0) CryptDestroyHash(hash);
  if (prov != 0) CryptReleaseContext(prov, 0);
  out.resize(ok ? len : 0);
  return out;
}
#else
Bytes OpenSslDigest(const char* name, const uint8_t* data, size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const EVP_MD* md_type = EVP_get_digestbyname(name);
  EXPECT_NE(md_type, nullptr) << name;
  EXPECT_EQ(EVP_Digest(data, size, md, &len, md_type, nullptr), 1);
  return Bytes(md, md + len);
}

#endif

}  // namespace fw::test
