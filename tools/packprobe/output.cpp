// packprobe's outputs: free names, the rename that puts a result in place,
// moving an extracted folder's contents and deleting a folder tree.
//
// Renames go through SetInfo with a new FileName: a plain name keeps the
// entry in its folder, a path with ".." moves it within the volume (the FAT
// driver's rules). A rename onto a name that is taken is refused by the
// volume, so an old entry steps aside under a free name first and goes only
// once the new one is in place.
#include "tools/packprobe/output.h"

#include "support/efi_lib.h"
#include "support/file_info.h"
#include "support/memory.h"
#include "support/print.h"
#include "support/string.h"
#include "tools/packprobe/identity.h"

namespace packprobe {

namespace {

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// Free names are tried as "<base>.0.tmp" to "<base>.99.tmp".
constexpr UINTN kFreeNames = 100;
// The first room of a directory read: a record with a 255-character name.
constexpr UINTN kEntryRoom = SIZE_OF_EFI_FILE_INFO + 256 * sizeof(CHAR16);

BOOLEAN IsFolder(const EFI_FILE_INFO* Info) {
  return (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Gives File the name Name (a plain name, or a path from its folder),
// everything else of its record as it is.
EFI_STATUS Rename(EFI_FILE_PROTOCOL* File, const CHAR16* Name) {
  PoolPtr<EFI_FILE_INFO> Info;
  EFI_STATUS Status = ReadFileInfo(File, Info);
  if (EFI_ERROR(Status)) return Status;
  UINTN Bytes;
  if (!CheckedAdd(UINTN(SIZE_OF_EFI_FILE_INFO), StrSize(Name), &Bytes)) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<EFI_FILE_INFO> Renamed(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Bytes)));
  if (!Renamed) return EFI_OUT_OF_RESOURCES;
  CopyMem(Renamed.Get(), Info.Get(), SIZE_OF_EFI_FILE_INFO);
  Renamed->Size = Bytes;
  CopyMem(Renamed->FileName, Name, StrSize(Name));
  return File->SetInfo(File, &gEfiFileInfoGuid, Bytes, Renamed.Get());
}

// "<Base>.<Index>.tmp", a pool text.
CHAR16* FreeNameCandidate(const CHAR16* Base, UINTN Index) {
  UINTN Count;
  if (!CheckedAdd(StrLen(Base), 8, &Count)) return nullptr;
  CHAR16* Name = AllocateZeroArray<CHAR16>(Count);
  if (Name != nullptr) {
    UnicodeSPrint(Name, Count * sizeof(CHAR16), u"%s.%u.tmp", Base, UINT32(Index));
  }
  return Name;
}

// A name no entry of Parent has, "<Base>.<n>.tmp".
EFI_STATUS FreeName(EFI_FILE_PROTOCOL* Parent, const CHAR16* Base, PoolPtr<CHAR16>& Name) {
  for (UINTN Index = 0; Index < kFreeNames; ++Index) {
    Name.Reset(FreeNameCandidate(Base, Index));
    if (!Name) return EFI_OUT_OF_RESOURCES;
    FileHandle Probe;
    EFI_STATUS Status = Parent->Open(Parent, Probe.Receive(), Name.Get(), EFI_FILE_MODE_READ, 0);
    if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
    if (EFI_ERROR(Status)) return Status;
  }
  Name.Reset();
  return EFI_ACCESS_DENIED;
}

// The next entry of Dir other than "." and ".." into Info, a block of Room
// bytes and a terminator, grown when the volume asks for more.
// EFI_NOT_FOUND at the end of the folder.
EFI_STATUS NextEntry(EFI_FILE_PROTOCOL* Dir, PoolPtr<EFI_FILE_INFO>& Info, UINTN& Room) {
  for (;;) {
    if (!Info) {
      Info.Reset(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room + sizeof(CHAR16))));
      if (!Info) return EFI_OUT_OF_RESOURCES;
    }
    UINTN Size = Room;
    EFI_STATUS Status = Dir->Read(Dir, &Size, Info.Get());
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // A volume that asks for no more room than it had will never fit.
      if (Size <= Room || Size > MAX_UINTN - sizeof(CHAR16)) return EFI_DEVICE_ERROR;
      Room = Size;
      Info.Reset();
      continue;
    }
    if (EFI_ERROR(Status)) return Status;
    if (Size == 0) return EFI_NOT_FOUND;
    if (Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Size > Room) return EFI_DEVICE_ERROR;
    // The name ends inside what was read, whatever the volume wrote.
    SetMem(reinterpret_cast<UINT8*>(Info.Get()) + (Size & ~UINTN(1)), sizeof(CHAR16), 0);
    const CHAR16* Name = Info->FileName;
    if (StrCmp(Name, u".") != 0 && StrCmp(Name, u"..") != 0) return EFI_SUCCESS;
  }
}

