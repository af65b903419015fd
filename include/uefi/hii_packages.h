// HII package formats: string packages and their string blocks, form
// packages and the IFR opcodes inside them, and the configuration string
// keywords. Every structure is byte-packed, little-endian, exactly as the
// packages lie in an exported package list; the trailing one-element arrays
// mark where a variable-length part begins (read with offsetof, never with
// sizeof of the whole structure).
//
// The package list and package headers are in uefi/protocol/hii.h.
#pragma once

#include "uefi/base.h"

using EFI_STRING_ID = UINT16;
using EFI_QUESTION_ID = UINT16;
using EFI_FORM_ID = UINT16;
using EFI_VARSTORE_ID = UINT16;
using EFI_DEFAULT_ID = UINT16;
using EFI_STRING = CHAR16*;
using EFI_HII_FONT_STYLE = UINT32;

// ---- Package types (the high 8 bits of a package header) -------------------
constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

#pragma pack(push, 1)

// ---- String package ----------------------------------------------------------
// The header: the package header, the header's own size (the language tag
// included, its NUL too), where the string blocks begin (from the package's
// first byte), the language window, the string id of the language's name
// and the NUL-terminated ASCII language tag (RFC 4646, e.g. "en-US").
struct EFI_HII_STRING_PACKAGE_HDR {
  UINT32 Header;  // EFI_HII_PACKAGE_HEADER: length and type (0x04)
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  CHAR8 Language[1];
};
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46);
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 47);

// String block types: the first byte of every block. String ids start at 1
// and each block names the ids it gives (a text, several, a skip).
constexpr UINT8 EFI_HII_SIBT_END = 0x00;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
// The font block: an EXT2 block whose BlockType2 is this.
constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};
static_assert(sizeof(EFI_HII_STRING_BLOCK) == 1);

// One NUL-terminated SCSU (8-bit) text.
struct EFI_HII_SIBT_STRING_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 StringText[1];
};
struct EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT8 StringText[1];
};
// StringCount NUL-terminated SCSU texts back to back.
struct EFI_HII_SIBT_STRINGS_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  UINT8 StringText[1];
};
struct EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  UINT8 StringText[1];
};
// One NUL-terminated UCS-2 text (not aligned: read it bytewise).
struct EFI_HII_SIBT_STRING_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  CHAR16 StringText[1];
};
struct EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  CHAR16 StringText[1];
};
struct EFI_HII_SIBT_STRINGS_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  CHAR16 StringText[1];
};
struct EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  CHAR16 StringText[1];
};
// The next id is the same text as StringId.
struct EFI_HII_SIBT_DUPLICATE_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  EFI_STRING_ID StringId;
};
// SkipCount ids have no text in this language.
struct EFI_HII_SIBT_SKIP1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 SkipCount;
};
struct EFI_HII_SIBT_SKIP2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 SkipCount;
};
// Extended blocks: BlockType2 says what they hold; Length is the whole
// block's size in bytes (this header included). They give no string id.
struct EFI_HII_SIBT_EXT1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length;
};
struct EFI_HII_SIBT_EXT2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};
struct EFI_HII_SIBT_EXT4_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};
// A font the FONT-flavoured blocks name by FontId (an EXT2 block).
struct EFI_HII_SIBT_FONT_BLOCK {
  EFI_HII_SIBT_EXT2_BLOCK Header;
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  CHAR16 FontName[1];
};
static_assert(offsetof(EFI_HII_SIBT_STRING_UCS2_BLOCK, StringText) == 1);
static_assert(offsetof(EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK, StringText) == 2);
static_assert(offsetof(EFI_HII_SIBT_STRINGS_UCS2_BLOCK, StringText) == 3);
static_assert(offsetof(EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK, StringText) == 4);
static_assert(offsetof(EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK, StringText) == 4);
static_assert(sizeof(EFI_HII_SIBT_DUPLICATE_BLOCK) == 3);
static_assert(sizeof(EFI_HII_SIBT_SKIP1_BLOCK) == 2);
static_assert(sizeof(EFI_HII_SIBT_SKIP2_BLOCK) == 3);
static_assert(sizeof(EFI_HII_SIBT_EXT1_BLOCK) == 3);
static_assert(sizeof(EFI_HII_SIBT_EXT2_BLOCK) == 4);
static_assert(sizeof(EFI_HII_SIBT_EXT4_BLOCK) == 6);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontSize) == 5);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontStyle) == 7);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontName) == 11);

