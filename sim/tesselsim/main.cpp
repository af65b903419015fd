// tesselsim: runs a scenario folder on a simulated machine.
//
//   tesselsim SCENARIO_DIR [--state FILE] [--trace[=FILE]] [--keep-scratch]
//
// Prints the console as firmware code writes it, then the machine's state at
// the end of startup.nsh and what was left behind. docs/scenarios.md describes
// the scenario folder, machine.json and the exit statuses.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "sim/tesselsim/json_read.h"
#include "sim/tesselsim/run.h"
#include "sim/tesselsim/scenario.h"
#include "sim/tesselsim/scratch_guard.h"
#include "sim/tesselsim/state.h"

namespace {

// Prints the reason, if any, and the usage text to stderr, and returns the usage exit status so
// callers can return it directly. --help ignores that status and exits 0.
int Usage(const char* Why) {
  if (Why != nullptr) std::fprintf(stderr, "tesselsim: %s\n", Why);
  std::fprintf(stderr,
               "usage: tesselsim SCENARIO_DIR [--state FILE] [--trace[=FILE]] [--keep-scratch]\n"
               "  --state FILE    also write the final state as JSON to FILE\n"
               "  --trace         log every boot- and runtime-services call to stderr\n"
               "  --trace=FILE    ... to FILE\n"
               "  --keep-scratch  keep the scratch copy of the volumes and print where it is\n");
  return tesselsim::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::string Folder, StateFile, TraceFile;
  bool Trace = false;
  tesselsim::RunOptions Options;
  // Options may come before or after the folder. Both "--state FILE" and "--state=FILE" are
  // accepted.
  for (int I = 1; I < argc; ++I) {
    std::string Arg = argv[I];
    if (Arg == "--state") {
      if (++I == argc) return Usage("--state needs a file");
      StateFile = argv[I];
    } else if (Arg.rfind("--state=", 0) == 0) {
      StateFile = Arg.substr(8);
      if (StateFile.empty()) return Usage("--state needs a file");
    } else if (Arg == "--trace") {
      Trace = true;
    } else if (Arg.rfind("--trace=", 0) == 0) {
      Trace = true;
      // An empty name after "--trace=" falls back to stderr below, the same as plain --trace.
      TraceFile = Arg.substr(8);
    } else if (Arg == "--keep-scratch") {
      Options.KeepScratch = true;
    } else if (Arg == "-h" || Arg == "--help") {
      Usage(nullptr);
      return 0;
    } else if (!Arg.empty() && Arg[0] == '-') {
      // A misspelt option is named with the one it is near ("--stat=FILE").
      std::string Name = Arg.substr(0, Arg.find('='));
      // Text after '=' is left out of the comparison, and a hint is given only for an option
      // within 2 edits.
      std::string_view Near =
          tesselsim::json::Nearest(Name, {"--state", "--trace", "--keep-scratch", "--help"});
      std::string Hint = Near.empty() ? "" : " (did you mean " + std::string(Near) + "?)";
      // The temporary string lives until Usage returns, and Usage prints it at once.
      return Usage(("unknown option " + Arg + Hint).c_str());
    } else if (Folder.empty()) {
      Folder = Arg;
    } else {
      return Usage("give one scenario folder");
    }
  }
  if (Folder.empty()) return Usage("no scenario folder");
  if (!StateFile.empty()) {
    // Refused before the machine boots, so no run is lost to a typo.
    std::filesystem::path Into = std::filesystem::path(StateFile).parent_path();
    std::error_code Ec;
    std::string Why;
    // A trailing slash is refused even when no such folder exists.
    if (StateFile.back() == '/' || std::filesystem::is_directory(StateFile, Ec)) {
      Why = "name a file, not a folder";
    } else if (!Into.empty() && !std::filesystem::is_directory(Into, Ec)) {
      Why = "the folder " + Into.string() + " does not exist";
    }
    if (!Why.empty()) {
      std::fprintf(stderr, "tesselsim: --state %s: %s\n", StateFile.c_str(), Why.c_str());
      return tesselsim::kExitUsage;
    }
  }
  tesselsim::Scenario S;
  std::string Error;
  // Scenario loading errors exit with the setup-failed status rather than the usage status.
  if (!tesselsim::LoadScenario(Folder, &S, &Error)) {
    std::fprintf(stderr, "tesselsim: %s\n", Error.c_str());
    return tesselsim::kExitSetupFailed;
  }

  std::FILE* TraceOut = nullptr;
  if (Trace) {
    TraceOut = TraceFile.empty() ? stderr : std::fopen(TraceFile.c_str(), "w");
    // A trace file that cannot be opened stops the program before the scenario runs.
    if (TraceOut == nullptr) {
      std::fprintf(stderr, "tesselsim: cannot write %s\n", TraceFile.c_str());
      return tesselsim::kExitUsage;
    }
  }
  Options.Trace = TraceOut;
  // The console is flushed on every write, so its text keeps its order with the headers printed
  // around the run.
  Options.Console = [](const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    std::fflush(stdout);
  };

  // TERM, INT or HUP during the run remove the scratch folder (a kept one
  // stays, whatever ends the run).
  std::optional<tesselsim::ScratchGuard> Guard;
  if (!Options.KeepScratch) {
    Guard.emplace();
    // The guard learns the scratch path only once the run makes it. A false Watch is reported as a
    // warning and the run goes on.
    Options.ScratchMade = [&Guard](const std::filesystem::path& Scratch) {
      if (!Guard->Watch(Scratch)) {
        std::fprintf(stderr, "tesselsim: warning: a signal would leave %s behind\n",
                     Scratch.c_str());
      }
    };
  }

  std::printf("=== %s ===\n", Folder.c_str());
  std::fflush(stdout);
  tesselsim::RunResult Result = tesselsim::RunScenario(S, Options);
  if (Guard) Guard->Disarm();
  if (TraceOut != nullptr && TraceOut != stderr) std::fclose(TraceOut);
  // Ends the console output with a newline so the next output starts on its own line.
  if (!Result.Console.empty() && Result.Console.back() != '\n') std::printf("\n");
  for (const std::string& Warning : Result.Warnings) {
    std::fprintf(stderr, "tesselsim: warning: %s\n", Warning.c_str());
  }
  // With no state there is nothing to print, and the --state file is not written. Only the error
  // and the run's exit status are given.
  if (Result.State.is_null()) {
    std::fprintf(stderr, "tesselsim: %s\n", Result.Error.c_str());
    return Result.ExitStatus;
  }
  std::printf("=== state ===\n%s", tesselsim::FormatState(Result.State).c_str());
  // An error that comes with a state goes to stdout, after the state.
  if (!Result.Error.empty()) std::printf("tesselsim: %s\n", Result.Error.c_str());
  if (Options.KeepScratch) std::printf("scratch folder kept: %s\n", Result.Scratch.c_str());
  std::printf("exit status %d\n", Result.ExitStatus);

  // The state file is written last, indented by 2. A failed write turns the exit status into the
  // usage status, even when the run itself passed.
  if (!StateFile.empty()) {
    std::ofstream Out(StateFile, std::ios::binary);
    Out << Result.State.dump(2) << "\n";
    if (!Out) {
      std::fprintf(stderr, "tesselsim: cannot write %s\n", StateFile.c_str());
      return tesselsim::kExitUsage;
    }
  }
  return Result.ExitStatus;
}
