// Volume map names and shell commands.
//
// An attached managed-storage partition shows up as a file-system volume
// whose label is the partition's label; the shell names it fs0, fs1, ...
// The library gives it a fixed map name from VOLUME_MAP_TABLE ("frmw" for
// the firmware partition, "iram" for the journal exchange) so that paths like
// "iram:\input.xml" work in the tools and in the command lines they run.
//
// Command lines run two ways: "map -u" and "connect -r" through the shell
// environment's Execute (ExecuteShellEnv2Command); every other line ("map -d
// NAME", "map NAME fsN:", copies and deletes) through the toolkit's system(),
// which starts a child shell image and answers 0 when the command succeeded.
//
// The older shell environment is what the tools are made for. A UEFI Shell
// 2.x publishes only the UEFI Shell protocol: where the environment is
// absent, the start-up routines keep that protocol instead, Execute and the
// volume's file-system name go through it, and the callers see the same
// answers.
//
// Messages: the failures of the start-up routines, of
// ExecuteShellEnv2Command, of the device-path lookup in GetVolumeLabel and of
// the handle searches go to the console (Print); the others to standard
// output. Statuses print as the hexadecimal digits of their low 32 bits.
#pragma once

#include "uefi/protocol/shell.h"
#include "uefi/protocol/shell_environment.h"
#include "uefi/uefi.h"

// One row of VOLUME_MAP_TABLE: a volume label (compared on at most its first
// 6 characters, exactly) and the map name given to such a volume.
struct VOLUME_MAP_ENTRY {
  const CHAR16* VolumeLabel;
  const CHAR16* MapName;
};

inline constexpr UINTN kVolumeMapRows = 13;
// Searched in this order. "EFI_EMU" matches any label that begins with
// "EFI_EM".
inline constexpr VOLUME_MAP_ENTRY VOLUME_MAP_TABLE[kVolumeMapRows] = {
    {u"TOL001", u"pylon1"}, {u"TOL002", u"diag"},   {u"TOL021", u"drvstr"}, {u"TOL022", u"frmw"},
    {u"OSDVOL", u"osdvol"}, {u"OEMDRV", u"osdvol"}, {u"JRNLOG", u"iram"},   {u"FLOPPY", u"floppy"},
    {u"EFI_EMU", u"iram"},  {u"scrtch", u"scrtch"}, {u"SPAD", u"SPAD"},     {u"psuupd", u"psuupd"},
    {u"SRVCNF", u"bkup"},
};

// Characters of the label buffer GetVolumeLabel fills, terminator included.
inline constexpr UINTN kVolumeLabelChars = 20;

// The library's shell state (NULL / FALSE until the start-up routines found
// an instance).
extern EFI_SHELL_ENVIRONMENT* gShellEnvironment;    // for GetFsName
extern EFI_SHELL_ENVIRONMENT2* gShellEnvironment2;  // for Execute
extern EFI_HANDLE gShellEnvironment2Handle;         // the handle it was found on
extern BOOLEAN gShellEnvironment2Found;
// The UEFI Shell protocol, kept by a start-up routine that found no older
// environment, and the image handle it was given (Execute's parent image).
extern EFI_SHELL_PROTOCOL* gUefiShell;
extern EFI_HANDLE gUefiShellImage;

// Keeps the firmware tables and finds a shell environment instance
// (LocateProtocol). When there is none it keeps the UEFI Shell protocol and
// ImageHandle instead; when that is absent too it prints
// "\nInitializeVolumeLib failed\n" on the console.
VOID InitializeVolumeLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Finds the first shell environment instance with the environment-2
// signature and a major version of 1 or more, and keeps it with its handle.
// When there is none it keeps the UEFI Shell protocol and ImageHandle
// instead (EFI_SUCCESS, gShellEnvironment2Found stays FALSE). A failure
// prints "Initialization of shell environment 2 failed, Status: \n" on the
// console.
// EFI_SUCCESS: found. EFI_NOT_FOUND (or the search's error): no handle
// carries the protocol. Otherwise the status of the last HandleProtocol, or
// EFI_NOT_FOUND when every instance was refused.
EFI_STATUS InitShellEnvironment2(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Runs CommandLine through the environment-2 instance's Execute (with the
// instance's handle as the parent image, no debug output) and answers its
// status. Without an instance, through the UEFI Shell protocol's Execute
// (the image handle as the parent, no environment) and answers the
// command's status (its StatusCode), or Execute's own failure.
// EFI_ABORTED, after printing "Shell Environment 2 was not properly
// initialized.\n" on the console, when neither was found.
// EFI_INVALID_PARAMETER: CommandLine is NULL.
EFI_STATUS ExecuteShellEnv2Command(const CHAR16* CommandLine);

// Reads the volume label of the file system at DevicePath into Label (room
// for kVolumeLabelChars characters: at most 19 and a terminator). Label is
// emptied first and stays empty on any failure; the root directory is closed
// on every path that opened it. Messages: "\nLibDevicePathToInterface failed,
// Status = 0x%X\n" (console), "\nEFI_VOLUME_CORRUPTED, Status = 0x%X\n",
// "\nCould not get volume info, Status = 0x%X\n".
// EFI_INVALID_PARAMETER: Label is NULL. Otherwise the failing step's status,
// or EFI_SUCCESS.
EFI_STATUS GetVolumeLabel(EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR16* Label);

// The file-system name of the volume at Volume ("fs3") as a pool string the
// caller frees: the environment's GetFsName(Volume, FALSE), or where no
// environment was found the UEFI Shell protocol's GetMapFromDevicePath: of
// its names ("FS3:;frmw:") the fsN one in lower case without its colon, else
// the first one without its colon. NULL when the shell names none, or there
// is no shell.
CHAR16* GetVolumeFsName(EFI_DEVICE_PATH_PROTOCOL* Volume);

// Maps the first volume (in handle order) whose label equals Label on its
// first 6 characters (its file-system name from GetVolumeFsName): with the
// table's map name when a row has that label,
// else with Label itself ("map NAME fsN:" through system()). MapName (room
// for Room characters, terminator included) receives the map name when it
// has fewer than Room characters; when the label had no row and the mapping
// failed it receives the file-system name instead ("fs3"). MapName is left
// untouched when no name could be set (no such volume, no file-system name,
// a name too long): callers start with an empty buffer.
VOID MapVolumeLabel(const CHAR16* Label, CHAR16* MapName /* optional */, UINTN Room);

// EFI_SUCCESS when a volume whose label equals Label (whole and exact) holds
// FileName in its root directory; otherwise EFI_NOT_FOUND (also for a NULL
// Label). A volume that cannot be opened or asked for its label is reported
// and passed over.
EFI_STATUS FileExistsOnVolume(const CHAR16* Label, const CHAR16* FileName);

// Runs "map -d NAME" through system(); a failure prints
// "\nDeletePartitionMap failed.\n".
VOID DeletePartitionMap(const CHAR8* FsName);

// Runs "map -u" through ExecuteShellEnv2Command with the console and
// standard-error output captured and thrown away, so the command prints
// nothing; a failure prints "\n Error in Partition Table Update\n" once the
// output is back.
VOID UpdatePartitionTableMap();
