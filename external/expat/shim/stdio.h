/* expat prints only debugging traces (enabled through environment
 * variables, which firmware does not have): they go nowhere. */
#ifndef EXPAT_FW_STDIO_H
#define EXPAT_FW_STDIO_H

#include <stddef.h>

typedef struct expat_fw_file FILE;
#define stderr ((FILE*)0)
#define fprintf expat_fw_fprintf

int expat_fw_fprintf(FILE* Stream, const char* Format, ...);

#endif
