// Managed-storage partitions: search, mount, unmount, dynamic partitions,
// access type, and the wait for the host's file-system volumes.
#include "lib/ctlaccess/partitions.h"

#include "lib/ctlaccess/ipmi.h"
#include "lib/ctlaccess/provisioning.h"
#include "lib/ctlaccess/status.h"
#include "lib/ctlaccess/volume_map.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"
#include "uefi/protocol/usb_host_controller.h"

namespace {

constexpr UINTN kOneSecond = 1000 * 1000;  // Stall units: microseconds
// The 100 ms pause used between the USB disconnect and reconnect steps.
constexpr UINTN kUsbPause = 100 * 1000;
// The four-second wait after EFI_NOT_READY before a partition command is tried again.
constexpr UINTN kNotReadyPause = 4 * kOneSecond;
constexpr UINTN kMapNameTries = 5;
// The first round of the volume-count wait ends 30 seconds after it starts.
constexpr UINTN kFirstRoundSeconds = 30;

VOID Sleep(UINTN Microseconds) {
  gBS->Stall(Microseconds);
}

bool SameLabel(const CHAR8* First, const CHAR8* Second) {
  // Compares at most kPartitionLabelLength characters, so strings that agree that far count as the
  // same label.
  return AsciiStrnCmp(First, Second, kPartitionLabelLength) == 0;
}

// Partition Number's bit in a bitmap of the partition commands.
bool BitSet(const UINT8* Bitmap, UINTN Number) {
  // Byte 1 holds partitions 0-7 and byte 0 holds 8-15. Partition 3 is bit 3 of Bitmap[1], and
  // partition 10 is bit 2 of Bitmap[0].
  return Number < 8 ? (Bitmap[1] >> Number) & 1 : (Bitmap[0] >> (Number - 8)) & 1;
}
VOID SetBit(UINT8* Bitmap, UINTN Number) {
  if (Number < 8) {
    Bitmap[1] = UINT8(Bitmap[1] | (1u << Number));
  } else {
    Bitmap[0] = UINT8(Bitmap[0] | (1u << (Number - 8)));
  }
}

// Asks each partition of Bitmap (partition numbers 0 to 15 in order) for its
// label; the first whose label is Label gets its bit alone in *Mask and
// gives *State. False when none matched (*State is then '0').
bool SearchBitmap(UINT8 Type, const UINT8* Bitmap, const CHAR8* Label, UINT8* Mask, CHAR8* State) {
  // The reply's label is six bytes, NUL-padded.
  CHAR8 Wanted[kPartitionLabelLength] = {};
  // Copies up to the NUL or the label length, so "ABC" is compared as A, B, C followed by NUL
  // bytes.
  for (UINTN I = 0; I < kPartitionLabelLength && Label[I] != 0; ++I) Wanted[I] = Label[I];
  for (UINTN Number = 0; Number < 16; ++Number) {
    // Partitions absent from the bitmap are never queried.
    if (!BitSet(Bitmap, Number)) continue;
    CHAR8 Found[kPartitionLabelLength] = {};
    CHAR8 Reported = '0';
    EFI_STATUS Status = GetPartitionInfo(Type, UINT8(Number), Found, &Reported);
    // A failed query is printed, and the search moves on to the next partition.
    if (EFI_ERROR(Status)) {
      toolkit::printf("Failed for these parameter: partitionType - 0x%X, partitonIndex - 0x%X.\n",
                      UINT32(Type), UINT32(Number));
      continue;
    }
    // On a mismatch *State is reset, so a miss never leaves an earlier partition's state.
    if (CompareMem(Found, Wanted, kPartitionLabelLength) != 0) {
      *State = '0';
      continue;
    }
    // The mask is replaced rather than merged, so only the found partition is selected.
    Mask[0] = Mask[1] = 0;
    SetBit(Mask, Number);
    *State = Reported;
    return true;
  }
  *State = '0';
  return false;
}

// The partition state character of the search.
CHAR8 FindPartition(const CHAR8* Label) {
  // The static table is searched first, by the label held in the table.
  for (UINTN Slot = 0; Slot < kStaticPartitionSlots; ++Slot) {
    const STATIC_PARTITION_ENTRY& Entry = STATIC_PARTITION_TABLE[Slot];
    if (Entry.Label == nullptr || !SameLabel(Entry.Label, Label)) continue;
    // A table label is asked by its slot; the controller's label for it is
    // not compared.
    CHAR8 Found[kPartitionLabelLength] = {};
    CHAR8 State = '0';
    EFI_STATUS Status = GetPartitionInfo(TOLVA_STATIC_PARTITION, UINT8(Slot), Found, &State);
    if (EFI_ERROR(Status)) {
      toolkit::printf("Status in GetPartitionInfo for static partitions: 0x%X, partition: 0x%X\n",
                      Low32(Status), UINT32(Slot));
      // A failed query ends the whole search as absent, and the bitmaps are not consulted.
      return '0';
    }
    // The static mask comes from the table. The dynamic mask stays as IsPartitionMounted cleared
    // it.
    gStaticPartitionMask[0] = Entry.Mask[0];
    gStaticPartitionMask[1] = Entry.Mask[1];
    return State;
  }

  UINT8 StaticBitmap[2] = {};
  UINT8 DynamicBitmap[2] = {};
  EFI_STATUS Status = GetTolvaPartitionIndexInfo(StaticBitmap, DynamicBitmap);
  if (EFI_ERROR(Status)) {
    toolkit::printf(
        "Status in GetTolvaPartitionIndexInfo for static partitions: 0x%X, partition: 0x%X\n",
        Low32(Status), UINT32(kStaticPartitionSlots));
    return '0';
  }
  // The table's partitions were asked above: only the others remain.
  for (const STATIC_PARTITION_ENTRY& Entry : STATIC_PARTITION_TABLE) {
    // Removes each table entry's bits. An entry mask of {0x00, 0x01} removes partition 0.
    StaticBitmap[0] = UINT8(StaticBitmap[0] & ~Entry.Mask[0]);
    StaticBitmap[1] = UINT8(StaticBitmap[1] & ~Entry.Mask[1]);
  }
  CHAR8 State = '0';
  // Static partitions are searched before dynamic ones, and the first match wins.
  if (SearchBitmap(TOLVA_STATIC_PARTITION, StaticBitmap, Label, gStaticPartitionMask, &State)) {
    return State;
  }
  // The dynamic search's state is answered even when nothing matched; it is then '0'.
  SearchBitmap(TOLVA_DYNAMIC_PARTITION, DynamicBitmap, Label, gDynamicPartitionMask, &State);
  return State;
}

// The map name of an attached partition's volume: an 8-bit copy from the
// toolkit's malloc, or
// NULL when none could be set after five tries (each failed try waits a
// second, runs "connect -r" and refreshes the shell's map table).
CHAR8* MapNameOf(const CHAR8* Label) {
  // The label is widened for MapVolumeLabel. A failed copy answers NULL, like an unnamed volume.
  PoolPtr<CHAR16> WideLabel(AsciiToUnicodeDup(Label));
  if (!WideLabel) return nullptr;
  for (UINTN Try = 0; Try < kMapNameTries; ++Try) {
    CHAR16 Name[kPartitionMapNameChars] = {};
    MapVolumeLabel(WideLabel.Get(), Name, kPartitionMapNameChars);
    // An empty first character means no volume with this label has a map name yet.
    if (Name[0] != 0) {
      // The caller frees the name with the toolkit's free.
      UINTN Length = StrLen(Name);
      auto* Copy = static_cast<CHAR8*>(toolkit::malloc(Length + 1));
      // A failed allocation answers NULL, which callers treat like no map name.
      if (Copy != nullptr) UnicodeStrToAsciiStr(Name, Copy, Length + 1);
      return Copy;
    }
    // Between tries there is a second's pause, a recursive reconnect and a map refresh, so a newly
    // arrived volume can get a name.
    Sleep(kOneSecond);
    ExecuteShellEnv2Command(u"connect -r");
    UpdatePartitionTableMap();
  }
  return nullptr;
}

bool IsRetryable(EFI_STATUS Status) {
  return Status == EFI_TIMEOUT || Status == EFI_DEVICE_ERROR;
}

// Seconds since 1900-01-01 of a clock reading (days from the civil date).
INT64 SecondsOf(const EFI_TIME& Time) {
  INT64 Year = Time.Year;
  INT64 Month = Time.Month;
  // Months are counted from March, so January and February belong to the previous year and leap
  // days fall at the year's end. For the last day of a common February, (153*11+2)/5 = 337 plus 27
  // gives day 364; the following March 1st is day 0 of the next counting year.
  if (Month <= 2) Year -= 1;
  INT64 Era = Year / 400;
  INT64 YearOfEra = Year - Era * 400;
  INT64 DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + INT64(Time.Day) - 1;
  INT64 DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  INT64 Days = Era * 146097 + DayOfEra;
  // Only differences between two results are used, as deadlines. One day is 86400 seconds here.
  return ((Days * 24 + Time.Hour) * 60 + Time.Minute) * 60 + Time.Second;
}

// Reads the clock into *Time; a failed read keeps the last reading.
VOID ReadClock(EFI_TIME* Time) {
  EFI_TIME Now = {};
  // A failed read leaves *Time unchanged. The caller starts from a zeroed time, so a failed first
  // read gives second 0.
  if (!EFI_ERROR(gRT->GetTime(&Now, nullptr))) *Time = Now;
}

}  // namespace

