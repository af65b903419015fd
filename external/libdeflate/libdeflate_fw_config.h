/*
 * Included first in every libdeflate source of the efi build. It takes
 * libdeflate's common definitions, then turns off the 'target' function
 * attribute, which is what libdeflate keys its run-time CPU feature dispatch
 * on: without it there is no cpuid probe and no SSE/AVX/BMI2/PCLMUL variant,
 * only the portable code, which needs nothing from the firmware.
 */
#ifndef LIBDEFLATE_FW_CONFIG_H
#define LIBDEFLATE_FW_CONFIG_H

#include "lib_common.h"

#undef COMPILER_SUPPORTS_TARGET_FUNCTION_ATTRIBUTE
#define COMPILER_SUPPORTS_TARGET_FUNCTION_ATTRIBUTE 0

#endif
