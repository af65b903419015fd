// Strict readers for the JSON values of machine.json and of the device kinds
// under its "devices" key. A reader stops at the first problem by throwing a
// ReadFailure that names where the value stands ("volumes.U.appear",
// "partitions[0].index") and what is wrong with it; Reading turns that into
// the text a setup function returns in *Error.
//
//   bool ReadThing(const Json& Value, Thing* Out, std::string* Error) {
//     return json::Reading("value", Error, [&] {
//       json::CheckKeys(Value, "", {"size", "name"});
//       if (const Json* X = json::Find(Value, "size"))
//         Out->Size = UINT32(json::Number(*X, "size", 0xFFFFFFFF));
//     });
//   }
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/tesselsim/scenario.h"

namespace tesselsim::json {

// Where a value stands ("" for the whole value) and what is wrong with it.
struct ReadFailure {
  std::string Path;
  std::string Message;
};

[[noreturn]] void Fail(const std::string& Path, const std::string& Message);
// "expected <What>, found <kind> <value>".
[[noreturn]] void Expected(const std::string& Path, const char* What, const Json& Value);

// While one is alive, the outermost Reading on this thread names a failing
// value by its whole key path in machine.json: Base joined with the
// reader's own path ("devices.scsi" and "disks[0].vendor" give
// "devices.scsi.disks[0].vendor"; the whole value is Base itself). The
// device kinds' readers are written against their own value; the runner
// sets the base around them.
class KeyPathBase {
 public:
  explicit KeyPathBase(std::string Base);
  ~KeyPathBase();
  KeyPathBase(const KeyPathBase&) = delete;
  KeyPathBase& operator=(const KeyPathBase&) = delete;
  // Whether a Reading under it failed: its *Error names the key path.
  bool Failed() const { return Failed_; }

 private:
  friend class ReadingScope;
  std::string Base_;
  bool Failed_ = false;
  KeyPathBase* Outer_;
};

// One Reading's place among those running: the outermost one under a
// KeyPathBase joins the base to the path it reports.
class ReadingScope {
 public:
  ReadingScope();
  ~ReadingScope();
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;
  // "<path>" for a failure at Path (Root when the path is empty).
  std::string Where(const char* Root, const std::string& Path);
};

// Runs Body; on a ReadFailure sets *Error to "<path>: <message>" (Root names
// the whole value when the path is empty; under a KeyPathBase the path is
// the whole key path) and answers false.
template <typename Fn>
bool Reading(const char* Root, std::string* Error, Fn&& Body) {
  ReadingScope Scope;
  try {
    Body();
    return true;
  } catch (const ReadFailure& F) {
    *Error = Scope.Where(Root, F.Path) + ": " + F.Message;
    return false;
  }
}

// Paths: "a.b" for a member, "a[3]" for an item.
std::string Member(const std::string& Path, const std::string& Key);
std::string Item(const std::string& Path, size_t Index);
// A short rendering of a value for messages.
std::string Show(const Json& Value);

// Fails unless Object is an object whose keys are all in Known; an unknown
// key is reported with the nearest known one when it looks like a typo.
void CheckKeys(const Json& Object, const std::string& Path,
               std::initializer_list<std::string_view> Known);
// The name of Names nearest to Word (ASCII case ignored) when Word looks like
// a typo of it (at most 2 edits away), else empty.
std::string_view Nearest(std::string_view Word, const std::vector<std::string_view>& Names);

// The member Key of Object, or nullptr.
const Json* Find(const Json& Object, const char* Key);

std::string String(const Json& Value, const std::string& Path);
// A string of printable ASCII (0x20 to 0x7E) of at most Max characters:
// names, tags and ids a device answers byte for byte.
std::string Printable(const Json& Value, const std::string& Path, size_t Max = std::string::npos);
// The same widened to UTF-16, for texts the firmware reads as CHAR16.
std::u16string Printable16(const Json& Value, const std::string& Path,
                           size_t Max = std::string::npos);
bool Bool(const Json& Value, const std::string& Path);
// A whole number in [0, Max]: a JSON number or a "0x..." / decimal string.
UINT64 Number(const Json& Value, const std::string& Path, UINT64 Max);
// Pairs of hex digits, spaces allowed between bytes.
std::vector<UINT8> Hex(const Json& Value, const std::string& Path);
// XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, or "global" for the global
// variable GUID.
EFI_GUID Guid(const Json& Value, const std::string& Path);

// A status: a name in lower case with '_' ("device_error", "volume_full",
// "access_denied", ...; docs/scenarios.md lists them) or a number
// ("0x8000000000000007").
EFI_STATUS EfiStatus(const Json& Value, const std::string& Path);

// One of a fixed set of words, each standing for a value.
template <typename T>
T Choice(const Json& Value, const std::string& Path,
         std::initializer_list<std::pair<std::string_view, T>> Choices) {
  std::string Word = String(Value, Path);
  std::string List;
  for (const auto& [Name, Result] : Choices) {
    if (Word == Name) return Result;
    List += (List.empty() ? "" : ", ") + std::string(Name);
  }
  Fail(Path, "\"" + Word + "\" is not one of " + List);
}

// A list of such words ("missing": ["Log", "SetTarget"]).
template <typename T>
std::vector<T> ChoiceList(const Json& Value, const std::string& Path,
                          std::initializer_list<std::pair<std::string_view, T>> Choices) {
  if (!Value.is_array()) Expected(Path, "a list of names", Value);
  std::vector<T> Out;
  for (size_t I = 0; I < Value.size(); ++I) Out.push_back(Choice(Value[I], Item(Path, I), Choices));
  return Out;
}

}  // namespace tesselsim::json
