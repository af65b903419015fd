// ZYN_COMPONENT_PROTOCOL of the fans and power supplies: identity, the exact
// inventory documents (values escaped, ids in full), SetInstance, the
// verify flags of a power supply against a stored document, and allocation
// failures with nothing left behind.
#include <cstring>
#include <functional>

#include "tests/chassiscensus/chassis_test.h"
#include "tests/uefi/exact_block.h"

namespace chassis_test {
namespace {

using namespace chassiscensus;

// Shared prefix of every expected document up to the schema location value; fan documents continue
// with ZYNSchema.xsd and supply documents with Inventory.xsd. The allocation sweep also uses it as
// a starts-with check.
constexpr char kRoot[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><zynComponent "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"";

// Exact fan document. Location is the last word of the name, as FanDocuments shows: "FAN MOD 1A
// RPM" gives name "FAN MOD 1A" and location "1A".
std::string FanDocument(const std::string& Name, const std::string& Location) {
  return std::string(kRoot) + "ZYNSchema.xsd\"><Inventory><MarketingName>" + Name +
         "</MarketingName><Identifier><FanLocation>" + Location +
         "</FanLocation></Identifier></Inventory></zynComponent>";
}

// Exact supply document. Wwn carries the serial, Id the decimal component id (empty for id 0), and
// Firmware the value of the Package attribute.
std::string PsuDocument(const std::string& Name, const std::string& Wwn, const std::string& Id,
                        const std::string& Firmware) {
  return std::string(kRoot) + "Inventory.xsd\"><Inventory><MarketingName>" + Name +
         "</MarketingName><WWN>" + Wwn + "</WWN><Identifier><ComponentID>" + Id +
         "</ComponentID></Identifier><Firmware Package=\"" + Firmware +
         "\"/></Inventory></zynComponent>";
}

class ComponentTest : public ChassisTest {
 protected:
  // Loads the driver over one power supply (and the XML service).
  EFI_HANDLE LoadPsu(const sim::PsuSpec& Spec) {
    // Each call starts a new controller holding just this supply. The XML service is started only
    // once because XmlImage survives the loops, so callers must Unload before the next LoadPsu.
    // nullptr on a missing instance lets ASSERT_NE stop the case.
    sim::ChassisSpec Chassis;
    Chassis.Psus = {Spec};
    StartChassis(Chassis);
    if (XmlImage == nullptr) StartXml();
    EXPECT_EQ(Load(), EFI_SUCCESS);
    auto Handles = Instances();
    EXPECT_EQ(Handles.size(), 1u);
    return Handles.empty() ? nullptr : Handles[0];
  }
};

// Default(1, 1) publishes the fan first and the supply second, so Handles[0] is the fan.
TEST_F(ComponentTest, Identity) {
  sim::ChassisSpec Chassis = sim::ChassisSpec::Default(1, 1);
  StartChassis(Chassis);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  auto Handles = Instances();
  ASSERT_EQ(Handles.size(), 2u);
  ZYN_COMPONENT_PROTOCOL* FanZyn = Component(Handles[0]);
  ZYN_COMPONENT_PROTOCOL* PsuZyn = Component(Handles[1]);

  ZYN_COMPONENT_IDENTITY Id;
  // Filling with 0xEE shows which fields IdentifyInstance writes: Controller keeps all 0xEE bytes.
  std::memset(&Id, 0xEE, sizeof Id);
  ASSERT_EQ(FanZyn->IdentifyInstance(FanZyn, &Id), EFI_SUCCESS);
  EXPECT_EQ(UINT64(Id.Kind), 1u);
  EXPECT_EQ(UINT64(Id.Class), 0xDC00000007u);
  EXPECT_EQ(UINT64(Id.Tag), 0xEDCC0002u);
  EXPECT_EQ(UINT64(Id.Controller), 0xEEEEEEEEEEEEEEEEu) << "left unwritten";
  std::memset(&Id, 0xEE, sizeof Id);
  ASSERT_EQ(PsuZyn->IdentifyInstance(PsuZyn, &Id), EFI_SUCCESS);
  EXPECT_EQ(UINT64(Id.Class), 0xDC00000008u);

  // The other kind's member on a record: Kind written, nothing else.
  std::memset(&Id, 0xEE, sizeof Id);
  // The supply's member called on the fan's table refuses with EFI_UNSUPPORTED but has already
  // written Kind.
  EXPECT_EQ(PsuIdentifyInstance(FanZyn, &Id), EFI_UNSUPPORTED);
  EXPECT_EQ(UINT64(Id.Kind), 1u);
  EXPECT_EQ(UINT64(Id.Class), 0xEEEEEEEEEEEEEEEEu);

  EXPECT_EQ(FanZyn->IdentifyInstance(nullptr, &Id), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FanZyn->IdentifyInstance(FanZyn, nullptr), EFI_INVALID_PARAMETER);
  // A table that is not the driver's.
  ZYN_COMPONENT_PROTOCOL Stray[4] = {};
  // A pointer to a zeroed table the driver never published is refused.
  EXPECT_EQ(FanZyn->IdentifyInstance(&Stray[3], &Id), EFI_INVALID_PARAMETER);
}

TEST_F(ComponentTest, FanDocuments) {
  sim::ChassisSpec Chassis;
  // " RPM" is dropped from the ID string when present. The location is the name's last word, and
  // an empty ID gives an empty name with location "0". Sensors are numbered from 0x30 so each fan
  // has its own.
  for (const char* Id : {"FAN 3 RPM", "FAN MOD 1A RPM", "FAN 0 RPM", "FAN&<\"> 5", ""}) {
    sim::FanSpec F;
    F.IdString = Id;
    F.Sensor = UINT8(0x30 + Chassis.Fans.size());
    Chassis.Fans.push_back(F);
  }
  StartChassis(Chassis);
  StartXml();
  ASSERT_EQ(Load(), EFI_SUCCESS);
  auto Handles = Instances();
  ASSERT_EQ(Handles.size(), 5u);
  EXPECT_EQ(Document(Handles[0]), FanDocument("FAN 3", "3"));
  EXPECT_EQ(Document(Handles[1]), FanDocument("FAN MOD 1A", "1A"));
  EXPECT_EQ(Document(Handles[2]), FanDocument("FAN 0", "0"));
  // The characters &, <, " and > in a name are written as their entities.
  EXPECT_EQ(Document(Handles[3]), FanDocument("FAN&amp;&lt;&quot;&gt; 5", "5"));
  EXPECT_EQ(Document(Handles[4]), FanDocument("", "0"));
}

TEST_F(ComponentTest, PsuDocuments) {
  struct Case {
    const char* What;
    sim::PsuSpec Spec;
    std::string Expected;
  };
  // A name is trimmed of blanks at both ends and cut to 29 characters. Id 0 gives an empty
  // ComponentID, and ids are written in decimal, up to 4294967295 for 0xFFFFFFFF. Percent signs
  // pass through as text.
  const Case Cases[] = {
      {"default",
       {1, 1, kPsuName, "CN17977D0AD001", 31251, "00.1D.7D"},
       PsuDocument(kPsuName, "CN17977D0AD001", "31251", "00.1D.7D")},
      {"blanks trimmed at both ends",
       {1, 1, "  PSU 750W  ", "S1", 7, "A01"},
       PsuDocument("PSU 750W", "S1", "7", "A01")},
      {"component id 0 gives an empty element",
       {1, 1, "PSU", "S1", 0, "A01"},
       PsuDocument("PSU", "S1", "", "A01")},
      {"six digits are written in full",
       {1, 1, "PSU", "S1", 123456, "A01"},
       PsuDocument("PSU", "S1", "123456", "A01")},
      {"the largest id",
       {1, 1, "PSU", "S1", 0xFFFFFFFF, "A01"},
       PsuDocument("PSU", "S1", "4294967295", "A01")},
      {"29 characters of a 30-character name",
       {1, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "S1", 1, "1"},
       PsuDocument("ABCDEFGHIJKLMNOPQRSTUVWXYZ012", "S1", "1", "1")},
      {"empty serial and firmware", {1, 1, "PSU", "", 1, ""}, PsuDocument("PSU", "", "1", "")},
      {"values escaped",
       {1, 1, "A&B <PSU>", "S\"<1>", 1, "1&\"2\""},
       PsuDocument("A&amp;B &lt;PSU&gt;", "S&quot;&lt;1&gt;", "1", "1&amp;&quot;2&quot;")},
      {"format characters are text",
       {1, 1, "%s%n%x", "%a%r", 1, "%s"},
       PsuDocument("%s%n%x", "%a%r", "1", "%s")},
  };
  // A fresh driver per case, unloaded at the end, so LoadPsu finds exactly one instance each time.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    EFI_HANDLE Handle = LoadPsu(C.Spec);
    ASSERT_NE(Handle, nullptr);
    EXPECT_EQ(Document(Handle), C.Expected);
    ASSERT_EQ(Unload(), EFI_SUCCESS);
  }
}

TEST_F(ComponentTest, GetInstanceArguments) {
  EFI_HANDLE Handle = LoadPsu({1, 1, "PSU", "S", 1, "1"});
  ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
  struct Case {
    const char* What;
    bool NullThis, NullParam, NullResult;
    UINT32 Revision, Instance;
    EFI_STATUS Expected;
  };
  // Only revision 1 and instance 0 are served. Every refusal leaves Result's Kind and Size at 0xEE
  // and Param's third field at 0x55, so nothing is written before the check fails.
  const Case Cases[] = {
      {"NULL This", true, false, false, 1, 0, EFI_INVALID_PARAMETER},
      {"NULL Param", false, true, false, 1, 0, EFI_INVALID_PARAMETER},
      {"NULL Result", false, false, true, 1, 0, EFI_INVALID_PARAMETER},
      {"revision 0", false, false, false, 0, 0, EFI_INVALID_PARAMETER},
      {"revision 2", false, false, false, 2, 0, EFI_INVALID_PARAMETER},
      {"instance 1", false, false, false, 1, 1, EFI_NOT_FOUND},
      {"instance 2", false, false, false, 1, 2, EFI_NOT_FOUND},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    ZYN_INSTANCE_PARAM Param = {C.Revision, C.Instance, 0x55};
    ZYN_DATA_BLOCK Result = {0xEE, 0xEE, nullptr};
    EXPECT_EQ(Zyn->GetInstance(C.NullThis ? nullptr : Zyn, C.NullParam ? nullptr : &Param,
                               C.NullResult ? nullptr : &Result),
              C.Expected);
    EXPECT_EQ(Result.Kind, 0xEEu);
    EXPECT_EQ(Result.Size, 0xEEu);
    EXPECT_EQ(Param.NextInstance, 0x55u) << "never written";
  }
}

// Without the XML service, or out of memory, no document: {1, 0, NULL} and
// EFI_DEVICE_ERROR, nothing left allocated.
TEST_F(ComponentTest, GetInstanceWithoutDocument) {
  // No StartXml here, so there is no XML service. Result is prefilled with Size 7 and Data 1 to
  // show that the failed call resets it to {1, 0, NULL}.
  StartChassis(sim::ChassisSpec::Default(1, 1));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  for (EFI_HANDLE Handle : Instances()) {
    ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
    ZYN_INSTANCE_PARAM Param = {1, 0, 0};
    ZYN_DATA_BLOCK Result = {0, 7, reinterpret_cast<VOID*>(1)};
    EXPECT_EQ(Zyn->GetInstance(Zyn, &Param, &Result), EFI_DEVICE_ERROR);
    EXPECT_EQ(Result.Kind, 1u);
    EXPECT_EQ(Result.Size, 0u);
    EXPECT_EQ(Result.Data, nullptr);
  }
}

// For N = 1, 2, … the Nth allocation fails. Every failing read returns EFI_DEVICE_ERROR with an
// empty Result and the same live count. The loop ends at the first N past the read's last
// allocation, where the whole document comes back; N > 1 shows at least one allocation.
TEST_F(ComponentTest, GetInstanceAllocationSweep) {
  StartChassis(sim::ChassisSpec::Default(1, 1));
  StartXml();
  ASSERT_EQ(Load(), EFI_SUCCESS);
  for (EFI_HANDLE Handle : Instances()) {
    ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
    const std::string Whole = Document(Handle);
    ASSERT_EQ(Whole.rfind(kRoot, 0), 0u) << Whole;
    // Counted after Document has freed its result, so the baseline holds only the driver's lasting
    // allocations.
    const UINTN Live = Sim.Pool().LiveCount();
    for (UINT64 N = 1;; ++N) {
      SCOPED_TRACE(testing::Message() << "allocation " << N);
      Sim.Pool().FailAt(N);
      ZYN_INSTANCE_PARAM Param = {1, 0, 0};
      ZYN_DATA_BLOCK Result = {0, 0, nullptr};
      EFI_STATUS Status = Zyn->GetInstance(Zyn, &Param, &Result);
      // The injected failure is cleared right after the call, so the test's own checks and
      // FreePool run without it.
      Sim.Pool().FailAt(0);
      if (Status == EFI_SUCCESS) {
        // The first read that succeeds returns the whole document, never
        // one with a part left out.
        EXPECT_GT(N, 1u);
        EXPECT_EQ(std::string(static_cast<const char*>(Result.Data)), Whole);
        EXPECT_EQ(Result.Size, Whole.size() + 1);
        FreePool(Result.Data);
        break;
      }
      ASSERT_EQ(Status, EFI_DEVICE_ERROR);
      EXPECT_EQ(Result.Data, nullptr);
      EXPECT_EQ(Result.Size, 0u);
      ASSERT_EQ(Sim.Pool().LiveCount(), Live);
    }
    EXPECT_EQ(Sim.Pool().LiveCount(), Live);
  }
}

// Well-formed calls return EFI_UNSUPPORTED, with or without New. Null This, Param or Stored, or
// revision 2, give EFI_INVALID_PARAMETER, and instance 1 gives EFI_NOT_FOUND. New stays empty
// throughout.
TEST_F(ComponentTest, SetInstanceAppliesNothing) {
  StartChassis(sim::ChassisSpec::Default(1, 1));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  for (EFI_HANDLE Handle : Instances()) {
    ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
    ZYN_DATA_BLOCK Stored = {1, 0, nullptr};
    ZYN_DATA_BLOCK New = {1, 0, nullptr};
    ZYN_INSTANCE_PARAM Param = {1, 0, 0};
    EXPECT_EQ(Zyn->SetInstance(Zyn, &Param, &Stored, &New), EFI_UNSUPPORTED);
    EXPECT_EQ(Zyn->SetInstance(Zyn, &Param, &Stored, nullptr), EFI_UNSUPPORTED);
    EXPECT_EQ(Zyn->SetInstance(nullptr, &Param, &Stored, &New), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Zyn->SetInstance(Zyn, nullptr, &Stored, &New), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Zyn->SetInstance(Zyn, &Param, nullptr, &New), EFI_INVALID_PARAMETER);
    Param.Revision = 2;
    EXPECT_EQ(Zyn->SetInstance(Zyn, &Param, &Stored, &New), EFI_INVALID_PARAMETER);
    Param = {1, 1, 0};
    EXPECT_EQ(Zyn->SetInstance(Zyn, &Param, &Stored, &New), EFI_NOT_FOUND);
    EXPECT_EQ(New.Size, 0u);
    EXPECT_EQ(New.Data, nullptr);
  }
}

// A fan has nothing to compare: success leaves ExtStatus at 0x1234, while any null pointer among
// This, Param, Stored and ExtStatus is refused.
TEST_F(ComponentTest, FanVerifyComparesNothing) {
  StartChassis(sim::ChassisSpec::Default(1, 0));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ZYN_COMPONENT_PROTOCOL* Zyn = Component(Instances().at(0));
  ZYN_INSTANCE_PARAM Param = {1, 0, 0};
  ZYN_DATA_BLOCK Stored = {1, 0, nullptr};
  UINT32 Ext = 0x1234;
  EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, &Stored, nullptr, &Ext), EFI_SUCCESS);
  EXPECT_EQ(Ext, 0x1234u) << "untouched";
  EXPECT_EQ(Zyn->VerifyInstance(nullptr, &Param, &Stored, nullptr, &Ext), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->VerifyInstance(Zyn, nullptr, &Stored, nullptr, &Ext), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, nullptr, nullptr, &Ext), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, &Stored, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// The stored pair, the run-mode text and the document of a verify call;
// every text lives in this object, so the driver's never freeing them is
// seen too.
struct VerifyInput {
  std::string Document;
  std::string RunMode = "<RunMode><Mode>Normal</Mode></RunMode>";
  ZYN_DATA_PAIR Pair{};
  ZYN_DATA_BLOCK Stored{};

