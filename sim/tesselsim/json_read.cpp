/*
 * Implements the strict JSON readers declared in the header. Each reader checks one value's kind
 * and range, and on any problem throws a ReadFailure through Fail. The failure carries a path
 * built by Member and Item, and a message that quotes the value through Show. Reading catches the
 * failure. ReadingScope counts the Readings nested on this thread, and KeyPathBase keeps a
 * per-thread stack of bases, so only the outermost Reading under a base reports the whole key path
 * and marks that base as failed. Typo hints come from a case-insensitive edit distance and accept
 * a candidate only when it is fewer than 3 edits away.
 */
#include "sim/tesselsim/json_read.h"

#include <algorithm>
#include <cctype>

namespace tesselsim::json {

namespace {

// Names the JSON kind for "expected ..., found ..." messages. Every numeric kind, and any kind not
// listed, falls to the default "a number".
const char* KindName(const Json& Value) {
  switch (Value.type()) {
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "true or false";
    case Json::value_t::null:
      return "null";
    default:
      return "a number";
  }
}

// The edit distance of two keys, ignoring ASCII case.
size_t Distance(std::string_view A, std::string_view B) {
  std::vector<size_t> Row(B.size() + 1);
  for (size_t J = 0; J <= B.size(); ++J) Row[J] = J;
  for (size_t I = 1; I <= A.size(); ++I) {
    size_t Diagonal = Row[0];
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); ++J) {
      size_t Up = Row[J];
      // Takes the smallest of deletion (the cell above + 1), insertion (the cell to the left + 1)
      // and substitution, which is free when the letters match ignoring case. Example: "Size" vs
      // "size" gives 0, and "nmae" vs "name" gives 2.
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1,
                         Diagonal + (std::tolower(static_cast<unsigned char>(A[I - 1])) ==
                                             std::tolower(static_cast<unsigned char>(B[J - 1]))
                                         ? 0
                                         : 1)});
      // The old Row[J] becomes the diagonal for the next column.
      Diagonal = Up;
    }
  }
  // The last cell is the distance of all of A to all of B, computed in one row of memory.
  return Row[B.size()];
}

// Appends Value as compact JSON to *Out until *Out holds Limit bytes: a value
// of any size or depth costs about Limit bytes of work (a string is cut
// before it is escaped; a cut UTF-8 sequence shows as U+FFFD).
void Excerpt(const Json& Value, size_t Limit, std::string* Out) {
  // Stops as soon as the budget is met, so nesting past the budget costs no work. Closing brackets
  // are still appended, so Out can pass Limit by a few bytes, which Show trims.
  if (Out->size() >= Limit) return;
  if (Value.is_object() || Value.is_array()) {
    bool Object = Value.is_object();
    Out->push_back(Object ? '{' : '[');
    bool First = true;
    // Testing Out's size in the loop ends a long object or array early, so the rest is never
    // rendered.
    for (auto It = Value.begin(); It != Value.end() && Out->size() < Limit; ++It) {
      if (!First) Out->push_back(',');
      First = false;
      if (Object) {
        // Keys are wrapped in a Json so they are quoted and escaped the same way as string values.
        // Cutting a key to Limit first bounds the work for a huge key.
        Excerpt(Json(It.key().substr(0, Limit)), Limit, Out);
        Out->push_back(':');
      }
      Excerpt(*It, Limit, Out);
    }
    Out->push_back(Object ? '}' : ']');
  } else if (Value.is_string()) {
    *Out += Json(Value.get_ref<const std::string&>().substr(0, Limit))
                .dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    *Out += Value.dump();
  }
}

// The innermost live KeyPathBase on this thread. Each base links to the one it hides through
// Outer_, so together they form a stack.
thread_local KeyPathBase* gBase = nullptr;
// The number of Readings running on this thread. Where joins the base only when this is 1.
thread_local int gReadingDepth = 0;

}  // namespace

// Pushes this base: it remembers the current base and then becomes current itself. Scoped locals
// destroy bases in the reverse of their creation order, which keeps the stack intact.
KeyPathBase::KeyPathBase(std::string Base) : Base_(std::move(Base)), Outer_(gBase) {
  gBase = this;
}

// Pops back to the base that was current when this one was made.
KeyPathBase::~KeyPathBase() {
  gBase = Outer_;
}

// The destructor undoes this count on unwinding too, including for exceptions that Reading does
// not catch.
ReadingScope::ReadingScope() {
  ++gReadingDepth;
}

ReadingScope::~ReadingScope() {
  --gReadingDepth;
}

std::string ReadingScope::Where(const char* Root, const std::string& Path) {
  // A reader that reads part of its value through another Reading words the
  // inner failure itself: only the outermost one is joined to the base.
  if (gBase == nullptr || gReadingDepth != 1) return Path.empty() ? std::string(Root) : Path;
  // Marks the base so its owner can see, through Failed(), that *Error already names the whole key
  // path.
  gBase->Failed_ = true;
  if (Path.empty()) return gBase->Base_;
  // An item joins the base without a dot: base "devices.scsi" with path "[2]" gives
  // "devices.scsi[2]".
  return gBase->Base_ + (Path[0] == '[' ? "" : ".") + Path;
}

