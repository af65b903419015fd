// Text helpers of the simulated shell: conversions, wildcards, words, numbers
// and device path text.
#include <cstdio>
#include <cstring>

#include "sim/shell_impl.h"
#include "support/print.h"

namespace sim {

std::u16string Utf16Of(const std::string& Utf8) {
  std::u16string Out;
  // Every byte gives at most one UTF-16 unit (four give a pair).
  Out.reserve(Utf8.size());
  for (size_t I = 0; I < Utf8.size();) {
    UINT8 C = UINT8(Utf8[I]);
    UINT32 Code;
    size_t Len;
    if (C < 0x80) {
      Code = C;
      Len = 1;
    } else if ((C & 0xE0) == 0xC0) {
      Code = C & 0x1F;
      Len = 2;
    } else if ((C & 0xF0) == 0xE0) {
      Code = C & 0x0F;
      Len = 3;
    } else if ((C & 0xF8) == 0xF0) {
      Code = C & 0x07;
      Len = 4;
    } else {
      Out.push_back(0xFFFD);
      ++I;
      continue;
    }
    if (I + Len > Utf8.size()) {
      Out.push_back(0xFFFD);
      break;
    }
    bool Bad = false;
    for (size_t K = 1; K < Len; ++K) {
      UINT8 N = UINT8(Utf8[I + K]);
      if ((N & 0xC0) != 0x80) Bad = true;
      Code = (Code << 6) | (N & 0x3F);
    }
    I += Bad ? 1 : Len;
    if (Bad) {
      Out.push_back(0xFFFD);
    } else if (Code >= 0x10000) {
      Code -= 0x10000;
      Out.push_back(char16_t(0xD800 + (Code >> 10)));
      Out.push_back(char16_t(0xDC00 + (Code & 0x3FF)));
    } else {
      Out.push_back(char16_t(Code));
    }
  }
  return Out;
}

char16_t UpperChar(char16_t C) {
  return (C >= u'a' && C <= u'z') ? char16_t(C - 32) : C;
}

std::u16string Upper(std::u16string Text) {
  for (char16_t& C : Text) C = UpperChar(C);
  return Text;
}

std::u16string Lower(std::u16string Text) {
  for (char16_t& C : Text) {
    if (C >= u'A' && C <= u'Z') C = char16_t(C + 32);
  }
  return Text;
}

bool SameText(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    if (UpperChar(A[I]) != UpperChar(B[I])) return false;
  }
  return true;
}

std::u16string DisplayName(const std::u16string& MapName) {
  bool Fs = MapName.size() > 2 && (MapName[0] == u'f' || MapName[0] == u'F') &&
            (MapName[1] == u's' || MapName[1] == u'S');
  for (size_t I = 2; Fs && I < MapName.size(); ++I) Fs = MapName[I] >= u'0' && MapName[I] <= u'9';
  return Fs ? Upper(MapName) : MapName;
}

std::u16string Hex(UINT64 Value, int Width) {
  char Buf[32];
  std::snprintf(Buf, sizeof(Buf), "%0*llX", Width, static_cast<unsigned long long>(Value));
  return Utf16Of(Buf);
}

std::u16string Dec(UINT64 Value) {
  return Utf16Of(std::to_string(Value));
}

std::u16string StatusValueText(UINT64 Status) {
  return u"0x" + Hex(Status);
}

std::u16string StatusName(EFI_STATUS Status) {
  if (const CHAR16* Name = StatusToString(Status)) return Name;
  return (EFI_ERROR(Status) ? u"Error 0x" : u"Warning 0x") + Hex(Status);
}

bool HasWildcard(const std::u16string& Text) {
  return Text.find_first_of(u"*?[") != std::u16string::npos;
}

