// The simulated calling interface: the service-tag command applied, refused
// or failed as scripted, every buffer recorded.
#include "sim/devices/calling_interface.h"

#include <gtest/gtest.h>

#include "sim/testing/machine_test.h"

namespace {

class CallingInterfaceTest : public SimMachineTest {};

// TagCommand builds a set-service-tag buffer by packing up to seven characters of Tag
// little-endian: bytes 0 to 3 go into cbARG1 and bytes 4 to 6 into cbARG2. The eighth byte stays
// zero, and any character past the seventh is dropped. For example, "TSL7Q2X" gives cbARG1
// 0x374C5354 and cbARG2 0x583251, as the Applied case's expected line shows.
NORV_CALLING_INTERFACE_BUFFER TagCommand(const char* Tag) {
  NORV_CALLING_INTERFACE_BUFFER B{};
  B.cbCommand = NORV_CI_COMMAND_SERVICE_TAG;
  B.cbFunction = NORV_CI_FUNCTION_SET_SERVICE_TAG;
  UINT8 Bytes[8] = {};
  // The loop stops at the terminator, so the rest of Bytes stays zero for a shorter tag. "AB"
  // gives cbARG1 0x4241 and cbARG2 0; an empty tag gives zero in both.
  for (UINTN I = 0; I < 7 && Tag[I] != 0; ++I) Bytes[I] = UINT8(Tag[I]);
  B.cbARG1 =
      UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16 | UINT32(Bytes[3]) << 24;
  B.cbARG2 = UINT32(Bytes[4]) | UINT32(Bytes[5]) << 8 | UINT32(Bytes[6]) << 16;
  return B;
}

TEST_F(CallingInterfaceTest, Commands) {
  struct Case {
    const char* Name;
    EFI_STATUS Scripted;
    std::optional<INT32> Result;
    NORV_CALLING_INTERFACE_BUFFER Buffer;
    EFI_STATUS Status;
    UINT32 Res1;
    UINT32 Res2;
    const char* Tag;  // the service tag afterwards
    const char* Line;
  };
  // Other is a tag command with its function changed from 3 to 2. It checks that another function
  // under command 11 is answered as unknown, with cbRES1 0xFFFFFFFF and the tag untouched.
  NORV_CALLING_INTERFACE_BUFFER Other = TagCommand("ABC");
  Other.cbFunction = 2;
  // The cases run in order against one service and share its tag. Each expected Tag and each
  // "service tag X -> Y" line depends on what the case before left behind, so reordering or
  // inserting cases changes the expectations. An applied tag returns its length in cbRES2 (7, then
  // 2). An empty tag is refused with cbRES1 0xFFFFFFFE. A scripted result or status is returned
  // without the tag changing.
  const Case kCases[] = {
      {"Applied", EFI_SUCCESS, std::nullopt, TagCommand("TSL7Q2X"), EFI_SUCCESS, 0, 7, "TSL7Q2X",
       "cmd 11 fn 3 arg 0x374C5354 0x583251 0x0 0x0 -> Success res 0x0 0x7 0x0 0x0: "
       "service tag TSL0001 -> TSL7Q2X"},
      {"Short", EFI_SUCCESS, std::nullopt, TagCommand("AB"), EFI_SUCCESS, 0, 2, "AB",
       "cmd 11 fn 3 arg 0x4241 0x0 0x0 0x0 -> Success res 0x0 0x2 0x0 0x0: "
       "service tag TSL7Q2X -> AB"},
      {"Empty", EFI_SUCCESS, std::nullopt, TagCommand(""), EFI_SUCCESS, 0xFFFFFFFE, 0, "AB",
       "cmd 11 fn 3 arg 0x0 0x0 0x0 0x0 -> Success res 0xFFFFFFFE 0x0 0x0 0x0: "
       "service tag refused, AB kept"},
      {"OtherFunction", EFI_SUCCESS, std::nullopt, Other, EFI_SUCCESS, 0xFFFFFFFF, 0, "AB",
       "cmd 11 fn 2 arg 0x434241 0x0 0x0 0x0 -> Success res 0xFFFFFFFF 0x0 0x0 0x0: "
       "unknown command"},
      {"ScriptedResult", EFI_SUCCESS, -3, TagCommand("NEW0001"), EFI_SUCCESS, 0xFFFFFFFD, 0, "AB",
       "cmd 11 fn 3 arg 0x3057454E 0x313030 0x0 0x0 -> Success res 0xFFFFFFFD 0x0 0x0 0x0: "
       "scripted result, service tag AB kept"},
      {"ScriptedStatus", EFI_DEVICE_ERROR, std::nullopt, TagCommand("NEW0001"), EFI_DEVICE_ERROR, 0,
       0, "AB",
       "cmd 11 fn 3 arg 0x3057454E 0x313030 0x0 0x0 -> Device Error res 0x0 0x0 0x0 0x0: "
       "scripted failure"},
  };
  sim::CallingInterface Service(Sim);
  NORV_CALLING_INTERFACE_PROTOCOL* Found = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(const_cast<EFI_GUID*>(&gNorvCallingInterfaceProtocolGuid), nullptr,
                                reinterpret_cast<VOID**>(&Found)),
            EFI_SUCCESS);
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    // Both scripts are set before every case, so nullopt and EFI_SUCCESS clear whatever an earlier
    // case scripted. ScriptedStatus expects zero results right after ScriptedResult.
    Service.SetStatus(C.Scripted);
    Service.SetResult(C.Result);
    // This is a copy because ExecuteCommand writes its results back into the buffer, and kCases is
    // const.
    NORV_CALLING_INTERFACE_BUFFER B = C.Buffer;
    EXPECT_EQ(Found->ExecuteCommand(Found, &B), C.Status);
    EXPECT_EQ(B.cbRES1, C.Res1);
    EXPECT_EQ(B.cbRES2, C.Res2);
    EXPECT_EQ(Service.ServiceTag(), C.Tag);
    // Commands() records every call, refused and failed ones included. Describe renders the
    // command, function, four arguments, status, four results and the outcome.
    ASSERT_FALSE(Service.Commands().empty());
    EXPECT_EQ(sim::CallingInterface::Describe(Service.Commands().back()), C.Line);
  }
  // There is one record per case. The count is taken before the null-buffer call, which must be
  // refused with EFI_INVALID_PARAMETER.
  EXPECT_EQ(Service.Commands().size(), std::size(kCases));
  EXPECT_EQ(Found->ExecuteCommand(Found, nullptr), EFI_INVALID_PARAMETER);

  // After SetInstalled(false), the protocol is gone, so LocateProtocol reports EFI_NOT_FOUND.
  EXPECT_EQ(Service.SetInstalled(false), EFI_SUCCESS);
  EXPECT_EQ(gBS->LocateProtocol(const_cast<EFI_GUID*>(&gNorvCallingInterfaceProtocolGuid), nullptr,
                                reinterpret_cast<VOID**>(&Found)),
            EFI_NOT_FOUND);
}

}  // namespace
