// The UEFI Shell protocol (shell 2.0 and later): installed by the shell on
// its own image handle. Shell applications reach the shell's variables,
// mappings, current directory and files through it.
//
// Strings a member answers as const belong to the shell (not to be freed);
// device paths and texts answered as non-const are pool memory the caller
// frees.
#pragma once

#include "uefi/device_path.h"
#include "uefi/guid_of.h"
#include "uefi/protocol/shell_parameters.h"
#include "uefi/protocol/simple_file_system.h"
#include "uefi/tables.h"

// Identifies the shell protocol on the shell's image handle; the declaration at the end binds it
// to EFI_SHELL_PROTOCOL.
inline constexpr EFI_GUID gEfiShellProtocolGuid = {
    0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};

// The version this layout targets. The running shell reports its own numbers in MajorVersion and
// MinorVersion, and the four members after them exist only when those report 2.1 or later.
constexpr UINT32 EFI_SHELL_MAJOR_VERSION = 2;
constexpr UINT32 EFI_SHELL_MINOR_VERSION = 2;

// A file of a list OpenFileList or FindFiles builds (opaque here).
struct EFI_SHELL_FILE_INFO;

// How GetDeviceName chooses a name.
using EFI_SHELL_DEVICE_NAME_FLAGS = UINT32;
// Bit flags that can be combined in one Flags value: 0x1 | 0x2 = 0x3 asks for both sources.
constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_COMPONENT_NAME = 0x00000001;
constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_DEVICE_PATH = 0x00000002;

// Runs CommandLine as a child of ParentImageHandle; *StatusCode receives the
// command's status.
using EFI_SHELL_EXECUTE = EFI_STATUS(EFIAPI*)(EFI_HANDLE* ParentImageHandle, CHAR16* CommandLine,
                                              CHAR16** Environment, EFI_STATUS* StatusCode);
// The value of a variable (the shell's string), or NULL.
using EFI_SHELL_GET_ENV = const CHAR16*(EFIAPI*)(const CHAR16* Name);
using EFI_SHELL_SET_ENV = EFI_STATUS(EFIAPI*)(const CHAR16* Name, const CHAR16* Value,
                                              BOOLEAN Volatile);
using EFI_SHELL_GET_ALIAS = const CHAR16*(EFIAPI*)(const CHAR16* Alias, BOOLEAN* Volatile);
using EFI_SHELL_SET_ALIAS = EFI_STATUS(EFIAPI*)(const CHAR16* Command, const CHAR16* Alias,
                                                BOOLEAN Replace, BOOLEAN Volatile);
using EFI_SHELL_GET_HELP_TEXT = EFI_STATUS(EFIAPI*)(const CHAR16* Command, const CHAR16* Sections,
                                                    CHAR16** HelpText);
using EFI_SHELL_GET_DEVICE_PATH_FROM_MAP =
    const EFI_DEVICE_PATH_PROTOCOL*(EFIAPI*)(const CHAR16* Mapping);
using EFI_SHELL_GET_MAP_FROM_DEVICE_PATH =
    const CHAR16*(EFIAPI*)(EFI_DEVICE_PATH_PROTOCOL** DevicePath);
// The device path of a file named as the shell names it ("fs0:\dir\file",
// or relative to the current directory): a pool copy the caller frees, or
// NULL.
using EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH =
    EFI_DEVICE_PATH_PROTOCOL*(EFIAPI*)(const CHAR16* Path);
using EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH =
    CHAR16*(EFIAPI*)(const EFI_DEVICE_PATH_PROTOCOL* Path);
using EFI_SHELL_SET_MAP = EFI_STATUS(EFIAPI*)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                              const CHAR16* Mapping);
// "fs0:\dir" of the current volume (FileSystemMapping NULL) or of the named
// one: the shell's string, or NULL.
using EFI_SHELL_GET_CUR_DIR = const CHAR16*(EFIAPI*)(const CHAR16* FileSystemMapping);
using EFI_SHELL_SET_CUR_DIR = EFI_STATUS(EFIAPI*)(const CHAR16* FileSystem, const CHAR16* Dir);
using EFI_SHELL_OPEN_FILE_LIST = EFI_STATUS(EFIAPI*)(CHAR16* Path, UINT64 OpenMode,
                                                     EFI_SHELL_FILE_INFO** FileList);
using EFI_SHELL_FREE_FILE_LIST = EFI_STATUS(EFIAPI*)(EFI_SHELL_FILE_INFO** FileList);
using EFI_SHELL_REMOVE_DUP_IN_FILE_LIST = EFI_STATUS(EFIAPI*)(EFI_SHELL_FILE_INFO** FileList);
using EFI_SHELL_BATCH_IS_ACTIVE = BOOLEAN(EFIAPI*)();
using EFI_SHELL_IS_ROOT_SHELL = BOOLEAN(EFIAPI*)();
using EFI_SHELL_ENABLE_PAGE_BREAK = VOID(EFIAPI*)();
using EFI_SHELL_DISABLE_PAGE_BREAK = VOID(EFIAPI*)();
using EFI_SHELL_GET_PAGE_BREAK = BOOLEAN(EFIAPI*)();
using EFI_SHELL_GET_DEVICE_NAME = EFI_STATUS(EFIAPI*)(EFI_HANDLE DeviceHandle,
                                                      EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                                      CHAR8* Language, CHAR16** BestDeviceName);
