// C-standard formatted output (printf and its family, narrow and wide): one
// formatting engine over a sink per destination (caller buffer, console,
// file).
#include "support/efi_lib.h"
#include "support/toolkit/internal.h"
#include "support/toolkit/stdio.h"

namespace toolkit {

namespace {

using internal::StreamKind;

// INT_MAX for a 32-bit int. Width and precision saturate at it, and Result answers -1 for any
// count above it.
constexpr UINTN kIntMax = 0x7FFFFFFF;
constexpr char kNull[] = "(null)";
constexpr char kNil[] = "(nil)";

// The length modifiers hh, h, l, ll, z, j and t; None reads a plain int or unsigned int.
enum class Length : UINT8 { None, Char, Short, Long, LongLong, Size, Max, Difference };

// One conversion's flags, width, precision and length modifier, built fresh for each '%'.
struct Spec {
  bool Left = false;
  bool Plus = false;
  bool Space = false;
  bool Zero = false;
  bool Alt = false;
  UINTN Width = 0;
  INTN Precision = -1;  // -1: none
  Length Size = Length::None;
};

// ---- Sinks -----------------------------------------------------------------

// A caller buffer of Capacity units, terminator included (0: stores
// nothing). Finish terminates.
template <typename C>
class BufferSink {
 public:
  // A NULL buffer forces capacity 0, so the sink only counts. Put keeps the last slot for the
  // terminator: with Capacity 4, the text "abcdef" stores "abc", and Finish writes 0 at index 3.
  BufferSink(C* Buffer, UINTN Capacity) : Buffer_(Buffer), Capacity_(Buffer ? Capacity : 0) {}
  void Put(C Char) {
    if (Stored_ + 1 < Capacity_) Buffer_[Stored_++] = Char;
  }
  void Repeat(C Char, UINTN Count) {
    // Room is what is left before the terminator slot. Units beyond it are dropped here but still
    // counted by the engine.
    UINTN Room = Capacity_ != 0 ? Capacity_ - 1 - Stored_ : 0;
    for (UINTN I = 0; I < Count && I < Room; ++I) Buffer_[Stored_++] = Char;
  }
  void Finish() {
    // Stored_ never passes Capacity_ - 1, so this index is in range.
    if (Capacity_ != 0) Buffer_[Stored_] = 0;
  }

 private:
  C* Buffer_;
  UINTN Capacity_;
  UINTN Stored_ = 0;
};

// The console, for narrow (UTF-8) or wide text.
template <typename C>
class ConsoleSink {
 public:
  explicit ConsoleSink(FILE* Stream) : Text_(Stream) {}
  void Put(C Char) {
    if constexpr (sizeof(C) == 1) {
      Text_.PutByte(UINT8(Char));
    } else {
      Text_.PutUnit(Char);
    }
  }
  void Repeat(C Char, UINTN Count) {
    for (UINTN I = 0; I < Count; ++I) Put(Char);
  }
  void Finish() { Text_.Finish(); }
  bool Failed() const { return false; }

 private:
  internal::ConsoleText Text_;
};

// A file stream, written through fwrite in chunks; wide text goes out as
// UTF-8.
template <typename C>
class FileSink {
 public:
  explicit FileSink(FILE* Stream) : Stream_(Stream) {}
  void Put(C Char) {
    if constexpr (sizeof(C) == 1) {
      PutByte(UINT8(Char));
    } else {
      // A high surrogate is held until the next unit. A following low surrogate is encoded
      // together with it. Any other unit first flushes the high one alone, with Low 0, and is then
      // handled as usual.
      if (High_ != 0) {
        CHAR16 High = High_;
        High_ = 0;
        if (Char >= 0xDC00 && Char <= 0xDFFF) {
          PutEncoded(High, Char);
          return;
        }
        PutEncoded(High, 0);
      }
      if (Char >= 0xD800 && Char <= 0xDBFF) {
        High_ = Char;
        return;
      }
      PutEncoded(Char, 0);
    }
  }
  void Repeat(C Char, UINTN Count) {
    for (UINTN I = 0; I < Count && !Failed_; ++I) Put(Char);
  }
  void Finish() {
    if constexpr (sizeof(C) == 2) {
      // A high surrogate left at the end of the text is written alone.
      if (High_ != 0) PutEncoded(High_, 0);
      High_ = 0;
    }
    Drain();
  }
  bool Failed() const { return Failed_; }

