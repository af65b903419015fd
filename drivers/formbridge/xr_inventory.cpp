// XR mode's adapter inventory: vendor 0x14E4 adapters describe themselves in
// text statements of their first form (help text names the fact, the second
// text gives it) and their form set title; vendor 0x8086 adapters in the
// texts of their "en-US" string package.
#include "drivers/formbridge/xr.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "uefi/protocol/firmware_management.h"

namespace formbridge {

namespace {

constexpr CHAR8 kBrcmModule[] = "GetInvValuesForBRCM";
constexpr CHAR8 kDisplayModule[] = "DisplayStringPackage";
constexpr CHAR8 kIntelModule[] = "ParseForIntelNICInventory";
constexpr CHAR8 kLanguage[] = "en-US";
// Bytes offered to GetString on the first try, before any size the service reports.
constexpr UINTN kFirstStringBuffer = 512;

// The "en-US" text of Id as a new terminated pool text (first into 512
// bytes, then into the size the service asks for).
EFI_STATUS GetText(EFI_HII_STRING_PROTOCOL* Strings, EFI_HII_HANDLE List, EFI_STRING_ID Id,
                   PoolPtr<CHAR16>& Text) {
  // Size is in bytes. GetString overwrites it with the size it needs when the buffer is too small.
  UINTN Size = kFirstStringBuffer;
  // One character more than the service is told, so the text is
  // terminated whatever the service writes.
  Text.Reset(static_cast<CHAR16*>(AllocateZeroPool(Size + sizeof(CHAR16))));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = Strings->GetString(Strings, kLanguage, List, Id, Text.Get(), &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    UINTN Bytes;
    // The retry buffer is Size plus one zeroed character, and a sum that would overflow is
    // reported as out of resources.
    if (!CheckedAdd(Size, sizeof(CHAR16), &Bytes)) return EFI_OUT_OF_RESOURCES;
    Text.Reset(static_cast<CHAR16*>(AllocateZeroPool(Bytes)));
    if (!Text) return EFI_OUT_OF_RESOURCES;
    Status = Strings->GetString(Strings, kLanguage, List, Id, Text.Get(), &Size, nullptr);
  }
  // On any failure Text is left empty, so callers never get a partial text.
  if (EFI_ERROR(Status)) Text.Reset();
  return Status;
}

// Characters of Text before the first " -" (all when there is none).
UINTN CharsBeforeDash(const CHAR16* Text) {
  // Example: "NetX Adapter - Port 1" gives 12, the length of the title without its suffix.
  const CHAR16* Dash = StrStr(Text, u" -");
  return Dash == nullptr ? StrLen(Text) : static_cast<UINTN>(Dash - Text);
}

// Reads the statements of Form into Inv.
EFI_STATUS ReadForm(EFI_HII_STRING_PROTOCOL* Strings, EFI_HII_HANDLE List, EFI_HANDLE Handle,
                    const Package& Form, nic_inv_attributes* Inv) {
  // Status carries a failure out of the callback. The callback returns false right after a failed
  // lookup, and ReadForm returns whatever Status last held.
  EFI_STATUS Status = EFI_SUCCESS;
  ForEachOpcode(Form, [&](const IfrOpcode& Op) {
    // Opcodes accepted by IsIfrExpressionOpcode are passed over before any tracing or reading.
    if (IsIfrExpressionOpcode(Op.Op())) return true;
    Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule,
          u"CtrlHandle: %x STATEMENT: opcode No = %x  Opcode Length = %d \n", Low32(Handle),
          static_cast<UINT32>(Op.Op()), static_cast<UINT32>(Op.Length));
    // The Length test keeps the U16 reads inside the opcode's bytes.
    if (Op.Op() == EFI_IFR_TEXT_OP && Op.Length >= sizeof(EFI_IFR_TEXT)) {
      const EFI_STRING_ID HelpId = Op.U16(offsetof(EFI_IFR_TEXT, Statement.Help));
      const EFI_STRING_ID TwoId = Op.U16(offsetof(EFI_IFR_TEXT, TextTwo));
      Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule, u"TextTwo: %x\n",
            static_cast<UINT32>(TwoId));
      PoolPtr<CHAR16> Help;
      // Help is read before TwoId is checked, so a failed Help lookup ends the walk even for a
      // statement with no second text.
      Status = GetText(Strings, List, HelpId, Help);
      if (EFI_ERROR(Status)) {
        Trace(NORV_LOG_CRITICAL, kBrcmModule, u"ERROR Help GetString. Status: %r\n", Status);
        return false;
      }
      // A text statement with TwoId 0 is passed over once its Help has been read.
      if (TwoId == 0) return true;
      PoolPtr<CHAR16> Two;
      Status = GetText(Strings, List, TwoId, Two);
      if (EFI_ERROR(Status)) {
        Trace(NORV_LOG_CRITICAL, kBrcmModule, u"ERROR TextTwo GetString. Status: %r\n", Status);
        return false;
      }
      Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule, u"TextTwo: %s\n", Two.Get());
      const UINTN TwoChars = StrLen(Two.Get());
      // The wording of Help picks the field. Both tests run, so a single statement could set the
      // MAC and the location.
      if (StrStr(Help.Get(), u"Permanent MAC Address") != nullptr) {
        // TwoChars bounds the copy to the text itself, and CopyCapped still caps it at kMacChars.
        CopyCapped(Inv->MAC, kMacChars, Two.Get(), TwoChars);
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule, u"nic_inv_attributes MAC %s \n",
              Inv->MAC);
      }
      if (StrStr(Help.Get(), u"Bus:") != nullptr) {
        // The text has the shape BB:DD:FF; a shorter one gives 0 for what
        // it lacks.
        Inv->PCIBus = DecimalAt(Two.Get(), TwoChars, 0);
        // Example: "03:00:01" gives bus 3, device 0 and function 1. "03" alone gives bus 3 and 0
        // for the other two, because their offsets are past the end.
        Inv->PCIDevice = DecimalAt(Two.Get(), TwoChars, 3);
        Inv->PCIFunction = DecimalAt(Two.Get(), TwoChars, 6);
        // From clamps each offset to the text's end, so the traces below never point past it.
        auto From = [&](UINTN Offset) {
          return Two.Get() + (Offset < TwoChars ? Offset : TwoChars);
        };
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule,
              u"BUS: %s ,nic_inv_attributes->PCIBus:%d\n", From(0),
              static_cast<UINT32>(Inv->PCIBus));
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule,
              u"Device: %s ,nic_inv_attributes->PCIDevice:%d\n", From(3),
              static_cast<UINT32>(Inv->PCIDevice));
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule,
              u"Function:%s ,nic_inv_attributes->PCIFunction:%d\n", From(6),
              static_cast<UINT32>(Inv->PCIFunction));
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule,
              u"PCIBus:%d,PCIDevice:%d,PCIFunction:%d \n", static_cast<UINT32>(Inv->PCIBus),
              static_cast<UINT32>(Inv->PCIDevice), static_cast<UINT32>(Inv->PCIFunction));
      }
    } else if (Op.Op() == EFI_IFR_FORM_SET_OP &&
               Op.Length >= offsetof(EFI_IFR_FORM_SET, FormSetTitle) + sizeof(EFI_STRING_ID)) {
      // This is read only when Length covers the FormSetTitle field; a title ID of 0 is passed
      // over.
      const EFI_STRING_ID TitleId = Op.U16(offsetof(EFI_IFR_FORM_SET, FormSetTitle));
      if (TitleId == 0) return true;
      PoolPtr<CHAR16> Title;
      Status = GetText(Strings, List, TitleId, Title);
      if (EFI_ERROR(Status)) {
        Trace(NORV_LOG_CRITICAL, kBrcmModule, u"ERROR FormSetTitle GetString. Status: %r\n",
              Status);
        return false;
      }
      Trace(NORV_LOG_WARNING, kBrcmModule, u"FormSetTitle: %s\n", Title.Get());
      // The marketing name is the title up to " -", capped at kMarketingNameChars.
      CopyCapped(Inv->MarketingName, kMarketingNameChars, Title.Get(),
                 CharsBeforeDash(Title.Get()));
      Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule, u"nic_inv_attributes->MarketingName: %s\n",
            Inv->MarketingName);
    }
    return true;
  });
  return Status;
}

}  // namespace

