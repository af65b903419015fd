// Fuzzer of the simulated shell's text handling (sim/shell*): the script
// runner over a machine with a RAM disk, the command-line splitter, and
// the wildcard matcher ("*", "?" and "[...]" sets) against a plain
// reference.
//
// Input: the script (UTF-8; its first line is also the wildcard pattern
// and its second the name matched). The matcher is linear in the name for
// each pattern position; pattern and name are cut to kPatternChars and
// kNameChars only so the reference, quadratic, stays cheap. One machine runs every input; after
// each, what a script may have changed is put back (the shell reset, its
// variables deleted, the RAM disk emptied), so no input depends on the one
// before. The pool must end clean.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "sim/console.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "sim/shell.h"
#include "sim/shell_impl.h"
#include "sim/volumes.h"

namespace {

constexpr size_t kPatternChars = 256;
constexpr size_t kNameChars = 256;

[[noreturn]] void Fail(const char* What, const std::string& Detail = {}) {
  std::fprintf(stderr, "shell fuzz: %s %s\n", What, Detail.c_str());
  std::abort();
}

// One element of a pattern: '*', '?', a "[...]" set of characters and
// ranges, or a character.
struct Element {
  enum Kind { Star, Any, Set, Char } What;
  std::u16string Text;  // Set: the text between the brackets; Char: the character
};

// "[...]" runs to the first ']' after the '['; a '[' without one, or "[]",
// is a set that holds nothing.
std::vector<Element> Elements(const std::u16string& Pattern) {
  std::vector<Element> Out;
  for (size_t I = 0; I < Pattern.size(); ++I) {
    const char16_t P = Pattern[I];
    if (P == u'*') {
      Out.push_back({Element::Star, {}});
    } else if (P == u'?') {
      Out.push_back({Element::Any, {}});
    } else if (P == u'[') {
      const size_t Close = Pattern.find(u']', I + 1);
      if (Close == std::u16string::npos) {
        Out.push_back({Element::Set, {}});
        break;  // nothing after it can match either
      }
      Out.push_back({Element::Set, Pattern.substr(I + 1, Close - I - 1)});
      I = Close;
    } else {
      Out.push_back({Element::Char, std::u16string(1, P)});
    }
  }
  return Out;
}

// Whether a set's text ("ab", "b-c", "-a", "a-") holds C: each character
// alone, or "x-y" for the characters from x to y; a '-' first or last is
// itself. Letters a-z and A-Z alike.
bool SetHolds(const std::u16string& Set, char16_t C) {
  const char16_t Wanted = sim::UpperChar(C);
  size_t I = 0;
  while (I < Set.size()) {
    const char16_t Low = sim::UpperChar(Set[I]);
    if (I + 2 < Set.size() && Set[I + 1] == u'-') {
      if (Wanted >= Low && Wanted <= sim::UpperChar(Set[I + 2])) return true;
      I += 3;
    } else {
      if (Wanted == Low) return true;
      I += 1;
    }
  }
  return false;
}

// '*' any run, '?' any one character, "[...]" one character of the set,
// letters a-z and A-Z alike ("*.*" wants a dot, as in the UEFI Shell 2.2).
bool Reference(const std::u16string& Pattern, const std::u16string& Name) {
  // Matched[j]: the pattern so far matches the first j characters of Name.
  // Two rows serve every pattern element.
  std::vector<char> Matched(Name.size() + 1, 0);
  std::vector<char> Next(Name.size() + 1, 0);
  Matched[0] = 1;
  for (const Element& E : Elements(Pattern)) {
    std::fill(Next.begin(), Next.end(), 0);
    if (E.What == Element::Star) {
      char Any = 0;
      for (size_t J = 0; J <= Name.size(); ++J) {
        Any = Any || Matched[J];
        Next[J] = Any;
      }
    } else {
      for (size_t J = 0; J < Name.size(); ++J) {
        if (!Matched[J]) continue;
        const char16_t C = Name[J];
        const bool Takes =
            E.What == Element::Any || (E.What == Element::Set && SetHolds(E.Text, C)) ||
            (E.What == Element::Char && sim::UpperChar(E.Text[0]) == sim::UpperChar(C));
        if (Takes) Next[J + 1] = 1;
      }
    }
    Matched.swap(Next);
  }
  return Matched[Name.size()] != 0;
}

void CheckWildcards(const std::u16string& Text) {
  size_t First = Text.find(u'\n');
  std::u16string Pattern = Text.substr(0, First);
  std::u16string Name;
  if (First != std::u16string::npos) {
    Name = Text.substr(First + 1);
    Name = Name.substr(0, Name.find(u'\n'));
  }
  Pattern.resize(std::min(Pattern.size(), kPatternChars));
  Name.resize(std::min(Name.size(), kNameChars));
  if (sim::WildcardMatch(Pattern, Name) != Reference(Pattern, Name)) Fail("wildcard differs");
  if (sim::HasWildcard(Pattern) != (Pattern.find_first_of(u"*?[") != std::u16string::npos)) {
    Fail("HasWildcard");
  }
}

struct Harness {
  sim::Machine Machine;
  sim::Volume* Ram = nullptr;
  UINTN Baseline = 0;

  Harness() {
    Machine.Boot();
    fuzzsim::PrepareForFuzzing(Machine);
    fuzzsim::StopLogs(Machine);
    std::string Error;
    Ram = Machine.Volumes().AddVolume(sim::VolumeSpec::MemoryDiskSpec("ramfs"), &Error);
    if (Ram == nullptr) Fail("no RAM disk", Error);
    // No key is ever typed: a prompt gives up after a millisecond of virtual
    // time, so the clock of one machine stays far from its end however many
    // inputs ask.
    Machine.Shell().SetKeyWaitLimit(1'000'000);
    Baseline = Machine.Pool().LiveCount();
  }

  // Puts back what a script may have changed. The closed file handles the
  // volumes keep (so a call through one is noticed while the input runs) go
  // with the input too: it ends holding the host blocks it began with, and
  // libFuzzer has no reason to scan the heap for leaks after it.
  void Restore() {
    sim::Shell& Shell = Machine.Shell();
    Shell.SimulateReset();
    for (const sim::Shell::Variable& V : Shell.Variables()) Shell.DeleteVariable(V.Name);
    Shell.ClearResetRequest();
    Shell.ClearCommandLog();
    if (!Ram->Wipe()) Fail("a file of the RAM disk left open");
    Machine.Volumes().ForgetClosedHandles();
    fuzzsim::ForgetLogs(Machine);
  }
};

Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

// The words live only as long as the input: words kept for the next input
// would grow now and then, and an input that ends holding more host blocks
// than it began with makes libFuzzer run it again for a leak search.
void CheckWords(const std::u16string& Line) {
  std::vector<sim::Word> Words;
  sim::SplitWords(Line, &Words);
  size_t Characters = 0;
  for (const sim::Word& W : Words) Characters += W.Text.size();
  if (Characters > Line.size()) Fail("words longer than their line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Script(reinterpret_cast<const char*>(Data), Size);
  const std::u16string Text = sim::Utf16Of(Script);
  CheckWildcards(Text);
  CheckWords(Text);

  Harness& H = Get();
  H.Machine.Shell().RunScript(Text);  // the same as RunScript(Script)
  fuzzsim::CheckPool(H.Machine, H.Baseline, "shell fuzz");
  // Put back within the input what it changed, so its host allocations and
  // frees balance and libFuzzer's leak check has nothing to chase.
  H.Restore();
  return 0;
}
