// The element readers: Adapter, Enclosure, PD and VD elements into object
// records, case by case, with the status rule, the checked numbers and the
// release of everything a failed element made.
#include <functional>
#include <string>

#include "tests/raidconfig/raidconfig_test.h"

namespace {

using namespace raidconfig;

using Check = std::function<void(const RAID_OBJECT_RECORD&)>;

struct ElementCase {
  const char* What;
  std::string Body;
  EFI_STATUS Status;
  Check Expect;  // on success
};

class RaidReadersTest : public RaidConfigTest {
 protected:
  // Reads Body's root with Reader into a record, checks the status, runs
  // Expect on success and releases the record's contents.
  template <typename ReaderFn>
  void Run(const ElementCase& C, ReaderFn Reader) {
    SCOPED_TRACE(C.What);
    XML_NODE* Root = Parse(C.Body);
    ASSERT_NE(Root, nullptr);
    // Record is not zeroed here, so the null checks after a failure test what the reader itself
    // wrote.
    RAID_OBJECT_RECORD Record;
    EXPECT_EQ(Reader(Root, &Record), C.Status);
    if (C.Status == EFI_SUCCESS && C.Expect) C.Expect(Record);
    if (C.Status != EFI_SUCCESS) {
      // A failed element leaves no pointer behind.
      EXPECT_EQ(Record.Name.Get(), nullptr);
      EXPECT_EQ(Record.FQDD.Get(), nullptr);
    }
    // The release runs after failures too, so the null Name and FQDD checked above are what keeps
    // it from touching pointers the reader did not keep.
    ReleaseRecordContents(&Record);
    Free(Root);
  }
};

// Every disk row meant to pass the type check opens with this child; the first row shows that
// another child placed before it fails the element.
const std::string kPdHead = "<ObjectType>Physical Disk</ObjectType>";

TEST_F(RaidReadersTest, DiskCases) {
  // Attribute masks are loose: the 0x06 row counts the FDE text under an unnamed X child, and a
  // text no mask knows gives all ones (0xFF for a disk) rather than an error, unlike an unknown
  // Protocol, which fails with EFI_NOT_FOUND.
  const ElementCase Cases[] = {
      {"first child sets no field", "<PD><State>Online</State>" + kPdHead + "</PD>",
       EFI_INVALID_PARAMETER, nullptr},
      {"type first", "<PD>" + kPdHead + "<State>Online</State></PD>", EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // With ObjectType first, a later State child is read; the same two children the other way
         // round fail with EFI_INVALID_PARAMETER, while a PD with no children passes.
         EXPECT_EQ(R.ObjectType, RAID_OBJECT_PD);
         EXPECT_EQ(Val(R.Pd.State), RAID_STATE_ONLINE);
       }},
      {"no children", "<PD></PD>", EFI_SUCCESS, nullptr},
      {"device id from ObjectID",
       "<PD>" + kPdHead + "<ObjectID>12</ObjectID><DeviceID>99</DeviceID></PD>", EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         EXPECT_EQ(R.ObjectID, 12u);
         // The DeviceID child (99) is not what the field holds; DeviceID takes the ObjectID value,
         // 12.
         EXPECT_EQ(Val(R.Pd.DeviceID), 12u);
       }},
      {"loose attribute mask",
       "<PD>" + kPdHead + "<Attributes><Attrib>SSD</Attrib><X>FDE</X></Attributes></PD>",
       EFI_SUCCESS, [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Pd.Attributes), 0x06); }},
      {"loose mask unknown text",
       "<PD>" + kPdHead + "<Attributes><Attrib>Fast</Attrib></Attributes></PD>", EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Pd.Attributes), 0xFF); }},
      {"every number in its field",
       "<PD>" + kPdHead +
           "<ObjectID>4294967295</ObjectID><EnclosureDeviceID>4294967295</EnclosureDeviceID>"
           "<Size>18446744073709551615</Size><Port>255</Port><ManufactureWeek>65535"
           "</ManufactureWeek><ObjVersion>4000000000</ObjVersion></PD>",
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // Each number is checked against its field's width: 4294967295 fits ObjectID and 65535
         // fits ManufactureWeek, while Port 256, ObjectID 4294967296 and a Size of 2^64 fail with
         // EFI_INVALID_PARAMETER; an all-ones EnclosureDeviceID reads back as RAID_NO_ENCLOSURE.
         EXPECT_EQ(R.ObjectID, 0xFFFFFFFFu);
         EXPECT_EQ(Val(R.Pd.EnclosureDeviceID), RAID_NO_ENCLOSURE);
         EXPECT_EQ(Val(R.Pd.Size), ~UINT64(0));
         EXPECT_EQ(Val(R.Pd.Port), 255);
         EXPECT_EQ(Val(R.Pd.ManufactureWeek), 65535);
         EXPECT_EQ(R.ObjVersion, 4000000000u);
       }},
      {"port above 8 bits", "<PD>" + kPdHead + "<Port>256</Port></PD>", EFI_INVALID_PARAMETER,
       nullptr},
      {"object id above 32 bits", "<PD>" + kPdHead + "<ObjectID>4294967296</ObjectID></PD>",
       EFI_INVALID_PARAMETER, nullptr},
      {"size above 64 bits", "<PD>" + kPdHead + "<Size>18446744073709551616</Size></PD>",
       EFI_INVALID_PARAMETER, nullptr},
      {"wrong type", "<PD><ObjectType>Adapter</ObjectType></PD>", EFI_INVALID_PARAMETER, nullptr},
      {"unknown protocol", "<PD>" + kPdHead + "<Protocol>SAS-4</Protocol></PD>", EFI_NOT_FOUND,
       nullptr},
      {"texts",
       "<PD>" + kPdHead +
           "<Name>Disk 0</Name><ModelName>  Tessel DK-400  </ModelName>"
           "<SerialNumber>SN-0123456789-ABCDEFGHIJ</SerialNumber></PD>",
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // Name becomes a UTF-16 pool text; fixed byte fields are padded with zeros (13 model
         // letters plus three zeros) or cut off with no terminator (the 24-character serial keeps
         // its first 20 bytes).
         EXPECT_EQ(StrCmp(R.Name.Get(), u"Disk 0"), 0);
         // (the XML service trims the blanks around a text)
         EXPECT_EQ(std::string(R.Pd.ModelName, 16), std::string("Tessel DK-400\0\0\0", 16));
         EXPECT_EQ(std::string(R.Pd.SerialNumber, 20), "SN-0123456789-ABCDEF");
       }},
      {"VD ids in order", "<PD>" + kPdHead + "<VD>3</VD><VD>5</VD><VD>9</VD></PD>", EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // VD children append in document order: 3, 5 and 9 land at indexes 0 to 2.
         ASSERT_EQ(Val(R.Pd.VDCount), 3);
         EXPECT_EQ(R.Pd.VDs.Get()[0], 3u);
         EXPECT_EQ(R.Pd.VDs.Get()[2], 9u);
       }},
      {"failure releases the name and list",
       "<PD>" + kPdHead + "<Name>x</Name><VD>1</VD><Protocol>?</Protocol></PD>", EFI_NOT_FOUND,
       nullptr},
      {"bytes above 0x7F zero-extended", "<PD>" + kPdHead + "<Name>\xE9t\xE9</Name></PD>",
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // Name bytes widen one to one: 0xE9 becomes the 16-bit 0x00E9, with no multi-byte
         // decoding.
         EXPECT_EQ(R.Name.Get()[0], 0x00E9);
         EXPECT_EQ(R.Name.Get()[2], 0x00E9);
       }},
  };
  // Every row goes through Run's null-pointer checks, including the one that fails on Protocol
  // after a Name and a VD id were already read.
  for (const ElementCase& C : Cases) {
    // The lambda gives parsePD the two-argument shape Run calls.
    Run(C, [](XML_NODE* E, RAID_OBJECT_RECORD* R) { return parsePD(E, R); });
  }
}

