// LoadPkgXml, LoadPkgXmlForSystem and FreePkgXml on package manifests.
#include "apps/sysflash/loaders/pkgxml.h"

#include <string>

#include "tests/loaders/loader_test.h"

namespace {

// The fixture's Load writes Text to ramfs:\Package.xml. It calls LoadPkgXmlForSystem when a system
// id is given and LoadPkgXml otherwise.
class PkgXmlTest : public LoaderTest {
 protected:
  swComponent* Load(const std::string& Text, const CHAR16* SystemId = nullptr) {
    std::string Path = Put("Package.xml", Text);
    // Only the ForSystem load compares versionSystemID texts against an id. A plain load leaves
    // SystemListed at 0.
    return SystemId != nullptr ? LoadPkgXmlForSystem(Path.c_str(), SystemId)
                               : LoadPkgXml(Path.c_str());
  }
};

// The Display of Name mixes a CDATA section with plain text, and the two are expected to be
// joined. The description spans a line, and its newline and indentation are kept. The id appears
// in lower case in versionSystemID but in upper case in the Model attribute.
constexpr char kManifest[] = R"(<?xml version="1.0" encoding="utf-8"?>
<SoftwareComponent schemaVersion="2.0" vendorVersion="1.2.3" packageID="ABC">
  <Name>
    <Display lang="en"><![CDATA[BIOS]]> of the system</Display>
  </Name>
  <ComponentType value="BIOS">
    <Display lang="en">BIOS</Display>
  </ComponentType>
  <description>
    <Display lang="en">System firmware
      for the board</Display>
  </description>
  <InstallInstruction fileName="bios.hdr"/>
  <SupportedSystems>
    <Brand>
      <Model systemID="04D2"><versionSystemID>04d2</versionSystemID></Model>
    </Brand>
  </SupportedSystems>
</SoftwareComponent>
)";

TEST_F(PkgXmlTest, LoadsTheManifestRecord) {
  swComponent* Record = Load(kManifest);
  ASSERT_NE(Record, nullptr) << Err();
  // vendorVersion comes from the SoftwareComponent attribute, the type from ComponentType's value,
  // and the file name from InstallInstruction's fileName.
  EXPECT_EQ(Narrow(Record->VendorVersion), "1.2.3");
  EXPECT_EQ(Narrow(Record->ComponentTypeValue), "BIOS");
  EXPECT_EQ(Narrow(Record->InstallFileName), "bios.hdr");
  // Name and Description are taken from the text of their child element, verbatim, with no
  // trimming.
  EXPECT_EQ(Narrow(Record->Name), "BIOS of the system");
  EXPECT_EQ(Narrow(Record->Description), "System firmware\n      for the board");
  // A plain load looks for no system id.
  EXPECT_EQ(Record->SystemListed, 0);
  EXPECT_EQ(Err(), "");
  FreePkgXml(Record);
}

TEST_F(PkgXmlTest, NamesIgnoreCaseAndOnlyTheComponentCounts) {
  // The component sits inside another root, r. The InstallInstruction before it and the
  // ComponentType after it must both be ignored. VENDORVERSION and vendorversion are distinct
  // attributes to the XML parser, and both match the name without regard to case.
  swComponent* Record = Load(
      "<r><InstallInstruction fileName='outside.hdr'/>"
      "<softwarecomponent VENDORVERSION='9.9' vendorversion='ignored'>"
      "<componenttype VALUE='X'/><NAME><d>n</d></NAME></softwarecomponent>"
      "<ComponentType value='after'/></r>");
  ASSERT_NE(Record, nullptr) << Err();
  EXPECT_EQ(Narrow(Record->VendorVersion), "9.9");  // the first attribute of a name counts
  EXPECT_EQ(Narrow(Record->ComponentTypeValue), "X");
  // The only InstallInstruction lies outside the component, so the field stays null.
  EXPECT_EQ(Record->InstallFileName, nullptr);
  EXPECT_EQ(Narrow(Record->Name), "n");
  FreePkgXml(Record);
}

