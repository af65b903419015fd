// Whole-file reads and writes on the volume a test-only driver was loaded
// from (its Loaded Image's DeviceHandle), for the OVMF stand-ins: they keep
// their state in files there, so it outlives a reset and can be read back
// from the disk image after QEMU powers off.
#pragma once

#include "support/efi_lib.h"
#include "uefi/uefi.h"

namespace standin {

// Remembers the volume of ImageHandle's image. EFI_SUCCESS or the lookup's
// failure.
EFI_STATUS UseVolumeOf(EFI_HANDLE ImageHandle);

// Reads Path (e.g. u"\\pylon\\TOL022.img") whole into pool memory (*Data,
// freed by the caller; NULL for an empty file). EFI_NOT_FOUND when absent.
EFI_STATUS ReadFile(const CHAR16* Path, UINT8** Data, UINTN* Size);
// Replaces Path with Size bytes of Data (folders must exist).
EFI_STATUS WriteFile(const CHAR16* Path, const VOID* Data, UINTN Size);
// Whether Path exists.
bool FileExists(const CHAR16* Path);

// The same on any file system (Root: an open folder, Path relative to it).
EFI_STATUS ReadFileOn(EFI_FILE_PROTOCOL* Root, const CHAR16* Path, UINT8** Data, UINTN* Size);
EFI_STATUS WriteFileOn(EFI_FILE_PROTOCOL* Root, const CHAR16* Path, const VOID* Data, UINTN Size);
EFI_STATUS DeleteFileOn(EFI_FILE_PROTOCOL* Root, const CHAR16* Path);
// Opens or creates the folder Path (its parent must exist); EFI_ACCESS_DENIED
// when a file has that name.
EFI_STATUS MakeFolderOn(EFI_FILE_PROTOCOL* Root, const CHAR16* Path);

// An open file: the whole of it from its start into pool memory (as
// ReadFile), and Size bytes of Data written at its position, then flushed.
EFI_STATUS ReadOpenFile(EFI_FILE_PROTOCOL* File, UINT8** Data, UINTN* Size);
EFI_STATUS WriteOpenFile(EFI_FILE_PROTOCOL* File, const VOID* Data, UINTN Size);

}  // namespace standin