  // Rebuilds the pair from the current strings on each call, so change Document or RunMode before
  // calling, not after, or the pointers go stale. A false flag nulls only that text's pointer and
  // keeps its size.
  ZYN_DATA_BLOCK* Block(bool WithDocument = true, bool WithRunMode = true) {
    Pair.First = {1, UINT32(Document.size() + 1),
                  WithDocument ? const_cast<char*>(Document.c_str()) : nullptr};
    Pair.Second = {1, UINT32(RunMode.size() + 1),
                   WithRunMode ? const_cast<char*>(RunMode.c_str()) : nullptr};
    Stored = {1, sizeof(ZYN_DATA_PAIR), &Pair};
    return &Stored;
  }
};

// The live power supply: name kPsuName, serial CN17977D0AD001, firmware as
// each case gives.
TEST_F(ComponentTest, PsuVerifyFlags) {
  struct Case {
    const char* What;
    std::string Firmware;  // live
    std::string Stored;    // document
    UINT32 Flags;
  };
  // Component id fixed at the live supply's 31251.
  auto Doc = [](const std::string& Name, const std::string& Wwn, const std::string& Firmware) {
    return PsuDocument(Name, Wwn, "31251", Firmware);
  };
  const std::string Serial = "CN17977D0AD001";
  // Stored name and serial match when they are a prefix of the live ones. Firmware compares field
  // by field by value: "00.10.0" is above "00.9.0", "1.02" equals "1.2", and an extra field is
  // higher. Another name with older stored firmware expects only ZYN_PART_REPLACEMENT, while
  // another serial with older firmware expects both flags. Empty elements match; a lower-case
  // package attribute skips the firmware check. The last case shows elements taken by position,
  // whatever their tags.
  const Case Cases[] = {
      {"its own document", "00.1D.7D", Doc(kPsuName, Serial, "00.1D.7D"), 0},
      {"a stored name that is a prefix of the live one", "00.1D.7D",
       Doc("PWR SPLY", Serial, "00.1D.7D"), 0},
      {"another name: only part replacement", "00.1D.7D", Doc("PWR SPLY,1100W", Serial, "00.1D.7C"),
       ZYN_PART_REPLACEMENT},
      {"a stored name longer than the live one", "00.1D.7D",
       Doc(std::string(kPsuName) + "X", Serial, "00.1D.7D"), ZYN_PART_REPLACEMENT},
      {"another serial", "00.1D.7D", Doc(kPsuName, "CN17977D0AD009", "00.1D.7D"),
       ZYN_PART_REPLACEMENT},
      {"a stored serial that is a prefix", "00.1D.7D", Doc(kPsuName, "CN179", "00.1D.7D"), 0},
      {"the live firmware is higher (A00 stored, A01 live)", "A01", Doc(kPsuName, Serial, "A00"),
       ZYN_PLUGGED_FIRMWARE_HIGHER},
      {"the live firmware is lower", "00.1D.7D", Doc(kPsuName, Serial, "00.1D.7E"),
       ZYN_PLUGGED_FIRMWARE_LOWER},
      {"another serial and higher firmware", "A01", Doc(kPsuName, "X", "A00"),
       ZYN_PART_REPLACEMENT | ZYN_PLUGGED_FIRMWARE_HIGHER},
      {"numbers compare by value", "00.10.0", Doc(kPsuName, Serial, "00.9.0"),
       ZYN_PLUGGED_FIRMWARE_HIGHER},
      {"leading zeros do not count", "1.02", Doc(kPsuName, Serial, "1.2"), 0},
      {"one field more is higher", "1.2.0", Doc(kPsuName, Serial, "1.2"),
       ZYN_PLUGGED_FIRMWARE_HIGHER},
      {"empty elements match anything", "00.1D.7D",
       std::string(kRoot) + "Inventory.xsd\"><Inventory><MarketingName/><WWN/><Identifier/>"
                            "<Firmware Package=\"00.1D.7D\"/></Inventory></zynComponent>",
       0},
      {"an attribute not named Package: no firmware check", "A01",
       std::string(kRoot) + "Inventory.xsd\"><Inventory><MarketingName/><WWN>X</WWN><Identifier/>"
                            "<Firmware package=\"A00\"/></Inventory></zynComponent>",
       ZYN_PART_REPLACEMENT},
      {"elements found by position, not by name", "A01",
       "<?xml version=\"1.0\"?><a><b><c>PWR</c><d>CN</d><e/><f Version=\"A00\" "
       "Package=\"B\"/></b></a>",
       0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    EFI_HANDLE Handle = LoadPsu({1, 1, kPsuName, "CN17977D0AD001", 31251, C.Firmware});
    ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
    VerifyInput In;
    In.Document = C.Stored;
    ZYN_INSTANCE_PARAM Param = {1, 0, 0};
    // The high bits preset show the call writes the whole value, not just sets flags.
    UINT32 Ext = 0xFFFF0000;
    EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, In.Block(), nullptr, &Ext), EFI_SUCCESS);
    EXPECT_EQ(Ext, C.Flags);
    // The driver leaves the caller's document pointer in place.
    EXPECT_EQ(In.Pair.First.Data, In.Document.c_str()) << "the stored document stays the caller's";
    ASSERT_EQ(Unload(), EFI_SUCCESS);
  }
}

