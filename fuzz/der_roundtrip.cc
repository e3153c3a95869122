// Fuzz target: the DER reader on arbitrary bytes. What the strict tree reader
// accepts is written back byte for byte; reading a certificate apart never
// reads outside the input, and its parts lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "der/der.h"

namespace {

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> all) {
  return part.data() >= all.data() && part.data() + part.size() <= all.data() + all.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  fw::der::Node tree;
  if (fw::der::ReadTree(input, &tree)) {
    const fw::der::Bytes back = fw::der::WriteTree(tree);
    if (back.size() != size || !std::equal(back.begin(), back.end(), data)) std::abort();
  }
  fw::der::CertificateParts parts;
  if (fw::der::ReadCertificate(input, &parts)) {
    for (auto part : {parts.tbs, parts.serial, parts.issuer, parts.subject, parts.validity,
                      parts.subjectPublicKeyInfo, parts.signatureAlgorithm}) {
      if (!Inside(part, input)) std::abort();
    }
  }
  fw::der::Reader lax(input);
  fw::der::Parsed e;
  while (lax.ReadAny(&e)) {
    if (!Inside(e.whole, input) || !Inside(e.value, e.whole)) std::abort();
    if (e.tag == fw::der::kTagOid) (void)fw::der::OidText(e.value);
  }
  return 0;
}
