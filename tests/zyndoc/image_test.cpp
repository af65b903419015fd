// zynengine.efi run from the shell: what a scenario's script shows.
#include <memory>
#include <string>

#include "sim/shell.h"
#include "sim/variables.h"
#include "sim/volumes.h"
#include "tests/zyndoc/fake_component.h"
#include "tests/zyndoc/zyndoc_test.h"

namespace {

// The fixture from zyndoc_test.h supplies Sim, the simulated machine, and Xml.
class ZynEngineImageTest : public ZynDocTest {};

TEST_F(ZynEngineImageTest, NoInstances) {
  // With no fake installed, the engine finds no instance and still succeeds.
  EXPECT_EQ(Sim.Shell().Execute("zynengine"), EFI_SUCCESS);
  EXPECT_EQ(Sim.Console().OutUtf8(), "zynengine: no component instances\r\n");
}

// Every bad command line must be refused before any component member is called. One installed fake
// proves that through its empty Calls.
TEST_F(ZynEngineImageTest, BadCommandLinesAreRefused) {
  FakeComponent Nic(Xml, {}, 2);
  const std::pair<const char*, const char*> kCases[] = {
      {"zynengine -x", "zynengine: unknown option -x (usage: zynengine [-instance N]"},
      {"zynengine -set", "zynengine: -set needs a value"},
      {"zynengine -pending fs0:\\none.xml", "zynengine: cannot read fs0:\\none.xml"},
      {"zynengine -seed many", "zynengine: -seed needs a 32-bit number"},
      {"zynengine -mode fast", "zynengine: -mode is Restore or Normal"},
      {"zynengine -instance 0", "zynengine: -instance needs a number from 1"},
      {"zynengine -get", "zynengine: -get needs a value"},
      {"zynengine -keep fs0:\\none.xml", "zynengine: cannot read fs0:\\none.xml"},
      {"zynengine -runmode", "zynengine: -runmode needs a value"},
  };
  for (const auto& [Line, Message] : kCases) {
    // Cleared on each pass, so the find below sees only this line's output.
    Sim.Console().Out().ClearTranscript();
    EXPECT_EQ(Sim.Shell().Execute(Line), EFI_INVALID_PARAMETER) << Line;
    EXPECT_NE(Sim.Console().OutUtf8().find(Message), std::string::npos)
        << Line << ": " << Sim.Console().OutUtf8();
    // Nothing was asked of the instance.
    EXPECT_TRUE(Nic.Calls().empty()) << Line;
  }
}

TEST_F(ZynEngineImageTest, StepsRunInTheOrderGivenAndTheStoredDocumentStays) {
  FakeComponent Nic(Xml, {}, 2);
  sim::Volume* Ram = Sim.Volumes().AddVolume(sim::VolumeSpec::RamDiskSpec("RAM"));
  ASSERT_NE(Ram, nullptr);
  const std::string Current = Nic.CurrentDocument();
  std::string Pending = Current;
  // "Enabled" is 7 characters; its first occurrence, the setting's Value, becomes "Disabled".
  Pending.replace(Pending.find("Enabled"), 7, "Disabled");
  ASSERT_TRUE(Ram->WriteFile("new.xml", Pending));

  // The stored-mode verify sees an unchanged document, so the seed 0x100 comes back as is: the
  // fake only ORs bits in.
  ASSERT_EQ(Sim.Shell().Execute("zynengine -seed 0x100 -store -verify -get 1 -pending "
                                "fs0:\\new.xml -set fs0:\\new.xml"),
            EFI_SUCCESS);
  std::string Out = Sim.Console().OutUtf8();
  for (const std::string& Line :
       {"  Store: " + std::to_string(Current.size()) + " bytes as ZynStored1: Success\r\n",
        std::string("  VerifyInstance: Success, pExtStatus 0x100 (seed 0x100)\r\n"),
        std::string("  GetInstance 1: "), std::string("  VerifyInstance (pending fs0:\\new.xml): "),
        std::string("  SetInstance (new fs0:\\new.xml): Success\r\n")}) {
    EXPECT_NE(Out.find(Line), std::string::npos) << Line << " in " << Out;
  }
  EXPECT_EQ(Nic.Setting(), "Disabled");
  std::vector<std::string> Asked = Nic.Calls();
  std::vector<std::string> Members;
  // GetInstance and IdentifyInstance are logged too, so only the Verify and Set lines are kept for
  // the order check.
  for (const std::string& C : Asked) {
    if (C.rfind("Verify", 0) == 0 || C.rfind("Set", 0) == 0) Members.push_back(C);
  }
  EXPECT_EQ(Members, (std::vector<std::string>{"VerifyInstance stored", "VerifyInstance pending",
                                               "SetInstance normal new"}));

  // The stored document is a non-volatile variable: the next run takes it
  // and restores it in the run mode asked for.
  bool Kept = false;
  // The stored document must outlive the run: a non-volatile variable holding exactly the current
  // document's bytes.
  for (const sim::VariableStore::Variable& V : Sim.Variables().All()) {
    Kept = Kept || (V.Name == u"ZynStored1" && (V.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 &&
                    std::string(V.Data.begin(), V.Data.end()) == Current);
  }
  EXPECT_TRUE(Kept);
  Sim.Console().Out().ClearTranscript();
  // The second run takes the stored document from the variable and applies it in restore mode,
  // bringing the setting back to Enabled.
  ASSERT_EQ(Sim.Shell().Execute("zynengine -mode Restore -servicetag ST1 -restore"), EFI_SUCCESS);
  Out = Sim.Console().OutUtf8();
  EXPECT_NE(Out.find("zynengine: run mode <?xml version=\"1.0\"?><RunMode><Mode>Restore</Mode>"
                     "<SetServiceTag>True</SetServiceTag>"),
            std::string::npos)
      << Out;
  EXPECT_NE(Out.find("  Stored: " + std::to_string(Current.size()) + " bytes from ZynStored1\r\n"),
            std::string::npos)
      << Out;
  EXPECT_NE(Out.find("  SetInstance (restore): Success\r\n"), std::string::npos) << Out;
  EXPECT_EQ(Nic.Calls().back(), "SetInstance restore stored");
  EXPECT_EQ(Nic.Setting(), "Enabled");
}

TEST_F(ZynEngineImageTest, KeptDocumentAndRunModeFromFiles) {
  FakeComponent Nic(Xml, {}, 2);
  sim::Volume* Ram = Sim.Volumes().AddVolume(sim::VolumeSpec::RamDiskSpec("RAM"));
  ASSERT_NE(Ram, nullptr);
  std::string Older = Nic.CurrentDocument();
  Older.replace(Older.find("Enabled"), 7, "Disabled");
  ASSERT_TRUE(Ram->WriteFile("older.xml", Older));
  const std::string RunMode = "<?xml version=\"1.0\"?><RunMode><Mode>Restore</Mode></RunMode>\n";
  ASSERT_TRUE(Ram->WriteFile("restore.xml", RunMode));

  // The file's document stands for the stored one from the step on, and no
  // variable is written.
  ASSERT_EQ(Sim.Shell().Execute("zynengine -verify -keep fs0:\\older.xml -verify"), EFI_SUCCESS);
  std::string Out = Sim.Console().OutUtf8();
  const std::string Kept =
      "  VerifyInstance: Success, pExtStatus 0x0\r\n"
      "  Keep: " +
      std::to_string(Older.size()) +
      " bytes from fs0:\\older.xml as the stored document\r\n"
      "  VerifyInstance: Success, pExtStatus 0x100\r\n";
  EXPECT_NE(Out.find(Kept), std::string::npos) << Out;
  // -keep works from the file only; no variable may appear.
  EXPECT_TRUE(Sim.Variables().All().empty());

  // The run mode is the file's text as it stands.
  Sim.Console().Out().ClearTranscript();
  ASSERT_EQ(Sim.Shell().Execute("zynengine -runmode fs0:\\restore.xml -keep fs0:\\older.xml "
                                "-restore"),
            EFI_SUCCESS);
  Out = Sim.Console().OutUtf8();
  // The file's trailing newline is shown escaped as \x0A, proving the text was passed on
  // unaltered.
  EXPECT_NE(Out.find("zynengine: run mode <?xml version=\"1.0\"?><RunMode><Mode>Restore</Mode>"
                     "</RunMode>\\x0A\r\n"),
            std::string::npos)
      << Out;
  EXPECT_EQ(Nic.Calls().back(), "SetInstance restore stored");
  // The restore applied the kept file's document, so the setting is now Disabled.
  EXPECT_EQ(Nic.Setting(), "Disabled");
}

TEST_F(ZynEngineImageTest, EveryInstanceWithLocationDocumentsAndVerify) {
  // The fan writes no NextInstance and refuses the possible-values instance, so its transcript
  // differs in exactly those two places.
  FakeComponentConfig Strict;
  Strict.WritesNext = false;
  Strict.AnswersPossible = false;
  Strict.Class = ZYN_CLASS_FAN;
  Strict.Kind = ZYN_KIND_COMPONENT;
  FakeComponent Nic(Xml, {}, 2);
  FakeComponent Fan(Xml, Strict, 7);
  // The location service names both devices only by PCI device number, so the fan too is called
  // "Fake NIC" in slot 7.
  FakeLocationService Location;
  const std::string NicDoc = Nic.CurrentDocument();
  const std::string FanDoc = Fan.CurrentDocument();
  std::string PossibleDoc;
  {
    // The possible-values document is fetched straight through the published protocol so that the
    // expected transcript can embed it.
    ZYN_INSTANCE_PARAM Param{1, 2, 0};
    ZYN_DATA_BLOCK Block{};
    ZYN_COMPONENT_PROTOCOL* Zyn = static_cast<ZYN_COMPONENT_PROTOCOL*>(
        Sim.Handles().Find(Nic.Handle(), gZynComponentProtocolGuid));
    ASSERT_EQ(Zyn->GetInstance(Zyn, &Param, &Block), EFI_SUCCESS);
    PossibleDoc = static_cast<char*>(Block.Data);
    FreePool(Block.Data);
  }
  ASSERT_EQ(Sim.Shell().Execute("zynengine -verify"), EFI_SUCCESS);
  // The engine prints block sizes that include the terminator, hence the + 1.
  auto Size = [](const std::string& Text) { return std::to_string(Text.size() + 1); };
  // The fan's GetInstance 0 line has no NextInstance because WritesNext is off. Its GetInstance 2
  // is Not Found because AnswersPossible is off.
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
