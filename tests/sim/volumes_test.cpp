// The volume manager: adding and finding volumes, device paths, when volumes
// appear, removal with files still open, the RAM disk, the host access and
// the leak report.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "sim/device_paths.h"
#include "volume_fixture.h"

namespace {

// The test-case names read as VolumesTest while all helpers come from VolumeTest.
class VolumesTest : public VolumeTest {};

// Each of the ten specs must be refused with a non-empty error, and none of them may install a
// handle.
TEST_F(VolumesTest, AddVolumeRefusesBadSpecs) {
  AddFolder("Taken", "taken");
  HostPut("file.txt", "not a folder");
  std::filesystem::create_directories(Scratch / "real");
  ASSERT_EQ(::symlink((Scratch / "real").c_str(), (Scratch / "link").c_str()), 0);
  sim::dp::Bytes Truncated = sim::dp::Join({sim::dp::Pci(1, 0)});
  // Dropping the last byte of a joined path makes it malformed.
  Truncated.pop_back();
  sim::Volume* Taken = Sim.Volumes().Find("taken");
  ASSERT_NE(Taken, nullptr);
  const UINT8* TakenPath = reinterpret_cast<const UINT8*>(Taken->DevicePath());
  // This copies the taken volume's device path byte for byte, so case "h" collides with it.
  sim::dp::Bytes SamePath(TakenPath, TakenPath + sim::dp::Size(Taken->DevicePath()));

  struct Case {
    const char* Name;
    std::string Label;
    std::filesystem::path Folder;
    UINT32 BlockSize;
    sim::dp::Bytes Path;
  } Cases[] = {
      {"empty label", "", Scratch / "real", 4096, {}},
      {"label taken (any case)", "TAKEN", Scratch / "real", 4096, {}},
      {"missing folder", "a", Scratch / "none", 4096, {}},
      {"a file", "b", Scratch / "file.txt", 4096, {}},
      {"a link to a folder", "c", Scratch / "link", 4096, {}},
      {"no folder", "d", {}, 4096, {}},
      {"block size not a power of two", "e", Scratch / "real", 1000, {}},
      {"block size too small", "f", Scratch / "real", 256, {}},
      {"malformed device path", "g", Scratch / "real", 4096, Truncated},
      {"another volume's device path", "h", Scratch / "real", 4096, SamePath},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::VolumeSpec Spec = sim::VolumeSpec::Folder(C.Label, C.Folder);
    Spec.BlockSize = C.BlockSize;
    Spec.DevicePath = C.Path;
    std::string Error;
    EXPECT_EQ(Sim.Volumes().AddVolume(Spec, &Error), nullptr);
    EXPECT_FALSE(Error.empty());
  }
  // Only the "Taken" volume installed a file system; every refused spec left nothing behind.
  EXPECT_EQ(FileSystems().size(), 1u);
}

// A host folder holding two names that differ only in case, anywhere below
// it, is not a FAT volume: AddVolume refuses it, naming both entries and
// their folder. Names firmware never sees do not count.
TEST_F(VolumesTest, AddVolumeRefusesNamesThatDifferOnlyInCase) {
  struct Case {
    const char* Name;
    std::vector<std::string> Files;
    // In the accepted cases, First and Second are empty and unused.
    const char* Folder;  // where the clash is; nullptr: none
    const char* First;
    const char* Second;
  } Cases[] = {
      {"at the root", {"a.txt", "A.TXT", "b.txt"}, "", "A.TXT", "a.txt"},
      {"in a subfolder", {"x/y/Readme", "x/y/README", "x/y/z"}, "x/y", "README", "Readme"},
      {"a folder and a file", {"Dir/f", "dir"}, "", "Dir", "dir"},
      {"Latin-1 letters fold too",
       {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
       "",
       "\xC3\x89T\xC3\x89",
       "\xC3\xA9t\xC3\xA9"},
      {"alike in one folder only", {"a/x", "b/X", "c.txt"}, nullptr, "", ""},
      {"a name FAT cannot hold", {"a.txt", "A.TXT.", "b"}, nullptr, "", ""},
  };
  // Each case gets its own subfolder and label (case0 and Lcase0, case1 and Lcase1, and so on), so
  // earlier files cannot clash with later ones.
  int Number = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Sub = "case" + std::to_string(Number++);
    std::filesystem::create_directories(Scratch / Sub);
    for (const std::string& File : C.Files) HostPut(Sub + "/" + File, "x");
    std::string Error;
    sim::Volume* V =
        Sim.Volumes().AddVolume(sim::VolumeSpec::Folder("L" + Sub, Scratch / Sub), &Error);
    // FolderCaseClash must give the same text as AddVolume in every case, including the empty
    // string when the folder is accepted.
    EXPECT_EQ(sim::FolderCaseClash(Scratch / Sub), Error);
    if (C.Folder == nullptr) {
      EXPECT_NE(V, nullptr);
      EXPECT_EQ(Error, "");
      continue;
    }
    EXPECT_EQ(V, nullptr);
    // An empty Folder puts the clash at the case's root. "in a subfolder" expects
    // Scratch/case1/x/y.
    const std::filesystem::path Where = *C.Folder != 0 ? Scratch / Sub / C.Folder : Scratch / Sub;
    // In every case First is the bytewise smaller name: "A.TXT" before "a.txt", and "\xC3\x89"
    // before "\xC3\xA9".
    EXPECT_EQ(Error, "the folder " + Where.string() + " holds \"" + C.First + "\" and \"" +
                         C.Second +
                         "\", names that differ only in case (a FAT volume cannot hold both)");
  }
  // A link beside a name is never seen either.
  std::filesystem::create_directories(Scratch / "linked");
  HostPut("linked/a.txt", "x");
  // The link A.TXT points at a.txt beside it. It would clash with a.txt if it were counted, yet
  // the folder is accepted.
  ASSERT_EQ(::symlink("a.txt", (Scratch / "linked/A.TXT").c_str()), 0);
  EXPECT_NE(AddFolder("linked", "linked"), nullptr);
}

// Volumes take handles in the order they are added. Find matches labels without regard to case,
// and the default RAM disk is labelled "ramfs".
TEST_F(VolumesTest, VolumesAppearInHandleOrderWithTheirDevicePaths) {
  sim::Volume* A = AddFolder("alpha", "a");
  sim::Volume* B = AddFolder("beta", "b");
  sim::Volume* R = Sim.Volumes().AddVolume(sim::VolumeSpec::RamDiskSpec());
  sim::VolumeSpec Custom = sim::VolumeSpec::Folder("gamma", Scratch / "a");
  // A custom device path must be kept exactly as given, as the check of C's path shows.
  Custom.DevicePath = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(3, 1)});
  sim::Volume* C = Sim.Volumes().AddVolume(Custom);
  ASSERT_NE(R, nullptr);
  ASSERT_NE(C, nullptr);

  std::vector<EFI_HANDLE> Handles = FileSystems();
  ASSERT_EQ(Handles, (std::vector<EFI_HANDLE>{A->Handle(), B->Handle(), R->Handle(), C->Handle()}));
  EXPECT_EQ(Sim.Volumes().Volumes(), (std::vector<sim::Volume*>{A, B, R, C}));
  for (sim::Volume* V : {A, B, R, C}) {
    EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(V->Handle(), &gEfiDevicePathProtocolGuid,
                                  reinterpret_cast<void**>(&Path)),
              EFI_SUCCESS);
    EXPECT_EQ(Path, V->DevicePath());
    EXPECT_EQ(Sim.Volumes().FindByHandle(V->Handle()), V);
    // LocateDevicePath finds the volume from a file path below it.
    sim::dp::Bytes File = sim::dp::Append(Path, sim::dp::FilePath(u"\\x.efi"));
    EFI_DEVICE_PATH_PROTOCOL* Remaining = sim::dp::AsPath(File);
    EFI_HANDLE Found = nullptr;
    ASSERT_EQ(gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Found),
              EFI_SUCCESS);
    EXPECT_EQ(Found, V->Handle());
  }
  // Two folder volumes with default paths must get distinct paths.
  EXPECT_NE(sim::dp::Copy(A->DevicePath()), sim::dp::Copy(B->DevicePath()));
  EXPECT_EQ(sim::dp::Copy(C->DevicePath()), Custom.DevicePath);
  EXPECT_EQ(Sim.Volumes().Find("ALPHA"), A);
  EXPECT_EQ(Sim.Volumes().Find("RamFS"), R);
  EXPECT_EQ(Sim.Volumes().Find("delta"), nullptr);
  EXPECT_TRUE(R->IsRamDisk());
  EXPECT_EQ(R->Label(), "ramfs");
}

