// nicstub: a test-only driver for real firmware that publishes, for QEMU's
// emulated network card of PCI vendor 0x8086 (started without its option
// ROM), what the card's own option-ROM driver would, as the simulated
// adapters do (sim/devices/nic_adapters.h, forms style "8086"):
//
//   - a device location instance answering the card's device path with
//     the name "Tessel NX-1000 Port 1" and the FQDD "NIC.Slot.3-1-1";
//   - a package list registered in the HII database for the card's handle:
//     an "en-US" string package with the inventory texts (the title with
//     "Server Adapter", "Default MAC Address: 02:54:53:00:03:00", "PCI Bus
//     <bus> Device <device> Function <function>") and a form package with
//     the form set, the buffer store "NicConfig", a form with a subtitle,
//     a text statement per inventory text and the one-of question
//     "Wake on LAN" (one byte at 0x1A; options Disabled 0, Enabled 1);
//   - HII Config Access on the card's handle keeping the store's 64 bytes
//     (Wake on LAN 1 at load), answering ExtractConfig and RouteConfig with
//     configuration strings through the firmware's BlockToConfig and
//     ConfigToBlock, as firmware drivers do.
//
// It prints one line per step: "nicstub: <step> - <status>".
#include "device_location.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "tests/efi/nicstub/common.h"
#include "uefi/device_path.h"