// A supply verified against the document it wrote itself finds no change,
// whatever blanks pad its FRU name (the document carries the name trimmed).
TEST_F(ComponentTest, PsuAgreesWithItsOwnDocument) {
  // Blank padding on either side is trimmed in the document, so verifying against it must still
  // find no difference.
  const char* const Names[] = {kPsuName, "  PSU 750W", "PSU 750W   ", "  PSU 750W  "};
  for (const char* Name : Names) {
    SCOPED_TRACE(Name);
    EFI_HANDLE Handle = LoadPsu({1, 1, Name, "CN17977D0AD001", 31251, "00.1D.7D"});
    ASSERT_NE(Handle, nullptr);
    VerifyInput In;
    // The supply's own GetInstance output becomes the stored document.
    In.Document = Document(Handle);
    ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
    ZYN_INSTANCE_PARAM Param = {1, 0, 0};
    UINT32 Ext = 0xFFFF0000;
    EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, In.Block(), nullptr, &Ext), EFI_SUCCESS);
    EXPECT_EQ(Ext, 0u);
    ASSERT_EQ(Unload(), EFI_SUCCESS);
  }
}

// True when Text is UTF-8 whose characters XML 1.0 allows (no control
// characters but TAB, LF and CR).
bool IsXmlUtf8(const std::string& Text) {
  for (size_t I = 0; I < Text.size();) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    // The sequence length comes from the lead byte: below 0x80 it is 1, 110xxxxx is 2, 1110xxxx is
    // 3, otherwise 4. For example, "\xC3\xA9" has C3 & E0 = C0, so 2 bytes.
    size_t Length = C < 0x80 ? 1 : (C & 0xE0) == 0xC0 ? 2 : (C & 0xF0) == 0xE0 ? 3 : 4;
    if (C < 0x20 && C != '\t' && C != '\n' && C != '\r') return false;
    // Bytes 0x80–0xC1 cannot lead a sequence, nor can bytes above 0xF4, and a sequence may not run
    // past the end.
    if ((C >= 0x80 && C < 0xC2) || C > 0xF4 || I + Length > Text.size()) return false;
    for (size_t K = 1; K < Length; ++K) {
      // Each following byte must have the form 10xxxxxx.
      if ((static_cast<unsigned char>(Text[I + K]) & 0xC0) != 0x80) return false;
    }
    I += Length;
  }
  return true;
}

