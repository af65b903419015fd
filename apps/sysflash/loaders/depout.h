// The controller's answer to a dependency check (root
// versionCompatibilities), read into a DepOutput record: the VerCompat
// entries in two lists, the answer's source and whether the check passed.
//
// Texts are UTF-16 pool copies owned by their records, NULL when absent.
// Element and attribute names are compared without regard to case; only
// what stands inside versionCompatibilities counts.
#pragma once

#include "uefi/base.h"

struct VerCompatEntry {
  CHAR16* Type;           // type
  CHAR16* ComponentID;    // componentID
  CHAR16* Display;        // display
  CHAR16* MinVersion;     // min_version
  CHAR16* ComponentType;  // componentType
};

// A list node; Value is always 1.
struct VerCompatList {
  VerCompatEntry* Entry;
  UINT32 Value;
  VerCompatList* Next;
};

struct DepOutput {
  // The VerCompat elements inside package or dependents, in document order.
  VerCompatList* DependencyList;
  // The VerCompat elements outside both, in document order.
  VerCompatList* OtherList;
  // 1 when the last VerCompat read stood inside package.
  UINT8 LastInPackage;
  // 1 when the answer has a Status and every Status text, without
  // surrounding white space, is a base-2 number of value 0 ("0", "000").
  // An empty text, another value or anything else fails the check, and a
  // failed Status is not undone by a later one.
  UINT8 Passed;
  CHAR16* SourceDisplay;  // display of source
  CHAR16* SourceVersion;  // version of source
};

// Reads the answer at Path (UTF-8 shell path), after printing "outxml in
// loaddepout <Path>\n" on standard output. NULL on any failure: the chunked
// driver's messages on standard error ("Unable to open Dependency output
// file\n" for a missing file); nothing is printed when the record itself
// cannot be allocated.
DepOutput* loaddepout(const CHAR8* Path);
// Frees both lists (each entry's texts, the entry, the node), the source
// texts and the record. NULL is ignored.
VOID FreeDepOutput(DepOutput* Record);
