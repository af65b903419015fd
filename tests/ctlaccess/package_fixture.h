// PackageTest: the storage fixture as the update tools' tests use it: the
// RAM disk, a "DOCS" folder for input documents, the controller with the
// "TOL022" partition over a scratch folder (where a test stages packages),
// and short ways to read what a run left (the partition's state, the error
// code, what was printed).
#pragma once

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/ctlaccess/storage_fixture.h"

namespace ctltest {

// A tool's argument vector as the start-up code builds it: the program name,
// then Args, then NULL.
class ArgVector {
 public:
  ArgVector(std::u16string Program, const std::vector<std::u16string>& Args) {
    Storage_.push_back(std::move(Program));
    Storage_.insert(Storage_.end(), Args.begin(), Args.end());
    for (auto& S : Storage_) Pointers_.push_back(S.data());
    Pointers_.push_back(nullptr);
  }
  int Argc() const { return int(Storage_.size()); }
  CHAR16** Argv() { return Pointers_.data(); }

 private:
  std::vector<std::u16string> Storage_;
  std::vector<CHAR16*> Pointers_;
};

// One command line of a tool run by the shell: what it must print and the
// exit status the shell must see.
struct ShellRun {
  std::string Line;
  std::string Printed;
  EFI_STATUS Exit;
};

class PackageTest : public StorageTest {
 public:
  // Public, so a test's table of set-up steps can reach them.
  using CtlAccessTest::Controller;
  using WithScratchVolumes::HostPut;
  using WithScratchVolumes::Scratch;

 protected:
  void SetUp() override {
    StorageTest::SetUp();
    AddRamfs();
    Docs = AddFolder("DOCS");
  }

 public:
  // The controller with "TOL022" over Scratch/TOL022, detached (the flow
  // mounts it) or attached.
  sim::Pylon& StartWithPackage(bool Attached = false) {
    std::filesystem::create_directories(Scratch / "TOL022");
    sim::PylonConfig Config;
    for (auto& P : Config.Partitions) {
      if (P.Label == "TOL022") {
        P.HostFolder = Scratch / "TOL022";
        if (Attached) P.State = sim::PartitionState::Attached;
      }
    }
    sim::Pylon& P = StartController(std::move(Config));
    Sim.Shell().RefreshMappings();
    return P;
  }
  // Writes an input document to DOCS and answers its shell path.
  std::u16string PutDocText(const std::string& Text) {
    HostPut("DOCS/puinput.xml", Text);
    Sim.Shell().RefreshMappings();
    return Sim.Shell().FsNameOf(Docs->Handle()) + u":\\puinput.xml";
  }
  bool Printed(const std::string& Text) { return Out().find(Crlf(Text)) != std::string::npos; }
  // The lines of Printed that tell of an error or a failure (times and
  // file-system numbers differ from run to run; these do not).
  static std::string FailureLines(const std::string& Printed) {
    std::string Lines;
    size_t Start = 0;
    while (Start < Printed.size()) {
      size_t End = Printed.find('\n', Start);
      if (End == std::string::npos) End = Printed.size();
      std::string Line = Printed.substr(Start, End - Start);
      std::string Lower = Line;
      for (char& C : Lower) C = char(std::tolower(static_cast<unsigned char>(C)));
      if (Lower.find("error") != std::string::npos || Lower.find("fail") != std::string::npos) {
        Lines += Line + "\n";
      }
      Start = End + 1;
    }
    return Lines;
  }
  // The package partition is attached (the run mounted it and left it so).
  bool Attached() {
    auto P = Controller->Find("TOL022");
    return P && P->Spec.State == sim::PartitionState::Attached;
  }
  // Runs each line through the shell and checks what it printed, its exit
  // status and "lasterror" (the status without its error bit).
  void ExpectShellRuns(const std::vector<ShellRun>& Runs) {
    for (const ShellRun& R : Runs) {
      SCOPED_TRACE(R.Line);
      ClearConsole();
      EXPECT_EQ(Sim.Shell().Execute(R.Line), R.Exit);
      EXPECT_TRUE(Printed(R.Printed)) << Out();
      EXPECT_EQ(Sim.Shell().LastError(), R.Exit & ~(1ull << 63));
    }
  }
  // Ends one case of a table or one run of an allocation sweep: the tool
  // fixture's devices, the controller and its transport, the staged
  // package and the error code the run left; the next case starts as the
  // test did.
  void ForgetPackage() {
    ForgetDevices();
    Controller.reset();
    gKWTP = nullptr;
    std::filesystem::remove_all(Scratch / "TOL022");
    PutVolatile(std::vector<UINT8>(40, 0));
  }
  // The error code left in PROVISIONING_ENV_VOLATILE_VAR.
  UINT32 ErrorCode() {
    auto Bytes = VolatileBytes();
    if (Bytes.size() < 20) return 0xEEEEEEEE;
    return UINT32(Bytes[16]) | UINT32(Bytes[17]) << 8 | UINT32(Bytes[18]) << 16 |
           UINT32(Bytes[19]) << 24;
  }

