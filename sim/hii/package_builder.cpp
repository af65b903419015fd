// HII package lists built byte by byte, and the readers the simulated
// string service uses.
#include "sim/hii/package_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim::hii {

namespace {

// The class GUID a form set carries when none is given: platform setup.
constexpr EFI_GUID kPlatformSetupClass = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};

// Byte width of an IFR value of this type; a STRING value is a 2-byte string id, and any type not
// listed gives 0, so Option and Default then write no value bytes at all.
size_t TypeWidth(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    default:
      return 0;
  }
}

// Writes the low Width bytes of Value, least significant first, and drops the rest: Value 0x123456
// with Width 2 gives 56 34.
void PutWidth(Bytes& Out, UINT64 Value, size_t Width) {
  for (size_t I = 0; I < Width; ++I) Out.push_back(UINT8(Value >> (8 * I)));
}

// Little-endian read; the caller must make sure two bytes are readable at P.
UINT16 Get16(const UINT8* P) {
  return UINT16(P[0] | (P[1] << 8));
}
// Joins two little-endian halves: bytes 01 02 03 04 read as 0x04030201.
UINT32 Get32(const UINT8* P) {
  return UINT32(Get16(P)) | (UINT32(Get16(P + 2)) << 16);
}

// A NUL-terminated text of Unit-byte characters at At, bounded by End:
// the size of its characters and NUL in bytes, or 0 when it has no NUL.
size_t TextSpan(const UINT8* At, const UINT8* End, size_t Unit) {
  // Steps one character at a time while a whole Unit still fits before End, so a trailing partial
  // character is never read. For Unit 2 and bytes 41 00 00 00, the first unit is not NUL and the
  // second is, so the result is 4.
  for (const UINT8* P = At; size_t(End - P) >= Unit; P += Unit) {
    bool Nul = true;
    for (size_t I = 0; I < Unit; ++I) Nul = Nul && P[I] == 0;
    if (Nul) return size_t(P - At) + Unit;
  }
  return 0;
}

std::u16string Widen(const UINT8* At, size_t Span, size_t Unit) {
  std::u16string Out;
  // Span counts the NUL, so the loop stops one unit short of it. A nonzero Span from TextSpan is
  // at least Unit, so Span - Unit cannot wrap. One-byte units are widened unchanged, with no SCSU
  // decoding.
  for (size_t I = 0; I + Unit <= Span - Unit; I += Unit) {
    Out += Unit == 2 ? char16_t(Get16(At + I)) : char16_t(At[I]);
  }
  return Out;
}

}  // namespace

void Put8(Bytes& Out, UINT8 Value) {
  Out.push_back(Value);
}
void Put16(Bytes& Out, UINT16 Value) {
  PutWidth(Out, Value, 2);
}
void Put32(Bytes& Out, UINT32 Value) {
  PutWidth(Out, Value, 4);
}
void Put64(Bytes& Out, UINT64 Value) {
  PutWidth(Out, Value, 8);
}

// Copies the struct's bytes as they lie in memory, so Data1 to Data3 come out in host byte order.
void PutGuid(Bytes& Out, const EFI_GUID& Guid) {
  const auto* P = reinterpret_cast<const UINT8*>(&Guid);
  Out.insert(Out.end(), P, P + sizeof Guid);
}

// Each UTF-16 unit becomes two little-endian bytes; surrogate pairs pass through as two units.
void PutText16(Bytes& Out, const std::u16string& Text, bool Terminate) {
  for (char16_t C : Text) Put16(Out, UINT16(C));
  if (Terminate) Put16(Out, 0);
}

void PutText8(Bytes& Out, const std::string& Text, bool Terminate) {
  Out.insert(Out.end(), Text.begin(), Text.end());
  if (Terminate) Out.push_back(0);
}

// The header is one 32-bit word, with the length in its low 24 bits and the type in its top 8. A
// 10-byte payload of type 0x04 gives length 14 and bytes 0E 00 00 04. An override larger than 24
// bits loses its high bits.
Bytes Package(UINT8 Type, const Bytes& Payload, std::optional<UINT32> Length) {
  Bytes Out;
  const UINT32 Size = Length.value_or(UINT32(sizeof(EFI_HII_PACKAGE_HEADER) + Payload.size()));
  Put32(Out, (Size & 0xFFFFFF) | (UINT32(Type) << 24));
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}