// A disk lists at most 255 virtual disks (VDCount is one byte).
TEST_F(RaidReadersTest, A256thVirtualDiskOfADiskFails) {
  std::string Ids;
  // VD ids 0 to 254, so the first run fills VDCount to its one-byte limit and the second adds one
  // more.
  for (int I = 0; I < 255; ++I) Ids += "<VD>" + std::to_string(I) + "</VD>";
  Run({"255 fit", "<PD>" + kPdHead + Ids + "</PD>", EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Pd.VDCount), 255); }},
      [](XML_NODE* E, RAID_OBJECT_RECORD* R) { return parsePD(E, R); });
  Run({"256 do not", "<PD>" + kPdHead + Ids + "<VD>7</VD></PD>", EFI_INVALID_PARAMETER, nullptr},
      [](XML_NODE* E, RAID_OBJECT_RECORD* R) { return parsePD(E, R); });
}

const std::string kVdHead = "<ObjectType>Virtual Disk</ObjectType>";

TEST_F(RaidReadersTest, VirtualDiskCases) {
  // For a VD, "Logical Disk" is taken as the type like "Virtual Disk", and an unknown attribute
  // text sets all 32 bits; an unknown RAID level fails with EFI_NOT_FOUND, and the cache policy
  // passes over its unknown Other child.
  const ElementCase Cases[] = {
      {"both type names", "<VD><ObjectType>Logical Disk</ObjectType></VD>", EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(R.ObjectType, RAID_OBJECT_VD); }},
      {"loose mask unknown",
       "<VD>" + kVdHead + "<Attributes><Attrib>Turbo</Attrib></Attributes></VD>", EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Vd.Attributes), 0xFFFFFFFFu); }},
      {"level checked", "<VD>" + kVdHead + "<RAIDLevel>RAID 11</RAIDLevel></VD>", EFI_NOT_FOUND,
       nullptr},
      {"cache policy",
       "<VD>" + kVdHead +
           "<CurrentCachePolicy><CachePolicy>Direct I/O</CachePolicy><WritePolicy>"
           "Write Back</WritePolicy><ReadPolicy>No Read Ahead</ReadPolicy>"
           "<DiskPolicy>Enabled</DiskPolicy><Other>x</Other></CurrentCachePolicy></VD>",
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Vd.CurrentCachePolicy), 0x10000212u); }},
      {"descriptor",
       "<VD>" + kVdHead +
           "<RAIDLevelDesc><RAIDLevel>RAID 5</RAIDLevel><MinDisks>3</MinDisks>"
           "<AvailableProtocols><Protocol>SAS</Protocol><Protocol>x</Protocol>"
           "</AvailableProtocols><DefaultSRL>1</DefaultSRL></RAIDLevelDesc></VD>",
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // The descriptor reads its own children: "RAID 5" gives 0x40 as in the adapter level
         // list, DefaultSRL 1 becomes 0x2 (1 shifted left once), and the unknown protocol x adds
         // nothing beside SAS's 0x20 rather than failing. A descriptor whose first child is the
         // StripeSize row fails.
         EXPECT_EQ(Val(R.Vd.RAIDLevelDesc.RAIDLevel), 0x40u);
         EXPECT_EQ(Val(R.Vd.RAIDLevelDesc.MinDisks), 3u);
         EXPECT_EQ(Val(R.Vd.RAIDLevelDesc.AvailableProtocols), 0x20u);
         EXPECT_EQ(Val(R.Vd.RAIDLevelDesc.DefaultSRL), 0x2u);
       }},
      {"descriptor opening with a direct row",
       "<VD>" + kVdHead + "<RAIDLevelDesc><StripeSize>64 Kb</StripeSize></RAIDLevelDesc></VD>",
       EFI_INVALID_PARAMETER, nullptr},
      {"member ids", "<VD>" + kVdHead + "<PD>7</PD><PD>4294967295</PD></VD>", EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // 4294967295 is still kept as a member id; 4294967296 fails the VD.
         ASSERT_EQ(Val(R.Vd.PDCount), 2u);
         EXPECT_EQ(R.Vd.PDs.Get()[1], 0xFFFFFFFFu);
       }},
      {"member id above 32 bits", "<VD>" + kVdHead + "<PD>4294967296</PD></VD>",
       EFI_INVALID_PARAMETER, nullptr},
  };
  for (const ElementCase& C : Cases) {
    Run(C, [](XML_NODE* E, RAID_OBJECT_RECORD* R) { return parseVD(E, R); });
  }
}

