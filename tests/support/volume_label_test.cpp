// ReadVolumeLabel over a root of the test's own whose GetInfo writes a
// record (as much of it as the room takes), reports a size and answers a
// status as a case tells it.
#include "support/volume_label.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/testing/machine_test.h"

namespace {

// What the scripted GetInfo does on its next call: the record bytes it may copy, the size it
// writes back through its size argument, and the status it returns.
struct Answer {
  std::vector<UINT8> Record;
  UINTN Reported = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

// The root handed to ReadVolumeLabel, plus what the last GetInfo saw: Asked is the room it was
// offered, and FileSystemInfoGuid tells whether it asked for the file-system information type.
struct ScriptedRoot {
  EFI_FILE_PROTOCOL File{};
  Answer Next;
  UINTN Asked = 0;
  bool FileSystemInfoGuid = false;
};
// A single global, because GetInfo ignores its protocol pointer and has no other way to reach the
// script; SetUp resets it for each test.
ScriptedRoot gRoot;

// Copies only on success, and at most min(room, record size) bytes, so a small room truncates the
// record. It then reports Next.Reported whatever was copied, which lets a case report a size that
// disagrees with the bytes, such as 4000 for a short record.
EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID* Type, UINTN* Size, VOID* Buffer) {
  gRoot.Asked = *Size;
  gRoot.FileSystemInfoGuid = *Type == gEfiFileSystemInfoGuid;
  if (gRoot.Next.Status == EFI_SUCCESS) {
    std::memcpy(Buffer, gRoot.Next.Record.data(),
                std::min<size_t>(*Size, gRoot.Next.Record.size()));
  }
  *Size = gRoot.Next.Reported;
  return gRoot.Next.Status;
}

// A record whose label is Label, with its NUL unless Terminated is false.
std::vector<UINT8> RecordOf(const std::u16string& Label, bool Terminated = true) {
  // The fixed part is filled with 0x5A, so a label read from the wrong offset would show. The
  // label area is zeroed by the resize; unterminated, "TOL022" ends exactly 12 bytes past the
  // fixed part.
  std::vector<UINT8> Bytes(SIZE_OF_EFI_FILE_SYSTEM_INFO, 0x5A);
  const UINTN Chars = Label.size() + (Terminated ? 1 : 0);
  Bytes.resize(SIZE_OF_EFI_FILE_SYSTEM_INFO + Chars * sizeof(CHAR16), 0);
  std::memcpy(Bytes.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.data(),
              Label.size() * sizeof(CHAR16));
  return Bytes;
}

// The size of a record holding Label and its NUL; SizeOf(u"TOL") is the fixed part plus 8 bytes.
UINTN SizeOf(const std::u16string& Label) {
  return SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * sizeof(CHAR16);
}

class VolumeLabelTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    // Clears the previous test's script and what its calls recorded.
    gRoot = {};
    gRoot.File.GetInfo = GetInfo;
  }
};

// The room leaves 14 characters after the fixed part, and the last one must hold the terminator,
// so the 20-character label comes back as its first 13. A reported size of the fixed part plus 12
// bytes leaves no place for the NUL, so the terminator takes the sixth character of "TOL022".
TEST_F(VolumeLabelTest, TheLabelEndsInsideWhatTheVolumeReportedAndTheRoom) {
  constexpr UINTN kRoom = 64;  // 14 characters of label
  const std::u16string kLong = u"ABCDEFGHIJKLMNOPQRST";
  struct Case {
    const char* What;
    Answer Given;
    std::u16string Expected;
  } const Cases[] = {
      {"a whole record", {RecordOf(u"TOL022"), SizeOf(u"TOL022")}, u"TOL022"},
      {"an empty label", {RecordOf(u""), SizeOf(u"")}, u""},
      {"a label without its NUL gives up its last character",
       {RecordOf(u"TOL022", false), SIZE_OF_EFI_FILE_SYSTEM_INFO + 12},
       u"TOL02"},
      {"a size that stops short of the NUL", {RecordOf(u"TOL022"), SizeOf(u"TOL")}, u"TOL"},
      {"more reported than the room", {RecordOf(u"TOL022"), 4000}, u"TOL022"},
      {"a label longer than the room", {RecordOf(kLong), SizeOf(kLong)}, u"ABCDEFGHIJKLM"},
      {"only the fixed part", {RecordOf(u"TOL022"), SIZE_OF_EFI_FILE_SYSTEM_INFO}, u""},
      {"half a character", {RecordOf(u"TOL022"), SIZE_OF_EFI_FILE_SYSTEM_INFO + 1}, u""},
      {"nothing reported", {RecordOf(u"TOL022"), 0}, u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    gRoot.Next = C.Given;
    // The block is UINT64 for alignment and is refilled with 0xEE for each case, so no earlier
    // case's bytes survive.
    UINT64 Block[(kRoom + 7) / 8];
    std::memset(Block, 0xEE, sizeof(Block));
    UINTN Room = kRoom;
    const CHAR16* Label = nullptr;
    ASSERT_EQ(ReadVolumeLabel(&gRoot.File, Block, &Room, &Label), EFI_SUCCESS);
    ASSERT_NE(Label, nullptr);
    EXPECT_EQ(std::u16string(Label), C.Expected);
    // Room comes back as the volume's reported size, even when that exceeds what was offered.
    EXPECT_EQ(Room, C.Given.Reported);
    EXPECT_EQ(gRoot.Asked, kRoom);
    EXPECT_TRUE(gRoot.FileSystemInfoGuid);
  }
}

// A room of 4 is smaller than the fixed part. The bytes past it keep their 0xEE, so nothing is
// written past Room, and the label still comes back empty rather than null.
TEST_F(VolumeLabelTest, ABlockTooSmallForAnyLabelIsNotWrittenPast) {
  UINT8 Bytes[8];
  std::memset(Bytes, 0xEE, sizeof(Bytes));
  gRoot.Next = {RecordOf(u"TOL022"), 200};
  UINTN Room = 4;
  const CHAR16* Label = nullptr;
  ASSERT_EQ(ReadVolumeLabel(&gRoot.File, Bytes, &Room, &Label), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Label), u"");
  EXPECT_EQ(std::vector<UINT8>(Bytes + 4, Bytes + 8), std::vector<UINT8>(4, 0xEE));
}

// Each failure passes GetInfo's status through, clears the stale label pointer and leaves Room at
// the size the volume reported.
TEST_F(VolumeLabelTest, AFailedGetInfoGivesNoLabel) {
  struct Case {
    const char* What;
    Answer Given;
    UINTN Room;  // after the call
  } const Cases[] = {
      {"the record needs more room", {{}, 300, EFI_BUFFER_TOO_SMALL}, 300},
      {"the device fails", {{}, 64, EFI_DEVICE_ERROR}, 64},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    gRoot.Next = C.Given;
    UINT64 Block[8];
    UINTN Room = sizeof(Block);
    const CHAR16* Label = u"stale";
    EXPECT_EQ(ReadVolumeLabel(&gRoot.File, Block, &Room, &Label), C.Given.Status);
    EXPECT_EQ(Label, nullptr);
    EXPECT_EQ(Room, C.Room);
  }
}

}  // namespace
