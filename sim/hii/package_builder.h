// sim::hii: builds HII package lists byte by byte (uefi/hii_packages.h) for
// the simulated devices and for tests: string packages of every block type,
// form packages of IFR opcodes, and package lists around them.
//
// Every builder writes well-formed bytes by default; the malformations a
// robustness test needs are asked for explicitly: a length, header size or
// string offset written as given (Override), raw bytes where a block or an
// opcode would be (Raw), a text without its NUL, an opcode whose length
// byte says more or less than it holds, no END block or END package.
//
//   hii::StringPackage S("en-US");
//   EFI_STRING_ID Title = S.Add(u"Tessel NX-5720 - Port 1");
//   hii::FormPackage F;
//   F.FormSet(kGuid, Title, 0).Form(1, Title).Text(Help, Help, Value).EndAll();
//   std::vector<UINT8> List = hii::PackageList(kListGuid).Add(S.Build()).Add(F.Build()).Build();
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "uefi/hii_packages.h"
#include "uefi/protocol/hii.h"

namespace sim::hii {

using Bytes = std::vector<UINT8>;

// Little-endian writers.
void Put8(Bytes& Out, UINT8 Value);
void Put16(Bytes& Out, UINT16 Value);
void Put32(Bytes& Out, UINT32 Value);
void Put64(Bytes& Out, UINT64 Value);
void PutGuid(Bytes& Out, const EFI_GUID& Guid);
// UCS-2 characters, then a NUL unless Terminate is false.
void PutText16(Bytes& Out, const std::u16string& Text, bool Terminate = true);
// Bytes, then a NUL unless Terminate is false.
void PutText8(Bytes& Out, const std::string& Text, bool Terminate = true);

// A package: the 4-byte header (Length: header and payload unless given)
// and the payload.
Bytes Package(UINT8 Type, const Bytes& Payload, std::optional<UINT32> Length = std::nullopt);

class StringPackage {
 public:
  explicit StringPackage(std::string Language = "en-US");

  // ---- Blocks (each returns the first string id it gives) -----------------
  EFI_STRING_ID Add(const std::u16string& Text);  // STRING_UCS2
  EFI_STRING_ID AddFont(UINT8 FontId, const std::u16string& Text);
  EFI_STRING_ID AddMany(const std::vector<std::u16string>& Texts);  // STRINGS_UCS2
  EFI_STRING_ID AddManyFont(UINT8 FontId, const std::vector<std::u16string>& Texts);
  EFI_STRING_ID AddScsu(const std::string& Text);  // STRING_SCSU (8-bit)
  EFI_STRING_ID AddScsuFont(UINT8 FontId, const std::string& Text);
  EFI_STRING_ID AddScsuMany(const std::vector<std::string>& Texts);
  EFI_STRING_ID AddScsuManyFont(UINT8 FontId, const std::vector<std::string>& Texts);
  EFI_STRING_ID Duplicate(EFI_STRING_ID Of);
  EFI_STRING_ID Skip(UINT16 Count);  // SKIP1 up to 255, else SKIP2
  EFI_STRING_ID Skip2(UINT16 Count);
  // Extended blocks: Length is the whole block unless given.
  void Ext1(UINT8 BlockType2, const Bytes& Payload, std::optional<UINT8> Length = std::nullopt);
  void Ext2(UINT8 BlockType2, const Bytes& Payload, std::optional<UINT16> Length = std::nullopt);
  void Ext4(UINT8 BlockType2, const Bytes& Payload, std::optional<UINT32> Length = std::nullopt);
  void Font(UINT8 FontId, UINT16 FontSize, EFI_HII_FONT_STYLE Style, const std::u16string& Name);
  // A STRING_UCS2 block whose text has no NUL (the package ends there unless
  // more is added).
  EFI_STRING_ID AddUnterminated(const std::u16string& Text);
  // Anything, as block bytes; Ids: how many string ids it stands for.
  void Raw(const Bytes& Block, UINT16 Ids = 0);
  EFI_STRING_ID NextId() const { return Next_; }

  // ---- Header and ending ----------------------------------------------------
  void LanguageWindow(const std::u16string& Window) { Window_ = Window; }
  void LanguageName(EFI_STRING_ID Id) { LanguageName_ = Id; }
  // Written as given: the package header's length, the header size (by
  // default 46 + the tag + its NUL), the string offset (by default where
  // the blocks really begin); NoEnd: no END block.
  void SetLength(UINT32 Length) { Length_ = Length; }
  void SetHdrSize(UINT32 Size) { HdrSize_ = Size; }
  void SetStringInfoOffset(UINT32 Offset) { StringInfoOffset_ = Offset; }
  void NoEnd() { NoEnd_ = true; }

  Bytes Build() const;

