// Allocating formatters: the update tools build their paths and shell
// command lines in pool memory of exactly the size the text needs.
//
// Both format with the toolkit's C formatted output (support/toolkit/
// stdio.h), so every conversion it offers works, and a NULL string argument
// prints as "(null)". The caller frees the result with FreePool.
#pragma once

#include "uefi/base.h"

// The narrow text Format makes with the arguments (UTF-8), or NULL when the
// pool is exhausted, Format is NULL or the text would exceed INT_MAX bytes.
CHAR8* AllocSPrintf(const CHAR8* Format, ...);
// The same for a UTF-16 format and text (%s reads a narrow UTF-8 string, %ls
// a CHAR16 one, as the toolkit's swprintf does).
CHAR16* AllocSWPrintf(const CHAR16* Format, ...);
