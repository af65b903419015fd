// The document writer: exact documents, the placement of disks, the text
// forms, round trips document -> records -> document, and failures that
// never return part of a document.
#include <string>

#include "sim/testing/fault_sweep.h"
#include "tests/raidconfig/raidconfig_test.h"
#include "tests/raidconfig/sample_config.h"

namespace {

using namespace raidconfig;

class RaidWriterTest : public RaidConfigTest {
 protected:
  void TearDown() override {
    raidsample::Free(Config);
    RaidConfigTest::TearDown();
  }
  // The text between the first <Tag> (or <Tag/>) and the end of its element.
  static std::string Element(const std::string& Doc, const std::string& Tag, size_t From = 0) {
    size_t Start = Doc.find("<" + Tag + ">", From);
    size_t Short = Doc.find("<" + Tag + "/>", From);
    if (Short != std::string::npos && (Start == std::string::npos || Short < Start)) {
      return "<" + Tag + "/>";
    }
    if (Start == std::string::npos) return "";
    size_t End = Doc.find("</" + Tag + ">", Start);
    return Doc.substr(Start, End + Tag.size() + 3 - Start);
  }
  RAID_CONFIG* Config = nullptr;
};

const std::string kDecl = "<?xml version=\"1.0\"?>";
const std::string kRootOpen =
    "<zynComponent xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"ZYNSchema.xsd\">";
const std::string kRaidOpen =
    "<raidData xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"raiddata.xsd\">";

TEST_F(RaidWriterTest, ConfigurationWithoutAdapter) {
  RAID_CONFIG Empty{};
  EXPECT_EQ(Write(&Empty),
            kDecl + kRootOpen +
                "<Configuration><raidData xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                "xsi:noNamespaceSchemaLocation=\"raiddata.xsd\"/></Configuration></zynComponent>");
}

// A small configuration written whole: every form of the document in one
// exact text.
TEST_F(RaidWriterTest, ExactDocument) {
  Config = static_cast<RAID_CONFIG*>(AllocateZeroPool(sizeof(RAID_CONFIG)));
  Config->Adapter = static_cast<RAID_OBJECT_RECORD*>(AllocateZeroPool(sizeof(RAID_OBJECT_RECORD)));
  RAID_OBJECT_RECORD* A = Config->Adapter;
  A->ObjectID = 12345678;
  A->Name = raidsample::WideText("Tessel RC-755");
  A->Adapter.WWN = 0xABCDEF;
  A->Adapter.VendorID = 0xa3f;
  A->Adapter.DeviceID = 0x16;
  A->Adapter.SubvendorID = 0x7E55;
  A->Adapter.SubdeviceID = 0x1F24;
  A->Adapter.Bus = 0x12;
  A->Adapter.EmbeddedAndIndex = 1 | (2 << 1);
  A->Adapter.SupportedRAIDLevels = 0x2041;
  A->Adapter.CopyBackMode = 0x83;
  A->Adapter.LearnMode = 0x03;  // not present: not written
  A->Adapter.PatrolReadMode = 0xC4;
  A->Adapter.Rates[1].Name = raidsample::WideText("Rebuild");
  A->Adapter.Rates[1].EditableAndValue = 0x3D;
  Config->PDCount = 1;
  Config->PDs = AllocateZeroArray<RAID_OBJECT_RECORD>(1);
  RAID_OBJECT_RECORD* P = &Config->PDs[0];
  P->ObjectType = RAID_OBJECT_PD;
  P->ObjectID = 4000000000u;
  P->ObjVersion = 12;
  P->Pd.EnclosureDeviceID = RAID_NO_ENCLOSURE;
  P->Pd.Size = ~UINT64(0);
  P->Pd.State = 9;  // no name
  CopyMem(P->Pd.ModelName, "  DK 1    ", 10);
  P->Pd.VDCount = 3;
  P->Pd.VDs = raidsample::Ids({3, 5, 9});
  EXPECT_EQ(
      Write(Config),
      kDecl + kRootOpen +
          "<Inventory><MarketingName>Tessel RC-755</MarketingName><WWN>0000000000ABCDEF</WWN>"
          "<Identifier><PCIID><VendorID>0A3F</VendorID><DeviceID>0016</DeviceID><SubvendorID>"
          "7E55</SubvendorID><SubdeviceID>1F24</SubdeviceID><Embedded>true</Embedded><Index>2"
          "</Index></PCIID><PCILocation><PCIBus>18</PCIBus><PCIDevice>0</PCIDevice><PCIFunction>"
          "0</PCIFunction></PCILocation></Identifier><Firmware Package=\"\"/></Inventory>"
          "<Configuration>" +
          kRaidOpen +
          "<Adapter><ObjectType>Adapter</ObjectType><ObjectID>12345678</ObjectID><Name>Tessel "
          "RC-755</Name><WWN>0000000000ABCDEF</WWN><PCIID><VendorID>0A3F</VendorID><DeviceID>"
          "0016</DeviceID><SubvendorID>7E55</SubvendorID><SubdeviceID>1F24</SubdeviceID>"
          "<Embedded>true</Embedded><Index>2</Index></PCIID><SupportedRAIDLevels><RaidLevel>"
          "Volume</RaidLevel><RaidLevel>RAID 5</RaidLevel><RaidLevel>RAID 50</RaidLevel>"
          "</SupportedRAIDLevels><SupportedDiskProtocols/><Attributes/><MaxLDs>0</MaxLDs>"
          "<MaxPDsPerSpan>0</MaxPDsPerSpan><MaxSpansPerLD>0</MaxSpansPerLD><FirmwareVersion/>"
          "<RAIDLevelParams/><CopyBackMode>On w/ SMART</CopyBackMode><CorrectUnconfiguredAreas>"
          "True</CorrectUnconfiguredAreas><PatrolReadMode>Manual</PatrolReadMode><Rate><Name>"
          "Rebuild</Name><Editable>true</Editable><Value>30</Value></Rate><CapableSpeeds/>"
          "<PD><ObjectType>Physical Disk</ObjectType><ObjectID>4000000000</ObjectID><Name/>"
          "<ObjVersion>12</ObjVersion><FQDD/><DeviceID>0</DeviceID><EnclosureObjectID>0"
          "</EnclosureObjectID><EnclosureDeviceID>4294967295</EnclosureDeviceID><Size>"
          "18446744073709551615</Size><FreeSize>0</FreeSize><UsedSize>0</UsedSize><State>"
          "Unknown</State><WWN>0000000000000000</WWN><Protocol>Unknown</Protocol><Port>0</Port>"
          "<Slot>0</Slot><Attributes/><CapableSpeeds/><ModelName>DK 1</ModelName><VD>9</VD><VD>5"
          "</VD><VD>3</VD></PD></Adapter></raidData></Configuration></zynComponent>");
  // The model name was trimmed on a copy: the record is as it was.
  EXPECT_EQ(std::string(P->Pd.ModelName, 10), "  DK 1    ");
}

TEST_F(RaidWriterTest, DisksGoUnderTheirEnclosures) {
  Config = static_cast<RAID_CONFIG*>(AllocateZeroPool(sizeof(RAID_CONFIG)));
  Config->Adapter = static_cast<RAID_OBJECT_RECORD*>(AllocateZeroPool(sizeof(RAID_OBJECT_RECORD)));
  Config->EnclosureCount = 2;
  Config->Enclosures = AllocateZeroArray<RAID_OBJECT_RECORD>(2);
  Config->Enclosures[0].ObjectType = RAID_OBJECT_ENCLOSURE;
  Config->Enclosures[0].Enclosure.DeviceID = 9;
  Config->Enclosures[1].ObjectType = RAID_OBJECT_ENCLOSURE;
  Config->Enclosures[1].Enclosure.DeviceID = 8;
  Config->PDCount = 4;
  Config->PDs = AllocateZeroArray<RAID_OBJECT_RECORD>(4);
  const UINT32 Homes[] = {9, RAID_NO_ENCLOSURE, 8, 5};
  for (UINT32 I = 0; I < 4; ++I) {
    Config->PDs[I].ObjectType = RAID_OBJECT_PD;
    Config->PDs[I].ObjectID = 50 + I;
    Config->PDs[I].Pd.EnclosureDeviceID = Homes[I];
  }
  std::string Doc = Write(Config);
  std::string First = Element(Doc, "Enclosure");
  std::string Second = Element(Doc, "Enclosure", Doc.find(First) + First.size());
  EXPECT_NE(First.find("<DeviceID>9</DeviceID>"), std::string::npos);
  EXPECT_NE(First.find("<ObjectID>50</ObjectID>"), std::string::npos);
  EXPECT_NE(Second.find("<ObjectID>52</ObjectID>"), std::string::npos);
  // The loose disk follows the enclosures; the disk of enclosure 5 is not written.
  EXPECT_GT(Doc.find("<ObjectID>51</ObjectID>"), Doc.find(Second));
  EXPECT_EQ(Doc.find("<ObjectID>53</ObjectID>"), std::string::npos);
  // Without enclosures every disk is written.
  Config->EnclosureCount = 0;
  Doc = Write(Config);
  Config->EnclosureCount = 2;
  EXPECT_NE(Doc.find("<ObjectID>53</ObjectID>"), std::string::npos);
}

// Enclosures that share a device id each list the disks of that id (the
// written form), and a disk listed under several of them reads back once:
// the document round-trips instead of doubling its disks on every round.
TEST_F(RaidWriterTest, EnclosuresSharingAnIdRoundTrip) {
  Config = static_cast<RAID_CONFIG*>(AllocateZeroPool(sizeof(RAID_CONFIG)));
  Config->Adapter = static_cast<RAID_OBJECT_RECORD*>(AllocateZeroPool(sizeof(RAID_OBJECT_RECORD)));
  Config->EnclosureCount = 3;
  Config->Enclosures = AllocateZeroArray<RAID_OBJECT_RECORD>(3);
  const UINT32 Ids[] = {8, 9, 8};
  for (UINT32 I = 0; I < 3; ++I) {
    Config->Enclosures[I].ObjectType = RAID_OBJECT_ENCLOSURE;
    Config->Enclosures[I].ObjectID = I;
    Config->Enclosures[I].Enclosure.DeviceID = Ids[I];
  }
  Config->PDCount = 4;
  Config->PDs = AllocateZeroArray<RAID_OBJECT_RECORD>(4);
  const UINT32 Homes[] = {8, 9, 8, RAID_NO_ENCLOSURE};
  for (UINT32 I = 0; I < 4; ++I) {
    Config->PDs[I].ObjectType = RAID_OBJECT_PD;
    Config->PDs[I].ObjectID = 20 + I;
    Config->PDs[I].Pd.DeviceID = 20 + I;  // the reader takes it from the ObjectID
    Config->PDs[I].Pd.EnclosureDeviceID = Homes[I];
  }
  const std::string First = Write(Config);
  auto Count = [](const std::string& Doc, const std::string& Word) {
    size_t N = 0;
    for (size_t At = Doc.find(Word); At != std::string::npos; At = Doc.find(Word, At + 1)) ++N;
    return N;
  };
  // Written under both enclosures of id 8.
  EXPECT_EQ(Count(First, "<ObjectID>20</ObjectID>"), 2u);
  EXPECT_EQ(Count(First, "<ObjectID>22</ObjectID>"), 2u);
  EXPECT_EQ(Count(First, "<ObjectID>21</ObjectID>"), 1u);
  std::string Doc = First;
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    UINT32 Slots = 0;
    ASSERT_EQ(Read(Doc.substr(kDecl.size()), 1, &Slots), EFI_SUCCESS);
    const RAID_CONFIG* Back = this->Slots[0];
    ASSERT_EQ(Back->PDCount, 4u);
    const UINT32 Order[] = {20, 22, 21, 23};  // by enclosure, then the loose disk
    for (UINT32 I = 0; I < 4; ++I) EXPECT_EQ(Back->PDs[I].ObjectID, Order[I]);
    EXPECT_EQ(Val(Back->Enclosures[0].Enclosure.PDCount), 2);
    EXPECT_EQ(Val(Back->Enclosures[2].Enclosure.PDCount), 2);
    Doc = Write(Back);
    ASSERT_TRUE(Doc == First) << "round " << Round << " wrote another document";
  }
}

