// PCI I/O protocol: a PCI function's configuration space, BARs and DMA.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

// Identifies this protocol when it is looked up on a handle; the EFI_DECLARE_GUID_OF at the end
// ties it to EFI_PCI_IO_PROTOCOL.
inline constexpr EFI_GUID gEfiPciIoProtocolGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

// The width of each access. Fifo forms keep the device address, Fill forms
// keep the buffer address, for every element after the first.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  // Values run from 0 in groups of four. The low two bits give the element size as a power of two,
  // and the value divided by four picks plain, Fifo or Fill. For example, EfiPciIoWidthFifoUint16
  // is 5: 5 & 3 = 1 gives 2 bytes, and 5 / 4 = 1 gives Fifo.
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  // Counts the twelve valid widths; it is one past the last usable value and is not a width
  // itself.
  EfiPciIoWidthMaximum
};

// Direction of a DMA mapping made by Map: BusMasterRead lets the device read host memory,
// BusMasterWrite lets it write host memory, and CommonBuffer allows both on memory from
// AllocateBuffer.
enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
};

// Chooses what Attributes does with its mask: Get and Supported return a mask in *Result, while
// Set, Enable and Disable change the device's attributes.
enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
};

// Offsets of the identity registers in configuration space.
inline constexpr UINT32 PCI_VENDOR_ID_OFFSET = 0x00;
// Each ID is a 16-bit register, so a Pci.Read with EfiPciIoWidthUint16, Count 1 and one of these
// offsets fetches it; vendor (0x00) and device (0x02) share the first dword.
inline constexpr UINT32 PCI_DEVICE_ID_OFFSET = 0x02;
inline constexpr UINT32 PCI_SUBSYSTEM_VENDOR_ID_OFFSET = 0x2C;
inline constexpr UINT32 PCI_SUBSYSTEM_ID_OFFSET = 0x2E;

// Declared ahead so each function type below can take the instance it belongs to as This.
struct EFI_PCI_IO_PROTOCOL;

using EFI_PCI_IO_PROTOCOL_POLL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                            EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                            UINT8 BarIndex, UINT64 Offset,
                                                            UINT64 Mask, UINT64 Value, UINT64 Delay,
                                                            UINT64* Result);
using EFI_PCI_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT8 BarIndex, UINT64 Offset, UINTN Count,
                                                       VOID* Buffer);
using EFI_PCI_IO_PROTOCOL_CONFIG = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID* Buffer);
using EFI_PCI_IO_PROTOCOL_COPY_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                         EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                         UINT8 DestBarIndex, UINT64 DestOffset,
                                                         UINT8 SrcBarIndex, UINT64 SrcOffset,
                                                         UINTN Count);
using EFI_PCI_IO_PROTOCOL_MAP = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                    EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                                                    VOID* HostAddress, UINTN* NumberOfBytes,
                                                    EFI_PHYSICAL_ADDRESS* DeviceAddress,
                                                    VOID** Mapping);
using EFI_PCI_IO_PROTOCOL_UNMAP = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, VOID* Mapping);
using EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                                EFI_ALLOCATE_TYPE Type,
                                                                EFI_MEMORY_TYPE MemoryType,
                                                                UINTN Pages, VOID** HostAddress,
                                                                UINT64 Attributes);
using EFI_PCI_IO_PROTOCOL_FREE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, UINTN Pages,
                                                            VOID* HostAddress);
using EFI_PCI_IO_PROTOCOL_FLUSH = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This);
using EFI_PCI_IO_PROTOCOL_GET_LOCATION = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                             UINTN* SegmentNumber, UINTN* BusNumber,
                                                             UINTN* DeviceNumber,
                                                             UINTN* FunctionNumber);
using EFI_PCI_IO_PROTOCOL_ATTRIBUTES = EFI_STATUS(EFIAPI*)(
    EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
    UINT64* Result);
using EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                                   UINT8 BarIndex, UINT64* Supports,
                                                                   VOID** Resources);
using EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This,
                                                                   UINT64 Attributes,
                                                                   UINT8 BarIndex, UINT64* Offset,
                                                                   UINT64* Length);

// Read/Write pair shared by Mem and Io: BarIndex picks the BAR, Offset is relative to that BAR's
// base, and Buffer holds Count elements of the chosen width.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};

// Configuration-space pair: it has no BarIndex, and Offset is a byte offset into the function's
// configuration space.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

// The firmware fills in these function pointers, and their order is the binary layout; pass the
// same instance as This to each one.
struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_PCI_IO_PROTOCOL_COPY_MEM CopyMem;
  // Map returns a DeviceAddress for the device and a Mapping token, and *NumberOfBytes can come
  // back smaller than asked; pass the token to Unmap to end the mapping.
  EFI_PCI_IO_PROTOCOL_MAP Map;
  EFI_PCI_IO_PROTOCOL_UNMAP Unmap;
  // AllocateBuffer and FreeBuffer count in pages; release a buffer with the same Pages and
  // HostAddress it was allocated with.
  EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES GetBarAttributes;
  EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES SetBarAttributes;
  // The function's option ROM image: RomSize bytes at RomImage.
  UINT64 RomSize;
  VOID* RomImage;
};
// With 8-byte pointers each access pair takes 16 bytes, so Pci starts at 8+8+16+16 = 0x30. The
// next seven single pointers then bring GetLocation to 0x70 and RomSize to 0x90, and RomImage ends
// the table at 0xA0.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 0xA0);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 0x30);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 0x70);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 0x90);

EFI_DECLARE_GUID_OF(EFI_PCI_IO_PROTOCOL, gEfiPciIoProtocolGuid);
