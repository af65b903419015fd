// packprobe's outputs: a result is written under a name of its own and put
// in place of the output only once it is whole, so a failed run leaves an
// older output as it was (docs/servicetools.md).
#pragma once

#include "support/pool.h"
#include "support/scoped.h"
#include "uefi/uefi.h"

namespace packprobe {

// A file or folder made under a free name, deleted (with what it holds)
// when the owner goes unless it was kept.
class Pending {
 public:
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending();

  // Makes a new file (Folder FALSE) or folder named "<Base>.<n>.tmp" in
  // Parent, n the first of 0 to 99 that no entry has. EFI_ACCESS_DENIED
  // when all are taken; the volume's status.
  EFI_STATUS Create(EFI_FILE_PROTOCOL* Parent, const CHAR16* Base, BOOLEAN Folder);
  EFI_FILE_PROTOCOL* Get() const { return File_.Get(); }
  const CHAR16* Name() const { return Name_.Get(); }
  // The entry stays (it was put in place): closes it.
  VOID Keep();

 private:
  FileHandle File_;
  PoolPtr<CHAR16> Name_;
};

// Opens the entry Name of Parent for reading and writing into *Old, when it
// is there: EFI_SUCCESS with *Old NULL when it is not; EFI_ACCESS_DENIED
// when it is of the other kind (a folder where a file is wanted, or the
// reverse); the volume's status (a read-only file: EFI_ACCESS_DENIED).
EFI_STATUS OpenExisting(EFI_FILE_PROTOCOL* Parent, const CHAR16* Name, BOOLEAN Folder,
                        FileHandle& Old);

// Puts the new entry New in place of Parent's entry Name: NewName is the
// name SetInfo gives New to land there (its own folder's name for it, or a
// path from its folder). An old entry Old (open, or NULL when there is
// none) is first renamed to a free name, and deleted only after New is in
// place; when New cannot be moved it gets its name back. On failure the old
// entry is as it was (with its name) and New where it was: the renaming's
// status. EFI_WARN_DELETE_FAILURE when New is in place but the old entry
// could not be deleted (*Leftover then names it, a pool text).
EFI_STATUS PutInPlace(EFI_FILE_PROTOCOL* Parent, const CHAR16* Name, FileHandle& Old,
                      EFI_FILE_PROTOCOL* New, const CHAR16* NewName, PoolPtr<CHAR16>& Leftover);

// A file a move must not replace: In, open, that the path InName opened;
// ToName, the path that opened the folder the move fills.
struct Untouched {
  const CHAR16* InName;
  EFI_FILE_PROTOCOL* In;
  const CHAR16* ToName;
};

// Moves what the folder From, an entry of the folder To, holds into To: a file replaces a file of
// the same name (as PutInPlace), a folder goes into a folder of the same name entry by entry.
// Nothing moves when an entry of one kind would meet one of the other, when a folder of From
// would meet From itself (by its name, its 8.3 short name or any other spelling the volume takes),
// or when a file of From, at any depth, would replace the file Kept.In (the volume's names up to
// the root compared, as packprobe::EntryIsInput): EFI_ACCESS_DENIED. From is left empty on
// success; a failure on the way leaves what moved before it.
EFI_STATUS MoveContents(EFI_FILE_PROTOCOL* From, EFI_FILE_PROTOCOL* To, const Untouched& Kept,
                        PoolPtr<CHAR16>& Leftover);

// Deletes the folder Folder with everything it holds; the handle is closed
// whatever happens. The first failure's status.
EFI_STATUS DeleteTree(FileHandle& Folder);

}  // namespace packprobe