// The enclosure reader takes a RAID_CONFIG because nested disks go into its PD array; each row
// gets a fresh one, released after the case.
TEST_F(RaidReadersTest, EnclosureCases) {
  const std::string Head = "<ObjectType>Enclosure</ObjectType>";
  // MultipathAndPort packs the port above the multipath bit: Port 3 with Multipath 1 gives (3 <<
  // 1) | 1 = 7, and Multipath FALSE with Port 1 gives 2, in either child order; with one bit
  // taken, Port 128 no longer fits, and SlotCount 300 overflows its byte.
  const ElementCase Cases[] = {
      {"multipath and port",
       "<Enclosure>" + Head + "<Port>3</Port><Multipath>1</Multipath></Enclosure>", EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Enclosure.MultipathAndPort), 7); }},
      {"multipath false",
       "<Enclosure>" + Head + "<Multipath>FALSE</Multipath><Port>1</Port></Enclosure>", EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Enclosure.MultipathAndPort), 2); }},
      {"port above 7 bits", "<Enclosure>" + Head + "<Port>128</Port></Enclosure>",
       EFI_INVALID_PARAMETER, nullptr},
      {"slot count above 8 bits", "<Enclosure>" + Head + "<SlotCount>300</SlotCount></Enclosure>",
       EFI_INVALID_PARAMETER, nullptr},
      {"fixed texts",
       "<Enclosure>" + Head +
           "<AssetTag>AT1</AssetTag><ServiceTag>ST-12345678901</ServiceTag>"
           "</Enclosure>",
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // "AT1" is padded with seven zeros; the 14-character service tag is cut to its first 10
         // bytes.
         EXPECT_EQ(std::string(R.Enclosure.AssetTag, 10), std::string("AT1\0\0\0\0\0\0\0", 10));
         EXPECT_EQ(std::string(R.Enclosure.ServiceTag, 10), "ST-1234567");
       }},
  };
  for (const ElementCase& C : Cases) {
    RAID_CONFIG Config{};
    // Config is captured by reference, so the disks the enclosure reads land in this row's
    // configuration.
    Run(C, [&](XML_NODE* E, RAID_OBJECT_RECORD* R) { return parseEnclosure(E, R, &Config); });
    FreeRaidConfig(&Config, kFreeAll);
  }
}

