// The simulated shell's private parts, shared by sim/shell*.cpp.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/shell.h"
#include "sim/utf8.h"
#include "uefi/protocol/shell.h"
#include "uefi/protocol/shell_environment.h"
#include "uefi/protocol/shell_interface.h"
#include "uefi/protocol/shell_parameters.h"
#include "uefi/uefi.h"

namespace sim {

// ---- Text helpers (shell_text.cpp) ----------------------------------------

std::u16string Utf16Of(const std::string& Utf8);
char16_t UpperChar(char16_t C);
std::u16string Upper(std::u16string Text);
std::u16string Lower(std::u16string Text);
bool SameText(std::u16string_view A, std::u16string_view B);  // ASCII case ignored
// How a map name is shown: "FS0" for fs0 (as the UEFI shell prints its
// file-system names), other names as given.
std::u16string DisplayName(const std::u16string& MapName);
// "0x0", "0xE", "0xFFFFFFFFB0000001": how the shell shows a status.
std::u16string StatusValueText(UINT64 Status);
// "Success", "Not Found", ... ("Error 0x..." for a code without a name).
std::u16string StatusName(EFI_STATUS Status);
// Matches Name against a pattern of '*' (any run of characters, none too),
// '?' (one character) and "[...]" (one character of a set: "[ab]", ranges
// "[b-c]") without regard to case, as the UEFI Shell 2.2 does: "*.*"
// matches only names that hold a dot, "[1].txt" only "1.txt".
bool WildcardMatch(const std::u16string& Pattern, const std::u16string& Name);
bool HasWildcard(const std::u16string& Text);
// A device path as text: PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0).
std::u16string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL* Path);
// A number with thousands separators: "1,234".
std::u16string Grouped(UINT64 Value);
std::u16string Hex(UINT64 Value, int Width = 0);
std::u16string Dec(UINT64 Value);
// Parses a decimal or 0x-prefixed hexadecimal number.
std::optional<UINT64> ParseNumber(const std::u16string& Text, bool HexDefault = false);
// A side of "if A == B" read as a number (the rule beside ParseNumber);
// false: no number.
bool ReadIfNumber(std::u16string_view Text, UINT64* Value);
// "if A == B": the values when both sides are numbers, else the texts, case
// and all unless IgnoreCase ("/i"). Scripts and their "if" lines run in
// sim/shell.cpp.
bool IfEqual(const std::u16string& A, const std::u16string& B, bool IgnoreCase);

// One word of a command line.
struct Word {
  std::u16string Text;
  UINT32 Attributes = ARG_NO_ATTRIB;  // EFI_SHELL_ARG_INFO bits
};
// Splits a command line into words: blanks separate, double quotes group
// (and are dropped), '^' takes the next character literally.
std::vector<Word> SplitWords(std::u16string_view Line);
// The same into Words, whose strings' room is used again.
void SplitWords(std::u16string_view Line, std::vector<Word>* Words);
// The same words as typed: quotes and '^' escapes kept.
std::vector<std::u16string> TypedWords(const std::u16string& Line);

// ---- Files on volumes (shell_files.cpp) -----------------------------------

// A File protocol instance closed when the owner goes.
class FileRef {
 public:
  FileRef() = default;
  explicit FileRef(EFI_FILE_PROTOCOL* File) : File_(File) {}
  ~FileRef() { Reset(); }
  FileRef(FileRef&& Other) noexcept : File_(Other.File_) { Other.File_ = nullptr; }
  FileRef& operator=(FileRef&& Other) noexcept;
  FileRef(const FileRef&) = delete;
  FileRef& operator=(const FileRef&) = delete;
  EFI_FILE_PROTOCOL* Get() const { return File_; }
  EFI_FILE_PROTOCOL* operator->() const { return File_; }
  explicit operator bool() const { return File_ != nullptr; }
  EFI_FILE_PROTOCOL* Release() {
    EFI_FILE_PROTOCOL* F = File_;
    File_ = nullptr;
    return F;
  }
  void Reset();

 private:
  EFI_FILE_PROTOCOL* File_ = nullptr;
};

