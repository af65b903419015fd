/*
 * Reads a scenario folder into a Scenario. LoadScenario checks the folder, reads machine.json (or
 * uses "{}" when there is none), and hands the text to ParseScenario. It then requires startup.nsh
 * and either checks the listed volume folders or turns sub-folders into volumes. ParseScenario
 * bounds nesting, parses the JSON, refuses duplicate keys, and then runs one section reader per
 * top-level key. Each reader checks its keys with CheckKeys and reports problems through Fail or
 * Expected with the key's path. The result is built in a local Scenario and moved into *Out only
 * on success, so a failed load leaves *Out as it was. GUID, hex and UTF-8/UTF-16 helpers close the
 * file.
 */
#include "sim/tesselsim/scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "sim/tesselsim/devices.h"
#include "sim/tesselsim/json_read.h"
#include "sim/tesselsim/scenario_files.h"

namespace tesselsim {

using namespace json;

namespace {

// Goes through Utf8ToUtf16 below, so text with bad UTF-8 fails with the key's path instead of
// being copied byte by byte.
std::u16string Text16(const Json& Value, const std::string& Path) {
  std::u16string Out;
  if (!Utf8ToUtf16(String(Value, Path), &Out)) Fail(Path, "not valid UTF-8");
  return Out;
}

// "NV|BS|RT", "BS,RT" or a number.
UINT32 Attributes(const Json& Value, const std::string& Path) {
  // Accepts three shapes: a JSON number, a string that starts with "0x" or a digit (handed to
  // Number like a number), or attribute words.
  UINT32 Bits = 0;
  if (!Value.is_string()) {
    Bits = UINT32(Number(Value, Path, 0xFFFFFFFF));
  } else {
    std::string Text = Value.get<std::string>();
    if (Text.rfind("0x", 0) == 0 ||
        (!Text.empty() && std::isdigit(static_cast<unsigned char>(Text[0])))) {
      Bits = UINT32(Number(Value, Path, 0xFFFFFFFF));
    } else {
      std::string Word;
      std::istringstream In(Text);
      // The separator is '|' if the text holds any '|', and ',' otherwise. So "NV | BS" gives the
      // words NV and BS once spaces are removed, while "NV,BS|RT" gives "NV,BS" and fails as an
      // unknown word. An empty text yields no words, leaves Bits at 0 and then fails the BS check
      // below.
      while (std::getline(In, Word, Text.find('|') != std::string::npos ? '|' : ',')) {
        Word.erase(std::remove(Word.begin(), Word.end(), ' '), Word.end());
        if (Word == "NV")
          Bits |= EFI_VARIABLE_NON_VOLATILE;
        else if (Word == "BS")
          Bits |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
        else if (Word == "RT")
          Bits |= EFI_VARIABLE_RUNTIME_ACCESS;
        else if (Word == "HR")
          Bits |= EFI_VARIABLE_HARDWARE_ERROR_RECORD;
        else
          Fail(Path, "unknown attribute \"" + Word + "\" (use NV, BS, RT, HR or a number)");
      }
    }
  }
  constexpr UINT32 kKnown = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                            EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD;
  // Numeric input is held to the same four bits as the words; for example 0x20 fails here.
  if ((Bits & ~kKnown) != 0) Fail(Path, "attributes other than NV, BS, RT and HR cannot be preset");
  // Boot-service access is required even for a numeric value, so 1 (NV alone) is refused.
  if ((Bits & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    Fail(Path, "a preset variable needs BS (boot-service access)");
  }
  return Bits;
}

// "YYYY-MM-DD HH:MM:SS" (a 'T' may separate date and time).
EFI_TIME Time(const Json& Value, const std::string& Path) {
  std::string Text = String(Value, Path);
  unsigned Y, Mo, D, H, Mi, S;
  char Sep;
  int Used = 0;
  // %n is not counted in sscanf's result, so 7 means all six numbers and the separator matched.
  // Used must equal the length, which refuses trailing text after the seconds.
  if (std::sscanf(Text.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%n", &Y, &Mo, &D, &Sep, &H, &Mi, &S,
                  &Used) != 7 ||
      size_t(Used) != Text.size() || (Sep != ' ' && Sep != 'T')) {
    Fail(Path, "\"" + Text + "\" is not a date and time (YYYY-MM-DD HH:MM:SS)");
  }
  EFI_TIME T{};
  T.Year = UINT16(Y);
  T.Month = UINT8(Mo);
  T.Day = UINT8(D);
  T.Hour = UINT8(H);
  T.Minute = UINT8(Mi);
  T.Second = UINT8(S);
  // ReadRtc may replace this with rtc.timezone once start has been read.
  T.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  // The clock checks the ranges itself when it is set; check the obvious here
  // so the message names the key.
  static constexpr UINT8 kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: a year divisible by 100 is a leap year only when it is also divisible by 400.
  bool Leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  // The month is checked before kDays[Mo - 1] is read, and || stops at the first failing test, so
  // the table is never indexed with 0 or 13. kDays allows 29 days in February, and the next test
  // removes that day in common years.
  if (Y < 1900 || Y > 9999 || Mo < 1 || Mo > 12 || D < 1 || D > kDays[Mo - 1] ||
      (Mo == 2 && D == 29 && !Leap) || H > 23 || Mi > 59 || S > 59) {
    Fail(Path, "\"" + Text + "\" is not a valid date and time");
  }
  return T;
}

std::vector<std::string> Strings(const Json& Value, const std::string& Path) {
  if (!Value.is_array()) Expected(Path, "a list of strings", Value);
  std::vector<std::string> Out;
  for (size_t I = 0; I < Value.size(); ++I) {
    Out.push_back(String(Value[I], Item(Path, I)));
    // An empty string would read as the double zero that ends a structure's string set in SMBIOS,
    // so it is refused here with its item path.
    if (Out.back().empty()) Fail(Item(Path, I), "an empty string cannot be an SMBIOS string");
  }
  return Out;
}

// A volume's label also names its folder in the scratch folder.
bool ValidLabel(const std::string& Label) {
  // Besides the character rule, the length limit is 32.
  return IsPlainName(Label, 32);
}

bool SameNoCase(const std::string& A, const std::string& B) {
  // Sizes are compared first, so std::equal never reads past B. Characters compare after tolower,
  // so "USB" and "usb" are the same.
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) ==
                  std::tolower(static_cast<unsigned char>(Y));
         });
}

// ---------------------------------------------------------------------------
// Sections

void ReadFirmware(const Json& V, const std::string& P, FirmwareSpec* Out) {
  // Keys that are absent keep the FirmwareSpec defaults.
  CheckKeys(V, P, {"vendor", "revision"});
  if (const Json* X = Find(V, "vendor")) Out->Vendor = Text16(*X, Member(P, "vendor"));
  if (const Json* X = Find(V, "revision"))
    Out->Revision = UINT32(Number(*X, Member(P, "revision"), 0xFFFFFFFF));
}

