/* The memory functions expat calls; a firmware image's crt provides them. */
#ifndef EXPAT_FW_STRING_H
#define EXPAT_FW_STRING_H

#include <stddef.h>

void* memcpy(void* Destination, const void* Source, size_t Length);
void* memmove(void* Destination, const void* Source, size_t Length);
void* memset(void* Buffer, int Value, size_t Length);
int memcmp(const void* First, const void* Second, size_t Length);

#endif
