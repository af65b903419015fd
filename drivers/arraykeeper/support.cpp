// The library's small routines: traces, the lazily located XML service,
// base64 pass phrases, number and text conversions, wiping secrets.
#include <stdarg.h>

#include "drivers/arraykeeper/raid_support.h"
#include "support/debug_trace.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"

namespace raidconfig {

constinit NORV_DEBUG_PROTOCOL* gDebug = nullptr;
constinit NORV_XML_PROTOCOL* gXml = nullptr;

namespace {

// Long enough for the longest trace (a key id of 255 bytes with its words).
constexpr UINTN kTraceChars = 384;

// The alphabet index of Char, or -1.
INTN Base64Index(CHAR8 Char) {
  if (Char >= 'A' && Char <= 'Z') return Char - 'A';
  if (Char >= 'a' && Char <= 'z') return Char - 'a' + 26;
  if (Char >= '0' && Char <= '9') return Char - '0' + 52;
  if (Char == '+') return 62;
  if (Char == '/') return 63;
  return -1;
}

}  // namespace

NORV_XML_PROTOCOL* XmlService() {
  if (gXml == nullptr && gBS != nullptr) {
    NORV_XML_PROTOCOL* Found = nullptr;
    if (!EFI_ERROR(LocateProtocol(&Found))) gXml = Found;
  }
  return gXml;
}

VOID Trace(UINT32 Level, const CHAR8* Module, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  DebugTraceV<kTraceChars, &DriverVSPrint>(gDebug, Level, Module, Format, Args);
  va_end(Args);
}

UINTN PrintConsole(const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = DriverVPrint(Format, Args);
  va_end(Args);
  return Count;
}

// Validates the whole text and counts its bytes before anything is written,
// so a mistyped pass phrase fails as a whole instead of becoming another key.
EFI_STATUS Base64Decode(const CHAR8* Text, UINT8* Out, UINTN Capacity, UINTN* Length) {
  if (Text == nullptr || Out == nullptr || Length == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN N = AsciiStrLen(Text);
  if (N % 4 == 1) return EFI_INVALID_PARAMETER;
  // Padding: '=' only in the last one or two places of the text padded with
  // '=' to a whole group, so "QQ=" reads as "QQ==" and "QQ" as "QQ==" too.
  UINTN Padding = 0;
  UINTN Data = N;
  while (Data > 0 && Text[Data - 1] == '=' && Padding < 2) {
    --Data;
    ++Padding;
  }
  const UINTN Implied = (4 - N % 4) % 4;
  if (Padding + Implied > 2) return EFI_INVALID_PARAMETER;  // "Q==": six bits of data
  for (UINTN I = 0; I < Data; ++I) {
    if (Base64Index(Text[I]) < 0) return EFI_INVALID_PARAMETER;
  }
  // Data characters: 4k give 3k bytes, 4k+2 give 3k+1, 4k+3 give 3k+2.
  if (Data % 4 == 1) return EFI_INVALID_PARAMETER;
  const UINTN Bytes = Data / 4 * 3 + (Data % 4 == 0 ? 0 : Data % 4 - 1);
  *Length = Bytes;
  if (Bytes > Capacity) return EFI_BUFFER_TOO_SMALL;
  UINTN Written = 0;
  UINT32 Bits = 0;
  UINTN Held = 0;
  for (UINTN I = 0; I < Data; ++I) {
    Bits = (Bits << 6) | UINT32(Base64Index(Text[I]));
    Held += 6;
    if (Held >= 8) {
      Held -= 8;
      Out[Written++] = UINT8(Bits >> Held);
      Bits &= (1u << Held) - 1;
    }
  }
  return EFI_SUCCESS;
}

namespace {

// Reads hexadecimal digits from Text; *Wide is set when the value needs more
// than 64 bits, *Digits when the text holds a digit (a leading '0' counts).
UINT64 ScanHex(const CHAR8* Text, BOOLEAN* Wide, BOOLEAN* Digits) {
  *Wide = FALSE;
  *Digits = FALSE;
  if (Text == nullptr) return 0;
  while (*Text == ' ') ++Text;
  while (*Text == '0') {
    *Digits = TRUE;
    ++Text;
  }
  if (*Text == 'x' || *Text == 'X') ++Text;
  UINT64 Value = 0;
  for (;; ++Text) {
    UINT32 Digit;
    if (*Text >= '0' && *Text <= '9') {
      Digit = UINT32(*Text - '0');
    } else if (*Text >= 'a' && *Text <= 'f') {
      Digit = UINT32(*Text - 'a' + 10);
    } else if (*Text >= 'A' && *Text <= 'F') {
      Digit = UINT32(*Text - 'A' + 10);
    } else {
      break;
    }
    *Digits = TRUE;
    if (Value >> 60 != 0) *Wide = TRUE;
    Value = (Value << 4) | Digit;
  }
  return Value;
}

}  // namespace

UINT64 xtoi(const CHAR8* Text) {
  BOOLEAN Wide;
  BOOLEAN Digits;
  UINT64 Value = ScanHex(Text, &Wide, &Digits);
  return Wide ? ~UINT64(0) : Value;
}

EFI_STATUS ReadHex(const CHAR8* Text, UINT64 Max, UINT64* Value, Reading Rule) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  BOOLEAN Wide;
  BOOLEAN Digits;
  UINT64 Read = ScanHex(Text, &Wide, &Digits);
  if (Wide || Read > Max || (Rule == Reading::Command && !Digits)) return EFI_INVALID_PARAMETER;
  *Value = Read;
  return EFI_SUCCESS;
}

EFI_STATUS ReadDecimal(const CHAR8* Text, UINT64 Max, UINT64* Value, Reading Rule) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  UINT64 Read = 0;
  BOOLEAN Digits = FALSE;
  if (Text != nullptr) {
    while (*Text == ' ') ++Text;
    for (; *Text >= '0' && *Text <= '9'; ++Text) {
      Digits = TRUE;
      if (__builtin_mul_overflow(Read, UINT64(10), &Read) ||
          __builtin_add_overflow(Read, UINT64(*Text - '0'), &Read)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  if (Read > Max || (Rule == Reading::Command && !Digits)) return EFI_INVALID_PARAMETER;
  *Value = Read;
  return EFI_SUCCESS;
}

CHAR8* NumberToText(UINT64 Value, CHAR8* Buffer, UINT32 Radix) {
  if (Buffer == nullptr || Radix < 2 || Radix > 36) return nullptr;
  CHAR8 Reversed[kNumberTextSize];
  UINTN Count = 0;
  do {
    UINT32 Digit = UINT32(Value % Radix);
    Reversed[Count++] = CHAR8(Digit < 10 ? '0' + Digit : 'A' + Digit - 10);
    Value /= Radix;
  } while (Value != 0);
  for (UINTN I = 0; I < Count; ++I) Buffer[I] = Reversed[Count - 1 - I];
  Buffer[Count] = '\0';
  return Buffer;
}

UINT32 HighestBit(UINT32 Value) {
  return Value == 0 ? 0 : UINT32(1) << (31 - __builtin_clz(Value));
}

BOOLEAN IsBlank(CHAR8 Char) {
  return Char == ' ' || Char == '\t' || Char == '\n' || Char == '\v' || Char == '\f' ||
         Char == '\r';
}

CHAR16* WideDuplicate(const CHAR16* Text) {
  if (Text == nullptr) return nullptr;
  return static_cast<CHAR16*>(AllocateCopyPool(StrSize(Text), Text));
}

INTN WideCompare(const CHAR16* A, const CHAR16* B) {
  return StrCmp(A, B);
}

CHAR16* NarrowToWide(const CHAR8* Text) {
  if (Text == nullptr) return nullptr;
  const UINTN Length = AsciiStrLen(Text);
  CHAR16* Wide = AllocateZeroArray<CHAR16>(Length + 1);
  if (Wide == nullptr) return nullptr;
  for (UINTN I = 0; I < Length; ++I) Wide[I] = CHAR16(UINT8(Text[I]));
  return Wide;
}

CHAR8* WideToNarrow(const CHAR16* Text) {
  if (Text == nullptr) return nullptr;
  UINTN Length = 0;
  while ((Text[Length] & 0xFF) != 0) ++Length;
  CHAR8* Narrow = static_cast<CHAR8*>(AllocatePool(Length + 1));
  if (Narrow == nullptr) return nullptr;
  for (UINTN I = 0; I < Length; ++I) Narrow[I] = CHAR8(Text[I] & 0xFF);
  Narrow[Length] = '\0';
  return Narrow;
}

VOID WipeAndFree(VOID* Buffer, UINTN Size) {
  if (Buffer == nullptr) return;
  // A volatile store per byte: the wipe must not be dropped as a dead store
  // before the free.
  volatile UINT8* Bytes = static_cast<volatile UINT8*>(Buffer);
  for (UINTN I = 0; I < Size; ++I) Bytes[I] = 0;
  FreePool(Buffer);
}

VOID WipeAndFreeText(CHAR8* Text) {
  if (Text == nullptr) return;
  WipeAndFree(Text, AsciiStrLen(Text));
}

XML_NODE* NewNode(const CHAR8* Name) {
  NORV_XML_PROTOCOL* Xml = XmlService();
  if (Xml == nullptr || Name == nullptr) return nullptr;
  XML_NODE* Node = nullptr;
  if (EFI_ERROR(Xml->XML_CreateXMLNode(Xml, Name, &Node))) return nullptr;
  return Node;
}

XML_NODE* NewNodeWithText(const CHAR8* Name, const CHAR8* Contents) {
  if (Contents == nullptr) return nullptr;
  XML_NODE* Node = NewNode(Name);
  if (Node == nullptr) return nullptr;
  Node->contents = AsciiStrDup(Contents);
  if (Node->contents == nullptr) {
    FreeNode(Node);
    return nullptr;
  }
  return Node;
}

CHAR8* NodeToText(XML_NODE* Node) {
  NORV_XML_PROTOCOL* Xml = XmlService();
  if (Xml == nullptr || Node == nullptr) return nullptr;
  CHAR8* Text = nullptr;
  if (EFI_ERROR(Xml->XML_NodeToXML(Xml, Node, &Text))) return nullptr;
  return Text;
}

VOID FreeNode(XML_NODE* Node) {
  NORV_XML_PROTOCOL* Xml = XmlService();
  if (Xml == nullptr || Node == nullptr) return;
  Xml->XML_FreeNode(Xml, Node);
}

}  // namespace raidconfig
