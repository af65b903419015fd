// formbridge's XR-mode members: the component document of a vendor 0x8086 or
// 0x14E4 adapter read straight from its HII data, and the restore of a
// vendor 0x8086 adapter's Wake on LAN setting from a stored document.
#include "drivers/formbridge/xr.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"

namespace formbridge {

namespace {

// The language whose string package ReadAdapter looks for in a vendor 0x8086 adapter's exported
// package list; when the adapter has no package in it, the adapter is skipped.
constexpr CHAR8 kLanguage[] = "en-US";

// The inventory and configuration of one GetInstance.
struct Gathered {
  nic_inv_attributes* Inv = nullptr;
  cfg_attributes* Cfg = nullptr;
  // Frees whatever both fields hold when G leaves scope, so each return of XR_GetInstance after
  // the allocations needs no cleanup of its own.
  ~Gathered() {
    FreePool(Inv);
    FreePool(Cfg);
  }
};

// Reads the adapter of Record into G. EFI_SUCCESS with *Skip TRUE when the
// adapter gives no document (another vendor, no "en-US" strings).
EFI_STATUS ReadAdapter(const CHAR8* Module, const nic_bios_convert* Record, Gathered& G,
                       BOOLEAN* Skip) {
  *Skip = FALSE;
  // Both HII protocols must be present: a missing one ends the read with its locate status and a
  // critical trace, before any handle lookup.
  EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
  EFI_STATUS Status = LocateProtocol(&Database);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, Module, u"formbridge: ERROR locating HiiDatabase. Status:%x\n",
          Low32(Status));
    return Status;
  }
  EFI_HII_STRING_PROTOCOL* Strings = nullptr;
  Status = LocateProtocol(&Strings);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, Module, u"formbridge: ERROR locating HiiString. Status:%x\n",
          Low32(Status));
    return Status;
  }
  // No handle: EFI_NOT_FOUND; a lookup that ran out of memory says so.
  EFI_HII_HANDLE List = nullptr;
  Status = XrHiiHandleOfPath(Database, Record->DevicePath, &List);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, Module,
          u"formbridge: ERROR XR_DevicePathToHiiHandle. Unable to retrieve EFI HII Handle. "
          u"Status:%x\n",
          Low32(Status));
    return Status;
  }
  Trace(NORV_LOG_TRACE, Module,
        u"formbridge: SUCCESS XR_DevicePathToHiiHandle. EFI HII Handle retrieved: %x\n",
        Low32(List));
  // Export owns the exported package list, and Size gets its byte count. ExportPackageList is also
  // given the warning level and format for its too-small-buffer trace. The 0x8086 branch searches
  // exactly these Size bytes for the string package.
  Owned<VOID> Export;
  UINTN Size = 0;
  Status =
      ExportPackageList(Database, List, Module, NORV_LOG_WARNING,
                        u"formbridge: ExportPackageLists EFI_BUFFER_TOO_SMALL Buffer size: %d\n",
                        Export.Receive(), &Size);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_WARNING, Module, u"formbridge: ERROR ExportPackageLists\n");
    return Status;
  }
  Trace(NORV_LOG_TRACE, Module, u"formbridge: SUCCESS ExportPackageLists\n");

  // Vendor 0x14E4 fills only the inventory, from the controller handle, and leaves G.Cfg
  // zero-filled. Vendor 0x8086 fills the inventory from the string package and then reads Wake on
  // LAN into G.Cfg.
  switch (Record->ZYNCPrivateData.VendorId) {
    case kVendor14E4:
      Trace(NORV_LOG_TRACE, Module, u"BRCM NIC!!! CtrlHandle: %x\n", Low32(Record->Handle));
      Status = GetInvValuesForBRCM(G.Inv, Record->Handle);
      if (EFI_ERROR(Status)) {
        Trace(NORV_LOG_CRITICAL, Module, u"formbridge: ERROR GetInvValuesForBRCM. Status: %r \n",
              Status);
      }
      return Status;
    case kVendor8086: {
      Package Strings8086{nullptr, 0};
      Status = FindStringPackage(PackageListOf(Export.Get(), Size), kLanguage, &Strings8086);
      if (EFI_ERROR(Status)) return Status;
      // A successful search with no bytes means no "en-US" package, which is a skip rather than an
      // error.
      if (Strings8086.Bytes == nullptr) {
        *Skip = TRUE;
        return EFI_SUCCESS;
      }
      Trace(NORV_LOG_TRACE, Module, u"formbridge: SUCCESS FindStringPackage\n");
      DisplayStringPackage(Strings8086, G.Inv);
      Status = GetWAKEONLANValuesForINTEL(&G.Cfg->WakeOnLAN, Record->Handle);
      if (EFI_ERROR(Status)) {
        Trace(NORV_LOG_CRITICAL, Module,
              u"formbridge: ERROR GetWAKEONLANValuesForINTEL. Status: %r \n", Status);
      }
      return Status;
    }
    default:
      *Skip = TRUE;
      return EFI_SUCCESS;
  }
}

}  // namespace