void ReadRtc(const Json& V, const std::string& P, RtcSpec* Out) {
  CheckKeys(V, P, {"start", "frozen", "timezone"});
  // start is read before timezone because the zone is stored inside the optional Start.
  if (const Json* X = Find(V, "start")) Out->Start = Time(*X, Member(P, "start"));
  if (const Json* X = Find(V, "frozen")) Out->Frozen = Bool(*X, Member(P, "frozen"));
  if (const Json* X = Find(V, "timezone")) {
    if (!Out->Start) Fail(Member(P, "timezone"), "needs \"start\"");
    // The integer check and the ±1440-minute range (one day either way) are both tested before the
    // value is cast to INT16.
    if (!X->is_number_integer() || X->get<int64_t>() < -1440 || X->get<int64_t>() > 1440) {
      Fail(Member(P, "timezone"), "expected minutes from UTC, -1440 to 1440, found " + Show(*X));
    }
    Out->Start->TimeZone = INT16(X->get<int64_t>());
  }
}

void ReadVariables(const Json& V, const std::string& P, std::vector<VariableSpec>* Out) {
  if (!V.is_array()) Expected(P, "a list of variables", V);
  // GUID text plus name. FormatGuid always yields 36 characters, so two different (GUID, name)
  // pairs can never concatenate to the same key.
  std::unordered_set<std::u16string> Defined;  // the GUID and name of each one so far
  Out->reserve(V.size());
  Defined.reserve(V.size());
  for (size_t I = 0; I < V.size(); ++I) {
    std::string Path = Item(P, I);
    const Json& E = V[I];
    CheckKeys(E, Path, {"name", "guid", "attributes", "hex", "text", "read_only"});
    VariableSpec S;
    const Json* Name = Find(E, "name");
    if (Name == nullptr) Fail(Path, "\"name\" is missing");
    S.Name = Text16(*Name, Member(Path, "name"));
    if (S.Name.empty()) Fail(Member(Path, "name"), "a variable needs a name");
    const Json* G = Find(E, "guid");
    if (G == nullptr) Fail(Path, "\"guid\" is missing (a GUID or \"global\")");
    S.Guid = Guid(*G, Member(Path, "guid"));
    // Default when "attributes" is absent: NV, BS and RT.
    S.Attributes =
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    if (const Json* X = Find(E, "attributes"))
      S.Attributes = Attributes(*X, Member(Path, "attributes"));
    const Json* HexData = Find(E, "hex");
    const Json* TextData = Find(E, "text");
    // True when both are present or both are absent, so exactly one of them is required.
    if ((HexData != nullptr) == (TextData != nullptr)) {
      Fail(Path, "give the data as exactly one of \"hex\" or \"text\"");
    }
    if (HexData != nullptr) {
      S.Data = Hex(*HexData, Member(Path, "hex"));
    } else {
      std::u16string Text = Text16(*TextData, Member(Path, "text"));
      // Text is stored as UTF-16 little-endian plus a zero terminator; "Hi" becomes 48 00 69 00 00
      // 00, six bytes.
      for (char16_t C : Text) {
        S.Data.push_back(UINT8(C & 0xFF));
        S.Data.push_back(UINT8(C >> 8));
      }
      S.Data.push_back(0);  // the terminator firmware stores with a text
      S.Data.push_back(0);
    }
    // Only "hex": "" can reach this, because text data always carries at least the two terminator
    // bytes.
    if (S.Data.empty()) Fail(Path, "a preset variable needs data (an empty one would not exist)");
    if (const Json* X = Find(E, "read_only")) S.ReadOnly = Bool(*X, Member(Path, "read_only"));
    std::string GuidText = FormatGuid(S.Guid);  // of fixed length
    // The duplicate check runs after every other check on the entry, so an entry that is invalid
    // and also repeated reports its own error first.
    if (!Defined.insert(std::u16string(GuidText.begin(), GuidText.end()) + S.Name).second)
      Fail(Path, "the variable is defined twice");
    Out->push_back(std::move(S));
  }
}

