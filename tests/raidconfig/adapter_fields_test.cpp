// The Adapter element field by field: the exact element written for a
// record with every field set, every field of it read back (as a stored
// document and as the object of a command list), and the reading rules of
// each child the reader knows, in both readings.
#include <cstring>
#include <functional>
#include <string>

#include "tests/raidconfig/raidconfig_test.h"
#include "tests/raidconfig/sample_config.h"

namespace {

using namespace raidconfig;

class RaidAdapterFieldsTest : public RaidConfigTest {
 protected:
  // Frees the record a test built before the base fixture tears down, so a test that stops at a
  // failed ASSERT still releases it. The 1 passed to OfflineFree matches the single record
  // NewFullAdapter returns.
  void TearDown() override {
    if (Adapter != nullptr) OfflineFree(nullptr, Adapter, 1);
    RaidConfigTest::TearDown();
  }

  // raidsample's adapter with every mode present and all eight rates named.
  static RAID_OBJECT_RECORD* NewFullAdapter() {
    // Rates 0 and 1 keep raidsample's names, which ElementIsExact expects as Rebuild and Check
    // Consistency.
    RAID_OBJECT_RECORD* R = raidsample::NewAdapter();
    RAID_ADAPTER_FIELDS& F = R->Adapter;
    // The writer names these 0x81 as None and 0x82 as Warn, as ElementIsExact expects.
    F.LoadBalanceMode = 0x81;
    F.UncertifiedMode = 0x82;
    const char* Names[] = {"Patrol Read", "Reconstruction", "BGI", "Migration", "Rate 6", "Rate 7"};
    for (UINT32 I = 2; I < RAID_RATE_COUNT; ++I) {
      F.Rates[I].Name = raidsample::WideText(Names[I - 2]);
      F.Rates[I].EditableAndValue = RaidRateByte(I % 2 == 0, UINT8(I * 15));
    }
    return R;
  }

  // The Adapter element of Record under a bare parent, serialised.
  std::string WriteElement(const RAID_OBJECT_RECORD* Record) {
    // The element is written under a throwaway Parent so the serialised text shows exactly what
    // addAdapterToXML adds to a parent.
    XML_NODE* Parent = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from functions
    // returning void.
    EXPECT_EQ(Xml->XML_CreateXMLNode(Xml, "Parent", &Parent), EFI_SUCCESS);
    EXPECT_EQ(addAdapterToXML(Record, Parent, nullptr), EFI_SUCCESS);
    CHAR8* Text = nullptr;
    EXPECT_EQ(Xml->XML_NodeToXML(Xml, Parent, &Text), EFI_SUCCESS);
    // "(none)" makes a failed serialisation show up as a readable mismatch instead of a null
    // dereference.
    std::string Out = Text != nullptr ? Text : "(none)";
    if (Text != nullptr) FreePool(Text);
    Free(Parent);
    return Out;
  }

  // Children as the inside of an Adapter element, read as a stored document
  // (raidData > Adapter) or as the object of a command list's Change; *Out
  // receives the record read (the slot's, valid until the next read).
  EFI_STATUS ReadAdapter(Reading As, const std::string& Children, const RAID_OBJECT_RECORD** Out) {
    // The same Children text is wrapped in two different documents, so both readings parse
    // identical Adapter content.
    const std::string Element = "<Adapter>" + Children + "</Adapter>";
    UINT32 Count = 0;
    *Out = nullptr;
    if (As == Reading::Stored) {
      EFI_STATUS Status = Read("<raidData>" + Element + "</raidData>", 1, &Count);
      // The record is handed back only when exactly one slot was read, since Slots[0] is the only
      // slot this looks at.
      if (Status == EFI_SUCCESS && Count == 1) *Out = Slots[0]->Adapter;
      return Status;
    }
    EFI_STATUS Status = Read(
        "<raidData><Method name=\"Change\"><Object>" + Element + "</Object></Method></raidData>", 1,
        &Count);
    // In the command reading, Count is not consulted. Success depends on the slot holding exactly
    // one command whose object is a record; any other kind of object leaves *Out null.
    if (Status == EFI_SUCCESS && Slots[0]->CommandCount == 1) {
      const auto* Object = static_cast<const RAID_COMMAND_OBJECT*>(Slots[0]->Commands[0].Object);
      if (Object != nullptr && Object->Kind == CommandObjectKind::Record) *Out = &Object->Record;
    }
    return Status;
  }