namespace {

// Whether the pattern element at P ('?', a "[...]" set or a character)
// matches C, without regard to case; *Next is the element after it. A set
// holds characters and ranges ("[ab]", "[b-c]"; a '-' first or last is
// itself, '!' and '^' are characters too); "[]" and a '[' without its ']'
// match nothing.
bool ElementMatches(const std::u16string& Pattern, size_t P, char16_t C, size_t* Next) {
  *Next = P + 1;
  if (Pattern[P] == u'?') return true;
  if (Pattern[P] != u'[') return UpperChar(Pattern[P]) == UpperChar(C);
  const size_t Close = Pattern.find(u']', P + 1);
  if (Close == std::u16string::npos) return false;
  *Next = Close + 1;
  const char16_t Wanted = UpperChar(C);
  for (size_t I = P + 1; I < Close; ++I) {
    const char16_t Low = UpperChar(Pattern[I]);
    char16_t High = Low;
    if (I + 2 < Close && Pattern[I + 1] == u'-') {
      High = UpperChar(Pattern[I + 2]);
      I += 2;
    }
    if (Wanted >= Low && Wanted <= High) return true;
  }
  return false;
}

}  // namespace

bool WildcardMatch(const std::u16string& Pattern, const std::u16string& Name) {
  // Greedy two-pointer match: a '*' first takes nothing; on a mismatch the
  // last '*' takes one more character and matching resumes after it. Only
  // the last star is ever revisited (an earlier one cannot help once a later
  // one matched), so nothing is tried twice: the work grows with the length
  // of the name, never exponentially with the number of stars.
  size_t P = 0;
  size_t N = 0;
  size_t Star = std::u16string::npos;  // the last '*' seen
  size_t Mark = 0;                     // where in Name that '*' stopped taking
  size_t After = 0;                    // the element after the one at P
  while (N < Name.size()) {
    if (P < Pattern.size() && Pattern[P] == u'*') {
      Star = P++;
      Mark = N;
    } else if (P < Pattern.size() && ElementMatches(Pattern, P, Name[N], &After)) {
      P = After;
      ++N;
    } else if (Star != std::u16string::npos) {
      P = Star + 1;
      N = ++Mark;
    } else {
      return false;
    }
  }
  while (P < Pattern.size() && Pattern[P] == u'*') ++P;
  return P == Pattern.size();
}

std::u16string Grouped(UINT64 Value) {
  std::u16string Digits = Dec(Value);
  std::u16string Out;
  for (size_t I = 0; I < Digits.size(); ++I) {
    if (I != 0 && (Digits.size() - I) % 3 == 0) Out.push_back(u',');
    Out.push_back(Digits[I]);
  }
  return Out;
}

std::optional<UINT64> ParseNumber(const std::u16string& Text, bool HexDefault) {
  std::u16string T = Text;
  bool IsHex = HexDefault;
  if (T.size() > 2 && T[0] == u'0' && (T[1] == u'x' || T[1] == u'X')) {
    T = T.substr(2);
    IsHex = true;
  }
  if (T.empty() || T.size() > 16) return std::nullopt;
  UINT64 Value = 0;
  for (char16_t C : T) {
    UINT64 Digit;
    if (C >= u'0' && C <= u'9') {
      Digit = C - u'0';
    } else if (IsHex && UpperChar(C) >= u'A' && UpperChar(C) <= u'F') {
      Digit = UpperChar(C) - u'A' + 10;
    } else {
      return std::nullopt;
    }
    UINT64 Base = IsHex ? 16 : 10;
    if (Value > (~UINT64(0) - Digit) / Base) return std::nullopt;
    Value = Value * Base + Digit;
  }
  return Value;
}

