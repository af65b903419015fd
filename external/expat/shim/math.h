/* isnan, for expat's amplification accounting. */
#ifndef EXPAT_FW_MATH_H
#define EXPAT_FW_MATH_H
#define isnan(Value) __builtin_isnan(Value)
#endif
