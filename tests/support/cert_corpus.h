// Walking the real-world certificate collections the corpus tests read: the
// system's root certificates and a public collection of X.509 test vectors.
// What each test checks on a certificate stays in the test.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::test {

// kX509VectorDir is where python3-cryptography-vectors installs its X.509
// certificates.
inline constexpr const char* kX509VectorDir =
    "/usr/lib/python3/dist-packages/cryptography_vectors/x509";

// SystemRootCertDir is the first folder of ca-certificates that exists, or
// null when the package is not installed.
inline const char* SystemRootCertDir() {
  for (const char* d : {"/usr/share/ca-certificates", "/etc/ssl/certs"}) {
    if (std::filesystem::is_directory(d)) return d;
  }
  return nullptr;
}

// ForEachCorpusFile calls `fn` with every regular file below `root` of at
// most 4 MiB; entries that cannot be read are passed over.
inline void ForEachCorpusFile(const char* root,
                              const std::function<void(const std::filesystem::path&)>& fn) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->file_size(ec) > (4u << 20)) continue;
    fn(it->path());
  }
}

// ForEachPemBlock calls `fn` with the label and the decoded body of every
// PEM block of `data`, in order, until the first that does not decode.
inline void ForEachPemBlock(
    std::string_view data,
    const std::function<void(const std::string& label, const std::vector<uint8_t>& body)>& fn) {
  BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* body = nullptr;
  long len = 0;
  while (PEM_read_bio(bio, &name, &header, &body, &len) == 1) {
    const std::string label = name;
    const std::vector<uint8_t> bytes(body, body + len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(body);
    fn(label, bytes);
  }
  BIO_free(bio);
}

}  // namespace fw::test