TEST_F(PkgXmlTest, NameAndDescriptionTakeTheTextOfAChild) {
  // The first Name holds only direct text, which is not taken. The second Name's children a and b
  // each set the name in turn, which leaves "second".
  swComponent* Record = Load(
      "<SoftwareComponent><Name>direct</Name><description>also direct</description>"
      "<Name><a>first</a><b>second</b></Name></SoftwareComponent>");
  ASSERT_NE(Record, nullptr) << Err();
  EXPECT_EQ(Narrow(Record->Name), "second");  // a later text replaces
  EXPECT_EQ(Record->Description, nullptr);    // text directly inside is not taken
  FreePkgXml(Record);
}

// Ids is the markup placed inside SupportedSystems, and Listed is the SystemListed value expected
// when the id is "04d2".
struct SystemCase {
  const char* Name;
  const char* Ids;  // the versionSystemID elements
  UINT8 Listed;
};

TEST_F(PkgXmlTest, SystemListedOnlyWhenTheWholeIdMatchesExactly) {
  // The comparison is case-sensitive and covers the element's whole character data, with no
  // trimming. Text split by a comment, a character reference or CDATA is joined before it is
  // compared. A child element inside makes the element fail even when matching text follows. Any
  // one matching element is enough, and the element name itself ignores case.
  const SystemCase Cases[] = {
      {"exact", "<versionSystemID>04d2</versionSystemID>", 1},
      {"upper case differs", "<versionSystemID>04D2</versionSystemID>", 0},
      {"a trailing blank", "<versionSystemID>04d2 </versionSystemID>", 0},
      {"a leading blank", "<versionSystemID> 04d2</versionSystemID>", 0},
      {"a trailing line end", "<versionSystemID>04d2\n</versionSystemID>", 0},
      {"surrounding blanks and line ends", "<versionSystemID>\n   04d2 \t\r\n</versionSystemID>",
       0},
      {"a blank as a reference", "<versionSystemID>04d2&#x20;</versionSystemID>", 0},
      {"blank-padded, then exact",
       "<versionSystemID> 04d2 </versionSystemID>"
       "<versionSystemID>04d2</versionSystemID>",
       1},
      {"blank inside", "<versionSystemID>04 d2</versionSystemID>", 0},
      {"longer", "<versionSystemID>04d23</versionSystemID>", 0},
      {"prefix", "<versionSystemID>04d</versionSystemID>", 0},
      {"second matches",
       "<versionSystemID>0001</versionSystemID>"
       "<versionSystemID>04d2</versionSystemID>",
       1},
      {"first matches",
       "<versionSystemID>04d2</versionSystemID>"
       "<versionSystemID>0001</versionSystemID>",
       1},
      {"split by a comment", "<versionSystemID>04<!-- x -->d2</versionSystemID>", 1},
      {"split by a reference", "<versionSystemID>04&#x64;2</versionSystemID>", 1},
      {"in a CDATA section", "<versionSystemID><![CDATA[04d2]]></versionSystemID>", 1},
      {"empty", "<versionSystemID></versionSystemID><versionSystemID/>", 0},
      {"an element inside", "<versionSystemID><x/>04d2</versionSystemID>", 0},
      {"text of a child", "<versionSystemID><x>04d2</x></versionSystemID>", 0},
      {"case of the element name", "<VERSIONSYSTEMID>04d2</VERSIONSYSTEMID>", 1},
      {"text after the element", "<versionSystemID/>04d2", 0},
  };
  for (const SystemCase& Case : Cases) {
    // vendorVersion is set, so the record carries that attribute while only SupportedSystems
    // varies from case to case.
    std::string Document = std::string("<SoftwareComponent vendorVersion='1'><SupportedSystems>") +
                           Case.Ids + "</SupportedSystems></SoftwareComponent>";
    swComponent* Record = Load(Document, u"04d2");
    ASSERT_NE(Record, nullptr) << Case.Name << ": " << Err();
    EXPECT_EQ(Record->SystemListed, Case.Listed) << Case.Name;
    FreePkgXml(Record);
  }
}

TEST_F(PkgXmlTest, AnIdOutsideTheComponentDoesNotCount) {
  swComponent* Record =
      Load("<r><versionSystemID>04d2</versionSystemID><SoftwareComponent/></r>", u"04d2");
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->SystemListed, 0);
  FreePkgXml(Record);
}

