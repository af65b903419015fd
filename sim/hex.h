// Numbers as the machine's logs, notes and reports write them.
#pragma once

#include <string>

#include "uefi/uefi.h"

namespace sim {

// "0x" and Value in upper-case hexadecimal without leading zeros ("0x1F").
std::string Hex(UINT64 Value);

}  // namespace sim