void ReadSmbios(const Json& V, const std::string& P, SmbiosSpec* Out) {
  CheckKeys(V, P, {"version", "bios", "system", "oem", "slots", "onboard"});
  // An "smbios" object, even an empty one, turns the tables on.
  Out->Present = true;
  if (const Json* X = Find(V, "version")) {
    std::string Text = String(*X, Member(P, "version"));
    // Exactly three characters "2.d", so the minor version is a single digit from 0 to 9.
    if (Text.size() != 3 || Text[0] != '2' || Text[1] != '.' ||
        !std::isdigit(static_cast<unsigned char>(Text[2]))) {
      Fail(Member(P, "version"), "\"" + Text + "\" is not an SMBIOS 2.x version (2.0 - 2.9)");
    }
    Out->Minor = UINT8(Text[2] - '0');
  }
  if (const Json* B = Find(V, "bios")) {
    std::string Path = Member(P, "bios");
    CheckKeys(*B, Path, {"vendor", "version", "date"});
    // With a "bios" object, any of its keys that is absent sets its field to empty. In "system"
    // below, absent keys leave the field as it was.
    Out->BiosVendor = Find(*B, "vendor") ? String((*B)["vendor"], Member(Path, "vendor")) : "";
    Out->BiosVersion = Find(*B, "version") ? String((*B)["version"], Member(Path, "version")) : "";
    Out->BiosDate = Find(*B, "date") ? String((*B)["date"], Member(Path, "date")) : "";
  }
  if (const Json* S = Find(V, "system")) {
    std::string Path = Member(P, "system");
    CheckKeys(*S, Path, {"manufacturer", "product", "version", "serial", "uuid", "sku", "family"});
    // Copies a string only when its key is present.
    auto Field = [&](const char* Key, std::string* Into) {
      if (const Json* X = Find(*S, Key)) *Into = String(*X, Member(Path, Key));
    };
    Field("manufacturer", &Out->Manufacturer);
    Field("product", &Out->Product);
    Field("version", &Out->Version);
    Field("serial", &Out->Serial);
    Field("sku", &Out->Sku);
    Field("family", &Out->Family);
    if (const Json* X = Find(*S, "uuid")) Out->Uuid = Guid(*X, Member(Path, "uuid"));
  }
  if (const Json* O = Find(V, "oem")) {
    std::string Path = Member(P, "oem");
    if (!O->is_array()) Expected(Path, "a list of OEM structures", *O);
    for (size_t I = 0; I < O->size(); ++I) {
      std::string ItemPath = Item(Path, I);
      const Json& E = (*O)[I];
      CheckKeys(E, ItemPath, {"type", "hex", "strings"});
      OemStructureSpec S;
      const Json* T = Find(E, "type");
      if (T == nullptr) Fail(ItemPath, "\"type\" is missing (128 - 255)");
      // Number refuses values above 255, and the next line refuses values below 128, leaving 128 -
      // 255.
      UINT64 Type = Number(*T, Member(ItemPath, "type"), 255);
      if (Type < 128) Fail(Member(ItemPath, "type"), "OEM structures have types 128 - 255");
      S.Type = UINT8(Type);
      if (const Json* X = Find(E, "hex")) S.Bytes = Hex(*X, Member(ItemPath, "hex"));
      // A structure's length byte is at most 255 and includes the 4-byte header (type, length,
      // handle), leaving 251 bytes.
      if (S.Bytes.size() > 251) Fail(Member(ItemPath, "hex"), "at most 251 bytes fit a structure");
      if (const Json* X = Find(E, "strings")) S.Strings = Strings(*X, Member(ItemPath, "strings"));
      Out->Oem.push_back(std::move(S));
    }
  }
  // {"designation": "...", "type": N, "bus": N, "device": N, "function": N}
  // plus "id", "width" and "length" for a slot.
  auto Located = [&](const char* Key, bool Slot, std::vector<SlotStructureSpec>* Into) {
    const Json* L = Find(V, Key);
    if (L == nullptr) return;
    std::string Path = Member(P, Key);
    if (!L->is_array()) Expected(Path, Slot ? "a list of slots" : "a list of onboard devices", *L);
    for (size_t I = 0; I < L->size(); ++I) {
      std::string ItemPath = Item(Path, I);
      const Json& E = (*L)[I];
      if (Slot) {
        CheckKeys(E, ItemPath,
                  {"designation", "type", "width", "length", "id", "bus", "device", "function"});
      } else {
        CheckKeys(E, ItemPath, {"designation", "type", "bus", "device", "function"});
      }
      SlotStructureSpec S;
      S.Type = Slot ? 0xA5 : 0x85;  // PCI Express slot; enabled Ethernet device
      // decltype(*Field) would be a reference type, so the unary + gives the promoted value type
      // for the cast. Number has already bounded the value by Max, so assigning it to the narrower
      // field keeps it whole.
      auto Byte = [&](const char* Name, UINT64 Max, auto* Field) {
        if (const Json* X = Find(E, Name))
          *Field = decltype(+*Field)(Number(*X, Member(ItemPath, Name), Max));
      };
      if (const Json* X = Find(E, "designation"))
        S.Designation = String(*X, Member(ItemPath, "designation"));
      Byte("type", 255, &S.Type);
      Byte("width", 255, &S.Width);
      Byte("length", 255, &S.Length);
      Byte("id", 0xFFFF, &S.Id);
      Byte("bus", 255, &S.Bus);
      // PCI numbering: device 0 - 31, function 0 - 7.
      Byte("device", 31, &S.Device);
      Byte("function", 7, &S.Function);
      Into->push_back(std::move(S));
    }
  };
  Located("slots", true, &Out->Slots);
  Located("onboard", false, &Out->Onboard);
}

// {"call": "Write", "status": "device_error", "at": N | "from": N}
VolumeFaultSpec VolumeFault(const Json& V, const std::string& P) {
  // "call" is required and "status" is optional (the VolumeFaultSpec default stays). Exactly one
  // of "at" and "from" must be given, and F.From records which.
  CheckKeys(V, P, {"call", "status", "at", "from"});
  VolumeFaultSpec F;
  const Json* Call = Find(V, "call");
  if (Call == nullptr) Fail(P, "\"call\" is missing (Open, Read, Write, ...)");
  F.Call = Choice<sim::FileCall>(*Call, Member(P, "call"),
                                 {{"OpenVolume", sim::FileCall::OpenVolume},
                                  {"Open", sim::FileCall::Open},
                                  {"Read", sim::FileCall::Read},
                                  {"Write", sim::FileCall::Write},
                                  {"Flush", sim::FileCall::Flush},
                                  {"Delete", sim::FileCall::Delete},
                                  {"GetInfo", sim::FileCall::GetInfo},
                                  {"SetInfo", sim::FileCall::SetInfo}});
  if (const Json* X = Find(V, "status")) F.Status = EfiStatus(*X, Member(P, "status"));
  const Json* At = Find(V, "at");
  const Json* From = Find(V, "from");
  if ((At == nullptr) == (From == nullptr)) Fail(P, "expected \"at\": N or \"from\": N");
  F.From = From != nullptr;
  // Counts run up to 2^32, and the next line refuses 0.
  F.N = Number(F.From ? *From : *At, Member(P, F.From ? "from" : "at"), UINT64(1) << 32);
  if (F.N == 0) Fail(P, "calls are counted from 1");
  return F;
}

// "hidden|system", or a list of those words.
UINT64 FileAttributes(const Json& V, const std::string& P) {
  std::vector<std::string> Words;
  if (V.is_array()) {
    // A list gives its words as they are. A string is split on '|' with spaces removed, so "hidden
    // | system" gives hidden and system.
    for (size_t I = 0; I < V.size(); ++I) Words.push_back(String(V[I], Item(P, I)));
  } else {
    std::string Text = String(V, P), Word;
    std::istringstream In(Text);
    while (std::getline(In, Word, '|')) {
      Word.erase(std::remove(Word.begin(), Word.end(), ' '), Word.end());
      Words.push_back(Word);
    }
  }
  UINT64 Bits = 0;
  for (const std::string& Word : Words) {
    // Json(Word) lets Choice read the word as a JSON value. An unknown word fails through Choice
    // under the key's path, not under an item path.
    Bits |= Choice<UINT64>(Json(Word), P,
                           {{"read_only", EFI_FILE_READ_ONLY},
                            {"hidden", EFI_FILE_HIDDEN},
                            {"system", EFI_FILE_SYSTEM},
                            {"archive", EFI_FILE_ARCHIVE}});
  }
  return Bits;
}