  // Owned by the test and freed in TearDown; it stays null in tests that never build an adapter.
  RAID_OBJECT_RECORD* Adapter = nullptr;
};

// The inside of the Adapter element NewFullAdapter writes.
std::string Inside(const std::string& Element) {
  const std::string Open = "<Adapter>";
  // Takes the text between the first "<Adapter>" and the last "</Adapter>". For example,
  // "<Parent><Adapter>X</Adapter></Parent>" gives "X".
  const size_t Start = Element.find(Open) + Open.size();
  return Element.substr(Start, Element.rfind("</Adapter>") - Start);
}

std::string Text(const RAID_PTR<CHAR16>& Field) {
  // "(null)" keeps an unset pointer distinct from an empty text when two records are compared.
  const CHAR16* Wide = Field.Get();
  if (Wide == nullptr) return "(null)";
  std::string Out;
  // Keeps only the low byte of each CHAR16, which is enough for the ASCII texts these tests use.
  for (; *Wide != 0; ++Wide) Out += char(*Wide);
  return Out;
}

std::string Levels(const RAID_ADAPTER_FIELDS& F) {
  const RAID_LEVEL_DESC* Descs = F.RAIDLevelParams.Get();
  if (Descs == nullptr) return "(null)";
  std::string Out;
  // The list holds one descriptor per set bit of SupportedRAIDLevels. The full adapter has three
  // levels (RAID 0, 5 and 50), so three descriptors are rendered, each as fourteen comma-ended
  // numbers followed by ";".
  for (int I = 0; I < __builtin_popcount(F.SupportedRAIDLevels); ++I) {
    const RAID_LEVEL_DESC& D = Descs[I];
    for (UINT32 Value :
         {D.RAIDLevel, D.MinDisks, D.MaxDisks, D.DefaultCachePolicy, D.AvailableCachePolicy,
          D.StripeSize, D.AvailableStripeSize, D.BoundsMask, D.DefaultRLQ, D.AvailableRLQ,
          D.DefaultSRL, D.AvailableSRL, D.AvailableProtocols, D.Attributes}) {
      Out += std::to_string(Value) + ",";
    }
    Out += ";";
  }
  return Out;
}

std::string Rates(const RAID_ADAPTER_FIELDS& F) {
  std::string Out;
  // Renders each rate as "name=byte;". For example, an editable rate with value 5 comes out as
  // "a=11;" in the rates case below.
  for (const RAID_RATE& Rate : F.Rates) {
    Out += Text(Rate.Name) + "=" + std::to_string(Rate.EditableAndValue) + ";";
  }
  return Out;
}

// Every field of an adapter record the element carries.
struct FieldRow {
  // Names the field in the failure message of EveryFieldReadsBack.
  const char* Field;
  // Renders one field as text, so numbers, wide texts and descriptor lists can all be compared
  // with one EXPECT_EQ.
  std::function<std::string(const RAID_OBJECT_RECORD&)> Of;
};

// Widens every integer field to UINT64 so that one helper serves fields of any width.
std::string N(UINT64 Value) {
  return std::to_string(Value);
}

// The PCI location (Bus, Device, Function) is left out of this table; EveryFieldReadsBack checks
// it separately and PlainBytes clears it.
const FieldRow kFields[] = {
    {"ObjectType", [](const RAID_OBJECT_RECORD& R) { return N(R.ObjectType); }},
    {"ObjectID", [](const RAID_OBJECT_RECORD& R) { return N(R.ObjectID); }},
    {"Name", [](const RAID_OBJECT_RECORD& R) { return Text(R.Name); }},
    {"ObjVersion", [](const RAID_OBJECT_RECORD& R) { return N(R.ObjVersion); }},
    {"FQDD", [](const RAID_OBJECT_RECORD& R) { return Text(R.FQDD); }},
    {"WWN", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.WWN); }},
    {"VendorID", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.VendorID); }},
    {"DeviceID", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.DeviceID); }},
    {"SubvendorID", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.SubvendorID); }},
    {"SubdeviceID", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.SubdeviceID); }},
    {"EmbeddedAndIndex", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.EmbeddedAndIndex); }},
    {"SupportedRAIDLevels",
     [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.SupportedRAIDLevels); }},
    {"SupportedDiskProtocols",
     [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.SupportedDiskProtocols); }},
    {"Attributes", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.Attributes); }},
    {"MaxLDs", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.MaxLDs); }},
    {"MaxPDsPerSpan", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.MaxPDsPerSpan); }},
    {"MaxSpansPerLD", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.MaxSpansPerLD); }},
    {"FirmwareVersion",
     [](const RAID_OBJECT_RECORD& R) { return Text(R.Adapter.FirmwareVersion); }},
    {"RAIDLevelParams", [](const RAID_OBJECT_RECORD& R) { return Levels(R.Adapter); }},
    {"SecurityMode", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.SecurityMode); }},
    {"UncertifiedMode", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.UncertifiedMode); }},
    {"LoadBalanceMode", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.LoadBalanceMode); }},
    {"LearnMode", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.LearnMode); }},
    {"CheckConsistencyMode",
     [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.CheckConsistencyMode); }},
    {"PatrolReadMode", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.PatrolReadMode); }},
    {"CopyBackMode", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.CopyBackMode); }},
    {"Rates", [](const RAID_OBJECT_RECORD& R) { return Rates(R.Adapter); }},
    {"CapableSpeeds", [](const RAID_OBJECT_RECORD& R) { return N(R.Adapter.CapableSpeeds); }},
};

