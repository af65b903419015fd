// The document reader: the two document forms, configuration slots and
// their capacity, methods and keys, secrets, and failures that fail the
// whole document.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/devices/debug_service.h"
#include "tests/raidconfig/raidconfig_test.h"
#include "tests/raidconfig/sample_config.h"

namespace {

using namespace raidconfig;

// An empty subclass of the shared fixture, so the reader's tests run under a suite name of their
// own with the fixture's SetUp and TearDown.
class RaidReaderTest : public RaidConfigTest {};

// The smallest adapter element the reader accepts. In a raidData list each occurrence starts a
// configuration of its own, which RootNames reads back as ObjectID 1.
const std::string kAdapter =
    "<Adapter><ObjectType>Adapter</ObjectType><ObjectID>1</ObjectID></Adapter>";

// Inside is pasted in unescaped, so callers pass well-formed markup. The name attribute is matched
// case by case, since "create" fails in MethodFailuresFailTheList.
std::string Method(const std::string& Name, const std::string& Inside = "") {
  return "<Method name=\"" + Name + "\">" + Inside + "</Method>";
}

// The root name is compared case-sensitively. The document's outcome depends on the root's name
// and on what the root holds, not on whether it parses.
TEST_F(RaidReaderTest, RootNames) {
  UINT32 Count = 0;
  // Read preset Count to the capacity, 1, so the 0 here shows that ParseXMLBlob resets Count on
  // failure.
  EXPECT_EQ(Read("<RaidData>" + kAdapter + "</RaidData>", 1, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Count, 0u);
  // An empty raidData answers EFI_UNSUPPORTED. A raidData holding only other children succeeds
  // with an empty slot instead (ListOfOtherChildrenIsEmpty).
  EXPECT_EQ(Read("<raidData></raidData>", 1, &Count), EFI_UNSUPPORTED);
  EXPECT_EQ(Read("<raidData>" + kAdapter + "</raidData>", 1, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(Slots[0]->Adapter->ObjectID, 1u);
}

// In the component form, raidData sits under Configuration, and Inventory/Identifier/PCILocation
// supplies the adapter's bus, device and function.
TEST_F(RaidReaderTest, ComponentFormCarriesThePciLocation) {
  UINT32 Count = 0;
  ASSERT_EQ(Read("<zynComponent><Inventory><Identifier><PCILocation><PCIBus>3</PCIBus><PCIDevice>0"
                 "</PCIDevice><PCIFunction>1</PCIFunction></PCILocation></Identifier></Inventory>"
                 "<Configuration><raidData>" +
                     kAdapter + "</raidData></Configuration></zynComponent>",
                 1, &Count),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  // The PCI fields live in a packed record, so Val copies them before EXPECT_EQ binds a reference.
  EXPECT_EQ(Val(Slots[0]->Adapter->Adapter.Bus), 3);
  EXPECT_EQ(Val(Slots[0]->Adapter->Adapter.Device), 0);
  EXPECT_EQ(Val(Slots[0]->Adapter->Adapter.Function), 1);
  // Read released the slots of the first document, so this slot is new. Without an Inventory its
  // location stays 0.
  ASSERT_EQ(Read("<zynComponent><Configuration><raidData>" + kAdapter +
                     "</raidData></Configuration></zynComponent>",
                 1, &Count),
            EFI_SUCCESS);
  EXPECT_EQ(Val(Slots[0]->Adapter->Adapter.Bus), 0);
  // A bus number above 255 fails, never cut.
  EXPECT_EQ(Read("<zynComponent><Inventory><Identifier><PCILocation><PCIBus>256</PCIBus>"
                 "</PCILocation></Identifier></Inventory><Configuration><raidData>" +
                     kAdapter + "</raidData></Configuration></zynComponent>",
                 1, &Count),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Count, 0u);
  // A Configuration without a raidData child fails the document, not just the slot.
  EXPECT_EQ(Read("<zynComponent><Configuration><Other/></Configuration></zynComponent>", 1, &Count),
            EFI_INVALID_PARAMETER);
}

// A raidData of Methods only puts every command into slot 0, in document order.
TEST_F(RaidReaderTest, CommandListGoesToTheFirstSlot) {
  UINT32 Count = 0;
  ASSERT_EQ(
      Read("<raidData>" +
               Method("Create", "<ObjectType>Virtual Disk</ObjectType><OID>5</OID><OID>7</OID>") +
               Method("Delete") + Method("Clear") + "</raidData>",
           1, &Count),
      EFI_SUCCESS);
  // Count counts configurations that carry an adapter. A pure command list leaves it at 0,
  // although slot 0 holds three commands.
  EXPECT_EQ(Count, 0u);
  ASSERT_EQ(Slots[0]->CommandCount, 3u);
  const RAID_MGMT_COMMAND& C = Slots[0]->Commands[0];
  EXPECT_EQ(C.Command, RAID_METHOD_CREATE);
  EXPECT_EQ(C.ObjectType, RAID_OBJECT_VD);
  ASSERT_EQ(C.OidCount, 2u);
  EXPECT_EQ(C.Oids[0], 5u);
  EXPECT_EQ(C.Oids[1], 7u);
  // A Create carries revision 0. Lock is read with RAID_COMMAND_REVISION_SECURE instead
  // (KeysAndRekeys).
  EXPECT_EQ(C.Revision, 0u);
  EXPECT_EQ(C.Reserved, 0u);
  EXPECT_EQ(Slots[0]->Commands[2].Command, RAID_METHOD_CLEAR);
}

// Methods join the configuration of the next adapter (or the slot after
// the last one).
TEST_F(RaidReaderTest, MethodsJoinTheNextAdapter) {
  // Trace with capacity 3: Delete waits for the first adapter, which fills slot 0; Clear waits for
  // the second, which fills slot 1; Count becomes 2.
  UINT32 Count = 0;
  ASSERT_EQ(
      Read("<raidData>" + Method("Delete") + kAdapter + Method("Clear") + kAdapter + "</raidData>",
           3, &Count),
      EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(Slots[0]->CommandCount, 1u);
  EXPECT_EQ(Slots[1]->CommandCount, 1u);
  EXPECT_EQ(Slots[1]->Commands[0].Command, RAID_METHOD_CLEAR);
  // No method follows the last adapter, so no third slot is opened and slot 2 stays null.
  EXPECT_EQ(Slots[2], nullptr);
}

// Elements left when every slot is filled fail the document: a caller never
// runs part of a list.
TEST_F(RaidReaderTest, ElementsPastTheCapacityFail) {
  // With capacity 1, the adapter fills slot 0. The trailing Delete, or a second adapter, would
  // need slot 1, so the whole read fails and reports Count 0.
  UINT32 Count = 0;
  EXPECT_EQ(Read("<raidData>" + kAdapter + Method("Delete") + "</raidData>", 1, &Count),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Read("<raidData>" + kAdapter + kAdapter + "</raidData>", 1, &Count),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 0u);
  // Other elements after the last slot are ignored.
  EXPECT_EQ(Read("<raidData>" + kAdapter + "<Note/></raidData>", 1, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
}

// What names a case for SCOPED_TRACE, and Status is what ParseXMLBlob must answer for the list
// holding Inside.
struct MethodCase {
  const char* What;
  std::string Inside;  // the Method element
  EFI_STATUS Status;
};

// A Method that cannot be read fails the whole list.
TEST_F(RaidReaderTest, MethodFailuresFailTheList) {
  // Each case sits one step past a bound. 4294967296 is 2^32, one above UINT32's largest value. 48
  // base64 characters decode to 36 bytes, over the 33 allowed. A 256-byte KeyID is one over the
  // 255 that KeysAndRekeys accepts. An unknown mode answers EFI_NOT_FOUND rather than
  // EFI_INVALID_PARAMETER.
  const MethodCase Cases[] = {
      {"lower-case name", Method("create"), EFI_INVALID_PARAMETER},
      {"no attributes", "<Method><OID>1</OID></Method>", EFI_INVALID_PARAMETER},
      {"unknown object type", Method("Delete", "<ObjectType>Disk</ObjectType>"),
       EFI_INVALID_PARAMETER},
      {"OID above 32 bits", Method("Delete", "<OID>4294967296</OID>"), EFI_INVALID_PARAMETER},
      {"empty object", Method("Create", "<Object></Object>"), EFI_INVALID_PARAMETER},
      {"unknown object", Method("Create", "<Object><Fan/></Object>"), EFI_INVALID_PARAMETER},
      {"failing disk", Method("Change", "<Object><PD><Port>999</Port></PD></Object>"),
       EFI_INVALID_PARAMETER},
      {"passphrase in a rekey",
       Method("Rekey", "<Object><Key><Passphrase>QQ==</Passphrase></Key></Object>"),
       EFI_INVALID_PARAMETER},
      {"unknown mode", Method("Lock", "<Object><Key><Mode>XKM</Mode></Key></Object>"),
       EFI_NOT_FOUND},
      {"second mode",
       Method("Lock", "<Object><Key><Mode>LKM</Mode><Mode>ZQM</Mode></Key></Object>"),
       EFI_INVALID_PARAMETER},
      {"pass phrase over 33 bytes",
       Method("Lock",
              "<Object><Key><Passphrase>" + std::string(48, 'A') + "</Passphrase></Key></Object>"),
       EFI_BUFFER_TOO_SMALL},
      {"pass phrase not base64",
       Method("Lock", "<Object><Key><Passphrase>pass word</Passphrase></Key></Object>"),
       EFI_INVALID_PARAMETER},
      {"key id over 255 bytes",
       Method("Lock", "<Object><Key><KeyID>" + std::string(256, 'k') + "</KeyID></Key></Object>"),
       EFI_INVALID_PARAMETER},
  };
  // Each case is placed between a good Delete and a trailing Clear, with capacity 1, so the test
  // can see where reading stops.
  for (const MethodCase& C : Cases) {
    SCOPED_TRACE(C.What);
    UINT32 Count = 0;
    // The Clear after the failing method is never added: the read stops at the first method that
    // fails.
    EXPECT_EQ(Read("<raidData>" + Method("Delete") + C.Inside + Method("Clear") + "</raidData>", 1,
                   &Count),
              C.Status);
    // A failed list reports no configuration, even though slot 0 still holds the Delete read
    // before the failure.
    EXPECT_EQ(Count, 0u);
    // The good method before it was read; nothing of the failed one is left.
    EXPECT_EQ(Slots[0]->CommandCount, 1u);
  }
}

// Three shapes of Object. A Change with no ObjectType element takes an adapter record. A Create
// holding two VD Objects keeps the second. An ObjectType given before the Object selects an
// enclosure record.
TEST_F(RaidReaderTest, ObjectsOfMethods) {
  UINT32 Count = 0;
  ASSERT_EQ(Read("<raidData>" +
                     Method("Change",
                            "<Object><Adapter><ObjectType>Adapter</ObjectType><Name>Tessel "
                            "RC-755</Name><PD><ObjectType>Physical Disk</ObjectType></PD>"
                            "</Adapter></Object>") +
                     Method("Create",
                            "<Object><VD><ObjectType>Virtual Disk</ObjectType><PD>4</PD>"
                            "</VD></Object><Object><VD><ObjectType>Virtual Disk"
                            "</ObjectType><PD>6</PD></VD></Object><ObjectType>Virtual Disk"
                            "</ObjectType>") +
                     Method("Change",
                            "<ObjectType>Enclosure</ObjectType><Object><Enclosure><ObjectType>"
                            "Enclosure</ObjectType><PD><ObjectType>Physical Disk</ObjectType>"
                            "<ObjectID>3</ObjectID></PD></Enclosure></Object>") +
                     "</raidData>",
                 1, &Count),
            EFI_SUCCESS);
  ASSERT_EQ(Slots[0]->CommandCount, 3u);
  // Commands[].Object is untyped; these methods carry object records, which the test reads through
  // RAID_OBJECT_RECORD.
  auto* Adapter = static_cast<RAID_OBJECT_RECORD*>(Slots[0]->Commands[0].Object);
  EXPECT_EQ(StrCmp(Adapter->Name.Get(), u"Tessel RC-755"), 0);
  // A later Object replaces the earlier one.
  auto* Vd = static_cast<RAID_OBJECT_RECORD*>(Slots[0]->Commands[1].Object);
  // Only the second Object's member list, a single disk 6, remains. Nothing of the first one, with
  // disk 4, is merged in.
  ASSERT_EQ(Val(Vd->Vd.PDCount), 1u);
  EXPECT_EQ(Vd->Vd.PDs.Get()[0], 6u);
  auto* Enclosure = static_cast<RAID_OBJECT_RECORD*>(Slots[0]->Commands[2].Object);
  EXPECT_EQ(Enclosure->ObjectType, RAID_OBJECT_ENCLOSURE);
  EXPECT_EQ(Slots[0]->PDCount, 0u);  // nested objects are not the configuration's
}

// An object must fit its method and object type, as the service and the
// result log read it: a key only for Lock (adapter or disks) and Rekey
// (adapter), an object record only of the command's own type. Anything else
// fails the whole list before anything runs.
TEST_F(RaidReaderTest, ObjectsThatDoNotFitTheirMethodFailTheList) {
  // The fragments are combined with Type, which wraps a name in an ObjectType element, so each
  // case pairs one object with one declared type.
  const std::string Key = "<Object><Key><Mode>LKM</Mode><KeyID>K1</KeyID></Key></Object>";
  const std::string Vd = "<Object><VD><ObjectType>Virtual Disk</ObjectType></VD></Object>";
  const std::string Pd = "<Object><PD><ObjectType>Physical Disk</ObjectType></PD></Object>";
  const std::string Adapter =
      "<Object><Adapter><ObjectType>Adapter</ObjectType></Adapter></Object>";
  auto Type = [](const char* Name) { return std::string("<ObjectType>") + Name + "</ObjectType>"; };
  // The ObjectType is taken from anywhere in the Method. A VD record with a type after it passes,
  // while the same record with no type at all is judged as an adapter command and fails.
  const MethodCase Cases[] = {
      {"a key in a Create of a virtual disk", Method("Create", Type("Virtual Disk") + Key),
       EFI_INVALID_PARAMETER},
      {"a key in a Change of the adapter", Method("Change", Key), EFI_INVALID_PARAMETER},
      {"a key in a Lock of a virtual disk", Method("Lock", Type("Virtual Disk") + Key),
       EFI_INVALID_PARAMETER},
      {"a rekey of a disk", Method("Rekey", Type("Physical Disk") + Key), EFI_INVALID_PARAMETER},
      {"a disk record in a Create of a virtual disk", Method("Create", Type("Virtual Disk") + Pd),
       EFI_INVALID_PARAMETER},
      {"a virtual disk record without the type (an adapter command)", Method("Create", Vd),
       EFI_INVALID_PARAMETER},
      {"an adapter record in a Lock", Method("Lock", Adapter), EFI_INVALID_PARAMETER},
      {"a key", Method("Lock", Key), EFI_SUCCESS},
      {"a key unlocking disks", Method("Lock", Type("Physical Disk") + Key), EFI_SUCCESS},
      {"a rekey", Method("Rekey", "<Object><Key><Mode>ZQM</Mode></Key></Object>"), EFI_SUCCESS},
      {"the type after the object", Method("Create", Vd + Type("Logical Disk")), EFI_SUCCESS},
      {"a disk record", Method("Change", Type("Physical Disk") + Pd), EFI_SUCCESS},
  };
  for (const MethodCase& C : Cases) {
    SCOPED_TRACE(C.What);
    UINT32 Count = 0;
    // Each case follows a good Delete. A fitting object adds a second command, and a misfit leaves
    // only the Delete.
    EXPECT_EQ(Read("<raidData>" + Method("Delete") + C.Inside + "</raidData>", 1, &Count),
              C.Status);
    EXPECT_EQ(Slots[0]->CommandCount, C.Status == EFI_SUCCESS ? 2u : 1u);
  }
}

// In a command list an id or number says what it means: a text without a
// digit, and "Unknown" where a known name is needed, fail the method (the
// controller would get 0 or a mode left as it was). Stored documents read
// both as the writer meant them.
TEST_F(RaidReaderTest, CommandTextsMustSayWhatTheyMean) {
  // Vd wraps the given fields in a VD record of a Create with OID 1, and ChangeAdapter wraps them
  // in an adapter record of a Change. Each case thus varies only the field under test.
  auto Vd = [](const std::string& Fields) {
    return Method("Create",
                  "<ObjectType>Virtual Disk</ObjectType><OID>1</OID><Object><VD>"
                  "<ObjectType>Virtual Disk</ObjectType>" +
                      Fields + "</VD></Object>");
  };
  auto ChangeAdapter = [](const std::string& Fields) {
    return Method("Change", "<Object><Adapter><ObjectType>Adapter</ObjectType>" + Fields +
                                "</Adapter></Object>");
  };
  // A number must start with a digit and the rest is ignored, so "42abc" reads while "-1", an
  // empty text and a blank text fail. "Unknown" for a mode or level answers EFI_NOT_FOUND, like
  // any name missing from its table.
  const MethodCase Cases[] = {
      {"OID one", Method("Delete", "<OID>one</OID>"), EFI_INVALID_PARAMETER},
      {"OID -1", Method("Delete", "<OID>-1</OID>"), EFI_INVALID_PARAMETER},
      {"empty OID", Method("Delete", "<OID/>"), EFI_INVALID_PARAMETER},
      {"blank OID", Method("Delete", "<OID> </OID>"), EFI_INVALID_PARAMETER},
      {"OID 0", Method("Delete", "<OID>0</OID>"), EFI_SUCCESS},
      {"OID 42abc", Method("Delete", "<OID>42abc</OID>"), EFI_SUCCESS},
      {"TargetID none", Vd("<TargetID>none</TargetID>"), EFI_INVALID_PARAMETER},
      {"Size empty", Vd("<Size></Size>"), EFI_INVALID_PARAMETER},
      {"member disk x", Vd("<PD>x</PD>"), EFI_INVALID_PARAMETER},
      {"RAIDLevel Unknown", Vd("<RAIDLevel>Unknown</RAIDLevel>"), EFI_NOT_FOUND},
      {"RAIDLevel RAID 1", Vd("<RAIDLevel>RAID 1</RAIDLevel>"), EFI_SUCCESS},
      {"WWN zz", ChangeAdapter("<WWN>zz</WWN>"), EFI_INVALID_PARAMETER},
      {"WWN 0", ChangeAdapter("<WWN>0</WWN>"), EFI_SUCCESS},
      {"CopyBackMode Unknown", ChangeAdapter("<CopyBackMode>Unknown</CopyBackMode>"),
       EFI_NOT_FOUND},
      {"PatrolReadMode Unknown", ChangeAdapter("<PatrolReadMode>Unknown</PatrolReadMode>"),
       EFI_NOT_FOUND},
      {"rate value high",
       ChangeAdapter("<Rate><Name>Rebuild Rate</Name><Editable>true"
                     "</Editable><Value>high</Value></Rate>"),
       EFI_INVALID_PARAMETER},
      // "Unknown" is a name of the protocol table (the value 0).
      {"disk protocol Unknown",
       Method("Change",
              "<ObjectType>Physical Disk</ObjectType><Object><PD><ObjectType>Physical "
              "Disk</ObjectType><Protocol>Unknown</Protocol></PD></Object>"),
       EFI_SUCCESS},
  };
  for (const MethodCase& C : Cases) {
    SCOPED_TRACE(C.What);
    UINT32 Count = 0;
    // Each case is alone in the list, and the list has no adapter, so Count is 0 whether the
    // method succeeds or fails.
    EXPECT_EQ(Read("<raidData>" + C.Inside + "</raidData>", 1, &Count), C.Status);
    EXPECT_EQ(Count, 0u);
  }
  // The same texts in a stored document read as before.
  UINT32 Count = 0;
  // The same texts the command list refuses are accepted here: an empty ObjectID, CopyBackMode
  // Unknown, TargetID none and RAIDLevel Unknown all read as 0.
  ASSERT_EQ(Read("<raidData><Adapter><ObjectType>Adapter</ObjectType><ObjectID/><CopyBackMode>"
                 "Unknown</CopyBackMode><VD><ObjectType>Virtual Disk</ObjectType><TargetID>none"
                 "</TargetID><RAIDLevel>Unknown</RAIDLevel></VD></Adapter></raidData>",
                 1, &Count),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Val(Slots[0]->Adapter->Adapter.CopyBackMode), 0u);
  ASSERT_EQ(Slots[0]->VDCount, 1u);
  EXPECT_EQ(Val(Slots[0]->VDs[0].Vd.TargetID), 0u);
  EXPECT_EQ(Val(Slots[0]->VDs[0].Vd.RAIDLevel), 0u);
}

// A list of other children than Method is an empty list: a slot without
// commands, Count 0, success.
TEST_F(RaidReaderTest, ListOfOtherChildrenIsEmpty) {
  UINT32 Count = 0;
  ASSERT_EQ(Read("<raidData><Note/><Other>1</Other></raidData>", 1, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  ASSERT_NE(Slots[0], nullptr);
  EXPECT_EQ(Slots[0]->CommandCount, 0u);
  EXPECT_EQ(Slots[0]->Adapter, nullptr);
}

// A Lock key fills one RAID_KEY_RECORD. In a Rekey, Mode and KeyID go to New, and OldPassphrase is
// the only part that reaches Old.
TEST_F(RaidReaderTest, KeysAndRekeys) {
  UINT32 Count = 0;
  ASSERT_EQ(
      Read("<raidData>" +
               Method("Lock",
                      "<Object><Key><Mode>LKM</Mode><KeyID>Tessel-Key-01</KeyID>"
                      "<Passphrase>c2EagyO6ZUrhjF==</Passphrase></Key></Object>") +
               Method("Rekey", "<Object><Key><Mode>ZQM</Mode><KeyID>" + std::string(255, 'k') +
                                   "</KeyID><OldPassphrase>b2xk</OldPassphrase>"
                                   "<NewPassphrase>bmV3</NewPassphrase></Key></Object>") +
               "</raidData>",
           1, &Count),
      EFI_SUCCESS);
  ASSERT_EQ(Slots[0]->CommandCount, 2u);
  const RAID_MGMT_COMMAND& Lock = Slots[0]->Commands[0];
  EXPECT_EQ(Lock.Revision, RAID_COMMAND_REVISION_SECURE);
  auto* Key = static_cast<const RAID_KEY_RECORD*>(Lock.Object);
  EXPECT_STREQ(Key->KeyID, "Tessel-Key-01");
  EXPECT_EQ(Val(Key->SecurityMode), RAID_KEY_MODE_LKM);
  // The passphrase is stored decoded. The 11-byte compare also checks the zero byte that follows
  // the decoded text.
  EXPECT_EQ(std::memcmp(Key->Passphrase, "secret-key\0", 11), 0);
  auto* Rekey = static_cast<const RAID_REKEY_RECORD*>(Slots[0]->Commands[1].Object);
  EXPECT_EQ(std::string(Rekey->New.KeyID), std::string(255, 'k'));
  EXPECT_EQ(Val(Rekey->New.SecurityMode), RAID_KEY_MODE_ZQM);
  EXPECT_EQ(std::memcmp(Rekey->New.Passphrase, "new\0", 4), 0);
  EXPECT_EQ(std::memcmp(Rekey->Old.Passphrase, "old\0", 4), 0);
  // The Rekey gave no old KeyID or mode, so Old keeps an empty KeyID and mode 0.
  EXPECT_EQ(Rekey->Old.KeyID[0], '\0');
  EXPECT_EQ(Val(Rekey->Old.SecurityMode), 0);
}

// Released records leave no dangling pointer: GetKeyFromXML's OUT argument
// is NULL after a failure.
TEST_F(RaidReaderTest, FailedKeyLeavesNoRecord) {
  // Key starts as a non-null bogus value, so the test can prove that the failure sets it to null
  // rather than leaving it untouched.
  XML_NODE* Root = Parse("<Key><Mode>LKM</Mode><Mode>LKM</Mode></Key>");
  RAID_KEY_RECORD* Key = reinterpret_cast<RAID_KEY_RECORD*>(1);
  EXPECT_EQ(GetKeyFromXML(Root, &Key, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Key, nullptr);
  RAID_REKEY_RECORD* Rekey = nullptr;
  // Exactly one OUT pointer must be given: passing both fails, and so does passing neither. An
  // empty Key also fails, since it has no field at all.
  EXPECT_EQ(GetKeyFromXML(Root, &Key, &Rekey), EFI_INVALID_PARAMETER);  // both given
  EXPECT_EQ(GetKeyFromXML(Root, nullptr, nullptr), EFI_INVALID_PARAMETER);
  Free(Root);
  Root = Parse("<Key></Key>");
  EXPECT_EQ(GetKeyFromXML(Root, &Key, nullptr), EFI_INVALID_PARAMETER);
  Free(Root);
}

// Watches every block freed while it is installed: counts the blocks that
// still hold Secret (the pass phrase, or its base64 text) when freed.
class FreeSpy {
 public:
  // Installs Thunk in place of the boot services' FreePool and keeps the previous function for the
  // real release. Current_ is a single static, so one spy is active at a time.
  FreeSpy(sim::Machine& Sim, std::vector<std::string> Secrets)
      : Sim_(Sim), Secrets_(std::move(Secrets)), Saved_(gBS->FreePool) {
    Current_ = this;
    gBS->FreePool = &Thunk;
  }
  // Restores the saved FreePool, so later frees, such as the fixture's in TearDown, go straight to
  // the pool again.
  ~FreeSpy() {
    gBS->FreePool = Saved_;
    Current_ = nullptr;
  }
  int Leaks() const { return Leaks_; }
  int Freed() const { return Freed_; }

 private:
  // FreePool passes no context, so the static Current_ routes each call to the installed spy.
  static EFI_STATUS EFIAPI Thunk(VOID* Buffer) { return Current_->Free(Buffer); }
  // Looks the address up among the pool's live blocks to learn its size, then copies the bytes
  // before they are released. A block holding two of the secrets counts twice. Every call counts
  // in Freed_, found or not.
  EFI_STATUS Free(VOID* Buffer) {
    for (const auto& Block : Sim_.Pool().LiveBlocks()) {
      if (Block.Address != Buffer) continue;
      std::string Bytes(static_cast<const char*>(Buffer), Block.Size);
      for (const std::string& Secret : Secrets_) {
        if (Bytes.find(Secret) != std::string::npos) ++Leaks_;
      }
    }
    ++Freed_;
    return Saved_(Buffer);
  }

  static inline FreeSpy* Current_ = nullptr;
  sim::Machine& Sim_;
  std::vector<std::string> Secrets_;
  EFI_FREE_POOL Saved_;
  int Leaks_ = 0;
  int Freed_ = 0;
};

// Pass phrases never reach a trace, and whatever held them (the parsed
// tree's texts, the key records) is zeroed before it is freed.
TEST_F(RaidReaderTest, SecretsAreNotTracedAndAreWiped) {
  // The debug service becomes the library's gDebug at NORV_LOG_THEYVE_GONE_TO_PLAID, so the read's
  // traces land in Debug.Records() for the scan below.
  sim::DebugService Debug(Sim);
  Debug.SetLevel(NORV_LOG_THEYVE_GONE_TO_PLAID);
  gDebug = Debug.Protocol();
  UINT32 Count = 0;
  {
    // "c2EagyO6ZUrhjF==" is "secret-key"; "bmI6NUZmL6BptB==" is "new-secret".
    FreeSpy Spy(Sim, {"secret-key", "c2VjcmV0LWtleQ", "new-secret", "bmV3LXNlY3JldA"});
    // The Rekey gives no Mode or KeyID and still succeeds. Its old passphrase repeats the Lock's
    // secret, so both records carry it.
    ASSERT_EQ(Read("<raidData>" +
                       Method("Lock",
                              "<Object><Key><Mode>LKM</Mode><KeyID>Tessel-Key-01</KeyID>"
                              "<Passphrase>c2EagyO6ZUrhjF==</Passphrase></Key></Object>") +
                       Method("Rekey",
                              "<Object><Key><NewPassphrase>bmI6NUZmL6BptB==</NewPassphrase>"
                              "<OldPassphrase>c2EagyO6ZUrhjF==</OldPassphrase></Key>"
                              "</Object>") +
                       "</raidData>",
                   1, &Count),
              EFI_SUCCESS);
    // The records are released while the spy is installed, so each block freed here is checked for
    // the secrets. The slot itself is left for the fixture's FreeSlots.
    FreeRaidConfig(Slots[0], kFreeAll);
    // More than ten frees shows that the tree and the records really went through the spy, so zero
    // leaks is not an empty result.
    EXPECT_GT(Spy.Freed(), 10);
    EXPECT_EQ(Spy.Leaks(), 0);
  }
  // kFreeAll empties the command list but keeps the RAID_CONFIG. FreeSlots later calls
  // FreeRaidConfig again on this emptied slot before freeing it.
  EXPECT_EQ(Slots[0]->Commands, nullptr);
  EXPECT_EQ(Slots[0]->CommandCount, 0u);
  bool SawKey = false;
  // No record may contain a fragment of any secret. SawKey proves the passphrase step was traced
  // at all, so a clean log is not just an absent one.
  for (const auto& R : Debug.Records()) {
    std::string Text(R.Text.begin(), R.Text.end());
    for (const char* Secret : {"c2VjcmV0", "secret", "bmV3"}) {
      EXPECT_EQ(Text.find(Secret), std::string::npos) << Text;
    }
    SawKey = SawKey || Text.find("Parsing Passphrase") != std::string::npos;
  }
  EXPECT_TRUE(SawKey);
  // Debug is destroyed when the test ends, so gDebug must not point at it. TearDown clears it
  // again.
  gDebug = nullptr;
}

// A key that fails is wiped as well.
TEST_F(RaidReaderTest, FailedKeysAreWiped) {
  // The Passphrase precedes the unknown Mode, so it is already decoded when the key fails with
  // EFI_NOT_FOUND. The failure path must wipe it too.
  FreeSpy Spy(Sim, {"secret-key", "c2VjcmV0LWtleQ"});
  UINT32 Count = 0;
  EXPECT_EQ(Read("<raidData>" +
                     Method("Lock",
                            "<Object><Key><Passphrase>c2EagyO6ZUrhjF==</Passphrase>"
                            "<Mode>XKM</Mode></Key></Object>") +
                     "</raidData>",
                 1, &Count),
            EFI_NOT_FOUND);
  EXPECT_EQ(Spy.Leaks(), 0);
}

// One is a local array, not the fixture's Slots, so nothing here is released by TearDown. Each
// call is expected to fail and keep nothing.
TEST_F(RaidReaderTest, NullArguments) {
  RAID_CONFIG* One[1] = {nullptr};
  UINT32 Count = 1;
  EXPECT_EQ(ParseXMLBlob(nullptr, One, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseXMLBlob("<?xml version=\"1.0\"?><raidData/>", nullptr, &Count),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseXMLBlob("<?xml version=\"1.0\"?><raidData/>", One, nullptr),
            EFI_INVALID_PARAMETER);
  Count = 0;
  // A capacity of 0 is refused outright, not treated as a read of nothing.
  EXPECT_EQ(ParseXMLBlob("<?xml version=\"1.0\"?><raidData/>", One, &Count), EFI_INVALID_PARAMETER);
  Count = 1;
  // Text that does not parse answers EFI_OUT_OF_RESOURCES, and Count is reset to 0.
  EXPECT_EQ(ParseXMLBlob("not xml", One, &Count), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(parseMethod(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Without the XML service the read answers EFI_NOT_FOUND. TearDown leaves gXml null again in any
  // case.
  gXml = nullptr;
  Count = 1;
  EXPECT_EQ(ParseXMLBlob("<?xml version=\"1.0\"?><raidData/>", One, &Count), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
}

// ---------------------------------------------------------------------------
// The allocation sweep: fail allocation 1, 2, ... until a read runs without
// reaching the failing one. Every failure answers EFI_OUT_OF_RESOURCES and
// reads no configuration (Count 0); once the caller has released what the
// slots hold (FreeRaidConfig, as it always does), the pool holds what it
// held before, and the caller's text is untouched.

// What a read gave, as text: each configuration written back as a document,
// each command as method, type, revision, OIDs and its object.
std::string Summary(const std::vector<RAID_CONFIG*>& Read, UINT32 Count,
                    const std::function<std::string(const RAID_CONFIG*)>& Write) {
  // Writes each configuration that has an adapter through Write. Each command appears as
  // Command/ObjectType/Revision, its OIDs, and then its object. For example, the Create in
  // CommandList gives "…/…/0 oids 5 7 record …".
  std::string Out = "count " + std::to_string(Count);
  for (const RAID_CONFIG* Slot : Read) {
    if (Slot == nullptr) continue;
    if (Slot->Adapter != nullptr) Out += "\n" + Write(Slot);
    for (UINT32 I = 0; I < Slot->CommandCount; ++I) {
      const RAID_MGMT_COMMAND& C = Slot->Commands[I];
      Out += "\n" + std::to_string(C.Command) + "/" + std::to_string(C.ObjectType) + "/" +
             std::to_string(C.Revision) + " oids";
      for (UINT32 K = 0; K < C.OidCount; ++K) Out += " " + std::to_string(C.Oids[K]);
      const auto* Object = static_cast<const RAID_COMMAND_OBJECT*>(C.Object);
      if (Object == nullptr) continue;
      // A record shows its type, its ID and the length of its name, not the name's text. A rekey
      // shows only its New key, and the passphrase is read up to its zero byte.
      if (Object->Kind == CommandObjectKind::Record) {
        const RAID_OBJECT_RECORD& R = Object->Record;
        Out += " record " + std::to_string(R.ObjectType) + ":" + std::to_string(R.ObjectID);
        if (R.Name.Get() != nullptr) Out += ":" + std::to_string(StrLen(R.Name.Get()));
      } else {
        const RAID_KEY_RECORD& K =
            Object->Kind == CommandObjectKind::Key ? Object->Key : Object->Rekey.New;
        Out += std::string(" key ") + K.KeyID + ":" + std::to_string(Val(K.SecurityMode)) + ":" +
               std::string(reinterpret_cast<const char*>(K.Passphrase));
      }
    }
  }
  return Out;
}

// Capacity is both the size of Slots and the Count passed in, for every read of the sweep.
struct SweepCase {
  const char* Name;
  std::function<std::string()> Body;  // made in the test: it may need the machine
  UINT32 Capacity;
};

// The fixture plus a SweepCase parameter, so each document runs the same sweep.
class ReaderSweep : public RaidConfigTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(ReaderSweep, EveryFailedAllocationReadsNothing) {
  const SweepCase& C = GetParam();
  // Summary is a free function, so this lambda lends it the fixture's Write.
  auto Writer = [&](const RAID_CONFIG* Config) { return Write(Config); };
  const std::string Body = C.Body();
  UINT32 Count = 0;
  // A first read with no failing allocation gives Expected, the summary that the final,
  // undisturbed read of the sweep must match.
  ASSERT_EQ(Read(Body, C.Capacity, &Count), EFI_SUCCESS);
  const std::string Expected = Summary(Slots, Count, Writer);
  FreeSlots();
  // Kept apart so that each round can check the parser left the caller's buffer unchanged.
  const std::string Text = "<?xml version=\"1.0\"?>" + Body;
  // The count is taken after FreeSlots, so it is the pool as it stood before any swept read.
  const UINTN Before = Sim.Pool().LiveCount();
  for (UINT64 N = 1;; ++N) {
    // Guards against a read whose allocation count never ends, which would otherwise loop forever.
    ASSERT_LT(N, 100000u);
    Slots.assign(C.Capacity, nullptr);
    Count = C.Capacity;
    // FailAt(N) counts from now, so the allocation count at the start tells whether the read got
    // as far as its Nth allocation.
    const UINT64 Start = Sim.Pool().AllocationCount();
    Sim.Pool().FailAt(N);
    const EFI_STATUS Status = ParseXMLBlob(Text.c_str(), Slots.data(), &Count);
    // For example, with N = 3 and five allocations made, the third failed. With two made, the read
    // never reached the failing one and ran undisturbed.
    const bool Failed = Sim.Pool().AllocationCount() - Start >= N;
    // Failure injection is switched off before the checks and FreeSlots, which must not have their
    // own allocations failed.
    Sim.Pool().FailAt(0);
    ASSERT_EQ(Text, "<?xml version=\"1.0\"?>" + Body) << "allocation " << N;
    if (!Failed) {
      ASSERT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Summary(Slots, Count, Writer), Expected);
      // N above 1 means the read allocated at least once, so the sweep actually injected a
      // failure.
      EXPECT_GT(N, 1u);
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES) << "allocation " << N;
    ASSERT_EQ(Count, 0u) << "allocation " << N;
    FreeSlots();
    // After a failed read and the caller's FreeSlots, the pool holds exactly the blocks it held
    // before the read.
    ASSERT_EQ(Sim.Pool().LiveCount(), Before) << "allocation " << N;
  }
}

// A stored document as the live read writes it (enclosures, loose disks, a
// virtual disk, levels, rates, a key); a command list with every kind of
// object (records that own texts and lists, a key, a rekey, an adapter whose
// nested objects are read and dropped); two adapters with methods between.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderSweep,
    ::testing::Values(
        SweepCase{"StoredDocument",
                  [] {
                    // The stored document is produced by cacheToXML from a sample configuration,
                    // and then its declaration is cut off because Read adds it again.
                    RAID_CONFIG* Config = raidsample::NewConfig(3, 2, 1);
                    CHAR8* Written = nullptr;
                    cacheToXML(Config, &Written);
                    std::string Body = Written != nullptr ? Written : "";
                    FreePool(Written);
                    raidsample::Free(Config);
                    return Body.substr(std::string("<?xml version=\"1.0\"?>").size());
                  },
                  1},
        SweepCase{"CommandList",
                  [] {
                    // Records that own a name and disk or VD lists, an adapter with a nested disk,
                    // a key, a rekey and a plain Delete, all in slot 0 under capacity 1.
                    return "<raidData>" +
                           Method("Create",
                                  "<ObjectType>Virtual Disk</ObjectType><OID>5</OID><OID>7</OID>"
                                  "<Object><VD><ObjectType>Virtual Disk</ObjectType><Name>Mirror"
                                  "</Name><RAIDLevel>RAID 1</RAIDLevel><PD>5</PD><PD>7</PD></VD>"
                                  "</Object>") +
                           Method("Change",
                                  "<ObjectType>Physical Disk</ObjectType><OID>9</OID><Object><PD>"
                                  "<ObjectType>Physical Disk</ObjectType><Hotspare>Dedicated"
                                  "</Hotspare><VD>1048576</VD><VD>3</VD></PD></Object>") +
                           Method("Change",
                                  "<ObjectType>Adapter</ObjectType><Object><Adapter><ObjectType>"
                                  "Adapter</ObjectType><Name>Tessel RC-755</Name><PD><ObjectType>"
                                  "Physical Disk</ObjectType><Name>Nested</Name></PD></Adapter>"
                                  "</Object>") +
                           Method("Lock",
                                  "<ObjectType>Adapter</ObjectType><Object><Key><Mode>LKM</Mode>"
                                  "<KeyID>Tessel-Key-01</KeyID><Passphrase>c2EagyO6ZUrhjF=="
                                  "</Passphrase></Key></Object>") +
                           Method("Rekey",
                                  "<ObjectType>Adapter</ObjectType><Object><Key><Mode>LKM</Mode>"
                                  "<KeyID>Tessel-Key-02</KeyID><OldPassphrase>b2xk</OldPassphrase>"
                                  "<NewPassphrase>bmV3</NewPassphrase></Key></Object>") +
                           Method("Delete", "<ObjectType>Virtual Disk</ObjectType><OID>3</OID>") +
                           "</raidData>";
                  },
                  1},
        SweepCase{"TwoAdapters",
                  [] {
                    // With capacity 2, the first adapter takes slot 0, and Delete and Clear join
                    // the second adapter in slot 1.
                    return "<raidData>" + kAdapter + Method("Delete") + Method("Clear") + kAdapter +
                           "</raidData>";
                  },
                  2}),
    [](const ::testing::TestParamInfo<SweepCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
