// Whether packprobe's output would be its input: FAT takes one file under
// many spellings (trailing dots and blanks dropped, any case, an 8.3 short
// name for a long one), so the names as typed tell too little.
#pragma once

#include "support/pool.h"
#include "uefi/uefi.h"

namespace packprobe {

// TRUE when OutName leads to the file InName names (In, that file open), or
// when that cannot be told. The paths are compared first as
// toolkit::SameEfiPath compares them (as FAT reads them, short names
// aside). When OutName opens an entry, the
// volume is asked: the names the information records give for the two
// entries, then for their folders up to the root (the folder of each path,
// then ".." of it, and so on), compared without regard to case, and the two
// paths must lie on one volume. A name that opens nothing leads to no file.
BOOLEAN OutputIsInput(const CHAR16* InName, EFI_FILE_PROTOCOL* In, const CHAR16* OutName);

// TRUE when Entry, an open entry of the open folder Folder, is the file
// InName names (In, that file open), or when that cannot be told; asked of
// the volume as OutputIsInput asks it, Folder standing for the folder of
// the output's path. FolderName is a path on Folder's volume (the one that
// opened Folder or a folder above it): the volumes are told by it.
BOOLEAN EntryIsInput(const CHAR16* InName, EFI_FILE_PROTOCOL* In, const CHAR16* FolderName,
                     EFI_FILE_PROTOCOL* Folder, EFI_FILE_PROTOCOL* Entry);

// The name File's information record gives, as a pool text (the volume's
// own spelling of the entry, whatever name opened it). EFI_DEVICE_ERROR when
// the name does not end inside the record; ReadFileInfo's errors.
EFI_STATUS EntryName(EFI_FILE_PROTOCOL* File, PoolPtr<CHAR16>& Name);

}  // namespace packprobe