// ---------------------------------------------------------------------------

EFI_STATUS PollPartitionStatus(UINT8 SubFunction, BOOLEAN AnyStateButPendingFails, UINTN* Rounds) {
  UINTN Made = 0;
  EFI_STATUS Result = EFI_NOT_READY;
  for (UINTN Round = 1; Round <= kPartitionStatusPolls; ++Round) {
    // Each poll follows a one-second pause, so a full poll takes kPartitionStatusPolls seconds.
    Sleep(kOneSecond);
    Made = Round;
    UINT8 State = 0xFF;
    EFI_STATUS Status = GetTolvaPartitionStatus(SubFunction, &State);
    // A failed status query still uses up a round.
    if (EFI_ERROR(Status)) continue;
    if (State == 0) {
      Result = EFI_SUCCESS;
      break;
    }
    // 2 is "still running"; anything else is an operation that failed.
    if (AnyStateButPendingFails && State != 2) break;
  }
  if (Rounds != nullptr) *Rounds = Made;
  // EFI_SUCCESS only when some poll read state 0; otherwise EFI_NOT_READY.
  return Result;
}

EFI_STATUS DetachDynamicPartition(const CHAR8* NoResponse) {
  static constexpr UINT8 kNoStaticMask[2] = {0, 0};
  EFI_STATUS Status = DetachPartitions(kNoStaticMask, gDynamicPartitionMask);
  // A timeout or device error means the detach may still be running.
  bool Poll = IsRetryable(Status);
  if (Status == EFI_NOT_READY) {
    Sleep(kOneSecond);
    Status = DetachPartitions(kNoStaticMask, gDynamicPartitionMask);
    // One more try a second later. If that also fails, the poll below decides the outcome.
    Poll = EFI_ERROR(Status);
  }
  if (Poll) {
    UINTN Rounds = 0;
    if (EFI_ERROR(PollPartitionStatus(TOLVA_DETACH, FALSE, &Rounds))) {
      // NoResponse takes the number of rounds made as its only argument.
      toolkit::printf(NoResponse, UINT32(Rounds));
      return EFI_NO_RESPONSE;
    }
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) toolkit::printf("Status after DetachPartitions: 0x%X\n", Low32(Status));
  return Status;
}

