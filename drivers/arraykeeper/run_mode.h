// The run modes of arraykeeper's SetInstance: the flags the run-mode reader
// reads from the run-mode document (parseRunTimeXML, result_log.h) and the
// restore runs by (RaidRestore, restore.h).
#pragma once

#include "uefi/uefi.h"

namespace raidconfig {

constexpr UINT32 RUN_MODE_NORMAL = 0x2;
constexpr UINT32 RUN_MODE_RESTORE = 0x4;
constexpr UINT32 RUN_MODE_PRESERVE_VD = 0x8;     // keep the controller's virtual disks
constexpr UINT32 RUN_MODE_STOP_ON_ERROR = 0x10;  // a failed adapter or hot-spare change ends

}  // namespace raidconfig
