// The shell's services as the toolkit uses them: variables, the current
// directory and turning a shell path into a volume and a file path. The
// older shell environment comes first (the shell the tools are made for);
// the UEFI Shell protocol stands in where it is absent, so a tool also runs
// in a UEFI Shell 2.x.
#include "uefi/protocol/shell.h"

#include "support/memory.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/internal.h"
#include "uefi/protocol/shell_environment.h"

namespace toolkit::internal {

constinit EFI_HANDLE gImageHandle = nullptr;

namespace {

// The older shell environment; with NeedVersion2, only an environment-2
// instance (its members after the version exist only then).
EFI_SHELL_ENVIRONMENT2* Environment(bool NeedVersion2) {
  if (gBS == nullptr) return nullptr;
  EFI_SHELL_ENVIRONMENT2* Env = nullptr;
  if (EFI_ERROR(LocateProtocol(&Env)) || Env == nullptr) return nullptr;
  if (NeedVersion2 && (Env->SESGuid != gEfiShellEnvironment2ExtGuid || Env->MajorVersion < 1)) {
    return nullptr;
  }
  return Env;
}

EFI_SHELL_PROTOCOL* UefiShell() {
  if (gBS == nullptr) return nullptr;
  EFI_SHELL_PROTOCOL* Shell = nullptr;
  if (EFI_ERROR(LocateProtocol(&Shell))) return nullptr;
  return Shell;
}

// "fs0:\dir" of the current volume (MapName NULL) or of the volume MapName
// names ("frmw:"), as a pool copy; NULL when the shell does not know it.
CHAR16* CurrentDirectory(const CHAR16* MapName) {
  if (EFI_SHELL_ENVIRONMENT2* Env = Environment(false)) {
    PoolPtr<CHAR16> Name;
    if (MapName != nullptr) {
      Name.Reset(StrDup(MapName));
      if (!Name) return nullptr;
    }
    // The environment's answer is a pool string the caller frees.
    return Env->CurDir(Name.Get());
  }
  if (EFI_SHELL_PROTOCOL* Shell = UefiShell()) {
    const CHAR16* Dir = Shell->GetCurDir(MapName);
    return Dir != nullptr ? StrDup(Dir) : nullptr;
  }
  return nullptr;
}

// Joins Head and Tail with one '\' between them, into a new pool string.
CHAR16* JoinPath(const CHAR16* Head, UINTN HeadLength, const CHAR16* Tail) {
  UINTN TailLength = StrLen(Tail);
  bool Separator = HeadLength == 0 || Head[HeadLength - 1] != u'\\';
  UINTN Count;
  if (!CheckedAdd(HeadLength, TailLength, &Count) || !CheckedAdd(Count, 2, &Count)) {
    return nullptr;
  }
  CHAR16* Out = AllocateZeroArray<CHAR16>(Count);
  if (Out == nullptr) return nullptr;
  CopyMem(Out, Head, HeadLength * sizeof(CHAR16));
  UINTN At = HeadLength;
  if (Separator) Out[At++] = u'\\';
  CopyMem(Out + At, Tail, TailLength * sizeof(CHAR16));
  return Out;
}

// The path with a map name in front: "fs0:\dir\file".
EFI_STATUS FullName(const CHAR16* Path, PoolPtr<CHAR16>& Full) {
  PoolPtr<CHAR16> Text(StrDup(Path));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  // A colon before the first '\' ends a map name; after it, it belongs to
  // a file name (which the volume refuses).
  UINTN Colon = 0;
  bool HasMap = false;
  bool SawSeparator = false;
  for (UINTN I = 0; Text[I] != 0; ++I) {
    if (Text[I] == u'/') Text[I] = u'\\';
    if (Text[I] == u'\\') SawSeparator = true;
    if (Text[I] == u':' && I > 0 && !HasMap && !SawSeparator) {
      HasMap = true;
      Colon = I;
    }
  }
  if (HasMap) {
    const CHAR16* Rest = Text.Get() + Colon + 1;
    if (*Rest == u'\\') {
      Full = static_cast<PoolPtr<CHAR16>&&>(Text);
      return EFI_SUCCESS;
    }
    // "map:file": below that volume's current folder.
    CHAR16 Saved = Text[Colon + 1];
    Text[Colon + 1] = 0;  // "map:"
    PoolPtr<CHAR16> Dir(CurrentDirectory(Text.Get()));
    Text[Colon + 1] = Saved;
    if (!Dir) return EFI_NOT_FOUND;
    Full.Reset(JoinPath(Dir.Get(), StrLen(Dir.Get()), Rest));
    return Full ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR16> Dir(CurrentDirectory(nullptr));
  if (!Dir) return EFI_NOT_FOUND;
  UINTN DirLength = StrLen(Dir.Get());
  if (Text[0] == u'\\') {
    // The root of the current volume: keep "fs0:" of the directory.
    UINTN MapLength = 0;
    while (MapLength < DirLength && Dir[MapLength] != u':') ++MapLength;
    if (MapLength == DirLength) return EFI_NOT_FOUND;
    Full.Reset(JoinPath(Dir.Get(), MapLength + 1, Text.Get() + 1));
  } else {
    Full.Reset(JoinPath(Dir.Get(), DirLength, Text.Get()));
  }
  return Full ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

}  // namespace

EFI_STATUS FilePathText(const EFI_DEVICE_PATH_PROTOCOL* Node, PoolPtr<CHAR16>& Out) {
  UINTN Units = 1;  // the terminator
  for (const EFI_DEVICE_PATH_PROTOCOL* N = Node; !IsDevicePathEndType(N);
       N = NextDevicePathNode(N)) {
    UINTN Length = DevicePathNodeLength(N);
    if (DevicePathType(N) != MEDIA_DEVICE_PATH || DevicePathSubType(N) != MEDIA_FILEPATH_DP ||
        Length < SIZE_OF_FILEPATH_DEVICE_PATH || (Length - SIZE_OF_FILEPATH_DEVICE_PATH) % 2 != 0) {
      return EFI_INVALID_PARAMETER;
    }
    Units += (Length - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16) + 1;
  }
  Units += 1;  // a leading '\'
  PoolPtr<CHAR16> Text(AllocateZeroArray<CHAR16>(Units));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  UINTN At = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* N = Node; !IsDevicePathEndType(N);
       N = NextDevicePathNode(N)) {
    // The node's text is not aligned: read it byte-wise.
    const UINT8* Bytes = reinterpret_cast<const UINT8*>(N) + SIZE_OF_FILEPATH_DEVICE_PATH;
    UINTN Count = (DevicePathNodeLength(N) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
    for (UINTN I = 0; I < Count; ++I) {
      CHAR16 C = CHAR16(Bytes[2 * I] | (Bytes[2 * I + 1] << 8));
      if (C == 0) break;
      if (C == u'\\' && At > 0 && Text[At - 1] == u'\\') continue;
      if (At == 0 && C != u'\\') Text[At++] = u'\\';
      Text[At++] = C;
    }
    if (At > 0 && Text[At - 1] != u'\\') Text[At++] = u'\\';
  }
  if (At > 1 && Text[At - 1] == u'\\') --At;  // no trailing separator
  if (At == 0) Text[At++] = u'\\';
  Text[At] = 0;
  Out = static_cast<PoolPtr<CHAR16>&&>(Text);
  return EFI_SUCCESS;
}

EFI_STATUS CanonicalFilePath(const CHAR16* FilePath, PoolPtr<CHAR16>& Out) {
  // The result is never longer than the path, with a leading '\'.
  UINTN Units;
  if (!CheckedAdd(StrLen(FilePath), 2, &Units)) return EFI_OUT_OF_RESOURCES;
  PoolPtr<CHAR16> Text(AllocateZeroArray<CHAR16>(Units));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  UINTN At = 0;  // Text[0, At) holds "\name\name..." (empty for the root)
  const CHAR16* Part = FilePath;
  while (*Part != 0) {
    while (*Part == u'\\') ++Part;
    UINTN Length = 0;
    while (Part[Length] != 0 && Part[Length] != u'\\') ++Length;
    if (Length == 1 && Part[0] == u'.') {
      // this folder
    } else if (Length == 2 && Part[0] == u'.' && Part[1] == u'.') {
      while (At > 0 && Text[At - 1] != u'\\') --At;
      if (At > 0) --At;
    } else if (Length != 0) {
      Text[At++] = u'\\';
      CopyMem(Text.Get() + At, Part, Length * sizeof(CHAR16));
      At += Length;
    }
    Part += Length;
  }
  if (At == 0) Text[At++] = u'\\';
  Text[At] = 0;
  Out = static_cast<PoolPtr<CHAR16>&&>(Text);
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL* AppendFilePath(const EFI_DEVICE_PATH_PROTOCOL* Base, const CHAR16* Path) {
  UINTN BaseBytes = 0;
  if (Base != nullptr) {
    // Up to the end node; a node shorter than its header is malformed.
    for (const EFI_DEVICE_PATH_PROTOCOL* N = Base; !IsDevicePathEndType(N);
         N = NextDevicePathNode(N)) {
      UINTN Length = DevicePathNodeLength(N);
      if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || !CheckedAdd(BaseBytes, Length, &BaseBytes)) {
        return nullptr;
      }
    }
  }
  UINTN NodeBytes = SIZE_OF_FILEPATH_DEVICE_PATH + StrSize(Path);
  if (NodeBytes > 0xFFFF) return nullptr;
  UINTN Total;
  if (!CheckedAdd(BaseBytes, NodeBytes + sizeof(EFI_DEVICE_PATH_PROTOCOL), &Total)) return nullptr;
  auto* Out = static_cast<UINT8*>(AllocateZeroPool(Total));
  if (Out == nullptr) return nullptr;
  if (BaseBytes != 0) CopyMem(Out, Base, BaseBytes);
  auto* Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Out + BaseBytes);
  Node->Type = MEDIA_DEVICE_PATH;
  Node->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(Node, NodeBytes);
  CopyMem(Out + BaseBytes + SIZE_OF_FILEPATH_DEVICE_PATH, Path, StrSize(Path));
  SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Out + BaseBytes + NodeBytes));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Out);
}

