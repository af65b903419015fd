/*
 * A printf-style formatter with three destinations: the console in chunks (ConsoleSink), a caller
 * buffer that truncates but keeps counting (BufferSink), and a new pool block sized by a first
 * counting pass. Format walks the format text once, parses each directive into a Directive, takes
 * its argument with va_arg and hands characters one at a time to the sink. CHAR8 and CHAR16
 * formats share this code: characters are widened to CHAR16 on the way in, and a CHAR8 buffer
 * narrows them back on the way out.
 */
#include "support/print.h"

#include "support/console_sink.h"
#include "support/efi_lib.h"
#include "support/pool.h"

namespace {

struct StatusName {
  EFI_STATUS Status;
  const CHAR16* Name;
};

// StatusToString scans this table in order and answers the first matching entry; a code not listed
// here is spelled out in hex by PutStatus.
constexpr StatusName kStatusNames[] = {
    {EFI_SUCCESS, u"Success"},
    {EFI_LOAD_ERROR, u"Load Error"},
    {EFI_INVALID_PARAMETER, u"Invalid Parameter"},
    {EFI_UNSUPPORTED, u"Unsupported"},
    {EFI_BAD_BUFFER_SIZE, u"Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, u"Buffer Too Small"},
    {EFI_NOT_READY, u"Not Ready"},
    {EFI_DEVICE_ERROR, u"Device Error"},
    {EFI_WRITE_PROTECTED, u"Write Protected"},
    {EFI_OUT_OF_RESOURCES, u"Out of Resources"},
    {EFI_VOLUME_CORRUPTED, u"Volume Corrupt"},
    {EFI_VOLUME_FULL, u"Volume Full"},
    {EFI_NO_MEDIA, u"No Media"},
    {EFI_MEDIA_CHANGED, u"Media changed"},
    {EFI_NOT_FOUND, u"Not Found"},
    {EFI_ACCESS_DENIED, u"Access Denied"},
    {EFI_NO_RESPONSE, u"No Response"},
    {EFI_NO_MAPPING, u"No mapping"},
    {EFI_TIMEOUT, u"Time out"},
    {EFI_NOT_STARTED, u"Not started"},
    {EFI_ALREADY_STARTED, u"Already started"},
    {EFI_ABORTED, u"Aborted"},
    {EFI_ICMP_ERROR, u"ICMP Error"},
    {EFI_TFTP_ERROR, u"TFTP Error"},
    {EFI_PROTOCOL_ERROR, u"Protocol Error"},
    {EFI_INCOMPATIBLE_VERSION, u"Incompatible Version"},
    {EFI_SECURITY_VIOLATION, u"Security Violation"},
    {EFI_CRC_ERROR, u"CRC Error"},
    {EFI_END_OF_MEDIA, u"End of Media"},
    {EFI_END_OF_FILE, u"End of File"},
    {EFI_INVALID_LANGUAGE, u"Invalid Language"},
    {EFI_COMPROMISED_DATA, u"Compromised Data"},
    {EFI_IP_ADDRESS_CONFLICT, u"IP Address Conflict"},
    {EFI_HTTP_ERROR, u"HTTP Error"},
    {EFI_WARN_UNKNOWN_GLYPH, u"Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, u"Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, u"Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, u"Warning Buffer Too Small"},
    {EFI_WARN_STALE_DATA, u"Warning Stale Data"},
    {EFI_WARN_FILE_SYSTEM, u"Warning File System"},
    {EFI_WARN_RESET_REQUIRED, u"Warning Reset Required"},
};

constexpr CHAR16 kNullString[] = u"<null string>";
constexpr CHAR16 kNullGuid[] = u"<null guid>";
constexpr CHAR8 kUpperDigits[] = "0123456789ABCDEF";
constexpr CHAR8 kLowerDigits[] = "0123456789abcdef";

// ---------------------------------------------------------------------------
// Sinks: where formatted characters go. Each has Put(CHAR16) and
// PutRepeated(CHAR16, Count).

// A caller buffer of Capacity characters (terminator included); counts what
// it stores. Capacity 0 only counts what would be produced.
template <typename C>
class BufferSink {
 public:
  // A NULL buffer forces Capacity_ to 0 whatever Capacity says, so the sink only counts.
  BufferSink(C* Buffer, UINTN Capacity) : Buffer_(Buffer), Capacity_(Buffer ? Capacity : 0) {}
  void Put(CHAR16 Char) {
    ++Produced_;
    // The last slot stays free for the terminator: with Capacity_ 4 only three characters are
    // stored, while Produced_ counts every character offered.
    if (Stored_ + 1 < Capacity_) Buffer_[Stored_++] = Store(Char);
  }
  // Padding: a huge width costs no more than the room left.
  void PutRepeated(CHAR16 Char, UINTN Count) {
    Produced_ += Count;
    // Room leaves the terminator's slot free as well; with Capacity_ 10 and Stored_ 4, at most
    // five padding characters are stored.
    UINTN Room = Capacity_ != 0 ? Capacity_ - 1 - Stored_ : 0;
    for (UINTN I = 0; I < Count && I < Room; ++I) Buffer_[Stored_++] = Store(Char);
  }
  // Terminates the buffer; answers the characters stored.
  UINTN Finish() {
    if (Capacity_ != 0) Buffer_[Stored_] = 0;
    return Stored_;
  }
  UINTN Produced() const { return Produced_; }

 private:
  static C Store(CHAR16 Char) {
    if constexpr (sizeof(C) == 1) {
      // A CHAR8 buffer keeps characters up to 0xFF as their byte and stores '?' for anything
      // wider.
      return Char > 0xFF ? '?' : C(UINT8(Char));
    } else {
      return Char;
    }
  }
  C* Buffer_;
  UINTN Capacity_;
  UINTN Stored_ = 0;
  UINTN Produced_ = 0;
};

// ---------------------------------------------------------------------------
// The formatter

struct Directive {
  bool Left = false;
  bool Zero = false;
  bool Comma = false;
  bool Plus = false;
  bool Space = false;
  bool Long = false;
  UINTN Width = 0;
  bool HasPrecision = false;
  UINTN Precision = 0;
};

// Goes through UINT8 so a CHAR8 above 0x7F widens to its byte value, not to a negative number.
inline UINT32 Code(CHAR8 C) {
  return UINT8(C);
}
inline UINT32 Code(CHAR16 C) {
  return C;
}

template <typename Sink>
void PutRepeated(Sink& Out, CHAR16 Char, UINTN Count) {
  if (Count != 0) Out.PutRepeated(Char, Count);
}

// Text of Length characters (already cut to the precision), padded to the
// width with spaces.
template <typename Sink, typename C>
void PutText(Sink& Out, const C* Text, UINTN Length, const Directive& S) {
  UINTN Pad = S.Width > Length ? S.Width - Length : 0;
  if (!S.Left) PutRepeated(Out, u' ', Pad);
  for (UINTN I = 0; I < Length; ++I) Out.Put(CHAR16(Code(Text[I])));
  if (S.Left) PutRepeated(Out, u' ', Pad);
}

// A string argument: NULL prints as its marker, the precision caps the length.
template <typename Sink, typename C>
void PutString(Sink& Out, const C* Text, const Directive& S) {
  // The marker goes through the same directive, so width and precision still apply: "%.4s" of NULL
  // prints "<nul".
  if (Text == nullptr) {
    PutString(Out, kNullString, S);
    return;
  }
  // Counting stops at the precision before a NUL is looked for, so "%.3s" can print text that has
  // no terminator within reach.
  UINTN Max = S.HasPrecision ? S.Precision : ~UINTN(0);
  UINTN Length = 0;
  while (Length < Max && Text[Length] != 0) ++Length;
  PutText(Out, Text, Length, S);
}

// An integer: Magnitude in Base with its sign character (0 for none).
template <typename Sink>
void PutNumber(Sink& Out, UINT64 Magnitude, UINTN Base, bool Upper, CHAR16 Sign,
               const Directive& S) {
  // Sixty-four slots hold any UINT64 even in base 2; the bases used here are 10 and 16, at most 20
  // digits.
  CHAR16 Digits[64];  // least significant first
  UINTN Count = 0;
  const CHAR8* Set = Upper ? kUpperDigits : kLowerDigits;
  for (UINT64 V = Magnitude; V != 0; V /= Base) Digits[Count++] = CHAR16(Set[V % Base]);
  // C's rule: no precision means at least one digit; ".0" with 0 prints none.
  UINTN MinDigits = S.HasPrecision ? S.Precision : 1;
  UINTN Total = Count < MinDigits ? MinDigits : Count;  // digits and leading zeros

  // One comma per full group of three after the first digit: Total 7 gives (7 - 1) / 3 = 2, as in
  // 1,234,567.
  UINTN Separators = (S.Comma && Base == 10 && Total > 3) ? (Total - 1) / 3 : 0;
  UINTN Length = Total + Separators + (Sign != 0 ? 1 : 0);
  UINTN Pad = S.Width > Length ? S.Width - Length : 0;
  // As in C, zero padding yields both to left justification and to an explicit precision.
  bool ZeroPad = S.Zero && !S.Left && !S.HasPrecision;

  // Spaces go before the sign and zeros after it: "%+06d" of 42 has Length 3 and Pad 3, giving
  // "+00042".
  if (!S.Left && !ZeroPad) PutRepeated(Out, u' ', Pad);
  if (Sign != 0) Out.Put(Sign);
  if (ZeroPad) PutRepeated(Out, u'0', Pad);
  for (UINTN I = Total; I > 0; --I) {
    Out.Put(I > Count ? u'0' : Digits[I - 1]);
    if (Separators != 0 && I > 1 && (I - 1) % 3 == 0) Out.Put(u',');
  }
  if (S.Left) PutRepeated(Out, u' ', Pad);
}

// Writes Value as Digits upper-case hex digits into Text.
void PutHex(CHAR16* Text, UINT64 Value, UINTN Digits) {
  // Filled from the right, so only the low Digits hex digits of Value appear; no terminator is
  // written.
  for (UINTN I = Digits; I > 0; --I, Value >>= 4) Text[I - 1] = CHAR16(kUpperDigits[Value & 0xF]);
}

template <typename Sink>
void PutGuid(Sink& Out, const EFI_GUID* Guid, const Directive& S) {
  if (Guid == nullptr) {
    PutString(Out, kNullGuid, S);
    return;
  }
  // Thirty-six characters in the 8-4-4-4-12 layout plus the NUL; Data1 to Data3 print as numbers,
  // Data4 byte by byte in memory order.
  CHAR16 Text[37];
  PutHex(Text, Guid->Data1, 8);
  Text[8] = u'-';
  PutHex(Text + 9, Guid->Data2, 4);
  Text[13] = u'-';
  PutHex(Text + 14, Guid->Data3, 4);
  Text[18] = u'-';
  PutHex(Text + 19, Guid->Data4[0], 2);
  PutHex(Text + 21, Guid->Data4[1], 2);
  Text[23] = u'-';
  for (UINTN I = 0; I < 6; ++I) PutHex(Text + 24 + 2 * I, Guid->Data4[2 + I], 2);
  Text[36] = 0;
  PutString(Out, Text, S);
}

template <typename Sink>
void PutStatus(Sink& Out, EFI_STATUS Status, const Directive& S) {
  const CHAR16* Name = StatusToString(Status);
  if (Name != nullptr) {
    PutString(Out, Name, S);
    return;
  }
  // "Error 0x" or "Warning 0x", then the significant hex digits of Status.
  CHAR16 Text[8 + 2 + 16 + 1];
  // The buffer fits the longer prefix "Warning 0x" (10 characters), up to 16 digits and the NUL.
  const CHAR16* Word = EFI_ERROR(Status) ? u"Error 0x" : u"Warning 0x";
  UINTN Length = 0;
  while (Word[Length] != 0) {
    Text[Length] = Word[Length];
    ++Length;
  }
  // At least one digit, then one per further significant nibble, capped at 16 so the shift never
  // reaches 64 bits: 0x1F gives 2.
  UINTN Digits = 1;
  while (Digits < 16 && (Status >> (4 * Digits)) != 0) ++Digits;
  PutHex(Text + Length, Status, Digits);
  Text[Length + Digits] = 0;
  PutString(Out, Text, S);
}

inline bool IsDigit(UINT32 C) {
  return C >= '0' && C <= '9';
}

// Adds a decimal digit to a width or precision, stopping at a bound no
// buffer reaches rather than wrapping.
inline UINTN AddDigit(UINTN Value, UINT32 Digit) {
  // Once past 2^32 the value is pinned there for every later digit, so a runaway width cannot wrap
  // back to a small one.
  constexpr UINTN kCap = UINTN(1) << 32;
  Value = Value * 10 + (Digit - '0');
  return Value > kCap ? kCap : Value;
}

// Formats into Out. Every va_arg is taken here, in one function, so the
// va_list is never shared between frames. The driver dialect reads "%x" as
// "%X" and "%S" as "%s".
template <typename C, typename Sink>
void Format(Sink& Out, const C* FormatText, va_list Args, bool Driver = false) {
  if (FormatText == nullptr) return;
  const C* P = FormatText;
  while (*P != 0) {
    if (*P != '%') {
      Out.Put(CHAR16(Code(*P++)));
      continue;
    }
    const C* Start = P++;
    Directive S;
    // Flags may come in any order and may repeat; the loop ends at the first character that is not
    // a flag.
    for (bool Flag = true; Flag;) {
      switch (*P) {
        case '-':
          S.Left = true;
          ++P;
          break;
        case '0':
          S.Zero = true;
          ++P;
          break;
        case ',':
          S.Comma = true;
          ++P;
          break;
        case '+':
          S.Plus = true;
          ++P;
          break;
        case ' ':
          S.Space = true;
          ++P;
          break;
        default:
          Flag = false;
          break;
      }
    }
    if (*P == '*') {
      int Width = va_arg(Args, int);
      if (Width < 0) {
        S.Left = true;
        // Widened before negating, so INT_MIN becomes a width of 2147483648 instead of overflowing
        // an int.
        S.Width = UINTN(-INT64(Width));
      } else {
        S.Width = UINTN(Width);
      }
      ++P;
    } else {
      while (IsDigit(Code(*P))) S.Width = AddDigit(S.Width, Code(*P++));
    }
    if (*P == '.') {
      ++P;
      S.HasPrecision = true;
      if (*P == '*') {
        int Precision = va_arg(Args, int);
        // A negative precision counts as none, as in C.
        S.HasPrecision = Precision >= 0;
        S.Precision = Precision >= 0 ? UINTN(Precision) : 0;
        ++P;
      } else {
        while (IsDigit(Code(*P))) S.Precision = AddDigit(S.Precision, Code(*P++));
      }
    }
    while (*P == 'l' || *P == 'L') {
      S.Long = true;
      ++P;
    }

    UINT32 Conversion = Code(*P);
    if (Driver && Conversion == 'x') Conversion = 'X';
    if (Driver && Conversion == 'S') Conversion = 's';
    switch (Conversion) {
      case 'd':
      case 'i': {
        // Without 'l' an int is read and sign-extended; with it, a full INT64 is read.
        INT64 Value = S.Long ? va_arg(Args, INT64) : INT64(va_arg(Args, int));
        // The unsigned subtraction gives 2^63 for the most negative INT64, whose magnitude no
        // INT64 can hold.
        UINT64 Magnitude = Value < 0 ? UINT64(0) - UINT64(Value) : UINT64(Value);
        CHAR16 Sign = Value < 0 ? u'-' : S.Plus ? u'+' : S.Space ? u' ' : CHAR16(0);
        PutNumber(Out, Magnitude, 10, false, Sign, S);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        UINT64 Value = S.Long ? va_arg(Args, UINT64) : UINT64(va_arg(Args, unsigned int));
        PutNumber(Out, Value, Conversion == 'u' ? 10 : 16, Conversion == 'X', 0, S);
        break;
      }
      case 'p': {
        // A pointer always prints 16 upper-case hex digits: the precision zero-fills it, which
        // also turns off the '0' flag, and the comma flag is dropped.
        Directive Pointer = S;
        Pointer.HasPrecision = true;
        Pointer.Precision = 16;
        Pointer.Comma = false;
        PutNumber(Out, UINT64(reinterpret_cast<UINTN>(va_arg(Args, const VOID*))), 16, true, 0,
                  Pointer);
        break;
      }
      case 'c': {
        // A CHAR8 above 0x7F arrives sign-extended: take it as its byte.
        int Value = va_arg(Args, int);
        // So -1 from a CHAR8 0xFF prints as 0xFF; values outside -128..-1 are cut to 16 bits.
        CHAR16 Char = (Value < 0 && Value >= -128) ? CHAR16(UINT8(Value)) : CHAR16(Value);
        PutText(Out, &Char, 1, S);
        break;
      }
      case 's':
        // 's' reads CHAR16 text and 'a' reads CHAR8 text, whatever the format's own character
        // type.
        PutString(Out, va_arg(Args, const CHAR16*), S);
        break;
      case 'a':
        PutString(Out, va_arg(Args, const CHAR8*), S);
        break;
      case 'g':
        PutGuid(Out, va_arg(Args, const EFI_GUID*), S);
        break;
      case 'r':
        PutStatus(Out, va_arg(Args, EFI_STATUS), S);
        break;
      case '%':
        // Any flags and width before it are read and dropped, so "%5%" prints a single '%'.
        Out.Put(u'%');
        break;
      default: {
        // Not a conversion: the text stands as written, up to and including
        // the character that ended it (unless the format ended there).
        const C* End = *P != 0 ? P + 1 : P;
        for (const C* Q = Start; Q != End; ++Q) Out.Put(CHAR16(Code(*Q)));
        P = End;
        continue;
      }
    }
    ++P;
  }
}

template <typename C>
UINTN ConsolePrint(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console, const C* FormatText, va_list Args,
                   bool Driver = false) {
  if (Console == nullptr) return 0;
  // Characters reach the console in runs of up to 128, each ended by the NUL that
  // ConsoleSink::Flush adds.
  ConsoleSink<128> Out(Console);
  Format(Out, FormatText, Args, Driver);
  return Out.Finish();
}

// gST->ConOut / gST->StdErr as they are now (callers may swap them).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut() {
  return gST != nullptr ? gST->ConOut : nullptr;
}
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr() {
  return gST != nullptr ? gST->StdErr : nullptr;
}

template <typename C>
UINTN BufferPrint(C* Buffer, UINTN BufferSize, const C* FormatText, va_list Args,
                  bool Driver = false) {
  // BufferSize counts bytes: 100 bytes of CHAR16 give a capacity of 50 characters, 49 of them for
  // text. The result is the number of characters stored, without the terminator.
  BufferSink<C> Out(Buffer, BufferSize / sizeof(C));
  Format(Out, FormatText, Args, Driver);
  return Out.Finish();
}

// Measures, allocates, formats again; the second pass uses its own copy of
// the arguments.
template <typename C>
C* PoolPrintOf(const C* FormatText, va_list Args) {
  va_list Again;
  va_copy(Again, Args);
  BufferSink<C> Counter(nullptr, 0);
  Format(Counter, FormatText, Args);
  // Produced counts everything the format makes, however long; one more slot holds the terminator.
  UINTN Capacity = Counter.Produced() + 1;
  // AllocateZeroArray returns NULL on a size overflow as well as on exhaustion, and the function
  // then answers NULL.
  C* Buffer = AllocateZeroArray<C>(Capacity);
  if (Buffer != nullptr) {
    BufferSink<C> Out(Buffer, Capacity);
    Format(Out, FormatText, Again);
    Out.Finish();
  }
  va_end(Again);
  return Buffer;
}

}  // namespace

const CHAR16* StatusToString(EFI_STATUS Status) {
  for (const StatusName& Entry : kStatusNames) {
    if (Entry.Status == Status) return Entry.Name;
  }
  return nullptr;
}

UINTN VPrint(const CHAR16* Format, va_list Args) {
  return ConsolePrint(ConOut(), Format, Args);
}

UINTN Print(const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  UINTN Count = ConsolePrint(ConOut(), Format, Args);
  va_end(Args);
  return Count;
}

UINTN ErrorPrint(const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  UINTN Count = ConsolePrint(StdErr(), Format, Args);
  va_end(Args);
  return Count;
}

// The format is CHAR8, but '%s' still reads CHAR16 text; '%a' is the conversion for CHAR8 strings.
UINTN AsciiPrint(const CHAR8* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  UINTN Count = ConsolePrint(ConOut(), Format, Args);
  va_end(Args);
  return Count;
}

UINTN UnicodeVSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, va_list Args) {
  return BufferPrint(Buffer, BufferSize, Format, Args);
}

UINTN UnicodeSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  UINTN Count = BufferPrint(Buffer, BufferSize, Format, Args);
  va_end(Args);
  return Count;
}

UINTN DriverVPrint(const CHAR16* Format, va_list Args) {
  return ConsolePrint(ConOut(), Format, Args, true);
}

UINTN DriverVSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, va_list Args) {
  return BufferPrint(Buffer, BufferSize, Format, Args, true);
}

// Characters above 0xFF in the output, such as those from a '%s' argument, are stored as '?'.
UINTN AsciiVSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, va_list Args) {
  return BufferPrint(Buffer, BufferSize, Format, Args);
}

UINTN AsciiSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  UINTN Count = BufferPrint(Buffer, BufferSize, Format, Args);
  va_end(Args);
  return Count;
}

// The caller frees the text with FreePool; the result is NULL when the pool has no room.
CHAR16* PoolPrint(const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  CHAR16* Text = PoolPrintOf(Format, Args);
  va_end(Args);
  return Text;
}

CHAR8* AsciiPoolPrint(const CHAR8* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  CHAR8* Text = PoolPrintOf(Format, Args);
  va_end(Args);
  return Text;
}
