/*
 * Turns a GUID into its braced text form and parses that form back, field by field, so the two
 * functions invert each other.
 */
#include "platform/ole/com.h"

#include <cstdio>

namespace fw::plat {

std::string GuidToString(const Guid& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

bool GuidFromString(const std::string& s, Guid* out) {
  // Checked up front because sscanf's count of 11 would not show a missing closing brace; 38 is 32
  // digits, four hyphens and two braces.
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  int n = std::sscanf(s.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                      &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
  if (n != 11) return false;
  out->data1 = d1;
  out->data2 = static_cast<uint16_t>(d2);
  out->data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) out->data4[i] = static_cast<uint8_t>(b[i]);
  return true;
}

}  // namespace fw::plat
