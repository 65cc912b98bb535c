// Text form of interface and class identifiers.
#include "platform/automation/unknown.h"

#include <cstdio>

namespace dorvak {

// Converts identifiers to braced hexadecimal text and back; GuidText writes upper-case digits, and
// ParseGuid takes either case.
std::string GuidText(const Guid& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2,
                g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                g.data4[7]);
  return buf;
}

bool ParseGuid(const std::string& text, Guid* out) {
  unsigned d1, d2, d3, b[8];
  char close = 0;
  int n = std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                      &b[3], &b[4], &b[5], &b[6], &b[7], &close);
  // Twelve conversions are eleven numbers and the closing brace; 38 is 32 digits, four dashes and
  // two braces, which rules out trailing text. `*out` is untouched on failure.
  if (n != 12 || close != '}' || text.size() != 38) return false;
  out->data1 = d1;
  out->data2 = static_cast<uint16_t>(d2);
  out->data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) out->data4[i] = static_cast<uint8_t>(b[i]);
  return true;
}

}  // namespace dorvak
