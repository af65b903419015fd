// formbridge's XR-mode members and readers against a small HII world of the
// test's own: a database holding one package list per adapter, a string
// service over its string packages, the adapter's HII Config Access keeping
// a byte store (configuration strings with OFFSET, WIDTH and VALUE) and, for
// vendor 0x14E4, a Firmware Management protocol.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/formbridge/xr.h"
#include "sim/device_paths.h"
#include "sim/devices/debug_service.h"
#include "sim/hii/package_builder.h"
#include "sim/testing/machine_test.h"
#include "sim/utf8.h"
#include "support/pool.h"
#include "tests/uefi/exact_block.h"
#include "uefi/protocol/firmware_management.h"

namespace {

using namespace formbridge;
namespace hii = sim::hii;

constexpr EFI_GUID kListGuid = {
    0x5C1D2E3F, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};
// GUID of the 64-byte varstore with id 2 that IntelList declares. Its size matches Adapter::Store,
// so the question's offset of 26 falls inside the byte store.
constexpr EFI_GUID kStoreGuid = {
    0x7E3A9C10, 0x55B2, 0x4F1D, {0xA6, 0x0C, 0x2D, 0x91, 0x8B, 0x33, 0xE0, 0x47}};

// Turns a zero-terminated CHAR16 string into a u16string, giving an empty string for null, so the
// config callbacks can record whatever pointer the driver hands them.
std::u16string Str(const CHAR16* Text) {
  return Text == nullptr ? u"" : std::u16string(reinterpret_cast<const char16_t*>(Text));
}

// The HII world; one at a time (its members find it through Current).
class HiiWorld {
 public:
  // One simulated adapter. Its handle carries a device path, the config access protocol and, when
  // asked for, Fmp. Requests and Routed record every string the driver sends, so tests can check
  // them afterwards.
  struct Adapter {
    EFI_HII_CONFIG_ACCESS_PROTOCOL Access;  // first: This finds the adapter
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL Fmp;
    // Starts null, so the first InstallProtocol in Add creates the handle and the later installs
    // in Add put their protocols on that same handle.
    EFI_HANDLE Handle = nullptr;
    hii::Bytes Path;
    hii::Bytes List;
    // 64 zero bytes, the varstore size declared by IntelList. ExtractConfig and RouteConfig reject
    // any OFFSET plus WIDTH that goes past its end.
    std::vector<UINT8> Store = std::vector<UINT8>(64, 0);
    std::vector<std::u16string> Requests;
    std::vector<std::u16string> Routed;
    // When empty, GetPackageInfo hands back a null Name.
    std::optional<std::u16string> PackageVersionName;
    // Any other value makes ExtractConfig record the request and then return this status with no
    // results.
    EFI_STATUS ExtractStatus = EFI_SUCCESS;
  };

  // Registers itself as Current so the static EFIAPI callbacks, which receive only protocol
  // pointers, can reach it. Only these four members are filled; the rest stay null from
  // value-initialisation.
  HiiWorld() {
    Current() = this;
    Database_.ListPackageLists = &ListPackageLists;
    Database_.ExportPackageLists = &ExportPackageLists;
    Database_.GetPackageListHandle = &GetPackageListHandle;
    Strings_.GetString = &GetString;
  }
  // Clears Current so no callback can reach a destroyed world after a test ends.
  ~HiiWorld() { Current() = nullptr; }

  // Installs the database and, unless WithStrings is false, the string protocol on one new handle.
  // WithoutTheStringServiceNothingIsRead relies on leaving the string protocol out.
  void Publish(sim::Machine& Sim, bool WithStrings = true) {
    EFI_HANDLE Services = nullptr;
    EXPECT_EQ(Sim.Handles().InstallProtocol(&Services, gEfiHiiDatabaseProtocolGuid, &Database_),
              EFI_SUCCESS);
    if (WithStrings) {
      EXPECT_EQ(Sim.Handles().InstallProtocol(&Services, gEfiHiiStringProtocolGuid, &Strings_),
                EFI_SUCCESS);
    }
  }

  // An adapter at Pci(Device, 0) with its package list (and, when given, a
  // firmware package version name).
  Adapter& Add(sim::Machine& Sim, UINT8 Device, hii::Bytes List, bool Fmp = false) {
    // Each Adapter is heap-held, so the Access and Fmp addresses installed as protocols, and the
    // reference returned, stay valid as Adapters_ grows.
    auto A = std::make_unique<Adapter>();
    A->Access = {&ExtractConfig, &RouteConfig, nullptr};
    A->Fmp = {};
    A->Fmp.GetPackageInfo = &GetPackageInfo;
    // A device path holding the single Pci(Device, 0) node. Its bytes are installed directly as
    // the device path protocol and later given to RecordFor.
    A->Path = sim::dp::Join({sim::dp::Pci(Device, 0)});
    A->List = std::move(List);
    EXPECT_EQ(Sim.Handles().InstallProtocol(&A->Handle, gEfiDevicePathProtocolGuid, A->Path.data()),
              EFI_SUCCESS);
    EXPECT_EQ(
        Sim.Handles().InstallProtocol(&A->Handle, gEfiHiiConfigAccessProtocolGuid, &A->Access),
        EFI_SUCCESS);
    if (Fmp) {
      EXPECT_EQ(
          Sim.Handles().InstallProtocol(&A->Handle, gEfiFirmwareManagementProtocolGuid, &A->Fmp),
          EFI_SUCCESS);
    }
    Adapters_.push_back(std::move(A));
    return *Adapters_.back();
  }

