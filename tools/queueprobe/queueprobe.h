// queueprobe: exercises the job queue (ZYN_SSIB_PROTOCOL), the journal
// access service (JRN_ACCESS_PROTOCOL) and the debug service
// (NORV_DEBUG_PROTOCOL) from the shell, one numbered test per run
// (docs/servicetools.md).
//
//   queueprobe [-v] [-b] ssib|jrn|dbg option...   one test run
//   queueprobe -?                                 help
//   queueprobe [-v] [-b]                          the services' handles
//
// Two printers: Print always writes to the console; Trace only after "-v".
#pragma once

#include "jrn_access.h"
#include "norv_debug.h"
#include "uefi/uefi.h"
#include "zyn_ssib.h"

namespace queueprobe {

constexpr UINT32 kRevision = 4;

// Command ids (the command table's rows).
constexpr UINT32 kCommandSsib = 0x70000001;
constexpr UINT32 kCommandJrn = 0x70000002;
constexpr UINT32 kCommandDbg = 0x70000003;

// TestRequest::Flags.
constexpr UINT32 kFlagSwitch = 0x1;  // a switch option without a parser was given
constexpr UINT32 kFlagQuery = 0x4;   // "query=" was given

// Test IDs the query keywords set.
constexpr UINT32 kTestQueryEvents = 21;
constexpr UINT32 kTestQueryInventory = 22;

// What a command handler gets; zeroed at start.
struct TestRequest {
  UINT32 Revision;
  ZYN_SSIB_PROTOCOL* Ssib;
  JRN_ACCESS_PROTOCOL* Jrn;
  NORV_DEBUG_PROTOCOL* Debug;
  UINT32 Command;
  UINT32 Flags;
  UINT32 TestId;
  UINT32 Value;
  CHAR16* Text;  // pool copy of a text option (no handler reads it)
};

// Verbose mode: Trace prints only while it is on.
void SetVerbose(bool On);
void Trace(const CHAR16* Format, ...);

// The time of day for the runs' start and end lines (zero when the clock
// cannot be read).
EFI_TIME Now();
void TraceTimes(const EFI_TIME& Start, const EFI_TIME& End);

// The test runs; each answers EFI_SUCCESS (failing services are reported on
// the console by the run itself).
EFI_STATUS sendjobvaultCommand(ZYN_SSIB_PROTOCOL* Protocol, UINT32 TestId);
EFI_STATUS sendJRNWriteInventory(JRN_ACCESS_PROTOCOL* Protocol, UINT32 TestId, UINT32 Flags);
EFI_STATUS sendDebugCommand(NORV_DEBUG_PROTOCOL* Protocol, UINT32 TestId, UINT32 Value);

// The tool's main, with the argument vector (Argv[0] the tool's name).
EFI_STATUS queueprobeMain(UINTN Argc, CHAR16** Argv);

}  // namespace queueprobe