// Copies the record's identity fields into the caller's block; the controller handle is passed as
// an integer. A This that yields no record, or a NULL Identity, gives EFI_INVALID_PARAMETER with
// nothing written.
EFI_STATUS EFIAPI XR_IdentifyInstance(ZYN_COMPONENT_PROTOCOL* This,
                                      ZYN_COMPONENT_IDENTITY* Identity) {
  constexpr CHAR8 kModule[] = "XR_IdentifyInstance";
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Entering \n");
  nic_bios_convert* Record = BNC_ZYN_FROM_THIS(This);
  if (Record == nullptr || Identity == nullptr) return EFI_INVALID_PARAMETER;
  Identity->Kind = Record->Kind;
  Identity->Class = Record->Class;
  Identity->Tag = Record->Tag;
  Identity->Controller = reinterpret_cast<UINTN>(Record->Controller);
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Exiting \n");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI XR_GetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Result) {
  constexpr CHAR8 kModule[] = "XR_GetInstance";
  (void)Param;  // every instance gives the same document
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Entering \n");
  nic_bios_convert* Record = BNC_ZYN_FROM_THIS(This);
  if (Record == nullptr || Result == nullptr) return EFI_INVALID_PARAMETER;
  Gathered G;
  G.Inv = AllocateZeroArray<nic_inv_attributes>(1);
  G.Cfg = AllocateZeroArray<cfg_attributes>(1);
  // Both blocks are zero-filled, so fields that the vendor branch does not read stay 0 in the
  // built document.
  if (G.Inv == nullptr || G.Cfg == nullptr) return EFI_OUT_OF_RESOURCES;

  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Controller Handle: %x\n", Low32(Record->Handle));
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Controller Type: %x\n",
        static_cast<UINT32>(Record->Class));
  // Checked after the allocations: a system-setup record gets EFI_UNSUPPORTED. Any class other
  // than NIC gets EFI_SUCCESS with Result untouched.
  if (Record->Class == ZYN_CLASS_BIOS) return EFI_UNSUPPORTED;
  if (Record->Class != ZYN_CLASS_NIC) return EFI_SUCCESS;
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Entered NIC. Controller: %x\n",
        Low32(Record->Controller));

  BOOLEAN Skip = FALSE;
  EFI_STATUS Status = ReadAdapter(kModule, Record, G, &Skip);
  // On a skip Status is EFI_SUCCESS, so the caller sees success while Result stays untouched.
  if (EFI_ERROR(Status) || Skip) return Status;

  // The text is not freed here: the block takes it.
  CHAR8* Text = BuildXrDocument(Record, G.Inv, G.Cfg);
  if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
  Result->Kind = ZYN_BLOCK_TEXT;
  // Size counts the terminating zero, so a 120-character document gives Size 121.
  Result->Size = static_cast<UINT32>(AsciiStrLen(Text) + 1);
  Result->Data = Text;
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Exiting \n");
  return EFI_SUCCESS;
}

// Only restores from a stored document. The checks run in this order, and the order decides the
// answer: a bad record, Param, Stored or a Revision other than 1 gives EFI_INVALID_PARAMETER; an
// instance other than 0 gives EFI_NOT_FOUND; a non-empty New gives EFI_UNSUPPORTED; a zero Size or
// NULL Data gives EFI_INVALID_PARAMETER; any vendor other than 0x8086 gives EFI_UNSUPPORTED.
EFI_STATUS EFIAPI XR_SetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New) {
  constexpr CHAR8 kModule[] = "XR_SetInstance";
  nic_bios_convert* Record = BNC_ZYN_FROM_THIS(This);
  if (Record == nullptr || Param == nullptr || Stored == nullptr || Param->Revision != 1) {
    return EFI_INVALID_PARAMETER;
  }
  if (Param->Instance != 0) return EFI_NOT_FOUND;
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Parameter Validation finished \n");
  if (!ZynBlockIsEmpty(New)) {
    Trace(NORV_LOG_TRACE, kModule,
          u"formbridge: Pending not supported yet, only part replacement or configuration "
          u"change \n");
    return EFI_UNSUPPORTED;
  }
  if (Stored->Size == 0) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_TRACE, kModule,
        u"formbridge: Part Replacement or Config Change with old data provided \n");
  if (Stored->Data == nullptr) return EFI_INVALID_PARAMETER;
  // Only vendor 0x8086 adapters keep their Wake on LAN setting where the
  // restore writes it.
  if (Record->ZYNCPrivateData.VendorId != kVendor8086) return EFI_UNSUPPORTED;

  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Parsing XML blob \n");
  // The stored text is the first Stored->Size bytes, whether or not a zero
  // byte ends it there: the parser reads a terminated copy of them and
  // nothing past the block.
  Owned<cache, &FreeCache> Parsed;
  EFI_STATUS Status =
      ParseXMLBlob(static_cast<const CHAR8*>(Stored->Data), Stored->Size, Parsed.Receive());
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"formbridge: Parse XML blob returned error %r \n", Status);
    return Status;
  }
  // A parse that succeeds without a cache leaves nothing to restore: EFI_SUCCESS, and the adapter
  // is not touched.
  if (!Parsed) return EFI_SUCCESS;
  const UINT32 WakeOnLan = Parsed->CfgAttributes->WakeOnLAN;
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: XML blob successfully parsed \n");
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: WakeOnLAN-cache : %d\n", WakeOnLan);
  // Writes the stored Wake on LAN value to the adapter named by the record's handle and device
  // path. A failure is traced and its status is returned.
  Status = SetConfigForINTEL(WakeOnLan, Record->Handle, Record->DevicePath);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule,
          u"formbridge: Error returned from change object status=%r  \n", Status);
    return Status;
  }
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Successfully changed NIC \n");
  return EFI_SUCCESS;
}

// Ignores every argument: after the entry trace it always answers EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI XR_VerifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                    ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New,
                                    UINT32* pExtStatus) {
  (void)This;
  (void)Param;
  (void)Stored;
  (void)New;
  (void)pExtStatus;
  Trace(NORV_LOG_TRACE, "XR_VerifyInstance", u"formbridge: Entering \n");
  return EFI_INVALID_PARAMETER;
}

}  // namespace formbridge
