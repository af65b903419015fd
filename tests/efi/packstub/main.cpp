// packstub: a test-only driver for real firmware that plays the platform's
// compression service OVMF does not have. It publishes COMPRESSION_PROTOCOL
// (include/compression.h) with the formats of the simulated service
// (sim/devices/compression.h), made by libdeflate:
//   Compress, Decompress          zlib streams (the whole input one stream)
//   GZipCompress, GZipDecompress  gzip members (GunzipBuffer: one or more)
//   ZipCompress                   the archive of the one file In, under its
//                                 own name, deflated
//   ZipDecompress                 each file of the archive (stored or
//                                 deflated, CRC-32 checked) into the open
//                                 folder Out: folders inside the archive are
//                                 created, an existing file is replaced
// An archive entry whose name leaves the folder (an absolute name, a drive,
// "..") or whose data is damaged makes the whole archive
// EFI_COMPROMISED_DATA before anything is written. The stand-in keeps to
// ASCII names (another character: EFI_UNSUPPORTED) and to archives below
// 4 GiB (no zip64). No output grows beyond 256 MiB (EFI_OUT_OF_RESOURCES).
// Each call prints what it did, sizes in hexadecimal as packprobe prints
// them: "packstub: GZipCompress 0x222 -> 0x141 bytes - Success".
#include <libdeflate.h>

#include "compression.h"
#include "support/efi_lib.h"
#include "support/file_info.h"
#include "support/gunzip.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "tests/efi/standin/files.h"