// The first entry of Dir (other than "." and ".."), read from its start.
EFI_STATUS FirstEntry(EFI_FILE_PROTOCOL* Dir, PoolPtr<EFI_FILE_INFO>& Info, UINTN& Room) {
  EFI_STATUS Status = Dir->SetPosition(Dir, 0);
  if (EFI_ERROR(Status)) return Status;
  return NextEntry(Dir, Info, Room);
}

// "<Up><Name>\", the way from a folder's entries to its twin below To.
CHAR16* Deeper(const CHAR16* Up, const CHAR16* Name) {
  UINTN Count;
  if (!CheckedAdd(StrLen(Up), StrLen(Name), &Count) || !CheckedAdd(Count, 5, &Count)) {
    return nullptr;
  }
  CHAR16* Path = AllocateZeroArray<CHAR16>(Count);
  if (Path != nullptr) UnicodeSPrint(Path, Count * sizeof(CHAR16), u"..\\%s%s\\", Up, Name);
  return Path;
}

// Whether every entry of From fits To: EFI_ACCESS_DENIED when one would
// meet an entry of the other kind, at any depth, when a folder's twin is
// the entry Self of To (From itself, whatever name led there), or when a
// file's twin is the file Kept.In (EntryIsInput).
EFI_STATUS CheckFits(EFI_FILE_PROTOCOL* From, EFI_FILE_PROTOCOL* To, const CHAR16* Self,
                     const Untouched& Kept) {
  EFI_STATUS Status = From->SetPosition(From, 0);
  if (EFI_ERROR(Status)) return Status;
  UINTN Room = kEntryRoom;
  PoolPtr<EFI_FILE_INFO> Entry;
  while ((Status = NextEntry(From, Entry, Room)) == EFI_SUCCESS) {
    BOOLEAN Folder = IsFolder(Entry.Get());
    FileHandle Twin;
    Status = OpenExisting(To, Entry->FileName, Folder, Twin);
    if (EFI_ERROR(Status)) return Status;
    if (!Twin) continue;
    if (!Folder) {
      if (EntryIsInput(Kept.InName, Kept.In, Kept.ToName, To, Twin.Get())) {
        return EFI_ACCESS_DENIED;
      }
      continue;
    }
    if (Self != nullptr) {
      // Entries of one folder are one when their records name them alike.
      PoolPtr<CHAR16> TwinName;
      Status = EntryName(Twin.Get(), TwinName);
      if (EFI_ERROR(Status)) return Status;
      if (StriCmp(TwinName.Get(), Self) == 0) return EFI_ACCESS_DENIED;
    }
    FileHandle Inner;
    Status = From->Open(From, Inner.Receive(), Entry->FileName, kReadWrite, 0);
    if (EFI_ERROR(Status)) return Status;
    Status = CheckFits(Inner.Get(), Twin.Get(), nullptr, Kept);
    if (EFI_ERROR(Status)) return Status;
  }
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

// Moves From's entries into To; Up is the way from From's entries to To
// ("..\" for a folder of To, then one more "..\" and a name per level).
EFI_STATUS MoveEntries(EFI_FILE_PROTOCOL* From, EFI_FILE_PROTOCOL* To, const CHAR16* Up,
                       PoolPtr<CHAR16>& Leftover) {
  UINTN Room = kEntryRoom;
  PoolPtr<EFI_FILE_INFO> Entry;
  EFI_STATUS Status;
  EFI_STATUS Warning = EFI_SUCCESS;
  // Each round moves the first entry away, so the folder is read afresh.
  while ((Status = FirstEntry(From, Entry, Room)) == EFI_SUCCESS) {
    BOOLEAN Folder = IsFolder(Entry.Get());
    FileHandle Old;
    Status = OpenExisting(To, Entry->FileName, Folder, Old);
    if (EFI_ERROR(Status)) return Status;
    FileHandle New;
    Status = From->Open(From, New.Receive(), Entry->FileName, kReadWrite, 0);
    if (EFI_ERROR(Status)) return Status;
    if (Folder && Old) {
      PoolPtr<CHAR16> Inner(Deeper(Up, Entry->FileName));
      if (!Inner) return EFI_OUT_OF_RESOURCES;
      Status = MoveEntries(New.Get(), Old.Get(), Inner.Get(), Leftover);
      if (EFI_ERROR(Status)) return Status;
      if (Status != EFI_SUCCESS) Warning = Status;
      // An emptied folder that stays would be met again.
      Status = DeleteTree(New);
      if (Status != EFI_SUCCESS) return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
    } else {
      UINTN Count;
      if (!CheckedAdd(StrLen(Up), StrLen(Entry->FileName), &Count) ||
          !CheckedAdd(Count, 1, &Count)) {
        return EFI_OUT_OF_RESOURCES;
      }
      PoolPtr<CHAR16> Target(AllocateZeroArray<CHAR16>(Count));
      if (!Target) return EFI_OUT_OF_RESOURCES;
      UnicodeSPrint(Target.Get(), Count * sizeof(CHAR16), u"%s%s", Up, Entry->FileName);
      Status = PutInPlace(To, Entry->FileName, Old, New.Get(), Target.Get(), Leftover);
      if (EFI_ERROR(Status)) return Status;
      if (Status != EFI_SUCCESS) Warning = Status;
    }
  }
  return Status == EFI_NOT_FOUND ? Warning : Status;
}

}  // namespace

