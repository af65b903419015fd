// The older EFI shell environment protocol, in its environment-2 layout.
//
// A shell installs it on its own handle. An instance is an environment-2 one
// when the 16 bytes after the twelve first members hold
// gEfiShellEnvironment2ExtGuid and MajorVersion is 1 or more; the members
// after the version exist only then.
#pragma once

#include "uefi/device_path.h"
#include "uefi/guid_of.h"
#include "uefi/protocol/shell_interface.h"
#include "uefi/protocol/simple_file_system.h"
#include "uefi/protocol/simple_text_in.h"
#include "uefi/protocol/simple_text_out.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gEfiShellEnvironmentProtocolGuid = {
    0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// The signature of an environment-2 instance (EFI_SHELL_ENVIRONMENT2.SESGuid).
inline constexpr EFI_GUID gEfiShellEnvironment2ExtGuid = {
    0xD2C18636, 0x40E5, 0x4EB5, {0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x87}};

constexpr UINT32 EFI_SHELL_ENVIRONMENT2_MAJOR_VERSION = 1;
constexpr UINT32 EFI_SHELL_ENVIRONMENT2_MINOR_VERSION = 0;

// A node of the doubly linked lists FileMetaArg fills.
struct EFI_LIST_ENTRY {
  EFI_LIST_ENTRY* Flink;
  EFI_LIST_ENTRY* Blink;
};

using SHELLENV_INTERNAL_COMMAND = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle,
                                                      EFI_SYSTEM_TABLE* SystemTable);
using SHELLCMD_GET_LINE_HELP = EFI_STATUS(EFIAPI*)(CHAR16** Str);
using SHELLENV_DUMP_PROTOCOL_INFO = VOID(EFIAPI*)(EFI_HANDLE Handle, VOID* Interface);

// Runs CommandLine in the shell; returns the command's status.
using SHELLENV_EXECUTE = EFI_STATUS(EFIAPI*)(EFI_HANDLE ParentImageHandle, CHAR16* CommandLine,
                                             BOOLEAN DebugOutput);
// The value of a shell variable (the shell's own string: not to be freed), or
// NULL.
using SHELLENV_GET_ENV = CHAR16*(EFIAPI*)(CHAR16* Name);
using SHELLENV_GET_MAP = CHAR16*(EFIAPI*)(CHAR16* Name);
using SHELLENV_ADD_CMD = EFI_STATUS(EFIAPI*)(SHELLENV_INTERNAL_COMMAND Handler, CHAR16* Cmd,
                                             SHELLCMD_GET_LINE_HELP GetLineHelp);
using SHELLENV_ADD_PROT = VOID(EFIAPI*)(EFI_GUID* Protocol, SHELLENV_DUMP_PROTOCOL_INFO DumpToken,
                                        SHELLENV_DUMP_PROTOCOL_INFO DumpInfo, CHAR16* IdString);
using SHELLENV_GET_PROT = CHAR16*(EFIAPI*)(EFI_GUID* Protocol, BOOLEAN GenId);
using SHELLENV_CUR_DIR = CHAR16*(EFIAPI*)(CHAR16* DeviceName);
using SHELLENV_FILE_META_ARG = EFI_STATUS(EFIAPI*)(CHAR16* Arg, EFI_LIST_ENTRY* ListHead);
using SHELLENV_FREE_FILE_LIST = EFI_STATUS(EFIAPI*)(EFI_LIST_ENTRY* ListHead);
using SHELLENV_NEW_SHELL = EFI_SHELL_INTERFACE*(EFIAPI*)(EFI_HANDLE ImageHandle);
using SHELLENV_BATCH_IS_ACTIVE = BOOLEAN(EFIAPI*)();
using SHELLENV_FREE_RESOURCES = VOID(EFIAPI*)();
using SHELLENV_ENABLE_PAGE_BREAK = VOID(EFIAPI*)(INT32 StartRow, BOOLEAN AutoWrap);
using SHELLENV_DISABLE_PAGE_BREAK = VOID(EFIAPI*)();
using SHELLENV_GET_PAGE_BREAK = BOOLEAN(EFIAPI*)();
using SHELLENV_SET_KEY_FILTER = VOID(EFIAPI*)(UINT32 KeyFilter);
using SHELLENV_GET_KEY_FILTER = UINT32(EFIAPI*)();
using SHELLENV_GET_EXECUTION_BREAK = BOOLEAN(EFIAPI*)();
using SHELLENV_INCREMENT_SHELL_NESTING_LEVEL = VOID(EFIAPI*)();
using SHELLENV_DECREMENT_SHELL_NESTING_LEVEL = VOID(EFIAPI*)();
using SHELLENV_IS_ROOT_SHELL = BOOLEAN(EFIAPI*)();
using SHELLENV_CLOSE_CONSOLE_PROXY = VOID(EFIAPI*)(EFI_HANDLE ConInHandle,
                                                   EFI_SIMPLE_TEXT_INPUT_PROTOCOL** ConIn,
                                                   EFI_HANDLE ConOutHandle,
                                                   EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL** ConOut);

