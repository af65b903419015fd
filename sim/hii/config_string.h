// sim::hii configuration strings: the <ConfigHdr>, <ConfigRequest> and
// <ConfigResp> texts that HII Config Access and the configuration routing
// exchange (uefi/hii_packages.h).
//
//   GUID=<32 hex: the GUID's bytes in memory order>&NAME=<4 hex per
//   character>&PATH=<2 hex per device-path byte>
//   then per block &OFFSET=<hex>&WIDTH=<hex>, and in a response or a
//   configuration &VALUE=<2 hex per byte, the block's last byte first>.
//
// Written with lower-case digits, as firmware writes them; read in either
// case.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace sim::hii {

std::u16string ConfigHdr(const EFI_GUID& Guid, const std::u16string& Name,
                         const std::vector<UINT8>& DevicePath);

// One block of a request or a configuration.
struct ConfigBlock {
  UINT64 Offset = 0;
  UINT64 Width = 0;
  std::optional<std::vector<UINT8>> Value;  // the block's bytes in memory order
  size_t At = 0;                            // where its "&OFFSET=" begins
};

// One <ConfigRequest> or <ConfigResp>: the header's parts and its blocks.
struct ConfigText {
  EFI_GUID Guid{};
  std::u16string Name;
  std::vector<UINT8> Path;
  std::vector<ConfigBlock> Blocks;
  size_t Length = 0;  // characters read (up to the next "&GUID=" or the end)
};

// Reads the text at Text (a header, then blocks) up to the next "&GUID=" or
// the NUL. nullopt when it is not one; *ErrorAt then says where it went
// wrong (characters from Text).
std::optional<ConfigText> ParseConfig(const CHAR16* Text, size_t* ErrorAt);

// "&OFFSET=<hex>&WIDTH=<hex>" and, with a value, "&VALUE=<hex>".
std::u16string ConfigBlockText(UINT64 Offset, UINT64 Width,
                               const std::vector<UINT8>* Value = nullptr);

std::u16string ToU16(const CHAR16* Text);
size_t Length16(const CHAR16* Text);

}  // namespace sim::hii
