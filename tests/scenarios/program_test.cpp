// The tesselsim and xmldemo programs as a user runs them: what they print
// and the exit status when the scenario folder, its script, a device kind or
// the command line is wrong, and when a document does not parse.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

#if defined(TESSELSIM_PROGRAM) && defined(XMLDEMO_PROGRAM)

// What one run of a program left behind: its exit status and the full text it wrote to standard
// output and standard error, read back from files once it ended.
struct Ran {
  int Status = -1;  // the exit status, -1 when the program did not exit
  std::string Out;
  std::string Err;
};

// Each test gets its own temporary folder, Base, made in SetUp and removed with all it holds in
// TearDown.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so Template then names the folder it made.
    std::string Template = (fs::temp_directory_path() / "tesselsim-program-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Base = Template;
  }
  void TearDown() override { fs::remove_all(Base); }

  void Write(const fs::path& Path, const std::string& Text) {
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
  }
  static std::string Slurp(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }

  // The child sends stdout and stderr into files under Base and points TMPDIR at Base, so what the
  // program makes there is removed in TearDown, then becomes Program; the parent waits and reads
  // both files back. A failed redirection or execv ends the child with 127.
  Ran Run(const char* Program, const std::vector<std::string>& Args) {
    fs::path OutFile = Base / "stdout.txt", ErrFile = Base / "stderr.txt";
    pid_t Child = fork();
    if (Child == 0) {
      if (!freopen(OutFile.c_str(), "w", stdout) || !freopen(ErrFile.c_str(), "w", stderr))
        _exit(127);
      setenv("TMPDIR", Base.c_str(), 1);
      // execv wants a null-terminated array of non-const pointers.
      std::vector<char*> Argv{const_cast<char*>(Program)};
      for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
      Argv.push_back(nullptr);
      execv(Program, Argv.data());
      _exit(127);
    }
    int Status = 0;
    EXPECT_EQ(waitpid(Child, &Status, 0), Child);
    Ran R;
    // A program ended by a signal has no exit status and is reported as -1.
    R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    R.Out = Slurp(OutFile);
    R.Err = Slurp(ErrFile);
    return R;
  }

  fs::path Base;
};

// Each case builds a scenario folder, or none, and a command line: status 3 for a scenario
// problem, 64 for a command-line problem, and nothing on stdout.
TEST_F(ProgramTest, TesselsimRefusesWhatCannotRunBeforeTheMachineBoots) {
  struct Case {
    const char* Name;
    const char* MachineJson;  // nullptr: no scenario folder at all
    const char* Script;       // the file name startup.nsh is written as, or ""
    std::vector<std::string> Options;
    int Status;
    const char* Message;  // on stderr
  };
  const Case kCases[] = {
      {"NoScenarioFolder", nullptr, "", {}, 3, "scenario: the scenario folder does not exist\n"},
      {"NoStartupNsh",
       "{}",
       "",
       {},
       3,
       "startup.nsh: no such file (the script the machine runs; the name is startup.nsh, in "
       "lower case)\n"},
      {"StartupNshInCapitals",
       "{}",
       "Startup.nsh",
       {},
       3,
       "in lower case); found \"Startup.nsh\": rename it\n"},
      {"MisspeltDeviceKind",
       R"({"devices": {"pylno": {}}})",
       "startup.nsh",
       {},
       3,
       "devices: unknown device kind \"pylno\" (did you mean \"pylon\"?); known kinds: pylon"},
      {"StateIntoAMissingFolder",
       "{}",
       "startup.nsh",
       {"--state", "nowhere/state.json"},
       64,
       "tesselsim: --state nowhere/state.json: the folder nowhere does not exist\n"},
      {"MisspeltOption",
       "{}",
       "startup.nsh",
       {"--stat=state.json"},
       64,
       "tesselsim: unknown option --stat=state.json (did you mean --state?)\nusage: tesselsim"},
      {"UnknownOption",
       "{}",
       "startup.nsh",
       {"--bogus"},
       64,
       "tesselsim: unknown option --bogus\n"},
      {"StateIntoAFolder",
       "{}",
       "startup.nsh",
       {"--state=" + std::string(".")},
       64,
       "tesselsim: --state .: name a file, not a folder\n"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    fs::path Scenario = Base / "scenario";
    fs::remove_all(Scenario);
    if (C.MachineJson != nullptr) {
      Write(Scenario / "machine.json", C.MachineJson);
      // An empty Script leaves machine.json alone in the folder; "Startup.nsh" writes the script
      // under a name differing only in case, which draws the rename hint.
      if (*C.Script != '\0') Write(Scenario / C.Script, "echo ran\n");
    }
    std::vector<std::string> Args{Scenario.string()};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    // Relative --state paths are taken from the working directory.
    fs::path Saved = fs::current_path();
    // Working from Base puts the relative "nowhere/state.json" under Base, where the check below
    // can see that the folder was not created; the old directory is restored right after the run.
    fs::current_path(Base);
    Ran R = Run(TESSELSIM_PROGRAM, Args);
    fs::current_path(Saved);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    // A substring, not the whole of stderr: the misspelt option's case checks only the start of
    // the usage text.
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    // Nothing booted: no console, no state, no scratch folder left.
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err.find("tesselsim: warning"), std::string::npos) << R.Err;
    EXPECT_FALSE(fs::exists(Base / "nowhere"));
  }
}