// Walks the handle database.
using INIT_HANDLE_ENUMERATOR = EFI_STATUS(EFIAPI*)();
using NEXT_HANDLE = EFI_STATUS(EFIAPI*)(EFI_HANDLE** Handle);
using SKIP_HANDLE = EFI_STATUS(EFIAPI*)(UINTN SkipNum);
using RESET_HANDLE_ENUMERATOR = UINTN(EFIAPI*)(UINTN EnumIndex);
using CLOSE_HANDLE_ENUMERATOR = VOID(EFIAPI*)();
using GET_NUM = UINTN(EFIAPI*)();
struct HANDLE_ENUMERATOR {
  INIT_HANDLE_ENUMERATOR Init;
  NEXT_HANDLE Next;
  SKIP_HANDLE Skip;
  RESET_HANDLE_ENUMERATOR Reset;
  CLOSE_HANDLE_ENUMERATOR Close;
  GET_NUM GetNum;
};
static_assert(sizeof(HANDLE_ENUMERATOR) == 0x30);

// Walks the protocols the shell knows by name.
struct PROTOCOL_INFO;
using INIT_PROTOCOL_INFO_ENUMERATOR = EFI_STATUS(EFIAPI*)();
using NEXT_PROTOCOL_INFO = EFI_STATUS(EFIAPI*)(PROTOCOL_INFO** ProtocolInfo);
using SKIP_PROTOCOL_INFO = EFI_STATUS(EFIAPI*)(UINTN SkipNum);
using RESET_PROTOCOL_INFO_ENUMERATOR = VOID(EFIAPI*)();
using CLOSE_PROTOCOL_INFO_ENUMERATOR = VOID(EFIAPI*)();
struct PROTOCOL_INFO_ENUMERATOR {
  INIT_PROTOCOL_INFO_ENUMERATOR Init;
  NEXT_PROTOCOL_INFO Next;
  SKIP_PROTOCOL_INFO Skip;
  RESET_PROTOCOL_INFO_ENUMERATOR Reset;
  CLOSE_PROTOCOL_INFO_ENUMERATOR Close;
};
static_assert(sizeof(PROTOCOL_INFO_ENUMERATOR) == 0x28);

using GET_DEVICE_NAME = EFI_STATUS(EFIAPI*)(EFI_HANDLE DeviceHandle, BOOLEAN UseComponentName,
                                            BOOLEAN UseDevicePath, CHAR8* Language,
                                            CHAR16** BestDeviceName,
                                            EFI_STATUS* ConfigurationStatus,
                                            EFI_STATUS* DiagnosticsStatus, BOOLEAN Display,
                                            UINTN Indent);
using GET_SHELL_MODE = EFI_STATUS(EFIAPI*)(CHAR16** Mode);
// The device path of a file named as the shell names it ("fs0:\dir\file"):
// the volume's path and a file-path node, as a pool copy the caller frees;
// NULL for a name the shell cannot resolve.
using SHELLENV_NAME_TO_PATH = EFI_DEVICE_PATH_PROTOCOL*(EFIAPI*)(CHAR16* Path);
// The file-system name ("fs3") of the volume at DevPath, as a pool string the
// caller frees, or NULL.
using SHELLENV_GET_FS_NAME = CHAR16*(EFIAPI*)(EFI_DEVICE_PATH_PROTOCOL* DevPath,
                                              BOOLEAN ConsistMapping);