// ---- Form package: IFR ------------------------------------------------------
// Every opcode begins with this header: the opcode, then one byte holding
// the opcode's length in bytes (header included) in bits 0-6 and the scope
// flag in bit 7 (a scope opened is closed by EFI_IFR_END_OP).
struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  UINT8 LengthAndScope;
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);
constexpr UINT8 EFI_IFR_LENGTH_MASK = 0x7F;
constexpr UINT8 EFI_IFR_SCOPE_BIT = 0x80;

constexpr UINT8 EFI_IFR_FORM_OP = 0x01;
constexpr UINT8 EFI_IFR_SUBTITLE_OP = 0x02;
constexpr UINT8 EFI_IFR_TEXT_OP = 0x03;
constexpr UINT8 EFI_IFR_IMAGE_OP = 0x04;
constexpr UINT8 EFI_IFR_ONE_OF_OP = 0x05;
constexpr UINT8 EFI_IFR_CHECKBOX_OP = 0x06;
constexpr UINT8 EFI_IFR_NUMERIC_OP = 0x07;
constexpr UINT8 EFI_IFR_PASSWORD_OP = 0x08;
constexpr UINT8 EFI_IFR_ONE_OF_OPTION_OP = 0x09;
constexpr UINT8 EFI_IFR_SUPPRESS_IF_OP = 0x0A;
constexpr UINT8 EFI_IFR_LOCKED_OP = 0x0B;
constexpr UINT8 EFI_IFR_ACTION_OP = 0x0C;
constexpr UINT8 EFI_IFR_RESET_BUTTON_OP = 0x0D;
constexpr UINT8 EFI_IFR_FORM_SET_OP = 0x0E;
constexpr UINT8 EFI_IFR_REF_OP = 0x0F;
constexpr UINT8 EFI_IFR_NO_SUBMIT_IF_OP = 0x10;
constexpr UINT8 EFI_IFR_INCONSISTENT_IF_OP = 0x11;
constexpr UINT8 EFI_IFR_EQ_ID_VAL_OP = 0x12;
constexpr UINT8 EFI_IFR_EQ_ID_ID_OP = 0x13;
constexpr UINT8 EFI_IFR_EQ_ID_VAL_LIST_OP = 0x14;
constexpr UINT8 EFI_IFR_AND_OP = 0x15;
constexpr UINT8 EFI_IFR_OR_OP = 0x16;
constexpr UINT8 EFI_IFR_NOT_OP = 0x17;
constexpr UINT8 EFI_IFR_RULE_OP = 0x18;
constexpr UINT8 EFI_IFR_GRAY_OUT_IF_OP = 0x19;
constexpr UINT8 EFI_IFR_DATE_OP = 0x1A;
constexpr UINT8 EFI_IFR_TIME_OP = 0x1B;
constexpr UINT8 EFI_IFR_STRING_OP = 0x1C;
constexpr UINT8 EFI_IFR_REFRESH_OP = 0x1D;
constexpr UINT8 EFI_IFR_DISABLE_IF_OP = 0x1E;
constexpr UINT8 EFI_IFR_ANIMATION_OP = 0x1F;
constexpr UINT8 EFI_IFR_TO_LOWER_OP = 0x20;
constexpr UINT8 EFI_IFR_TO_UPPER_OP = 0x21;
constexpr UINT8 EFI_IFR_MAP_OP = 0x22;
constexpr UINT8 EFI_IFR_ORDERED_LIST_OP = 0x23;
constexpr UINT8 EFI_IFR_VARSTORE_OP = 0x24;
constexpr UINT8 EFI_IFR_VARSTORE_NAME_VALUE_OP = 0x25;
constexpr UINT8 EFI_IFR_VARSTORE_EFI_OP = 0x26;
constexpr UINT8 EFI_IFR_VARSTORE_DEVICE_OP = 0x27;
constexpr UINT8 EFI_IFR_VERSION_OP = 0x28;
constexpr UINT8 EFI_IFR_END_OP = 0x29;
constexpr UINT8 EFI_IFR_MATCH_OP = 0x2A;
constexpr UINT8 EFI_IFR_GET_OP = 0x2B;
constexpr UINT8 EFI_IFR_SET_OP = 0x2C;
constexpr UINT8 EFI_IFR_READ_OP = 0x2D;
constexpr UINT8 EFI_IFR_WRITE_OP = 0x2E;
constexpr UINT8 EFI_IFR_EQUAL_OP = 0x2F;
constexpr UINT8 EFI_IFR_NOT_EQUAL_OP = 0x30;
constexpr UINT8 EFI_IFR_GREATER_THAN_OP = 0x31;
constexpr UINT8 EFI_IFR_GREATER_EQUAL_OP = 0x32;
constexpr UINT8 EFI_IFR_LESS_THAN_OP = 0x33;
constexpr UINT8 EFI_IFR_LESS_EQUAL_OP = 0x34;
constexpr UINT8 EFI_IFR_BITWISE_AND_OP = 0x35;
constexpr UINT8 EFI_IFR_BITWISE_OR_OP = 0x36;
constexpr UINT8 EFI_IFR_BITWISE_NOT_OP = 0x37;
constexpr UINT8 EFI_IFR_SHIFT_LEFT_OP = 0x38;
constexpr UINT8 EFI_IFR_SHIFT_RIGHT_OP = 0x39;
constexpr UINT8 EFI_IFR_ADD_OP = 0x3A;
constexpr UINT8 EFI_IFR_SUBTRACT_OP = 0x3B;
constexpr UINT8 EFI_IFR_MULTIPLY_OP = 0x3C;
constexpr UINT8 EFI_IFR_DIVIDE_OP = 0x3D;
constexpr UINT8 EFI_IFR_MODULO_OP = 0x3E;
constexpr UINT8 EFI_IFR_RULE_REF_OP = 0x3F;
constexpr UINT8 EFI_IFR_QUESTION_REF1_OP = 0x40;
constexpr UINT8 EFI_IFR_QUESTION_REF2_OP = 0x41;
constexpr UINT8 EFI_IFR_UINT8_OP = 0x42;
constexpr UINT8 EFI_IFR_UINT16_OP = 0x43;
constexpr UINT8 EFI_IFR_UINT32_OP = 0x44;
constexpr UINT8 EFI_IFR_UINT64_OP = 0x45;
constexpr UINT8 EFI_IFR_TRUE_OP = 0x46;
constexpr UINT8 EFI_IFR_FALSE_OP = 0x47;
constexpr UINT8 EFI_IFR_TO_UINT_OP = 0x48;
constexpr UINT8 EFI_IFR_TO_STRING_OP = 0x49;
constexpr UINT8 EFI_IFR_TO_BOOLEAN_OP = 0x4A;
constexpr UINT8 EFI_IFR_MID_OP = 0x4B;
constexpr UINT8 EFI_IFR_FIND_OP = 0x4C;
constexpr UINT8 EFI_IFR_TOKEN_OP = 0x4D;
constexpr UINT8 EFI_IFR_STRING_REF1_OP = 0x4E;
constexpr UINT8 EFI_IFR_STRING_REF2_OP = 0x4F;
constexpr UINT8 EFI_IFR_CONDITIONAL_OP = 0x50;
constexpr UINT8 EFI_IFR_QUESTION_REF3_OP = 0x51;
constexpr UINT8 EFI_IFR_ZERO_OP = 0x52;
constexpr UINT8 EFI_IFR_ONE_OP = 0x53;
constexpr UINT8 EFI_IFR_ONES_OP = 0x54;
constexpr UINT8 EFI_IFR_UNDEFINED_OP = 0x55;
constexpr UINT8 EFI_IFR_LENGTH_OP = 0x56;
constexpr UINT8 EFI_IFR_DUP_OP = 0x57;
constexpr UINT8 EFI_IFR_THIS_OP = 0x58;
constexpr UINT8 EFI_IFR_SPAN_OP = 0x59;
constexpr UINT8 EFI_IFR_VALUE_OP = 0x5A;
constexpr UINT8 EFI_IFR_DEFAULT_OP = 0x5B;
constexpr UINT8 EFI_IFR_DEFAULTSTORE_OP = 0x5C;
constexpr UINT8 EFI_IFR_FORM_MAP_OP = 0x5D;
constexpr UINT8 EFI_IFR_CATENATE_OP = 0x5E;
constexpr UINT8 EFI_IFR_GUID_OP = 0x5F;
constexpr UINT8 EFI_IFR_SECURITY_OP = 0x60;
constexpr UINT8 EFI_IFR_MODAL_TAG_OP = 0x61;
constexpr UINT8 EFI_IFR_REFRESH_ID_OP = 0x62;
constexpr UINT8 EFI_IFR_WARNING_IF_OP = 0x63;
constexpr UINT8 EFI_IFR_MATCH2_OP = 0x64;

