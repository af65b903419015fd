// Fuzzer of what firmware code does with a file system's answers: the
// update tools' directory walk (updateflow ReadEntry), tolvafile's size and
// rename (drivers/formbridge/tolvafile/tolva_file.cpp) and the toolkit's
// fopen (the information record it reads, and its truncation). The one
// volume is a device of this harness, mapped as fs0:, whose every file and
// directory answers Read and GetInfo from the input.
//
// Input: a list of answers, taken in call order by Read and GetInfo. An
// answer is a byte whose low two bits choose: 0 success with a record (a
// length byte and that many bytes, cut to the caller's room, the rest of
// the record zero), 1 EFI_BUFFER_TOO_SMALL with a size (two bytes, or with
// bit 2 set, that many below the top of UINTN), 2 success with nothing (the
// end of a directory) and 3 EFI_DEVICE_ERROR. Once the input is used up
// GetInfo fails and Read reads nothing. SetInfo must never be handed more
// bytes than its buffer holds; the pool must end as it began.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/sysflash/updateflow/updateflow.h"
#include "drivers/formbridge/tolvafile/tolva_file.h"
#include "fuzz/fuzz_machine.h"
#include "sim/console.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "sim/shell.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/toolkit/stdio.h"
#include "uefi/device_path.h"

namespace {

struct Script {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t At = 0;
  bool Empty() const { return At >= Size; }
  UINT8 Byte() { return At < Size ? Data[At++] : 0; }
};
Script gScript;

sim::Machine* gMachine = nullptr;

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "fsanswer fuzz: %s\n", What);
  std::abort();
}

// One answer into Buffer (Room bytes): the status, *Size as a device sets it.
EFI_STATUS Answer(UINTN* Size, VOID* Buffer, EFI_STATUS WhenEmpty) {
  Script& S = gScript;
  const UINTN Room = *Size;
  if (S.Empty()) {
    *Size = 0;
    return WhenEmpty;
  }
  const UINT8 Kind = S.Byte();
  switch (Kind & 3) {
    case 0: {
      const UINTN Length = S.Byte();
      const UINTN Filled = Length < Room ? Length : Room;
      auto* Out = static_cast<UINT8*>(Buffer);
      for (UINTN I = 0; I < Filled; ++I) Out[I] = S.Byte();
      *Size = Filled;
      return EFI_SUCCESS;
    }
    case 1: {
      const UINTN Wanted = S.Byte() | (UINTN(S.Byte()) << 8);
      *Size = (Kind & 4) != 0 ? ~UINTN(0) - (Wanted & 0xFF) : Wanted;
      return EFI_BUFFER_TOO_SMALL;
    }
    case 2:
      *Size = 0;
      return EFI_SUCCESS;
    default:
      *Size = 0;
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New, const CHAR16*, UINT64,
                       UINT64) {
  *New = This;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL*, UINTN* Size, VOID* Buffer) {
  return Answer(Size, Buffer, EFI_SUCCESS);
}
EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL*, UINTN*, const VOID*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL*, UINT64* Position) {
  *Position = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL*, UINT64) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN* Size, VOID* Buffer) {
  if (Buffer == nullptr && *Size != 0) return EFI_INVALID_PARAMETER;
  return Answer(Size, Buffer, EFI_DEVICE_ERROR);
}
// The record handed over must lie inside the caller's pool block.
EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN Size, const VOID* Buffer) {
  bool Inside = false;
  const auto* At = static_cast<const UINT8*>(Buffer);
  for (const sim::Pool::BlockInfo& B : gMachine->Pool().LiveBlocks()) {
    const auto* Start = static_cast<const UINT8*>(B.Address);
    if (At >= Start && UINTN(At - Start) < (B.Size == 0 ? 1 : B.Size)) {
      Inside = Size <= B.Size - UINTN(At - Start);
      break;
    }
  }
  if (!Inside) Fail("SetInfo is handed more than its buffer holds");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL*) {
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL gFile = {0x00010000, Open,        Close,       Delete,  Read,
                           Write,      GetPosition, SetPosition, GetInfo, SetInfo,
                           Flush,      nullptr,     nullptr,     nullptr, nullptr};

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*, EFI_FILE_PROTOCOL** Root) {
  *Root = &gFile;
  return EFI_SUCCESS;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL gFs = {0x00010000, OpenVolume};

struct VolumePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
constexpr VolumePath kPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0x5F1A2B3C, 0x4D5E, 0x4F60, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

struct Harness {
  sim::Machine Machine;
  UINTN Baseline = 0;

  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    gMachine = &Machine;
    EFI_HANDLE Volume = nullptr;
    VolumePath* Path = new VolumePath(kPath);
    if (EFI_ERROR(Machine.Handles().InstallProtocol(&Volume, gEfiDevicePathProtocolGuid, Path)) ||
        EFI_ERROR(
            Machine.Handles().InstallProtocol(&Volume, gEfiSimpleFileSystemProtocolGuid, &gFs)) ||
        Machine.Shell().Execute("map -r") != EFI_SUCCESS) {
      Fail("no volume");
    }
    Baseline = Machine.Pool().LiveCount();
  }
};

Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

void WalkDirectory() {
  UINTN Room = updateflow::kFileInfoRoom;
  PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
  if (!Entry) Fail("no entry block");
  for (int Entries = 0; Entries < 16; ++Entries) {
    BOOLEAN End = FALSE;
    if (EFI_ERROR(updateflow::ReadEntry(&gFile, Entry, Room, End)) || End) return;
    // The name ends inside the block.
    UINTN Length = 0;
    while (Entry->FileName[Length] != 0) ++Length;
    if (SIZE_OF_EFI_FILE_INFO + (Length + 1) * sizeof(CHAR16) > Room) Fail("name past the block");
    updateflow::ExtensionOf(Entry->FileName);
    updateflow::IsPlainName(Entry->FileName);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Get();
  gScript = {Data, Size, 0};

  WalkDirectory();
  UINT64 FileSize = 0;
  tolva::Volumes().GetFileSize(&gFile, &FileSize);
  tolva::Rename(&gFile, u"renamed.xml");
  if (toolkit::FILE* F = toolkit::fopen("fs0:\\input.xml", "r")) toolkit::fclose(F);
  if (toolkit::FILE* F = toolkit::fopen("fs0:\\output.xml", "w")) toolkit::fclose(F);

  fuzzsim::CheckPool(H.Machine, H.Baseline, "fsanswer fuzz");
  fuzzsim::ForgetLogs(H.Machine);
  return 0;
}