// The record's 512 bytes with its pointers cleared (their texts and lists
// are compared by kFields) and the PCI location, which the Inventory carries
// and the element does not, cleared too.
std::string PlainBytes(const RAID_OBJECT_RECORD& Record) {
  RAID_OBJECT_RECORD Copy;
  // The read-back record's pointers point to its own allocations, so they differ from the
  // original's even when the texts match. They are cleared in a bitwise copy, and their contents
  // are compared through kFields instead.
  std::memcpy(&Copy, &Record, sizeof Copy);
  Copy.Name.Set(nullptr);
  Copy.FQDD.Set(nullptr);
  Copy.Adapter.FirmwareVersion.Set(nullptr);
  Copy.Adapter.RAIDLevelParams.Set(nullptr);
  for (RAID_RATE& Rate : Copy.Adapter.Rates) Rate.Name.Set(nullptr);
  Copy.Adapter.Bus = 0;
  Copy.Adapter.Device = 0;
  Copy.Adapter.Function = 0;
  // Compared as a std::string, so == checks every byte of the record, including fields kFields
  // does not name.
  return std::string(reinterpret_cast<const char*>(&Copy), sizeof Copy);
}

// The RAIDLevelDesc raidsample gives every level (the level and MinDisks
// differ).
std::string LevelDesc(const std::string& Level, int MinDisks) {
  // ElementIsExact uses this three times: RAID 0 with 1 disk, RAID 5 with 2 and RAID 50 with 3.
  return "<RAIDLevelDesc><RAIDLevel>" + Level + "</RAIDLevel><MinDisks>" +
         std::to_string(MinDisks) +
         "</MinDisks><MaxDisks>32</MaxDisks><DefaultCachePolicy><CachePolicy>Direct I/O"
         "</CachePolicy><WritePolicy>Write Back</WritePolicy><ReadPolicy>No Read Ahead"
         "</ReadPolicy><DiskPolicy>Enabled</DiskPolicy></DefaultCachePolicy><AvailableCachePolicy>"
         "<CachePolicy>Direct I/O</CachePolicy><CachePolicy>Cache I/O</CachePolicy><WritePolicy>"
         "Write Through</WritePolicy><WritePolicy>Write Back</WritePolicy><WritePolicy>Force Write "
         "Back</WritePolicy><ReadPolicy>No Read Ahead</ReadPolicy><ReadPolicy>Read Ahead"
         "</ReadPolicy><ReadPolicy>Adaptive Read Ahead</ReadPolicy><DiskPolicy>Default</DiskPolicy>"
         "<DiskPolicy>Enabled</DiskPolicy><DiskPolicy>Disabled</DiskPolicy></AvailableCachePolicy>"
         "<StripeSize>64 Kb</StripeSize><AvailableStripeSize><StripeSize>64 Kb</StripeSize>"
         "<StripeSize>128 Kb</StripeSize><StripeSize>256 Kb</StripeSize><StripeSize>512 Kb"
         "</StripeSize><StripeSize>1 Mb</StripeSize><StripeSize>2 Mb</StripeSize>"
         "</AvailableStripeSize><BoundsMask><Bound>Full Disk Only</Bound></BoundsMask><DefaultRLQ>"
         "1</DefaultRLQ><AvailableRLQ><RLQ>0</RLQ><RLQ>1</RLQ></AvailableRLQ><DefaultSRL>0"
         "</DefaultSRL><AvailableSRL><SRL>0</SRL><SRL>2</SRL></AvailableSRL><AvailableProtocols>"
         "<Protocol>SATA</Protocol><Protocol>SAS</Protocol></"
         "AvailableProtocols><Attributes><Attrib>"
         "HDD</Attrib><Attrib>SSD</Attrib></Attributes></RAIDLevelDesc>";
}