// A file or folder in a listing.
struct FileEntry {
  std::u16string Name;
  bool Directory = false;
  UINT64 Size = 0;
  UINT64 Attribute = 0;
  EFI_TIME Modified{};
};

// A place on a volume: the volume's handle, the mapping name used to reach it
// and an absolute path ("\" for the root, "\a\b" below).
struct VolumePath {
  EFI_HANDLE Volume = nullptr;
  std::u16string MapName;
  std::u16string Path;
  std::u16string Text() const { return MapName + u":" + Path; }
  // The path with one more name.
  VolumePath Child(const std::u16string& Name) const;
  VolumePath Parent() const;
  std::u16string LeafName() const;
  bool IsRoot() const { return Path == u"\\"; }
};

// File access through the Simple File System and File protocols of a volume
// handle, as any shell does it. Statuses are the File protocol's.
namespace files {
EFI_STATUS OpenRoot(EFI_HANDLE Volume, FileRef* Root);
EFI_STATUS Open(const VolumePath& Where, UINT64 Mode, UINT64 Attributes, FileRef* File);
EFI_STATUS Stat(const VolumePath& Where, FileEntry* Entry);
// The entries of a folder, without "." and ".." unless WithDots.
EFI_STATUS List(const VolumePath& Folder, std::vector<FileEntry>* Entries, bool WithDots = false);
// *Opened (optional): whether the file could be opened for reading, so a
// failure after it is one of the reading.
EFI_STATUS ReadAll(const VolumePath& Where, std::vector<UINT8>* Data, bool* Opened = nullptr);
// Creates or replaces a file with Data. *Opened (optional): whether the
// file could be opened (created) for writing, so a failure after it is one
// of the writing.
EFI_STATUS WriteAll(const VolumePath& Where, const std::vector<UINT8>& Data,
                    bool* Opened = nullptr);
// Creates one folder (its parent must exist).
EFI_STATUS MakeDir(const VolumePath& Where);
// Deletes one file or empty folder: the File protocol's Delete answer
// (EFI_WARN_DELETE_FAILURE when it refused), or the Open failure.
EFI_STATUS Delete(const VolumePath& Where);
}  // namespace files

// The entry of *Where found in its folder's listing, for a path the volume
// refuses to open (EFI_INVALID_PARAMETER: a FAT path beyond the length
// bound) although its folder lists it: the UEFI Shell 2.2 finds the files it
// is given that way (cp, del, if exist). *Where gets the names as the
// volume spells them.
bool FindListed(VolumePath* Where, FileEntry* Entry);

// ---- The shell's state -----------------------------------------------------

struct Shell::Impl {
  explicit Impl(Shell& Owner);
  ~Impl();
  // The shell of the current machine (the protocol tables reach it this way).
  static Impl& Current();

  Shell& Self;
  Machine& M;

  // Map table: fsN names (Alias false) and names given by "map".
  struct Mapping {
    std::u16string Name;  // lower case for fsN, as given for aliases
    EFI_HANDLE Handle;
    bool Alias;
    UINT32 Number;  // N of fsN
  };
  bool MapReady = false;
  std::vector<Mapping> Map;
  UINT32 NextFsNumber = 0;
  void EnsureMap();
  void BuildDefaultMap();
  void UpdateMap();
  Mapping* FindMapping(std::u16string_view Name);  // name without colon
  std::u16string FsNameOf(EFI_HANDLE Volume);
  std::vector<EFI_HANDLE> FileSystemHandles() const;