namespace nicstub {
namespace {

constexpr EFI_GUID kListGuid = {
    0x3A7C52E6, 0x91B0, 0x4C6D, {0xA5, 0x1E, 0x54, 0x4E, 0x58, 0x4C, 0x53, 0x54}};
constexpr EFI_GUID kFormSetGuid = {
    0x3A7C52E5, 0x91B0, 0x4C6D, {0xA5, 0x1E, 0x54, 0x4E, 0x58, 0x46, 0x52, 0x4D}};
constexpr EFI_GUID kPlatformSetupClass = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};

UINT8 gStore[kStoreSize];
UINT8 gList[1024];
EFI_HANDLE gCard;
EFI_DEVICE_PATH_PROTOCOL* gCardPath;
CHAR8 gLanguages[] = "en-US";

// Bytes written one after another into gList.
struct Writer {
  UINTN At = 0;
  bool Overflow = false;
  void U8(UINT8 V) {
    if (At < sizeof gList) {
      gList[At] = V;
    } else {
      Overflow = true;
    }
    ++At;
  }
  void U16(UINT16 V) {
    U8(UINT8(V));
    U8(UINT8(V >> 8));
  }
  void U32(UINT32 V) {
    U16(UINT16(V));
    U16(UINT16(V >> 16));
  }
  void Guid(const EFI_GUID& G) {
    const auto* P = reinterpret_cast<const UINT8*>(&G);
    for (UINTN I = 0; I < sizeof G; ++I) U8(P[I]);
  }
  void Text16(const CHAR16* T) {
    for (; *T != 0; ++T) U16(*T);
    U16(0);
  }
  void Text8(const CHAR8* T) {
    for (; *T != 0; ++T) U8(UINT8(*T));
    U8(0);
  }
  // An opcode header; the length is the opcode's whole size.
  void Op(UINT8 Code, UINT8 Length, bool Scope = false) {
    U8(Code);
    U8(UINT8(Length | (Scope ? EFI_IFR_SCOPE_BIT : 0)));
  }
  void PatchLength(UINTN Where, UINT32 Value) {
    for (UINTN I = 0; I < 4 && Where + I < sizeof gList; ++I)
      gList[Where + I] = UINT8(Value >> (8 * I));
  }
};

// String ids, in the order the texts are written.
enum : EFI_STRING_ID {
  kTitle = 1,
  kPage,
  kMac,
  kWhere,
  kWakePrompt,
  kWakeHelp,
  kDisabled,
  kEnabled
};

UINTN BuildPackageList(const UINTN Location[3]) {
  Writer W;
  W.Guid(kListGuid);
  W.U32(0);  // the list's length, patched below
  // The string package.
  const UINTN Strings = W.At;
  W.U32(0);
  const UINT32 HdrSize = UINT32(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + sizeof "en-US");
  W.U32(HdrSize);
  W.U32(HdrSize);
  for (int I = 0; I < 16; ++I) W.U16(0);
  W.U16(0);
  W.Text8("en-US");
  CHAR16 Where[64];
  UnicodeSPrint(Where, sizeof Where, u"PCI Bus %ld Device %ld Function %ld", Location[0],
                Location[1], Location[2]);
  const CHAR16* Texts[] = {u"Tessel NX-1000 Server Adapter",
                           u"Port Configuration",
                           u"Default MAC Address: 02:54:53:00:03:00",
                           Where,
                           u"Wake on LAN",
                           u"Lets a network packet wake the system from a sleep state.",
                           u"Disabled",
                           u"Enabled"};
  for (const CHAR16* T : Texts) {
    W.U8(EFI_HII_SIBT_STRING_UCS2);
    W.Text16(T);
  }
  W.U8(EFI_HII_SIBT_END);
  W.PatchLength(Strings, UINT32(W.At - Strings) | (UINT32(EFI_HII_PACKAGE_STRINGS) << 24));
  // The form package.
  const UINTN Forms = W.At;
  W.U32(0);
  W.Op(EFI_IFR_FORM_SET_OP, sizeof(EFI_IFR_FORM_SET), true);
  W.Guid(kFormSetGuid);
  W.U16(kTitle);
  W.U16(kTitle);
  W.U8(1);
  W.Guid(kPlatformSetupClass);
  W.Op(EFI_IFR_VARSTORE_OP, UINT8(offsetof(EFI_IFR_VARSTORE, Name) + sizeof kStoreName));
  W.Guid(kStoreGuid);
  W.U16(kStoreId);
  W.U16(kStoreSize);
  W.Text8(kStoreName);
  W.Op(EFI_IFR_FORM_OP, sizeof(EFI_IFR_FORM), true);
  W.U16(1);
  W.U16(kPage);
  W.Op(EFI_IFR_SUBTITLE_OP, sizeof(EFI_IFR_SUBTITLE));
  W.U16(kTitle);
  W.U16(kTitle);
  W.U8(0);
  const EFI_STRING_ID Shown[] = {kMac, kWhere};
  for (EFI_STRING_ID Id : Shown) {
    W.Op(EFI_IFR_TEXT_OP, sizeof(EFI_IFR_TEXT));
    W.U16(Id);
    W.U16(Id);
    W.U16(0);
  }
  W.Op(EFI_IFR_ONE_OF_OP, offsetof(EFI_IFR_ONE_OF, data) + 3, true);
  W.U16(kWakePrompt);
  W.U16(kWakeHelp);
  W.U16(0x1000);  // question id
  W.U16(kStoreId);
  W.U16(kWakeOnLanOffset);
  W.U8(EFI_IFR_FLAG_RESET_REQUIRED);
  W.U8(EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC);
  W.U8(0);  // minimum, maximum, step
  W.U8(1);
  W.U8(0);
  const UINT8 Values[] = {0, 1};
  for (UINT8 Value : Values) {
    W.Op(EFI_IFR_ONE_OF_OPTION_OP, offsetof(EFI_IFR_ONE_OF_OPTION, Value) + 1);
    W.U16(Value == 0 ? kDisabled : kEnabled);
    W.U8(Value == 1 ? EFI_IFR_OPTION_DEFAULT : 0);
    W.U8(EFI_IFR_TYPE_NUM_SIZE_8);
    W.U8(Value);
  }
  for (int I = 0; I < 3; ++I) W.Op(EFI_IFR_END_OP, sizeof(EFI_IFR_END));  // one-of, form, form set
  W.PatchLength(Forms, UINT32(W.At - Forms) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24));
  W.U32(sizeof(EFI_HII_PACKAGE_HEADER) | (UINT32(EFI_HII_PACKAGE_END) << 24));
  W.PatchLength(offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), UINT32(W.At));
  return W.Overflow ? 0 : W.At;
}