 private:
  void PutByte(UINT8 Byte) {
    // Chunk_ is drained only when it is full, so bytes go out in 256-byte fwrite calls, plus the
    // remainder at Finish.
    if (Count_ == sizeof(Chunk_)) Drain();
    Chunk_[Count_++] = Byte;
  }
  void PutEncoded(CHAR16 High, CHAR16 Low) {
    UINT8 Bytes[4];
    UINTN Count = internal::EncodeUtf8(High, Low, Bytes);
    for (UINTN I = 0; I < Count; ++I) PutByte(Bytes[I]);
  }
  void Drain() {
    // After the first short write nothing more is written. Count_ still resets, so PutByte keeps
    // accepting bytes, and Failed_ makes FormatToStream answer -1.
    if (Count_ != 0 && !Failed_ && fwrite(Chunk_, 1, Count_, Stream_) != Count_) Failed_ = true;
    Count_ = 0;
  }

  FILE* Stream_;
  UINT8 Chunk_[256] = {};
  UINTN Count_ = 0;
  CHAR16 High_ = 0;
  bool Failed_ = false;
};

// ---- The engine ------------------------------------------------------------

template <typename C, typename Sink>
class Engine {
 public:
  explicit Engine(Sink& Out) : Out_(Out) {}
  UINTN Produced() const { return Produced_; }

  // Walks the format once. Ordinary characters are copied; each '%' is parsed as flags, width,
  // precision, length and conversion. For example, '%-*.3d' with arguments 8 and 5 sets Left,
  // Width 8 and Precision 3, and prints "005" followed by five spaces.
  void Run(const C* Format, va_list& Args) {
    const C* P = Format;
    while (*P != 0) {
      if (*P != '%') {
        Put(*P++);
        continue;
      }
      const C* Start = P++;
      Spec S;
      ParseFlags(P, S);
      if (*P == '*') {
        int Width = va_arg(Args, int);
        // A negative '*' width means left-justify with its magnitude. The INT64 widening keeps the
        // negation of INT_MIN from overflowing.
        if (Width < 0) {
          S.Left = true;
          S.Width = UINTN(-(INT64(Width)));
        } else {
          S.Width = UINTN(Width);
        }
        ++P;
      } else {
        S.Width = Digits(P);
      }
      if (*P == '.') {
        ++P;
        if (*P == '*') {
          int Precision = va_arg(Args, int);
          // A negative '*' precision counts as no precision at all.
          S.Precision = Precision < 0 ? -1 : Precision;
          ++P;
        } else {
          // A '.' with no digits after it gives precision 0.
          S.Precision = INTN(Digits(P));
        }
      }
      ParseLength(P, S);
      C Conversion = *P;
      if (Conversion == 0) {
        // A format cut inside a conversion: what there is, as it stands.
        for (const C* Q = Start; Q < P; ++Q) Put(*Q);
        break;
      }
      ++P;
      // An unknown conversion is echoed verbatim from '%' through the conversion character, so
      // "%5q" prints "%5q". Any arguments already taken by '*' stay consumed.
      if (!Convert(Conversion, S, Args)) {
        for (const C* Q = Start; Q < P; ++Q) Put(*Q);
      }
    }
  }

 private:
  void Put(C Char) {
    Out_.Put(Char);
    // Produced_ counts every unit requested, including those a BufferSink dropped. It is therefore
    // the length of the full text, which is what the snprintf family returns.
    ++Produced_;
  }
  void Repeat(C Char, UINTN Count) {
    Out_.Repeat(Char, Count);
    Produced_ += Count;
  }

  // Flags may repeat and come in any order. A '0' met here is always a flag, because width digits
  // are read only after the flags.
  static void ParseFlags(const C*& P, Spec& S) {
    for (;; ++P) {
      switch (*P) {
        case '-':
          S.Left = true;
          break;
        case '+':
          S.Plus = true;
          break;
        case ' ':
          S.Space = true;
          break;
        case '0':
          S.Zero = true;
          break;
        case '#':
          S.Alt = true;
          break;
        default:
          return;
      }
    }
  }

  // A decimal number, saturated at INT_MAX.
  static UINTN Digits(const C*& P) {
    UINTN Value = 0;
    while (*P >= '0' && *P <= '9') {
      Value = Value * 10 + UINTN(*P - '0');
      // Saturates on each digit, so "99999999999" stops at 2147483647 rather than wrapping.
      if (Value > kIntMax) Value = kIntMax;
      ++P;
    }
    return Value;
  }

