// queueprobe's command line: the command and option tables, finding the one
// instance of each service, the handle listing and the help.
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "tools/common/shellapp.h"
#include "tools/queueprobe/queueprobe.h"

namespace queueprobe {

namespace {

// Read only by Trace. Run turns it on for a "-v" argument, and queueprobeMain turns it off both
// before and after Run, so one invocation's tracing never carries into the next.
constinit bool gVerbose = false;

using CommandHandler = EFI_STATUS (*)(TestRequest* Request);

// kCommands ends with a row whose Word is null. CommandWord, PrintHelp and Run all stop on that
// row, not on the array size.
struct CommandRow {
  UINT32 Id;
  const CHAR16* Word;
  CommandHandler Handler;
  UINTN Reserved;
  const CHAR16* Help;
};

// Option types.
constexpr UINT32 kOptionSwitch = 3;
// Option types are tags, not bit flags. Each parser compares the tag it is given with its own and
// answers EFI_INVALID_PARAMETER on any other. ApplyOption gives the switch and text tags their
// meaning for rows without a parser.
constexpr UINT32 kOptionText = 4;
constexpr UINT32 kOptionTestId = 5;
constexpr UINT32 kOptionValue = 8;
constexpr UINT32 kOptionHexValue = 10;
constexpr UINT32 kOptionQuery = 11;

using OptionParser = EFI_STATUS (*)(UINT32 Type, const CHAR16* Text, TestRequest* Request);

// Prefix is compared with the lower-cased argument, so it must be written in lower case. The
// parser then gets the rest of the original argument, with its case kept.
struct OptionRow {
  UINT32 Type;
  const CHAR16* Prefix;
  UINTN Reserved;
  OptionParser Parser;
  const CHAR16* Help;
};

// ParseQuery compares Word exactly against the original argument text. "query=events" sets TestId
// 21, but "query=Events" matches no row.
struct QueryRow {
  UINT32 Id;
  const CHAR16* Word;
  UINT32 TestId;
};

constexpr QueryRow kQueries[] = {
    {0x90000001, u"events", kTestQueryEvents},
    {0x90000002, u"inventory", kTestQueryInventory},
};

// Declared ahead because TraceHeader, above the command table, needs it.
const CHAR16* CommandWord(UINT32 Id);

// Traces the request's header lines; ssib aligns its two last lines one
// column further than jrn and dbg.
VOID TraceHeader(const TestRequest* Request, bool SsibColumns) {
  // Everything here goes through Trace, so the header shows only with -v.
  Trace(u"REVISION           = %d\n", Request->Revision);
  Trace(u"Command            = 0x%X  (%s)\n", Request->Command, CommandWord(Request->Command));
  if (SsibColumns) {
    Trace(u"Test ID             = %d\n", Request->TestId);
    Trace(u"Value               = %d\n", Request->Value);
  } else {
    Trace(u"Test ID            = %d\n", Request->TestId);
    Trace(u"Value              = %d\n", Request->Value);
  }
}

// The status is passed through unchanged so each handler can return its call in one line. Only an
// error status is traced, as a 32-bit hex value.
EFI_STATUS Reported(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) Trace(u"%a: Status = %x \n", "PrintError", UINT32(Status));
  return Status;
}

EFI_STATUS RunSsib(TestRequest* Request) {
  TraceHeader(Request, true);
  return Reported(sendjobvaultCommand(Request->Ssib, Request->TestId));
}

EFI_STATUS RunJrn(TestRequest* Request) {
  TraceHeader(Request, false);
  // A query option with a test number of the write tests asks for nothing.
  if (Request->Flags != 0 && Request->TestId < 20) return EFI_SUCCESS;
  // Options apply in argument order. "query=events test=5" ends with TestId 5 and the query flag
  // set, so the line above returns without a call. "test=5 query=events" reaches this call with
  // TestId 21.
  return Reported(sendJRNWriteInventory(Request->Jrn, Request->TestId, Request->Flags));
}

EFI_STATUS RunDbg(TestRequest* Request) {
  TraceHeader(Request, false);
  return Reported(sendDebugCommand(Request->Debug, Request->TestId, Request->Value));
}

// Run matches these words case-insensitively. The ids are what Request->Command holds and what
// KindOf selects a service by.
constexpr CommandRow kCommands[] = {
    {kCommandSsib, u"ssib", RunSsib, 0, u"Test ZYNssib (ssib test=10 for more info)"},
    {kCommandJrn, u"jrn", RunJrn, 0, u"Test JRNProtocol (jrn test=0 for more info)"},
    {kCommandDbg, u"dbg", RunDbg, 0, u"Test Debug Protocol (dbg test=0 for more info)"},
    {0, nullptr, nullptr, 0, nullptr},
};

// Scans up to the terminator row. An id without a row gives an empty string, so the trace line
// still prints.
const CHAR16* CommandWord(UINT32 Id) {
  for (const CommandRow* Row = kCommands; Row->Word != nullptr; ++Row) {
    if (Row->Id == Id) return Row->Word;
  }
  return u"";
}

// The number parsers take only a whole 32-bit number: a partly numeric,
// signed, empty or too long text would run another test or set another
// value than the one meant.
EFI_STATUS ParseTestId(UINT32 Type, const CHAR16* Text, TestRequest* Request) {
  // FALSE asks for a decimal reading; ParseHexValue passes TRUE for hexadecimal.
  if (Type != kOptionTestId) return EFI_INVALID_PARAMETER;
  return toolshell::ParseUint32(Text, FALSE, &Request->TestId);
}

// value= and hexvalue= both write Request->Value, so whichever comes later on the line wins.
EFI_STATUS ParseValue(UINT32 Type, const CHAR16* Text, TestRequest* Request) {
  if (Type != kOptionValue) return EFI_INVALID_PARAMETER;
  return toolshell::ParseUint32(Text, FALSE, &Request->Value);
}

EFI_STATUS ParseHexValue(UINT32 Type, const CHAR16* Text, TestRequest* Request) {
  if (Type != kOptionHexValue) return EFI_INVALID_PARAMETER;
  return toolshell::ParseUint32(Text, TRUE, &Request->Value);
}

EFI_STATUS ParseQuery(UINT32 Type, const CHAR16* Text, TestRequest* Request) {
  if (Type != kOptionQuery) return EFI_INVALID_PARAMETER;
  bool Known = false;
  for (const QueryRow& Query : kQueries) {
    if (StrCmp(Text, Query.Word) == 0) {
      Request->TestId = Query.TestId;
      Known = true;
      break;
    }
  }
  // This goes through Print rather than Trace, so it shows even without -v.
  if (!Known) Print(u"Unknown query option=%s.\n", Text);
  Request->Flags |= kFlagQuery;
  return EFI_SUCCESS;
}

// Rows are tried in order and the first matching prefix wins. test= and job= share ParseTestId, so
// both set TestId. No prefix here begins another (hexvalue= does not begin with value=), so the
// order only matters if such a row is added.
constexpr OptionRow kOptions[] = {
    {kOptionTestId, u"test=", 0, ParseTestId, u"queueprobe Test number"},
    {kOptionValue, u"value=", 0, ParseValue, u"queueprobe Input Value number"},
    {kOptionHexValue, u"hexvalue=", 0, ParseHexValue, u"queueprobe Input Value number"},
    {kOptionTestId, u"job=", 0, ParseTestId, u"queueprobe Test number"},
    {kOptionQuery, u"query=", 0, ParseQuery, u"JRN query Pylon for JRN items"},
};

// An option row acts on its type alone when it has no parser.
EFI_STATUS ApplyOption(const OptionRow& Row, const CHAR16* Text, TestRequest* Request) {
  // A row's parser takes precedence over its type. The switch and text branches below apply only
  // to rows with a null parser.
  if (Row.Parser != nullptr) return Row.Parser(Row.Type, Text, Request);
  if (Row.Type == kOptionSwitch) {
    Request->Flags |= kFlagSwitch;
    return EFI_SUCCESS;
  }
  if (Row.Type == kOptionText) {
    // The previous copy is released first, so a repeated text option keeps only the last one.
    // queueprobeMain releases the final copy after Run.
    FreePool(Request->Text);
    Request->Text = StrDup(Text);
    return Request->Text != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_INVALID_PARAMETER;
}

// The first option row whose prefix starts Lower (a lower-cased argument).
const OptionRow* FindOption(const CHAR16* Lower) {
  for (const OptionRow& Row : kOptions) {
    // Only the prefix's length is compared, so "test=7" matches "test=". A bare "test=" also
    // matches and hands an empty text to the parser.
    if (StrnCmp(Lower, Row.Prefix, StrLen(Row.Prefix)) == 0) return &Row;
  }
  return nullptr;
}

// The lists come straight from kCommands, kOptions and kQueries, so a row added to any of them
// appears here with no other change.
VOID PrintHelp() {
  Print(u"ZYN Interface Application for ZYN SSIB Version %d\n\n", kRevision);
  Print(u"queueprobe                                       = Print handle list\n");
  Print(u"queueprobe -?                                    = Print this help\n");
  Print(u"queueprobe -v\t\t\t   \t\t\t\t\t\t = Enable Debug Print Mode\n");
  Print(u"queueprobe [-b] <cmd> [options]                  = Execute cmd \n");
  Print(u"cmd: (Possible Values)\n");
  for (const CommandRow* Row = kCommands; Row->Word != nullptr; ++Row) {
    Print(u"     %25s  %s\n", Row->Word, Row->Help);
  }
  Print(u"Options:\n");
  Print(u"                            -b  Enable Page Breaks\n");
  for (const OptionRow& Row : kOptions) Print(u"     %25s  %s\n", Row.Prefix, Row.Help);
  Print(u"   ***query actions may be one of the following values:\n");
  Print(u"      ");
  for (const QueryRow& Query : kQueries) Print(u"%s ", Query.Word);
  Print(u"\n");
  Print(u"   ***testid value is an unsigned 32-bit integer\n");
  Print(u"      ");
  Print(u"\n");
}

// What differs between the three services when they are found and listed.
struct ServiceKind {
  // This GUID is used both for the handle search and for HandleProtocol. The strings below serve
  // only as formats and trace names.
  const EFI_GUID* Guid;
  const CHAR8* GetHandles;    // the handle search's name in traces
  const CHAR8* GetProtocol;   // the protocol lookup's name in traces
  const CHAR16* NotOne;       // not exactly one instance
  const CHAR16* OpenFailed;   // HandleProtocol failed (%x handle, %r)
  const CHAR16* ListFound;    // "Found %d ... nodes\n"
  const CHAR16* ListHeading;  // "... Handles: "
  const CHAR16* ListOpenFailed;
  const CHAR16* ListMemberNull;
};

constexpr ServiceKind kSsibKind = {
    &gZynSsibProtocolGuid,
    "GetSsibHandles",
    "GetSsibProtocolFromHandle",
    u"More than 1 ZYN SSIB protocol!\n",
    u"Couldn't open ZYN Ssib Protocol for handle %x = %r!\n",
    u"Found %d ZYN Ssib nodes\n",
    u"ZYN Ssib Handles: ",
    u"Couldn't open Ssib Protocol for instance %r!\n",
    u"Call succeeded but protocol OpenSSIB call is NULL!\n",
};
constexpr ServiceKind kJrnKind = {
    &gJrnAccessProtocolGuid,
    "GetJRNHandles",
    "GetJRNProtocolFromHandle",
    u"More than 1 JRN Access protocol!\n",
    u"Couldn't open JRN Access Protocol for handle %x = %r!\n",
    u"Found %d JRN Protocol nodes\n",
    u"Norv JRN Access Handles: ",
    u"Couldn't open JRN Access Protocol for instance %r!\n",
    u"Call succeeded but protocol WriteToInventoryLogV1 call is NULL!\n",
};
constexpr ServiceKind kDbgKind = {
    &gNorvDebugProtocolGuid,
    "GetDbgHandles",
    "GetDbgProtocolFromHandle",
    u"More than 1 Norv Debug protocol!\n",
    u"Couldn't open Norv Debug Protocol for handle %x = %r!\n",
    u"Found %d Debug Protocol nodes\n",
    u"Norv Debug Protocol Handles: ",
    u"Couldn't open Norv Debug Protocol for instance %r!\n",
    u"Call succeeded but protocol Log or GetLogLevel call is NULL!\n",
};

// Any id other than jrn and dbg, including 0, falls back to the ssib kind.
const ServiceKind& KindOf(UINT32 Command) {
  if (Command == kCommandJrn) return kJrnKind;
  if (Command == kCommandDbg) return kDbgKind;
  return kSsibKind;
}

// Whether the table has the member the tool needs first.
bool HasEntryMember(UINT32 Command, VOID* Table) {
  // Table must be non-null and must be the interface that Command names, since the cast is not
  // checked. For dbg, both Log and GetLogLevel must be present.
  if (Command == kCommandJrn) {
    return static_cast<JRN_ACCESS_PROTOCOL*>(Table)->WriteToInventoryLogV1 != nullptr;
  }
  if (Command == kCommandDbg) {
    NORV_DEBUG_PROTOCOL* Debug = static_cast<NORV_DEBUG_PROTOCOL*>(Table);
    return Debug->Log != nullptr && Debug->GetLogLevel != nullptr;
  }
  return static_cast<ZYN_SSIB_PROTOCOL*>(Table)->OpenSSIB != nullptr;
}

// Finds the one instance of the selected command's service and stores it in
// the request. A journal table too old to call is refused with
// EFI_UNSUPPORTED, a NULL table or member with EFI_NOT_FOUND (both traced).
EFI_STATUS FindService(UINT32 Command, TestRequest* Request) {
  const ServiceKind& Kind = KindOf(Command);
  HandleBuffer Handles;
  Trace(u"%a: Entering LibLocateHandle: \n", Kind.GetHandles);
  // Locate's status is only traced. The decision rests on the count, so zero handles, a failed
  // search and two or more handles all end in EFI_LOAD_ERROR.
  EFI_STATUS Status = HandleBuffer::Locate(ByProtocol, Kind.Guid, Handles);
  Trace(u"%a: Back from LibLocateHandle: %r\n", Kind.GetHandles, Status);
  if (Handles.Count() != 1) {
    Trace(Kind.NotOne);
    return EFI_LOAD_ERROR;
  }
  VOID* Table = nullptr;
  Trace(u"%a: Entering BS->HandleProtocol: \n", Kind.GetProtocol);
  Status = gBS->HandleProtocol(Handles[0], Kind.Guid, &Table);
  Trace(u"%a: Back from BS->HandleProtocol: %r\n", Kind.GetProtocol, Status);
  if (EFI_ERROR(Status)) {
    Trace(Kind.OpenFailed, UINT32(toolshell::HandleNumber(Handles[0])), Status);
    return Status;
  }
  if (Table == nullptr) {
    Trace(u"Call succeeded but protocol is NULL!\n");
    return EFI_NOT_FOUND;
  }
  // For jrn the version is checked before the member. An old table is therefore answered with
  // EFI_UNSUPPORTED even when its member is also null.
  if (Command == kCommandJrn) {
    UINT64 Version = static_cast<JRN_ACCESS_PROTOCOL*>(Table)->Version;
    if (Version < JRN_ACCESS_MIN_VERSION) {
      Trace(u"Call succeeded but version is OBSOLETE!  (value=%d).\n", UINT32(Version));
      return EFI_UNSUPPORTED;
    }
  }
  if (!HasEntryMember(Command, Table)) {
    Trace(u"Call succeeded but protocol is NULL!\n");
    return EFI_NOT_FOUND;
  }
  // Only the pointer for Command is stored, and the others keep their values. A second call for
  // another command adds its pointer beside the first.
  if (Command == kCommandJrn) {
    Request->Jrn = static_cast<JRN_ACCESS_PROTOCOL*>(Table);
  } else if (Command == kCommandDbg) {
    Request->Debug = static_cast<NORV_DEBUG_PROTOCOL*>(Table);
  } else {
    Request->Ssib = static_cast<ZYN_SSIB_PROTOCOL*>(Table);
  }
  return EFI_SUCCESS;
}

// Unlike FindService, this walks every instance. An instance that fails a check is traced and
// skipped, so the "Found" count can exceed the number of handles printed. Here the member is
// checked before the jrn version.
VOID ListService(UINT32 Command) {
  const ServiceKind& Kind = KindOf(Command);
  HandleBuffer Handles;
  Trace(u"%a: Entering %a: \n", "ListMgmtHandles", Kind.GetHandles);
  EFI_STATUS Status = HandleBuffer::Locate(ByProtocol, Kind.Guid, Handles);
  Trace(u"%a: Back from %a: %r\n", "ListMgmtHandles", Kind.GetHandles, Status);
  Print(Kind.ListFound, UINT32(Handles.Count()));
  Print(Kind.ListHeading);
  for (EFI_HANDLE Handle : Handles) {
    VOID* Table = nullptr;
    Status = gBS->HandleProtocol(Handle, Kind.Guid, &Table);
    if (EFI_ERROR(Status)) {
      Trace(Kind.ListOpenFailed, Status);
      continue;
    }
    if (Table == nullptr) {
      Trace(u"Call succeeded but protocol is NULL!\n");
      continue;
    }
    if (!HasEntryMember(Command, Table)) {
      Trace(Kind.ListMemberNull);
      continue;
    }
    if (Command == kCommandJrn) {
      UINT64 Version = static_cast<JRN_ACCESS_PROTOCOL*>(Table)->Version;
      if (Version < JRN_ACCESS_MIN_VERSION) {
        Trace(u"Call succeeded but JRN Access Protocol version is too old! (version=%d)\n",
              UINT32(Version));
        continue;
      }
    }
    Print(u"%x ", UINT32(toolshell::HandleNumber(Handle)));
  }
  Print(u"\n");
}

VOID ListMgmtHandles() {
  // Called when the line holds nothing but -b and -v. The three listings always come in this
  // order.
  ListService(kCommandSsib);
  ListService(kCommandJrn);
  ListService(kCommandDbg);
}

// Everything after the shell was asked for its enumerator; each ending
// passes through Finish.
EFI_STATUS Run(UINTN Argc, CHAR16** Argv, TestRequest* Request) {
  // Positions of the last -b and the last -v. Zero means "none", which is safe because Argv[0] is
  // the tool's name and is never scanned.
  UINTN BreakAt = 0;
  UINTN VerboseAt = 0;
  UINT32 Command = 0;
  UINTN Flags = 0;  // "-b" and "-v" arguments
  // In this first pass, "-?" anywhere prints help and ends the run. When several command words
  // appear, the last one sets Command.
  for (UINTN I = 1; I < Argc; ++I) {
    const CHAR16* Arg = Argv[I];
    if (StrCmp(Arg, u"-b") == 0) {
      toolshell::EnablePageBreak();
      BreakAt = I;
      ++Flags;
    } else if (StrCmp(Arg, u"-?") == 0) {
      PrintHelp();
      return EFI_SUCCESS;
    } else if (StrCmp(Arg, u"-v") == 0) {
      SetVerbose(true);
      VerboseAt = I;
      ++Flags;
    } else if (StrCmp(Arg, u"ssib") == 0) {
      Command = kCommandSsib;
    } else if (StrCmp(Arg, u"jrn") == 0) {
      Command = kCommandJrn;
    } else if (StrCmp(Arg, u"dbg") == 0) {
      Command = kCommandDbg;
    }
  }
  // "queueprobe -v -b" has Argc 3 and Flags 2, and plain "queueprobe" has Argc 1 and Flags 0, so
  // both list handles.
  if (Argc - 1 == Flags) {
    ListMgmtHandles();
    return EFI_SUCCESS;
  }
  // A line with arguments but no lower-case command word, for example only "test=3", ends here
  // with success and does nothing.
  if (Command == 0) return EFI_SUCCESS;

  // The service is found before any option is parsed, so a missing service fails even on a line
  // whose options are bad.
  EFI_STATUS Status = FindService(Command, Request);
  if (EFI_ERROR(Status)) return Status;

  // Skips a leading -b or -v to reach the word to run. For "-v -b jrn test=3", positions 1 and 2
  // are skipped and WordAt is 3.
  UINTN WordAt = 1;
  while (WordAt < Argc &&
         ((BreakAt != 0 && WordAt == BreakAt) || (VerboseAt != 0 && WordAt == VerboseAt))) {
    ++WordAt;
  }
  const CommandRow* Row = kCommands;
  while (Row->Word != nullptr && StriCmp(Argv[WordAt], Row->Word) != 0) ++Row;
  if (Row->Word == nullptr) {
    Trace(u"Unrecognized command %s\n", Argv[WordAt]);
    return EFI_INVALID_PARAMETER;
  }
  Request->Command = Row->Id;
  // The word that runs may name another service than the last command word
  // of the line ("jrn ssib test=4" runs jrn): its handler gets its own.
  if (Row->Id != Command) {
    Status = FindService(Row->Id, Request);
    if (EFI_ERROR(Status)) return Status;
  }
  // "queueprobe ssib" gives WordAt 1 and Argc 2, so it fails here, after the service has already
  // been found.
  if (WordAt + 1 >= Argc) {
    Trace(u"Not enough parameters!\n");
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN I = WordAt + 1; I < Argc; ++I) {
    // The lower-cased copy is used only for prefix matching. PoolPtr owns it for this one
    // iteration, and the option's value still comes from the original argument.
    PoolPtr<CHAR16> Lower(StrDup(Argv[I]));
    if (!Lower) return EFI_OUT_OF_RESOURCES;
    for (CHAR16* C = Lower.Get(); *C != 0; ++C) *C = CharToLower(*C);
    const OptionRow* Option = FindOption(Lower.Get());
    // Arguments that match no prefix are skipped without a message. This includes a second command
    // word and a -b or -v placed after the command.
    if (Option == nullptr) continue;
    Status = ApplyOption(*Option, Argv[I] + StrLen(Option->Prefix), Request);
    if (EFI_ERROR(Status)) {
      Trace(u"Invalid parameter %s\n", Argv[I]);
      // Help is printed only for EFI_INVALID_PARAMETER. Other statuses, such as
      // EFI_OUT_OF_RESOURCES from a text copy, return without it.
      if (Status == EFI_INVALID_PARAMETER) PrintHelp();
      return Status;
    }
  }
  if (Row->Handler == nullptr) {
    Trace(u"Couldn't execute command for %s!\n", Argv[WordAt]);
    return EFI_INVALID_PARAMETER;
  }
  // The handler's status becomes the tool's exit status.
  return Row->Handler(Request);
}

}  // namespace

void SetVerbose(bool On) {
  gVerbose = On;
}

// All verbose output in the tool funnels through here, and it is dropped unless gVerbose is set.
void Trace(const CHAR16* Format, ...) {
  if (!gVerbose) return;
  va_list Args;
  va_start(Args, Format);
  VPrint(Format, Args);
  va_end(Args);
}

EFI_TIME Now() {
  EFI_TIME Time = {};
  // With no runtime services or a failed clock read, the time is all zero, so TraceTimes shows
  // 00:00:00.
  if (gRT == nullptr || EFI_ERROR(gRT->GetTime(&Time, nullptr))) Time = EFI_TIME{};
  return Time;
}

void TraceTimes(const EFI_TIME& Start, const EFI_TIME& End) {
  Trace(u"Start Time is %02d:%02d:%02d\n", Start.Hour, Start.Minute, Start.Second);
  Trace(u"End Time is   %02d:%02d:%02d\n", End.Hour, End.Minute, End.Second);
}

EFI_STATUS queueprobeMain(UINTN Argc, CHAR16** Argv) {
  SetVerbose(false);
  TestRequest Request = {};
  Request.Revision = kRevision;
  Trace(u"%a: Entering ShellInitProtocolInfoEnumerator: \n", "queueprobeMain");
  Trace(u"%a: Back from ShellInitProtocolInfoEnumerator: \n", "queueprobeMain");
  EFI_STATUS Status = Run(Argc, Argv, &Request);
  // Releases any text copy that ApplyOption left, whatever status Run returned.
  FreePool(Request.Text);
  Trace(u"%a: Entering ShellCloseHandleEnumerator: \n", "queueprobeMain");
  Trace(u"%a: Back from ShellCloseHandleEnumerator: \n", "queueprobeMain");
  SetVerbose(false);
  return Status;
}

}  // namespace queueprobe

extern "C" EFI_STATUS EFIAPI queueprobeEntry(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE* SystemTable) {
  // Must come before any use of the boot or runtime service tables.
  InitializeLib(ImageHandle, SystemTable);
  UINTN Argc = 0;
  CHAR16** Argv = nullptr;
  // A failed argument fetch and an empty vector with no Argv[0] both end in EFI_ABORTED.
  if (EFI_ERROR(toolshell::GetArguments(ImageHandle, &Argc, &Argv)) || Argc == 0) {
    return EFI_ABORTED;
  }
  return queueprobe::queueprobeMain(Argc, Argv);
}
