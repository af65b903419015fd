// The adapters' forms in the HII database, the string service, each
// adapter's Config Access over its store bytes and the configuration
// routing between them.
#include <gtest/gtest.h>

#include <memory>

#include "sim/devices/nic_adapters.h"
#include "sim/hii/config_string.h"
#include "sim/hii/package_builder.h"
#include "sim/testing/machine_test.h"
#include "sim/utf8.h"

namespace {

using sim::hii::Bytes;

class HiiServicesTest : public SimMachineTest {
 protected:
  // Adapters is released before the base teardown; as a member alone it would outlive
  // SimMachineTest::TearDown.
  void TearDown() override {
    Adapters.reset();
    SimMachineTest::TearDown();
  }

  // Card 0: vendor 0x8086 on bus 24; card 1: vendor 0x14E4 on bus 5. Both
  // with forms and the default Wake on LAN store (value 1 at 0x1A).
  void Boot(sim::NicConfig Config = {}) {
    // With no cards given, two cards are built. B is copied from A, so both get the same function
    // layout and default forms.
    if (Config.Cards.empty()) {
      sim::NicCardSpec A;
      A.Model = "Tessel NX-5720";
      A.VendorId = 0x8086;
      A.Bus = 24;
      A.Functions = {sim::NicFunctionSpec{}};
      A.Functions[0].Fqdd = u"NIC.Slot.1-1";
      A.Functions[0].Forms = sim::NicFormsSpec{};
      sim::NicCardSpec B = A;
      B.Model = "Tessel BX-5719";
      B.VendorId = 0x14E4;
      B.Bus = 5;
      B.Functions[0].Fqdd = u"NIC.Slot.2-1";
      Config.Cards = {A, B};
    }
    Adapters = std::make_unique<sim::NicAdapters>(Sim, std::move(Config));
    // The first finding is streamed only when the assert fails, that is, when Findings is not
    // empty.
    ASSERT_TRUE(Adapters->Findings().empty()) << Adapters->Findings().front();
  }

  // Finds the database list registered under the port's package-list handle. If none matches, it
  // records a failure and falls back to the first list.
  const sim::HiiDatabase::List& ListOf(size_t Port) {
    for (const auto& L : Adapters->Database().Lists()) {
      if (L.Handle == Adapters->PortAt(Port).PackageList) return L;
    }
    ADD_FAILURE() << "no list";
    return Adapters->Database().Lists().front();
  }

  // Builds a GUID/NAME/PATH header for the NIC store GUID, the given name and the port's PCI
  // device path.
  std::u16string Hdr(size_t Port, const std::u16string& Name = u"NicConfig") {
    return sim::hii::ConfigHdr(sim::kNicStoreGuid, Name, Adapters->PortAt(Port).PciPath);
  }

  // Returns null after a non-fatal failure when the protocol is not installed.
  EFI_HII_STRING_PROTOCOL* Strings() {
    EFI_HII_STRING_PROTOCOL* P = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(const_cast<EFI_GUID*>(&gEfiHiiStringProtocolGuid), nullptr,
                                  reinterpret_cast<VOID**>(&P)),
              EFI_SUCCESS);
    return P;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing() {
    EFI_HII_CONFIG_ROUTING_PROTOCOL* P = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(const_cast<EFI_GUID*>(&gEfiHiiConfigRoutingProtocolGuid), nullptr,
                                  reinterpret_cast<VOID**>(&P)),
              EFI_SUCCESS);
    return P;
  }