// A controller attaches and detaches its partitions many times in one boot:
// the 8-bit USB port of a new volume never repeats one still present.
TEST_F(VolumesTest, ManyAttachesKeepDevicePathsDistinct) {
  sim::Volume* Kept = AddFolder("kept", "k");
  ASSERT_NE(Kept, nullptr);
  // 600 rounds are more than the 256 values an 8-bit port can take, so the port number must wrap
  // and still skip the port that Kept holds.
  for (int Round = 0; Round < 600; ++Round) {
    sim::Volume* V = AddFolder("cycled", "c");
    ASSERT_NE(V, nullptr) << "round " << Round;
    ASSERT_NE(sim::dp::Copy(V->DevicePath()), sim::dp::Copy(Kept->DevicePath()))
        << "round " << Round;
    // Removing the volume each round frees the label "cycled" for the next round's AddFolder.
    ASSERT_EQ(Sim.Volumes().RemoveVolume(V), EFI_SUCCESS) << "round " << Round;
  }
}

TEST_F(VolumesTest, VolumesWaitForPollsReconnectOrConnectAll) {
  struct Case {
    const char* Name;
    sim::Appearance When;
    UINT32 Polls;
    std::function<void(sim::Machine&)> Trigger;  // what should make it appear
    // With Polls 2, two FileSystems calls miss the volume and the third finds it. The trigger
    // cases miss three times to show that polls alone never bring the volume in.
    int LocatesBefore;                           // LocateHandleBuffer calls that miss it
  } Cases[] = {
      {"after two polls", sim::Appearance::AfterPolls, 2, nullptr, 2},
      {"at the next poll", sim::Appearance::AfterPolls, 0, nullptr, 0},
      {"after a USB reconnect", sim::Appearance::AfterUsbReconnect, 0,
       [](sim::Machine& M) { M.Volumes().NoteUsbReconnect(); }, 3},
      {"after connect -r", sim::Appearance::AfterConnectAll, 0,
       [](sim::Machine& M) { M.Handles().ConnectAll(); }, 3},
  };
  int Number = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Label = "late" + std::to_string(Number++);
    std::filesystem::create_directories(Scratch / Label);
    sim::VolumeSpec Spec = sim::VolumeSpec::Folder(Label, Scratch / Label);
    Spec.When = C.When;
    Spec.Polls = C.Polls;
    sim::Volume* V = Sim.Volumes().AddVolume(Spec);
    ASSERT_NE(V, nullptr);
    EXPECT_FALSE(V->Present());
    // A waiting volume can already be found by label, though it has no findable handle.
    EXPECT_EQ(Sim.Volumes().Waiting(), std::vector<sim::Volume*>{V});
    EXPECT_EQ(Sim.Volumes().Find(Label), V);
    // Not yet there: OpenVolume through the interface answers no media.
    EFI_FILE_PROTOCOL* Root = nullptr;
    // The volume is reached through V->FileSystem() directly, since no handle search can find it
    // yet.
    EXPECT_EQ(V->FileSystem()->OpenVolume(V->FileSystem(), &Root), EFI_NO_MEDIA);
    for (int I = 0; I < C.LocatesBefore; ++I) EXPECT_TRUE(FileSystems().empty());
    // Other searches are not polls.
    UINTN Count = 0;
    EFI_HANDLE* Buffer = nullptr;
    // A search over all handles must not count as a poll, so the volume stays absent.
    EXPECT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer), EFI_SUCCESS);
    gBS->FreePool(Buffer);
    EXPECT_FALSE(V->Present());
    if (C.Trigger) C.Trigger(Sim);
    std::vector<EFI_HANDLE> Found = FileSystems();  // the poll that lets it appear
    EXPECT_EQ(Found, std::vector<EFI_HANDLE>{V->Handle()});
    EXPECT_TRUE(V->Present());
    EXPECT_TRUE(Sim.Volumes().Waiting().empty());
    // Removal by label frees both the volume and its label before the next case.
    ASSERT_EQ(Sim.Volumes().RemoveVolume(Label), EFI_SUCCESS);
  }
  // LocateHandle with the size probe is two polls.
  std::filesystem::create_directories(Scratch / "probe");
  sim::VolumeSpec Spec = sim::VolumeSpec::Folder("probe", Scratch / "probe");
  Spec.When = sim::Appearance::AfterPolls;
  Spec.Polls = 1;
  sim::Volume* V = Sim.Volumes().AddVolume(Spec);
  // With Polls 1, the first LocateHandle polls and misses (EFI_NOT_FOUND). The second poll brings
  // the volume in, and with Size 0 that call answers EFI_BUFFER_TOO_SMALL, so the counter rises by
  // exactly 2.
  UINT64 Polls = Sim.Volumes().Polls();
  UINTN Size = 0;
  EXPECT_EQ(
      gBS->LocateHandle(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Size, nullptr),
      EFI_NOT_FOUND);
  EXPECT_EQ(
      gBS->LocateHandle(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Size, nullptr),
      EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Sim.Volumes().Polls(), Polls + 2);
  EXPECT_TRUE(V->Present());
}