TEST_F(RaidWriterTest, TextForms) {
  Config = raidsample::NewConfig(16);
  std::string Doc = Write(Config);
  // Escaped by the serialiser, not by the writer.
  EXPECT_NE(Doc.find("<Name>Tessel RC-755 &amp; Co &lt;Mini&gt;</Name>"), std::string::npos);
  EXPECT_NE(Doc.find("<ObjVersion>12</ObjVersion>"), std::string::npos);
  EXPECT_NE(Doc.find("<Firmware Package=\"25.5.9.0001\"/>"), std::string::npos);
  EXPECT_NE(Doc.find("<CurrentCachePolicy><CachePolicy>Direct I/O</CachePolicy><WritePolicy>"
                     "Write Back</WritePolicy><ReadPolicy>No Read Ahead</ReadPolicy><DiskPolicy>"
                     "Enabled</DiskPolicy></CurrentCachePolicy>"),
            std::string::npos);
  EXPECT_NE(Doc.find("<RLQ>1</RLQ><SRL>2</SRL>"), std::string::npos);
  EXPECT_NE(Doc.find("<SecurityMode>LKM</SecurityMode>"), std::string::npos);
  EXPECT_NE(Doc.find("<ServiceTag>TSL0001234</ServiceTag>"), std::string::npos);
  EXPECT_NE(Doc.find("<SerialNumber>TSLN7K2Q123456</SerialNumber><Revision>A07</Revision>"
                     "<ModelName>DK-1920S</ModelName><ManufactureName>TESSEL</ManufactureName>"),
            std::string::npos);
  // Keyid is the adapter's last child.
  EXPECT_NE(Doc.find("<Keyid>Tessel-Key-01</Keyid></Adapter>"), std::string::npos);
}

