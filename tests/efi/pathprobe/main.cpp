// pathprobe's entry point: Opens, Creates and renames of names around the
// FAT driver's path length limit, each status printed on one line:
//   pathprobe: <from> <how> <length> <status>
// <from> is the handle opened from (root, \pp, \pp\sub), <how> how the name
// is written, <length> the length of the name part of the path.
#include "support/efi_lib.h"
#include "support/print.h"

namespace pathprobe {
namespace {

constexpr UINTN kMax = 600;

// Prefix, then Length times 'n', then Suffix, into Out.
void MakePath(const CHAR16* Prefix, UINTN Length, const CHAR16* Suffix, CHAR16* Out) {
  UINTN I = 0;
  for (; *Prefix != 0; ++Prefix) Out[I++] = *Prefix;
  for (UINTN K = 0; K < Length; ++K) Out[I++] = u'n';
  for (; *Suffix != 0; ++Suffix) Out[I++] = *Suffix;
  Out[I] = 0;
}

// A read-only Open of a missing name: EFI_NOT_FOUND within the limit,
// EFI_INVALID_PARAMETER beyond it.
void TryOpen(EFI_FILE_PROTOCOL* From, const char* FromName, const CHAR16* Prefix,
             const CHAR16* Suffix, const char* How, UINTN Low, UINTN High) {
  CHAR16 Path[kMax];
  for (UINTN L = Low; L <= High; ++L) {
    MakePath(Prefix, L, Suffix, Path);
    EFI_FILE_PROTOCOL* F = nullptr;
    EFI_STATUS Status = From->Open(From, &F, Path, EFI_FILE_MODE_READ, 0);
    Print(u"pathprobe: %a %a %lu %r\n", FromName, How, L, Status);
    if (!EFI_ERROR(Status)) F->Close(F);
  }
}

// A Create, then the new file deleted.
void TryCreate(EFI_FILE_PROTOCOL* From, const char* FromName, const CHAR16* Prefix, const char* How,
               UINTN Low, UINTN High) {
  CHAR16 Path[kMax];
  for (UINTN L = Low; L <= High; ++L) {
    MakePath(Prefix, L, u"", Path);
    EFI_FILE_PROTOCOL* F = nullptr;
    EFI_STATUS Status = From->Open(
        From, &F, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
    Print(u"pathprobe: %a create-%a %lu %r\n", FromName, How, L, Status);
    if (!EFI_ERROR(Status)) F->Delete(F);
  }
}

// A rename through SetInfo of the file \pp\r.txt to Prefix + Length 'n's,
// renamed back after each success.
void TryRename(EFI_FILE_PROTOCOL* Root, const CHAR16* Prefix, const char* How, UINTN Low,
               UINTN High) {
  EFI_FILE_PROTOCOL* F = nullptr;
  EFI_STATUS Status =
      Root->Open(Root, &F, const_cast<CHAR16*>(u"\\pp\\r.txt"),
                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    Print(u"pathprobe: r.txt %r\n", Status);
    return;
  }
  alignas(8) static UINT8 Buffer[SIZE_OF_EFI_FILE_INFO + kMax * sizeof(CHAR16)];
  for (UINTN L = Low; L <= High; ++L) {
    UINTN Size = sizeof(Buffer);
    Status = F->GetInfo(F, &gEfiFileInfoGuid, &Size, Buffer);
    if (EFI_ERROR(Status)) break;
    auto* Info = reinterpret_cast<EFI_FILE_INFO*>(Buffer);
    MakePath(Prefix, L, u"", Info->FileName);
    UINTN Chars = 0;
    while (Info->FileName[Chars] != 0) ++Chars;
    Info->Size = SIZE_OF_EFI_FILE_INFO + (Chars + 1) * sizeof(CHAR16);
    Status = F->SetInfo(F, &gEfiFileInfoGuid, UINTN(Info->Size), Info);
    Print(u"pathprobe: rename-%a %lu %r\n", How, L, Status);
    if (!EFI_ERROR(Status)) {
      Size = sizeof(Buffer);
      F->GetInfo(F, &gEfiFileInfoGuid, &Size, Buffer);
      MakePath(u"\\pp\\r.txt", 0, u"", Info->FileName);
      Info->Size = SIZE_OF_EFI_FILE_INFO + 10 * sizeof(CHAR16);
      EFI_STATUS Back = F->SetInfo(F, &gEfiFileInfoGuid, UINTN(Info->Size), Info);
      if (EFI_ERROR(Back)) Print(u"pathprobe: rename back %r\n", Back);
    }
  }
  F->Delete(F);
}

// A read-only Open of Path; on success also the name of what it opened.
void TryOne(EFI_FILE_PROTOCOL* From, const char* FromName, const CHAR16* Path) {
  EFI_FILE_PROTOCOL* F = nullptr;
  EFI_STATUS Status = From->Open(From, &F, const_cast<CHAR16*>(Path), EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    Print(u"pathprobe: %a '%s' %r\n", FromName, Path, Status);
    return;
  }
  alignas(8) static UINT8 Buffer[SIZE_OF_EFI_FILE_INFO + kMax * sizeof(CHAR16)];
  UINTN Size = sizeof(Buffer);
  EFI_STATUS Info = F->GetInfo(F, &gEfiFileInfoGuid, &Size, Buffer);
  Print(u"pathprobe: %a '%s' %r: opened '%s'\n", FromName, Path, Status,
        EFI_ERROR(Info) ? u"?" : reinterpret_cast<EFI_FILE_INFO*>(Buffer)->FileName);
  F->Close(F);
}

// An Open of Path in Mode with Attributes, printed as TryOne does; what it
// creates is deleted again.
void TryMode(EFI_FILE_PROTOCOL* From, const char* FromName, const CHAR16* Path, bool Create,
             UINT64 Attributes) {
  EFI_FILE_PROTOCOL* F = nullptr;
  UINT64 Mode =
      Create ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE : EFI_FILE_MODE_READ;
  EFI_STATUS Status = From->Open(From, &F, const_cast<CHAR16*>(Path), Mode, Attributes);
  const char* How = Create ? (Attributes != 0 ? "create-dir" : "create") : "read-dir";
  if (EFI_ERROR(Status)) {
    Print(u"pathprobe: %a %a '%s' %r\n", FromName, How, Path, Status);
    return;
  }
  alignas(8) static UINT8 Buffer[SIZE_OF_EFI_FILE_INFO + kMax * sizeof(CHAR16)];
  UINTN Size = sizeof(Buffer);
  EFI_STATUS Info = F->GetInfo(F, &gEfiFileInfoGuid, &Size, Buffer);
  Print(u"pathprobe: %a %a '%s' %r: opened '%s'\n", FromName, How, Path, Status,
        EFI_ERROR(Info) ? u"?" : reinterpret_cast<EFI_FILE_INFO*>(Buffer)->FileName);
  if (Create) {
    F->Delete(F);
  } else {
    F->Close(F);
  }
}

EFI_FILE_PROTOCOL* Folder(EFI_FILE_PROTOCOL* From, const CHAR16* Name) {
  EFI_FILE_PROTOCOL* F = nullptr;
  EFI_STATUS Status = From->Open(From, &F, const_cast<CHAR16*>(Name),
                                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                 EFI_FILE_DIRECTORY);
  if (EFI_ERROR(Status)) Print(u"pathprobe: folder %r\n", Status);
  return EFI_ERROR(Status) ? nullptr : F;
}

EFI_STATUS Probe(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID*>(&gEfiLoadedImageProtocolGuid),
                          reinterpret_cast<VOID**>(&Loaded));
  if (EFI_ERROR(Status)) return Status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
  Status = gBS->HandleProtocol(Loaded->DeviceHandle,
                               const_cast<EFI_GUID*>(&gEfiSimpleFileSystemProtocolGuid),
                               reinterpret_cast<VOID**>(&Fs));
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL* Root = nullptr;
  Status = Fs->OpenVolume(Fs, &Root);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL* Pp = Folder(Root, u"pp");
  EFI_FILE_PROTOCOL* Sub = Pp != nullptr ? Folder(Pp, u"sub") : nullptr;
  if (Sub == nullptr) return EFI_NOT_FOUND;

  // From the root.
  TryOpen(Root, "root", u"", u"", "name", 254, 257);
  TryOpen(Root, "root", u"\\", u"", "\\name", 254, 257);
  TryOpen(Root, "root", u"\\pp\\", u"", "\\pp\\name", 251, 255);
  TryOpen(Root, "root", u"pp\\", u"", "pp\\name", 251, 255);
  TryOpen(Root, "root", u"pp\\", u"\\", "pp\\name\\", 250, 254);
  TryOpen(Root, "root", u"pp\\", u"...", "pp\\name...", 248, 252);
  TryOpen(Root, "root", u"pp\\..\\pp\\", u"", "pp\\..\\pp\\name", 245, 251);
  TryOpen(Root, "root", u"\\\\pp\\\\", u"", "\\\\pp\\\\name", 249, 253);
  // From \pp.
  TryOpen(Pp, "pp", u"", u"", "name", 251, 255);
  TryOpen(Pp, "pp", u".\\", u"", ".\\name", 249, 253);
  TryOpen(Pp, "pp", u"..\\pp\\", u"", "..\\pp\\name", 245, 251);
  TryOpen(Pp, "pp", u"\\pp\\", u"", "\\pp\\name", 251, 255);
  TryOpen(Pp, "pp", u"\\", u"", "\\name", 254, 257);
  TryOpen(Pp, "pp", u"sub\\", u"", "sub\\name", 247, 251);
  // From \pp\sub.
  TryOpen(Sub, "sub", u"", u"", "name", 247, 251);
  TryOpen(Sub, "sub", u"..\\", u"", "..\\name", 244, 248);
  // Creates.
  TryCreate(Root, "root", u"\\pp\\", "\\pp\\name", 252, 254);
  TryCreate(Pp, "pp", u"", "name", 252, 254);
  TryCreate(Sub, "sub", u"", "name", 248, 250);
  // Renames of \pp\r.txt.
  TryRename(Root, u"", "name", 251, 255);
  TryRename(Root, u"\\pp\\", "\\pp\\name", 251, 255);
  TryRename(Root, u"sub\\", "sub\\name", 247, 251);

  // Dots, separators and a name's own bound.
  TryOne(Root, "root", u"..");
  TryOne(Root, "root", u"\\..\\pp");
  TryOne(Pp, "pp", u"..\\..\\pp");
  TryOne(Pp, "pp", u"..");
  TryOne(Root, "root", u"pp\\");
  TryOne(Root, "root", u"pp\\sub\\");
  TryOne(Root, "root", u"pp\\none\\");
  TryOne(Root, "root", u"pp\\none");
  TryOne(Root, "root", u"\\\\pp\\\\none");
  TryOne(Root, "root", u"\\\\pp\\\\sub");
  TryOne(Root, "root", u"pp\\\\sub");
  TryOne(Root, "root", u"pp\\\\none");
  TryOne(Root, "root", u"\\\\none");
  // A file in the way, dots after it, empty and blank names, the order of
  // the refusals along a path.
  EFI_FILE_PROTOCOL* File = nullptr;
  Status = Pp->Open(Pp, &File, const_cast<CHAR16*>(u"f.txt"),
                    EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) Print(u"pathprobe: f.txt %r\n", Status);
  TryOne(Root, "root", u"pp\\f.txt\\");
  TryOne(Root, "root", u"pp\\f.txt\\.");
  TryOne(Root, "root", u"pp\\f.txt\\..");
  TryOne(Root, "root", u"pp\\f.txt\\..\\sub");
  TryOne(Root, "root", u"pp\\f.txt\\x");
  TryOne(Root, "root", u"pp\\f.txt\\x\\y");
  TryOne(Root, "root", u"pp\\sub\\\\");
  TryOne(Root, "root", u"pp\\.\\");
  TryOne(Root, "root", u"pp\\..\\..");
  TryOne(Root, "root", u"none\\..\\..");
  TryOne(Root, "root", u"..\\x*");
  TryOne(Root, "root", u"none\\x*");
  TryOne(Root, "root", u"x*\\none");
  TryOne(Root, "root", u"pp\\x*");
  TryOne(Root, "root", u"");
  TryOne(Root, "root", u"\\");
  TryOne(Root, "root", u"\\\\");
  TryOne(Root, "root", u"\\.");
  TryOne(Root, "root", u" pp");
  TryOne(Root, "root", u"pp\\ sub");
  TryOne(Root, "root", u"pp\\...");
  TryOne(Root, "root", u"pp\\none\\\\");
  TryOne(Pp, "pp", u"");
  TryOne(Pp, "pp", u"\\\\sub");
  TryOne(Pp, "pp", u"sub\\");
  TryMode(Root, "root", u"pp\\none\\", false, EFI_FILE_DIRECTORY);
  TryMode(Root, "root", u"pp\\new\\", true, 0);
  TryMode(Root, "root", u"pp\\new\\", true, EFI_FILE_DIRECTORY);
  TryMode(Root, "root", u"pp\\new", true, EFI_FILE_DIRECTORY);
  TryMode(Root, "root", u"pp\\f.txt\\", true, 0);
  TryMode(Root, "root", u"pp\\f.txt\\new", true, 0);
  TryMode(Root, "root", u"pp\\f.txt\\..\\new", true, 0);
  TryMode(Root, "root", u"\\\\new", true, 0);
  TryMode(Root, "root", u"pp\\\\new", true, 0);
  TryMode(Root, "root", u"pp\\none\\new", true, 0);
  TryMode(Root, "root", u"..\\new", true, 0);
  if (File != nullptr) File->Delete(File);

  CHAR16 Path[kMax];
  MakePath(u"", 255, u".", Path);
  TryOne(Root, "root", Path);
  MakePath(u"", 255, u" ", Path);
  TryOne(Root, "root", Path);

  Sub->Delete(Sub);
  Pp->Delete(Pp);
  Root->Close(Root);
  Print(u"pathprobe: done\n");
  return EFI_SUCCESS;
}

}  // namespace
}  // namespace pathprobe

extern "C" EFI_STATUS EFIAPI PathProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  return pathprobe::Probe(ImageHandle);
}
