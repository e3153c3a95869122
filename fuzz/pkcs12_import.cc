// Fuzz target: opening and importing a PFX file the way PfxStore does, with
// the passwords a page most often gives. The keys are kept in memory only,
// so nothing is written; every certificate of an import is described.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "cert/cert_holder.h"
#include "platform/cert/cert_store.h"
#include "platform/cert/pkcs12.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool home = [] {
    // A data root of its own, in case anything looks for one.
    std::string dir = (std::filesystem::temp_directory_path() / "fw-fuzz-pkcs12-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    setenv("FWCAPI_HOME", dir.c_str(), 1);
    return true;
  }();
  (void)home;
  const std::span<const uint8_t> blob(data, size);
  if (!fw::plat::PFXIsPFXBlob(blob)) return 0;
  for (const char16_t* password : {static_cast<const char16_t*>(nullptr), u"", u"secret"}) {
    if (!fw::plat::PFXVerifyPassword(blob, password)) continue;
    fw::plat::CertStoreHandle store =
        fw::plat::PFXImportCertStore(blob, password, fw::plat::kPfxImportNoPersistKey);
    if (!store.valid()) continue;
    for (const fw::plat::CertContext& cert : store.Certificates()) {
      fw::CertHolder holder;
      holder.AttachContext(cert);
      (void)holder.GetSubject();
      (void)holder.GetFinger();
      fw::plat::KeyProvInfo info;
      (void)cert.GetKeyProvInfo(&info);
    }
    store.Close();
  }
  return 0;
}
