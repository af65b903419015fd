// Configuration strings written and read.
#include "sim/hii/config_string.h"

#include <cstring>

namespace sim::hii {

namespace {

constexpr char16_t kDigits[] = u"0123456789abcdef";

// Appends exactly Digits lower-case digits, most significant first, padding with zeros and
// dropping higher digits; Value 0x3A with Digits 4 appends "003a".
void Hex(std::u16string& Out, UINT64 Value, int Digits) {
  for (int I = Digits - 1; I >= 0; --I) Out += kDigits[(Value >> (4 * I)) & 0xF];
}

// Any character that is not a hex digit gives -1, so callers check AllHex before combining digits.
int DigitOf(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// A Text shorter than Key fails at its own terminator, because 0 never equals a non-zero key
// character, so the loop never reads past it.
bool StartsWith(const CHAR16* Text, const char16_t* Key) {
  for (; *Key != 0; ++Key, ++Text) {
    if (*Text != *Key) return false;
  }
  return true;
}

size_t KeyLength(const char16_t* Key) {
  size_t N = 0;
  while (Key[N] != 0) ++N;
  return N;
}

// The hex digits at Text up to the next '&' or the end.
std::u16string DigitsAt(const CHAR16* Text, size_t* Used) {
  std::u16string Out;
  // Used counts the characters taken, not the '&', so the caller's position lands on the next '&'
  // or the terminator; the digits are not checked here.
  size_t I = 0;
  while (Text[I] != 0 && Text[I] != u'&') Out += Text[I++];
  *Used = I;
  return Out;
}

bool AllHex(const std::u16string& D) {
  for (char16_t C : D) {
    if (DigitOf(C) < 0) return false;
  }
  return true;
}

// Hex digits as bytes, two per byte, in the order written.
std::optional<std::vector<UINT8>> BytesOf(const std::u16string& D) {
  // An odd count or any non-hex character rejects the input ("0a1" fails); an empty string gives
  // an empty vector, not a failure.
  if (D.size() % 2 != 0 || !AllHex(D)) return std::nullopt;
  std::vector<UINT8> Out;
  for (size_t I = 0; I < D.size(); I += 2) {
    Out.push_back(UINT8(DigitOf(D[I]) << 4 | DigitOf(D[I + 1])));
  }
  return Out;
}

}  // namespace

size_t Length16(const CHAR16* Text) {
  size_t N = 0;
  while (Text != nullptr && Text[N] != 0) ++N;
  return N;
}

std::u16string ToU16(const CHAR16* Text) {
  return std::u16string(Text, Length16(Text));
}

std::u16string ConfigHdr(const EFI_GUID& Guid, const std::u16string& Name,
                         const std::vector<UINT8>& DevicePath) {
  std::u16string Out = u"GUID=";
  const auto* G = reinterpret_cast<const UINT8*>(&Guid);
  // The GUID goes out in its memory byte order, and each name unit follows as four digits ('A'
  // becomes "0041").
  for (size_t I = 0; I < sizeof Guid; ++I) Hex(Out, G[I], 2);
  Out += u"&NAME=";
  for (char16_t C : Name) Hex(Out, C, 4);
  Out += u"&PATH=";
  for (UINT8 B : DevicePath) Hex(Out, B, 2);
  return Out;
}

std::u16string ConfigBlockText(UINT64 Offset, UINT64 Width, const std::vector<UINT8>* Value) {
  std::u16string Out = u"&OFFSET=";
  // Writes the fewest digits, never less than one: 0 gives "0" and 0x1F gives "1f".
  auto Number = [&Out](UINT64 V) {
    int Digits = 1;
    while (Digits < 16 && (V >> (4 * Digits)) != 0) ++Digits;
    Hex(Out, V, Digits);
  };
  Number(Offset);
  Out += u"&WIDTH=";
  Number(Width);
  if (Value != nullptr) {
    Out += u"&VALUE=";
    // The value is written last byte first, so the bytes {0x34, 0x12} give "1234".
    for (size_t I = Value->size(); I > 0; --I) Hex(Out, (*Value)[I - 1], 2);
  }
  return Out;
}

std::optional<ConfigText> ParseConfig(const CHAR16* Text, size_t* ErrorAt) {
  size_t Dummy = 0;
  if (ErrorAt == nullptr) ErrorAt = &Dummy;
  *ErrorAt = 0;
  if (Text == nullptr) return std::nullopt;
  ConfigText Out;
  size_t At = 0;
  size_t Used = 0;
  auto Fail = [&](size_t Where) {
    *ErrorAt = Where;
    return std::nullopt;
  };
  // The header.
  if (!StartsWith(Text, u"GUID=")) return Fail(0);
  At = 5;
  auto Guid = BytesOf(DigitsAt(Text + At, &Used));
  // The GUID must be exactly 32 digits; a failure here reports position 0.
  if (!Guid || Guid->size() != sizeof(EFI_GUID)) return Fail(0);
  std::memcpy(&Out.Guid, Guid->data(), sizeof Out.Guid);
  At += Used;
  if (!StartsWith(Text + At, u"&NAME=")) return Fail(At);
  const size_t NameAt = At;
  At += 6;
  const std::u16string Name = DigitsAt(Text + At, &Used);
  // The name needs a multiple of four hex digits; the error points at "&NAME=". The path may be
  // empty.
  if (Name.size() % 4 != 0 || !AllHex(Name)) return Fail(NameAt);
  for (size_t I = 0; I < Name.size(); I += 4) {
    char16_t C = 0;
    for (size_t J = 0; J < 4; ++J) C = char16_t(C << 4 | DigitOf(Name[I + J]));
    Out.Name += C;
  }
  At += Used;
  if (!StartsWith(Text + At, u"&PATH=")) return Fail(At);
  const size_t PathAt = At;
  At += 6;
  auto Path = BytesOf(DigitsAt(Text + At, &Used));
  if (!Path) return Fail(PathAt);
  Out.Path = *Path;
  At += Used;
  // The blocks.
  auto Number = [&](const char16_t* Key, UINT64* Value) -> bool {
    if (!StartsWith(Text + At, Key)) return false;
    const std::u16string D = DigitsAt(Text + At + KeyLength(Key), &Used);
    // Between 1 and 16 digits keeps the number within 64 bits; At advances only on success.
    if (D.empty() || D.size() > 16 || !AllHex(D)) return false;
    *Value = 0;
    for (char16_t C : D) *Value = *Value << 4 | UINT64(DigitOf(C));
    At += KeyLength(Key) + Used;
    return true;
  };
  // Stops at the terminator or at the next "&GUID=", so one call reads one configuration and
  // Length tells where the next begins.
  while (Text[At] != 0 && !StartsWith(Text + At, u"&GUID=")) {
    ConfigBlock B;
    B.At = At;
    if (!Number(u"&OFFSET=", &B.Offset)) return Fail(At);
    // A bad OFFSET reports where the parse stands, while a bad WIDTH reports the start of its
    // block.
    if (!Number(u"&WIDTH=", &B.Width)) return Fail(B.At);
    if (StartsWith(Text + At, u"&VALUE=")) {
      const std::u16string D = DigitsAt(Text + At + 7, &Used);
      if (D.empty() || !AllHex(D)) return Fail(B.At);
      // The last byte first; an odd count is led by a 0.
      std::u16string Even = (D.size() % 2 != 0 ? u"0" : u"") + D;
      // The digit string is even and all hex here, so BytesOf succeeds; "123" becomes "0123",
      // giving {0x01, 0x23} and then {0x23, 0x01} after the reversal.
      auto Bytes = BytesOf(Even);
      std::vector<UINT8> Value(Bytes->rbegin(), Bytes->rend());
      B.Value = Value;
      At += 7 + Used;
    }
    Out.Blocks.push_back(B);
  }
  Out.Length = At;
  return Out;
}

}  // namespace sim::hii