std::string Rate(const std::string& Name, const char* Editable, int Value) {
  // Editable is passed as the exact text the writer emits, "true" or "false".
  return "<Rate><Name>" + Name + "</Name><Editable>" + Editable + "</Editable><Value>" +
         std::to_string(Value) + "</Value></Rate>";
}

// Every field in document order, byte for byte.
TEST_F(RaidAdapterFieldsTest, ElementIsExact) {
  // Several things are pinned here. The name is escaped (&amp;, &lt;, &gt;). The WWN is written as
  // sixteen hex digits and the PCI IDs as four. EmbeddedAndIndex is split into Embedded and Index.
  // The modes come out in the writer's own order, not in field order. CorrectUnconfiguredAreas is
  // written as True, and the rules test reads that element into PatrolReadMode as 0x40.
  Adapter = NewFullAdapter();
  EXPECT_EQ(
      WriteElement(Adapter),
      "<?xml version=\"1.0\"?><Parent><Adapter><ObjectType>Adapter</ObjectType><ObjectID>1"
      "</ObjectID><Name>Tessel RC-755 &amp; Co &lt;Mini&gt;</Name><ObjVersion>12</ObjVersion>"
      "<FQDD>RAID.Integrated.1-1</FQDD><WWN>0005ABCDEF012345</WWN><PCIID><VendorID>7E55"
      "</VendorID><DeviceID>0A3F</DeviceID><SubvendorID>7E55</SubvendorID><SubdeviceID>1F24"
      "</SubdeviceID><Embedded>true</Embedded><Index>3</Index></PCIID><SupportedRAIDLevels>"
      "<RaidLevel>RAID 0</RaidLevel><RaidLevel>RAID 5</RaidLevel><RaidLevel>RAID 50</RaidLevel>"
      "</SupportedRAIDLevels><SupportedDiskProtocols><Protocol>SATA</Protocol><Protocol>SAS"
      "</Protocol></SupportedDiskProtocols><Attributes><Attrib>SAS SATA HDD Mix</Attrib><Attrib>"
      "Encryption</Attrib><Attrib>ZQM Capable</Attrib></Attributes><MaxLDs>64</MaxLDs>"
      "<MaxPDsPerSpan>32</MaxPDsPerSpan><MaxSpansPerLD>8</MaxSpansPerLD><FirmwareVersion>"
      "25.5.9.0001</FirmwareVersion><RAIDLevelParams>" +
          LevelDesc("RAID 0", 1) + LevelDesc("RAID 5", 2) + LevelDesc("RAID 50", 3) +
          "</RAIDLevelParams><SecurityMode>LKM</SecurityMode><CheckConsistencyMode>Normal"
          "</CheckConsistencyMode><LearnMode>Warn</LearnMode><LoadBalanceMode>None"
          "</LoadBalanceMode><UncertifiedMode>Warn</UncertifiedMode><CopyBackMode>On w/ SMART"
          "</CopyBackMode><CorrectUnconfiguredAreas>True</CorrectUnconfiguredAreas>"
          "<PatrolReadMode>Manual</PatrolReadMode>" +
          Rate("Rebuild", "true", 30) + Rate("Check Consistency", "false", 48) +
          Rate("Patrol Read", "true", 30) + Rate("Reconstruction", "false", 45) +
          Rate("BGI", "true", 60) + Rate("Migration", "false", 75) + Rate("Rate 6", "true", 90) +
          Rate("Rate 7", "false", 105) +
          "<CapableSpeeds><Speed>3 Gbs</Speed><Speed>6 Gbs</Speed></CapableSpeeds></Adapter>"
          "</Parent>");
}