 private:
  std::string Language_;
  std::u16string Window_;
  EFI_STRING_ID LanguageName_ = 0;
  Bytes Blocks_;
  EFI_STRING_ID Next_ = 1;
  std::optional<UINT32> Length_;
  std::optional<UINT32> HdrSize_;
  std::optional<UINT32> StringInfoOffset_;
  bool NoEnd_ = false;
};

// One-of, numeric and checkbox questions.
struct Question {
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  EFI_QUESTION_ID QuestionId = 0;
  EFI_VARSTORE_ID VarStoreId = 0;
  UINT16 VarOffset = 0;  // or the name's string id for name/value stores
  UINT8 QuestionFlags = 0;
};

class FormPackage {
 public:
  // Opcodes that open a scope (form set, form, one-of, numeric, checkbox,
  // subtitle when asked) are closed by End() or EndAll().
  FormPackage& FormSet(const EFI_GUID& Guid, EFI_STRING_ID Title, EFI_STRING_ID Help,
                       const std::vector<EFI_GUID>& Classes = {});
  FormPackage& Form(EFI_FORM_ID Id, EFI_STRING_ID Title);
  FormPackage& Subtitle(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags = 0,
                        bool Scope = false);
  FormPackage& Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo);
  // Flags: EFI_IFR_NUMERIC_SIZE_* | EFI_IFR_DISPLAY_*; the bounds are
  // written in that width.
  FormPackage& OneOf(const Question& Q, UINT8 Flags, UINT64 Min = 0, UINT64 Max = 0,
                     UINT64 Step = 0);
  FormPackage& Numeric(const Question& Q, UINT8 Flags, UINT64 Min, UINT64 Max, UINT64 Step);
  FormPackage& CheckBox(const Question& Q, UINT8 Flags);
  // Value written in the width of Type (EFI_IFR_TYPE_NUM_SIZE_*, BOOLEAN).
  FormPackage& Option(EFI_STRING_ID Text, UINT8 Flags, UINT8 Type, UINT64 Value);
  FormPackage& Default(EFI_DEFAULT_ID Id, UINT8 Type, UINT64 Value);
  FormPackage& DefaultStore(EFI_STRING_ID Name, EFI_DEFAULT_ID Id);
  FormPackage& VarStore(const EFI_GUID& Guid, EFI_VARSTORE_ID Id, UINT16 Size,
                        const std::string& Name);
  FormPackage& VarStoreEfi(EFI_VARSTORE_ID Id, const EFI_GUID& Guid, UINT32 Attributes, UINT16 Size,
                           const std::string& Name);
  FormPackage& VarStoreNameValue(EFI_VARSTORE_ID Id, const EFI_GUID& Guid);
  FormPackage& VarStoreDevice(EFI_STRING_ID DevicePath);
  FormPackage& Guid(const EFI_GUID& Guid, const Bytes& Data = {});
  FormPackage& End();     // closes the innermost open scope
  FormPackage& EndAll();  // closes every open scope

  // Any opcode: the header (its length byte the body's size + 2 unless
  // given) and the body.
  FormPackage& Op(UINT8 OpCode, const Bytes& Body, bool Scope = false,
                  std::optional<UINT8> Length = std::nullopt);
  // Anything, as opcode bytes.
  FormPackage& Raw(const Bytes& Data);
  // Drops the last Count bytes (a truncated last opcode).
  FormPackage& Truncate(size_t Count);

  int OpenScopes() const { return Open_; }
  // The package: header (Length unless given) and the opcodes.
  Bytes Build(std::optional<UINT32> Length = std::nullopt) const;
  const Bytes& Opcodes() const { return Ops_; }

 private:
  FormPackage& QuestionOp(UINT8 OpCode, const Question& Q, UINT8 Flags, const Bytes& Tail);
  Bytes Ops_;
  int Open_ = 0;
};

class PackageList {
 public:
  explicit PackageList(const EFI_GUID& Guid) : Guid_(Guid) {}
  PackageList& Add(const Bytes& Package);
  // The list: header (Length unless given), the packages, the END package
  // unless NoEnd.
  Bytes Build(std::optional<UINT32> Length = std::nullopt, bool NoEnd = false) const;

 private:
  EFI_GUID Guid_;
  Bytes Packages_;
};

// ---- Readers (what the simulated string service and the tests use) -------
// The string packages of the first package list in Bytes, as (offset, size)
// within Bytes; a walk bounded by each length.
struct PackageSpan {
  UINT8 Type = 0;
  size_t Offset = 0;
  size_t Size = 0;
};
std::vector<PackageSpan> Packages(const UINT8* List, size_t Size);
// The language tag of a string package ("" when the header is short).
std::string LanguageOf(const UINT8* Package, size_t Size);
// The text of Id in a string package: nullopt when the id has no text
// (beyond the blocks, skipped, or the walk stopped at a malformed block).
// SCSU texts are widened byte by byte; DUPLICATE answers the text of its id.
std::optional<std::u16string> FindString(const UINT8* Package, size_t Size, EFI_STRING_ID Id);

}  // namespace sim::hii