  // A package folder as the host sees it: relative path ('/'-separated, a
  // folder ending in '/') to the file's bytes; empty when the folder is
  // missing.
  using PackageTree = std::map<std::string, std::string>;
  static PackageTree TreeOf(const std::filesystem::path& Folder) {
    PackageTree Tree;
    if (!std::filesystem::is_directory(Folder)) return Tree;
    for (const auto& E : std::filesystem::recursive_directory_iterator(Folder)) {
      std::string Name = std::filesystem::relative(E.path(), Folder).generic_string();
      if (E.is_directory()) {
        Tree[Name + "/"] = "";
      } else {
        std::ifstream In(E.path(), std::ios::binary);
        Tree[Name] = std::string(std::istreambuf_iterator<char>(In), {});
      }
    }
    return Tree;
  }

  // Puts Tree under the scratch folder's Folder (folders and files as
  // TreeOf reports them).
  void PutTree(const std::string& Folder, const PackageTree& Tree) {
    for (const auto& [Path, Bytes] : Tree) {
      if (Path.back() == '/') {
        std::filesystem::create_directories(Scratch / Folder / Path);
      } else {
        HostPut(Folder + "/" + Path, Bytes);
      }
    }
  }

  // What a rollback of the package Former (the "previous" staged under
  // Base) left, given its Status: the package whole somewhere ("previous"
  // untouched, or "current" holding exactly it), no folder named
  // "previous" holding anything else, and, after a success, the package in
  // "current" and "previous" removed.
  void ExpectAWholePackage(const std::filesystem::path& Base, const PackageTree& Former,
                           EFI_STATUS Status) {
    const bool PreviousWhole = TreeOf(Base / "previous") == Former;
    const bool CurrentWhole = TreeOf(Base / "current") == Former;
    EXPECT_TRUE(PreviousWhole || CurrentWhole) << "no whole package left\n" << Out();
    EXPECT_TRUE(PreviousWhole || !std::filesystem::exists(Base / "previous"))
        << "a partial \"previous\" left\n"
        << Out();
    if (Status == EFI_SUCCESS) {
      EXPECT_TRUE(CurrentWhole) << "success without a whole \"current\"\n" << Out();
      EXPECT_FALSE(std::filesystem::exists(Base / "previous")) << Out();
    }
  }

