// SCSI I/O protocol: one instance per SCSI device (target and LUN) behind a
// SCSI controller, published by the firmware's SCSI bus driver.
#pragma once

#include <stddef.h>

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gEfiScsiIoProtocolGuid = {
    0x932F47E6, 0x2362, 0x4002, {0x80, 0x3E, 0x3C, 0xD5, 0x4B, 0x13, 0x8F, 0x85}};

// Peripheral device types GetDeviceType answers (the low 5 bits of byte 0 of
// the standard inquiry data).
constexpr UINT8 EFI_SCSI_IO_TYPE_DISK = 0x00;
constexpr UINT8 EFI_SCSI_IO_TYPE_TAPE = 0x01;
constexpr UINT8 EFI_SCSI_IO_TYPE_CDROM = 0x05;
constexpr UINT8 EFI_SCSI_IO_TYPE_ENCLOSURE = 0x0D;

// Request packet directions.
constexpr UINT8 EFI_SCSI_IO_DATA_DIRECTION_READ = 0;
constexpr UINT8 EFI_SCSI_IO_DATA_DIRECTION_WRITE = 1;
constexpr UINT8 EFI_SCSI_IO_DATA_DIRECTION_BIDIRECTIONAL = 2;

// Host-adapter and target statuses of a finished request.
constexpr UINT8 EFI_SCSI_IO_STATUS_HOST_ADAPTER_OK = 0x00;
constexpr UINT8 EFI_SCSI_IO_STATUS_HOST_ADAPTER_TIMEOUT_COMMAND = 0x09;
constexpr UINT8 EFI_SCSI_IO_STATUS_HOST_ADAPTER_DATA_OVERRUN_UNDERRUN = 0x12;
constexpr UINT8 EFI_SCSI_IO_STATUS_TARGET_GOOD = 0x00;
constexpr UINT8 EFI_SCSI_IO_STATUS_TARGET_CHECK_CONDITION = 0x02;
constexpr UINT8 EFI_SCSI_IO_STATUS_TARGET_BUSY = 0x08;

// One SCSI command: the CDB, the data buffers, and what came back.
struct EFI_SCSI_IO_SCSI_REQUEST_PACKET {
  UINT64 Timeout;  // 100 ns units; 0: wait for ever
  VOID* InDataBuffer;
  VOID* OutDataBuffer;
  VOID* SenseData;
  VOID* Cdb;
  UINT32 InTransferLength;   // in: the room; out: the bytes transferred
  UINT32 OutTransferLength;  // in: the bytes to send; out: the bytes sent
  UINT8 CdbLength;
  UINT8 DataDirection;
  UINT8 HostAdapterStatus;
  UINT8 TargetStatus;
  UINT8 SenseDataLength;  // in: the room; out: the sense bytes returned
};
static_assert(sizeof(EFI_SCSI_IO_SCSI_REQUEST_PACKET) == 56);
static_assert(offsetof(EFI_SCSI_IO_SCSI_REQUEST_PACKET, InTransferLength) == 40);
static_assert(offsetof(EFI_SCSI_IO_SCSI_REQUEST_PACKET, CdbLength) == 48);
static_assert(offsetof(EFI_SCSI_IO_SCSI_REQUEST_PACKET, SenseDataLength) == 52);

struct EFI_SCSI_IO_PROTOCOL;

using EFI_SCSI_IO_PROTOCOL_GET_DEVICE_TYPE = EFI_STATUS(EFIAPI*)(EFI_SCSI_IO_PROTOCOL* This,
                                                                 UINT8* DeviceType);
using EFI_SCSI_IO_PROTOCOL_GET_DEVICE_LOCATION = EFI_STATUS(EFIAPI*)(EFI_SCSI_IO_PROTOCOL* This,
                                                                     UINT8** Target, UINT64* Lun);
using EFI_SCSI_IO_PROTOCOL_RESET_BUS = EFI_STATUS(EFIAPI*)(EFI_SCSI_IO_PROTOCOL* This);
using EFI_SCSI_IO_PROTOCOL_RESET_DEVICE = EFI_STATUS(EFIAPI*)(EFI_SCSI_IO_PROTOCOL* This);
// EFI_SUCCESS: the command was carried out (its TargetStatus and
// HostAdapterStatus still tell how it ended); EFI_BAD_BUFFER_SIZE: too much
// data (InTransferLength holds what fits); EFI_NOT_READY, EFI_DEVICE_ERROR,
// EFI_TIMEOUT, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED.
using EFI_SCSI_IO_PROTOCOL_EXECUTE_SCSI_COMMAND = EFI_STATUS(EFIAPI*)(
    EFI_SCSI_IO_PROTOCOL* This, EFI_SCSI_IO_SCSI_REQUEST_PACKET* Packet, EFI_EVENT Event);

struct EFI_SCSI_IO_PROTOCOL {
  EFI_SCSI_IO_PROTOCOL_GET_DEVICE_TYPE GetDeviceType;
  EFI_SCSI_IO_PROTOCOL_GET_DEVICE_LOCATION GetDeviceLocation;
  EFI_SCSI_IO_PROTOCOL_RESET_BUS ResetBus;
  EFI_SCSI_IO_PROTOCOL_RESET_DEVICE ResetDevice;
  EFI_SCSI_IO_PROTOCOL_EXECUTE_SCSI_COMMAND ExecuteScsiCommand;
  UINT32 IoAlign;
};
static_assert(sizeof(EFI_SCSI_IO_PROTOCOL) == 48);
static_assert(offsetof(EFI_SCSI_IO_PROTOCOL, ExecuteScsiCommand) == 0x20);

EFI_DECLARE_GUID_OF(EFI_SCSI_IO_PROTOCOL, gEfiScsiIoProtocolGuid);
