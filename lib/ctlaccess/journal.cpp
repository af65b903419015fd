// The journal record exchange through the dynamic partition "JRNLOG".
#include "lib/ctlaccess/journal.h"

#include "lib/ctlaccess/ipmi.h"
#include "lib/ctlaccess/partitions.h"
#include "lib/ctlaccess/status.h"
#include "lib/ctlaccess/volume_map.h"
#include "support/efi_lib.h"
#include "support/gunzip.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"

namespace {

// Stall takes microseconds, so every pause in this file is a multiple of this value.
constexpr UINTN kOneSecond = 1000 * 1000;  // Stall units: microseconds
// The attach sends no static partition; only the dynamic partition selected by the last search is
// attached.
constexpr UINT8 kNoStaticMask[2] = {0, 0};
// EndJRNLibFunc acts only for this Query value. JRN_Update_Current_Records passes 0 to make it a
// no-op.
constexpr UINTN kQueryFlag = 1;

// The files of the exchange.
constexpr const char* kRequestFile = "iram:\\input.xml";
constexpr const char* kPlainAnswer = "iram:\\output.xml";
constexpr const char* kGzipAnswer = "iram:\\output.xml.gz";
constexpr const char* kFactInvAnswer = "iram:\\FactInv.xml";
// Every form of answer is copied here. JRN_Query_Current_Records removes it first, and TakeAnswer
// measures it to decide whether an answer arrived.
constexpr const char* kInventoryCopy = "ramfs:\\inventory.xml";

// Keeps the low 16 bits of a status for the UINT16 results. The top error bit is dropped, and the
// code number in the low bits stays, so callers compare the result with 0.
inline UINT16 Low16(EFI_STATUS Status) {
  return UINT16(Status);
}
// After these two statuses a partition command may still finish on the controller, so callers poll
// the operation state instead of failing at once.
bool IsRetryable(EFI_STATUS Status) {
  return Status == EFI_TIMEOUT || Status == EFI_DEVICE_ERROR;
}

// The shell's result is ignored. Copies and deletions made this way are judged later by measuring
// the files.
VOID Run(const char* Command) {
  toolkit::system(Command);
}

// The size of an open stream, or -1 when it cannot be measured. The position
// is back at the start afterwards.
INTN StreamSize(toolkit::FILE* Stream) {
  // A failed seek leaves the size unknown, and ftell is then not called.
  if (toolkit::fseek(Stream, 0, SEEK_END) != 0) return -1;
  INTN Size = toolkit::ftell(Stream);
  // The rewind returns the stream to byte 0, so callers such as CopyFileContent read it from the
  // start.
  toolkit::rewind(Stream);
  return Size;
}

// -1 when Path cannot be opened, else its size.
INTN FileSize(const char* Path) {
  // Binary mode makes the size a byte count. The stream is closed before the size is returned.
  toolkit::FILE* File = toolkit::fopen(Path, "rb");
  if (File == nullptr) return -1;
  INTN Size = StreamSize(File);
  toolkit::fclose(File);
  return Size;
}

// Attaches "JRNLOG" again with the rules of DetachDynamicPartition.
EFI_STATUS AttachJournal() {
  // Only the dynamic partition found by the last search is attached, taken from
  // gDynamicPartitionMask.
  EFI_STATUS Status = AttachPartitions(kNoStaticMask, gDynamicPartitionMask);
  const char* Failed = nullptr;
  // A timeout or device error may mean the attach is still running, so the operation status is
  // polled below.
  if (IsRetryable(Status)) {
    Failed =
        "AttachPartition has not completed sucessfully in EndJRNLibFunc even after 0x%X "
        "retry\n";
  } else if (Status == EFI_NOT_READY) {
    // EFI_NOT_READY means another partition operation is running. The attach is tried once more a
    // second later, and a second failure is also left to the poll.
    gBS->Stall(kOneSecond);
    Status = AttachPartitions(kNoStaticMask, gDynamicPartitionMask);
    if (EFI_ERROR(Status)) {
      Failed = "AttachPartition has not completed sucessfully even after 0x%X retry\n";
    }
  } else if (EFI_ERROR(Status)) {
    // Any other failure is printed and answered as it is, without polling.
    toolkit::printf("Status after AttachPartitions: 0x%X\n", Low32(Status));
    return Status;
  }
  if (Failed != nullptr) {
    UINTN Rounds = 0;
    // FALSE means only state 0 ends the poll early. Rounds receives the number of polls made,
    // printed in the failure line.
    if (EFI_ERROR(PollPartitionStatus(TOLVA_ATTACH, FALSE, &Rounds))) {
      toolkit::printf(Failed, UINT32(Rounds));
      // EndJRNLibFunc answers EFI_NO_MAPPING when the attach was never confirmed.
      return EFI_NO_MAPPING;
    }
  }
  return EFI_SUCCESS;
}

// Writes the request into "iram:\input.xml" (or removes it without one).
// EFI_SUCCESS, or the status of the copy that failed.
EFI_STATUS StageRequest(toolkit::FILE* Input) {
  // Without input the old request is deleted, so the controller cannot read an earlier one.
  if (Input == nullptr) {
    Run("del iram:\\input.xml");
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  toolkit::FILE* Request = toolkit::fopen(kRequestFile, "wb");
  if (Request != nullptr) {
    // CopyFileContent measures Input, which rewinds it, so the whole stream is written whatever
    // its position.
    Status = CopyFileContent(Input, Request);
    toolkit::fflush(Request);
    // What the close writes out can still fail.
    if (toolkit::fclose(Request) != 0 && !EFI_ERROR(Status)) Status = EFI_DEVICE_ERROR;
    if (EFI_ERROR(Status)) {
      toolkit::printf("Copy from ramfs: to JRNLOG: failed, Status = 0x%X\n", Low32(Status));
    }
    return Status;
  }
  // The partition's file cannot be written directly: the shell copies the
  // request staged on the RAM disk, with the update framework's input.
  if (toolkit::system("cp -q ramfs:\\input.xml iram:\\input.xml") != 0) {
    // A nonzero shell result is reported as EFI_DEVICE_ERROR. The iuconfig copy below still runs.
    Status = EFI_DEVICE_ERROR;
    toolkit::printf("Copy from ramfs: to JRNLOG: failed, Status = 0x%X\n", Low32(Status));
  }
  // snprintf truncates at 96 characters rather than overrunning the buffer.
  char Command[96];
  toolkit::snprintf(Command, sizeof(Command), "cp -q %s iram:\\iuconfig.xml",
                    "pylon1:\\Tools\\iuconfig.xml");
  // This copy's result is ignored; only the request copy decides the status.
  Run(Command);
  return Status;
}

// Takes the controller's answer off the attached partition into
// "ramfs:\inventory.xml" (and Output, for the plain and FactInv forms).
// True when there was an answer.
bool TakeAnswer(toolkit::FILE* Output) {
  // The gzip form is checked first and wins over a plain output.xml.
  if (FileExistsOnVolume(u"JRNLOG", u"output.xml.gz") == EFI_SUCCESS) {
    // The answer is decompressed into the RAM disk's root as output.xml. A nonzero result is the
    // low 32 bits of the failing status.
    int Result = UncompressGzFile(u"iram:\\output.xml.gz", u"ramfs:\\");
    if (Result != 0) {
      toolkit::printf("Unable to uncompress the gz Output file, Uncompress Status: 0x%X\n",
                      UINT32(Result));
      return false;
    }
    // The decompressed answer becomes the inventory copy, and both temporary files are deleted.
    // Output receives nothing in this form.
    Run("cp -q ramfs:\\OUTPUT.XML ramfs:\\inventory.xml");
    Run("del iram:\\output.xml.gz");
    Run("del ramfs:\\output.xml");
    // FileSize answers -1 for a missing copy and 0 for an empty one; neither counts as an answer.
    return FileSize(kInventoryCopy) > 0;
  }

  toolkit::FILE* Plain = toolkit::fopen(kPlainAnswer, "rb");
  if (Plain != nullptr) {
    INTN Size = StreamSize(Plain);
    // An unmeasurable file gives EFI_UNSUPPORTED, the same status CopyFileContent would answer.
    EFI_STATUS Status = Size < 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
    // Output is optional; without it only the inventory copy is made.
    if (!EFI_ERROR(Status) && Output != nullptr) Status = CopyFileContent(Plain, Output);
    toolkit::fclose(Plain);
    if (EFI_ERROR(Status)) {
      toolkit::printf("Unable to copy content from Output file, Copy Status: 0x%X\n",
                      Low32(Status));
      return false;
    }
    // A non-empty plain answer is also copied to the inventory file. The result of that copy is
    // not checked.
    if (Size > 0) {
      Run("cp -q iram:\\OUTPUT.XML ramfs:\\inventory.xml");
      return true;
    }
    // An empty answer: the controller left its inventory in FactInv.xml.
    toolkit::FILE* FactInv = toolkit::fopen(kFactInvAnswer, "rb");
    if (FactInv == nullptr) {
      toolkit::printf("Unable to open FactInv file\n");
      return false;
    }
    // The FactInv answer is measured and copied with the same rules as the plain one.
    Size = StreamSize(FactInv);
    Status = Size < 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
    if (!EFI_ERROR(Status) && Output != nullptr) Status = CopyFileContent(FactInv, Output);
    toolkit::fclose(FactInv);
    if (EFI_ERROR(Status)) {
      toolkit::printf("Unable to copy content from FactInv file, Copy Status: 0x%X\n",
                      Low32(Status));
      return false;
    }
    Run("cp -q iram:\\FactInv.XML ramfs:\\inventory.xml");
    // An empty FactInv.xml is still copied but does not count as an answer.
    return Size > 0;
  }

  // Neither answer file could be opened, so the shell copies are tried without checking. An empty
  // inventory copy is deleted, so it cannot pass for an answer.
  toolkit::printf("Unable to open Output/FactInv file\n");
  Run("cp -q iram:\\OUTPUT.XML ramfs:\\inventory.xml");
  if (FileSize(kInventoryCopy) == 0) {
    Run("cp -q iram:\\FactInv.XML ramfs:\\inventory.xml");
    if (FileSize(kInventoryCopy) == 0) Run("del ramfs:\\inventory.xml");
  }
  return FileSize(kInventoryCopy) > 0;
}

// Appends Text with &, <, > and " escaped to Out.
bool WriteEscaped(toolkit::FILE* Out, const CHAR8* Text) {
  // Reads up to the NUL. An empty string writes nothing and succeeds.
  for (const CHAR8* C = Text; *C != 0; ++C) {
    const char* Piece = nullptr;
    switch (*C) {
      case '&':
        Piece = "&amp;";
        break;
      case '<':
        Piece = "&lt;";
        break;
      case '>':
        Piece = "&gt;";
        break;
      case '"':
        Piece = "&quot;";
        break;
      default:
        break;
    }
    // Writes the entity or the byte itself. The first EOF stops the loop with false and leaves a
    // partial document.
    if (Piece != nullptr ? toolkit::fputs(Piece, Out) == EOF : toolkit::fputc(*C, Out) == EOF) {
      return false;
    }
  }
  return true;
}

// Writes the inventory query for ComponentId into Path. False when the file
// cannot be written.
bool WriteInventoryQuery(const char* Path, const CHAR8* ComponentId) {
  // Mode "wb" truncates any earlier query file.
  toolkit::FILE* Query = toolkit::fopen(Path, "wb");
  if (Query == nullptr) return false;
  // The && chain stops at the first failed write, and the close below still runs. For ComponentId
  // a<b the query line becomes /RVMInventory/Device[@componentID="a&lt;b"].
  bool Ok = toolkit::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", Query) != EOF &&
            toolkit::fputs("<JRNQueries>\n", Query) != EOF &&
            toolkit::fputs("<JRNQuery>\n/RVMInventory/Device[@componentID=\"", Query) != EOF &&
            WriteEscaped(Query, ComponentId) &&
            toolkit::fputs("\"]\n</JRNQuery>\n", Query) != EOF &&
            toolkit::fputs("</JRNQueries>\n", Query) != EOF;
  // A failed close makes the result false even after successful writes, because buffered bytes may
  // not have reached the file.
  if (toolkit::fclose(Query) != 0) Ok = false;
  return Ok;
}

}  // namespace

EFI_STATUS PrepareJRNLibFunc(toolkit::FILE* Input, UINTN SizeMegabytes) {
  UINTN SizeKiB;
  // The size travels as 16-bit kilobytes. 1 MB gives 1024. 63 MB gives 64512 and fits, while 64 MB
  // gives 65536 and is rejected, as is an overflowing product.
  if (!CheckedMul(SizeMegabytes, 1024, &SizeKiB) || SizeKiB > 0xFFFF) return EFI_INVALID_PARAMETER;
  CHAR8* Name = nullptr;
  // TRUE asks for the partition to be attached and mapped. Name receives its map name from the
  // toolkit's malloc, or stays NULL.
  EFI_STATUS Status = CreateAndAttachDynamicPartition(UINT16(SizeKiB), kJournalPartitionLabel,
                                                      kJournalPartitionType, TRUE, &Name);
  if (EFI_ERROR(Status)) {
    toolkit::free(Name);
    return Status;
  }

  // Answers of an earlier exchange must not pass for this one's.
  toolkit::remove(kPlainAnswer);
  toolkit::remove(kGzipAnswer);
  EFI_STATUS CopyStatus = StageRequest(Input);

  // Counted before the detach, which should remove one volume, so the wait expects one fewer. With
  // no volumes the expectation stays 0 rather than wrapping.
  UINTN Count = FileSystemHandleCount();
  UINTN Expected = Count > 0 ? Count - 1 : 0;
  // The host's map name is removed while the volume still exists.
  if (Name != nullptr) DeletePartitionMap(Name);
  toolkit::free(Name);

  // The partition is detached whether or not the request made it, so that
  // the controller does not find it attached later.
  Status =
      DetachDynamicPartition("DetachPartitions failed in PrepareJRNLibFunc after 0x%X retry\n");
  if (EFI_ERROR(Status)) return Status;
  // Waits for the volume count to drop. A count that never changes answers the wait's failure
  // status.
  Status = CheckUpdateOfFileSysNumHandle(Expected);
  if (EFI_ERROR(Status)) return Status;
  UpdatePartitionTableMap();
  // The status of the request copy is answered only after the detach and the map refresh.
  return CopyStatus;
}

EFI_STATUS EndJRNLibFunc(toolkit::FILE* Output, UINTN Query) {
  if (Query != kQueryFlag) return EFI_SUCCESS;

  CHAR8* Name = nullptr;
  // The partition search also fills gDynamicPartitionMask, which the attach below sends.
  EFI_STATUS Status = IsPartitionMounted(kJournalPartitionLabel, &Name);
  // Name is set only for an attached partition. It is freed at once, because only the status
  // decides here.
  toolkit::free(Name);
  Name = nullptr;
  // Only a known, detached partition can hold the controller's answer.
  if (Status != EFI_NO_MAPPING) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;

  // Attaching should add exactly one file-system volume.
  UINTN Expected = FileSystemHandleCount() + 1;
  Status = AttachJournal();
  if (EFI_ERROR(Status)) return Status;
  Status = CheckUpdateOfFileSysNumHandle(Expected);
  if (EFI_ERROR(Status)) {
    toolkit::printf(
        "Number of FS Handle is unchanged in EndJRNLibFunc() after AttachPartitions command. "
        "Status: 0x%X\n",
        Low32(Status));
    return Status;
  }
  UpdatePartitionTableMap();
  // Maps the volume as "iram".
  IsPartitionMounted(kJournalPartitionLabel, &Name);

  // The answer is taken before cleanup. It decides the result only after the partition has been
  // detached again.
  bool Answered = TakeAnswer(Output);

  // The request is deleted from the partition, so a later exchange cannot see it.
  Run("del iram:\\input.xml");
  if (Name != nullptr) DeletePartitionMap(Name);
  toolkit::free(Name);

  UINTN Count = FileSystemHandleCount();
  // One volume fewer is expected after this detach, and 0 stays 0.
  Expected = Count > 0 ? Count - 1 : 0;
  Status = DetachDynamicPartition("DetachPartitions failed in EndJRNLibFunc after 0x%X retry\n");
  if (EFI_ERROR(Status)) return Status;
  Status = CheckUpdateOfFileSysNumHandle(Expected);
  if (EFI_ERROR(Status)) {
    toolkit::printf(
        "Number of FS Handle is unchanged in EndJRNLibFunc() after DetachPartitions command. "
        "Status: 0x%X\n",
        Low32(Status));
    return Status;
  }
  UpdatePartitionTableMap();
  return Answered ? EFI_SUCCESS : EFI_NOT_FOUND;
}

UINT16 JRN_Update_Current_Records(toolkit::FILE* Input) {
  // The exchange uses a 1 MB partition.
  EFI_STATUS Status = PrepareJRNLibFunc(Input, 1);
  if (EFI_ERROR(Status)) return Low16(Status);
  // The mask bytes of the partition found while PrepareJRNLibFunc mapped it are sent as the
  // journal command's two data bytes.
  Status = UpdateXMLRecords(gDynamicPartitionMask[0], gDynamicPartitionMask[1]);
  if (EFI_ERROR(Status)) {
    toolkit::printf("JRN_Update_Current_Records, failed Status value (JRN1) = 0x%X\n",
                    Low32(Status));
    return Low16(Status);
  }
  // An update leaves the partition detached: nothing to take back.
  Status = EndJRNLibFunc(nullptr, 0);
  if (Failed(Status)) {
    toolkit::printf("EndJRNLibFunc status in JRN_Update_Current_Records: 0x%X\n", Low32(Status));
    return Low16(Status);
  }
  return 0;
}

UINT16 JRN_Query_Current_Records(toolkit::FILE* Input, toolkit::FILE* Output) {
  // The copy of an earlier answer must not pass for this one's.
  toolkit::remove(kInventoryCopy);
  EFI_STATUS Status = PrepareJRNLibFunc(Input, 1);
  if (EFI_ERROR(Status)) {
    toolkit::printf("PrepareJRNLibFunc status in JRN_Query_Current_Records: 0x%X\n", Low32(Status));
    return Low16(Status);
  }
  Status = QueryCurrentRecords(gDynamicPartitionMask[0], gDynamicPartitionMask[1]);
  if (EFI_ERROR(Status)) {
    toolkit::printf("JRN_Query_Current_Records, failed Status value (JRN3) = 0x%X\n",
                    Low32(Status));
    return Low16(Status);
  }
  // kQueryFlag makes EndJRNLibFunc attach the partition again and collect the answer.
  // EFI_NOT_FOUND there, meaning no answer, fails the query.
  Status = EndJRNLibFunc(Output, kQueryFlag);
  if (EFI_ERROR(Status)) {
    toolkit::printf("EndJRNLibFunc status in nJRN_Query_Current_Records: 0x%X\n", Low32(Status));
    return Low16(Status);
  }
  return 0;
}

UINTN QueryJRNInventory(const CHAR8* ComponentId) {
  static constexpr const char* kInput = "ramfs:\\Input.xml";
  static constexpr const char* kOutput = "ramfs:\\OutputJRN.xml";
  // A NULL id and a failed write of the query print the same line.
  if (ComponentId == nullptr || !WriteInventoryQuery(kInput, ComponentId)) {
    toolkit::printf("Error in opening the InputJRN Xml File \n");
    return WRAPPER_ERROR;
  }
  // The query is reopened for reading, so it is sent from its first byte.
  toolkit::FILE* Input = toolkit::fopen(kInput, "rb");
  if (Input == nullptr) {
    toolkit::printf("Error in opening the InputJRN Xml File \n");
    return WRAPPER_ERROR;
  }
  toolkit::FILE* Output = toolkit::fopen(kOutput, "wb");
  if (Output == nullptr) {
    toolkit::fclose(Input);
    toolkit::printf("Error in opening the OutputJRN Xml File \n");
    return WRAPPER_ERROR;
  }
  // Both streams are closed whatever the result. Output holds a plain or FactInv answer; a gzip
  // answer reaches only ramfs:\inventory.xml.
  UINT16 Result = JRN_Query_Current_Records(Input, Output);
  toolkit::fclose(Input);
  toolkit::fclose(Output);
  if (Result != 0) {
    toolkit::printf("error in  JRN_Query_Current_Records() \n");
    return WRAPPER_ERROR;
  }
  return 0;
}

int UncompressGzFile(const CHAR16* Source, const CHAR16* Destination) {
  if (Source == nullptr || Destination == nullptr) return int(Low32(EFI_INVALID_PARAMETER));
  toolkit::FILE* In = toolkit::_wfopen(Source, u"rb");
  // A failed open answers the toolkit's Errno value in 32 bits.
  if (In == nullptr) return int(Low32(toolkit::Errno));
  INTN Size = StreamSize(In);
  if (Size < 0) {
    toolkit::fclose(In);
    return int(Low32(EFI_UNSUPPORTED));
  }
  // A 0-byte file still gets a 1-byte buffer, so the null test below catches only a real
  // allocation failure.
  PoolPtr<UINT8> Compressed(static_cast<UINT8*>(AllocatePool(Size > 0 ? UINTN(Size) : 1)));
  if (!Compressed) {
    toolkit::fclose(In);
    return int(Low32(EFI_OUT_OF_RESOURCES));
  }
  UINTN Read = toolkit::fread(Compressed.Get(), 1, UINTN(Size), In);
  toolkit::fclose(In);
  // A short read answers EFI_DEVICE_ERROR.
  if (Read != UINTN(Size)) return int(Low32(EFI_DEVICE_ERROR));

  VOID* Plain = nullptr;
  UINTN PlainSize = 0;
  // kJournalAnswerMaxBytes caps the decompressed size. Plain is a pool buffer, owned by Answer
  // from the next line on.
  EFI_STATUS Status =
      GunzipBuffer(Compressed.Get(), Read, kJournalAnswerMaxBytes, &Plain, &PlainSize);
  if (EFI_ERROR(Status)) return int(Low32(Status));
  PoolPtr<UINT8> Answer(static_cast<UINT8*>(Plain));

  // The destination folder, then "output.xml".
  UINTN Length = StrLen(Destination);
  // "ramfs:\" already ends in a separator and gives "ramfs:\output.xml". "ramfs:\dir" gives
  // "ramfs:\dir\output.xml". An empty destination gives "\output.xml".
  bool Separator =
      Length > 0 && (Destination[Length - 1] == u'\\' || Destination[Length - 1] == u':');
  PoolPtr<CHAR16> Path(PoolPrint(Separator ? u"%soutput.xml" : u"%s\\output.xml", Destination));
  if (!Path) return int(Low32(EFI_OUT_OF_RESOURCES));
  toolkit::FILE* Out = toolkit::_wfopen(Path.Get(), u"wb");
  if (Out == nullptr) {
    EFI_STATUS Failed = toolkit::Errno;
    // An open that failed after creating the file leaves it empty.
    toolkit::_wremove(Path.Get());
    return int(Low32(Failed));
  }
  // fwrite is skipped for an empty answer, which leaves an empty file.
  UINTN Written = PlainSize == 0 ? 0 : toolkit::fwrite(Answer.Get(), 1, PlainSize, Out);
  int Closed = toolkit::fclose(Out);
  if (Written != PlainSize || Closed != 0) {
    // A cut answer must not pass for the whole one.
    toolkit::_wremove(Path.Get());
    return int(Low32(EFI_DEVICE_ERROR));
  }
  return 0;
}

EFI_STATUS CopyFileContent(toolkit::FILE* Source, toolkit::FILE* Destination) {
  if (Source == nullptr || Destination == nullptr) return EFI_INVALID_PARAMETER;
  // Measuring also rewinds Source to its start.
  INTN Size = StreamSize(Source);
  if (Size < 0) return EFI_UNSUPPORTED;
  // With nothing to copy, only the flush decides the result.
  if (Size == 0) return toolkit::fflush(Destination) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  // The whole Source is held in memory at once. An allocation failure answers EFI_BAD_BUFFER_SIZE.
  PoolPtr<UINT8> Buffer(static_cast<UINT8*>(AllocatePool(UINTN(Size))));
  if (!Buffer) return EFI_BAD_BUFFER_SIZE;
  if (toolkit::fread(Buffer.Get(), 1, UINTN(Size), Source) != UINTN(Size)) {
    toolkit::printf("Error reading the file content \n");
    return WRAPPER_ERROR;
  }
  if (toolkit::fwrite(Buffer.Get(), 1, UINTN(Size), Destination) != UINTN(Size)) {
    return EFI_DEVICE_ERROR;
  }
  return toolkit::fflush(Destination) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
