// XR mode's package access: the package list of an adapter's HII handle,
// its form package and its string package of a language.
#include "drivers/formbridge/xr.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"

namespace formbridge {

namespace {

// The first room of the driver-handle lookup's listing: a byte, so the
// database tells the size before anything is allocated.
constexpr UINTN kHiiListProbe = 1;

}  // namespace

// Bounds the list by the length its header states, but never by more than the Size bytes exported.
// A null export or one shorter than a header yields length 0; a header claiming 4096 bytes in a
// 1000-byte export gives 1000.
PackageList PackageListOf(const VOID* Export, UINTN Size) {
  const auto* Bytes = static_cast<const UINT8*>(Export);
  if (Bytes == nullptr || Size < kPackageListHeaderSize) return PackageList{Bytes, 0};
  const UINTN Length =
      xr_detail::ReadU32(Bytes + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  return PackageList{Bytes, Length < Size ? Length : Size};
}

// Takes the first forms package. Found stays {nullptr, 0} when there is none, which callers test
// through Bytes.
Package FindFormPackage(const PackageList& List) {
  Package Found{nullptr, 0};
  ForEachPackage(List, [&](const Package& P) {
    if (PackageType(P) != kPackageTypeForms) return true;
    Found = P;
    return false;
  });
  return Found;
}

// ReadForm passes over every opcode this accepts before looking for text and form set opcodes.
BOOLEAN IsIfrExpressionOpcode(UINT8 Opcode) {
  return (Opcode >= EFI_IFR_EQ_ID_VAL_OP && Opcode <= EFI_IFR_NOT_OP) ||
         (Opcode >= EFI_IFR_MATCH_OP && Opcode <= EFI_IFR_SPAN_OP) || Opcode == EFI_IFR_CATENATE_OP;
}

// Compares character by character. "en-US;fr-FR" matches "en-US" because Tag reaches ';' where
// Language ends, while "en-USX" does not match.
BOOLEAN LanguageMatches(const CHAR8* Tag, const CHAR8* Language) {
  UINTN I = 0;
  while (Tag[I] != '\0' && Language[I] != '\0') {
    if (Tag[I] != Language[I]) return FALSE;
    ++I;
  }
  if (Tag[I] == '\0' && Language[I] == '\0') return TRUE;
  if (Tag[I] == '\0') return Language[I] != ';';
  return Tag[I] == ';';
}

EFI_STATUS CopyLanguageTag(const Package& Strings, PoolPtr<CHAR8>& Tag) {
  Tag.Reset();
  if (Strings.Bytes == nullptr || Strings.Length < sizeof(EFI_HII_STRING_PACKAGE_HDR)) {
    return EFI_NOT_FOUND;
  }
  // HdrSize is checked against the header size and the package length before the tag bytes between
  // kLanguageTagOffset and HdrSize are copied.
  const UINTN HdrSize =
      xr_detail::ReadU32(Strings.Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  if (HdrSize < sizeof(EFI_HII_STRING_PACKAGE_HDR) || HdrSize > Strings.Length) {
    return EFI_NOT_FOUND;
  }
  const UINTN TagBytes = HdrSize - kLanguageTagOffset;
  // One zeroed byte more than the tag, so the copy is terminated even if the header stores no
  // terminator.
  Tag.Reset(static_cast<CHAR8*>(AllocateZeroPool(TagBytes + 1)));
  if (!Tag) return EFI_OUT_OF_RESOURCES;
  CopyMem(Tag.Get(), Strings.Bytes + kLanguageTagOffset, TagBytes);
  return EFI_SUCCESS;
}

// Status stays EFI_SUCCESS when no package matches, and Found->Bytes is then nullptr. Only a
// failure other than EFI_NOT_FOUND from CopyLanguageTag ends the walk with an error.
EFI_STATUS FindStringPackage(const PackageList& List, const CHAR8* Language, Package* Found) {
  constexpr CHAR8 kModule[] = "FindStringPackage";
  Trace(NORV_LOG_TRACE, kModule, u"Entering \n");
  *Found = Package{nullptr, 0};
  EFI_STATUS Status = EFI_SUCCESS;
  ForEachPackage(List, [&](const Package& P) {
    if (PackageType(P) != kPackageTypeStrings) return true;
    // A package whose header gives no language tag is passed over.
    PoolPtr<CHAR8> Tag;
    const EFI_STATUS Copied = CopyLanguageTag(P, Tag);
    if (Copied == EFI_NOT_FOUND) return true;
    if (EFI_ERROR(Copied)) {
      Status = Copied;
      return false;
    }
    if (!LanguageMatches(Tag.Get(), Language)) return true;
    *Found = P;
    return false;
  });
  Trace(NORV_LOG_TRACE, kModule, u"Exiting \n");
  return Status;
}

// Walks nodes from Path and returns the byte count through the first node whose first two bytes
// are 0x7F, 0xFF, that node included. It returns 0 for a null path, for a node length under a
// header or past Limit, or when no such node lies within Limit. A lone 4-byte end node gives 4.
UINTN DevicePathSizeWithin(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit) {
  if (Path == nullptr) return 0;
  const auto* Bytes = reinterpret_cast<const UINT8*>(Path);
  UINTN Offset = 0;
  while (Limit - Offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const UINTN Length = xr_detail::ReadU16(Bytes + Offset + 2);
    // This keeps Offset + Length within Limit, so Limit - Offset cannot wrap on the next loop
    // test.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) return 0;
    Offset += Length;
    if (Bytes[Offset - Length] == 0x7F && Bytes[Offset - Length + 1] == 0xFF) return Offset;
  }
  return 0;
}

EFI_HII_HANDLE XR_DevicePathToHiiHandle(EFI_HII_DATABASE_PROTOCOL* HiiDatabase,
                                        EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  EFI_HII_HANDLE Found = nullptr;
  // The status is dropped; callers get only the handle left in Found, which starts as nullptr.
  XrHiiHandleOfPath(HiiDatabase, DevicePath, &Found);
  return Found;
}

EFI_STATUS XrHiiHandleOfPath(EFI_HII_DATABASE_PROTOCOL* HiiDatabase,
                             EFI_DEVICE_PATH_PROTOCOL* DevicePath, EFI_HII_HANDLE* Found) {
  return FindHiiHandleOfPath(HiiDatabase, DevicePath, "XR_DevicePathToHiiHandle", Found);
}

// Returns the first listed package list whose owning handle equals Driver. A GetPackageListHandle
// failure on any list checked before a match ends the search with that status.
EFI_STATUS HiiHandleOfDriver(EFI_HII_DATABASE_PROTOCOL* HiiDatabase, EFI_HANDLE Driver,
                             const CHAR8* Module, UINT32 TooSmallLevel, UINT32 SuccessLevel,
                             EFI_HII_HANDLE* Found) {
  *Found = nullptr;
  HiiListing Lists;
  // kHiiListProbe makes the first listing one byte, so a regrown listing is traced at
  // TooSmallLevel as a too-small answer.
  EFI_STATUS Status = ListPackageListHandles(HiiDatabase, kHiiListProbe, Lists);
  if (Lists.Regrown) {
    Trace(TooSmallLevel, Module, u"Status ListPackageLists: %r\n", EFI_BUFFER_TOO_SMALL);
  }
  if (Lists.NoMemory) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, Module, u"Error ListPackageLists %r\n", Status);
    return Status;
  }
  Trace(SuccessLevel, Module, u"SUCCESS ListPackageLists \n");
  Trace(SuccessLevel, Module, u"HandleCount= %d\n", static_cast<UINT32>(Lists.Count));
  for (UINTN I = 0; I < Lists.Count; ++I) {
    EFI_HANDLE Owner = nullptr;
    Status = HiiDatabase->GetPackageListHandle(HiiDatabase, Lists.Handles[I], &Owner);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, Module, u"Error GetPackageListHandle Status:%r\n", Status);
      return Status;
    }
    if (Owner == Driver) {
      Trace(SuccessLevel, Module, u"Found EFI HANDLE %x for controller handle %x\n",
            Low32(Lists.Handles[I]), Low32(Driver));
      *Found = Lists.Handles[I];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// First asks for the size with no buffer, then exports into a zeroed buffer of that size. On
// success the caller owns *Export, and *Size is the smaller of the two sizes reported.
EFI_STATUS ExportPackageList(EFI_HII_DATABASE_PROTOCOL* HiiDatabase, EFI_HII_HANDLE Handle,
                             const CHAR8* Module, UINT32 TooSmallLevel, const CHAR16* TooSmall,
                             VOID** Export, UINTN* Size) {
  *Export = nullptr;
  *Size = 0;
  UINTN Needed = 0;
  EFI_STATUS Status = HiiDatabase->ExportPackageLists(HiiDatabase, Handle, &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A list always has a header, so a call without a buffer never succeeds.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // TooSmall is a format that takes the needed byte count.
  Trace(TooSmallLevel, Module, TooSmall, static_cast<UINT32>(Needed));
  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> Buffer(
      static_cast<EFI_HII_PACKAGE_LIST_HEADER*>(AllocateZeroPool(Needed)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  UINTN Got = Needed;
  Status = HiiDatabase->ExportPackageLists(HiiDatabase, Handle, &Got, Buffer.Get());
  if (EFI_ERROR(Status)) return Status;
  *Size = Got < Needed ? Got : Needed;
  *Export = Buffer.Release();
  return EFI_SUCCESS;
}

}  // namespace formbridge