UINTN FileSystemHandleCount() {
  HandleBuffer Handles;
  // A failed search, such as one on a machine with no file system, counts as 0.
  if (EFI_ERROR(HandleBuffer::Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, Handles))) {
    return 0;
  }
  return Handles.Count();
}

EFI_STATUS IsPartitionMounted(const CHAR8* Label, CHAR8** MapName) {
  if (MapName != nullptr) *MapName = nullptr;
  // Both masks are cleared before every search, so a miss leaves no partition selected from an
  // earlier search.
  gStaticPartitionMask[0] = gStaticPartitionMask[1] = 0;
  gDynamicPartitionMask[0] = gDynamicPartitionMask[1] = 0;
  if (Label == nullptr) return EFI_NOT_FOUND;
  UINT8 Handle[2] = {};
  // Without a session handle the partition counts as absent.
  if (EFI_ERROR(GetTolvaHandle(Handle))) return EFI_NOT_FOUND;

  // '1' (attached) succeeds with a map name. '2' (detached) answers EFI_NO_MAPPING, which callers
  // use to decide on an attach. '3' is a damaged volume, and anything else is absent.
  switch (FindPartition(Label)) {
    case '1': {
      CHAR8* Name = MapNameOf(Label);
      // An attached partition that never gets a map name is reported like a detached one.
      if (Name == nullptr) return EFI_NO_MAPPING;
      if (MapName != nullptr) {
        *MapName = Name;
      } else {
        toolkit::free(Name);
      }
      return EFI_SUCCESS;
    }
    case '2':
      return EFI_NO_MAPPING;
    case '3':
      return EFI_VOLUME_CORRUPTED;
    default:
      return EFI_NOT_FOUND;
  }
}

