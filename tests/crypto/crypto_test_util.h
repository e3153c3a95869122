// Helpers of the crypto tests: known-answer files, hex, random bytes, and
// the OpenSSL digests that serve as the independent reference.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace fw::test {

using Bytes = std::vector<uint8_t>;

// VecRecord is one entry of a known-answer file: "Key = value" lines up to a
// blank line, under the latest "[section]" header. Lines starting with '#'
// are comments.
struct VecRecord {
  std::string section;
  std::map<std::string, std::string> fields;
  int line = 0;  // where the record starts, for failure messages

  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  const std::string& Get(const std::string& key) const { return fields.at(key); }
};

// ReadVecFile reads data/<name> beside the tests in the source tree; it fails
// the current test when the file is missing or empty.
std::vector<VecRecord> ReadVecFile(const std::string& name);

Bytes FromHex(std::string_view hex);
std::string ToHex(const uint8_t* data, size_t size);  // upper case
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
Bytes AsBytes(std::string_view text);

// RandomBytes gives `n` bytes from `rng`.
Bytes RandomBytes(std::mt19937_64& rng, size_t n);

// OpenSslDigest digests `data` with the named EVP digest ("MD5", "SHA1",
// "SHA256", "SHA512").
Bytes OpenSslDigest(const char* name, const uint8_t* data, size_t size);

}  // namespace fw::test