// Only startup.nsh is written, so the run boots with no machine.json, and --state names a file in
// Base, a folder that exists.
TEST_F(ProgramTest, TesselsimWritesTheStateIntoAnExistingFolder) {
  Write(Base / "scenario" / "startup.nsh", "echo ran\n");
  Ran R = Run(TESSELSIM_PROGRAM,
              {(Base / "scenario").string(), "--state", (Base / "state.json").string()});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("ran\n"), std::string::npos) << R.Out;
  EXPECT_NE(Slurp(Base / "state.json").find("\"ended_by\": \"end of script\""), std::string::npos);
}

TEST_F(ProgramTest, XmldemoExitsNonZeroWhenTheDocumentDoesNotParse) {
  struct Case {
    const char* Document;
    int Status;
  };
  const Case kCases[] = {
      {"<?xml version=\"1.0\"?><a><b>text</b></a>", 0},
      {"<a></b>", 1},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Document);
    Write(Base / "doc.xml", C.Document);
    Ran R = Run(XMLDEMO_PROGRAM, {(Base / "doc.xml").string()});
    EXPECT_EQ(R.Status, C.Status) << R.Out << R.Err;
    EXPECT_NE(R.Out.find("nothing left behind"), std::string::npos) << R.Out;
    // Compares the message's presence with whether a failure was expected, so a parse message on
    // success fails too.
    EXPECT_EQ(R.Err.find("the document did not parse") != std::string::npos, C.Status != 0)
        << R.Err;
  }
}

TEST_F(ProgramTest, XmldemoPrintsItsUsage) {
  Ran Help = Run(XMLDEMO_PROGRAM, {"--help"});
  EXPECT_EQ(Help.Status, 0);
  // rfind from position 0 matches only at the start, so the output must begin with the usage line.
  EXPECT_EQ(Help.Out.rfind("usage: xmldemo [document.xml]\n", 0), 0u) << Help.Out;
  EXPECT_EQ(Help.Err, "");
  Ran Wrong = Run(XMLDEMO_PROGRAM, {"--bogus"});
  EXPECT_EQ(Wrong.Status, 1);
  // An unknown option gives status 1 and an error line followed by the usage, on stderr only.
  EXPECT_EQ(Wrong.Err.rfind("xmldemo: unknown option --bogus\nusage: xmldemo", 0), 0u) << Wrong.Err;
  EXPECT_EQ(Wrong.Out, "");
}

#endif  // TESSELSIM_PROGRAM && XMLDEMO_PROGRAM

}  // namespace
