// The managed-storage file routines over TOLVA_ACCESS_TABLE.
#include "drivers/formbridge/tolvafile/tolva_file.h"

#include "norv_debug.h"
#include "support/efi_lib.h"
#include "support/file_info.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"

namespace tolva {

namespace {

bool IsSeparator(CHAR16 C) {
  return C == u'\\' || C == u'/';
}

// The handles of an open's walk from the root down, each with whether the
// walk created it. Every handle stays open until the walk ends, so a walk
// that fails can take back the folders it created: leaving scope deletes
// what it created, deepest first (a folder can only go once it is empty),
// and closes everything else, unless Finish took the last handle.
class Walk {
 public:
  // Room for Count handles; Ready() tells whether it could be had.
  explicit Walk(UINTN Count) : Steps_(AllocateZeroArray<Step>(Count)) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    for (UINTN I = Count_; I-- > 0;) {
      EFI_FILE_PROTOCOL* Handle = Steps_[I].Handle;
      if (Steps_[I].Created) {
        Handle->Delete(Handle);
      } else {
        Handle->Close(Handle);
      }
    }
  }
  bool Ready() const { return static_cast<bool>(Steps_); }

  // Takes Handle into the walk (the room was counted beforehand).
  VOID Push(EFI_FILE_PROTOCOL* Handle, BOOLEAN Created) { Steps_[Count_++] = {Handle, Created}; }
  EFI_FILE_PROTOCOL* Last() const { return Steps_[Count_ - 1].Handle; }

  // The walk succeeded: hands the last handle out and closes the ones on
  // the way.
  EFI_FILE_PROTOCOL* Finish() {
    EFI_FILE_PROTOCOL* File = Steps_[--Count_].Handle;
    for (; Count_ > 0; --Count_) Steps_[Count_ - 1].Handle->Close(Steps_[Count_ - 1].Handle);
    return File;
  }

 private:
  struct Step {
    EFI_FILE_PROTOCOL* Handle;
    BOOLEAN Created;
  };
  PoolPtr<Step> Steps_;
  UINTN Count_ = 0;
};

}  // namespace

VOID Volumes::Trace(UINT32 Level, const CHAR8* Module, const CHAR16* Format, ...) const {
  if (Trace_ == nullptr) return;
  va_list Args;
  va_start(Args, Format);
  Trace_(Level, Module, Format, Args);
  va_end(Args);
}

EFI_STATUS FindAccessTable(const EFI_SYSTEM_TABLE* SystemTable, TOLVA_ACCESS_TABLE** Table) {
  if (SystemTable == nullptr || Table == nullptr) return EFI_INVALID_PARAMETER;
  *Table =
      static_cast<TOLVA_ACCESS_TABLE*>(FindConfigurationTable(SystemTable, gTolvaAccessTableGuid));
  return *Table != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

UINT64 OpenModeOf(const CHAR8* Mode) {
  if (AsciiStrCmp(Mode, "r") == 0) return EFI_FILE_MODE_READ;
  if (AsciiStrCmp(Mode, "w") == 0) {
    return EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  }
  return 0;
}

EFI_STATUS Volumes::OpenFile(const CHAR16* Label, const CHAR16* Path, const CHAR8* Mode,
                             EFI_FILE_PROTOCOL** File, BOOLEAN* VolumeOpened) const {
  if (VolumeOpened != nullptr) *VolumeOpened = FALSE;
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  *File = nullptr;
  if (Label == nullptr || Path == nullptr || Mode == nullptr) return EFI_INVALID_PARAMETER;
  if (Access_ == nullptr) return EFI_NOT_READY;
  const UINT64 OpenMode = OpenModeOf(Mode);
  const bool Writing = (OpenMode & EFI_FILE_MODE_WRITE) != 0;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
  EFI_STATUS Status = Access_->OpenTolvaVolume(Label, &Fs, nullptr, TRUE);
  if (!EFI_ERROR(Status) && Fs == nullptr) Status = EFI_NOT_FOUND;
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_TRACE, "tolva_fopen", u"Couldn't get TOLVA FS! %r\n", Status);
    return Status;
  }
  EFI_FILE_PROTOCOL* Root = nullptr;
  Status = Fs->OpenVolume(Fs, &Root);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_TRACE, "tolva_fopen", u"Error! Couldn't Open Volume %r\n", Status);
    return Status;
  }
  if (VolumeOpened != nullptr) *VolumeOpened = TRUE;

  FileHandle RootOwner(Root);

  UINTN Parts = 0;
  for (const CHAR16* P = Path; *P != 0; ++P) {
    if (!IsSeparator(*P) && (P == Path || IsSeparator(P[-1]))) ++Parts;
  }
  Walk Steps(Parts + 1);
  if (!Steps.Ready()) return EFI_OUT_OF_RESOURCES;
  Steps.Push(RootOwner.Release(), FALSE);

  const CHAR16* Cursor = Path;
  while (*Cursor != 0) {
    if (IsSeparator(*Cursor)) {
      ++Cursor;
      continue;
    }
    UINTN Length = 0;
    while (Cursor[Length] != 0 && !IsSeparator(Cursor[Length])) ++Length;
    PoolPtr<CHAR16> Part(AllocateZeroArray<CHAR16>(Length + 1));
    if (!Part) return EFI_OUT_OF_RESOURCES;
    CopyMem(Part.Get(), Cursor, Length * sizeof(CHAR16));
    Cursor += Length;
    bool Last = true;
    for (const CHAR16* P = Cursor; *P != 0; ++P) {
      if (!IsSeparator(*P)) {
        Last = false;
        break;
      }
    }

    EFI_FILE_PROTOCOL* Current = Steps.Last();
    EFI_FILE_PROTOCOL* Next = nullptr;
    BOOLEAN Created = FALSE;
    if (Writing) {
      // Open what exists as it is; create only what is missing, so the
      // walk knows what it may take back. A folder on the way is created
      // as a folder, never as a file.
      Status = Current->Open(Current, &Next, Part.Get(), OpenMode & ~EFI_FILE_MODE_CREATE, 0);
      if (Status == EFI_NOT_FOUND) {
        Status = Current->Open(Current, &Next, Part.Get(), OpenMode, Last ? 0 : EFI_FILE_DIRECTORY);
        Created = !EFI_ERROR(Status);
      }
      if (EFI_ERROR(Status)) {
        Trace(NORV_LOG_TRACE, "tolva_fopen", u"Error! Couldn't open %s even w/ create! %r\n",
              Part.Get(), Status);
      }
    } else {
      Status = Current->Open(Current, &Next, Part.Get(), OpenMode, 0);
      if (EFI_ERROR(Status)) {
        Trace(NORV_LOG_TRACE, "tolva_fopen", u"Error!  Couldn't open %s! %r\n", Part.Get(), Status);
      }
    }
    if (EFI_ERROR(Status)) return Status;
    Steps.Push(Next, Created);
  }

  *File = Steps.Finish();
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL* Volumes::tolva_fopen(const CHAR16* Label, const CHAR16* Path,
                                        const CHAR8* Mode) const {
  EFI_FILE_PROTOCOL* File = nullptr;
  return EFI_ERROR(OpenFile(Label, Path, Mode, &File)) ? nullptr : File;
}