// ---- String package ---------------------------------------------------------

StringPackage::StringPackage(std::string Language) : Language_(std::move(Language)) {}

// Each single-text block takes one id; Next_ starts at 1, so the first Add returns 1.
EFI_STRING_ID StringPackage::Add(const std::u16string& Text) {
  Put8(Blocks_, EFI_HII_SIBT_STRING_UCS2);
  PutText16(Blocks_, Text);
  return Next_++;
}

EFI_STRING_ID StringPackage::AddFont(UINT8 FontId, const std::u16string& Text) {
  Put8(Blocks_, EFI_HII_SIBT_STRING_UCS2_FONT);
  Put8(Blocks_, FontId);
  PutText16(Blocks_, Text);
  return Next_++;
}

// The block holds a 16-bit count and then that many NUL-terminated texts. With Next_ 3 and two
// texts, this returns 3 and leaves Next_ at 5.
EFI_STRING_ID StringPackage::AddMany(const std::vector<std::u16string>& Texts) {
  Put8(Blocks_, EFI_HII_SIBT_STRINGS_UCS2);
  Put16(Blocks_, UINT16(Texts.size()));
  for (const auto& T : Texts) PutText16(Blocks_, T);
  const EFI_STRING_ID First = Next_;
  Next_ = EFI_STRING_ID(Next_ + Texts.size());
  return First;
}

EFI_STRING_ID StringPackage::AddManyFont(UINT8 FontId, const std::vector<std::u16string>& Texts) {
  Put8(Blocks_, EFI_HII_SIBT_STRINGS_UCS2_FONT);
  Put8(Blocks_, FontId);
  Put16(Blocks_, UINT16(Texts.size()));
  for (const auto& T : Texts) PutText16(Blocks_, T);
  const EFI_STRING_ID First = Next_;
  Next_ = EFI_STRING_ID(Next_ + Texts.size());
  return First;
}

EFI_STRING_ID StringPackage::AddScsu(const std::string& Text) {
  Put8(Blocks_, EFI_HII_SIBT_STRING_SCSU);
  PutText8(Blocks_, Text);
  return Next_++;
}

EFI_STRING_ID StringPackage::AddScsuFont(UINT8 FontId, const std::string& Text) {
  Put8(Blocks_, EFI_HII_SIBT_STRING_SCSU_FONT);
  Put8(Blocks_, FontId);
  PutText8(Blocks_, Text);
  return Next_++;
}

EFI_STRING_ID StringPackage::AddScsuMany(const std::vector<std::string>& Texts) {
  Put8(Blocks_, EFI_HII_SIBT_STRINGS_SCSU);
  Put16(Blocks_, UINT16(Texts.size()));
  for (const auto& T : Texts) PutText8(Blocks_, T);
  const EFI_STRING_ID First = Next_;
  Next_ = EFI_STRING_ID(Next_ + Texts.size());
  return First;
}

EFI_STRING_ID StringPackage::AddScsuManyFont(UINT8 FontId, const std::vector<std::string>& Texts) {
  Put8(Blocks_, EFI_HII_SIBT_STRINGS_SCSU_FONT);
  Put8(Blocks_, FontId);
  Put16(Blocks_, UINT16(Texts.size()));
  for (const auto& T : Texts) PutText8(Blocks_, T);
  const EFI_STRING_ID First = Next_;
  Next_ = EFI_STRING_ID(Next_ + Texts.size());
  return First;
}

// A DUPLICATE block takes a new id of its own; the reader answers it with the text of Of.
EFI_STRING_ID StringPackage::Duplicate(EFI_STRING_ID Of) {
  Put8(Blocks_, EFI_HII_SIBT_DUPLICATE);
  Put16(Blocks_, Of);
  return Next_++;
}

// Counts above 255 do not fit SKIP1's one-byte count and go to SKIP2. A Count of 0 still writes a
// block and leaves Next_ unchanged.
EFI_STRING_ID StringPackage::Skip(UINT16 Count) {
  if (Count > 0xFF) return Skip2(Count);
  Put8(Blocks_, EFI_HII_SIBT_SKIP1);
  Put8(Blocks_, UINT8(Count));
  const EFI_STRING_ID First = Next_;
  Next_ = EFI_STRING_ID(Next_ + Count);
  return First;
}

