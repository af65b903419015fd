// The built-in commands of the simulated shell. docs/shell.md describes each
// one, what it prints and how it differs from the UEFI Shell 2.2.
#include <algorithm>
#include <cstring>
#include <set>

#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "sim/shell_impl.h"
#include "sim/volumes.h"

namespace sim {

namespace {

inline constexpr EFI_GUID kDriverConfigurationGuid = {
    0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kDriverConfiguration2Guid = {
    0xBF4B9D10, 0x13EC, 0x43DD, {0x88, 0x80, 0xE9, 0x0B, 0x71, 0x8F, 0x27, 0xDE}};
inline constexpr EFI_GUID kDriverDiagnosticsGuid = {
    0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kDriverDiagnostics2Guid = {
    0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};

// A command's words split into flags (a known set, any case) and the rest.
struct Parsed {
  std::set<std::u16string> Flags;  // lower case, with the dash
  std::vector<std::u16string> Values;
  std::u16string Unknown;  // the first flag not in the known set
};

Parsed Parse(const std::vector<Word>& A, std::initializer_list<const char16_t*> Known) {
  Parsed P;
  for (size_t I = 1; I < A.size(); ++I) {
    const std::u16string& T = A[I].Text;
    bool Quoted = (A[I].Attributes & (ARG_IS_QUOTED | ARG_FIRST_CHAR_IS_ESC)) != 0;
    if (T.size() > 1 && T[0] == u'-' && !Quoted) {
      bool Found = false;
      for (const char16_t* K : Known) Found = Found || SameText(T, K);
      if (Found) {
        P.Flags.insert(Lower(T));
      } else if (P.Unknown.empty()) {
        P.Unknown = T;
      }
      continue;
    }
    P.Values.push_back(T);
  }
  return P;
}

std::u16string PadLeft(const std::u16string& Text, size_t Width) {
  return Text.size() >= Width ? Text : std::u16string(Width - Text.size(), u' ') + Text;
}

std::u16string PadRight(const std::u16string& Text, size_t Width) {
  return Text.size() >= Width ? Text : Text + std::u16string(Width - Text.size(), u' ');
}

std::u16string Two(UINTN Value) {
  return Value < 10 ? u"0" + Dec(Value) : Dec(Value);
}

bool Inside(const VolumePath& Inner, const VolumePath& Outer) {
  if (Inner.Volume != Outer.Volume) return false;
  std::u16string A = Upper(Inner.Path);
  std::u16string B = Upper(Outer.Path);
  if (B == u"\\") return true;
  return A == B || (A.size() > B.size() && A.compare(0, B.size(), B) == 0 && A[B.size()] == u'\\');
}

}  // namespace

Shell::Impl::Handler Shell::Impl::FindCommand(const std::u16string& Name) {
  // Names as views: their lengths are known, and most names differ in length.
  static const std::pair<std::u16string_view, Handler> kCommands[] = {
      {u"echo", &Impl::CmdEcho},
      {u"map", &Impl::CmdMap},
      {u"cp", &Impl::CmdCp},
      {u"del", &Impl::CmdDel},
      {u"rm", &Impl::CmdDel},
      {u"mkdir", &Impl::CmdMkdir},
      {u"md", &Impl::CmdMkdir},
      {u"set", &Impl::CmdSet},
      {u"load", &Impl::CmdLoad},
      {u"connect", &Impl::CmdConnect},
      {u"disconnect", &Impl::CmdDisconnect},
      {u"drivers", &Impl::CmdDrivers},
      {u"dh", &Impl::CmdDh},
      {u"ls", &Impl::CmdLs},
      {u"dir", &Impl::CmdLs},
      {u"type", &Impl::CmdType},
      {u"reset", &Impl::CmdReset},
      {u"exit", &Impl::CmdExit},
      {u"cd", &Impl::CmdCd},
      {u"unload", &Impl::CmdUnload},
  };
  for (const auto& [Command, H] : kCommands) {
    if (Command.size() == Name.size() && SameText(Name, Command)) return H;
  }
  return nullptr;
}

UINT64 Shell::Impl::HandleNumber(EFI_HANDLE Handle) const {
  std::string Name = M.Handles().HandleName(Handle);  // "#12"
  UINT64 N = 0;
  for (char C : Name) {
    if (C >= '0' && C <= '9') N = N * 10 + UINT64(C - '0');
  }
  return N;
}

EFI_HANDLE Shell::Impl::HandleFromText(const std::u16string& Text) {
  auto N = ParseNumber(Text, true);
  if (!N) return nullptr;
  for (EFI_HANDLE H : M.Handles().AllHandles()) {
    if (HandleNumber(H) == *N) return H;
  }
  return nullptr;
}

namespace {

// The path with each name on it as the volume spells it (fs0:\DOCS\D.TXT
// becomes fs0:\Docs\d.txt), when it exists; *Entry (optional) gets its
// entry. False, the path untouched: nothing is there.
bool Respell(VolumePath* Where, FileEntry* Entry) {
  FileEntry Found;
  if (EFI_ERROR(files::Stat(*Where, &Found))) return false;
  if (!Where->IsRoot()) {
    // The last name comes with the entry; each folder on the way is looked
    // at in turn.
    const VolumePath Parent = Where->Parent();
    VolumePath Step = Parent;
    Step.Path = u"\\";
    FileEntry Folder;
    for (size_t I = 1; I < Parent.Path.size();) {
      const size_t Next = std::min(Parent.Path.find(u'\\', I), Parent.Path.size());
      const std::u16string Name = Parent.Path.substr(I, Next - I);
      I = Next + 1;
      const bool Known = !EFI_ERROR(files::Stat(Step.Child(Name), &Folder)) && !Folder.Name.empty();
      Step = Step.Child(Known ? Folder.Name : Name);
    }
    *Where = Step.Child(Found.Name.empty() ? Where->LeafName() : Found.Name);
  }
  if (Entry != nullptr) *Entry = Found;
  return true;
}

}  // namespace

bool FindListed(VolumePath* Where, FileEntry* Entry) {
  if (Where->IsRoot()) return false;
  FileEntry Refused;
  if (files::Stat(*Where, &Refused) != EFI_INVALID_PARAMETER) return false;
  VolumePath Parent = Where->Parent();
  FileEntry Folder;
  if (!Respell(&Parent, &Folder) || !Folder.Directory) return false;
  std::vector<FileEntry> Entries;
  if (EFI_ERROR(files::List(Parent, &Entries))) return false;
  const std::u16string Leaf = Where->LeafName();
  for (FileEntry& E : Entries) {
    if (!SameText(E.Name, Leaf)) continue;
    *Where = Parent.Child(E.Name);
    *Entry = std::move(E);
    return true;
  }
  return false;
}

std::u16string Shell::Impl::ShownName(const VolumePath& Where) {
  if (!Where.IsRoot() && Where.Parent().IsRoot()) {
    std::u16string Fs = FsNameOf(Where.Volume);
    if (!Fs.empty()) return DisplayName(Fs) + u":" + Where.Path;
  }
  return Where.Text();
}

void Shell::Impl::SortFound(std::vector<Found>* List) {
  auto Less = [](const Found& L, const Found& R) {
    return std::lexicographical_compare(
        L.Shown.begin(), L.Shown.end(), R.Shown.begin(), R.Shown.end(),
        [](char16_t A, char16_t B) { return UpperChar(A) < UpperChar(B); });
  };
  std::stable_sort(List->begin(), List->end(), Less);
  List->erase(
      std::unique(List->begin(), List->end(),
                  [](const Found& L, const Found& R) { return SameText(L.Shown, R.Shown); }),
      List->end());
}

// Every file (and folder, WithFolders) Arg names: one path, or the matches
// of a wildcard in its last name, each with the names on its path as the
// volume spells them ("note.txt" finds "Note.txt"). A wildcard that matches
// only the "." and ".." of a folder ("*", "*.*" in an empty folder) names
// nothing and succeeds, as in the UEFI Shell 2.2, whose expansion sees those
// entries and whose commands pass over them; *Dots (optional) counts them.
// EFI_NOT_FOUND: nothing matches, or the volume is unknown (both "<cmd>:
// File not found - 'arg'"); EFI_INVALID_PARAMETER: a wildcard before the
// last name.
EFI_STATUS Shell::Impl::Expand(const std::u16string& Arg, bool WithFolders,
                               std::vector<Found>* Matches, const char16_t* Command, size_t* Dots) {
  auto NotFound = [&] {
    // type names a name that matches nothing as a file it cannot open.
    const bool Type = SameText(Command, u"type");
    Out(std::u16string(Command) + (Type ? u": Cannot open file - '" : u": File not found - '") +
        Arg + u"'\n");
    return EFI_NOT_FOUND;
  };
  VolumePath Where;
  if (EFI_ERROR(ResolvePath(Arg, &Where))) return NotFound();
  const std::u16string Leaf = Where.LeafName();
  const bool Wild = HasWildcard(Leaf);
  VolumePath Folder = Wild ? Where.Parent() : Where;
  if (HasWildcard(Folder.Path)) {
    Out(std::u16string(Command) + u": Invalid argument - '" + Arg + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  FileEntry Entry;
  const bool Exists = Respell(&Folder, &Entry);
  if (!Wild) {
    if (!Exists && !FindListed(&Folder, &Entry)) return NotFound();
    Matches->push_back({Folder, ShownName(Folder), Entry});
    return EFI_SUCCESS;
  }
  std::vector<FileEntry> Entries;
  const size_t Before = Matches->size();
  size_t DotsMatched = 0;
  if (Exists && !EFI_ERROR(files::List(Folder, &Entries, true))) {
    for (FileEntry& E : Entries) {
      if (!WildcardMatch(Leaf, E.Name)) continue;
      if (E.Name == u"." || E.Name == u"..") {
        ++DotsMatched;
      } else if (WithFolders || !E.Directory) {
        VolumePath Match = Folder.Child(E.Name);
        Matches->push_back({Match, ShownName(Match), std::move(E)});
      }
    }
  }
  if (Matches->size() == Before && DotsMatched == 0) return NotFound();
  if (Dots != nullptr) *Dots += DotsMatched;
  return EFI_SUCCESS;
}

// ---- echo ------------------------------------------------------------------

// echo and set leave "lasterror" as it was, failing or not (UEFI Shell 2.2).
EFI_STATUS Shell::Impl::CmdEcho(Args& A) {
  KeepLastError = true;
  if (A.size() == 1) {
    Out(EchoOn ? u"Echo is on.\n" : u"Echo is off.\n");
    return EFI_SUCCESS;
  }
  if (A.size() == 2 && SameText(A[1].Text, u"-on")) {
    EchoOn = true;
    return EFI_SUCCESS;
  }
  if (A.size() == 2 && SameText(A[1].Text, u"-off")) {
    EchoOn = false;
    return EFI_SUCCESS;
  }
  // As in the UEFI Shell 2.2, an unquoted word starting with '-', '/' or
  // '+' is a flag, but for a signed number ("-5", "+12", "-0x1F", not
  // "-1]", "-abc" or "/5"): "-on" or "-off" anywhere sets echo and prints
  // nothing, any other flag is refused.
  auto SignedNumber = [](std::u16string_view T) {
    if (T.size() < 2 || (T[0] != u'-' && T[0] != u'+')) return false;
    T.remove_prefix(1);
    auto Decimal = [](char16_t C) { return C >= u'0' && C <= u'9'; };
    if (T.size() >= 2 && T[0] == u'0' && (T[1] == u'x' || T[1] == u'X')) {
      return std::all_of(T.begin() + 2, T.end(), [&Decimal](char16_t C) {
        return Decimal(C) || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F');
      });
    }
    return std::all_of(T.begin(), T.end(), Decimal);
  };
  bool Switched = false;
  for (size_t I = 1; I < A.size(); ++I) {
    const std::u16string& T = A[I].Text;
    bool Quoted = (A[I].Attributes & (ARG_IS_QUOTED | ARG_FIRST_CHAR_IS_ESC)) != 0;
    if (Quoted || T.empty() || (T[0] != u'-' && T[0] != u'/' && T[0] != u'+')) continue;
    if (SignedNumber(T)) continue;
    if (SameText(T, u"-on") || SameText(T, u"-off")) {
      EchoOn = SameText(T, u"-on");
      Switched = true;
      continue;
    }
    Out(u"echo: Unknown flag - '" + T + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  if (Switched) return EFI_SUCCESS;
  std::u16string Text;
  for (size_t I = 1; I < A.size(); ++I) {
    if (I > 1) Text.push_back(u' ');
    Text += A[I].Text;
  }
  Out(Text + u"\n");
  return EFI_SUCCESS;
}

// ---- map -------------------------------------------------------------------

EFI_STATUS Shell::Impl::CmdMap(Args& A) {
  Parsed P = Parse(A, {u"-d", u"-u", u"-r", u"-v", u"-c", u"-f", u"-t", u"-sfo"});
  if (!P.Unknown.empty()) {
    Out(u"map: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  if (P.Flags.count(u"-r")) {
    BuildDefaultMap();
    return EFI_SUCCESS;
  }
  if (P.Flags.count(u"-u")) {
    UpdateMap();
    return EFI_SUCCESS;
  }
  if (P.Flags.count(u"-d")) {
    if (P.Values.empty()) {
      Out(u"map: Too few arguments\n");
      return EFI_INVALID_PARAMETER;
    }
    if (P.Values.size() > 1) {
      Out(u"map: Too many arguments\n");
      return EFI_INVALID_PARAMETER;
    }
    // The name with its colon, as the UEFI Shell 2.2 wants it: the bare
    // name finds nothing.
    const std::u16string& Wanted = P.Values[0];
    Mapping* E = !Wanted.empty() && Wanted.back() == u':' ? FindMapping(Wanted) : nullptr;
    if (E == nullptr) {
      Out(u"map: Cannot find mapped device - '" + P.Values[0] + u"'\n");
      return EFI_INVALID_PARAMETER;
    }
    Map.erase(Map.begin() + (E - Map.data()));
    return EFI_SUCCESS;
  }
  auto Show = [this](EFI_HANDLE Volume, const std::u16string& Name, bool WithAliases) {
    ShowMapping(Volume, Name, WithAliases);
  };
  if (P.Values.empty()) {
    Out(u"Mapping table\n");
    std::vector<const Mapping*> Fs;
    for (const Mapping& E : Map) {
      if (!E.Alias) Fs.push_back(&E);
    }
    std::sort(Fs.begin(), Fs.end(),
              [](const Mapping* L, const Mapping* R) { return L->Number < R->Number; });
    for (const Mapping* E : Fs) Show(E->Handle, E->Name, true);
    for (const Mapping& E : Map) {
      if (E.Alias && FsNameOf(E.Handle).empty()) Show(E.Handle, E.Name, false);
    }
    return EFI_SUCCESS;
  }
  if (P.Values.size() == 1) {
    // The table's title comes first; an unknown name is no failure.
    Out(u"Mapping table\n");
    Mapping* E = FindMapping(P.Values[0]);
    if (E == nullptr) {
      Out(u"map: Cannot find mapped device - '" + P.Values[0] + u"'\n");
      return EFI_SUCCESS;
    }
    std::u16string Fs = FsNameOf(E->Handle);
    Show(E->Handle, Fs.empty() ? E->Name : Fs, !Fs.empty());
    return EFI_SUCCESS;
  }
  if (P.Values.size() > 2) {
    Out(u"map: Too many arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  // map NAME TARGET: NAME becomes another name of TARGET's volume.
  std::u16string Name = P.Values[0];
  if (!Name.empty() && Name.back() == u':') Name.pop_back();
  bool Valid = !Name.empty();
  for (char16_t C : Name) {
    bool Ok = (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') ||
              C == u'_' || C == u'-' || C == u'.';
    Valid = Valid && Ok;
  }
  if (!Valid) {
    Out(u"map: Invalid argument - '" + P.Values[0] + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  // The target is a mapping name with its colon ("fs3:"), as the UEFI shell
  // wants it.
  const std::u16string& TargetName = P.Values[1];
  if (TargetName.size() < 2 || TargetName.back() != u':') {
    Out(u"map: Invalid argument - '" + TargetName + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  Mapping* Target = FindMapping(TargetName);
  if (Target == nullptr) {
    Out(u"map: Invalid argument - '" + TargetName + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Volume = Target->Handle;
  Mapping* Existing = FindMapping(Name);
  if (Existing != nullptr && Existing->Handle != Volume) {
    if (!Existing->Alias) {
      Out(u"map: Invalid argument - '" + P.Values[0] + u"'\n");
      return EFI_INVALID_PARAMETER;
    }
    Map.erase(Map.begin() + (Existing - Map.data()));
    Existing = nullptr;
  }
  if (Existing == nullptr) Map.push_back({Name, Volume, true, 0});
  // The UEFI shell shows the volume's names afterwards.
  Out(u"Mapping table\n");
  std::u16string Fs = FsNameOf(Volume);
  Show(Volume, Fs.empty() ? Name : Fs, !Fs.empty());
  return EFI_SUCCESS;
}

// A volume's lines in the map listing: the name right-aligned in ten
// columns with its other names, then its device path.
void Shell::Impl::ShowMapping(EFI_HANDLE Volume, const std::u16string& Name, bool WithAliases) {
  std::u16string Line = PadLeft(DisplayName(Name) + u":", 10);
  if (WithAliases) {
    Line += u" Alias(s):";
    bool First = true;
    for (const Mapping& E : Map) {
      if (!E.Alias || E.Handle != Volume) continue;
      Line += (First ? u"" : u";") + E.Name + u":";
      First = false;
    }
  }
  Out(Line + u"\n");
  auto* Path =
      static_cast<EFI_DEVICE_PATH_PROTOCOL*>(M.Handles().Find(Volume, gEfiDevicePathProtocolGuid));
  Out(u"          " + DevicePathText(Path) + u"\n");
}

// ---- cp --------------------------------------------------------------------

// Copies each item into Dest (or, for a single item and a Dest that is no
// folder, to Dest itself), as the UEFI Shell 2.2 does: the folder a copy goes
// into must exist, a copy onto itself or into itself is refused, and each
// item is named on a "Copying" line before it is copied unless Run.Silent.
// The first failure ends the copy.
EFI_STATUS Shell::Impl::CopyItems(const CopyRun& Run, const std::vector<Found>& Items,
                                  size_t Listed, const VolumePath& Dest,
                                  const std::u16string& DestShown, bool DestIsDir, bool* All) {
  const bool ToName = Listed == 1 && !DestIsDir;
  for (const Found& Item : Items) {
    const std::u16string Leaf = Item.Where.LeafName();
    VolumePath Target = ToName ? Dest : Dest.Child(Leaf);
    std::u16string TargetShown = DestShown;
    if (!ToName) {
      if (TargetShown.empty() || TargetShown.back() != u'\\') TargetShown.push_back(u'\\');
      TargetShown += Leaf;
    }
    // A new name ending in a backslash ("cp a.txt newdir\") names a folder
    // on the way, which must exist too.
    const bool WantsFolder = ToName && !DestShown.empty() && DestShown.back() == u'\\';
    FileEntry Into;
    if (EFI_ERROR(files::Stat(WantsFolder ? Target : Target.Parent(), &Into)) || !Into.Directory) {
      Out(u"cp: The specified path does not exist - '" + TargetShown + u"'\n");
      return EFI_DEVICE_ERROR;
    }
    FileEntry Existing;
    const bool TargetIsDir = !EFI_ERROR(files::Stat(Target, &Existing)) && Existing.Directory;
    if (Item.Entry.Directory && TargetIsDir && Inside(Item.Where, Target)) {
      Out(u"cp: The destination is a parent of the source.\n");
      return EFI_INVALID_PARAMETER;
    }
    if (Inside(Target, Item.Where)) {
      Out(u"cp: The source and destination are the same.\n");
      return EFI_INVALID_PARAMETER;
    }
    if (!Run.Silent) Out(u"Copying " + Item.Shown + u" -> " + TargetShown + u"\n");
    EFI_STATUS Status = CopyItem(Run, Item, Target, TargetShown, All);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

// One item: a file's bytes, or a folder made and filled. A destination that
// exists is replaced after asking (unless Run.Silent or *All): "n" leaves it
// (a folder with all it holds), "a" replaces it and the rest of this level
// without asking, "c" (or no key at all) ends the copy with EFI_ABORTED.
EFI_STATUS Shell::Impl::CopyItem(const CopyRun& Run, const Found& Item, const VolumePath& Target,
                                 const std::u16string& TargetShown, bool* All) {
  FileEntry Existing;
  const bool Exists = !EFI_ERROR(files::Stat(Target, &Existing));
  if (Exists && !Run.Silent && !*All) {
    std::optional<char16_t> Answer =
        Ask(u"Destination file already exists.  Overwrite? Yes, No, All, Cancel ", u"ynac");
    if (!Answer || *Answer == u'c') return EFI_ABORTED;
    if (*Answer == u'n') return EFI_SUCCESS;
    if (*Answer == u'a') *All = true;
  }
  EFI_STATUS Status;
  if (Item.Entry.Directory) {
    if (Exists ? !Existing.Directory : EFI_ERROR(files::MakeDir(Target))) {
      Out(u"cp: The destination directory '" + TargetShown + u"' could not be created.\n");
      return EFI_ACCESS_DENIED;
    }
    std::vector<FileEntry> Children;
    Status = files::List(Item.Where, &Children);
    if (EFI_ERROR(Status)) {
      Out(u"cp: Cannot open '" + Item.Shown + u"' - " + StatusName(Status) + u"\n");
      return Status;
    }
    std::vector<Found> Inner;
    Inner.reserve(Children.size());
    for (FileEntry& Child : Children) {
      Inner.push_back(
          {Item.Where.Child(Child.Name), Item.Shown + u"\\" + Child.Name, std::move(Child)});
    }
    SortFound(&Inner);
    // An "All" given inside the folder stays inside it.
    bool InnerAll = *All;
    return CopyItems(Run, Inner, Inner.size(), Target, TargetShown + u"\\", true, &InnerAll);
  }
  std::vector<UINT8> Data;
  bool SourceOpened = false;
  Status = files::ReadAll(Item.Where, &Data, &SourceOpened);
  if (!SourceOpened) {
    // The 2.2 shell makes the destination before it opens the source: a
    // source that does not open (a path beyond the volume's length bound)
    // leaves it there, empty.
    bool Opened = false;
    files::WriteAll(Target, {}, &Opened);
    if (!Opened) {
      Out(u"cp: The destination file '" + TargetShown + u"' failed to open with create.\n");
      return EFI_ACCESS_DENIED;
    }
    Out(u"cp: The source file '" + Item.Where.Text() + u"' failed to open with read.\n");
    return EFI_ACCESS_DENIED;
  }
  if (EFI_ERROR(Status)) {
    Out(u"cp: Cannot read '" + Item.Shown + u"' - " + StatusName(Status) + u"\n");
    return Status;
  }
  bool Opened = false;
  Status = files::WriteAll(Target, Data, &Opened);
  if (!Opened) {
    Out(u"cp: The destination file '" + TargetShown + u"' failed to open with create.\n");
    return EFI_ACCESS_DENIED;
  }
  if (EFI_ERROR(Status)) {
    Out(u"cp: Cannot copy '" + Item.Shown + u"' to '" + TargetShown + u"' - " + StatusName(Status) +
        u"\n");
    return Status;
  }
  return EFI_SUCCESS;
}

// cp [-q] [-r] SRC... [DST]: DST is the current folder when only SRC is
// given. In a script, and with -q, nothing is asked and no "Copying" line
// is printed, as in the UEFI Shell 2.2.
EFI_STATUS Shell::Impl::CmdCp(Args& A) {
  Parsed P = Parse(A, {u"-q", u"-r"});
  if (!P.Unknown.empty()) {
    Out(u"cp: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  if (P.Values.empty()) {
    Out(u"cp: Too few arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  const bool ToCwd = P.Values.size() == 1;
  if (ToCwd && CurVolume == nullptr) {
    Out(u"cp: Current directory not specified.\n");
    return EFI_INVALID_PARAMETER;
  }
  const CopyRun Run{P.Flags.count(u"-q") != 0 || !Scripts.empty(), P.Flags.count(u"-r") != 0};
  std::vector<Found> Sources;
  size_t Dots = 0;
  const size_t SourceArgs = ToCwd ? 1 : P.Values.size() - 1;
  for (size_t I = 0; I < SourceArgs; ++I) {
    EFI_STATUS Status = Expand(P.Values[I], true, &Sources, u"cp", &Dots);
    if (EFI_ERROR(Status)) return Status;
  }
  SortFound(&Sources);
  // The list the 2.2 shell copies holds the "." and ".." a wildcard matched:
  // with them it is no single file.
  const size_t Listed = Sources.size() + Dots;
  const std::u16string DestArg = ToCwd ? u"." : P.Values.back();
  VolumePath Dest;
  const bool Resolved = !EFI_ERROR(ResolvePath(DestArg, &Dest));
  FileEntry DestEntry;
  const bool DestExists = Resolved && Respell(&Dest, &DestEntry);
  if (DestExists && (DestEntry.Attribute & EFI_FILE_READ_ONLY) != 0) {
    Out(u"cp: The destination is read-only.\n");
    return EFI_ACCESS_DENIED;
  }
  const bool DestIsDir = DestExists && DestEntry.Directory;
  // The destination is named as it exists, or else as typed.
  const std::u16string NotDir = DestExists ? ShownName(Dest) : DestArg;
  bool AnyFolder = false;
  for (const Found& Source : Sources) AnyFolder = AnyFolder || Source.Entry.Directory;
  if (!DestIsDir && Listed > 1) {
    Out(u"cp: '" + NotDir + u"' is not a directory.\n");
    return EFI_INVALID_PARAMETER;
  }
  if (AnyFolder && !Run.Recursive) {
    Out(u"cp: Copying a directory requires -r.\n");
    return EFI_INVALID_PARAMETER;
  }
  if (AnyFolder && !DestIsDir) {
    Out(u"cp: '" + NotDir + u"' is not a directory.\n");
    return EFI_INVALID_PARAMETER;
  }
  if (!Resolved) {
    Out(u"cp: The destination file '" + DestArg + u"' failed to open with create.\n");
    return EFI_ACCESS_DENIED;
  }
  std::u16string DestShown = DestExists ? ShownName(Dest) : Dest.Text();
  if (!DestExists && !Dest.IsRoot() && !DestArg.empty() &&
      (DestArg.back() == u'\\' || DestArg.back() == u'/')) {
    DestShown.push_back(u'\\');
  }
  bool All = false;
  EFI_STATUS Status = CopyItems(Run, Sources, Listed, Dest, DestShown, DestIsDir, &All);
  if (EFI_ERROR(Status)) return Status;
  // Printed with -q and in scripts too, as the UEFI shell does.
  Out(u"- [ok]\n");
  return EFI_SUCCESS;
}

// ---- del / rm --------------------------------------------------------------

namespace {

// How deep a deletion goes below the folder it was given: a scenario's
// volume folder may nest deeper than the host's stack would carry.
constexpr int kMaxDeleteDepth = 128;

// Whether every entry below Folder opens (a FAT path beyond the length bound
// does not).
bool TreeOpens(const VolumePath& Folder, int Depth) {
  if (Depth > kMaxDeleteDepth) return false;
  std::vector<FileEntry> Children;
  if (EFI_ERROR(files::List(Folder, &Children))) return false;
  FileEntry Entry;
  for (const FileEntry& Child : Children) {
    const VolumePath Where = Folder.Child(Child.Name);
    if (EFI_ERROR(files::Stat(Where, &Entry))) return false;
    if (Child.Directory && !TreeOpens(Where, Depth + 1)) return false;
  }
  return true;
}

}  // namespace

// Deletes one node of "del", as the UEFI Shell 2.2 does: a read-only one is
// refused ("rm: 'x' is read-only", EFI_ACCESS_DENIED); a folder that holds
// anything is emptied first, after "Remove Subtree 'x' [y/n]?" unless Quiet
// (any answer but y, or no key at all, ends with EFI_ABORTED). Below the
// named folder nodes are named by their path on the volume ("\dir\a.txt"),
// and a read-only file there ends the deletion silently (it cannot be
// opened for writing); a folder holding an entry that does not open is kept
// whole (EFI_INVALID_PARAMETER, nothing printed).
EFI_STATUS Shell::Impl::DeleteNode(const Found& Node, bool Quiet, int Depth) {
  if ((Node.Entry.Attribute & EFI_FILE_READ_ONLY) != 0) {
    Out(u"rm: '" + Node.Shown + u"' is read-only\n");
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status;
  if (Node.Entry.Directory) {
    if (Depth > kMaxDeleteDepth) return EFI_DEVICE_ERROR;
    std::vector<FileEntry> Children;
    if (EFI_ERROR(files::List(Node.Where, &Children))) return EFI_DEVICE_ERROR;
    if (!Children.empty() && !Quiet) {
      std::optional<char16_t> Answer = Ask(u"Remove Subtree '" + Node.Shown + u"' [y/n]?", u"yn");
      if (Answer != u'y') return EFI_ABORTED;
    }
    // The UEFI Shell 2.2 opens the whole tree first: an entry that does not
    // open keeps all of it, silently.
    if (Depth == 0 && !TreeOpens(Node.Where, 0)) return EFI_INVALID_PARAMETER;
    for (FileEntry& Child : Children) {
      if (!Child.Directory && (Child.Attribute & EFI_FILE_READ_ONLY) != 0) return EFI_ACCESS_DENIED;
      VolumePath Where = Node.Where.Child(Child.Name);
      Status = DeleteNode({Where, Where.Path, std::move(Child)}, Quiet, Depth + 1);
      if (EFI_ERROR(Status)) return Status;
    }
  }
  if (!Quiet) Out(u"Deleting '" + Node.Shown + u"'\n");
  Status = files::Delete(Node.Where);
  if (Status != EFI_SUCCESS) {
    Out(u"Delete error: " + StatusName(Status) + u"\n");
    return EFI_ACCESS_DENIED;
  }
  if (!Quiet) Out(u"Delete successful.\n");
  return EFI_SUCCESS;
}

// The UEFI Shell 2.2 names its messages "rm" whichever name ran it, checks
// every name before deleting anything (the first one that matches nothing
// ends the command), deletes in the order of the names it prints, stops at
// a read-only file or a target it refuses (a root, the current folder or one
// above it), and answers with the status of the last name deleted. A name
// inside a folder deleted before it went with that folder ("del a\x a") and
// counts as deleted.
EFI_STATUS Shell::Impl::CmdDel(Args& A) {
  Parsed P = Parse(A, {u"-q"});
  if (!P.Unknown.empty()) {
    Out(u"rm: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  if (P.Values.empty()) {
    Out(u"rm: Too few arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  const bool Quiet = P.Flags.count(u"-q") != 0;
  std::vector<Found> Targets;
  for (const std::u16string& Arg : P.Values) {
    EFI_STATUS Status = Expand(Arg, true, &Targets, u"rm");
    if (EFI_ERROR(Status)) return Status;
  }
  SortFound(&Targets);
  EFI_STATUS Result = EFI_SUCCESS;
  std::vector<const VolumePath*> Gone;  // the folders deleted
  for (const Found& Target : Targets) {
    if (std::any_of(Gone.begin(), Gone.end(),
                    [&Target](const VolumePath* G) { return Inside(Target.Where, *G); })) {
      // Gone already: the 2.2 shell reports it deleted all the same.
      if (!Quiet) Out(u"Deleting '" + Target.Shown + u"'\nDelete successful.\n");
      Result = EFI_SUCCESS;
      continue;
    }
    if (!Target.Entry.Directory && (Target.Entry.Attribute & EFI_FILE_READ_ONLY) != 0) {
      Out(u"Delete error.  Couldn't open file: " + StatusName(EFI_ACCESS_DENIED) + u"\n");
      return EFI_ACCESS_DENIED;
    }
    // A file found only through its folder's listing (its own path beyond
    // the FAT bound) does not open.
    FileEntry Opened;
    if (EFI_STATUS Refused = files::Stat(Target.Where, &Opened); EFI_ERROR(Refused)) {
      Out(u"Delete error.  Couldn't open file: " + StatusName(Refused) + u"\n");
      return EFI_ACCESS_DENIED;
    }
    // A volume's root, and the current folder or a folder holding it, are
    // no targets.
    VolumePath Cwd;
    if (Target.Where.IsRoot() || (Target.Entry.Directory && !EFI_ERROR(ResolvePath(u".", &Cwd)) &&
                                  Inside(Cwd, Target.Where))) {
      Out(u"Delete error.  Invalid target '" + Target.Shown + u"'\n");
      return EFI_INVALID_PARAMETER;
    }
    Result = DeleteNode(Target, Quiet, 0);
    if (Target.Entry.Directory && !EFI_ERROR(Result)) Gone.push_back(&Target.Where);
  }
  return Result;
}

// ---- mkdir -----------------------------------------------------------------

EFI_STATUS Shell::Impl::CmdMkdir(Args& A) {
  Parsed P = Parse(A, {});
  if (P.Values.empty()) {
    Out(u"mkdir: Too few arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (const std::u16string& Arg : P.Values) {
    VolumePath Where;
    if (EFI_ERROR(ResolvePath(Arg, &Where))) {
      Out(u"Directory '" + Arg + u"' unable to create.\n");
      Result = EFI_ACCESS_DENIED;
      continue;
    }
    FileEntry Entry;
    if (!EFI_ERROR(files::Stat(Where, &Entry))) {
      Out(u"Directory '" + Arg + u"' already exists.\n");
      Result = EFI_INVALID_PARAMETER;
      continue;
    }
    // Parents first: "mkdir a\b\c" makes all three.
    VolumePath Step = Where;
    Step.Path = u"\\";
    size_t I = 1;
    EFI_STATUS Status = EFI_SUCCESS;
    while (I <= Where.Path.size() && !EFI_ERROR(Status)) {
      size_t Next = Where.Path.find(u'\\', I);
      if (Next == std::u16string::npos) Next = Where.Path.size();
      Step = Step.Child(Where.Path.substr(I, Next - I));
      I = Next + 1;
      if (EFI_ERROR(files::Stat(Step, &Entry))) {
        Status = files::MakeDir(Step);
      } else if (!Entry.Directory) {
        Status = EFI_ACCESS_DENIED;
      }
    }
    if (EFI_ERROR(Status)) {
      Out(u"Directory '" + Arg + u"' unable to create.\n");
      Result = EFI_ACCESS_DENIED;
    }
  }
  return Result;
}

// ---- set -------------------------------------------------------------------

EFI_STATUS Shell::Impl::CmdSet(Args& A) {
  KeepLastError = true;
  Parsed P = Parse(A, {u"-v", u"-d"});
  if (!P.Unknown.empty()) {
    Out(u"set: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  if (P.Flags.count(u"-d")) {
    if (P.Values.size() != 1) {
      Out(P.Values.empty() ? u"set: Too few arguments\n" : u"set: Too many arguments\n");
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = DeleteVar(P.Values[0]);
    if (EFI_ERROR(Status)) {
      Out(u"set: Environment Variable '" + P.Values[0] + u"' could not be deleted.\n");
      return Status == EFI_NOT_FOUND ? EFI_INVALID_PARAMETER : Status;
    }
    return Status;
  }
  if (P.Values.empty()) {
    for (const auto& V : Self.Variables()) Out(PadLeft(V.Name, 8) + u" = " + V.Value + u"\n");
    return EFI_SUCCESS;
  }
  if (P.Values.size() == 1) {
    auto Value = Self.GetVariable(P.Values[0]);
    if (!Value) {
      Out(u"set: Environment Variable '" + P.Values[0] + u"' not defined.\n");
      return EFI_NOT_FOUND;
    }
    Out(PadLeft(P.Values[0], 8) + u" = " + *Value + u"\n");
    return EFI_SUCCESS;
  }
  // A value of several words is quoted: "set NAME two words" is refused.
  if (P.Values.size() > 2) {
    Out(u"set: Too many arguments.\n");
    return EFI_INVALID_PARAMETER;
  }
  // An empty value deletes the variable; the 2.2 shell cannot set a missing
  // one so ("set -v e \"\"").
  if (P.Values[1].empty()) {
    if (!EFI_ERROR(DeleteVar(P.Values[0]))) return EFI_SUCCESS;
    Out(u"set: Unable to set " + P.Values[0] + u"\n");
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = SetVar(P.Values[0], P.Values[1], P.Flags.count(u"-v") != 0);
  if (EFI_ERROR(Status)) {
    Out(u"set: Cannot set '" + P.Values[0] + u"' - " + StatusName(Status) + u"\n");
  }
  return Status;
}

// ---- load ------------------------------------------------------------------

EFI_STATUS Shell::Impl::CmdLoad(Args& A) {
  Parsed P = Parse(A, {u"-nc"});
  if (!P.Unknown.empty()) {
    Out(u"load: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  if (P.Values.empty()) {
    Out(u"load: Too few arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  bool AnyStarted = false;
  for (const std::u16string& Arg : P.Values) {
    EFI_HANDLE Image = nullptr;
    std::u16string Shown = Arg;
    EFI_STATUS Status;
    VolumePath Where;
    FileEntry Entry;
    bool OnVolume =
        !EFI_ERROR(ResolvePath(Arg, &Where)) && Respell(&Where, &Entry) && !Entry.Directory;
    if (OnVolume) {
      Shown = ShownName(Where);
      Status = LoadFromVolume(Where, &Image);
    } else if (Arg.find_first_of(u":\\/") == std::u16string::npos &&
               FindRegisteredImage(Utf8Of(Arg)) != nullptr) {
      Shown = u"\\" + Arg;
      std::vector<UINT8> Path = dp::Join({dp::FilePath(u"\\" + Arg)});
      Status =
          M.BootServices()->LoadImage(FALSE, ParentImage(), dp::AsPath(Path), nullptr, 0, &Image);
    } else {
      Out(u"load: File not found - '" + Arg + u"'\n");
      Result = EFI_NOT_FOUND;
      continue;
    }
    // The failures of the UEFI Shell 2.2's load, each with status 0x7.
    if (Status == EFI_LOAD_ERROR || Status == EFI_UNSUPPORTED) {
      Out(u"Image '" + Shown + u"' is not an image.\n");
      Result = EFI_DEVICE_ERROR;
      continue;
    }
    if (EFI_ERROR(Status)) {
      Out(u"load: Image '" + Shown + u"' could not be loaded - " + StatusName(Status) + u"\n");
      Result = Status;
      continue;
    }
    // Only drivers are started: an application is unloaded unrun.
    auto* Loaded = M.Handles().Find<EFI_LOADED_IMAGE_PROTOCOL>(Image);
    if (Loaded != nullptr && Loaded->ImageCodeType == EfiLoaderCode) {
      M.BootServices()->UnloadImage(Image);
      Out(u"Image '" + Shown + u"' is not a driver.\n");
      Result = EFI_DEVICE_ERROR;
      continue;
    }
    Status = M.Images().StartImageByHandle(Image);
    if (EFI_ERROR(Status)) {
      Out(u"Image '" + Shown + u"' error in StartImage: " + StatusName(Status) + u"\n");
      Result = EFI_DEVICE_ERROR;
      continue;
    }
    AnyStarted = true;
    // The simulation has no load address: the image's handle number stands
    // in for it.
    Out(u"Image '" + Shown + u"' loaded at " + Hex(HandleNumber(Image), 8) + u" - Success\n");
  }
  // As the UEFI shell does: a loaded driver is connected unless -nc.
  if (AnyStarted && !P.Flags.count(u"-nc")) M.Handles().ConnectAll();
  return Result;
}

// ---- connect / disconnect --------------------------------------------------

EFI_STATUS Shell::Impl::CmdConnect(Args& A) {
  Parsed P = Parse(A, {u"-r"});
  if (!P.Unknown.empty()) {
    Out(u"connect: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  bool Recursive = P.Flags.count(u"-r") != 0;
  if (P.Values.empty()) {
    // Every handle, in handle order, then the handles that appeared meanwhile;
    // one line per handle a driver started on.
    M.Volumes().NoteConnectAll();
    std::set<EFI_HANDLE> Seen;
    for (;;) {
      std::vector<EFI_HANDLE> Fresh;
      for (EFI_HANDLE H : M.Handles().AllHandles()) {
        if (Seen.insert(H).second) Fresh.push_back(H);
      }
      if (Fresh.empty()) break;
      for (EFI_HANDLE H : Fresh) {
        if (!M.Handles().IsHandle(H)) continue;
        EFI_STATUS Status =
            M.BootServices()->ConnectController(H, nullptr, nullptr, Recursive ? TRUE : FALSE);
        if (Status == EFI_SUCCESS) {
          Out(u"Connect - Handle [" + Hex(HandleNumber(H), 2) + u"] Result Success.\n");
        }
      }
    }
    return EFI_SUCCESS;
  }
  if (P.Values.size() > 2) {
    Out(u"connect: Too many arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Controller = HandleFromText(P.Values[0]);
  EFI_HANDLE Driver = P.Values.size() > 1 ? HandleFromText(P.Values[1]) : nullptr;
  if (Controller == nullptr || (P.Values.size() > 1 && Driver == nullptr)) {
    Out(u"connect: Invalid handle - '" + P.Values[Controller == nullptr ? 0 : 1] + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Drivers[2] = {Driver, nullptr};
  EFI_STATUS Status = M.BootServices()->ConnectController(
      Controller, Driver != nullptr ? Drivers : nullptr, nullptr, Recursive ? TRUE : FALSE);
  Out(u"Connect - Handle [" + Hex(HandleNumber(Controller), 2) + u"] Result " + StatusName(Status) +
      u".\n");
  return Status;
}

EFI_STATUS Shell::Impl::CmdDisconnect(Args& A) {
  Parsed P = Parse(A, {u"-a", u"-r"});
  if (!P.Unknown.empty()) {
    Out(u"disconnect: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  if (P.Flags.count(u"-a") || P.Flags.count(u"-r")) {
    for (EFI_HANDLE H : M.Handles().AllHandles()) {
      if (M.Handles().IsHandle(H)) M.BootServices()->DisconnectController(H, nullptr, nullptr);
    }
    return EFI_SUCCESS;
  }
  if (P.Values.empty()) {
    Out(u"disconnect: Too few arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  if (P.Values.size() > 3) {
    Out(u"disconnect: Too many arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Handles[3] = {nullptr, nullptr, nullptr};
  for (size_t I = 0; I < P.Values.size(); ++I) {
    Handles[I] = HandleFromText(P.Values[I]);
    if (Handles[I] == nullptr) {
      Out(u"disconnect: Invalid handle - '" + P.Values[I] + u"'\n");
      return EFI_INVALID_PARAMETER;
    }
  }
  EFI_STATUS Status = M.BootServices()->DisconnectController(Handles[0], Handles[1], Handles[2]);
  Out(u"Disconnect - Handle [" + Hex(HandleNumber(Handles[0]), 2) + u"] Result " +
      StatusName(Status) + u".\n");
  return Status;
}

// ---- drivers / dh ----------------------------------------------------------

EFI_STATUS Shell::Impl::CmdDrivers(Args& A) {
  Parsed P = Parse(A, {});
  if (!P.Unknown.empty()) {
    Out(u"drivers: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  if (!P.Values.empty()) {
    Out(u"drivers: Too many arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  HandleDatabase& Db = M.Handles();
  Out(u"            T   D\n"
      u"D           Y C I\n"
      u"R           P F A\n"
      u"V  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME\n"
      u"== ======== = = = == == =================================== ==========\n");
  std::vector<EFI_HANDLE> All = Db.AllHandles();
  for (EFI_HANDLE H : Db.HandlesWith(gEfiDriverBindingProtocolGuid)) {
    auto* Binding = Db.Find<EFI_DRIVER_BINDING_PROTOCOL>(H);
    if (Binding == nullptr) continue;
    // Devices: controllers the driver holds BY_DRIVER; children: handles it
    // opened a controller's protocol for BY_CHILD_CONTROLLER.
    std::set<EFI_HANDLE> Devices;
    std::set<EFI_HANDLE> Children;
    for (EFI_HANDLE C : All) {
      if (!Db.IsHandle(C)) continue;
      EFI_GUID** Guids = nullptr;
      UINTN Count = 0;
      if (EFI_ERROR(M.BootServices()->ProtocolsPerHandle(C, &Guids, &Count))) continue;
      for (UINTN I = 0; I < Count; ++I) {
        for (const auto& Open : Db.Opens(C, *Guids[I])) {
          if (Open.AgentHandle != Binding->DriverBindingHandle) continue;
          if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) Devices.insert(C);
          if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
            Children.insert(Open.ControllerHandle);
          }
        }
      }
      M.BootServices()->FreePool(Guids);
    }
    bool Config = Db.Find(H, kDriverConfigurationGuid) != nullptr ||
                  Db.Find(H, kDriverConfiguration2Guid) != nullptr;
    bool Diag = Db.Find(H, kDriverDiagnosticsGuid) != nullptr ||
                Db.Find(H, kDriverDiagnostics2Guid) != nullptr;
    std::u16string Name;
    auto* Name2 = Db.Find<EFI_COMPONENT_NAME2_PROTOCOL>(H);
    auto* Name1 =
        static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(Db.Find(H, gEfiComponentNameProtocolGuid));
    CHAR16* Text = nullptr;
    if (Name2 != nullptr &&
        !EFI_ERROR(Name2->GetDriverName(Name2, reinterpret_cast<const CHAR8*>("en-US"), &Text)) &&
        Text != nullptr) {
    } else if (Name1 != nullptr &&
               !EFI_ERROR(
                   Name1->GetDriverName(Name1, reinterpret_cast<const CHAR8*>("eng"), &Text)) &&
               Text != nullptr) {
    } else {
      Text = nullptr;
    }
    if (Text != nullptr) {
      Name = Text;
      // The name belongs to the driver; a driver that hands out a pool copy
      // per call leaves it to the caller.
      if (M.Pool().IsLiveBlock(Text)) M.BootServices()->FreePool(Text);
    }
    // The image's file path ("\markupcore.efi"), as for an image loaded
    // from a file.
    std::u16string ImageName = u"<UNKNOWN>";
    auto* Loaded = Db.Find<EFI_LOADED_IMAGE_PROTOCOL>(Binding->ImageHandle);
    if (Loaded != nullptr && Loaded->FilePath != nullptr) {
      std::u16string Path = DevicePathText(Loaded->FilePath);
      if (!Path.empty()) ImageName = Path;
    }
    if (Name.size() > 35) Name.resize(35);
    auto Count = [](size_t N) { return N == 0 ? std::u16string(u" -") : PadLeft(Dec(N), 2); };
    char16_t Type = !Children.empty() ? u'B' : !Devices.empty() ? u'D' : u'?';
    // Handle numbers of OVMF's drivers have two digits; shorter ones are
    // padded with a blank, as a width-2 hex field.
    Out(PadLeft(Hex(HandleNumber(H)), 2) + u" " + Hex(Binding->Version, 8) + u" " + Type + u" " +
        (Config ? u'X' : u'-') + u" " + (Diag ? u'X' : u'-') + u" " + Count(Devices.size()) + u" " +
        Count(Children.size()) + u" " + PadRight(Name, 35) + u" " + ImageName + u"\n");
  }
  return EFI_SUCCESS;
}

EFI_STATUS Shell::Impl::CmdDh(Args& A) {
  Parsed P = Parse(A, {u"-v"});
  if (!P.Unknown.empty()) {
    Out(u"dh: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Handles;
  if (P.Values.empty()) {
    Handles = M.Handles().AllHandles();
    Out(u"Handle dump\n");
  } else {
    for (const auto& V : P.Values) {
      EFI_HANDLE H = HandleFromText(V);
      if (H == nullptr) {
        Out(u"dh: Invalid handle - '" + V + u"'\n");
        return EFI_INVALID_PARAMETER;
      }
      Handles.push_back(H);
    }
  }
  for (EFI_HANDLE H : Handles) {
    EFI_GUID** Guids = nullptr;
    UINTN Count = 0;
    if (EFI_ERROR(M.BootServices()->ProtocolsPerHandle(H, &Guids, &Count))) continue;
    std::u16string Line = Hex(HandleNumber(H), 2) + u": ";
    Line.reserve(Line.size() + Count * 37 + 1);
    for (UINTN I = 0; I < Count; ++I) {
      Line += Utf16Of(GuidText(*Guids[I]));
      Line.push_back(u' ');
    }
    M.BootServices()->FreePool(Guids);
    Line.push_back(u'\n');
    Out(Line);
  }
  return EFI_SUCCESS;
}

// ---- ls / type / cd ------------------------------------------------------------

namespace {

// The folder "ls" searched, as the UEFI Shell 2.2 names it when nothing is
// there: the folder with a backslash at its end (FS0:\dir\ and FS0:\ alike).
std::u16string FolderText(const VolumePath& Folder) {
  return Folder.Text() + (Folder.IsRoot() ? u"" : u"\\");
}

}  // namespace

EFI_STATUS Shell::Impl::ListFolder(const VolumePath& Folder, const std::u16string& Shown,
                                   const std::u16string& Pattern, bool Recursive, int Depth,
                                   bool* Listed) {
  // How deep "ls -r" goes: a scenario's volume folder may nest deeper than
  // the host's stack would carry.
  constexpr int kMaxListDepth = 128;
  std::vector<FileEntry> Entries;
  EFI_STATUS Status = files::List(Folder, &Entries, true);
  if (EFI_ERROR(Status)) {
    Out(u"ls: Cannot read '" + Shown + u"' - " + StatusName(Status) + u"\n");
    return Status;
  }
  std::vector<const FileEntry*> Matches;
  for (const FileEntry& E : Entries) {
    if (WildcardMatch(Pattern, E.Name)) Matches.push_back(&E);
  }
  // A folder where nothing matches is passed over without a word.
  if (!Matches.empty()) {
    *Listed = true;
    Out(u"Directory of: " + Shown + (Shown.back() == u'\\' ? u"" : u"\\") + u"\n");
    UINT64 Files = 0;
    UINT64 Dirs = 0;
    UINT64 Bytes = 0;
    for (const FileEntry* E : Matches) {
      const EFI_TIME& T = E->Modified;
      std::u16string Line = Two(T.Month) + u"/" + Two(T.Day) + u"/" + PadLeft(Dec(T.Year), 4) +
                            u"  " + Two(T.Hour) + u":" + Two(T.Minute) + u" ";
      Line += E->Directory ? u"<DIR> " : u"      ";
      // The read-only attribute has a column of its own.
      Line.push_back((E->Attribute & EFI_FILE_READ_ONLY) != 0 ? u'r' : u' ');
      Line += PadLeft(Grouped(E->Size), 12) + u"  " + E->Name;
      Out(Line + u"\n");
      if (E->Directory) {
        ++Dirs;
      } else {
        ++Files;
        Bytes += E->Size;
      }
    }
    Out(PadLeft(Dec(Files), 11) + u" File(s)" + PadLeft(Grouped(Bytes), 12) + u" bytes\n" +
        PadLeft(Dec(Dirs), 11) + u" Dir(s)\n");
  }
  if (!Recursive || Depth >= kMaxListDepth) return EFI_SUCCESS;
  // Each sub-folder after its parent, named as the shell names what it found.
  for (const FileEntry& E : Entries) {
    if (!E.Directory || E.Name == u"." || E.Name == u"..") continue;
    VolumePath Sub = Folder.Child(E.Name);
    std::u16string SubShown = Folder.IsRoot() ? ShownName(Sub) : Shown + u"\\" + E.Name;
    Status = ListFolder(Sub, SubShown, Pattern, true, Depth + 1, Listed);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Shell::Impl::CmdLs(Args& A) {
  Parsed P = Parse(A, {u"-r", u"-a", u"-sfo"});
  if (!P.Unknown.empty()) {
    Out(u"ls: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  if (P.Values.size() > 1) {
    Out(u"ls: Too many arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Arg = P.Values.empty() ? u"." : P.Values[0];
  VolumePath Where;
  if (EFI_ERROR(ResolvePath(Arg, &Where))) {
    Out(u"ls: File Not Found - '" + Arg + u"'\n");
    return EFI_NOT_FOUND;
  }
  // The folder of a missing name as the 2.2 shell names it; "NAME:file"
  // (no backslash after the colon) by its text as typed, up to its last
  // backslash ("fs0:", "fs0:sub\").
  auto Missing = [&Arg](const VolumePath& Looked) {
    const size_t Colon = Arg.find(u':');
    if (Colon == std::u16string::npos || Colon + 1 == Arg.size() || Arg[Colon + 1] == u'\\' ||
        Arg[Colon + 1] == u'/') {
      return FolderText(Looked);
    }
    const size_t Cut = Arg.find_last_of(u"\\/");
    return Arg.substr(0, Cut == std::u16string::npos ? Colon + 1 : Cut + 1);
  };
  VolumePath Folder = Where;
  std::u16string Pattern = u"*";
  FileEntry Entry;
  if (HasWildcard(Where.LeafName())) {
    Folder = Where.Parent();
    Pattern = Where.LeafName();
  } else if (EFI_ERROR(files::Stat(Where, &Entry))) {
    Out(u"ls: File Not Found - '" + Missing(Where.Parent()) + u"'\n");
    return EFI_NOT_FOUND;
  } else if (!Entry.Directory) {
    Folder = Where.Parent();
    Pattern = Where.LeafName();
  }
  const bool Recursive = P.Flags.count(u"-r") != 0;
  bool Listed = false;
  EFI_STATUS Status = ListFolder(Folder, Folder.Text(), Pattern, Recursive, 0, &Listed);
  if (EFI_ERROR(Status)) return Status;
  if (!Listed) {
    Out(u"ls: File Not Found - '" + Missing(Folder) + u"'\n");
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Shell::Impl::CmdType(Args& A) {
  Parsed P = Parse(A, {u"-a", u"-u"});
  if (!P.Unknown.empty()) {
    Out(u"type: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  if (P.Values.empty()) {
    Out(u"type: Too few arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (const std::u16string& Arg : P.Values) {
    std::vector<Found> Targets;
    EFI_STATUS Status = EFI_SUCCESS;
    if (HasWildcard(Arg)) {
      Status = Expand(Arg, false, &Targets, u"type");
    } else {
      VolumePath Where;
      FileEntry Entry;
      if (EFI_ERROR(ResolvePath(Arg, &Where)) || EFI_ERROR(files::Stat(Where, &Entry))) {
        Out(u"type: Cannot open file - '" + Arg + u"'\n");
        Status = EFI_NOT_FOUND;
      } else if (Entry.Directory) {
        Out(u"type: '" + Arg + u"' is a directory\n");
        Status = EFI_NOT_FOUND;
      } else {
        Targets.push_back({Where, Where.Text(), Entry});
      }
    }
    if (EFI_ERROR(Status)) {
      Result = Status;
      continue;
    }
    for (const Found& Target : Targets) {
      std::vector<UINT8> Data;
      Status = files::ReadAll(Target.Where, &Data);
      if (EFI_ERROR(Status)) {
        Out(u"type: Cannot read '" + Target.Shown + u"' - " + StatusName(Status) + u"\n");
        Result = Status;
        continue;
      }
      std::u16string Text;
      bool Wide = P.Flags.count(u"-u") != 0 || (P.Flags.count(u"-a") == 0 && Data.size() >= 2 &&
                                                Data[0] == 0xFF && Data[1] == 0xFE);
      if (Wide) {
        size_t Start = (Data.size() >= 2 && Data[0] == 0xFF && Data[1] == 0xFE) ? 2 : 0;
        for (size_t I = Start; I + 1 < Data.size(); I += 2) {
          Text.push_back(char16_t(Data[I] | (Data[I + 1] << 8)));
        }
      } else {
        for (UINT8 B : Data) Text.push_back(char16_t(B));
      }
      // The file's text as it is (its own line ends), then a line end.
      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Con = M.SystemTable()->ConOut;
      if (Con != nullptr) Con->OutputString(Con, Text.c_str());
      Out(u"\n");
    }
  }
  return Result;
}

EFI_STATUS Shell::Impl::CmdCd(Args& A) {
  if (A.size() == 1) {
    std::u16string Dir = ShownCwd();
    Out((Dir.empty() ? std::u16string(u"No current directory") : Dir) + u"\n");
    return EFI_SUCCESS;
  }
  if (A.size() > 2) {
    Out(u"cd: Too many arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  // cd stays on the current volume: a path on another one changes nothing.
  VolumePath Target;
  if (CurVolume != nullptr && A[1].Text.find(u':') != std::u16string::npos &&
      !EFI_ERROR(ResolvePath(A[1].Text, &Target, NamedPath::FromFolder)) &&
      Target.Volume != CurVolume) {
    Out(u"cd: No mapping found.\n");
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Self.SetCurrentDirectory(A[1].Text);
  if (EFI_ERROR(Status)) {
    VolumePath Where;
    std::u16string Shown =
        EFI_ERROR(ResolvePath(A[1].Text, &Where, NamedPath::FromFolder)) ? A[1].Text : Where.Text();
    Out(u"cd: '" + Shown + u"' is not a directory.\n");
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// ---- reset / exit ----------------------------------------------------------

EFI_STATUS Shell::Impl::CmdReset(Args& A) {
  Parsed P = Parse(A, {u"-w", u"-s", u"-c"});
  if (!P.Unknown.empty()) {
    Out(u"reset: Unknown flag - '" + P.Unknown + u"'\n");
    return EFI_INVALID_PARAMETER;
  }
  ResetKind Kind = P.Flags.count(u"-s")   ? ResetKind::Shutdown
                   : P.Flags.count(u"-w") ? ResetKind::Warm
                                          : ResetKind::Cold;
  // The UEFI shell names the reset data it passes to ResetSystem.
  Out(u"Reset with <null string> (0 bytes)\n");
  if (Kind != ResetKind::Shutdown) ResetState();
  Self.ResetRequest_ = Kind;
  ResetPending = true;
  if (Self.ResetHandler_) Self.ResetHandler_(Kind);
  return EFI_SUCCESS;
}

EFI_STATUS Shell::Impl::CmdExit(Args& A) {
  bool ScriptOnly = false;
  EFI_STATUS Code = EFI_SUCCESS;
  for (size_t I = 1; I < A.size(); ++I) {
    if (SameText(A[I].Text, u"/b")) {
      ScriptOnly = true;
      continue;
    }
    auto Value = ParseNumber(A[I].Text);
    if (!Value) {
      Out(u"exit: Invalid argument - '" + A[I].Text + u"'\n");
      return EFI_INVALID_PARAMETER;
    }
    Code = *Value;
  }
  ExitStatus = Code;
  if (ScriptOnly && !Scripts.empty()) {
    StopScript = true;
  } else {
    StopAll = true;
  }
  return Code;
}

}  // namespace sim
