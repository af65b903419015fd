/* Included by expat for its /dev/urandom source, which is not compiled. */
#ifndef EXPAT_FW_FCNTL_H
#define EXPAT_FW_FCNTL_H
#define O_RDONLY 0
#endif
