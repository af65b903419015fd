// sim::DebugService: the simulated logging service behind NORV_DEBUG_PROTOCOL
// (include/norv_debug.h).
//
// It installs the protocol on a handle of its own and records every Log call
// (level, module, the formatted text, and whether it passed the threshold):
// the test oracle. A message passes when its level is at or above the current
// level (equal passes). A passing message goes to each enabled target:
// Console writes "[module] text" on the machine's console (St.ConOut at the
// time of the call, a lone "\n" sent as "\r\n"); Serial, File, IPMI and
// Network keep a transcript each (TargetText).
//
// The targets are a fixed array of five (Console, Serial, File, IPMI,
// Network, types 1 to 5); GetTargets hands out that array itself. SetTarget
// finds a target by Name, compared without regard to ASCII case within the
// 16 characters of the field.
//
// Log is a Microsoft x64 variadic function. The service reads its arguments
// with __builtin_ms_va_list and formats one conversion at a time through the
// support library's UnicodeSPrint, so the text follows exactly the firmware
// print syntax of support/print.h.
//
// The protocol has no This pointer, so its members reach the one service
// that is installed now: two at a time is a setup error (the second aborts).
// Build it after Boot and destroy it before Shutdown.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "norv_debug.h"

namespace sim {

class Machine;

struct DebugTargetConfig {
  bool Enabled = false;
  std::string Args;
};

// The members of the table, for publishing one without some of them.
enum class DebugMember { GetLogLevel, SetLogLevel, GetTargets, SetTarget, Log };

struct DebugServiceConfig {
  bool Install = true;  // install NORV_DEBUG_PROTOCOL
  UINT32 Version = 0x00010000;
  UINT32 Level = NORV_LOG_WARNING;
  // By target type (1 - 5); targets not listed start disabled without
  // arguments. By default only the console is enabled.
  std::map<UINT32, DebugTargetConfig> Targets = {{NORV_DEBUG_TARGET_CONSOLE, {true, ""}}};
  // Members published as NULL (a broken publisher): a caller must not call
  // through them.
  std::vector<DebugMember> Missing;
};

class DebugService {
 public:
  static constexpr UINTN kTargetCount = 5;

  struct LogRecord {
    UINT32 Level;
    std::string Module;   // "<null>" for a NULL module
    std::u16string Text;  // the formatted text
    bool Passed;          // at or above the threshold
    UINT64 AtNs;
  };
  enum class Op { SetLogLevel, GetTargets, SetTarget, Log };

  DebugService(Machine& Owner, DebugServiceConfig Config = {});
  ~DebugService();
  DebugService(const DebugService&) = delete;
  DebugService& operator=(const DebugService&) = delete;

  NORV_DEBUG_PROTOCOL* Protocol() { return &Protocol_; }
  EFI_HANDLE Handle() const { return Handle_; }

  // ---- The oracle ---------------------------------------------------------
  const std::vector<LogRecord>& Records() const { return Records_; }
  // The records that passed, as "module: text" in UTF-8, one per entry.
  std::vector<std::string> PassedLines() const;
  // What the target of Type received (UTF-8; empty for the console, whose
  // text is on the machine's console).
  std::string TargetText(UINT32 Type) const;
  void ClearRecords();
  // Whether Log keeps a record of each call (it does by default). A fuzzer
  // that reads no record turns this off: every call is still formatted,
  // checked against the level and sent to the enabled targets.
  void KeepRecords(bool Keep) { KeepRecords_ = Keep; }

  // ---- Host control --------------------------------------------------------
  UINT32 Level() const { return Level_; }
  void SetLevel(UINT32 Level) { Level_ = Level; }
  const DEBUG_TARGET& Target(UINT32 Type) const { return Targets_[Type - 1]; }
  void EnableTarget(UINT32 Type, bool Enabled) { Targets_[Type - 1].Enabled = Enabled; }
  // Fault switch: the next call of Which answers Status (Log then records
  // nothing and writes nothing).
  void FailNext(Op Which, EFI_STATUS Status) { Faults_[Which] = Status; }

  // ---- The members (the protocol's table forwards here) -------------------
  // The one debug service (its protocol has no This pointer).
  static DebugService& Current();
  UINT32 GetLogLevel() const { return Level_; }
  EFI_STATUS SetLogLevel(UINT32 Level);
  EFI_STATUS GetTargets(UINTN* Count, DEBUG_TARGET** Targets);
  EFI_STATUS SetTarget(const DEBUG_TARGET* Target);
  // Log with the text already formatted.
  EFI_STATUS Log(UINT32 Level, const CHAR8* Module, std::u16string Text);

 private:
  // Whether any target is enabled (a passing text is written somewhere).
  bool AnyTarget() const;
  static EFI_STATUS EFIAPI LogThunk(UINT32 Level, const CHAR8* Module, const CHAR16* Format, ...);
  bool TakeFault(Op Which, EFI_STATUS* Status);

  Machine& Owner_;
  NORV_DEBUG_PROTOCOL Protocol_{};
  EFI_HANDLE Handle_ = nullptr;
  UINT32 Level_;
  DEBUG_TARGET Targets_[kTargetCount]{};
  std::string Transcripts_[kTargetCount];
  std::vector<LogRecord> Records_;
  bool KeepRecords_ = true;
  std::map<Op, EFI_STATUS> Faults_;
};

// Formats Format with arguments passed the Microsoft x64 way, by the rules of
// support/print.h. Exposed for tests.
std::u16string FormatMsVarArgs(const CHAR16* Format, __builtin_ms_va_list& Args);

}  // namespace sim