EFI_STATUS MountPartition(const CHAR8* Label, CHAR8** MapName) {
  if (MapName != nullptr) *MapName = nullptr;
  // An exact match, so only the label TOL021 gets the relaxed volume waits.
  bool Tol021 = Label != nullptr && AsciiStrCmp(Label, "TOL021") == 0;

  CHAR8* Found = nullptr;
  // The search fills the global masks used by the attach and the access change. Its map name is
  // discarded.
  EFI_STATUS Status = IsPartitionMounted(Label, &Found);
  toolkit::free(Found);
  if (Failed(Status) && Status != EFI_NO_MAPPING) {
    toolkit::printf("Status after IsPartitionMounted: 0x%X\n", Low32(Status));
    return Status;
  }

  // Only a detached partition is attached. An attached one goes straight to the access change.
  if (Status == EFI_NO_MAPPING) {
    UINTN Expected = FileSystemHandleCount() + 1;
    // "TOL021" may bring no new volume; its waits accept an unchanged count.
    bool SkipSecondWait = false;
    Status = AttachPartitions(gStaticPartitionMask, gDynamicPartitionMask);
    if (IsRetryable(Status)) {
      UINTN Rounds = 0;
      // TRUE means any state other than "still running" ends the poll as failed.
      if (EFI_ERROR(PollPartitionStatus(TOLVA_ATTACH, TRUE, &Rounds))) {
        toolkit::printf("AttachPartitions failed  in MountPartition after 0x%X retry\n",
                        UINT32(Rounds));
        return EFI_NO_MAPPING;
      }
      // After a polled attach the count is checked twice: here and in the general wait below.
      Status = CheckUpdateOfFileSysNumHandle(Expected);
      if (Tol021 && Status == EFI_NO_MAPPING) {
        SkipSecondWait = true;
      } else if (EFI_ERROR(Status)) {
        toolkit::printf(
            "Number of FS Handle is unchanged in MountPartition() after AttachPartitions command, "
            "before first UpdatePartitionTableMap(). Status: 0x%X\n",
            Low32(Status));
        return Status;
      }
      UpdatePartitionTableMap();
    } else if (EFI_ERROR(Status)) {
      toolkit::printf("Status  in MountPartition after AttachPartitions: 0x%X\n", Low32(Status));
      return Status;
    } else {
      // A direct success on TOL021 skips the second wait.
      SkipSecondWait = Tol021;
    }
    if (!SkipSecondWait) {
      Status = CheckUpdateOfFileSysNumHandle(Expected);
      if (EFI_ERROR(Status)) {
        toolkit::printf(
            "Number of FS Handle is unchanged in MountPartition() after AttachPartitions command, "
            "before second UpdatePartitionTableMap(). Status: 0x%X\n",
            Low32(Status));
        return Status;
      }
    }
    UpdatePartitionTableMap();
  }

  // Counted after the attach. The access change must leave this same count, and the wait returns
  // as soon as it sees it.
  UINTN Count = FileSystemHandleCount();
  // Access 1 means read/write.
  Status = ChangeDriveAccess(Label, 1);
  if (EFI_ERROR(Status)) {
    toolkit::printf("Failed to change access type, Status: 0x%X\n", Low32(Status));
    return Status;
  }
  Status = CheckUpdateOfFileSysNumHandle(Count);
  if (EFI_ERROR(Status) && !(Tol021 && Status == EFI_NO_MAPPING)) {
    toolkit::printf(
        "Number of FS Handle is unchanged in MountPartition() after ChangeDriveAccess command. "
        "Status: 0x%X\n",
        Low32(Status));
    return Status;
  }
  UpdatePartitionTableMap();
  // The final search supplies the map name to the caller, or NULL when it fails.
  return IsPartitionMounted(Label, MapName);
}