// Keeps the first name with a strictly smaller distance, so ties keep the earlier name. The bar
// starts at 3, so only names within 2 edits qualify. The result is empty when nothing qualifies or
// when Names is empty.
std::string_view Nearest(std::string_view Word, const std::vector<std::string_view>& Names) {
  std::string_view Best;
  size_t BestDistance = 3;
  for (std::string_view Name : Names) {
    size_t D = Distance(Word, Name);
    if (D < BestDistance) BestDistance = D, Best = Name;
  }
  return Best;
}

void Fail(const std::string& Path, const std::string& Message) {
  throw ReadFailure{Path, Message};
}

// Example: a "size" value of "ten" with What "a number" gives the message expected a number, found
// a string "ten".
void Expected(const std::string& Path, const char* What, const Json& Value) {
  Fail(Path, std::string("expected ") + What + ", found " + KindName(Value) + " " + Show(Value));
}

// An empty path stands for the whole value, so its members get no leading dot: Member("", "size")
// is "size", while Member("a", "b") is "a.b".
std::string Member(const std::string& Path, const std::string& Key) {
  return Path.empty() ? Key : Path + "." + Key;
}

// Item("", 3) is "[3]", which Where joins to a base without a dot.
std::string Item(const std::string& Path, size_t Index) {
  return Path + "[" + std::to_string(Index) + "]";
}

// Renders one byte past 40 so it can tell a value that fits from one that does not. A longer text
// is cut to 37 bytes plus "...", exactly 40.
std::string Show(const Json& Value) {
  constexpr size_t kShown = 40;
  std::string Text;
  Excerpt(Value, kShown + 1, &Text);
  if (Text.size() > kShown) Text = Text.substr(0, kShown - 3) + "...";
  return Text;
}

void CheckKeys(const Json& Object, const std::string& Path,
               std::initializer_list<std::string_view> Known) {
  // Fails on the first unknown key met. The message lists every known key in the order given, and
  // adds the nearest one within 2 edits as a hint.
  if (!Object.is_object()) Expected(Path, "an object", Object);
  for (auto It = Object.begin(); It != Object.end(); ++It) {
    const std::string& Key = It.key();
    if (std::find(Known.begin(), Known.end(), Key) != Known.end()) continue;
    std::string Message = "unknown key \"" + Key + "\"";
    std::string_view Best;
    size_t BestDistance = 3;
    std::string List;
    for (std::string_view Name : Known) {
      size_t D = Distance(Key, Name);
      if (D < BestDistance) BestDistance = D, Best = Name;
      List += (List.empty() ? "" : ", ") + std::string(Name);
    }
    if (!Best.empty()) Message += " (did you mean \"" + std::string(Best) + "\"?)";
    Message += "; known keys: " + List;
    Fail(Path, Message);
  }
}

const Json* Find(const Json& Object, const char* Key) {
  auto It = Object.find(Key);
  return It == Object.end() ? nullptr : &*It;
}

std::string String(const Json& Value, const std::string& Path) {
  if (!Value.is_string()) Expected(Path, "a string", Value);
  return Value.get<std::string>();
}

std::string Printable(const Json& Value, const std::string& Path, size_t Max) {
  std::string Text = String(Value, Path);
  // Checked before the length: a UTF-8 character would count as several.
  for (unsigned char C : Text) {
    // Refuses any byte outside space to tilde, which includes every byte of a multi-byte UTF-8
    // character.
    if (C < 0x20 || C > 0x7E) Fail(Path, "printable ASCII only");
  }
  // Max counts bytes, which equal characters once only ASCII is left.
  if (Text.size() > Max) Fail(Path, "at most " + std::to_string(Max) + " characters");
  return Text;
}

std::u16string Printable16(const Json& Value, const std::string& Path, size_t Max) {
  std::string Text = Printable(Value, Path, Max);
  // Each byte widens to the UTF-16 code unit of the same value, which is the right character
  // because Printable let through only 0x20 to 0x7E.
  return std::u16string(Text.begin(), Text.end());
}

bool Bool(const Json& Value, const std::string& Path) {
  if (!Value.is_boolean()) Expected(Path, "true or false", Value);
  return Value.get<bool>();
}

