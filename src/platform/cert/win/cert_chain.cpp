#include "platform/cert/cert_chain.h"

#include "platform/cert/win/cert_win.h"

namespace fw::plat {

bool GetCertificateChain(const CertContext& cert, const FileTime* when,
                         const CertStoreHandle& additionalStore, CertChain* out) {
  if (!cert || out == nullptr) return Fail(err::kEInvalidArg);
  // Our clock, so that a frozen test time counts here too.
  FILETIME ft = detail::ToFiletime(when != nullptr ? *when : GetSystemTimeAsFileTime());
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  HCERTSTORE extra = additionalStore ? additionalStore.state()->store : nullptr;
  if (!CertGetCertificateChain(nullptr, detail::Native(cert), &ft, extra, &para, 0, nullptr,
                               &chain)) {
    return win::FailWin();
  }
  out->elements.clear();
  out->errorStatus = chain->TrustStatus.dwErrorStatus;
  if (chain->cChain > 0) {
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    for (DWORD i = 0; i < simple.cElement; ++i) {
      PCCERT_CONTEXT c = simple.rgpElement[i]->pCertContext;
      out->elements.push_back(detail::Wrap(CertDuplicateCertificateContext(c), nullptr));
    }
  }
  CertFreeCertificateChain(chain);
  return true;
}

}  // namespace fw::plat