// A side of "if A == B" as the UEFI Shell 2.2 reads a number: an optional
// '-', then "0x" and hex digits ("0x" alone is 0), or digits: decimal when
// they all are, else hex ("abc", "1a"). A negative value wraps to 64 bits
// ("-1" is 0xFFFFFFFFFFFFFFFF); a value beyond 64 bits is no number.
bool ReadIfNumber(std::u16string_view Text, UINT64* Value) {
  const bool Negative = !Text.empty() && Text[0] == u'-';
  if (Negative) Text.remove_prefix(1);
  bool Hex = Text.size() >= 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X');
  if (Hex) {
    Text.remove_prefix(2);
  } else if (Text.empty()) {
    return false;
  }
  auto Digit = [](char16_t C) -> int {
    if (C >= u'0' && C <= u'9') return C - u'0';
    if (C >= u'a' && C <= u'f') return C - u'a' + 10;
    if (C >= u'A' && C <= u'F') return C - u'A' + 10;
    return -1;
  };
  for (char16_t C : Text) {
    const int D = Digit(C);
    if (D < 0) return false;
    if (D > 9) Hex = true;
  }
  const UINT64 Base = Hex ? 16 : 10;
  UINT64 V = 0;
  for (char16_t C : Text) {
    const UINT64 D = UINT64(Digit(C));
    if (V > (~UINT64(0) - D) / Base) return false;
    V = V * Base + D;
  }
  *Value = Negative ? UINT64(0) - V : V;
  return true;
}

// "if A == B": the values when both sides are numbers, else the texts, case
// and all unless IgnoreCase ("/i").
bool IfEqual(const std::u16string& A, const std::u16string& B, bool IgnoreCase) {
  UINT64 X = 0;
  UINT64 Y = 0;
  if (ReadIfNumber(A, &X) && ReadIfNumber(B, &Y)) return X == Y;
  return IgnoreCase ? SameText(A, B) : A == B;
}

std::vector<Word> SplitWords(std::u16string_view Line) {
  std::vector<Word> Words;
  SplitWords(Line, &Words);
  return Words;
}

void SplitWords(std::u16string_view Line, std::vector<Word>* Words) {
  // The strings already in Words are filled again. A word without quotes or
  // escapes (most are) is copied at once; only the others are taken a
  // character at a time.
  size_t Count = 0;
  size_t I = 0;
  while (I < Line.size()) {
    I = Line.find_first_not_of(u" \t", I);
    if (I == std::u16string_view::npos) break;
    if (Count == Words->size()) Words->emplace_back();
    Word& W = (*Words)[Count++];
    W.Attributes = ARG_NO_ATTRIB;
    const size_t Start = I;
    size_t Stop = Line.find_first_of(u" \t\"^", Start);
    if (Stop == std::u16string_view::npos) Stop = Line.size();
    if (Stop == Line.size() || Line[Stop] == u' ' || Line[Stop] == u'\t') {
      W.Text.assign(Line.substr(Start, Stop - Start));
      I = Stop;
      continue;
    }
    W.Text.clear();
    bool Quoted = false;
    bool AnyQuote = false;
    bool AnyPlain = false;
    bool FirstQuoted = false;
    for (; I < Line.size(); ++I) {
      char16_t C = Line[I];
      if (!Quoted && (C == u' ' || C == u'\t')) break;
      if (C == u'^' && I + 1 < Line.size()) {
        if (I == Start) W.Attributes |= ARG_FIRST_CHAR_IS_ESC;
        W.Text.push_back(Line[++I]);
        AnyPlain = AnyPlain || !Quoted;
        continue;
      }
      if (C == u'"') {
        if (I == Start) FirstQuoted = true;
        Quoted = !Quoted;
        AnyQuote = true;
        continue;
      }
      if (!Quoted) AnyPlain = true;
      W.Text.push_back(C);
    }
    if (AnyQuote) {
      if (!AnyPlain) {
        W.Attributes |= ARG_IS_QUOTED;
      } else {
        W.Attributes |= ARG_PARTIALLY_QUOTED;
        if (FirstQuoted) W.Attributes |= ARG_FIRST_HALF_QUOTED;
      }
    }
  }
  Words->resize(Count);
}

std::vector<std::u16string> TypedWords(const std::u16string& Line) {
  std::vector<std::u16string> Words;
  size_t I = 0;
  while (I < Line.size()) {
    while (I < Line.size() && (Line[I] == u' ' || Line[I] == u'\t')) ++I;
    if (I >= Line.size()) break;
    std::u16string W;
    bool Quoted = false;
    for (; I < Line.size(); ++I) {
      char16_t C = Line[I];
      if (!Quoted && (C == u' ' || C == u'\t')) break;
      if (C == u'^' && I + 1 < Line.size()) {
        W.push_back(C);
        W.push_back(Line[++I]);
        continue;
      }
      if (C == u'"') Quoted = !Quoted;
      W.push_back(C);
    }
    Words.push_back(std::move(W));
  }
  return Words;
}

