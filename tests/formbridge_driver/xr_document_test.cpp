// formbridge's XR document: the exact text written for each vendor, and the
// parse-only reader of a stored document (ParseXMLBlob).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/formbridge/xr.h"
#include "sim/testing/machine_test.h"
#include "support/pool.h"

namespace {

using namespace formbridge;

// The writer must emit this declaration byte for byte, because every expected document below
// starts with it and is compared as a whole string.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Builds the exact frame BuildXrDocument writes around its content (declaration, then the root
// element with its two schema attributes), so a test spells out only the Inventory and
// Configuration parts.
std::string Root(const std::string& Inner) {
  return std::string(kDecl) +
         "<zynComponent xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"ZYNSchema.xsd\">" +
         Inner + "</zynComponent>";
}
// Builds the smallest document the reader accepts around a nicData body: an Inventory with a
// one-letter marketing name, then Configuration/nicData holding Inner. Blob cases then vary only
// the children of nicData.
std::string NicData(const std::string& Inner) {
  return Root("<Inventory><MarketingName>x</MarketingName></Inventory><Configuration><nicData>" +
              Inner + "</nicData></Configuration>");
}

class XrDocumentTest : public SimMachineTest {
 protected:
  // The inventory text fields are fixed-size CHAR16 arrays, so each is filled through CopyCapped
  // with that field's capacity constant.
  static void SetText(CHAR16* Out, UINTN Capacity, const std::u16string& Text) {
    CopyCapped(Out, Capacity, Text.c_str(), Text.size());
  }
  // Only the four PCI ids are set; the rest of the record stays zeroed. The vendor id picks the
  // writer's branch: 0x8086 gives the Intel layout and 0x14E4 the one with firmware.
  nic_bios_convert Record(UINT16 Vendor, UINT16 Device, UINT16 Subvendor, UINT16 Subdevice) {
    nic_bios_convert R{};
    R.ZYNCPrivateData.VendorId = Vendor;
    R.ZYNCPrivateData.DeviceId = Device;
    R.ZYNCPrivateData.SubvendorId = Subvendor;
    R.ZYNCPrivateData.SubdeviceId = Subdevice;
    return R;
  }
  // Wol travels in cfg_attributes. The returned text is copied out and then freed with FreePool. A
  // null result fails the EXPECT and yields an empty string, so the comparison fails instead of
  // dereferencing null.
  std::string Build(const nic_bios_convert& R, const nic_inv_attributes& Inv, UINT32 Wol) {
    cfg_attributes Cfg{Wol};
    CHAR8* Text = BuildXrDocument(&R, &Inv, &Cfg);
    EXPECT_NE(Text, nullptr);
    std::string Out = Text != nullptr ? Text : "";
    FreePool(Text);
    return Out;
  }
  // ParseXMLBlob over Bytes (Size: all of them unless given).
  EFI_STATUS Parse(const std::string& Bytes, cache** Out, size_t Size = std::string::npos) {
    // A copy of exactly the bytes given, without a NUL behind them, so a read
    // past Size is caught under AddressSanitizer.
    std::vector<CHAR8> Copy(Bytes.begin(), Bytes.end());
    // The default npos means the whole copy; a smaller Size hands the reader a prefix of the same
    // bytes.
    return ParseXMLBlob(Copy.data(), Size == std::string::npos ? Copy.size() : Size, Out);
  }
};

// Traced: subdevice 0x0001 comes out as "1" with no padding, while bus 24 is written in decimal.
// There is no Firmware element, and Wol 1 becomes <WakeOnLAN>1</WakeOnLAN> after the WWN.
TEST_F(XrDocumentTest, IntelDocumentIsWrittenPieceByPiece) {
  nic_inv_attributes Inv{};
  SetText(Inv.MarketingName, kMarketingNameChars, u"Tessel NX-5720 Server Adapter");
  SetText(Inv.MAC, kMacChars, u"00:1B:21:00:00:01");
  Inv.PCIBus = 24;
  Inv.PCIDevice = 0;
  Inv.PCIFunction = 1;
  EXPECT_EQ(Build(Record(0x8086, 0x15AB, 0x1F3D, 0x0001), Inv, 1),
            Root("<Inventory><MarketingName>Tessel NX-5720 Server Adapter</MarketingName>"
                 "<WWN>00:1B:21:00:00:01</WWN><Identifier><PCIID><VendorID>8086</VendorID>"
                 "<DeviceID>15AB</DeviceID><SubvendorID>1F3D</SubvendorID>"
                 "<SubdeviceID>1</SubdeviceID></PCIID><PCILocation><PCIBus>24</PCIBus>"
                 "<PCIDevice>0</PCIDevice><PCIFunction>1</PCIFunction></PCILocation>"
                 "</Identifier></Inventory><Configuration>"
                 "<nicData xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                 "xsi:noNamespaceSchemaLocation=\"nicdata.xsd\"><WWN>00:1B:21:00:00:01</WWN>"
                 "<WakeOnLAN>1</WakeOnLAN></nicData></Configuration>"));
}

// Unlike the Intel case, subdevice 0x0001 is written as "0001". The firmware text appears both as
// the Firmware Package attribute and as FirmwareVersion in nicData, which has no WakeOnLAN.
// PCIDevice 0 comes from the zeroed Inv.
TEST_F(XrDocumentTest, Vendor14E4DocumentCarriesFourDigitIdsAndFirmware) {
  nic_inv_attributes Inv{};
  SetText(Inv.MarketingName, kMarketingNameChars, u"Tessel BX-9120");
  SetText(Inv.MAC, kMacChars, u"00:10:18:AA:BB:CC");
  SetText(Inv.FirmwareVersion, kFirmwareVersionChars, u"21.60.2");
  Inv.PCIBus = 2;
  Inv.PCIFunction = 1;
  EXPECT_EQ(Build(Record(0x14E4, 0x165F, 0x1F3D, 0x0001), Inv, 0),
            Root("<Inventory><MarketingName>Tessel BX-9120</MarketingName>"
                 "<WWN>00:10:18:AA:BB:CC</WWN><Identifier><PCIID><VendorID>14E4</VendorID>"
                 "<DeviceID>165F</DeviceID><SubvendorID>1F3D</SubvendorID>"
                 "<SubdeviceID>0001</SubdeviceID></PCIID><PCILocation><PCIBus>2</PCIBus>"
                 "<PCIDevice>0</PCIDevice><PCIFunction>1</PCIFunction></PCILocation>"
                 "</Identifier><Firmware Package=\"21.60.2\"/></Inventory><Configuration>"
                 "<nicData xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                 "xsi:noNamespaceSchemaLocation=\"nicdata.xsd\"><WWN>00:10:18:AA:BB:CC</WWN>"
                 "<FirmwareVersion>21.60.2</FirmwareVersion></nicData></Configuration>"));
}

// Values are written as UTF-8 with the markup characters escaped, at their
// full length: the document is sized to fit, never cut.
TEST_F(XrDocumentTest, ValuesAreEscapedUtf8AndNeverCut) {
  nic_inv_attributes Inv{};
  // É takes two UTF-8 bytes and the emoji is a surrogate pair that takes four. The string contains
  // every markup character and no lowercase x before the padding, so the x run fills the field to
  // kMarketingNameChars code units.
  std::u16string Long = u"Tessel \u00C9tage <NX> & \"Port\" 'A' \U0001F600 ";
  while (Long.size() < kMarketingNameChars) Long += u'x';
  SetText(Inv.MarketingName, kMarketingNameChars, Long);
  SetText(Inv.MAC, kMacChars, u"a&b");
  const std::string Doc = Build(Record(0x8086, 1, 2, 3), Inv, 255);
  std::string Expected =
      "<MarketingName>Tessel \xC3\x89tage &lt;NX&gt; &amp; &quot;Port&quot; "
      "&apos;A&apos; \xF0\x9F\x98\x80 ";
  // Long.find(u'x') is the prefix length in UTF-16 units, counting the emoji as two. For a prefix
  // of N units the document must hold kMarketingNameChars minus N x's followed directly by the
  // closing tag, which shows nothing was cut.
  Expected += std::string(kMarketingNameChars - (Long.find(u'x')), 'x') + "</MarketingName>";
  EXPECT_NE(Doc.find(Expected), std::string::npos) << Doc;
  EXPECT_NE(Doc.find("<WakeOnLAN>255</WakeOnLAN></nicData></Configuration></zynComponent>"),
            std::string::npos);

  // What the document holds reads back as it was written.
  cache* Read = nullptr;
  // Round trip: the "a&b" written as &amp; in the WWN comes back as the MAC, and Wol 255 comes
  // back as WakeOnLAN.
  ASSERT_EQ(Parse(Doc, &Read), EFI_SUCCESS);
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(std::u16string(Read->InvAttributes->MAC), u"a&b");
  EXPECT_EQ(Read->CfgAttributes->WakeOnLAN, 255u);
  FreeCache(Read);
}

// A success with HasValue false means the reader reports success but sets its output to null;
// WakeOnLan and Mac are checked only when HasValue is true.
struct BlobCase {
  const char* Name;
  std::string Text;
  EFI_STATUS Status;
  bool HasValue;
  UINT32 WakeOnLan;
  std::u16string Mac;
};

class XrBlobTest : public XrDocumentTest, public ::testing::WithParamInterface<BlobCase> {};

TEST_P(XrBlobTest, Reads) {
  const BlobCase& C = GetParam();
  // Read starts as a non-null sentinel so an error path that writes the output is caught. The
  // sentinel is only compared, never dereferenced.
  cache* Read = reinterpret_cast<cache*>(0x1);
  EFI_STATUS Status = Parse(C.Text, &Read);
  EXPECT_EQ(Status, C.Status);
  if (EFI_ERROR(C.Status)) {
    EXPECT_EQ(Read, reinterpret_cast<cache*>(0x1)) << "not set on an error";
    return;
  }
  // Documents with no usable nicData still succeed, but with a null cache and nothing to free.
  if (!C.HasValue) {
    EXPECT_EQ(Read, nullptr);
    return;
  }
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(Read->CfgAttributes->WakeOnLAN, C.WakeOnLan);
  EXPECT_EQ(std::u16string(Read->InvAttributes->MAC), C.Mac);
  FreeCache(Read);
}

const std::string kWwn = "<WWN>00:1B:21:00:00:01</WWN>";

// The success cases show how values are read: blanks before the number are skipped and reading
// stops at the first non-digit (" 12abc" gives 12), and an empty value gives 0. The rejected cases
// show that nicData must be exactly a WWN followed by WakeOnLAN, with no comment, and that the
// root name is case-sensitive. A Configuration placed before Inventory, or an Inventory alone,
// succeeds without a cache.
INSTANTIATE_TEST_SUITE_P(
    Documents, XrBlobTest,
    ::testing::Values(
        BlobCase{"Intel", NicData(kWwn + "<WakeOnLAN>1</WakeOnLAN>"), EFI_SUCCESS, true, 1,
                 u"00:1B:21:00:00:01"},
        BlobCase{"LeadingBlankThenLetters", NicData(kWwn + "<WakeOnLAN> 12abc</WakeOnLAN>"),
                 EFI_SUCCESS, true, 12, u"00:1B:21:00:00:01"},
        BlobCase{"EmptyValue", NicData(kWwn + "<WakeOnLAN></WakeOnLAN>"), EFI_SUCCESS, true, 0,
                 u"00:1B:21:00:00:01"},
        BlobCase{"EmptyWwn", NicData("<WWN/><WakeOnLAN>3</WakeOnLAN>"), EFI_SUCCESS, true, 3, u""},
        BlobCase{"Utf8AndEntities", NicData("<WWN>\xC3\xA9&amp;1</WWN><WakeOnLAN>2</WakeOnLAN>"),
                 EFI_SUCCESS, true, 2, u"\u00E9&1"},
        // A WWN longer than the MAC holds is cut, never inside a character:
        // a pair that would be split is left out whole.
        BlobCase{"PairCutAtTheEndIsLeftOut",
                 NicData("<WWN>" + std::string(kMacChars - 1, 'a') +
                         "\xF0\x9F\x98\x80</WWN><WakeOnLAN>1</WakeOnLAN>"),
                 EFI_SUCCESS, true, 1, std::u16string(kMacChars - 1, u'a')},
        BlobCase{"PairThatFitsIsKept",
                 NicData("<WWN>" + std::string(kMacChars - 2, 'a') +
                         "\xF0\x9F\x98\x80"
                         "b</WWN><WakeOnLAN>1</WakeOnLAN>"),
                 EFI_SUCCESS, true, 1, std::u16string(kMacChars - 2, u'a') + u"\U0001F600"},
        BlobCase{"Vendor14E4Document", NicData(kWwn + "<FirmwareVersion>1.2</FirmwareVersion>"),
                 EFI_INVALID_PARAMETER, false, 0, u""},
        BlobCase{"WwnNotFirst", NicData("<WakeOnLAN>1</WakeOnLAN>" + kWwn), EFI_INVALID_PARAMETER,
                 false, 0, u""},
        BlobCase{"NoWakeOnLan", NicData(kWwn), EFI_INVALID_PARAMETER, false, 0, u""},
        BlobCase{"EmptyNicData", NicData(""), EFI_INVALID_PARAMETER, false, 0, u""},
        BlobCase{"CommentInNicData", NicData("<!-- c -->" + kWwn + "<WakeOnLAN>1</WakeOnLAN>"),
                 EFI_INVALID_PARAMETER, false, 0, u""},
        BlobCase{"RootInCapitals",
                 "<?xml version=\"1.0\"?><ZYNCOMPONENT><Inventory/></ZYNCOMPONENT>",
                 EFI_INVALID_PARAMETER, false, 0, u""},
        BlobCase{"CommentBeforeRoot",
                 "<?xml version=\"1.0\"?><!-- c --><zynComponent><Inventory/></zynComponent>",
                 EFI_INVALID_PARAMETER, false, 0, u""},
        BlobCase{"RootWithoutChildren", "<?xml version=\"1.0\"?><zynComponent/>",
                 EFI_INVALID_PARAMETER, false, 0, u""},
        BlobCase{"NoDeclaration", "<zynComponent><Inventory/></zynComponent>",
                 EFI_INVALID_PARAMETER, false, 0, u""},
        BlobCase{"ConfigurationFirst",
                 "<?xml version=\"1.0\"?><zynComponent><Configuration><nicData>" + kWwn +
                     "<WakeOnLAN>1</WakeOnLAN></nicData></Configuration><Inventory/>"
                     "</zynComponent>",
                 EFI_SUCCESS, false, 0, u""},
        BlobCase{"InventoryOnly",
                 "<?xml version=\"1.0\"?><zynComponent><Inventory/></zynComponent>", EFI_SUCCESS,
                 false, 0, u""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Each ASCII byte is followed by a zero byte after a little-endian byte order mark, and two zero
// bytes end the text. The reader rejects this instead of decoding UTF-16.
TEST_F(XrDocumentTest, Utf16WithByteOrderMarkGivesNoTree) {
  const std::string Doc = NicData(kWwn + "<WakeOnLAN>1</WakeOnLAN>");
  std::string Utf16 = "\xFF\xFE";
  for (char C : Doc) {
    Utf16 += C;
    Utf16 += '\0';
  }
  Utf16 += std::string(2, '\0');
  cache* Read = nullptr;
  EXPECT_EQ(Parse(Utf16, &Read), EFI_INVALID_PARAMETER);
}

// Only Stored.Size bytes are the document: a text without a NUL is read to
// its size and no further, and a size that ends inside the document cuts it.
TEST_F(XrDocumentTest, StoredSizeBoundsTheDocument) {
  const std::string Doc = NicData(kWwn + "<WakeOnLAN>4</WakeOnLAN>");
  cache* Read = nullptr;
  ASSERT_EQ(Parse(Doc, &Read), EFI_SUCCESS);
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(Read->CfgAttributes->WakeOnLAN, 4u);
  FreeCache(Read);

  Read = nullptr;
  // Cutting the size just before <WakeOnLAN> leaves nicData with only a WWN and no closing tags,
  // so the document is rejected and Read stays null.
  EXPECT_EQ(Parse(Doc, &Read, Doc.find("<WakeOnLAN>")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Read, nullptr);
}

TEST_F(XrDocumentTest, NodeReadersCompareNamesExactly) {
  // The root element itself is WakeOnLAN here, and its value is too large for 64 bits.
  XML_NODE* Tree = parseDoc("<?xml version=\"1.0\"?><WakeOnLAN>99999999999999999999</WakeOnLAN>");
  ASSERT_NE(Tree, nullptr);
  UINT32 Value = 7;
  // A name that differs only in case is not found, and the output keeps its prior value of 7.
  EXPECT_EQ(parseInt(Tree, "wakeonlan", &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 7u);
  ASSERT_EQ(parseInt(Tree, "WakeOnLAN", &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0xFFFFFFFFu) << "beyond 64 bits: all ones";
  CHAR16* Text = nullptr;
  // parseString fails both on a tree with no WWN node and on a null tree.
  EXPECT_EQ(parseString(Tree, "WWN", &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(parseString(nullptr, "WWN", &Text), EFI_INVALID_PARAMETER);
  FreeXrTree(Tree);
  // A null buffer with a nonzero size is rejected.
  EXPECT_EQ(ParseXMLBlob(nullptr, 10, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