// Reads the fault and shape keys of one volume object. S->Ram must already be set, because
// "attributes" is refused on the RAM disk.
void ReadVolumeFaults(const Json& E, const std::string& Path, VolumeSpec* S) {
  if (const Json* X = Find(E, "faults")) {
    std::string P = Member(Path, "faults");
    if (!X->is_array()) Expected(P, "a list of fault switches", *X);
    for (size_t I = 0; I < X->size(); ++I) S->Faults.push_back(VolumeFault((*X)[I], Item(P, I)));
  }
  if (const Json* X = Find(E, "short_write")) {
    std::string P = Member(Path, "short_write");
    CheckKeys(*X, P, {"at", "bytes"});
    const Json* At = Find(*X, "at");
    const Json* Bytes = Find(*X, "bytes");
    if (At == nullptr || Bytes == nullptr) Fail(P, "expected {\"at\": N, \"bytes\": B}");
    // Both numbers are bounded by 2^32. "at" counts writes from 1, while "bytes" may be 0.
    S->ShortWriteAt = Number(*At, Member(P, "at"), UINT64(1) << 32);
    if (S->ShortWriteAt == 0) Fail(Member(P, "at"), "writes are counted from 1");
    S->ShortWriteBytes = Number(*Bytes, Member(P, "bytes"), UINT64(1) << 32);
  }
  if (const Json* X = Find(E, "size_kib")) {
    // Up to 2^32 KiB is 2^42 bytes, which fits UINT64 without overflow.
    S->SizeBytes = Number(*X, Member(Path, "size_kib"), UINT64(1) << 32) * 1024;
    if (S->SizeBytes == 0) Fail(Member(Path, "size_kib"), "a volume holds at least 1 KiB");
  }
  if (const Json* X = Find(E, "refuse_renames")) {
    std::string P = Member(Path, "refuse_renames");
    // true refuses with EFI_ACCESS_DENIED, and false stores EFI_SUCCESS. A status given by name
    // must be a failing one.
    if (X->is_boolean()) {
      S->RenameRefusal = X->get<bool>() ? EFI_ACCESS_DENIED : EFI_SUCCESS;
    } else {
      S->RenameRefusal = EfiStatus(*X, P);
      if (S->RenameRefusal == EFI_SUCCESS) Fail(P, "true, false or a failing status");
    }
  }
  if (const Json* X = Find(E, "attributes")) {
    std::string P = Member(Path, "attributes");
    if (S->Ram) Fail(P, "the RAM disk starts empty: it has no files to mark");
    if (!X->is_object()) Expected(P, "an object of paths and attributes", *X);
    // Entries are kept in the object's iteration order, each as a path with its attribute bits.
    for (auto It = X->begin(); It != X->end(); ++It) {
      if (It.key().empty()) Fail(P, "a path names a file or folder of the volume");
      S->Attributes.emplace_back(It.key(), FileAttributes(*It, Member(P, It.key())));
    }
  }
}

// Volumes are keyed by label. The label also names the default folder.
void ReadVolumes(const Json& V, const std::string& P, std::vector<VolumeSpec>* Out) {
  if (!V.is_object()) Expected(P, "an object of volumes by label", V);
  for (auto It = V.begin(); It != V.end(); ++It) {
    std::string Path = Member(P, It.key());
    if (!ValidLabel(It.key())) {
      Fail(Path, "a label is 1 - 32 letters, digits, '_' or '-'");
    }
    // Every earlier label is compared without case, so "USB" after "usb" fails and names the first
    // one.
    for (const VolumeSpec& Earlier : *Out) {
      if (SameNoCase(Earlier.Label, It.key()))
        Fail(Path, "the label of volumes." + Earlier.Label + " again (labels ignore case)");
    }
    VolumeSpec S;
    S.Label = It.key();
    S.Folder = It.key();
    const Json& E = *It;
    // These keys apply to the volume object itself. ReadVolumeFaults reads the last five of them.
    CheckKeys(E, Path,
              {"folder", "read_only", "appear", "ramfs", "faults", "short_write", "size_kib",
               "refuse_renames", "attributes"});
    // ramfs is looked up before folder, so a RAM disk with a folder fails no matter where the keys
    // appear in the text.
    if (const Json* X = Find(E, "ramfs")) S.Ram = Bool(*X, Member(Path, "ramfs"));
    if (const Json* X = Find(E, "folder")) {
      if (S.Ram) Fail(Member(Path, "folder"), "the RAM disk starts empty and has no folder");
      S.Folder = String(*X, Member(Path, "folder"));
      std::filesystem::path F(S.Folder);
      // The folder must be relative, non-empty, free of NUL and have no ".." part. "a/../b" is
      // refused even though it would stay inside.
      if (S.Folder.empty() || F.is_absolute() || S.Folder.find('\0') != std::string::npos ||
          std::any_of(F.begin(), F.end(),
                      [](const std::filesystem::path& Part) { return Part == ".."; })) {
        Fail(Member(Path, "folder"),
             "\"" + S.Folder + "\" must be a folder inside the scenario folder");
      }
    }
    // A RAM disk has no folder, so the default set from the label is cleared. LoadScenario skips
    // the folder check for it.
    if (S.Ram) S.Folder.clear();
    if (const Json* X = Find(E, "read_only")) S.ReadOnly = Bool(*X, Member(Path, "read_only"));
    if (const Json* A = Find(E, "appear")) {
      std::string APath = Member(Path, "appear");
      // A word for a boot or connection event, or {"after_polls": N} with N up to 1000000.
      if (A->is_string()) {
        std::string Word = A->get<std::string>();
        if (Word == "boot")
          S.Appear = Appearance::Boot;
        else if (Word == "usb_reconnect")
          S.Appear = Appearance::UsbReconnect;
        else if (Word == "connect_all")
          S.Appear = Appearance::ConnectAll;
        else
          Fail(APath, "\"" + Word +
                          "\": expected \"boot\", \"usb_reconnect\", \"connect_all\" or "
                          "{\"after_polls\": N}");
      } else {
        CheckKeys(*A, APath, {"after_polls"});
        const Json* N = Find(*A, "after_polls");
        if (N == nullptr) Fail(APath, "\"after_polls\" is missing");
        S.Appear = Appearance::AfterPolls;
        S.Polls = UINT32(Number(*N, Member(APath, "after_polls"), 1000000));
      }
    }
    ReadVolumeFaults(E, Path, &S);
    Out->push_back(std::move(S));
  }
  // Counted after every volume has been read, so two ramfs volumes fail under "volumes" itself.
  int RamDisks = 0;
  for (const VolumeSpec& S : *Out) RamDisks += S.Ram ? 1 : 0;
  if (RamDisks > 1) Fail(P, "the machine has one RAM disk");
}

// Either a bare list of image names, or an object with "load" (the same list) and "connect_all".
// An object without "load" returns after reading connect_all.
void ReadDrivers(const Json& V, const std::string& P, DriversSpec* Out) {
  const Json* List = &V;
  if (V.is_object()) {
    CheckKeys(V, P, {"load", "connect_all"});
    if (const Json* X = Find(V, "connect_all"))
      Out->ConnectAll = Bool(*X, Member(P, "connect_all"));
    List = Find(V, "load");
    if (List == nullptr) return;
  }
  // The item paths in messages follow the shape that was given.
  std::string Path = V.is_object() ? Member(P, "load") : P;
  if (!List->is_array()) Expected(Path, "a list of image names", *List);
  for (size_t I = 0; I < List->size(); ++I) {
    Out->Load.push_back(String((*List)[I], Item(Path, I)));
    if (Out->Load.back().empty()) Fail(Item(Path, I), "an image needs a name");
  }
}

