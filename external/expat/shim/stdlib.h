/*
 * What expat takes from <stdlib.h>, under private names, so that no C
 * library symbol is defined in a firmware image. There is no default
 * allocator: parsers are made with XML_ParserCreate_MM and a memory suite
 * (expat_fw_malloc answers NULL, so a parser made otherwise fails cleanly).
 */
#ifndef EXPAT_FW_STDLIB_H
#define EXPAT_FW_STDLIB_H

#include <stddef.h>

#define malloc expat_fw_malloc
#define realloc expat_fw_realloc
#define free expat_fw_free
#define getenv expat_fw_getenv
#define strtoul expat_fw_strtoul

void* expat_fw_malloc(size_t Size);
void* expat_fw_realloc(void* Block, size_t Size);
void expat_fw_free(void* Block);
char* expat_fw_getenv(const char* Name);
unsigned long expat_fw_strtoul(const char* Text, char** End, int Base);

#endif
