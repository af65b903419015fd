// pylonstub: a test-only driver for real firmware that plays the management
// controller OVMF does not have. It publishes KWTP_PROTOCOL and answers the
// commands the update tools send, as the simulated controller does
// (sim/devices/pylon.h): managed-storage sessions, partition bitmaps and
// info, attach and detach, create and delete of dynamic partitions, status
// polls, the journal commands, the controller version and the system type,
// the bond command and the managed-storage session of the bond tools.
// It also publishes PROGRESS_BAR_INTERFACE, whose message box prints its
// title, text and prompt on the console.
//
// Bond: before any report the state is 1 (not bonded). A report of
// validation 0 or 1 bonds (state 0), 2 does not (state 1); the state is 2
// (pending) until the time in \pylon\bond.txt (milliseconds, decimal) has
// passed since the report, at once when the file is absent. The same report
// again, while pending or later, does not start the wait again. Each bond
// command prints its answer ("pylonstub: bond report 0, state 2").
// Session: the begin answers a new handle (0101 first) and prints it with
// its time-out; the end must carry the open session's handle and prints the
// keep-alives the session had. Keep-alives arrive in a timer's notify
// function and print nothing.
//
// Partitions are FAT images held in memory. Attaching one registers it with
// OVMF's own RAM disk protocol, so the real FAT driver and the real shell
// see the volume; detaching unregisters it and writes the image back to the
// driver's volume (\pylon\<label>.img), where it outlives the run. Files on
// the driver's volume, in \pylon\:
//   TOL022.img        the package partition (static partition 6); absent:
//                     the controller has no such partition
//   JRNLOG.img        the blank image a created dynamic partition starts as
//   depcheck.xml[.gz] the dependency-check answer (output.xml[.gz])
//   query.xml[.gz]    the journal query's answer
//   record-N.xml      written here: the N-th journal update's request (the
//                     numbering goes on after the records of earlier boots)
//   bond.txt          how long a bond report stays pending (milliseconds)
// The journal commands work on the detached partition's image: it is
// registered for the moment of the command, the request read and the answer
// written through the FAT driver, and unregistered again.
#include "include/kwtp.h"
#include "include/progress_bar.h"
#include "lib/ctlaccess/bond.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "tests/efi/standin/files.h"
#include "uefi/device_path.h"