// Reads decimal digits from Offset after skipping blanks, never past Chars even where the text has
// no terminator. It gives 0 for a null text, an offset at or past Chars, or no digits, and all
// ones once the value passes 64 bits.
UINT64 DecimalAt(const CHAR16* Text, UINTN Chars, UINTN Offset) {
  if (Text == nullptr || Offset >= Chars) return 0;
  UINTN I = Offset;
  while (I < Chars && Text[I] == u' ') ++I;
  UINT64 Value = 0;
  for (; I < Chars && Text[I] >= u'0' && Text[I] <= u'9'; ++I) {
    const UINT64 Digit = static_cast<UINT64>(Text[I] - u'0');
    // The test runs before multiplying: with Value 1844674407370955161 and Digit 6 the bound is
    // exceeded and all ones is returned, while Digit 5 still fits exactly.
    if (Value > (~UINT64(0) - Digit) / 10) return ~UINT64(0);
    Value = Value * 10 + Digit;
  }
  return Value;
}

// Steps in order: locate the HII database and string services, find the package list owned by
// Handle, read its first forms package into Inv, then take the firmware version from the package
// info. Any failure returns its status and may leave Inv partly filled.
EFI_STATUS GetInvValuesForBRCM(nic_inv_attributes* Inv, EFI_HANDLE Handle) {
  if (Inv == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
  EFI_STATUS Status = LocateProtocol(&Database);
  if (EFI_ERROR(Status)) return Status;
  EFI_HII_STRING_PROTOCOL* Strings = nullptr;
  Status = LocateProtocol(&Strings);
  if (EFI_ERROR(Status)) return Status;

  EFI_HII_HANDLE List = nullptr;
  Status = HiiHandleOfDriver(Database, Handle, kBrcmModule, NORV_LOG_WARNING,
                             NORV_LOG_RIDICULOUSLY_VERBOSE, &List);
  if (EFI_ERROR(Status)) return Status;

  {
    // Form points into Export, so ReadForm must run inside this block, before Export goes out of
    // scope.
    Owned<VOID> Export;
    UINTN Size = 0;
    Status = ExportPackageList(Database, List, kBrcmModule, NORV_LOG_WARNING, kBufferSizeTrace,
                               Export.Receive(), &Size);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kBrcmModule, u"Error ExportPackageLists...%r\n", Status);
      return Status;
    }
    Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule, u"SUCCESS ExportPackageLists \n");
    const Package Form = FindFormPackage(PackageListOf(Export.Get(), Size));
    // A list without a forms package gives EFI_NOT_FOUND.
    if (Form.Bytes == nullptr) return EFI_NOT_FOUND;
    Status = ReadForm(Strings, List, Handle, Form, Inv);
    if (EFI_ERROR(Status)) return Status;
  }

  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
  Status = HandleProtocol(Handle, &Fmp);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kBrcmModule, u"ERROR retrieving FIRMWARE MGMT protocol. Status: %r \n",
          Status);
    return Status;
  }
  UINT32 PackageVersion = 0;
  CHAR16* Name = nullptr;
  UINT32 NameMax = 0;
  UINT64 Supported = 0;
  UINT64 Setting = 0;
  Status = Fmp->GetPackageInfo(Fmp, &PackageVersion, &Name, &NameMax, &Supported, &Setting);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kBrcmModule, u"ERROR fwmgmt->GetPackageInfo. Status: %r \n", Status);
    return Status;
  }
  // A package without a version name gives an empty text.
  CopyCapped(Inv->FirmwareVersion, kFirmwareVersionChars, Name, ~UINTN(0));
  // Name is released once its text has been copied into Inv.
  FreePool(Name);
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule, u"PackageVersion:           0x%x\n",
        PackageVersion);
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBrcmModule, u"PackageVersionStr:        %s\n",
        Inv->FirmwareVersion);
  return EFI_SUCCESS;
}

