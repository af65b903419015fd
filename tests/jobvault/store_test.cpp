// The in-memory store: growth by 64 slots, removal by position, purging, and
// the status clamp.
#include "support/string.h"
#include "tests/jobvault/jobvault_test.h"

namespace {

using namespace jobvault;
using StoreTest = JobVaultTest;

// Builds a zero-filled record with the given BLOCK_ID and a duplicated command line. A successful
// Insert_PriQ keeps the record in the queue; a refused one leaves it with the caller, who frees it
// with FreeRecord.
SSIB_RECORD* NewJob(UINT16 BlockId) {
  auto* R = static_cast<SSIB_RECORD*>(AllocateZeroPool(sizeof(SSIB_RECORD)));
  R->BLOCK_ID = BlockId;
  R->COMMAND_LINE = AsciiStrDup("x.efi");
  return R;
}

// The first 64 inserts fill the first buffer of 64 slots. The 65th insert grows it by 64 to 128
// slots and keeps the existing records in order.
TEST_F(StoreTest, GrowsBy64AndKeepsOrder) {
  for (UINT16 I = 0; I < 64; ++I) ASSERT_EQ(Insert_PriQ(NewJob(I), 5), EFI_SUCCESS);
  SSIB_QHDR& Q = gState.Queues[5];
  EXPECT_EQ(Q.Capacity, 64u);
  ASSERT_EQ(Insert_PriQ(NewJob(64), 5), EFI_SUCCESS);
  EXPECT_EQ(Q.Capacity, 128u);
  ASSERT_EQ(Q.Count, 65u);
  for (UINT16 I = 0; I < 65; ++I) EXPECT_EQ(Q.Items[I]->BLOCK_ID, I);
  // Growth without memory leaves the queue as it was.
  for (UINT16 I = 65; I < 128; ++I) ASSERT_EQ(Insert_PriQ(NewJob(I), 5), EFI_SUCCESS);
  SSIB_RECORD* Extra = NewJob(128);
  // Makes the pool refuse the allocation needed to grow from 128 slots. Insert then reports
  // EFI_OUT_OF_RESOURCES and leaves Count and Capacity as they were.
  Sim.Pool().FailAt(1);
  EXPECT_EQ(Insert_PriQ(Extra, 5), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Q.Count, 128u);
  EXPECT_EQ(Q.Capacity, 128u);
  // The refused record never entered the queue, so the test still owns it.
  FreeRecord(Extra);
  EXPECT_EQ(Free_SSIB_PriQ_Buffers(), EFI_SUCCESS);
}

// Priorities 0 and 6 are refused, while 5 is accepted in the test above. A null record is refused
// too.
TEST_F(StoreTest, InsertRefusals) {
  SSIB_RECORD* R = NewJob(1);
  EXPECT_EQ(Insert_PriQ(nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Insert_PriQ(R, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Insert_PriQ(R, 6), EFI_INVALID_PARAMETER);
  FreeRecord(R);
  // None of the refusals stored anything.
  EXPECT_EQ(TotalRecords(), 0u);
}

TEST_F(StoreTest, RemovalByPosition) {
  for (UINT16 I = 1; I <= 3; ++I) ASSERT_EQ(Insert_PriQ(NewJob(I), 2), EFI_SUCCESS);
  SSIB_QHDR& Q = gState.Queues[2];
  // Index 3 equals Count, which is one past the last record, so it is refused like any larger
  // index.
  EXPECT_EQ(Remove_SSIB_Index(&Q, 3), EFI_INVALID_PARAMETER);  // no record there
  EXPECT_EQ(Remove_SSIB_Index(&Q, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Remove_SSIB_Index(nullptr, 0), EFI_INVALID_PARAMETER);
  // Removing index 0 shifts the later records down by one place.
  ASSERT_EQ(Remove_SSIB_Index(&Q, 0), EFI_SUCCESS);
  ASSERT_EQ(Q.Count, 2u);
  EXPECT_EQ(Q.Items[0]->BLOCK_ID, 2u);
  EXPECT_EQ(Q.Items[1]->BLOCK_ID, 3u);
  EXPECT_EQ(Purge_SSIB_QHdr(&Q), EFI_SUCCESS);
  EXPECT_EQ(Remove_SSIB_Index(&Q, 0), EFI_SUCCESS);  // empty: nothing to do
}

// Purging a queue that was never used succeeds and leaves Items null. The first insert afterwards
// allocates a fresh buffer of 64 slots.
TEST_F(StoreTest, PurgeThenInsertStartsAfresh) {
  SSIB_QHDR& Q = gState.Queues[3];
  EXPECT_EQ(Purge_SSIB_QHdr(&Q), EFI_SUCCESS);
  EXPECT_EQ(Q.Items, nullptr);
  EXPECT_EQ(Purge_SSIB_QHdr(nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Insert_PriQ(NewJob(1), 3), EFI_SUCCESS);
  EXPECT_EQ(Q.Capacity, 64u);
  EXPECT_EQ(Purge_SSIB_QHdr(&Q), EFI_SUCCESS);
  EXPECT_EQ(Q.Count, 0u);
}

// Each row pairs an input status with its clamped result. The SSIB end-of-file and block statuses
// become EFI_SUCCESS, a write error becomes EFI_ABORTED, and the other rows pin the listed values
// exactly as given.
TEST_F(StoreTest, Clamp) {
  struct Case {
    EFI_STATUS In, Out;
  };
  const Case Cases[] = {
      {SSIB_BLOCK_KEPT_AT_EOF, EFI_SUCCESS},
      {SSIB_INVALID_BLOCK, EFI_SUCCESS},
      {SSIB_EOF, EFI_SUCCESS},
      {SSIB_WRITE_ERROR, EFI_ABORTED},
      {EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {EFI_SUCCESS, EFI_SUCCESS},
      {0x4000000000300001ULL, EFI_SUCCESS},
      {0x00310000, 0x00310000},
      {EFI_WARN_DELETE_FAILURE, EFI_WARN_DELETE_FAILURE},
  };
  // std::hex puts the input status, in hexadecimal, into the message of any failing check.
  for (const Case& C : Cases) EXPECT_EQ(SSIB_ClampStatus(C.In), C.Out) << std::hex << C.In;
}

}  // namespace
