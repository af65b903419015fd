// VerifyInstance: the live adapter against the adapter of the stored
// document (part replacement, changed settings, other firmware).
#include "drivers/arraykeeper/restore_internal.h"
#include "support/pool.h"

namespace raidconfig {

namespace {

constexpr const CHAR8* kModule = "RAIDZYNVerify";
constexpr UINTN kMaxFieldChars = 31;

// Both mode bytes present (bit 7) and different in the bits of Mask.
BOOLEAN ModeChanged(UINT8 Live, UINT8 Stored, UINT8 Mask = 0xFF) {
  return RaidModePresent(Live) && RaidModePresent(Stored) && (Live & Mask) != (Stored & Mask);
}

BOOLEAN IsSeparator(CHAR16 Unit) {
  const CHAR8 C = CHAR8(Unit & 0xFF);
  return C == '.' || C == '-';
}

// The next field of a version at *Text: up to '.', '-', the end or 31
// characters (low bytes), read as decimal; one ending '.' or '-' is skipped.
UINT64 NextField(const CHAR16** Text) {
  CHAR8 Field[kMaxFieldChars + 1];
  UINTN Length = 0;
  const CHAR16* P = *Text;
  while (*P != 0 && Length < kMaxFieldChars && !IsSeparator(*P)) {
    Field[Length++] = CHAR8(*P & 0xFF);
    ++P;
  }
  Field[Length] = 0;
  // The separator that ends the field (also after exactly 31 characters); a
  // longer field is cut and its rest starts the next one.
  if (*P != 0 && IsSeparator(*P)) ++P;
  *Text = P;
  UINTN I = 0;
  while (I < Length && (Field[I] == ' ' || Field[I] == '\t')) ++I;
  UINT64 Value = 0;
  for (; I < Length && Field[I] >= '0' && Field[I] <= '9'; ++I) {
    const UINT64 Digit = UINT64(Field[I] - '0');
    if (Value > (~UINT64(0) - Digit) / 10) return ~UINT64(0);
    Value = Value * 10 + Digit;
  }
  return Value;
}

UINTN WideLength(const CHAR16* Text) {
  UINTN N = 0;
  while (Text[N] != 0) ++N;
  return N;
}

// The major parts (up to the first '.') of both versions are the same.
BOOLEAN SameMajor(const CHAR16* A, const CHAR16* B) {
  while (*A != 0 && *A != u'.' && *A == *B) {
    ++A;
    ++B;
  }
  const BOOLEAN EndA = *A == 0 || *A == u'.';
  const BOOLEAN EndB = *B == 0 || *B == u'.';
  return EndA && EndB;
}

// The firmware flag of the live version against the stored one: versions of
// the same length are compared by their numbers first and as texts only when
// the numbers are equal (a text comparison alone would put 12.9.31 above
// 12.10.1).
UINT32 FirmwareFlag(const CHAR16* Live, const CHAR16* Stored) {
  if (!SameMajor(Live, Stored)) return 0;
  INTN Order = CompareFirmwareVersions(Live, Stored);
  if (Order == 0 && WideLength(Live) == WideLength(Stored)) {
    const INTN Text = WideCompare(Live, Stored);
    Order = Text < 0 ? -1 : (Text > 0 ? 1 : 0);
  }
  if (Order < 0) return ZYN_PLUGGED_FIRMWARE_LOWER;
  if (Order > 0) return ZYN_PLUGGED_FIRMWARE_HIGHER;
  return 0;
}

// The flags of the live adapter L against the stored adapter S.
UINT32 Compare(const RAID_ADAPTER_FIELDS& L, const RAID_ADAPTER_FIELDS& S) {
  UINT32 Flags = 0;
  if (L.WWN != S.WWN) {
    Trace(NORV_LOG_WARNING, kModule, u"Part Replacement detected");
    Flags |= ZYN_PART_REPLACEMENT;
  }
  if (ModeChanged(L.CheckConsistencyMode, S.CheckConsistencyMode)) {
    Trace(NORV_LOG_WARNING, kModule, u"Config change detected: CC Mode changed");
    Flags |= ZYN_CONFIGURATION_CHANGE;
  }
  if (ModeChanged(L.PatrolReadMode, S.PatrolReadMode, RAID_PATROL_READ_VALUE_MASK)) {
    Trace(NORV_LOG_WARNING, kModule, u"Config change detected: patrolReadMode changed");
    Flags |= ZYN_CONFIGURATION_CHANGE;
  }
  if (ModeChanged(L.UncertifiedMode, S.UncertifiedMode)) {
    PrintConsole(u"%a:Config change detected : Uncertified Mode changed \n", kModule);
    Flags |= ZYN_CONFIGURATION_CHANGE;
  }
  if (ModeChanged(L.LoadBalanceMode, S.LoadBalanceMode)) {
    PrintConsole(u"%a:Config change detected : Load Balance Mode changed \n", kModule);
    Flags |= ZYN_CONFIGURATION_CHANGE;
  }
  if (ModeChanged(L.LearnMode, S.LearnMode)) {
    PrintConsole(u"%a:Config change detected : Learn Mode changed \n", kModule);
    Flags |= ZYN_CONFIGURATION_CHANGE;
  }
  if (ModeChanged(L.CopyBackMode, S.CopyBackMode)) {
    Trace(NORV_LOG_WARNING, kModule, u"Config change detected: copyBackMode changed");
    Flags |= ZYN_CONFIGURATION_CHANGE;
  }
  for (UINT32 I = 0; I < RAID_RATE_COUNT; ++I) {
    const CHAR16* Name = L.Rates[I].Name.Get();
    const CHAR16* Other = S.Rates[I].Name.Get();
    if (Name == nullptr || Other == nullptr || WideCompare(Name, Other) != 0) continue;
    if (RaidRateValue(L.Rates[I].EditableAndValue) != RaidRateValue(S.Rates[I].EditableAndValue)) {
      Trace(NORV_LOG_WARNING, kModule, u"Config change detected: %s changed", Name);
      Flags |= ZYN_CONFIGURATION_CHANGE;
    }
  }
  const CHAR16* LiveFw = L.FirmwareVersion.Get();
  const CHAR16* StoredFw = S.FirmwareVersion.Get();
  if (L.VendorID == S.VendorID && L.SubvendorID == S.SubvendorID && LiveFw != nullptr &&
      StoredFw != nullptr) {
    Flags |= FirmwareFlag(LiveFw, StoredFw);
  }
  return Flags;
}

EFI_STATUS Leave(EFI_STATUS Status) {
  Trace(kTrace, kModule, u"Exit. %r", Status);
  return Status;
}

}  // namespace

INTN CompareFirmwareVersions(const CHAR16* A, const CHAR16* B) {
  if (A == nullptr || B == nullptr) return A == B ? 0 : (A == nullptr ? -1 : 1);
  for (;;) {
    const UINT64 X = NextField(&A);
    const UINT64 Y = NextField(&B);
    if (X < Y) return -1;
    if (X > Y) return 1;
    if (*A == 0 && *B == 0) return 0;
  }
}

EFI_STATUS RaidVerify(RAID_MGMT_PROTOCOL* Service, ZYN_INSTANCE_PARAM* Param,
                      ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New, UINT32* ExtStatus) {
  Trace(kTrace, kModule, u"Entered.");
  if (ExtStatus != nullptr) *ExtStatus = 0;
  if (Param == nullptr || Stored == nullptr || ExtStatus == nullptr) {
    return Leave(EFI_INVALID_PARAMETER);
  }
  ZYN_DATA_PAIR* Pair = StoredPair(Stored);
  if (Service == nullptr || Pair == nullptr) return Leave(EFI_INVALID_PARAMETER);
  // A document waiting to be applied: nothing to compare yet.
  if (New != nullptr && New->Size != 0) {
    if (ZynBlockHasPair(New)) {
      ZYN_DATA_PAIR* Pending = ZynBlockPair(New);
      if (Pending == nullptr || Pending->Second.Data == nullptr) {
        return Leave(EFI_INVALID_PARAMETER);
      }
    }
    return Leave(EFI_SUCCESS);
  }
  if (!ZynBlockHoldsText(Pair->First)) return Leave(EFI_INVALID_PARAMETER);

  OwnedConfig Slot;
  UINT32 Count = 1;
  EFI_STATUS Status =
      ParseXMLBlob(static_cast<const CHAR8*>(Pair->First.Data), Slot.Receive(), &Count);
  if (EFI_ERROR(Status) || Count == 0 || !Slot || Slot->Adapter == nullptr) {
    return Leave(EFI_ABORTED);
  }

  RaidAnswer Live;
  Status = GetLiveAdapter(Service, Live);
  if (Status == EFI_NOT_FOUND) {
    Trace(kCritical, kModule, u"Adapter returned no data");
  } else if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_WARNING, kModule, u"Get Adapter returned error %r", Status);
  }
  if (EFI_ERROR(Status)) return Leave(Status);
  *ExtStatus = Compare(Live.Records()->Adapter, Slot->Adapter->Adapter);
  return Leave(EFI_SUCCESS);
}

}  // namespace raidconfig