// The prompt and help of every statement.
struct EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};
// A question adds its id, its variable store and where in the store (a name
// for name/value stores, a byte offset for buffer stores), and flags.
struct EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_STATEMENT_HEADER) == 4);
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);

// Question flags (EFI_IFR_QUESTION_HEADER.Flags).
constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;
constexpr UINT8 EFI_IFR_FLAG_RECONNECT_REQUIRED = 0x40;

struct EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  UINT8 Flags;  // bits 0-1: how many class GUIDs follow (1 to 3)
  EFI_GUID ClassGuid[1];
};
static_assert(offsetof(EFI_IFR_FORM_SET, Guid) == 2);
static_assert(offsetof(EFI_IFR_FORM_SET, FormSetTitle) == 18);
static_assert(offsetof(EFI_IFR_FORM_SET, Help) == 20);
static_assert(offsetof(EFI_IFR_FORM_SET, Flags) == 22);
static_assert(sizeof(EFI_IFR_FORM_SET) == 39);

struct EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};
static_assert(sizeof(EFI_IFR_FORM) == 6);

struct EFI_IFR_SUBTITLE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_SUBTITLE) == 7);
constexpr UINT8 EFI_IFR_FLAGS_HORIZONTAL = 0x01;

struct EFI_IFR_TEXT {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_STRING_ID TextTwo;
};
static_assert(offsetof(EFI_IFR_TEXT, Statement) == 2);
static_assert(offsetof(EFI_IFR_TEXT, TextTwo) == 6);
static_assert(sizeof(EFI_IFR_TEXT) == 8);