 private:
  // A function-local static pointer to the live world; only one world exists at a time.
  static HiiWorld*& Current() {
    static HiiWorld* World = nullptr;
    return World;
  }
  // Fake HII handles derived from the adapter index, so the third adapter gets 0x102. They are
  // only compared, never dereferenced.
  static EFI_HII_HANDLE HiiHandleOf(size_t N) {
    return reinterpret_cast<EFI_HII_HANDLE>(0x100 + N);
  }
  // Linear search over the fake handles; an unknown handle gives null.
  Adapter* ByHii(EFI_HII_HANDLE H) {
    for (size_t N = 0; N < Adapters_.size(); ++N) {
      if (HiiHandleOf(N) == H) return Adapters_[N].get();
    }
    return nullptr;
  }
  // Matches by the address of each adapter's Access member, which is how both config callbacks get
  // from This back to their adapter.
  static Adapter* ByAccess(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
    for (auto& A : Current()->Adapters_) {
      if (&A->Access == This) return A.get();
    }
    return nullptr;
  }

  // Ignores the type and GUID filters and lists every adapter. It follows the two-call size
  // protocol: a short Length gets the needed size back with EFI_BUFFER_TOO_SMALL. With three
  // adapters on a 64-bit build, that size is 3 × 8 = 24 bytes.
  static EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL*, UINT8,
                                            const EFI_GUID*, UINTN* Length,
                                            EFI_HII_HANDLE* Handles) {
    HiiWorld* W = Current();
    if (W->Adapters_.empty()) return EFI_NOT_FOUND;
    const UINTN Need = W->Adapters_.size() * sizeof(EFI_HII_HANDLE);
    if (*Length < Need) {
      *Length = Need;
      return EFI_BUFFER_TOO_SMALL;
    }
    for (size_t N = 0; N < W->Adapters_.size(); ++N) Handles[N] = HiiHandleOf(N);
    *Length = Need;
    return EFI_SUCCESS;
  }
  // Copies the adapter's whole package list, using the same two-call size protocol. BroadcomTraces
  // expects the driver to log the size reported here, which equals List.size().
  static EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE H,
                                              UINTN* Size, EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
    Adapter* A = Current()->ByHii(H);
    if (A == nullptr) return EFI_NOT_FOUND;
    if (*Size < A->List.size()) {
      *Size = A->List.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::copy(A->List.begin(), A->List.end(), reinterpret_cast<UINT8*>(Buffer));
    *Size = A->List.size();
    return EFI_SUCCESS;
  }
  // Maps a fake HII handle to the adapter's real handle, where the driver then finds Config Access
  // and Fmp.
  static EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE H,
                                                EFI_HANDLE* Driver) {
    Adapter* A = Current()->ByHii(H);
    if (A == nullptr) return EFI_INVALID_PARAMETER;
    *Driver = A->Handle;
    return EFI_SUCCESS;
  }
  // Uses the first string package whose language equals Language exactly. If no package matches,
  // it answers EFI_INVALID_LANGUAGE, which is what the fr-FR list in DocumentsNotMade produces.
  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL*, const CHAR8* Language,
                                     EFI_HII_HANDLE H, EFI_STRING_ID Id, CHAR16* String,
                                     UINTN* Size, EFI_FONT_INFO**) {
    Adapter* A = Current()->ByHii(H);
    if (A == nullptr) return EFI_INVALID_PARAMETER;
    for (const hii::PackageSpan& P : hii::Packages(A->List.data(), A->List.size())) {
      const UINT8* Bytes = A->List.data() + P.Offset;
      if (P.Type != EFI_HII_PACKAGE_STRINGS || hii::LanguageOf(Bytes, P.Size) != Language) {
        continue;
      }
      std::optional<std::u16string> Text = hii::FindString(Bytes, P.Size, Id);
      // A missing Id in the first matching package ends the search; later packages are not
      // consulted.
      if (!Text) return EFI_NOT_FOUND;
      // Counts the terminator, so "Wake on LAN" (11 characters) needs 24 bytes.
      const UINTN Need = (Text->size() + 1) * sizeof(CHAR16);
      if (*Size < Need) {
        *Size = Need;
        return EFI_BUFFER_TOO_SMALL;
      }
      std::copy(Text->begin(), Text->end(), String);
      String[Text->size()] = 0;
      *Size = Need;
      return EFI_SUCCESS;
    }
    return EFI_INVALID_LANGUAGE;
  }

  // Reads hex digits after the first occurrence of Key, up to the next '&' or the end; both cases
  // are accepted through the | 0x20 fold. For example, "&OFFSET=1a&WIDTH=1" gives 0x1a = 26. The
  // Found test in the loop condition stops parsing when Key is absent.
  static UINT64 HexAfter(const std::u16string& Text, const std::u16string& Key, bool* Found) {
    size_t At = Text.find(Key);
    *Found = At != std::u16string::npos;
    UINT64 Value = 0;
    for (At += Key.size(); *Found && At < Text.size() && Text[At] != u'&'; ++At) {
      char16_t C = Text[At];
      Value = Value * 16 + (C <= u'9' ? C - u'0' : (C | 0x20) - u'a' + 10);
    }
    return Value;
  }
  // Records the request, then echoes it followed by &VALUE= and Width store bytes read
  // little-endian. For example, Width 2 with Store[26]=0x34 and Store[27]=0x12 yields
  // "&VALUE=1234".
  static EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                         const CHAR16* Request, CHAR16** Progress,
                                         CHAR16** Results) {
    Adapter* A = ByAccess(This);
    std::u16string R = Str(Request);
    A->Requests.push_back(R);
    *Progress = const_cast<CHAR16*>(Request);
    // The request is recorded before this return, so tests still see what was asked of a failing
    // adapter.
    if (A->ExtractStatus != EFI_SUCCESS) return A->ExtractStatus;
    bool HasOffset = false;
    bool HasWidth = false;
    const UINT64 Offset = HexAfter(R, u"&OFFSET=", &HasOffset);
    const UINT64 Width = HexAfter(R, u"&WIDTH=", &HasWidth);
    // With OFFSET 3f and WIDTH 2, the sum is 65 > 64, so the request is rejected.
    if (!HasOffset || !HasWidth || Offset + Width > A->Store.size()) return EFI_INVALID_PARAMETER;
    std::u16string Out = R + u"&VALUE=";
    // Counts down so the highest-addressed byte is written first, putting the most significant
    // digits first.
    for (UINT64 I = Width; I-- > 0;) {
      const char16_t* Hex = u"0123456789abcdef";
      Out += Hex[A->Store[Offset + I] >> 4];
      Out += Hex[A->Store[Offset + I] & 0xF];
    }
    // The copy comes from the pool and is zero-filled, so it is terminated. The driver must free
    // it for the allocation sweeps' live count to return to its baseline.
    auto* Copy = static_cast<CHAR16*>(AllocateZeroPool((Out.size() + 1) * sizeof(CHAR16)));
    std::copy(Out.begin(), Out.end(), Copy);
    *Results = Copy;
    return EFI_SUCCESS;
  }
  // Records the configuration, then writes the low Width bytes of VALUE into the store
  // little-endian. For example, "&OFFSET=1a&WIDTH=2&VALUE=1234" sets Store[26]=0x34 and
  // Store[27]=0x12.
  static EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                       const CHAR16* Configuration, CHAR16** Progress) {
    Adapter* A = ByAccess(This);
    std::u16string C = Str(Configuration);
    A->Routed.push_back(C);
    *Progress = const_cast<CHAR16*>(Configuration);
    bool HasOffset = false;
    bool HasWidth = false;
    bool HasValue = false;
    const UINT64 Offset = HexAfter(C, u"&OFFSET=", &HasOffset);
    const UINT64 Width = HexAfter(C, u"&WIDTH=", &HasWidth);
    UINT64 Value = HexAfter(C, u"&VALUE=", &HasValue);
    if (!HasOffset || !HasWidth || !HasValue || Offset + Width > A->Store.size()) {
      return EFI_INVALID_PARAMETER;
    }
    // Value is shifted one byte per step, so widths above 8 write zeros into the higher bytes.
    for (UINT64 I = 0; I < Width; ++I, Value >>= 8) A->Store[Offset + I] = UINT8(Value);
    return EFI_SUCCESS;
  }
  // Finds the adapter by its Fmp address and answers fixed numbers along with a pool copy of the
  // version name. That copy is the adapter's own allocation, which BroadcomDocumentAllocationSweep
  // also makes fail. An unknown This gives EFI_UNSUPPORTED.
  static EFI_STATUS EFIAPI GetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT32* Version,
                                          CHAR16** Name, UINT32* NameMax, UINT64* Supported,
                                          UINT64* Setting) {
    for (auto& A : Current()->Adapters_) {
      if (&A->Fmp != This) continue;
      *Version = 0x10;
      *NameMax = 32;
      *Supported = 0;
      *Setting = 0;
      *Name = nullptr;
      if (A->PackageVersionName) {
        const std::u16string& N = *A->PackageVersionName;
        *Name = static_cast<CHAR16*>(AllocateZeroPool((N.size() + 1) * sizeof(CHAR16)));
        // Lets an injected pool failure surface as EFI_OUT_OF_RESOURCES.
        if (*Name == nullptr) return EFI_OUT_OF_RESOURCES;
        std::copy(N.begin(), N.end(), *Name);
      }
      return EFI_SUCCESS;
    }
    return EFI_UNSUPPORTED;
  }

  // Value-initialised, so the members the constructor leaves unset are null.
  EFI_HII_DATABASE_PROTOCOL Database_{};
  EFI_HII_STRING_PROTOCOL Strings_{};
  std::vector<std::unique_ptr<Adapter>> Adapters_;
};

