// flowsteps::ReadEntry against a volume whose directory Read asks for more
// room than any block can have: the walk refuses it instead of reading into
// a block too small for the room it claims.
#include <gtest/gtest.h>

#include "apps/sysflash/updateflow/flowsteps.h"
#include "sim/testing/machine_test.h"
#include "support/pool.h"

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
    UINTN Room = flowsteps::kFileInfoRoom;
    PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
    ASSERT_TRUE(Entry);
    EXPECT_EQ(flowsteps::ReadEntry(&gDir.Protocol, Entry, Room), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(gDir.Reads, 1u) << "no second Read into a block it does not fit";
    EXPECT_FALSE(Entry);
  }
}

}  // namespace