// Written and read back, as a stored document and as a command's object:
// every field the element carries comes back as it was.
TEST_F(RaidAdapterFieldsTest, EveryFieldReadsBack) {
  Adapter = NewFullAdapter();
  // The reader is fed exactly what the writer produced, so any field one side drops or renames
  // shows up as a mismatch.
  const std::string Children = Inside(WriteElement(Adapter));
  ASSERT_FALSE(Children.empty());
  // Both readings must give back the same record; SCOPED_TRACE tells apart which reading failed.
  for (Reading As : {Reading::Stored, Reading::Command}) {
    SCOPED_TRACE(As == Reading::Stored ? "stored" : "command");
    const RAID_OBJECT_RECORD* Back = nullptr;
    ASSERT_EQ(ReadAdapter(As, Children, &Back), EFI_SUCCESS);
    ASSERT_NE(Back, nullptr);
    for (const FieldRow& Row : kFields) {
      // The original record is rendered again for each row, so a field that differs reports the
      // field's name along with both values.
      EXPECT_EQ(Row.Of(*Back), Row.Of(*Adapter)) << Row.Field;
    }
    EXPECT_EQ(Val(Back->Adapter.Bus), 0) << "the PCI location is the Inventory's";
    // Nothing else of the record differs.
    EXPECT_TRUE(PlainBytes(*Back) == PlainBytes(*Adapter));
  }
}

// One reading of an adapter's children: the status as a stored document,
// the status as a command's object, and what each reading that succeeds
// gives.
struct RuleCase {
  // Labels the case in the trace output.
  const char* What;
  std::string Children;
  // The expected status when the children are read as a stored document; the next field is the
  // same for a command's object.
  EFI_STATUS Stored;
  EFI_STATUS Command;
  // Runs only for a reading that returns EFI_SUCCESS; null means only the status is checked.
  std::function<void(const RAID_OBJECT_RECORD&)> Expect;
};

// Any other child before ObjectType makes both readings fail (see the "first" cases), so most
// cases start with this.
const std::string kHead = "<ObjectType>Adapter</ObjectType>";

// Count rates named Name.
std::string NamedRates(int Count, const std::string& Name) {
  std::string Out;
  // Each rate has only a Name, so its Editable and Value stay unset.
  for (int I = 0; I < Count; ++I) Out += "<Rate><Name>" + Name + "</Name></Rate>";
  return Out;
}

