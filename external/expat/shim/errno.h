/* errno, which expat only sets and reads around its entropy sources. */
#ifndef EXPAT_FW_ERRNO_H
#define EXPAT_FW_ERRNO_H
extern int expat_fw_errno;
#define errno expat_fw_errno
#define EINTR 4
#endif