  static void ParseLength(const C*& P, Spec& S) {
    switch (*P) {
      case 'h':
        ++P;
        S.Size = Length::Short;
        // A doubled 'h' means Char and a single 'h' means Short; 'l' and 'll' are told apart the
        // same way below.
        if (*P == 'h') {
          ++P;
          S.Size = Length::Char;
        }
        break;
      case 'l':
        ++P;
        S.Size = Length::Long;
        if (*P == 'l') {
          ++P;
          S.Size = Length::LongLong;
        }
        break;
      case 'z':
        ++P;
        S.Size = Length::Size;
        break;
      case 'j':
        ++P;
        S.Size = Length::Max;
        break;
      case 't':
        ++P;
        S.Size = Length::Difference;
        break;
      default:
        break;
    }
  }

  // Char and short arguments arrive promoted to int and are narrowed back here, so %hhd of 300
  // prints 44.
  static INT64 SignedArgument(const Spec& S, va_list& Args) {
    switch (S.Size) {
      case Length::Char:
        return static_cast<signed char>(va_arg(Args, int));
      case Length::Short:
        return static_cast<short>(va_arg(Args, int));
      case Length::Long:
        return va_arg(Args, long);
      case Length::LongLong:
        return va_arg(Args, long long);
      case Length::Size:
      case Length::Difference:
        return va_arg(Args, INTN);
      case Length::Max:
        return va_arg(Args, INT64);
      case Length::None:
        break;
    }
    return va_arg(Args, int);
  }

  static UINT64 UnsignedArgument(const Spec& S, va_list& Args) {
    switch (S.Size) {
      case Length::Char:
        // Narrowed the same way: %hhu of 300 prints 44, and %hu of -1 prints 65535.
        return static_cast<unsigned char>(va_arg(Args, unsigned int));
      case Length::Short:
        return static_cast<unsigned short>(va_arg(Args, unsigned int));
      case Length::Long:
        return va_arg(Args, unsigned long);
      case Length::LongLong:
        return va_arg(Args, unsigned long long);
      case Length::Size:
      case Length::Difference:
        return va_arg(Args, UINTN);
      case Length::Max:
        return va_arg(Args, UINT64);
      case Length::None:
        break;
    }
    return va_arg(Args, unsigned int);
  }

  bool Convert(C Conversion, Spec& S, va_list& Args) {
    switch (Conversion) {
      case 'd':
      case 'i': {
        INT64 Value = SignedArgument(S, Args);
        // The magnitude comes from unsigned negation, so the most negative INT64 gives
        // 9223372036854775808 without overflow.
        UINT64 Magnitude = Value < 0 ? UINT64(0) - UINT64(Value) : UINT64(Value);
        Number(S, Magnitude, Value < 0, 10, false, true);
        return true;
      }
      case 'u':
        Number(S, UnsignedArgument(S, Args), false, 10, false, false);
        return true;
      case 'x':
      case 'X':
        Number(S, UnsignedArgument(S, Args), false, 16, Conversion == 'X', false);
        return true;
      case 'o':
        Number(S, UnsignedArgument(S, Args), false, 8, false, false);
        return true;
      case 'p': {
        const VOID* Pointer = va_arg(Args, const VOID*);
        if (Pointer == nullptr) {
          // A null pointer prints "(nil)". Precision is cleared so it cannot cut that text; width
          // still pads it.
          S.Precision = -1;
          NarrowText(S, kNil);
          return true;
        }
        // A non-null pointer prints like '%#x' of its address, with the requested flags and width
        // kept.
        S.Alt = true;
        Number(S, UINT64(reinterpret_cast<UINTN>(Pointer)), false, 16, false, false);
        return true;
      }
      case 'c':
        // '%lc' takes its argument as a wide character, like '%C'; '%ls' below works the same way
        // for strings.
        if (S.Size == Length::Long) {
          WideChar(S, CHAR16(va_arg(Args, int)));
        } else {
          NarrowChar(S, UINT8(va_arg(Args, int)));
        }
        return true;
      case 'C':
        WideChar(S, CHAR16(va_arg(Args, int)));
        return true;
      case 's':
        if (S.Size == Length::Long) {
          WideText(S, va_arg(Args, const CHAR16*));
        } else {
          NarrowText(S, va_arg(Args, const char*));
        }
        return true;
      case 'S':
        WideText(S, va_arg(Args, const CHAR16*));
        return true;
      // '%%' emits one '%'. Any flags or width parsed before it are ignored.
      case '%':
        Put('%');
        return true;
      default:
        return false;
    }
  }