// Names, serials and firmware texts come from the controller as bytes: a
// byte at 0x80 or above goes into the document as its two-byte UTF-8
// sequence (Latin-1 widened), a control byte below 0x20 as '?', and plain
// texts stay byte for byte the same. The supply agrees with its own
// document, and with one written before, which held the raw bytes.
TEST_F(ComponentTest, DocumentsAreUtf8AndTheSupplyAgreesWithThem) {
  struct Case {
    const char* What;
    std::string Name, Serial, Firmware;           // the controller's bytes
    std::string DocName, DocSerial, DocFirmware;  // as the document writes them
  };
  // Worked examples: 0xC9 becomes C3 89, 0x80 becomes C2 80, and 0xFF becomes C3 BF. TAB also
  // turns into '?' here. Thirty 0xE9 bytes are cut to 29 characters, giving 58 bytes in the
  // document.
  const Case Cases[] = {
      {"plain texts unchanged", kPsuName, "CN17977D0AD001", "00.1D.7D", kPsuName, "CN17977D0AD001",
       "00.1D.7D"},
      {"Latin-1 letters", "PSU \xC9t\xE9", "S1", "A01", "PSU \xC3\x89t\xC3\xA9", "S1", "A01"},
      {"the ends of the high range", "P\x80\xFF", "S1", "A01", "P\xC2\x80\xC3\xBF", "S1", "A01"},
      {"control bytes become '?'", "P\x01S\x1FU\tX", "S1", "A01", "P?S?U?X", "S1", "A01"},
      {"a high byte in the serial", "PSU",
       "CN\xB5"
       "1",
       "A01", "PSU",
       "CN\xC2\xB5"
       "1",
       "A01"},
      {"a high byte in the firmware", "PSU", "S1", "A0\xB9", "PSU", "S1", "A0\xC2\xB9"},
      {"29 high characters: twice the bytes", std::string(30, '\xE9'), "S1", "1",
       [] {
         std::string Out;
         for (int I = 0; I < 29; ++I) Out += "\xC3\xA9";
         return Out;
       }(),
       "S1", "1"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Component id 7, matched by the "7" in each expected document.
    EFI_HANDLE Handle = LoadPsu({1, 1, C.Name, C.Serial, 7, C.Firmware});
    ASSERT_NE(Handle, nullptr);
    const std::string Own = Document(Handle);
    EXPECT_EQ(Own, PsuDocument(C.DocName, C.DocSerial, "7", C.DocFirmware));
    EXPECT_TRUE(IsXmlUtf8(Own));
    // Its own document, and one that carries the controller's raw bytes.
    std::string RawName = C.Name.substr(0, kDocumentNameLength);
    // The second document carries the raw name, cut to kDocumentNameLength, and the raw serial.
    // Ext 0 for both shows verify accepts the widened and the raw form alike.
    for (const std::string& Stored : {Own, PsuDocument(RawName, C.Serial, "7", C.DocFirmware)}) {
      VerifyInput In;
      In.Document = Stored;
      ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
      ZYN_INSTANCE_PARAM Param = {1, 0, 0};
      UINT32 Ext = 0xFFFF0000;
      EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, In.Block(), nullptr, &Ext), EFI_SUCCESS);
      EXPECT_EQ(Ext, 0u);
    }
    ASSERT_EQ(Unload(), EFI_SUCCESS);
  }
}

