// packprobe: runs one file through the compression service and prints the
// sizes (docs/servicetools.md).
//
//   packprobe -c|-d|-gc|-gd|-zc|-zd INFILE OUTFILE
//   packprobe -?
//
// The second and third characters of the option choose the member. An
// existing output file is replaced (deleted and created anew); "-zd" writes
// the archive's files into the folder OUTFILE, opened or created. A failing
// member is printed and returned, and nothing is written.
#include "compression.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/startup.h"
#include "support/toolkit/stdio.h"
#include "tools/common/shellapp.h"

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

bool FileBased(Member M) {
  return M == Member::ZipCompress || M == Member::ZipDecompress;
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

// The output: a folder opened or created for "-zd"; otherwise a new file,
// an existing one deleted first so no byte of it outlives the run.
EFI_STATUS OpenOutput(const CHAR16* Path, bool Folder, FileHandle& Out) {
  if (Folder) {
    EFI_STATUS Status = toolkit::OpenEfiFile(Path, kReadWrite, 0, Out.Receive());
    if (!EFI_ERROR(Status)) return Status;
    return toolkit::OpenEfiFile(Path, kReadWrite | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY,
                                Out.Receive());
  }
  EFI_STATUS Status = toolkit::OpenEfiFile(Path, kReadWrite, 0, Out.Receive());
  if (!EFI_ERROR(Status)) {
    // Delete closes the handle whatever it answers.
    EFI_FILE_PROTOCOL* Old = Out.Release();
    if (Old->Delete(Old) != EFI_SUCCESS) return EFI_ACCESS_DENIED;
  }
  return toolkit::OpenEfiFile(Path, kReadWrite | EFI_FILE_MODE_CREATE, 0, Out.Receive());
}

EFI_STATUS FileSize(EFI_FILE_PROTOCOL* File, UINT64* Size) {
  UINTN InfoSize = 0;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  PoolPtr<EFI_FILE_INFO> Info(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(InfoSize)));
  if (!Info) return EFI_OUT_OF_RESOURCES;
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.Get());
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

EFI_STATUS Run(COMPRESSION_PROTOCOL* P, UINTN Argc, CHAR16** Argv) {
  if (Argc < 4) return EFI_INVALID_PARAMETER;
  const CHAR16* InName = Argv[2];
  const CHAR16* OutName = Argv[3];
  Member M = MemberOf(Argv[1]);

  FileHandle In;
  if (EFI_ERROR(toolkit::OpenEfiFile(InName, EFI_FILE_MODE_READ, 0, In.Receive()))) {
    Print(u"Cannot open input file %s!", InName);
    return EFI_NOT_FOUND;
  }
  FileHandle Out;
  if (EFI_ERROR(OpenOutput(OutName, M == Member::ZipDecompress, Out))) {
    Print(u"Cannot open output file %s!", OutName);
    return EFI_NOT_FOUND;
  }

  PoolPtr<UINT8> Input;
  UINTN InputSize = 0;
  if (!FileBased(M)) {
    UINT64 Size = 0;
    EFI_STATUS Status = FileSize(In.Get(), &Size);
    if (EFI_ERROR(Status)) return Status;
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

  EFI_STATUS Status = EFI_SUCCESS;
  VOID* Output = nullptr;
  UINTN OutputSize = 0;
  if (const CHAR16* Line = ActionLine(M)) {
    Print(Line, InName, OutName);
    if (M == Member::ZipCompress) {
      Status = P->ZipCompress(P, In.Get(), Out.Get());
    } else if (M == Member::ZipDecompress) {
      Status = P->ZipDecompress(P, In.Get(), Out.Get());
    } else {
      Status = BufferMember(P, M)(P, Input.Get(), InputSize, &Output, &OutputSize);
    }
  }
  Owned<VOID> OutputOwner(Output);
  if (EFI_ERROR(Status)) {
    Print(u"Compression service failed - %r\n", Status);
    return Status;
  }
  if (!FileBased(M)) {
    if (!OutputOwner) OutputSize = 0;
    Print(u"Output size is %x\n", UINT32(OutputSize));
    UINTN Written = OutputSize;
    if (OutputSize != 0) Status = Out->Write(Out.Get(), &Written, OutputOwner.Get());
    if (EFI_ERROR(Status)) return Status;
    Print(u"Wrote %x bytes\n", UINT32(Written));
  }
  return EFI_SUCCESS;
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
