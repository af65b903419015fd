// nicprobe: a test application for real firmware that checks what nicstub
// published for the network card, through the firmware's own HII services,
// and what formbridge makes of it:
//
//   1. the card's package list, found by its driver handle in the HII
//      database and exported: each package's type, length (and language);
//   2. the inventory texts through the HII string service;
//   3. the Wake on LAN byte through the firmware's configuration routing
//      (ExtractConfig with the store's header, the card's path, offset 0x1A,
//      width 1);
//   4. when a ZYN_COMPONENT_PROTOCOL instance sits on the card (formbridge
//      bound it): its GetInstance document, a SetInstance with that
//      document's Wake on LAN set to 0, the byte read back through the
//      routing, and the document again; without one, Wake on LAN 0 written
//      through the routing's RouteConfig and read back;
//   5. Wake on LAN restored to 1 through the routing's RouteConfig and read
//      back.
//
// The last line is "nicprobe: OK", or "nicprobe: FAILED <step> <status>"
// and the image returns that status.
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "tests/efi/nicstub/common.h"
#include "zyn_component.h"

namespace nicstub {
namespace {

EFI_HANDLE gCard;
EFI_DEVICE_PATH_PROTOCOL* gCardPath;

// The HII handle whose package list was registered for the card.
EFI_HII_HANDLE CardList(EFI_HII_DATABASE_PROTOCOL* Db) {
  UINTN Size = 0;
  EFI_STATUS Status = Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE*>(AllocateZeroPool(Size)));
  if (Handles.Get() == nullptr || EFI_ERROR(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL,
                                                                 nullptr, &Size, Handles.Get()))) {
    return nullptr;
  }
  for (UINTN I = 0; I < Size / sizeof(EFI_HII_HANDLE); ++I) {
    EFI_HANDLE Driver = nullptr;
    if (!EFI_ERROR(Db->GetPackageListHandle(Db, Handles.Get()[I], &Driver)) && Driver == gCard) {
      return Handles.Get()[I];
    }
  }
  return nullptr;
}

UINT32 Read32(const UINT8* P) {
  return UINT32(P[0] | P[1] << 8 | P[2] << 16 | UINT32(P[3]) << 24);
}