  // The rollback both update tools share, under faults. Stage puts a
  // package in "current" and the former one in "previous" of Component on
  // the attached "TOL022" partition; Rollback runs the tool's rollback with
  // the partition's shell name and answers its status. One clean run (it
  // must succeed), then a run for each File protocol call of the partition
  // (each class in turn, each of its calls in turn) answering
  // EFI_DEVICE_ERROR, then a run for each pool allocation failing in turn.
  // Each run is followed by a second rollback without a fault, as the next
  // failed update would run it on what the first left. After every run the
  // package is whole as ExpectAWholePackage checks it, and nothing stays
  // allocated or open.
  template <typename StageFn, typename RollbackFn>
  void SweepRollback(const std::string& Component, StageFn Stage, RollbackFn Rollback) {
    sim::Volume* Package = Sim.Volumes().Find("TOL022");
    ASSERT_NE(Package, nullptr) << "the package partition is not attached";
    const std::string Name = FsName(Package);
    const std::filesystem::path Base = Scratch / "TOL022" / Component;
    // One run; Inject arms the fault just before the rollback starts.
    auto Run = [&](auto Inject) {
      std::filesystem::remove_all(Base);
      Stage();
      const PackageTree Former = TreeOf(Base / "previous");
      ASSERT_FALSE(Former.empty());
      const UINTN Live = Sim.Pool().LiveCount();
      ClearConsole();
      Inject();
      EFI_STATUS Status = Rollback(Name);
      Package->Faults().Clear();
      Sim.Pool().FailAt(0);
      ExpectAWholePackage(Base, Former, Status);
      EXPECT_EQ(Sim.Pool().LiveCount(), Live);
      EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
      {
        SCOPED_TRACE("the next rollback");
        ClearConsole();
        ExpectAWholePackage(Base, Former, Rollback(Name));
        EXPECT_EQ(Sim.Pool().LiveCount(), Live);
        EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
      }
    };
    // The clean run counts the calls and allocations to sweep.
    UINT64 Calls[sim::kFileCallClasses];
    for (int C = 0; C < sim::kFileCallClasses; ++C) {
      Calls[C] = Package->Faults().Calls(sim::FileCall(C));
    }
    UINT64 Allocations = 0;
    {
      SCOPED_TRACE("clean run");
      Run([&] { Allocations = Sim.Pool().AllocationCount(); });
      ASSERT_FALSE(std::filesystem::exists(Base / "previous")) << Out();
    }
    Allocations = Sim.Pool().AllocationCount() - Allocations;
    for (int C = 0; C < sim::kFileCallClasses; ++C) {
      Calls[C] = Package->Faults().Calls(sim::FileCall(C)) - Calls[C];
    }
    const std::pair<sim::FileCall, const char*> kClasses[] = {
        {sim::FileCall::OpenVolume, "OpenVolume"},
        {sim::FileCall::Open, "Open"},
        {sim::FileCall::Read, "Read"},
        {sim::FileCall::Write, "Write"},
        {sim::FileCall::Flush, "Flush"},
        {sim::FileCall::Delete, "Delete"},
        {sim::FileCall::GetInfo, "GetInfo"},
        {sim::FileCall::SetInfo, "SetInfo"},
    };
    for (const auto& [Call, CallName] : kClasses) {
      for (UINT64 N = 1; N <= Calls[int(Call)]; ++N) {
        SCOPED_TRACE(std::string(CallName) + " " + std::to_string(N) + " of " +
                     std::to_string(Calls[int(Call)]) + " fails");
        Run([&, Call = Call] { Package->Faults().FailAt(Call, N, EFI_DEVICE_ERROR); });
      }
    }
    for (UINT64 N = 1; N <= Allocations; ++N) {
      SCOPED_TRACE("allocation " + std::to_string(N) + " of " + std::to_string(Allocations) +
                   " fails");
      Run([&] { Sim.Pool().FailAt(N); });
    }
  }

  // The rollback both update tools share, for packages whose entries a
  // "*.*" would not take (names without a dot, folders) and whose files
  // differ only in their bytes. Rollback runs the tool's rollback on the
  // attached "TOL022" partition with its shell name; each case stages a
  // rejected package in "current" and the former one in "previous" of
  // Component. Every case must succeed and leave "current" holding exactly
  // the former package, with "previous" removed.
  template <typename RollbackFn>
  void ExpectWholeRollbacks(const std::string& Component, RollbackFn Rollback) {
    sim::Volume* Package = Sim.Volumes().Find("TOL022");
    ASSERT_NE(Package, nullptr) << "the package partition is not attached";
    const std::string Name = FsName(Package);
    const std::filesystem::path Base = Scratch / "TOL022" / Component;
    struct Case {
      const char* What;
      PackageTree Former;    // "previous"
      PackageTree Rejected;  // "current"
    };
    // Same-size twins: only a byte compare tells them apart.
    const std::string FormerImage(5000, 'O');
    const std::string RejectedImage = std::string(4999, 'O') + "N";
    const std::vector<Case> Cases = {
        {"names without a dot, same sizes, both packages",
         {{"image.bin", FormerImage},
          {"README", "former"},
          {"docs/", ""},
          {"docs/guide", "GUIDE1"}},
         {{"image.bin", RejectedImage},
          {"README", "reject"},
          {"docs/", ""},
          {"docs/guide", "GUIDE2"}}},
        {"names without a dot only in the former package",
         {{"Package.xml", "<old/>"},
          {"LICENSE", "TERMS"},
          {"tools/", ""},
          {"tools/deep/", ""},
          {"tools/deep/FLASH", "CFG"}},
         {{"Package.xml", "<new/>"}}},
        {"names without a dot only in the rejected package",
         {{"Package.xml", "<old/>"}},
         {{"Package.xml", "<new/>"}, {"CHANGES", "NEW"}, {"notes/", ""}, {"notes/todo", "T"}}},
    };
    for (const Case& C : Cases) {
      SCOPED_TRACE(C.What);
      std::filesystem::remove_all(Base);
      PutTree("TOL022/" + Component + "/previous", C.Former);
      PutTree("TOL022/" + Component + "/current", C.Rejected);
      ClearConsole();
      EXPECT_EQ(Rollback(Name), EFI_SUCCESS) << Out();
      EXPECT_TRUE(TreeOf(Base / "current") == C.Former) << Out();
      EXPECT_FALSE(std::filesystem::exists(Base / "previous")) << Out();
    }
  }

