// sim::Shell: the simulated UEFI shell of a machine.
//
// One shell per machine (Machine::Shell(), built last). It keeps the map table
// ("fs0:", "fs1:", ... for the Simple File System handles in handle order,
// plus names given with "map NAME fsN:"), the current volume and a current
// directory per volume, and runs command lines: built-in commands (echo, map,
// cp, del/rm, mkdir, set, load, connect, disconnect, drivers, dh, ls, type,
// reset, exit, cd, fsN:), shell tools (a first word naming a file in the
// current folder or on the path, or a registered deliverable) and .nsh
// scripts. docs/shell.md lists every
// command, what it prints and where it differs from the UEFI Shell 2.2.
//
// Shell variables are UEFI variables under kShellVariableGuid: "set NAME
// VALUE" makes a non-volatile one (it survives a simulated reset), "set -v"
// a volatile one. The status of the last command is kept in "lasterror".
//
// The shell installs the older shell environment protocol (with the
// environment-2 signature) on its own handle: Execute runs a command line in
// this shell, GetEnv reads a variable, GetFsName gives the "fsN" name of a
// volume's device path. SetServices puts the UEFI Shell protocol there
// instead (or nothing), so firmware code can be run as on a UEFI Shell 2.x. The image "nshell.efi"
// (sim/images/nshell.cpp) runs the command line of its LoadOptions in this same shell, which is
// what the toolkit's system() starts.
//
// Commands print on the machine's console (ConOut, errors also on ConOut as
// the shell does). Nothing here sleeps.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class Machine;

// Vendor GUID of the UEFI variables that hold shell variables.
inline constexpr EFI_GUID kShellVariableGuid = {
    0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};

// One name of the map table.
struct MapEntry {
  std::u16string Name;    // "fs0", "frmw" (without the colon)
  EFI_HANDLE Handle;      // the Simple File System handle it names
  bool Alias;             // true for a name given with "map NAME fsN:"
  std::u16string FsName;  // the fsN name of the same volume ("fs0" for itself)
};

// A script the shell ended before its end, at a line that could not run
// (docs/shell.md, "Scripts"): a change to a volume that is not mapped, a
// "goto" to a missing label, a malformed "if", a program that failed to
// load, a built-in command that was aborted. "exit" and "reset" are the
// script's own ends and are not recorded.
struct ScriptStop {
  std::u16string Script;            // the script's %0: "startup.nsh", "FS0:\setup.nsh"
  size_t Line = 0;                  // the line's number in the file, from 1
  std::u16string Text;              // that line as written (blanks and comment gone)
  std::string Reason;               // "volume not mapped", "label not found", "syntax error",
                                    // "program did not load", "command aborted"
  EFI_STATUS Status = EFI_SUCCESS;  // the line's status
  bool Outer = false;               // the script RunScript or RunScriptFile ran itself
};

// What a "reset" command asked for.
enum class ResetKind { Cold, Warm, Shutdown };

// Which shell protocol the shell publishes for firmware code.
enum class ShellServices {
  Environment,  // the older shell environment protocol (the default)
  UefiShell,    // only the UEFI Shell protocol, as a UEFI Shell 2.x does
  None,         // neither
};

class Shell {
 public:
  explicit Shell(Machine& Owner);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Installs the shell protocol Services() names on the shell's handle.
  void InstallServices();
  // Uninstalls it (the machine calls this before tearing down its parts).
  void RemoveServices();
  // Publishes Services from now on instead of what is published (the
  // protocol is swapped at once; a new handle carries it). docs/shell.md
  // says how the UEFI Shell protocol answers.
  void SetServices(ShellServices Services);
  ShellServices Services() const { return Services_; }

  // ---- Running command lines ---------------------------------------------

  // Runs one command line (variables substituted, '#' comments dropped).
  // Returns the command's status: EFI_SUCCESS, a built-in command's error
  // (EFI_INVALID_PARAMETER, EFI_NOT_FOUND, ...), or a tool's exit status as
  // its image returned it. The status is also kept in "lasterror".
  EFI_STATUS Execute(const std::u16string& CommandLine);
  EFI_STATUS Execute(const std::string& CommandLine);
  // Runs a script text line by line, as a .nsh file runs: a failing command
  // does not stop it; "exit" and "reset" do, and so does a line that could
  // not run (ScriptStops() then names it). Returns the status of the last
  // command run (or the status "exit" gave).
  EFI_STATUS RunScript(const std::string& ScriptText);
  EFI_STATUS RunScript(const std::u16string& ScriptText);
  // Reads a host file (UTF-8, or UTF-16LE with a byte-order mark) and runs
  // it as a script. EFI_NOT_FOUND: the file cannot be read.
  EFI_STATUS RunScriptFile(const std::string& HostPath);
  // What the shell image nshell.efi does with its LoadOptions: runs the
  // command line as a separate shell level ("exit" ends only this level).
  // A first word naming the shell image itself ("nshell.efi", "nshell",
  // ShellFileName, with or without a path) is dropped, so both
  // "nshell.efi map -u" and "map -u" run "map -u". Returns the command's
  // status (EFI_SUCCESS for an empty line).
  EFI_STATUS RunShellImage(const std::u16string& LoadOptions,
                           const std::u16string& ShellFileName = {});

