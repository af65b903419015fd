// XR mode's component document: written piece by piece as UTF-8, values
// escaped, measured first and then written into a buffer of its exact size.
#include "drivers/formbridge/xr.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/pool.h"

namespace formbridge {

namespace {

bool IsHighSurrogate(UINT32 Code) {
  return Code >= 0xD800 && Code <= 0xDBFF;
}
bool IsLowSurrogate(UINT32 Code) {
  return Code >= 0xDC00 && Code <= 0xDFFF;
}

// Counts (Out NULL) or writes the document's bytes.
class Sink {
 public:
  // Out nullptr only counts. Otherwise the buffer must hold at least as many bytes as a counting
  // pass fed the same calls reported, because Byte writes without a bound.
  explicit Sink(CHAR8* Out) : Out_(Out) {}
  UINTN Count() const { return Count_; }

  VOID Raw(const CHAR8* Text) {
    while (*Text != '\0') Byte(static_cast<UINT8>(*Text++));
  }
  // A UTF-16 text as escaped UTF-8 (a lone surrogate becomes U+FFFD). Control
  // characters, and blanks at either end (which a reader trims), are written
  // as character references so the value reads back as it was.
  VOID Escaped(const CHAR16* Text) {
    // Length is taken first so that the trailing-blank test can find the last unit. With "a b "
    // the space at index 3 becomes "&#32;" while the inner one stays a plain byte; a tab anywhere
    // becomes "&#9;".
    UINTN Length = 0;
    while (Text[Length] != 0) ++Length;
    for (UINTN I = 0; Text[I] != 0; ++I) {
      if (Text[I] < 0x20 || (Text[I] == u' ' && (I == 0 || I + 1 == Length))) {
        Raw("&#");
        Decimal(Text[I]);
        Raw(";");
        continue;
      }
      UINT32 Code = Text[I];
      // At the last unit Text[I + 1] is the terminator, which is no low surrogate, so the read
      // never passes the end. Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
      // written as four bytes.
      if (IsHighSurrogate(Code) && IsLowSurrogate(Text[I + 1])) {
        Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
        ++I;
      } else if (IsHighSurrogate(Code) || IsLowSurrogate(Code)) {
        Code = 0xFFFD;
      }
      switch (Code) {
        case '&':
          Raw("&amp;");
          break;
        case '<':
          Raw("&lt;");
          break;
        case '>':
          Raw("&gt;");
          break;
        case '"':
          Raw("&quot;");
          break;
        case '\'':
          Raw("&apos;");
          break;
        default:
          Utf8(Code);
      }
    }
  }
  // Digits come out lowest first and are written back in reverse. The do-while makes 0 come out as
  // "0".
  VOID Decimal(UINT64 Value) {
    CHAR8 Digits[24];
    UINTN N = 0;
    do {
      Digits[N++] = static_cast<CHAR8>('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    while (N > 0) Byte(static_cast<UINT8>(Digits[--N]));
  }
  // Upper-case hexadecimal, at least MinDigits digits.
  VOID Hex(UINT64 Value, UINTN MinDigits) {
    // Zeros are added while fewer than MinDigits digits exist, so 0x0A gives "000A" with 4 and "A"
    // with 1.
    CHAR8 Digits[20];
    UINTN N = 0;
    do {
      Digits[N++] = "0123456789ABCDEF"[Value & 0xF];
      Value >>= 4;
    } while (Value != 0 || N < MinDigits);
    while (N > 0) Byte(static_cast<UINT8>(Digits[--N]));
  }

 private:
  // Every output byte passes here, so Count_ ends the same in a counting pass and a writing pass
  // fed the same calls.
  VOID Byte(UINT8 B) {
    if (Out_ != nullptr) Out_[Count_] = static_cast<CHAR8>(B);
    ++Count_;
  }
  // Code is a scalar value by now, and its range picks the byte count; for example, U+00E9 gives
  // C3 A9.
  VOID Utf8(UINT32 Code) {
    if (Code < 0x80) {
      Byte(static_cast<UINT8>(Code));
    } else if (Code < 0x800) {
      Byte(static_cast<UINT8>(0xC0 | (Code >> 6)));
      Byte(static_cast<UINT8>(0x80 | (Code & 0x3F)));
    } else if (Code < 0x10000) {
      Byte(static_cast<UINT8>(0xE0 | (Code >> 12)));
      Byte(static_cast<UINT8>(0x80 | ((Code >> 6) & 0x3F)));
      Byte(static_cast<UINT8>(0x80 | (Code & 0x3F)));
    } else {
      Byte(static_cast<UINT8>(0xF0 | (Code >> 18)));
      Byte(static_cast<UINT8>(0x80 | ((Code >> 12) & 0x3F)));
      Byte(static_cast<UINT8>(0x80 | ((Code >> 6) & 0x3F)));
      Byte(static_cast<UINT8>(0x80 | (Code & 0x3F)));
    }
  }

  CHAR8* Out_;
  UINTN Count_ = 0;
};

// This runs once to measure and once to write, so it must emit the same bytes from the same inputs
// both times. Cfg is read only on the branch for vendors other than 14E4.
VOID WriteDocument(Sink& S, const nic_bios_convert* Record, const nic_inv_attributes* Inv,
                   const cfg_attributes* Cfg) {
  const ZYNC_PRIVATE_DATA& Pci = Record->ZYNCPrivateData;
  // Brcm picks the ID width and the optional elements: Firmware and FirmwareVersion for 14E4,
  // WakeOnLAN otherwise.
  const bool Brcm = Pci.VendorId == kVendor14E4;
  // Vendor 0x14E4 writes four digits; vendor 0x8086 no leading zeros.
  const UINTN IdDigits = Brcm ? 4 : 1;

  S.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  S.Raw("<zynComponent xmlns:xsi=\"");
  S.Raw(zyndoc::kXsiNamespace);
  S.Raw("\" xsi:noNamespaceSchemaLocation=\"ZYNSchema.xsd\">");
  S.Raw("<Inventory>");
  S.Raw("<MarketingName>");
  S.Escaped(Inv->MarketingName);
  S.Raw("</MarketingName>");
  S.Raw("<WWN>");
  S.Escaped(Inv->MAC);
  S.Raw("</WWN>");
  S.Raw("<Identifier><PCIID>");
  const struct {
    const CHAR8* Open;
    const CHAR8* Close;
    UINT16 Value;
  } Ids[] = {{"<VendorID>", "</VendorID>", Pci.VendorId},
             {"<DeviceID>", "</DeviceID>", Pci.DeviceId},
             {"<SubvendorID>", "</SubvendorID>", Pci.SubvendorId},
             {"<SubdeviceID>", "</SubdeviceID>", Pci.SubdeviceId}};
  for (const auto& Id : Ids) {
    S.Raw(Id.Open);
    S.Hex(Id.Value, IdDigits);
    S.Raw(Id.Close);
  }
  S.Raw("</PCIID><PCILocation>");
  S.Raw("<PCIBus>");
  S.Decimal(Inv->PCIBus);
  S.Raw("</PCIBus><PCIDevice>");
  S.Decimal(Inv->PCIDevice);
  S.Raw("</PCIDevice><PCIFunction>");
  S.Decimal(Inv->PCIFunction);
  S.Raw("</PCIFunction>");
  S.Raw("</PCILocation></Identifier>");
  if (Brcm) {
    S.Raw("<Firmware Package=\"");
    S.Escaped(Inv->FirmwareVersion);
    S.Raw("\"/>");
  }
  S.Raw("</Inventory>");
  S.Raw("<Configuration>");
  S.Raw("<nicData xmlns:xsi=\"");
  S.Raw(zyndoc::kXsiNamespace);
  S.Raw("\" xsi:noNamespaceSchemaLocation=\"nicdata.xsd\">");
  // The same MAC appears here as under Inventory; ParseXMLBlob takes WWN from this nicData copy.
  S.Raw("<WWN>");
  S.Escaped(Inv->MAC);
  S.Raw("</WWN>");
  if (Brcm) {
    S.Raw("<FirmwareVersion>");
    S.Escaped(Inv->FirmwareVersion);
    S.Raw("</FirmwareVersion>");
  } else {
    S.Raw("<WakeOnLAN>");
    S.Decimal(Cfg->WakeOnLAN);
    S.Raw("</WakeOnLAN>");
  }
  S.Raw("</nicData></Configuration></zynComponent>");
}

}  // namespace

// Copies at most Capacity units, stopping early at SourceChars or at a zero unit, and always
// terminates, so Destination needs room for Capacity + 1 units. A null Source yields an empty
// text.
VOID CopyCapped(CHAR16* Destination, UINTN Capacity, const CHAR16* Source, UINTN SourceChars) {
  UINTN N = 0;
  if (Source != nullptr) {
    while (N < Capacity && N < SourceChars && Source[N] != 0) {
      Destination[N] = Source[N];
      ++N;
    }
    // Half a character is no character: it could not be written as UTF-8
    // and would not read back as itself.
    if (N > 0 && N < SourceChars && IsHighSurrogate(Destination[N - 1]) &&
        IsLowSurrogate(Source[N])) {
      // Example: Capacity 3 over A B D83D DE00 copies A B D83D, sees DE00 next, and keeps only A
      // B.
      --N;
    }
  }
  Destination[N] = 0;
}

CHAR8* BuildXrDocument(const nic_bios_convert* Record, const nic_inv_attributes* Inv,
                       const cfg_attributes* Cfg) {
  // The counting pass writes nothing; its Count gives the exact size, and one more byte holds the
  // terminator.
  Sink Measure(nullptr);
  WriteDocument(Measure, Record, Inv, Cfg);
  auto* Text = static_cast<CHAR8*>(AllocatePool(Measure.Count() + 1));
  // On allocation failure this returns nullptr; otherwise the caller owns the pool buffer.
  if (Text == nullptr) return nullptr;
  Sink Write(Text);
  WriteDocument(Write, Record, Inv, Cfg);
  Text[Write.Count()] = '\0';
  return Text;
}

}  // namespace formbridge