// Whether Text begins with the store's GUID and NAME (case aside).
bool ForOurStore(const CHAR16* Text) {
  CHAR16 Header[128];
  if (!StoreHeader(Header, sizeof Header / sizeof Header[0], nullptr)) return false;
  for (UINTN I = 0; Header[I] != 0; ++I) {
    if (CharToLower(Text[I]) != CharToLower(Header[I])) return false;
  }
  return true;
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request,
                                CHAR16** Progress, CHAR16** Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Request);
  if (Request != nullptr && !ForOurStore(Request)) return EFI_NOT_FOUND;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing = nullptr;
  EFI_STATUS Status = LocateProtocol(&Routing);
  if (EFI_ERROR(Status)) return Status;
  // No request or a header alone: the whole store.
  PoolPtr<CHAR16> Whole;
  const CHAR16* Asked = Request;
  if (Request == nullptr || StrStr(Request, kConfigOffsetKey) == nullptr) {
    constexpr UINTN kCount = 512;
    Whole.Reset(static_cast<CHAR16*>(AllocateZeroPool(kCount * sizeof(CHAR16))));
    if (Whole.Get() == nullptr) return EFI_OUT_OF_RESOURCES;
    if (!StoreHeader(Whole.Get(), kCount, gCardPath)) return EFI_OUT_OF_RESOURCES;
    const UINTN Used = StrLen(Whole.Get());
    UnicodeSPrint(Whole.Get() + Used, (kCount - Used) * sizeof(CHAR16), u"&OFFSET=0&WIDTH=%04x",
                  kStoreSize);
    Asked = Whole.Get();
  }
  CHAR16* Progress2 = nullptr;
  Status = Routing->BlockToConfig(Routing, Asked, gStore, sizeof gStore, Results, &Progress2);
  if (Request != nullptr) {
    *Progress = EFI_ERROR(Status) && Asked == Request
                    ? Progress2
                    : const_cast<CHAR16*>(Request + StrLen(Request));
  }
  return Status;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Configuration,
                              CHAR16** Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Configuration);
  if (!ForOurStore(Configuration)) return EFI_NOT_FOUND;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing = nullptr;
  EFI_STATUS Status = LocateProtocol(&Routing);
  if (EFI_ERROR(Status)) return Status;
  UINTN Size = sizeof gStore;
  return Routing->ConfigToBlock(Routing, Configuration, gStore, &Size, Progress);
}

EFI_STATUS EFIAPI FormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION,
                               EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE*,
                               EFI_BROWSER_ACTION_REQUEST*) {
  return EFI_UNSUPPORTED;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL gAccess = {ExtractConfig, RouteConfig, FormCallback};

bool IsCard(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr || gCardPath == nullptr) return false;
  const UINTN Size = PathSize(gCardPath);
  return PathSize(Path) == Size && CompareMem(Path, gCardPath, Size) == 0;
}

EFI_STATUS EFIAPI GetLocation(DEVICE_LOCATION_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                              CHAR8*, CHAR16** Name, CHAR16** Fqdd, VOID**) {
  if (Name == nullptr || Fqdd == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsCard(DevicePath)) return EFI_UNSUPPORTED;
  *Name = StrDup(u"Tessel NX-1000 Port 1");
  *Fqdd = StrDup(u"NIC.Slot.3-1-1");
  if (*Name == nullptr || *Fqdd == nullptr) {
    FreePool(*Name);
    FreePool(*Fqdd);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetFqdd(DEVICE_LOCATION_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8*,
                          CHAR16** Fqdd, VOID**) {
  if (Fqdd == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsCard(DevicePath)) return EFI_UNSUPPORTED;
  *Fqdd = StrDup(u"NIC.Slot.3-1-1");
  return *Fqdd == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

DEVICE_LOCATION_INSTANCE_PROTOCOL gLocation = {{GetLocation, GetFqdd, gLanguages}};

EFI_STATUS Publish() {
  UINT16 Ids[2] = {};
  UINTN Location[3] = {};
  gCard = FindNetworkCard(Ids, Location);
  EFI_STATUS Status = gCard == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
  Print(u"nicstub: network card PCI %04X:%04X - %r\n", Ids[0], Ids[1], Status);
  if (EFI_ERROR(Status)) return Status;
  Status =
      gBS->HandleProtocol(gCard, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID**>(&gCardPath));
  if (EFI_ERROR(Status)) return Status;
  gStore[kWakeOnLanOffset] = 1;

  EFI_HANDLE Where = nullptr;
  Status = gBS->InstallProtocolInterface(&Where, &gDeviceLocationInstanceProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &gLocation);
  Print(u"nicstub: location instance NIC.Slot.3-1-1 - %r\n", Status);
  if (EFI_ERROR(Status)) return Status;
  Status = gBS->InstallProtocolInterface(&gCard, &gEfiHiiConfigAccessProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &gAccess);
  Print(u"nicstub: HII Config Access on the card - %r\n", Status);
  if (EFI_ERROR(Status)) return Status;
  const UINTN Size = BuildPackageList(Location);
  EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
  Status = Size == 0 ? EFI_BUFFER_TOO_SMALL : LocateProtocol(&Database);
  EFI_HII_HANDLE List = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = Database->NewPackageList(
        Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(gList), gCard, &List);
  }
  Print(u"nicstub: package list of %ld bytes - %r\n", Size, Status);
  return Status;
}

}  // namespace
}  // namespace nicstub

extern "C" EFI_STATUS EFIAPI nicstubMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  return nicstub::Publish();
}