EFI_STRING_ID StringPackage::Skip2(UINT16 Count) {
  Put8(Blocks_, EFI_HII_SIBT_SKIP2);
  Put16(Blocks_, Count);
  const EFI_STRING_ID First = Next_;
  Next_ = EFI_STRING_ID(Next_ + Count);
  return First;
}

// The default length covers the whole block, its 3-byte head included. Extended blocks never
// advance Next_, which matches FindString, where they take no ids.
void StringPackage::Ext1(UINT8 BlockType2, const Bytes& Payload, std::optional<UINT8> Length) {
  Put8(Blocks_, EFI_HII_SIBT_EXT1);
  Put8(Blocks_, BlockType2);
  Put8(Blocks_, Length.value_or(UINT8(sizeof(EFI_HII_SIBT_EXT1_BLOCK) + Payload.size())));
  Blocks_.insert(Blocks_.end(), Payload.begin(), Payload.end());
}

void StringPackage::Ext2(UINT8 BlockType2, const Bytes& Payload, std::optional<UINT16> Length) {
  Put8(Blocks_, EFI_HII_SIBT_EXT2);
  Put8(Blocks_, BlockType2);
  Put16(Blocks_, Length.value_or(UINT16(sizeof(EFI_HII_SIBT_EXT2_BLOCK) + Payload.size())));
  Blocks_.insert(Blocks_.end(), Payload.begin(), Payload.end());
}

void StringPackage::Ext4(UINT8 BlockType2, const Bytes& Payload, std::optional<UINT32> Length) {
  Put8(Blocks_, EFI_HII_SIBT_EXT4);
  Put8(Blocks_, BlockType2);
  Put32(Blocks_, Length.value_or(UINT32(sizeof(EFI_HII_SIBT_EXT4_BLOCK) + Payload.size())));
  Blocks_.insert(Blocks_.end(), Payload.begin(), Payload.end());
}

// The FONT block travels inside an EXT2 block: font id, size, style word, then the NUL-terminated
// name.
void StringPackage::Font(UINT8 FontId, UINT16 FontSize, EFI_HII_FONT_STYLE Style,
                         const std::u16string& Name) {
  Bytes Payload;
  Put8(Payload, FontId);
  Put16(Payload, FontSize);
  Put32(Payload, Style);
  PutText16(Payload, Name);
  Ext2(EFI_HII_SIBT_FONT, Payload);
}

// Takes an id like Add does, so later ids stay in step. A reader that meets no NUL stops here.
EFI_STRING_ID StringPackage::AddUnterminated(const std::u16string& Text) {
  Put8(Blocks_, EFI_HII_SIBT_STRING_UCS2);
  PutText16(Blocks_, Text, false);
  return Next_++;
}

// Ids keeps Next_ in step with how many ids a reader would count for these bytes.
void StringPackage::Raw(const Bytes& Block, UINT16 Ids) {
  Blocks_.insert(Blocks_.end(), Block.begin(), Block.end());
  Next_ = EFI_STRING_ID(Next_ + Ids);
}

// The blocks follow the language tag directly, so both the header size and the string offset
// default to the tag's offset plus its length and NUL. For "en-US", that is the offset plus 6.
Bytes StringPackage::Build() const {
  Bytes Header;
  const UINT32 Natural =
      UINT32(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + Language_.size() + 1);
  Put32(Header, HdrSize_.value_or(Natural));
  Put32(Header, StringInfoOffset_.value_or(Natural));
  // The language window is always exactly 16 units: a shorter window is padded with zeros and a
  // longer one is cut.
  for (size_t I = 0; I < 16; ++I) Put16(Header, I < Window_.size() ? UINT16(Window_[I]) : 0);
  Put16(Header, LanguageName_);
  PutText8(Header, Language_);
  Header.insert(Header.end(), Blocks_.begin(), Blocks_.end());
  // The END block closes the block list; without it, FindString walks on until the package's
  // length runs out.
  if (!NoEnd_) Put8(Header, EFI_HII_SIBT_END);
  return Package(EFI_HII_PACKAGE_STRINGS, Header, Length_);
}

