// Console capture: the system-table swaps and their restore, the text
// buffer's growth, the members, the copy to a file, appends that a
// notification cannot split, a capture whose text output cannot be
// uninstalled; and ShowUserMessage on a stream or in the progress bar's box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/devices/progress_bar.h"
#include "sim/events.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/pool.h"
#include "sim/shell.h"
#include "sim/volumes.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/toolkit/stdio.h"
#include "tests/ctlaccess/ctlaccess_sim.h"

namespace {

using ctltest::Crlf;
using ctltest::kSecondNs;

// Size is in bytes and is halved into characters, so Size 24 gives 12; a null buffer, as returned
// when nothing was captured, gives an empty string.
std::u16string Text(const CHAR16* Buffer, UINTN Size) {
  return Buffer == nullptr ? std::u16string() : std::u16string(Buffer, Size / sizeof(CHAR16));
}

// The capture instance that stands in the system table now.
CAPTURE_TEXT_OUT_PRIVATE* PrivateOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output) {
  // Relies on the text output being at the start of CAPTURE_TEXT_OUT, the same cast the capture
  // uses to reach its private record.
  return reinterpret_cast<CAPTURE_TEXT_OUT*>(Output)->Private;
}

// Recomputes the header CRC the UEFI way: the CRC32 field is zeroed for the computation over
// HeaderSize bytes and then put back, so the table is left as it was found.
bool SystemTableCrcHolds(EFI_SYSTEM_TABLE* St) {
  UINT32 Stored = St->Hdr.CRC32;
  St->Hdr.CRC32 = 0;
  UINT32 Computed = sim::Machine::Crc32(St, St->Hdr.HeaderSize);
  St->Hdr.CRC32 = Stored;
  return Stored == Computed;
}

class CaptureTest : public ctltest::CtlAccessTest {};

// A notification that prints, as the session keep-alive may.
VOID EFIAPI PrintTick(EFI_EVENT, VOID*) {
  // Prints to whatever ConOut is current, which is the capture while one runs.
  gST->ConOut->OutputString(gST->ConOut, u"<tick>");
}

// The two capture slots and the system-table fields each stands in for.
struct SlotCase {
  const char* Name;
  EFI_STATUS (*Start)(const CHAR8*);
  EFI_STATUS (*Stop)(CHAR16**, UINTN*);
  // Pointers to members, so one loop body can read and compare either slot's fields on gST.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* EFI_SYSTEM_TABLE::*Output;
  EFI_HANDLE EFI_SYSTEM_TABLE::*Handle;
  bool Errors;  // the standard-error slot
};
const SlotCase kSlots[] = {
    {"console output", StartConOutCapture, StopConOutCapture, &EFI_SYSTEM_TABLE::ConOut,
     &EFI_SYSTEM_TABLE::ConsoleOutHandle, false},
    {"standard error", StartStdErrCapture, StopStdErrCapture, &EFI_SYSTEM_TABLE::StdErr,
     &EFI_SYSTEM_TABLE::StandardErrorHandle, true},
};

TEST_F(CaptureTest, StartAndStopSwapTheSystemTable) {
  for (const SlotCase& S : kSlots) {
    SCOPED_TRACE(S.Name);
    size_t Live = Sim.Pool().LiveCount();
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Screen = gST->*S.Output;
    EFI_HANDLE ScreenHandle = gST->*S.Handle;

    // Starting replaces both the protocol and the handle in the system table, and the new handle
    // carries the capture's text output.
    ASSERT_EQ(S.Start(nullptr), EFI_SUCCESS);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Capture = gST->*S.Output;
    EFI_HANDLE CaptureHandle = gST->*S.Handle;
    EXPECT_NE(Capture, Screen);
    EXPECT_NE(CaptureHandle, ScreenHandle);
    EXPECT_EQ(Sim.Handles().Find<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(CaptureHandle), Capture);
    // After the swap the system table's CRC has to be correct again.
    EXPECT_TRUE(SystemTableCrcHolds(gST));
    EXPECT_EQ(S.Start(nullptr), EFI_ALREADY_STARTED);

    // Everything printed to that output goes into the capture: the support
    // library's print and the toolkit's streams alike.
    if (S.Errors) {
      ErrorPrint(u"one\n");
      toolkit::fprintf(toolkit::stderr, "two %d\n", 2);
    } else {
      Print(u"one\n");
      toolkit::printf("two %d\n", 2);
    }
    // Nothing reached the screen or standard error while the slot was captured.
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), "");

    CHAR16* Captured = nullptr;
    UINTN Size = 0;
    ASSERT_EQ(S.Stop(&Captured, &Size), EFI_SUCCESS);
    EXPECT_EQ(gST->*S.Output, Screen);
    EXPECT_EQ(gST->*S.Handle, ScreenHandle);
    EXPECT_TRUE(SystemTableCrcHolds(gST));
    EXPECT_FALSE(Sim.Handles().IsHandle(CaptureHandle));
    // Each "\n" is stored as CR LF, so "one\n" and "two 2\n" give 12 characters, 24 bytes.
    EXPECT_EQ(Text(Captured, Size), u"one\r\ntwo 2\r\n");
    EXPECT_EQ(Size, 24u);
    FreePool(Captured);
    EXPECT_EQ(S.Stop(&Captured, &Size), EFI_NOT_STARTED);
    // After a stop only the returned text was left live, and it has been freed.
    EXPECT_EQ(Sim.Pool().LiveCount(), Live);

    // Back on the screen.
    toolkit::fprintf(S.Errors ? toolkit::stderr : toolkit::stdout, "three\n");
    EXPECT_EQ(S.Errors ? Err() : Out(), "three\r\n");
    ClearConsole();
  }
}

