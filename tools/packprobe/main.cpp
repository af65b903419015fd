// packprobe: runs one file through the compression service and prints the
// sizes (docs/servicetools.md).
//
//   packprobe -c|-d|-gc|-gd|-zc|-zd INFILE OUTFILE
//   packprobe -?
//
// The second and third characters of the option choose the member. The
// result is written under a name of its own and takes the output's place
// only once it is whole: a failing member or write leaves an older output
// as it was. "-zd" writes the archive's files into the folder OUTFILE
// (made when missing) the same way. An output that is the input is
// refused, and so is an archive holding a file whose place in the output
// folder is the input.
#include "compression.h"
#include "support/efi_lib.h"
#include "support/file_info.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/startup.h"
#include "support/toolkit/stdio.h"
#include "tools/common/shellapp.h"
#include "tools/packprobe/identity.h"
#include "tools/packprobe/output.h"

namespace packprobe {

namespace {

enum class Member {
  None,
  Compress,
  Decompress,
  GZipCompress,
  GZipDecompress,
  ZipCompress,
  ZipDecompress
};

Member MemberOf(const CHAR16* Option) {
  CHAR16 First = Option[0] != 0 ? Option[1] : 0;
  CHAR16 Second = First != 0 ? Option[2] : 0;
  if (First == u'c') return Member::Compress;
  if (First == u'd') return Member::Decompress;
  if (First == u'g' && Second == u'c') return Member::GZipCompress;
  if (First == u'g' && Second == u'd') return Member::GZipDecompress;
  if (First == u'z' && Second == u'c') return Member::ZipCompress;
  if (First == u'z' && Second == u'd') return Member::ZipDecompress;
  return Member::None;
}

VOID PrintHelp() {
  Print(u"packprobe.\n\n");
  Print(u"packprobe -?                     = Print this help\n");
  Print(u"packprobe -d  <infile> <outfile> = Decompress\n");
  Print(u"packprobe -c  <infile> <outfile> = Compress\n");
  Print(u"packprobe -gd <infile> <outfile> = GZip Decompress\n");
  Print(u"packprobe -gc <infile> <outfile> = GZip Compress\n");
  Print(u"packprobe -zd <infile> <outfile> = Zip Decompress\n");
  Print(u"packprobe -zc <infile> <outfile> = Zip Compress\n");
}

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Whether the service's table has the member M calls.
bool HasMember(const COMPRESSION_PROTOCOL* P, Member M) {
  switch (M) {
    case Member::Compress:
      return P->Compress != nullptr;
    case Member::Decompress:
      return P->Decompress != nullptr;
    case Member::GZipCompress:
      return P->GZipCompress != nullptr;
    case Member::GZipDecompress:
      return P->GZipDecompress != nullptr;
    case Member::ZipCompress:
      return P->ZipCompress != nullptr;
    case Member::ZipDecompress:
      return P->ZipDecompress != nullptr;
    case Member::None:
      break;
  }
  return true;
}

EFI_STATUS FileSize(EFI_FILE_PROTOCOL* File, UINT64* Size) {
  PoolPtr<EFI_FILE_INFO> Info;
  EFI_STATUS Status = ReadFileInfo(File, Info);
  if (EFI_ERROR(Status)) return Status;
  *Size = Info->FileSize;
  return EFI_SUCCESS;
}

const CHAR16* ActionLine(Member M) {
  switch (M) {
    case Member::Compress:
      return u"Compressing %s => %s\n";
    case Member::Decompress:
      return u"Decompressing %s => %s\n";
    case Member::GZipCompress:
      return u"GZCompressing %s => %s\n";
    case Member::GZipDecompress:
      return u"GZDecompressing %s => %s\n";
    case Member::ZipCompress:
      return u"ZipCompressing %s => %s\n";
    case Member::ZipDecompress:
      return u"ZipDecompressing %s => %s\n";
    case Member::None:
      break;
  }
  return nullptr;
}

COMPRESSION_BUFFER BufferMember(COMPRESSION_PROTOCOL* P, Member M) {
  switch (M) {
    case Member::Compress:
      return P->Compress;
    case Member::Decompress:
      return P->Decompress;
    case Member::GZipCompress:
      return P->GZipCompress;
    case Member::GZipDecompress:
      return P->GZipDecompress;
    default:
      return nullptr;
  }
}

// Writes Size bytes of Data whole (a volume may take a part per call).
EFI_STATUS WriteAll(EFI_FILE_PROTOCOL* File, const UINT8* Data, UINTN Size) {
  UINTN Done = 0;
  while (Done < Size) {
    UINTN Piece = Size - Done;
    EFI_STATUS Status = File->Write(File, &Piece, const_cast<UINT8*>(Data) + Done);
    if (EFI_ERROR(Status)) return Status;
    if (Piece == 0) return EFI_DEVICE_ERROR;
    Done += Piece;
  }
  return File->Flush(File);
}

EFI_STATUS Failed(EFI_STATUS Status) {
  Print(u"Compression service failed - %r\n", Status);
  return Status;
}

// The result in place of the output, or the failure printed. A warning:
// the result is in place, the older output left under another name.
EFI_STATUS Replace(EFI_FILE_PROTOCOL* Parent, const CHAR16* Name, FileHandle& Old, Pending& New,
                   const CHAR16* NewName, const CHAR16* OutName) {
  PoolPtr<CHAR16> Leftover;
  EFI_STATUS Status = PutInPlace(Parent, Name, Old, New.Get(), NewName, Leftover);
  if (!EFI_ERROR(Status)) New.Keep();
  if (EFI_ERROR(Status)) Print(u"Cannot replace output file %s - %r\n", OutName, Status);
  if (Leftover) Print(u"The older output is left as %s\n", Leftover.Get());
  return Status;
}

// The buffer members and "-zc": the result goes to a new file beside the
// output and takes the output's place once it is whole.
EFI_STATUS Produce(COMPRESSION_PROTOCOL* P, Member M, FileHandle& In, const CHAR16* InName,
                   const CHAR16* OutName) {
  FileHandle Parent;
  PoolPtr<CHAR16> Name;
  FileHandle Old;
  Pending New;
  EFI_STATUS Status = toolkit::OpenEfiParent(OutName, kReadWrite, Parent.Receive(), Name.Receive());
  if (!EFI_ERROR(Status)) Status = OpenExisting(Parent.Get(), Name.Get(), FALSE, Old);
  if (!EFI_ERROR(Status)) Status = New.Create(Parent.Get(), Name.Get(), FALSE);
  if (EFI_ERROR(Status)) {
    Print(u"Cannot open output file %s!", OutName);
    return EFI_NOT_FOUND;
  }

  PoolPtr<UINT8> Input;
  UINTN InputSize = 0;
  if (M != Member::ZipCompress) {
    UINT64 Size = 0;
    Status = FileSize(In.Get(), &Size);
    if (EFI_ERROR(Status)) return Status;
    if (Size > MAX_UINTN - 1) return EFI_OUT_OF_RESOURCES;
    InputSize = UINTN(Size);
    Input.Reset(static_cast<UINT8*>(AllocatePool(InputSize != 0 ? InputSize : 1)));
    if (!Input) return EFI_OUT_OF_RESOURCES;
    Print(u"Input file size is %x\n", UINT32(InputSize));
    UINTN Read = InputSize;
    Status = In->Read(In.Get(), &Read, Input.Get());
    if (EFI_ERROR(Status)) return Status;
    Print(u"Read %x bytes\n", UINT32(Read));
    InputSize = Read;
  }

  VOID* Output = nullptr;
  UINTN OutputSize = 0;
  if (const CHAR16* Line = ActionLine(M)) {
    Print(Line, InName, OutName);
    if (M == Member::ZipCompress) {
      Status = P->ZipCompress(P, In.Get(), New.Get());
    } else {
      Status = BufferMember(P, M)(P, Input.Get(), InputSize, &Output, &OutputSize);
    }
  }
  Owned<VOID> OutputOwner(Output);
  if (EFI_ERROR(Status)) return Failed(Status);
  if (M != Member::ZipCompress) {
    if (!OutputOwner) OutputSize = 0;
    Print(u"Output size is %x\n", UINT32(OutputSize));
    Status = WriteAll(New.Get(), static_cast<const UINT8*>(OutputOwner.Get()), OutputSize);
    if (EFI_ERROR(Status)) {
      Print(u"Cannot write output file %s - %r\n", OutName, Status);
      return Status;
    }
    Print(u"Wrote %x bytes\n", UINT32(OutputSize));
  }
  return Replace(Parent.Get(), Name.Get(), Old, New, Name.Get(), OutName);
}

// "-zd": the archive's files go to a new folder inside the output folder
// (made when there is none) and are moved into it once all are written; a
// failure removes what was written, and a folder the run made.
EFI_STATUS Extract(COMPRESSION_PROTOCOL* P, FileHandle& In, const CHAR16* InName,
                   const CHAR16* OutName) {
  FileHandle Out;
  bool Made = false;
  EFI_STATUS Status = toolkit::OpenEfiFile(OutName, kReadWrite, 0, Out.Receive());
  if (Status == EFI_NOT_FOUND) {
    Status = toolkit::OpenEfiFile(OutName, kReadWrite | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY,
                                  Out.Receive());
    Made = !EFI_ERROR(Status);
  }
  {
    // The new folder goes when this scope ends, emptied or not.
    Pending Unpacked;
    // (A file by the output's name holds no folder: this fails too.)
    if (!EFI_ERROR(Status)) Status = Unpacked.Create(Out.Get(), u"packprobe", TRUE);
    if (EFI_ERROR(Status)) {
      Print(u"Cannot open output file %s!", OutName);
      Status = EFI_NOT_FOUND;
    } else {
      Print(ActionLine(Member::ZipDecompress), InName, OutName);
      Status = P->ZipDecompress(P, In.Get(), Unpacked.Get());
      if (EFI_ERROR(Status)) {
        Failed(Status);
      } else {
        PoolPtr<CHAR16> Leftover;
        // The archive may hold a file whose place is the input's.
        const Untouched Kept = {InName, In.Get(), OutName};
        Status = MoveContents(Unpacked.Get(), Out.Get(), Kept, Leftover);
        if (EFI_ERROR(Status)) Print(u"Cannot replace output file %s - %r\n", OutName, Status);
        if (Leftover) Print(u"The older output is left as %s\n", Leftover.Get());
      }
    }
  }
  if (Made && EFI_ERROR(Status) && DeleteTree(Out) != EFI_SUCCESS) {
    Print(u"Cannot delete %s\n", OutName);
  }
  return Status;
}

EFI_STATUS Run(COMPRESSION_PROTOCOL* P, UINTN Argc, CHAR16** Argv) {
  if (Argc < 4) return EFI_INVALID_PARAMETER;
  const CHAR16* InName = Argv[2];
  const CHAR16* OutName = Argv[3];
  Member M = MemberOf(Argv[1]);
  // A table without the member: nothing is called, nothing touched.
  if (!HasMember(P, M)) return Failed(EFI_UNSUPPORTED);

  FileHandle In;
  if (EFI_ERROR(toolkit::OpenEfiFile(InName, EFI_FILE_MODE_READ, 0, In.Receive()))) {
    Print(u"Cannot open input file %s!", InName);
    return EFI_NOT_FOUND;
  }
  // The output would replace the input it is made from.
  if (OutputIsInput(InName, In.Get(), OutName)) {
    Print(u"Output file %s is the input file!\n", OutName);
    return EFI_INVALID_PARAMETER;
  }
  if (M == Member::ZipDecompress) return Extract(P, In, InName, OutName);
  return Produce(P, M, In, InName, OutName);
}

}  // namespace

EFI_STATUS packprobeMain(UINTN Argc, CHAR16** Argv) {
  for (UINTN I = 1; I < Argc; ++I) {
    if (StrCmp(Argv[I], u"-?") == 0) {
      PrintHelp();
      return EFI_SUCCESS;
    }
  }
  COMPRESSION_PROTOCOL* Service = nullptr;
  if (EFI_ERROR(LocateProtocol(&Service)) || Service == nullptr) return EFI_NOT_FOUND;
  return Run(Service, Argc, Argv);
}

}  // namespace packprobe

extern "C" EFI_STATUS EFIAPI packprobeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  toolkit::InitializeToolkit(ImageHandle, SystemTable);
  UINTN Argc = 0;
  CHAR16** Argv = nullptr;
  if (EFI_ERROR(toolshell::GetArguments(ImageHandle, &Argc, &Argv)) || Argc == 0) {
    return EFI_ABORTED;
  }
  return packprobe::packprobeMain(Argc, Argv);
}