void ReadShell(const Json& V, const std::string& P, ShellSpec* Out) {
  CheckKeys(V, P, {"variables", "current_volume"});
  if (const Json* Vars = Find(V, "variables")) {
    std::string Path = Member(P, "variables");
    if (!Vars->is_object()) Expected(Path, "an object of names and values", *Vars);
    // Variables keep the object's order. A value may be empty, but a name may not.
    for (auto It = Vars->begin(); It != Vars->end(); ++It) {
      if (It.key().empty()) Fail(Path, "a shell variable needs a name");
      Out->Variables.emplace_back(It.key(), String(*It, Member(Path, It.key())));
    }
  }
  if (const Json* X = Find(V, "current_volume")) {
    Out->CurrentVolume = String(*X, Member(P, "current_volume"));
    // Whether the volume exists is checked in ParseScenario, after the volumes have been read.
    if (Out->CurrentVolume.empty()) Fail(Member(P, "current_volume"), "name a volume");
  }
}

void ReadKeys(const Json& V, const std::string& P, std::vector<KeySpec>* Out) {
  if (!V.is_array()) Expected(P, "a list of key strokes", V);
  for (size_t I = 0; I < V.size(); ++I) {
    std::string Path = Item(P, I);
    KeySpec S;
    // A bare string has no time and leaves AtNs at its default. The object form may add at_ms.
    if (V[I].is_string()) {
      S.Text = Text16(V[I], Path);
    } else {
      CheckKeys(V[I], Path, {"text", "at_ms"});
      const Json* T = Find(V[I], "text");
      if (T == nullptr) Fail(Path, "\"text\" is missing");
      S.Text = Text16(*T, Member(Path, "text"));
      if (const Json* X = Find(V[I], "at_ms"))
        S.AtNs = Number(*X, Member(Path, "at_ms"), 86400000) * 1000000;
    }
    Out->push_back(std::move(S));
  }
}

void ReadDevices(const Json& V, const std::string& P, std::vector<DeviceSpec>* Out) {
  if (!V.is_object()) Expected(P, "an object of device kinds", V);
  for (auto It = V.begin(); It != V.end(); ++It) {
    // An unknown kind fails with the full list of known kinds. A close name is added when Nearest
    // finds one (it returns empty otherwise).
    if (FindDeviceKind(It.key()) == nullptr) {
      std::vector<std::string_view> Kinds;
      std::string List;
      for (const DeviceKind& Kind : DeviceKinds()) {
        Kinds.push_back(Kind.Name);
        List += (List.empty() ? "" : ", ") + std::string(Kind.Name);
      }
      std::string Message = "unknown device kind \"" + It.key() + "\"";
      std::string_view Near = Nearest(It.key(), Kinds);
      if (!Near.empty()) Message += " (did you mean \"" + std::string(Near) + "\"?)";
      Fail(P, Message + "; known kinds: " + List);
    }
    if (!It->is_object() && !It->is_array()) {
      Expected(Member(P, It.key()), "an object or a list describing the devices", *It);
    }
    // Only the kind is checked here. The body is kept as raw JSON for that device kind to
    // interpret.
    Out->push_back({It.key(), *It});
  }
}

// {"faults": [{"image": "jobvault.efi", "at": N | "from": N}]}
void ReadPool(const Json& V, const std::string& P, std::vector<PoolFaultSpec>* Out) {
  CheckKeys(V, P, {"faults"});
  const Json* X = Find(V, "faults");
  if (X == nullptr) return;
  std::string FP = Member(P, "faults");
  if (!X->is_array()) Expected(FP, "a list of fault switches", *X);
  for (size_t I = 0; I < X->size(); ++I) {
    std::string Path = Item(FP, I);
    const Json& E = (*X)[I];
    CheckKeys(E, Path, {"image", "at", "from"});
    PoolFaultSpec F;
    const Json* Image = Find(E, "image");
    if (Image == nullptr) Fail(Path, "\"image\" is missing (an image name such as \"x.efi\")");
    F.Image = String(*Image, Member(Path, "image"));
    if (F.Image.empty()) Fail(Member(Path, "image"), "name an image");
    const Json* At = Find(E, "at");
    const Json* From = Find(E, "from");
    if ((At == nullptr) == (From == nullptr)) Fail(Path, "expected \"at\": N or \"from\": N");
    F.From = From != nullptr;
    // Same counting as volume faults: up to 2^32, starting from 1.
    F.N = Number(F.From ? *From : *At, Member(Path, F.From ? "from" : "at"), UINT64(1) << 32);
    if (F.N == 0) Fail(Path, "allocations are counted from 1");
    // Images are compared as exact strings, so at most one entry per image name.
    for (const PoolFaultSpec& Earlier : *Out) {
      if (Earlier.Image == F.Image) Fail(Path, "one fault switch per image");
    }
    Out->push_back(std::move(F));
  }
}

void ReadLimits(const Json& V, const std::string& P, LimitsSpec* Out) {
  CheckKeys(V, P, {"time_ms", "commands"});
  if (const Json* X = Find(V, "time_ms")) {
    // At most seven days: 6.048e8 ms, times 10^6, is 6.048e14 ns.
    Out->TimeNs = Number(*X, Member(P, "time_ms"), 7ULL * 86400000) * 1000000;
  }
  if (const Json* X = Find(V, "commands")) {
    // From 1 up to 10^8 command lines.
    Out->Commands = Number(*X, Member(P, "commands"), 100000000);
    if (Out->Commands == 0) Fail(Member(P, "commands"), "a run needs at least 1 command line");
  }
}

// The byte offset (from 1, as the parser counts) where objects and lists
// nest deeper than kMaxJsonDepth, or 0. Every reader and the messages'
// excerpts recurse into values, so depth is bounded before parsing.
size_t TooDeep(const std::string& Text) {
  // A plain bracket count. Brackets inside strings are skipped, and a backslash skips the
  // character after it, so "\"" does not end the string.
  size_t Depth = 0;
  bool InString = false;
  for (size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    if (InString) {
      if (C == '\\')
        ++I;
      else if (C == '"')
        InString = false;
    } else if (C == '"') {
      InString = true;
    } else if (C == '[' || C == '{') {
      // Returns the 1-based offset of the first bracket that opens a level past kMaxJsonDepth, the
      // form LineAndColumn expects.
      if (++Depth > kMaxJsonDepth) return I + 1;
    } else if ((C == ']' || C == '}') && Depth > 0) {
      --Depth;
    }
  }
  return 0;
}