namespace {

constexpr EFI_GUID kRamDiskProtocolGuid = {
    0xAB38A0DF, 0x6873, 0x44A9, {0x87, 0xE6, 0xD4, 0xEB, 0x56, 0x14, 0x84, 0x49}};
constexpr EFI_GUID kVirtualDiskGuid = {
    0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};

struct RAM_DISK_PROTOCOL {
  EFI_STATUS(EFIAPI* Register)
  (UINT64 RamDiskBase, UINT64 RamDiskSize, const EFI_GUID* RamDiskType,
   EFI_DEVICE_PATH_PROTOCOL* ParentDevicePath, EFI_DEVICE_PATH_PROTOCOL** DevicePath);
  EFI_STATUS(EFIAPI* Unregister)(EFI_DEVICE_PATH_PROTOCOL* DevicePath);
};

constexpr UINT8 kNetFnApp = 0x06;
constexpr UINT8 kNetFnOem = 0x30;
constexpr UINT8 kCcInvalidCommand = 0xC1;
constexpr UINT8 kCcLengthInvalid = 0xC7;
constexpr UINT8 kCcInvalidData = 0xCC;
constexpr UINT8 kCcNotPresent = 0xCB;
constexpr UINT8 kCcNotInPresentState = 0xD5;
constexpr UINT8 kCcOutOfSpace = 0xC4;
constexpr UINT8 kCcUnspecified = 0xFF;

constexpr UINT8 kStateAttached = 1;
constexpr UINT8 kStateDetached = 2;

struct Partition {
  bool Used;
  bool Dynamic;
  UINT8 Index;
  CHAR8 Label[7];
  UINT8 State;
  UINT8 Access;
  UINT8* Image;
  UINTN Size;
  EFI_DEVICE_PATH_PROTOCOL* Registered;  // while attached (or in a journal command)
};

constexpr UINTN kPartitions = 8;
constinit Partition gParts[kPartitions] = {};
constinit RAM_DISK_PROTOCOL* gRamDisk = nullptr;
constinit UINT16 gSession = 0x0100;      // the last handle given out
constinit BOOLEAN gSessionOpen = FALSE;  // gSession is open
constinit UINT32 gKeepAlives = 0;        // of the open session
// The bond: the last report's outcome, settled once gBondTimer has fired.
constinit BOOLEAN gBondReported = FALSE;
constinit BOOLEAN gBondSettled = FALSE;
constinit UINT8 gBondFinal = BOND_STATE_NOT_BONDED;
constinit UINT64 gBondWait = 0;  // 100 ns units
constinit EFI_EVENT gBondTimer = nullptr;
constinit UINT32 gRecords = 0;
constinit KWTP_PROTOCOL gTransport = {};
constinit PROGRESS_BAR_INTERFACE gBar = {};

// An answer under construction: data bytes, or a completion code.
struct Answer {
  UINT8 Data[64];
  UINTN Length;
  UINT8 Code;
  void Add(UINT8 Byte) {
    if (Length < sizeof(Data)) Data[Length++] = Byte;
  }
};

Answer Fail(UINT8 Code) {
  Answer A = {};
  A.Code = Code;
  return A;
}

void LabelPath(const Partition& P, CHAR16* Path, UINTN Room) {
  CHAR16 Wide[7] = {};
  for (UINTN I = 0; I < 6 && P.Label[I] != 0; ++I) Wide[I] = CHAR16(P.Label[I]);
  UnicodeSPrint(Path, Room, u"\\pylon\\%s.img", Wide);
}

bool SameLabel(const CHAR8* A, const CHAR8* B) {
  for (UINTN I = 0; I < 6; ++I) {
    if (AsciiCharToUpper(A[I]) != AsciiCharToUpper(B[I])) return false;
    if (A[I] == 0) return true;
  }
  return true;
}

Partition* Find(bool Dynamic, UINT8 Index) {
  for (Partition& P : gParts) {
    if (P.Used && P.Dynamic == Dynamic && P.Index == Index) return &P;
  }
  return nullptr;
}

// Partitions named by a mask pair: byte 0 partitions 8-15, byte 1 0-7.
bool Named(UINT8 M0, UINT8 M1, bool Dynamic, Partition** Out, UINTN* Count) {
  for (UINT8 Index = 0; Index < 16; ++Index) {
    UINT8 Byte = Index < 8 ? M1 : M0;
    if ((Byte & (1 << (Index % 8))) == 0) continue;
    Partition* P = Find(Dynamic, Index);
    if (P == nullptr) return false;
    if (*Count < kPartitions) Out[(*Count)++] = P;
  }
  return true;
}

EFI_STATUS Register(Partition& P) {
  if (P.Registered != nullptr) return EFI_SUCCESS;
  EFI_STATUS Status =
      gRamDisk->Register(UINT64(UINTN(P.Image)), P.Size, &kVirtualDiskGuid, nullptr, &P.Registered);
  if (EFI_ERROR(Status)) P.Registered = nullptr;
  return Status;
}

EFI_STATUS Unregister(Partition& P) {
  if (P.Registered == nullptr) return EFI_SUCCESS;
  EFI_STATUS Status = gRamDisk->Unregister(P.Registered);
  if (!EFI_ERROR(Status)) {
    FreePool(P.Registered);
    P.Registered = nullptr;
  }
  CHAR16 Path[32];
  LabelPath(P, Path, sizeof(Path));
  standin::WriteFile(Path, P.Image, P.Size);
  return Status;
}

// The root of the registered partition's volume.
EFI_STATUS OpenPartitionRoot(Partition& P, EFI_FILE_PROTOCOL** Root) {
  EFI_DEVICE_PATH_PROTOCOL* Rest = P.Registered;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Rest, &Handle);
  if (EFI_ERROR(Status)) {
    // The FAT driver binds when the disk is connected.
    Rest = P.Registered;
    if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Rest, &Handle))) {
      gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
    }
    Rest = P.Registered;
    Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Rest, &Handle);
    if (EFI_ERROR(Status)) return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
  Status = HandleProtocol(Handle, &Fs);
  if (EFI_ERROR(Status)) return Status;
  return Fs->OpenVolume(Fs, Root);
}

