// Whether packprobe's output would be its input (identity.h).
#include "tools/packprobe/identity.h"

#include "support/file_info.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"

namespace packprobe {

namespace {

// Folders are walked up at most this far: a FAT path of 260 characters
// has fewer levels.
constexpr UINTN kMaxDepth = 256;

// "<map>:\" for a path that names its volume, else "\" (the current
// volume, where the shell takes "\dir\file" and "dir\file"). A pool text.
CHAR16* RootOf(const CHAR16* Path) {
  UINTN Colon = 0;
  while (Path[Colon] != 0 && Path[Colon] != u':') ++Colon;
  UINTN MapChars = Path[Colon] == u':' ? Colon + 1 : 0;
  UINTN Count;
  if (!CheckedAdd(MapChars, 2, &Count)) return nullptr;
  CHAR16* Root = AllocateZeroArray<CHAR16>(Count);
  if (Root == nullptr) return nullptr;
  CopyMem(Root, Path, MapChars * sizeof(CHAR16));
  Root[MapChars] = u'\\';
  return Root;
}

// Whether the two paths lie on one volume; TRUE when that cannot be told.
BOOLEAN SameVolume(const CHAR16* First, const CHAR16* Second) {
  PoolPtr<CHAR16> FirstRoot(RootOf(First));
  PoolPtr<CHAR16> SecondRoot(RootOf(Second));
  BOOLEAN Same = FALSE;
  if (!FirstRoot || !SecondRoot ||
      EFI_ERROR(toolkit::SameEfiPath(FirstRoot.Get(), SecondRoot.Get(), &Same))) {
    return TRUE;
  }
  return Same;
}

// The root's record names it with nothing, or with "\".
BOOLEAN IsRootName(const CHAR16* Name) {
  return Name[0] == 0 || StrCmp(Name, u"\\") == 0;
}

// One folder up from At, held by Held: at the first level the folder Folder
// when one is given, else the folder of the path Name; then ".." of it.
EFI_STATUS Climb(UINTN Depth, const CHAR16* Name, EFI_FILE_PROTOCOL* Folder, EFI_FILE_PROTOCOL*& At,
                 FileHandle& Held) {
  if (Depth == 0 && Folder != nullptr) {
    At = Folder;
    return EFI_SUCCESS;
  }
  FileHandle Next;
  EFI_STATUS Status;
  if (Depth == 0) {
    PoolPtr<CHAR16> Leaf;
    Status = toolkit::OpenEfiParent(Name, EFI_FILE_MODE_READ, Next.Receive(), Leaf.Receive());
  } else {
    Status = At->Open(At, Next.Receive(), u"..", EFI_FILE_MODE_READ, 0);
  }
  if (EFI_ERROR(Status)) return Status;
  Held = static_cast<FileHandle&&>(Next);
  At = Held.Get();
  return EFI_SUCCESS;
}

// Whether the open entries First and Second, opened by the paths
// FirstName and SecondName (Second, when SecondFolder is given, an entry of
// that open folder on the volume of SecondName), are one: the same names up
// to the root, on one volume. TRUE when a name cannot be read or a folder
// not opened.
BOOLEAN SameEntry(const CHAR16* FirstName, EFI_FILE_PROTOCOL* First, const CHAR16* SecondName,
                  EFI_FILE_PROTOCOL* Second, EFI_FILE_PROTOCOL* SecondFolder) {
  FileHandle FirstUp;
  FileHandle SecondUp;
  for (UINTN Depth = 0; Depth < kMaxDepth; ++Depth) {
    PoolPtr<CHAR16> FirstLeaf;
    PoolPtr<CHAR16> SecondLeaf;
    if (EFI_ERROR(EntryName(First, FirstLeaf)) || EFI_ERROR(EntryName(Second, SecondLeaf))) {
      return TRUE;
    }
    BOOLEAN FirstRoot = IsRootName(FirstLeaf.Get());
    BOOLEAN SecondRoot = IsRootName(SecondLeaf.Get());
    if (FirstRoot || SecondRoot) {
      return FirstRoot && SecondRoot && SameVolume(FirstName, SecondName);
    }
    if (StriCmp(FirstLeaf.Get(), SecondLeaf.Get()) != 0) return FALSE;
    if (EFI_ERROR(Climb(Depth, FirstName, nullptr, First, FirstUp)) ||
        EFI_ERROR(Climb(Depth, SecondName, SecondFolder, Second, SecondUp))) {
      return TRUE;
    }
  }
  return TRUE;
}

}  // namespace

// The name ends inside the record, whatever the volume wrote.
EFI_STATUS EntryName(EFI_FILE_PROTOCOL* File, PoolPtr<CHAR16>& Name) {
  PoolPtr<EFI_FILE_INFO> Info;
  UINTN Block = 0;
  EFI_STATUS Status = ReadFileInfo(File, Info, &Block);
  if (EFI_ERROR(Status)) return Status;
  const UINTN Room = (Block - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Room && Info->FileName[Length] != 0) ++Length;
  if (Length == Room) return EFI_DEVICE_ERROR;
  Name.Reset(StrDup(Info->FileName));
  return Name ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

BOOLEAN OutputIsInput(const CHAR16* InName, EFI_FILE_PROTOCOL* In, const CHAR16* OutName) {
  BOOLEAN Same = FALSE;
  EFI_STATUS Status = toolkit::SameEfiPath(InName, OutName, &Same);
  if (Status == EFI_OUT_OF_RESOURCES || (!EFI_ERROR(Status) && Same)) return TRUE;
  // Writing the output opens it again: a name that opens nothing now
  // reaches no file, the input's neither.
  FileHandle Out;
  if (EFI_ERROR(toolkit::OpenEfiFile(OutName, EFI_FILE_MODE_READ, 0, Out.Receive()))) return FALSE;
  return SameEntry(InName, In, OutName, Out.Get(), nullptr);
}

BOOLEAN EntryIsInput(const CHAR16* InName, EFI_FILE_PROTOCOL* In, const CHAR16* FolderName,
                     EFI_FILE_PROTOCOL* Folder, EFI_FILE_PROTOCOL* Entry) {
  return SameEntry(InName, In, FolderName, Entry, Folder);
}

}  // namespace packprobe