// Appends the code point Code to *Out as UTF-8.
void AppendUtf8(UINT32 Code, std::string* Out) {
  // Encodes into 1 to 4 bytes by range. For example 0xE9 becomes C3 A9: 0xC0 | (233 >> 6) and 0x80
  // | 0x29.
  if (Code < 0x80) {
    Out->push_back(char(Code));
  } else if (Code < 0x800) {
    Out->push_back(char(0xC0 | Code >> 6));
    Out->push_back(char(0x80 | (Code & 0x3F)));
  } else if (Code < 0x10000) {
    Out->push_back(char(0xE0 | Code >> 12));
    Out->push_back(char(0x80 | ((Code >> 6) & 0x3F)));
    Out->push_back(char(0x80 | (Code & 0x3F)));
  } else {
    Out->push_back(char(0xF0 | Code >> 18));
    Out->push_back(char(0x80 | ((Code >> 12) & 0x3F)));
    Out->push_back(char(0x80 | ((Code >> 6) & 0x3F)));
    Out->push_back(char(0x80 | (Code & 0x3F)));
  }
}

UINT32 HexQuad(const std::string& Text, size_t At) {
  UINT32 Code = 0;
  // Reads at most four characters and stops at the end of Text. It is used only on text the parser
  // has already accepted, so the four hex digits are there; "00e9" gives 0xE9.
  for (size_t K = At; K < At + 4 && K < Text.size(); ++K) {
    char C = char(std::tolower(static_cast<unsigned char>(Text[K])));
    Code = Code << 4 | UINT32(C <= '9' ? C - '0' : C - 'a' + 10);
  }
  return Code;
}

// Reads the string whose opening quote is at Text[*At] and leaves *At on its
// closing quote; the text with its escapes decoded goes to *Out when Out is
// not null (a key is compared as the parser stores it: "a" and "\u0061" are
// the same key).
void ScanString(const std::string& Text, size_t* At, std::string* Out) {
  size_t I = *At + 1;
  for (; I < Text.size() && Text[I] != '"'; ++I) {
    if (Text[I] != '\\') {
      if (Out != nullptr) Out->push_back(Text[I]);
      continue;
    }
    // A backslash as the last character ends the scan at the end of the text.
    if (++I == Text.size()) break;
    // With no output wanted, the escaped character is just skipped. That alone keeps \" from
    // ending the string.
    if (Out == nullptr) {
      continue;
    }
    switch (Text[I]) {
      case 'b':
        Out->push_back('\b');
        break;
      case 'f':
        Out->push_back('\f');
        break;
      case 'n':
        Out->push_back('\n');
        break;
      case 'r':
        Out->push_back('\r');
        break;
      case 't':
        Out->push_back('\t');
        break;
      case 'u': {
        UINT32 Code = HexQuad(Text, I + 1);
        I += 4;
        if (Code >= 0xD800 && Code <= 0xDBFF && I + 6 < Text.size() && Text[I + 1] == '\\' &&
            Text[I + 2] == 'u') {
          Code = 0x10000 + ((Code - 0xD800) << 10) + (HexQuad(Text, I + 3) - 0xDC00);
          I += 6;
        }
        AppendUtf8(Code, Out);
        break;
      }
      default:
        Out->push_back(Text[I]);
        break;  // '"', '\\' and '/'
    }
  }
  *At = I;
}

// The first key (in the order of the text) that one object of the valid JSON
// Text gives twice, or nullopt. One pass over the text: each object keeps
// the set of its keys until it closes.
std::optional<std::string> DuplicateKey(const std::string& Text) {
  // One entry per open object or list. KeyNext says whether the next string is a key; it is only
  // ever true in objects.
  struct Open {
    bool Object;
    bool KeyNext;
    std::unordered_set<std::string> Keys;
  };
  std::vector<Open> Stack;
  for (size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    if (C == '{' || C == '[') {
      // An object expects a key right after '{'. A list never does.
      Stack.push_back(Open{C == '{', C == '{', {}});
    } else if (C == '}' || C == ']') {
      if (!Stack.empty()) Stack.pop_back();
    } else if (C == ',') {
      // Only a comma inside an object makes the next string a key. After a key KeyNext is false,
      // so the string value after the colon is not taken as a key.
      if (!Stack.empty() && Stack.back().Object) Stack.back().KeyNext = true;
    } else if (C == '"') {
      bool Key = !Stack.empty() && Stack.back().KeyNext;
      std::string Name;
      ScanString(Text, &I, Key ? &Name : nullptr);
      if (Key) {
        Stack.back().KeyNext = false;
        // Each object has its own set, so {"a":1,"b":{"a":2},"a":3} reports "a" only at its third
        // appearance, in the outer object.
        if (!Stack.back().Keys.insert(Name).second) return Name;
      }
    }
  }
  return std::nullopt;
}

std::string LineAndColumn(const std::string& Text, size_t Byte) {
  size_t Line = 1, Column = 1;
  for (size_t I = 0; I + 1 < Byte && I < Text.size(); ++I) {
    if (Text[I] == '\n')
      ++Line, Column = 1;
    else
      ++Column;
  }
  return "line " + std::to_string(Line) + ", column " + std::to_string(Column);
}

// Why a folder without startup.nsh cannot run, naming an entry whose name
// is nearly that (Startup.nsh, startup.nsh.txt, startup.txt, statrup.nsh)
// when there is one.
std::string MissingScript(const std::filesystem::path& Folder) {
  std::string Message = (Folder / "startup.nsh").string() +
                        ": no such file (the script the machine runs; the name is "
                        "startup.nsh, in lower case)";
  std::vector<std::string> Names;
  std::error_code Ec;
  // When the folder cannot be listed, Ec is set, the loop does nothing, and the plain message is
  // returned.
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Ec)) {
    Names.push_back(Entry.path().filename().string());
  }
  // Sorting makes the suggested name the same on every system, whatever order the folder is listed
  // in.
  std::sort(Names.begin(), Names.end());
  for (const std::string& Name : Names) {
    std::string_view Near = Nearest(Name, {"startup.nsh"});
    // The part before the first dot is compared without case. "Startup.nsh", "STARTUP.txt" and a
    // bare "startup" all match, while a name such as "statrup.nsh" relies on Nearest.
    bool Startup = SameNoCase(Name.substr(0, Name.find('.')), "startup");
    if (!Near.empty() || Startup) return Message + "; found \"" + Name + "\": rename it";
  }
  return Message;
}

}  // namespace