// The journal command Sub on the detached partition P.
UINT8 Journal(UINT8 Sub, Partition& P) {
  if (P.State != kStateDetached) return kCcNotInPresentState;
  if (EFI_ERROR(Register(P))) return kCcUnspecified;
  EFI_FILE_PROTOCOL* Root = nullptr;
  UINT8 Code = 0;
  if (EFI_ERROR(OpenPartitionRoot(P, &Root))) {
    Unregister(P);
    return kCcUnspecified;
  }
  UINT8* Request = nullptr;
  UINTN RequestSize = 0;
  const CHAR16* RequestName = Sub == 14 ? u"package.xml" : u"input.xml";
  if (EFI_ERROR(standin::ReadFileOn(Root, RequestName, &Request, &RequestSize))) {
    Code = kCcNotPresent;
  } else if (Sub == 1) {
    CHAR16 Path[40];
    UnicodeSPrint(Path, sizeof(Path), u"\\pylon\\record-%d.xml", ++gRecords);
    if (EFI_ERROR(standin::WriteFile(Path, Request, RequestSize))) Code = kCcUnspecified;
  } else {
    // A new answer replaces whatever an earlier one left.
    standin::DeleteFileOn(Root, u"output.xml");
    standin::DeleteFileOn(Root, u"output.xml.gz");
    standin::DeleteFileOn(Root, u"FactInv.xml");
    const CHAR16* Plain = Sub == 14 ? u"\\pylon\\depcheck.xml" : u"\\pylon\\query.xml";
    const CHAR16* Packed = Sub == 14 ? u"\\pylon\\depcheck.xml.gz" : u"\\pylon\\query.xml.gz";
    UINT8* Text = nullptr;
    UINTN TextSize = 0;
    if (!EFI_ERROR(standin::ReadFile(Packed, &Text, &TextSize))) {
      if (EFI_ERROR(standin::WriteFileOn(Root, u"output.xml.gz", Text, TextSize)))
        Code = kCcUnspecified;
    } else if (!EFI_ERROR(standin::ReadFile(Plain, &Text, &TextSize))) {
      if (EFI_ERROR(standin::WriteFileOn(Root, u"output.xml", Text, TextSize)))
        Code = kCcUnspecified;
    }
    FreePool(Text);
  }
  FreePool(Request);
  Root->Flush(Root);
  Root->Close(Root);
  if (EFI_ERROR(Unregister(P)) && Code == 0) Code = kCcUnspecified;
  return Code;
}

// The session sub-functions: begin, end and keep-alive. The keep-alive runs
// at the tool's timer level, so it prints nothing.
Answer Session(UINT8 Sub, const UINT8* Req, UINTN Size) {
  Answer A = {};
  if (Sub == TOLVA_BEGIN_SESSION) {
    if (Size < 4) return Fail(kCcLengthInvalid);
    ++gSession;
    gSessionOpen = TRUE;
    gKeepAlives = 0;
    Print(u"pylonstub: session %04x begun, time-out %d s\n", gSession,
          UINT32(Req[2] | (Req[3] << 8)));
    A.Add(UINT8(gSession >> 8));
    A.Add(UINT8(gSession));
    A.Add(0);
    A.Add(0);
    A.Add(0);
    return A;
  }
  if (Size < 3) return Fail(kCcLengthInvalid);
  UINT16 Handle = UINT16((Req[1] << 8) | Req[2]);
  if (!gSessionOpen || Handle != gSession) {
    if (Sub == TOLVA_END_SESSION) Print(u"pylonstub: no session %04x to end\n", Handle);
    return Fail(kCcInvalidData);
  }
  if (Sub == TOLVA_END_SESSION) {
    gSessionOpen = FALSE;
    Print(u"pylonstub: session %04x ended, %u keep-alive(s)\n", Handle, gKeepAlives);
  } else {
    ++gKeepAlives;
  }
  A.Add(Req[1]);
  A.Add(Req[2]);
  A.Add(0);
  A.Add(0);
  return A;
}

