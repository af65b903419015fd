// toolkitprobe: prints its arguments, reads the file its first argument
// names (relative to the current directory), writes, appends to and reads
// back a file by map name, removes it, and prints a status with %X. Ends
// with "toolkitprobe: OK" and status 0, or a failure line and status 1.
#include "support/toolkit/startup.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"
#include "support/toolkit/string.h"

namespace toolkitprobe {

using namespace toolkit;

namespace {

int Fail(const char* What) {
  printf("toolkitprobe: %s failed, Errno 0x%llX\n", What, Errno);
  return 1;
}

}  // namespace

int main(int Argc, CHAR16** Argv) {
  printf("toolkitprobe: %d arguments\n", Argc);
  for (int I = 1; I < Argc; ++I) printf("toolkitprobe: argv[%d] = [%ls]\n", I, Argv[I]);
  if (Argc < 2) return Fail("the argument count");

  FILE* In = _wfopen(Argv[1], u"rb");
  if (In == nullptr) return Fail("opening the first argument");
  char Chunk[64];
  UINTN Total = 0;
  for (UINTN Got; (Got = fread(Chunk, 1, sizeof(Chunk), In)) != 0;) Total += Got;
  int AtEnd = feof(In);
  fclose(In);
  printf("toolkitprobe: read %ls, %llu bytes, end of file %d\n", Argv[1], (unsigned long long)Total,
         AtEnd);

  FILE* Out = fopen("fs0:\\tkprobe.txt", "w");
  if (Out == nullptr) return Fail("creating fs0:\\tkprobe.txt");
  fprintf(Out, "line %d\n", 1);
  if (fclose(Out) != 0) return Fail("closing");
  Out = fopen("FS0:/tkprobe.txt", "a+");
  if (Out == nullptr) return Fail("opening for append");
  fputs("line 2\n", Out);
  rewind(Out);
  char Line[32];
  while (fgets(Line, sizeof(Line), Out) != nullptr) printf("toolkitprobe: %s", Line);
  fclose(Out);
  if (remove("tkprobe.txt") != 0) return Fail("removing tkprobe.txt");
  if (fopen("fs0:\\tkprobe.txt", "r") != nullptr) return Fail("the removal");
  printf("toolkitprobe: gone, Errno 0x%X\n", Errno);

  char Text[32];
  snprintf(Text, sizeof(Text), "0x%X", EFI_NOT_FOUND);
  printf("toolkitprobe: EFI_NOT_FOUND with %%X: %s\n", Text);
  printf("toolkitprobe: a shell is there: %d\n", system(nullptr));
  printf("toolkitprobe: OK\n");
  return 0;
}

}  // namespace toolkitprobe

extern "C" EFI_STATUS EFIAPI ToolkitProbeMain(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE* SystemTable) {
  return toolkit::ToolkitMain(ImageHandle, SystemTable, toolkitprobe::main);
}
