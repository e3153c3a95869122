// A deliberately plain Base64 decoder that follows the decoding rules one
// step at a time, as the yardstick for the table-driven decoder (unit tests
// and the fuzz target). Returns false when the real decoder must fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw::test {

inline bool ReferenceBase64Decode(std::string_view text, std::vector<uint8_t>* out) {
  static constexpr std::string_view kTable =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  out->clear();
  std::string s(text.substr(0, text.find('\0')));
  if (s.empty()) return false;
  if (s.find("----") != std::string::npos) {
    size_t p = 0;
    while (p < s.size() && s[p] == '-') ++p;
    size_t open = s.find("----", p);
    if (open == std::string::npos) return false;
    p = open;
    while (p < s.size() && (s[p] == '-' || s[p] == '\r' || s[p] == '\n')) ++p;
    size_t close = s.find("----", p);
    if (close == std::string::npos) return false;
    s = s.substr(p, close - p);
  }
  if (s.empty()) return false;
  auto skip = [](char c) { return c == '\r' || c == '\n' || c == ' '; };
  size_t p = 0;
  for (;;) {
    size_t q = p;
    while (q < s.size() && skip(s[q])) ++q;
    if (q >= s.size()) break;
    int slot[4];
    for (int& v : slot) {
      while (p < s.size() && skip(s[p])) ++p;
      if (p >= s.size()) {
        v = 64;
      } else {
        const size_t at = kTable.find(s[p++]);
        v = at == std::string_view::npos ? 65 : static_cast<int>(at);
      }
    }
    out->push_back(static_cast<uint8_t>((slot[0] << 2) ^ ((slot[1] >> 4) & 3)));
    if (slot[2] != 64) out->push_back(static_cast<uint8_t>((slot[1] << 4) ^ ((slot[2] >> 2) & 15)));
    if (slot[2] != 64 && slot[3] != 64) {
      out->push_back(static_cast<uint8_t>((slot[2] << 6) ^ (slot[3] & 63)));
    }
  }
  return !out->empty();
}

}  // namespace fw::test