UINTN EncodeUtf8(CHAR16 High, CHAR16 Low, UINT8 Out[4]) {
  UINT32 Code = High;
  if (Low != 0) {
    Code = 0x10000 + ((UINT32(High) - 0xD800) << 10) + (UINT32(Low) - 0xDC00);
  } else if (High >= 0xD800 && High <= 0xDFFF) {
    Out[0] = '?';
    return 1;
  }
  if (Code < 0x80) {
    Out[0] = UINT8(Code);
    return 1;
  }
  if (Code < 0x800) {
    Out[0] = UINT8(0xC0 | (Code >> 6));
    Out[1] = UINT8(0x80 | (Code & 0x3F));
    return 2;
  }
  if (Code < 0x10000) {
    Out[0] = UINT8(0xE0 | (Code >> 12));
    Out[1] = UINT8(0x80 | ((Code >> 6) & 0x3F));
    Out[2] = UINT8(0x80 | (Code & 0x3F));
    return 3;
  }
  Out[0] = UINT8(0xF0 | (Code >> 18));
  Out[1] = UINT8(0x80 | ((Code >> 12) & 0x3F));
  Out[2] = UINT8(0x80 | ((Code >> 6) & 0x3F));
  Out[3] = UINT8(0x80 | (Code & 0x3F));
  return 4;
}