// Disks inside an enclosure join the configuration's disk array; the 256th
// one fails the enclosure, and what was read stays for the owner to release.
TEST_F(RaidReadersTest, EnclosureDisksAndTheirLimit) {
  std::string Disks;
  for (int I = 0; I < 255; ++I) {
    // Disks with ObjectIDs 0 to 254, one short of the limit.
    Disks += "<PD>" + kPdHead + "<ObjectID>" + std::to_string(I) + "</ObjectID></PD>";
  }
  RAID_CONFIG Config{};
  RAID_OBJECT_RECORD Record;
  XML_NODE* Root = Parse("<Enclosure><ObjectType>Enclosure</ObjectType>" + Disks + "</Enclosure>");
  EXPECT_EQ(parseEnclosure(Root, &Record, &Config), EFI_SUCCESS);
  EXPECT_EQ(Val(Record.Enclosure.PDCount), 255);
  EXPECT_EQ(Config.PDCount, 255u);
  // Disks are appended to Config.PDs in document order, so index 254 holds ObjectID 254; the
  // enclosure's own PDCount counts them too.
  EXPECT_EQ(Config.PDs[254].ObjectID, 254u);
  Free(Root);
  Root = Parse("<Enclosure><ObjectType>Enclosure</ObjectType>" + Disks + "<PD>" + kPdHead +
               "</PD></Enclosure>");
  // Config already holds the first read's 255 disks; this enclosure with 256 fails, and
  // FreeRaidConfig below releases whatever both reads left there.
  EXPECT_EQ(parseEnclosure(Root, &Record, &Config), EFI_INVALID_PARAMETER);
  Free(Root);
  FreeRaidConfig(&Config, kFreeAll);
}