  // Current volume and the current folder of each volume.
  EFI_HANDLE CurVolume = nullptr;
  std::u16string CurName;
  std::map<EFI_HANDLE, std::u16string> Dirs;
  // The "path" the shell sets when it starts (ProgramPath), built with the
  // map table.
  std::u16string DefaultPath;
  const std::u16string& DirOf(EFI_HANDLE Volume) const;
  // The map name of the current volume ("fs0", or the name it was chosen
  // by), empty without one.
  std::u16string CwdName();
  std::u16string Cwd();
  // The current directory as prompts show it ("FS0:\dir"), or empty.
  std::u16string ShownCwd();
  void AppendShownCwd(std::u16string* Out);  // ShownCwd() added to *Out
  // Where a path typed as "NAME:file" (a volume name, no '\' after it)
  // starts: the commands take it from the volume's root, as the UEFI Shell
  // 2.2 does ("fs0:a.txt" is "fs0:\a.txt" from any folder); cd, the host
  // API and the protocols from that volume's current folder.
  enum class NamedPath { FromRoot, FromFolder };
  // Turns an argument into a volume place. EFI_NOT_FOUND: unknown map name,
  // or no current volume for a relative path.
  EFI_STATUS ResolvePath(const std::u16string& Arg, VolumePath* Out,
                         NamedPath Named = NamedPath::FromRoot);
  // "if exist PATH": whether PATH names a file or folder. A wildcard in any
  // of its names is matched against the folder's listing; in the last name
  // "." and ".." count ("Empty\*" exists).
  bool PathExists(const std::u16string& Arg);

  // Running.
  struct Frame {                       // one running script
    std::vector<std::u16string> Args;  // %0 .. %9, as typed (quotes kept)
    size_t Line = 0;                   // the line running, from 1 (as the file counts it)
    int LineDepth = -1;                // Depth while that line itself runs
    bool Outer = false;                // run by Shell::RunScript or RunScriptFile
    const char* Stop = nullptr;        // why the shell ends it at Line (ScriptStop::Reason)
    EFI_STATUS StopStatus = EFI_SUCCESS;
  };
  std::vector<Frame> Scripts;
  bool EchoOn = true;
  bool StopAll = false;       // "exit": every script of this shell level ends
  bool StopScript = false;    // "exit /b": the current script ends
  bool ResetPending = false;  // "reset": everything ends
  std::optional<EFI_STATUS> ExitStatus;
  int Depth = 0;  // nesting of command lines (scripts, tools calling Execute)
  // The command leaves "lasterror" alone: a script ran (its last command set
  // it), or the command was echo or set.
  bool KeepLastError = false;

  // Logs a command line about to run; false (and every script stops) when
  // the command limit refuses it.
  bool Log(std::u16string_view Line);
  // True (and every script stops) when the command limit lets no more lines
  // run.
  bool Refused();
  EFI_STATUS RunLine(std::u16string_view Line);
  // Runs a command line as a separate shell level (nshell.efi): "exit" ends
  // only this level.
  EFI_STATUS RunNested(const std::u16string& Line);
  bool Stopping() const { return StopAll || StopScript || ResetPending; }
  // After the outermost command: forgets the stop flags and the rooms kept
  // for the next line.
  void Finish();
  EFI_STATUS RunScriptText(const std::u16string& Text, std::vector<std::u16string> Args,
                           bool Outer = false);
  // These three take the line by value and change it in place: a line
  // handed over is not copied.
  std::u16string Substitute(std::u16string Line);
  std::u16string SubstituteArguments(std::u16string Line);
  std::u16string StripComment(std::u16string Line);
  // Trim(Substitute(StripComment(Line))) as a view: of Line itself when no
  // variable is put in, else of *Scratch.
  std::u16string_view Prepare(std::u16string_view Line, std::u16string* Scratch);
  std::vector<Word> SpareWords;        // RunLine's words, kept for the next line
  std::u16string SpareText;            // RunLine's text, the same
  std::vector<Word> SpareScriptWords;  // RunScriptText's, kept for the next script
  EFI_STATUS Dispatch(const std::u16string& Line, std::vector<Word>& Words);
  // A command line that could not run (a program that failed to load, a
  // built-in command that was aborted): "Script Error Status: <status> (line
  // number N)" while a script runs, which then ends for Reason when the line
  // is its own, else "Command Error Status: <status>".
  void ReportLineError(EFI_STATUS Status, const char* Reason);
  // "Script Error Status: <status> (line number N)" for the running
  // script's line.
  void PrintScriptError(EFI_STATUS Status);
  // True when the running script's own line runs (not one a tool runs
  // through Execute from it).
  bool ScriptLineRuns() const;
  // Ends the running script at its current line, for Reason
  // (ScriptStop::Reason), with the line's Status.
  void StopScriptAt(const char* Reason, EFI_STATUS Status);
  // The folders a program name is looked for in after the current one: the
  // "path" variable, else the default path ("FS0:\efi\tools\;FS0:\efi\boot\;FS0:\;"
  // and the same for each fsN name, as the UEFI Shell 2.2 sets it).
  std::u16string ProgramPath();
  // The file a program name denotes (docs/shell.md, "Shell tools").
  bool FindProgram(const std::u16string& Name, VolumePath* Where);
  EFI_STATUS RunExternal(const std::u16string& Line, std::vector<Word>& Words);
  EFI_STATUS StartTool(EFI_HANDLE Image, const std::u16string& Line, std::vector<Word>& Words);
  EFI_STATUS LoadFromVolume(const VolumePath& Where, EFI_HANDLE* Image);
  EFI_HANDLE ParentImage() const;

