// The vendor-name mapping file and its lookups: line cuts, CR handling,
// comments, counts, the refusal of a file with more entries than the record
// holds, allocation failures; mapNorvName, mapVendorName, FindNodeByName
// (order, case rules, findPredecessorNode) and IsMappedInHII.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/formbridge/tolvafile/tolva_file.h"
#include "sim/devices/tolva_access.h"
#include "sim/testing/volume_helpers.h"
#include "tests/formbridge/routines_test.h"

namespace formbridge_test {
namespace {

using namespace formbridge;

class MappingTest : public WithScratchVolumes<RoutinesTest> {
 protected:
  void SetUp() override {
    WithScratchVolumes<RoutinesTest>::SetUp();
    AddFolder("TOL001", "tol001");
    Access = std::make_unique<sim::TolvaAccess>(Sim);
    formbridge::gFiles.SetAccessTable(Access->Table());
  }
  void TearDown() override {
    EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
    formbridge::gFiles.SetAccessTable(nullptr);
    freeNameMappingArray(nameMappingArray);  // before the machine goes
    nameMappingArray = nullptr;
    Access.reset();
    WithScratchVolumes<RoutinesTest>::TearDown();
  }
  void PutFile(const std::string& Contents) {
    HostPut("tol001/Tools/MappingSpecErrata.txt", Contents);
  }
  // Loads Contents; answers the status.
  EFI_STATUS Load(const std::string& Contents) {
    freeNameMappingArray(nameMappingArray);
    nameMappingArray = nullptr;
    PutFile(Contents);
    return readTableIntoMemory();
  }
  // The mapping as "maker=[v1|v2];...", "(none)" without one.
  static std::string Dump() {
    if (nameMappingArray == nullptr) return "(none)";
    std::string Out;
    for (INT16 I = 0; I < nameMappingArray->entryCount; ++I) {
      const NAME_MAPPING_ENTRY* E = nameMappingArray->entries[I];
      Out += std::string(E->norvName) + "=[";
      for (INT16 V = 0; V < E->vendorCount; ++V) {
        Out += (V ? "|" : "") + std::string(E->vendorStrName[V]);
      }
      Out += "];";
    }
    return Out;
  }