Answer Partitions(const UINT8* Req, UINTN Size) {
  if (Size < 1) return Fail(kCcLengthInvalid);
  UINT8 Sub = Req[0];
  if (Sub == TOLVA_BEGIN_SESSION || Sub == TOLVA_END_SESSION || Sub == TOLVA_SESSION_WATCHDOG) {
    return Session(Sub, Req, Size);
  }
  if (Size < 3) return Fail(kCcLengthInvalid);
  Answer A = {};
  A.Add(Req[1]);
  A.Add(Req[2]);
  switch (Sub) {
    case 3: {
      UINT8 Mask[2][2] = {};
      for (const Partition& P : gParts) {
        if (!P.Used) continue;
        Mask[P.Dynamic][P.Index < 8 ? 1 : 0] |= UINT8(1 << (P.Index % 8));
      }
      A.Add(Mask[0][0]);
      A.Add(Mask[0][1]);
      A.Add(0);
      A.Add(0);
      A.Add(Mask[1][0]);
      A.Add(Mask[1][1]);
      return A;
    }
    case 4: {
      if (Size < 5) return Fail(kCcLengthInvalid);
      if ((Req[3] != 0 && Req[3] != 0x80) || Req[4] > 15) return Fail(kCcInvalidData);
      const Partition* P = Find(Req[3] == 0x80, Req[4]);
      A.Add(Req[3]);
      A.Add(Req[4]);
      for (UINTN I = 0; I < 6; ++I) A.Add(P != nullptr ? UINT8(P->Label[I]) : 0);
      A.Add(P != nullptr ? UINT8((P->State & 3) | ((P->Access & 1) << 4)) : 0);
      return A;
    }
    case 5:
    case 6:
    case 11: {
      if (Size < (Sub == 11 ? 12u : 9u)) return Fail(kCcLengthInvalid);
      Partition* Targets[kPartitions];
      UINTN Count = 0;
      if (!Named(Req[3], Req[4], false, Targets, &Count) ||
          !Named(Req[7], Req[8], true, Targets, &Count) || Count == 0) {
        return Fail(kCcInvalidData);
      }
      for (UINTN I = 0; I < Count; ++I) {
        Partition& P = *Targets[I];
        if (Sub == 5 && P.State != kStateAttached) {
          if (EFI_ERROR(Register(P))) return Fail(kCcUnspecified);
          P.State = kStateAttached;
        } else if (Sub == 6 && P.State == kStateAttached) {
          if (EFI_ERROR(Unregister(P))) return Fail(kCcUnspecified);
          P.State = kStateDetached;
        } else if (Sub == 11) {
          P.Access = Req[11];
        }
      }
      A.Add(0);
      A.Add(0);
      return A;
    }
    case 7: {
      if (Size < 12) return Fail(kCcLengthInvalid);
      CHAR8 Label[7] = {};
      for (UINTN I = 0; I < 6 && Req[5 + I] != 0; ++I) Label[I] = CHAR8(Req[5 + I]);
      for (const Partition& P : gParts) {
        if (P.Used && SameLabel(P.Label, Label)) return Fail(kCcInvalidData);
      }
      Partition* Slot = nullptr;
      for (Partition& P : gParts) {
        if (!P.Used && Slot == nullptr) Slot = &P;
      }
      UINT8 Index = 0;
      while (Index < 16 && Find(true, Index) != nullptr) ++Index;
      if (Slot == nullptr || Index == 16) return Fail(kCcOutOfSpace);
      UINT8* Image = nullptr;
      UINTN ImageSize = 0;
      if (EFI_ERROR(standin::ReadFile(u"\\pylon\\JRNLOG.img", &Image, &ImageSize)) ||
          ImageSize == 0) {
        return Fail(kCcOutOfSpace);
      }
      *Slot = {};
      Slot->Used = true;
      Slot->Dynamic = true;
      Slot->Index = Index;
      CopyMem(Slot->Label, Label, sizeof(Label));
      Slot->State = kStateDetached;
      Slot->Access = 1;
      Slot->Image = Image;
      Slot->Size = ImageSize;
      A.Add(Index);
      A.Add(0);
      return A;
    }
    case 8: {
      if (Size < 9) return Fail(kCcLengthInvalid);
      Partition* Targets[kPartitions];
      UINTN Count = 0;
      if (!Named(Req[7], Req[8], true, Targets, &Count) || Count == 0) return Fail(kCcInvalidData);
      for (UINTN I = 0; I < Count; ++I) {
        if (Targets[I]->State == kStateAttached) return Fail(kCcNotInPresentState);
      }
      for (UINTN I = 0; I < Count; ++I) {
        FreePool(Targets[I]->Image);
        *Targets[I] = {};
      }
      A.Add(0);
      A.Add(0);
      return A;
    }
    case 10:
      if (Size < 4) return Fail(kCcLengthInvalid);
      A.Add(0);  // every operation here finishes before it answers
      return A;
  }
  return Fail(kCcInvalidData);
}

