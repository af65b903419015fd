// The simulated configuration engine against the test-only publisher: the
// document walk, the stored document, verify and set in every New shape,
// pExtStatus policies, ownership facts and the misuse it records.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/config_engine.h"
#include "tests/zyndoc/fake_component.h"
#include "tests/zyndoc/zyndoc_test.h"

namespace {

using sim::ConfigEngine;
using sim::EngineDocument;
using sim::MemberCall;
using sim::NewArgument;
using sim::StoredArgument;

// Fixture whose engine runs over the fixture's simulation, so components made by Fake are the ones
// Engine finds.
class EngineTest : public ZynDocTest {
 protected:
  // Each call makes a new component, in slot 3 by default, which gives it the location "Fake NIC
  // in slot 3" and the FQDD "NIC.Slot.3-1-1"; the unique_ptr removes it at the end of the case.
  std::unique_ptr<FakeComponent> Fake(FakeComponentConfig Config = {}, UINT8 Slot = 3) {
    return std::make_unique<FakeComponent>(Xml, std::move(Config), Slot);
  }
  // The fake's current document with another setting.
  std::string WithSetting(FakeComponent& F, const std::string& Value) {
    // The old setting is put back after the text is made, so the component's live state is
    // unchanged and the returned document differs from its current one in that setting alone.
    std::string Keep = F.Setting();
    F.Config().Setting = Value;
    std::string Text = F.CurrentDocument();
    F.Config().Setting = Keep;
    return Text;
  }
  // Shares Sim with the components, so the texts they hand back come from the same pool.
  ConfigEngine Engine{Sim};
};

// One word per document: instance and status, ">n" when the member wrote a next instance, and
// "+text" when a pool text came back; for example "0:Success>2+text ".
std::string Describe(const std::vector<EngineDocument>& Docs) {
  std::string Out;
  for (const EngineDocument& D : Docs) {
    Out += std::to_string(D.Instance) + ":" + ConfigEngine::StatusName(D.Status);
    if (D.NextInstance) Out += ">" + std::to_string(*D.NextInstance);
    if (D.Result && D.Result->Pool) Out += "+text";
    Out += " ";
  }
  return Out;
}

// With a next instance written, the walk goes 0, then 2, and stops after the member writes
// 4294967295. Without one, the engine asks 0 and 2 in fixed order, and a member that answers only
// 0 gives Not Found for 2, with no text.
TEST_F(EngineTest, DocumentWalkFollowsNextInstanceOrTheFixedOrder) {
  const struct {
    const char* Label;
    bool WritesNext;
    bool AnswersPossible;
    const char* Walk;
  } kCases[] = {
      {"next written", true, true, "0:Success>2+text 2:Success>4294967295+text "},
      {"next not written", false, true, "0:Success+text 2:Success+text "},
      {"only instance 0", false, false, "0:Success+text 2:Not Found "},
  };
  for (const auto& Case : kCases) {
    FakeComponentConfig Config;
    Config.WritesNext = Case.WritesNext;
    Config.AnswersPossible = Case.AnswersPossible;
    auto F = Fake(Config);
    std::vector<EngineDocument> Docs = Engine.ReadDocuments(F->Handle());
    EXPECT_EQ(Describe(Docs), Case.Walk) << Case.Label;
    ASSERT_FALSE(Docs.empty());
    ASSERT_TRUE(Docs[0].Result);
    // Size counts the terminating NUL.
    EXPECT_EQ(Docs[0].Result->Size, Docs[0].Result->Text.size() + 1);
    EXPECT_EQ(Docs[0].Result->Kind, ZYN_BLOCK_TEXT);
    // The current-values document is kept as the stored one.
    EXPECT_EQ(Engine.Kept(F->Handle()), F->CurrentDocument()) << Case.Label;
    if (Docs.size() > 1 && Docs[1].Result) {
      // The second document carries no Inventory.
      EXPECT_EQ(Docs[1].Result->Text.find("<Inventory>"), std::string::npos) << Case.Label;
    }
    EXPECT_TRUE(Engine.TakeFindings().empty()) << Case.Label;
    // Drops the kept document so the next case's component is not compared with it.
    Engine.Forget(F->Handle());
  }
}

TEST_F(EngineTest, RevisionOtherThanOneIsRefusedByAStrictMember) {
  FakeComponentConfig Config;
  Config.RequireRevision = true;
  auto F = Fake(Config);
  // Options stay set on the engine for later calls, so the revision is put back to 1 before the
  // second walk.
  Engine.Options().Revision = 2;
  EXPECT_EQ(Describe(Engine.ReadDocuments(F->Handle())),
            "0:Invalid Parameter 2:Invalid Parameter ");
  // A refused walk keeps no document.
  EXPECT_FALSE(Engine.Kept(F->Handle()));
  Engine.Options().Revision = 1;
  EXPECT_EQ(Describe(Engine.ReadDocuments(F->Handle())),
            "0:Success>2+text 2:Success>4294967295+text ");
}

TEST_F(EngineTest, SurveyShowsEveryInstanceWithItsLocation) {
  auto A = Fake({}, 3);
  FakeComponentConfig PsuLike;
  PsuLike.Class = ZYN_CLASS_PSU;
  PsuLike.Kind = ZYN_KIND_COMPONENT;
  PsuLike.WritesNext = false;
  PsuLike.AnswersPossible = false;
  auto B = Fake(PsuLike, 5);
  // Both components are known to the engine before any survey.
  EXPECT_EQ(Engine.Instances().size(), 2u);

  std::vector<sim::EngineComponent> Without = Engine.SurveyAll();
  ASSERT_EQ(Without.size(), 2u);
  // With no location service present the engine does not ask for a location.
  EXPECT_FALSE(Without[0].LocationAsked);

  // Alive until the end of the test, so the next survey can ask for locations.
  FakeLocationService Location;
  std::vector<sim::EngineComponent> All = Engine.SurveyAll();
  ASSERT_EQ(All.size(), 2u);
  // Packed fields, read by value.
  const UINT64 Class = All[0].Identity.Class;
  const UINT32 Kind = All[0].Identity.Kind;
  // EXPECT_EQ takes its arguments by reference, which a packed field cannot bind to, hence the
  // copies above.
  EXPECT_EQ(Class, ZYN_CLASS_NIC);
  EXPECT_EQ(Kind, ZYN_KIND_ADAPTER);
  EXPECT_EQ(All[0].LocationName, "Fake NIC in slot 3");
  EXPECT_EQ(All[0].Fqdd, "NIC.Slot.3-1-1");
  // Five lines for the second component: a header with kind, class and tag as numbers, its
  // location (named by slot 5 although its class is PSU), the result of instance 0 with a Size one
  // more than the text, the text itself indented, and Not Found for instance 2, since this member
  // answers instance 0 only.
  std::vector<std::string> Lines = ConfigEngine::Describe(All[1], 2);
  ASSERT_EQ(Lines.size(), 5u);
  EXPECT_EQ(Lines[0], "Instance 2: kind 1, class 0xDC00000008, tag 0xEDCC0002");
  EXPECT_EQ(Lines[1], "  Location: Fake NIC in slot 5, FQDD NIC.Slot.5-1-1");
  EXPECT_EQ(Lines[2],
            "  GetInstance 0: Success, Size " + std::to_string(B->CurrentDocument().size() + 1));
  EXPECT_EQ(Lines[3], "    " + B->CurrentDocument());
  EXPECT_EQ(Lines[4], "  GetInstance 2: Not Found");
  EXPECT_TRUE(Engine.Findings().empty());
}

TEST_F(EngineTest, VerifyAgainstTheStoredDocument) {
  const struct {
    const char* Label;
    const char* StoredSetting;
    const char* StoredFirmware;
    bool Takes;
    UINT32 Flags;
    bool StoredBack;
  } kCases[] = {
      {"same", "Enabled", "21.80.16.92", true, 0, false},
      {"setting changed", "Disabled", "21.80.16.92", true, ZYN_CONFIGURATION_CHANGE, true},
      {"setting changed, not taken", "Disabled", "21.80.16.92", false, ZYN_CONFIGURATION_CHANGE,
       false},
      {"firmware now higher", "Enabled", "20.1", true, ZYN_PLUGGED_FIRMWARE_HIGHER, false},
      {"firmware now lower", "Enabled", "21.9", true, ZYN_PLUGGED_FIRMWARE_LOWER, false},
  };
  for (const auto& Case : kCases) {
    FakeComponentConfig Config;
    Config.TakesStoredText = Case.Takes;
    Config.Setting = Case.StoredSetting;
    Config.Firmware = Case.StoredFirmware;
    auto F = Fake(Config);
    const std::string Stored = F->CurrentDocument();
    Engine.Keep(F->Handle(), Stored);
    F->Config().Setting = "Enabled";
    F->Config().Firmware = "21.80.16.92";
    MemberCall Call = Engine.VerifyStored(F->Handle());
    EXPECT_EQ(Call.Status, EFI_SUCCESS) << Case.Label;
    // Under the default policy the engine passes 0 in the extended status.
    EXPECT_EQ(Call.ExtStatusIn, 0u) << Case.Label;
    EXPECT_EQ(Call.ExtStatusOut, Case.Flags) << Case.Label;
    EXPECT_EQ(Call.TookStored, Case.Takes) << Case.Label;
    EXPECT_FALSE(Call.TookRunMode) << Case.Label;
    // StoredFirst has a value only when the member took the stored text and found a setting
    // change, and then it holds exactly the stored document.
    ASSERT_EQ(Call.StoredFirst.has_value(), Case.StoredBack) << Case.Label;
    if (Case.StoredBack) {
      EXPECT_EQ(Call.StoredFirst->Text, Stored) << Case.Label;
    }
    // Verifying a stored document writes nothing into New.
    EXPECT_FALSE(Call.NewFirst || Call.NewItself) << Case.Label;
    EXPECT_EQ(F->Calls().back(), "VerifyInstance stored") << Case.Label;
    EXPECT_TRUE(Engine.TakeFindings().empty()) << Case.Label;
  }
}

TEST_F(EngineTest, VerifyPendingDocument) {
  auto F = Fake();
  // ReadDocuments keeps the current document as the stored one.
  Engine.ReadDocuments(F->Handle());
  // A pending document equal to the current one still asks for a warm reset but gives no status
  // text.
  MemberCall Same = Engine.VerifyPending(F->Handle(), F->CurrentDocument());
  EXPECT_EQ(Same.Status, EFI_SUCCESS);
  EXPECT_EQ(Same.ExtStatusOut, ZYN_REQUEST_WARM_RESET);
  EXPECT_FALSE(Same.NewFirst);

  MemberCall Differs = Engine.VerifyPending(F->Handle(), WithSetting(*F, "Disabled"));
  EXPECT_EQ(Differs.Status, EFI_SUCCESS);
  EXPECT_EQ(Differs.ExtStatusOut, ZYN_REQUEST_WARM_RESET);
  ASSERT_TRUE(Differs.NewFirst);
  // The status text starts with the WakeOnLan entry, and the pending value Disabled is found under
  // PreviousSettings.
  EXPECT_EQ(Differs.NewFirst->Text.rfind("<Status><StatusChange><Name>WakeOnLan</Name>", 0), 0u)
      << Differs.NewFirst->Text;
  EXPECT_NE(Differs.NewFirst->Text.find("<PreviousSettings><ConfigItem Type=\"Option\"><Name>"
                                        "WakeOnLan</Name><ValueStruct><Value>Disabled</Value>"),
            std::string::npos);
  // The verify takes over neither New nor the stored text.
  EXPECT_FALSE(Differs.TookNewDocument);
  EXPECT_FALSE(Differs.TookStored);
  EXPECT_TRUE(Engine.Findings().empty());
}

// New in the shapes a member must tell apart: only a Size of 32 or more
// carries a pair; Size 16 or Size 0 with Data is neither empty nor a pair.
TEST_F(EngineTest, NewBlockShapes) {
  using Shape = NewArgument::Shape;
  // RawSize is used only with Shape::Raw, and VerifyCall is the last call the fake records. Verify
  // succeeds for every shape; a NULL New is verified against the stored text like an empty one,
  // but Set refuses it.
  const struct {
    const char* Label;
    Shape Form;
    UINT32 RawSize;
    EFI_STATUS Verify;
    UINT32 VerifyFlags;
    const char* VerifyCall;
    EFI_STATUS Set;
  } kCases[] = {
      {"empty", Shape::Empty, 0, EFI_SUCCESS, 0, "VerifyInstance stored", EFI_SUCCESS},
      {"NULL", Shape::Null, 0, EFI_SUCCESS, 0, "VerifyInstance stored", EFI_INVALID_PARAMETER},
      {"pair", Shape::Pair, 0, EFI_SUCCESS, ZYN_REQUEST_WARM_RESET, "VerifyInstance pending",
       EFI_SUCCESS},
      {"Size 16 with Data", Shape::Raw, 16, EFI_SUCCESS, 0, "VerifyInstance neither",
       EFI_INVALID_PARAMETER},
      {"Size 0 with Data", Shape::Raw, 0, EFI_SUCCESS, 0, "VerifyInstance neither",
       EFI_INVALID_PARAMETER},
      {"Size 31 with Data", Shape::Raw, 31, EFI_SUCCESS, 0, "VerifyInstance neither",
       EFI_INVALID_PARAMETER},
      {"Size 33 is a pair", Shape::Raw, 33, EFI_SUCCESS, ZYN_REQUEST_WARM_RESET,
       "VerifyInstance pending", EFI_SUCCESS},
  };
  for (const auto& Case : kCases) {
    auto F = Fake();
    const std::string Stored = F->CurrentDocument();
    // New for this case, built from the shape, the current text and the raw Size.
    NewArgument New{Case.Form, Stored, Case.RawSize};
    // false gives a real stored argument holding the current document, with no second text.
    StoredArgument Args{false, Stored, std::nullopt};
    MemberCall Verify = Engine.Verify(F->Handle(), Args, New);
    EXPECT_EQ(Verify.Status, Case.Verify) << Case.Label;
    EXPECT_EQ(Verify.ExtStatusOut, Case.VerifyFlags) << Case.Label;
    EXPECT_EQ(F->Calls().back(), Case.VerifyCall) << Case.Label;
    // Set gets the same arguments after Verify and refuses a NULL New and every shape that Verify
    // calls neither.
    MemberCall Set = Engine.Set(F->Handle(), Args, New);
    EXPECT_EQ(Set.Status, Case.Set) << Case.Label;
    // A status text comes back in New.First for a pair, in New itself for
    // an empty New, and not at all when the member refused New.
    EXPECT_EQ(Set.NewFirst.has_value(), Case.Set == EFI_SUCCESS && Case.Form != Shape::Empty)
        << Case.Label;
    EXPECT_EQ(Set.NewItself.has_value(), Case.Set == EFI_SUCCESS && Case.Form == Shape::Empty)
        << Case.Label;
    EXPECT_TRUE(Engine.TakeFindings().empty()) << Case.Label;
  }
}

TEST_F(EngineTest, ExtStatusZeroedOrCarriedAsConfigured) {
  const struct {
    const char* Label;
    sim::ExtStatusPolicy Policy;
    bool Resets;
    UINT32 In;
    UINT32 Out;
  } kCases[] = {
      {"engine zeroes", sim::ExtStatusPolicy::ZeroEachCall, false, 0, 0},
      {"carried, member ORs", sim::ExtStatusPolicy::Carry, false, ZYN_PART_REPLACEMENT,
       ZYN_PART_REPLACEMENT},
      {"carried, member resets", sim::ExtStatusPolicy::Carry, true, ZYN_PART_REPLACEMENT, 0},
  };
  for (const auto& Case : kCases) {
    FakeComponentConfig Config;
    Config.ResetsExtStatus = Case.Resets;
    auto F = Fake(Config);
    // An engine of its own per case, so the policy and the carried word reach neither Engine nor
    // the next case.
    ConfigEngine Own(Sim);
    Own.Options().ExtStatus = Case.Policy;
    // The seed is what Carry passes in on the first call; ZeroEachCall passes 0 instead.
    Own.Options().ExtStatusSeed = ZYN_PART_REPLACEMENT;
    // Keeps the current document, so the first verify finds no change and its Out shows only the
    // policy's effect.
    Own.ReadDocuments(F->Handle());
    MemberCall First = Own.VerifyStored(F->Handle());
    EXPECT_EQ(First.ExtStatusIn, Case.In) << Case.Label;
    EXPECT_EQ(First.ExtStatusOut, Case.Out) << Case.Label;
    // A change found in a later call adds to what the word carries.
    Own.Keep(F->Handle(), WithSetting(*F, "Disabled"));
    MemberCall Second = Own.VerifyStored(F->Handle());
    // Under Carry the second call gets the first call's Out back, and under ZeroEachCall it gets
    // 0. For "carried, member resets" the first Out is 0, so the second In is 0 and its Out is
    // ZYN_CONFIGURATION_CHANGE.
    EXPECT_EQ(Second.ExtStatusIn, Case.Policy == sim::ExtStatusPolicy::Carry ? Case.Out : 0u)
        << Case.Label;
    EXPECT_EQ(Second.ExtStatusOut, Case.Out | ZYN_CONFIGURATION_CHANGE) << Case.Label;
  }
}

TEST_F(EngineTest, RunModeDecidesRestoreOrNormal) {
  const struct {
    const char* Label;
    std::string RunMode;
    // The "blank before Restore" case shows the mode text must match exactly: " Restore" counts as
    // Normal.
    const char* Applied;
  } kCases[] = {
      {"restore", sim::ZynRunModeText(true), "Restore"},
      {"normal", sim::ZynRunModeText(false), "Normal"},
      {"blank before Restore", "<?xml version=\"1.0\"?><RunMode><Mode> Restore</Mode></RunMode>",
       "Normal"},
  };
  for (const auto& Case : kCases) {
    auto F = Fake();
    // The stored document differs from the live state in one setting.
    Engine.Keep(F->Handle(), WithSetting(*F, "Disabled"));
    Engine.Options().RunMode = Case.RunMode;
    MemberCall Restore = Engine.Restore(F->Handle());
    EXPECT_EQ(Restore.Status, EFI_SUCCESS) << Case.Label;
    ASSERT_TRUE(Restore.NewItself) << Case.Label;
    EXPECT_EQ(Restore.NewItself->Text,
              std::string("<Status><Applied>") + Case.Applied + "</Applied></Status>")
        << Case.Label;
    // The stored setting is applied in every mode; only the Applied text differs.
    EXPECT_EQ(F->Setting(), "Disabled") << Case.Label;
    Engine.Forget(F->Handle());
  }
  // In restore mode, a verify of a differing stored document reports no flags and does not take
  // the stored text.
  Engine.Options().RunMode = sim::ZynRunModeText(true);
  auto F = Fake();
  Engine.Keep(F->Handle(), WithSetting(*F, "Disabled"));
  MemberCall Verify = Engine.VerifyStored(F->Handle());
  EXPECT_EQ(Verify.Status, EFI_SUCCESS);
  EXPECT_EQ(Verify.ExtStatusOut, 0u);
  EXPECT_FALSE(Verify.TookStored);
}

// The run-mode document as the engine writes it, read back through the XML
// service the way the publishers read it: RunMode's children in order, the
// service tag as Bios's second child, and the exact substrings the
// converter and the chassis driver search for.
TEST_F(EngineTest, RunModeDocumentCarriesEveryChild) {
  // Each element with its text ("" for an element with children), depth
  // first.
  auto Outline = [&](const std::string& RunMode) {
    XML_NODE* Root = nullptr;
    EXPECT_EQ(Xml->XML_ParseDoc(Xml, RunMode.c_str(), &Root), EFI_SUCCESS);
    std::string Out;
    // Walks siblings through next and each child list in braces, giving for example
    // "RunMode=;{Mode=Normal;...}".
    std::function<void(const XML_NODE*)> Walk = [&](const XML_NODE* Node) {
      for (; Node != nullptr; Node = Node->next) {
        Out += std::string(Node->name) + "=" + (Node->contents ? Node->contents : "") + ";";
        if (Node->child != nullptr) {
          Out += "{";
          Walk(Node->child);
          Out += "}";
        }
      }
    };
    Walk(Root);
    // Root stays NULL when the parse fails; the EXPECT above reports that without stopping the
    // test.
    if (Root != nullptr) Xml->XML_FreeNode(Xml, Root);
    return Out;
  };
  // From the outlines, the arguments of ZynRunModeText after the mode are SetServiceTag, the
  // ServiceTag text, StopOnError and PreserveVD, with defaults False, empty, False and True;
  // SetServiceTag is written both under RunMode and under Bios.
  const struct {
    const char* Label;
    std::string RunMode;
    const char* Outline;
    bool Restore;
    bool Normal;
    bool SetServiceTag;
  } kCases[] = {
      {"default", sim::ZynRunModeText(false),
       "RunMode=;{Mode=Normal;SetServiceTag=False;Bios=;{SetServiceTag=False;ServiceTag=;}"
       "StopOnError=False;Raid=;{PreserveVD=True;}}",
       false, true, false},
      {"restore with the service tag", sim::ZynRunModeText(true, true, "7XK2Q93"),
       "RunMode=;{Mode=Restore;SetServiceTag=True;Bios=;{SetServiceTag=True;ServiceTag=7XK2Q93;}"
       "StopOnError=False;Raid=;{PreserveVD=True;}}",
       true, false, true},
      {"stop on error, virtual disks not kept", sim::ZynRunModeText(true, false, "", true, false),
       "RunMode=;{Mode=Restore;SetServiceTag=False;Bios=;{SetServiceTag=False;ServiceTag=;}"
       "StopOnError=True;Raid=;{PreserveVD=False;}}",
       true, false, false},
  };
  for (const auto& Case : kCases) {
    // Each text starts with the declaration followed directly by RunMode.
    EXPECT_EQ(Case.RunMode.rfind("<?xml version=\"1.0\"?><RunMode>", 0), 0u) << Case.Label;
    EXPECT_EQ(Outline(Case.RunMode), Case.Outline) << Case.Label;
    EXPECT_EQ(Case.RunMode.find(kZynRunModeRestore) != std::string::npos, Case.Restore)
        << Case.Label;
    EXPECT_EQ(Case.RunMode.find(kZynRunModeNormal) != std::string::npos, Case.Normal) << Case.Label;
    // The SetServiceTag element is present in every case, so kZynRunModeSetServiceTag must match
    // more than its name to be absent from the False cases.
    EXPECT_EQ(Case.RunMode.find(kZynRunModeSetServiceTag) != std::string::npos, Case.SetServiceTag)
        << Case.Label;
  }
}

TEST_F(EngineTest, ApplyAndInputsTakenOver) {
  // Runs once with a member that leaves the inputs alone and once with one that frees them.
  for (bool Frees : {false, true}) {
    FakeComponentConfig Config;
    Config.SetFreesInputs = Frees;
    auto F = Fake(Config);
    Engine.ReadDocuments(F->Handle());
    MemberCall Apply = Engine.Apply(F->Handle(), WithSetting(*F, "Disabled"));
    EXPECT_EQ(Apply.Status, EFI_SUCCESS);
    EXPECT_EQ(F->Setting(), "Disabled");
    ASSERT_TRUE(Apply.NewFirst);
    EXPECT_EQ(Apply.NewFirst->Text, "<Status><Applied>Normal</Applied></Status>");
    // The Took flags follow SetFreesInputs: they are set for the stored, run-mode and New texts
    // only when the member freed them.
    EXPECT_EQ(Apply.TookStored, Frees);
    EXPECT_EQ(Apply.TookRunMode, Frees);
    EXPECT_EQ(Apply.TookNewDocument, Frees);
    EXPECT_TRUE(Engine.TakeFindings().empty());
    // Drops the kept document before the second pass.
    Engine.Forget(F->Handle());
  }
}

// A status text written as Size and Data alone (Kind left as the engine
// passed it) is no misuse: Kind is read on GetInstance results only.
TEST_F(EngineTest, StatusTextWithoutKindIsNoMisuse) {
  FakeComponentConfig Config;
  Config.StatusSizeAndDataOnly = true;
  auto F = Fake(Config);
  Engine.ReadDocuments(F->Handle());
  MemberCall Apply = Engine.Apply(F->Handle(), WithSetting(*F, "Disabled"));
  EXPECT_EQ(Apply.Status, EFI_SUCCESS);
  ASSERT_TRUE(Apply.NewFirst);
  // Kind stays 0 as the engine passed it, because the member wrote only Size and Data.
  EXPECT_EQ(Apply.NewFirst->Kind, 0u);
  EXPECT_EQ(Apply.NewFirst->Text, "<Status><Applied>Normal</Applied></Status>");
  MemberCall Restore = Engine.Restore(F->Handle());
  EXPECT_EQ(Restore.Status, EFI_SUCCESS);
  ASSERT_TRUE(Restore.NewItself);
  EXPECT_EQ(Restore.NewItself->Kind, 0u);
  EXPECT_EQ(Restore.NewItself->Text, "<Status><Applied>Normal</Applied></Status>");
  // The streamed message is evaluated only when the check fails, so front() is read only when
  // there are findings.
  EXPECT_TRUE(Engine.Findings().empty()) << Engine.Findings().front();
}

// Each case breaks one rule in the fake. Set cases go through Apply and the others through
// ReadDocuments, and each case uses its own engine, so the findings come from that case alone.
TEST_F(EngineTest, MisuseIsRecorded) {
  const struct {
    const char* Label;
    void (*Break)(FakeComponentConfig&);
    bool Set;
    const char* Finding;
  } kCases[] = {
      {"text written into the run-mode block",
       [](FakeComponentConfig& C) { C.WritesIntoRunMode = true; }, true,
       "SetInstance Stored.Second of component #1: a text written over a text the member did not "
       "free"},
      {"text not from the pool", [](FakeComponentConfig& C) { C.ReturnsStaticText = true; }, false,
       "GetInstance 0 of component #1: the text is not a live pool block"},
      {"size does not match", [](FakeComponentConfig& C) { C.WrongSize = true; }, false,
       "but the text and its NUL are"},
      {"result Kind other than 1", [](FakeComponentConfig& C) { C.WrongKind = true; }, false,
       "GetInstance 0 of component #1: Kind 2 on a returned text"},
      {"text with an error", [](FakeComponentConfig& C) { C.ErrorWithText = true; }, false,
       "GetInstance 0 of component #1: a text returned with Device Error"},
  };
  for (const auto& Case : kCases) {
    FakeComponentConfig Config;
    Case.Break(Config);
    auto F = Fake(Config);
    ConfigEngine Own(Sim);
    // A kept document, so Apply has a stored text to pass.
    Own.Keep(F->Handle(), F->CurrentDocument());
    if (Case.Set) {
      Own.Apply(F->Handle(), WithSetting(*F, "Disabled"));
    } else {
      Own.ReadDocuments(F->Handle());
    }
    std::string All;
    for (const std::string& Line : Own.Findings()) All += Line + "\n";
    // Only part of each finding is matched; the "size does not match" case checks the tail of its
    // message.
    EXPECT_NE(All.find(Case.Finding), std::string::npos) << Case.Label << "\n" << All;
  }
}

TEST_F(EngineTest, NullStoredIsPassedAsNull) {
  auto F = Fake();
  // true makes the stored argument NULL, and both Verify and Set refuse it.
  MemberCall Verify = Engine.Verify(F->Handle(), StoredArgument{true, {}, {}}, NewArgument{});
  EXPECT_EQ(Verify.Status, EFI_INVALID_PARAMETER);
  MemberCall Set = Engine.Set(F->Handle(), StoredArgument{true, {}, {}}, NewArgument{});
  EXPECT_EQ(Set.Status, EFI_INVALID_PARAMETER);
  // A stored pair without a stored document.
  MemberCall NoText = Engine.VerifyStored(F->Handle());
  EXPECT_EQ(NoText.Status, EFI_INVALID_PARAMETER);
  // Refusing a NULL argument is correct behaviour, so no finding is recorded.
  EXPECT_TRUE(Engine.Findings().empty());
}

TEST_F(EngineTest, EngineOutOfMemoryIsReported) {
  auto F = Fake();
  const std::string Stored = F->CurrentDocument();
  Engine.Keep(F->Handle(), Stored);
  // Makes the pool fail during VerifyStored; it is reset right after the call so that later
  // allocations in the test are unaffected.
  Sim.Pool().FailAt(1);
  MemberCall Call = Engine.VerifyStored(F->Handle());
  Sim.Pool().FailAt(0);
  EXPECT_EQ(Call.Status, EFI_OUT_OF_RESOURCES);
  // Exactly one finding reports the engine's own failure.
  ASSERT_EQ(Engine.Findings().size(), 1u);
  // The engine failed before calling the member, so the fake recorded no call.
  EXPECT_EQ(F->Calls().size(), 0u);
}

}  // namespace
