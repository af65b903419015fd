// The state a scenario run reports at its end, as JSON (stable key order,
// what --state writes and tests compare) and as text (what tesselsim prints).
//
// The JSON document has these members, in this order:
//   "run"         how the script ended: ended_by, stopped (only when the
//                 shell ended a script at a line that could not run: script,
//                 line, text, reason, status), commands (the count),
//                 command_lines (each line run and its status), last_error,
//                 complete
//   "variables"   UEFI variables but the shell's: name, guid, attributes, size,
//                 hex, and text (UTF-16) or ascii when the data reads as such
//   "shell"       current_directory, variables (name, value, volatile), map
//   "volumes"     per volume: label, kind (folder | ramfs), state (present |
//                 waiting | removed), and for a folder the files changed against
//                 the scenario's folder, for the RAM disk its files
//   "devices"     one member per state reporter of the scenario's devices
//   "pool"        with pool fault switches only: per image, its allocations
//                 and the numbers of those that failed
//   "images"      images still loaded at the end and the status of unloading them
//   "left_behind" the machine's leak report, one line each
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/tesselsim/scenario.h"

namespace sim {
class Machine;
class Volume;
}  // namespace sim

namespace tesselsim {

// One file or folder of a tree, for comparisons and listings.
struct FileEntry {
  std::string Path;  // relative, '/' separated
  bool Directory = false;
  UINT64 Size = 0;
  UINT32 Crc = 0;  // CRC-32 of the contents (files)
};

// One difference between a volume's original folder and its copy after the run.
struct FileChange {
  enum class Kind { Added, Removed, Modified };
  Kind What;
  FileEntry Before;  // Removed, Modified
  FileEntry After;   // Added, Modified
  const std::string& Path() const { return What == Kind::Removed ? Before.Path : After.Path; }
};

// Every regular file and folder under Root (symbolic links and other special
// files are skipped, as the volumes do), sorted by path.
std::vector<FileEntry> ListTree(const std::filesystem::path& Root);
// Files and folders added, removed and modified (contents) from Before to
// After, sorted by path.
std::vector<FileChange> CompareTrees(const std::filesystem::path& Before,
                                     const std::filesystem::path& After);

// JSON of one change: {"change", "path", "size" | "size_before"/"size_after",
// "crc32" ...}; folders have "folder": true and no size.
Json ChangeJson(const FileChange& Change);
// JSON of one UEFI variable.
Json VariableJson(const std::u16string& Name, const EFI_GUID& Guid, UINT32 Attributes,
                  const std::vector<UINT8>& Data);
// "NV|BS|RT" (bits without a name as hex).
std::string AttributeText(UINT32 Attributes);
// "crc32" member text: eight hex digits.
std::string CrcText(UINT32 Crc);

// The "variables", "shell" and "volumes" members of a booted machine after
// its script. Volumes are compared with the scenario's folders.
Json CollectVariables(sim::Machine& Machine);
Json CollectShell(sim::Machine& Machine);
Json CollectVolumes(sim::Machine& Machine, const Scenario& S);

// The state as text, section by section.
std::string FormatState(const Json& State);

}  // namespace tesselsim
