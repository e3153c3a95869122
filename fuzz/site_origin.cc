// Fuzz target: the site-origin parser that the allow-list of page origins
// rests on. An origin it gives is normalised (lower-case scheme and host,
// http or https) and parses to itself again.
#include "interface/site_origin.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::string origin = fw::OriginOfUrl(url);
  if (!origin.empty()) {
    if (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0) std::abort();
    if (fw::OriginOfUrl(origin) != origin) std::abort();
    if (fw::NormaliseOriginEntry(origin) != origin) std::abort();
  }
  const std::string entry = fw::NormaliseOriginEntry(url);
  if (!entry.empty() && fw::NormaliseOriginEntry(entry) != entry) std::abort();
  return 0;
}