// A protocol notify that opens the new volume as soon as it is installed.
struct NotifyProbe {
  // If Notify never reaches OpenVolume, Status stays EFI_NOT_STARTED, which the test tells apart
  // from any real answer.
  EFI_STATUS Status = EFI_NOT_STARTED;
  // RegisterProtocolNotify fills this key. Notify then passes it to LocateHandle ByRegisterNotify.
  void* Registration = nullptr;
  static void EFIAPI Notify(EFI_EVENT, void* Context) {
    auto* Self = static_cast<NotifyProbe*>(Context);
    EFI_HANDLE Handle;
    UINTN Size = sizeof Handle;
    // ByRegisterNotify gives one newly installed handle per call, and Size is set for exactly one
    // handle.
    if (gBS->LocateHandle(ByRegisterNotify, nullptr, Self->Registration, &Size, &Handle) !=
        EFI_SUCCESS) {
      return;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs;
    gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<void**>(&Fs));
    EFI_FILE_PROTOCOL* Root = nullptr;
    Self->Status = Fs->OpenVolume(Fs, &Root);
    // The root is closed, so the probe leaves no open file behind for the leak report.
    if (Root != nullptr) Root->Close(Root);
  }
};

TEST_F(VolumesTest, AVolumeIsUsableFromTheNotifyOfItsInstall) {
  NotifyProbe Probe;
  EFI_EVENT Event;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyProbe::Notify, &Probe, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(
      gBS->RegisterProtocolNotify(&gEfiSimpleFileSystemProtocolGuid, Event, &Probe.Registration),
      EFI_SUCCESS);
  // Installing the file system signals the event while AddFolder is still running. The notify must
  // be able to open the volume at once, before AddFolder returns.
  AddFolder("usb", "usb");
  EXPECT_EQ(Probe.Status, EFI_SUCCESS);
  // The event is closed so it cannot fire for volumes added later.
  EXPECT_EQ(gBS->CloseEvent(Event), EFI_SUCCESS);
}