  // ExtractConfig through A; the response text ("" on an error) and status.
  template <typename Protocol>
  std::pair<EFI_STATUS, std::u16string> Extract(Protocol* A, const std::u16string& Request,
                                                size_t* ProgressAt = nullptr) {
    // Progress is turned into an offset within Request. Results are copied and then freed with
    // FreePool, so callers hold no pool memory.
    CHAR16* Progress = nullptr;
    CHAR16* Results = nullptr;
    const EFI_STATUS S = A->ExtractConfig(A, Request.c_str(), &Progress, &Results);
    if (ProgressAt != nullptr) *ProgressAt = size_t(Progress - Request.c_str());
    std::u16string Out;
    if (Results != nullptr) {
      Out = Results;
      gBS->FreePool(Results);
    }
    return {S, Out};
  }
  // Runs RouteConfig and reports where Progress stopped, as an index into Config.
  template <typename Protocol>
  EFI_STATUS Route(Protocol* A, const std::u16string& Config, size_t* ProgressAt = nullptr) {
    CHAR16* Progress = nullptr;
    const EFI_STATUS S = A->RouteConfig(A, Config.c_str(), &Progress);
    if (ProgressAt != nullptr) *ProgressAt = size_t(Progress - Config.c_str());
    return S;
  }

  std::unique_ptr<sim::NicAdapters> Adapters;
};

// Skips the 4-byte package header and lists each opcode with its length, masking off the scope
// bit. A zero length ends the walk, since At would otherwise never advance.
std::vector<std::pair<UINT8, UINT8>> Opcodes(const UINT8* Form, size_t Size) {
  std::vector<std::pair<UINT8, UINT8>> Out;
  for (size_t At = 4; At + 2 <= Size;) {
    const UINT8 Length = Form[At + 1] & 0x7F;
    Out.push_back({Form[At], Length});
    if (Length == 0) break;
    At += Length;
  }
  return Out;
}

TEST_F(HiiServicesTest, AdaptersPublishTheirVendorsForms) {
  Boot();
  struct Case {
    size_t Port;
    std::vector<std::u16string> Texts;  // ids 1, 2, ...
    std::vector<std::pair<UINT8, UINT8>> Ops;
  } const Cases[] = {
      {0,
       {u"Tessel NX-5720 Server Adapter", u"Port Configuration",
        u"Default MAC Address: 02:54:53:00:03:00", u"PCI Bus 24 Device 3 Function 0",
        u"Wake on LAN"},
       {{0x0E, 39},
        {0x24, 32},
        {0x01, 6},
        {0x02, 7},
        {0x03, 8},
        {0x03, 8},
        {0x05, 17},
        {0x09, 7},
        {0x09, 7},
        {0x29, 2},
        {0x29, 2},
        {0x29, 2}}},
      {1,
       {u"Tessel BX-5719 - 02:54:53:00:04:00", u"Main Configuration Page", u"Permanent MAC Address",
        u"02:54:53:00:04:00", u"Bus:Dev:Func", u"05:04:00"},
       {{0x0E, 39},
        {0x24, 32},
        {0x01, 6},
        {0x02, 7},
        {0x03, 8},
        {0x03, 8},
        {0x05, 17},
        {0x09, 7},
        {0x09, 7},
        {0x29, 2},
        {0x29, 2},
        {0x29, 2}}},
  };
  // Both vendors share one opcode layout: form set 39, buffer store 32, form 6, subtitle 7, two
  // texts of 8, one-of 17, two options of 7, then three ENDs.
  for (const Case& C : Cases) {
    const auto& L = ListOf(C.Port);
    const auto Spans = sim::hii::Packages(L.Bytes.data(), L.Bytes.size());
    ASSERT_EQ(Spans.size(), 2u);
    ASSERT_EQ(Spans[0].Type, EFI_HII_PACKAGE_STRINGS);
    ASSERT_EQ(Spans[1].Type, EFI_HII_PACKAGE_FORMS);
    const UINT8* S = L.Bytes.data() + Spans[0].Offset;
    EXPECT_EQ(sim::hii::LanguageOf(S, Spans[0].Size), "en-US");
    for (size_t I = 0; I < C.Texts.size(); ++I) {
      EXPECT_EQ(sim::hii::FindString(S, Spans[0].Size, EFI_STRING_ID(I + 1)), C.Texts[I])
          << C.Port << " id " << I + 1;
    }
    // The last check rebuilds the list with the builder, using the GUID read from the registered
    // bytes, and expects identical bytes.
    const UINT8* F = L.Bytes.data() + Spans[1].Offset;
    EXPECT_EQ(Opcodes(F, Spans[1].Size), C.Ops) << C.Port;
    // The registered bytes are the builder's.
    EXPECT_EQ(L.Bytes, sim::NicPackageList(Adapters->Card(C.Port), sim::NicFormsSpec{},
                                           *reinterpret_cast<const EFI_GUID*>(L.Bytes.data()),
                                           Adapters->PortAt(C.Port).PciDevice, 0));
  }
  // The one-of question names store 1 at 0x1A, one byte; the text
  // statements of 0x14E4 pair help and value.
  const auto& L = ListOf(0);
  const auto Spans = sim::hii::Packages(L.Bytes.data(), L.Bytes.size());
  const UINT8* F = L.Bytes.data() + Spans[1].Offset;
  // The one-of starts after the 4-byte header and the six opcodes before it: 4 + 39 + 32 + 6 + 7 +
  // 8 + 8 = 104.
  const size_t OneOf = 4 + 39 + 32 + 6 + 7 + 8 + 8;
  ASSERT_EQ(F[OneOf], EFI_IFR_ONE_OF_OP);
  EXPECT_EQ(F[OneOf + offsetof(EFI_IFR_ONE_OF, Question.VarStoreId)], 1);
  EXPECT_EQ(F[OneOf + offsetof(EFI_IFR_ONE_OF, Question.VarStoreInfo)], 0x1A);
  // Width bits of zero mean a one-byte question.
  EXPECT_EQ(F[OneOf + offsetof(EFI_IFR_ONE_OF, Flags)] & EFI_IFR_NUMERIC_SIZE, 0);
  const auto& B = ListOf(1);
  const auto BS = sim::hii::Packages(B.Bytes.data(), B.Bytes.size());
  // This is card 1's first text statement: prompt 3 and help 3, with value text 4. It pairs
  // "Permanent MAC Address" with the MAC string.
  const UINT8* BF = B.Bytes.data() + BS[1].Offset + 4 + 39 + 32 + 6 + 7;
  EXPECT_EQ((Bytes(BF, BF + 8)), (Bytes{0x03, 0x08, 3, 0, 3, 0, 4, 0}));
}

