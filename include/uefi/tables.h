// The UEFI system table, boot services and runtime services, member for member
// at their published offsets.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"

// Declared only; the system table holds pointers to them, so their full layouts are not needed
// here.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// ---------------------------------------------------------------------------
// Common records

struct EFI_TABLE_HEADER {
  // Identifies the table: compare with EFI_SYSTEM_TABLE_SIGNATURE, EFI_BOOT_SERVICES_SIGNATURE or
  // EFI_RUNTIME_SERVICES_SIGNATURE before reading the rest.
  UINT64 Signature;
  // Major version in the upper 16 bits and minor in the lower, as EFI_2_70_SYSTEM_TABLE_REVISION
  // shows.
  UINT32 Revision;
  // Total bytes of the table, this header included; check that it reaches past a member before
  // reading that member from an older table.
  UINT32 HeaderSize;
  // CRC of HeaderSize bytes computed with this field set to 0; to check it, copy the table, zero
  // CRC32 in the copy and run CalculateCrc32 over it.
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// (2 << 16) | 70 = 0x20000 | 0x46 = 0x00020046; with the major half on top, a plain >= on Revision
// orders versions by major and then minor.
constexpr UINT32 EFI_2_70_SYSTEM_TABLE_REVISION = (2 << 16) | 70;
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;      // "IBI SYST"
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;     // "BOOTSERV"
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;  // "RUNTSERV"

struct EFI_TIME {
  UINT16 Year;  // 1900 - 9999
  UINT8 Month;  // 1 - 12
  UINT8 Day;    // 1 - 31
  UINT8 Hour;   // 0 - 23
  UINT8 Minute;
  UINT8 Second;
  // Padding that keeps Nanosecond 4-byte aligned at offset 8.
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;  // minutes from UTC, or EFI_UNSPECIFIED_TIMEZONE
  // Holds EFI_TIME_ADJUST_DAYLIGHT and EFI_TIME_IN_DAYLIGHT as OR-able bits; 0x03 means both.
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_TIME, Nanosecond) == 8 && offsetof(EFI_TIME, TimeZone) == 12);

// 0x07FF is 2047, beyond the 1440 minutes of a whole day, so no real offset can equal it.
constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;
constexpr UINT8 EFI_TIME_ADJUST_DAYLIGHT = 0x01;
constexpr UINT8 EFI_TIME_IN_DAYLIGHT = 0x02;

// Filled by GetTime only when its Capabilities argument is not NULL.
struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  // TRUE when SetTime clears the time below Resolution.
  BOOLEAN SetsToZero;
};

// Values are positions in the list: EfiLoaderData is 2, EfiConventionalMemory 7 and
// EfiMaxMemoryType 16, one past the last real type. Inserting or reordering members would change
// every value after it.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
};
// The UINT32 base pins the enum to 4 bytes, the size AllocatePages and AllocatePool pass.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4);

// AllocateAnyPages ignores the incoming *Memory; AllocateMaxAddress takes it as the highest
// address allowed; AllocateAddress as the exact address wanted.
enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
};

// Entries of the GetMemoryMap array. Step through the array by the DescriptorSize GetMemoryMap
// returns, not by sizeof, since firmware may use a larger stride.
struct EFI_MEMORY_DESCRIPTOR {
  // Raw UINT32 rather than EFI_MEMORY_TYPE, so it can hold values at or above EfiMaxMemoryType;
  // compare with the enum after a cast.
  UINT32 Type;
  // 4 padding bytes after Type put this at offset 8.
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  // Counted in 4 KiB pages whatever the processor's page size.
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
// 4 + 4 padding + four 8-byte fields = 40.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);

// Used by SetTimer, whose TriggerTime is in 100 ns units: TimerRelative with 10000000 fires after
// one second, TimerPeriodic repeats at that period, and TimerCancel stops a pending timer.
enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };

// AllHandles ignores Protocol and SearchKey; ByProtocol matches handles carrying Protocol;
// ByRegisterNotify returns, one per call, handles newly installed for the registration given as
// SearchKey.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