// The adapters' packages.
hii::Bytes IntelList(UINT8 WolFlags = EFI_IFR_NUMERIC_SIZE_1, bool English = true) {
  // The fr-FR choice leaves no en-US package, so every GetString for en-US answers
  // EFI_INVALID_LANGUAGE.
  hii::StringPackage S(English ? "en-US" : "fr-FR");
  // The title and the next two strings feed the document's MarketingName, WWN and PCI location, as
  // IntelDocumentAndWakeOnLanRestore checks.
  const EFI_STRING_ID Title = S.Add(u"Tessel NX-5720 Server Adapter");
  S.Add(u"Default MAC Address: 00:1B:21:00:00:01");
  S.Add(u"PCI Bus 24 Device 0 Function 1");
  const EFI_STRING_ID Wol = S.Add(u"Wake on LAN");
  // The Wake on LAN one-of question sits in varstore 2 at byte 26. The driver's request names this
  // as &OFFSET=1a, and WolFlags sets the &WIDTH it asks for.
  hii::Question Q;
  Q.Prompt = Wol;
  Q.Help = Wol;
  Q.QuestionId = 0x20;
  Q.VarStoreId = 2;
  Q.VarOffset = 26;
  hii::FormPackage F;
  // One form set with the 64-byte varstore and one form holding the one-of, whose two options have
  // the values 0 and 1.
  F.FormSet(kListGuid, Title, 0)
      .VarStore(kStoreGuid, 2, 64, "NicConfig")
      .Form(1, Title)
      .OneOf(Q, WolFlags)
      .Option(Wol, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .Option(Wol, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .EndAll();
  return hii::PackageList(kListGuid).Add(S.Build()).Add(F.Build()).Build();
}

// This list has no varstore: its data lives in text statements whose second string holds the
// value.
hii::Bytes BroadcomList() {
  hii::StringPackage S;
  // The document's MarketingName keeps only the part before " - Port 1", as BroadcomDocument
  // checks.
  const EFI_STRING_ID Title = S.Add(u"Tessel BX-9120 - Port 1");
  const EFI_STRING_ID MacHelp = S.Add(u"The Permanent MAC Address of the port");
  const EFI_STRING_ID Mac = S.Add(u"00:10:18:AA:BB:CC");
  const EFI_STRING_ID BusHelp = S.Add(u"Bus:Device:Function");
  // Parsed into bus 2, device 0 and function 1, as the lines BroadcomTraces expects show.
  const EFI_STRING_ID Location = S.Add(u"02:00:01");
  hii::FormPackage F;
  F.FormSet(kListGuid, Title, 0)
      .Form(1, Title)
      .Text(MacHelp, MacHelp, Mac)
      .Text(BusHelp, BusHelp, Location)
      .Text(BusHelp, BusHelp, 0)  // no second text: nothing taken
      .EndAll();
  return hii::PackageList(kListGuid).Add(S.Build()).Add(F.Build()).Build();
}

// Each test gets a fresh HiiWorld and its own records, all dropped at the end of the test.
class XrMembersTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    World = std::make_unique<HiiWorld>();
  }
  // The world is destroyed before the machine's teardown, so Current is null again before the next
  // test builds its world.
  void TearDown() override {
    World.reset();
    SimMachineTest::TearDown();
  }

  // Builds a nic_bios_convert for the adapter whose component protocol points at the four XR
  // members. Records are heap-held so the protocol addresses passed as This stay valid.
  nic_bios_convert& RecordFor(HiiWorld::Adapter& A, UINT16 Vendor, UINT16 Device = 0x15AB,
                              UINT16 Subdevice = 0x0001) {
    auto R = std::make_unique<nic_bios_convert>();
    *R = {};
    R->Signature = kNicBiosConvertSignature;
    R->Kind = kKindAdapter;
    R->Class = ZYN_CLASS_NIC;
    R->Tag = ZYN_IDENTITY_TAG;
    R->Handle = A.Handle;
    R->Controller = A.Handle;
    R->DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(A.Path.data());
    R->ZYNCPrivateData.VendorId = Vendor;
    R->ZYNCPrivateData.DeviceId = Device;
    R->ZYNCPrivateData.SubvendorId = 0x1F3D;
    R->ZYNCPrivateData.SubdeviceId = Subdevice;
    R->ComponentProtocol = {&XR_IdentifyInstance, &XR_GetInstance, &XR_SetInstance,
                            &XR_VerifyInstance, 1};
    Records.push_back(std::move(R));
    return *Records.back();
  }
  static ZYN_COMPONENT_PROTOCOL* This(nic_bios_convert& R) { return &R.ComponentProtocol; }

  // GetInstance's document, or the status when there is none.
  std::string Document(nic_bios_convert& R, EFI_STATUS* Status, UINT32 Instance = 0) {
    // NextInstance is seeded with 0x5A5A so the check below can see that GetInstance leaves it
    // untouched.
    ZYN_INSTANCE_PARAM Param{1, Instance, 0x5A5A};
    ZYN_DATA_BLOCK Result{0, 0, nullptr};
    *Status = R.ComponentProtocol.GetInstance(This(R), &Param, &Result);
    EXPECT_EQ(Param.NextInstance, 0x5A5Au);
    // A null Data means no document was made; the caller still gets the status through Status.
    if (Result.Data == nullptr) return "";
    std::string Text(static_cast<const char*>(Result.Data));
    EXPECT_EQ(Result.Kind, 1u);
    // The size counts the terminating zero.
    EXPECT_EQ(Result.Size, Text.size() + 1);
    // Freed here so the pool's live count is back at its baseline between sweep rounds.
    FreePool(Result.Data);
    return Text;
  }
  // Hands Stored to SetInstance as block kind 1, with its size including the terminator, and an
  // empty New block.
  EFI_STATUS Restore(nic_bios_convert& R, const std::string& Stored, UINT32 Instance = 0) {
    ZYN_INSTANCE_PARAM Param{1, Instance, 0};
    ZYN_DATA_BLOCK StoredBlock{1, UINT32(Stored.size() + 1), const_cast<char*>(Stored.c_str())};
    ZYN_DATA_BLOCK New{0, 0, nullptr};
    return R.ComponentProtocol.SetInstance(This(R), &Param, &StoredBlock, &New);
  }

  std::unique_ptr<HiiWorld> World;
  std::vector<std::unique_ptr<nic_bios_convert>> Records;
};

