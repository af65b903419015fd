// tesselsim stopped from outside while its script runs: TERM, INT and HUP
// remove the scratch folder (a watchdog process does it, so SIGKILL does not
// leave it either), say so, and end the program by the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

#ifdef TESSELSIM_PROGRAM

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "tesselsim-signal-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Base = Template;
    // A script that never ends by itself, on a machine with a volume, the RAM
    // disk and a controller's partitions: the scratch folder holds all kinds.
    fs::create_directories(Base / "scenario" / "FS0");
    std::ofstream(Base / "scenario" / "FS0" / "a.txt") << "a";
    std::ofstream(Base / "scenario" / "startup.nsh") << ":top\necho tick\ngoto top\n";
    std::ofstream(Base / "scenario" / "machine.json")
        << R"({"volumes": {"FS0": {}, "RAM": {"ramfs": true}}, "devices": {"pylon": {}},
              "limits": {"commands": 100000000}})";
    fs::create_directory(Base / "temp");
    // The watchdog outlives tesselsim: as the subreaper the test waits for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    fs::remove_all(Base);
  }

  // Starts tesselsim with its temporary folder in Base/temp, waits until the
  // script runs, sends Signal and waits for tesselsim and its watchdog.
  // Answers the wait status; *Err is what it wrote on stderr.
  int StopWhileRunning(int Signal, std::string* Err) {
    int Out[2];
    EXPECT_EQ(pipe2(Out, O_CLOEXEC), 0);
    std::string ErrFile = (Base / "stderr.txt").string();
    pid_t Child = fork();
    if (Child == 0) {
      dup2(Out[1], STDOUT_FILENO);
      int ErrFd = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(ErrFd, STDERR_FILENO);
      setenv("TMPDIR", (Base / "temp").c_str(), 1);
      std::string Scenario = (Base / "scenario").string();
      execl(TESSELSIM_PROGRAM, TESSELSIM_PROGRAM, Scenario.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(Out[1]);
    std::string Seen;
    char Chunk[4096];
    ssize_t Got;
    while (Seen.find("tick") == std::string::npos && (Got = read(Out[0], Chunk, sizeof Chunk)) > 0)
      Seen.append(Chunk, size_t(Got));
    EXPECT_NE(Seen.find("tick"), std::string::npos) << Seen;
    EXPECT_FALSE(fs::is_empty(Base / "temp")) << "the scratch folder exists while the run runs";
    kill(Child, Signal);
    while ((Got = read(Out[0], Chunk, sizeof Chunk)) > 0 || (Got < 0 && errno == EINTR)) {
    }
    close(Out[0]);
    int Status = 0;
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {  // the watchdog
    }
    std::ifstream In(ErrFile, std::ios::binary);
    Err->assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    return Status;
  }

  fs::path Base;
};

TEST_F(SignalTest, AStoppedRunLeavesNoScratchFolder) {
  struct Case {
    int Signal;
    const char* Message;
  };
  const Case kCases[] = {
      {SIGTERM, "tesselsim: stopped by SIGTERM; the scratch folder was removed\n"},
      {SIGINT, "tesselsim: stopped by SIGINT; the scratch folder was removed\n"},
      {SIGHUP, "tesselsim: stopped by SIGHUP; the scratch folder was removed\n"},
      {SIGKILL, ""},  // no handler runs: the watchdog sees the pipe close
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(strsignal(C.Signal));
    std::string Err;
    int Status = StopWhileRunning(C.Signal, &Err);
    ASSERT_TRUE(WIFSIGNALED(Status)) << "status " << Status << ", stderr: " << Err;
    EXPECT_EQ(WTERMSIG(Status), C.Signal);
    EXPECT_EQ(Err, C.Message);
    EXPECT_TRUE(fs::is_empty(Base / "temp"));
  }
}

#endif  // TESSELSIM_PROGRAM

}  // namespace