EFI_STATUS Volumes::GetFileSize(EFI_FILE_PROTOCOL* File, UINT64* Size) const {
  if (Size != nullptr) *Size = 0;
  if (File == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_FILE_INFO> Info;
  BOOLEAN NoMemory = FALSE;
  EFI_STATUS Status = ReadFileInfo(File, Info, nullptr, &NoMemory);
  if (EFI_ERROR(Status)) {
    // Only a GetInfo that failed is traced, not a record without memory.
    if (!NoMemory) Trace(NORV_LOG_TRACE, "getSize", u"Error getting file size %r\n", Status);
    return Status;
  }
  *Size = Info->FileSize;
  return EFI_SUCCESS;
}

UINT64 Volumes::getSize(EFI_FILE_PROTOCOL* File) const {
  UINT64 Size = 0;
  if (File == nullptr) return 0;
  return EFI_ERROR(GetFileSize(File, &Size)) ? 0 : Size;
}

UINTN Volumes::fread(VOID* Buffer, UINTN ElementSize, UINTN Count, EFI_FILE_PROTOCOL* File) const {
  UINTN Bytes = 0;
  if (File == nullptr || Buffer == nullptr || ElementSize == 0 ||
      !CheckedMul(ElementSize, Count, &Bytes)) {
    return 0;
  }
  EFI_STATUS Status = File->Read(File, &Bytes, Buffer);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_TRACE, "fread", u"Error reading file %r\n", Status);
    // A failed Read read nothing the caller can use, whatever it left in
    // the count.
    Bytes = 0;
  }
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, "fread", u"fread read %d bytes\n", static_cast<int>(Bytes));
  return Bytes / ElementSize;
}

EFI_STATUS WriteAndFlush(EFI_FILE_PROTOCOL* File, const VOID* Buffer, UINTN Bytes) {
  if (File == nullptr || (Buffer == nullptr && Bytes > 0)) return EFI_INVALID_PARAMETER;
  UINTN Written = Bytes;
  EFI_STATUS Status = File->Write(File, &Written, Buffer);
  if (EFI_ERROR(Status)) return Status;
  if (Written != Bytes) return EFI_VOLUME_FULL;
  return File->Flush(File);
}

UINTN tolva_fwrite(const VOID* Buffer, UINTN ElementSize, UINTN Count, EFI_FILE_PROTOCOL* File) {
  UINTN Bytes = 0;
  if (File == nullptr || Buffer == nullptr || ElementSize == 0 ||
      !CheckedMul(ElementSize, Count, &Bytes)) {
    return 0;
  }
  UINTN Written = Bytes;
  EFI_STATUS Status = File->Write(File, &Written, Buffer);
  if (EFI_ERROR(Status)) return 0;
  if (EFI_ERROR(File->Flush(File))) return 0;
  return (Written > Bytes ? Bytes : Written) / ElementSize;
}

EFI_STATUS unlink(EFI_FILE_PROTOCOL* File) {
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  return File->Delete(File);
}

EFI_STATUS Rename(EFI_FILE_PROTOCOL* File, const CHAR16* NewName) {
  if (File == nullptr || NewName == nullptr || NewName[0] == 0) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_FILE_INFO> Info;
  EFI_STATUS Status = ReadFileInfo(File, Info);
  if (EFI_ERROR(Status)) return Status;
  const UINTN NameBytes = StrSize(NewName);
  UINTN Size;
  if (!CheckedAdd(SIZE_OF_EFI_FILE_INFO, NameBytes, &Size)) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_FILE_INFO> Renamed(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Size)));
  if (!Renamed) return EFI_OUT_OF_RESOURCES;
  CopyMem(Renamed.Get(), Info.Get(), SIZE_OF_EFI_FILE_INFO);
  CopyMem(Renamed->FileName, NewName, NameBytes);
  Renamed->Size = Size;
  return File->SetInfo(File, &gEfiFileInfoGuid, Size, Renamed.Get());
}

VOID tolva_fclose(EFI_FILE_PROTOCOL* File) {
  if (File != nullptr) File->Close(File);
}

}  // namespace tolva
