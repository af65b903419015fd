/*
 * Implements the three console streams. TextOutput and TextInput each place the UEFI protocol at
 * the start of a record that also holds a signature and an owner pointer, and From checks that
 * signature before it returns the owner. TextOutput keeps a cursor within the current mode's size
 * and logs every call that does not write text. TextInput serves keys from a deque that the host
 * fills directly or through event-system alarms. Console owns one input and two outputs and
 * publishes them on handles and in the system table.
 */
#include "sim/console.h"

#include <cstdio>

#include "sim/events.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "sim/utf8.h"

namespace sim {
namespace {

std::string Hex2(UINTN Value) {
  char Text[24];
  // Prints at least two upper-case hex digits, so 15 becomes "0x0F"; 24 bytes hold any 64-bit
  // value with its prefix.
  std::snprintf(Text, sizeof Text, "0x%02llX", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace

// --- TextOutput --------------------------------------------------------------------

TextOutput::TextOutput(std::string StreamName) : Name_(std::move(StreamName)) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& P = Record_.Protocol;
  P.Reset = Forward<&TextOutput::Reset>;
  P.OutputString = Forward<&TextOutput::OutputString>;
  P.TestString = Forward<&TextOutput::TestString>;
  P.QueryMode = Forward<&TextOutput::QueryMode>;
  P.SetMode = Forward<&TextOutput::SetMode>;
  P.SetAttribute = Forward<&TextOutput::SetAttribute>;
  P.ClearScreen = Forward<&TextOutput::ClearScreen>;
  P.SetCursorPosition = Forward<&TextOutput::SetCursorPosition>;
  P.EnableCursor = Forward<&TextOutput::EnableCursor>;
  P.Mode = &Mode_;
  Record_.Signature = kSignature;
  Record_.Owner = this;
  // MaxMode is a count, so the valid mode numbers run from 0 to kModeCount-1.
  Mode_.MaxMode = INT32(kModeCount);
  Mode_.Mode = 0;
  // The power-on attribute, which Reset restores.
  Mode_.Attribute = INT32(EfiTextAttr(EFI_LIGHTGRAY, EFI_BLACK));
  Mode_.CursorVisible = TRUE;
}

TextOutput::ModeSize TextOutput::Size(UINTN ModeNumber) {
  static const ModeSize kSizes[kModeCount] = {{80, 25}, {80, 50}, {100, 31}};
  // Out-of-range modes get 0x0; QueryMode and SetMode reject them before this matters.
  return ModeNumber < kModeCount ? kSizes[ModeNumber] : ModeSize{0, 0};
}

std::string TextOutput::Utf8() const {
  return Utf8Of(Text_);
}

void TextOutput::ClearTranscript() {
  Text_.clear();
  Log_.clear();
}

EFI_STATUS TextOutput::Reset(BOOLEAN ExtendedVerification) {
  (void)ExtendedVerification;
  Log_.push_back("Reset");
  Mode_.Attribute = INT32(EfiTextAttr(EFI_LIGHTGRAY, EFI_BLACK));
  Mode_.CursorColumn = 0;
  Mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::OutputString(const CHAR16* String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  // The fault is single-shot and cleared before returning, so this call neither records text nor
  // moves the cursor.
  if (FailNext_ != EFI_SUCCESS) {
    EFI_STATUS Status = FailNext_;
    FailNext_ = EFI_SUCCESS;
    return Status;
  }
  // SetMode keeps Mode_.Mode below kModeCount, so this size is never 0x0.
  ModeSize Screen = Size(UINTN(Mode_.Mode));
  INT32 Columns = INT32(Screen.Columns);
  INT32 Rows = INT32(Screen.Rows);
  // The transcript takes the text in one piece: a fuzzer may have given the
  // program an instrumented copy of the string's members, and one call per
  // character would cost more than the code under test.
  if (KeepText_) {
    UINTN Length = 0;
    while (String[Length] != 0) ++Length;
    Text_.append(String, Length);
  }
  // Only the cursor is updated here: in mode 0 (80x25), 80 printable characters written from
  // column 0 bring the column to 80, which wraps to column 0 of the next row.
  for (const CHAR16* C = String; *C != 0; ++C) {
    switch (*C) {
      case CHAR_CARRIAGE_RETURN:
        Mode_.CursorColumn = 0;
        break;
      case CHAR_LINEFEED:
        // On the last row the row stays where it is; no stored text moves.
        if (Mode_.CursorRow + 1 < Rows) ++Mode_.CursorRow;  // else the screen scrolls
        break;
      case CHAR_BACKSPACE:
        if (Mode_.CursorColumn > 0) --Mode_.CursorColumn;
        break;
      default:
        // Every other character, control codes included, takes one column.
        if (++Mode_.CursorColumn >= Columns) {
          Mode_.CursorColumn = 0;
          if (Mode_.CursorRow + 1 < Rows) ++Mode_.CursorRow;
        }
        break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::TestString(const CHAR16* String) {
  // Any non-NULL string is accepted in full.
  return String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS TextOutput::QueryMode(UINTN ModeNumber, UINTN* Columns, UINTN* Rows) {
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  // The pointer check comes first, so NULL outputs fail with EFI_INVALID_PARAMETER even for a bad
  // mode.
  if (ModeNumber >= kModeCount) return EFI_UNSUPPORTED;
  *Columns = Size(ModeNumber).Columns;
  *Rows = Size(ModeNumber).Rows;
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::SetMode(UINTN ModeNumber) {
  if (ModeNumber >= kModeCount) return EFI_UNSUPPORTED;
  // Logging happens only after validation, so rejected calls leave no log entry.
  Log_.push_back("SetMode " + std::to_string(ModeNumber));
  Mode_.Mode = INT32(ModeNumber);
  Mode_.CursorColumn = 0;
  Mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::SetAttribute(UINTN Attribute) {
  // Values above 0x7F are refused before anything is logged or changed.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  Log_.push_back("SetAttribute " + Hex2(Attribute));
  Mode_.Attribute = INT32(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::ClearScreen() {
  Log_.push_back("ClearScreen");
  Mode_.CursorColumn = 0;
  Mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::SetCursorPosition(UINTN Column, UINTN Row) {
  ModeSize Screen = Size(UINTN(Mode_.Mode));
  // Bounds come from the current mode: in mode 0 the last accepted position is column 79, row 24.
  if (Column >= Screen.Columns || Row >= Screen.Rows) return EFI_UNSUPPORTED;
  Log_.push_back("SetCursorPosition " + std::to_string(Column) + "," + std::to_string(Row));
  Mode_.CursorColumn = INT32(Column);
  Mode_.CursorRow = INT32(Row);
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::EnableCursor(BOOLEAN Visible) {
  Log_.push_back(Visible ? "EnableCursor on" : "EnableCursor off");
  Mode_.CursorVisible = Visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

TextOutput* TextOutput::From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  auto* R = reinterpret_cast<Record*>(This);  // the protocol is the record's first member
  // A protocol that is not one of these records fails the signature test and yields nullptr.
  return R->Signature == kSignature ? R->Owner : nullptr;
}

// --- TextInput -----------------------------------------------------------------------

TextInput::TextInput(EventSystem& Events) : Events_(Events) {
  Record_.Protocol.Reset = Forward<&TextInput::Reset>;
  Record_.Protocol.ReadKeyStroke = Forward<&TextInput::ReadKeyStroke>;
  // WaitForKey stays NULL unless CreateMachineEvent writes an event through the pointer; the
  // destructor checks this before closing.
  Record_.Protocol.WaitForKey = nullptr;
  Record_.Signature = kSignature;
  Record_.Owner = this;
  Events_.CreateMachineEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, this,
                             &Record_.Protocol.WaitForKey);
}

TextInput::~TextInput() {
  // The pending alarms capture this, so they are cancelled before the object goes away.
  for (UINT64 Id : Alarms_) Events_.CancelAlarm(Id);
  if (Record_.Protocol.WaitForKey != nullptr) Events_.CloseEvent(Record_.Protocol.WaitForKey);
}

void TextInput::PushKeys(const std::u16string& Text) {
  for (CHAR16 C : Text) {
    // Every stroke carries SCAN_NULL; only LF is rewritten, and CR and all other characters pass
    // through unchanged.
    PushKey({SCAN_NULL, C == CHAR_LINEFEED ? CHAR_CARRIAGE_RETURN : C});
  }
}

void TextInput::PushKey(EFI_INPUT_KEY Key) {
  Keys_.push_back(Key);
}

void TextInput::PushKeysAt(UINT64 At, std::u16string Text) {
  // The lambda owns its copy of Text; the alarm id is kept so that the destructor can cancel the
  // alarm.
  Alarms_.push_back(Events_.ScheduleAt(At, [this, Text = std::move(Text)] { PushKeys(Text); }));
}

EFI_STATUS TextInput::Reset(BOOLEAN ExtendedVerification) {
  (void)ExtendedVerification;
  return EFI_SUCCESS;
}

EFI_STATUS TextInput::ReadKeyStroke(EFI_INPUT_KEY* Key) {
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  // The fault is single-shot and leaves the key queue untouched.
  if (FailNext_ != EFI_SUCCESS) {
    EFI_STATUS Status = FailNext_;
    FailNext_ = EFI_SUCCESS;
    return Status;
  }
  // The call never blocks; waiting for a key goes through the WaitForKey event.
  if (Keys_.empty()) return EFI_NOT_READY;
  *Key = Keys_.front();
  Keys_.pop_front();
  return EFI_SUCCESS;
}

TextInput* TextInput::From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  auto* R = reinterpret_cast<Record*>(This);  // the protocol is the record's first member
  return R->Signature == kSignature ? R->Owner : nullptr;
}

// Runs when someone checks or waits for WaitForKey: ready while a key is queued.
VOID EFIAPI TextInput::WaitForKeyNotify(EFI_EVENT Event, VOID* Context) {
  auto* T = static_cast<TextInput*>(Context);
  // With an empty queue the event stays unsignalled, so a check of it reports not ready.
  if (!T->Keys_.empty()) T->Events_.SignalEvent(Event);
}

// --- Console ---------------------------------------------------------------------------

Console::Console(EventSystem& Events, HandleDatabase* Handles)
    : Handles_(Handles), In_(Events), Out_("ConOut"), Err_("StdErr") {}

void Console::InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs,
                              EFI_RUNTIME_SERVICES& Rt) {
  (void)Bs;
  (void)Rt;
  HandleDatabase* Handles = Handles_;
  // Falls back on the current machine's database; with neither a database nor a machine, the
  // handles stay NULL.
  if (Handles == nullptr && Machine::HasCurrent()) Handles = &Machine::Current().Handles();
  if (Handles != nullptr) {
    // The handle members start NULL, and InstallProtocol writes back the handle that the system
    // table receives below.
    Handles->InstallProtocol(&InHandle_, gEfiSimpleTextInProtocolGuid, In_.Protocol());
    Handles->InstallProtocol(&OutHandle_, gEfiSimpleTextOutProtocolGuid, Out_.Protocol());
    Handles->InstallProtocol(&ErrHandle_, gEfiSimpleTextOutProtocolGuid, Err_.Protocol());
  }
  St.ConsoleInHandle = InHandle_;
  St.ConIn = In_.Protocol();
  St.ConsoleOutHandle = OutHandle_;
  St.ConOut = Out_.Protocol();
  St.StandardErrorHandle = ErrHandle_;
  St.StdErr = Err_.Protocol();
}

}  // namespace sim
