// formbridge's XR-mode walks over HII data (package lists, string packages,
// IFR opcodes), the vendor 0x8086 inventory strings, the Wake on LAN question
// and store, and the configuration strings, on packages built byte by byte,
// malformed ones included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/formbridge/xr.h"
#include "sim/device_paths.h"
#include "sim/devices/debug_service.h"
#include "sim/hii/package_builder.h"
#include "sim/testing/machine_test.h"
#include "sim/utf8.h"
#include "support/pool.h"

namespace {

using namespace formbridge;
namespace hii = sim::hii;

// Used only as the GUID of the package lists built in these tests.
constexpr EFI_GUID kListGuid = {
    0x5C1D2E3F, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};
// The device path protocol's GUID, whose configuration form is well known.
constexpr EFI_GUID kStoreGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Used only for the decoy store that no question names.
constexpr EFI_GUID kOtherGuid = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// The helpers turn the builders' byte vectors into the driver's views. Sim, from SimMachineTest,
// supplies the handle database and debug service used below.
class XrPackagesTest : public SimMachineTest {
 protected:
  // The Package only points into Bytes, so the vector must outlive every use of the view.
  static Package Whole(const hii::Bytes& Bytes) { return Package{Bytes.data(), Bytes.size()}; }
  static PackageList ListOf(const hii::Bytes& Bytes) {
    // PackageListOf reads the list's own length field and bounds it by the bytes given; the Long
    // case below relies on this.
    return PackageListOf(Bytes.data(), Bytes.size());
  }
  // The inventory the string package's texts give.
  static nic_inv_attributes Inventory(const hii::StringPackage& S) {
    // Kept in a local so the bytes stay alive while DisplayStringPackage walks the view.
    hii::Bytes Bytes = S.Build();
    // Zero-initialised, so any field no text sets reads back as 0 or an empty string, as the
    // expectations assume.
    nic_inv_attributes Inv{};
    DisplayStringPackage(Whole(Bytes), &Inv);
    return Inv;
  }
  static nic_inv_attributes FromText(const std::u16string& Text) {
    nic_inv_attributes Inv{};
    // Feeds one text straight to the parser, with its length in CHAR16 units, bypassing any
    // package.
    ParseForIntelNICInventory(Text.c_str(), Text.size(), &Inv);
    return Inv;
  }
};

// ---------------------------------------------------------------------------
// Package lists

TEST_F(XrPackagesTest, FormPackageSearchStaysInsideTheList) {
  hii::FormPackage F;
  // The smallest form package: one form, closed by EndAll.
  F.Form(1, 1).EndAll();
  hii::StringPackage S;
  S.Add(u"x");

  // The string package comes first, so the search has to step over it to reach the form package.
  hii::Bytes Good = hii::PackageList(kListGuid).Add(S.Build()).Add(F.Build()).Build();
  Package Found = FindFormPackage(ListOf(Good));
  ASSERT_NE(Found.Bytes, nullptr);
  EXPECT_EQ(PackageType(Found), EFI_HII_PACKAGE_FORMS);

  // Without a form package, the search yields a null view rather than an error.
  hii::Bytes NoForm = hii::PackageList(kListGuid).Add(S.Build()).Build();
  EXPECT_EQ(FindFormPackage(ListOf(NoForm)).Bytes, nullptr);

  // A package of length 0, or one running past the list, ends the walk
  // before the form package behind it.
  for (UINT32 Bad : {0u, 3u, 0xFFFFu}) {
    // The third argument overrides the length written in the package header, whatever the real
    // body size is.
    hii::Bytes Broken = hii::PackageList(kListGuid)
                            .Add(hii::Package(EFI_HII_PACKAGE_STRINGS, {1, 2, 3, 4}, Bad))
                            .Add(F.Build())
                            .Build();
    EXPECT_EQ(FindFormPackage(ListOf(Broken)).Bytes, nullptr) << Bad;
  }

  // A list length beyond the export is bounded by the export.
  hii::Bytes Long = hii::PackageList(kListGuid).Add(S.Build()).Build(0xFFFFFF);
  // A length field of 0xFFFFFF is clamped to the size of the built list.
  EXPECT_EQ(ListOf(Long).Length, Long.size());
  // Only a string package lies within the bytes, so nothing past the export is taken for a form
  // package.
  EXPECT_EQ(FindFormPackage(ListOf(Long)).Bytes, nullptr);
  // A list length of the header alone holds no packages.
  hii::Bytes Empty = hii::PackageList(kListGuid).Add(F.Build()).Build(20);
  EXPECT_EQ(FindFormPackage(ListOf(Empty)).Bytes, nullptr);
}

TEST_F(XrPackagesTest, StringPackageOfALanguage) {
  struct Case {
    std::vector<std::string> Tags;
    const char* Request;
    int Expected;  // index into Tags, -1: none
  };
  // "en" is taken for "en-US", and a ';'-separated tag whose first entry is the request matches.
  // Another region such as en-GB does not match. With two equal tags, the first one is returned.
  const Case Cases[] = {
      {{"fr-FR", "en-US"}, "en-US", 1},  {{"en"}, "en-US", 0}, {{"en-US;fr-FR"}, "en-US", 0},
      {{"en-GB"}, "en-US", -1},          {{""}, "en-US", 0},   {{"en-US", "en-US"}, "en-US", 0},
      {{"de-DE", "en-GB"}, "en-US", -1},
  };
  for (const Case& C : Cases) {
    hii::PackageList L(kListGuid);
    // Each package's bytes are kept so their sizes can give the expected offset of the match.
    std::vector<hii::Bytes> Built;
    for (const std::string& Tag : C.Tags) {
      hii::StringPackage S(Tag);
      S.Add(u"text");
      Built.push_back(S.Build());
      L.Add(Built.back());
    }
    hii::Bytes List = L.Build();
    // Preset to a non-null pointer, so a miss must be written back as nullptr rather than left
    // alone.
    Package Found{reinterpret_cast<const UINT8*>(1), 1};
    // The call succeeds even when no package matches; a miss shows only as a null Found.Bytes.
    ASSERT_EQ(FindStringPackage(ListOf(List), C.Request, &Found), EFI_SUCCESS);
    if (C.Expected < 0) {
      EXPECT_EQ(Found.Bytes, nullptr) << C.Tags[0];
      continue;
    }
    // The packages follow each other from the list header on.
    size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
    // For example, with tags {"fr-FR", "en-US"} the match is at 20 plus the size of the fr-FR
    // package.
    for (int I = 0; I < C.Expected; ++I) Offset += Built[I].size();
    EXPECT_EQ(Found.Bytes, List.data() + Offset) << C.Tags[0];
  }
}

TEST_F(XrPackagesTest, StringPackageWithABadHeaderSizeIsPassedOver) {
  // Each of these header sizes is rejected, so the first package is skipped and the search goes on
  // to the second one of the same language. The MAC read back shows which package was found.
  for (UINT32 HdrSize : {0u, 20u, 46u, 0x10000u}) {
    hii::StringPackage Bad("en-US");
    Bad.Add(u"MAC: bad");
    Bad.SetHdrSize(HdrSize);
    hii::StringPackage Good("en-US");
    Good.Add(u"MAC: good");
    hii::Bytes List = hii::PackageList(kListGuid).Add(Bad.Build()).Add(Good.Build()).Build();
    Package Found{nullptr, 0};
    ASSERT_EQ(FindStringPackage(ListOf(List), "en-US", &Found), EFI_SUCCESS);
    ASSERT_NE(Found.Bytes, nullptr);
    nic_inv_attributes Inv{};
    DisplayStringPackage(Found, &Inv);
    EXPECT_EQ(std::u16string(Inv.MAC), u"good") << HdrSize;
  }
}

// ---------------------------------------------------------------------------
// IFR opcodes

TEST_F(XrPackagesTest, ExpressionOpcodes) {
  // The true and false values sit next to each other (0x11/0x12, 0x17/0x18, 0x29/0x2A, 0x59/0x5A,
  // 0x5D/0x5E/0x5F), pinning where the accepted values start and stop.
  for (UINT8 Op : {0x12, 0x17, 0x2A, 0x40, 0x59, 0x5E})
    EXPECT_TRUE(IsIfrExpressionOpcode(Op)) << +Op;
  for (UINT8 Op : {0x01, 0x05, 0x11, 0x18, 0x29, 0x5A, 0x5D, 0x5F}) {
    EXPECT_FALSE(IsIfrExpressionOpcode(Op)) << +Op;
  }
}

TEST_F(XrPackagesTest, OpcodeWalkEndsAtABadLength) {
  // The callback returns true to keep the walk going, so N counts every opcode the walk accepts.
  auto Count = [](const hii::FormPackage& F) {
    hii::Bytes Bytes = F.Build();
    size_t N = 0;
    ForEachOpcode(Whole(Bytes), [&](const IfrOpcode&) {
      ++N;
      return true;
    });
    return N;
  };
  hii::FormPackage Good;
  Good.Form(1, 1).Text(1, 2, 3).EndAll();
  // Form, text and the end that closes the form give three opcodes.
  EXPECT_EQ(Count(Good), 3u);
  // 0 and 1 are shorter than the two-byte IFR opcode header, and 100 runs past the package. In
  // each case only the form opcode before the text is counted, and the end after it is never
  // reached.
  for (UINT8 Length : {0, 1, 100}) {
    hii::FormPackage Bad;
    // The last argument overrides the opcode's length byte, whatever the body size is.
    Bad.Form(1, 1).Op(EFI_IFR_TEXT_OP, {1, 0, 2, 0, 3, 0}, false, Length).EndAll();
    EXPECT_EQ(Count(Bad), 1u) << +Length;
  }
  hii::FormPackage Cut;
  // Cutting the package three bytes into the text opcode leaves only the form counted.
  Cut.Form(1, 1).Text(1, 2, 3).Truncate(3);
  EXPECT_EQ(Count(Cut), 1u);
}

// ---------------------------------------------------------------------------
// String blocks and the vendor 0x8086 inventory

// Every block type is stepped over by its own size, so the text after all
// of them is still read.
TEST_F(XrPackagesTest, EveryBlockIsSteppedOverByItsSize) {
  hii::StringPackage S;
  S.Add(u"MAC: first");
  S.AddFont(1, u"Tessel NX-5720 Server Adapter");
  S.AddMany({u"a", u"PCI Bus 4 Device 0 Function 1"});
  S.AddManyFont(2, {u"b", u"c"});
  S.AddScsu("MAC: scsu is not UCS-2");
  S.AddScsuFont(1, "x");
  S.AddScsuMany({"y", "z"});
  S.AddScsuManyFont(1, {"y", "z"});
  // Duplicate, skip and the extended blocks carry no text, yet their sizes still have to be
  // stepped over correctly.
  S.Duplicate(1);
  S.Skip(3);
  S.Skip2(300);
  S.Ext1(0x01, {1, 2});
  S.Ext2(0x02, {1, 2, 3});
  S.Ext4(0x03, {4});
  S.Font(1, 12, 0, u"Tessel Mono");
  // This text is read only if every block before it was stepped over exactly; one wrong size would
  // land the walk in the middle of a block.
  S.Add(u"Default MAC Address: 00:1B:21:00:00:01");
  nic_inv_attributes Inv = Inventory(S);
  // The MAC comes from this last text, replacing the one from "MAC: first".
  EXPECT_EQ(std::u16string(Inv.MAC), u"00:1B:21:00:00:01");
  EXPECT_EQ(std::u16string(Inv.MarketingName), u"Tessel NX-5720 Server Adapter");
  EXPECT_EQ(Inv.PCIBus, 4u);
  EXPECT_EQ(Inv.PCIFunction, 1u);
}

// A block whose size cannot be known ends the walk: what follows is not read.
TEST_F(XrPackagesTest, WalkStopsWhereABlockCannotBeSteppedOver) {
  struct Case {
    const char* Name;
    // The lambdas below capture nothing, so each converts to this plain function pointer.
    void (*Break)(hii::StringPackage&);
  };
  const Case Cases[] = {
      {"unknown type",
       [](hii::StringPackage& S) {
         // A block type the walk does not know, so its size is unknown.
         S.Raw({0x50, 1, 2, 3});
       }},
      {"ext1 shorter than its header", [](hii::StringPackage& S) { S.Ext1(1, {}, 2); }},
      {"ext2 shorter than its header", [](hii::StringPackage& S) { S.Ext2(1, {}, 0); }},
      {"ext4 past the package", [](hii::StringPackage& S) { S.Ext4(1, {}, 0x7FFFFFFF); }},
      {"count past the package",
       [](hii::StringPackage& S) {
         // A count of 0xFFFF strings, which the package cannot hold.
         S.Raw({0x16, 0xFF, 0xFF});
       }},
  };
  for (const Case& C : Cases) {
    hii::StringPackage S;
    S.Add(u"MAC: before");
    C.Break(S);
    S.Add(u"MAC: after");
    // The inventory keeps what was read before the break; "after" is never reached.
    EXPECT_EQ(std::u16string(Inventory(S).MAC), u"before") << C.Name;
  }
  // A text without its NUL at the package's end is not read.
  hii::StringPackage S;
  S.Add(u"MAC: before");
  S.AddUnterminated(u"MAC: unterminated");
  // No end block is written either, so the unterminated text runs to the package's last byte.
  S.NoEnd();
  EXPECT_EQ(std::u16string(Inventory(S).MAC), u"before");
  // A string offset past the package, or inside its header, reads nothing.
  for (UINT32 Offset : {10u, 0x10000u}) {
    hii::StringPackage T;
    T.Add(u"MAC: x");
    T.SetStringInfoOffset(Offset);
    // The MAC stays empty because no text is read at all, and Inv starts zeroed.
    EXPECT_EQ(std::u16string(Inventory(T).MAC), u"") << Offset;
  }
}

TEST_F(XrPackagesTest, IntelInventoryStrings) {
  struct Case {
    std::u16string Text;
    std::u16string Mac;
    std::u16string Name;
    UINT64 Bus, Device, Function;
  };
  // Fields a text does not set stay 0 or empty. "PCI Bus 9 Device" gives bus 9 and device 0. A bus
  // number too large for UINT64 saturates at all ones instead of wrapping.
  const Case Cases[] = {
      {u"Default MAC Address: 00:1B:21:00:00:01", u"00:1B:21:00:00:01", u"", 0, 0, 0},
      {u"MAC: 00:1B:21:00:00:02", u"00:1B:21:00:00:02", u"", 0, 0, 0},
      {u"PCI Bus 4 Device 0 Function 1", u"", u"", 4, 0, 1},
      {u"PCI Bus 4", u"", u"", 4, 0, 0},
      {u"Tessel NX-5720 Mezzanine Card", u"", u"Tessel NX-5720 Mezzanine Card", 0, 0, 0},
      // Offsets past the text's end are clamped to it.
      {u"MAC:", u"", u"", 0, 0, 0},
      {u"Default MAC Address:", u"", u"", 0, 0, 0},
      {u"PCI Bus", u"", u"", 0, 0, 0},
      {u"PCI Bus 9 Device", u"", u"", 9, 0, 0},
      {u"PCI Bus 99999999999999999999999", u"", u"", ~UINT64(0), 0, 0},
  };
  for (const Case& C : Cases) {
    nic_inv_attributes Inv = FromText(C.Text);
    // The message narrows each CHAR16 unit to a char, which is enough for these ASCII texts.
    EXPECT_EQ(std::u16string(Inv.MAC), C.Mac) << std::string(C.Text.begin(), C.Text.end());
    EXPECT_EQ(std::u16string(Inv.MarketingName), C.Name);
    EXPECT_EQ(Inv.PCIBus, C.Bus);
    EXPECT_EQ(Inv.PCIDevice, C.Device);
    EXPECT_EQ(Inv.PCIFunction, C.Function);
  }
}

// The vendor 0x8086 readers trace the package's language, what each text
// gave (as read and as kept) and, when the service lets the most verbose
// level through, the inventory gathered.
TEST_F(XrPackagesTest, IntelInventoryTraces) {
  hii::StringPackage S("en-US;fr-FR");
  S.Add(u"Tessel NX-5720 Server Adapter");
  S.Add(u"Default MAC Address: 00:1B:21:00:00:01");
  S.Add(u"PCI Bus 4 Device 0 Function 1");
  const std::string Intel = "ParseForIntelNICInventory: ";
  const std::string Display = "DisplayStringPackage: ";
  // The header line carries the prefix twice because its text itself begins with
  // "DisplayStringPackage: ".
  const std::string Dump = Display + "DisplayStringPackage: NIC Inventory Attributes \n" + Display +
                           "<MarketingName>Tessel NX-5720 Server Adapter</MarketingName> \n" +
                           Display + "<WWN>00:1B:21:00:00:01</WWN> \n" + Display +
                           "<PCIBus>4</PCIBus> \n" + Display + "<PCIDevice>0</PCIDevice> \n" +
                           Display + "<PCIFunction>1</PCIFunction> \n" + Display +
                           "DisplayStringPackage: NIC Inventory Attributes \n";
  // For each string, the parser's entering, detail and exiting lines come before the reader's
  // "String n:" line, so each text is parsed before it is traced.
  const std::string Texts =
      Display + "Entering \n" + Display + "Language: en-US;fr-FR\n" +  //
      Intel + "Entering \n" + Intel + "Data MarketingName Tessel NX-5720 Server Adapter \n" +
      Intel + "nic_inv_attributes MarketingName Tessel NX-5720 Server Adapter \n" + Intel +
      "Exiting \n" + Display + "String 1: Tessel NX-5720 Server Adapter\n" +  //
      Intel + "Entering \n" + Intel + "tempstring MAC 00:1B:21:00:00:01 \n" + Intel +
      "nic_inv_attributes MAC 00:1B:21:00:00:01 \n" + Intel + "Exiting \n" + Display +
      "String 2: Default MAC Address: 00:1B:21:00:00:01\n" +  //
      Intel + "Entering \n" + Intel + "Tempstring PCIBus 4 \n" + Intel +
      "nic_inv_attributes PCIBus 4 \n" + Intel + "Tempstring PCIDevice 0 \n" + Intel +
      "nic_inv_attributes PCIDevice 0 \n" + Intel + "Tempstring PCIFunction 1 \n" + Intel +
      "nic_inv_attributes PCIFunction 1 \n" + Intel + "Exiting \n" + Display +
      "String 3: PCI Bus 4 Device 0 Function 1\n";
  const struct {
    UINT32 Level;
    std::string Expected;
  } Cases[] = {
      {NORV_LOG_THEYVE_GONE_TO_PLAID, Texts + Dump + Display + "Exiting \n"},
      // No dump while the most verbose level is not let through.
      {NORV_LOG_TRACE, Texts + Display + "Exiting \n"},
  };
  for (const auto& C : Cases) {
    sim::DebugServiceConfig Config;
    Config.Level = C.Level;
    Config.Targets.clear();
    sim::DebugService Debug(Sim, Config);
    // gDebug points at the service only around the call and is cleared before Debug goes out of
    // scope at the end of the iteration.
    gDebug = Debug.Protocol();
    Inventory(S);
    gDebug = nullptr;
    std::string Traced;
    // The record texts carry their own newlines, so joining them reproduces the expected lines.
    for (const auto& R : Debug.Records()) Traced += R.Module + ": " + sim::Utf8Of(R.Text);
    EXPECT_EQ(Traced, C.Expected) << C.Level;
  }
}

TEST_F(XrPackagesTest, IntelInventoryTextsAreCutToTheirCapacityAndLaterStringsWin) {
  // 300 characters, more than kMarketingNameChars, given the cut checked below.
  std::u16string Long = u"Tessel NX-5720 Server Adapter ";
  Long.resize(300, u'y');
  std::u16string LongMac = u"MAC: ";
  // "MAC: " is five characters, followed by 95 '1's. The MAC kept is kMacChars of them, which
  // replaces the first text's MAC.
  LongMac.resize(100, u'1');
  hii::StringPackage S;
  S.Add(u"MAC: 00:00:00:00:00:01");
  S.Add(Long);
  S.Add(LongMac);
  nic_inv_attributes Inv = Inventory(S);
  EXPECT_EQ(std::u16string(Inv.MarketingName), Long.substr(0, kMarketingNameChars));
  EXPECT_EQ(std::u16string(Inv.MAC), std::u16string(kMacChars, u'1'));
}

// ---------------------------------------------------------------------------
// The Wake on LAN question and its store

struct StoreCase {
  const char* Name;
  void (*Build)(hii::FormPackage&);
  EFI_STATUS Status;
  UINT16 Offset;
  UINT8 Width;
  const char16_t* StoreName;
};

// Each StoreCase builds one form package, and FindWakeOnLanStore must give its status and, on
// success, the question and store.
class XrStoreTest : public XrPackagesTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(XrStoreTest, Finds) {
  const StoreCase& C = GetParam();
  hii::FormPackage F;
  C.Build(F);
  hii::Bytes Bytes = F.Build();
  // Zero-initialised, so failing cases leave nothing the checks depend on.
  WakeOnLanQuestion Q{};
  VARSTORE_RECORD Store{};
  EXPECT_EQ(FindWakeOnLanStore(Whole(Bytes), &Q, &Store), C.Status);
  if (C.Status != EFI_SUCCESS) return;
  EXPECT_EQ(Q.VarOffset, C.Offset);
  EXPECT_EQ(Q.Width, C.Width);
  EXPECT_EQ(std::u16string(Store.Name), C.StoreName);
  // The store returned is the one whose id the question names.
  EXPECT_EQ(Store.VarStoreId, Q.VarStoreId);
}

// Only the store id and offset vary between the cases; prompt, help and question id are fixed.
hii::Question OneOf(UINT16 Store, UINT16 Offset) {
  hii::Question Q;
  Q.Prompt = 1;
  Q.Help = 2;
  Q.QuestionId = 0x10;
  Q.VarStoreId = Store;
  Q.VarOffset = Offset;
  return Q;
}

// Across the cases, the one-of flag byte maps 0x00 and 0x10 to width 1, 0x01 to width 2 and 0x02
// to width 4.
INSTANTIATE_TEST_SUITE_P(
    Forms, XrStoreTest,
    ::testing::Values(
        StoreCase{
            "Width1",
            [](hii::FormPackage& F) {
              F.VarStore(kStoreGuid, 1, 64, "AB").Form(1, 1).OneOf(OneOf(1, 26), 0x10).EndAll();
            },
            EFI_SUCCESS, 26, 1, u"AB"},
        StoreCase{"Width4",
                  [](hii::FormPackage& F) {
                    F.VarStore(kStoreGuid, 1, 64, "AB").OneOf(OneOf(1, 8), 0x02).EndAll();
                  },
                  EFI_SUCCESS, 8, 4, u"AB"},
        StoreCase{"SecondQuestionWins",
                  [](hii::FormPackage& F) {
                    // Two one-of questions over one store: the second one's offset (5) and width
                    // (2) are returned.
                    F.VarStore(kStoreGuid, 1, 64, "AB")
                        .OneOf(OneOf(1, 3), 0x00)
                        .End()
                        .OneOf(OneOf(1, 5), 0x01)
                        .EndAll();
                  },
                  EFI_SUCCESS, 5, 2, u"AB"},
        // The store is the one the question names, not the last declared.
        StoreCase{"StoreTheQuestionNames",
                  [](hii::FormPackage& F) {
                    // Store 2 is declared first, then store 1, and the question names store 2.
                    F.VarStore(kStoreGuid, 2, 64, "WOL")
                        .VarStore(kOtherGuid, 1, 8, "OTHER")
                        .OneOf(OneOf(2, 7), 0x00)
                        .EndAll();
                  },
                  EFI_SUCCESS, 7, 1, u"WOL"},
        StoreCase{"EfiStoreReadWithItsOwnLayout",
                  [](hii::FormPackage& F) {
                    // The EFI store opcode lays out its id, GUID, attributes, size and name
                    // differently, and the name must still be found.
                    F.VarStoreEfi(3, kStoreGuid, 7, 16, "EFIVAR").OneOf(OneOf(3, 1), 0).EndAll();
                  },
                  EFI_SUCCESS, 1, 1, u"EFIVAR"},
        StoreCase{"NoStoreOfThatId",
                  [](hii::FormPackage& F) {
                    F.VarStore(kStoreGuid, 1, 64, "AB").OneOf(OneOf(9, 7), 0x00).EndAll();
                  },
                  EFI_NOT_FOUND, 0, 0, u""},
        StoreCase{"NameValueStoreHasNoOffsets",
                  [](hii::FormPackage& F) {
                    // A name/value store has no byte offsets, so the question cannot be located in
                    // it.
                    F.VarStoreNameValue(1, kStoreGuid).OneOf(OneOf(1, 7), 0x00).EndAll();
                  },
                  EFI_NOT_FOUND, 0, 0, u""},
        StoreCase{"NoOneOfQuestion",
                  [](hii::FormPackage& F) {
                    F.VarStore(kStoreGuid, 1, 64, "AB").Form(1, 1).Text(1, 2, 3).EndAll();
                  },
                  EFI_NOT_FOUND, 0, 0, u""},
        // A store opcode too short for its layout is passed over.
        StoreCase{
            "ShortStoreOpcode",
            [](hii::FormPackage& F) {
              // Eighteen 0x01 bytes would read as id 0x0101 if the length were ignored. The
              // question names that id, so only the length check keeps the store from being found.
              F.Op(EFI_IFR_VARSTORE_OP, hii::Bytes(18, 0x01)).OneOf(OneOf(0x0101, 7), 0).EndAll();
            },
            EFI_NOT_FOUND, 0, 0, u""},
        // A one-of opcode too short for its flags is no question.
        StoreCase{"ShortOneOf",
                  [](hii::FormPackage& F) {
                    // No EndAll follows: the package ends inside the short one-of body.
                    F.VarStore(kStoreGuid, 1, 64, "AB").Op(EFI_IFR_ONE_OF_OP, hii::Bytes(10, 1));
                  },
                  EFI_NOT_FOUND, 0, 0, u""},
        // A name without its NUL ends with its opcode and is terminated.
        StoreCase{"UnterminatedName",
                  [](hii::FormPackage& F) {
                    // The body is laid out by hand (GUID, id 1, size 8, name) so the name can go
                    // without its NUL.
                    hii::Bytes Body;
                    hii::PutGuid(Body, kStoreGuid);
                    hii::Put16(Body, 1);
                    hii::Put16(Body, 8);
                    hii::PutText8(Body, "NAME", false);
                    F.Op(EFI_IFR_VARSTORE_OP, Body).OneOf(OneOf(1, 0), 0).EndAll();
                  },
                  EFI_SUCCESS, 0, 1, u"NAME"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Configuration strings

TEST_F(XrPackagesTest, ConfigurationHeaderAndRequests) {
  // One PCI node plus the end node, ten bytes in all.
  hii::Bytes Path = sim::dp::Join({sim::dp::Pci(3, 0)});
  EFI_HANDLE Driver = nullptr;
  // The path is installed on a new handle; ConstructConfigHdr reads it back from Driver.
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Driver, gEfiDevicePathProtocolGuid, Path.data()),
            EFI_SUCCESS);

  UINTN Size = 0;
  // A null buffer with Size 0 gets EFI_BUFFER_TOO_SMALL and the size needed.
  EXPECT_EQ(ConstructConfigHdr(nullptr, &Size, &kStoreGuid, u"AB", Driver), EFI_BUFFER_TOO_SMALL);
  // With a ten-byte path and the two CHAR16 of "AB" (4 bytes), this is (10 + 4) * 4 + 100 = 156.
  // The expected header has 77 characters, and (77 + 1) * 2 is also 156.
  EXPECT_EQ(Size, (Path.size() + 2 * 2) * 4 + 100);
  std::u16string Expected =
      u"GUID=916e57093f6dd2118e3900a0c969723b&NAME=00410042&PATH=0101060000037fff0400";
  EXPECT_EQ(Size, (Expected.size() + 1) * 2) << "the size is exact";
  // Size is in bytes, so it is halved to count CHAR16 elements.
  std::vector<CHAR16> Header(Size / 2);
  ASSERT_EQ(ConstructConfigHdr(Header.data(), &Size, &kStoreGuid, u"AB", Driver), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Header.data()), Expected);

  VARSTORE_RECORD Store{};
  Store.Guid = kStoreGuid;
  CopyCapped(Store.Name, 127, u"AB", 2);
  // Fills Store.ConfigHdr with a pool string that the caller frees at the end of the test.
  ASSERT_EQ(InitializeConfigHdr(Driver, &Store), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Store.ConfigHdr), Expected);

