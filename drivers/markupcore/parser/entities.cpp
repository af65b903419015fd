// Entity decoding for contents and attribute values: the five predefined
// entities and numeric character references, in place.
#include "drivers/markupcore/parser/parser.h"
#include "support/memory.h"

namespace markupcore {
namespace {

struct NamedEntity {
  const CHAR8* Name;  // between '&' and ';'
  UINTN Length;
  CHAR8 Value;
};

constexpr NamedEntity kNamedEntities[] = {
    {"amp", 3, '&'}, {"lt", 2, '<'}, {"gt", 2, '>'}, {"quot", 4, '"'}, {"apos", 4, '\''},
};

constexpr UINT32 kMaxCodePoint = 0x10FFFF;

INTN DigitValue(CHAR8 C, UINT32 Base) {
  if (C >= '0' && C <= '9') return C - '0';
  if (Base == 16 && C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (Base == 16 && C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Reads a character reference starting at Text[At] == '&' with Text[At + 1]
// == '#'. Answers the length of the reference (through ';') and the code
// point, or 0 when it is not a valid complete reference.
UINTN ReadCharacterReference(const CHAR8* Text, UINTN At, UINTN Length, UINT32* CodePoint) {
  UINTN I = At + 2;
  UINT32 Base = 10;
  if (I < Length && Text[I] == 'x') {
    Base = 16;
    ++I;
  }
  UINT32 Value = 0;
  UINTN Digits = 0;
  for (; I < Length; ++I, ++Digits) {
    INTN Digit = DigitValue(Text[I], Base);
    if (Digit < 0) break;
    Value = Value * Base + UINT32(Digit);
    if (Value > kMaxCodePoint) return 0;  // also keeps Value from wrapping
  }
  if (Digits == 0 || I >= Length || Text[I] != ';') return 0;
  if (Value == 0 || (Value >= 0xD800 && Value <= 0xDFFF)) return 0;
  *CodePoint = Value;
  return I + 1 - At;
}

// Writes CodePoint as UTF-8 at Out; answers the number of bytes.
UINTN EncodeUtf8(UINT32 CodePoint, CHAR8* Out) {
  if (CodePoint < 0x80) {
    Out[0] = CHAR8(CodePoint);
    return 1;
  }
  if (CodePoint < 0x800) {
    Out[0] = CHAR8(0xC0 | (CodePoint >> 6));
    Out[1] = CHAR8(0x80 | (CodePoint & 0x3F));
    return 2;
  }
  if (CodePoint < 0x10000) {
    Out[0] = CHAR8(0xE0 | (CodePoint >> 12));
    Out[1] = CHAR8(0x80 | ((CodePoint >> 6) & 0x3F));
    Out[2] = CHAR8(0x80 | (CodePoint & 0x3F));
    return 3;
  }
  Out[0] = CHAR8(0xF0 | (CodePoint >> 18));
  Out[1] = CHAR8(0x80 | ((CodePoint >> 12) & 0x3F));
  Out[2] = CHAR8(0x80 | ((CodePoint >> 6) & 0x3F));
  Out[3] = CHAR8(0x80 | (CodePoint & 0x3F));
  return 4;
}

}  // namespace

// The output never overtakes the input: a named entity shrinks to one byte,
// and a reference is at least one byte longer than its UTF-8 form ("&#9;" is
// four bytes for one, "&#128;" six for two, "&#2048;" seven for three,
// "&#65536;" eight for four), so decoding in place is safe.
UINTN DecodeEntities(CHAR8* Text, UINTN Length) {
  // Only a text holding '&' changes: the bytes before the first one stay.
  const auto* First = static_cast<const CHAR8*>(ScanMem8(Text, Length, '&'));
  if (First == nullptr) {
    Text[Length] = '\0';
    return Length;
  }
  UINTN Out = UINTN(First - Text);
  UINTN In = Out;
  while (In < Length) {
    CHAR8 C = Text[In];
    if (C == '&' && In + 1 < Length) {
      if (Text[In + 1] == '#') {
        UINT32 CodePoint;
        UINTN Taken = ReadCharacterReference(Text, In, Length, &CodePoint);
        if (Taken != 0) {
          CHAR8 Utf8[4];
          UINTN Bytes = EncodeUtf8(CodePoint, Utf8);
          for (UINTN I = 0; I < Bytes; ++I) Text[Out++] = Utf8[I];
          In += Taken;
          continue;
        }
      } else {
        bool Decoded = false;
        for (const NamedEntity& Entity : kNamedEntities) {
          UINTN End = In + 1 + Entity.Length;
          if (End < Length && Text[End] == ';' &&
              CompareMem(Text + In + 1, Entity.Name, Entity.Length) == 0) {
            Text[Out++] = Entity.Value;
            In = End + 1;
            Decoded = true;
            break;
          }
        }
        if (Decoded) continue;
      }
    }
    Text[Out++] = C;
    ++In;
  }
  Text[Out] = '\0';
  return Out;
}

}  // namespace markupcore
