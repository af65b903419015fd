// The document writer: one configuration as the component document.
//
//   zynComponent (xmlns:xsi, xsi:noNamespaceSchemaLocation "ZYNSchema.xsd")
//     Inventory            only with an adapter record
//       MarketingName WWN Identifier (PCIID, PCILocation) Firmware@Package
//     Configuration
//       raidData (xmlns:xsi, xsi:noNamespaceSchemaLocation "raiddata.xsd")
//         Adapter          only with an adapter record
//           the adapter's fields
//           Enclosure...   each followed inside by its disks, in disk order
//           PD...          disks in no enclosure (all of them without enclosures)
//           VD...
//           Keyid          only with a key
//
// The tree is built in document order with O(1) appends, and each disk is
// placed under its enclosures through a sorted index of the enclosures'
// device ids, so writing grows linearly with the configuration. Any failure
// frees the whole tree and returns no text: the caller never gets part of
// a document.
#include "drivers/arraykeeper/raidconfig_internal.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/string.h"

namespace raidconfig {

namespace {

constexpr CHAR8 kRaidSchema[] = "raiddata.xsd";

VOID AddInventory(Builder& Root, const RAID_OBJECT_RECORD* Adapter) {
  const RAID_ADAPTER_FIELDS& F = Adapter->Adapter;
  Builder Inventory = Root.Container("Inventory");
  Inventory.Wide("MarketingName", Adapter->Name.Get());
  Inventory.Hex("WWN", F.WWN, 16);
  Builder Identifier = Inventory.Container("Identifier");
  AddPciId(Identifier, Adapter);
  Builder Location = Identifier.Container("PCILocation");
  Location.Decimal("PCIBus", F.Bus);
  Location.Decimal("PCIDevice", F.Device);
  Location.Decimal("PCIFunction", F.Function);
  Identifier.Fail(Location.Status());
  Inventory.Fail(Identifier.Status());
  XML_NODE* Firmware = nullptr;
  Inventory.Text("Firmware", nullptr, &Firmware);
  if (Firmware != nullptr) {
    CHAR8* Version = WideToNarrow(F.FirmwareVersion.Get());
    if (F.FirmwareVersion.Get() != nullptr && Version == nullptr) {
      Inventory.Fail(EFI_OUT_OF_RESOURCES);
    } else if (EFI_ERROR(zyndoc::AddAttribute(Firmware, zyndoc::kPackageAttribute,
                                              Version == nullptr ? "" : Version))) {
      Inventory.Fail(EFI_OUT_OF_RESOURCES);
    }
    FreePool(Version);
  }
  Root.Fail(Inventory.Status());
}

// Sorts Order (indexes of Enclosures) by the enclosures' device ids (heap
// sort: no recursion, no scratch memory).
VOID SortByDeviceId(UINT32* Order, UINT32 Count, const RAID_OBJECT_RECORD* Enclosures) {
  auto Key = [&](UINT32 I) { return Enclosures[Order[I]].Enclosure.DeviceID; };
  auto Sift = [&](UINT32 Root, UINT32 End) {
    for (;;) {
      UINT32 Child = 2 * Root + 1;
      if (Child >= End) return;
      if (Child + 1 < End && Key(Child + 1) > Key(Child)) ++Child;
      if (Key(Root) >= Key(Child)) return;
      UINT32 Swap = Order[Root];
      Order[Root] = Order[Child];
      Order[Child] = Swap;
      Root = Child;
    }
  };
  for (UINT32 I = Count / 2; I > 0; --I) Sift(I - 1, Count);
  for (UINT32 End = Count; End > 1; --End) {
    UINT32 Swap = Order[0];
    Order[0] = Order[End - 1];
    Order[End - 1] = Swap;
    Sift(0, End - 1);
  }
}

// The enclosures with their disks, after the adapter's own children.
VOID AddEnclosures(Builder& Adapter, const RAID_CONFIG* Config) {
  const UINT32 Count = Config->EnclosureCount;
  PoolPtr<Builder> Inside(AllocateZeroArray<Builder>(Count));
  PoolPtr<UINT32> Order(AllocateZeroArray<UINT32>(Count));
  if (!Inside || !Order) return Adapter.Fail(EFI_OUT_OF_RESOURCES);
  for (UINT32 I = 0; I < Count && !EFI_ERROR(Adapter.Status()); ++I) {
    XML_NODE* Element = nullptr;
    WriteEnclosure(Adapter, &Config->Enclosures[I], &Element);
    Inside[I] = Builder::For(Element);
    Order[I] = I;
  }
  if (EFI_ERROR(Adapter.Status())) return;
  SortByDeviceId(Order.Get(), Count, Config->Enclosures);
  for (UINT32 P = 0; P < Config->PDCount && Config->PDs != nullptr; ++P) {
    const RAID_OBJECT_RECORD* Disk = &Config->PDs[P];
    const UINT32 Id = Disk->Pd.EnclosureDeviceID;
    if (Id == RAID_NO_ENCLOSURE) continue;
    // The first enclosure with this id, then every one after it with the same id.
    UINT32 Low = 0;
    UINT32 High = Count;
    while (Low < High) {
      UINT32 Mid = Low + (High - Low) / 2;
      if (Config->Enclosures[Order[Mid]].Enclosure.DeviceID < Id) {
        Low = Mid + 1;
      } else {
        High = Mid;
      }
    }
    for (; Low < Count && Config->Enclosures[Order[Low]].Enclosure.DeviceID == Id; ++Low) {
      WritePd(Inside[Order[Low]], Disk);
    }
  }
  for (UINT32 I = 0; I < Count; ++I) Adapter.Fail(Inside[I].Status());
}

// Writes the Keyid element from a key record or bare key-id text.
VOID AddKeyid(Builder& Adapter, const RAID_KEY_RECORD* Key) {
  Trace(kTrace, "addKeyidToXML", u"Entered...");
  CHAR8 Id[RAID_KEY_ID_SIZE];
  const UINTN Length = KeyIdLength(Key->KeyID);
  CopyMem(Id, Key->KeyID, Length);
  Id[Length] = '\0';
  Trace(kTrace, "addKeyidToXML", u"tmp_str=%a", Id);
  Adapter.Text("Keyid", Id);
  if (EFI_ERROR(Adapter.Status())) Trace(kTrace, "addKeyidToXML", u"Malloc is not successful");
}

// Everything under raidData.
VOID AddAdapter(Builder& RaidData, const RAID_CONFIG* Config) {
  XML_NODE* Element = nullptr;
  if (EFI_ERROR(WriteAdapter(RaidData, Config->Adapter, &Element))) return;
  Builder Adapter = Builder::For(Element);
  if (Config->Enclosures != nullptr && Config->EnclosureCount > 0) {
    AddEnclosures(Adapter, Config);
  }
  const bool Enclosed = Config->Enclosures != nullptr && Config->EnclosureCount > 0;
  for (UINT32 P = 0; P < Config->PDCount && Config->PDs != nullptr; ++P) {
    if (!Enclosed || Config->PDs[P].Pd.EnclosureDeviceID == RAID_NO_ENCLOSURE) {
      WritePd(Adapter, &Config->PDs[P]);
    }
  }
  for (UINT32 V = 0; V < Config->VDCount && Config->VDs != nullptr; ++V) {
    WriteVd(Adapter, &Config->VDs[V]);
  }
  if (Config->Key != nullptr) {
    Trace(kTrace, "cacheToXML", u"Adding Keyid to XML");
    AddKeyid(Adapter, Config->Key);
  }
  RaidData.Fail(Adapter.Status());
}

}  // namespace

EFI_STATUS cacheToXML(const RAID_CONFIG* Config, CHAR8** Text) {
  Trace(kTrace, "cacheToXML", u"Entered.");
  EFI_STATUS Status = EFI_SUCCESS;
  NORV_XML_PROTOCOL* Xml = nullptr;
  if (Config == nullptr || Text == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if ((Xml = XmlService()) == nullptr) {
    Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    Trace(kTrace, "cacheToXML", u"Exit. %r", Status);
    return Status;
  }
  *Text = nullptr;
  XML_NODE* RootNode = nullptr;
  Status = zyndoc::NewComponentRoot(Xml, zyndoc::kComponentSchema, &RootNode);
  zyndoc::XmlTree Tree(Xml, RootNode);
  if (!EFI_ERROR(Status)) {
    Builder Root = Builder::For(RootNode);
    if (Config->Adapter != nullptr) AddInventory(Root, Config->Adapter);
    Builder Configuration = Root.Container(zyndoc::kConfiguration);
    Builder RaidData = Configuration.Container("raidData");
    if (!EFI_ERROR(RaidData.Status()) &&
        (EFI_ERROR(zyndoc::AddAttribute(RaidData.Parent, zyndoc::kXsiNamespaceAttribute,
                                        zyndoc::kXsiNamespace)) ||
         EFI_ERROR(zyndoc::AddAttribute(RaidData.Parent, zyndoc::kSchemaLocationAttribute,
                                        kRaidSchema)))) {
      RaidData.Fail(EFI_OUT_OF_RESOURCES);
    }
    if (Config->Adapter != nullptr) AddAdapter(RaidData, Config);
    Configuration.Fail(RaidData.Status());
    Root.Fail(Configuration.Status());
    Status = Root.Status();
  }
  if (!EFI_ERROR(Status)) {
    *Text = NodeToText(Tree.Get());
    if (*Text == nullptr) Status = EFI_OUT_OF_RESOURCES;
  }
  Trace(kTrace, "cacheToXML", u"Exit. %r", Status);
  return Status;
}

}  // namespace raidconfig
