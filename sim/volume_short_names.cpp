// The 8.3 short names of a volume's entries, made as a FAT driver makes them
// for a name that does not fit 8.3: the base name's first FAT characters
// (upper case, '_' for others, dots and blanks left out) cut to six, "~1"
// (then ~2 to ~4 when that is taken), the extension's first three; past ~4,
// two base characters, four hexadecimal digits of the name's CRC-32 and
// "~1". A name that fits 8.3 is its own short name. The host keeps no short
// names, so they are given as if the folder's entries had been made in the
// order it lists them, those that fit 8.3 first.
#include <zlib.h>

#include <array>
#include <set>

#include "sim/volume_internal.h"

namespace sim::vol {

namespace {

constexpr size_t kMainChars = 8;
constexpr size_t kExtensionChars = 3;
// The base characters kept before "~n", and before the hash digits.
constexpr size_t kTagChars = 6;
constexpr size_t kHashTagChars = 2;
// Tails tried before the hash: ~1 to ~4.
constexpr int kTailRetries = 4;

using ShortName = std::array<char, kMainChars + kExtensionChars>;  // blank padded

bool FatChar(char16_t C) {
  if ((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9')) {
    return true;
  }
  for (char Other : std::string_view("$%'-_@~`!(){}^#&")) {
    if (C == char16_t(Other)) return true;
  }
  return false;
}

// Up to Size characters of [Text, End), dots and blanks skipped, into Out
// in upper case ('_' for a character FAT does not take). True when one was
// replaced.
bool ToFat(const char16_t* Text, const char16_t* End, size_t Size, char* Out) {
  bool Replaced = false;
  for (; Text != End && Size != 0; ++Text) {
    if (*Text == u'.' || *Text == u' ') continue;
    if (!FatChar(*Text)) {
      *Out++ = '_';
      Replaced = true;
    } else {
      *Out++ = char(*Text >= u'a' && *Text <= u'z' ? *Text - 0x20 : *Text);
    }
    --Size;
  }
  return Replaced;
}

// Name's 8.3 form in *Short; true when Name fits 8.3 as it is (one dot at
// most, no blank, 1 - 8 base and 0 - 3 extension FAT characters).
bool Fits83(const std::u16string& Name, ShortName* Short) {
  Short->fill(' ');
  const char16_t* Begin = Name.data();
  const char16_t* End = Begin + Name.size();
  size_t Dot = Name.rfind(u'.');
  bool Fits = true;
  size_t MainLength = Dot == std::u16string::npos ? Name.size() : Dot;
  size_t ExtensionLength = Dot == std::u16string::npos ? 0 : Name.size() - Dot - 1;
  for (size_t I = 0; I < Name.size(); ++I) {
    if ((Name[I] == u'.' || Name[I] == u' ') && I != Dot) Fits = false;
  }
  if (MainLength == 0) Fits = false;
  if (MainLength > kMainChars) {
    Fits = false;
    MainLength = kMainChars;
  }
  if (ExtensionLength > kExtensionChars) {
    Fits = false;
    ExtensionLength = kExtensionChars;
  }
  // The base's characters are taken from the whole name, as many as its
  // length allows.
  if (ToFat(Begin, End, MainLength, Short->data())) Fits = false;
  const char16_t* Extension = Dot == std::u16string::npos ? End : Begin + Dot + 1;
  if (ToFat(Extension, End, ExtensionLength, Short->data() + kMainChars)) Fits = false;
  return Fits;
}

// The short name a long name gets in a folder whose short names are Taken.
ShortName Generate(const std::u16string& Name, const std::set<ShortName>& Taken) {
  ShortName Short;
  Fits83(Name, &Short);
  size_t Tag = kMainChars;
  while (Tag > 0 && Short[Tag - 1] == ' ') --Tag;
  if (Tag > kTagChars) Tag = kTagChars;
  size_t Digit = Tag + 1;
  Short[Tag] = '~';
  Short[Digit] = '1';
  for (int Retry = 0; Taken.count(Short) != 0;) {
    ++Short[Digit];
    if (++Retry != kTailRetries) continue;
    // The name with its terminator, as UTF-16 bytes.
    std::u16string Text = Name;
    Text.push_back(0);
    std::vector<Bytef> Bytes;
    for (char16_t C : Text) {
      Bytes.push_back(Bytef(C & 0xFF));
      Bytes.push_back(Bytef(C >> 8));
    }
    uLong Crc = crc32(0L, Bytes.data(), uInt(Bytes.size()));
    if (Tag > kHashTagChars) Tag = kHashTagChars;
    size_t At = Tag;
    for (int Byte = 0; Byte < 4; ++Byte) {
      unsigned Nibble = unsigned(Crc >> (8 * Byte)) & 0xF;
      Short[At++] = char(Nibble > 9 ? 'A' + Nibble - 10 : '0' + Nibble);
    }
    Short[At++] = '~';
    Digit = At;
    Short[Digit] = '1';
  }
  return Short;
}

}  // namespace

bool FindShortName(VolumeBackend& Fs, int DirFd, const std::u16string& Name, HostEntry* Out) {
  ShortName Wanted;
  if (Name.find(u'~') == std::u16string::npos || !Fits83(Name, &Wanted)) return false;
  std::vector<HostEntry> Entries = ListFolder(Fs, DirFd);
  std::set<ShortName> Taken;
  std::vector<const HostEntry*> Long;
  for (const HostEntry& E : Entries) {
    ShortName Own;
    if (Fits83(E.Name16, &Own)) {
      Taken.insert(Own);
    } else {
      Long.push_back(&E);
    }
  }
  for (const HostEntry* E : Long) {
    ShortName Given = Generate(E->Name16, Taken);
    if (Given == Wanted) {
      *Out = *E;
      return true;
    }
    Taken.insert(Given);
  }
  return false;
}

}  // namespace sim::vol