  // The rollback both update tools share, with a read-only file in the
  // former package: the real shell's del stops at it, so "previous" cannot
  // be deleted. Stage puts a package in "current" and the former one in
  // "previous" of Component on the attached "TOL022" partition, ReadOnly
  // (a path below "previous") is made read-only. The first rollback puts
  // the package in "current" and fails with "Unable to delete the contents
  // of Previous folder \n", leaving no "previous"; the next one finds no
  // package to put back and deletes nothing. Staged again without the
  // read-only file, a third rollback succeeds although the remnant of the
  // first is still there.
  template <typename StageFn, typename RollbackFn>
  void ExpectRollbacksPastAReadOnlyFile(const std::string& Component, StageFn Stage,
                                        const std::string& ReadOnly, RollbackFn Rollback) {
    sim::Volume* Package = Sim.Volumes().Find("TOL022");
    ASSERT_NE(Package, nullptr) << "the package partition is not attached";
    const std::string Name = FsName(Package);
    const std::filesystem::path Base = Scratch / "TOL022" / Component;
    std::filesystem::remove_all(Base);
    Stage();
    const PackageTree Former = TreeOf(Base / "previous");
    ASSERT_TRUE(Former.count(ReadOnly));
    // Every staged entry gets its attributes here: a host file may reuse
    // the number of one an earlier case made read-only.
    auto Mark = [&](bool WithReadOnly) {
      for (const auto& [Path, Bytes] : Former) {
        const bool Folder = Path.back() == '/';
        const bool Locked = WithReadOnly && Path == ReadOnly;
        EXPECT_TRUE(Package->SetAttributes(
            Component + "/previous/" + (Folder ? Path.substr(0, Path.size() - 1) : Path),
            Folder ? 0 : EFI_FILE_ARCHIVE | (Locked ? EFI_FILE_READ_ONLY : 0)));
      }
    };
    Mark(true);
    ClearConsole();
    EXPECT_NE(Rollback(Name), EFI_SUCCESS) << Out();
    EXPECT_TRUE(Printed("Unable to delete the contents of Previous folder \n")) << Out();
    EXPECT_TRUE(TreeOf(Base / "current") == Former) << Out();
    EXPECT_FALSE(std::filesystem::exists(Base / "previous")) << Out();
    EXPECT_TRUE(std::filesystem::exists(Base / "removing-1" / ReadOnly)) << Out();

    ClearConsole();
    EXPECT_EQ(Rollback(Name), EFI_NOT_FOUND) << Out();
    EXPECT_TRUE(Printed("Unable to move the contents of Previous folder to Current folder \n"))
        << Out();
    EXPECT_TRUE(TreeOf(Base / "current") == Former) << Out();
    EXPECT_FALSE(std::filesystem::exists(Base / "previous")) << Out();

    // The next update stages both folders again; the remnant stays.
    std::filesystem::remove_all(Base / "current");
    Stage();
    Mark(false);
    ClearConsole();
    EXPECT_EQ(Rollback(Name), EFI_SUCCESS) << Out();
    EXPECT_TRUE(TreeOf(Base / "current") == Former) << Out();
    EXPECT_FALSE(std::filesystem::exists(Base / "previous")) << Out();
    EXPECT_FALSE(std::filesystem::exists(Base / "removing-2")) << Out();
    EXPECT_TRUE(std::filesystem::exists(Base / "removing-1")) << Out();
    EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
  }