// A fan's name from its sensor's ID string takes the same form.
TEST_F(ComponentTest, FanNamesAreUtf8) {
  sim::ChassisSpec Chassis;
  // 0xE9 is widened to C3 A9 and 0x02 becomes '?'. Locations 3 and 4 come from the last word of
  // each name.
  for (const char* Id : {"FAN\xE9 3 RPM", "F\x02N 4 RPM"}) {
    sim::FanSpec F;
    F.IdString = Id;
    F.Sensor = UINT8(0x30 + Chassis.Fans.size());
    Chassis.Fans.push_back(F);
  }
  StartChassis(Chassis);
  StartXml();
  ASSERT_EQ(Load(), EFI_SUCCESS);
  auto Handles = Instances();
  ASSERT_EQ(Handles.size(), 2u);
  EXPECT_EQ(Document(Handles[0]), FanDocument("FAN\xC3\xA9 3", "3"));
  EXPECT_EQ(Document(Handles[1]), FanDocument("F?N 4", "4"));
}

// What a power supply's verify refuses, with *ExtStatus 0 afterwards when
// the pointers were good.
TEST_F(ComponentTest, PsuVerifyRefusals) {
  EFI_HANDLE Handle = LoadPsu({1, 1, kPsuName, "CN17977D0AD001", 31251, "00.1D.7D"});
  ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
  const std::string Good = PsuDocument(kPsuName, "CN17977D0AD001", "31251", "00.1D.7D");
  struct Case {
    const char* What;
    std::function<void(VerifyInput&, ZYN_DATA_BLOCK*& Stored, ZYN_DATA_BLOCK*& New)> Change;
    EFI_STATUS Expected;
  };
  // Static so the captureless lambdas can point New at them. Only a New with a nonzero Size counts
  // as a pending document; Data without a Size is not refused.
  static ZYN_DATA_BLOCK NewWithText = {1, 10, const_cast<char*>("<x/>")};
  static ZYN_DATA_BLOCK NewDataOnly = {1, 0, const_cast<char*>("<x/>")};
  static ZYN_DATA_BLOCK NewEmpty = {1, 0, nullptr};
  // The run mode must read <Mode>Normal</Mode> exactly: Restore, a leading blank, or no text give
  // EFI_UNSUPPORTED. A stored block that is not a readable pair, a missing or unparsable document,
  // and a missing Inventory or Firmware Package all give EFI_INVALID_PARAMETER.
  const Case Cases[] = {
      {"a restore", [](VerifyInput& In, auto&, auto&) { In.RunMode = "<Mode>Restore</Mode>"; },
       EFI_UNSUPPORTED},
      {"a blank before Normal",
       [](VerifyInput& In, auto&, auto&) { In.RunMode = "<Mode> Normal</Mode>"; }, EFI_UNSUPPORTED},
      {"no run mode", [](VerifyInput& In, auto& S, auto&) { S = In.Block(true, false); },
       EFI_UNSUPPORTED},
      {"stored without a pair",
       [](VerifyInput& In, auto&, auto&) {
         // Block() runs first so the pair is filled; the later change to Size or Data is what the
         // loop keeps.
         In.Block();
         In.Stored.Size = 16;
       },
       EFI_INVALID_PARAMETER},
      {"stored pair pointer NULL",
       [](VerifyInput& In, auto&, auto&) {
         In.Block();
         In.Stored.Data = nullptr;
       },
       EFI_INVALID_PARAMETER},
      {"a pending document", [](VerifyInput&, auto&, auto& N) { N = &NewWithText; },
       EFI_INVALID_PARAMETER},
      {"New with data but no size is not refused",
       [](VerifyInput&, auto&, auto& N) { N = &NewDataOnly; }, EFI_SUCCESS},
      {"an empty New", [](VerifyInput&, auto&, auto& N) { N = &NewEmpty; }, EFI_SUCCESS},
      {"no stored document", [](VerifyInput& In, auto& S, auto&) { S = In.Block(false, true); },
       EFI_INVALID_PARAMETER},
      {"not XML", [](VerifyInput& In, auto&, auto&) { In.Document = "PWR SPLY"; },
       EFI_INVALID_PARAMETER},
      {"no Firmware element",
       [](VerifyInput& In, auto&, auto&) {
         In.Document =
             std::string(kRoot) +
             "x\"><Inventory><MarketingName/><WWN/><Identifier/></Inventory></zynComponent>";
       },
       EFI_INVALID_PARAMETER},
      {"Firmware without attribute",
       [](VerifyInput& In, auto&, auto&) {
         In.Document = std::string(kRoot) +
                       "x\"><Inventory><MarketingName/><WWN/><Identifier/><Firmware/></Inventory>"
                       "</zynComponent>";
       },
       EFI_INVALID_PARAMETER},
      {"no Inventory",
       [](VerifyInput& In, auto&, auto&) {
         In.Document = "<?xml version=\"1.0\"?><zynComponent/>";
       },
       EFI_INVALID_PARAMETER},  // An 8-bit document that starts like UTF-16 with a byte-order mark:
                                // the
      // XML service would read it on past its one terminating zero byte
      // (with either length parity, one of them puts that byte where the
      // UTF-16 scan does not look).
      {"a little-endian byte-order mark",
       [&](VerifyInput& In, auto&, auto&) { In.Document = "\xFF\xFE" + Good; },
       EFI_INVALID_PARAMETER},
      {"a little-endian byte-order mark, one byte more",
       [&](VerifyInput& In, auto&, auto&) { In.Document = "\xFF\xFE" + Good + " "; },
       EFI_INVALID_PARAMETER},
      {"a big-endian byte-order mark",
       [&](VerifyInput& In, auto&, auto&) { In.Document = "\xFE\xFF" + Good; },
       EFI_INVALID_PARAMETER},
      {"a big-endian byte-order mark, one byte more",
       [&](VerifyInput& In, auto&, auto&) { In.Document = "\xFE\xFF" + Good + " "; },
       EFI_INVALID_PARAMETER},
  };
  // Change may redirect Stored or New, or alter In. Stored is rebuilt through Block() only when
  // Change left In.Stored untouched (null Data, zero Size), so cases that corrupted it after
  // Block() keep that.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    VerifyInput In;
    In.Document = Good;
    ZYN_DATA_BLOCK* Stored = nullptr;
    ZYN_DATA_BLOCK* New = nullptr;
    C.Change(In, Stored, New);
    if (Stored == nullptr) {
      Stored = &In.Stored;
      if (In.Stored.Data == nullptr && In.Stored.Size == 0) Stored = In.Block();
    }
    ZYN_INSTANCE_PARAM Param = {1, 0, 0};
    UINT32 Ext = 0x1234;
    EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, Stored, New, &Ext), C.Expected);
    // Every refusal made with good pointers clears ExtStatus from 0x1234 to 0.
    EXPECT_EQ(Ext, 0u);
  }
  UINT32 Ext = 0x1234;
  VerifyInput In;
  In.Document = Good;
  ZYN_INSTANCE_PARAM Param = {1, 0, 0};
  EXPECT_EQ(Zyn->VerifyInstance(nullptr, &Param, In.Block(), nullptr, &Ext), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->VerifyInstance(Zyn, nullptr, In.Block(), nullptr, &Ext), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, nullptr, nullptr, &Ext), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, In.Block(), nullptr, nullptr), EFI_INVALID_PARAMETER);
  // With a null This, Param, Stored or ExtStatus the call refuses before writing anything.
  EXPECT_EQ(Ext, 0x1234u) << "refused pointers: nothing written";
}