const std::string kAdapterHead = "<ObjectType>Adapter</ObjectType>";

TEST_F(RaidReadersTest, AdapterCases) {
  // SupportedRAIDLevels is built by child name: RAID 5 (0x40 in the level list) is missing from
  // 0x84, so the Level child is not read, and the unknown RAID 99 does not fail the adapter.
  const ElementCase Cases[] = {
      {"level mask by child name",
       "<Adapter>" + kAdapterHead +
           "<SupportedRAIDLevels><RaidLevel>RAID 1</RaidLevel><Level>RAID 5</Level>"
           "<RAIDLevel>RAID 6</RAIDLevel><RaidLevel>RAID "
           "99</RaidLevel></SupportedRAIDLevels></Adapter>",
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Adapter.SupportedRAIDLevels), 0x84u); }},
      {"pci identity by position",
       "<Adapter>" + kAdapterHead +
           "<PCIID><a>7E55</a><b>0016</b><c>7E55</c><d>1f24</d><e>true</e><f>3</f><g>9</g></PCIID>"
           "</Adapter>",
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // PCIID children are read by position, not name: the first four are hex ids (lower-case
         // 1f24 reads as 0x1F24), the fifth and sixth pack into EmbeddedAndIndex as true | (3 <<
         // 1) = 7, and a seventh is passed over; five children fail, and so does an id of 0x10000.
         EXPECT_EQ(Val(R.Adapter.VendorID), 0x7E55);
         EXPECT_EQ(Val(R.Adapter.DeviceID), 0x0016);
         EXPECT_EQ(Val(R.Adapter.SubvendorID), 0x7E55);
         EXPECT_EQ(Val(R.Adapter.SubdeviceID), 0x1F24);
         EXPECT_EQ(Val(R.Adapter.EmbeddedAndIndex), 7u);
       }},
      {"pci identity of five",
       "<Adapter>" + kAdapterHead + "<PCIID><a/><b/><c/><d/><e/></PCIID></Adapter>",
       EFI_INVALID_PARAMETER, nullptr},
      {"pci id above 16 bits",
       "<Adapter>" + kAdapterHead + "<PCIID><a>10000</a><b/><c/><d/><e/><f/></PCIID></Adapter>",
       EFI_INVALID_PARAMETER, nullptr},
      {"modes",
       "<Adapter>" + kAdapterHead +
           "<CheckConsistencyMode>Normal</CheckConsistencyMode><CopyBackMode>On w/ SMART"
           "</CopyBackMode><PatrolReadMode>Auto</PatrolReadMode><CorrectUnconfiguredAreas>"
           "false</CorrectUnconfiguredAreas><SecurityMode>ZQM</SecurityMode></Adapter>",
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // Mode texts map to byte codes; CorrectUnconfiguredAreas false is accepted, and an
         // unknown LearnMode text fails with EFI_NOT_FOUND.
         EXPECT_EQ(Val(R.Adapter.CheckConsistencyMode), 0x80);
         EXPECT_EQ(Val(R.Adapter.CopyBackMode), 0x83);
         EXPECT_EQ(Val(R.Adapter.PatrolReadMode), 0xC8);
         EXPECT_EQ(Val(R.Adapter.SecurityMode), 0x82);
       }},
      {"unknown mode", "<Adapter>" + kAdapterHead + "<LearnMode>Often</LearnMode></Adapter>",
       EFI_NOT_FOUND, nullptr},
      {"levels before their mask",
       "<Adapter>" + kAdapterHead + "<RAIDLevelParams><RAIDLevelDesc/></RAIDLevelParams></Adapter>",
       EFI_OUT_OF_RESOURCES, nullptr},
      {"mask after the levels",
       "<Adapter>" + kAdapterHead +
           "<SupportedRAIDLevels><RaidLevel>RAID 1</RaidLevel></SupportedRAIDLevels>"
           "<RAIDLevelParams><RAIDLevelDesc><RAIDLevel>RAID 1</RAIDLevel></RAIDLevelDesc>"
           "</RAIDLevelParams><SupportedRAIDLevels><RaidLevel>RAID 0</RaidLevel><RaidLevel>"
           "RAID 5</RaidLevel></SupportedRAIDLevels></Adapter>",
       EFI_INVALID_PARAMETER, nullptr},
      {"rates: eight kept, values checked",
       "<Adapter>" + kAdapterHead +
           "<Rate><Name>Rebuild</Name><Editable>true</Editable><Value>30</Value></Rate>"
           "<Rate><Name>r2</Name><Editable>false</Editable></Rate><Rate/><Rate/><Rate/><Rate/>"
           "<Rate/><Rate><Name>r8</Name></Rate><Rate><Name>r9</Name></Rate></Adapter>",
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // Editable and Value pack as (Value << 1) | Editable: 30, editable, gives 61 = 0x3D, and
         // a rate that is not editable and has no value gives 0. Only eight Rate children are
         // kept; the ninth, r9, is dropped without failing, and a Value of 128 overflows its seven
         // bits.
         EXPECT_EQ(StrCmp(R.Adapter.Rates[0].Name.Get(), u"Rebuild"), 0);
         EXPECT_EQ(Val(R.Adapter.Rates[0].EditableAndValue), 0x3D);
         EXPECT_EQ(Val(R.Adapter.Rates[1].EditableAndValue), 0);
         EXPECT_EQ(StrCmp(R.Adapter.Rates[7].Name.Get(), u"r8"), 0);
       }},
      {"rate value above 7 bits",
       "<Adapter>" + kAdapterHead +
           "<Rate><Name>Rebuild</Name><Editable>true</Editable><Value>128</Value></Rate></Adapter>",
       EFI_INVALID_PARAMETER, nullptr},
      {"wrong type", "<Adapter><ObjectType>Enclosure</ObjectType></Adapter>", EFI_INVALID_PARAMETER,
       nullptr},
  };
  // Descriptors follow SupportedRAIDLevels: RAIDLevelParams before any mask fails with
  // EFI_OUT_OF_RESOURCES, and a second mask after the descriptors fails with
  // EFI_INVALID_PARAMETER.
  for (const ElementCase& C : Cases) {
    // parseAdapter fills a configuration, not a record, so the lambda moves Config.Adapter's
    // contents into Run's record; freeing only the adapter block keeps the texts alive for
    // ReleaseRecordContents.
    Run(C, [](XML_NODE* E, RAID_OBJECT_RECORD* R) {
      RAID_CONFIG Config{};
      EFI_STATUS Status = parseAdapter(E, &Config);
      if (Config.Adapter != nullptr) {
        *R = *Config.Adapter;  // the copy takes the texts over
        FreePool(Config.Adapter);
        Config.Adapter = nullptr;
      } else {
        // With no adapter left, a zeroed record gives Run's null checks and its release nothing to
        // find.
        ZeroMem(R, sizeof *R);
      }
      // Releases whatever else the adapter read into Config, such as nested disks.
      FreeRaidConfig(&Config, kFreeAll);
      return Status;
    });
  }
}