  // Output on the console the system table names now ("\n" becomes "\r\n").
  void Out(std::u16string_view Text);
  std::u16string OutBuffer;   // the wire text of Out, kept for the next
  std::u16string EchoBuffer;  // the same for the echo of a script line

  // Variables: UEFI variables under kShellVariableGuid.
  std::optional<std::pair<std::u16string, bool>> FindVar(const std::u16string& Name) const;
  EFI_STATUS SetVar(const std::u16string& Name, const std::u16string& Value, bool Volatile);
  EFI_STATUS DeleteVar(const std::u16string& Name);
  // A value that stays valid while the shell lives (GetEnv answers it).
  const CHAR16* KeepString(const std::u16string& Name, const std::u16string& Value);
  std::map<std::u16string, std::unique_ptr<std::u16string>> EnvStrings;
  std::vector<std::unique_ptr<std::u16string>> OldEnvStrings;

  // Reset.
  void ResetState();

  // Built-in commands (shell_commands.cpp).
  using Args = std::vector<Word>;
  EFI_STATUS CmdEcho(Args& A);
  EFI_STATUS CmdMap(Args& A);
  EFI_STATUS CmdCp(Args& A);
  EFI_STATUS CmdDel(Args& A);
  EFI_STATUS CmdMkdir(Args& A);
  EFI_STATUS CmdSet(Args& A);
  EFI_STATUS CmdLoad(Args& A);
  EFI_STATUS CmdConnect(Args& A);
  EFI_STATUS CmdDisconnect(Args& A);
  EFI_STATUS CmdDrivers(Args& A);
  EFI_STATUS CmdDh(Args& A);
  EFI_STATUS CmdLs(Args& A);
  EFI_STATUS CmdType(Args& A);
  EFI_STATUS CmdReset(Args& A);
  EFI_STATUS CmdExit(Args& A);
  EFI_STATUS CmdCd(Args& A);
  EFI_STATUS CmdUnload(Args& A);  // shell_unload.cpp
  using Handler = EFI_STATUS (Impl::*)(Args&);
  static Handler FindCommand(const std::u16string& Name);
  // Helpers of the commands.
  // A file or folder a command found, with the name the shell prints for it.
  struct Found {
    VolumePath Where;
    std::u16string Shown;
    FileEntry Entry;
  };
  EFI_STATUS Expand(const std::u16string& Arg, bool WithFolders, std::vector<Found>* Matches,
                    const char16_t* Command, size_t* Dots = nullptr);
  // How the UEFI Shell 2.2 names a file or folder it found: a name in a
  // volume's root with its fsN name in upper case ("FS1:\a.txt", whatever
  // name reached it), a deeper one with the volume named as typed
  // ("frmw:\159\current").
  std::u16string ShownName(const VolumePath& Where);
  // Sorts the found names as the 2.2 shell orders a file list (by the name it
  // prints, without regard to case) and drops a name found twice.
  static void SortFound(std::vector<Found>* List);
  void ShowMapping(EFI_HANDLE Volume, const std::u16string& Name, bool WithAliases);
  // cp: copies Items into Dest (a folder when DestIsDir, else the new name,
  // for a single item). All: the "All" answer of this level.
  struct CopyRun {
    bool Silent;     // no "Copying" lines and no prompts (-q, or a script runs)
    bool Recursive;  // -r
  };
  EFI_STATUS CopyItems(const CopyRun& Run, const std::vector<Found>& Items, size_t Listed,
                       const VolumePath& Dest, const std::u16string& DestShown, bool DestIsDir,
                       bool* All);
  EFI_STATUS CopyItem(const CopyRun& Run, const Found& Item, const VolumePath& Target,
                      const std::u16string& TargetShown, bool* All);
  // del: deletes Node and, for a folder, what it holds (asking first unless
  // Quiet). Depth: how far below the named folder.
  EFI_STATUS DeleteNode(const Found& Node, bool Quiet, int Depth);
  // ls: lists the entries of Folder that match Pattern, then with Recursive
  // each sub-folder after its parent. *Listed: whether anything was listed.
  EFI_STATUS ListFolder(const VolumePath& Folder, const std::u16string& Shown,
                        const std::u16string& Pattern, bool Recursive, int Depth, bool* Listed);
  // Prints Prompt and waits for one of Keys (lower case; either case is
  // taken) on the console, echoing every key typed; then a line end. The key
  // (lower case), or nothing when none came within the key wait limit.
  std::optional<char16_t> Ask(std::u16string_view Prompt, std::u16string_view Keys);
  // Waits for a key as a prompt does. False: none came within the limit.
  bool WaitKey(EFI_INPUT_KEY* Key);
  // The machine's timer that keeps virtual time running while a prompt
  // waits: made at the first prompt, disarmed after each, closed with the
  // shell, so prompts leave no closed event behind them.
  EFI_EVENT KeyTimer = nullptr;
  EFI_HANDLE HandleFromText(const std::u16string& Text);
  UINT64 HandleNumber(EFI_HANDLE Handle) const;