// A stored document or run-mode text that does not end within its block is
// refused as a missing one is, and nothing past the block is read.
TEST_F(ComponentTest, PsuVerifyRefusesTextsThatDoNotEndInTheirBlock) {
  EFI_HANDLE Handle = LoadPsu({1, 1, kPsuName, "CN17977D0AD001", 31251, "00.1D.7D"});
  ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
  const std::string Good = PsuDocument(kPsuName, "CN17977D0AD001", "31251", "00.1D.7D");
  const std::string RunMode = "<RunMode><Mode>Normal</Mode></RunMode>";
  // std::string(1, '\0') because building from the literal "\0" would give an empty string.
  // Appending it makes a block end in its terminator.
  const std::string Nul(1, '\0');
  // VerifyInstance over one stored pair whose blocks hold exactly the texts.
  auto Verify = [&](const std::string& DocumentText, const std::string& RunModeText, UINT32* Ext) {
    zyn_test::ExactBlock Document(DocumentText);
    zyn_test::ExactBlock RunModeBlock(RunModeText);
    ZYN_DATA_PAIR Pair{Document.Block, RunModeBlock.Block};
    ZYN_DATA_BLOCK Stored{1, sizeof(ZYN_DATA_PAIR), &Pair};
    ZYN_INSTANCE_PARAM Param = {1, 0, 0};
    *Ext = 0x1234;
    return Zyn->VerifyInstance(Zyn, &Param, &Stored, nullptr, Ext);
  };
  UINT32 Ext = 0;
  for (const auto& Text : zyn_test::UnendedTexts(Good)) {
    SCOPED_TRACE(Text.What);
    // The run mode is ended so that only the document's missing end is under test.
    EXPECT_EQ(Verify(Text.Content, RunMode + Nul, &Ext), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Ext, 0u);
  }
  for (const auto& Text : zyn_test::UnendedTexts(RunMode)) {
    SCOPED_TRACE(std::string("run mode: ") + Text.What);
    // An unended run mode is treated like a missing one: EFI_UNSUPPORTED.
    EXPECT_EQ(Verify(Good + Nul, Text.Content, &Ext), EFI_UNSUPPORTED);
  }
  // The same blocks with their texts ended are read.
  EXPECT_EQ(Verify(Good + Nul, RunMode + Nul, &Ext), EFI_SUCCESS);
  EXPECT_EQ(Ext, 0u);
}