  WakeOnLanQuestion Q{0x10, 1, 26, 1};
  // A null value asks for a read request; offset 26 is written as lowercase hex "1a".
  CHAR16* Read = BuildConfigRequest(Store.ConfigHdr, Q, nullptr);
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(std::u16string(Read), Expected + u"&OFFSET=1a&WIDTH=1");
  FreePool(Read);
  const UINT64 Value = 1;
  CHAR16* Write = BuildConfigRequest(Store.ConfigHdr, Q, &Value);
  ASSERT_NE(Write, nullptr);
  // The value is padded to two hex digits per byte of width: "01" for width 1, "00000001" for
  // width 4.
  EXPECT_EQ(std::u16string(Write), Expected + u"&OFFSET=1a&WIDTH=1&VALUE=01");
  FreePool(Write);
  // A long header is never cut.
  std::u16string LongHeader(3000, u'a');
  Q.Width = 4;
  CHAR16* Long = BuildConfigRequest(LongHeader.c_str(), Q, &Value);
  ASSERT_NE(Long, nullptr);
  EXPECT_EQ(std::u16string(Long), LongHeader + u"&OFFSET=1a&WIDTH=4&VALUE=00000001");
  FreePool(Long);
  FreePool(Store.ConfigHdr);
}

TEST_F(XrPackagesTest, ResponseValue) {
  struct Case {
    const char16_t* Response;
    EFI_STATUS Status;
    UINT32 Value;
  };
  const Case Cases[] = {
      {u"GUID=00&OFFSET=1a&WIDTH=1&VALUE=01", EFI_SUCCESS, 1},
      {u"GUID=00&OFFSET=1a&WIDTH=2&VALUE=101", EFI_SUCCESS, 1},
      {u"GUID=00&VALUE=Fe&GUID=01", EFI_SUCCESS, 0xFE},
      {u"GUID=00&VALUE=", EFI_SUCCESS, 0},
      {u"GUID=00&OFFSET=1a&WIDTH=1", EFI_NOT_FOUND, 7},
  };
  for (const Case& C : Cases) {
    // Preset to 7, so the failing case shows that Value is left untouched.
    UINT32 Value = 7;
    // "Fe" reads as 0xFE whatever the case, the value stops at the next '&', and an empty value
    // reads as 0.
    EXPECT_EQ(ReadConfigValue(reinterpret_cast<const CHAR16*>(C.Response), &Value), C.Status);
    EXPECT_EQ(Value, C.Value);
  }
}

TEST_F(XrPackagesTest, DevicePathSizeStaysWithinItsBytes) {
  hii::Bytes Path = sim::dp::Join({sim::dp::Pci(3, 0)});
  auto* P = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data());
  EXPECT_EQ(DevicePathSizeWithin(P, Path.size()), Path.size());
  // One byte short of the end node, the path no longer fits, and the size is 0 rather than a
  // partial count.
  EXPECT_EQ(DevicePathSizeWithin(P, Path.size() - 1), 0u);
  // The first node's length field says 2, less than the four-byte node header, so no size is
  // given.
  hii::Bytes Short = {1, 1, 2, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(DevicePathSizeWithin(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Short.data()),
                                 Short.size()),
            0u);
}

}  // namespace