// ObjVersion 0: no ObjVersion, FQDD or identity field.
TEST_F(RaidWriterTest, VersionZeroHidesIdentity) {
  Config = raidsample::NewConfig(1);
  Config->PDs[0].ObjVersion = 0;
  std::string Disk = Element(Write(Config), "PD");
  for (const char* Tag :
       {"<ObjVersion>", "<FQDD>", "<SerialNumber>", "<ModelName>", "<ManufactureYear>"}) {
    EXPECT_EQ(Disk.find(Tag), std::string::npos) << Tag;
  }
  CopyMem(Config->PDs[0].Pd.ModelName, "                ", 16);
  Config->PDs[0].ObjVersion = 1;
  EXPECT_NE(Write(Config).find("<ModelName></ModelName>"), std::string::npos);
}

// Lists and arrays that are missing are skipped, whatever their counts say.
TEST_F(RaidWriterTest, MissingArraysAreSkipped) {
  Config = raidsample::NewConfig(4);
  UINT32* Vds = Config->PDs[0].Pd.VDs.Get();
  Config->PDs[0].Pd.VDs.Set(nullptr);
  RAID_OBJECT_RECORD* Vd = Config->VDs;
  Config->VDs = nullptr;
  std::string Doc = Write(Config);
  Config->PDs[0].Pd.VDs.Set(Vds);
  Config->VDs = Vd;
  EXPECT_NE(Doc, "(fail)");
  EXPECT_EQ(Doc.find("<VD>"), Doc.find("<VD>1000</VD>"));  // only the other disks' ids
  EXPECT_EQ(Doc.find("<TargetID>"), std::string::npos);
}