TEST_F(HiiServicesTest, GetStringAnswersAsFirmwareDoes) {
  Boot();
  EFI_HII_STRING_PROTOCOL* S = Strings();
  ASSERT_NE(S, nullptr);
  EFI_HII_HANDLE List = Adapters->PortAt(0).PackageList;
  struct Case {
    const char* Language;
    EFI_HII_HANDLE List;
    EFI_STRING_ID Id;
    UINTN Size;
    EFI_STATUS Status;
    UINTN SizeAfter;
    std::u16string Text;
  } const Cases[] = {
      {"en-US", List, 2, 512, EFI_SUCCESS, 38, u"Port Configuration"},
      {"EN-us", List, 2, 512, EFI_SUCCESS, 38, u"Port Configuration"},
      {"en-US", List, 2, 37, EFI_BUFFER_TOO_SMALL, 38, u""},
      {"en-US", List, 2, 0, EFI_BUFFER_TOO_SMALL, 38, u""},
      {"fr-FR", List, 2, 512, EFI_INVALID_LANGUAGE, 512, u""},
      {"en-US", List, 99, 512, EFI_NOT_FOUND, 512, u""},
      {"en-US", List, 0, 512, EFI_INVALID_PARAMETER, 512, u""},
      {nullptr, List, 2, 512, EFI_INVALID_PARAMETER, 512, u""},
      {"en-US", &List, 2, 512, EFI_NOT_FOUND, 512, u""},
  };
  for (const Case& C : Cases) {
    // Zero-filled, so a failed call leaves an empty string to compare.
    CHAR16 Buffer[256] = {};
    UINTN Size = C.Size;
    EXPECT_EQ(
        S->GetString(S, C.Language, C.List, C.Id, C.Size > 0 ? Buffer : nullptr, &Size, nullptr),
        C.Status)
        << C.Id << " " << C.Size;
    EXPECT_EQ(Size, C.SizeAfter);
    EXPECT_EQ(std::u16string(Buffer), C.Text);
  }
  char Tags[16] = {};
  UINTN TagsSize = sizeof Tags;
  EXPECT_EQ(S->GetLanguages(S, List, Tags, &TagsSize), EFI_SUCCESS);
  EXPECT_STREQ(Tags, "en-US");
}