  void Number(const Spec& S, UINT64 Magnitude, bool Negative, UINT32 Base, bool Upper,
              bool Signed) {
    const char* Alphabet = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char Digit[24];
    UINTN Count = 0;
    const bool NonZero = Magnitude != 0;
    // Precision 0 with a value of 0 emits no digits, so '%.0d' of 0 prints nothing apart from
    // width padding.
    if (!(S.Precision == 0 && Magnitude == 0)) {
      do {
        // Digits are collected least significant first and reversed when output. Twenty-four slots
        // cover the 22 octal digits of a 64-bit value.
        Digit[Count++] = Alphabet[Magnitude % Base];
        Magnitude /= Base;
      } while (Magnitude != 0);
    }
    char Prefix[3];
    UINTN PrefixCount = 0;
    if (Signed) {
      if (Negative) {
        Prefix[PrefixCount++] = '-';
      } else if (S.Plus) {
        Prefix[PrefixCount++] = '+';
      } else if (S.Space) {
        Prefix[PrefixCount++] = ' ';
      }
    }
    // The "0x" prefix is added only for a nonzero value, so '%#x' of 0 prints "0".
    if (S.Alt && Base == 16 && NonZero) {
      Prefix[PrefixCount++] = '0';
      Prefix[PrefixCount++] = Upper ? 'X' : 'x';
    }
    // Precision zeros lengthen the digits up to Precision, so '%.5d' of 42 gives "00042".
    UINTN Zeros = S.Precision > INTN(Count) ? UINTN(S.Precision) - Count : 0;
    // '#' with octal: the first digit is a 0.
    if (S.Alt && Base == 8 && Zeros == 0 && (Count == 0 || Digit[Count - 1] != '0')) Zeros = 1;
    UINTN Body = PrefixCount + Zeros + Count;
    // The '0' flag pads with zeros after the sign and prefix only when output is not
    // left-justified and no precision is given. For example, '%+06d' of 42 has Body 3, gains 3
    // zeros and prints "+00042".
    if (S.Zero && !S.Left && S.Precision < 0 && S.Width > Body) {
      Zeros += S.Width - Body;
      Body = S.Width;
    }
    UINTN Pad = S.Width > Body ? S.Width - Body : 0;
    if (!S.Left) Repeat(' ', Pad);
    for (UINTN I = 0; I < PrefixCount; ++I) Put(C(Prefix[I]));
    Repeat('0', Zeros);
    while (Count != 0) Put(C(Digit[--Count]));
    if (S.Left) Repeat(' ', Pad);
  }

  // Pads to Width around text of Length units. Length must equal the number of units Emit puts
  // out, or the padding is off.
  void Padded(const Spec& S, UINTN Length, auto&& Emit) {
    UINTN Pad = S.Width > Length ? S.Width - Length : 0;
    if (!S.Left) Repeat(' ', Pad);
    Emit();
    if (S.Left) Repeat(' ', Pad);
  }

  // With no precision there is no limit.
  UINTN Limit(const Spec& S) const { return S.Precision < 0 ? ~UINTN(0) : UINTN(S.Precision); }

  // A narrow character: a byte of narrow output, a Latin-1 unit of wide
  // output.
  void NarrowChar(const Spec& S, UINT8 Char) {
    // In wide output the byte is widened as is, which reads it as Latin-1.
    Padded(S, 1, [&] { Put(C(Char)); });
  }

  // A wide character: its UTF-8 bytes in narrow output.
  void WideChar(const Spec& S, CHAR16 Char) {
    if constexpr (sizeof(C) == 1) {
      UINT8 Bytes[4];
      // Width counts the encoded bytes, not characters.
      UINTN Count = internal::EncodeUtf8(Char, 0, Bytes);
      Padded(S, Count, [&] {
        for (UINTN I = 0; I < Count; ++I) Put(C(Bytes[I]));
      });
    } else {
      Padded(S, 1, [&] { Put(Char); });
    }
  }

