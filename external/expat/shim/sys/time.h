/* gettimeofday, one of expat's weak entropy inputs (never reached: the
 * loaders set a hash salt). */
#ifndef EXPAT_FW_SYS_TIME_H
#define EXPAT_FW_SYS_TIME_H
struct timeval {
  long tv_sec;
  long tv_usec;
};
#define gettimeofday expat_fw_gettimeofday
int expat_fw_gettimeofday(struct timeval* Time, void* Zone);
#endif