TEST_F(HiiServicesTest, ConfigAccessKeepsTheStoreBytes) {
  Boot();
  auto* A = Sim.Handles().Find<EFI_HII_CONFIG_ACCESS_PROTOCOL>(Adapters->PortAt(0).PciHandle);
  ASSERT_NE(A, nullptr);
  // Asks for the single byte at 0x1A, whose default value is 1.
  const std::u16string Request = Hdr(0) + u"&OFFSET=1a&WIDTH=1";
  size_t At = 0;
  auto [Status, Response] = Extract(A, Request, &At);
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Response, Request + u"&VALUE=01");
  // On success Progress points at the end of the request.
  EXPECT_EQ(At, Request.size());
  // Written and read back; fewer digits are led by zeros; two bytes at once.
  EXPECT_EQ(Route(A, Request + u"&VALUE=0", &At), EFI_SUCCESS);
  EXPECT_EQ(At, Request.size() + 8);
  EXPECT_EQ(Adapters->ConfigAccess(0)->Stores()[0].Bytes[0x1A], 0);
  // The value is written most significant digit first, so 0x1A gets b2 and 0x1B gets a1. Input hex
  // ignores case; output is lowercase.
  EXPECT_EQ(Route(A, Hdr(0) + u"&OFFSET=1A&WIDTH=2&VALUE=A1b2"), EFI_SUCCESS);
  EXPECT_EQ(Extract(A, Request + u"&OFFSET=1b&WIDTH=1").second,
            Request + u"&VALUE=b2&OFFSET=1b&WIDTH=1&VALUE=a1");
  // The whole store for a header alone and for no request.
  const std::u16string Whole = Extract(A, Hdr(0)).second;
  // "&OFFSET=0&WIDTH=40&VALUE=" is 25 characters. Width 0x40 is 64 bytes, which gives 128 hex
  // digits.
  EXPECT_EQ(Whole.substr(0, Hdr(0).size() + 25), Hdr(0) + u"&OFFSET=0&WIDTH=40&VALUE=");
  EXPECT_EQ(Whole.size(), Hdr(0).size() + 25 + 128);
  CHAR16* Progress = nullptr;
  CHAR16* All = nullptr;
  // A null request yields the same whole-store answer as a header alone.
  ASSERT_EQ(A->ExtractConfig(A, nullptr, &Progress, &All), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(All), Whole);
  gBS->FreePool(All);

  struct Bad {
    std::u16string Text;
    EFI_STATUS Status;
    size_t ProgressAt;
  } const Cases[] = {
      {Hdr(0, u"Other") + u"&OFFSET=0&WIDTH=1&VALUE=01", EFI_NOT_FOUND, 0},
      {Hdr(0) + u"&OFFSET=40&WIDTH=1&VALUE=01", EFI_INVALID_PARAMETER, Hdr(0).size()},
      {Hdr(0) + u"&OFFSET=3f&WIDTH=2&VALUE=01", EFI_INVALID_PARAMETER, Hdr(0).size()},
      {Hdr(0) + u"&OFFSET=0&WIDTH=1&VALUE=0101", EFI_INVALID_PARAMETER, Hdr(0).size()},
      {Hdr(0) + u"&OFFSET=0&WIDTH=0&VALUE=01", EFI_INVALID_PARAMETER, Hdr(0).size()},
      {u"GUID=12&NAME=&PATH=", EFI_INVALID_PARAMETER, 0},
  };
  // The snapshot shows that none of the failed routes changes the store.
  const std::vector<UINT8> Before = Adapters->ConfigAccess(0)->Stores()[0].Bytes;
  // Block errors stop Progress at the end of the header; an unknown store name or a bad header
  // stops it at 0. Offset 0x40 is one past the 64-byte store, and 0x3F with width 2 runs past its
  // end.
  for (const Bad& C : Cases) {
    EXPECT_EQ(Route(A, C.Text, &At), C.Status) << sim::Utf8Of(C.Text);
    EXPECT_EQ(At, C.ProgressAt) << sim::Utf8Of(C.Text);
  }
  EXPECT_EQ(Adapters->ConfigAccess(0)->Stores()[0].Bytes, Before);
  EXPECT_EQ(Extract(A, Hdr(0) + u"&OFFSET=40&WIDTH=1", &At).first, EFI_INVALID_PARAMETER);
  EXPECT_EQ(At, Hdr(0).size());
}