  // A narrow (UTF-8) string: its bytes in narrow output (precision counts
  // bytes), its UTF-16 units in wide output (precision counts units).
  void NarrowText(const Spec& S, const char* Text) {
    if (Text == nullptr) Text = kNull;
    const UINTN Max = Limit(S);
    if constexpr (sizeof(C) == 1) {
      UINTN Count = 0;
      while (Count < Max && Text[Count] != 0) ++Count;
      Padded(S, Count, [&] {
        for (UINTN I = 0; I < Count; ++I) Put(Text[I]);
      });
    } else {
      // Counts the units (a surrogate pair is not cut), then emits them.
      UINTN Units = 0;
      {
        internal::Utf8Decoder Decoder;
        bool Full = false;
        CHAR16 Held = 0;
        // A high surrogate waits for the next unit, so a pair is counted as two units or not at
        // all. Once one unit would exceed Max, counting stops for good.
        auto Count = [&](CHAR16 U) {
          if (Full) return;
          if (U >= 0xD800 && U <= 0xDBFF) {
            Held = U;
            return;
          }
          UINTN Need = Held != 0 ? 2 : 1;
          Held = 0;
          if (Units + Need > Max) {
            Full = true;
            return;
          }
          Units += Need;
        };
        for (UINTN I = 0; Text[I] != 0 && !Full; ++I) Decoder.Put(UINT8(Text[I]), Count);
        // Flush hands over whatever the decoder still holds at the end of the text.
        Decoder.Flush(Count);
      }
      Padded(S, Units, [&] {
        internal::Utf8Decoder Decoder;
        // Decodes the text again and stops after exactly Units units, so the output matches the
        // padding computed above.
        UINTN Left = Units;
        auto Emit = [&](CHAR16 U) {
          if (Left == 0) return;
          Put(U);
          --Left;
        };
        for (UINTN I = 0; Text[I] != 0 && Left != 0; ++I) Decoder.Put(UINT8(Text[I]), Emit);
        Decoder.Flush(Emit);
      });
    }
  }

  // A wide string: UTF-8 in narrow output (precision counts bytes, no
  // character is cut), its units in wide output.
  void WideText(const Spec& S, const CHAR16* Text) {
    if (Text == nullptr) {
      // A NULL wide string prints "(null)" through the narrow path, which keeps width and
      // precision.
      NarrowText(S, kNull);
      return;
    }
    const UINTN Max = Limit(S);
    if constexpr (sizeof(C) == 1) {
      UINTN Bytes = 0;
      internal::ForEachUtf8(Text, [&](const UINT8*, UINTN Count) {
        // Only whole characters count: the pass stops before the first character whose bytes would
        // take the total past Max.
        if (Bytes + Count > Max) return false;
        Bytes += Count;
        return true;
      });
      Padded(S, Bytes, [&] {
        UINTN Left = Bytes;
        internal::ForEachUtf8(Text, [&](const UINT8* Encoded, UINTN Count) {
          // Stops at the same character as the counting pass, because Left starts at the byte
          // total that pass accepted.
          if (Count > Left) return false;
          for (UINTN I = 0; I < Count; ++I) Put(C(Encoded[I]));
          Left -= Count;
          return true;
        });
      });
    } else {
      UINTN Count = 0;
      while (Count < Max && Text[Count] != 0) ++Count;
      Padded(S, Count, [&] {
        for (UINTN I = 0; I < Count; ++I) Put(Text[I]);
      });
    }
  }

