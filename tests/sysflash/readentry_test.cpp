// updateflow::ReadEntry against a volume whose directory Read asks for more
// room than any block can have: the walk refuses it instead of reading into
// a block too small for the room it claims; and the names of a simulated
// volume, whole however exactly they fill the entry block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/sysflash/updateflow/updateflow.h"
#include "sim/testing/machine_test.h"
#include "sim/volumes.h"
#include "support/pool.h"
#include "support/scoped.h"

namespace {

struct Asking {
  EFI_FILE_PROTOCOL Protocol{};
  UINTN Wanted = 0;
  UINTN Reads = 0;
};
Asking gDir;

// Every Read answers EFI_BUFFER_TOO_SMALL with gDir.Wanted.
EFI_STATUS EFIAPI TooSmall(EFI_FILE_PROTOCOL*, UINTN* Size, VOID*) {
  ++gDir.Reads;
  *Size = gDir.Wanted;
  return EFI_BUFFER_TOO_SMALL;
}

class ReadEntryTest : public SimMachineTest {};

TEST_F(ReadEntryTest, RoomWithoutSpaceForTheTerminatorIsRefused) {
  const UINTN kWanted[] = {~UINTN(0), ~UINTN(0) - 1};
  for (UINTN Wanted : kWanted) {
    SCOPED_TRACE(Wanted);
    gDir = {};
    gDir.Protocol.Read = TooSmall;
    gDir.Wanted = Wanted;
    UINTN Room = updateflow::kFileInfoRoom;
    PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
    ASSERT_TRUE(Entry);
    BOOLEAN End = FALSE;
    EXPECT_EQ(updateflow::ReadEntry(&gDir.Protocol, Entry, Room, End), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(gDir.Reads, 1u) << "no second Read into a block it does not fit";
    EXPECT_FALSE(Entry);
  }
}

// Every Read answers gAnswer with no bytes.
EFI_STATUS gAnswer = EFI_SUCCESS;
EFI_STATUS EFIAPI Answers(EFI_FILE_PROTOCOL*, UINTN* Size, VOID*) {
  ++gDir.Reads;
  *Size = 0;
  return gAnswer;
}

// Only a Read that succeeds with no bytes ends a folder; every failing
// Read is answered as it came, EFI_NOT_FOUND too.
TEST_F(ReadEntryTest, OnlyAnEmptySuccessfulReadEndsTheFolder) {
  for (EFI_STATUS Answer : {EFI_SUCCESS, EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_NO_MEDIA}) {
    SCOPED_TRACE(Answer);
    gDir = {};
    gDir.Protocol.Read = Answers;
    gAnswer = Answer;
    UINTN Room = updateflow::kFileInfoRoom;
    PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
    ASSERT_TRUE(Entry);
    BOOLEAN End = Answer != EFI_SUCCESS;  // the opposite of what must come
    EXPECT_EQ(updateflow::ReadEntry(&gDir.Protocol, Entry, Room, End), Answer);
    EXPECT_EQ(bool(End), Answer == EFI_SUCCESS);
  }
}

// The terminator ReadEntry puts at the end of the block lands on the name's
// own: a name that fills the block to its last unit keeps every character.
TEST_F(ReadEntryTest, NamesThatFillTheBlockKeepEveryCharacter) {
  struct Case {
    const char* What;
    UINTN Length;  // characters
  };
  constexpr UINTN kFillsFirstBlock =
      (updateflow::kFileInfoRoom - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16) - 1;
  const Case Cases[] = {
      {"fills the first block", kFillsFirstBlock},
      {"fills the grown block", kFillsFirstBlock + 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Volume* Disk = Sim.Volumes().AddVolume(sim::VolumeSpec::MemoryDiskSpec("NAMES"));
    ASSERT_NE(Disk, nullptr);
    std::string Name;
    for (UINTN I = 0; I < C.Length; ++I) Name += char('a' + I % 26);
    ASSERT_TRUE(Disk->WriteFile(Name, "x"));
    FileHandle Root;
    ASSERT_EQ(Disk->FileSystem()->OpenVolume(Disk->FileSystem(), Root.Receive()), EFI_SUCCESS);
    UINTN Room = updateflow::kFileInfoRoom;
    PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
    ASSERT_TRUE(Entry);
    std::vector<std::string> Names;
    BOOLEAN End = FALSE;
    while (updateflow::ReadEntry(Root.Get(), Entry, Room, End) == EFI_SUCCESS && !End) {
      std::string Read;
      for (const CHAR16* P = Entry->FileName; *P != 0; ++P) Read += char(*P);
      Names.push_back(Read);
    }
    EXPECT_EQ(Names, std::vector<std::string>{Name});
    Entry.Reset();
    Root.Reset();
    ASSERT_EQ(Sim.Volumes().RemoveVolume(Disk), EFI_SUCCESS);
  }
}

}  // namespace