// Passed to ResetSystem; EfiResetPlatformSpecific needs ResetData to say which reset is meant.
enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
};

// One row per open of a protocol: which agent opened it for which controller, with which
// EFI_OPEN_PROTOCOL_ attributes, and how many times.
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};
// Two 8-byte handles and two UINT32 make 24 with no padding.
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24);

// Heads each capsule passed to UpdateCapsule and QueryCapsuleCapabilities; 16 + 4 + 4 + 4 = 28
// bytes with no padding.
struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};

// Event types
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
// Type bits combine: a timer with a callback is EVT_TIMER | EVT_NOTIFY_SIGNAL = 0x80000200.
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// Includes the EVT_NOTIFY_SIGNAL bit (0x200 | 0x1); events of this type are signalled when
// ExitBootServices runs.
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
// Includes both the EVT_RUNTIME and EVT_NOTIFY_SIGNAL bits, so its callback and context must lie
// in runtime memory.
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;

// OpenProtocol attributes
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x00000001;
// Each OpenProtocol call takes one of these modes; EXCLUSIVE may be OR-ed with BY_DRIVER, giving
// 0x30.
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002;
// Only checks that the protocol is present; nothing is returned in Interface.
constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x00000004;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x00000008;
// A BY_DRIVER open binds the protocol to the agent, so DisconnectController on the controller
// stops the driver holding it.
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x00000010;
constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x00000020;

// Variable attributes
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
// Attributes are OR-ed: a persistent variable readable after ExitBootServices is NON_VOLATILE |
// BOOTSERVICE_ACCESS | RUNTIME_ACCESS = 0x07, and RUNTIME_ACCESS needs BOOTSERVICE_ACCESS with it.
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;
constexpr UINT32 EFI_VARIABLE_HARDWARE_ERROR_RECORD = 0x00000008;
constexpr UINT32 EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS = 0x00000010;
constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x00000020;
// OR-ed into SetVariable's Attributes to append Data to the current value instead of replacing it.
constexpr UINT32 EFI_VARIABLE_APPEND_WRITE = 0x00000040;

// ---------------------------------------------------------------------------
// Service function types

using EFI_EVENT_NOTIFY = VOID(EFIAPI*)(EFI_EVENT Event, VOID* Context);

using EFI_RAISE_TPL = EFI_TPL(EFIAPI*)(EFI_TPL NewTpl);
using EFI_RESTORE_TPL = VOID(EFIAPI*)(EFI_TPL OldTpl);
using EFI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI*)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
using EFI_FREE_PAGES = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
using EFI_GET_MEMORY_MAP = EFI_STATUS(EFIAPI*)(UINTN* MemoryMapSize,
                                               EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                               UINTN* DescriptorSize, UINT32* DescriptorVersion);
using EFI_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
using EFI_FREE_POOL = EFI_STATUS(EFIAPI*)(VOID* Buffer);
using EFI_CREATE_EVENT = EFI_STATUS(EFIAPI*)(UINT32 Type, EFI_TPL NotifyTpl,
                                             EFI_EVENT_NOTIFY NotifyFunction, VOID* NotifyContext,
                                             EFI_EVENT* Event);
using EFI_SET_TIMER = EFI_STATUS(EFIAPI*)(EFI_EVENT Event, EFI_TIMER_DELAY Type,
                                          UINT64 TriggerTime);
using EFI_WAIT_FOR_EVENT = EFI_STATUS(EFIAPI*)(UINTN NumberOfEvents, EFI_EVENT* Event,
                                               UINTN* Index);
using EFI_SIGNAL_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_CLOSE_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_CHECK_EVENT = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);
using EFI_INSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE* Handle,
                                                           const EFI_GUID* Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           VOID* Interface);
using EFI_REINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle,
                                                             const EFI_GUID* Protocol,
                                                             VOID* OldInterface,
                                                             VOID* NewInterface);