// ---- Form package -------------------------------------------------------------

FormPackage& FormPackage::Op(UINT8 OpCode, const Bytes& Body, bool Scope,
                             std::optional<UINT8> Length) {
  // Size is the 2-byte opcode header plus the body. The throw happens only when no Length is
  // given, so an explicit Length can still label an oversized body.
  const size_t Size = sizeof(EFI_IFR_OP_HEADER) + Body.size();
  if (!Length && Size > EFI_IFR_LENGTH_MASK) {
    throw std::length_error("an IFR opcode holds at most 127 bytes");
  }
  Put8(Ops_, OpCode);
  // The second header byte holds the length in its low 7 bits and the scope flag above them.
  Put8(Ops_, UINT8((Length.value_or(UINT8(Size)) & EFI_IFR_LENGTH_MASK) |
                   (Scope ? EFI_IFR_SCOPE_BIT : 0)));
  Ops_.insert(Ops_.end(), Body.begin(), Body.end());
  // Open_ counts opened scopes so that End and EndAll know how many END opcodes are owed.
  if (Scope) ++Open_;
  return *this;
}

FormPackage& FormPackage::FormSet(const EFI_GUID& Guid, EFI_STRING_ID Title, EFI_STRING_ID Help,
                                  const std::vector<EFI_GUID>& Classes) {
  // An empty class list falls back to the single platform-setup class GUID.
  const std::vector<EFI_GUID> Class =
      Classes.empty() ? std::vector<EFI_GUID>{kPlatformSetupClass} : Classes;
  Bytes Body;
  PutGuid(Body, Guid);
  Put16(Body, Title);
  Put16(Body, Help);
  // The count byte keeps only the low two bits of the class count, while every GUID in Class is
  // written after it.
  Put8(Body, UINT8(Class.size() & 3));
  for (const EFI_GUID& G : Class) PutGuid(Body, G);
  return Op(EFI_IFR_FORM_SET_OP, Body, true);
}

FormPackage& FormPackage::Form(EFI_FORM_ID Id, EFI_STRING_ID Title) {
  Bytes Body;
  Put16(Body, Id);
  Put16(Body, Title);
  return Op(EFI_IFR_FORM_OP, Body, true);
}

FormPackage& FormPackage::Subtitle(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                                   bool Scope) {
  Bytes Body;
  Put16(Body, Prompt);
  Put16(Body, Help);
  Put8(Body, Flags);
  return Op(EFI_IFR_SUBTITLE_OP, Body, Scope);
}

FormPackage& FormPackage::Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo) {
  Bytes Body;
  Put16(Body, Prompt);
  Put16(Body, Help);
  Put16(Body, TextTwo);
  return Op(EFI_IFR_TEXT_OP, Body);
}

// Shared question layout: prompt, help, question id, varstore id, offset or name id, question
// flags, then the opcode's own flags and Tail. Every question opens a scope.
FormPackage& FormPackage::QuestionOp(UINT8 OpCode, const Question& Q, UINT8 Flags,
                                     const Bytes& Tail) {
  Bytes Body;
  Put16(Body, Q.Prompt);
  Put16(Body, Q.Help);
  Put16(Body, Q.QuestionId);
  Put16(Body, Q.VarStoreId);
  Put16(Body, Q.VarOffset);
  Put8(Body, Q.QuestionFlags);
  Put8(Body, Flags);
  Body.insert(Body.end(), Tail.begin(), Tail.end());
  return Op(OpCode, Body, true);
}

FormPackage& FormPackage::OneOf(const Question& Q, UINT8 Flags, UINT64 Min, UINT64 Max,
                                UINT64 Step) {
  // The low size bits of Flags pick the width as a power of two. Size code 2 gives 4 bytes each
  // for Min, Max and Step, so Tail is 12 bytes.
  const size_t Width = size_t(1) << (Flags & EFI_IFR_NUMERIC_SIZE);
  Bytes Tail;
  PutWidth(Tail, Min, Width);
  PutWidth(Tail, Max, Width);
  PutWidth(Tail, Step, Width);
  return QuestionOp(EFI_IFR_ONE_OF_OP, Q, Flags, Tail);
}

