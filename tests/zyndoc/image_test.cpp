// zynengine.efi run from the shell: what a scenario's script shows.
#include <memory>
#include <string>

#include "sim/shell.h"
#include "tests/zyndoc/fake_component.h"
#include "tests/zyndoc/zyndoc_test.h"

namespace {

class ZynEngineImageTest : public ZynDocTest {};

TEST_F(ZynEngineImageTest, NoInstances) {
  EXPECT_EQ(Sim.Shell().Execute("zynengine"), EFI_SUCCESS);
  EXPECT_EQ(Sim.Console().OutUtf8(), "zynengine: no component instances\r\n");
}

TEST_F(ZynEngineImageTest, UnknownOptionIsRefused) {
  EXPECT_EQ(Sim.Shell().Execute("zynengine -x"), EFI_INVALID_PARAMETER);
  EXPECT_NE(
      Sim.Console().OutUtf8().find("zynengine: unknown option -x (usage: zynengine [-verify])"),
      std::string::npos);
}

TEST_F(ZynEngineImageTest, EveryInstanceWithLocationDocumentsAndVerify) {
  FakeComponentConfig Strict;
  Strict.WritesNext = false;
  Strict.AnswersPossible = false;
  Strict.Class = ZYN_CLASS_FAN;
  Strict.Kind = ZYN_KIND_COMPONENT;
  FakeComponent Nic(Xml, {}, 2);
  FakeComponent Fan(Xml, Strict, 7);
  FakeLocationService Location;
  const std::string NicDoc = Nic.CurrentDocument();
  const std::string FanDoc = Fan.CurrentDocument();
  std::string PossibleDoc;
  {
    ZYN_INSTANCE_PARAM Param{1, 2, 0};
    ZYN_DATA_BLOCK Block{};
    ZYN_COMPONENT_PROTOCOL* Zyn = static_cast<ZYN_COMPONENT_PROTOCOL*>(
        Sim.Handles().Find(Nic.Handle(), gZynComponentProtocolGuid));
    ASSERT_EQ(Zyn->GetInstance(Zyn, &Param, &Block), EFI_SUCCESS);
    PossibleDoc = static_cast<char*>(Block.Data);
    FreePool(Block.Data);
  }
  ASSERT_EQ(Sim.Shell().Execute("zynengine -verify"), EFI_SUCCESS);
  auto Size = [](const std::string& Text) { return std::to_string(Text.size() + 1); };
  EXPECT_EQ(Sim.Console().OutUtf8(),
            "zynengine: 2 component instances\r\n"
            "Instance 1: kind 2, class 0xDC00000002, tag 0xEDCC0002\r\n"
            "  Location: Fake NIC in slot 2, FQDD NIC.Slot.2-1-1\r\n"
            "  GetInstance 0: Success, NextInstance 0x2, Size " +
                Size(NicDoc) +
                "\r\n"
                "    " +
                NicDoc +
                "\r\n"
                "  GetInstance 2: Success, NextInstance 0xFFFFFFFF, Size " +
                Size(PossibleDoc) +
                "\r\n"
                "    " +
                PossibleDoc +
                "\r\n"
                "  VerifyInstance: Success, pExtStatus 0x0\r\n"
                "Instance 2: kind 1, class 0xDC00000007, tag 0xEDCC0002\r\n"
                "  Location: Fake NIC in slot 7, FQDD NIC.Slot.7-1-1\r\n"
                "  GetInstance 0: Success, Size " +
                Size(FanDoc) +
                "\r\n"
                "    " +
                FanDoc +
                "\r\n"
                "  GetInstance 2: Not Found\r\n"
                "  VerifyInstance: Success, pExtStatus 0x0\r\n");
}

}  // namespace