using EFI_SHELL_GET_FILE_INFO = EFI_FILE_INFO*(EFIAPI*)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_SET_FILE_INFO = EFI_STATUS(EFIAPI*)(SHELL_FILE_HANDLE FileHandle,
                                                    const EFI_FILE_INFO* FileInfo);
using EFI_SHELL_OPEN_FILE_BY_NAME = EFI_STATUS(EFIAPI*)(const CHAR16* FileName,
                                                        SHELL_FILE_HANDLE* FileHandle,
                                                        UINT64 OpenMode);
using EFI_SHELL_CLOSE_FILE = EFI_STATUS(EFIAPI*)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_CREATE_FILE = EFI_STATUS(EFIAPI*)(const CHAR16* FileName, UINT64 FileAttribs,
                                                  SHELL_FILE_HANDLE* FileHandle);
using EFI_SHELL_READ_FILE = EFI_STATUS(EFIAPI*)(SHELL_FILE_HANDLE FileHandle, UINTN* ReadSize,
                                                VOID* Buffer);
using EFI_SHELL_WRITE_FILE = EFI_STATUS(EFIAPI*)(SHELL_FILE_HANDLE FileHandle, UINTN* BufferSize,
                                                 VOID* Buffer);
using EFI_SHELL_DELETE_FILE = EFI_STATUS(EFIAPI*)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_DELETE_FILE_BY_NAME = EFI_STATUS(EFIAPI*)(const CHAR16* FileName);
using EFI_SHELL_GET_FILE_POSITION = EFI_STATUS(EFIAPI*)(SHELL_FILE_HANDLE FileHandle,
                                                        UINT64* Position);
using EFI_SHELL_SET_FILE_POSITION = EFI_STATUS(EFIAPI*)(SHELL_FILE_HANDLE FileHandle,
                                                        UINT64 Position);
using EFI_SHELL_FLUSH_FILE = EFI_STATUS(EFIAPI*)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_FIND_FILES = EFI_STATUS(EFIAPI*)(const CHAR16* FilePattern,
                                                 EFI_SHELL_FILE_INFO** FileList);
using EFI_SHELL_FIND_FILES_IN_DIR = EFI_STATUS(EFIAPI*)(SHELL_FILE_HANDLE FileDirHandle,
                                                        EFI_SHELL_FILE_INFO** FileList);
using EFI_SHELL_GET_FILE_SIZE = EFI_STATUS(EFIAPI*)(SHELL_FILE_HANDLE FileHandle, UINT64* Size);
using EFI_SHELL_OPEN_ROOT = EFI_STATUS(EFIAPI*)(EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                SHELL_FILE_HANDLE* FileHandle);
using EFI_SHELL_OPEN_ROOT_BY_HANDLE = EFI_STATUS(EFIAPI*)(EFI_HANDLE DeviceHandle,
                                                          SHELL_FILE_HANDLE* FileHandle);
using EFI_SHELL_REGISTER_GUID_NAME = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid,
                                                         const CHAR16* GuidName);
using EFI_SHELL_GET_GUID_NAME = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, const CHAR16** GuidName);
using EFI_SHELL_GET_GUID_FROM_NAME = EFI_STATUS(EFIAPI*)(const CHAR16* GuidName, EFI_GUID* Guid);
using EFI_SHELL_GET_ENV_EX = const CHAR16*(EFIAPI*)(const CHAR16* Name, UINT32* Attributes);