TEST_F(HiiServicesTest, RoutingReachesTheAdapterThePathNames) {
  Boot();
  EFI_HII_CONFIG_ROUTING_PROTOCOL* R = Routing();
  ASSERT_NE(R, nullptr);
  // Both adapters keep a store of the same GUID and name: the path decides.
  ASSERT_EQ(Route(R, Hdr(1) + u"&OFFSET=1a&WIDTH=1&VALUE=00"), EFI_SUCCESS);
  EXPECT_EQ(Adapters->ConfigAccess(0)->Stores()[0].Bytes[0x1A], 1);
  EXPECT_EQ(Adapters->ConfigAccess(1)->Stores()[0].Bytes[0x1A], 0);
  // Two requests joined by "&"; the answers come back joined the same way, each with its value.
  const std::u16string Two = Hdr(0) + u"&OFFSET=1a&WIDTH=1" + u"&" + Hdr(1) + u"&OFFSET=1a&WIDTH=1";
  size_t At = 0;
  auto [Status, Joined] = Extract(R, Two, &At);
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Joined,
            Hdr(0) + u"&OFFSET=1a&WIDTH=1&VALUE=01&" + Hdr(1) + u"&OFFSET=1a&WIDTH=1&VALUE=00");
  EXPECT_EQ(At, Two.size());
  // A path no package list's handle has; the second of two parts failing.
  const std::u16string Nowhere =
      sim::hii::ConfigHdr(sim::kNicStoreGuid, u"NicConfig", {0x7F, 0xFF, 0x04, 0x00}) +
      u"&OFFSET=1a&WIDTH=1";
  EXPECT_EQ(Extract(R, Nowhere, &At).first, EFI_NOT_FOUND);
  EXPECT_EQ(At, 0u);
  EXPECT_EQ(Route(R, Hdr(0) + u"&OFFSET=1a&WIDTH=1&VALUE=00&" + Nowhere + u"&VALUE=01", &At),
            EFI_NOT_FOUND);
  // "&OFFSET=1a&WIDTH=1&VALUE=00&" is 28 characters, so Progress stops at the start of the second
  // header.
  EXPECT_EQ(At, Hdr(0).size() + 28);
  // The adapter's own error is passed on.
  Adapters->ConfigAccess(1)->FailNext(sim::HiiConfigAccess::Op::ExtractConfig, EFI_DEVICE_ERROR);
  EXPECT_EQ(Extract(R, Hdr(1) + u"&OFFSET=1a&WIDTH=1").first, EFI_DEVICE_ERROR);
  // Everything, and blocks to bytes and back.
  CHAR16* All = nullptr;
  ASSERT_EQ(R->ExportConfig(R, &All), EFI_SUCCESS);
  // Card 1's part starts after card 0's whole store (header + 25 + 128) and one "&".
  EXPECT_EQ(std::u16string(All).find(Hdr(1)), Hdr(0).size() + 25 + 128 + 1);
  gBS->FreePool(All);
  const UINT8 Block[4] = {0x11, 0x22, 0x33, 0x44};
  CHAR16* Config = nullptr;
  CHAR16* Progress = nullptr;
  // Offset 1, width 2 takes Block[1] and Block[2], 0x22 and 0x33, printed highest address first as
  // 3322.
  ASSERT_EQ(
      R->BlockToConfig(R, (Hdr(0) + u"&OFFSET=1&WIDTH=2").c_str(), Block, 4, &Config, &Progress),
      EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Config), Hdr(0) + u"&OFFSET=1&WIDTH=2&VALUE=3322");
  UINT8 Back[4] = {};
  UINTN BackSize = sizeof Back;
  ASSERT_EQ(R->ConfigToBlock(R, Config, Back, &BackSize, &Progress), EFI_SUCCESS);
  // Only bytes 1 and 2 are written. The reported size is offset + width = 3.
  EXPECT_EQ(BackSize, 3u);
  EXPECT_EQ((Bytes(Back, Back + 4)), (Bytes{0, 0x22, 0x33, 0}));
  gBS->FreePool(Config);
}

