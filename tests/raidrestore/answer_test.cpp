// The answer owner's checked Get (RaidAnswer::Fetch): the answer is checked
// as it arrives, a malformed one goes back to the service at once, and only
// checked records are ever given out.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "drivers/arraykeeper/raid_answer.h"
#include "tests/raidrestore/restore_test.h"

namespace {

using namespace raidconfig;
using Fault = sim::RaidFaultSpec;

class RaidAnswerTest : public RaidRestoreTest {};

RAID_MGMT_COMMAND GetAll(UINT32 ObjectType) {
  return {RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_GET, ObjectType, 0, nullptr, nullptr, 0};
}

// Each malformed answer, and a call that fails with the same status: Fetch
// answers EFI_DEVICE_ERROR and holds nothing either way; only the malformed
// answer is Malformed(), and it is back with the service before the owner
// leaves scope.
TEST_F(RaidAnswerTest, MalformedAnswersGoBackAtOnce) {
  struct Case {
    const char* Name;
    std::optional<Fault::Kind> What;  // none: records of the wrong type
    UINT32 Size;
    bool Malformed;
  };
  const Case Cases[] = {
      {"NULL Data with a Size", Fault::Kind::NullData, 0, true},
      {"no whole records", Fault::Kind::ShortSize, 700, true},
      {"a Size past the records", Fault::Kind::LongSize, 1536, true},
      {"records of another type", std::nullopt, 0, true},
      {"the call fails", Fault::Kind::Status, 0, false},
  };
  Start({{RaidController(2)}});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Service->ClearFaults(0);
    if (C.What) {
      Fault F;
      F.Command = RAID_METHOD_GET;
      F.What = *C.What;
      F.Size = C.Size;
      F.Status = EFI_DEVICE_ERROR;
      Service->AddFault(0, F);
    }
    RAID_MGMT_COMMAND Command = GetAll(RAID_OBJECT_PD);
    RaidAnswer Answer;
    EXPECT_EQ(Answer.Fetch(Protocol(), &Command, C.What ? RAID_OBJECT_PD : RAID_OBJECT_VD),
              EFI_DEVICE_ERROR);
    EXPECT_EQ(bool(Answer.Malformed()), C.Malformed);
    EXPECT_FALSE(Answer);
    EXPECT_EQ(Answer.Count(), 0u);
    EXPECT_EQ(Answer.Records(), nullptr);
    EXPECT_EQ(Service->Outstanding(), std::vector<std::string>{});
    EXPECT_EQ(Service->Findings(), std::vector<std::string>{});
  }
}

// A well-formed answer is held with its records until the owner lets it go;
// the next Fetch forgets an earlier malformed one. An answer sent unchecked
// gives no records.
TEST_F(RaidAnswerTest, OnlyCheckedRecordsAreGiven) {
  Start({{RaidController(3)}});
  Fault F;
  F.Command = RAID_METHOD_GET;
  F.What = Fault::Kind::ShortSize;
  F.Size = 100;
  Service->AddFault(0, F);
  RAID_MGMT_COMMAND Command = GetAll(RAID_OBJECT_PD);
  RaidAnswer Answer;
  ASSERT_EQ(Answer.Fetch(Protocol(), &Command, RAID_OBJECT_PD), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Answer.Malformed());

  ASSERT_EQ(Answer.Fetch(Protocol(), &Command, RAID_OBJECT_PD), EFI_SUCCESS);
  EXPECT_FALSE(Answer.Malformed());
  ASSERT_EQ(Answer.Count(), 3u);
  ASSERT_NE(Answer.Records(), nullptr);
  EXPECT_EQ(Answer.Records()[2].ObjectType, RAID_OBJECT_PD);
  EXPECT_EQ(Service->Outstanding().size(), 1u);

  RaidAnswer Unchecked;
  ASSERT_EQ(Unchecked.Send(Protocol(), &Command), EFI_SUCCESS);
  EXPECT_TRUE(Unchecked);
  EXPECT_EQ(Unchecked.Count(), 0u);
  EXPECT_EQ(Unchecked.Records(), nullptr);
  Unchecked.Reset();
  Answer.Reset();
  EXPECT_EQ(Service->Outstanding(), std::vector<std::string>{});
}

}  // namespace
