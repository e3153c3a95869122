/*
 * Reduces URLs and allow-list entries to one comparable origin text and looks an origin up in a
 * list kept in the machine's registry. Both public normalisers run the same parser, which gives an
 * empty string for whatever it rejects; its stricter mode serves the list entries. The lookup
 * normalises each value name it reads but takes the caller's origin as it is, so that text must
 * already be normalised.
 */
#include "interface/site_origin.h"

#include <cstdint>
#include <vector>

#include "platform/registry/registry.h"

namespace fw {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// Parses "scheme://[userinfo@]host[:port]rest". Only http and https have an
// origin that can be compared; anything unusual in the host (percent
// escapes, spaces, wildcards) makes the text unusable rather than guessed at.
std::string Parse(std::string_view url, bool bareOrigin) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  std::string scheme;
  for (char c : url.substr(0, sep)) scheme += Lower(c);
  if (scheme != "http" && scheme != "https") return {};
  std::string_view rest = url.substr(sep + 3);
  const size_t end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (bareOrigin && !tail.empty() && tail != "/") return {};
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (bareOrigin) return {};
    authority = authority.substr(at + 1);
  }
  std::string host;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 2) return {};
    for (char c : authority.substr(1, close - 1)) {
      if (!IsHex(c) && c != ':' && c != '.') return {};
      host += Lower(c);
    }
    host = "[" + host + "]";
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {};
      portText = after.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    std::string_view name = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    for (char c : name) {
      if (!IsAlpha(c) && !IsDigit(c) && c != '.' && c != '-' && c != '_') return {};
      host += Lower(c);
    }
  }
  if (host.empty()) return {};
  uint32_t port = 0;
  for (char c : portText) {
    if (!IsDigit(c)) return {};
    // Testing the range after each digit also prevents overflow: port is at most 65535 before the
    // multiplication, so the result fits 32 bits.
    port = port * 10 + static_cast<uint32_t>(c - '0');
    if (port > 65535) return {};
  }
  const uint32_t defaultPort = scheme == "https" ? 443 : 80;
  std::string origin = scheme + "://" + host;
  if (!portText.empty() && port != defaultPort) {
    if (port == 0) return {};
    origin += ":" + std::to_string(port);
  }
  return origin;
}

}  // namespace

std::string OriginOfUrl(std::string_view url) { return Parse(url, false); }

std::string NormaliseOriginEntry(std::string_view entry) { return Parse(entry, true); }

bool IsOriginAllowed(const std::string& origin) {
  if (origin.empty()) return false;
  plat::RegKey key;
  if (plat::RegKey::Open(plat::RootKey::kLocalMachine, kAllowedOriginsKey, plat::kKeyRead, &key) !=
      0) {
    return false;
  }
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // A non-zero result ends the loop, whether it means the end of the list or a read failure, and
  // the answer is then false. The entry is the value's name; type and data only satisfy the call.
  for (uint32_t i = 0; key.EnumValue(i, &name, &type, &data) == 0; ++i) {
    const std::string entry = NormaliseOriginEntry(name);
    if (!entry.empty() && entry == origin) return true;
  }
  return false;
}

}  // namespace fw
