// The controller journal's inventory of a component (root RVMInventory),
// fetched into "ramfs:\inventory.xml" by a journal query and read here into
// a list of JrnInvInfo records, one per Device, newest first.
//
// Texts are UTF-16 pool copies owned by their record. Version is never NULL:
// a Device without a version gets an empty text, so a caller comparing the
// installed version compares text with text. Element and attribute names are
// compared without regard to case.
#pragma once

#include "uefi/base.h"

inline constexpr UINT16 kJrnInvText = 0;    // a plain string (only known to the free routine)
inline constexpr UINT16 kJrnInvRecord = 1;  // a JrnInvInfo

struct JrnInvInfo {
  CHAR16* Version;    // version of an Application of the Device ("" when none)
  CHAR16* Display;    // display of Device, or NULL
  CHAR16* TimeStamp;  // TimeStamp of Device, or NULL
};

struct JrnInvList {
  VOID* Record;
  UINT16 Type;
  JrnInvList* Next;
};

// The inventory. The list is ordered by TimeStamp, newest first (code unit
// by code unit, larger first); equal stamps keep document order, and Devices
// without a TimeStamp come last, in document order. An inventory without a
// Device has an empty list.
struct JrnInvRoot {
  JrnInvList* List;
};

// Reads the inventory at Path (UTF-8 shell path). NULL on any failure: the
// chunked driver's messages on standard error ("Unable to open JRN Inventory
// file\n" for a missing file), "Error allocating memory for JrnInvInfo\n"
// when the root cannot be allocated.
JrnInvRoot* LoadJrnInvInfo(const CHAR8* Path);
// Frees each record's texts, the records, the nodes and the root. NULL is
// ignored.
VOID FreeJrnInvInfo(JrnInvRoot* Root);

// The installed version: the newest record's Version. Never NULL: "" for a
// NULL root, an inventory without a Device, or a Device without a version,
// so the caller tests for an empty text before comparing.
const CHAR16* JrnInstalledVersion(const JrnInvRoot* Root);
