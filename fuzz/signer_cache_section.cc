// Fuzz target: whatever another process left in the signer cache's section
// (the input, copied over it), the cache's operations never read or write
// outside it, a damaged section reads as empty, and a write afterwards leaves
// a section that reads back exactly what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/shared_memory.h"
#include "sign/shared_memory.h"

namespace {

constexpr const char* kName = "Fuzz Section";
constexpr uint32_t kSize = 4096;

// One private data root (and so one private name space) for the run.
struct Setup {
  Setup() {
    char tmpl[] = "/tmp/fw-fuzz-cache-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) std::abort();
    root = dir;
    setenv("FWCAPI_HOME", dir, 1);
    if (!raw.Open(kName, kSize)) std::abort();
  }
  ~Setup() {
    raw.Close();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string root;
  fw::plat::SharedSection raw;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  std::memset(setup.raw.data(), 0, setup.raw.size());
  if (size > 0) {
    std::memcpy(setup.raw.data(), data, size < setup.raw.size() ? size : setup.raw.size());
  }

  fw::cSharedMemory cache(kName, kSize);
  if (!cache.usable()) std::abort();
  // Reads of whatever is there.
  for (const std::string& key : cache.Keys()) {
    uint32_t len = 0;
    if (!cache.GetItem(key, nullptr, &len)) continue;
    if (len == 0 || len > kSize) std::abort();
    std::string value(len, '\0');
    if (!cache.GetItem(key, reinterpret_cast<uint8_t*>(value.data()), &len)) std::abort();
  }
  (void)cache.HasItem("signerCertBytes");
  (void)cache.GetIntItem("signerMedia", -1);
  (void)cache.DeleteItem("signerCertHash");
  (void)cache.ReplaceIntItem("signerMedia", 2);

  // A write always lands, on the section as found or on a fresh one.
  const std::string value = "0123456789ABCDEF0123456789ABCDEF01234567";
  if (cache.HasItem("fuzzKey")) cache.DeleteItem("fuzzKey");
  if (!cache.AddItem("fuzzKey", static_cast<uint32_t>(value.size()),
                     reinterpret_cast<const uint8_t*>(value.data()))) {
    // Only a section whose items fill it may refuse.
    if (cache.lastError() != fw::cSharedMemory::kErrNoRoom) std::abort();
    return 0;
  }
  std::string back(value.size(), '\0');
  uint32_t len = static_cast<uint32_t>(back.size());
  if (!cache.GetItem("fuzzKey", reinterpret_cast<uint8_t*>(back.data()), &len) || back != value) {
    std::abort();
  }
  return 0;
}