// An unsigned JSON number is taken directly. A string is parsed as decimal or, after "0x" or "0X",
// as hex. A float or any other kind goes to Expected.
UINT64 Number(const Json& Value, const std::string& Path, UINT64 Max) {
  UINT64 N = 0;
  if (Value.is_number_unsigned()) {
    N = Value.get<UINT64>();
  } else if (Value.is_number_integer()) {
    // is_number_integer also holds for unsigned numbers, so this branch only sees the integers the
    // first test did not take.
    Fail(Path, "expected a number from 0, found " + Show(Value));
  } else if (Value.is_string()) {
    std::string Text = Value.get<std::string>();
    int Base = 10;
    size_t Start = 0;
    // The prefix needs a digit after it: "0x" alone stays decimal and then fails on the 'x'.
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X'))
      Base = 16, Start = 2;
    // Only an empty string gets here, because the hex prefix is taken only when at least one
    // character follows it.
    if (Start == Text.size()) Fail(Path, "expected a number, found " + Show(Value));
    for (size_t I = Start; I < Text.size(); ++I) {
      char C = char(std::tolower(static_cast<unsigned char>(Text[I])));
      int Digit =
          C >= '0' && C <= '9' ? C - '0' : (Base == 16 && C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1);
      if (Digit < 0) Fail(Path, "expected a number, found " + Show(Value));
      // Refuses before multiplying whenever N * Base + Digit would pass 2^64 - 1. Example:
      // "18446744073709551616" fails on its last digit.
      if (N > (UINT64(-1) - UINT64(Digit)) / UINT64(Base))
        Fail(Path, "number too large: " + Show(Value));
      N = N * UINT64(Base) + UINT64(Digit);
    }
  } else {
    Expected(Path, "a number", Value);
  }
  // Max is checked last for every accepted kind, so strings and numbers share the same range
  // message.
  if (N > Max) Fail(Path, Show(Value) + " is out of range (at most " + std::to_string(Max) + ")");
  return N;
}

std::vector<UINT8> Hex(const Json& Value, const std::string& Path) {
  std::vector<UINT8> Bytes;
  if (!ParseHex(String(Value, Path), &Bytes)) {
    Fail(Path, "bad hex " + Show(Value) + " (pairs of hex digits, spaces allowed between bytes)");
  }
  return Bytes;
}

EFI_GUID Guid(const Json& Value, const std::string& Path) {
  std::string Text = String(Value, Path);
  // "global" is matched before parsing, so it never reaches ParseGuid.
  if (Text == "global") return gEfiGlobalVariableGuid;
  EFI_GUID Out;
  if (!ParseGuid(Text, &Out)) {
    Fail(Path,
         "\"" + Text + "\" is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX or \"global\")");
  }
  return Out;
}

EFI_STATUS EfiStatus(const Json& Value, const std::string& Path) {
  static const std::pair<std::string_view, EFI_STATUS> kNames[] = {
      {"success", EFI_SUCCESS},
      {"load_error", EFI_LOAD_ERROR},
      {"invalid_parameter", EFI_INVALID_PARAMETER},
      {"unsupported", EFI_UNSUPPORTED},
      {"bad_buffer_size", EFI_BAD_BUFFER_SIZE},
      {"buffer_too_small", EFI_BUFFER_TOO_SMALL},
      {"not_ready", EFI_NOT_READY},
      {"device_error", EFI_DEVICE_ERROR},
      {"write_protected", EFI_WRITE_PROTECTED},
      {"out_of_resources", EFI_OUT_OF_RESOURCES},
      {"volume_corrupted", EFI_VOLUME_CORRUPTED},
      {"volume_full", EFI_VOLUME_FULL},
      {"no_media", EFI_NO_MEDIA},
      {"media_changed", EFI_MEDIA_CHANGED},
      {"not_found", EFI_NOT_FOUND},
      {"access_denied", EFI_ACCESS_DENIED},
      {"timeout", EFI_TIMEOUT},
      {"aborted", EFI_ABORTED},
      {"security_violation", EFI_SECURITY_VIOLATION},
      {"warn_delete_failure", EFI_WARN_DELETE_FAILURE},
      {"warn_write_failure", EFI_WARN_WRITE_FAILURE},
  };
  if (Value.is_string()) {
    const std::string& Word = Value.get_ref<const std::string&>();
    // Only a string that starts with a non-digit is taken as a name. "7" and "0x..." strings go to
    // Number, and so does an empty string, which Number refuses.
    if (!Word.empty() && !std::isdigit(static_cast<unsigned char>(Word[0]))) {
      std::vector<std::string_view> Names;
      for (const auto& [Name, S] : kNames) {
        if (Word == Name) return S;
        Names.push_back(Name);
      }
      std::string Hint;
      // The hint searches every name in the table. Names is complete here because no name matched,
      // so the loop never returned early.
      std::string_view Near = Nearest(Word, Names);
      if (!Near.empty()) Hint = " (did you mean \"" + std::string(Near) + "\"?)";
      Fail(Path, "\"" + Word + "\" is not a status name" + Hint +
                     "; use a name such as device_error or a number");
    }
  }
  // Non-strings and digit-led strings are read as whole numbers, limited only by the 64-bit range.
  return Number(Value, Path, UINT64(-1));
}

}  // namespace tesselsim::json