FormPackage& FormPackage::Numeric(const Question& Q, UINT8 Flags, UINT64 Min, UINT64 Max,
                                  UINT64 Step) {
  const size_t Width = size_t(1) << (Flags & EFI_IFR_NUMERIC_SIZE);
  Bytes Tail;
  PutWidth(Tail, Min, Width);
  PutWidth(Tail, Max, Width);
  PutWidth(Tail, Step, Width);
  return QuestionOp(EFI_IFR_NUMERIC_OP, Q, Flags, Tail);
}

// A checkbox carries only the flags byte after the shared question fields.
FormPackage& FormPackage::CheckBox(const Question& Q, UINT8 Flags) {
  return QuestionOp(EFI_IFR_CHECKBOX_OP, Q, Flags, {});
}

// Option opcodes never open a scope. The value takes TypeWidth bytes, so an unknown Type adds
// none.
FormPackage& FormPackage::Option(EFI_STRING_ID Text, UINT8 Flags, UINT8 Type, UINT64 Value) {
  Bytes Body;
  Put16(Body, Text);
  Put8(Body, Flags);
  Put8(Body, Type);
  PutWidth(Body, Value, TypeWidth(Type));
  return Op(EFI_IFR_ONE_OF_OPTION_OP, Body);
}

FormPackage& FormPackage::Default(EFI_DEFAULT_ID Id, UINT8 Type, UINT64 Value) {
  Bytes Body;
  Put16(Body, Id);
  Put8(Body, Type);
  PutWidth(Body, Value, TypeWidth(Type));
  return Op(EFI_IFR_DEFAULT_OP, Body);
}

FormPackage& FormPackage::DefaultStore(EFI_STRING_ID Name, EFI_DEFAULT_ID Id) {
  Bytes Body;
  Put16(Body, Name);
  Put16(Body, Id);
  return Op(EFI_IFR_DEFAULTSTORE_OP, Body);
}

// Order: GUID, id, size, then the name as NUL-terminated 8-bit text.
FormPackage& FormPackage::VarStore(const EFI_GUID& Guid, EFI_VARSTORE_ID Id, UINT16 Size,
                                   const std::string& Name) {
  Bytes Body;
  PutGuid(Body, Guid);
  Put16(Body, Id);
  Put16(Body, Size);
  PutText8(Body, Name);
  return Op(EFI_IFR_VARSTORE_OP, Body);
}

// Unlike VarStore, the id comes before the GUID here, and a 32-bit attributes word precedes the
// size.
FormPackage& FormPackage::VarStoreEfi(EFI_VARSTORE_ID Id, const EFI_GUID& Guid, UINT32 Attributes,
                                      UINT16 Size, const std::string& Name) {
  Bytes Body;
  Put16(Body, Id);
  PutGuid(Body, Guid);
  Put32(Body, Attributes);
  Put16(Body, Size);
  PutText8(Body, Name);
  return Op(EFI_IFR_VARSTORE_EFI_OP, Body);
}

FormPackage& FormPackage::VarStoreNameValue(EFI_VARSTORE_ID Id, const EFI_GUID& Guid) {
  Bytes Body;
  Put16(Body, Id);
  PutGuid(Body, Guid);
  return Op(EFI_IFR_VARSTORE_NAME_VALUE_OP, Body);
}

FormPackage& FormPackage::VarStoreDevice(EFI_STRING_ID DevicePath) {
  Bytes Body;
  Put16(Body, DevicePath);
  return Op(EFI_IFR_VARSTORE_DEVICE_OP, Body);
}

FormPackage& FormPackage::Guid(const EFI_GUID& G, const Bytes& Data) {
  Bytes Body;
  PutGuid(Body, G);
  Body.insert(Body.end(), Data.begin(), Data.end());
  return Op(EFI_IFR_GUID_OP, Body);
}

// Writes a 2-byte END opcode even when no scope is open. In that case the counter just stays at 0,
// which leaves room for stray ENDs.
FormPackage& FormPackage::End() {
  Put8(Ops_, EFI_IFR_END_OP);
  Put8(Ops_, UINT8(sizeof(EFI_IFR_END)));
  if (Open_ > 0) --Open_;
  return *this;
}

