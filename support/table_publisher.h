// A driver that publishes one protocol table system-wide: Supported refuses
// every controller once an instance of the protocol exists, Start installs a
// new table on the controller it is given, Stop uninstalls it again.
//
// Start also opens the table it installed BY_DRIVER on the controller: that
// open is what tells the driver model that the driver manages the
// controller, so DisconnectController (and with it Unload) reaches Stop.
// Stop keeps the table's memory (a caller may still hold the pointer); the
// publisher frees every table it installed when the driver unloads.
//
// Each table lives in a pool record of the driver's that begins with a
// PublishedTable; the publisher links the records it installed.
#pragma once

#include "uefi/uefi.h"

struct PublishedTable {
  PublishedTable* Next;   // the publisher's list, newest first
  EFI_HANDLE Controller;  // where Start installed it
  VOID* Interface;        // the table, inside the record
};

struct TablePublisher {
  const EFI_GUID* Protocol;
  PublishedTable* Tables;

  // Forgets every record without freeing it (an image loaded afresh).
  VOID Reset() { Tables = nullptr; }

  // EFI_ALREADY_STARTED when an instance of the protocol exists anywhere
  // (this driver's or another's), else EFI_SUCCESS; the controller is not
  // looked at.
  EFI_STATUS Supported() const;

  // Installs Record->Interface on Controller and opens it BY_DRIVER for
  // DriverBindingHandle. On success the record (a pool block beginning with
  // Record) is the publisher's; on failure nothing is left installed and the
  // record stays the caller's. The status of the install or of the open.
  EFI_STATUS Start(EFI_HANDLE DriverBindingHandle, EFI_HANDLE Controller, PublishedTable* Record);

  // Uninstalls the driver's table from Controller, keeping its memory.
  // EFI_SUCCESS also when the controller carries no table of this driver
  // (another driver's instance is left alone); otherwise the status of the
  // uninstall, after which the driver still manages the controller.
  EFI_STATUS Stop(EFI_HANDLE DriverBindingHandle, EFI_HANDLE Controller);

  // The record of Interface when it is one of the driver's tables, else NULL.
  PublishedTable* RecordOf(const VOID* Interface) const;

  // Lets go of every controller and removes the driver: the driver's Unload.
  // It stays loaded, binding and name installed, when it cannot let go: the
  // status of the handle search or of a DisconnectController that failed
  // (DisconnectFromAllControllers), or EFI_ACCESS_DENIED when one of its
  // tables is still installed afterwards. Otherwise the status of
  // uninstalling the binding and name; on success every record is freed.
  EFI_STATUS Unload(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL* Binding,
                    EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2);

 private:
  bool AnyInstalled() const;
};
