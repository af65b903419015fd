// The console of the simulated machine: ConIn with scripted key strokes,
// ConOut and StdErr with a transcript each.
//
// Each stream is a protocol instance with its own record; the transcript
// belongs to the instance, so code that swaps the system table's pointers
// still writes to whichever instance it calls. OutputString appends the text
// as given (CR-LF included); the other members move the cursor, change the
// mode and attribute, and are listed in the stream's operation log.
//
// Keys wait in a queue: PushKeys types them at once, PushKeysAt at a virtual
// time (a host alarm of the event system, so WaitForEvent on WaitForKey
// advances the clock to it instead of hanging). WaitForKey is a wait event of
// the event system, signalled while a key is queued. Reset of the input does
// not drop keys pushed by the host: they stand for keys not yet typed.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class EventSystem;
class HandleDatabase;

class TextOutput {
 public:
  struct ModeSize {
    UINTN Columns;
    UINTN Rows;
  };
  static constexpr UINT32 kSignature = Signature32('s', 'c', 'o', 't');

  explicit TextOutput(std::string StreamName);
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return &Record_.Protocol; }
  // Everything written, as UTF-16 and as UTF-8 (unpaired surrogates become
  // U+FFFD).
  const std::u16string& Text() const { return Text_; }
  std::string Utf8() const;
  // Forgets the transcript and the operation log.
  void ClearTranscript();
  // Whether OutputString keeps what it is given in Text() (it does unless
  // told otherwise; a fuzzer's machine, which reads none of it, turns it
  // off). The cursor follows the text either way.
  void KeepTranscript(bool Keep) { KeepText_ = Keep; }
  // "SetAttribute 0x0F", "ClearScreen", "SetCursorPosition 4,2", ...
  const std::vector<std::string>& Log() const { return Log_; }
  const SIMPLE_TEXT_OUTPUT_MODE& Mode() const { return Mode_; }
  // Fault switch: the next OutputString answers Status (and writes nothing).
  void FailNextOutput(EFI_STATUS Status) { FailNext_ = Status; }
  // The modes offered: 80x25, 80x50, 100x31.
  static constexpr UINTN kModeCount = 3;
  static ModeSize Size(UINTN ModeNumber);

  // The instance behind This, or nullptr.
  static TextOutput* From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  // The protocol's members.
  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS OutputString(const CHAR16* String);
  EFI_STATUS TestString(const CHAR16* String);
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN* Columns, UINTN* Rows);
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(BOOLEAN Visible);

 private:
  struct Record {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    UINT32 Signature;
    TextOutput* Owner;
  };

  std::string Name_;
  Record Record_;
  SIMPLE_TEXT_OUTPUT_MODE Mode_{};
  std::u16string Text_;
  std::vector<std::string> Log_;
  bool KeepText_ = true;
  EFI_STATUS FailNext_ = EFI_SUCCESS;
};

class TextInput {
 public:
  static constexpr UINT32 kSignature = Signature32('s', 'c', 'i', 'n');

  explicit TextInput(EventSystem& Events);
  ~TextInput();
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol() { return &Record_.Protocol; }
  // Queues one key stroke per character: '\n' types Enter (a carriage
  // return), like a keyboard does.
  void PushKeys(const std::u16string& Text);
  void PushKey(EFI_INPUT_KEY Key);
  // Types Text when virtual time reaches At (nanoseconds since boot).
  void PushKeysAt(UINT64 At, std::u16string Text);
  UINTN PendingKeys() const { return Keys_.size(); }
  // Fault switch: the next ReadKeyStroke answers Status.
  void FailNextRead(EFI_STATUS Status) { FailNext_ = Status; }

  // The instance behind This, or nullptr.
  static TextInput* From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This);
  // The protocol's members.
  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY* Key);

 private:
  struct Record {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
    UINT32 Signature;
    TextInput* Owner;
  };
  static VOID EFIAPI WaitForKeyNotify(EFI_EVENT Event, VOID* Context);

  EventSystem& Events_;
  Record Record_;
  std::deque<EFI_INPUT_KEY> Keys_;
  std::vector<UINT64> Alarms_;
  EFI_STATUS FailNext_ = EFI_SUCCESS;
};

class Console {
 public:
  // Handles may be NULL: InstallServices then uses the current machine's
  // handle database, or installs no handles when there is no machine.
  explicit Console(EventSystem& Events, HandleDatabase* Handles = nullptr);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  TextInput& In() { return In_; }
  TextOutput& Out() { return Out_; }
  TextOutput& Err() { return Err_; }
  // Shorthands for tests.
  void PushKeys(const std::u16string& Text) { In_.PushKeys(Text); }
  std::string OutUtf8() const { return Out_.Utf8(); }
  std::string ErrUtf8() const { return Err_.Utf8(); }

  EFI_HANDLE InHandle() const { return InHandle_; }
  EFI_HANDLE OutHandle() const { return OutHandle_; }
  EFI_HANDLE ErrHandle() const { return ErrHandle_; }

  // Installs the three protocols on three console handles and fills
  // St.ConIn, ConOut, StdErr and their handles.
  void InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs, EFI_RUNTIME_SERVICES& Rt);

 private:
  HandleDatabase* Handles_;
  TextInput In_;
  TextOutput Out_;
  TextOutput Err_;
  EFI_HANDLE InHandle_ = nullptr;
  EFI_HANDLE OutHandle_ = nullptr;
  EFI_HANDLE ErrHandle_ = nullptr;
};

}  // namespace sim