bool ParseScenario(const std::string& Text, Scenario* Out, std::string* Error) {
  // Nesting is bounded before Json::parse, so neither the parser nor the readers recurse deeper
  // than kMaxJsonDepth.
  if (size_t At = TooDeep(Text)) {
    *Error = "objects and lists nest deeper than " + std::to_string(kMaxJsonDepth) + " levels at " +
             LineAndColumn(Text, At);
    return false;
  }
  Json Root;
  try {
    Root = Json::parse(Text);
  } catch (const Json::parse_error& E) {
    std::string What = E.what();
    // The part before "syntax error" is dropped, and the position is given as line and column from
    // E.byte.
    size_t Cut = What.find("syntax error");
    *Error = "not valid JSON at " + LineAndColumn(Text, E.byte) + ": " +
             (Cut == std::string::npos ? What : What.substr(Cut));
    return false;
  } catch (const Json::exception& E) {
    // Anything else the reader refuses, e.g. a number too large for a
    // double (1E400).
    std::string What = E.what();
    size_t Cut = What.find("number overflow");
    *Error = "not valid JSON: " + (Cut == std::string::npos ? What : What.substr(Cut));
    return false;
  }
  // Duplicate keys would silently keep one value: refuse them. The text is
  // valid JSON by now.
  if (std::optional<std::string> Key = DuplicateKey(Text)) {
    *Error = "the key \"" + *Key + "\" is given twice in one object";
    return false;
  }
  Scenario S;
  // *Out is replaced as a whole on success, so the folder the caller set is carried over into the
  // new Scenario.
  S.Folder = Out->Folder;
  bool Read = Reading("machine description", Error, [&] {
    CheckKeys(Root, "",
              {"firmware", "rtc", "variables", "smbios", "volumes", "drivers", "shell", "keys",
               "devices", "pool", "limits"});
    if (const Json* X = Find(Root, "firmware")) ReadFirmware(*X, "firmware", &S.Firmware);
    if (const Json* X = Find(Root, "rtc")) ReadRtc(*X, "rtc", &S.Rtc);
    if (const Json* X = Find(Root, "variables")) ReadVariables(*X, "variables", &S.Variables);
    if (const Json* X = Find(Root, "smbios")) ReadSmbios(*X, "smbios", &S.Smbios);
    if (const Json* X = Find(Root, "volumes")) {
      ReadVolumes(*X, "volumes", &S.Volumes);
      S.VolumesGiven = true;
    }
    if (const Json* X = Find(Root, "drivers")) ReadDrivers(*X, "drivers", &S.Drivers);
    if (const Json* X = Find(Root, "shell")) ReadShell(*X, "shell", &S.Shell);
    if (const Json* X = Find(Root, "keys")) ReadKeys(*X, "keys", &S.Keys);
    if (const Json* X = Find(Root, "devices")) ReadDevices(*X, "devices", &S.Devices);
    if (const Json* X = Find(Root, "pool")) ReadPool(*X, "pool", &S.PoolFaults);
    if (const Json* X = Find(Root, "limits")) ReadLimits(*X, "limits", &S.Limits);
    // Checked only when "volumes" was given. Otherwise the volumes come from sub-folders, and
    // LoadScenario has not listed them yet.
    if (!S.Shell.CurrentVolume.empty() && Find(Root, "volumes") != nullptr) {
      std::string Wanted = S.Shell.CurrentVolume;
      // Labels are compared with their case here, unlike the duplicate check in ReadVolumes.
      bool Known = std::any_of(S.Volumes.begin(), S.Volumes.end(),
                               [&](const VolumeSpec& V) { return V.Label == Wanted; });
      // The shell's own names (FS0:) are checked when the run maps them.
      bool MapName =
          Wanted.size() > 2 && (Wanted.rfind("FS", 0) == 0 || Wanted.rfind("fs", 0) == 0);
      if (!Known && !MapName)
        Fail("shell.current_volume", "no volume is labelled \"" + Wanted + "\"");
    }
  });
  if (!Read) return false;
  *Out = std::move(S);
  return true;
}

bool LoadScenario(const std::filesystem::path& Folder, Scenario* Out, std::string* Error) {
  namespace fs = std::filesystem;
  std::error_code Ec;
  if (!fs::exists(Folder, Ec)) {
    *Error = Folder.string() + ": the scenario folder does not exist";
    return false;
  }
  if (!fs::is_directory(Folder, Ec)) {
    *Error = Folder.string() + ": not a folder (a scenario is a folder holding startup.nsh)";
    return false;
  }
  // Without machine.json the text "{}" is parsed, so every section keeps its defaults. A
  // machine.json that exists but cannot be read is an error.
  std::string Text = "{}";
  fs::path File = Folder / "machine.json";
  std::string Why;
  if (KindOf(File) != EntryKind::Missing && !ReadInputFile(File, &Text, &Why)) {
    *Error = File.string() + ": " + Why;
    return false;
  }
  Scenario S;
  // The folder is set before parsing so that ParseScenario carries it into the Scenario it builds.
  S.Folder = Folder;
  if (!ParseScenario(Text, &S, &Why)) {
    *Error = File.string() + ": " + Why;
    return false;
  }
  fs::path Script = Folder / "startup.nsh";
  // A missing script gets MissingScript's message, which may point at a near-miss name.
  if (KindOf(Script) == EntryKind::Missing) {
    *Error = MissingScript(Folder);
    return false;
  }
  std::string Bytes;
  if (!ReadInputFile(Script, &Bytes, &Why)) {
    *Error = Script.string() + ": " + Why;
    return false;
  }
  // The script is kept as raw bytes, with no decoding.
  S.Script = std::move(Bytes);
  if (!S.VolumesGiven) {
    // Without a "volumes" key every sub-folder but expect/ is a volume (links
    // to folders are not sub-folders).
    std::vector<std::string> Names;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder, Ec)) {
      std::string Name = Entry.path().filename().string();
      // KindOf decides what counts as a folder, so files and links to folders are skipped, along
      // with "expect" and names that start with a dot.
      if (KindOf(Entry.path()) != EntryKind::Folder || Name == "expect" || Name[0] == '.') continue;
      if (!ValidLabel(Name)) {
        *Error = Folder.string() + ": the sub-folder \"" + Name +
                 "\" would be a volume, and a label is 1 - 32 letters, digits, '_' or '-' "
                 "(rename it, or list the volumes in machine.json)";
        return false;
      }
      Names.push_back(Name);
    }
    // Sorting gives the discovered volumes a fixed order, whatever order the listing returns.
    std::sort(Names.begin(), Names.end());
    for (size_t I = 1; I < Names.size(); ++I) {
      if (SameNoCase(Names[I - 1], Names[I])) {
        *Error = Folder.string() + ": the sub-folders \"" + Names[I - 1] + "\" and \"" + Names[I] +
                 "\" would be volumes with the same label (labels ignore case)";
        return false;
      }
    }
    for (const std::string& Name : Names) {
      VolumeSpec V;
      V.Label = Name;
      V.Folder = Name;
      S.Volumes.push_back(V);
    }
  }
  // Each volume's folder, listed or discovered, must be a folder found inside the scenario folder
  // by FindInside. The RAM disk has none and is skipped.
  for (const VolumeSpec& V : S.Volumes) {
    fs::path Found;
    if (!V.Ram && !FindInside(Folder, V.Folder, EntryKind::Folder, &Found, &Why)) {
      *Error = File.string() + ": volumes." + V.Label + ": the folder " + Why;
      return false;
    }
  }
  *Out = std::move(S);
  return true;
}

