/*
 * The <stdlib.h> that expat.h includes, for firmware code built with the efi
 * preset (which has no C library): expat.h needs only size_t from it.
 */
#ifndef EXPAT_FW_PUBLIC_STDLIB_H
#define EXPAT_FW_PUBLIC_STDLIB_H
#include <stddef.h>
#endif
