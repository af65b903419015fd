// The simulated HII database.
#include "sim/devices/hii_database.h"

#include <cstdio>
#include <cstring>

#include "sim/handles.h"
#include "sim/hex.h"
#include "sim/machine.h"
#include "sim/thunk.h"

namespace sim {

namespace {

// memcpy reads the 32-bit value without any alignment requirement, in host byte order.
UINT32 Read32(const UINT8* P) {
  UINT32 V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

// Gives the names used in log lines. "?" covers a value outside the enum.
const char* OpName(HiiDatabase::Op Which) {
  switch (Which) {
    case HiiDatabase::Op::NewPackageList:
      return "NewPackageList";
    case HiiDatabase::Op::RemovePackageList:
      return "RemovePackageList";
    case HiiDatabase::Op::ListPackageLists:
      return "ListPackageLists";
    case HiiDatabase::Op::ExportPackageLists:
      return "ExportPackageLists";
    case HiiDatabase::Op::GetPackageListHandle:
      return "GetPackageListHandle";
  }
  return "?";
}

}  // namespace

// Members this database does not simulate are left as null pointers. When Install is true, Handle_
// receives the handle the protocol was installed on.
HiiDatabase::HiiDatabase(Machine& Owner, bool Install) : Owner_(Owner) {
  Record_.Signature = kSignature;
  Record_.Owner = this;
  EFI_HII_DATABASE_PROTOCOL& P = Record_.Protocol;
  P.NewPackageList = Forward<&HiiDatabase::NewPackageList>;
  P.RemovePackageList = Forward<&HiiDatabase::RemovePackageList>;
  P.UpdatePackageList = nullptr;
  P.ListPackageLists = Forward<&HiiDatabase::ListPackageLists>;
  P.ExportPackageLists = Forward<&HiiDatabase::ExportPackageLists>;
  P.RegisterPackageNotify = nullptr;
  P.UnregisterPackageNotify = nullptr;
  P.FindKeyboards = nullptr;
  P.GetKeyboardLayout = nullptr;
  P.SetKeyboardLayout = nullptr;
  P.GetPackageListHandle = Forward<&HiiDatabase::GetPackageListHandle>;
  if (Install) Owner_.Handles().InstallProtocol(&Handle_, gEfiHiiDatabaseProtocolGuid, &P);
}

// Uninstalls only when the protocol was installed (Handle_ is set) and the machine is still
// booted.
HiiDatabase::~HiiDatabase() {
  if (Handle_ != nullptr && Owner_.Booted()) {
    Owner_.Handles().UninstallProtocol(Handle_, gEfiHiiDatabaseProtocolGuid, &Record_.Protocol);
  }
  Record_.Signature = 0;
}

HiiDatabase* HiiDatabase::From(const EFI_HII_DATABASE_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  const auto* R = reinterpret_cast<const Record*>(This);
  return R->Signature == kSignature ? R->Owner : nullptr;
}

// The header's space is reserved first, the packages are appended, and then the header is written
// with the final length. Each package header holds its length in the low 24 bits and its type in
// the top 8 bits. Example: a FORMS package with a 4-byte payload has length 8, END adds 4, and the
// whole list is the list header plus 12 bytes. Type END yields only the END package.
std::vector<UINT8> HiiDatabase::MinimalPackageList(const EFI_GUID& PackageListGuid, UINT8 Type,
                                                   const std::vector<UINT8>& Payload) {
  std::vector<UINT8> Bytes(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  auto Package = [&Bytes](UINT8 PackageType, const std::vector<UINT8>& Data) {
    const UINT32 Length = UINT32(sizeof(EFI_HII_PACKAGE_HEADER) + Data.size());
    const UINT32 Header = Length | (UINT32(PackageType) << 24);
    const UINT8* H = reinterpret_cast<const UINT8*>(&Header);
    Bytes.insert(Bytes.end(), H, H + sizeof Header);
    Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  };
  if (Type != EFI_HII_PACKAGE_END) Package(Type, Payload);
  Package(EFI_HII_PACKAGE_END, {});
  EFI_HII_PACKAGE_LIST_HEADER Header{PackageListGuid, UINT32(Bytes.size())};
  std::memcpy(Bytes.data(), &Header, sizeof Header);
  return Bytes;
}

bool HiiDatabase::Valid(const UINT8* Bytes, UINTN Size) {
  if (Bytes == nullptr || Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return false;
  // The list header's own length must equal the number of bytes supplied exactly.
  const UINT32 Length = Read32(Bytes + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  if (Length != Size) return false;
  UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // The loop stops when there is no room for another package header. Running out that way without
  // meeting END means the list is not valid.
  while (At + sizeof(EFI_HII_PACKAGE_HEADER) <= Size) {
    const UINT32 Header = Read32(Bytes + At);
    const UINT32 PackageLength = Header & 0xFFFFFF;
    // Rejecting a length below one header guarantees the walk always advances, so a zero length
    // cannot loop forever. The upper bound keeps a package inside the buffer.
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || PackageLength > Size - At) return false;
    At += PackageLength;
    // END must finish exactly at Size; trailing bytes make the list not valid.
    if ((Header >> 24) == EFI_HII_PACKAGE_END) return At == Size;
  }
  return false;
}

// Lists_ is filled only through Add, which runs Valid, so every package length here is at least a
// header and the walk always advances.
bool HiiDatabase::Holds(const List& L, UINT8 Type) {
  if (Type == EFI_HII_PACKAGE_TYPE_ALL) return true;
  UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (At + sizeof(EFI_HII_PACKAGE_HEADER) <= L.Bytes.size()) {
    const UINT32 Header = Read32(L.Bytes.data() + At);
    if ((Header >> 24) == Type) return true;
    At += Header & 0xFFFFFF;
  }
  return false;
}

const HiiDatabase::List* HiiDatabase::Find(EFI_HII_HANDLE Handle) const {
  for (const List& L : Lists_) {
    if (L.Handle == Handle) return &L;
  }
  return nullptr;
}

EFI_STATUS HiiDatabase::Log(Op Member, std::string Detail, EFI_STATUS Status) {
  Calls_.push_back(std::string(OpName(Member)) + Detail + " -> " + Hex(Status));
  return Status;
}

// Only FailNext exists here. Each entry is consumed by the first matching call.
bool HiiDatabase::Injected(Op Member, EFI_STATUS* Status) {
  auto It = FailNext_.find(Member);
  if (It == FailNext_.end()) return false;
  *Status = It->second;
  FailNext_.erase(It);
  Log(Member, " (injected)", *Status);
  return true;
}

EFI_HII_HANDLE HiiDatabase::Add(const std::vector<UINT8>& Bytes, EFI_HANDLE DriverHandle) {
  if (!Valid(Bytes.data(), Bytes.size())) return nullptr;
  // Tokens_ is a deque that only grows, so the addresses of earlier tokens stay stable. Each
  // handle therefore stays distinct and is never reused, even after Remove.
  Tokens_.push_back(0);
  List L;
  L.Handle = &Tokens_.back();
  L.DriverHandle = DriverHandle;
  L.Bytes = Bytes;
  Lists_.push_back(std::move(L));
  return Lists_.back().Handle;
}

// Erases only the list; its token stays, so the removed handle is not handed out again.
EFI_STATUS HiiDatabase::Remove(EFI_HII_HANDLE Handle) {
  for (auto It = Lists_.begin(); It != Lists_.end(); ++It) {
    if (It->Handle != Handle) continue;
    Lists_.erase(It);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                       EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle) {
  EFI_STATUS Status;
  if (Injected(Op::NewPackageList, &Status)) return Status;
  if (PackageList == nullptr || Handle == nullptr) {
    return Log(Op::NewPackageList, "", EFI_INVALID_PARAMETER);
  }
  const auto* Bytes = reinterpret_cast<const UINT8*>(PackageList);
  const UINT32 Length = PackageList->PackageLength;
  // The length comes from the caller's own header, so Valid checks that the package walk fits
  // inside the length the caller claims.
  if (!Valid(Bytes, Length)) return Log(Op::NewPackageList, "", EFI_INVALID_PARAMETER);
  *Handle = Add(std::vector<UINT8>(Bytes, Bytes + Length), DriverHandle);
  return Log(Op::NewPackageList, " size=" + std::to_string(Length), EFI_SUCCESS);
}

EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE Handle) {
  EFI_STATUS Status;
  if (Injected(Op::RemovePackageList, &Status)) return Status;
  return Log(Op::RemovePackageList, "", Remove(Handle));
}

EFI_STATUS HiiDatabase::ListPackageLists(UINT8 PackageType, const EFI_GUID* PackageGuid,
                                         UINTN* HandleBufferLength, EFI_HII_HANDLE* Handle) {
  (void)PackageGuid;
  EFI_STATUS Status;
  if (Injected(Op::ListPackageLists, &Status)) return Status;
  const std::string Detail = " type=" + Hex(PackageType);
  // A null buffer is allowed only with a length of 0, which is a size query.
  if (HandleBufferLength == nullptr || (Handle == nullptr && *HandleBufferLength > 0)) {
    return Log(Op::ListPackageLists, Detail, EFI_INVALID_PARAMETER);
  }
  std::vector<EFI_HII_HANDLE> Found;
  for (const List& L : Lists_) {
    if (Holds(L, PackageType)) Found.push_back(L.Handle);
  }
  const std::string Sized = Detail + " size=" + std::to_string(*HandleBufferLength);
  // EFI_NOT_FOUND is decided before the buffer size, so a size query with no matches never learns
  // a size.
  if (Found.empty()) return Log(Op::ListPackageLists, Sized, EFI_NOT_FOUND);
  const UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  // Example: three matches on a 64-bit host need 3 * 8 = 24 bytes. A caller offering 16 gets
  // EFI_BUFFER_TOO_SMALL and 24 back.
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return Log(Op::ListPackageLists, Sized, EFI_BUFFER_TOO_SMALL);
  }
  std::memcpy(Handle, Found.data(), Needed);
  *HandleBufferLength = Needed;
  return Log(Op::ListPackageLists, Sized, EFI_SUCCESS);
}

EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN* BufferSize,
                                           EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
  EFI_STATUS Status;
  if (Injected(Op::ExportPackageLists, &Status)) return Status;
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize > 0)) {
    return Log(Op::ExportPackageLists, "", EFI_INVALID_PARAMETER);
  }
  std::vector<UINT8> Out;
  // A null handle exports every list, back to back, in registration order.
  if (Handle != nullptr) {
    const List* L = Find(Handle);
    if (L == nullptr) return Log(Op::ExportPackageLists, "", EFI_NOT_FOUND);
    Out = L->Bytes;
  } else {
    for (const List& L : Lists_) Out.insert(Out.end(), L.Bytes.begin(), L.Bytes.end());
  }
  if (*BufferSize < Out.size()) {
    *BufferSize = Out.size();
    return Log(Op::ExportPackageLists, "", EFI_BUFFER_TOO_SMALL);
  }
  // With nothing to export, Buffer may be null, so the copy is skipped.
  if (!Out.empty()) std::memcpy(Buffer, Out.data(), Out.size());
  *BufferSize = Out.size();
  return Log(Op::ExportPackageLists, " size=" + std::to_string(Out.size()), EFI_SUCCESS);
}

EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE PackageListHandle,
                                             EFI_HANDLE* DriverHandle) {
  EFI_STATUS Status;
  if (Injected(Op::GetPackageListHandle, &Status)) return Status;
  if (DriverHandle == nullptr) return Log(Op::GetPackageListHandle, "", EFI_INVALID_PARAMETER);
  const List* L = Find(PackageListHandle);
  // An unknown handle answers EFI_INVALID_PARAMETER, not EFI_NOT_FOUND.
  if (L == nullptr) return Log(Op::GetPackageListHandle, "", EFI_INVALID_PARAMETER);
  *DriverHandle = L->DriverHandle;
  return Log(Op::GetPackageListHandle, "", EFI_SUCCESS);
}

}  // namespace sim
