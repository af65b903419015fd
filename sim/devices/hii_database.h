// sim::HiiDatabase: the machine's HII database (EFI_HII_DATABASE_PROTOCOL,
// include/uefi/protocol/hii.h) holding the package lists drivers register
// for their devices.
//
// NewPackageList copies a package list (a valid one: a header whose length
// covers the packages, each package at least its own header, the last of
// type END, nothing behind it; anything else is EFI_INVALID_PARAMETER) and
// answers a new HII handle; RemovePackageList forgets it (EFI_NOT_FOUND for
// an unknown handle). ListPackageLists answers the handles of the lists
// holding a package of the type (type 0: all), in registration order;
// EFI_BUFFER_TOO_SMALL with the size needed when the buffer is short, and
// EFI_NOT_FOUND when no list matches. GetPackageListHandle answers the
// driver handle a list was registered with; ExportPackageLists copies one
// list (or all of them, one after another) into the caller's buffer. The
// other members answer EFI_UNSUPPORTED.
//
// HII handles are the addresses of host bytes the database keeps until it
// is destroyed: distinct, never reused while it lives, never firmware data.
//
// Every call is logged (the test oracle). Fault switches: FailNext makes the
// next call of one member answer a status. Build it after Boot and destroy
// it before Shutdown.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "uefi/protocol/hii.h"

namespace sim {

class Machine;

class HiiDatabase {
 public:
  static constexpr UINT32 kSignature = Signature32('s', 'h', 'i', 'i');

  enum class Op {
    NewPackageList,
    RemovePackageList,
    ListPackageLists,
    ExportPackageLists,
    GetPackageListHandle
  };

  // One registered package list.
  struct List {
    EFI_HII_HANDLE Handle = nullptr;
    EFI_HANDLE DriverHandle = nullptr;
    std::vector<UINT8> Bytes;  // header and packages
  };

  explicit HiiDatabase(Machine& Owner, bool Install = true);
  ~HiiDatabase();
  HiiDatabase(const HiiDatabase&) = delete;
  HiiDatabase& operator=(const HiiDatabase&) = delete;

  EFI_HII_DATABASE_PROTOCOL* Protocol() { return &Record_.Protocol; }
  EFI_HANDLE Handle() const { return Handle_; }

  // ---- Host API -----------------------------------------------------------
  // A minimal valid package list: the header with PackageListGuid, one
  // package of Type with Payload (unless Type is END), and the END package.
  static std::vector<UINT8> MinimalPackageList(const EFI_GUID& PackageListGuid,
                                               UINT8 Type = EFI_HII_PACKAGE_FORMS,
                                               const std::vector<UINT8>& Payload = {});
  // Registers Bytes for DriverHandle as NewPackageList would (nullptr when
  // the list is not valid).
  EFI_HII_HANDLE Add(const std::vector<UINT8>& Bytes, EFI_HANDLE DriverHandle);
  EFI_STATUS Remove(EFI_HII_HANDLE Handle);
  const std::vector<List>& Lists() const { return Lists_; }

  // "ListPackageLists type=0x0 size=4096 -> EFI_SUCCESS"
  const std::vector<std::string>& Calls() const { return Calls_; }
  void ClearCalls() { Calls_.clear(); }
  void FailNext(Op Which, EFI_STATUS Status) { FailNext_[Which] = Status; }

  // ---- The members ----------------------------------------------------------
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* PackageList, EFI_HANDLE DriverHandle,
                            EFI_HII_HANDLE* Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID* PackageGuid,
                              UINTN* HandleBufferLength, EFI_HII_HANDLE* Handle);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN* BufferSize,
                                EFI_HII_PACKAGE_LIST_HEADER* Buffer);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE PackageListHandle, EFI_HANDLE* DriverHandle);

  static HiiDatabase* From(const EFI_HII_DATABASE_PROTOCOL* This);

 private:
  struct Record {
    EFI_HII_DATABASE_PROTOCOL Protocol;
    UINT32 Signature;
    HiiDatabase* Owner;
  };
  // Whether Bytes is a whole valid package list.
  static bool Valid(const UINT8* Bytes, UINTN Size);
  static bool Holds(const List& L, UINT8 Type);
  const List* Find(EFI_HII_HANDLE Handle) const;
  EFI_STATUS Log(Op Member, std::string Detail, EFI_STATUS Status);
  bool Injected(Op Member, EFI_STATUS* Status);

  Machine& Owner_;
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  std::vector<List> Lists_;
  std::deque<char> Tokens_;  // one per list ever added: the HII handles
  std::vector<std::string> Calls_;
  std::map<Op, EFI_STATUS> FailNext_;
};

}  // namespace sim