namespace {

UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return UINT16(Node->Length[0] | (Node->Length[1] << 8));
}

std::u16string GuidString(const UINT8* Bytes) {
  EFI_GUID G;
  std::memcpy(&G, Bytes, sizeof(G));
  char Buf[40];
  std::snprintf(Buf, sizeof(Buf), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1,
                G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                G.Data4[5], G.Data4[6], G.Data4[7]);
  return Utf16Of(Buf);
}

}  // namespace

std::u16string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  std::u16string Out;
  if (Path == nullptr) return Out;
  const auto* Node = Path;
  for (int Guard = 0; Guard < 256; ++Guard) {
    UINT16 Len = NodeLength(Node);
    if (Len < 4) break;
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      break;
    }
    const UINT8* Data = reinterpret_cast<const UINT8*>(Node) + 4;
    UINT16 DataLen = UINT16(Len - 4);
    std::u16string Text;
    auto U32 = [&](size_t At) {
      UINT32 V = 0;
      if (At + 4 <= DataLen) std::memcpy(&V, Data + At, 4);
      return V;
    };
    if (Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_DP && DataLen >= 8) {
      UINT32 Hid = U32(0);
      if (Hid == 0x0A0341D0 || Hid == 0x0A0841D0) {
        Text = u"PciRoot(0x" + Hex(U32(4)) + u")";
      } else {
        Text = u"Acpi(0x" + Hex(Hid) + u",0x" + Hex(U32(4)) + u")";
      }
    } else if (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_PCI_DP && DataLen >= 2) {
      Text = u"Pci(0x" + Hex(Data[1]) + u",0x" + Hex(Data[0]) + u")";
    } else if (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_CONTROLLER_DP) {
      Text = u"Ctrl(0x" + Hex(U32(0)) + u")";
    } else if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_USB_DP && DataLen >= 2) {
      Text = u"USB(0x" + Hex(Data[0]) + u",0x" + Hex(Data[1]) + u")";
    } else if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_SCSI_DP &&
               DataLen >= 4) {
      Text = u"Scsi(0x" + Hex(UINT16(Data[0] | (Data[1] << 8))) + u",0x" +
             Hex(UINT16(Data[2] | (Data[3] << 8))) + u")";
    } else if ((Node->SubType == HW_VENDOR_DP && Node->Type == HARDWARE_DEVICE_PATH) ||
               (Node->SubType == MSG_VENDOR_DP && Node->Type == MESSAGING_DEVICE_PATH) ||
               (Node->SubType == MEDIA_VENDOR_DP && Node->Type == MEDIA_DEVICE_PATH)) {
      const char16_t* Kind = Node->Type == HARDWARE_DEVICE_PATH    ? u"VenHw("
                             : Node->Type == MESSAGING_DEVICE_PATH ? u"VenMsg("
                                                                   : u"VenMedia(";
      Text = Kind;
      if (DataLen >= 16) {
        Text += GuidString(Data);
        if (DataLen > 16) {
          Text += u",";
          for (UINT16 I = 16; I < DataLen; ++I) Text += Hex(Data[I], 2);
        }
      }
      Text += u")";
    } else if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      for (UINT16 I = 0; I + 1 < DataLen; I += 2) {
        char16_t C = char16_t(Data[I] | (Data[I + 1] << 8));
        if (C == 0) break;
        Text.push_back(C);
      }
    } else {
      Text = u"Path(" + Dec(Node->Type) + u"," + Dec(Node->SubType) + u")";
    }
    if (!Out.empty()) Out += u"/";
    Out += Text;
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) +
                                                             Len);
  }
  return Out;
}

}  // namespace sim