  std::unique_ptr<sim::TolvaAccess> Access;
};

TEST_F(MappingTest, ReadsEntriesAsTheGrammarSays) {
  const std::string V509(509, 'v');
  struct Case {
    const char* Name;
    std::string File;
    std::string Expected;
  } Cases[] = {
      {"crlf and comment", "A=p,q\r\n#x=y\r\nB=r\r\n", "A=[p|q];B=[r];"},
      {"cr inside a list stays", "A=p\r,q\r\n", "A=[p\r|q];"},
      {"cr at both ends of the last name", "\r\rA=\r\rx\r\r\n", "\r\rA=[x];"},
      {"empty names", "=x\nA=\nB=,,\n", "=[x];A=[];B=[||];"},
      {"blanks kept", "\n  \nfoo\n A = b \n", " A =[ b ];"},
      {"first '=' splits", "A=b=c\n", "A=[b=c];"},
      {"no final LF", "A=p\nB=q", "A=[p];B=[q];"},
      {"NUL ends the text", std::string("A=p\nB=q\0C=r\n", 12), "A=[p];B=[q];"},
      {"first byte NUL", std::string("\0A=b\n", 5), ""},
      {"comment only", "#A=b\n", ""},
      {"511 characters are one line", "K=" + V509 + "\nL=w\n", "K=[" + V509 + "];L=[w];"},
      {"512th character dropped", "K=" + V509 + ",\nL=w\n", "K=[" + V509 + "];L=[w];"},
      {"600 characters, rest without '='", "K=" + V509 + "X" + std::string(88, 'y') + "\n",
       "K=[" + V509 + "];"},
      {"600 characters, rest with '='", "K=" + V509 + "XL=w," + std::string(84, 'y') + "\n",
       "K=[" + V509 + "];L=[w|" + std::string(84, 'y') + "];"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Load(C.File), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Dump(), C.Expected) << C.Name;
  }
}

TEST_F(MappingTest, MissingEmptyAndReloaded) {
  EXPECT_EQ(readTableIntoMemory(), EFI_NOT_FOUND);  // no file
  EXPECT_EQ(nameMappingArray, nullptr);
  EXPECT_EQ(Load(""), EFI_NOT_FOUND);  // nothing read counts as unreadable
  EXPECT_EQ(Dump(), "(none)");
  ASSERT_EQ(Load("A=b\n"), EFI_SUCCESS);
  NAME_MAPPING_ARRAY* First = nameMappingArray;
  EXPECT_EQ(readTableIntoMemory(), EFI_ALREADY_STARTED);  // loaded once; kept
  EXPECT_EQ(nameMappingArray, First);
}

TEST_F(MappingTest, CutLinesAreTraced) {
  StartDebug();
  ASSERT_EQ(Load("K=" + std::string(600, 'v') + "\n"), EFI_SUCCESS);
  std::string T = Traces();
  EXPECT_NE(T.find("Entry is too long.iLineSize = 511\n"), std::string::npos) << T;
  EXPECT_NE(T.find("Few Vendor names can be missed\n"), std::string::npos);
  EXPECT_NE(T.find("Few Vendor names might be missed\n"), std::string::npos);
  // The file's text only ever comes as an argument.
  Debug->ClearRecords();
  ASSERT_EQ(Load("%s%n=%p%a\n"), EFI_SUCCESS);
  EXPECT_STREQ(mapNorvName("%p%a"), "%s%n");
  EXPECT_NE(Traces().find("Norv name  = %s%n Vendor name = %p%a  \n"), std::string::npos)
      << Traces();
}

// The count is a size type: a file with more entries than the record's
// INT16 count holds is refused, traced, and leaves no mapping.
TEST_F(MappingTest, EntryCountLimit) {
  StartDebug();
  std::string Many;
  for (UINTN I = 0; I < kMappingMaxCount + 1; ++I) Many += "a=b\n";
  EXPECT_EQ(Load(Many), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(nameMappingArray, nullptr);
  EXPECT_NE(Traces().find("Too many entries: 32768, at most 32767"), std::string::npos);
  Many.resize(Many.size() - 4);
  ASSERT_EQ(Load(Many), EFI_SUCCESS);
  EXPECT_EQ(nameMappingArray->entryCount, 0x7FFF);
}

TEST_F(MappingTest, AllocationFailuresLeaveNoMapping) {
  PutFile("A=p,q\r\n#c\nB=r\n");
  const UINTN Before = Sim.Pool().LiveCount();
  for (UINT64 N = 1;; ++N) {
    ASSERT_LT(N, 1000u);
    Sim.Pool().FailAt(N);
    EFI_STATUS Status = readTableIntoMemory();
    Sim.Pool().FailAt(0);
    if (Status == EFI_SUCCESS) break;
    // A failure inside the file open reads as a missing file.
    EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_NOT_FOUND) << N;
    EXPECT_EQ(nameMappingArray, nullptr) << N;
    EXPECT_EQ(Sim.Pool().LiveCount(), Before) << N;
  }
  EXPECT_EQ(Dump(), "A=[p|q];B=[r];");
  EXPECT_EQ(newNameMappingArray(-1), nullptr);
  freeNameMappingArray(nullptr);
}

TEST_F(MappingTest, Lookups) {
  EXPECT_EQ(mapNorvName("q"), nullptr);  // no mapping
  ASSERT_EQ(Load("A=p,q\r\n#x=y\r\nB=r,q\r\n"), EFI_SUCCESS);
  struct Case {
    const char* Vendor;
    const char* Maker;
  } Cases[] = {{"q", "A"}, {"Q", nullptr}, {"p", "A"},
               {"r", "B"}, {"y", nullptr}, {nullptr, nullptr}};
  for (const Case& C : Cases) {
    const CHAR8* Got = mapNorvName(C.Vendor);
    if (C.Maker == nullptr) {
      EXPECT_EQ(Got, nullptr) << (C.Vendor ? C.Vendor : "(null)");
    } else {
      EXPECT_STREQ(Got, C.Maker);
    }
  }

  XML_NODE* Tree = Parse(
      "<Items><Item><Name>Other</Name><Value>Q</Value></Item>"
      "<Item><Name>r</Name></Item></Items>");
  CHAR8* Value = mapVendorName("A", Tree);
  ASSERT_NE(Value, nullptr);
  EXPECT_STREQ(Value, "Q");  // found through its contents, case folded
  EXPECT_EQ(Value, Tree->child->child->next->contents);
  EXPECT_STREQ(mapVendorName("B", Tree), "r");   // r comes before q in B's list
  EXPECT_EQ(mapVendorName("a", Tree), nullptr);  // maker names compare exactly
  EXPECT_EQ(mapVendorName(nullptr, Tree), nullptr);
  EXPECT_EQ(mapVendorName("A", nullptr), nullptr);
  Free(Tree);
}

TEST_F(MappingTest, LookupTracesShowRecordsAsPointers) {
  StartDebug();
  EXPECT_EQ(mapNorvName(nullptr), nullptr);
  EXPECT_EQ(
      Traces(),
      "mapNorvName: Entering mapNorvName with vendor name ,nameMappingArray 0000000000000000:\n");
}

TEST_F(MappingTest, FindNodeByNameOrderAndPredecessor) {
  XML_NODE* Tree = Parse(
      "<Root><LnkSpeed>10G</LnkSpeed><Group><First>x</First><Item>lnkspeed</Item></Group>"
      "<Tail>y</Tail></Root>");
  XML_NODE* LnkSpeed = Tree->child;
  XML_NODE* Group = LnkSpeed->next;
  XML_NODE* First = Group->child;
  XML_NODE* Item = First->next;
  XML_NODE* Tail = Group->next;
  struct Case {
    const char* Text;
    XML_NODE* Found;
    XML_NODE* Predecessor;
  } Cases[] = {
      {"LnkSpeed", LnkSpeed, Tree},  // by name although the contents differ; a first child
      {"10g", LnkSpeed, Tree},       // by contents, case folded
      {"X", First, Group},           // first child: its parent
      {"Item", Item, First},         // a later sibling: the one before it
      {"y", Tail, Group},
      {"Root", Tree, nullptr},  // the start node itself: nothing entered
  };
  for (const Case& C : Cases) {
    findPredecessorNode = nullptr;
    XML_NODE* Found = nullptr;
    ASSERT_EQ(FindNodeByName(Tree, C.Text, &Found), EFI_SUCCESS) << C.Text;
    EXPECT_EQ(Found, C.Found) << C.Text;
    EXPECT_EQ(findPredecessorNode, C.Predecessor) << C.Text;
  }
  XML_NODE* Untouched = Tree;
  EXPECT_EQ(FindNodeByName(Tree, "missing", &Untouched), EFI_NOT_FOUND);
  EXPECT_EQ(Untouched, Tree);
  EXPECT_EQ(FindNodeByName(nullptr, "x", &Untouched), EFI_NOT_FOUND);
  EXPECT_EQ(FindNodeByName(Tree, nullptr, &Untouched), EFI_NOT_FOUND);

  // A node with neither name nor contents ends the search of its level: its
  // children and the siblings after it are not visited, the parent's are.
  CHAR8* Name = First->name;
  CHAR8* Contents = First->contents;
  First->name = nullptr;
  First->contents = nullptr;
  EXPECT_EQ(FindNodeByName(Tree, "Item", &Untouched), EFI_NOT_FOUND);
  EXPECT_EQ(FindNodeByName(Tree, "y", &Untouched), EFI_SUCCESS);
  First->name = Name;
  First->contents = Contents;
  Free(Tree);
}

TEST_F(MappingTest, IsMappedInHII) {
  struct Case {
    const char* Item;
    BOOLEAN Expected;
  } Cases[] = {
      {"<Item><MappingSource>Plugin</MappingSource></Item>", FALSE},
      {"<Item><Name>a</Name><mappingsource>NotMapped</mappingsource></Item>", FALSE},
      {"<Item><MappingSource/></Item>", TRUE},
      {"<Item><MappingSource/><MappingSource>x</MappingSource></Item>", FALSE},
      {"<Item><Name>a</Name></Item>", TRUE},
      {"<Item/>", TRUE},
      {"<Item><Group><MappingSource>x</MappingSource></Group></Item>", TRUE},  // children only
  };
  for (const Case& C : Cases) {
    XML_NODE* Item = Parse(C.Item);
    EXPECT_EQ(IsMappedInHII(Item), C.Expected) << C.Item;
    Free(Item);
  }
  StartDebug();
  XML_NODE* Item = Parse("<Item><MappingSource>notmapped</MappingSource></Item>");
  EXPECT_FALSE(IsMappedInHII(Item));
  EXPECT_EQ(Traces(),
            "IsMappedInHII: CNA:MappingSourceContentValue=notmapped\n"
            "IsMappedInHII: CNA:Not Mapped In HII to return false\n");
  Free(Item);
}

}  // namespace
}  // namespace formbridge_test
