/* expat's internal consistency checks are compiled out, as with NDEBUG. */
#ifndef EXPAT_FW_ASSERT_H
#define EXPAT_FW_ASSERT_H
#define assert(Condition) ((void)0)
#endif
