// Fuzz target: the PKCS #7 message decoder on arbitrary bytes. Besides not
// crashing, decoding must not depend on how the bytes are split between
// updates, and every certificate it hands out must be a complete element
// copied from the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/cert/cert_context.h"
#include "platform/cert/crypt_msg.h"

namespace {

constexpr uint32_t kEncoding = fw::plat::kX509AsnEncoding | fw::plat::kPkcs7AsnEncoding;

struct Result {
  bool ok = false;
  uint32_t type = 0;
  bool hasCerts = false;
  std::vector<std::vector<uint8_t>> certs;
};

Result Run(const uint8_t* data, size_t size, size_t split) {
  Result r;
  fw::plat::CryptMsg msg = fw::plat::CryptMsg::OpenToDecode(kEncoding);
  if (!msg.Update(data, split, false)) std::abort();
  r.ok = msg.Update(data + split, size - split, true);
  if (!r.ok) return r;
  if (!msg.Type(&r.type)) std::abort();
  uint32_t n = 0;
  r.hasCerts = msg.CertCount(&n);
  for (uint32_t i = 0; r.hasCerts && i < n; ++i) {
    std::vector<uint8_t> cert;
    if (!msg.Cert(i, &cert)) std::abort();
    r.certs.push_back(std::move(cert));
  }
  std::vector<uint8_t> past;
  if (r.hasCerts && msg.Cert(n, &past)) std::abort();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Result whole = Run(data, size, 0);
  const Result split = Run(data, size, size / 2);
  if (whole.ok != split.ok || whole.type != split.type || whole.certs != split.certs) std::abort();
  for (const auto& cert : whole.certs) {
    if (cert.empty() || cert[0] != 0x30) std::abort();
    if (std::search(data, data + size, cert.begin(), cert.end()) == data + size) std::abort();
    fw::plat::CertContext::FromEncoded(cert);  // may fail, must not crash
  }
  return 0;
}