EFI_STATUS ShowPackages(EFI_HII_DATABASE_PROTOCOL* Db, EFI_HII_HANDLE List) {
  UINTN Size = 0;
  EFI_STATUS Status = Db->ExportPackageLists(Db, List, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(AllocateZeroPool(Size)));
  if (Bytes.Get() == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = Db->ExportPackageLists(Db, List, &Size,
                                  reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Bytes.Get()));
  if (EFI_ERROR(Status)) return Status;
  const UINT8* B = Bytes.Get();
  UINTN End = Read32(B + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  if (End > Size) End = Size;
  Print(u"nicprobe: package list %g, %ld bytes\n", reinterpret_cast<const EFI_GUID*>(B), End);
  for (UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= End;) {
    const UINT32 Header = Read32(B + At);
    const UINTN Length = Header & 0xFFFFFF;
    const UINT8 Type = UINT8(Header >> 24);
    if (Length < 4 || Length > End - At) break;
    if (Type == EFI_HII_PACKAGE_STRINGS &&
        Length > offsetof(EFI_HII_STRING_PACKAGE_HDR, Language)) {
      Print(
          u"nicprobe: package type 0x%02x, %ld bytes, language %a\n", Type, Length,
          reinterpret_cast<const CHAR8*>(B + At + offsetof(EFI_HII_STRING_PACKAGE_HDR, Language)));
    } else {
      Print(u"nicprobe: package type 0x%02x, %ld bytes\n", Type, Length);
    }
    At += Length;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShowString(EFI_HII_STRING_PROTOCOL* Strings, EFI_HII_HANDLE List, EFI_STRING_ID Id) {
  CHAR16 Text[128] = {};
  UINTN Size = sizeof Text;
  EFI_STATUS Status = Strings->GetString(Strings, "en-US", List, Id, Text, &Size, nullptr);
  Print(u"nicprobe: string %d [%s] - %r\n", Id, Text, Status);
  return Status;
}

// The Wake on LAN byte through the routing: the digits after the response's
// first "&VALUE=" into Value.
EFI_STATUS ReadWakeOnLan(EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing, CHAR16 Value[17]) {
  CHAR16 Request[512];
  if (!StoreHeader(Request, 512, gCardPath)) return EFI_BUFFER_TOO_SMALL;
  StrCatS(Request, 512, u"&OFFSET=1a&WIDTH=1");
  CHAR16* Progress = nullptr;
  PoolPtr<CHAR16> Results;
  EFI_STATUS Status = Routing->ExtractConfig(Routing, Request, &Progress, Results.Receive());
  Value[0] = 0;
  if (!EFI_ERROR(Status) && Results.Get() != nullptr) {
    const CHAR16* At = StrStr(Results.Get(), kConfigValueKey);
    if (At == nullptr) return EFI_NOT_FOUND;
    At += StrLen(kConfigValueKey);
    UINTN I = 0;
    for (; I < 16 && At[I] != 0 && At[I] != u'&'; ++I) Value[I] = At[I];
    Value[I] = 0;
  }
  Print(u"nicprobe: routing ExtractConfig - %r, Wake on LAN %s\n", Status, Value);
  return Status;
}

EFI_STATUS WriteWakeOnLan(EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing, UINT8 Byte) {
  CHAR16 Config[512];
  if (!StoreHeader(Config, 512, gCardPath)) return EFI_BUFFER_TOO_SMALL;
  CHAR16 Tail[40];
  UnicodeSPrint(Tail, sizeof Tail, u"&OFFSET=1a&WIDTH=1&VALUE=%02x", Byte);
  StrCatS(Config, 512, Tail);
  CHAR16* Progress = nullptr;
  EFI_STATUS Status = Routing->RouteConfig(Routing, Config, &Progress);
  Print(u"nicprobe: routing RouteConfig %02x - %r\n", Byte, Status);
  return Status;
}

// GetInstance's document, printed; the text comes back in *Document.
EFI_STATUS ShowDocument(ZYN_COMPONENT_PROTOCOL* Component, PoolPtr<CHAR8>& Document) {
  ZYN_INSTANCE_PARAM Param = {1, 0, 0};
  ZYN_DATA_BLOCK Result = {};
  EFI_STATUS Status = Component->GetInstance(Component, &Param, &Result);
  Print(u"nicprobe: GetInstance - %r\n", Status);
  if (EFI_ERROR(Status)) return Status;
  Document.Reset(static_cast<CHAR8*>(Result.Data));
  if (Document.Get() == nullptr) return EFI_NOT_FOUND;
  AsciiPrint("%a\n", Document.Get());
  return EFI_SUCCESS;
}

EFI_STATUS Probe(const CHAR8** Step) {
  UINT16 Ids[2] = {};
  UINTN Location[3] = {};
  *Step = "FindNetworkCard";
  gCard = FindNetworkCard(Ids, Location);
  if (gCard == nullptr) return EFI_NOT_FOUND;
  Print(u"nicprobe: card PCI %04X:%04X\n", Ids[0], Ids[1]);
  EFI_STATUS Status =
      gBS->HandleProtocol(gCard, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID**>(&gCardPath));
  if (EFI_ERROR(Status)) return Status;

  *Step = "HiiDatabase";
  EFI_HII_DATABASE_PROTOCOL* Db = nullptr;
  EFI_HII_STRING_PROTOCOL* Strings = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing = nullptr;
  if (EFI_ERROR(Status = LocateProtocol(&Db)) || EFI_ERROR(Status = LocateProtocol(&Strings)) ||
      EFI_ERROR(Status = LocateProtocol(&Routing))) {
    return Status;
  }
  *Step = "PackageList";
  EFI_HII_HANDLE List = CardList(Db);
  if (List == nullptr) return EFI_NOT_FOUND;
  if (EFI_ERROR(Status = ShowPackages(Db, List))) return Status;
  *Step = "GetString";
  const EFI_STRING_ID Shown[] = {1, 3, 4, 5};
  for (EFI_STRING_ID Id : Shown) {
    if (EFI_ERROR(Status = ShowString(Strings, List, Id))) return Status;
  }
  *Step = "ExtractConfig";
  CHAR16 Value[17];
  if (EFI_ERROR(Status = ReadWakeOnLan(Routing, Value))) return Status;

  ZYN_COMPONENT_PROTOCOL* Component = nullptr;
  if (EFI_ERROR(HandleProtocol(gCard, &Component))) {
    Print(u"nicprobe: no component instance on the card\n");
    *Step = "RouteConfig";
    if (EFI_ERROR(Status = WriteWakeOnLan(Routing, 0))) return Status;
    *Step = "ExtractConfig";
    if (EFI_ERROR(Status = ReadWakeOnLan(Routing, Value))) return Status;
  } else {
    *Step = "GetInstance";
    PoolPtr<CHAR8> Document;
    if (EFI_ERROR(Status = ShowDocument(Component, Document))) return Status;
    *Step = "SetInstance";
    // The stored document: the same with Wake on LAN 0.
    CHAR8* Wake = const_cast<CHAR8*>(AsciiStrStr(Document.Get(), "<WakeOnLAN>"));
    if (Wake == nullptr) return EFI_NOT_FOUND;
    Wake[sizeof "<WakeOnLAN>" - 1] = '0';
    ZYN_INSTANCE_PARAM Param = {1, 0, 0};
    ZYN_DATA_BLOCK Stored = {1, UINT32(AsciiStrLen(Document.Get()) + 1), Document.Get()};
    ZYN_DATA_BLOCK New = {};
    Status = Component->SetInstance(Component, &Param, &Stored, &New);
    Print(u"nicprobe: SetInstance with Wake on LAN 0 - %r\n", Status);
    if (EFI_ERROR(Status)) return Status;
    *Step = "ExtractConfig";
    if (EFI_ERROR(Status = ReadWakeOnLan(Routing, Value))) return Status;
    *Step = "GetInstance";
    if (EFI_ERROR(Status = ShowDocument(Component, Document))) return Status;
  }
  *Step = "RouteConfig";
  if (EFI_ERROR(Status = WriteWakeOnLan(Routing, 1))) return Status;
  *Step = "ExtractConfig";
  return ReadWakeOnLan(Routing, Value);
}

}  // namespace
}  // namespace nicstub

extern "C" EFI_STATUS EFIAPI nicprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  const CHAR8* Step = "";
  EFI_STATUS Status = nicstub::Probe(&Step);
  if (EFI_ERROR(Status)) {
    Print(u"nicprobe: FAILED %a %r\n", Step, Status);
  } else {
    Print(u"nicprobe: OK\n");
  }
  return Status;
}
