// The job file: the line reader, the block reader with its recovery rules,
// and the writer.
//
// The file is 8-bit text. A job is a block:
//
//   SSIB_BLK
//   \tBLOCK_ID =  7
//   \tREBOOT_REQUIRED =  1          (each optional attribute when flagged)
//   \tJOB_ID =  JID_1                (when the job has an id)
//   \tCOMMAND_LINE =  fs0:\tool.efi -x
//   SSIB_END
//
// and a marker is one line "SSIB_BLK_ID 7". Every line ends in CR LF and
// fits in the reader's room, so a line without its line end (the file was
// cut inside it) or a longer one is not what the writer wrote: it is never
// read as a line, and a block that holds one is incomplete.
#include "drivers/formbridge/tolvafile/tolva_file.h"
#include "drivers/jobvault/jobvault.h"
#include "support/print.h"
#include "support/string.h"

namespace jobvault {

namespace {

// The longest line the writer makes. Lines from added jobs stay within 159
// characters with their CR LF (kMaxCommandLine, kMaxJobId). A value read from
// a hand-made file may be longer than its usual line holds in the reader's
// room (up to what the reader took in one line, "COMMAND_LINE=" and the
// value); such a value is written whole in that short form, which the reader
// reads the same. A value is never cut: a cut one would be another job.
constexpr UINTN kRoom = kReadLineSize - 1;
constexpr UINTN kWriteLineSize = kReadLineSize + 8;  // the short form and CR LF
constexpr UINTN kUsualKeyLine = 5;                   // TAB, " =  "
static_assert(1 + sizeof "COMMAND_LINE" - 1 + 4 + kMaxCommandLine <= kRoom);
static_assert(1 + sizeof "JOB_ID" - 1 + 4 + kMaxJobId <= kRoom);
static_assert(kRoom + 2 < kWriteLineSize);

bool IsBlank(CHAR8 C) {
  return C == ' ';
}

bool StartsWith(const CHAR8* Text, const CHAR8* Prefix) {
  return AsciiStrnCmp(Text, Prefix, AsciiStrLen(Prefix)) == 0;
}

// Strips blanks (0x20 only) from both ends, in place.
CHAR8* Strip(CHAR8* Text) {
  while (IsBlank(*Text)) ++Text;
  UINTN Length = AsciiStrLen(Text);
  while (Length > 0 && IsBlank(Text[Length - 1])) Text[--Length] = 0;
  return Text;
}

// The next byte of the file; FALSE at the end or after a failed Read.
bool NextByte(LineReader* Reader, UINT8* Byte) {
  if (Reader->Position >= Reader->Length) {
    if (Reader->Ended) return false;
    ZeroMem(Reader->Buffer, sizeof Reader->Buffer);
    UINTN Size = sizeof Reader->Buffer;
    EFI_STATUS Status = Reader->File->Read(Reader->File, &Size, Reader->Buffer);
    if (EFI_ERROR(Status)) {
      Reader->Status = Status;
      Reader->Ended = TRUE;
      return false;
    }
    if (Size == 0) {
      Reader->Ended = TRUE;
      return false;
    }
    Reader->Length = Size > sizeof Reader->Buffer ? sizeof Reader->Buffer : Size;
    Reader->Position = 0;
  }
  *Byte = Reader->Buffer[Reader->Position++];
  return true;
}

struct KeyRow {
  const CHAR8* Key;
  UINT8 Flag;
};
// The keys of a block, in the order the writer writes the flagged ones.
constexpr KeyRow kNumberKeys[] = {
    {"REBOOT_REQUIRED", SSIB_FLAG_REBOOT_REQUIRED},
    {"REBOOT_TYPE", SSIB_FLAG_REBOOT_TYPE},
    {"TIMEOUT_VALUE", SSIB_FLAG_TIMEOUT_VALUE},
    {"ACCEPTABLE_RETURN_CODE", SSIB_FLAG_ACCEPTABLE_RETURN_CODE},
    {"RETRY_COUNT", SSIB_FLAG_RETRY_COUNT},
};

UINT64 NumberOf(const SSIB_RECORD& R, UINT8 Flag) {
  switch (Flag) {
    case SSIB_FLAG_REBOOT_REQUIRED:
      return R.REBOOT_REQUIRED;
    case SSIB_FLAG_REBOOT_TYPE:
      return R.REBOOT_TYPE;
    case SSIB_FLAG_TIMEOUT_VALUE:
      return R.TIMEOUT_VALUE;
    case SSIB_FLAG_ACCEPTABLE_RETURN_CODE:
      return R.ACCEPTABLE_RETURN_CODE;
    default:
      return R.RETRY_COUNT;
  }
}

VOID SetNumber(SSIB_RECORD* R, UINT8 Flag, UINT64 Value) {
  switch (Flag) {
    case SSIB_FLAG_REBOOT_REQUIRED:
      R->REBOOT_REQUIRED = UINT8(Value);
      break;
    case SSIB_FLAG_REBOOT_TYPE:
      R->REBOOT_TYPE = UINT8(Value);
      break;
    case SSIB_FLAG_TIMEOUT_VALUE:
      R->TIMEOUT_VALUE = UINT16(Value);
      break;
    case SSIB_FLAG_ACCEPTABLE_RETURN_CODE:
      R->ACCEPTABLE_RETURN_CODE = Value;
      break;
    default:
      R->RETRY_COUNT = UINT16(Value);
      break;
  }
  R->Flags |= Flag;
}

// A record as a block starts: no block number, the defaults of the file.
VOID ResetRecord(SSIB_RECORD* R) {
  FreePool(R->JOB_ID);
  FreePool(R->COMMAND_LINE);
  ZeroMem(R, sizeof *R);
  R->BLOCK_ID = SSIB_NO_BLOCK_ID;
  R->TIMEOUT_VALUE = 300;
  R->RETRY_COUNT = 1;
}

bool Complete(const SSIB_RECORD& R) {
  return R.BLOCK_ID != SSIB_NO_BLOCK_ID && R.COMMAND_LINE != nullptr;
}

// A block is kept when complete and none of its lines was cut.
bool Keepable(const SSIB_RECORD& R, bool Cut) {
  return !Cut && Complete(R);
}

// Hands a complete block's record to the backlog; the caller's record
// becomes a fresh one. Allocation or insertion failures are returned.
EFI_STATUS KeepBlock(SSIB_RECORD* Working, UINT8 Queue) {
  auto* Kept = static_cast<SSIB_RECORD*>(AllocateCopyPool(sizeof *Working, Working));
  if (Kept == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = Insert_PriQ(Kept, Queue);
  if (EFI_ERROR(Status)) {
    FreePool(Kept);  // its texts still belong to Working
    return Status;
  }
  Working->JOB_ID = nullptr;
  Working->COMMAND_LINE = nullptr;
  ResetRecord(Working);
  return EFI_SUCCESS;
}

// A failure (allocation, insertion, a failed Read): the record goes, the
// failure is returned.
EFI_STATUS Fail(SSIB_RECORD* Working, EFI_STATUS Status) {
  ResetRecord(Working);
  return Status;
}

VOID DropBlock(SSIB_RECORD* Working) {
  Trace(kLevelWarning, u"ReadSSIBBlock has an invalid SSIB block.  Data ignored.");
  ResetRecord(Working);
}

// One record's text, built in memory and written with one Write. A record
// has at most kRecordPieces pieces, each formatted within kWriteLineSize
// bytes (the piece's own bound), so the text never runs out of room.
constexpr UINTN kRecordPieces = 5 + sizeof kNumberKeys / sizeof kNumberKeys[0];
struct RecordText {
  CHAR8 Bytes[kRecordPieces * kWriteLineSize];
  UINTN Length;
};

// Formats one piece of the record (its "\n" already written as CR LF) at
// the end of Text.
VOID AddPiece(RecordText* Text, const CHAR8* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  Text->Length += AsciiVSPrint(Text->Bytes + Text->Length, kWriteLineSize, Format, Args);
  va_end(Args);
}

// A text value's key line: the usual form when it fits in the reader's room,
// else "KEY=value", which holds every value the reader can have taken.
VOID AddTextLine(RecordText* Text, const CHAR8* Key, const CHAR8* Value) {
  if (kUsualKeyLine + AsciiStrLen(Key) + AsciiStrLen(Value) <= kRoom) {
    AddPiece(Text, "\t%a =  %a\r\n", Key, Value);
  } else {
    AddPiece(Text, "%a=%a\r\n", Key, Value);
  }
}

// The record's pieces: "SSIB_BLK", BLOCK_ID, the flagged numbers, JOB_ID,
// COMMAND_LINE, "SSIB_END" (five plus the numbers); a marker is one line.
VOID FormatRecord(const SSIB_RECORD& R, RecordText* Text) {
  Text->Length = 0;
  if (R.IsBlockIdMarker) {
    AddPiece(Text, "%a %u\r\n", "SSIB_BLK_ID", R.BLOCK_ID);
    return;
  }
  AddPiece(Text, "SSIB_BLK");
  AddPiece(Text, "\r\n\t%a =  %u\r\n", "BLOCK_ID", R.BLOCK_ID);
  for (const KeyRow& Row : kNumberKeys) {
    if ((R.Flags & Row.Flag) != 0) {
      AddPiece(Text, "\t%a =  %lu\r\n", Row.Key, NumberOf(R, Row.Flag));
    }
  }
  if (R.JOB_ID != nullptr) AddTextLine(Text, "JOB_ID", R.JOB_ID);
  AddTextLine(Text, "COMMAND_LINE", R.COMMAND_LINE);
  AddPiece(Text, "%a\r\n", "SSIB_END");
}

// Writes one record in one call with its status checked; the flush comes
// once, after the last record (the file only counts once it is renamed).
EFI_STATUS WriteRecord(EFI_FILE_PROTOCOL* File, const SSIB_RECORD& R, RecordText* Text) {
  FormatRecord(R, Text);
  UINTN Written = Text->Length;
  EFI_STATUS Status = File->Write(File, &Written, Text->Bytes);
  return EFI_ERROR(Status) || Written != Text->Length ? SSIB_WRITE_ERROR : EFI_SUCCESS;
}

}  // namespace

VOID StartReader(LineReader* Reader, EFI_FILE_PROTOCOL* File) {
  ZeroMem(Reader, sizeof *Reader);
  Reader->File = File;
  Reader->Status = EFI_SUCCESS;
}

UINT64 ReadDecimal(const CHAR8* Text) {
  if (Text == nullptr) return 0;
  while (IsBlank(*Text)) ++Text;
  UINT64 Value = 0;
  for (; *Text >= '0' && *Text <= '9'; ++Text) {
    UINT64 Digit = UINT64(*Text - '0');
    if (Value > (~UINT64(0) - Digit) / 10) return ~UINT64(0);
    Value = Value * 10 + Digit;
  }
  return Value;
}

CHAR8* ssibGetLine(CHAR8* Buffer, UINTN Size, LineReader* Reader) {
  if (Buffer == nullptr || Size < 2 || Reader == nullptr) return nullptr;
  Reader->LineCut = FALSE;
  UINTN Stored = 0;
  UINT8 Byte;
  while (NextByte(Reader, &Byte)) {
    if (Byte == '\n') {
      Buffer[Stored] = 0;
      return Buffer;
    }
    if (Byte == '\r' || Byte >= 0x80) continue;
    if (Stored + 1 >= Size) {
      Reader->LineCut = TRUE;  // no room: the rest of the line is skipped
      continue;
    }
    if (Byte == '\t' || Byte == '\v' || Byte == '\f') Byte = ' ';
    Buffer[Stored++] = CHAR8(Byte);
  }
  Buffer[Stored] = 0;
  if (EFI_ERROR(Reader->Status) || Stored == 0) return nullptr;
  // The end of the file came before the line's end: the line is returned,
  // marked as cut.
  Reader->LineCut = TRUE;
  return Buffer;
}

EFI_STATUS Parse_Line(LineReader* Reader, CHAR8* Line, CHAR8** Tag, CHAR8** Value) {
  if (Reader == nullptr || Line == nullptr || Tag == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Tag = nullptr;
  *Value = nullptr;
  if (ssibGetLine(Line, kReadLineSize, Reader) == nullptr) {
    if (EFI_ERROR(Reader->Status)) return Reader->Status;
    Trace(kLevelDetail, u"         Parse_Line: EOF.");
    return SSIB_EOF;
  }
  Trace(kLevelDetail, u"         Parse_Line: Input=%a.", Line);
  CHAR8* Text = Strip(Line);
  if (*Text == 0) {
    *Tag = Text;
    *Value = Text;
    Trace(kLevelLine, u"         Parse_Line: Empty Input.");
    return EFI_SUCCESS;
  }
  *Tag = Text;
  if (StartsWith(Text, "SSIB_BLK_ID")) {
    CHAR8* Blank = Text;
    while (*Blank != 0 && !IsBlank(*Blank)) ++Blank;
    if (*Blank != 0) {
      *Blank = 0;
      *Value = Strip(Blank + 1);
    }
  } else if (StartsWith(Text, "SSIB_BLK") || StartsWith(Text, "SSIB_END")) {
    Text[8] = 0;
  } else {
    CHAR8* Equals = Text;
    while (*Equals != 0 && *Equals != '=') ++Equals;
    if (*Equals == '=') {
      *Equals = 0;
      *Tag = Strip(Text);
      *Value = Strip(Equals + 1);
    }
  }
  if (*Value != nullptr) {
    Trace(kLevelLine, u"         Parse_Line: TAG=%a  VALUE=%a.", *Tag, *Value);
  } else {
    Trace(kLevelLine, u"         Parse_Line: TAG=%a.", *Tag);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadSSIBBlock(LineReader* Reader, UINT8 Queue) {
  Trace(kLevelFile, u"    ReadSSIBBlock entered.");
  if (Reader == nullptr || Queue != BACKLOG) return EFI_INVALID_PARAMETER;
  SSIB_RECORD Working{};
  ResetRecord(&Working);
  // A cut line in the block, its "SSIB_BLK" line included: what the block
  // holds is not what was written, so it is incomplete whatever it holds.
  bool Cut = Reader->LineCut;
  CHAR8 Line[kReadLineSize];
  for (;;) {
    CHAR8* Tag;
    CHAR8* Value;
    EFI_STATUS Status = Parse_Line(Reader, Line, &Tag, &Value);
    if (Status == SSIB_EOF) {
      if (!Keepable(Working, Cut)) {
        DropBlock(&Working);
        return SSIB_INVALID_BLOCK;
      }
      Status = KeepBlock(&Working, Queue);
      if (EFI_ERROR(Status)) return Fail(&Working, Status);
      Trace(kLevelStep,
            u"        ReadSSIBBlock processed damaged, but recoverable SSIB_BLK block.");
      return SSIB_BLOCK_KEPT_AT_EOF;
    }
    if (EFI_ERROR(Status)) return Fail(&Working, Status);
    if (AsciiStrCmp(Tag, "SSIB_BLK") != 0 && Reader->LineCut) {
      // Never read as a line; the block is read on to its end and dropped.
      Cut = true;
      continue;
    }
    if (AsciiStrCmp(Tag, "SSIB_END") == 0) {
      if (!Keepable(Working, Cut)) {
        DropBlock(&Working);
        return SSIB_INVALID_BLOCK;
      }
      Status = KeepBlock(&Working, Queue);
      if (EFI_ERROR(Status)) return Fail(&Working, Status);
      Trace(kLevelStep, u"        ReadSSIBBlock processed SSIB_BLK block.");
      return EFI_SUCCESS;
    }
    if (AsciiStrCmp(Tag, "SSIB_BLK") == 0) {
      // The end line of the block before was lost: keep that block when it
      // is complete, and read on with a fresh one for this line's block.
      if (Keepable(Working, Cut)) {
        Status = KeepBlock(&Working, Queue);
        if (EFI_ERROR(Status)) return Fail(&Working, Status);
        Trace(kLevelStep,
              u"        ReadSSIBBlock processed damaged, but recoverable SSIB_BLK block.");
      } else {
        DropBlock(&Working);
      }
      Cut = Reader->LineCut;  // this line starts the next block
      continue;
    }
    if (Value == nullptr || *Value == 0) continue;  // a key without a value
    if (AsciiStrCmp(Tag, "BLOCK_ID") == 0) {
      Working.BLOCK_ID = UINT16(ReadDecimal(Value));
    } else if (AsciiStrCmp(Tag, "JOB_ID") == 0 || AsciiStrCmp(Tag, "COMMAND_LINE") == 0) {
      CHAR8* Copy = AsciiStrDup(Value);
      if (Copy == nullptr) return Fail(&Working, EFI_OUT_OF_RESOURCES);
      CHAR8** Field = Tag[0] == 'J' ? &Working.JOB_ID : &Working.COMMAND_LINE;
      FreePool(*Field);
      *Field = Copy;
    } else {
      for (const KeyRow& Row : kNumberKeys) {
        if (AsciiStrCmp(Tag, Row.Key) == 0) SetNumber(&Working, Row.Flag, ReadDecimal(Value));
      }
    }
  }
}

EFI_STATUS Parse_SSIB_File(LineReader* Reader, UINT8 Queue) {
  Trace(kLevelFile, u"  Parse_SSIB_File entered.");
  if (Reader == nullptr || Queue != BACKLOG) return EFI_INVALID_PARAMETER;
  CHAR8 Line[kReadLineSize];
  for (;;) {
    CHAR8* Tag;
    CHAR8* Value;
    EFI_STATUS Status = Parse_Line(Reader, Line, &Tag, &Value);
    if (Status == SSIB_EOF) return EFI_SUCCESS;
    if (EFI_ERROR(Status)) return Status;
    if (Reader->LineCut && AsciiStrCmp(Tag, "SSIB_BLK") != 0) {
      // A block start goes on to the block reader, which drops its block.
      if (*Tag != 0) {
        Trace(kLevelWarning, u"Parse_SSIB_File: Cut Input Line tag=%a.  Data ignored.", Tag);
      }
      continue;
    }
    if (AsciiStrCmp(Tag, "SSIB_BLK_ID") == 0 && Value != nullptr && *Value != 0) {
      auto* Marker = static_cast<SSIB_RECORD*>(AllocateZeroPool(sizeof(SSIB_RECORD)));
      if (Marker == nullptr) return EFI_OUT_OF_RESOURCES;
      Marker->BLOCK_ID = UINT16(ReadDecimal(Value));
      Marker->IsBlockIdMarker = 1;
      Status = Insert_PriQ(Marker, Queue);
      if (EFI_ERROR(Status)) {
        FreePool(Marker);
        return Status;
      }
      Trace(kLevelStep, u"        Parse_SSIB_File processed SSIB_BLK_ID block.");
    } else if (AsciiStrCmp(Tag, "SSIB_BLK") == 0) {
      Status = ReadSSIBBlock(Reader, Queue);
      if (EFI_ERROR(Status)) return Status;
    } else if (*Tag != 0) {
      if (Value != nullptr) {
        Trace(kLevelWarning, u"Parse_SSIB_File: Unrecognized Input Line tag=%a, value=%a.", Tag,
              Value);
      } else {
        Trace(kLevelWarning, u"Parse_SSIB_File: Unrecognized Input Line tag=%a.", Tag);
      }
    }
  }
}

UINT32 TimingDiff(const EFI_TIME& Start, const EFI_TIME& End) {
  if (Start.Year != End.Year || Start.Month != End.Month || Start.Day != End.Day) return 86400;
  INT32 From = INT32(Start.Hour) * 3600 + INT32(Start.Minute) * 60 + INT32(Start.Second);
  INT32 To = INT32(End.Hour) * 3600 + INT32(End.Minute) * 60 + INT32(End.Second);
  INT32 Diff = To - From;
  INT32 Hundredths = INT32(End.Nanosecond / 10000000) - INT32(Start.Nanosecond / 10000000);
  if (Hundredths > 50 || Hundredths < -50) ++Diff;
  return UINT32(Diff);
}

EFI_STATUS Write_SSIB_List(EFI_FILE_PROTOCOL* File, SSIB_RECORD** Records, UINTN Count) {
  Trace(kLevelFile, u"  Write_SSIB_List entered");
  if (File == nullptr || Records == nullptr || Count == 0) return EFI_INVALID_PARAMETER;
  RecordText Text;
  for (UINTN I = 0; I < Count; ++I) {
    if (Records[I] == nullptr) continue;
    EFI_TIME Start{}, End{};
    if (gState.Instrument) gRT->GetTime(&Start, nullptr);
    EFI_STATUS Status = WriteRecord(File, *Records[I], &Text);
    if (gState.Instrument) {
      gRT->GetTime(&End, nullptr);
      Print(u"%a: record %d write Start=%02d:%02d:%02d, End=%02d:%02d:%02d, Diff=%d sec\n",
            "Write_SSIB_List", static_cast<int>(I), Start.Hour, Start.Minute, Start.Second,
            End.Hour, End.Minute, End.Second, static_cast<int>(TimingDiff(Start, End)));
    }
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

}  // namespace jobvault
