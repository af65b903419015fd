// Pruning of the converter's trees: adapter name mapping and removals, the
// system setup's suppressed values, dependency entries of vendor 0x14E4
// adapters, the duplicate link-speed item and the possible-values document.
#include <gtest/gtest.h>

#include "sim/testing/fault_sweep.h"
#include "support/pool.h"
#include "tests/formbridge/full_routines_test.h"

namespace formbridge_test {
namespace {

using namespace formbridge;

class PruneTest : public FullRoutinesTest {};

// An item: Name, optional MappingSource, one value.
std::string Item(const std::string& Name, const char* Mapping, const std::string& Value = "v",
                 bool Suppressed = false) {
  // Value and Suppressed default to "v" and false, so most cases give only a name and a mapping;
  // the Suppressed attribute is written only when it is true.
  std::string S = "<ConfigItem";
  if (Suppressed) S += " Suppressed=\"true\"";
  S += "><Name>" + Name + "</Name>";
  // A null Mapping leaves the MappingSource element out altogether, which is how the cases build
  // mapped items; "NotMapped" builds the unmapped ones.
  if (Mapping != nullptr) S += std::string("<MappingSource>") + Mapping + "</MappingSource>";
  return S + "<ValueStruct><Value>" + Value + "</Value></ValueStruct></ConfigItem>";
}

std::string Form(const std::string& Title, const std::string& Items) {
  return "<Form><Title>" + Title + "</Title>" + Items + "</Form>";
}

TEST_F(PruneTest, BuildConfigMapsAndRemovesAdapterItems) {
  const std::string Mba = "MBA Configuration Menu";
  // Read together, the cases give the duplicate rule. Of two neighbouring items with the same
  // resulting name, the suppressed one is removed, whether it comes first or second. Neither goes
  // when neither is suppressed. A removal between them breaks the pair, so the last case keeps the
  // suppressed "Link Speed" with its attribute.
  struct Case {
    const char* What;
    std::string In;
    std::string Out;
  } Cases[] = {
      {"unmapped item in the tables: attribute name and Plugin",
       Form(Mba, Item("Link Speed", "NotMapped")), Form(Mba, Item("LnkSpeed", "Plugin"))},
      {"unmapped item not in the tables: removed", Form(Mba, Item("Unknown Prompt", "NotMapped")),
       "<Form><Title>" + Mba + "</Title></Form>"},
      {"unmapped item of a form without a table: removed",
       Form("Other Page", Item("Link Speed", "NotMapped") + Item("Kept", nullptr)),
       Form("Other Page", Item("Kept", nullptr))},
      {"mapped item without a mapping entry keeps its prompt",
       Form(Mba, Item("Vendor Prompt", nullptr)), Form(Mba, Item("Vendor Prompt", nullptr))},
      {"mapped item with a mapping entry gets the maker name",
       Form(Mba, Item("Boot Protocol Choice", nullptr)),
       Form(Mba, Item("LegacyBootProto", nullptr))},
      {"suppressed item ahead of a duplicate prompt: removed",
       Form(Mba, Item("Plain", nullptr, "a", true) + Item("Plain", nullptr, "b")),
       Form(Mba, Item("Plain", nullptr, "b"))},
      {"second translated item with the same name, suppressed: removed",
       Form(Mba, Item("Link Speed", "NotMapped", "a") + Item("Link Speed", "NotMapped", "b", true) +
                     Item("Preboot WOL", "NotMapped")),
       Form(Mba, Item("LnkSpeed", "Plugin", "a") + Item("WakeOnLan", "Plugin"))},
      {"same name not suppressed: both stay",
       Form(Mba, Item("Link Speed", "NotMapped", "a") + Item("Link Speed", "NotMapped", "b")),
       Form(Mba, Item("LnkSpeed", "Plugin", "a") + Item("LnkSpeed", "Plugin", "b"))},
      {"a removal forgets the previous name",
       Form(Mba, Item("Link Speed", "NotMapped", "a") + Item("Gone", "NotMapped") +
                     Item("Link Speed", "NotMapped", "b", true)),
       Form(Mba, Item("LnkSpeed", "Plugin", "a") + Item("LnkSpeed", "Plugin", "b", true))},
  };
  for (const Case& C : Cases) {
    // This is one entry: an item with no MappingSource whose prompt is "Boot Protocol Choice" is
    // renamed LegacyBootProto, as the fifth case expects, while other mapped prompts keep their
    // text.
    UseMapping({{"LegacyBootProto", {"Boot Protocol Choice"}}});
    nic_bios_convert Record = AdapterRecord();
    XML_NODE* Tree = Parse(C.In);
    ASSERT_NE(Tree, nullptr);
    EXPECT_EQ(BuildConfig(Tree, &Record), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Body(Tree), C.Out) << C.What;
    Free(Tree);
    // The array is freed and nulled inside the loop because UseMapping runs again for the next
    // case, and the null keeps TearDown from freeing it a second time.
    freeNameMappingArray(nameMappingArray);
    nameMappingArray = nullptr;
  }
}

TEST_F(PruneTest, BuildConfigHandlesLongFormsAndBadArguments) {
  nic_bios_convert Record = AdapterRecord();
  std::string Items;
  for (int I = 0; I < 3000; ++I) {
    Items += Item(I % 2 ? "Link Speed" : "Nameless " + std::to_string(I), "NotMapped");
  }
  XML_NODE* Tree = Parse(Form("MBA Configuration Menu", Items));
  ASSERT_NE(Tree, nullptr);
  EXPECT_EQ(BuildConfig(Tree, &Record), EFI_SUCCESS);
  size_t Kept = 0;
  for (XML_NODE* N = Tree->child; N != nullptr; N = N->next) Kept += NameIs(N, "ConfigItem");
  // The 1500 survivors are exactly the odd-indexed items: every unknown prompt went, and the "Link
  // Speed" items, now neighbours, all stayed.
  EXPECT_EQ(Kept, 1500u);
  // A null tree or record is refused; Tree is still a valid tree here, so only the null argument
  // differs.
  EXPECT_EQ(BuildConfig(nullptr, &Record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildConfig(Tree, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildConfigBios(nullptr, &Record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddDependenciesForNIC(Tree, nullptr), EFI_INVALID_PARAMETER);
  Free(Tree);
}

TEST_F(PruneTest, BuildConfigBiosRemovesSuppressedValues) {
  nic_bios_convert Record = SystemSetupRecord();
  XML_NODE* Tree = Parse(
      "<Form><ConfigItem><Name>BootMode</Name>"
      "<ValueStruct><Value>Uefi</Value></ValueStruct>"
      "<ValueStruct Suppressed=\"TRUE\"><Value>Bios</Value></ValueStruct>"
      "<ValueStruct Suppressed=\"false\"><Value>Other</Value></ValueStruct>"
      "</ConfigItem></Form>");
  ASSERT_NE(Tree, nullptr);
  EXPECT_EQ(BuildConfigBios(Tree, &Record), EFI_SUCCESS);
  // Only the value marked Suppressed="TRUE" goes, so the upper-case text is matched. The value
  // with Suppressed="false" stays with its attribute, and the item itself stays.
  EXPECT_EQ(Body(Tree),
            "<Form><ConfigItem><Name>BootMode</Name>"
            "<ValueStruct><Value>Uefi</Value></ValueStruct>"
            "<ValueStruct Suppressed=\"false\"><Value>Other</Value></ValueStruct>"
            "</ConfigItem></Form>");
  Free(Tree);
}

TEST_F(PruneTest, AddDependenciesForNicByVendorAndDevice) {
  const std::string In =
      "<Form>" + Item("WakeOnLanLnkSpeed", nullptr) + Item("VLanId", nullptr) + "</Form>";
  const std::string Wol =
      "<Dependencies><SuppressIf Name=\"WakeOnLan\">Disabled</SuppressIf></Dependencies>";
  const std::string Vlan =
      "<Dependencies><SuppressIf Name=\"VLanMode\">Disabled</SuppressIf></Dependencies>";
  // Builds an item as it is expected after the call: the Dependencies element, if any, is appended
  // after the ValueStruct as the item's last child.
  auto With = [](const std::string& Name, const std::string& Extra) {
    return "<ConfigItem><Name>" + Name + "</Name><ValueStruct><Value>v</Value></ValueStruct>" +
           Extra + "</ConfigItem>";
  };
  // The cases show that only vendor 0x14E4 gets entries and that device 0x1662 gets only the
  // Wake-on-LAN one. A missing VLanId item yields EFI_NOT_FOUND while the Wake-on-LAN entry added
  // before it stays in the tree.
  struct Case {
    const char* What;
    nic_bios_convert Record;
    std::string In;
    EFI_STATUS Status;
    std::string Out;
  } Cases[] = {
      {"vendor 0x14E4: both", AdapterRecord(0x14E4, 0x1639), In, EFI_SUCCESS,
       "<Form>" + With("WakeOnLanLnkSpeed", Wol) + With("VLanId", Vlan) + "</Form>"},
      {"vendor 0x14E4 device 0x1662: Wake-on-LAN only", AdapterRecord(0x14E4, 0x1662), In,
       EFI_SUCCESS, "<Form>" + With("WakeOnLanLnkSpeed", Wol) + With("VLanId", "") + "</Form>"},
      {"vendor 0x8086: none", AdapterRecord(0x8086, 0x1572), In, EFI_SUCCESS, In},
      {"system setup: none", SystemSetupRecord(), In, EFI_SUCCESS, In},
      {"last dependent item missing: EFI_NOT_FOUND", AdapterRecord(0x14E4, 0x1639),
       "<Form>" + Item("WakeOnLanLnkSpeed", nullptr) + "</Form>", EFI_NOT_FOUND,
       "<Form>" + With("WakeOnLanLnkSpeed", Wol) + "</Form>"},
  };
  // Not const: the address of C.Record is passed as the call's non-const record pointer.
  for (Case& C : Cases) {
    XML_NODE* Tree = Parse(C.In);
    ASSERT_NE(Tree, nullptr);
    EXPECT_EQ(AddDependenciesForNIC(Tree, &C.Record), C.Status) << C.What;
    EXPECT_EQ(Body(Tree), C.Out) << C.What;
    Free(Tree);
  }
}

// Every allocation of a dependency entry failing in turn: the tree stays as
// it was, and the failure is traced by the piece that could not be made
// (the node, its attribute, or the entry's text).
TEST_F(PruneTest, DependencyEntryFailuresLeaveTheTreeAndTraceThePiece) {
  // Device 0x1662 gets only the Wake-on-LAN entry, so the allocations swept are those of a single
  // entry.
  nic_bios_convert Record = AdapterRecord(0x14E4, 0x1662);
  const std::string In = "<Form>" + Item("WakeOnLanLnkSpeed", nullptr) + "</Form>";
  StartDebug();
  XML_NODE* Tree = nullptr;
  // The three steps parse, call and read back. Every run that fails an allocation must return
  // EFI_OUT_OF_RESOURCES and read back the text of In unchanged.
  sim::SweepAgainstCleanRun(
      Sim.Pool(), sim::Allocations(Sim.Pool()),
      {[&] { Tree = Parse(In); }, [&] { return AddDependenciesForNIC(Tree, &Record); },
       [&] {
         // The text is taken before Free, and the tree is freed in every run so the pool holds
         // nothing from the sweep.
         const std::string Out = Body(Tree);
         Free(Tree);
         return Out;
       }},
      {{EFI_OUT_OF_RESOURCES}, In});
  // The traces of all runs together must hold each of the three messages, one for each piece whose
  // allocation failed.
  const std::string T = Traces();
  for (const char* Text : {"AddDependenciesForNIC: ERROR createNode. Status:9\n",
                           "AddDependenciesForNIC: ERROR addAttributeToNode. Status:9\n",
                           "AddDependenciesForNIC: ERROR Unable to allocate space. Status:9\n"}) {
    EXPECT_NE(T.find(Text), std::string::npos) << Text << T;
  }
}

// The possible-values document failing to build traces whether a node or
// an attribute could not be made.
TEST_F(PruneTest, PossibleValuesDocumentFailuresTraceThePiece) {
  nic_bios_convert Record = SystemSetupRecord();
  StartDebug();
  // The tree is the call's on every path.
  XML_NODE* Tree = nullptr;
  XML_NODE* Document = nullptr;
  sim::SweepAgainstCleanRun(Sim.Pool(), sim::Allocations(Sim.Pool()),
                            {[&] {
                               Tree = Parse("<Form><Title>T</Title></Form>");
                               // Cleared in every run, so a failed call that writes nothing reads
                               // back as "(none)" rather than as a Document freed in an earlier
                               // run.
                               Document = nullptr;
                             },
                             [&] { return CreatePossibleXMLFromHii(Tree, &Record, &Document); },
                             [&] {
                               // A failing run must hand out no document, which the expected
                               // "(none)" checks; Free skips a null Document.
                               const std::string Out =
                                   Document != nullptr ? Body(Document) : "(none)";
                               Free(Document);
                               return Out;
                             }},
                            {{EFI_OUT_OF_RESOURCES}, "(none)"});
  const std::string T = Traces();
  for (const char* Text : {"CreatePossibleXMLFromHii: ERROR createNode. Status:9\n",
                           "CreatePossibleXMLFromHii: ERROR addAttributeToNode. Status:9\n"}) {
    EXPECT_NE(T.find(Text), std::string::npos) << Text << T;
  }
}

TEST_F(PruneTest, DeleteDuplicateNodeRemovesOneFollowingLinkSpeed) {
  auto Speed = [](const char* V) { return Item("LnkSpeed", nullptr, V); };
  struct Case {
    const char* What;
    std::string In;
    std::string Out;
  } Cases[] = {
      {"two in a row: the first stays", "<C>" + Speed("a") + Speed("b") + "</C>",
       "<C>" + Speed("a") + "</C>"},
      {"three in a row: the first and the third stay",
       "<C>" + Speed("a") + Speed("b") + Speed("c") + "</C>",
       "<C>" + Speed("a") + Speed("c") + "</C>"},
      {"different neighbour stays", "<C>" + Speed("a") + Item("Other", nullptr) + "</C>",
       "<C>" + Speed("a") + Item("Other", nullptr) + "</C>"},
      {"no link speed", "<C>" + Item("Other", nullptr) + "</C>",
       "<C>" + Item("Other", nullptr) + "</C>"},
  };
  for (const Case& C : Cases) {
    XML_NODE* Tree = Parse(C.In);
    ASSERT_NE(Tree, nullptr);
    // Works on the children of the root <C>. With three in a row, b is removed after a and the
    // walk goes on at c without comparing it to a, so a and c stay.
    deleteDuplicateNode(Tree);
    EXPECT_EQ(Body(Tree), C.Out) << C.What;
    Free(Tree);
  }
  // A null root must return without doing anything; there is no result to check.
  deleteDuplicateNode(nullptr);
}

TEST_F(PruneTest, PossibleValuesDocumentHasNoInventory) {
  nic_bios_convert Record = AdapterRecord();
  // The translated item survives and the unknown "Dropped" item does not, so the document shows
  // both the translation and the pruning.
  XML_NODE* Tree = Parse(Form("MBA Configuration Menu",
                              Item("WOL Link Speed", "NotMapped") + Item("Dropped", "NotMapped")));
  ASSERT_NE(Tree, nullptr);
  XML_NODE* Document = nullptr;
  ASSERT_EQ(CreatePossibleXMLFromHii(Tree, &Record, &Document), EFI_SUCCESS);
  // The form is moved under a Configuration element inside the schema-tagged root. The item is
  // renamed WakeOnLanLnkSpeed with MappingSource Plugin and carries its Wake-on-LAN dependency.
  EXPECT_EQ(Body(Document),
            "<zynComponent xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:noNamespaceSchemaLocation=\"ZYNSchema.xsd\"><Configuration>"
            "<Form><Title>MBA Configuration Menu</Title><ConfigItem><Name>WakeOnLanLnkSpeed</Name>"
            "<MappingSource>Plugin</MappingSource><ValueStruct><Value>v</Value></ValueStruct>"
            "<Dependencies><SuppressIf Name=\"WakeOnLan\">Disabled</SuppressIf></Dependencies>"
            "</ConfigItem></Form></Configuration></zynComponent>");
  // Only Document is freed, because Tree now sits inside it.
  Free(Document);

  // The tree is taken on failure too.
  XML_NODE* Other = Parse("<Form/>");
  // A null document pointer is refused; Other is not freed here because the call takes the tree
  // even when it fails.
  EXPECT_EQ(CreatePossibleXMLFromHii(Other, &Record, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace formbridge_test
