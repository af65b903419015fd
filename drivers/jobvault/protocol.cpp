// The members of ZYN_SSIB_PROTOCOL.
#include "drivers/jobvault/jobvault.h"
#include "support/string.h"

namespace jobvault {

namespace {

// The table the driver published (a NULL or foreign This is refused).
bool IsOurs(const ZYN_SSIB_PROTOCOL* This) {
  return This != nullptr && This == gState.Table;
}

// A job text the file can hold on one line: printable ASCII (0x20-0x7E)
// only, so one job cannot end its line and start another, and at most
// MaxLength characters, so its line is never cut.
bool LineSafe(const CHAR8* Text, UINTN MaxLength) {
  UINTN Length = 0;
  for (const CHAR8* P = Text; *P != 0; ++P, ++Length) {
    const UINT8 C = UINT8(*P);
    if (C < 0x20 || C > 0x7E || Length >= MaxLength) return false;
  }
  return true;
}

// A command line the reader gives back: the reader strips blanks from the
// ends of a value and drops a block whose command line is empty, so a
// command line of blanks only would be lost at the next open.
bool CommandLineKept(const CHAR8* Text) {
  for (const CHAR8* P = Text; *P != 0; ++P) {
    if (*P != ' ') return true;
  }
  return false;
}

// The body of the three add members. Flags is stored as given; JobId is
// taken only when Flags has SSIB_FLAG_JOB_ID.
EFI_STATUS AddJob(ZYN_SSIB_PROTOCOL* This, UINT8 Queue, UINT16 BlockId, UINT8 RebootType,
                  UINT8 RebootRequired, UINT16 TimeoutValue, UINT64 AcceptableReturnCode,
                  UINT16 RetryCount, const CHAR8* JobId, UINT8 Flags, const CHAR8* CommandLine,
                  UINT64* Handle) {
  Trace(kLevelEntry, u"SSZYNX2AddToQ entered.");
  const bool WithJobId = (Flags & SSIB_FLAG_JOB_ID) != 0;
  if (!IsOurs(This) || CommandLine == nullptr || Handle == nullptr || Queue > SSIB_QUEUE_LAST_ADD ||
      (WithJobId && JobId == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // A job the file could not give back whole is refused here, before
  // anything changes: no block number (the reader drops such a block), a
  // command line that is empty or does not fit one line, a job id that does
  // not fit one line.
  if (BlockId == SSIB_NO_BLOCK_ID || !LineSafe(CommandLine, kMaxCommandLine) ||
      !CommandLineKept(CommandLine) || (WithJobId && !LineSafe(JobId, kMaxJobId))) {
    return EFI_INVALID_PARAMETER;
  }
  if (!gState.FileOpened) {
    Trace(kLevelWarning, u"SMZYNXAddToQ returns error because FileOpened is clear.");
    return EFI_DEVICE_ERROR;
  }
  PoolPtr<SSIB_RECORD> Record(static_cast<SSIB_RECORD*>(AllocateZeroPool(sizeof(SSIB_RECORD))));
  if (!Record) return EFI_OUT_OF_RESOURCES;
  Record->Id = gState.RecordCounter;
  Record->BLOCK_ID = BlockId;
  Record->REBOOT_REQUIRED = RebootRequired;
  Record->REBOOT_TYPE = RebootType;
  Record->TIMEOUT_VALUE = TimeoutValue;
  Record->ACCEPTABLE_RETURN_CODE = AcceptableReturnCode;
  Record->RETRY_COUNT = RetryCount;
  Record->Flags = Flags;
  PoolPtr<CHAR8> Command(AsciiStrDup(CommandLine));
  if (!Command) return EFI_OUT_OF_RESOURCES;
  PoolPtr<CHAR8> Id;
  if (WithJobId) {
    Id.Reset(AsciiStrDup(JobId));
    if (!Id) return EFI_OUT_OF_RESOURCES;
  }
  Record->COMMAND_LINE = Command.Get();
  Record->JOB_ID = Id.Get();
  EFI_STATUS Status = Insert_PriQ(Record.Get(), Queue);
  if (EFI_ERROR(Status)) return SSIB_ClampStatus(Status);
  // Inserted: the store owns the record and its texts now.
  Command.Release();
  Id.Release();
  SSIB_RECORD* Added = Record.Release();
  Trace(kLevelAdded, u"   SSZYNXAddToQ added item on queue %d BLK %d CMD %a.", Queue,
        Added->BLOCK_ID, Added->COMMAND_LINE);
  *Handle = SsibJobHandle(Queue, Added->Id);
  if (gState.RecordCounter != 0xFFFF) ++gState.RecordCounter;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenSSIB(ZYN_SSIB_PROTOCOL* This);
EFI_STATUS EFIAPI FlushSSIB(ZYN_SSIB_PROTOCOL* This);

EFI_STATUS EFIAPI GetSSIB(ZYN_SSIB_PROTOCOL* This, UINT8 Queue) {
  Trace(kLevelEntry, u"SSZYNGet entered.");
  if (!IsOurs(This) || Queue > BACKLOG) return EFI_INVALID_PARAMETER;
  if (gState.FileOpened) return EFI_UNSUPPORTED;
  Trace(kLevelWarning, u"SMZYNGet returns error because FileOpened is clear.");
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI AddToQSSIB(ZYN_SSIB_PROTOCOL* This, UINT8 Queue, UINT16 BlockId, UINT8 RebootType,
                             UINT8 RebootRequired, UINT16 TimeoutValue, UINT64 AcceptableReturnCode,
                             UINT16 RetryCount, const CHAR8* CommandLine, UINT64* Handle) {
  return AddJob(This, Queue, BlockId, RebootType, RebootRequired, TimeoutValue,
                AcceptableReturnCode, RetryCount, nullptr, SSIB_FLAG_ALL_ATTRIBUTES, CommandLine,
                Handle);
}

EFI_STATUS EFIAPI RmvFrQSSIB(ZYN_SSIB_PROTOCOL* This, UINT64 Handle) {
  Trace(kLevelEntry, u"SSZYNRmvFrQ entered.");
  if (!IsOurs(This)) return EFI_INVALID_PARAMETER;
  if (!gState.FileOpened) {
    Trace(kLevelWarning, u"SMZYNRmvFrQ returns error because FileOpened is clear.");
    return EFI_DEVICE_ERROR;
  }
  const UINT8 Queue = UINT8(Handle & 0xFF);
  const UINT8 Mark = UINT8((Handle >> 8) & 0xFF);
  const UINT16 Id = UINT16((Handle >> 16) & 0xFFFF);
  if (Mark != SSIB_HANDLE_MARK || Queue < SSIB_QUEUE_FIRST || Queue > SSIB_QUEUE_LAST_ADD) {
    return EFI_INVALID_PARAMETER;
  }
  SSIB_QHDR& Q = gState.Queues[Queue];
  if (Q.Items == nullptr || Q.Count == 0) return EFI_INVALID_PARAMETER;
  for (UINTN Position = 0; Position < Q.Count && Position <= 65534; ++Position) {
    if (Q.Items[Position] != nullptr && Q.Items[Position]->Id == Id) {
      return SSIB_ClampStatus(Remove_SSIB_Index(&Q, Position));
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI PurgeQSSIB(ZYN_SSIB_PROTOCOL* This, UINT8 Queue) {
  Trace(kLevelEntry, u"SSZYNPurgeQ entered.");
  if (!IsOurs(This) || Queue > BACKLOG) return EFI_INVALID_PARAMETER;
  if (!gState.FileOpened) {
    Trace(kLevelWarning, u"SMZYNPurgeQ returns error because FileOpened is clear.");
    return EFI_DEVICE_ERROR;
  }
  return SSIB_ClampStatus(Purge_SSIB_QHdr(&gState.Queues[Queue]));
}

EFI_STATUS EFIAPI XAddToQSSIB(ZYN_SSIB_PROTOCOL* This, UINT8 Queue, UINT16 BlockId,
                              UINT8 RebootType, UINT8 RebootRequired, UINT16 TimeoutValue,
                              UINT64 AcceptableReturnCode, UINT16 RetryCount, UINT8 Flags,
                              const CHAR8* CommandLine, UINT64* Handle) {
  return AddJob(This, Queue, BlockId, RebootType, RebootRequired, TimeoutValue,
                AcceptableReturnCode, RetryCount, nullptr, UINT8(Flags & ~SSIB_FLAG_JOB_ID),
                CommandLine, Handle);
}

EFI_STATUS EFIAPI XOpenSSIB(ZYN_SSIB_PROTOCOL* This, const CHAR16* Label, const CHAR16* Path) {
  SSIB_LoadSettings();
  Trace(kLevelEntry, u"SMZYNXOpen entered.");
  if (!IsOurs(This)) return EFI_INVALID_PARAMETER;
  if (gState.FileOpened) {
    Trace(kLevelWarning, u"SMZYNXOpen returns error because FileOpened is set.");
    return EFI_DEVICE_ERROR;
  }
  if (Label == nullptr || Path == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = XRead_SSIB_Files(Label, Path);
  if (EFI_ERROR(Status)) {
    Free_SSIB_PriQ_Buffers();
    return SSIB_ClampStatus(Status);
  }
  gState.RecordCounter = 0;
  gState.FileOpened = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI XFlushSSIB(ZYN_SSIB_PROTOCOL* This, const CHAR16* Label, const CHAR16* Path) {
  Trace(kLevelEntry, u"SSZYNXFlush entered.");
  if (!IsOurs(This)) return EFI_INVALID_PARAMETER;
  if (!gState.FileOpened) {
    Trace(kLevelWarning, u"SMZYNXFlush returns error because FileOpened is clear.");
    return EFI_DEVICE_ERROR;
  }
  if (Label == nullptr || Path == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = XOutput_SSIB_PriQ(FALSE, Label, Path);
  if (Status == SSIB_WRITE_ERROR) {
    // Keep at least the jobs read at open: the backlog alone, replaced the
    // same careful way (the old file stays when this fails too).
    XOutput_SSIB_PriQ(TRUE, Label, Path);
    Status = EFI_ABORTED;
  }
  Free_SSIB_PriQ_Buffers();
  gState.FileOpened = FALSE;
  return SSIB_ClampStatus(Status);
}

EFI_STATUS EFIAPI X2AddToQSSIB(ZYN_SSIB_PROTOCOL* This, UINT8 Queue, UINT16 BlockId,
                               UINT8 RebootType, UINT8 RebootRequired, UINT16 TimeoutValue,
                               UINT64 AcceptableReturnCode, UINT16 RetryCount, const CHAR8* JobId,
                               UINT8 Flags, const CHAR8* CommandLine, UINT64* Handle) {
  return AddJob(This, Queue, BlockId, RebootType, RebootRequired, TimeoutValue,
                AcceptableReturnCode, RetryCount, JobId, Flags, CommandLine, Handle);
}

EFI_STATUS EFIAPI OpenSSIB(ZYN_SSIB_PROTOCOL* This) {
  return XOpenSSIB(This, kDefaultLabel, kDefaultPath);
}

EFI_STATUS EFIAPI FlushSSIB(ZYN_SSIB_PROTOCOL* This) {
  return XFlushSSIB(This, kDefaultLabel, kDefaultPath);
}

}  // namespace

VOID FillTable(ZYN_SSIB_PROTOCOL* Table) {
  Table->OpenSSIB = OpenSSIB;
  Table->GetSSIB = GetSSIB;
  Table->AddToQSSIB = AddToQSSIB;
  Table->RmvFrQSSIB = RmvFrQSSIB;
  Table->PurgeQSSIB = PurgeQSSIB;
  Table->FlushSSIB = FlushSSIB;
  Table->Revision = ZYN_SSIB_PROTOCOL_REVISION;
  Table->XAddToQSSIB = XAddToQSSIB;
  Table->XOpenSSIB = XOpenSSIB;
  Table->XFlushSSIB = XFlushSSIB;
  Table->X2AddToQSSIB = X2AddToQSSIB;
}

}  // namespace jobvault