Answer JournalCommand(const UINT8* Req, UINTN Size) {
  if (Size < 1) return Fail(kCcLengthInvalid);
  Answer A = {};
  if (Req[0] == 21) {
    A.Add(0);
    return A;
  }
  if (Req[0] != 1 && Req[0] != 11 && Req[0] != 14) return Fail(kCcInvalidData);
  if (Size < 3) return Fail(kCcLengthInvalid);
  Partition* Targets[kPartitions];
  UINTN Count = 0;
  if (!Named(Req[1], Req[2], true, Targets, &Count) || Count == 0) return Fail(kCcInvalidData);
  UINT8 Code = Journal(Req[0], *Targets[0]);
  if (Code != 0) return Fail(Code);
  return A;
}

UINT8 BondState() {
  if (!gBondReported) return BOND_STATE_NOT_BONDED;
  if (!gBondSettled && gBS->CheckEvent(gBondTimer) == EFI_SUCCESS) gBondSettled = TRUE;
  return gBondSettled ? gBondFinal : BOND_STATE_PENDING;
}

Answer Bond(const UINT8* Req, UINTN Size) {
  if (Size < 1) return Fail(kCcLengthInvalid);
  Answer A = {};
  if (Req[0] == BOND_QUERY) {
    A.Add(BondState());
    Print(u"pylonstub: bond state %d\n", A.Data[0]);
    return A;
  }
  if (Req[0] != BOND_ISSUE) return Fail(kCcInvalidData);
  if (Size < 2) return Fail(kCcLengthInvalid);
  UINT8 Validation = Req[1];
  if (Validation > TOLVA_VALIDATION_FAILED) return Fail(kCcInvalidData);
  UINT8 Final = Validation <= TOLVA_VALIDATION_WARNINGS ? BOND_STATE_BONDED : BOND_STATE_NOT_BONDED;
  bool Again = gBondReported && Final == gBondFinal;
  if (!Again) {
    gBondReported = TRUE;
    gBondFinal = Final;
    gBS->CheckEvent(gBondTimer);  // a firing of an earlier wait does not count
    gBondSettled = gBondWait == 0 || EFI_ERROR(gBS->SetTimer(gBondTimer, TimerRelative, gBondWait));
  }
  A.Add(BondState());
  Print(u"pylonstub: bond report %d%s, state %d\n", Validation, Again ? u" again" : u"", A.Data[0]);
  return A;
}

Answer Dispatch(UINT8 NetFn, UINT8 Lun, UINT8 Command, const UINT8* Req, UINTN Size) {
  if (Lun != 0) return Fail(kCcInvalidCommand);
  if (NetFn == kNetFnOem && Command == 0xA2) return Partitions(Req, Size);
  if (NetFn == kNetFnOem && Command == 0xAA) return JournalCommand(Req, Size);
  if (NetFn == kNetFnOem && Command == 0xBF) {
    Answer A = {};
    A.Add(1);  // version 1.30
    A.Add(30);
    return A;
  }
  if (NetFn == kNetFnOem && Command == CMD_BOND) return Bond(Req, Size);
  if (NetFn == kNetFnApp && Command == 0x59) {
    if (Size < 4) return Fail(kCcLengthInvalid);
    Answer A = {};
    A.Add(0x11);
    if (Req[0] & 0x80) return A;
    if (Req[1] != 0xDD || Req[2] != 2) return Fail(0x80);
    const UINT8 Data[] = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0};  // system type 10
    for (UINT8 Byte : Data) A.Add(Byte);
    return A;
  }
  return Fail(kCcInvalidCommand);
}

