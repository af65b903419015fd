/*
 * Captures ConOut or StdErr by swapping a private simple-text-output instance into the system
 * table, so every printed string is appended to a pool buffer and, optionally, copied to a file.
 * StartCapture builds the instance with CreateCaptureTextOut, saves the table's current output and
 * handle in that stream's slot and swaps the instance in. StopCapture swaps the saved pair back,
 * destroys the instance, and then either hands the collected text to the caller or frees it. The
 * instance reaches the slot's Text and Size only through pointers, so the slot owns the buffer and
 * the instance only grows it. Table swaps and buffer updates run at TPL_NOTIFY, so a notification
 * never sees either half-changed.
 */
#include "lib/ctlaccess/capture.h"

#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"

namespace {

// The capture's text-mode geometry: one 80x25 mode.
constexpr UINTN kColumns = 80;
constexpr UINTN kRows = 25;
// The text buffer grows by this many bytes per started block of
// kGrowthChars characters written at once.
constexpr UINTN kGrowthChars = 512;
constexpr UINTN kGrowthBytes = 1024;

// One output the library can capture.
struct CaptureSlot {
  // While On, SavedOutput and SavedHandle keep the table's previous values for StopCapture. Text
  // is a pool buffer holding Size bytes and is written by the instance through pointers. Instance
  // and Handle are what DestroyCaptureTextOut needs.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* SavedOutput;
  EFI_HANDLE SavedHandle;
  CHAR16* Text;  // without terminator
  UINTN Size;    // bytes
  BOOLEAN On;
  CAPTURE_TEXT_OUT* Instance;
  EFI_HANDLE Handle;
};

// There is one slot per stream, and each starts zeroed, so On is FALSE until StartCapture.
constinit CaptureSlot gConOutSlot = {};
constinit CaptureSlot gStdErrSlot = {};

// Which pair of system-table fields a slot stands in for.
enum class Stream { ConOut, StdErr };

CaptureSlot& SlotOf(Stream Which) {
  return Which == Stream::ConOut ? gConOutSlot : gStdErrSlot;
}

// Puts Output and Handle in the system table's fields for Which and keeps the
// table's checksum right.
void SwapSystemTable(Stream Which, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output, EFI_HANDLE Handle) {
  if (Which == Stream::ConOut) {
    gST->ConOut = Output;
    gST->ConsoleOutHandle = Handle;
  } else {
    gST->StdErr = Output;
    gST->StandardErrorHandle = Handle;
  }
  // The CRC field must be 0 while the header is checksummed. If CalculateCrc32 fails, the field is
  // left at 0.
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  if (gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc) == EFI_SUCCESS) gST->Hdr.CRC32 = Crc;
}

CAPTURE_TEXT_OUT_PRIVATE* PrivateOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  // The protocol is the instance's first member.
  return reinterpret_cast<CAPTURE_TEXT_OUT*>(This)->Private;
}

// ---------------------------------------------------------------------------
// The members

EFI_STATUS EFIAPI CaptureReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN) {
  // The instance offers a single mode, 0, with the cursor at the origin. CreateCaptureTextOut
  // calls this before installing, so Mode is filled in when the protocol is published.
  SIMPLE_TEXT_OUTPUT_MODE& Mode = PrivateOf(This)->Mode;
  Mode.MaxMode = 1;
  Mode.Mode = 0;
  Mode.Attribute = 0x0F;
  Mode.CursorColumn = 0;
  Mode.CursorRow = 0;
  Mode.CursorVisible = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CaptureOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  CAPTURE_TEXT_OUT_PRIVATE* Private = PrivateOf(This);
  const UINTN Chars = StrLen(String);
  UINTN Bytes;
  if (!CheckedMul(Chars, sizeof(CHAR16), &Bytes)) return EFI_OUT_OF_RESOURCES;
  toolkit::FILE* File;
  {
    // A notification that prints (the session keep-alive) runs before or
    // after this append, never in the middle of it.
    TplGuard Raised(TPL_NOTIFY);
    // DestroyCaptureTextOut sets Orphaned when it cannot uninstall the instance. After that the
    // slot's Text and Size no longer belong to this instance, so appends are refused.
    if (Private->Orphaned) return EFI_DEVICE_ERROR;
    UINTN Needed;
    if (!CheckedAdd(*Private->Size, Bytes, &Needed)) return EFI_OUT_OF_RESOURCES;
    if (Private->Capacity < Needed) {
      // The buffer grows by 1024 bytes for each started block of 512 characters. For a
      // 600-character string this is (600 + 511) / 512 = 2 blocks, so 2048 bytes. Because Size
      // never exceeds Capacity, Capacity + Growth always covers Size + Bytes.
      UINTN Growth = (Chars + kGrowthChars - 1) / kGrowthChars * kGrowthBytes;
      UINTN NewCapacity;
      if (!CheckedAdd(Private->Capacity, Growth, &NewCapacity)) return EFI_OUT_OF_RESOURCES;
      auto* Grown = static_cast<CHAR16*>(AllocatePool(NewCapacity));
      if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
      // On the first append Text is NULL and Capacity is 0, so there is nothing to copy.
      if (*Private->Text != nullptr) {
        CopyMem(Grown, *Private->Text, *Private->Size);
        FreePool(*Private->Text);
      }
      *Private->Text = Grown;
      Private->Capacity = NewCapacity;
    }
    CopyMem(reinterpret_cast<UINT8*>(*Private->Text) + *Private->Size, String, Bytes);
    *Private->Size += Bytes;
    // File is read under the raised TPL because DestroyCaptureTextOut clears it.
    File = Private->File;
  }
  // File services are not for TPL_NOTIFY: the copy goes out at the caller's
  // level.
  if (File != nullptr && Bytes != 0 && toolkit::fwrite(String, 1, Bytes, File) != Bytes) {
    return EFI_WARN_WRITE_FAILURE;
  }
  return EFI_SUCCESS;
}

