// Console capture and user messages.
//
// A capture replaces the system table's console output (ConOut and
// ConsoleOutHandle) or standard-error output (StdErr and
// StandardErrorHandle) by CAPTURE_TEXT_OUT, an in-memory Simple Text Output
// that collects every text written to it (optionally copying it to a file)
// until the capture is stopped; the library hides the output of shell
// commands such as "map -u" this way. There is one capture slot per output.
//
// The appends and the system-table swaps run at TPL_NOTIFY, so a timer
// notification that prints (the session keep-alive) runs before or after an
// append, never inside one; the copy to the file is written once the TPL is
// back, as file services expect.
#pragma once

#include "progress_bar.h"
#include "support/toolkit/stdio.h"
#include "uefi/uefi.h"

struct CAPTURE_TEXT_OUT_PRIVATE;

// The capture's text output: the protocol, then its private record.
struct CAPTURE_TEXT_OUT {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut;
  CAPTURE_TEXT_OUT_PRIVATE* Private;
};
static_assert(offsetof(CAPTURE_TEXT_OUT, Private) == sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL));

struct CAPTURE_TEXT_OUT_PRIVATE {
  CHAR16** Text;        // the slot's text: UTF-16 without terminator
  UINTN* Size;          // the slot's text size, in bytes
  UINTN Capacity;       // bytes of the text buffer (0 at first)
  toolkit::FILE* File;  // every text is also written here (optional)
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  // Set when the instance could not be uninstalled: it stays installed and
  // alive, but takes no more text (its slot is gone).
  BOOLEAN Orphaned;
};

// Starts capturing the console output (standard error). FileName (optional)
// is opened for binary writing and receives a copy of every text.
// EFI_UNSUPPORTED: the library knows no system table. EFI_ALREADY_STARTED:
// this capture is on. EFI_ACCESS_DENIED: the file cannot be opened. Errors
// of CreateCaptureTextOut (the file is closed again).
EFI_STATUS StartConOutCapture(const CHAR8* FileName /* optional */);
EFI_STATUS StartStdErrCapture(const CHAR8* FileName /* optional */);
// Puts the saved output back and destroys the capture's text output. When
// that succeeded and both Text and Size are given, hands over the text (a
// pool block without terminator, possibly NULL when nothing was written; the
// caller frees it with FreePool) and its size in bytes; otherwise frees it.
// EFI_NOT_STARTED: the capture is off. Otherwise DestroyCaptureTextOut's
// status.
EFI_STATUS StopConOutCapture(CHAR16** Text /* optional */, UINTN* Size /* optional */);
EFI_STATUS StopStdErrCapture(CHAR16** Text /* optional */, UINTN* Size /* optional */);

// Makes a capturing text output that appends to *TextSlot / *SizeSlot (and
// File, optional) and installs it on a new handle (*Handle).
// EFI_INVALID_PARAMETER: Instance, Handle, TextSlot or SizeSlot NULL.
// EFI_OUT_OF_RESOURCES. Errors of InstallProtocolInterface (nothing kept).
EFI_STATUS CreateCaptureTextOut(CAPTURE_TEXT_OUT** Instance, EFI_HANDLE* Handle, CHAR16** TextSlot,
                                UINTN* SizeSlot, toolkit::FILE* File /* optional */);
// Uninstalls Instance from Handle, closes its file and frees it.
// EFI_ACCESS_DENIED: the file did not close. An uninstall failure is
// answered as it is; the instance then stays installed and allocated (it is
// still reachable through the handle), its file closed, and it collects
// nothing more.
EFI_STATUS DestroyCaptureTextOut(CAPTURE_TEXT_OUT* Instance, EFI_HANDLE Handle);

// Shows Text to the user. Without UseBox (or without an Interface): writes
// Text and "\n" to Stream (as UTF-8; a NULL Text prints "(null)") and
// returns. With it: Interface->MessageBox (Title, Text, Prompt, passed as
// they are), then, when WaitForKey is set, waits for a key on the console
// input and reads it (a failed wait prints "ERROR-%r: WaitForEvent()\n" on
// standard error). The box's status is not used.
VOID ShowUserMessage(BOOLEAN UseBox, PROGRESS_BAR_INTERFACE* Interface, toolkit::FILE* Stream,
                     const CHAR16* Title, const CHAR16* Text, const CHAR16* Prompt,
                     BOOLEAN WaitForKey);