using EFI_UNINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle,
                                                             const EFI_GUID* Protocol,
                                                             VOID* Interface);
using EFI_HANDLE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                VOID** Interface);
using EFI_REGISTER_PROTOCOL_NOTIFY = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, EFI_EVENT Event,
                                                         VOID** Registration);
using EFI_LOCATE_HANDLE = EFI_STATUS(EFIAPI*)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID* Protocol, VOID* SearchKey,
                                              UINTN* BufferSize, EFI_HANDLE* Buffer);
using EFI_LOCATE_DEVICE_PATH = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol,
                                                   EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                                   EFI_HANDLE* Device);
using EFI_INSTALL_CONFIGURATION_TABLE = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, VOID* Table);
using EFI_IMAGE_LOAD = EFI_STATUS(EFIAPI*)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE* ImageHandle);
using EFI_IMAGE_START = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize,
                                            CHAR16** ExitData);
using EFI_EXIT = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus,
                                     UINTN ExitDataSize, CHAR16* ExitData);
using EFI_IMAGE_UNLOAD = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle);
using EFI_EXIT_BOOT_SERVICES = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, UINTN MapKey);
using EFI_GET_NEXT_MONOTONIC_COUNT = EFI_STATUS(EFIAPI*)(UINT64* Count);
using EFI_STALL = EFI_STATUS(EFIAPI*)(UINTN Microseconds);
using EFI_SET_WATCHDOG_TIMER = EFI_STATUS(EFIAPI*)(UINTN Timeout, UINT64 WatchdogCode,
                                                   UINTN DataSize, CHAR16* WatchdogData);
using EFI_CONNECT_CONTROLLER = EFI_STATUS(EFIAPI*)(EFI_HANDLE ControllerHandle,
                                                   EFI_HANDLE* DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath,
                                                   BOOLEAN Recursive);
using EFI_DISCONNECT_CONTROLLER = EFI_STATUS(EFIAPI*)(EFI_HANDLE ControllerHandle,
                                                      EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);
using EFI_OPEN_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                              VOID** Interface, EFI_HANDLE AgentHandle,
                                              EFI_HANDLE ControllerHandle, UINT32 Attributes);
using EFI_CLOSE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
using EFI_OPEN_PROTOCOL_INFORMATION =
    EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                        EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer, UINTN* EntryCount);
using EFI_PROTOCOLS_PER_HANDLE = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                                     UINTN* ProtocolBufferCount);
using EFI_LOCATE_HANDLE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     const EFI_GUID* Protocol, VOID* SearchKey,
                                                     UINTN* NoHandles, EFI_HANDLE** Buffer);
using EFI_LOCATE_PROTOCOL = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, VOID* Registration,
                                                VOID** Interface);
// Variadic: (Handle*, {const EFI_GUID*, VOID*}..., NULL). The variadic part
// follows the Microsoft x64 convention on both targets.
using EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS(EFIAPI*)(EFI_HANDLE* Handle, ...);
using EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, ...);
using EFI_CALCULATE_CRC32 = EFI_STATUS(EFIAPI*)(const VOID* Data, UINTN DataSize, UINT32* Crc32);
using EFI_COPY_MEM = VOID(EFIAPI*)(VOID* Destination, const VOID* Source, UINTN Length);
using EFI_SET_MEM = VOID(EFIAPI*)(VOID* Buffer, UINTN Size, UINT8 Value);
using EFI_CREATE_EVENT_EX = EFI_STATUS(EFIAPI*)(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction,
                                                const VOID* NotifyContext,
                                                const EFI_GUID* EventGroup, EFI_EVENT* Event);

using EFI_GET_TIME = EFI_STATUS(EFIAPI*)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
using EFI_SET_TIME = EFI_STATUS(EFIAPI*)(EFI_TIME* Time);
using EFI_GET_WAKEUP_TIME = EFI_STATUS(EFIAPI*)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
using EFI_SET_WAKEUP_TIME = EFI_STATUS(EFIAPI*)(BOOLEAN Enable, EFI_TIME* Time);
using EFI_SET_VIRTUAL_ADDRESS_MAP = EFI_STATUS(EFIAPI*)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion,
                                                        EFI_MEMORY_DESCRIPTOR* VirtualMap);