// Every string is accepted, including characters a real console could not display.
EFI_STATUS EFIAPI CaptureTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CaptureQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN ModeNumber,
                                   UINTN* Columns, UINTN* Rows) {
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  *Columns = kColumns;
  *Rows = kRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CaptureSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN ModeNumber) {
  return ModeNumber == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI CaptureSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  PrivateOf(This)->Mode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CaptureClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  // The text collected so far stays.
  PrivateOf(This)->Mode.CursorColumn = 0;
  PrivateOf(This)->Mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CaptureSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column,
                                           UINTN Row) {
  // The bounds come from the 80x25 mode. For example, column 80 or row 25 is rejected and the
  // cursor stays where it was.
  if (Column >= kColumns || Row >= kRows) return EFI_UNSUPPORTED;
  PrivateOf(This)->Mode.CursorColumn = static_cast<INT32>(Column);
  PrivateOf(This)->Mode.CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CaptureEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  PrivateOf(This)->Mode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Start and stop

EFI_STATUS StartCapture(Stream Which, const CHAR8* FileName) {
  if (gST == nullptr || gBS == nullptr) return EFI_UNSUPPORTED;
  CaptureSlot& Slot = SlotOf(Which);
  // Each stream can have only one capture at a time.
  if (Slot.On) return EFI_ALREADY_STARTED;

  toolkit::FILE* File = nullptr;
  if (FileName != nullptr) {
    // The file is opened before the instance is created, so a failed creation only has to close
    // it.
    File = toolkit::fopen(FileName, "wb");
    if (File == nullptr) return EFI_ACCESS_DENIED;
  }
  CAPTURE_TEXT_OUT* Instance = nullptr;
  EFI_HANDLE Handle = nullptr;
  // The instance receives pointers to the slot's Text and Size. Slot.Text is NULL here, either
  // from static zeroing or from the reset at the end of StopCapture.
  EFI_STATUS Status = CreateCaptureTextOut(&Instance, &Handle, &Slot.Text, &Slot.Size, File);
  if (EFI_ERROR(Status)) {
    if (File != nullptr) toolkit::fclose(File);
    return Status;
  }

  // The guard stays raised until return, so saving the old values and swapping in the new ones
  // cannot be interleaved with a notification.
  TplGuard Raised(TPL_NOTIFY);
  if (Which == Stream::ConOut) {
    Slot.SavedOutput = gST->ConOut;
    Slot.SavedHandle = gST->ConsoleOutHandle;
  } else {
    Slot.SavedOutput = gST->StdErr;
    Slot.SavedHandle = gST->StandardErrorHandle;
  }
  Slot.Instance = Instance;
  Slot.Handle = Handle;
  SwapSystemTable(Which, &Instance->TextOut, Handle);
  Slot.On = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS StopCapture(Stream Which, CHAR16** Text, UINTN* Size) {
  CaptureSlot& Slot = SlotOf(Which);
  if (!Slot.On) return EFI_NOT_STARTED;
  {
    TplGuard Raised(TPL_NOTIFY);
    // The saved output is restored before the instance is destroyed, so no new output reaches an
    // instance that is going away.
    SwapSystemTable(Which, Slot.SavedOutput, Slot.SavedHandle);
    Slot.On = FALSE;
  }
  // This runs at the caller's TPL because destroying the instance may close the file.
  EFI_STATUS Status = DestroyCaptureTextOut(Slot.Instance, Slot.Handle);

  TplGuard Raised(TPL_NOTIFY);
  // The text is handed over only when the instance was destroyed and both out pointers are given;
  // the caller then owns the pool buffer. Otherwise the buffer is freed, since an orphaned
  // instance no longer writes to it.
  if (Status == EFI_SUCCESS && Text != nullptr && Size != nullptr) {
    *Text = Slot.Text;
    *Size = Slot.Size;
  } else {
    FreePool(Slot.Text);
  }
  Slot.Text = nullptr;
  Slot.Size = 0;
  Slot.Instance = nullptr;
  Slot.Handle = nullptr;
  Slot.SavedOutput = nullptr;
  Slot.SavedHandle = nullptr;
  return Status;
}

}  // namespace

// ---------------------------------------------------------------------------

EFI_STATUS StartConOutCapture(const CHAR8* FileName) {
  return StartCapture(Stream::ConOut, FileName);
}

EFI_STATUS StartStdErrCapture(const CHAR8* FileName) {
  return StartCapture(Stream::StdErr, FileName);
}

EFI_STATUS StopConOutCapture(CHAR16** Text, UINTN* Size) {
  return StopCapture(Stream::ConOut, Text, Size);
}

EFI_STATUS StopStdErrCapture(CHAR16** Text, UINTN* Size) {
  return StopCapture(Stream::StdErr, Text, Size);
}

EFI_STATUS CreateCaptureTextOut(CAPTURE_TEXT_OUT** Instance, EFI_HANDLE* Handle, CHAR16** TextSlot,
                                UINTN* SizeSlot, toolkit::FILE* File) {
  if (Instance == nullptr || Handle == nullptr || TextSlot == nullptr || SizeSlot == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Both allocations are zeroed and held by PoolPtr, so every early return below frees them. A
  // zeroed Private also starts with Orphaned FALSE.
  PoolPtr<CAPTURE_TEXT_OUT> Out(AllocateZeroArray<CAPTURE_TEXT_OUT>(1));
  PoolPtr<CAPTURE_TEXT_OUT_PRIVATE> Private(AllocateZeroArray<CAPTURE_TEXT_OUT_PRIVATE>(1));
  if (!Out || !Private) return EFI_OUT_OF_RESOURCES;

  Out->Private = Private.Get();
  Private->Text = TextSlot;
  Private->Size = SizeSlot;
  Private->Capacity = 0;
  Private->File = File;
  Out->TextOut = {CaptureReset,       CaptureOutputString,      CaptureTestString,
                  CaptureQueryMode,   CaptureSetMode,           CaptureSetAttribute,
                  CaptureClearScreen, CaptureSetCursorPosition, CaptureEnableCursor,
                  &Private->Mode};
  CaptureReset(&Out->TextOut, FALSE);

  EFI_HANDLE NewHandle = nullptr;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&NewHandle, &gEfiSimpleTextOutProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &Out->TextOut);
  if (EFI_ERROR(Status)) return Status;
  // Only after a successful install does ownership pass to the caller, through *Instance. Private
  // is freed later by DestroyCaptureTextOut.
  Private.Release();
  *Instance = Out.Release();
  *Handle = NewHandle;
  return EFI_SUCCESS;
}

EFI_STATUS DestroyCaptureTextOut(CAPTURE_TEXT_OUT* Instance, EFI_HANDLE Handle) {
  if (Instance == nullptr) return EFI_INVALID_PARAMETER;
  CAPTURE_TEXT_OUT_PRIVATE* Private = Instance->Private;
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(Handle, &gEfiSimpleTextOutProtocolGuid, &Instance->TextOut);
  toolkit::FILE* File = Private->File;
  // File is cleared before any other step, so an append still in progress never writes to a closed
  // file.
  Private->File = nullptr;
  if (EFI_ERROR(Status)) {
    // Someone still uses it: it must stay valid, but its slot is about to
    // be emptied, so it takes no more text.
    TplGuard Raised(TPL_NOTIFY);
    Private->Orphaned = TRUE;
    if (File != nullptr) toolkit::fclose(File);
    return Status;
  }
  // A failing close turns a successful uninstall into EFI_ACCESS_DENIED, but both allocations are
  // still freed.
  if (File != nullptr && toolkit::fclose(File) != 0) Status = EFI_ACCESS_DENIED;
  FreePool(Private);
  FreePool(Instance);
  return Status;
}

// Without a box or an interface, Text goes to Stream, when there is one, and nothing else happens.
// With a box, the routine can wait for a key; it then reads the keystroke so the key is consumed.
// If the wait fails, that is reported on stderr and the read still happens.
VOID ShowUserMessage(BOOLEAN UseBox, PROGRESS_BAR_INTERFACE* Interface, toolkit::FILE* Stream,
                     const CHAR16* Title, const CHAR16* Text, const CHAR16* Prompt,
                     BOOLEAN WaitForKey) {
  if (!UseBox || Interface == nullptr) {
    if (Stream != nullptr) toolkit::fprintf(Stream, "%ls\n", Text);
    return;
  }
  Interface->MessageBox(Interface, Title, Text, Prompt);
  if (!WaitForKey || gST == nullptr || gST->ConIn == nullptr) return;
  UINTN Index = 0;
  EFI_STATUS Status = gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  if (EFI_ERROR(Status)) {
    CHAR8 Message[80];
    AsciiSPrint(Message, sizeof(Message), "ERROR-%r: WaitForEvent()\n", Status);
    toolkit::fprintf(toolkit::stderr, "%s", Message);
  }
  EFI_INPUT_KEY Key;
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
}