CHAR16* WidenUtf8(const char* Text) {
  // A UTF-8 text never has more UTF-16 units than bytes.
  UINTN Bytes = AsciiStrLen(Text);
  UINTN Count;
  if (!CheckedAdd(Bytes, 1, &Count)) return nullptr;
  CHAR16* Out = AllocateZeroArray<CHAR16>(Count);
  if (Out == nullptr) return nullptr;
  UINTN At = 0;
  Utf8Decoder Decoder;
  auto Emit = [&](CHAR16 C) { Out[At++] = C; };
  for (UINTN I = 0; I < Bytes; ++I) Decoder.Put(UINT8(Text[I]), Emit);
  Decoder.Flush(Emit);
  Out[At] = 0;
  return Out;
}

EFI_STATUS GetShellVariable(const CHAR16* Name, PoolPtr<CHAR16>& Value) {
  Value.Reset();
  if (Name == nullptr) return EFI_NOT_FOUND;
  const CHAR16* Found = nullptr;
  if (EFI_SHELL_ENVIRONMENT2* Env = Environment(false)) {
    PoolPtr<CHAR16> Copy(StrDup(Name));
    if (!Copy) return EFI_OUT_OF_RESOURCES;
    Found = Env->GetEnv(Copy.Get());
  } else if (EFI_SHELL_PROTOCOL* Shell = UefiShell()) {
    Found = Shell->GetEnv(Name);
  }
  if (Found == nullptr) return EFI_NOT_FOUND;
  Value.Reset(StrDup(Found));
  return Value ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS ResolvePath(const CHAR16* Path, ResolvedPath* Out) {
  if (Path == nullptr || Path[0] == 0 || Out == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SHELL_ENVIRONMENT2* Env = Environment(true);
  EFI_SHELL_PROTOCOL* Shell = UefiShell();
  if (Environment(false) == nullptr && Shell == nullptr) return EFI_UNSUPPORTED;
  PoolPtr<CHAR16> Full;
  EFI_STATUS Status = FullName(Path, Full);
  if (EFI_ERROR(Status)) return Status;

  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> DevicePath;
  if (Env != nullptr) DevicePath.Reset(Env->NameToPath(Full.Get()));
  if (!DevicePath && Shell != nullptr)
    DevicePath.Reset(Shell->GetDevicePathFromFilePath(Full.Get()));
  if (!DevicePath) return EFI_NOT_FOUND;

  EFI_DEVICE_PATH_PROTOCOL* Rest = DevicePath.Get();
  EFI_HANDLE Volume = nullptr;
  Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Rest, &Volume);
  if (EFI_ERROR(Status)) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> FilePath;
  Status = FilePathText(Rest, FilePath);
  if (EFI_ERROR(Status)) return Status;
  Out->Volume = Volume;
  Out->FilePath = static_cast<PoolPtr<CHAR16>&&>(FilePath);
  Out->DevicePath = static_cast<PoolPtr<EFI_DEVICE_PATH_PROTOCOL>&&>(DevicePath);
  return EFI_SUCCESS;
}

}  // namespace toolkit::internal
