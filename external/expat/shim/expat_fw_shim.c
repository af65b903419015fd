/*
 * The C library functions expat_fw refers to, for a firmware image. expat
 * uses them only on paths the loaders never take (default allocator, entropy
 * gathering, debugging traces), so each does the least that is still correct.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

int expat_fw_errno = 0;

/* No default allocator: a parser made without a memory suite cannot be
 * created (XML_ParserCreate answers NULL). */
void* expat_fw_malloc(size_t Size) {
  (void)Size;
  return NULL;
}

void* expat_fw_realloc(void* Block, size_t Size) {
  (void)Block;
  (void)Size;
  return NULL;
}

void expat_fw_free(void* Block) { (void)Block; }

/* Firmware has no environment. */
char* expat_fw_getenv(const char* Name) {
  (void)Name;
  return NULL;
}

/* Decimal, hexadecimal ("0x") or octal ("0") digits after optional blanks,
 * as C's strtoul for the bases 0, 8, 10 and 16; saturates. */
unsigned long expat_fw_strtoul(const char* Text, char** End, int Base) {
  const char* P = Text;
  unsigned long Value = 0;
  int Any = 0;
  while (*P == ' ' || (*P >= '\t' && *P <= '\r')) ++P;
  if (*P == '+') ++P;
  if ((Base == 0 || Base == 16) && P[0] == '0' && (P[1] == 'x' || P[1] == 'X')) {
    P += 2;
    Base = 16;
  } else if (Base == 0) {
    Base = P[0] == '0' ? 8 : 10;
  }
  for (;; ++P) {
    int Digit;
    if (*P >= '0' && *P <= '9') {
      Digit = *P - '0';
    } else if (*P >= 'a' && *P <= 'z') {
      Digit = *P - 'a' + 10;
    } else if (*P >= 'A' && *P <= 'Z') {
      Digit = *P - 'A' + 10;
    } else {
      break;
    }
    if (Digit >= Base) break;
    Any = 1;
    if (Value > (~0UL - (unsigned long)Digit) / (unsigned long)Base) {
      Value = ~0UL;
    } else {
      Value = Value * (unsigned long)Base + (unsigned long)Digit;
    }
  }
  if (End != NULL) *End = (char*)(Any ? P : Text);
  return Value;
}

int expat_fw_fprintf(FILE* Stream, const char* Format, ...) {
  (void)Stream;
  (void)Format;
  return 0;
}

pid_t expat_fw_getpid(void) { return 0; }

int expat_fw_gettimeofday(struct timeval* Time, void* Zone) {
  (void)Zone;
  Time->tv_sec = 0;
  Time->tv_usec = 0;
  return 0;
}