// The bounds of a numeric or one-of question, in the question's width.
union MINMAXSTEP_DATA {
  struct {
    UINT8 MinValue;
    UINT8 MaxValue;
    UINT8 Step;
  } u8;
  struct {
    UINT16 MinValue;
    UINT16 MaxValue;
    UINT16 Step;
  } u16;
  struct {
    UINT32 MinValue;
    UINT32 MaxValue;
    UINT32 Step;
  } u32;
  struct {
    UINT64 MinValue;
    UINT64 MaxValue;
    UINT64 Step;
  } u64;
};
static_assert(sizeof(MINMAXSTEP_DATA) == 24);

// One-of and numeric flags: the storage width in bits 0-1, the display form
// in bits 4-5.
constexpr UINT8 EFI_IFR_NUMERIC_SIZE = 0x03;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;
constexpr UINT8 EFI_IFR_DISPLAY = 0x30;
constexpr UINT8 EFI_IFR_DISPLAY_INT_DEC = 0x00;
constexpr UINT8 EFI_IFR_DISPLAY_UINT_DEC = 0x10;
constexpr UINT8 EFI_IFR_DISPLAY_UINT_HEX = 0x20;

// The opcode's length covers only the bounds of its width: 14 + 3 x width.
struct EFI_IFR_ONE_OF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  MINMAXSTEP_DATA data;
};
static_assert(offsetof(EFI_IFR_ONE_OF, Question) == 2);
static_assert(offsetof(EFI_IFR_ONE_OF, Question.QuestionId) == 6);
static_assert(offsetof(EFI_IFR_ONE_OF, Question.VarStoreId) == 8);
static_assert(offsetof(EFI_IFR_ONE_OF, Question.VarStoreInfo) == 10);
static_assert(offsetof(EFI_IFR_ONE_OF, Flags) == 13);
static_assert(offsetof(EFI_IFR_ONE_OF, data) == 14);

struct EFI_IFR_NUMERIC {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  MINMAXSTEP_DATA data;
};
static_assert(offsetof(EFI_IFR_NUMERIC, data) == 14);

struct EFI_IFR_CHECKBOX {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_CHECKBOX) == 14);
constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT = 0x01;
constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT_MFG = 0x02;

