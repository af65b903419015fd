// The run-mode reader and the result log: flags from documents, operation
// names, the exact log texts of each kind of Detail, the hand-over and the
// traced pieces.
#include <string>
#include <vector>

#include "tests/arraykeeper/arraykeeper_test.h"

namespace {

using namespace arraykeeper_test;
using namespace raidconfig;

// Fixture for the run-mode reader and the result log. Each test builds its log under Root and
// reads it back through updateResultLog the way a caller gets it.
class LogTest : public ArraykeeperTest {
 protected:
  // Root's tree and any disk view a test set are dropped before the base TearDown, so the
  // machine's leak check does not count the log's nodes. VirtualDiskAndDiskDetails points the view
  // at a stack array, so the view must not outlive the test.
  void TearDown() override {
    FreeNode(Root);
    SetCurrentPdView(nullptr, 0);
    ArraykeeperTest::TearDown();
  }
  // The log text as the caller gets it (Config kind: into the pair's First).
  std::string Text(LogKind Kind = LogKind::Config) {
    // The pair starts zeroed so First.Data is null: HandOverNeedsARootAndABlock shows that a block
    // already holding a text is left alone, so a non-null start would hide the log.
    ZYN_DATA_PAIR Pair{};
    // For the Config kind the caller's block describes a pair (kind 1, the pair's size) and the
    // text goes into the pair's First. The Restore kind writes the text straight into the block
    // itself.
    ZYN_DATA_BLOCK Block{1, sizeof Pair, &Pair};
    ZYN_DATA_BLOCK Own{0, 0, nullptr};
    ZYN_DATA_BLOCK* Out = Kind == LogKind::Config ? &Block : &Own;
    updateResultLog(Out, Root, Kind);
    ZYN_DATA_BLOCK& Got = Kind == LogKind::Config ? Pair.First : Own;
    // No text handed over is reported as "(none)" so tests can tell it from an empty string.
    if (Got.Data == nullptr) return "(none)";
    std::string Copy(static_cast<const char*>(Got.Data));
    // The handed-over size counts the terminating NUL, and the caller owns the buffer, so the copy
    // is freed here.
    EXPECT_EQ(Got.Size, Copy.size() + 1);
    FreePool(Got.Data);
    return Copy;
  }
  XML_NODE* Root = nullptr;
};

// One row of the run-mode table: the status the reader must return and the exact flags it must
// leave, even when the status is an error.
struct RunModeCase {
  const char* Document;
  EFI_STATUS Status;
  UINT32 Flags;
};

// Flags is checked on failing rows too. The rows pin what the reader leaves on each path: a
// lowercase Mode value, an empty element, repeated elements, unknown children, a missing RunMode
// root.
TEST_F(LogTest, RunModeFlags) {
  const RunModeCase Cases[] = {
      {"<RunMode><Mode>Normal</Mode></RunMode>", EFI_SUCCESS, 0xA},
      {"<RunMode><Mode>Restore</Mode><StopOnError>True</StopOnError><Raid><PreserveVD>False"
       "</PreserveVD></Raid></RunMode>",
       EFI_SUCCESS, 0x14},
      {"<RunMode><Mode>restore</Mode></RunMode>", EFI_INVALID_PARAMETER, 0x8},
      {"<RunMode><Raid><Anything>False</Anything></Raid></RunMode>", EFI_SUCCESS, 0x0},
      {"<RunMode><Raid><Anything>True</Anything></Raid></RunMode>", EFI_SUCCESS, 0x8},
      {"<RunMode><Raid/></RunMode>", EFI_INVALID_PARAMETER, 0x8},
      {"<RunMode><Raid><PreserveVD>maybe</PreserveVD></Raid></RunMode>", EFI_INVALID_PARAMETER,
       0x8},
      {"<RunMode><Mode>Normal</Mode><Mode>Restore</Mode></RunMode>", EFI_SUCCESS, 0xE},
      {"<RunMode><StopOnError>True</StopOnError><StopOnError>False</StopOnError></RunMode>",
       EFI_SUCCESS, 0x8},
      {"<RunMode><Mode>Restore</Mode><StopOnError>yes</StopOnError></RunMode>",
       EFI_INVALID_PARAMETER, 0xC},
      {"<RunMode><Mode/></RunMode>", EFI_INVALID_PARAMETER, 0x8},
      {"<RunMode><Other>1</Other><Mode>Normal</Mode></RunMode>", EFI_SUCCESS, 0xA},
      {"<RunMode/>", EFI_INVALID_PARAMETER, 0x8},
      {"<Mode>Normal</Mode>", EFI_INVALID_PARAMETER, 0x8},
  };
  for (const RunModeCase& C : Cases) {
    UINT32 Flags = 0;
    // Each table document gets the XML declaration in front, as RunMode() gives it in the shared
    // header.
    std::string Doc = std::string("<?xml version=\"1.0\"?>") + C.Document;
    EXPECT_EQ(parseRunTimeXML(Doc.c_str(), &Flags), C.Status) << C.Document;
    EXPECT_EQ(Flags, C.Flags) << C.Document;
  }
  UINT32 Flags = 0;
  // A null document or a null flags pointer is refused; a truncated document only has to fail with
  // some error.
  EXPECT_EQ(parseRunTimeXML(nullptr, &Flags), EFI_INVALID_PARAMETER);
  EXPECT_EQ(parseRunTimeXML("<RunMode/>", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(EFI_ERROR(parseRunTimeXML("<RunMode><Mode>", &Flags)));
}

// Known method codes map to fixed names. Any other code gives "GENERIC COMMAND = " plus the code
// in lowercase hex without leading zeros, so 0xF gives "f" and 0x101 gives "101".
TEST_F(LogTest, OperationNamesFromMethodCodes) {
  const std::pair<UINT32, const char*> Cases[] = {{2, "DELETE"},
                                                  {3, "CREATE"},
                                                  {4, "CHANGE"},
                                                  {5, "IMPORT_FOREIGN"},
                                                  {6, "CLEAR_FOREIGN"},
                                                  {0xC, "LOCK"},
                                                  {0xD, "SECURE_ERASE"},
                                                  {0xE, "REKEY"},
                                                  {1, "GENERIC COMMAND = 1"},
                                                  {0xF, "GENERIC COMMAND = f"},
                                                  {0x101, "GENERIC COMMAND = 101"}};
  for (const auto& [Method, Name] : Cases) {
    // The name is built in a caller buffer of kOperationNameChars. Only the returned text is
    // compared, so whether it points into Buffer is not checked.
    CHAR8 Buffer[kOperationNameChars];
    EXPECT_STREQ(MethodOperationName(Method, Buffer), Name);
  }
}

// A null operation name takes the command method's name (DELETE). Any status other than success is
// "Fail", a warning included. ErrorCode is the status code in hex: EFI_NOT_FOUND gives e and
// EFI_WARN_DELETE_FAILURE gives 2. A null command gives an empty Detail.
TEST_F(LogTest, StatusAndErrorCode) {
  ConfigLogInit(&Root);
  RAID_MGMT_COMMAND Delete{2, RAID_METHOD_DELETE, RAID_OBJECT_ADAPTER, 0, nullptr, nullptr, 0};
  RestoreLogAddProgressNode(nullptr, EFI_SUCCESS, &Delete, &Root);
  RestoreLogAddProgressNode("Validate", EFI_NOT_FOUND, nullptr, &Root);
  RestoreLogAddProgressNode("Other", EFI_WARN_DELETE_FAILURE, nullptr, &Root);
  EXPECT_EQ(
      Text(),
      "<RaidConfig><Operation name=\"DELETE\"><Status>Success</Status><ErrorCode>0</ErrorCode>"
      "<Detail><Object>Adapter</Object></Detail></Operation>"
      "<Operation name=\"Validate\"><Status>Fail</Status><ErrorCode>e</ErrorCode><Detail/>"
      "</Operation><Operation name=\"Other\"><Status>Fail</Status><ErrorCode>2</ErrorCode>"
      "<Detail/></Operation></RaidConfig>");
}

// A restore log's root carries an Options element built from the run flags: RESTORE with
// STOP_ON_ERROR gives PreserveVD False and StopOnError True.
TEST_F(LogTest, RestoreRootCarriesTheOptions) {
  RestoreLogInit(RUN_MODE_RESTORE | RUN_MODE_STOP_ON_ERROR, &Root);
  RestoreLogAddProgressNode("ResetConfig", EFI_SUCCESS, nullptr, &Root);
  EXPECT_EQ(Text(LogKind::Restore),
            "<RaidRestore><Options><PreserveVD>False</PreserveVD><StopOnError>True</StopOnError>"
            "</Options><Operation name=\"ResetConfig\"><Status>Success</Status><ErrorCode>0"
            "</ErrorCode><Detail/></Operation></RaidRestore>");
  // A second init starts a new log.
  RestoreLogInit(RUN_MODE_PRESERVE_VD, &Root);
  // After the second init, the earlier ResetConfig operation is gone, and PRESERVE_VD alone flips
  // both options.
  EXPECT_EQ(Text(LogKind::Restore),
            "<RaidRestore><Options><PreserveVD>True</PreserveVD><StopOnError>False</StopOnError>"
            "</Options></RaidRestore>");
  // No root: nothing is added and nothing returned.
  XML_NODE* None = nullptr;
  // With a null root pointer, adding a node must not create a root.
  RestoreLogAddProgressNode("ResetConfig", EFI_SUCCESS, nullptr, &None);
  EXPECT_EQ(None, nullptr);
  // A null output pointer must be tolerated; the test only needs this call to return.
  RestoreLogInit(0, nullptr);
}

// Object elements by method and type; the key's pass phrase never shows.
TEST_F(LogTest, DetailElements) {
  // Detail is the expected inner text of the Detail element; an empty string means the element
  // must be empty.
  struct Case {
    UINT32 Method, Type;
    const char* Detail;
  };
  const Case Cases[] = {
      {RAID_METHOD_GET, RAID_OBJECT_PD, "<Object>PhysicalDisk</Object>"},
      {RAID_METHOD_DELETE, RAID_OBJECT_ADAPTER, "<Object>Adapter</Object>"},
      {RAID_METHOD_CLEAR, RAID_OBJECT_ENCLOSURE, "<Object>Unknown</Object>"},
      {RAID_METHOD_SECURE_ERASE, RAID_OBJECT_VD, "<Object>LogicalDisk</Object>"},
      {RAID_METHOD_IMPORT, RAID_OBJECT_VD, "<Object>LogicalDisk</Object>"},
      {RAID_METHOD_CHECK, RAID_OBJECT_VD, "<Object>None</Object>"},
      {RAID_METHOD_GET_KEY_ID, RAID_OBJECT_ADAPTER, "<Object>None</Object>"},
      {0x101, RAID_OBJECT_ADAPTER, "<Object>None</Object>"},
      {RAID_METHOD_DELETE, RAID_OBJECT_VD, "<VD/>"},
      {RAID_METHOD_CHANGE, RAID_OBJECT_ADAPTER, "<Adapter/>"},
      {RAID_METHOD_LOCK, RAID_OBJECT_ADAPTER, ""},
  };
  // Each row starts from a fresh config root so the log holds exactly one operation.
  for (const Case& C : Cases) {
    FreeNode(Root);
    Root = nullptr;
    ConfigLogInit(&Root);
    // The command carries no object, so record-backed details show their bare element (<VD/>,
    // <Adapter/>), a Lock shows nothing, and the rest show only the Object element.
    RAID_MGMT_COMMAND Command{2, C.Method, C.Type, 0, nullptr, nullptr, 0};
    RestoreLogAddProgressNode("X", EFI_SUCCESS, &Command, &Root);
    const std::string Want =
        std::string(
            "<RaidConfig><Operation name=\"X\"><Status>Success</Status>"
            "<ErrorCode>0</ErrorCode>") +
        (C.Detail[0] == '\0' ? "<Detail/>" : std::string("<Detail>") + C.Detail + "</Detail>") +
        "</Operation></RaidConfig>";
    EXPECT_EQ(Text(), Want) << C.Method << " " << C.Type;
  }
}

// The pass phrase is set to a nonzero byte so its absence from the output is meaningful. Key{}
// zeroes KeyID, so the copied id ends in a NUL.
TEST_F(LogTest, KeyDetails) {
  RAID_KEY_RECORD Key{};
  std::string Id = "Key-0001";
  std::copy(Id.begin(), Id.end(), Key.KeyID);
  Key.Passphrase[0] = 'p';
  Key.SecurityMode = RAID_KEY_MODE_LKM;
  RAID_REKEY_RECORD Rekey{};
  // A Rekey shows only the new key's mode, though a KeyID is set too.
  Rekey.New.SecurityMode = RAID_KEY_MODE_ZQM;
  std::copy(Id.begin(), Id.end(), Rekey.New.KeyID);
  ConfigLogInit(&Root);
  RAID_MGMT_COMMAND Lock{3, RAID_METHOD_LOCK, RAID_OBJECT_ADAPTER, 0, nullptr, &Key, 0};
  RAID_MGMT_COMMAND Change{3, RAID_METHOD_REKEY, RAID_OBJECT_ADAPTER, 0, nullptr, &Rekey, 0};
  RestoreLogAddProgressNode(nullptr, EFI_SUCCESS, &Lock, &Root);
  // EFI_SECURITY_VIOLATION carries code 26, printed as 1a.
  RestoreLogAddProgressNode(nullptr, EFI_SECURITY_VIOLATION, &Change, &Root);
  EXPECT_EQ(Text(),
            "<RaidConfig><Operation name=\"LOCK\"><Status>Success</Status><ErrorCode>0</ErrorCode>"
            "<Detail><Key><Mode>LKM</Mode><KeyId>Key-0001</KeyId></Key></Detail></Operation>"
            "<Operation name=\"REKEY\"><Status>Fail</Status><ErrorCode>1a</ErrorCode><Detail>"
            "<NewKey><Mode>ZQM</Mode></NewKey></Detail></Operation></RaidConfig>");
}

// The adapter's mode bytes are printed as the words the test pins, one element each. The
// patrol-read byte yields two elements: the mode and CorrectUnconfiguredAreas.
TEST_F(LogTest, AdapterDetailModesAndRates) {
  RAID_OBJECT_RECORD Adapter{};
  Adapter.ObjectType = RAID_OBJECT_ADAPTER;
  Adapter.Adapter.UncertifiedMode = 0x81;
  Adapter.Adapter.LoadBalanceMode = 0x80;
  Adapter.Adapter.LearnMode = 0;
  Adapter.Adapter.CheckConsistencyMode = 0x81;
  Adapter.Adapter.PatrolReadMode = 0xC8;
  Adapter.Adapter.CopyBackMode = 0x83;
  std::u16string Rebuild = u"Rebuild Rate";
  Adapter.Adapter.Rates[0].Name.Set(Rebuild.data());
  // RaidRateByte packs the editable flag with the value; only the value, 30, reaches the log.
  Adapter.Adapter.Rates[0].EditableAndValue = RaidRateByte(true, 30);
  ConfigLogInit(&Root);
  RAID_MGMT_COMMAND Change{2, RAID_METHOD_CHANGE, RAID_OBJECT_ADAPTER, 0, nullptr, &Adapter, 0};
  RestoreLogAddProgressNode("ChangeAdapter", EFI_SUCCESS, &Change, &Root);
  std::string Rates = "<name>Rebuild Rate</name><value>30</value>";
  // All eight rate slots are always written; an unnamed slot gives an empty name and value 0.
  for (int I = 1; I < 8; ++I) Rates += "<name></name><value>0</value>";
  EXPECT_EQ(Text(),
            "<RaidConfig><Operation name=\"ChangeAdapter\"><Status>Success</Status><ErrorCode>0"
            "</ErrorCode><Detail><Adapter><ucMode>Allow</ucMode><lbMode>Auto</lbMode>"
            "<autoLearnMode>Unknown</autoLearnMode><ccMode>Stop On Error</ccMode><patrolReadMode>"
            "Auto</patrolReadMode><CorrectUnconfiguredAreas>True</CorrectUnconfiguredAreas>"
            "<copyBack>On w/ SMART</copyBack><Rates>" +
                Rates + "</Rates></Adapter></Detail></Operation></RaidConfig>");
}

// A disk is named by its FQDD: a translated disk by the live disk's, else
// the current view's; a disk neither knows has none.
TEST_F(LogTest, VirtualDiskAndDiskDetails) {
  std::u16string StoredFqdd = u"Disk.Bay.0:Enclosure.Internal.0-1:RAID.Integrated.1-1";
  std::u16string LiveFqdd = u"Disk.Bay.5:Enclosure.Internal.0-1:RAID.Integrated.1-1";
  RAID_OBJECT_RECORD Stored[1]{};
  Stored[0].ObjectID = 0;
  Stored[0].FQDD.Set(StoredFqdd.data());
  // The current view supplies FQDDs for disks that have no live translation; here object 0 maps to
  // the stored Bay.0 name.
  SetCurrentPdView(Stored, 1);
  // A translated disk pairs a live object id with its live FQDD; here id 5 maps to Bay.5.
  const TRANSLATED_PD Live[1] = {{5, LiveFqdd.c_str()}};

  std::u16string Name = u"Data";
  RAID_OBJECT_RECORD Vd{};
  Vd.ObjectType = RAID_OBJECT_VD;
  Vd.Name.Set(Name.data());
  Vd.Vd.RAIDLevel = 0x4;
  Vd.Vd.Attributes = 0x80;
  // Ids 5, 0 and 9 cover the three cases: 5 is found in the live list, 0 in the stored view, and 9
  // in neither, so its PD has no FQDD.
  UINT32 Oids[] = {5, 0, 9};
  RAID_OBJECT_RECORD Spare{};
  Spare.ObjectType = RAID_OBJECT_PD;
  Spare.Pd.Hotspare = RAID_HOTSPARE_DEDICATED;
  UINT32 SpareOid[] = {0};
  ConfigLogInit(&Root);
  RAID_MGMT_COMMAND Create{2, RAID_METHOD_CREATE, RAID_OBJECT_VD, 3, Oids, &Vd, 0};
  RAID_MGMT_COMMAND Change{2, RAID_METHOD_CHANGE, RAID_OBJECT_PD, 1, SpareOid, &Spare, 0};
  // The trailing argument is the live translation list, one entry long.
  RestoreLogAddProgressNode(nullptr, EFI_SUCCESS, &Create, &Root, {Live, 1});
  RestoreLogAddProgressNode(nullptr, EFI_ACCESS_DENIED, &Change, &Root, {Live, 1});
  // TargetId shows the command's first object id, 5. The RAIDLevel and Attributes bytes give "RAID
  // 1" and Cachecade True. EFI_ACCESS_DENIED prints as f.
  EXPECT_EQ(Text(),
            "<RaidConfig><Operation name=\"CREATE\"><Status>Success</Status><ErrorCode>0"
            "</ErrorCode><Detail><VD><TargetId>5</TargetId><Name>Data</Name><RaidLevel>RAID 1"
            "</RaidLevel><Cachecade>True</Cachecade><PDs><PD><ObjectId>5</ObjectId><FQDD>"
            "Disk.Bay.5:Enclosure.Internal.0-1:RAID.Integrated.1-1</FQDD></PD><PD><ObjectId>0"
            "</ObjectId><FQDD>Disk.Bay.0:Enclosure.Internal.0-1:RAID.Integrated.1-1</FQDD></PD>"
            "<PD><ObjectId>9</ObjectId></PD></PDs></VD></Detail></Operation>"
            "<Operation name=\"CHANGE\"><Status>Fail</Status><ErrorCode>f</ErrorCode><Detail><PD>"
            "<ObjectId>0</ObjectId><FQDD>Disk.Bay.0:Enclosure.Internal.0-1:RAID.Integrated.1-1"
            "</FQDD><HotSpare>Dedicated</HotSpare></PD></Detail></Operation></RaidConfig>");
}

// A restore validation is the command with method 0 and type 0xFFFFFFFF. Its object is the stored
// RAID_CONFIG, and it is summarised rather than described.
TEST_F(LogTest, ValidationSummary) {
  std::u16string Firmware = u"25.5.9.0001";
  RAID_OBJECT_RECORD Adapter{};
  Adapter.Adapter.FirmwareVersion.Set(Firmware.data());
  RAID_CONFIG Stored{};
  Stored.Adapter = &Adapter;
  Stored.PDCount = 3;
  Stored.VDCount = 2;
  UINT32 Map[] = {4, 0, 1, 7};
  // The four-entry map gives AvailablePDs 4, and VDCount gives RestoreVDs 2.
  RAID_MGMT_COMMAND Validate{0, 0, 0xFFFFFFFF, 4, Map, &Stored, 0};
  RestoreLogInit(RUN_MODE_PRESERVE_VD, &Root);
  RestoreLogAddProgressNode("Validate", EFI_SUCCESS, &Validate, &Root);
  EXPECT_EQ(Text(LogKind::Restore),
            "<RaidRestore><Options><PreserveVD>True</PreserveVD><StopOnError>False</StopOnError>"
            "</Options><Operation name=\"Validate\"><Status>Success</Status><ErrorCode>0"
            "</ErrorCode><Detail><AdapterFwVer>25.5.9.0001</AdapterFwVer><RestoreVDs>2"
            "</RestoreVDs><AvailablePDs>4</AvailablePDs><UsablePDs>2</UsablePDs></Detail>"
            "</Operation></RaidRestore>");
}

// A detail reads the object as what the method and type make it: a key only
// for Lock and Rekey, a record only when its own type is the command's, the
// stored configuration only for the restore's validation. An object of
// another kind gives the element without its fields (a key read as a
// virtual-disk record would have its id bytes taken for a name pointer).
TEST_F(LogTest, DetailsReadObjectsAsWhatTheyAre) {
  // The id is long enough to fill KeyID bytes that a record read would otherwise treat as data.
  RAID_KEY_RECORD Key{};
  const std::string Id = "Key-0001-ABCDEFGHIJKLMNOP";
  std::copy(Id.begin(), Id.end(), Key.KeyID);
  Key.SecurityMode = RAID_KEY_MODE_LKM;
  std::u16string Name = u"Data";
  RAID_OBJECT_RECORD Vd{};
  Vd.ObjectType = RAID_OBJECT_VD;
  Vd.Name.Set(Name.data());
  RAID_OBJECT_RECORD Enclosure{};
  Enclosure.ObjectType = RAID_OBJECT_ENCLOSURE;
  Enclosure.Name.Set(Name.data());
  UINT32 Oids[] = {6};
  struct Case {
    const char* What;
    RAID_MGMT_COMMAND Command;
    const char* Detail;
  };
  const Case Cases[] = {
      {"a key in a Create of a virtual disk",
       {2, RAID_METHOD_CREATE, RAID_OBJECT_VD, 1, Oids, &Key, 0},
       "<VD><TargetId>6</TargetId></VD>"},
      {"a key in a Lock of disks",
       {3, RAID_METHOD_LOCK, RAID_OBJECT_PD, 1, Oids, &Key, 0},
       "<PD><ObjectId>6</ObjectId></PD>"},
      {"a virtual-disk record in a Lock of a virtual disk",
       {3, RAID_METHOD_LOCK, RAID_OBJECT_VD, 1, Oids, &Vd, 0},
       "<VD><TargetId>6</TargetId></VD>"},
      {"a virtual-disk record in a Change of the adapter",
       {2, RAID_METHOD_CHANGE, RAID_OBJECT_ADAPTER, 0, nullptr, &Vd, 0},
       "<Adapter/>"},
      {"a virtual-disk record in a Change of a disk",
       {2, RAID_METHOD_CHANGE, RAID_OBJECT_PD, 1, Oids, &Vd, 0},
       "<PD><ObjectId>6</ObjectId></PD>"},
      {"an enclosure record in a Change of an enclosure",
       {2, RAID_METHOD_CHANGE, RAID_OBJECT_ENCLOSURE, 1, Oids, &Enclosure, 0},
       "<AdapterFwVer></AdapterFwVer><RestoreVDs>0</RestoreVDs><AvailablePDs>1</AvailablePDs>"
       "<UsablePDs>0</UsablePDs>"},
      {"the record of its own type",
       {2, RAID_METHOD_CREATE, RAID_OBJECT_VD, 1, Oids, &Vd, 0},
       "<VD><TargetId>6</TargetId><Name>Data</Name><RaidLevel>Unknown</RaidLevel><Cachecade>"
       "False</Cachecade><PDs><PD><ObjectId>6</ObjectId></PD></PDs></VD>"},
  };
  for (const Case& C : Cases) {
    FreeNode(Root);
    Root = nullptr;
    ConfigLogInit(&Root);
    // A copy is taken because the table is const and the command is passed by non-const pointer.
    RAID_MGMT_COMMAND Command = C.Command;
    RestoreLogAddProgressNode("X", EFI_SUCCESS, &Command, &Root);
    // In each mismatched case only the id-derived fields appear (TargetId, ObjectId, AvailablePDs
    // from the id count), never a field of the mismatched object.
    EXPECT_EQ(Text(), std::string("<RaidConfig><Operation name=\"X\"><Status>Success</Status>"
                                  "<ErrorCode>0</ErrorCode><Detail>") +
                          C.Detail + "</Detail></Operation></RaidConfig>")
        << C.What;
  }
}

// Each allocation of one Operation failing in turn: the log keeps what was
// made before it (an Operation without its name when its attribute cannot
// be made), never fails, and leaves nothing behind.
TEST_F(LogTest, NodesThatCannotBeMadeAreLeftOut) {
  // Collects the log text after each failed try, to check the exact order of what survives.
  std::vector<std::string> Logs;
  for (UINT64 N = 1;; ++N) {
    ASSERT_LT(N, 100u);
    // Each N starts from a fresh root, so every try fails exactly one allocation of the same
    // Operation.
    FreeNode(Root);
    Root = nullptr;
    ConfigLogInit(&Root);
    const bool Reached = WithFailingAllocation(
        N, [&] { RestoreLogAddProgressNode("Validate", EFI_NOT_FOUND, nullptr, &Root); });
    // Once N is past the last allocation the add runs whole; the loop ends after 13 reached tries.
    if (!Reached) break;
    Logs.push_back(Text());
  }
  // Root now holds the whole log from the first try that was not reached.
  EXPECT_EQ(Text(),
            "<RaidConfig><Operation name=\"Validate\"><Status>Fail</Status><ErrorCode>e"
            "</ErrorCode><Detail/></Operation></RaidConfig>");
  // A node costs two allocations (node, name), an attribute three (record,
  // name, value), a text element three (node, name, text).
  const std::string NoOperation = "<RaidConfig/>";
  // Tries 3 to 5 are the name attribute's three allocations: the Operation is kept without its
  // name.
  const std::string NoName =
      "<RaidConfig><Operation><Status>Fail</Status><ErrorCode>e</ErrorCode><Detail/></Operation>"
      "</RaidConfig>";
  // Tries 6 to 8 fail the Status element; the Operation then keeps only its name and gains no
  // further children.
  const std::string NameOnly = "<RaidConfig><Operation name=\"Validate\"/></RaidConfig>";
  // Tries 9 to 11 fail ErrorCode, and Detail is not added after it.
  const std::string NoErrorCode =
      "<RaidConfig><Operation name=\"Validate\"><Status>Fail</Status></Operation></RaidConfig>";
  const std::string NoDetail =
      "<RaidConfig><Operation name=\"Validate\"><Status>Fail</Status><ErrorCode>e</ErrorCode>"
      "</Operation></RaidConfig>";
  // 2 + 3 + 3 + 3 + 2 = 13 tries: the Operation node, the attribute, Status, ErrorCode, then the
  // Detail node.
  EXPECT_EQ(Logs, (std::vector<std::string>{NoOperation, NoOperation, NoName, NoName, NoName,
                                            NameOnly, NameOnly, NameOnly, NoErrorCode, NoErrorCode,
                                            NoErrorCode, NoDetail, NoDetail}));
}

// The hand-over writes nothing unless it has a root, a block and, for the Config kind, a pair that
// is still empty.
TEST_F(LogTest, HandOverNeedsARootAndABlock) {
  ZYN_DATA_BLOCK Own{0, 0, nullptr};
  updateResultLog(&Own, nullptr, LogKind::Restore);
  EXPECT_EQ(Own.Data, nullptr);
  ConfigLogInit(&Root);
  // A null block must be tolerated; no result can be checked.
  updateResultLog(nullptr, Root, LogKind::Config);
  // The Config kind needs a pair.
  ZYN_DATA_BLOCK NoPair{1, 16, nullptr};
  updateResultLog(&NoPair, Root, LogKind::Config);
  EXPECT_EQ(NoPair.Data, nullptr);
  // A block already holding a text is left alone.
  char Callers[] = "callers";
  // The caller's own text in First must keep both its pointer and its size.
  ZYN_DATA_PAIR Held{{1, sizeof Callers, Callers}, {0, 0, nullptr}};
  ZYN_DATA_BLOCK HeldBlock{1, sizeof Held, &Held};
  updateResultLog(&HeldBlock, Root, LogKind::Config);
  EXPECT_EQ(Held.First.Data, static_cast<VOID*>(Callers));
  EXPECT_EQ(Held.First.Size, sizeof Callers);
  // A Restore root asked as Config: the root name is not found, no text.
  FreeNode(Root);
  Root = nullptr;
  // The Config kind looks for its own root name, so a RaidRestore root yields no text.
  RestoreLogInit(0, &Root);
  EXPECT_EQ(Text(LogKind::Config), "(none)");
}

// PrintRestoreLog sends the text to the debug service in pieces of 100 characters, each under
// module "PrintRestoreLog". Lengths 200 and 250 give pieces of 100, 100 and then 0 or 50. Length 0
// gives one empty piece and 99 gives one piece.
TEST_F(LogTest, PrintRestoreLogTracesPiecesOf100) {
  // StartDebug sets the level to NORV_LOG_THEYVE_GONE_TO_PLAID; ClearRecords then drops anything
  // recorded while the service was made.
  StartDebug();
  Debug->ClearRecords();
  // No driver was started here, so the library's debug pointer is set by hand.
  gDebug = Debug->Protocol();
  struct Case {
    size_t Length;
    std::vector<size_t> Pieces;
  };
  for (const Case& C :
       {Case{200, {100, 100, 0}}, Case{250, {100, 100, 50}}, Case{0, {0}}, Case{99, {99}}}) {
    Debug->ClearRecords();
    std::string Text(C.Length, 'a');
    PrintRestoreLog(Text.c_str());
    std::vector<size_t> Got;
    for (const auto& R : Debug->Records()) {
      EXPECT_EQ(R.Module, "PrintRestoreLog");
      Got.push_back(R.Text.size());
    }
    EXPECT_EQ(Got, C.Pieces) << C.Length;
  }
  // The pointer is cleared before the service goes away in TearDown.
  gDebug = nullptr;
}

}  // namespace