using EFI_CONVERT_POINTER = EFI_STATUS(EFIAPI*)(UINTN DebugDisposition, VOID** Address);
using EFI_GET_VARIABLE = EFI_STATUS(EFIAPI*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32* Attributes, UINTN* DataSize, VOID* Data);
using EFI_GET_NEXT_VARIABLE_NAME = EFI_STATUS(EFIAPI*)(UINTN* VariableNameSize,
                                                       CHAR16* VariableName, EFI_GUID* VendorGuid);
using EFI_SET_VARIABLE = EFI_STATUS(EFIAPI*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, const VOID* Data);
using EFI_GET_NEXT_HIGH_MONO_COUNT = EFI_STATUS(EFIAPI*)(UINT32* HighCount);
using EFI_RESET_SYSTEM = VOID(EFIAPI*)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                       UINTN DataSize, VOID* ResetData);
using EFI_UPDATE_CAPSULE = EFI_STATUS(EFIAPI*)(EFI_CAPSULE_HEADER** CapsuleHeaderArray,
                                               UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
using EFI_QUERY_CAPSULE_CAPABILITIES = EFI_STATUS(EFIAPI*)(EFI_CAPSULE_HEADER** CapsuleHeaderArray,
                                                           UINTN CapsuleCount,
                                                           UINT64* MaximumCapsuleSize,
                                                           EFI_RESET_TYPE* ResetType);
using EFI_QUERY_VARIABLE_INFO = EFI_STATUS(EFIAPI*)(UINT32 Attributes,
                                                    UINT64* MaximumVariableStorageSize,
                                                    UINT64* RemainingVariableStorageSize,
                                                    UINT64* MaximumVariableSize);

// ---------------------------------------------------------------------------
// The tables

struct EFI_BOOT_SERVICES {
  // HeaderSize in this header bounds how many of the members below a given firmware provides.
  EFI_TABLE_HEADER Hdr;
  // Task priority
  EFI_RAISE_TPL RaiseTPL;
  // Each RaiseTPL must be paired with RestoreTPL given the value RaiseTPL returned.
  EFI_RESTORE_TPL RestoreTPL;
  // Memory
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  // Call once with a buffer too small to learn the size needed, allocate somewhat more because
  // that allocation can add entries, then call again; the MapKey from the last call is what
  // ExitBootServices needs.
  EFI_GET_MEMORY_MAP GetMemoryMap;
  // AllocatePool memory is released with FreePool, AllocatePages memory with FreePages and the
  // same page count.
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  // Events and timers
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  // Blocks until one of NumberOfEvents events is signalled and stores its position in the array in
  // *Index.
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  // Protocol handlers
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Unused slot that keeps RegisterProtocolNotify and every later member at its offset; an assert
  // below pins it at 0xA0.
  VOID* Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  // Images
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  // Ends the calling image and returns ExitStatus and ExitData to the StartImage call that
  // launched it.
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  // Needs the MapKey of the latest GetMemoryMap; any allocation in between changes the key and
  // makes the call fail, after which the map must be read again. Once it succeeds, no member of
  // this table may be called.
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  // Miscellaneous
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  // Busy-waits for the given number of microseconds.
  EFI_STALL Stall;
  // A Timeout of 0 turns the watchdog off.
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  // Driver support
  EFI_CONNECT_CONTROLLER ConnectController;
  // With ConnectController, detaches and reattaches drivers on a handle, which is how the USB
  // devices behind a host controller are torn down and enumerated again.
  EFI_DISCONNECT_CONTROLLER DisconnectController;
  // Open and close protocol
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  // Returns an EntryBuffer of EntryCount rows that the caller frees with FreePool.
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
  // Library
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  // Allocates the handle array for the caller, who frees *Buffer with FreePool.
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  // Returns the first interface found for Protocol on any handle.
  EFI_LOCATE_PROTOCOL LocateProtocol;
  // Takes pairs of GUID pointer and interface pointer closed by NULL, and installs either all of
  // them or none.
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  // CRC
  EFI_CALCULATE_CRC32 CalculateCrc32;
  // Memory utilities
  EFI_COPY_MEM CopyMem;
  // Size comes before Value, the reverse of memset's argument order.
  EFI_SET_MEM SetMem;
  // Like CreateEvent but joins the event to the group named by EventGroup, so signalling any
  // member signals all of them.
  EFI_CREATE_EVENT_EX CreateEventEx;
};
// Offsets assume 8-byte pointers after the 24-byte header: CreateEventEx, the 44th pointer, sits
// at 0x18 + 43 × 8 = 0x170.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 0x18);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x50);
static_assert(offsetof(EFI_BOOT_SERVICES, CheckEvent) == 0x78);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98);
static_assert(offsetof(EFI_BOOT_SERVICES, Reserved) == 0xA0);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 0xC0);
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 0xC8);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 0xE8);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 0xF8);
static_assert(offsetof(EFI_BOOT_SERVICES, ConnectController) == 0x108);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 0x118);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocolInformation) == 0x128);
static_assert(offsetof(EFI_BOOT_SERVICES, ProtocolsPerHandle) == 0x130);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 0x158);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170);
// 0x18 + 44 × 8 = 0x178.
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);