TEST_F(VolumesTest, RemovedVolumeAnswersNoMediaThenMediaChanged) {
  HostPut("stick/data.txt", "payload");
  sim::Volume* V = AddFolder("stick", "stick");
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = V->FileSystem();
  EFI_FILE_PROTOCOL* Root = OpenRoot(V);
  EFI_FILE_PROTOCOL* F;
  ASSERT_EQ(Open(Root, u"data.txt", kReadWrite, &F), EFI_SUCCESS);
  EFI_HANDLE Handle = V->Handle();

  // The volume is removed by its label in another case, while its root and a file are still open.
  ASSERT_EQ(Sim.Volumes().RemoveVolume("STICK"), EFI_SUCCESS);
  EXPECT_TRUE(FileSystems().empty());
  EXPECT_FALSE(Sim.Handles().IsHandle(Handle));
  EXPECT_TRUE(V->Removed());
  EXPECT_EQ(Sim.Volumes().Find("stick"), nullptr);
  // Once removed, the volume is gone both by label and by pointer.
  EXPECT_EQ(Sim.Volumes().RemoveVolume("stick"), EFI_NOT_FOUND);
  EXPECT_EQ(Sim.Volumes().RemoveVolume(V), EFI_NOT_FOUND);

  char Buffer[8];
  UINTN Size = sizeof Buffer;
  UINT64 Position;
  EFI_FILE_PROTOCOL* G;
  // Each operation other than Close on a handle from the removed volume answers EFI_NO_MEDIA.
  EXPECT_EQ(F->Read(F, &Size, Buffer), EFI_NO_MEDIA);
  EXPECT_EQ(WriteText(F, "x"), EFI_NO_MEDIA);
  EXPECT_EQ(F->GetPosition(F, &Position), EFI_NO_MEDIA);
  EXPECT_EQ(F->Flush(F), EFI_NO_MEDIA);
  Size = 0;
  EXPECT_EQ(F->GetInfo(F, &gEfiFileInfoGuid, &Size, nullptr), EFI_NO_MEDIA);
  EXPECT_EQ(Open(Root, u"data.txt", kRead, &G), EFI_NO_MEDIA);
  EXPECT_EQ(Fs->OpenVolume(Fs, &G), EFI_NO_MEDIA);
  // Both open files stay listed and marked as removed. Here they are "opened by the machine",
  // whereas under RunAs in the leak test an open is attributed to firmware.
  EXPECT_EQ(V->OpenFiles(), (std::vector<std::string>{
                                "\\ (read/write, volume removed, opened by the machine)",
                                "\\data.txt (read/write, volume removed, opened by the machine)"}));

  // The stick comes back (a new volume with the same label): the old
  // handles see a changed medium, the new volume works.
  sim::Volume* Again = AddFolder("stick", "stick");
  // Once a volume with the same label is back, the old handles see EFI_MEDIA_CHANGED instead of
  // EFI_NO_MEDIA.
  EXPECT_EQ(F->Read(F, &Size, Buffer), EFI_MEDIA_CHANGED);
  EXPECT_EQ(F->Delete(F), EFI_WARN_DELETE_FAILURE);  // closes F
  // The failed Delete must leave the host file as it was.
  EXPECT_EQ(HostGet("stick/data.txt"), "payload");
  EFI_FILE_PROTOCOL* NewRoot = OpenRoot(Again);
  ASSERT_EQ(Open(NewRoot, u"data.txt", kRead, &G), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(G), "payload");
  EXPECT_EQ(G->Close(G), EFI_SUCCESS);
  EXPECT_EQ(NewRoot->Close(NewRoot), EFI_SUCCESS);
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);  // Close always works
  EXPECT_EQ(Sim.Volumes().RemoveVolume(Again->Handle()), EFI_SUCCESS);
  // A null handle names no volume.
  EXPECT_EQ(Sim.Volumes().RemoveVolume(EFI_HANDLE(nullptr)), EFI_NOT_FOUND);
}

