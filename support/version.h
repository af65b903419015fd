// The order of firmware version texts, shared by every deliverable that
// compares versions (update tools, component drivers).
#pragma once

#include "uefi/base.h"

// Orders two version texts field by field, fields separated by '.': two
// fields made only of decimal digits compare as numbers (leading zeros and
// any length allowed), any other pair compares code unit by code unit. A
// version that runs out of fields first orders before the other when all
// shared fields are equal ("1.2" < "1.2.0"). NULL counts as "".
// Returns <0, 0 or >0 as Left orders before, equal to or after Right.
INTN CompareVersions(const CHAR16* Left, const CHAR16* Right);
// The same for 8-bit texts (bytes compare unsigned).
INTN AsciiCompareVersions(const CHAR8* Left, const CHAR8* Right);