// The shell fills in this table of function pointers, followed by the ExecutionBreak event and the
// version fields. Member order is the binary layout, and the asserts below pin it for 8-byte
// pointers.
struct EFI_SHELL_PROTOCOL {
  // Unlike the other handle arguments here, Execute takes ParentImageHandle by pointer, and the
  // command's own status comes back through *StatusCode rather than as the return value.
  EFI_SHELL_EXECUTE Execute;
  EFI_SHELL_GET_ENV GetEnv;
  EFI_SHELL_SET_ENV SetEnv;
  // GetAlias returns a shell-owned string and reports through *Volatile whether the alias lasts
  // only for the current boot.
  EFI_SHELL_GET_ALIAS GetAlias;
  EFI_SHELL_SET_ALIAS SetAlias;
  // HelpText comes back non-const, so by the ownership rule above the caller frees it.
  EFI_SHELL_GET_HELP_TEXT GetHelpText;
  // Both map lookups return const data, which stays owned by the shell.
  EFI_SHELL_GET_DEVICE_PATH_FROM_MAP GetDevicePathFromMap;
  EFI_SHELL_GET_MAP_FROM_DEVICE_PATH GetMapFromDevicePath;
  EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH GetDevicePathFromFilePath;
  // The returned path string is non-const, so the caller frees it.
  EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH GetFilePathFromDevicePath;
  EFI_SHELL_SET_MAP SetMap;
  EFI_SHELL_GET_CUR_DIR GetCurDir;
  EFI_SHELL_SET_CUR_DIR SetCurDir;
  // Lists built by OpenFileList and FindFiles are released with FreeFileList; FreeFileList and
  // RemoveDupInFileList both take the list head by pointer.
  EFI_SHELL_OPEN_FILE_LIST OpenFileList;
  EFI_SHELL_FREE_FILE_LIST FreeFileList;
  EFI_SHELL_REMOVE_DUP_IN_FILE_LIST RemoveDupInFileList;
  EFI_SHELL_BATCH_IS_ACTIVE BatchIsActive;
  EFI_SHELL_IS_ROOT_SHELL IsRootShell;
  // EnablePageBreak and DisablePageBreak switch output paging on and off, and GetPageBreak reports
  // its current state.
  EFI_SHELL_ENABLE_PAGE_BREAK EnablePageBreak;
  EFI_SHELL_DISABLE_PAGE_BREAK DisablePageBreak;
  EFI_SHELL_GET_PAGE_BREAK GetPageBreak;
  // BestDeviceName comes back non-const and is pool memory the caller frees.
  EFI_SHELL_GET_DEVICE_NAME GetDeviceName;
  // The returned EFI_FILE_INFO is non-const pool memory the caller frees.
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  // File handles from OpenFileByName, CreateFile, OpenRoot and OpenRootByHandle feed the read,
  // write, position, size and info members; CloseFile ends them.
  EFI_SHELL_OPEN_FILE_BY_NAME OpenFileByName;
  EFI_SHELL_CLOSE_FILE CloseFile;
  EFI_SHELL_CREATE_FILE CreateFile;
  // *ReadSize and *BufferSize go in as the buffer length and come back as the number of bytes
  // actually moved.
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  EFI_SHELL_DELETE_FILE DeleteFile;
  EFI_SHELL_DELETE_FILE_BY_NAME DeleteFileByName;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  EFI_SHELL_FIND_FILES FindFiles;
  EFI_SHELL_FIND_FILES_IN_DIR FindFilesInDir;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
  EFI_SHELL_OPEN_ROOT OpenRoot;
  EFI_SHELL_OPEN_ROOT_BY_HANDLE OpenRootByHandle;
  // An event the shell signals when the user asks to break execution; a long-running application
  // can check it to stop early.
  EFI_EVENT ExecutionBreak;
  // The two 32-bit version fields share one 8-byte slot at 0x140, which keeps RegisterGuidName
  // aligned at 0x148.
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  // Shell 2.1 and later.
  EFI_SHELL_REGISTER_GUID_NAME RegisterGuidName;
  EFI_SHELL_GET_GUID_NAME GetGuidName;
  EFI_SHELL_GET_GUID_FROM_NAME GetGuidFromName;
  // Like GetEnv, but it also reports the variable's attributes through *Attributes.
  EFI_SHELL_GET_ENV_EX GetEnvEx;
};
// Each member before the version fields is an 8-byte pointer, so the member with index n sits at
// n*8. For example, GetCurDir, index 11, is at 0x58, and OpenRootByHandle, index 38, is at 0x130.
static_assert(offsetof(EFI_SHELL_PROTOCOL, GetEnv) == 0x08);
static_assert(offsetof(EFI_SHELL_PROTOCOL, GetDevicePathFromFilePath) == 0x40);
static_assert(offsetof(EFI_SHELL_PROTOCOL, GetCurDir) == 0x58);
static_assert(offsetof(EFI_SHELL_PROTOCOL, BatchIsActive) == 0x80);
static_assert(offsetof(EFI_SHELL_PROTOCOL, GetDeviceName) == 0xA8);
static_assert(offsetof(EFI_SHELL_PROTOCOL, OpenFileByName) == 0xC0);
static_assert(offsetof(EFI_SHELL_PROTOCOL, OpenRootByHandle) == 0x130);
static_assert(offsetof(EFI_SHELL_PROTOCOL, ExecutionBreak) == 0x138);
static_assert(offsetof(EFI_SHELL_PROTOCOL, MajorVersion) == 0x140);
static_assert(offsetof(EFI_SHELL_PROTOCOL, MinorVersion) == 0x144);
// RegisterGuidName opens the 2.1 tail of four pointers, from 0x148 to 0x160, so the table ends at
// 0x160 + 8 = 0x168.
static_assert(offsetof(EFI_SHELL_PROTOCOL, RegisterGuidName) == 0x148);
static_assert(offsetof(EFI_SHELL_PROTOCOL, GetEnvEx) == 0x160);
static_assert(sizeof(EFI_SHELL_PROTOCOL) == 0x168);

EFI_DECLARE_GUID_OF(EFI_SHELL_PROTOCOL, gEfiShellProtocolGuid);