namespace {

constexpr UINTN kMaxOutput = UINTN(256) << 20;
constexpr int kLevel = 6;

constinit COMPRESSION_PROTOCOL gService = {};

// ---- libdeflate ---------------------------------------------------------

void* DeflateAllocate(size_t Size) {
  return AllocatePool(Size);
}
void DeflateFree(void* Block) {
  FreePool(Block);
}

// The pool's allocator is installed on every use: it is a global setting of
// libdeflate, allowed only while no (de)compressor exists, which holds since
// each member (and GunzipBuffer) frees its own before returning.
using Compressor = Owned<libdeflate_compressor, &libdeflate_free_compressor>;
using Decompressor = Owned<libdeflate_decompressor, &libdeflate_free_decompressor>;

enum class Format { Raw, Zlib, Gzip };

// In compressed as one Format stream into a new pool block.
EFI_STATUS Pack(Format F, const UINT8* In, UINTN InSize, PoolPtr<UINT8>& Out, UINTN* OutSize) {
  libdeflate_set_memory_allocator(DeflateAllocate, DeflateFree);
  Compressor Packer(libdeflate_alloc_compressor(kLevel));
  if (!Packer) return EFI_OUT_OF_RESOURCES;
  static constexpr UINT8 kNothing = 0;
  if (In == nullptr) In = &kNothing;
  size_t Bound = F == Format::Raw    ? libdeflate_deflate_compress_bound(Packer.Get(), InSize)
                 : F == Format::Zlib ? libdeflate_zlib_compress_bound(Packer.Get(), InSize)
                                     : libdeflate_gzip_compress_bound(Packer.Get(), InSize);
  Out.Reset(static_cast<UINT8*>(AllocatePool(Bound)));
  if (!Out) return EFI_OUT_OF_RESOURCES;
  size_t Made =
      F == Format::Raw    ? libdeflate_deflate_compress(Packer.Get(), In, InSize, Out.Get(), Bound)
      : F == Format::Zlib ? libdeflate_zlib_compress(Packer.Get(), In, InSize, Out.Get(), Bound)
                          : libdeflate_gzip_compress(Packer.Get(), In, InSize, Out.Get(), Bound);
  if (Made == 0) return EFI_OUT_OF_RESOURCES;  // never within the bound
  *OutSize = Made;
  return EFI_SUCCESS;
}

// A zlib stream that fills the whole input, into a new pool block grown by
// doubling up to kMaxOutput.
EFI_STATUS InflateZlib(const UINT8* In, UINTN InSize, PoolPtr<UINT8>& Out, UINTN* OutSize) {
  libdeflate_set_memory_allocator(DeflateAllocate, DeflateFree);
  Decompressor Inflater(libdeflate_alloc_decompressor());
  if (!Inflater) return EFI_OUT_OF_RESOURCES;
  if (In == nullptr) return EFI_COMPROMISED_DATA;
  UINTN Capacity = 256;
  while (Capacity / 4 < InSize && Capacity < kMaxOutput) Capacity *= 2;
  for (;;) {
    Out.Reset(static_cast<UINT8*>(AllocatePool(Capacity)));
    if (!Out) return EFI_OUT_OF_RESOURCES;
    size_t Used = 0;
    size_t Made = 0;
    libdeflate_result Result = libdeflate_zlib_decompress_ex(Inflater.Get(), In, InSize, Out.Get(),
                                                             Capacity, &Used, &Made);
    if (Result == LIBDEFLATE_SUCCESS && Used == InSize) {
      *OutSize = Made;
      return EFI_SUCCESS;
    }
    if (Result != LIBDEFLATE_INSUFFICIENT_SPACE) return EFI_COMPROMISED_DATA;
    if (Capacity >= kMaxOutput) return EFI_OUT_OF_RESOURCES;
    Capacity = Capacity * 2 < kMaxOutput ? Capacity * 2 : kMaxOutput;
  }
}

// ---- The buffer members -------------------------------------------------

enum class Member { Compress, Decompress, GZipCompress, GZipDecompress };

const CHAR16* NameOf(Member M) {
  switch (M) {
    case Member::Compress:
      return u"Compress";
    case Member::Decompress:
      return u"Decompress";
    case Member::GZipCompress:
      return u"GZipCompress";
    case Member::GZipDecompress:
      return u"GZipDecompress";
  }
  return u"?";
}

EFI_STATUS Buffer(Member M, COMPRESSION_PROTOCOL* This, VOID* In, UINTN InSize, VOID** Out,
                  UINTN* OutSize) {
  if (This != &gService || Out == nullptr || OutSize == nullptr || (In == nullptr && InSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8* Bytes = static_cast<const UINT8*>(In);
  PoolPtr<UINT8> Result;
  UINTN Size = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  switch (M) {
    case Member::Compress:
      Status = Pack(Format::Zlib, Bytes, InSize, Result, &Size);
      break;
    case Member::GZipCompress:
      Status = Pack(Format::Gzip, Bytes, InSize, Result, &Size);
      break;
    case Member::Decompress:
      Status = InflateZlib(Bytes, InSize, Result, &Size);
      break;
    case Member::GZipDecompress: {
      VOID* Block = nullptr;
      Status = Bytes == nullptr ? EFI_COMPROMISED_DATA
                                : GunzipBuffer(Bytes, InSize, kMaxOutput, &Block, &Size);
      Result.Reset(static_cast<UINT8*>(Block));
      if (Status == EFI_BAD_BUFFER_SIZE) Status = EFI_OUT_OF_RESOURCES;
      break;
    }
  }
  Print(u"packstub: %s 0x%lx -> 0x%lx bytes - %r\n", NameOf(M), UINT64(InSize),
        UINT64(EFI_ERROR(Status) ? 0 : Size), Status);
  if (EFI_ERROR(Status)) return Status;
  *Out = Result.Release();
  *OutSize = Size;
  return EFI_SUCCESS;
}

template <Member M>
EFI_STATUS EFIAPI BufferMember(COMPRESSION_PROTOCOL* This, VOID* In, UINTN InSize, VOID** Out,
                               UINTN* OutSize) {
  return Buffer(M, This, In, InSize, Out, OutSize);
}

// ---- Zip archives ---------------------------------------------------------

constexpr UINT32 kLocalSignature = 0x04034B50;
constexpr UINT32 kCentralSignature = 0x02014B50;
constexpr UINT32 kEndSignature = 0x06054B50;
constexpr UINTN kLocalSize = 30;
constexpr UINTN kCentralSize = 46;
constexpr UINTN kEndSize = 22;
constexpr UINT16 kVersion = 20;  // 2.0: deflate and folders
constexpr UINT16 kStored = 0;
constexpr UINT16 kDeflated = 8;
constexpr UINT16 kFlagEncrypted = 1;

UINT16 Get16(const UINT8* At) {
  return UINT16(At[0] | (At[1] << 8));
}
UINT32 Get32(const UINT8* At) {
  return UINT32(At[0]) | (UINT32(At[1]) << 8) | (UINT32(At[2]) << 16) | (UINT32(At[3]) << 24);
}
UINT8* Put16(UINT8* At, UINT16 Value) {
  At[0] = UINT8(Value);
  At[1] = UINT8(Value >> 8);
  return At + 2;
}
UINT8* Put32(UINT8* At, UINT32 Value) {
  return Put16(Put16(At, UINT16(Value)), UINT16(Value >> 16));
}

// The firmware clock as MS-DOS time and date (1980-01-01 00:00 without one).
void DosTime(UINT16* Time, UINT16* Date) {
  EFI_TIME Now = {};
  *Time = 0;
  *Date = (1 << 5) | 1;
  if (EFI_ERROR(gRT->GetTime(&Now, nullptr)) || Now.Year < 1980 || Now.Year > 2107) return;
  *Time = UINT16((Now.Hour << 11) | (Now.Minute << 5) | (Now.Second / 2));
  *Date = UINT16(((Now.Year - 1980) << 9) | (Now.Month << 5) | Now.Day);
}

// The last part of a file's name as ASCII; EFI_UNSUPPORTED for another
// character or a name without one.
EFI_STATUS EntryName(EFI_FILE_PROTOCOL* File, CHAR8** Name, UINT16* Length) {
  PoolPtr<EFI_FILE_INFO> Info;
  EFI_STATUS Status = ReadFileInfo(File, Info);
  if (EFI_ERROR(Status)) return Status;
  const CHAR16* Own = Info->FileName;
  for (const CHAR16* C = Own; *C != 0; ++C) {
    if (*C == u'\\' || *C == u'/') Own = C + 1;
  }
  UINTN Size = StrLen(Own);
  if (Size == 0 || Size > 0xFFFF) return EFI_UNSUPPORTED;
  PoolPtr<CHAR8> Narrow(static_cast<CHAR8*>(AllocatePool(Size)));
  if (!Narrow) return EFI_OUT_OF_RESOURCES;
  for (UINTN I = 0; I < Size; ++I) {
    if (Own[I] < 0x20 || Own[I] > 0x7E) return EFI_UNSUPPORTED;
    Narrow[I] = CHAR8(Own[I]);
  }
  *Name = Narrow.Release();
  *Length = UINT16(Size);
  return EFI_SUCCESS;
}

// The archive of the one file In (name, data): a local header, the deflated
// data, the central directory entry and its end record.
EFI_STATUS BuildArchive(const CHAR8* Name, UINT16 NameLength, const UINT8* Data, UINTN Size,
                        PoolPtr<UINT8>& Archive, UINTN* ArchiveSize) {
  if (Size > 0xFFFFFFFF) return EFI_UNSUPPORTED;
  PoolPtr<UINT8> Packed;
  UINTN PackedSize = 0;
  EFI_STATUS Status = Pack(Format::Raw, Data, Size, Packed, &PackedSize);
  if (EFI_ERROR(Status)) return Status;
  UINTN Total = 0;
  if (PackedSize > 0xFFFFFFFF ||
      !CheckedAdd(kLocalSize + kCentralSize + kEndSize + 2 * UINTN(NameLength), PackedSize,
                  &Total) ||
      Total > 0xFFFFFFFF) {
    return EFI_UNSUPPORTED;
  }
  Archive.Reset(static_cast<UINT8*>(AllocatePool(Total)));
  if (!Archive) return EFI_OUT_OF_RESOURCES;
  UINT16 Time = 0;
  UINT16 Date = 0;
  DosTime(&Time, &Date);
  const UINT32 Crc = libdeflate_crc32(0, Data != nullptr ? Data : Packed.Get(), Size);
  // The fields local header and central entry share, from "version needed".
  auto Common = [&](UINT8* At) {
    At = Put16(At, kVersion);
    At = Put16(At, 0);  // flags
    At = Put16(At, kDeflated);
    At = Put16(At, Time);
    At = Put16(At, Date);
    At = Put32(At, Crc);
    At = Put32(At, UINT32(PackedSize));
    At = Put32(At, UINT32(Size));
    return Put16(At, NameLength);
  };
  UINT8* At = Put32(Archive.Get(), kLocalSignature);
  At = Put16(Common(At), 0);  // extra field
  CopyMem(At, Name, NameLength);
  At += NameLength;
  CopyMem(At, Packed.Get(), PackedSize);
  At += PackedSize;
  const UINT32 Central = UINT32(At - Archive.Get());
  At = Put32(At, kCentralSignature);
  At = Put16(At, kVersion);  // made by: MS-DOS, 2.0
  At = Common(At);
  At = Put16(At, 0);  // extra field
  At = Put16(At, 0);  // comment
  At = Put16(At, 0);  // disk
  At = Put16(At, 0);  // internal attributes
  At = Put32(At, 0);  // external attributes
  At = Put32(At, 0);  // the local header's offset
  CopyMem(At, Name, NameLength);
  At += NameLength;
  const UINT32 CentralSize = UINT32(At - Archive.Get()) - Central;
  At = Put32(At, kEndSignature);
  At = Put16(At, 0);  // this disk
  At = Put16(At, 0);  // the directory's disk
  At = Put16(At, 1);  // entries here
  At = Put16(At, 1);  // entries in all
  At = Put32(At, CentralSize);
  At = Put32(At, Central);
  Put16(At, 0);  // comment
  *ArchiveSize = Total;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ZipCompress(COMPRESSION_PROTOCOL* This, EFI_FILE_PROTOCOL* In,
                              EFI_FILE_PROTOCOL* Out) {
  if (This != &gService || In == nullptr || Out == nullptr) return EFI_INVALID_PARAMETER;
  UINT8* Data = nullptr;
  UINTN Size = 0;
  CHAR8* Name = nullptr;
  UINT16 NameLength = 0;
  PoolPtr<UINT8> Archive;
  UINTN ArchiveSize = 0;
  EFI_STATUS Status = standin::ReadOpenFile(In, &Data, &Size);
  PoolPtr<UINT8> DataOwner(Data);
  if (!EFI_ERROR(Status)) Status = EntryName(In, &Name, &NameLength);
  PoolPtr<CHAR8> NameOwner(Name);
  if (!EFI_ERROR(Status))
    Status = BuildArchive(Name, NameLength, Data, Size, Archive, &ArchiveSize);
  if (!EFI_ERROR(Status)) Status = standin::WriteOpenFile(Out, Archive.Get(), ArchiveSize);
  Print(u"packstub: ZipCompress 0x%lx -> 0x%lx bytes - %r\n", UINT64(Size),
        UINT64(EFI_ERROR(Status) ? 0 : ArchiveSize), Status);
  return Status;
}

// One file or folder of an archive, checked and unpacked.
struct Entry {
  CHAR16* Path;  // inside the output folder, '\\'-separated
  bool Folder;
  UINT8* Data;  // the unpacked bytes (NULL when empty)
  UINTN Size;
};

class Entries {
 public:
  Entries() = default;
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  ~Entries() {
    for (UINTN I = 0; I < Count_; ++I) {
      FreePool(List_[I].Path);
      FreePool(List_[I].Data);
    }
  }
  bool Reserve(UINTN Count) {
    List_.Reset(AllocateZeroArray<Entry>(Count != 0 ? Count : 1));
    return static_cast<bool>(List_);
  }
  // The next entry; the list owns what is stored in it.
  Entry& Add() { return List_[Count_++]; }
  UINTN Count() const { return Count_; }
  const Entry& operator[](UINTN I) const { return List_[I]; }

 private:
  PoolPtr<Entry> List_;
  UINTN Count_ = 0;
};

// An entry's name as a path inside the output folder: '/' and '\\' separate
// parts, empty parts are dropped. EFI_COMPROMISED_DATA for a name that would
// leave the folder or holds a control character; EFI_UNSUPPORTED for a
// character beyond ASCII.
EFI_STATUS EntryPath(const UINT8* Name, UINT16 Length, CHAR16** Path, bool* Folder) {
  if (Length == 0 || Name[0] == '/' || Name[0] == '\\') return EFI_COMPROMISED_DATA;
  PoolPtr<CHAR16> Wide(AllocateZeroArray<CHAR16>(UINTN(Length) + 1));
  if (!Wide) return EFI_OUT_OF_RESOURCES;
  UINTN Used = 0;
  UINTN PartStart = 0;
  for (UINTN I = 0; I <= Length; ++I) {
    UINT8 C = I < Length ? Name[I] : '/';
    if (C == '/' || C == '\\') {
      UINTN PartLength = Used - PartStart;
      if (PartLength == 2 && Wide[PartStart] == u'.' && Wide[PartStart + 1] == u'.') {
        return EFI_COMPROMISED_DATA;
      }
      if (PartLength != 0 && I < Length) Wide[Used++] = u'\\';
      PartStart = Used;
      continue;
    }
    if (C < 0x20 || C == ':') return EFI_COMPROMISED_DATA;
    if (C > 0x7E) return EFI_UNSUPPORTED;
    Wide[Used++] = CHAR16(C);
  }
  while (Used != 0 && Wide[Used - 1] == u'\\') --Used;
  if (Used == 0) return EFI_COMPROMISED_DATA;
  Wide[Used] = 0;
  *Folder = Name[Length - 1] == '/' || Name[Length - 1] == '\\';
  *Path = Wide.Release();
  return EFI_SUCCESS;
}

// The data of the central directory entry at Record, checked and unpacked
// into E (its path already set). EFI_COMPROMISED_DATA for anything that does
// not add up.
EFI_STATUS Unpack(const UINT8* Archive, UINTN Size, const UINT8* Record, UINTN* Total, Entry& E) {
  const UINT16 Flags = Get16(Record + 8);
  const UINT16 Method = Get16(Record + 10);
  const UINT32 Crc = Get32(Record + 16);
  const UINT32 Packed = Get32(Record + 20);
  const UINT32 Unpacked = Get32(Record + 24);
  const UINT32 Local = Get32(Record + 42);
  if ((Flags & kFlagEncrypted) != 0 || (Method != kStored && Method != kDeflated)) {
    return EFI_COMPROMISED_DATA;
  }
  if (UINTN(Local) > Size || Size - Local < kLocalSize ||
      Get32(Archive + Local) != kLocalSignature) {
    return EFI_COMPROMISED_DATA;
  }
  const UINTN DataAt =
      UINTN(Local) + kLocalSize + Get16(Archive + Local + 26) + Get16(Archive + Local + 28);
  if (DataAt > Size || Size - DataAt < Packed) return EFI_COMPROMISED_DATA;
  if (!CheckedAdd(*Total, UINTN(Unpacked), Total) || *Total > kMaxOutput) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (E.Folder) return Unpacked == 0 ? EFI_SUCCESS : EFI_COMPROMISED_DATA;
  if (Method == kStored && Packed != Unpacked) return EFI_COMPROMISED_DATA;
  if (Unpacked == 0) return Crc == 0 ? EFI_SUCCESS : EFI_COMPROMISED_DATA;
  E.Data = static_cast<UINT8*>(AllocatePool(Unpacked));
  if (E.Data == nullptr) return EFI_OUT_OF_RESOURCES;
  E.Size = Unpacked;
  if (Method == kStored) {
    CopyMem(E.Data, Archive + DataAt, Unpacked);
  } else {
    libdeflate_set_memory_allocator(DeflateAllocate, DeflateFree);
    Decompressor Inflater(libdeflate_alloc_decompressor());
    if (!Inflater) return EFI_OUT_OF_RESOURCES;
    if (libdeflate_deflate_decompress(Inflater.Get(), Archive + DataAt, Packed, E.Data, Unpacked,
                                      nullptr) != LIBDEFLATE_SUCCESS) {
      return EFI_COMPROMISED_DATA;
    }
  }
  return libdeflate_crc32(0, E.Data, Unpacked) == Crc ? EFI_SUCCESS : EFI_COMPROMISED_DATA;
}

// Every entry of the archive, checked and unpacked into List.
EFI_STATUS ReadArchive(const UINT8* Archive, UINTN Size, Entries& List) {
  if (Size < kEndSize) return EFI_COMPROMISED_DATA;
  // The end record: the last one whose comment reaches the archive's end.
  UINTN End = Size - kEndSize;
  for (;;) {
    if (Get32(Archive + End) == kEndSignature &&
        End + kEndSize + Get16(Archive + End + 20) == Size) {
      break;
    }
    if (End == 0 || Size - End > kEndSize + 0xFFFF) return EFI_COMPROMISED_DATA;
    --End;
  }
  const UINT16 Count = Get16(Archive + End + 10);
  const UINT32 DirectorySize = Get32(Archive + End + 12);
  const UINT32 Directory = Get32(Archive + End + 16);
  if (Get16(Archive + End + 4) != 0 || Get16(Archive + End + 6) != 0 ||
      Get16(Archive + End + 8) != Count || UINTN(Directory) > End ||
      End - Directory < DirectorySize) {
    return EFI_COMPROMISED_DATA;
  }
  if (!List.Reserve(Count)) return EFI_OUT_OF_RESOURCES;
  const UINT8* Record = Archive + Directory;
  const UINT8* Limit = Record + DirectorySize;
  UINTN Total = 0;
  for (UINT16 I = 0; I < Count; ++I) {
    if (UINTN(Limit - Record) < kCentralSize || Get32(Record) != kCentralSignature) {
      return EFI_COMPROMISED_DATA;
    }
    const UINT16 NameLength = Get16(Record + 28);
    const UINTN RecordSize =
        kCentralSize + NameLength + Get16(Record + 30) + UINTN(Get16(Record + 32));
    if (UINTN(Limit - Record) < RecordSize) return EFI_COMPROMISED_DATA;
    Entry& E = List.Add();
    EFI_STATUS Status = EntryPath(Record + kCentralSize, NameLength, &E.Path, &E.Folder);
    if (EFI_ERROR(Status)) return Status;
    Status = Unpack(Archive, Size, Record, &Total, E);
    if (EFI_ERROR(Status)) return Status;
    Record += RecordSize;
  }
  return EFI_SUCCESS;
}

// Writes E inside Folder: the folders on the way are made, an existing file
// is replaced.
EFI_STATUS WriteEntry(EFI_FILE_PROTOCOL* Folder, const Entry& E) {
  for (CHAR16* At = E.Path; *At != 0; ++At) {
    if (*At != u'\\') continue;
    *At = 0;
    EFI_STATUS Status = standin::MakeFolderOn(Folder, E.Path);
    *At = u'\\';
    if (EFI_ERROR(Status)) return Status;
  }
  if (E.Folder) return standin::MakeFolderOn(Folder, E.Path);
  return standin::WriteFileOn(Folder, E.Path, E.Data, E.Size);
}

EFI_STATUS EFIAPI ZipDecompress(COMPRESSION_PROTOCOL* This, EFI_FILE_PROTOCOL* In,
                                EFI_FILE_PROTOCOL* Out) {
  if (This != &gService || In == nullptr || Out == nullptr) return EFI_INVALID_PARAMETER;
  UINT8* Archive = nullptr;
  UINTN Size = 0;
  Entries List;
  EFI_STATUS Status = standin::ReadOpenFile(In, &Archive, &Size);
  PoolPtr<UINT8> ArchiveOwner(Archive);
  if (!EFI_ERROR(Status)) Status = ReadArchive(Archive, Size, List);
  for (UINTN I = 0; I < List.Count() && !EFI_ERROR(Status); ++I) {
    Status = WriteEntry(Out, List[I]);
  }
  Print(u"packstub: ZipDecompress 0x%lx bytes, %lu entries - %r\n", UINT64(Size),
        UINT64(List.Count()), Status);
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI packstubMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  gService.Revision = 1;
  gService.Compress = BufferMember<Member::Compress>;
  gService.Decompress = BufferMember<Member::Decompress>;
  gService.GZipCompress = BufferMember<Member::GZipCompress>;
  gService.GZipDecompress = BufferMember<Member::GZipDecompress>;
  gService.ZipCompress = ZipCompress;
  gService.ZipDecompress = ZipDecompress;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gCompressionProtocolGuid,
                                                             &gService, nullptr);
  Print(u"packstub: COMPRESSION_PROTOCOL - %r\n", Status);
  return Status;
}
