// LoadIUConfig and FreeIUConfig on input documents written to a RAM disk.
#include "apps/sysflash/loaders/iuconfig.h"

#include <string>
#include <vector>

#include "apps/sysflash/loaders/loaders.h"
#include "support/pool.h"
#include "tests/loaders/loader_test.h"

namespace {

// Walks a Varlist in order, checks that each node carries the expected Type, and casts its Record
// to T.
template <typename T>
std::vector<T*> Records(Varlist* List, UINT16 Type) {
  std::vector<T*> Out;
  for (; List != nullptr; List = List->Next) {
    EXPECT_EQ(List->Type, Type);
    Out.push_back(static_cast<T*>(List->Record));
  }
  return Out;
}

// Top is the index of the last name on the stack, which is why the loop runs up to and including
// it. A slot without a name prints as "<null>".
std::vector<std::string> Files(const Application* App) {
  std::vector<std::string> Out;
  for (INT32 I = 0; I <= App->Files->Top; ++I) Out.push_back(Narrow(GetStackItem(App->Files, I)));
  return Out;
}

// Load writes Text to input.xml on the RAM disk and passes the returned path to LoadIUConfig.
class IuConfigTest : public LoaderTest {
 protected:
  IUConfig* Load(const std::string& Text) { return LoadIUConfig(Put("input.xml", Text).c_str()); }
};

// Covers every record kind in one document. It has stray text inside a Wrapper, a second Device
// with no Application, a file without a name, and a second, empty Wrapper.
constexpr char kFullDocument[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<PackageUpdate>
  <Wrapper name="BIOS" filePathName="frmw:\159" digitalSignature="sig" timeout="600"
           nativeRollback="TRUE">
    stray text between tags
    <Inventory supported="true" source="jrn"/>
    <update supported="true" rollback="true" validationNeeded="false"/>
    <Device componentId="159" fieldService="yes">
      <PCIInfo deviceID="005D" vendorID="1000" subVendorID="7E55" subDeviceID="1F49"/>
      <PCIInfo deviceID="005F" vendorID="1000"/>
      <FmpInfo vendorcode="VC" vendorcodetype="1" FileExtension=".hdr"/>
      <Application name="app" partition="TOL001" volume="frmw" path="\bin">
        <file name="a.rom"/>
        <file/>
        <file name="b.fw"/>
      </Application>
    </Device>
    <Device componentId="160"/>
  </Wrapper>
  <Wrapper name="Second"/>
</PackageUpdate>
)";

// Every record comes back in document order. Attribute values are kept as text, except
// nativeRollback, which becomes a number.
TEST_F(IuConfigTest, LoadsEveryRecordInDocumentOrder) {
  IUConfig* Config = Load(kFullDocument);
  ASSERT_NE(Config, nullptr) << Err();
  auto Wrappers = Records<Wrapper>(Config->Wrappers, kVarWrapper);
  ASSERT_EQ(Wrappers.size(), 2u);
  Wrapper* W = Wrappers[0];
  EXPECT_EQ(Narrow(W->Name), "BIOS");
  EXPECT_EQ(Narrow(W->FilePathName), "frmw:\\159");
  EXPECT_EQ(Narrow(W->DigitalSignature), "sig");
  EXPECT_EQ(Narrow(W->Timeout), "600");
  // "TRUE" gives NativeRollback the value 1.
  EXPECT_EQ(W->NativeRollback, 1);
  EXPECT_EQ(Narrow(W->InventorySupported), "true");
  EXPECT_EQ(Narrow(W->InventorySource), "jrn");
  EXPECT_EQ(Narrow(W->UpdateSupported), "true");
  EXPECT_EQ(Narrow(W->UpdateRollback), "true");
  EXPECT_EQ(Narrow(W->ValidationNeeded), "false");

  auto Devices = Records<Device>(W->Devices, kVarDevice);
  ASSERT_EQ(Devices.size(), 2u);
  Device* D = Devices[0];
  EXPECT_EQ(Narrow(D->ComponentId), "159");
  EXPECT_EQ(Narrow(D->FieldService), "yes");
  auto Pci = Records<PCIInfo>(D->PciInfos, kVarPciInfo);
  ASSERT_EQ(Pci.size(), 2u);
  EXPECT_EQ(Narrow(Pci[0]->DeviceID), "005D");
  EXPECT_EQ(Narrow(Pci[0]->VendorID), "1000");
  EXPECT_EQ(Narrow(Pci[0]->SubVendorID), "7E55");
  EXPECT_EQ(Narrow(Pci[0]->SubDeviceID), "1F49");
  EXPECT_EQ(Narrow(Pci[1]->DeviceID), "005F");
  // An attribute that is not given leaves its field null.
  EXPECT_EQ(Pci[1]->SubVendorID, nullptr);
  auto Fmp = Records<FmpInfo>(D->FmpInfos, kVarFmpInfo);
  ASSERT_EQ(Fmp.size(), 1u);
  EXPECT_EQ(Narrow(Fmp[0]->VendorCode), "VC");
  EXPECT_EQ(Narrow(Fmp[0]->VendorCodeType), "1");
  EXPECT_EQ(Narrow(Fmp[0]->FileExtension), ".hdr");
  ASSERT_NE(D->Application, nullptr);
  EXPECT_EQ(Narrow(D->Application->Name), "app");
  EXPECT_EQ(Narrow(D->Application->Partition), "TOL001");
  EXPECT_EQ(Narrow(D->Application->Volume), "frmw");
  EXPECT_EQ(Narrow(D->Application->Path), "\\bin");
  // The file names sit on a name stack of kind kNameStackFiles.
  EXPECT_EQ(D->Application->Files->Kind, kNameStackFiles);
  // The file without a name leaves an empty slot, and the tree still frees
  // every name once (the fixture checks the pool).
  EXPECT_EQ(Files(D->Application), (std::vector<std::string>{"a.rom", "<null>", "b.fw"}));
  EXPECT_EQ(Narrow(Devices[1]->ComponentId), "160");
  // A Device with no Application element keeps a null Application.
  EXPECT_EQ(Devices[1]->Application, nullptr);

  EXPECT_EQ(Narrow(Wrappers[1]->Name), "Second");
  EXPECT_EQ(Wrappers[1]->Devices, nullptr);
  EXPECT_EQ(Err(), "");
  FreeIUConfig(Config);
}

// Lowercase and uppercase spellings of element and attribute names load the same records as the
// usual spellings.
TEST_F(IuConfigTest, ElementAndAttributeNamesIgnoreCase) {
  IUConfig* Config = Load(
      "<r><wrapper Name='w' NATIVEROLLBACK='true'><UPDATE ROLLBACK='yes'/>"
      "<device COMPONENTID='7'><pciinfo DEVICEID='1'/><APPLICATION NAME='x'>"
      "<FILE NAME='f'/></APPLICATION></device></wrapper></r>");
  ASSERT_NE(Config, nullptr) << Err();
  auto Wrappers = Records<Wrapper>(Config->Wrappers, kVarWrapper);
  ASSERT_EQ(Wrappers.size(), 1u);
  EXPECT_EQ(Narrow(Wrappers[0]->Name), "w");
  EXPECT_EQ(Wrappers[0]->NativeRollback, 1);
  EXPECT_EQ(Narrow(Wrappers[0]->UpdateRollback), "yes");
  auto Devices = Records<Device>(Wrappers[0]->Devices, kVarDevice);
  ASSERT_EQ(Devices.size(), 1u);
  EXPECT_EQ(Narrow(Devices[0]->ComponentId), "7");
  EXPECT_NE(Devices[0]->PciInfos, nullptr);
  ASSERT_NE(Devices[0]->Application, nullptr);
  EXPECT_EQ(Files(Devices[0]->Application), std::vector<std::string>{"f"});
  FreeIUConfig(Config);
}

// One nativeRollback attribute text, or none at all, with the NativeRollback value expected.
struct NativeCase {
  const char* Attribute;
  UINT8 Expected;
};

// Only "true" in any case gives 1. A trailing blank, "yes", "1", an empty value or a missing
// attribute all give 0.
TEST_F(IuConfigTest, NativeRollbackIsOneOnlyForTrue) {
  const NativeCase Cases[] = {
      {" nativeRollback='TRUE'", 1},  {" nativeRollback='true'", 1},
      {" nativeRollback='True'", 1},  {" nativeRollback='yes'", 0},
      {" nativeRollback='1'", 0},     {" nativeRollback=''", 0},
      {" nativeRollback='TRUE '", 0}, {"", 0},
  };
  for (const NativeCase& Case : Cases) {
    // The Wrapper itself is the document root here.
    IUConfig* Config = Load(std::string("<Wrapper") + Case.Attribute + "/>");
    ASSERT_NE(Config, nullptr) << Case.Attribute;
    ASSERT_NE(Config->Wrappers, nullptr);
    EXPECT_EQ(static_cast<Wrapper*>(Config->Wrappers->Record)->NativeRollback, Case.Expected)
        << Case.Attribute;
    FreeIUConfig(Config);
  }
}

// How the document shapes what is kept: (document, expected summary). The
// summary lists each Wrapper as W(name){devices}, each Device as
// D(componentId)[pci count, fmp count, files].
struct ScopeCase {
  const char* Name;
  const char* Document;
  const char* Expected;
};

// Builds the summary described above. For example, wrapper x holding device 1 with no PCIInfo, no
// FmpInfo and no Application gives "W(x){D(1)[0,0]}". When an Application is present, each of its
// file names is followed by ";".
std::string Summary(IUConfig* Config) {
  std::string Out;
  for (Wrapper* W : Records<Wrapper>(Config->Wrappers, kVarWrapper)) {
    Out += "W(" + Narrow(W->Name) + "){";
    for (Device* D : Records<Device>(W->Devices, kVarDevice)) {
      Out += "D(" + Narrow(D->ComponentId) + ")[";
      Out += std::to_string(Records<PCIInfo>(D->PciInfos, kVarPciInfo).size()) + ",";
      Out += std::to_string(Records<FmpInfo>(D->FmpInfos, kVarFmpInfo).size());
      if (D->Application != nullptr) {
        Out += ",A(" + Narrow(D->Application->Name) + ":";
        for (const std::string& F : Files(D->Application)) Out += F + ";";
        Out += ")";
      }
      Out += "]";
    }
    Out += "}";
  }
  return Out;
}

// A Wrapper counts at any depth but not inside another Wrapper, and the devices of a nested
// Wrapper go to the outer one. PCIInfo, FmpInfo and Application count only inside a Device, and
// children of a nested Device go to the outer Device. A file counts at any depth inside its
// Application. A later Application replaces the earlier one. A repeated Wrapper attribute takes
// the later value, while a file keeps its first name.
TEST_F(IuConfigTest, ScopingRules) {
  const ScopeCase Cases[] = {
      {"any root, two wrappers", "<a><b><Wrapper name='1'/></b><Wrapper name='2'/></a>",
       "W(1){}W(2){}"},
      {"root is the wrapper", "<Wrapper name='x'><Device componentId='1'/></Wrapper>",
       "W(x){D(1)[0,0]}"},
      {"elements outside a wrapper are ignored",
       "<r><Device componentId='0'/><update rollback='x'/><Wrapper name='w'/></r>", "W(w){}"},
      {"device parts outside a device are ignored",
       "<Wrapper name='w'><PCIInfo/><FmpInfo/><Application name='a'/><file name='f'/>"
       "<Device componentId='1'><PCIInfo/></Device><PCIInfo/></Wrapper>",
       "W(w){D(1)[1,0]}"},
      {"a file outside its application is ignored",
       "<Wrapper><Device componentId='1'><file name='before'/><Application name='a'>"
       "<x><file name='deep'/></x></Application><file name='after'/></Device></Wrapper>",
       "W(<null>){D(1)[0,0,A(a:deep;)]}"},
      {"a later application replaces the earlier",
       "<Wrapper><Device componentId='1'><Application name='a'><file name='1'/></Application>"
       "<Application name='b'/></Device></Wrapper>",
       "W(<null>){D(1)[0,0,A(b:)]}"},
      {"a nested wrapper is not one",
       "<Wrapper name='out'><Wrapper name='in'><Device componentId='1'/></Wrapper>"
       "<Device componentId='2'/></Wrapper>",
       "W(out){D(1)[0,0]D(2)[0,0]}"},
      {"a nested device is not one",
       "<Wrapper><Device componentId='1'><Device componentId='2'><PCIInfo/></Device>"
       "<FmpInfo/></Device></Wrapper>",
       "W(<null>){D(1)[1,1]}"},
      {"a device without componentId", "<Wrapper><Device fieldService='x'/></Wrapper>",
       "W(<null>){D(<null>)[0,0]}"},
      {"a repeated attribute in another case replaces the first",
       "<Wrapper name='first' NAME='second'/>", "W(second){}"},
      {"the first name of a file counts",
       "<Wrapper><Device><Application><file name='1' NAME='2'/>"
       "</Application></Device></Wrapper>",
       "W(<null>){D(<null>)[0,0,A(<null>:1;)]}"},
      {"no wrapper at all", "<r><x/></r>", ""},
  };
  for (const ScopeCase& Case : Cases) {
    IUConfig* Config = Load(Case.Document);
    ASSERT_NE(Config, nullptr) << Case.Name << ": " << Err();
    EXPECT_EQ(Summary(Config), Case.Expected) << Case.Name;
    FreeIUConfig(Config);
  }
}

TEST_F(IuConfigTest, DeepNestingGrowsTheElementStack) {
  std::string Document = "<Wrapper name='deep'>";
  // Puts 600 unknown elements between the Wrapper and its Device, so the loader has to track 600
  // open elements. The result must still match the shallow document.
  for (int I = 0; I < 600; ++I) Document += "<e>";
  Document += "<Device componentId='1'/>";
  for (int I = 0; I < 600; ++I) Document += "</e>";
  Document += "</Wrapper>";
  IUConfig* Config = Load(Document);
  ASSERT_NE(Config, nullptr) << Err();
  EXPECT_EQ(Summary(Config), "W(deep){D(1)[0,0]}");
  FreeIUConfig(Config);
}

TEST_F(IuConfigTest, LongTextsAreCollectedAndIgnored) {
  // 70000 characters between two tags, split by expat at the 8192-byte
  // chunk edges and at line ends.
  std::string Long;
  // 7000 copies of a 10-character line give 70000 characters on each side of the Device, and none
  // of that text reaches the records.
  for (int I = 0; I < 7000; ++I) Long += "abcdefghi\n";
  IUConfig* Config =
      Load("<Wrapper name='w'>" + Long + "<Device componentId='9'/>" + Long + "</Wrapper>");
  ASSERT_NE(Config, nullptr) << Err();
  EXPECT_EQ(Summary(Config), "W(w){D(9)[0,0]}");
  FreeIUConfig(Config);
}

// One failing load: a document, or nullptr for a path that is never written, and the single error
// message expected.
struct FailureCase {
  const char* Name;
  const char* Document;  // nullptr: no file
  const char* Message;
};

// Every case returns null and prints exactly its message on the error stream. A good Wrapper read
// before the document breaks does not survive.
TEST_F(IuConfigTest, FailuresReturnNothing) {
  const FailureCase Cases[] = {
      {"missing file", nullptr, "Unable to open iuconfig file\n"},
      {"empty file", "", "Error parsing the xml file \n"},
      {"not XML", "hello", "Error parsing the xml file \n"},
      {"unclosed element", "<Wrapper name='x'><Device componentId='1'>",
       "Error parsing the xml file \n"},
      {"mismatched tags", "<Wrapper><Device></Wrapper></Device>", "Error parsing the xml file \n"},
      {"a broken document after a good wrapper", "<r><Wrapper name='a'/><Wrapper",
       "Error parsing the xml file \n"},
      {"bad UTF-8", "<Wrapper name='\xff'/>", "Error parsing the xml file \n"},
  };
  for (const FailureCase& Case : Cases) {
    ClearConsole();
    std::string Path = "ramfs:\\absent.xml";
    if (Case.Document != nullptr) Path = Put("input.xml", Case.Document);
    EXPECT_EQ(LoadIUConfig(Path.c_str()), nullptr) << Case.Name;
    EXPECT_EQ(Err(), Case.Message) << Case.Name;
  }
}

TEST_F(IuConfigTest, ReadErrorFailsTheLoad) {
  std::string Path = Put("input.xml", kFullDocument);
  // Makes the first Read on the RAM disk fail with EFI_DEVICE_ERROR, which fails the whole load.
  Ram->Faults().FailAt(sim::FileCall::Read, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(LoadIUConfig(Path.c_str()), nullptr);
  EXPECT_EQ(Err(), "Error while reading from the file \n");
}

TEST_F(IuConfigTest, EveryAllocationFailureLeavesNothing) {
  std::string Path = Put("input.xml", kFullDocument);
  // Each load that comes back despite a failed allocation must produce the same summary as a load
  // with no failures.
  SweepAllocations<IUConfig>(
      [&] { return LoadIUConfig(Path.c_str()); },
      [&](IUConfig* Config) {
        // A load that survives a failure (a dropped piece of ignored text)
        // is complete.
        EXPECT_EQ(Summary(Config),
                  "W(BIOS){D(159)[2,1,A(app:a.rom;<null>;b.fw;)]D(160)[0,0]}W(Second){}");
      },
      FreeIUConfig);
}

TEST_F(IuConfigTest, ListsAndRecordsFreeByNodeType) {
  // A list holding every node type, text included, frees cleanly.
  Varlist* List = nullptr;
  // AppendVarList returns the head of the list, and Add keeps it in List for the next call.
  auto Add = [&](VOID* Record, UINT16 Type) {
    Varlist* Head = AppendVarList(List, Record, Type);
    ASSERT_NE(Head, nullptr);
    List = Head;
  };
  Add(AllocateZeroPool(8), kVarText);
  Add(AllocateZeroPool(sizeof(Device)), kVarDevice);
  Add(AllocateZeroPool(sizeof(PCIInfo)), kVarPciInfo);
  Add(AllocateZeroPool(sizeof(Wrapper)), kVarWrapper);
  auto* App = static_cast<Application*>(AllocateZeroPool(sizeof(Application)));
  // Gives the Application its own file stack, as the loader's Application records have.
  App->Files = CreateNameStack(kNameStackFiles);
  Add(App, kVarApplication);
  Add(AllocateZeroPool(sizeof(FmpInfo)), kVarFmpInfo);
  UINT16 Type = kVarText;
  // The nodes come back in the order appended, and the six type values run consecutively from
  // kVarText in that order.
  for (Varlist* Node = List; Node != nullptr; Node = Node->Next) EXPECT_EQ(Node->Type, Type++);
  // FreeVarList frees each node's record according to the type it carries.
  FreeVarList(List);
}

// Every loader's free takes NULL as nothing to free, as the owners rely on.
TEST_F(IuConfigTest, FreeingNothingIsHarmless) {
  // Every free accepts null, prints nothing, and the checks at the end confirm both streams stay
  // empty.
  FreeIUConfig(nullptr);
  FreeVarList(nullptr);
  FreeWrapper(nullptr);
  FreeDevice(nullptr);
  FreePCIInfo(nullptr);
  FreeFmpInfo(nullptr);
  FreeApplication(nullptr);
  FreePkgXml(nullptr);
  FreeJrnInvInfo(nullptr);
  FreeDepOutput(nullptr);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "");
}

TEST_F(IuConfigTest, AppendFailureKeepsTheList) {
  Varlist* List = AppendVarList(nullptr, AllocateZeroPool(4), kVarText);
  ASSERT_NE(List, nullptr);
  VOID* Record = AllocateZeroPool(4);
  Sim.Pool().FailAt(1);
  // The failed append returns null and prints its message on standard output. It leaves List
  // unchanged and does not keep Record, so the test frees Record itself.
  EXPECT_EQ(AppendVarList(List, Record, kVarText), nullptr);
  EXPECT_EQ(Out(), "Error Allocating Memory for the Varlist\n");
  EXPECT_EQ(List->Next, nullptr);
  FreePool(Record);
  FreeVarList(List);
}

}  // namespace