// Records -> document -> records gives the same numbers (ids in full),
// texts and placement; the writer puts OID lists last entry first, so a
// list reads back reversed and a second round restores the first document
// exactly.
TEST_F(RaidWriterTest, RoundTrips) {
  Config = raidsample::NewConfig(40);
  const std::string First = Write(Config);
  UINT32 Count = 0;
  ASSERT_EQ(Read(First.substr(kDecl.size()), 1, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  RAID_CONFIG* Back = Slots[0];
  ASSERT_EQ(Back->PDCount, Config->PDCount);
  ASSERT_EQ(Back->VDCount, Config->VDCount);
  ASSERT_EQ(Back->EnclosureCount, Config->EnclosureCount);
  EXPECT_EQ(Back->Adapter->ObjVersion, 12u);
  EXPECT_EQ(Val(Back->Adapter->Adapter.WWN), Val(Config->Adapter->Adapter.WWN));
  EXPECT_EQ(Val(Back->Adapter->Adapter.Bus), 18);
  EXPECT_EQ(Val(Back->Adapter->Adapter.EmbeddedAndIndex),
            Val(Config->Adapter->Adapter.EmbeddedAndIndex));
  EXPECT_EQ(StrCmp(Back->Adapter->Name.Get(), Config->Adapter->Name.Get()), 0);
  EXPECT_EQ(Val(Back->Adapter->Adapter.PatrolReadMode),
            Val(Config->Adapter->Adapter.PatrolReadMode));
  EXPECT_EQ(Val(Back->Adapter->Adapter.Rates[0].EditableAndValue), 0x3D);
  EXPECT_EQ(Back->Adapter->Adapter.RAIDLevelParams.Get()[2].AvailableCachePolicy, 0x30000777u);
  EXPECT_EQ(Val(Back->Enclosures[0].Enclosure.PDCount), 12);
  EXPECT_EQ(std::string(Back->Enclosures[0].Enclosure.ServiceTag, 10), "TSL0001234");
  for (UINT32 I = 0; I < Config->PDCount; ++I) {
    const RAID_OBJECT_RECORD& W = Config->PDs[I];
    // Disks come back enclosure by enclosure, then the loose ones: here the
    // order they were written in.
    const RAID_OBJECT_RECORD& R = Back->PDs[I];
    EXPECT_EQ(R.ObjectID, W.ObjectID);
    EXPECT_EQ(Val(R.Pd.EnclosureDeviceID), Val(W.Pd.EnclosureDeviceID));
    EXPECT_EQ(Val(R.Pd.Size), Val(W.Pd.Size));
    EXPECT_EQ(Val(R.Pd.WWN), Val(W.Pd.WWN));
    EXPECT_EQ(Val(R.Pd.SecureState), Val(W.Pd.SecureState));
    EXPECT_EQ(Val(R.Pd.Hotspare), Val(W.Pd.Hotspare));
    EXPECT_EQ(R.Pd.VDs.Get()[0], W.Pd.VDs.Get()[0]);
  }
  EXPECT_EQ(Val(Back->PDs[39].Pd.EnclosureDeviceID), RAID_NO_ENCLOSURE);
  ASSERT_EQ(Val(Back->VDs[0].Vd.PDCount), 8u);
  EXPECT_EQ(Back->VDs[0].Vd.PDs.Get()[0], 7u);  // last entry first
  EXPECT_EQ(Val(Back->VDs[0].Vd.SRL), 0x4u);
  EXPECT_STREQ(Back->Key->KeyID, "Tessel-Key-01");
  const std::string Second = Write(Back);
  ASSERT_EQ(Read(Second.substr(kDecl.size()), 1, &Count), EFI_SUCCESS);
  EXPECT_EQ(Write(Slots[0]), First);
}

// What the writer names "Unknown" or leaves empty reads back: a level the
// table does not know, a combined security or patrol-read mode, an adapter
// without levels (empty level list), levels whose list is empty.
TEST_F(RaidWriterTest, WrittenValuesReadBack) {
  Config = raidsample::NewConfig(2);
  RAID_ADAPTER_FIELDS& F = Config->Adapter->Adapter;
  F.SecurityMode = 0x80 | 0x42;  // ZQM, pending
  F.PatrolReadMode = 0x80 | 0x0C;
  F.CopyBackMode = 0x85;  // a value without a name
  Config->VDs[0].Vd.RAIDLevel = 0x20000;
  std::string Doc = Write(Config);
  EXPECT_NE(Doc.find("<SecurityMode>ZQM</SecurityMode><SecurityMode>ZQM Pending</SecurityMode>"),
            std::string::npos);
  EXPECT_NE(
      Doc.find("<PatrolReadMode>Manual</PatrolReadMode><PatrolReadMode>Auto</PatrolReadMode>"),
      std::string::npos);
  EXPECT_NE(Doc.find("<CopyBackMode>Unknown</CopyBackMode>"), std::string::npos);
  UINT32 Count = 0;
  ASSERT_EQ(Read(Doc.substr(kDecl.size()), 1, &Count), EFI_SUCCESS);
  EXPECT_EQ(Val(Slots[0]->Adapter->Adapter.SecurityMode), 0xC2);
  EXPECT_EQ(Val(Slots[0]->Adapter->Adapter.PatrolReadMode), 0x8C);
  EXPECT_EQ(Val(Slots[0]->Adapter->Adapter.CopyBackMode), 0);  // not nameable: not present
  EXPECT_EQ(Val(Slots[0]->VDs[0].Vd.RAIDLevel), 0u);

  F.SupportedRAIDLevels = 0;
  Doc = Write(Config);
  EXPECT_NE(Doc.find("<RAIDLevelParams/>"), std::string::npos);
  ASSERT_EQ(Read(Doc.substr(kDecl.size()), 1, &Count), EFI_SUCCESS);
  EXPECT_EQ(Slots[0]->Adapter->Adapter.RAIDLevelParams.Get(), nullptr);

  // Levels with an empty list: each descriptor names its own level.
  F.SupportedRAIDLevels = 0x2 | 0x40;
  RAID_LEVEL_DESC* Descs = F.RAIDLevelParams.Get();
  F.RAIDLevelParams.Set(nullptr);
  Doc = Write(Config);
  F.RAIDLevelParams.Set(Descs);
  ASSERT_EQ(Read(Doc.substr(kDecl.size()), 1, &Count), EFI_SUCCESS);
  const RAID_LEVEL_DESC* Back = Slots[0]->Adapter->Adapter.RAIDLevelParams.Get();
  ASSERT_NE(Back, nullptr);
  EXPECT_EQ(Back[0].RAIDLevel, 0x2u);
  EXPECT_EQ(Back[1].RAIDLevel, 0x40u);
}

// Every allocation failing in turn: the writer answers EFI_OUT_OF_RESOURCES
// with no text and leaves the pool as it was; the reader's failures leave
// nothing the caller cannot release.
TEST_F(RaidWriterTest, FailuresPropagate) {
  // Two enclosures of one disk, a loose disk, a virtual disk, a key.
  Config = raidsample::NewConfig(3, 1, 1);
  const std::string Expected = Write(Config);
  const UINTN Before = Sim.Pool().LiveCount();
  UINT64 N = 1;
  for (;; ++N) {
    ASSERT_LT(N, 20000u);
    CHAR8* Text = reinterpret_cast<CHAR8*>(1);
    Sim.Pool().FailAt(N);
    EFI_STATUS Status = cacheToXML(Config, &Text);
    Sim.Pool().FailAt(0);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(std::string(Text), Expected);
      FreePool(Text);
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES) << N;
    ASSERT_EQ(Text, nullptr) << N;
    ASSERT_EQ(Sim.Pool().LiveCount(), Before) << N;
  }
  EXPECT_GT(N, 200u);
  const std::string Body = Expected.substr(kDecl.size());
  // A read that succeeds reads what the fault-free read reads.
  UINT32 Count = 0;
  sim::SweepAgainstCleanRun(Sim.Pool(), sim::Allocations(Sim.Pool()),
                            {{},
                             [&] { return Read(Body, 1, &Count); },
                             [&] {
                               std::string Out = std::to_string(Count) + ":";
                               Out += Count == 1 && Slots[0] != nullptr ? Write(Slots[0]) : "";
                               FreeSlots();
                               return Out;
                             }},
                            {{EFI_OUT_OF_RESOURCES}, "0:"});
  EXPECT_EQ(Sim.Pool().LiveCount(), Before);
}

TEST_F(RaidWriterTest, NullArguments) {
  CHAR8* Text = nullptr;
  RAID_CONFIG Empty{};
  EXPECT_EQ(cacheToXML(nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(cacheToXML(&Empty, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(addPDToXML(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(addLDsToXML(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(addAdapterToXML(nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(addEnclosureToXML(nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  gXml = nullptr;
  EXPECT_EQ(cacheToXML(&Empty, &Text), EFI_NOT_FOUND);
  EXPECT_EQ(Text, nullptr);
}

}  // namespace