EFI_STATUS UnmountPartition(const CHAR8* Label) {
  CHAR8* Name = nullptr;
  EFI_STATUS Status = IsPartitionMounted(Label, &Name);
  // The host's mapping is removed before the detach.
  if (Name != nullptr) {
    DeletePartitionMap(Name);
    toolkit::free(Name);
  }
  if (Failed(Status)) return Status;

  UINTN Count = FileSystemHandleCount();
  // The detach should remove one volume; 0 stays 0.
  UINTN Expected = Count > 0 ? Count - 1 : 0;
  Status = DetachPartitions(gStaticPartitionMask, gDynamicPartitionMask);
  // On EFI_NOT_READY there are four seconds and one retry. If the retry fails too, there are
  // another four seconds, and a single status read decides whatever state it reports.
  if (Status == EFI_NOT_READY) {
    Sleep(kNotReadyPause);
    Status = DetachPartitions(gStaticPartitionMask, gDynamicPartitionMask);
    if (EFI_ERROR(Status)) {
      Sleep(kNotReadyPause);
      UINT8 State = 0;
      Status = GetTolvaPartitionStatus(TOLVA_DETACH, &State);
      if (EFI_ERROR(Status)) {
        toolkit::printf("Detach command failed after second timeout, Status = 0x%X\n",
                        Low32(Status));
        return Status;
      }
    }
  } else if (IsRetryable(Status)) {
    UINTN Rounds = 0;
    if (EFI_ERROR(PollPartitionStatus(TOLVA_DETACH, FALSE, &Rounds))) {
      toolkit::printf("DetachPartitions failed  in UnmountPartition after 0x%X retry\n",
                      UINT32(Rounds));
      return EFI_NO_RESPONSE;
    }
  } else if (EFI_ERROR(Status)) {
    toolkit::printf("Status after DetachPartitions: 0x%X\n", Low32(Status));
    return Status;
  }

  // The count must drop by one. After a failed wait the map table is not refreshed.
  Status = CheckUpdateOfFileSysNumHandle(Expected);
  if (EFI_ERROR(Status)) {
    toolkit::printf(
        "Number of FS Handle is unchanged in UnmountPartition() after DetachPartitions command. "
        "Status: 0x%X\n",
        Low32(Status));
  } else {
    UpdatePartitionTableMap();
  }
  return Status;
}