TEST_F(CaptureTest, BothCapturesAtOnceStayApart) {
  ASSERT_EQ(StartConOutCapture(nullptr), EFI_SUCCESS);
  ASSERT_EQ(StartStdErrCapture(nullptr), EFI_SUCCESS);
  toolkit::printf("out");
  toolkit::fprintf(toolkit::stderr, "err");
  CHAR16* OutText = nullptr;
  UINTN OutSize = 0;
  CHAR16* ErrText = nullptr;
  UINTN ErrSize = 0;
  // Stopping standard error first leaves console output captured, so the "+" lands in its text and
  // not on the screen.
  ASSERT_EQ(StopStdErrCapture(&ErrText, &ErrSize), EFI_SUCCESS);
  toolkit::printf("+");
  ASSERT_EQ(StopConOutCapture(&OutText, &OutSize), EFI_SUCCESS);
  EXPECT_EQ(Text(OutText, OutSize), u"out+");
  EXPECT_EQ(Text(ErrText, ErrSize), u"err");
  FreePool(OutText);
  FreePool(ErrText);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "");
}

TEST_F(CaptureTest, StopWithoutOutputsFreesTheText) {
  struct Case {
    const char* Name;
    bool WantText;
    bool WantSize;
  };
  const Case Cases[] = {
      {"neither", false, false}, {"text only", true, false}, {"size only", false, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    size_t Live = Sim.Pool().LiveCount();
    ASSERT_EQ(StartConOutCapture(nullptr), EFI_SUCCESS);
    Print(u"thrown away");
    CHAR16* Captured = nullptr;
    // Size starts at 7 so an untouched value shows; with either out-pointer null, neither is
    // written and the collected text is freed, as the live count confirms.
    UINTN Size = 7;
    EXPECT_EQ(StopConOutCapture(C.WantText ? &Captured : nullptr, C.WantSize ? &Size : nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(Captured, nullptr);
    EXPECT_EQ(Size, 7u);
    EXPECT_EQ(Sim.Pool().LiveCount(), Live);
  }
  EXPECT_EQ(Out(), "");
}

TEST_F(CaptureTest, NoSystemTable) {
  EFI_SYSTEM_TABLE* Saved = gST;
  gST = nullptr;
  // Without gST there is nothing to swap: starting is unsupported, and stopping finds no capture.
  EXPECT_EQ(StartConOutCapture(nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(StartStdErrCapture(nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(StopConOutCapture(nullptr, nullptr), EFI_NOT_STARTED);
  // Put back so the fixture's teardown and later tests see the table.
  gST = Saved;
}

// The buffer grows by 1024 bytes per started 512 characters of the text
// being written, only when the text does not fit.
TEST_F(CaptureTest, BufferGrowth) {
  struct Write {
    size_t Chars;
    // In bytes, and 0 while nothing has been allocated.
    UINTN Capacity;  // after the write
  };
  struct Case {
    const char* Name;
    std::vector<Write> Writes;
  };
  // For example 1025 characters start three 512-character blocks, giving 3072 bytes; after 600
  // characters (2048 bytes) another 600 need 2400 bytes, so two more blocks give 4096, and one
  // more character fits.
  const Case Cases[] = {
      {"512 characters fill 1024 bytes", {{512, 1024}}},
      {"one more grows once more", {{512, 1024}, {1, 2048}}},
      {"one character", {{1, 1024}}},
      {"exactly full", {{1, 1024}, {511, 1024}}},
      {"one past full", {{1, 1024}, {512, 2048}}},
      {"a long text at once", {{1025, 3072}}},
      {"growth counts the new text only", {{600, 2048}, {600, 4096}, {1, 4096}}},
      {"nothing written", {{0, 0}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_EQ(StartConOutCapture(nullptr), EFI_SUCCESS);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Capture = gST->ConOut;
    std::u16string Expected;
    for (size_t I = 0; I < C.Writes.size(); ++I) {
      // Each write uses its own letter, so the result also shows the order of the pieces.
      std::u16string Piece(C.Writes[I].Chars, char16_t(u'a' + I));
      ASSERT_EQ(Capture->OutputString(Capture, Piece.c_str()), EFI_SUCCESS);
      Expected += Piece;
      EXPECT_EQ(PrivateOf(Capture)->Capacity, C.Writes[I].Capacity) << "write " << I;
      // Size points to the caller's byte count, two bytes per character.
      EXPECT_EQ(*PrivateOf(Capture)->Size, Expected.size() * 2);
    }
    CHAR16* Captured = nullptr;
    UINTN Size = 0;
    ASSERT_EQ(StopConOutCapture(&Captured, &Size), EFI_SUCCESS);
    EXPECT_EQ(Text(Captured, Size), Expected);
    // With nothing written no buffer exists, and the stop hands back a null text.
    EXPECT_EQ(Captured == nullptr, Expected.empty());
    FreePool(Captured);
  }
}

TEST_F(CaptureTest, OutOfMemory) {
  // A failed growth loses only the text being written.
  ASSERT_EQ(StartConOutCapture(nullptr), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Capture = gST->ConOut;
  EXPECT_EQ(Capture->OutputString(Capture, u"abc"), EFI_SUCCESS);
  // Fails the next allocation: "abc" sits in 1024 bytes, and adding 600 characters (1206 bytes)
  // needs to grow.
  Sim.Pool().FailAt(1);
  std::u16string Long(600, u'x');
  // Only the 600 characters are dropped; "abc" and the buffer stay, so later writes still succeed.
  EXPECT_EQ(Capture->OutputString(Capture, Long.c_str()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Capture->OutputString(Capture, u"def"), EFI_SUCCESS);
  CHAR16* Captured = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(StopConOutCapture(&Captured, &Size), EFI_SUCCESS);
  EXPECT_EQ(Text(Captured, Size), u"abcdef");
  FreePool(Captured);

  // The capture cannot start: nothing is swapped, nothing kept.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Screen = gST->ConOut;
  size_t Live = Sim.Pool().LiveCount();
  // Either of the first two allocations of a start failing leaves the system table and the pool as
  // they were.
  for (UINT64 N : {1, 2}) {
    SCOPED_TRACE(N);
    Sim.Pool().FailAt(N);
    EXPECT_EQ(StartConOutCapture(nullptr), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(gST->ConOut, Screen);
    EXPECT_EQ(Sim.Pool().LiveCount(), Live);
  }
  EXPECT_EQ(StopConOutCapture(nullptr, nullptr), EFI_NOT_STARTED);
}

TEST_F(CaptureTest, Members) {
  CHAR16* Collected = nullptr;
  UINTN Size = 0;
  CAPTURE_TEXT_OUT* Instance = nullptr;
  EFI_HANDLE Handle = nullptr;
  // A standalone capture: Collected and Size belong to the caller, and the instance fills them
  // through the pointers it keeps.
  ASSERT_EQ(CreateCaptureTextOut(&Instance, &Handle, &Collected, &Size, nullptr), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = &Instance->TextOut;
  EXPECT_EQ(Sim.Handles().Find<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Handle), Out);
  ASSERT_EQ(Out->Mode, &Instance->Private->Mode);
  EXPECT_EQ(Instance->Private->Text, &Collected);
  EXPECT_EQ(Instance->Private->Size, &Size);

  auto ExpectMode = [&](INT32 Attribute, INT32 Column, INT32 Row, BOOLEAN Visible) {
    EXPECT_EQ(Out->Mode->MaxMode, 1);
    EXPECT_EQ(Out->Mode->Mode, 0);
    EXPECT_EQ(Out->Mode->Attribute, Attribute);
    EXPECT_EQ(Out->Mode->CursorColumn, Column);
    EXPECT_EQ(Out->Mode->CursorRow, Row);
    EXPECT_EQ(Out->Mode->CursorVisible, Visible);
  };
  // Fresh state: attribute 0x0F, cursor at the origin and visible.
  ExpectMode(0x0F, 0, 0, TRUE);

  UINTN Columns = 0;
  UINTN Rows = 0;
  // Only mode 0 exists, 80 columns by 25 rows.
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 80u);
  EXPECT_EQ(Rows, 25u);
  EXPECT_EQ(Out->QueryMode(Out, 1, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetMode(Out, 0), EFI_SUCCESS);
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_UNSUPPORTED);
  // TestString accepts any text, including characters outside ASCII.
  EXPECT_EQ(Out->TestString(Out, u"\x2603 any text"), EFI_SUCCESS);

  struct Position {
    UINTN Column;
    UINTN Row;
    EFI_STATUS Status;
  };
  // Positions must lie inside 80 by 25; the largest UINTN column is refused as well.
  const Position Positions[] = {{79, 24, EFI_SUCCESS},
                                {80, 0, EFI_UNSUPPORTED},
                                {0, 25, EFI_UNSUPPORTED},
                                {5, 3, EFI_SUCCESS},
                                {~UINTN(0), 0, EFI_UNSUPPORTED}};
  for (const Position& P : Positions) {
    SCOPED_TRACE(std::to_string(P.Column) + "," + std::to_string(P.Row));
    EXPECT_EQ(Out->SetCursorPosition(Out, P.Column, P.Row), P.Status);
  }
  // The refused positions left the cursor at the last accepted one, 5,3.
  ExpectMode(0x0F, 5, 3, TRUE);
  EXPECT_EQ(Out->SetAttribute(Out, 0x1E), EFI_SUCCESS);
  EXPECT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  ExpectMode(0x1E, 5, 3, FALSE);

  // Attributes and the cursor never touch the text; clearing the screen
  // keeps it.
  EXPECT_EQ(Out->OutputString(Out, u"kept"), EFI_SUCCESS);
  // ClearScreen moves the cursor to 0,0 but keeps the attribute and the cursor's visibility.
  EXPECT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  ExpectMode(0x1E, 0, 0, FALSE);
  // Reset puts back the fresh attribute and a visible cursor.
  EXPECT_EQ(Out->Reset(Out, TRUE), EFI_SUCCESS);
  ExpectMode(0x0F, 0, 0, TRUE);
  EXPECT_EQ(Out->OutputString(Out, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Text(Collected, Size), u"kept");

  // Destroying uninstalls the handle but leaves the collected text to the caller, who frees it.
  EXPECT_EQ(DestroyCaptureTextOut(Instance, Handle), EFI_SUCCESS);
  EXPECT_FALSE(Sim.Handles().IsHandle(Handle));
  FreePool(Collected);

  // A null instance pointer or text pointer is refused.
  EXPECT_EQ(CreateCaptureTextOut(nullptr, &Handle, &Collected, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(CreateCaptureTextOut(&Instance, &Handle, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
}

// A capture's text output someone still holds cannot be uninstalled: it
// stays valid (and allocated) but collects nothing more, the screen is back,
// and the collected text is freed.
TEST_F(CaptureTest, TextOutputThatCannotBeUninstalled) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Screen = gST->ConOut;
  size_t Live = Sim.Pool().LiveCount();
  ASSERT_EQ(StartConOutCapture(nullptr), EFI_SUCCESS);
  auto* Instance = reinterpret_cast<CAPTURE_TEXT_OUT*>(gST->ConOut);
  EFI_HANDLE Handle = gST->ConsoleOutHandle;
  // Opened BY_DRIVER under the firmware image, so the uninstall that stopping attempts is denied.
  EFI_HANDLE Agent = Sim.Images().FirmwareImage();
  VOID* Opened = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(Handle, &gEfiSimpleTextOutProtocolGuid, &Opened, Agent, Handle,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  Print(u"collected");

  CHAR16* Captured = nullptr;
  UINTN Size = 0;
  // The stop is denied and hands no text back, yet the screen is put back and the CRC updated.
  EXPECT_EQ(StopConOutCapture(&Captured, &Size), EFI_ACCESS_DENIED);
  EXPECT_EQ(Captured, nullptr);
  EXPECT_EQ(gST->ConOut, Screen);
  EXPECT_TRUE(SystemTableCrcHolds(gST));
  EXPECT_EQ(Sim.Handles().Find<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Handle), &Instance->TextOut);
  // The instance, still installed, is marked Orphaned and refuses further output with
  // EFI_DEVICE_ERROR.
  EXPECT_TRUE(Instance->Private->Orphaned);
  EXPECT_EQ(Instance->TextOut.OutputString(&Instance->TextOut, u"late"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Sim.Pool().LiveCount(), Live + 2);  // the instance and its record
  // A new capture can start; the old text output stays out of its way.
  ASSERT_EQ(StartConOutCapture(nullptr), EFI_SUCCESS);
  Print(u"new");
  // A new capture running does not bring the orphaned instance back to life.
  EXPECT_EQ(Instance->TextOut.OutputString(&Instance->TextOut, u"late"), EFI_DEVICE_ERROR);
  ASSERT_EQ(StopConOutCapture(&Captured, &Size), EFI_SUCCESS);
  EXPECT_EQ(Text(Captured, Size), u"new");
  FreePool(Captured);
  Print(u"screen");
  EXPECT_EQ(Out(), "screen");

  // Whoever held it lets go; then it can go.
  ASSERT_EQ(gBS->CloseProtocol(Handle, &gEfiSimpleTextOutProtocolGuid, Agent, Handle), EFI_SUCCESS);
  // Private is read before anything is freed, and freed before the instance that points to it.
  CAPTURE_TEXT_OUT_PRIVATE* Private = Instance->Private;
  EXPECT_EQ(
      gBS->UninstallProtocolInterface(Handle, &gEfiSimpleTextOutProtocolGuid, &Instance->TextOut),
      EFI_SUCCESS);
  FreePool(Private);
  FreePool(Instance);
  EXPECT_EQ(Sim.Pool().LiveCount(), Live);
}

// A notification that prints into the capture (the bond tool's keep-alive)
// cannot run in the middle of an append: here it is signalled from inside
// the append's allocation, and its text comes after the append's.
TEST_F(CaptureTest, NotificationsWaitForTheAppend) {
  EFI_EVENT Tick = nullptr;
  // The notification runs at TPL_CALLBACK, so it can only run once the TPL drops below that.
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PrintTick, nullptr, &Tick),
            EFI_SUCCESS);
  ASSERT_EQ(StartConOutCapture(nullptr), EFI_SUCCESS);

  bool Armed = true;
  // The pool asks this query during the append's allocation; the first time it signals Tick, so a
  // notification that ran right there would put "<tick>" before "first".
  Sim.Pool().SetImageQuery([&] {
    if (Armed) {
      Armed = false;
      gBS->SignalEvent(Tick);
    }
    return Sim.RunningImage();
  });
  Print(u"first");
  Sim.Pool().SetImageQuery([this] { return Sim.RunningImage(); });
  // The signal did happen, and the TPL is back at TPL_APPLICATION, so the notification had its
  // chance to run after the append.
  EXPECT_FALSE(Armed);
  EXPECT_EQ(Sim.Events().CurrentTpl(), TPL_APPLICATION);

  CHAR16* Captured = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(StopConOutCapture(&Captured, &Size), EFI_SUCCESS);
  EXPECT_EQ(Text(Captured, Size), u"first<tick>");
  FreePool(Captured);
  EXPECT_EQ(gBS->CloseEvent(Tick), EFI_SUCCESS);
}

class CaptureFileTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    // The folder name carries the process id, and any leftover from an earlier run is removed
    // before the folder is made.
    Folder =
        std::filesystem::temp_directory_path() / ("ctlaccess-capture-" + std::to_string(getpid()));
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    // A volume backed by the host folder, so the file written through UEFI can be read back with
    // ifstream.
    sim::VolumeSpec Spec = sim::VolumeSpec::Folder("CAPT", Folder);
    Volume = Sim.Volumes().AddVolume(Spec);
    ASSERT_NE(Volume, nullptr);
    std::u16string FsName = Sim.Shell().FsNameOf(Volume->Handle());
    ASSERT_FALSE(FsName.empty());
    // The shell's file-system name for the volume, then the file at its root.
    Path = std::string(FsName.begin(), FsName.end()) + ":\\capture.txt";
  }
  void TearDown() override {
    // The base teardown runs first; only then is the host folder removed.
    CaptureTest::TearDown();
    std::filesystem::remove_all(Folder);
  }
  std::string FileBytes() {
    std::ifstream In(Folder / "capture.txt", std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
  }

  std::filesystem::path Folder;
  sim::Volume* Volume = nullptr;
  std::string Path;
};

TEST_F(CaptureFileTest, EveryTextGoesToTheFileToo) {
  ASSERT_EQ(StartConOutCapture(Path.c_str()), EFI_SUCCESS);
  Print(u"ab\n");
  // An empty string is accepted and adds nothing to the text or the file.
  gST->ConOut->OutputString(gST->ConOut, u"");
  gST->ConOut->OutputString(gST->ConOut, u"\x20AC");
  CHAR16* Captured = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(StopConOutCapture(&Captured, &Size), EFI_SUCCESS);
  // U+20AC is one UTF-16 character, stored little-endian in the file as AC 20.
  EXPECT_EQ(Text(Captured, Size), u"ab\r\n\x20AC");
  FreePool(Captured);
  // UTF-16 without terminators, as collected.
  EXPECT_EQ(FileBytes(), std::string("a\0b\0\r\0\n\0\xAC\x20", 10));
}

TEST_F(CaptureFileTest, FileFailures) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Screen = gST->ConOut;
  size_t Live = Sim.Pool().LiveCount();
  // No such volume.
  EXPECT_EQ(StartConOutCapture("nosuch:\\capture.txt"), EFI_ACCESS_DENIED);
  EXPECT_EQ(gST->ConOut, Screen);
  EXPECT_EQ(Sim.Pool().LiveCount(), Live);

  // A piece larger than the stream's buffer is written at once; a short
  // write is a warning and the text stays collected.
  ASSERT_EQ(StartStdErrCapture(Path.c_str()), EFI_SUCCESS);
  // Only the first write to the file fails.
  Volume->Faults().FailAt(sim::FileCall::Write, 1, EFI_DEVICE_ERROR);
  std::u16string Long(3000, u'w');
  // 3000 characters (6000 bytes) go straight to the file; the failed write is reported as a
  // warning, not an error.
  EXPECT_EQ(gST->StdErr->OutputString(gST->StdErr, Long.c_str()), EFI_WARN_WRITE_FAILURE);
  // The close cannot flush the rest: the text is not handed over.
  EXPECT_EQ(gST->StdErr->OutputString(gST->StdErr, u"end"), EFI_SUCCESS);
  // From here on every write fails, including the flush the stop makes when it closes the file.
  Volume->Faults().FailFrom(sim::FileCall::Write, 1, EFI_DEVICE_ERROR);
  CHAR16* Captured = nullptr;
  UINTN Size = 0;
  // The stop is denied and returns no text, but everything it held is freed.
  EXPECT_EQ(StopStdErrCapture(&Captured, &Size), EFI_ACCESS_DENIED);
  EXPECT_EQ(Captured, nullptr);
  EXPECT_EQ(Sim.Pool().LiveCount(), Live);
  // Clears the injected faults so the fixture's teardown can use the volume.
  Volume->Faults().Clear();
}

// ShowUserMessage on a stream or in the progress bar's message box.
TEST_F(CaptureTest, ShowUserMessage) {
  sim::ProgressBar Bar(Sim);
  struct Case {
    const char* Name;
    BOOLEAN UseBox;
    bool WithInterface;
    bool ToErrors;
    const CHAR16* Title;
    const CHAR16* Prompt;
    BOOLEAN Wait;
    std::optional<UINT64> KeyAfterNs;  // the operator's key after the box
    bool KeyTypedBefore;
    bool RaisedTpl;  // the wait cannot happen
    std::string Out;
    std::string Err;
    size_t Boxes;
    UINT64 Seconds;
    size_t KeysLeft;
  };
  const CHAR16* kText = u"Dependency check cannot be performed \nUpdate the Pylon";
  // The stream form turns "\n" into CR LF and adds a final CR LF, while the box gets kText
  // unchanged.
  const std::string kTextUtf8 = "Dependency check cannot be performed \r\nUpdate the Pylon\r\n";
  // clang-format off
  const Case Cases[] = {
      // Name                                        box    bar    err    title     prompt                        wait   key after     typed  raised out        err                                       boxes s  keys left
      {"on standard output",                         FALSE, true,  false, u"T",     u"P",                         FALSE, {},           true,  false, kTextUtf8, "",                                       0,    0, 1},
      {"on standard error, no wait without a box",   FALSE, true,  true,  nullptr,  nullptr,                      TRUE,  {},           true,  false, "",        kTextUtf8,                                0,    0, 1},
      {"no interface: the stream",                   TRUE,  false, false, nullptr,  nullptr,                      TRUE,  {},           true,  false, kTextUtf8, "",                                       0,    0, 1},
      {"box without waiting",                        TRUE,  true,  false, u"Title", u"Press any key to continue", FALSE, {},           true,  false, "",        "",                                       1,    0, 1},
      {"box, the operator answers in 5 s",           TRUE,  true,  false, nullptr,  u"Press any key",             TRUE,  5 * kSecondNs, false, false, "",        "",                                       1,    5, 0},
      {"box, a key already typed",                   TRUE,  true,  false, nullptr,  nullptr,                      TRUE,  {},           true,  false, "",        "",                                       1,    0, 0},
      {"box, the wait fails",                        TRUE,  true,  false, nullptr,  nullptr,                      TRUE,  {},           true,  true,  "",        "ERROR-Unsupported: WaitForEvent()\r\n",  1,    0, 0},
  };
  // clang-format on

  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ClearConsole();
    Bar.ClearCalls();
    // The simulated operator's key arrives this long after the box appears; empty means no key
    // from the bar.
    Bar.SetKeyAfter(C.KeyAfterNs);
    if (C.KeyTypedBefore) Sim.Console().PushKeys(u"y");
    UINT64 Start = Now();
    // UEFI only allows WaitForEvent at TPL_APPLICATION, so raising to TPL_CALLBACK makes the wait
    // fail with EFI_UNSUPPORTED, which is printed on standard error.
    EFI_TPL Old = C.RaisedTpl ? gBS->RaiseTPL(TPL_CALLBACK) : TPL_APPLICATION;
    ShowUserMessage(C.UseBox, C.WithInterface ? Bar.Interface() : nullptr,
                    C.ToErrors ? toolkit::stderr : toolkit::stdout, C.Title, kText, C.Prompt,
                    C.Wait);
    if (C.RaisedTpl) gBS->RestoreTPL(Old);
    EXPECT_EQ(Out(), C.Out);
    EXPECT_EQ(Err(), C.Err);
    auto Boxes = Bar.MessageBoxes();
    ASSERT_EQ(Boxes.size(), C.Boxes);
    if (C.Boxes == 1) {
      // Passed through as they are, absent ones absent.
      EXPECT_EQ(Boxes[0].Title.has_value(), C.Title != nullptr);
      if (C.Title) {
        EXPECT_EQ(*Boxes[0].Title, std::u16string(C.Title));
      }
      EXPECT_EQ(Boxes[0].Text, std::u16string(kText));
      EXPECT_EQ(Boxes[0].Prompt.has_value(), C.Prompt != nullptr);
      if (C.Prompt) {
        EXPECT_EQ(*Boxes[0].Prompt, std::u16string(C.Prompt));
      }
    }
    // Simulated time passes only when a key is waited for, 5 s in the case where the operator
    // answers after the box.
    EXPECT_EQ(Now() - Start, C.Seconds * kSecondNs);
    EXPECT_EQ(Sim.Console().In().PendingKeys(), C.KeysLeft);
    // Leftover keys are read away so they cannot satisfy the next case's wait.
    while (Sim.Console().In().PendingKeys() != 0) {
      EFI_INPUT_KEY Key;
      gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    }
  }

  // The box's own status is not used: a refused box is still waited on.
  Bar.FailNext(sim::ProgressBar::Op::MessageBox, EFI_DEVICE_ERROR);
  Sim.Console().PushKeys(u"\n");
  ShowUserMessage(TRUE, Bar.Interface(), toolkit::stdout, nullptr, kText, nullptr, TRUE);
  // The key was still consumed, so the wait happened even though the box was refused.
  EXPECT_EQ(Sim.Console().In().PendingKeys(), 0u);
  EXPECT_TRUE(Bar.Calls().back().Refused);
}

}  // namespace