// Each string of the package goes to ParseForIntelNICInventory in order. A field set by an earlier
// string is overwritten by any later string that also names it.
VOID DisplayStringPackage(const Package& Strings, nic_inv_attributes* Inv) {
  Trace(NORV_LOG_TRACE, kDisplayModule, u"Entering \n");
  // The language tag is read and traced only when gDebug is set.
  if (gDebug != nullptr) {
    PoolPtr<CHAR8> Tag;
    if (!EFI_ERROR(CopyLanguageTag(Strings, Tag))) {
      PoolPtr<CHAR16> Wide(AsciiToUnicodeDup(Tag.Get()));
      if (Wide) Trace(NORV_LOG_TRACE, kDisplayModule, u"Language: %s\n", Wide.Get());
    }
  }
  UINTN Count = 0;
  ForEachStringBlock(Strings, [&](const StringBlock& Block) {
    ++Count;
    // Blocks without text still count, so the numbers in the traces follow block order.
    if (Block.Text == nullptr) {
      Trace(NORV_LOG_TRACE, kDisplayModule, u"String %d: Unknown block format.\n",
            static_cast<UINT32>(Count));
      return true;
    }
    // The text lies unaligned inside the package: read it into a
    // terminated copy.
    PoolPtr<CHAR16> Text(AllocateZeroArray<CHAR16>(Block.Chars + 1));
    // An allocation failure ends the walk, and fields already set in Inv are kept.
    if (!Text) return false;
    CopyMem(Text.Get(), Block.Text, Block.Chars * sizeof(CHAR16));
    ParseForIntelNICInventory(Text.Get(), Block.Chars, Inv);
    Trace(NORV_LOG_TRACE, kDisplayModule, u"String %d: %s\n", static_cast<UINT32>(Count),
          Text.Get());
    return true;
  });
  // The summary is produced only when traces reach the most verbose level.
  if (TracesReach(NORV_LOG_RIDICULOUSLY_VERBOSE)) {
    constexpr UINT32 kLevel = NORV_LOG_RIDICULOUSLY_VERBOSE;
    Trace(kLevel, kDisplayModule, u"%a: NIC Inventory Attributes \n", kDisplayModule);
    Trace(kLevel, kDisplayModule, u"<MarketingName>%s</MarketingName> \n", Inv->MarketingName);
    Trace(kLevel, kDisplayModule, u"<WWN>%s</WWN> \n", Inv->MAC);
    Trace(kLevel, kDisplayModule, u"<PCIBus>%d</PCIBus> \n", static_cast<UINT32>(Inv->PCIBus));
    Trace(kLevel, kDisplayModule, u"<PCIDevice>%d</PCIDevice> \n",
          static_cast<UINT32>(Inv->PCIDevice));
    Trace(kLevel, kDisplayModule, u"<PCIFunction>%d</PCIFunction> \n",
          static_cast<UINT32>(Inv->PCIFunction));
    Trace(kLevel, kDisplayModule, u"%a: NIC Inventory Attributes \n", kDisplayModule);
  }
  Trace(NORV_LOG_TRACE, kDisplayModule, u"Exiting \n");
}