EFI_STATUS CreateAndAttachDynamicPartition(UINT16 SizeKiB, const CHAR8* Label, UINT8 Type,
                                           BOOLEAN Mount, CHAR8** MapName) {
  if (MapName != nullptr) *MapName = nullptr;
  if (Label == nullptr) return EFI_INVALID_PARAMETER;
  // The request counts 32 KiB units, low byte first.
  UINT16 Units = UINT16(SizeKiB / 32);
  const UINT8 Size[2] = {UINT8(Units & 0xFF), UINT8(Units >> 8)};
  // The request carries exactly six label bytes.
  CHAR8 Label6[kPartitionLabelLength] = {};
  // Longer labels are cut to the label length, and shorter ones are padded with NULs.
  for (UINTN I = 0; I < kPartitionLabelLength && Label[I] != 0; ++I) Label6[I] = Label[I];

  CHAR8* Found = nullptr;
  EFI_STATUS Status = IsPartitionMounted(Label, &Found);
  // Only an unknown partition is created. A detached or attached one goes straight to the mount or
  // the final branch.
  if (Status == EFI_NOT_FOUND) {
    UINT8 Index[2] = {};
    EFI_STATUS Create = CreateDynamicPartition(Size, Label6, Type, Index);
    bool Poll = false;
    if (Create == EFI_NOT_READY) {
      Sleep(kNotReadyPause);
      Create = CreateDynamicPartition(Size, Label6, Type, Index);
      if (Create == EFI_NOT_READY) {
        // Still busy after the pause: the create did not happen.
        toolkit::printf(
            "CreateDynamicPartition failed in CreateAndAttachDynamicPartition after 0x%X retry\n",
            1u);
        return EFI_NOT_FOUND;
      }
      // A second attempt that fails in another way is polled like a first failure.
      Poll = EFI_ERROR(Create);
    } else if (EFI_ERROR(Create)) {
      // Any failure other than EFI_NOT_READY, a timeout included, is polled.
      Poll = true;
    } else {
      // A direct success gets a four-second pause instead of a poll.
      Sleep(kNotReadyPause);
    }
    if (Poll) {
      UINTN Rounds = 0;
      if (EFI_ERROR(PollPartitionStatus(TOLVA_CREATE_DYNAMIC, FALSE, &Rounds))) {
        toolkit::printf(
            "CreateDynamicPartition failed in CreateAndAttachDynamicPartition after 0x%X retry\n",
            UINT32(Rounds));
        return EFI_NOT_FOUND;
      }
    }
    // A create is a success only once the partition can be found.
    if (!Mount) {
      // Without a mount, a new search confirms the create. Any result except EFI_NOT_FOUND
      // succeeds and hands over the map name, which is NULL unless the partition is attached.
      EFI_STATUS Again = IsPartitionMounted(Label, &Found);
      if (Again == EFI_NOT_FOUND) return EFI_NOT_FOUND;
      if (MapName != nullptr) {
        *MapName = Found;
      } else {
        toolkit::free(Found);
      }
      return EFI_SUCCESS;
    }
  }

  if (Mount) {
    // The first search's name is dropped, because MountPartition sets *MapName itself.
    toolkit::free(Found);
    Status = MountPartition(Label, MapName);
    if (EFI_ERROR(Status))
      toolkit::printf("Mount partition failed in CreateAndAttachDynamicPartition\n");
    return Status;
  }
  // Without Mount an existing partition is left as it is and counts as success. The message prints
  // the search status.
  toolkit::printf("Partition is not allowed to be mapped, Currrent Status: 0x%X\n", Low32(Status));
  if (MapName != nullptr) {
    *MapName = Found;
  } else {
    toolkit::free(Found);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ChangeDriveAccess(const CHAR8* Label, UINT8 Access) {
  CHAR8* Name = nullptr;
  EFI_STATUS Status = IsPartitionMounted(Label, &Name);
  toolkit::free(Name);
  if (Failed(Status)) return Status;
  // The masks set by the search select the partition.
  Status = ChangePartitionAccessType(gStaticPartitionMask, gDynamicPartitionMask, Access);
  if (EFI_ERROR(Status)) {
    toolkit::printf("ChangePartitionAccessType failed status in ChangeDriveAccess 0x%X \n",
                    Low32(Status));
  }
  return Status;
}

EFI_STATUS CheckUpdateOfFileSysNumHandle(UINTN Expected) {
  EFI_TIME Now = {};
  ReadClock(&Now);
  // The deadline is a seconds value: 30 seconds on for the first round, the
  // next time the clock shows it for the later ones.
  UINT8 DeadlineSecond = UINT8(Now.Second <= 29 ? Now.Second + 30 : Now.Second - 30);
  INT64 FirstDeadline = SecondsOf(Now) + INT64(kFirstRoundSeconds);

  UINTN Room;
  UINTN Bytes;
  // Leaves room for ten handles more than expected. An overflow leaves Bytes at 0, which fails as
  // EFI_OUT_OF_RESOURCES.
  if (!CheckedAdd(Expected, 10, &Room) || !CheckedMul(Room, sizeof(EFI_HANDLE), &Bytes)) {
    Bytes = 0;
  }
  PoolPtr<EFI_HANDLE> Buffer(Bytes == 0 ? nullptr : static_cast<EFI_HANDLE*>(AllocatePool(Bytes)));
  if (!Buffer) {
    toolkit::printf("Memory Allocation failed in CheckUpdateOfFileSysNumHandle \n");
    return EFI_OUT_OF_RESOURCES;
  }

  UINTN Count = 0;
  EFI_STATUS CountStatus = EFI_SUCCESS;
  for (UINTN Round = 1; Round <= kFileSystemWaitRounds; ++Round) {
    // The printed start is the last clock reading, so later rounds print the time the previous
    // round ended.
    toolkit::printf("+++ Start Time: %dm - %ds\n", int(Now.Minute), int(Now.Second));
    INT64 Deadline = FirstDeadline;
    UINTN Polls = 0;
    for (UINTN Made = 1;; ++Made) {
      // Size is reset to the buffer's room on every call, because LocateHandle overwrites it. When
      // more handles exist than fit, the call answers EFI_BUFFER_TOO_SMALL with the needed size,
      // so Count still gives the total but CountStatus is an error.
      UINTN Size = Bytes;
      CountStatus = gBS->LocateHandle(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Size,
                                      Buffer.Get());
      // No file system at all is a count of 0.
      if (CountStatus == EFI_NOT_FOUND) {
        CountStatus = EFI_SUCCESS;
        Size = 0;
      }
      Count = Size / sizeof(EFI_HANDLE);
      ReadClock(&Now);
      // A later round ends when the clock next shows the deadline second:
      // at once when it still does.
      if (Round > 1 && Made == 1) {
        // With deadline second 15 and the clock at second 50, (15+60-50)%60 gives 25 seconds on.
        // At second 15 exactly it gives 0, and the round ends at once.
        Deadline = SecondsOf(Now) + (INT64(DeadlineSecond) + 60 - Now.Second) % 60;
      }
      // The clock may skip the deadline second or stand still: a round ends
      // once it is reached or passed, and after a bounded number of polls.
      if (SecondsOf(Now) >= Deadline || Made >= kFileSystemWaitPollsPerRound) break;
      // Polls counts the one-second pauses of the round for the printed line.
      ++Polls;
      Sleep(kOneSecond);
      // A match ends the round. It is confirmed after the loop together with the search status.
      if (Count == Expected) break;
    }
    if (Count == Expected && !EFI_ERROR(CountStatus)) {
      toolkit::printf("Number of iteration: %d, Finish time: %dm - %ds \n", int(Polls),
                      int(Now.Minute), int(Now.Second));
      return EFI_SUCCESS;
    }
    toolkit::printf("number of Usb1&2 connect and disconnect times %d \n", int(Round));
    toolkit::printf("Number of iteration: %d, Finish time: %dm - %ds \n", int(Polls),
                    int(Now.Minute), int(Now.Second));
    // With no match in the round, the USB host controllers are reconnected so the volume can
    // appear. The last round also reconnects before giving up.
    EFI_STATUS Status = ReconnectUsbControllers();
    if (EFI_ERROR(Status)) {
      toolkit::printf("USB connect failed in CheckUpdateOfFileSysNumHandle \n");
      return Status;
    }
    toolkit::printf("USB connect success in CheckUpdateOfFileSysNumHandle \n");
  }
  // After the last round, a count that is still off answers EFI_NO_MAPPING; otherwise the last
  // search status is answered.
  return Count != Expected ? EFI_NO_MAPPING : CountStatus;
}

EFI_STATUS ReconnectUsbControllers() {
  static constexpr const EFI_GUID* kProtocols[] = {&gEfiUsb2HcProtocolGuid, &gEfiUsbHcProtocolGuid};
  bool Found = false;
  bool Reconnected = false;
  EFI_STATUS SearchStatus = EFI_NOT_FOUND;
  EFI_STATUS ConnectStatus = EFI_SUCCESS;
  // Each protocol's controllers are disconnected and reconnected twice.
  for (UINTN Pass = 0; Pass < 2; ++Pass) {
    for (const EFI_GUID* Protocol : kProtocols) {
      HandleBuffer Controllers;
      SearchStatus = HandleBuffer::Locate(ByProtocol, Protocol, Controllers);
      if (!EFI_ERROR(SearchStatus) && Controllers.Count() > 0) {
        Found = true;
        for (EFI_HANDLE Controller : Controllers) {
          // Disconnect results are not checked.
          gBS->DisconnectController(Controller, nullptr, nullptr);
        }
        Sleep(kUsbPause);
        for (EFI_HANDLE Controller : Controllers) {
          // TRUE connects recursively, so child devices and their volumes are rebuilt.
          EFI_STATUS Status = gBS->ConnectController(Controller, nullptr, nullptr, TRUE);
          if (EFI_ERROR(Status)) {
            ConnectStatus = Status;
          } else {
            Reconnected = true;
          }
        }
      }
      Sleep(kUsbPause);
    }
  }
  // One successful connect is enough. Otherwise the last connect failure is answered, or the last
  // search status when no controller was found.
  if (Reconnected) return EFI_SUCCESS;
  return Found ? ConnectStatus : SearchStatus;
}