EFI_STATUS EFIAPI SendIpmiCommand(KWTP_PROTOCOL* This, UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                                  UINT8* Request, UINT8 RequestSize, UINT8* Response,
                                  UINT8* ResponseSize) {
  if (This != &gTransport || ResponseSize == nullptr ||
      (Response == nullptr && *ResponseSize != 0) || (Request == nullptr && RequestSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  Answer A = Dispatch(NetFunction, Lun, Command, Request, RequestSize);
  if (A.Code != 0) {
    if (*ResponseSize != 0) {
      Response[0] = A.Code;
      *ResponseSize = 1;
    }
    return EFI_DEVICE_ERROR;
  }
  UINTN Room = *ResponseSize;
  UINTN Length = A.Length < Room ? A.Length : Room;
  if (Length != 0) CopyMem(Response, A.Data, Length);
  *ResponseSize = UINT8(Length);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetBmcStatus(KWTP_PROTOCOL* This, UINT32* State) {
  if (This != &gTransport || State == nullptr) return EFI_INVALID_PARAMETER;
  *State = 0;
  return EFI_SUCCESS;
}

const CHAR16* Text(const CHAR16* Value) {
  return Value != nullptr ? Value : u"";
}

EFI_STATUS EFIAPI MessageBox(PROGRESS_BAR_INTERFACE* This, const CHAR16* Title, const CHAR16* Body,
                             const CHAR16* Prompt) {
  if (This != &gBar) return EFI_INVALID_PARAMETER;
  Print(u"+--- %s ---+\n%s\n%s\n", Text(Title), Text(Body), Text(Prompt));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdateProgress(PROGRESS_BAR_INTERFACE* This, const CHAR16* /*Title*/,
                                 UINTN Percent) {
  if (This != &gBar || Percent > 100) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseProgress(PROGRESS_BAR_INTERFACE* This) {
  return This == &gBar ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// How long a bond report stays pending: \pylon\bond.txt, milliseconds in
// decimal; absent: no wait.
EFI_STATUS ReadBondWait() {
  UINT8* Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(standin::ReadFile(u"\\pylon\\bond.txt", &Data, &Size))) return EFI_SUCCESS;
  CHAR8 Text[24] = {};
  if (Size < sizeof(Text)) CopyMem(Text, Data, Size);
  FreePool(Data);
  const CHAR8* End = nullptr;
  UINTN Milliseconds = 0;
  EFI_STATUS Status = AsciiStrDecimalToUintnS(Text, &End, &Milliseconds);
  if (EFI_ERROR(Status)) return Status;
  if (End == Text || (*End != 0 && *End != '\r' && *End != '\n')) return EFI_INVALID_PARAMETER;
  UINTN Wait = 0;
  if (!CheckedMul(Milliseconds, 10000, &Wait)) return EFI_INVALID_PARAMETER;
  gBondWait = Wait;
  Print(u"pylonstub: a bond report stays pending for %lu ms\n", UINT64(Milliseconds));
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI pylonstubMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  EFI_STATUS Status = standin::UseVolumeOf(ImageHandle);
  if (!EFI_ERROR(Status)) {
    Status =
        gBS->LocateProtocol(&kRamDiskProtocolGuid, nullptr, reinterpret_cast<VOID**>(&gRamDisk));
  }
  if (EFI_ERROR(Status)) {
    Print(u"pylonstub: no RAM disk protocol - %r\n", Status);
    return Status;
  }
  UINT8* Image = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(standin::ReadFile(u"\\pylon\\TOL022.img", &Image, &Size)) && Size != 0) {
    Partition& P = gParts[0];
    P.Used = true;
    P.Index = 6;
    CopyMem(P.Label, "TOL022", 7);
    P.State = kStateDetached;
    P.Access = 1;
    P.Image = Image;
    P.Size = Size;
  }
  // Records of an earlier boot stay: the numbering goes on after them.
  for (;;) {
    CHAR16 Path[40];
    UnicodeSPrint(Path, sizeof(Path), u"\\pylon\\record-%d.xml", gRecords + 1);
    if (!standin::FileExists(Path)) break;
    ++gRecords;
  }
  Status = ReadBondWait();
  if (EFI_ERROR(Status)) {
    Print(u"pylonstub: \\pylon\\bond.txt is no number of milliseconds - %r\n", Status);
    return Status;
  }
  Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &gBondTimer);
  if (EFI_ERROR(Status)) return Status;
  gTransport.Revision = 1;
  gTransport.SendIpmiCommand = SendIpmiCommand;
  gTransport.GetBmcStatus = GetBmcStatus;
  gBar.MessageBox = MessageBox;
  gBar.UpdateProgress = UpdateProgress;
  gBar.CloseProgress = CloseProgress;
  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gKwtpProtocolGuid, &gTransport,
                                                  &gProgressBarInterfaceGuid, &gBar, nullptr);
  Print(u"pylonstub: controller with %d partition(s) - %r\n", gParts[0].Used ? 1 : 0, Status);
  return Status;
}