Pending::~Pending() {
  if (!File_) return;
  FileHandle Folder(File_.Release());
  if (DeleteTree(Folder) != EFI_SUCCESS) {
    Print(u"Cannot delete %s\n", Name_.Get());
  }
}

EFI_STATUS Pending::Create(EFI_FILE_PROTOCOL* Parent, const CHAR16* Base, BOOLEAN Folder) {
  EFI_STATUS Status = FreeName(Parent, Base, Name_);
  if (EFI_ERROR(Status)) return Status;
  return Parent->Open(Parent, File_.Receive(), Name_.Get(), kReadWrite | EFI_FILE_MODE_CREATE,
                      Folder ? EFI_FILE_DIRECTORY : 0);
}

VOID Pending::Keep() {
  File_.Reset();
}

EFI_STATUS OpenExisting(EFI_FILE_PROTOCOL* Parent, const CHAR16* Name, BOOLEAN Folder,
                        FileHandle& Old) {
  Old.Reset();
  EFI_STATUS Status = Parent->Open(Parent, Old.Receive(), Name, kReadWrite, 0);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EFI_ERROR(Status)) return Status;
  PoolPtr<EFI_FILE_INFO> Info;
  Status = ReadFileInfo(Old.Get(), Info);
  if (EFI_ERROR(Status)) {
    Old.Reset();
    return Status;
  }
  if (IsFolder(Info.Get()) != Folder) {
    Old.Reset();
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PutInPlace(EFI_FILE_PROTOCOL* Parent, const CHAR16* Name, FileHandle& Old,
                      EFI_FILE_PROTOCOL* New, const CHAR16* NewName, PoolPtr<CHAR16>& Leftover) {
  if (!Old) return Rename(New, NewName);
  PoolPtr<CHAR16> Aside;
  EFI_STATUS Status = FreeName(Parent, Name, Aside);
  if (EFI_ERROR(Status)) return Status;
  Status = Rename(Old.Get(), Aside.Get());
  if (EFI_ERROR(Status)) return Status;
  Status = Rename(New, NewName);
  if (EFI_ERROR(Status)) {
    // The old entry takes its name back; should that fail too, it is
    // still whole under the other name.
    if (EFI_ERROR(Rename(Old.Get(), Name))) Leftover = static_cast<PoolPtr<CHAR16>&&>(Aside);
    return Status;
  }
  // Delete closes the handle whatever it answers.
  EFI_FILE_PROTOCOL* Gone = Old.Release();
  if (Gone->Delete(Gone) != EFI_SUCCESS) {
    Leftover = static_cast<PoolPtr<CHAR16>&&>(Aside);
    return EFI_WARN_DELETE_FAILURE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS MoveContents(EFI_FILE_PROTOCOL* From, EFI_FILE_PROTOCOL* To, const Untouched& Kept,
                        PoolPtr<CHAR16>& Leftover) {
  PoolPtr<CHAR16> FromName;
  EFI_STATUS Status = EntryName(From, FromName);
  if (EFI_ERROR(Status)) return Status;
  Status = CheckFits(From, To, FromName.Get(), Kept);
  if (EFI_ERROR(Status)) return Status;
  return MoveEntries(From, To, u"..\\", Leftover);
}

EFI_STATUS DeleteTree(FileHandle& Folder) {
  if (!Folder) return EFI_SUCCESS;
  EFI_STATUS Result = EFI_SUCCESS;
  PoolPtr<EFI_FILE_INFO> Info;
  EFI_STATUS Status = ReadFileInfo(Folder.Get(), Info);
  if (!EFI_ERROR(Status) && IsFolder(Info.Get())) {
    UINTN Room = kEntryRoom;
    PoolPtr<EFI_FILE_INFO> Entry;
    // Each round deletes the first entry, so the folder is read afresh.
    while ((Status = FirstEntry(Folder.Get(), Entry, Room)) == EFI_SUCCESS) {
      FileHandle Inner;
      Status = Folder->Open(Folder.Get(), Inner.Receive(), Entry->FileName, kReadWrite, 0);
      if (!EFI_ERROR(Status)) Status = DeleteTree(Inner);
      // An entry that stays would be met again: stop at it.
      if (Status != EFI_SUCCESS) break;
    }
    if (Status != EFI_NOT_FOUND) Result = Status;
  } else if (EFI_ERROR(Status)) {
    Result = Status;
  }
  // Delete closes the handle whatever it answers.
  EFI_FILE_PROTOCOL* Gone = Folder.Release();
  Status = Gone->Delete(Gone);
  if (Result == EFI_SUCCESS && Status != EFI_SUCCESS) Result = Status;
  return Result;
}

}  // namespace packprobe