  // Shell environment protocol and standard files (shell_protocols.cpp).
  struct EnvRecord {
    EFI_SHELL_ENVIRONMENT2 Protocol;
    UINT32 Signature;
  };
  EnvRecord Env{};
  struct UefiShellRecord {
    EFI_SHELL_PROTOCOL Protocol;
    UINT32 Signature;
  };
  UefiShellRecord UefiShell{};
  struct ConsoleFile {
    EFI_FILE_PROTOCOL Protocol;
    UINT32 Signature;
    int Stream;  // 0 in, 1 out, 2 err

    // The standard file behind This, or nullptr.
    static ConsoleFile* From(EFI_FILE_PROTOCOL* This);
    // The File protocol members the standard files provide.
    EFI_STATUS Close();
    EFI_STATUS Read(UINTN* BufferSize, VOID* Buffer);
    EFI_STATUS Write(UINTN* BufferSize, const VOID* Buffer);
  };
  ConsoleFile StdIn{}, StdOut{}, StdErr{};
  void FillProtocols();
  // The members of both protocols that do something (the others are stubs).
  EFI_STATUS EnvExecute(EFI_HANDLE ParentImageHandle, CHAR16* CommandLine, BOOLEAN DebugOutput);
  CHAR16* EnvGetEnv(CHAR16* Name);
  CHAR16* EnvCurDir(CHAR16* DeviceName);
  BOOLEAN BatchIsActive();
  EFI_DEVICE_PATH_PROTOCOL* EnvNameToPath(CHAR16* Path);
  CHAR16* EnvGetFsName(EFI_DEVICE_PATH_PROTOCOL* DevPath, BOOLEAN ConsistMapping);
  EFI_STATUS UefiExecute(EFI_HANDLE* ParentImageHandle, CHAR16* CommandLine, CHAR16** Environment,
                         EFI_STATUS* StatusCode);
  const CHAR16* UefiGetEnv(const CHAR16* Name);
  const CHAR16* UefiGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath);
  EFI_DEVICE_PATH_PROTOCOL* UefiGetDevicePathFromFilePath(const CHAR16* Path);
  const CHAR16* UefiGetCurDir(const CHAR16* FileSystemMapping);
};

}  // namespace sim
