// Scoped owners of boot-services resources: pool memory or any resource
// with a release routine (Owned), an open file (FileHandle), a located handle
// buffer, a protocol opened by a driver, a raised TPL. Each gives its
// resource back when it leaves scope; code that hands the resource on commits
// with Release()/Keep(). Typed protocol lookups (HandleProtocol,
// OpenProtocol, LocateProtocol) take the GUID from the table's type.
#pragma once

#include "support/efi_lib.h"
#include "support/pool.h"
#include "uefi/protocol/simple_file_system.h"
#include "uefi/uefi.h"

// Owns a T* and hands it to Free when it leaves scope (never with NULL).
// Free is any routine taking the pointer: FreePool (the default; PoolPtr in
// support/pool.h is the pool block's owner with indexing), a tree's release
// routine, a stream's close.
template <typename T, auto Free = &FreePool>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* Value) : Value_(Value) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& Other) : Value_(Other.Release()) {}
  Owned& operator=(Owned&& Other) {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  ~Owned() { Reset(); }

  T* Get() const { return Value_; }
  T* operator->() const { return Value_; }
  explicit operator bool() const { return Value_ != nullptr; }

  // The out-parameter of a call that creates the resource; whatever was
  // held is given back first.
  T** Receive() {
    Reset();
    return &Value_;
  }
  // Hands the resource on: nothing is freed any more.
  T* Release() {
    T* Value = Value_;
    Value_ = nullptr;
    return Value;
  }
  void Reset(T* Value = nullptr) {
    if (Value_ != nullptr && Value_ != Value) Free(Value_);
    Value_ = Value;
  }

 private:
  T* Value_ = nullptr;
};

namespace scoped_detail {
inline VOID CloseFile(EFI_FILE_PROTOCOL* File) {
  File->Close(File);
}
}  // namespace scoped_detail

// An open file or directory, closed when it leaves scope unless released.
using FileHandle = Owned<EFI_FILE_PROTOCOL, &scoped_detail::CloseFile>;

// Owns the handle array of a LocateHandleBuffer; frees it when it leaves scope.
class HandleBuffer {
 public:
  HandleBuffer() = default;
  HandleBuffer(const HandleBuffer&) = delete;
  HandleBuffer& operator=(const HandleBuffer&) = delete;
  HandleBuffer(HandleBuffer&& Other) : Handles_(Other.Handles_), Count_(Other.Count_) {
    Other.Handles_ = nullptr;
    Other.Count_ = 0;
  }
  HandleBuffer& operator=(HandleBuffer&& Other) {
    if (this != &Other) {
      Reset();
      Handles_ = Other.Handles_;
      Count_ = Other.Count_;
      Other.Handles_ = nullptr;
      Other.Count_ = 0;
    }
    return *this;
  }
  ~HandleBuffer() { Reset(); }

  // Fills Out with the handles LocateHandleBuffer finds (Protocol only for
  // ByProtocol). Out is emptied first.
  // Errors: those of LocateHandleBuffer (EFI_NOT_FOUND when no handle
  // matches, EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER); Out stays empty.
  static EFI_STATUS Locate(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                           HandleBuffer& Out) {
    Out.Reset();
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    EFI_STATUS Status = gBS->LocateHandleBuffer(SearchType, Protocol, nullptr, &Count, &Handles);
    if (EFI_ERROR(Status)) return Status;
    Out.Handles_ = Handles;
    Out.Count_ = Count;
    return EFI_SUCCESS;
  }

  UINTN Count() const { return Count_; }
  EFI_HANDLE operator[](UINTN Index) const { return Handles_[Index]; }
  EFI_HANDLE* begin() const { return Handles_; }
  EFI_HANDLE* end() const { return Handles_ + Count_; }

  void Reset() {
    FreePool(Handles_);
    Handles_ = nullptr;
    Count_ = 0;
  }

 private:
  EFI_HANDLE* Handles_ = nullptr;
  UINTN Count_ = 0;
};

// A protocol opened on a controller by an agent (BY_DRIVER unless asked
// otherwise); closed when it leaves scope unless Keep() was called.
template <typename T>
class OpenedProtocol {
 public:
  OpenedProtocol() = default;
  OpenedProtocol(const OpenedProtocol&) = delete;
  OpenedProtocol& operator=(const OpenedProtocol&) = delete;
  OpenedProtocol(OpenedProtocol&& Other)
      : Interface_(Other.Interface_), Controller_(Other.Controller_), Agent_(Other.Agent_) {
    Other.Interface_ = nullptr;
  }
  ~OpenedProtocol() { Close(); }