  // The rollback both update tools share, with "previous" no folder it can
  // look into: a file, whatever its bytes (none, a few, or the directory
  // record of a folder, as a Read of a folder gives it), or a package
  // folder whose own information cannot be read. Stage puts a package in
  // "current" of Component on the attached "TOL022" partition; Rollback
  // runs the tool's rollback with the partition's shell name. Each rollback
  // prints "Unable to move the contents of Previous folder to Current
  // folder \n" and fails (EFI_NOT_FOUND for a file, the failing GetInfo's
  // status), runs no shell command and leaves "current" and "previous" as
  // they were.
  template <typename StageFn, typename RollbackFn>
  void ExpectNoRollbackFromANonFolder(const std::string& Component, StageFn Stage,
                                      RollbackFn Rollback) {
    sim::Volume* Package = Sim.Volumes().Find("TOL022");
    ASSERT_NE(Package, nullptr) << "the package partition is not attached";
    const std::string Name = FsName(Package);
    const std::filesystem::path Base = Scratch / "TOL022" / Component;
    const std::string Previous = "TOL022/" + Component + "/previous";
    const std::u16string FolderName = u"docs";
    std::string Record(SIZE_OF_EFI_FILE_INFO + (FolderName.size() + 1) * sizeof(CHAR16), '\0');
    EFI_FILE_INFO Info = {};
    Info.Size = Record.size();
    Info.Attribute = EFI_FILE_DIRECTORY;
    std::memcpy(Record.data(), &Info, SIZE_OF_EFI_FILE_INFO);
    std::memcpy(Record.data() + SIZE_OF_EFI_FILE_INFO, FolderName.c_str(),
                Record.size() - SIZE_OF_EFI_FILE_INFO);
    struct Case {
      const char* What;
      std::function<void()> Put;  // puts "previous"
      UINT64 FailingGetInfo;      // the GetInfo of the partition that fails (0: none)
      EFI_STATUS Expected;
    };
    auto File = [&](std::string Bytes) { return [&, Bytes] { HostPut(Previous, Bytes); }; };
    // The volume search reads the partition's information once, so its
    // second GetInfo is the first one about "previous".
    const std::vector<Case> Cases = {
        {"an empty file", File(""), 0, EFI_NOT_FOUND},
        {"a short file", File("not a package\r\n"), 0, EFI_NOT_FOUND},
        {"a file of 100 bytes", File(std::string(100, 'p')), 0, EFI_NOT_FOUND},
        {"a file holding a folder's directory record", File(Record), 0, EFI_NOT_FOUND},
        {"a package folder whose information cannot be read",
         [&] { HostPut(Previous + "/Package.xml", "<old/>"); }, 2, EFI_DEVICE_ERROR},
    };
    // "previous" as the host holds it: its tree, or a file's bytes.
    auto Snapshot = [&] {
      return std::filesystem::is_directory(Scratch / Previous)
                 ? TreeOf(Scratch / Previous)
                 : PackageTree{{"", HostGet(Previous)}};
    };
    for (const Case& C : Cases) {
      SCOPED_TRACE(C.What);
      std::filesystem::remove_all(Base);
      Stage();
      C.Put();
      const PackageTree Staged = TreeOf(Base / "current");
      const PackageTree Former = Snapshot();
      ASSERT_FALSE(Staged.empty());
      const UINTN Live = Sim.Pool().LiveCount();
      ClearLogs();
      if (C.FailingGetInfo != 0) {
        Package->Faults().FailFrom(sim::FileCall::GetInfo, C.FailingGetInfo, EFI_DEVICE_ERROR);
      }
      EXPECT_EQ(Rollback(Name), C.Expected) << Out();
      Package->Faults().Clear();
      EXPECT_TRUE(Printed("Unable to move the contents of Previous folder to Current folder \n"))
          << Out();
      EXPECT_TRUE(Commands().empty()) << Commands().front();
      EXPECT_TRUE(TreeOf(Base / "current") == Staged) << Out();
      EXPECT_TRUE(Snapshot() == Former) << Out();
      EXPECT_EQ(Sim.Pool().LiveCount(), Live);
      EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
    }
  }

  sim::Volume* Docs = nullptr;

 protected:
  // Drops the simulated devices a tool fixture added (ForgetPackage).
  virtual void ForgetDevices() {}
};

}  // namespace ctltest
