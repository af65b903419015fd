/*
 * Formats values as "0x" plus upper-case hex digits.
 */
#include "sim/hex.h"

#include <cstdio>

namespace sim {

std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace sim