  Sink& Out_;
  UINTN Produced_ = 0;
};

template <typename C, typename Sink>
UINTN FormatInto(Sink& Out, const C* Format, va_list Args) {
  // Works on a copy so the caller's va_list stays usable. Finish runs after the engine, so a
  // buffer is terminated even when the text was cut.
  va_list Copy;
  va_copy(Copy, Args);
  Engine<C, Sink> E(Out);
  E.Run(Format, Copy);
  va_end(Copy);
  Out.Finish();
  return E.Produced();
}

// Answers -1 on a write failure or on a count above INT_MAX, which an int cannot carry.
int Result(UINTN Produced, bool Failed) {
  if (Failed || Produced > kIntMax) return -1;
  return int(Produced);
}

template <typename C>
int FormatToStream(FILE* Stream, const C* Format, va_list Args) {
  if (Stream == nullptr || Format == nullptr) {
    Errno = EFI_INVALID_PARAMETER;
    return -1;
  }
  // Console streams go to ConsoleSink; any other stream is written through fwrite by FileSink.
  StreamKind Kind = internal::KindOf(Stream);
  if (Kind == StreamKind::ConsoleOut || Kind == StreamKind::ConsoleErr) {
    ConsoleSink<C> Out(Stream);
    // Console output never reports a failure.
    return Result(FormatInto(Out, Format, Args), false);
  }
  FileSink<C> Out(Stream);
  UINTN Produced = FormatInto(Out, Format, Args);
  return Result(Produced, Out.Failed());
}

}  // namespace

int vfprintf(FILE* Stream, const char* Format, va_list Args) {
  return FormatToStream(Stream, Format, Args);
}

int fprintf(FILE* Stream, const char* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  int Count = vfprintf(Stream, Format, Args);
  va_end(Args);
  return Count;
}

int vprintf(const char* Format, va_list Args) {
  return vfprintf(stdout, Format, Args);
}

int printf(const char* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  int Count = vfprintf(stdout, Format, Args);
  va_end(Args);
  return Count;
}

// Returns the full length the text needs, even when Size cut it short. A NULL Buffer or a Size of
// 0 only measures.
int vsnprintf(char* Buffer, UINTN Size, const char* Format, va_list Args) {
  if (Format == nullptr) {
    Errno = EFI_INVALID_PARAMETER;
    return -1;
  }
  BufferSink<char> Out(Buffer, Size);
  return Result(FormatInto(Out, Format, Args), false);
}

int snprintf(char* Buffer, UINTN Size, const char* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  int Count = vsnprintf(Buffer, Size, Format, Args);
  va_end(Args);
  return Count;
}

int vsprintf(char* Buffer, const char* Format, va_list Args) {
  // No bound is given: the largest UINTN lets the buffer take the whole text.
  return vsnprintf(Buffer, ~UINTN(0), Format, Args);
}

int sprintf(char* Buffer, const char* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  int Count = vsnprintf(Buffer, ~UINTN(0), Format, Args);
  va_end(Args);
  return Count;
}

int vfwprintf(FILE* Stream, const CHAR16* Format, va_list Args) {
  return FormatToStream(Stream, Format, Args);
}

int fwprintf(FILE* Stream, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  int Count = vfwprintf(Stream, Format, Args);
  va_end(Args);
  return Count;
}

int vwprintf(const CHAR16* Format, va_list Args) {
  return vfwprintf(stdout, Format, Args);
}

int wprintf(const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  int Count = vfwprintf(stdout, Format, Args);
  va_end(Args);
  return Count;
}

// Unlike vsnprintf, a cut text or a NULL buffer gives -1. With Count 5 and a five-unit text,
// Produced 5 >= 5 gives -1, although four units and a terminator were stored.
int vswprintf(CHAR16* Buffer, UINTN Count, const CHAR16* Format, va_list Args) {
  if (Format == nullptr) {
    Errno = EFI_INVALID_PARAMETER;
    return -1;
  }
  BufferSink<CHAR16> Out(Buffer, Count);
  UINTN Produced = FormatInto(Out, Format, Args);
  // C's swprintf reports a text that did not fit.
  if (Buffer == nullptr || Produced >= Count) return -1;
  return Result(Produced, false);
}

int swprintf(CHAR16* Buffer, UINTN Count, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  int Result = vswprintf(Buffer, Count, Format, Args);
  va_end(Args);
  return Result;
}

int _vscprintf(const char* Format, va_list Args) {
  // A NULL buffer with Size 0 stores nothing and returns the length the text needs, without its
  // terminator.
  return vsnprintf(nullptr, 0, Format, Args);
}

int _scprintf(const char* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  int Count = _vscprintf(Format, Args);
  va_end(Args);
  return Count;
}

int _vscwprintf(const CHAR16* Format, va_list Args) {
  if (Format == nullptr) {
    Errno = EFI_INVALID_PARAMETER;
    return -1;
  }
  // Measures directly instead of calling vswprintf, which would answer -1 for a NULL buffer.
  BufferSink<CHAR16> Out(nullptr, 0);
  return Result(FormatInto(Out, Format, Args), false);
}

int _scwprintf(const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  int Count = _vscwprintf(Format, Args);
  va_end(Args);
  return Count;
}

}  // namespace toolkit
