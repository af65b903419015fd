/*
 * Defines pid_t as a plain int, the return type of the getpid shim.
 */
#ifndef EXPAT_FW_SYS_TYPES_H
#define EXPAT_FW_SYS_TYPES_H
typedef int pid_t;
#endif