  // Opens T on Controller for Agent (a driver's DriverBindingHandle). Any
  // protocol held before is closed first.
  // Errors: those of OpenProtocol (EFI_UNSUPPORTED: not there;
  // EFI_ALREADY_STARTED / EFI_ACCESS_DENIED: opened by a driver already).
  // Nothing is held, and nothing will be closed, after an error.
  EFI_STATUS Open(EFI_HANDLE Controller, EFI_HANDLE Agent,
                  UINT32 Attributes = EFI_OPEN_PROTOCOL_BY_DRIVER) {
    Close();
    VOID* Interface = nullptr;
    EFI_STATUS Status =
        gBS->OpenProtocol(Controller, &kGuidOf<T>, &Interface, Agent, Controller, Attributes);
    if (EFI_ERROR(Status)) return Status;
    Interface_ = static_cast<T*>(Interface);
    Controller_ = Controller;
    Agent_ = Agent;
    return EFI_SUCCESS;
  }

  // Leaves the protocol open for good (Start succeeded); answers it.
  T* Keep() {
    T* Interface = Interface_;
    Interface_ = nullptr;
    return Interface;
  }

  // Closes it now (if held).
  void Close() {
    if (Interface_ == nullptr) return;
    Interface_ = nullptr;
    gBS->CloseProtocol(Controller_, &kGuidOf<T>, Agent_, Controller_);
  }

  T* Get() const { return Interface_; }
  T* operator->() const { return Interface_; }
  explicit operator bool() const { return Interface_ != nullptr; }

 private:
  T* Interface_ = nullptr;
  EFI_HANDLE Controller_ = nullptr;
  EFI_HANDLE Agent_ = nullptr;
};

// Raises the TPL for its scope and restores the previous level when it ends.
class TplGuard {
 public:
  explicit TplGuard(EFI_TPL NewTpl) : Old_(gBS->RaiseTPL(NewTpl)) {}
  TplGuard(const TplGuard&) = delete;
  TplGuard& operator=(const TplGuard&) = delete;
  ~TplGuard() { gBS->RestoreTPL(Old_); }
  EFI_TPL OldTpl() const { return Old_; }

 private:
  EFI_TPL Old_;
};

// The first instance of the protocol T in the system.
// EFI_INVALID_PARAMETER: Interface is NULL.
// EFI_NOT_FOUND: no handle carries T (*Interface is then NULL).
template <typename T>
EFI_STATUS LocateProtocol(T** Interface) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  VOID* Found = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&kGuidOf<T>, nullptr, &Found);
  *Interface = EFI_ERROR(Status) ? nullptr : static_cast<T*>(Found);
  return Status;
}

// The interface of T on Handle (HandleProtocol with T's GUID).
// EFI_INVALID_PARAMETER: Interface NULL. EFI_UNSUPPORTED: Handle lacks T.
// *Interface is NULL after any error.
template <typename T>
EFI_STATUS HandleProtocol(EFI_HANDLE Handle, T** Interface) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  VOID* Found = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &kGuidOf<T>, &Found);
  *Interface = EFI_ERROR(Status) ? nullptr : static_cast<T*>(Found);
  return Status;
}

// The device path on Handle; NULL when Handle has none. *Status (optional)
// receives HandleProtocol's status.
inline EFI_DEVICE_PATH_PROTOCOL* DevicePathOf(EFI_HANDLE Handle, EFI_STATUS* Status = nullptr) {
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  const EFI_STATUS Found = HandleProtocol(Handle, &Path);
  if (Status != nullptr) *Status = Found;
  return Path;
}

// OpenProtocol with T's GUID; Interface may be NULL only with
// EFI_OPEN_PROTOCOL_TEST_PROTOCOL. *Interface is NULL after any error.
template <typename T>
EFI_STATUS OpenProtocol(EFI_HANDLE Handle, T** Interface, EFI_HANDLE Agent, EFI_HANDLE Controller,
                        UINT32 Attributes) {
  VOID* Found = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(
      Handle, &kGuidOf<T>, Interface != nullptr ? &Found : nullptr, Agent, Controller, Attributes);
  if (Interface != nullptr) *Interface = EFI_ERROR(Status) ? nullptr : static_cast<T*>(Found);
  return Status;
}