// The stored document is parsed (entities decoded) before it is compared.
TEST_F(ComponentTest, PsuVerifyReadsEscapedValues) {
  // The document escapes &, < and ", and verify must decode these back to the live values to
  // report no change.
  EFI_HANDLE Handle = LoadPsu({1, 1, "A&B <PSU>", "S\"1", 7, "1&2"});
  ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
  VerifyInput In;
  In.Document = Document(Handle);
  ZYN_INSTANCE_PARAM Param = {1, 0, 0};
  UINT32 Ext = 0x1234;
  EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, In.Block(), nullptr, &Ext), EFI_SUCCESS);
  EXPECT_EQ(Ext, 0u);
}

TEST_F(ComponentTest, PsuVerifyWithoutXmlService) {
  // One supply and no StartXml: verify has no parser, returns EFI_NOT_READY, and still clears
  // ExtStatus.
  StartChassis(sim::ChassisSpec::Default(0, 1));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ZYN_COMPONENT_PROTOCOL* Zyn = Component(Instances().at(0));
  VerifyInput In;
  In.Document = PsuDocument(kPsuName, "CN17977D0AD001", "31251", "00.1D.7D");
  ZYN_INSTANCE_PARAM Param = {1, 0, 0};
  UINT32 Ext = 0x1234;
  EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, In.Block(), nullptr, &Ext), EFI_NOT_READY);
  EXPECT_EQ(Ext, 0u);
}