TEST_F(XrMembersTest, IdentifyAndVerify) {
  World->Publish(Sim);
  HiiWorld::Adapter& A = World->Add(Sim, 3, IntelList());
  nic_bios_convert& R = RecordFor(A, 0x8086);
  ZYN_COMPONENT_IDENTITY Id{};
  ASSERT_EQ(R.ComponentProtocol.IdentifyInstance(This(R), &Id), EFI_SUCCESS);
  // The record is packed: its fields are copied before they are compared.
  const UINT32 Kind = Id.Kind;
  const UINT64 Class = Id.Class;
  const UINT64 Tag = Id.Tag;
  const UINT64 Controller = Id.Controller;
  EXPECT_EQ(Kind, 2u);
  EXPECT_EQ(Class, ZYN_CLASS_NIC);
  EXPECT_EQ(Tag, ZYN_IDENTITY_TAG);
  EXPECT_EQ(Controller, reinterpret_cast<UINT64>(A.Handle));
  // Both a null identity and a null This are rejected.
  EXPECT_EQ(R.ComponentProtocol.IdentifyInstance(This(R), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(XR_IdentifyInstance(nullptr, &Id), EFI_INVALID_PARAMETER);
  UINT32 Ext = 0x2;
  EXPECT_EQ(R.ComponentProtocol.VerifyInstance(This(R), nullptr, nullptr, nullptr, &Ext),
            EFI_INVALID_PARAMETER);
  // A rejected VerifyInstance leaves Ext as it was.
  EXPECT_EQ(Ext, 0x2u);
}

TEST_F(XrMembersTest, IntelDocumentAndWakeOnLanRestore) {
  World->Publish(Sim);
  HiiWorld::Adapter& A = World->Add(Sim, 3, IntelList());
  // Byte 26 holds the Wake on LAN question, so the document should report WakeOnLAN 1.
  A.Store[26] = 1;
  nic_bios_convert& R = RecordFor(A, 0x8086, 0x15AB, 0x0001);
  EFI_STATUS Status;
  const std::string Doc = Document(R, &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  // SubdeviceID is printed without padding here, while the vendor 0x14E4 document prints 0001.
  EXPECT_NE(Doc.find("<MarketingName>Tessel NX-5720 Server Adapter</MarketingName>"
                     "<WWN>00:1B:21:00:00:01</WWN><Identifier><PCIID><VendorID>8086</VendorID>"
                     "<DeviceID>15AB</DeviceID><SubvendorID>1F3D</SubvendorID>"
                     "<SubdeviceID>1</SubdeviceID></PCIID><PCILocation><PCIBus>24</PCIBus>"
                     "<PCIDevice>0</PCIDevice><PCIFunction>1</PCIFunction></PCILocation>"),
            std::string::npos)
      << Doc;
  EXPECT_NE(Doc.find("<WWN>00:1B:21:00:00:01</WWN><WakeOnLAN>1</WakeOnLAN></nicData>"),
            std::string::npos)
      << Doc;
  EXPECT_EQ(Document(R, &Status, 2), Doc) << "every instance gives the same document";
  // Each GetInstance sends exactly one ExtractConfig request.
  ASSERT_EQ(A.Requests.size(), 2u);
  EXPECT_EQ(A.Requests[0].substr(0, 5), u"GUID=");
  // 0x1a = 26 comes from the question's VarOffset, and WIDTH=1 from EFI_IFR_NUMERIC_SIZE_1.
  EXPECT_EQ(A.Requests[0].substr(A.Requests[0].size() - 18), u"&OFFSET=1a&WIDTH=1");

  // The adapter's setting changes; the stored document puts it back.
  A.Store[26] = 0;
  // The stored WakeOnLAN of 1 is routed as the same request plus one byte, 01.
  ASSERT_EQ(Restore(R, Doc), EFI_SUCCESS);
  EXPECT_EQ(A.Store[26], 1);
  ASSERT_EQ(A.Routed.size(), 1u);
  EXPECT_EQ(A.Routed[0], A.Requests[0] + u"&VALUE=01");
}

// Every allocation of the Wake on LAN write failing in turn:
// EFI_OUT_OF_RESOURCES, nothing written and nothing left allocated, until
// the value is written.
TEST_F(XrMembersTest, WakeOnLanWriteAllocationSweep) {
  World->Publish(Sim);
  HiiWorld::Adapter& A = World->Add(Sim, 3, IntelList());
  nic_bios_convert& R = RecordFor(A, 0x8086);
  // Baseline taken after setup, so only allocations made by the write itself are counted.
  const UINTN Live = Sim.Pool().LiveCount();
  // N is the allocation made to fail. The loop ends at the first N that the write no longer
  // reaches, which is when it succeeds.
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE(testing::Message() << "allocation " << N);
    Sim.Pool().FailAt(N);
    const EFI_STATUS Status = SetConfigForINTEL(1, R.Handle, R.DevicePath);
    // Passing 0 stops the injection before the checks run.
    Sim.Pool().FailAt(0);
    ASSERT_EQ(Sim.Pool().LiveCount(), Live);
    if (Status == EFI_SUCCESS) {
      // N above 1 proves the write made at least one allocation that the sweep exercised.
      EXPECT_GT(N, 1u);
      EXPECT_EQ(A.Store[26], 1);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(A.Routed.empty());
  }
}

TEST_F(XrMembersTest, WakeOnLanValueMustFitTheQuestionsWidth) {
  World->Publish(Sim);
  HiiWorld::Adapter& A = World->Add(Sim, 3, IntelList(EFI_IFR_NUMERIC_SIZE_1));
  nic_bios_convert& R = RecordFor(A, 0x8086);
  // 256 does not fit the question's one-byte width, so the call is rejected before anything is
  // routed.
  EXPECT_EQ(SetConfigForINTEL(256, R.Handle, R.DevicePath), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(A.Routed.empty());
  EXPECT_EQ(SetConfigForINTEL(255, R.Handle, R.DevicePath), EFI_SUCCESS);
  EXPECT_EQ(A.Store[26], 255);

  // A second adapter whose question is two bytes wide.
  HiiWorld::Adapter& Wide = World->Add(Sim, 4, IntelList(EFI_IFR_NUMERIC_SIZE_2));
  nic_bios_convert& W = RecordFor(Wide, 0x8086);
  EXPECT_EQ(SetConfigForINTEL(0x1234, W.Handle, W.DevicePath), EFI_SUCCESS);
  // RouteConfig stores the value little-endian: 0x34 at byte 26 and 0x12 at byte 27.
  EXPECT_EQ(Wide.Store[26], 0x34);
  EXPECT_EQ(Wide.Store[27], 0x12);
  ASSERT_EQ(Wide.Routed.size(), 1u);
  const std::u16string Tail = u"&OFFSET=1a&WIDTH=2&VALUE=1234";
  EXPECT_EQ(Wide.Routed[0].substr(Wide.Routed[0].size() - Tail.size()), Tail);
}

TEST_F(XrMembersTest, SetInstanceParameters) {
  World->Publish(Sim);
  HiiWorld::Adapter& A = World->Add(Sim, 3, IntelList());
  nic_bios_convert& Intel = RecordFor(A, 0x8086);
  HiiWorld::Adapter& B = World->Add(Sim, 4, BroadcomList(), true);
  nic_bios_convert& Brcm = RecordFor(B, 0x14E4);
  const std::string Doc =
      "<?xml version=\"1.0\"?><zynComponent><Inventory/><Configuration>"
      "<nicData><WWN>x</WWN><WakeOnLAN>1</WakeOnLAN></nicData>"
      "</Configuration></zynComponent>";
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  ZYN_DATA_BLOCK Stored{1, UINT32(Doc.size() + 1), const_cast<char*>(Doc.c_str())};
  char Some = 0;
  // A New block that already carries data is refused with EFI_UNSUPPORTED.
  ZYN_DATA_BLOCK PendingLike{0, 0, &Some};
  EXPECT_EQ(XR_SetInstance(This(Intel), &Param, &Stored, &PendingLike), EFI_UNSUPPORTED);
  // A first parameter field other than 1 is invalid.
  ZYN_INSTANCE_PARAM Two{2, 0, 0};
  EXPECT_EQ(XR_SetInstance(This(Intel), &Two, &Stored, nullptr), EFI_INVALID_PARAMETER);
  // Only instance 0 is restored, although GetInstance answers instance 2 too.
  ZYN_INSTANCE_PARAM Other{1, 1, 0};
  EXPECT_EQ(XR_SetInstance(This(Intel), &Other, &Stored, nullptr), EFI_NOT_FOUND);
  // A block size of zero is invalid even though the data pointer is set.
  ZYN_DATA_BLOCK Empty{1, 0, const_cast<char*>(Doc.c_str())};
  EXPECT_EQ(XR_SetInstance(This(Intel), &Param, &Empty, nullptr), EFI_INVALID_PARAMETER);
  ZYN_DATA_BLOCK NoData{1, 10, nullptr};
  EXPECT_EQ(XR_SetInstance(This(Intel), &Param, &NoData, nullptr), EFI_INVALID_PARAMETER);
  // Only vendor 0x8086 adapters are written.
  EXPECT_EQ(Restore(Brcm, Doc), EFI_UNSUPPORTED);
  // A document of another shape writes nothing.
  EXPECT_EQ(Restore(Intel, "<?xml version=\"1.0\"?><zynComponent><Other/></zynComponent>"),
            EFI_SUCCESS);
  // The other-shaped document succeeds yet routes nothing.
  EXPECT_TRUE(A.Routed.empty());
  EXPECT_EQ(Restore(Intel, Doc), EFI_SUCCESS);
  EXPECT_EQ(A.Routed.size(), 1u);
}

// The stored document is the first Stored.Size bytes, whether or not a zero
// byte ends it there: the member reads a terminated copy of them and never
// past the block (the blocks below are exactly their bytes).
TEST_F(XrMembersTest, StoredTextIsReadWithinItsSize) {
  World->Publish(Sim);
  HiiWorld::Adapter& A = World->Add(Sim, 3, IntelList());
  nic_bios_convert& Intel = RecordFor(A, 0x8086);
  const std::string Doc =
      "<?xml version=\"1.0\"?><zynComponent><Inventory/><Configuration>"
      "<nicData><WWN>x</WWN><WakeOnLAN>1</WakeOnLAN></nicData>"
      "</Configuration></zynComponent>";
  // A single zero byte used to end, or split, the stored text.
  const std::string Nul(1, '\0');
  struct Case {
    const char* What;
    std::string Bytes;
    EFI_STATUS Status;
    bool Written;
  } Cases[] = {
      {"no zero byte", Doc, EFI_SUCCESS, true},
      {"a zero byte at its end", Doc + Nul, EFI_SUCCESS, true},
      {"bytes after its zero byte", Doc + Nul + "<junk", EFI_SUCCESS, true},
      {"cut inside its end tags", Doc.substr(0, Doc.size() - 30), EFI_INVALID_PARAMETER, false},
      {"cut inside the declaration", Doc.substr(0, 4), EFI_INVALID_PARAMETER, false},
      {"one byte", "<", EFI_INVALID_PARAMETER, false},
      // No byte-order-mark step: a marked text has no declaration first.
      {"FF FE in front", "\xFF\xFE" + Doc + Nul, EFI_INVALID_PARAMETER, false},
      {"FE FF in front, no zero byte", "\xFE\xFF" + Doc, EFI_INVALID_PARAMETER, false},
  };
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  for (const Case& C : Cases) {
    // State is reset per case so each case's write is judged alone.
    A.Routed.clear();
    A.Store[26] = 0;
    // Holds exactly C.Bytes with nothing after them, so any read past the block's size would go
    // outside it.
    zyn_test::ExactBlock Stored(C.Bytes);
    ZYN_DATA_BLOCK New{0, 0, nullptr};
    EXPECT_EQ(XR_SetInstance(This(Intel), &Param, &Stored.Block, &New), C.Status) << C.What;
    EXPECT_EQ(A.Routed.size(), C.Written ? 1u : 0u) << C.What;
    EXPECT_EQ(A.Store[26], C.Written ? 1 : 0) << C.What;
  }
}

TEST_F(XrMembersTest, BroadcomDocument) {
  World->Publish(Sim);
  HiiWorld::Adapter& B = World->Add(Sim, 4, BroadcomList(), true);
  B.PackageVersionName = u"21.60.2-very-long-version-text";  // cut to 19 characters
  nic_bios_convert& R = RecordFor(B, 0x14E4, 0x165F, 0x0001);
  EFI_STATUS Status;
  const std::string Doc = Document(R, &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  // The firmware package name is cut to 19 characters: "21.60.2-very-long-v".
  EXPECT_NE(Doc.find("<MarketingName>Tessel BX-9120</MarketingName><WWN>00:10:18:AA:BB:CC</WWN>"
                     "<Identifier><PCIID><VendorID>14E4</VendorID><DeviceID>165F</DeviceID>"
                     "<SubvendorID>1F3D</SubvendorID><SubdeviceID>0001</SubdeviceID></PCIID>"
                     "<PCILocation><PCIBus>2</PCIBus><PCIDevice>0</PCIDevice>"
                     "<PCIFunction>1</PCIFunction></PCILocation></Identifier>"
                     "<Firmware Package=\"21.60.2-very-long-v\"/>"),
            std::string::npos)
      << Doc;
  // The same cut text also appears as FirmwareVersion.
  EXPECT_NE(Doc.find("<FirmwareVersion>21.60.2-very-long-v</FirmwareVersion>"), std::string::npos);

  // A package without a version name gives an empty text.
  B.PackageVersionName.reset();
  // With no name, GetPackageInfo returns a null Name, which the driver renders as an empty
  // attribute.
  EXPECT_NE(Document(R, &Status).find("<Firmware Package=\"\"/>"), std::string::npos);
}

// Every allocation of a vendor 0x14E4 read failing in turn (the adapter's
// own firmware package name included): each answers EFI_OUT_OF_RESOURCES
// with no document and nothing left allocated, until the read succeeds with
// the whole document.
TEST_F(XrMembersTest, BroadcomDocumentAllocationSweep) {
  World->Publish(Sim);
  HiiWorld::Adapter& B = World->Add(Sim, 4, BroadcomList(), true);
  B.PackageVersionName = u"21.60.2";
  nic_bios_convert& R = RecordFor(B, 0x14E4, 0x165F, 0x0001);
  EFI_STATUS Status;
  // A first read with no failures gives the reference document.
  const std::string Whole = Document(R, &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  ASSERT_NE(Whole.find("<Firmware Package=\"21.60.2\"/>"), std::string::npos) << Whole;
  // Baseline taken after the reference read, so that read's leftovers cannot hide a leak in the
  // sweep.
  const UINTN Live = Sim.Pool().LiveCount();
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE(testing::Message() << "allocation " << N);
    Sim.Pool().FailAt(N);
    const std::string Doc = Document(R, &Status);
    Sim.Pool().FailAt(0);
    ASSERT_EQ(Sim.Pool().LiveCount(), Live);
    if (Status == EFI_SUCCESS) {
      EXPECT_GT(N, 1u);
      // Once the read gets through, it must give the very same document.
      EXPECT_EQ(Doc, Whole);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Doc, "");
  }
}

// What GetInstance traces of a vendor 0x14E4 adapter: the size its export
// needs, and each location number with the text it was read from.
TEST_F(XrMembersTest, BroadcomTraces) {
  World->Publish(Sim);
  HiiWorld::Adapter& B = World->Add(Sim, 4, BroadcomList(), true);
  nic_bios_convert& R = RecordFor(B, 0x14E4);
  sim::DebugServiceConfig Config;
  Config.Level = NORV_LOG_THEYVE_GONE_TO_PLAID;
  Config.Targets.clear();
  sim::DebugService Debug(Sim, Config);
  // gDebug points at the service only around the read and is reset afterwards, so nothing logs
  // into the service once it is destroyed.
  gDebug = Debug.Protocol();
  EFI_STATUS Status;
  Document(R, &Status);
  gDebug = nullptr;
  EXPECT_EQ(Status, EFI_SUCCESS);
  std::string Traced;
  for (const auto& Record : Debug.Records()) {
    Traced += Record.Module + ": " + sim::Utf8Of(Record.Text);
  }
  // The first ExportPackageLists call is too small, and the driver logs the size it was told,
  // which is the list's byte length.
  const std::string Needed = std::to_string(B.List.size());
  for (const std::string& Line :
       {"XR_GetInstance: formbridge: ExportPackageLists EFI_BUFFER_TOO_SMALL Buffer size: " +
            Needed + "\n",
        std::string("GetInvValuesForBRCM: BUS: 02:00:01 ,nic_inv_attributes->PCIBus:2\n"
                    "GetInvValuesForBRCM: Device: 00:01 ,nic_inv_attributes->PCIDevice:0\n"
                    "GetInvValuesForBRCM: Function:01 ,nic_inv_attributes->PCIFunction:1\n"
                    "GetInvValuesForBRCM: PCIBus:2,PCIDevice:0,PCIFunction:1 \n")}) {
    EXPECT_NE(Traced.find(Line), std::string::npos) << Line << Traced;
  }
}

TEST_F(XrMembersTest, DocumentsNotMade) {
  World->Publish(Sim);
  // No "en-US" strings: success without a document.
  HiiWorld::Adapter& French = World->Add(Sim, 3, IntelList(0, false));
  nic_bios_convert& F = RecordFor(French, 0x8086);
  EFI_STATUS Status;
  // The French-only list gives no en-US strings, so no document is made.
  EXPECT_EQ(Document(F, &Status), "");
  EXPECT_EQ(Status, EFI_SUCCESS);
  // Another vendor: success without a document.
  HiiWorld::Adapter& Other = World->Add(Sim, 4, IntelList());
  // The same list under vendor 0x1077 is not read.
  nic_bios_convert& O = RecordFor(Other, 0x1077);
  EXPECT_EQ(Document(O, &Status), "");
  EXPECT_EQ(Status, EFI_SUCCESS);
  // Vendor 0x14E4 without a Firmware Management protocol: that lookup's error.
  HiiWorld::Adapter& NoFmp = World->Add(Sim, 5, BroadcomList());
  nic_bios_convert& N = RecordFor(NoFmp, 0x14E4);
  EXPECT_EQ(Document(N, &Status), "");
  // No Fmp was installed on this adapter, so GetInstance answers EFI_UNSUPPORTED.
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  // A failing ExtractConfig: its status, no document.
  HiiWorld::Adapter& Failing = World->Add(Sim, 6, IntelList());
  Failing.ExtractStatus = EFI_DEVICE_ERROR;
  nic_bios_convert& D = RecordFor(Failing, 0x8086);
  EXPECT_EQ(Document(D, &Status), "");
  // The ExtractConfig status reaches the caller unchanged.
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  // The system setup: unsupported.
  nic_bios_convert& Bios = RecordFor(Other, 0);
  Bios.Class = ZYN_CLASS_BIOS;
  EXPECT_EQ(Document(Bios, &Status), "");
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
}

TEST_F(XrMembersTest, WithoutTheStringServiceNothingIsRead) {
  World->Publish(Sim, false);
  HiiWorld::Adapter& A = World->Add(Sim, 3, IntelList());
  nic_bios_convert& R = RecordFor(A, 0x8086);
  EFI_STATUS Status;
  EXPECT_EQ(Document(R, &Status), "");
  // Without the string protocol the read stops with EFI_NOT_FOUND and makes no document.
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

}  // namespace
