// Fuzz target: the certificate filter language, as a page hands it to the
// signer search: split into groups and items and matched against a fixed
// certificate's items. One pass each, whatever the text; a filter never
// matches by accident of a trail byte.
#include "cert/cert_filter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool big5 = [] {
    fw::plat::SetAnsiCodePageForTesting(950);
    return true;
  }();
  (void)big5;
  const std::string filter(reinterpret_cast<const char*>(data), size);
  static const std::vector<fw::Text> subject = [] {
    std::vector<fw::Text> items;
    fw::SplitItems(&items, "C=TW, O=\xA5\x5C\xAF\xE0 Bank, CN=\xB3\x5C Da, SN=00A1");
    return items;
  }();
  static const std::vector<fw::Text> issuer = [] {
    std::vector<fw::Text> items;
    fw::SplitItems(&items, "C=TW, CN=Root CA");
    return items;
  }();
  for (const fw::Text& group : fw::FilterGroups(filter)) {
    std::vector<fw::Text> s, i;
    fw::SplitItems(&s, group, "S_");
    fw::SplitItems(&i, group, "I_");
    (void)fw::MatchSubject(s, subject);
    (void)fw::MatchIssuer(i, issuer);
    std::vector<fw::Text> all;
    fw::SplitItems(&all, group);
    (void)fw::MatchFilterItems(all, subject);
  }
  return 0;
}