// One END per open scope, innermost first; afterwards OpenScopes() is 0.
FormPackage& FormPackage::EndAll() {
  while (Open_ > 0) End();
  return *this;
}

FormPackage& FormPackage::Raw(const Bytes& Data) {
  Ops_.insert(Ops_.end(), Data.begin(), Data.end());
  return *this;
}

// Cuts bytes from the end, or clears everything when Count reaches the size: 10 bytes with Count 3
// leave 7. Open_ is left unchanged.
FormPackage& FormPackage::Truncate(size_t Count) {
  Ops_.resize(Count >= Ops_.size() ? 0 : Ops_.size() - Count);
  return *this;
}

// The opcodes become the payload of a FORMS package, with the header length computed unless Length
// is given.
Bytes FormPackage::Build(std::optional<UINT32> Length) const {
  return Package(EFI_HII_PACKAGE_FORMS, Ops_, Length);
}

// ---- Package list -------------------------------------------------------------

PackageList& PackageList::Add(const Bytes& P) {
  // Package bytes are appended exactly as given, with no checks.
  Packages_.insert(Packages_.end(), P.begin(), P.end());
  return *this;
}

// The length field must cover the END package, so a 0 placeholder is written first and patched
// once the full size is known.
Bytes PackageList::Build(std::optional<UINT32> Length, bool NoEnd) const {
  Bytes Out;
  PutGuid(Out, Guid_);
  Put32(Out, 0);
  Out.insert(Out.end(), Packages_.begin(), Packages_.end());
  if (!NoEnd) {
    // The END package is a bare 4-byte header with no payload.
    const Bytes End = Package(EFI_HII_PACKAGE_END, {});
    Out.insert(Out.end(), End.begin(), End.end());
  }
  const UINT32 Size = Length.value_or(UINT32(Out.size()));
  // memcpy stores Size in host byte order, over the placeholder just after the GUID.
  std::memcpy(Out.data() + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Size,
              sizeof Size);
  return Out;
}

// ---- Readers ----------------------------------------------------------------------