TEST_F(ComponentTest, PsuVerifyAllocationSweep) {
  EFI_HANDLE Handle = LoadPsu({1, 1, kPsuName, "CN17977D0AD001", 31251, "A01"});
  ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
  VerifyInput In;
  // Serial "X" and stored firmware A00 against live A01, so a complete verify sets both flags.
  In.Document = PsuDocument(kPsuName, "X", "1", "A00");
  const UINTN Live = Sim.Pool().LiveCount();
  // As in the GetInstance sweep, N fails one allocation at a time until the call makes none that
  // fail. The live count is checked before the status, so a successful call is held to it too.
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE(testing::Message() << "allocation " << N);
    Sim.Pool().FailAt(N);
    ZYN_INSTANCE_PARAM Param = {1, 0, 0};
    UINT32 Ext = 0x1234;
    EFI_STATUS Status = Zyn->VerifyInstance(Zyn, &Param, In.Block(), nullptr, &Ext);
    Sim.Pool().FailAt(0);
    ASSERT_EQ(Sim.Pool().LiveCount(), Live);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Ext, ZYN_PART_REPLACEMENT | ZYN_PLUGGED_FIRMWARE_HIGHER);
      break;
    }
    // The parser's out-of-memory is a document it cannot read.
    ASSERT_EQ(Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Ext, 0u);
  }
}

}  // namespace
}  // namespace chassis_test
