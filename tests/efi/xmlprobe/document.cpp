// Reading the probe document from the volume xmlprobe was loaded from.
#include "support/efi_lib.h"
#include "support/file_info.h"
#include "support/pool.h"
#include "tests/efi/xmlprobe/xmlprobe.h"

namespace xmlprobe {
namespace {

// Owns an open file (or volume root); closes it when it leaves scope.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (File_ != nullptr) File_->Close(File_);
  }

  EFI_FILE_PROTOCOL* Get() const { return File_; }
  EFI_FILE_PROTOCOL* operator->() const { return File_; }
  EFI_FILE_PROTOCOL** Receive() { return &File_; }

 private:
  EFI_FILE_PROTOCOL* File_ = nullptr;
};

}  // namespace

EFI_STATUS ReadDocument(EFI_HANDLE ImageHandle, const CHAR16* Name, CHAR8** Text, UINTN* Size) {
  *Text = nullptr;
  *Size = 0;
  VOID* Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface,
                                        ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE Device = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface)->DeviceHandle;

  Status = gBS->OpenProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, &Interface, ImageHandle,
                             nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) return EFI_NOT_FOUND;
  auto* FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(Interface);

  OpenFile Root;
  Status = FileSystem->OpenVolume(FileSystem, Root.Receive());
  if (EFI_ERROR(Status)) return Status;
  OpenFile File;
  Status = Root->Open(Root.Get(), File.Receive(), Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;

  PoolPtr<EFI_FILE_INFO> Info;
  Status = ReadFileInfo(File.Get(), Info);
  if (EFI_ERROR(Status)) return Status;
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) return EFI_INVALID_PARAMETER;
  if (Info->FileSize > kMaxDocumentSize) return EFI_BAD_BUFFER_SIZE;
  const UINTN FileSize = Info->FileSize;

  // Two zero bytes end the text whatever its character size.
  PoolPtr<CHAR8> Buffer(static_cast<CHAR8*>(AllocatePool(FileSize + 2)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  // A file system may hand out less than asked for in one Read: read on
  // until the whole size is in.
  UINTN Done = 0;
  while (Done < FileSize) {
    UINTN Chunk = FileSize - Done;
    Status = File->Read(File.Get(), &Chunk, Buffer.Get() + Done);
    if (EFI_ERROR(Status)) return Status;
    if (Chunk == 0) return EFI_END_OF_FILE;
    if (Chunk > FileSize - Done) return EFI_DEVICE_ERROR;  // more than it was asked for
    Done += Chunk;
  }
  Buffer[FileSize] = '\0';
  Buffer[FileSize + 1] = '\0';
  *Size = FileSize;
  *Text = Buffer.Release();
  return EFI_SUCCESS;
}

}  // namespace xmlprobe
