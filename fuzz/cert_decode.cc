// Fuzz target: certificate decoding and every field text built from it
// (names, serial, dates, thumbprint, key usage, the filter's items). A
// decoded certificate keeps the very bytes of its own element (anything the
// input has behind it is not part of the certificate).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cert/cert_filter.h"
#include "cert/cert_holder.h"
#include "platform/cert/cert_context.h"
#include "platform/core/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool big5 = [] {
    fw::plat::SetAnsiCodePageForTesting(950);
    return true;
  }();
  (void)big5;
  std::vector<uint8_t> der(data, data + size);
  fw::plat::CertContext cert = fw::plat::CertContext::FromEncoded(der);
  if (!cert.valid()) return 0;
  const std::vector<uint8_t>& own = cert.encoded();
  if (own.empty() || own.size() > der.size() || !std::equal(own.begin(), own.end(), der.begin())) {
    std::abort();
  }
  fw::CertHolder holder;
  holder.AttachContext(cert);
  const fw::Text texts[] = {holder.GetSubject(), holder.GetSubjectCN(), holder.GetIssuer(),
                            holder.GetSerial(),  holder.GetNotBefore(), holder.GetNotAfter(),
                            holder.GetFinger()};
  if (texts[6].size() != 40) std::abort();
  (void)holder.GetKeyUsage();
  (void)fw::SubjectItems(holder);
  (void)fw::IssuerItems(holder);
  (void)cert.NameStringW(false, fw::plat::kCertX500NameStr);
  (void)cert.NameStringW(true, fw::plat::kCertX500NameStr | fw::plat::kCertNameStrNoQuotingFlag);
  (void)texts;
  return 0;
}
