// File access of the simulated shell: through the Simple File System and File
// protocols of a volume handle, as a shell in firmware reaches files.
#include <cstring>

#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/shell_impl.h"

namespace sim {

// Closes the handle this owner holds before taking Other's. The self check stops a self-move from
// closing the very handle it would then keep.
FileRef& FileRef::operator=(FileRef&& Other) noexcept {
  if (this != &Other) {
    Reset();
    File_ = Other.File_;
    Other.File_ = nullptr;
  }
  return *this;
}

// Closes through the protocol's own Close and then forgets the pointer, so a later Reset or the
// destructor does nothing more.
void FileRef::Reset() {
  if (File_ != nullptr) File_->Close(File_);
  File_ = nullptr;
}

// Adds a separator only when the path lacks a trailing one: "\" with "a" gives "\a", and "\a" with
// "b" gives "\a\b". An empty path also starts with "\".
VolumePath VolumePath::Child(const std::u16string& Name) const {
  VolumePath P = *this;
  if (P.Path.empty() || P.Path.back() != u'\\') P.Path.push_back(u'\\');
  P.Path += Name;
  return P;
}

// "\a\b" gives "\a". For "\a" the last slash is at 0, so the result is "\". The root, or a path
// without any slash, also gives "\".
VolumePath VolumePath::Parent() const {
  VolumePath P = *this;
  size_t Slash = P.Path.find_last_of(u'\\');
  P.Path = (Slash == 0 || Slash == std::u16string::npos) ? u"\\" : P.Path.substr(0, Slash);
  return P;
}

// The text after the last backslash: "\a\b" gives "b", the root gives an empty name, and a path
// without a slash comes back whole.
std::u16string VolumePath::LeafName() const {
  size_t Slash = Path.find_last_of(u'\\');
  return Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
}

namespace files {

namespace {

// GetInfo of the file information, into a host buffer.
EFI_STATUS Info(EFI_FILE_PROTOCOL* File, std::vector<UINT8>* Buffer) {
  // The first call passes size 0 and no buffer, only to learn the size needed. Any other answer
  // than EFI_BUFFER_TOO_SMALL ends here, and a success there becomes EFI_DEVICE_ERROR. The buffer
  // is zeroed and one CHAR16 longer than Size, so FileName stays terminated even if the volume
  // writes no terminator.
  UINTN Size = 0;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  Buffer->assign(Size + sizeof(CHAR16), 0);
  return File->GetInfo(File, &gEfiFileInfoGuid, &Size, Buffer->data());
}

// Directory comes from the EFI_FILE_DIRECTORY attribute bit. Name copies FileName up to its
// terminator.
FileEntry EntryOf(const EFI_FILE_INFO* Info) {
  FileEntry E;
  E.Name = Info->FileName;
  E.Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  E.Size = Info->FileSize;
  E.Attribute = Info->Attribute;
  E.Modified = Info->ModificationTime;
  return E;
}

}  // namespace

// Looks up the Simple File System protocol on the handle in the current machine's handle table. On
// success *Root owns the root handle and closes it when replaced or destroyed.
EFI_STATUS OpenRoot(EFI_HANDLE Volume, FileRef* Root) {
  auto* Fs = Machine::Current().Handles().Find<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Volume);
  if (Fs == nullptr) return EFI_NOT_FOUND;
  EFI_FILE_PROTOCOL* File = nullptr;
  EFI_STATUS Status = Fs->OpenVolume(Fs, &File);
  if (EFI_ERROR(Status)) return Status;
  if (File == nullptr) return EFI_DEVICE_ERROR;
  *Root = FileRef(File);
  return EFI_SUCCESS;
}

// Each call opens the volume's root afresh and opens the absolute path relative to it. Root is
// closed on return, while the opened file stays with *File. For the root itself, the root handle
// is moved out instead.
EFI_STATUS Open(const VolumePath& Where, UINT64 Mode, UINT64 Attributes, FileRef* File) {
  FileRef Root;
  EFI_STATUS Status = OpenRoot(Where.Volume, &Root);
  if (EFI_ERROR(Status)) return Status;
  if (Where.IsRoot()) {
    *File = std::move(Root);
    return EFI_SUCCESS;
  }
  EFI_FILE_PROTOCOL* Opened = nullptr;
  Status = Root->Open(Root.Get(), &Opened, Where.Path.c_str(), Mode, Attributes);
  if (EFI_ERROR(Status)) return Status;
  // A volume that answers success without a handle opened nothing.
  if (Opened == nullptr) return EFI_DEVICE_ERROR;
  *File = FileRef(Opened);
  return EFI_SUCCESS;
}

EFI_STATUS Stat(const VolumePath& Where, FileEntry* Entry) {
  FileRef File;
  EFI_STATUS Status = Open(Where, EFI_FILE_MODE_READ, 0, &File);
  if (EFI_ERROR(Status)) return Status;
  std::vector<UINT8> Buffer;
  Status = Info(File.Get(), &Buffer);
  if (EFI_ERROR(Status)) return Status;
  *Entry = EntryOf(reinterpret_cast<const EFI_FILE_INFO*>(Buffer.data()));
  // A root's entry gets an empty name, whatever name the volume reports for it.
  if (Where.IsRoot()) Entry->Name.clear();
  return EFI_SUCCESS;
}

EFI_STATUS List(const VolumePath& Folder, std::vector<FileEntry>* Entries, bool WithDots) {
  FileRef Dir;
  EFI_STATUS Status = Open(Folder, EFI_FILE_MODE_READ, 0, &Dir);
  if (EFI_ERROR(Status)) return Status;
  std::vector<UINT8> Buffer;
  Status = Info(Dir.Get(), &Buffer);
  if (EFI_ERROR(Status)) return Status;
  // Listing a file rather than a folder is refused with EFI_INVALID_PARAMETER.
  if ((reinterpret_cast<const EFI_FILE_INFO*>(Buffer.data())->Attribute & EFI_FILE_DIRECTORY) ==
      0) {
    return EFI_INVALID_PARAMETER;
  }
  Entries->clear();
  // Each Read gives one entry. The buffer starts with room for 512 characters of name.
  // EFI_BUFFER_TOO_SMALL reports the size needed, so the buffer grows and the same entry is read
  // again. A Size of 0 means the end of the folder.
  Buffer.assign(SIZE_OF_EFI_FILE_INFO + 512 * sizeof(CHAR16), 0);
  for (;;) {
    // One CHAR16 is held back so that the two bytes zeroed at Buffer[Size] always fit and
    // terminate the name.
    UINTN Size = Buffer.size() - sizeof(CHAR16);
    Status = Dir->Read(Dir.Get(), &Size, Buffer.data());
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Buffer.assign(Size + sizeof(CHAR16), 0);
      continue;
    }
    if (EFI_ERROR(Status)) return Status;
    if (Size == 0) break;
    Buffer[Size] = 0;
    Buffer[Size + 1] = 0;
    FileEntry E = EntryOf(reinterpret_cast<const EFI_FILE_INFO*>(Buffer.data()));
    if (!WithDots && (E.Name == u"." || E.Name == u"..")) continue;
    Entries->push_back(std::move(E));
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadAll(const VolumePath& Where, std::vector<UINT8>* Data, bool* Opened) {
  if (Opened != nullptr) *Opened = false;
  FileRef File;
  EFI_STATUS Status = Open(Where, EFI_FILE_MODE_READ, 0, &File);
  if (EFI_ERROR(Status)) return Status;
  if (Opened != nullptr) *Opened = true;
  std::vector<UINT8> Buffer;
  Status = Info(File.Get(), &Buffer);
  if (EFI_ERROR(Status)) return Status;
  const auto* FileInfo = reinterpret_cast<const EFI_FILE_INFO*>(Buffer.data());
  if ((FileInfo->Attribute & EFI_FILE_DIRECTORY) != 0) return EFI_INVALID_PARAMETER;
  // The buffer is sized from FileSize. A read of 0 bytes stops early, and the resize keeps only
  // the bytes actually read.
  Data->assign(FileInfo->FileSize, 0);
  UINTN Done = 0;
  while (Done < Data->size()) {
    UINTN Size = Data->size() - Done;
    Status = File->Read(File.Get(), &Size, Data->data() + Done);
    if (EFI_ERROR(Status)) return Status;
    if (Size == 0) break;
    Done += Size;
  }
  Data->resize(Done);
  return EFI_SUCCESS;
}

EFI_STATUS WriteAll(const VolumePath& Where, const std::vector<UINT8>& Data, bool* Opened) {
  if (Opened != nullptr) *Opened = false;
  FileRef File;
  EFI_STATUS Status =
      Open(Where, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0, &File);
  if (EFI_ERROR(Status)) return Status;
  if (Opened != nullptr) *Opened = true;
  std::vector<UINT8> Buffer;
  Status = Info(File.Get(), &Buffer);
  if (EFI_ERROR(Status)) return Status;
  auto* FileInfo = reinterpret_cast<EFI_FILE_INFO*>(Buffer.data());
  if ((FileInfo->Attribute & EFI_FILE_DIRECTORY) != 0) return EFI_ACCESS_DENIED;
  // SetInfo gets the info's own Size field as its buffer size, with FileSize set to 0, so no old
  // bytes remain past the new data.
  if (FileInfo->FileSize != 0) {
    // Replacing a longer file: cut it first.
    FileInfo->FileSize = 0;
    Status = File->SetInfo(File.Get(), &gEfiFileInfoGuid, UINTN(FileInfo->Size), FileInfo);
    if (EFI_ERROR(Status)) return Status;
  }
  UINTN Done = 0;
  while (Done < Data.size()) {
    UINTN Size = Data.size() - Done;
    Status = File->Write(File.Get(), &Size, Data.data() + Done);
    if (EFI_ERROR(Status)) return Status;
    // A write that accepts nothing would loop forever, so it ends as EFI_DEVICE_ERROR.
    if (Size == 0) return EFI_DEVICE_ERROR;
    Done += Size;
  }
  Status = File->Flush(File.Get());
  if (EFI_ERROR(Status)) return Status;
  // The handle is closed explicitly so Close's status is the answer. Release stops FileRef from
  // closing it a second time.
  EFI_FILE_PROTOCOL* Raw = File.Release();
  return Raw->Close(Raw);
}

EFI_STATUS MakeDir(const VolumePath& Where) {
  FileRef Dir;
  // The status is Open's. The folder's handle is closed when Dir goes.
  return Open(Where, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
              EFI_FILE_DIRECTORY, &Dir);
}

EFI_STATUS Delete(const VolumePath& Where) {
  // The root is never deleted.
  if (Where.IsRoot()) return EFI_ACCESS_DENIED;
  FileRef File;
  EFI_STATUS Status = Open(Where, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0, &File);
  if (EFI_ERROR(Status)) return Status;
  // Delete closes the handle whatever it answers.
  EFI_FILE_PROTOCOL* Raw = File.Release();
  return Raw->Delete(Raw);
}

}  // namespace files

}  // namespace sim