using SHELLENV_FILE_META_ARG_NO_WILDCARD = EFI_STATUS(EFIAPI*)(CHAR16* Arg,
                                                               EFI_LIST_ENTRY* ListHead);
using SHELLENV_DEL_DUP_FILE = EFI_STATUS(EFIAPI*)(EFI_LIST_ENTRY* ListHead);
using SHELLENV_GET_FS_DEVICE_PATH = EFI_STATUS(EFIAPI*)(CHAR16* Name,
                                                        EFI_DEVICE_PATH_PROTOCOL** DevPath);

struct EFI_SHELL_ENVIRONMENT2 {
  SHELLENV_EXECUTE Execute;
  SHELLENV_GET_ENV GetEnv;
  SHELLENV_GET_MAP GetMap;
  SHELLENV_ADD_CMD AddCmd;
  SHELLENV_ADD_PROT AddProt;
  SHELLENV_GET_PROT GetProt;
  SHELLENV_CUR_DIR CurDir;
  SHELLENV_FILE_META_ARG FileMetaArg;
  SHELLENV_FREE_FILE_LIST FreeFileList;
  SHELLENV_NEW_SHELL NewShell;
  SHELLENV_BATCH_IS_ACTIVE BatchIsActive;
  SHELLENV_FREE_RESOURCES FreeResources;
  // Environment-2 members.
  EFI_GUID SESGuid;
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  SHELLENV_ENABLE_PAGE_BREAK EnablePageBreak;
  SHELLENV_DISABLE_PAGE_BREAK DisablePageBreak;
  SHELLENV_GET_PAGE_BREAK GetPageBreak;
  SHELLENV_SET_KEY_FILTER SetKeyFilter;
  SHELLENV_GET_KEY_FILTER GetKeyFilter;
  SHELLENV_GET_EXECUTION_BREAK GetExecutionBreak;
  SHELLENV_INCREMENT_SHELL_NESTING_LEVEL IncrementShellNestingLevel;
  SHELLENV_DECREMENT_SHELL_NESTING_LEVEL DecrementShellNestingLevel;
  SHELLENV_IS_ROOT_SHELL IsRootShell;
  SHELLENV_CLOSE_CONSOLE_PROXY CloseConsoleProxy;
  HANDLE_ENUMERATOR HandleEnumerator;
  PROTOCOL_INFO_ENUMERATOR ProtocolInfoEnumerator;
  GET_DEVICE_NAME GetDeviceName;
  GET_SHELL_MODE GetShellMode;
  SHELLENV_NAME_TO_PATH NameToPath;
  SHELLENV_GET_FS_NAME GetFsName;
  SHELLENV_FILE_META_ARG_NO_WILDCARD FileMetaArgNoWildCard;
  SHELLENV_DEL_DUP_FILE DelDupFileArg;
  SHELLENV_GET_FS_DEVICE_PATH GetFsDevicePath;
};
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, GetEnv) == 0x08);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, FreeResources) == 0x58);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, SESGuid) == 0x60);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, MajorVersion) == 0x70);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, MinorVersion) == 0x74);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, EnablePageBreak) == 0x78);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, CloseConsoleProxy) == 0xC0);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, HandleEnumerator) == 0xC8);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, ProtocolInfoEnumerator) == 0xF8);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, GetDeviceName) == 0x120);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, GetFsName) == 0x138);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, GetFsDevicePath) == 0x150);
static_assert(sizeof(EFI_SHELL_ENVIRONMENT2) == 0x158);

// The older environment is a prefix of the environment-2 layout.
using EFI_SHELL_ENVIRONMENT = EFI_SHELL_ENVIRONMENT2;

EFI_DECLARE_GUID_OF(EFI_SHELL_ENVIRONMENT2, gEfiShellEnvironmentProtocolGuid);
