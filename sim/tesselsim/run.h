// Runs a scenario: copies its volumes to a scratch folder, boots a simulated
// machine, applies the description, runs startup.nsh through the shell, and
// reports the console, the final state and what was left behind.
//
// The scenario folder is never written: volumes are copies under a new folder
// in the system's temporary folder, removed at the end unless kept.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sim/tesselsim/scenario.h"

namespace tesselsim {

// tesselsim's exit statuses.
inline constexpr int kExitClean = 0;         // the script ran to its end, nothing left behind
inline constexpr int kExitLeftBehind = 1;    // the script ran, the machine reports leftovers
inline constexpr int kExitIncomplete = 2;    // the script was stopped (time limit)
inline constexpr int kExitSetupFailed = 3;   // bad scenario, an image or volume could not be set up
inline constexpr int kExitCommandLimit = 4;  // the script was stopped at limits.commands
inline constexpr int kExitScriptStopped = 5;  // the shell stopped startup.nsh at a line
inline constexpr int kExitUsage = 64;         // bad command line

struct RunOptions {
  // Where call trace lines go; nullptr: no trace.
  std::FILE* Trace = nullptr;
  // Keeps the scratch folder (its path is in RunResult::Scratch).
  bool KeepScratch = false;
  // Called with the scratch folder as soon as it exists (tesselsim guards it
  // against signals, scratch_guard.h).
  std::function<void(const std::filesystem::path&)> ScratchMade;
  // Receives console text (ConOut and StdErr, UTF-8, CR-LF as LF) as firmware
  // code writes it.
  std::function<void(const std::string&)> Console;
};

struct RunResult {
  int ExitStatus = kExitSetupFailed;
  std::string Console;                // everything the console showed (UTF-8, CR-LF as LF)
  Json State;                         // see state.h; null when the run could not start
  std::string Error;                  // why the run could not start or was cut short
  std::vector<std::string> Warnings;  // what the run noticed and did not stop for
  std::filesystem::path Scratch;      // the scratch folder (gone unless kept)
};

RunResult RunScenario(const Scenario& S, const RunOptions& Options);

// CR-LF (and a CR before a CR-LF) as LF: console text for files and terminals.
std::string NormaliseLineEnds(const std::string& Text);

}  // namespace tesselsim