std::vector<PackageSpan> Packages(const UINT8* List, size_t Size) {
  // Every package before the END package is listed, whatever its type. A short or null list yields
  // an empty result.
  std::vector<PackageSpan> Out;
  if (List == nullptr || Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return Out;
  // The length in the list header bounds the walk, but never past the Size the caller supplied.
  size_t End = Get32(List + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  if (End > Size) End = Size;
  size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // Each step needs a whole package header inside the bound.
  while (At + sizeof(EFI_HII_PACKAGE_HEADER) <= End) {
    const UINT32 Header = Get32(List + At);
    const size_t Length = Header & 0xFFFFFF;
    const UINT8 Type = UINT8(Header >> 24);
    // A package shorter than its own header, or running past the bound, ends the walk and is not
    // listed; a zero-length header would otherwise loop forever.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > End - At) break;
    if (Type == EFI_HII_PACKAGE_END) break;
    // Offsets count from the start of the list, header included.
    Out.push_back({Type, At, Length});
    At += Length;
  }
  return Out;
}

std::string LanguageOf(const UINT8* Package, size_t Size) {
  const size_t At = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
  std::string Out;
  // Reads the tag up to its NUL; if no NUL comes before Size, the tag runs to Size.
  for (size_t I = At; I < Size && Package[I] != 0; ++I) Out += char(Package[I]);
  return Out;
}

std::optional<std::u16string> FindString(const UINT8* Package, size_t Size, EFI_STRING_ID Id) {
  // Id 0 never names a string.
  if (Package == nullptr || Size < offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) || Id == 0) {
    return std::nullopt;
  }
  // The walk is bounded by both the package's own length and the caller's Size.
  const size_t Length = std::min<size_t>(Size, Get32(Package) & 0xFFFFFF);
  const size_t Start = Get32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  // Blocks must start past the 4-byte package header and inside the bounded length.
  if (Start < sizeof(EFI_HII_PACKAGE_HEADER) || Start >= Length) return std::nullopt;
  const UINT8* End = Package + Length;
  const UINT8* P = Package + Start;
  // Current is the id that the next text-bearing block would take; ids start at 1.
  UINT32 Current = 1;
  // Texts: Count texts of Unit bytes from At; answers the one for Id.
  auto Texts = [&](const UINT8* At, UINT32 Count, size_t Unit,
                   std::optional<std::u16string>* Found) -> const UINT8* {
    // A text without a NUL before End returns nullptr, which ends the whole lookup. Otherwise the
    // rest of the block's texts are still counted.
    for (UINT32 I = 0; I < Count; ++I) {
      const size_t Span = TextSpan(At, End, Unit);
      if (Span == 0) return nullptr;
      if (Current == Id) *Found = Widen(At, Span, Unit);
      ++Current;
      At += Span;
    }
    return At;
  };
  // Once Current passes Id, no later block can hold it.
  while (P < End && Current <= Id) {
    const UINT8 Type = *P;
    const size_t Left = size_t(End - P);
    std::optional<std::u16string> Found;
    const UINT8* Next = nullptr;
    switch (Type) {
      case EFI_HII_SIBT_END:
        return std::nullopt;
      case EFI_HII_SIBT_STRING_SCSU:
        Next = Texts(P + 1, 1, 1, &Found);
        break;
      case EFI_HII_SIBT_STRING_SCSU_FONT:
        // Each Left check makes sure the block's fixed head is present before reading it. A short
        // head leaves Next null, which ends the walk.
        if (Left >= 2) Next = Texts(P + 2, 1, 1, &Found);
        break;
      case EFI_HII_SIBT_STRINGS_SCSU:
        // The count sits right after the type byte; in the font variant it follows the font id,
        // which shifts the texts by one.
        if (Left >= 3) Next = Texts(P + 3, Get16(P + 1), 1, &Found);
        break;
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
        if (Left >= 4) Next = Texts(P + 4, Get16(P + 2), 1, &Found);
        break;
      case EFI_HII_SIBT_STRING_UCS2:
        Next = Texts(P + 1, 1, 2, &Found);
        break;
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        if (Left >= 2) Next = Texts(P + 2, 1, 2, &Found);
        break;
      case EFI_HII_SIBT_STRINGS_UCS2:
        if (Left >= 3) Next = Texts(P + 3, Get16(P + 1), 2, &Found);
        break;
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
        if (Left >= 4) Next = Texts(P + 4, Get16(P + 2), 2, &Found);
        break;
      case EFI_HII_SIBT_DUPLICATE:
        if (Left >= 3) {
          const EFI_STRING_ID Of = Get16(P + 1);
          if (Current == Id) {
            // A duplicate is followed only toward a lower id, so a chain always ends: id 5
            // duplicating 2 looks up 2, and one duplicating 7 gives nullopt.
            return Of < Id ? FindString(Package, Size, Of) : std::nullopt;
          }
          ++Current;
          Next = P + 3;
        }
        break;
      case EFI_HII_SIBT_SKIP1:
        if (Left >= 2) {
          // Skipped ids have no text. With Current 3 and a skip of 4, Current becomes 7, so a
          // lookup of 5 ends the loop with nullopt.
          Current += P[1];
          Next = P + 2;
        }
        break;
      case EFI_HII_SIBT_SKIP2:
        if (Left >= 3) {
          Current += Get16(P + 1);
          Next = P + 3;
        }
        break;
      case EFI_HII_SIBT_EXT1:
        // The block's length byte must cover at least its own 3-byte head and stay within what is
        // left; the block takes no ids.
        if (Left >= 3 && P[2] >= 3 && P[2] <= Left) Next = P + P[2];
        break;
      case EFI_HII_SIBT_EXT2:
        if (Left >= 4 && Get16(P + 2) >= 4 && Get16(P + 2) <= Left) Next = P + Get16(P + 2);
        break;
      case EFI_HII_SIBT_EXT4:
        if (Left >= 6 && Get32(P + 2) >= 6 && Get32(P + 2) <= Left) Next = P + Get32(P + 2);
        break;
      // An unknown block type has no known length, so Next stays null and the walk stops.
      default:
        break;
    }
    // Found is set only when a text block held Current == Id.
    if (Found) return Found;
    if (Next == nullptr) return std::nullopt;
    P = Next;
  }
  return std::nullopt;
}

}  // namespace sim::hii