TEST_F(RaidAdapterFieldsTest, ReadingRulesOfEveryChild) {
  const std::string Levels =
      "<SupportedRAIDLevels><RaidLevel>RAID 0</RaidLevel><RaidLevel>RAID 5</RaidLevel>"
      "</SupportedRAIDLevels>";
  const std::string OneDesc =
      "<RAIDLevelParams><RAIDLevelDesc><RAIDLevel>RAID 0</RAIDLevel><MinDisks>2</MinDisks>"
      "</RAIDLevelDesc></RAIDLevelParams>";
  // A common pattern runs through these cases. For a value without digits or a name written as
  // "Unknown", the stored reading succeeds and leaves zero, while the command reading fails. A
  // value that overflows its width fails both readings, and so does a name no table knows.
  const RuleCase Cases[] = {
      {"no children", "", EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(R.ObjectID, 0u); }},
      {"the type of another object", "<ObjectType>Enclosure</ObjectType>", EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER, nullptr},
      {"an unknown child first", "<Colour>red</Colour>" + kHead, EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER, nullptr},
      {"an unknown child", kHead + "<Colour>red</Colour>", EFI_SUCCESS, EFI_SUCCESS, nullptr},
      {"an id without a digit", kHead + "<ObjectID>x</ObjectID>", EFI_SUCCESS,
       EFI_INVALID_PARAMETER, [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(R.ObjectID, 0u); }},
      {"WWN in hexadecimal", kHead + "<WWN>0x5abc</WWN>", EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Adapter.WWN), 0x5ABCu); }},
      {"WWN above 64 bits", kHead + "<WWN>10000000000000000</WWN>", EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER, nullptr},
      {"WWN without a digit", kHead + "<WWN>zz</WWN>", EFI_SUCCESS, EFI_INVALID_PARAMETER,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Adapter.WWN), 0u); }},
      {"PCI identity with an index without a digit",
       kHead + "<PCIID><a>1</a><b>2</b><c>3</c><d>4</d><e>false</e><f>x</f></PCIID>", EFI_SUCCESS,
       EFI_INVALID_PARAMETER,
       [](const RAID_OBJECT_RECORD& R) {
         // PCIID children are read by position, not by tag: a to d fill VendorID through
         // SubdeviceID. The index x has no digit, so the stored reading leaves EmbeddedAndIndex at
         // 0 even though e is false.
         EXPECT_EQ(Val(R.Adapter.VendorID), 1);
         EXPECT_EQ(Val(R.Adapter.SubdeviceID), 4);
         EXPECT_EQ(Val(R.Adapter.EmbeddedAndIndex), 0u);
       }},
      {"PCI identity of five children", kHead + "<PCIID><a/><b/><c/><d/><e/></PCIID>",
       EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, nullptr},
      {"level mask of RaidLevel and RAIDLevel children with known names",
       kHead + "<SupportedRAIDLevels><RaidLevel>RAID 1</RaidLevel><RAIDLevel>RAID 6</RAIDLevel>"
               "<Level>RAID 5</Level><RaidLevel>Unknown</RaidLevel></SupportedRAIDLevels>",
       EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Adapter.SupportedRAIDLevels), 0x84u); }},
      {"protocol mask of Protocol children",
       kHead + "<SupportedDiskProtocols><Protocol>SAS</Protocol><Protocol>Unknown</Protocol>"
               "<RaidLevel>SATA</RaidLevel></SupportedDiskProtocols>",
       EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // SAS alone gives 0x20. Unknown adds nothing, and the RaidLevel child is ignored, so SATA
         // is not counted.
         EXPECT_EQ(Val(R.Adapter.SupportedDiskProtocols), 0x20u);
       }},
      {"attribute mask of Attrib children",
       kHead + "<Attributes><Attrib>Bootable</Attrib><Attrib>Fast</Attrib><Attribute>Encryption"
               "</Attribute></Attributes>",
       EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Adapter.Attributes), 0x20u); }},
      {"speed mask of Speed children",
       kHead + "<CapableSpeeds><Speed>6 Gbs</Speed><Speed>9 Gbs</Speed></CapableSpeeds>",
       EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Adapter.CapableSpeeds), 0x4u); }},
      {"counts",
       kHead + "<MaxLDs>4294967295</MaxLDs><MaxPDsPerSpan>7</MaxPDsPerSpan><MaxSpansPerLD>42abc"
               "</MaxSpansPerLD>",
       EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // 4294967295 is the largest value that fits in 32 bits. The "42abc" below reads as 42
         // because the digits stop at the first non-digit.
         EXPECT_EQ(Val(R.Adapter.MaxLDs), 0xFFFFFFFFu);
         EXPECT_EQ(Val(R.Adapter.MaxPDsPerSpan), 7u);
         EXPECT_EQ(Val(R.Adapter.MaxSpansPerLD), 42u);
       }},
      {"a count above 32 bits", kHead + "<MaxLDs>4294967296</MaxLDs>", EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER, nullptr},
      {"an empty count", kHead + "<MaxPDsPerSpan/>", EFI_SUCCESS, EFI_INVALID_PARAMETER,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Adapter.MaxPDsPerSpan), 0u); }},
      {"a later firmware version replaces an earlier one",
       kHead + "<FirmwareVersion>1.0</FirmwareVersion><FirmwareVersion>2.0</FirmwareVersion>",
       EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Text(R.Adapter.FirmwareVersion), "2.0"); }},
      {"an empty firmware version",
       kHead + "<FirmwareVersion>1.0</FirmwareVersion><FirmwareVersion/>", EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(R.Adapter.FirmwareVersion.Get(), nullptr); }},
      {"a level list before its mask",
       kHead + "<RAIDLevelParams><RAIDLevelDesc/></RAIDLevelParams>", EFI_OUT_OF_RESOURCES,
       EFI_OUT_OF_RESOURCES, nullptr},
      {"an empty level list without levels", kHead + "<RAIDLevelParams/>", EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(R.Adapter.RAIDLevelParams.Get(), nullptr); }},
      {"a short level list", kHead + Levels + OneDesc, EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // The list is sized from the mask (two levels), and each entry's level is taken from the
         // mask bits in order: RAID 0 gives 0x2 and RAID 5 gives 0x40. Only the first descriptor
         // is given, so the second keeps MinDisks 0.
         const RAID_LEVEL_DESC* Descs = R.Adapter.RAIDLevelParams.Get();
         ASSERT_NE(Descs, nullptr);
         EXPECT_EQ(Descs[0].RAIDLevel, 0x2u);
         EXPECT_EQ(Descs[0].MinDisks, 2u);
         EXPECT_EQ(Descs[1].RAIDLevel, 0x40u);
         EXPECT_EQ(Descs[1].MinDisks, 0u);
       }},
      {"a level mask after the list", kHead + Levels + OneDesc + Levels, EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER, nullptr},
      {"a second level list", kHead + Levels + OneDesc + OneDesc, EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER, nullptr},
      {"a level list child other than a descriptor",
       kHead + Levels +
           "<RAIDLevelParams><Level><RAIDLevel>RAID 0</RAIDLevel></Level>"
           "</RAIDLevelParams>",
       EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, nullptr},
      {"a descriptor level named Unknown",
       kHead + Levels +
           "<RAIDLevelParams><RAIDLevelDesc><RAIDLevel>Unknown</RAIDLevel></RAIDLevelDesc>"
           "</RAIDLevelParams>",
       EFI_SUCCESS, EFI_NOT_FOUND,
       [](const RAID_OBJECT_RECORD& R) {
         // The stored reading leaves a level it cannot name at 0 instead of failing.
         EXPECT_EQ(R.Adapter.RAIDLevelParams.Get()[0].RAIDLevel, 0u);
       }},
      {"modes stored, a later one replacing an earlier one",
       kHead + "<CheckConsistencyMode>Stop On Error</CheckConsistencyMode><LearnMode>Disabled"
               "</LearnMode><LearnMode>Auto</LearnMode><LoadBalanceMode>Auto</LoadBalanceMode>"
               "<UncertifiedMode>Allow</UncertifiedMode><CopyBackMode>SMART</CopyBackMode>",
       EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // Each of these five modes takes its last value: LearnMode Auto replaces Disabled and
         // reads as 0x80.
         EXPECT_EQ(Val(R.Adapter.CheckConsistencyMode), 0x81);
         EXPECT_EQ(Val(R.Adapter.LearnMode), 0x80);
         EXPECT_EQ(Val(R.Adapter.LoadBalanceMode), 0x80);
         EXPECT_EQ(Val(R.Adapter.UncertifiedMode), 0x81);
         EXPECT_EQ(Val(R.Adapter.CopyBackMode), 0x82);
       }},
      {"modes ORed",
       kHead + "<SecurityMode>LKM</SecurityMode><SecurityMode>ZQM Pending</SecurityMode>"
               "<PatrolReadMode>Manual</PatrolReadMode><PatrolReadMode>Auto</PatrolReadMode>",
       EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // SecurityMode and PatrolReadMode are combined across repeats instead of replaced: LKM
         // with ZQM Pending gives 0xC1, and Manual with Auto gives 0x8C.
         EXPECT_EQ(Val(R.Adapter.SecurityMode), 0xC1);
         EXPECT_EQ(Val(R.Adapter.PatrolReadMode), 0x8C);
       }},
      {"modes named Unknown",
       kHead + "<LearnMode>Unknown</LearnMode><SecurityMode>Unknown</SecurityMode>", EFI_SUCCESS,
       EFI_NOT_FOUND,
       [](const RAID_OBJECT_RECORD& R) {
         // The stored reading leaves "Unknown" modes at 0; the command reading returns
         // EFI_NOT_FOUND for them.
         EXPECT_EQ(Val(R.Adapter.LearnMode), 0);
         EXPECT_EQ(Val(R.Adapter.SecurityMode), 0);
       }},
      {"a mode no table names", kHead + "<UncertifiedMode>Often</UncertifiedMode>", EFI_NOT_FOUND,
       EFI_NOT_FOUND, nullptr},
      {"CorrectUnconfiguredAreas whatever its text",
       kHead + "<CorrectUnconfiguredAreas>false</CorrectUnconfiguredAreas>", EFI_SUCCESS,
       EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Adapter.PatrolReadMode), 0x40); }},
      {"CorrectUnconfiguredAreas first", "<CorrectUnconfiguredAreas/>" + kHead,
       EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, nullptr},
      {"rates by position, eight kept",
       kHead +
           "<Rate><Name>a</Name><Editable>true</Editable><Value>5</Value></Rate><Rate><Editable>"
           "true</Editable><Name>b</Name></Rate>" +
           NamedRates(6, "c") + NamedRates(1, "ninth"),
       EFI_SUCCESS, EFI_SUCCESS,
       [](const RAID_OBJECT_RECORD& R) {
         // Rates are filled by position. The second rate puts Editable before Name and ends up
         // with no name and 0. The six c rates fill positions 2 to 7, and the ninth rate is
         // dropped. The byte 11 packs editable true with value 5.
         EXPECT_EQ(Rates(R.Adapter), "a=11;(null)=0;c=0;c=0;c=0;c=0;c=0;c=0;");
       }},
      {"a rate value without a digit",
       kHead + "<Rate><Name>a</Name><Editable>x</Editable><Value>x</Value></Rate>", EFI_SUCCESS,
       EFI_INVALID_PARAMETER,
       [](const RAID_OBJECT_RECORD& R) { EXPECT_EQ(Val(R.Adapter.Rates[0].EditableAndValue), 1); }},
      {"a rate value above 7 bits",
       kHead + "<Rate><Name>a</Name><Editable/><Value>128</Value></Rate>", EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER, nullptr},
      {"a disk read by the same rule",
       kHead + "<PD><ObjectType>Physical Disk</ObjectType><Port>x</Port></PD>", EFI_SUCCESS,
       EFI_INVALID_PARAMETER, nullptr},
      {"a virtual disk read by the same rule",
       kHead + "<VD><ObjectType>Virtual Disk</ObjectType><RAIDLevel>Unknown</RAIDLevel></VD>",
       EFI_SUCCESS, EFI_NOT_FOUND, nullptr},
      {"an enclosure that fails",
       kHead +
           "<Enclosure><ObjectType>Enclosure</ObjectType><SlotCount>300</SlotCount></Enclosure>",
       EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, nullptr},
      {"a key id", kHead + "<Keyid>Tessel-Key-01</Keyid>", EFI_SUCCESS, EFI_SUCCESS, nullptr},
      {"a key id first", "<Keyid>Tessel-Key-01</Keyid>" + kHead, EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER, nullptr},
      {"a key id of 256 bytes", kHead + "<Keyid>" + std::string(256, 'k') + "</Keyid>",
       EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, nullptr},
  };
  // Every case runs in both readings. An ASSERT failure ends the whole test, so the cases after it
  // are not checked.
  for (const RuleCase& C : Cases) {
    SCOPED_TRACE(C.What);
    for (Reading As : {Reading::Stored, Reading::Command}) {
      SCOPED_TRACE(As == Reading::Stored ? "stored" : "command");
      const RAID_OBJECT_RECORD* Back = nullptr;
      const EFI_STATUS Expected = As == Reading::Stored ? C.Stored : C.Command;
      ASSERT_EQ(ReadAdapter(As, C.Children, &Back), Expected);
      // When a reading is expected to fail, the record it may have left is not examined.
      if (Expected != EFI_SUCCESS) continue;
      ASSERT_NE(Back, nullptr);
      if (C.Expect) C.Expect(*Back);
    }
  }
}

}  // namespace