  // Every command line run, as given (before substitution), in order, nested
  // ones (script lines, Execute from tools, nshell.efi) included.
  std::vector<std::u16string> CommandLog() const { return Log_; }
  // The status of each line of CommandLog, in the same order ("if" and
  // "goto" lines: EFI_SUCCESS unless they failed; a line still running:
  // EFI_SUCCESS so far).
  std::vector<EFI_STATUS> CommandStatuses() const { return LogStatus_; }
  void ClearCommandLog() {
    Log_.clear();
    LogStatus_.clear();
    Stops_.clear();
  }
  // Every script the shell ended early since the log was cleared, in the
  // order they ended (a script before the one that ran it, which goes on).
  const std::vector<ScriptStop>& ScriptStops() const { return Stops_; }
  // Lets the shell run at most Max more command lines, counted as CommandLog
  // counts them (0: no limit). The line past the limit is not run: every
  // running script ends there, and from then on every command line (a
  // script's, or one a tool runs) answers EFI_ABORTED without running.
  void SetCommandLimit(UINT64 Max);
  // True once a line was refused for the limit.
  bool CommandLimitReached() const { return LimitReached_; }
  // How much virtual time a prompt (cp's "Overwrite?", del's "Remove
  // Subtree", unload's "[y/n]?") waits for a key on the console before the
  // command gives up with EFI_ABORTED, as if the key typed were "Cancel" or
  // "no". 0 (the default): the event system's wait limit. The real shell
  // waits for ever; a runner that ends runs at a time limit sets ~0 (for
  // ever), so the run ends there.
  void SetKeyWaitLimit(UINT64 Nanoseconds) { KeyWaitLimit_ = Nanoseconds; }
  UINT64 KeyWaitLimit() const { return KeyWaitLimit_; }
  // The value of "lasterror": the status of the last command without its
  // top (error) bit, as the UEFI shell keeps it: 0x2 for an invalid
  // parameter, 0xE for EFI_NOT_FOUND, 0x7FFFFFFFB0000001 for a tool whose
  // main returned 0xB0000001 (exit status 0xFFFFFFFFB0000001, which Execute
  // returns whole).
  UINT64 LastError() const { return LastError_; }

  // ---- Variables -----------------------------------------------------------

  // A shell variable's value, or nothing. Names compare without regard to
  // case.
  std::optional<std::u16string> GetVariable(const std::u16string& Name) const;
  // Sets (or, with an empty value, deletes) a shell variable.
  EFI_STATUS SetVariable(const std::u16string& Name, const std::u16string& Value,
                         bool Volatile = false);
  EFI_STATUS DeleteVariable(const std::u16string& Name);
  // Every shell variable: name, value, volatile.
  struct Variable {
    std::u16string Name;
    std::u16string Value;
    bool Volatile;
  };
  std::vector<Variable> Variables() const;

  // ---- Map table and current directory ---------------------------------

  // The map table, fsN names first (in number order), then aliases. Builds
  // the default table on first use.
  std::vector<MapEntry> Mappings();
  // The volume a name denotes: "frmw", "frmw:", "FS0:" or "fs0:\dir\file"
  // (the part before the colon counts). Nothing for an unknown name.
  std::optional<EFI_HANDLE> Resolve(const std::u16string& Name);
  std::optional<EFI_HANDLE> Resolve(const std::string& Name);
  // The fsN name of a volume ("fs3"), or empty.
  std::u16string FsNameOf(EFI_HANDLE Volume);
  // "map -u": volumes that appeared get new fsN names, vanished ones drop out
  // with their aliases.
  void RefreshMappings();
  // "map -r": fs0, fs1, ... again in handle order, aliases dropped.
  void ResetMappings();
  // "fs0:\dir", or empty before a volume was chosen.
  std::u16string CurrentDirectory();
  // Changes the current volume and directory ("fs0:", "fs0:\tools").
  // EFI_NOT_FOUND: no such volume or folder.
  EFI_STATUS SetCurrentDirectory(const std::u16string& Path);

  // ---- Machine hooks ---------------------------------------------------

  // The handle the shell's protocol is installed on (NULL with
  // ShellServices::None).
  EFI_HANDLE Handle() const { return Handle_; }
  // What the last "reset" asked for (cleared by ClearResetRequest).
  std::optional<ResetKind> ResetRequest() const { return ResetRequest_; }
  void ClearResetRequest() { ResetRequest_.reset(); }
  // Called by "reset" after the shell did its part (volatile variables gone,
  // map table rebuilt, current directory forgotten): a runner resets its
  // devices there. "reset -s" calls it with ResetKind::Shutdown.
  void SetResetHandler(std::function<void(ResetKind)> Handler) {
    ResetHandler_ = std::move(Handler);
  }
  // A simulated reset of the shell and the variable store, as "reset" does
  // (without stopping a script or calling the handler).
  void SimulateReset();

  // The environment protocol calls these (public for the protocol tables).
  struct Impl;

 private:
  friend struct Impl;
  Machine& Owner_;
  std::unique_ptr<Impl> Impl_;
  EFI_HANDLE Handle_ = nullptr;
  ShellServices Services_ = ShellServices::Environment;
  std::vector<std::u16string> Log_;
  std::vector<EFI_STATUS> LogStatus_;  // one per line of Log_
  std::vector<ScriptStop> Stops_;
  UINT64 CommandsLeft_ = 0;  // with a limit: lines the shell may still run
  bool Limited_ = false;
  bool LimitReached_ = false;
  UINT64 KeyWaitLimit_ = 0;
  UINT64 LastError_ = 0;
  std::optional<ResetKind> ResetRequest_;
  std::function<void(ResetKind)> ResetHandler_;
};

}  // namespace sim
