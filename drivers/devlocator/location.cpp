// DEVICE_LOCATION_PROTOCOL's two members: ask every location instance in
// turn, and answer for the integrated RAID controller when none does.
#include "drivers/devlocator/devlocator.h"
#include "support/record.h"
#include "support/scoped.h"
#include "support/string.h"

namespace devlocator {

namespace {

// Asks the instances, in the order LocateHandleBuffer gives their handles,
// with Ask (which calls one member of an instance table and answers its
// status). True with *Status when the walk ended: the first instance that
// answered a status that is not an error (that status), or an instance
// handle whose table could not be got (HandleProtocol's error). Also true,
// with EFI_OUT_OF_RESOURCES, when no instance answered and the handle search
// or an instance failed for lack of memory: the device may well be one an
// instance knows, so the fallback would name it wrongly. False when there is
// no instance or each one failed otherwise. The handle buffer is freed on
// every path.
template <typename AskFn>
bool AskInstances(AskFn Ask, EFI_STATUS* Status) {
  HandleBuffer Handles;
  *Status = HandleBuffer::Locate(ByProtocol, &gDeviceLocationInstanceProtocolGuid, Handles);
  if (*Status == EFI_OUT_OF_RESOURCES) return true;
  if (EFI_ERROR(*Status)) return false;
  bool NoMemory = false;
  for (EFI_HANDLE Handle : Handles) {
    DEVICE_LOCATION_INSTANCE_PROTOCOL* Instance = nullptr;
    *Status = HandleProtocol(Handle, &Instance);
    if (EFI_ERROR(*Status)) return true;
    *Status = Ask(Instance);
    if (!EFI_ERROR(*Status)) return true;
    NoMemory = NoMemory || *Status == EFI_OUT_OF_RESOURCES;
  }
  if (!NoMemory) return false;
  *Status = EFI_OUT_OF_RESOURCES;
  return true;
}

// A table Start allocated: the Table member of a TableRecord that carries the
// driver's signature.
bool IsOurs(const DEVICE_LOCATION_PROTOCOL* This) {
  return RecordFrom<&TableRecord::Table>(This, kTableSignature) != nullptr;
}

}  // namespace

CHAR16* NewAnswer(const CHAR16* Text) {
  auto* Buffer = static_cast<CHAR16*>(AllocateZeroPool(kAnswerBufferSize));
  if (Buffer != nullptr) StrCpyS(Buffer, kAnswerBufferSize / sizeof(CHAR16), Text);
  return Buffer;
}

// The first answer of an instance for DevicePath (each gets the caller's
// DevicePath, Language, Name, Fqdd and Reserved), else "SAS Integrated RAID"
// and "RAID.Integrated.1-1" in new 60-byte buffers with EFI_SUCCESS.
// EFI_INVALID_PARAMETER: This is not the driver's table (NULL included), or
// Name or Fqdd is NULL. EFI_OUT_OF_RESOURCES: no
// memory for the handle search or the fallback, or an instance that failed
// for lack of memory and none answered (*Name and *Fqdd are then NULL,
// nothing is left allocated). An instance handle whose table cannot be got ends the walk
// with that error.
EFI_STATUS EFIAPI DlpGetLocation(DEVICE_LOCATION_PROTOCOL* This,
                                 EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8* Language,
                                 CHAR16** Name, CHAR16** Fqdd, VOID** Reserved) {
  if (!IsOurs(This) || Name == nullptr || Fqdd == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_SUCCESS;
  auto Ask = [&](DEVICE_LOCATION_PROTOCOL* Instance) {
    return Instance->GetLocation(Instance, DevicePath, Language, Name, Fqdd, Reserved);
  };
  if (AskInstances(Ask, &Status)) {
    if (Status == EFI_OUT_OF_RESOURCES) {
      *Name = nullptr;
      *Fqdd = nullptr;
    }
    return Status;
  }

  // The FQDD first, then the name; a name that cannot be made takes the FQDD
  // back with it.
  PoolPtr<CHAR16> NewFqdd(NewAnswer(kFallbackFqdd));
  CHAR16* NewName = NewFqdd ? NewAnswer(kFallbackName) : nullptr;
  if (NewName == nullptr) {
    *Name = nullptr;
    *Fqdd = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  *Fqdd = NewFqdd.Release();
  *Name = NewName;
  return EFI_SUCCESS;
}

// The first FQDD an instance answers for DevicePath, else
// "RAID.Integrated.1-1" in a new 60-byte buffer with EFI_SUCCESS. Every
// instance is asked in "en-US", whatever Language the caller gave.
// EFI_INVALID_PARAMETER: This is not the driver's table (NULL included), or
// Fqdd is NULL. EFI_OUT_OF_RESOURCES: no memory for
// the handle search or the fallback, or an instance that failed for lack of
// memory and none answered (*Fqdd is then NULL). An instance handle whose table cannot be
// got ends the walk with that error.
EFI_STATUS EFIAPI DlpGetFqdd(DEVICE_LOCATION_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                             CHAR8* Language, CHAR16** Fqdd, VOID** Reserved) {
  (void)Language;
  if (!IsOurs(This) || Fqdd == nullptr) return EFI_INVALID_PARAMETER;
  // A copy of its own for each call: the member's Language is not const, and
  // no instance gets to write into the driver's constant.
  CHAR8 English[sizeof(kDeviceLocationLanguage)];
  CopyMem(English, kDeviceLocationLanguage, sizeof(English));
  EFI_STATUS Status = EFI_SUCCESS;
  auto Ask = [&](DEVICE_LOCATION_PROTOCOL* Instance) {
    return Instance->GetFqdd(Instance, DevicePath, English, Fqdd, Reserved);
  };
  if (AskInstances(Ask, &Status)) {
    if (Status == EFI_OUT_OF_RESOURCES) *Fqdd = nullptr;
    return Status;
  }

  *Fqdd = NewAnswer(kFallbackFqdd);
  return *Fqdd == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // namespace devlocator
