// Scoped owners of boot-services resources: a located handle buffer, a
// protocol opened by a driver, a raised TPL. Each gives its resource back
// when it leaves scope; Start-style code commits with Keep()/Release().
#pragma once

#include "support/efi_lib.h"
#include "support/pool.h"
#include "uefi/uefi.h"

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