struct EFI_RUNTIME_SERVICES {
  // Unlike boot services these stay callable after ExitBootServices, at their virtual addresses
  // once SetVirtualAddressMap has run.
  EFI_TABLE_HEADER Hdr;
  // Time
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;
  // Virtual memory
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  // Only useful while SetVirtualAddressMap is being handled, to move a runtime pointer to its new
  // virtual address.
  EFI_CONVERT_POINTER ConvertPointer;
  // Variables
  EFI_GET_VARIABLE GetVariable;
  // Iterate by passing back the name and GUID it last returned until it reports EFI_NOT_FOUND;
  // *VariableNameSize is in bytes and is raised when the buffer is too small.
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  // DataSize 0 without EFI_VARIABLE_APPEND_WRITE deletes the variable.
  EFI_SET_VARIABLE SetVariable;
  // Miscellaneous
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  // Does not return.
  EFI_RESET_SYSTEM ResetSystem;
  // Capsules and variable information
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 0x18);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x58);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68);
// 0x18 + 14 × 8 = 0x88.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88);

// Entries of ConfigurationTable: find a table by comparing VendorGuid, e.g. with
// gEfiSmbiosTableGuid, then read VendorTable.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};
// A 16-byte GUID and one pointer.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  // A UINT32 between 8-byte fields, so 4 padding bytes follow and ConsoleInHandle lands at 0x28.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  // ConIn, ConOut and StdErr are the console protocols found on the handles listed just before
  // each of them.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  // Boot services are gone after ExitBootServices; this pointer must not be followed then.
  EFI_BOOT_SERVICES* BootServices;
  // Number of entries in ConfigurationTable; search all of them, since their order is not fixed.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 0x18);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 0x20);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 0x28);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x40);
static_assert(offsetof(EFI_SYSTEM_TABLE, StdErr) == 0x50);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70);
// Twelve 8-byte slots after the header, counting FirmwareRevision with its padding: 0x18 + 12 × 8
// = 0x78.
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78);

// The entry point of every image.
using EFI_IMAGE_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable);

// Well-known GUIDs of the global variable space and configuration tables.
inline constexpr EFI_GUID gEfiGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// VendorGuid of the SMBIOS entry point in ConfigurationTable.
inline constexpr EFI_GUID gEfiSmbiosTableGuid = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// VendorGuid of the SMBIOS 3 (64-bit) entry point; a system table may list both.
inline constexpr EFI_GUID gEfiSmbios3TableGuid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
