/* getpid, one of expat's weak entropy inputs (never reached: the loaders
 * set a hash salt). */
#ifndef EXPAT_FW_UNISTD_H
#define EXPAT_FW_UNISTD_H
#include <sys/types.h>
#define getpid expat_fw_getpid
pid_t expat_fw_getpid(void);
#endif
