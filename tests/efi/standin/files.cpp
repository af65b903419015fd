/*
 * Whole-file reads, replacing writes, deletion and folder creation over EFI_FILE_PROTOCOL, either
 * relative to a folder the caller already opened or on the volume remembered by UseVolumeOf.
 * ReadFile, WriteFile and FileExists open that volume's root through OpenRoot on each call and
 * close it afterwards, so UseVolumeOf must succeed first to set gVolume. A read sizes the file by
 * seeking to its end and then fetches it with one Read. A write deletes any old file, creates a
 * new one, writes it and flushes.
 */
#include "tests/efi/standin/files.h"

#include "support/file_info.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/scoped.h"

namespace standin {

namespace {

// Set by UseVolumeOf; every root-based call opens the file system on this handle.
constinit EFI_HANDLE gVolume = nullptr;

EFI_STATUS OpenRoot(EFI_FILE_PROTOCOL** Root) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
  EFI_STATUS Status = HandleProtocol(gVolume, &Fs);
  if (EFI_ERROR(Status)) return Status;
  return Fs->OpenVolume(Fs, Root);
}

}  // namespace

EFI_STATUS UseVolumeOf(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EFI_STATUS Status = HandleProtocol(ImageHandle, &Loaded);
  if (EFI_ERROR(Status)) return Status;
  gVolume = Loaded->DeviceHandle;
  return EFI_SUCCESS;
}

EFI_STATUS ReadOpenFile(EFI_FILE_PROTOCOL* File, UINT8** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  UINT64 Length = 0;
  // Seeking to all ones moves to the end of the file, so GetPosition yields the length (say 1200
  // bytes); the position then goes back to 0 before the read.
  EFI_STATUS Status = File->SetPosition(File, ~UINT64(0));
  if (!EFI_ERROR(Status)) Status = File->GetPosition(File, &Length);
  if (!EFI_ERROR(Status)) Status = File->SetPosition(File, 0);
  UINT8* Buffer = nullptr;
  // An empty file allocates and reads nothing, and succeeds with *Data null and *Size 0.
  if (!EFI_ERROR(Status) && Length != 0) {
    Buffer = static_cast<UINT8*>(AllocatePool(UINTN(Length)));
    if (Buffer == nullptr) Status = EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = UINTN(Length);
  if (!EFI_ERROR(Status) && Length != 0) Status = File->Read(File, &Read, Buffer);
  // Only one Read is made, so a short count, such as 900 of 1200 bytes, is reported as a device
  // error.
  if (!EFI_ERROR(Status) && Read != Length) Status = EFI_DEVICE_ERROR;
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = UINTN(Length);
  return EFI_SUCCESS;
}

EFI_STATUS ReadFileOn(EFI_FILE_PROTOCOL* Root, const CHAR16* Path, UINT8** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  EFI_FILE_PROTOCOL* File = nullptr;
  EFI_STATUS Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;
  Status = ReadOpenFile(File, Data, Size);
  File->Close(File);
  return Status;
}

EFI_STATUS DeleteFileOn(EFI_FILE_PROTOCOL* Root, const CHAR16* Path) {
  EFI_FILE_PROTOCOL* File = nullptr;
  // Write access is requested because Delete needs it; Delete also closes the handle, so no Close
  // follows.
  EFI_STATUS Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR(Status)) return Status;
  return File->Delete(File);
}

EFI_STATUS WriteOpenFile(EFI_FILE_PROTOCOL* File, const VOID* Data, UINTN Size) {
  UINTN Written = Size;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Size != 0) Status = File->Write(File, &Written, const_cast<VOID*>(Data));
  if (!EFI_ERROR(Status) && Written != Size) Status = EFI_DEVICE_ERROR;
  // Flush runs even after a failed write, and the write's error takes precedence over the flush
  // status.
  EFI_STATUS Flushed = File->Flush(File);
  return EFI_ERROR(Status) ? Status : Flushed;
}

EFI_STATUS WriteFileOn(EFI_FILE_PROTOCOL* Root, const CHAR16* Path, const VOID* Data, UINTN Size) {
  // Deleting first keeps a longer old file from leaving its tail behind; a failure here, such as a
  // missing file, is ignored.
  DeleteFileOn(Root, Path);
  EFI_FILE_PROTOCOL* File = nullptr;
  EFI_STATUS Status = Root->Open(
      Root, &File, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) return Status;
  Status = WriteOpenFile(File, Data, Size);
  File->Close(File);
  return Status;
}

EFI_STATUS MakeFolderOn(EFI_FILE_PROTOCOL* Root, const CHAR16* Path) {
  FileHandle Folder;
  // With EFI_FILE_MODE_CREATE an existing entry of that name is opened instead of created, so a
  // plain file can come back and must be checked.
  EFI_STATUS Status = Root->Open(Root, Folder.Receive(), Path,
                                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                 EFI_FILE_DIRECTORY);
  if (EFI_ERROR(Status)) return Status;
  PoolPtr<EFI_FILE_INFO> Info;
  Status = ReadFileInfo(Folder.Get(), Info);
  if (EFI_ERROR(Status)) return Status;
  // A file of that name is no folder.
  return (Info->Attribute & EFI_FILE_DIRECTORY) != 0 ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

EFI_STATUS ReadFile(const CHAR16* Path, UINT8** Data, UINTN* Size) {
  EFI_FILE_PROTOCOL* Root = nullptr;
  EFI_STATUS Status = OpenRoot(&Root);
  if (EFI_ERROR(Status)) return Status;
  Status = ReadFileOn(Root, Path, Data, Size);
  Root->Close(Root);
  return Status;
}

EFI_STATUS WriteFile(const CHAR16* Path, const VOID* Data, UINTN Size) {
  EFI_FILE_PROTOCOL* Root = nullptr;
  EFI_STATUS Status = OpenRoot(&Root);
  if (EFI_ERROR(Status)) return Status;
  Status = WriteFileOn(Root, Path, Data, Size);
  Root->Close(Root);
  return Status;
}

bool FileExists(const CHAR16* Path) {
  EFI_FILE_PROTOCOL* Root = nullptr;
  if (EFI_ERROR(OpenRoot(&Root))) return false;
  EFI_FILE_PROTOCOL* File = nullptr;
  // Any open failure, not only EFI_NOT_FOUND, counts as absent.
  bool Found = !EFI_ERROR(Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0));
  if (Found) File->Close(File);
  Root->Close(Root);
  return Found;
}

}  // namespace standin
