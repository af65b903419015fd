// attrnames: the attribute-name tables of the supported adapters. For each
// form (by its title) the HII prompts and the attribute names the
// platform's documents use for them, in both directions, and the
// supported-adapter list whose adapters get those names.
//
// consumes nothing; produces nothing (a library: the formbridge driver's
// routines and formprobe link it). No state and no traces: the tables are
// constant, all comparisons are exact, and results point to the caller's
// text or a table's text and are never allocated.
#pragma once

#include "uefi/uefi.h"

namespace formbridge {

// {HII prompt, attribute name}; a table ends with a pair of NULLs.
struct XR_NAME_PAIR {
  const CHAR8* HiiPrompt;
  const CHAR8* XrName;
};

// The platform vendor's PCI vendor id (a setting of the build).
#ifndef FORMBRIDGE_PLATFORM_VENDOR_ID
#define FORMBRIDGE_PLATFORM_VENDOR_ID 0x1F3D
#endif
inline constexpr UINT16 kPlatformVendorId = FORMBRIDGE_PLATFORM_VENDOR_ID;

// The pair table selected by the form title (exact), or NULL.
const XR_NAME_PAIR* XrPairTableFor(const CHAR8* formTitle);
// The adapter key: vendor << 48 | device << 32 | subvendor << 16 | subdevice.
constexpr UINT64 AdapterKey(UINT16 VendorId, UINT16 DeviceId, UINT16 SubvendorId,
                            UINT16 SubdeviceId) {
  return (UINT64(VendorId) << 48) | (UINT64(DeviceId) << 32) | (UINT64(SubvendorId) << 16) |
         UINT64(SubdeviceId);
}
// TRUE when the key is on the supported-adapter list.
BOOLEAN IsSupportedAdapterKey(UINT64 Key);

// The attribute name of the first pair of table whose prompt is hiiStr, else
// hiiStr (also for a NULL table); NULL for a NULL hiiStr.
const CHAR8* getXRMapString(const CHAR8* hiiStr, const XR_NAME_PAIR* table);
// The prompt of the first pair of table whose attribute name is name, else
// name (also for a NULL table); NULL for a NULL name.
const CHAR8* getHiiMapString(const CHAR8* name, const XR_NAME_PAIR* table);

}  // namespace formbridge