// ---------------------------------------------------------------------------
// Helpers

bool ParseGuid(const std::string& Text, EFI_GUID* Guid) {
  // Takes the 8-4-4-4-12 form only: 36 characters with dashes at offsets 8, 13, 18 and 23 and hex
  // digits everywhere else. That leaves 32 digits, which ParseHex turns into the 16 bytes.
  if (Text.size() != 36) return false;
  std::vector<UINT8> B;
  std::string Digits;
  for (size_t I = 0; I < Text.size(); ++I) {
    bool Dash = I == 8 || I == 13 || I == 18 || I == 23;
    if (Dash != (Text[I] == '-')) return false;
    if (!Dash) {
      if (!std::isxdigit(static_cast<unsigned char>(Text[I]))) return false;
      Digits.push_back(Text[I]);
    }
  }
  if (!ParseHex(Digits, &B) || B.size() != 16) return false;
  // The first three fields are read big-endian as written, and Data4 takes the last eight bytes in
  // order. "00112233-4455-6677-8899-AABBCCDDEEFF" gives Data1 0x00112233, Data2 0x4455, Data3
  // 0x6677 and Data4 88 99 AA BB CC DD EE FF.
  Guid->Data1 = UINT32(B[0]) << 24 | UINT32(B[1]) << 16 | UINT32(B[2]) << 8 | B[3];
  Guid->Data2 = UINT16(B[4] << 8 | B[5]);
  Guid->Data3 = UINT16(B[6] << 8 | B[7]);
  for (int I = 0; I < 8; ++I) Guid->Data4[I] = B[8 + I];
  return true;
}

std::string FormatGuid(const EFI_GUID& G) {
  char Text[40];
  // The inverse of ParseGuid, in upper case. The 36 characters and the terminator fit in 40.
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1,
                G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

bool ParseHex(const std::string& Text, std::vector<UINT8>* Bytes) {
  std::vector<UINT8> Out;
  int High = -1;
  for (char C : Text) {
    // Spaces, tabs and newlines may only fall between bytes. "0a 1B" gives 0A 1B, while "0 a"
    // fails.
    if (C == ' ' || C == '\n' || C == '\t') {
      if (High >= 0) return false;  // a space splits a byte
      continue;
    }
    int V = std::isdigit(static_cast<unsigned char>(C)) ? C - '0'
            : std::isxdigit(static_cast<unsigned char>(C))
                ? std::tolower(static_cast<unsigned char>(C)) - 'a' + 10
                : -1;
    if (V < 0) return false;
    if (High < 0) {
      High = V;
    } else {
      Out.push_back(UINT8(High << 4 | V));
      High = -1;
    }
  }
  // An odd number of digits fails. On any failure *Bytes is left unchanged, and an empty text
  // gives an empty vector.
  if (High >= 0) return false;
  *Bytes = std::move(Out);
  return true;
}

std::string FormatHex(const std::vector<UINT8>& Bytes) {
  // Lower case with one space between bytes; ParseHex reads this form back.
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  for (size_t I = 0; I < Bytes.size(); ++I) {
    if (I != 0) Out.push_back(' ');
    Out.push_back(kDigits[Bytes[I] >> 4]);
    Out.push_back(kDigits[Bytes[I] & 15]);
  }
  return Out;
}

bool Utf8ToUtf16(const std::string& Text, std::u16string* Out) {
  std::u16string R;
  for (size_t I = 0; I < Text.size();) {
    UINT8 C = UINT8(Text[I]);
    UINT32 Code;
    size_t More;
    // The lead byte sets how many continuation bytes follow (0 to 3) and gives the top bits of the
    // code point. A stray continuation byte or a byte of 0xF8 or above fails.
    if (C < 0x80)
      Code = C, More = 0;
    else if ((C & 0xE0) == 0xC0)
      Code = C & 0x1F, More = 1;
    else if ((C & 0xF0) == 0xE0)
      Code = C & 0x0F, More = 2;
    else if ((C & 0xF8) == 0xF0)
      Code = C & 0x07, More = 3;
    else
      return false;
    // The last continuation byte, at I + More, must lie inside the text.
    if (I + More >= Text.size()) return false;
    for (size_t K = 1; K <= More; ++K) {
      UINT8 N = UINT8(Text[I + K]);
      if ((N & 0xC0) != 0x80) return false;
      Code = Code << 6 | (N & 0x3F);
    }
    static constexpr UINT32 kMin[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms are refused (C0 80 decodes to 0, below the 0x80 minimum for two bytes), and
    // so are surrogate code points and anything above 0x10FFFF.
    if (Code < kMin[More] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return false;
    // Code points above the BMP become a surrogate pair: U+1F600 gives 0xF600 after the
    // subtraction, then D83D and DE00.
    if (Code >= 0x10000) {
      Code -= 0x10000;
      R.push_back(char16_t(0xD800 + (Code >> 10)));
      R.push_back(char16_t(0xDC00 + (Code & 0x3FF)));
    } else {
      R.push_back(char16_t(Code));
    }
    I += More + 1;
  }
  *Out = std::move(R);
  return true;
}

std::string Utf16ToUtf8(const std::u16string& Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    UINT32 Code = Text[I];
    // Only a high surrogate followed by a low one is joined. Any other surrogate becomes U+FFFD,
    // so this conversion never fails.
    if (Code >= 0xD800 && Code <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
        Text[I + 1] <= 0xDFFF) {
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    } else if (Code >= 0xD800 && Code <= 0xDFFF) {
      Code = 0xFFFD;
    }
    if (Code < 0x80) {
      Out.push_back(char(Code));
    } else if (Code < 0x800) {
      Out.push_back(char(0xC0 | Code >> 6));
      Out.push_back(char(0x80 | (Code & 0x3F)));
    } else if (Code < 0x10000) {
      Out.push_back(char(0xE0 | Code >> 12));
      Out.push_back(char(0x80 | ((Code >> 6) & 0x3F)));
      Out.push_back(char(0x80 | (Code & 0x3F)));
    } else {
      Out.push_back(char(0xF0 | Code >> 18));
      Out.push_back(char(0x80 | ((Code >> 12) & 0x3F)));
      Out.push_back(char(0x80 | ((Code >> 6) & 0x3F)));
      Out.push_back(char(0x80 | (Code & 0x3F)));
    }
  }
  return Out;
}

}  // namespace tesselsim