// The level list: one descriptor per supported level, in order.
TEST_F(RaidReadersTest, AdapterLevelList) {
  // The mask holds three levels and four descriptors follow; the checks cover the first three in
  // mask order, with RAID 0, 5 and 50 giving 0x2, 0x40 and 0x2000.
  XML_NODE* Root = Parse("<Adapter>" + kAdapterHead +
                         "<SupportedRAIDLevels><RaidLevel>RAID 0</RaidLevel><RaidLevel>RAID 5"
                         "</RaidLevel><RaidLevel>RAID 50</RaidLevel></SupportedRAIDLevels>"
                         "<RAIDLevelParams><RAIDLevelDesc><RAIDLevel>RAID 0</RAIDLevel>"
                         "</RAIDLevelDesc><RAIDLevelDesc><RAIDLevel>RAID 5</RAIDLevel>"
                         "</RAIDLevelDesc><RAIDLevelDesc><RAIDLevel>RAID 50</RAIDLevel>"
                         "</RAIDLevelDesc><RAIDLevelDesc><RAIDLevel>RAID 6</RAIDLevel>"
                         "</RAIDLevelDesc></RAIDLevelParams></Adapter>");
  RAID_CONFIG Config{};
  ASSERT_EQ(parseAdapter(Root, &Config), EFI_SUCCESS);
  const RAID_LEVEL_DESC* Descs = Config.Adapter->Adapter.RAIDLevelParams.Get();
  ASSERT_NE(Descs, nullptr);
  EXPECT_EQ(Descs[0].RAIDLevel, 0x2u);
  EXPECT_EQ(Descs[1].RAIDLevel, 0x40u);
  EXPECT_EQ(Descs[2].RAIDLevel, 0x2000u);
  FreeRaidConfig(&Config, kFreeAll);
  Free(Root);
}