TEST_F(PkgXmlTest, AnIdSplitAcrossChunksStillMatches) {
  // The id's text straddles the 8192-byte edge where the driver feeds expat.
  std::string Document = "<SoftwareComponent>";
  // "<SoftwareComponent>" is 19 bytes and "<versionSystemID>" is 17. The padding is 8192 - 19 - 17
  // - 2 = 8154 blanks, so the opening tag ends at byte 8190. "04" then fills bytes 8190 and 8191,
  // and "d2" starts the next chunk.
  Document +=
      std::string(8192 - Document.size() - std::string("<versionSystemID>").size() - 2, ' ');
  Document += "<versionSystemID>04d2</versionSystemID></SoftwareComponent>";
  ASSERT_EQ(Document.substr(8190, 2), "04");
  swComponent* Record = Load(Document, u"04d2");
  ASSERT_NE(Record, nullptr) << Err();
  EXPECT_EQ(Record->SystemListed, 1);
  FreePkgXml(Record);
}

TEST_F(PkgXmlTest, ALostPieceOfAnIdNeverMatches) {
  // "04" and "d2" reach expat in two pieces; whichever allocation fails, a
  // load that keeps only "d2" must not take it for the id "d2".
  std::string Document = "<SoftwareComponent>";
  Document +=
      std::string(8192 - Document.size() - std::string("<versionSystemID>").size() - 2, ' ');
  Document += "<versionSystemID>04d2</versionSystemID></SoftwareComponent>";
  std::string Path = Put("Package.xml", Document);
  // With the id "d2", even the clean run must not match, since the whole text is "04d2". Each
  // failing allocation is then checked for leaks as well as for a false match.
  SweepAllocations<swComponent>([&] { return LoadPkgXmlForSystem(Path.c_str(), u"d2"); },
                                [&](swComponent* Record) { EXPECT_EQ(Record->SystemListed, 0); },
                                FreePkgXml);
}

TEST_F(PkgXmlTest, LongTexts) {
  // 70000 bytes is more than a 16-bit count can hold and spans several 8192-byte chunks. The name
  // must still come back whole.
  std::string Long(70000, 'x');
  swComponent* Record =
      Load("<SoftwareComponent><Name><Display>" + Long + "</Display></Name></SoftwareComponent>");
  ASSERT_NE(Record, nullptr) << Err();
  EXPECT_EQ(Narrow(Record->Name), Long);
  FreePkgXml(Record);
}

TEST_F(PkgXmlTest, FailuresReturnNothing) {
  // A missing file prints a message naming the iuconfig file.
  EXPECT_EQ(LoadPkgXml("ramfs:\\current\\Package.xml"), nullptr);
  EXPECT_EQ(Err(), "Unable to open iuconfig file\n");
  ClearConsole();
  // An unclosed SoftwareComponent is a parse error for the ForSystem load too.
  EXPECT_EQ(LoadPkgXmlForSystem(Put("Package.xml", "<SoftwareComponent>").c_str(), u"1"), nullptr);
  EXPECT_EQ(Err(), "Error parsing the xml file \n");
  ClearConsole();
  // An empty document fails to parse; it does not yield an empty record.
  EXPECT_EQ(Load(""), nullptr);
  EXPECT_EQ(Err(), "Error parsing the xml file \n");
}

TEST_F(PkgXmlTest, SystemIdCopyFailure) {
  std::string Path = Put("Package.xml", kManifest);
  // For LoadPkgXmlForSystem the first allocation is the copy of the system id. Failing it returns
  // null and prints on standard output, not standard error.
  Sim.Pool().FailAt(1);
  EXPECT_EQ(LoadPkgXmlForSystem(Path.c_str(), u"04d2"), nullptr);
  EXPECT_EQ(Out(), "\nError allocating memory in for system in pkgxmlparser.. \n");
}

TEST_F(PkgXmlTest, EveryAllocationFailureLeavesNothing) {
  std::string Path = Put("Package.xml", kManifest);
  // Every allocation of a ForSystem load on the full manifest is failed in turn. Any record that
  // survives must keep its attributes.
  SweepAllocations<swComponent>([&] { return LoadPkgXmlForSystem(Path.c_str(), u"04d2"); },
                                [&](swComponent* Record) {
                                  // Only the texts may have lost a piece; the id never matches a
                                  // text that lost one, and the attributes are all there.
                                  EXPECT_EQ(Narrow(Record->VendorVersion), "1.2.3");
                                  EXPECT_EQ(Narrow(Record->InstallFileName), "bios.hdr");
                                },
                                FreePkgXml);
}

}  // namespace