TEST_F(VolumesTest, RamDiskKeepsItsFilesForTheBoot) {
  sim::VolumeSpec Spec = sim::VolumeSpec::RamDiskSpec("scratch");
  // With 512-byte blocks, UsedBytes below counts the 7-byte run.log as one block. The empty
  // hidden.bin and the folder count none, giving 512.
  Spec.BlockSize = 512;
  sim::Volume* V = Sim.Volumes().AddVolume(Spec);
  ASSERT_NE(V, nullptr);
  std::filesystem::path Folder = V->HostFolder();
  EXPECT_TRUE(std::filesystem::is_directory(Folder));
  EXPECT_TRUE(V->List().empty());
  EXPECT_EQ(V->UsedBytes(), 0u);

  EFI_FILE_PROTOCOL* Root = OpenRoot(V);
  EFI_FILE_PROTOCOL *Dir, *F;
  ASSERT_EQ(Open(Root, u"Logs", kCreate, &Dir, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  ASSERT_EQ(Open(Dir, u"run.log", kCreate, &F), EFI_SUCCESS);
  EXPECT_EQ(WriteText(F, "line 1\n"), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  ASSERT_EQ(Open(Root, u"hidden.bin", kCreate, &F, EFI_FILE_HIDDEN), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  EXPECT_EQ(Dir->Close(Dir), EFI_SUCCESS);
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);

  // Entries are sorted without regard to case, so "hidden.bin" comes before "Logs", and a folder
  // comes before its contents.
  std::vector<sim::VolumeEntry> Entries = V->List();
  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Entries[0].Path, "hidden.bin");
  // A created file gains EFI_FILE_ARCHIVE beside the attributes it was created with; the folder
  // keeps EFI_FILE_DIRECTORY alone.
  EXPECT_EQ(Entries[0].Attributes, EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE);
  EXPECT_EQ(Entries[1].Path, "Logs");
  EXPECT_TRUE(Entries[1].Directory);
  EXPECT_EQ(Entries[1].Attributes, EFI_FILE_DIRECTORY);
  EXPECT_EQ(Entries[2].Path, "Logs/run.log");
  EXPECT_EQ(Entries[2].Size, 7u);
  std::string Text;
  // Host-side reads use '/' and match names without regard to case.
  EXPECT_TRUE(V->ReadFile("logs/RUN.LOG", &Text));
  EXPECT_EQ(Text, "line 1\n");
  EXPECT_EQ(V->UsedBytes(), 512u);

  // The files are gone with the machine.
  ASSERT_TRUE(ShutdownNow().Clean());
  EXPECT_FALSE(std::filesystem::exists(Folder));
}

TEST_F(VolumesTest, HostAccessFindsNamesWithoutRegardToCase) {
  sim::Volume* V = AddFolder("host", "host");
  struct Case {
    const char* Path;
    bool Writes;
  } Writes[] = {
      {"top.txt", true},
      {"Deep/Er/file.txt", true},
      {"deep/er/second.txt", true},  // into the same folders
      {"../escape.txt", false},
      {"a/./b.txt", false},
      {"bad:name", false},
      {"top.txt/inside", false},  // a file on the way
      {"", false},
  };
  for (const Case& C : Writes) {
    SCOPED_TRACE(C.Path);
    // Writes are refused for paths with "." or ".." parts, a ':' in a name, a file where a folder
    // should be, and an empty path.
    EXPECT_EQ(V->WriteFile(C.Path, std::string("data of ") + C.Path), C.Writes);
  }
  EXPECT_FALSE(HostHas("escape.txt"));
  // The third write lands in the folders made by the second and keeps their spelling "Deep/Er".
  EXPECT_EQ(HostGet("host/Deep/Er/second.txt"), "data of deep/er/second.txt");
  std::string Text;
  EXPECT_TRUE(V->ReadFile("DEEP/ER/FILE.TXT", &Text));
  EXPECT_EQ(Text, "data of Deep/Er/file.txt");
  // A folder cannot be read as a file.
  EXPECT_FALSE(V->ReadFile("deep", &Text));
  EXPECT_FALSE(V->ReadFile("missing", &Text));
  EXPECT_FALSE(V->ReadFile("../host/top.txt", &Text));
  std::vector<std::string> Paths;
  for (const sim::VolumeEntry& E : V->List()) Paths.push_back(E.Path);
  EXPECT_EQ(Paths, (std::vector<std::string>{"Deep", "Deep/Er", "Deep/Er/file.txt",
                                             "Deep/Er/second.txt", "top.txt"}));
  // The three non-empty files each fit in one block, giving 3 × 4096; folders count nothing.
  EXPECT_EQ(V->UsedBytes(), 3u * 4096);
  // Emptying top.txt frees its block, giving 2 × 4096.
  EXPECT_TRUE(V->WriteFile("top.txt", ""));
  EXPECT_EQ(V->UsedBytes(), 2u * 4096);
}

TEST_F(VolumesTest, FilesLeftOpenAreInTheLeakReport) {
  HostPut("fs/dir/b.txt", "bravo");
  sim::Volume* V = AddFolder("fs", "fs");
  EFI_FILE_PROTOCOL* Root = OpenRoot(V);
  EFI_FILE_PROTOCOL* F = nullptr;
  // The open runs as the firmware image, so the report names firmware as the opener. The
  // upper-case path with a backslash is matched without regard to case, and the report uses the
  // host spelling \dir\b.txt.
  RunAs(Sim.Images().FirmwareImage(),
        [&] { ASSERT_EQ(Open(Root, u"DIR\\B.TXT", kRead, &F), EFI_SUCCESS); });
  // Closing the root leaves F as the only open file, so OpenFileCount is 1.
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
  EXPECT_EQ(Sim.Volumes().OpenFileCount(), 1u);
  sim::LeakReport Report = ShutdownNow();
  ASSERT_EQ(Report.Findings.size(), 1u) << Report.Text();
  EXPECT_EQ(Report.Findings[0],
            "file \\dir\\b.txt on volume fs left open (read, opened by firmware)");
}

}  // namespace