// Value types of options and defaults.
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_8 = 0x00;
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_16 = 0x01;
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_32 = 0x02;
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_64 = 0x03;
constexpr UINT8 EFI_IFR_TYPE_BOOLEAN = 0x04;
constexpr UINT8 EFI_IFR_TYPE_TIME = 0x05;
constexpr UINT8 EFI_IFR_TYPE_DATE = 0x06;
constexpr UINT8 EFI_IFR_TYPE_STRING = 0x07;
constexpr UINT8 EFI_IFR_TYPE_OTHER = 0x08;
constexpr UINT8 EFI_IFR_TYPE_UNDEFINED = 0x09;
constexpr UINT8 EFI_IFR_TYPE_ACTION = 0x0A;
constexpr UINT8 EFI_IFR_TYPE_BUFFER = 0x0B;
constexpr UINT8 EFI_IFR_TYPE_REF = 0x0C;

struct EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};
struct EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};
struct EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
};
static_assert(sizeof(EFI_HII_REF) == 22);
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22);

// An option of the one-of question whose scope it is in; the opcode's
// length covers only the value's type (6 + its size).
struct EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Flags) == 4);
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Type) == 5);
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Value) == 6);
constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;

// A buffer variable store: Size bytes named by GUID and the ASCII Name.
struct EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Size;
  UINT8 Name[1];
};
static_assert(offsetof(EFI_IFR_VARSTORE, Guid) == 2);
static_assert(offsetof(EFI_IFR_VARSTORE, VarStoreId) == 18);
static_assert(offsetof(EFI_IFR_VARSTORE, Size) == 20);
static_assert(offsetof(EFI_IFR_VARSTORE, Name) == 22);
static_assert(sizeof(EFI_IFR_VARSTORE) == 23);

// A store kept in a UEFI variable (GUID, ASCII name, attributes).
struct EFI_IFR_VARSTORE_EFI {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT16 Size;
  UINT8 Name[1];
};
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, VarStoreId) == 2);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Guid) == 4);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Attributes) == 20);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Size) == 24);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Name) == 26);
static_assert(sizeof(EFI_IFR_VARSTORE_EFI) == 27);

// A store of name/value pairs: questions name their value by a string id.
struct EFI_IFR_VARSTORE_NAME_VALUE {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
};
static_assert(offsetof(EFI_IFR_VARSTORE_NAME_VALUE, Guid) == 4);
static_assert(sizeof(EFI_IFR_VARSTORE_NAME_VALUE) == 20);

// The device the questions in its scope store to (a device path string id).
struct EFI_IFR_VARSTORE_DEVICE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
};
static_assert(sizeof(EFI_IFR_VARSTORE_DEVICE) == 4);

struct EFI_IFR_END {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_END) == 2);

// A default value of the question in whose scope it is (5 + the value's size).
struct EFI_IFR_DEFAULT {
  EFI_IFR_OP_HEADER Header;
  EFI_DEFAULT_ID DefaultId;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(offsetof(EFI_IFR_DEFAULT, Type) == 4);
static_assert(offsetof(EFI_IFR_DEFAULT, Value) == 5);
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_STANDARD = 0x0000;
constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_MANUFACTURING = 0x0001;

struct EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  EFI_DEFAULT_ID DefaultId;
};
static_assert(sizeof(EFI_IFR_DEFAULTSTORE) == 6);

struct EFI_IFR_GUID {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_IFR_GUID) == 18);

#pragma pack(pop)

// ---- Configuration strings ----------------------------------------------
// <ConfigHdr> is GUID=<32 hex digits: the GUID's bytes in memory order>
// &NAME=<4 hex digits per UCS-2 character>&PATH=<2 hex digits per device
// path byte>; a request adds &OFFSET=<hex>&WIDTH=<hex> pairs, a response
// (and a RouteConfig configuration) each pair's &VALUE=<hex>, whose bytes
// are written with the last byte of the block first.
inline constexpr CHAR16 kConfigGuidKey[] = u"GUID=";
inline constexpr CHAR16 kConfigNameKey[] = u"&NAME=";
inline constexpr CHAR16 kConfigPathKey[] = u"&PATH=";
inline constexpr CHAR16 kConfigOffsetKey[] = u"&OFFSET=";
inline constexpr CHAR16 kConfigWidthKey[] = u"&WIDTH=";
inline constexpr CHAR16 kConfigValueKey[] = u"&VALUE=";