// Looks for labels in one string and reads the text after each one. A field whose label is absent
// keeps its earlier value.
VOID ParseForIntelNICInventory(const CHAR16* String, UINTN Chars, nic_inv_attributes* Inv) {
  if (String == nullptr || Inv == nullptr) return;
  Trace(NORV_LOG_TRACE, kIntelModule, u"Entering \n");
  // Every offset below is clamped to the text's end.
  auto From = [&](const CHAR16* At, UINTN Skip) -> UINTN {
    // At always points into String, and clamping the offset to Chars keeps Chars - Start below
    // from wrapping.
    const UINTN Offset = static_cast<UINTN>(At - String) + Skip;
    return Offset < Chars ? Offset : Chars;
  };
  const CHAR16* Mac = StrStr(String, u"Default MAC Address:");
  // A skip of 21 passes the 20-character label and one following character; "MAC:" has 4
  // characters, hence 5. Example: in "MAC: 00AA" the copy starts at index 5.
  UINTN MacSkip = 21;
  if (Mac == nullptr) {
    Mac = StrStr(String, u"MAC:");
    MacSkip = 5;
  }
  constexpr UINT32 kLevel = NORV_LOG_RIDICULOUSLY_VERBOSE;
  if (Mac != nullptr) {
    const UINTN Start = From(Mac, MacSkip);
    // The copy runs to the text's end, capped at kMacChars.
    CopyCapped(Inv->MAC, kMacChars, String + Start, Chars - Start);
    Trace(kLevel, kIntelModule, u"tempstring MAC %s \n", String + Start);
    Trace(kLevel, kIntelModule, u"nic_inv_attributes MAC %s \n", Inv->MAC);
  }
  if (StrStr(String, u"Server Adapter") != nullptr ||
      StrStr(String, u"Mezzanine Card") != nullptr) {
    // The whole string becomes the marketing name when it holds either phrase.
    CopyCapped(Inv->MarketingName, kMarketingNameChars, String, Chars);
    Trace(kLevel, kIntelModule, u"Data MarketingName %s \n", String);
    Trace(kLevel, kIntelModule, u"nic_inv_attributes MarketingName %s \n", Inv->MarketingName);
  }
  // A location number: the reading Skip characters after At, traced as read
  // and as kept.
  auto Take = [&](const CHAR16* At, UINTN Skip, UINT64* Field, const CHAR16* Read,
                  const CHAR16* Kept) {
    *Field = DecimalAt(String, Chars, From(At, Skip));
    Trace(kLevel, kIntelModule, Read, static_cast<UINT32>(*Field));
    Trace(kLevel, kIntelModule, Kept, static_cast<UINT32>(*Field));
  };
  // Device is searched from the bus label and Function from the device label, so the three must
  // appear in that order. Example: "PCI Bus 3 Device 0 Function 1" gives 3, 0 and 1, with skips of
  // 8, 7 and 9 passing each label and one blank.
  const CHAR16* Bus = StrStr(String, u"PCI Bus");
  if (Bus != nullptr) {
    Take(Bus, 8, &Inv->PCIBus, u"Tempstring PCIBus %d \n", u"nic_inv_attributes PCIBus %d \n");
    const CHAR16* Device = StrStr(Bus, u"Device");
    if (Device != nullptr) {
      Take(Device, 7, &Inv->PCIDevice, u"Tempstring PCIDevice %d \n",
           u"nic_inv_attributes PCIDevice %d \n");
      const CHAR16* Function = StrStr(Device, u"Function");
      if (Function != nullptr) {
        Take(Function, 9, &Inv->PCIFunction, u"Tempstring PCIFunction %d \n",
             u"nic_inv_attributes PCIFunction %d \n");
      }
    }
  }
  Trace(NORV_LOG_TRACE, kIntelModule, u"Exiting \n");
}

}  // namespace formbridge