TEST_F(HiiServicesTest, StoresFollowTheWakeOnLanDescription) {
  sim::NicConfig Config;
  sim::NicCardSpec A;
  A.Functions = {sim::NicFunctionSpec{}};
  A.Functions[0].Fqdd = u"NIC.Slot.1-1";
  sim::NicFormsSpec Forms;
  sim::NicWakeOnLanSpec W;
  // Store 2 is an EFI store named "Other". The two-byte question sits on store 1 at offset 4.
  W.Stores = {sim::NicStoreSpec{}, sim::NicStoreSpec{}};
  W.Stores[1].Name = "Other";
  W.Stores[1].Id = 2;
  W.Stores[1].OpCode = EFI_IFR_VARSTORE_EFI_OP;
  W.QuestionStore = 1;
  W.Offset = 4;
  W.Width = 2;
  W.Value = 0x0102;
  Forms.WakeOnLan = W;
  Forms.ExtractStatus = EFI_DEVICE_ERROR;
  A.Functions[0].Forms = Forms;
  Config.Cards = {A};
  Config.HiiStrings = false;
  Boot(Config);
  const auto& Stores = Adapters->ConfigAccess(0)->Stores();
  ASSERT_EQ(Stores.size(), 2u);
  // 0x0102 is stored little-endian at offsets 4 and 5, with the neighbouring bytes still zero.
  EXPECT_EQ((Bytes(Stores[0].Bytes.begin() + 3, Stores[0].Bytes.begin() + 7)),
            (Bytes{0, 0x02, 0x01, 0}));
  EXPECT_EQ(Stores[1].Bytes, Bytes(64));
  auto* Access = Sim.Handles().Find<EFI_HII_CONFIG_ACCESS_PROTOCOL>(Adapters->PortAt(0).PciHandle);
  // ExtractStatus fails every extract, not just the first, while RouteConfig still succeeds.
  EXPECT_EQ(Extract(Access, Hdr(0) + u"&OFFSET=4&WIDTH=2").first, EFI_DEVICE_ERROR);
  EXPECT_EQ(Extract(Access, Hdr(0) + u"&OFFSET=4&WIDTH=2").first, EFI_DEVICE_ERROR);
  EXPECT_EQ(Route(Access, Hdr(0) + u"&OFFSET=4&WIDTH=2&VALUE=0"), EFI_SUCCESS);
  VOID* None = nullptr;
  // With HiiStrings off, no string protocol is installed.
  EXPECT_EQ(gBS->LocateProtocol(const_cast<EFI_GUID*>(&gEfiHiiStringProtocolGuid), nullptr, &None),
            EFI_NOT_FOUND);
  // The form: store 1 (buffer), store 2 (EFI), the question on store 1, two bytes.
  const auto& L = ListOf(0);
  const auto Spans = sim::hii::Packages(L.Bytes.data(), L.Bytes.size());
  const UINT8* F = L.Bytes.data() + Spans[1].Offset;
  const auto Ops = Opcodes(F, Spans[1].Size);
  EXPECT_EQ(Ops[1], (std::pair<UINT8, UINT8>{EFI_IFR_VARSTORE_OP, 32}));
  // The EFI store is 27 + 5 = 32 bytes: Name[1] holds one byte of "Other" and its NUL.
  EXPECT_EQ(Ops[2], (std::pair<UINT8, UINT8>{EFI_IFR_VARSTORE_EFI_OP, 32}));
  // The extra store moves the one-of to index 7. Its two-byte width gives 14 + 3×2 = 20.
  EXPECT_EQ(Ops[7], (std::pair<UINT8, UINT8>{EFI_IFR_ONE_OF_OP, 20}));
}

}  // namespace
