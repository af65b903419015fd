// loaddepout and FreeDepOutput on dependency-check answers.
#include "apps/sysflash/loaders/depout.h"

#include <string>
#include <vector>

#include "tests/loaders/loader_test.h"

namespace {

// Load writes Text to depout.xml on the RAM disk through Put and hands the returned path to
// loaddepout.
class DepOutTest : public LoaderTest {
 protected:
  DepOutput* Load(const std::string& Text) { return loaddepout(Put("depout.xml", Text).c_str()); }
};

// "type/componentID/display/min/componentType" per entry.
std::vector<std::string> Entries(const VerCompatList* List) {
  // Flattens a dependency list into one "type/componentID/display/min/componentType" string per
  // node, in list order. Each node's Value must be 1. An attribute that was not given prints as
  // "<null>".
  std::vector<std::string> Out;
  for (; List != nullptr; List = List->Next) {
    EXPECT_EQ(List->Value, 1u);
    const VerCompatEntry* E = List->Entry;
    Out.push_back(Narrow(E->Type) + "/" + Narrow(E->ComponentID) + "/" + Narrow(E->Display) + "/" +
                  Narrow(E->MinVersion) + "/" + Narrow(E->ComponentType));
  }
  return Out;
}

// Holds one VerCompat under package, one under dependents and one directly under the root. It also
// has a source element and a Status of 0.
constexpr char kAnswer[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<versionCompatibilities>
  <source display="BIOS" version="2.0.0"/>
  <Status>0</Status>
  <package>
    <VerCompat type="req" componentID="101" display="CPLD" min_version="1.1" componentType="FRMW"/>
  </package>
  <dependents>
    <VerCompat type="dep" componentID="102" display="NIC" min_version="3" componentType="FRMW"/>
  </dependents>
  <VerCompat type="other" componentID="103"/>
</versionCompatibilities>
)";

TEST_F(DepOutTest, LoadsTheAnswer) {
  DepOutput* Record = Load(kAnswer);
  ASSERT_NE(Record, nullptr) << Err();
  // loaddepout echoes the path it opens to standard output before it parses.
  EXPECT_EQ(Out(), "outxml in loaddepout ramfs:\\depout.xml\n");
  EXPECT_EQ(Entries(Record->DependencyList),
            (std::vector<std::string>{"req/101/CPLD/1.1/FRMW", "dep/102/NIC/3/FRMW"}));
  // The root-level VerCompat goes to OtherList, and its missing attributes stay null.
  EXPECT_EQ(Entries(Record->OtherList), std::vector<std::string>{"other/103/<null>/<null>/<null>"});
  // LastInPackage follows only the last VerCompat in the document.
  EXPECT_EQ(Record->LastInPackage, 0);  // the last VerCompat stood outside package
  EXPECT_EQ(Record->Passed, 1);
  EXPECT_EQ(Narrow(Record->SourceDisplay), "BIOS");
  EXPECT_EQ(Narrow(Record->SourceVersion), "2.0.0");
  EXPECT_EQ(Err(), "");
  FreeDepOutput(Record);
}

// One scoping case. Body goes inside a versionCompatibilities root, and the vectors give the
// expected Entries output of each list.
struct ListCase {
  const char* Name;
  const char* Body;
  std::vector<std::string> Dependencies;
  std::vector<std::string> Others;
  UINT8 LastInPackage;
};

// A VerCompat at any depth inside package or dependents goes to DependencyList, and any other one
// goes to OtherList. Attribute and element names ignore case, and of two attributes that differ
// only in case the first one counts. Take "dependents inside package": a and b are dependencies
// and c is other. LastInPackage is 0 there because c comes last and stands outside package.
TEST_F(DepOutTest, ListsAndScoping) {
  const ListCase Cases[] = {
      {"inside dependents",
       "<dependents><VerCompat type='d'/></dependents>",
       {"d/<null>/<null>/<null>/<null>"},
       {},
       0},
      {"inside package",
       "<package><VerCompat type='p'/></package>",
       {"p/<null>/<null>/<null>/<null>"},
       {},
       1},
      {"directly under the root",
       "<VerCompat type='o'/>",
       {},
       {"o/<null>/<null>/<null>/<null>"},
       0},
      {"attribute names ignore case",
       "<VERCOMPAT Type='t' COMPONENTID='c' Min_Version='m'/>",
       {},
       {"t/c/<null>/m/<null>"},
       0},
      {"the first attribute of a name counts",
       "<VerCompat type='1' TYPE='2'/>",
       {},
       {"1/<null>/<null>/<null>/<null>"},
       0},
      {"dependents inside package keep the package",
       "<package><dependents><VerCompat type='a'/></dependents><VerCompat type='b'/>"
       "</package><VerCompat type='c'/>",
       {"a/<null>/<null>/<null>/<null>", "b/<null>/<null>/<null>/<null>"},
       {"c/<null>/<null>/<null>/<null>"},
       0},
      {"the last one inside package",
       "<VerCompat type='o'/><package><VerCompat type='p'/></package>",
       {"p/<null>/<null>/<null>/<null>"},
       {"o/<null>/<null>/<null>/<null>"},
       1},
      {"deeper inside a list",
       "<dependents><x><VerCompat type='d'/></x></dependents>",
       {"d/<null>/<null>/<null>/<null>"},
       {},
       0},
  };
  for (const ListCase& Case : Cases) {
    DepOutput* Record =
        Load(std::string("<versionCompatibilities>") + Case.Body + "</versionCompatibilities>");
    ASSERT_NE(Record, nullptr) << Case.Name << ": " << Err();
    EXPECT_EQ(Entries(Record->DependencyList), Case.Dependencies) << Case.Name;
    EXPECT_EQ(Entries(Record->OtherList), Case.Others) << Case.Name;
    EXPECT_EQ(Record->LastInPackage, Case.LastInPackage) << Case.Name;
    FreeDepOutput(Record);
  }
}

// Only the contents of a versionCompatibilities element, whose name is matched ignoring case, are
// read. The Status, source and VerCompat outside it leave Passed at 0, SourceDisplay null and
// DependencyList empty.
TEST_F(DepOutTest, OnlyTheAnswerCounts) {
  DepOutput* Record = Load(
      "<r><Status>0</Status><VerCompat type='before'/><source display='x'/>"
      "<VERSIONCOMPATIBILITIES><VerCompat type='in'/></VERSIONCOMPATIBILITIES>"
      "<package><VerCompat type='after'/></package></r>");
  ASSERT_NE(Record, nullptr) << Err();
  EXPECT_EQ(Entries(Record->OtherList), std::vector<std::string>{"in/<null>/<null>/<null>/<null>"});
  EXPECT_EQ(Record->DependencyList, nullptr);
  EXPECT_EQ(Record->SourceDisplay, nullptr);
  EXPECT_EQ(Record->Passed, 0);
  FreeDepOutput(Record);
}

// One Status case: the Status elements placed inside the root, and the Passed value expected.
struct StatusCase {
  const char* Name;
  const char* Statuses;
  UINT8 Passed;
};

// Passed is 1 only when there is at least one Status and each Status holds nothing but one or more
// '0' digits, with blanks and line ends allowed around them. The text is joined across comments
// and character references. A child element, a sign, an inner blank or any other digit fails the
// check. One failing Status keeps Passed at 0 even if a passing one follows.
TEST_F(DepOutTest, PassedOnlyForAWholeBinaryZero) {
  const StatusCase Cases[] = {
      {"zero", "<Status>0</Status>", 1},
      {"one", "<Status>1</Status>", 0},
      {"two in base 2", "<Status>10</Status>", 0},
      {"zeros", "<Status>000</Status>", 1},
      {"blanks and line ends around", "<Status>\n  0 \r\n</Status>", 1},
      {"no Status", "", 0},
      {"empty", "<Status></Status>", 0},
      {"empty element", "<Status/>", 0},
      {"only blanks", "<Status>  </Status>", 0},
      {"FAIL", "<Status>FAIL</Status>", 0},
      {"garbage after a zero", "<Status>0x</Status>", 0},
      {"decimal digit", "<Status>2</Status>", 0},
      {"blank inside", "<Status>0 0</Status>", 0},
      {"sign", "<Status>-0</Status>", 0},
      {"zero split by a comment", "<Status>0<!-- -->0</Status>", 1},
      {"one after a zero by a comment", "<Status>0<!-- -->1</Status>", 0},
      {"a reference", "<Status>&#x30;</Status>", 1},
      {"an element inside", "<Status><v>0</v></Status>", 0},
      {"an element inside after the text", "<Status>0<v/></Status>", 0},
      {"case of the element name", "<STATUS>0</STATUS>", 1},
      {"a failed Status is not undone", "<Status>1</Status><Status>0</Status>", 0},
      {"a later failure fails", "<Status>0</Status><Status>1</Status>", 0},
      {"two passing", "<Status>0</Status><x><Status>00</Status></x>", 1},
  };
  for (const StatusCase& Case : Cases) {
    DepOutput* Record =
        Load(std::string("<versionCompatibilities>") + Case.Statuses + "</versionCompatibilities>");
    ASSERT_NE(Record, nullptr) << Case.Name << ": " << Err();
    EXPECT_EQ(Record->Passed, Case.Passed) << Case.Name;
    FreeDepOutput(Record);
  }
}

TEST_F(DepOutTest, AStatusSplitAcrossChunksIsReadWhole) {
  // "1" ends the first 8192-byte piece and "0" starts the next: the status
  // is 10 (two), never the 0 of the second piece alone.
  std::string Document = "<versionCompatibilities>";
  // The root tag is 24 bytes, so the padding is 8192 - 24 - 8 - 1 = 8159 blanks. That puts
  // "<Status>" at offset 8183 and its text "10" at 8191, which places "1" as the last byte of the
  // first piece.
  Document += std::string(8192 - Document.size() - std::string("<Status>").size() - 1, ' ');
  Document += "<Status>10</Status></versionCompatibilities>";
  ASSERT_EQ(Document.substr(8191, 2), "10");
  std::string Path = Put("depout.xml", Document);
  DepOutput* Record = loaddepout(Path.c_str());
  ASSERT_NE(Record, nullptr) << Err();
  // A 0 here shows the parser joined the two pieces of the text into 10 before checking it.
  EXPECT_EQ(Record->Passed, 0);
  FreeDepOutput(Record);
  // Whichever allocation fails, a lost "1" never leaves a passing "0".
  SweepAllocations<DepOutput>([&] { return loaddepout(Path.c_str()); },
                              [&](DepOutput* Failed) { EXPECT_EQ(Failed->Passed, 0); },
                              FreeDepOutput);
}

TEST_F(DepOutTest, LongTexts) {
  // 70000 digits is far more than one 8192-byte piece. All zeros still pass, and a single trailing
  // "1" fails the check.
  std::string Zeros(70000, '0');
  DepOutput* Record =
      Load("<versionCompatibilities><Status>" + Zeros + "</Status></versionCompatibilities>");
  ASSERT_NE(Record, nullptr) << Err();
  EXPECT_EQ(Record->Passed, 1);
  FreeDepOutput(Record);
  Record = Load("<versionCompatibilities><Status>" + Zeros + "1</Status></versionCompatibilities>");
  ASSERT_NE(Record, nullptr) << Err();
  EXPECT_EQ(Record->Passed, 0);
  FreeDepOutput(Record);
}

TEST_F(DepOutTest, FailuresReturnNothing) {
  // A missing file returns null after the path has been echoed, and it reports the open failure on
  // the error stream.
  EXPECT_EQ(loaddepout("ramfs:\\none.xml"), nullptr);
  EXPECT_EQ(Out(), "outxml in loaddepout ramfs:\\none.xml\n");
  EXPECT_EQ(Err(), "Unable to open Dependency output file\n");
  ClearConsole();
  // An unclosed root is a parse error, and the result is null.
  EXPECT_EQ(Load("<versionCompatibilities><Status>0</Status>"), nullptr);
  EXPECT_EQ(Err(), "Error parsing the xml file \n");
}

TEST_F(DepOutTest, EveryAllocationFailureLeavesNothing) {
  // Runs the load under SweepAllocations. The second callback checks any record that comes back
  // even though an allocation failed.
  std::string Path = Put("depout.xml", kAnswer);
  bool SawNodeMessage = false;
  SweepAllocations<DepOutput>(
      [&] {
        // Clears the console on every run so that Out holds only that run's output.
        ClearConsole();
        DepOutput* Record = loaddepout(Path.c_str());
        SawNodeMessage |=
            Out().find("DepUtil:Error Allocating Memory for the Varlist\n") != std::string::npos;
        return Record;
      },
      [&](DepOutput* Record) {
        // Only the Status text can lose a piece; then the check fails.
        EXPECT_EQ(Entries(Record->DependencyList).size(), 2u);
        EXPECT_EQ(Entries(Record->OtherList).size(), 1u);
        EXPECT_EQ(Narrow(Record->SourceVersion), "2.0.0");
      },
      FreeDepOutput);
  EXPECT_TRUE(SawNodeMessage);
}

}  // namespace
