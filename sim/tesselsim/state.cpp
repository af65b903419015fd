/*
 * Builds the end-of-run state report as JSON, and renders such a report as text. The Collect
 * functions read the machine's UEFI variables, the shell and the scenario's volumes. For a folder
 * volume, the scenario's source folder and the volume's host folder are each listed with the size
 * and CRC-32 of every regular file, and the two lists are compared into added, removed and
 * modified entries. FormatState takes a report object and writes one section for each key present,
 * in a fixed order: run, variables, shell, volumes, devices, pool, images, left_behind. It reads
 * every field through Str, so a missing field prints as empty text.
 */
#include "sim/tesselsim/state.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "sim/machine.h"
#include "sim/shell.h"
#include "sim/tesselsim/trace.h"
#include "sim/variables.h"
#include "sim/volumes.h"

namespace tesselsim {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty, so it is listed with size 0.
std::string ReadAll(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

UINT32 Crc(const std::string& Bytes) {
  return sim::Machine::Crc32(Bytes.data(), Bytes.size());
}

// Data that reads as UTF-16 text: a terminated string of printable code
// units, or an unterminated one of Latin-1 characters only (so ASCII bytes
// are not taken for UTF-16).
bool AsUtf16(const std::vector<UINT8>& Data, std::u16string* Text) {
  // UTF-16 text needs an even length of at least 2 bytes. Units are taken little-endian: the bytes
  // 41 00 give u'A'.
  if (Data.size() < 2 || Data.size() % 2 != 0) return false;
  std::u16string Units;
  for (size_t I = 0; I < Data.size(); I += 2) Units.push_back(char16_t(Data[I] | Data[I + 1] << 8));
  // Only one trailing NUL unit is dropped. Data made only of a terminator, such as 00 00, leaves
  // no units and is not text.
  bool Terminated = Units.back() == 0;
  if (Terminated) Units.pop_back();
  if (Units.empty()) return false;
  for (char16_t C : Units) {
    // The bytes "A\0" give the unterminated unit 0x0041, which is Latin-1, so they read as UTF-16
    // "A". The bytes "AB" give 0x4241, above 0xFF and unterminated, so they are rejected here and
    // read later as ASCII.
    bool Printable = C == u'\t' || C == u'\n' || C == u'\r' || (C >= 0x20 && C < 0x7F) ||
                     (C >= 0xA0 && (C < 0xD800 || C > 0xDFFF) && C != 0xFFFE && C != 0xFFFF);
    if (!Printable || (!Terminated && C > 0xFF)) return false;
  }
  *Text = std::move(Units);
  return true;
}

// Printable ASCII, optionally with one terminating NUL.
bool AsAscii(const std::vector<UINT8>& Data, std::string* Text) {
  // One trailing NUL is dropped before the check. A lone NUL, or empty data, is not text. Any byte
  // outside 0x20..0x7E, tab included, rejects the whole value.
  size_t End = Data.size();
  if (End > 0 && Data[End - 1] == 0) --End;
  if (End == 0) return false;
  for (size_t I = 0; I < End; ++I) {
    if (Data[I] < 0x20 || Data[I] > 0x7E) return false;
  }
  Text->assign(Data.begin(), Data.begin() + std::ptrdiff_t(End));
  return true;
}

std::string Hex64(UINT64 V) {
  char Text[24];
  // The output is uppercase hex after "0x": 0x80 prints as "0x80". The buffer holds "0x", 16
  // digits and the NUL.
  std::snprintf(Text, sizeof(Text), "0x%" PRIX64, V);
  return Text;
}

}  // namespace

// The output is eight lowercase hex digits, zero-padded: 0x1f becomes "0000001f".
std::string CrcText(UINT32 Value) {
  char Text[12];
  std::snprintf(Text, sizeof(Text), "%08x", Value);
  return Text;
}

// Known bits print as names joined by "|", and any bits left over are added as one hex number. For
// example, 0x83 gives "NV|BS|0x80", and 0 gives "0x0".
std::string AttributeText(UINT32 Attributes) {
  static const std::pair<UINT32, const char*> kNames[] = {
      {EFI_VARIABLE_NON_VOLATILE, "NV"},
      {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
      {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
      {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
      {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
      {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
      {EFI_VARIABLE_APPEND_WRITE, "AP"},
  };
  std::string Out;
  UINT32 Rest = Attributes;
  for (const auto& [Bit, Name] : kNames) {
    if ((Attributes & Bit) == 0) continue;
    Out += (Out.empty() ? "" : "|") + std::string(Name);
    Rest &= ~Bit;
  }
  if (Rest != 0 || Out.empty()) Out += (Out.empty() ? "" : "|") + Hex64(Rest);
  return Out;
}

// A root that is missing or is not a folder gives an empty list. An error while moving through the
// tree ends the listing with what was gathered so far, while an entry whose status cannot be read
// is skipped. symlink_status keeps links from being read as their targets. Links and special files
// are left out and not descended into. Paths are relative to Root, use "/", and the result is
// sorted by path.
std::vector<FileEntry> ListTree(const fs::path& Root) {
  std::vector<FileEntry> Out;
  std::error_code Ec;
  if (!fs::is_directory(Root, Ec)) return Out;
  for (auto It = fs::recursive_directory_iterator(
           Root, fs::directory_options::skip_permission_denied, Ec);
       It != fs::recursive_directory_iterator(); It.increment(Ec)) {
    if (Ec) break;
    fs::file_status Status = It->symlink_status(Ec);
    if (Ec) continue;
    FileEntry E;
    E.Path = fs::relative(It->path(), Root, Ec).generic_string();
    if (fs::is_directory(Status)) {
      E.Directory = true;
    } else if (fs::is_regular_file(Status)) {
      std::string Bytes = ReadAll(It->path());
      E.Size = Bytes.size();
      E.Crc = Crc(Bytes);
    } else {
      if (fs::is_symlink(Status)) It.disable_recursion_pending();
      continue;
    }
    Out.push_back(std::move(E));
  }
  std::sort(Out.begin(), Out.end(),
            [](const FileEntry& A, const FileEntry& B) { return A.Path < B.Path; });
  return Out;
}

// Entries are matched by relative path. A path that is a file on one side and a folder on the
// other counts as removed and then added. A folder is never "modified". A file is modified when
// its size or CRC differs: "a.txt" of 3 bytes before and 5 after is one Modified entry.
std::vector<FileChange> CompareTrees(const fs::path& Before, const fs::path& After) {
  std::map<std::string, FileEntry> Old, New;
  for (FileEntry& E : ListTree(Before)) Old.emplace(E.Path, std::move(E));
  for (FileEntry& E : ListTree(After)) New.emplace(E.Path, std::move(E));
  std::vector<FileChange> Out;
  for (const auto& [Path, E] : Old) {
    auto It = New.find(Path);
    if (It == New.end() || It->second.Directory != E.Directory) {
      Out.push_back({FileChange::Kind::Removed, E, {}});
    } else if (!E.Directory && (E.Size != It->second.Size || E.Crc != It->second.Crc)) {
      Out.push_back({FileChange::Kind::Modified, E, It->second});
    }
  }
  for (const auto& [Path, E] : New) {
    auto It = Old.find(Path);
    if (It == Old.end() || It->second.Directory != E.Directory) {
      Out.push_back({FileChange::Kind::Added, {}, E});
    }
  }
  // The sort is stable, so for a path that changed between file and folder, the Removed entry,
  // pushed first, stays ahead of the Added one.
  std::stable_sort(Out.begin(), Out.end(),
                   [](const FileChange& A, const FileChange& B) { return A.Path() < B.Path(); });
  return Out;
}

Json ChangeJson(const FileChange& C) {
  Json J;
  switch (C.What) {
    case FileChange::Kind::Added:
      J["change"] = "added";
      break;
    case FileChange::Kind::Removed:
      J["change"] = "removed";
      break;
    case FileChange::Kind::Modified:
      J["change"] = "modified";
      break;
  }
  J["path"] = C.Path();
  // A removed entry is described by its Before side, and the other kinds by After. Folders get
  // only "folder", a modified file gets both sizes and both CRCs, and an added or removed file
  // gets one of each.
  const FileEntry& E = C.What == FileChange::Kind::Removed ? C.Before : C.After;
  if (E.Directory) {
    J["folder"] = true;
  } else if (C.What == FileChange::Kind::Modified) {
    J["size_before"] = C.Before.Size;
    J["size_after"] = C.After.Size;
    J["crc32_before"] = CrcText(C.Before.Crc);
    J["crc32_after"] = CrcText(C.After.Crc);
  } else {
    J["size"] = E.Size;
    J["crc32"] = CrcText(E.Crc);
  }
  return J;
}

Json VariableJson(const std::u16string& Name, const EFI_GUID& Guid, UINT32 Attributes,
                  const std::vector<UINT8>& Data) {
  Json J;
  J["name"] = Utf16ToUtf8(Name);
  J["guid"] = FormatGuid(Guid);
  J["attributes"] = AttributeText(Attributes);
  J["size"] = Data.size();
  J["hex"] = FormatHex(Data);
  std::u16string Text;
  std::string Ascii;
  // UTF-16 is tried first, so "A\0" is shown as UTF-16 text even though the ASCII reading would
  // also accept it. Data that reads as neither gets only the hex.
  if (AsUtf16(Data, &Text)) {
    J["text"] = Utf16ToUtf8(Text);
  } else if (AsAscii(Data, &Ascii)) {
    J["ascii"] = Ascii;
  }
  return J;
}

Json CollectVariables(sim::Machine& M) {
  Json Out = Json::array();
  for (const sim::VariableStore::Variable& V : M.Variables().All()) {
    // Shell variables are stored under this GUID; CollectShell reports them, so they are skipped
    // here.
    if (V.Guid == sim::kShellVariableGuid) continue;  // listed with the shell
    Out.push_back(VariableJson(V.Name, V.Guid, V.Attributes, V.Data));
  }
  return Out;
}

Json CollectShell(sim::Machine& M) {
  Json Out;
  sim::Shell& Shell = M.Shell();
  Out["current_directory"] = Utf16ToUtf8(Shell.CurrentDirectory());
  Json Vars = Json::array();
  std::vector<sim::Shell::Variable> All = Shell.Variables();
  // Sorting by name keeps the report the same from run to run whatever order the shell returns.
  // Mappings below keep the shell's order.
  std::sort(
      All.begin(), All.end(),
      [](const sim::Shell::Variable& A, const sim::Shell::Variable& B) { return A.Name < B.Name; });
  for (const sim::Shell::Variable& V : All) {
    Json J;
    J["name"] = Utf16ToUtf8(V.Name);
    J["value"] = Utf16ToUtf8(V.Value);
    J["volatile"] = V.Volatile;
    Vars.push_back(std::move(J));
  }
  Out["variables"] = std::move(Vars);
  Json Map = Json::array();
  for (const sim::MapEntry& E : Shell.Mappings()) {
    Json J;
    J["name"] = Utf16ToUtf8(E.Name);
    sim::Volume* V = M.Volumes().FindByHandle(E.Handle);
    // A mapping whose handle matches no volume is shown with the volume "?".
    J["volume"] = V != nullptr ? V->Label() : std::string("?");
    if (E.Alias) J["alias_of"] = Utf16ToUtf8(E.FsName);
    Map.push_back(std::move(J));
  }
  Out["map"] = std::move(Map);
  return Out;
}

Json CollectVolumes(sim::Machine& M, const Scenario& S) {
  Json Out = Json::array();
  // There is one entry per volume the scenario declares, in scenario order, including volumes the
  // firmware removed.
  for (const VolumeSpec& Spec : S.Volumes) {
    Json J;
    J["label"] = Spec.Label;
    J["kind"] = Spec.Ram ? "ramfs" : "folder";
    sim::Volume* V = M.Volumes().Find(Spec.Label);
    // A volume firmware code relabelled is found by its folder.
    if (V == nullptr) {
      // Only folder volumes can be found by folder name. If several match, the last one listed
      // wins.
      for (sim::Volume* Any : M.Volumes().Volumes()) {
        if (!Spec.Ram && Any->HostFolder().filename() == Spec.Label) V = Any;
      }
    }
    // "removed" means no volume was found, and "waiting" means one was found but is not present.
    J["state"] = V == nullptr ? "removed" : V->Present() ? "present" : "waiting";
    if (V != nullptr && V->Label() != Spec.Label) J["label_now"] = V->Label();
    // A RAM volume has no source folder to compare against, so its current files are listed, each
    // with its size and CRC.
    if (Spec.Ram) {
      Json Files = Json::array();
      if (V != nullptr) {
        for (const sim::VolumeEntry& E : V->List()) {
          Json F;
          F["path"] = E.Path;
          if (E.Directory) {
            F["folder"] = true;
          } else {
            std::string Bytes;
            V->ReadFile(E.Path, &Bytes);
            F["size"] = Bytes.size();
            F["crc32"] = CrcText(Crc(Bytes));
          }
          Files.push_back(std::move(F));
        }
      }
      J["files"] = std::move(Files);
    } else {
      Json Changes = Json::array();
      if (V != nullptr) {
        // The scenario's copy, S.Folder / Spec.Folder, is compared with the volume's host folder
        // after the run.
        for (const FileChange& C : CompareTrees(S.Folder / Spec.Folder, V->HostFolder())) {
          Changes.push_back(ChangeJson(C));
        }
      }
      J["changes"] = std::move(Changes);
    }
    Out.push_back(std::move(J));
  }
  return Out;
}

// ---------------------------------------------------------------------------
// Text

namespace {

// A missing key gives "". A value that is not a string is printed as JSON, so the number 3 gives
// "3", and a string prints without quotes.
std::string Str(const Json& J, const char* Key) {
  auto It = J.find(Key);
  if (It == J.end()) return "";
  return It->is_string() ? It->get<std::string>() : It->dump();
}

// Count(1, "byte", "bytes") gives "1 byte", and Count(0, ...) gives "0 bytes".
std::string Count(size_t N, const char* One, const char* Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

}  // namespace

std::string FormatState(const Json& State) {
  std::string Out;
  auto Line = [&Out](const std::string& Text) { Out += Text + "\n"; };

  if (auto Run = State.find("run"); Run != State.end()) {
    Line("--- run ---");
    // A run object with no "complete" counts as incomplete and gets the note.
    Line("ended by " + Str(*Run, "ended_by") + " after " + Str(*Run, "commands") +
         " command line(s); lasterror " + Str(*Run, "last_error") +
         (Run->value("complete", false) ? "" : "; the script did not run to its end"));
    // Scripts the shell ended at a line that could not run, startup.nsh
    // last: a script it ran went on with its next line.
    if (auto Stopped = Run->find("stopped"); Stopped != Run->end()) {
      for (const Json& S : *Stopped) {
        Line("stopped: " + Str(S, "script") + " at line " + Str(S, "line") + " (" + Str(S, "text") +
             "): " + Str(S, "reason") + " -> " + Str(S, "status"));
      }
    }
    if (auto Lines = Run->find("command_lines"); Lines != Run->end()) {
      for (const Json& L : *Lines) Line("  " + Str(L, "line") + "  -> " + Str(L, "status"));
    }
  }

  if (auto Vars = State.find("variables"); Vars != State.end()) {
    Line("--- UEFI variables (" + std::to_string(Vars->size()) + ") ---");
    for (const Json& V : *Vars) {
      // The vendor GUID by name where it has one, as the trace names it.
      EFI_GUID Vendor;
      std::string Guid = Str(V, "guid");
      // A GUID that parses is shown by the name GuidName gives it. Text that does not parse is
      // shown as it stands.
      if (ParseGuid(Guid, &Vendor)) Guid = GuidName(Vendor);
      std::string Text = "  " + Guid + " " + Str(V, "name") + "  " + Str(V, "attributes") + "  " +
                         Count(V.value("size", 0u), "byte", "bytes");
      if (V.contains("text")) Text += "  \"" + Str(V, "text") + "\" (UTF-16)";
      if (V.contains("ascii")) Text += "  \"" + Str(V, "ascii") + "\" (ASCII)";
      Line(Text);
      std::string Hex = Str(V, "hex");
      // Hex longer than 96 characters is cut at 96 and followed by " ...".
      if (!Hex.empty()) Line("    " + (Hex.size() > 96 ? Hex.substr(0, 96) + " ..." : Hex));
    }
  }

  if (auto Shell = State.find("shell"); Shell != State.end()) {
    Line("--- shell ---");
    Line("  current directory: " + Str(*Shell, "current_directory"));
    for (const Json& V : (*Shell)["variables"]) {
      Line("  " + Str(V, "name") + " = " + Str(V, "value") +
           (V.value("volatile", false) ? "  (volatile)" : ""));
    }
    for (const Json& M : (*Shell)["map"]) {
      Line("  map " + Str(M, "name") + ": " + Str(M, "volume") +
           (M.contains("alias_of") ? "  (alias of " + Str(M, "alias_of") + ")" : ""));
    }
  }

  if (auto Volumes = State.find("volumes"); Volumes != State.end()) {
    Line("--- volumes ---");
    if (Volumes->empty()) Line("  (none)");
    for (const Json& V : *Volumes) {
      bool Ram = Str(V, "kind") == "ramfs";
      std::string Head = "  " + Str(V, "label") + " (" + Str(V, "kind") + ", " + Str(V, "state");
      if (V.contains("label_now")) Head += ", now labelled " + Str(V, "label_now");
      Head += "): ";
      if (Ram) {
        // A RAM volume shows an entry count, and a folder volume shows "unchanged" or a change
        // count.
        Line(Head + Count(V["files"].size(), "entry", "entries"));
        for (const Json& F : V["files"]) {
          Line("    " + Str(F, "path") +
               (F.contains("folder") ? "/"
                                     : "  " + Str(F, "size") + " bytes  crc32 " + Str(F, "crc32")));
        }
      } else {
        const Json& Changes = V["changes"];
        Line(Head + (Changes.empty() ? "unchanged" : Count(Changes.size(), "change", "changes")));
        for (const Json& C : Changes) {
          std::string Kind = Str(C, "change");
          // Any change kind other than "added" or "removed" is marked '~'.
          char Mark = Kind == "added" ? '+' : Kind == "removed" ? '-' : '~';
          std::string Text = std::string("    ") + Mark + " " + Str(C, "path");
          if (C.contains("folder")) {
            Text += "/";
          } else if (Kind == "modified") {
            Text += "  " + Str(C, "size_before") + " -> " + Str(C, "size_after") +
                    " bytes  crc32 " + Str(C, "crc32_before") + " -> " + Str(C, "crc32_after");
          } else {
            Text += "  " + Str(C, "size") + " bytes  crc32 " + Str(C, "crc32");
          }
          Line(Text);
        }
      }
    }
  }

  if (auto Devices = State.find("devices"); Devices != State.end() && !Devices->empty()) {
    Line("--- devices ---");
    // Each device's value is dumped as JSON indented by two spaces, and each line of the dump is
    // written indented by four more. {"a":1} becomes three lines: "{", "  \"a\": 1" and "}".
    for (auto It = Devices->begin(); It != Devices->end(); ++It) {
      Line("  " + It.key() + ":");
      std::string Dump = It->dump(2);
      size_t Start = 0;
      // The test is <= so that the last line is written even though the dump does not end with a
      // newline.
      while (Start <= Dump.size()) {
        size_t End = Dump.find('\n', Start);
        if (End == std::string::npos) End = Dump.size();
        Line("    " + Dump.substr(Start, End - Start));
        Start = End + 1;
      }
    }
  }

  if (auto Pool = State.find("pool"); Pool != State.end()) {
    Line("--- pool faults ---");
    for (const Json& P : *Pool) {
      std::string Failed;
      // Failed entries are joined with ", " as JSON, so numbers print as digits. An empty list
      // prints "none".
      for (const Json& N : P["failed"]) Failed += (Failed.empty() ? "" : ", ") + N.dump();
      Line("  " + Str(P, "image") + ": " + Str(P, "allocations") +
           " allocation(s), failed: " + (Failed.empty() ? "none" : Failed));
    }
  }

  if (auto Images = State.find("images"); Images != State.end() && !Images->empty()) {
    Line("--- images still loaded at the end ---");
    for (const Json& I : *Images) Line("  " + Str(I, "name") + ": unloaded: " + Str(I, "unload"));
  }

  if (auto Left = State.find("left_behind"); Left != State.end()) {
    Line("--- left behind ---");
    // An empty list prints "nothing". Each entry must be a string for get<std::string>.
    if (Left->empty()) Line("  nothing");
    for (const Json& L : *Left) Line("  " + L.get<std::string>());
  }
  return Out;
}

}  // namespace tesselsim
