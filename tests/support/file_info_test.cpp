// ReadFileInfo, the size probe over a file of the test's own that answers
// each GetInfo as a case tells it: the probe's status and asked size, the
// reads that find the record grown, then the last call's status.
#include "support/file_info.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/testing/machine_test.h"

namespace {

constexpr UINTN kRecord = SIZE_OF_EFI_FILE_INFO + 4;  // the name "a" and its NUL

struct Script {
  EFI_STATUS Probe = EFI_BUFFER_TOO_SMALL;
  UINTN Asked = kRecord;
  EFI_STATUS Second = EFI_SUCCESS;
  // The reads after the probe that answer EFI_BUFFER_TOO_SMALL with a size
  // kGrowth larger than their block.
  UINTN Grows = 0;
};

constexpr UINTN kGrowth = 8;

struct Call {
  UINTN Size;
  bool Buffer;
  bool FileInfoGuid;
};

struct ScriptedFile {
  EFI_FILE_PROTOCOL File{};
  Script Answers;
  std::vector<Call> Calls;
};
ScriptedFile gFile;

EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID* Type, UINTN* Size, VOID* Buffer) {
  gFile.Calls.push_back({*Size, Buffer != nullptr, *Type == gEfiFileInfoGuid});
  if (gFile.Calls.size() == 1) {
    *Size = gFile.Answers.Asked;
    return gFile.Answers.Probe;
  }
  if (gFile.Calls.size() - 1 <= gFile.Answers.Grows) {
    *Size += kGrowth;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (EFI_ERROR(gFile.Answers.Second)) return gFile.Answers.Second;
  auto* Info = static_cast<EFI_FILE_INFO*>(Buffer);
  Info->Size = kRecord;
  Info->FileSize = 1234;
  Info->FileName[0] = u'a';
  *Size = kRecord;
  return EFI_SUCCESS;
}

class FileInfoTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    gFile = {};
    gFile.File.GetInfo = GetInfo;
  }
};

TEST_F(FileInfoTest, ProbesWithoutRoomThenReadsIntoTheAskedSize) {
  gFile.Answers.Asked = kRecord + 40;  // room for a name longer than the one written
  PoolPtr<EFI_FILE_INFO> Info;
  UINTN Block = 0;
  ASSERT_EQ(ReadFileInfo(&gFile.File, Info, &Block), EFI_SUCCESS);
  ASSERT_TRUE(Info);
  EXPECT_EQ(Info->FileSize, 1234u);
  EXPECT_EQ(Info->FileName[1], 0);
  EXPECT_EQ(Block, kRecord + 40);
  ASSERT_EQ(gFile.Calls.size(), 2u);
  EXPECT_EQ(gFile.Calls[0].Size, 0u);
  EXPECT_FALSE(gFile.Calls[0].Buffer);
  EXPECT_EQ(gFile.Calls[1].Size, kRecord + 40);
  EXPECT_TRUE(gFile.Calls[1].Buffer);
  EXPECT_TRUE(gFile.Calls[0].FileInfoGuid && gFile.Calls[1].FileInfoGuid);
}

TEST_F(FileInfoTest, ARecordThatGrewIsReadAgainAtItsNewSize) {
  gFile.Answers.Grows = 2;
  PoolPtr<EFI_FILE_INFO> Info;
  UINTN Block = 0;
  ASSERT_EQ(ReadFileInfo(&gFile.File, Info, &Block), EFI_SUCCESS);
  ASSERT_TRUE(Info);
  EXPECT_EQ(Info->FileSize, 1234u);
  EXPECT_EQ(Block, kRecord + 2 * kGrowth);
  ASSERT_EQ(gFile.Calls.size(), 4u);
  EXPECT_EQ(gFile.Calls[1].Size, kRecord);
  EXPECT_EQ(gFile.Calls[2].Size, kRecord + kGrowth);
  EXPECT_EQ(gFile.Calls[3].Size, kRecord + 2 * kGrowth);
  EXPECT_EQ(Sim.Pool().LiveCount(), 1u);  // the record alone
}

TEST_F(FileInfoTest, EveryFailureLeavesNothingHeld) {
  struct Case {
    const char* What;
    Script Answers;
    EFI_STATUS Expected;
    size_t Calls;
  } const Cases[] = {
      {"the probe fails", {EFI_NO_MEDIA, 0, EFI_SUCCESS}, EFI_NO_MEDIA, 1},
      {"the probe succeeds without room", {EFI_SUCCESS, 0, EFI_SUCCESS}, EFI_DEVICE_ERROR, 1},
      {"less than a record asked",
       {EFI_BUFFER_TOO_SMALL, SIZE_OF_EFI_FILE_INFO - 1, EFI_SUCCESS},
       EFI_DEVICE_ERROR,
       1},
      {"the read fails", {EFI_BUFFER_TOO_SMALL, kRecord, EFI_DEVICE_ERROR}, EFI_DEVICE_ERROR, 2},
      {"the record grew meanwhile",
       {EFI_BUFFER_TOO_SMALL, kRecord, EFI_BUFFER_TOO_SMALL},
       EFI_BUFFER_TOO_SMALL,
       2},
      {"the record keeps growing",
       {EFI_BUFFER_TOO_SMALL, kRecord, EFI_SUCCESS, 3},
       EFI_BUFFER_TOO_SMALL,
       4},
      {"the read fails after the record grew",
       {EFI_BUFFER_TOO_SMALL, kRecord, EFI_NO_MEDIA, 1},
       EFI_NO_MEDIA,
       3},
  };
  for (const Case& C : Cases) {
    gFile.Answers = C.Answers;
    gFile.Calls.clear();
    PoolPtr<EFI_FILE_INFO> Info;
    UINTN Block = 99;
    EXPECT_EQ(ReadFileInfo(&gFile.File, Info, &Block), C.Expected) << C.What;
    EXPECT_FALSE(Info) << C.What;
    EXPECT_EQ(Block, 0u) << C.What;
    EXPECT_EQ(gFile.Calls.size(), C.Calls) << C.What;
    EXPECT_EQ(Sim.Pool().LiveCount(), 0u) << C.What;
  }
}

TEST_F(FileInfoTest, NoMemoryForTheRecord) {
  PoolPtr<EFI_FILE_INFO> Info;
  Sim.Pool().FailAt(1);
  EXPECT_EQ(ReadFileInfo(&gFile.File, Info), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Info);
  EXPECT_EQ(gFile.Calls.size(), 1u);
}

// NoMemory tells a block that could not be had from a GetInfo that failed,
// whatever status either gives.
TEST_F(FileInfoTest, NoMemoryTellsTheBlockFromTheGetInfo) {
  PoolPtr<EFI_FILE_INFO> Info;
  BOOLEAN NoMemory = TRUE;
  EXPECT_EQ(ReadFileInfo(&gFile.File, Info, nullptr, &NoMemory), EFI_SUCCESS);
  EXPECT_FALSE(NoMemory);
  Info.Reset();

  gFile.Calls.clear();
  gFile.Answers.Second = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(ReadFileInfo(&gFile.File, Info, nullptr, &NoMemory), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(NoMemory);

  gFile.Calls.clear();
  gFile.Answers.Grows = 1;
  Sim.Pool().FailAt(2);  // the block for the grown record
  EXPECT_EQ(ReadFileInfo(&gFile.File, Info, nullptr, &NoMemory), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(NoMemory);
  EXPECT_FALSE(Info);
  EXPECT_EQ(gFile.Calls.size(), 2u);
}

}  // namespace