// A failed nested disk fails the adapter; the adapter record is gone, the
// disks read so far stay in the configuration for its owner.
TEST_F(RaidReadersTest, FailedAdapterLeavesNoAdapter) {
  XML_NODE* Root = Parse("<Adapter>" + kAdapterHead + "<Name>Tessel RC-755</Name><PD>" + kPdHead +
                         "<Name>d0</Name></PD><PD>" + kPdHead + "<Port>999</Port></PD></Adapter>");
  RAID_CONFIG Config{};
  // Port 999 fails the second disk and with it the adapter.
  EXPECT_EQ(parseAdapter(Root, &Config), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Config.Adapter, nullptr);
  // The failed disk is counted too, so PDCount is 2, with d0 first.
  ASSERT_EQ(Config.PDCount, 2u);
  EXPECT_EQ(StrCmp(Config.PDs[0].Name.Get(), u"d0"), 0);
  FreeRaidConfig(&Config, kFreeAll);
  // FreeRaidConfig with kFreeAll leaves the array pointer null and the count zero.
  EXPECT_EQ(Config.PDs, nullptr);
  EXPECT_EQ(Config.PDCount, 0u);
  Free(Root);
}

// Each reader rejects a null element or a null output; parseEnclosure also rejects a null
// configuration.
TEST_F(RaidReadersTest, NullArguments) {
  RAID_CONFIG Config{};
  RAID_OBJECT_RECORD Record;
  XML_NODE* Root = Parse("<PD/>");
  EXPECT_EQ(parseAdapter(nullptr, &Config), EFI_INVALID_PARAMETER);
  EXPECT_EQ(parseAdapter(Root, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(parseEnclosure(Root, &Record, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(parsePD(Root, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(parseVD(nullptr, &Record), EFI_INVALID_PARAMETER);
  Free(Root);
}

}  // namespace
