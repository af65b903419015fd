// RAM disks kept in memory: the same scripts of File protocol calls, fault
// switches and host accesses run on a folder-backed RAM disk and on one kept
// in memory, and both must give the same answers step by step and end with
// the same files.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "volume_fixture.h"

namespace {

// Checks that a RAM disk kept in memory behaves exactly like one backed by a host folder. Run
// executes script steps on one volume, keeping File protocol handles in numbered slots with slot 0
// as the root, and logs one line per step: step, status in hex, detail. Both runs a script on a
// new folder-backed disk and then a new in-memory one, closes every handle, appends the host's
// view and returns both logs. Tests require equal logs that contain a chosen line.
class MemoryVolumeTest : public VolumeTest {
 public:
  // Runs script steps on one volume and writes down every answer.
  class Run {
   public:
    // Slot 0 holds the root handle given here; later slots hold the handles the script opens.
    Run(sim::Volume* V, EFI_FILE_PROTOCOL* Root) : V_(V) { Slots_[0] = Root; }

    sim::Volume& Volume() { return *V_; }
    const std::vector<std::string>& Log() const { return Log_; }

    // Opens Path from handle From into slot To.
    void Open(int To, int From, const std::u16string& Path, UINT64 Mode, UINT64 Attributes = 0) {
      EFI_FILE_PROTOCOL* F = nullptr;
      EFI_FILE_PROTOCOL* Base = Slots_[From];
      EFI_STATUS Status = Base->Open(Base, &F, Path.c_str(), Mode, Attributes);
      // On failure the slot keeps any earlier handle, so a script can retry into the same slot.
      if (Status == EFI_SUCCESS) Slots_[To] = F;
      Note("open", Status);
    }
    void Close(int Slot) {
      // Take empties the slot before closing, so a later step on that slot logs "no handle"
      // instead of using a closed handle.
      EFI_FILE_PROTOCOL* F = Take(Slot);
      if (F == nullptr) return Note("close", EFI_NOT_FOUND, "no handle");
      Note("close", F->Close(F));
    }
    void Delete(int Slot) {
      EFI_FILE_PROTOCOL* F = Take(Slot);
      if (F == nullptr) return Note("delete", EFI_NOT_FOUND, "no handle");
      Note("delete", F->Delete(F));
    }
    void Write(int Slot, const std::string& Text) {
      EFI_FILE_PROTOCOL* F = Slots_[Slot];
      if (F == nullptr) return Note("write", EFI_NOT_FOUND, "no handle");
      UINTN Size = Text.size();
      EFI_STATUS Status = F->Write(F, &Size, Text.data());
      // Logs the size after the call, which shows short writes, such as a 5000-byte write onto a
      // nearly full volume that reports 4096.
      Note("write", Status, std::to_string(Size));
    }
    void Read(int Slot, UINTN Bytes) {
      EFI_FILE_PROTOCOL* F = Slots_[Slot];
      if (F == nullptr) return Note("read", EFI_NOT_FOUND, "no handle");
      std::string Buffer(Bytes, '\0');
      UINTN Size = Bytes;
      EFI_STATUS Status = F->Read(F, &Size, Buffer.data());
      // Only bytes read on success are logged; at end of file Size comes back 0 and the detail is
      // empty.
      Note("read", Status, Buffer.substr(0, Status == EFI_SUCCESS ? Size : 0));
    }
    void Seek(int Slot, UINT64 Position) {
      EFI_FILE_PROTOCOL* F = Slots_[Slot];
      if (F == nullptr) return Note("seek", EFI_NOT_FOUND, "no handle");
      EFI_STATUS Status = F->SetPosition(F, Position);
      UINT64 Now = 0;
      // The position is logged even when SetPosition fails, so a refused seek shows the unchanged
      // position.
      F->GetPosition(F, &Now);
      Note("seek", Status, std::to_string(Now));
    }
    void Flush(int Slot) {
      EFI_FILE_PROTOCOL* F = Slots_[Slot];
      if (F == nullptr) return Note("flush", EFI_NOT_FOUND, "no handle");
      Note("flush", F->Flush(F));
    }
    // EFI_FILE_INFO: name, sizes, attributes, and the time when asked.
    void Info(int Slot, bool Time = false) {
      EFI_FILE_PROTOCOL* F = Slots_[Slot];
      if (F == nullptr) return Note("info", EFI_NOT_FOUND, "no handle");
      UINTN Size = 0;
      // The first call with size 0 learns the record size; only EFI_BUFFER_TOO_SMALL leads to the
      // second call.
      EFI_STATUS Status = F->GetInfo(F, &gEfiFileInfoGuid, &Size, nullptr);
      std::vector<UINT8> Bytes(Status == EFI_BUFFER_TOO_SMALL ? Size : 0);
      if (Status == EFI_BUFFER_TOO_SMALL) {
        Status = F->GetInfo(F, &gEfiFileInfoGuid, &Size, Bytes.data());
      }
      std::string Detail;
      if (Status == EFI_SUCCESS) {
        EFI_FILE_INFO I;
        std::memcpy(&I, Bytes.data(), SIZE_OF_EFI_FILE_INFO);
        // Example detail: "a.txt 21/4096 attr 32", giving file size over physical size, then the
        // attribute in decimal (32 is EFI_FILE_ARCHIVE).
        Detail = Utf8(VolumeTest::NameAt(Bytes, SIZE_OF_EFI_FILE_INFO)) + " " +
                 std::to_string(I.FileSize) + "/" + std::to_string(I.PhysicalSize) + " attr " +
                 std::to_string(I.Attribute);
        if (Time) Detail += " " + TimeText(I.ModificationTime);
      }
      Note("info", Status, Detail);
    }
    void SpaceInfo(int Slot) {
      EFI_FILE_PROTOCOL* F = Slots_[Slot];
      if (F == nullptr) return Note("spaceinfo", EFI_NOT_FOUND, "no handle");
      EFI_FILE_SYSTEM_INFO I{};
      // Room for the fixed record plus up to 64 bytes of volume label.
      UINTN Size = sizeof I + 64;
      std::vector<UINT8> Bytes(Size);
      EFI_STATUS Status = F->GetInfo(F, &gEfiFileSystemInfoGuid, &Size, Bytes.data());
      std::memcpy(&I, Bytes.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
      Note("space", Status,
           std::to_string(I.VolumeSize) + " free " + std::to_string(I.FreeSpace) + " block " +
               std::to_string(I.BlockSize));
    }
    // SetInfo of EFI_FILE_INFO: the current record with Change applied.
    void SetInfo(int Slot, const std::u16string& Name,
                 const std::function<void(EFI_FILE_INFO&)>& Change) {
      EFI_FILE_PROTOCOL* F = Slots_[Slot];
      if (F == nullptr) return Note("setinfo", EFI_NOT_FOUND, "no handle");
      // Starts from the record the handle reports, so Change alters only the chosen fields; Name
      // supplies the file name, and a different name renames or moves the file.
      EFI_FILE_INFO Header = VolumeTest::FileInfo(F);
      Change(Header);
      std::vector<UINT8> Record = VolumeTest::FileInfoRecord(Header, Name);
      Note("setinfo", F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()));
    }
    // The folder's entries, one read per entry, and the status that ended
    // the listing.
    void List(int Slot) {
      EFI_FILE_PROTOCOL* F = Slots_[Slot];
      if (F == nullptr) return Note("list", EFI_NOT_FOUND, "no handle");
      // Rewinds, so the listing always starts at the first entry.
      F->SetPosition(F, 0);
      std::string Names;
      EFI_STATUS Status;
      for (;;) {
        UINTN Size = 0;
        // Size 0 asks for the next entry's size; any other status ends the listing, including
        // success with size 0 at the end of the folder, which logs as "list 0".
        Status = F->Read(F, &Size, nullptr);
        if (Status != EFI_BUFFER_TOO_SMALL) break;
        std::vector<UINT8> Record(Size);
        Status = F->Read(F, &Size, Record.data());
        if (Status != EFI_SUCCESS) break;
        Names += Utf8(VolumeTest::NameAt(Record, SIZE_OF_EFI_FILE_INFO)) + ",";
      }
      Note("list", Status, Names);
    }
    // The host's view of the whole volume and its space.
    void Host() {
      std::string Text;
      // Each entry is logged as path, a slash for folders, size and attributes; the bytes in use
      // come last.
      for (const sim::VolumeEntry& E : V_->List()) {
        Text += E.Path + (E.Directory ? "/" : "") + " " + std::to_string(E.Size) + " " +
                std::to_string(E.Attributes) + ";";
      }
      Note("host", EFI_SUCCESS, Text + " used " + std::to_string(V_->UsedBytes()));
    }
    void HostRead(const std::string& Path) {
      std::string Contents;
      bool Found = V_->ReadFile(Path, &Contents);
      Note("hostread", Found ? EFI_SUCCESS : EFI_NOT_FOUND, Contents);
    }
    void HostWrite(const std::string& Path, const std::string& Contents) {
      Note("hostwrite", V_->WriteFile(Path, Contents) ? EFI_SUCCESS : EFI_NOT_FOUND);
    }
    // A refused wipe is logged as EFI_ACCESS_DENIED.
    void Wipe() { Note("wipe", V_->Wipe() ? EFI_SUCCESS : EFI_ACCESS_DENIED); }
    // Closes what the script left open, the root too.
    void CloseAll() {
      // Closes and empties every slot, the root included, so no handle outlives the script.
      for (auto& [Slot, F] : Slots_) {
        if (F != nullptr) F->Close(F);
        F = nullptr;
      }
    }

    // Narrows each UTF-16 unit to one char; the names in these scripts are ASCII.
    static std::string Utf8(const std::u16string& Text) {
      return std::string(Text.begin(), Text.end());
    }

   private:
    EFI_FILE_PROTOCOL* Take(int Slot) {
      EFI_FILE_PROTOCOL* F = Slots_[Slot];
      Slots_[Slot] = nullptr;
      return F;
    }
    static std::string TimeText(const EFI_TIME& T) {
      char Text[48];
      std::snprintf(Text, sizeof Text, "%04u-%02u-%02u %02u:%02u:%02u.%09u", T.Year, T.Month, T.Day,
                    T.Hour, T.Minute, T.Second, T.Nanosecond);
      return Text;
    }
    void Note(const char* What, EFI_STATUS Status, const std::string& Detail = std::string()) {
      char Code[24];
      // The status is written in hex, so EFI_SUCCESS prints as 0 and error codes show their high
      // bit; EFI_VOLUME_FULL prints as 800000000000000b.
      std::snprintf(Code, sizeof Code, "%llx", static_cast<unsigned long long>(Status));
      // Example line: "hostread 0 yz"; with no detail there is no trailing space.
      Log_.push_back(std::string(What) + " " + Code + (Detail.empty() ? "" : " " + Detail));
    }

    sim::Volume* V_;
    // Maps slot number to handle; a null entry means the slot is empty.
    std::map<int, EFI_FILE_PROTOCOL*> Slots_;
    std::vector<std::string> Log_;
  };

 protected:
  // Runs Script on a new folder-backed RAM disk and a new one kept in
  // memory, both with Block bytes per block; returns both logs.
  std::pair<std::vector<std::string>, std::vector<std::string>> Both(
      const std::function<void(Run&)>& Script, UINT32 Block = 4096) {
    // Logs[0] is the folder-backed run and Logs[1] the in-memory one.
    std::vector<std::string> Logs[2];
    for (int Memory = 0; Memory < 2; ++Memory) {
      sim::VolumeSpec Spec = Memory != 0
                                 ? sim::VolumeSpec::MemoryDiskSpec("m" + std::to_string(++N_))
                                 : sim::VolumeSpec::RamDiskSpec("f" + std::to_string(++N_));
      Spec.BlockSize = Block;
      // 64 blocks of 4096 bytes, 262144 bytes in all, for both disks; the full-volume script
      // lowers the free space itself.
      Spec.VolumeSize = 64 * 4096;
      sim::Volume* V = Sim.Volumes().AddVolume(Spec);
      EXPECT_NE(V, nullptr);
      // Without a volume the script cannot run; the EXPECT_NE above has already failed the test.
      if (V == nullptr) return {};
      EXPECT_EQ(V->InMemory(), Memory != 0);
      Run R(V, OpenRoot(V));
      Script(R);
      R.CloseAll();
      // The final host step records the files both backends end with.
      R.Host();
      Logs[Memory] = R.Log();
    }
    return {Logs[0], Logs[1]};
  }

 private:
  int N_ = 0;
};

using Run = MemoryVolumeTest::Run;

// Runs each script on both backends; the logs must match, and the in-memory log must hold MustLog.
TEST_F(MemoryVolumeTest, BothBackendsAnswerAlike) {
  struct Case {
    const char* Name;
    std::function<void(Run&)> Script;
    // A line the log must hold (so both backends are not merely alike).
    const char* MustLog;
  } Cases[] = {
      {"create, write, read back, positions",
       [](Run& R) {
         R.Open(1, 0, u"a.txt", kCreate);
         R.Write(1, "hello world");
         R.Seek(1, 6);
         R.Read(1, 64);
         R.Read(1, 64);
         // A position of all ones means end of file.
         R.Seek(1, ~UINT64(0));
         // Seeking to 20 in an 11-byte file and writing there grows the file to 21 bytes, which
         // shows as 21/4096 in the MustLog line.
         R.Seek(1, 20);
         R.Write(1, "!");
         R.Seek(1, 0);
         R.Read(1, 64);
         R.Seek(1, 30);
         R.Read(1, 4);
         R.Info(1, true);
         R.Flush(1);
       },
       "info 0 a.txt 21/4096 attr 32 2024-01-01 00:00:00.000000000"},
      {"modes, names without regard to case, bad names",
       [](Run& R) {
         R.HostWrite("Dir/Mixed.TXT", "x");
         // The open uses different case from what HostWrite created; names match regardless of
         // case.
         R.Open(1, 0, u"dir\\MIXED.txt", kRead);
         R.Info(1);
         R.Write(1, "no");
         R.Flush(1);
         R.Open(2, 0, u"missing.txt", kRead);
         R.Open(2, 0, u"a*b", kCreate);
         // The path climbs above the root.
         R.Open(2, 0, u"dir\\..\\..\\x", kRead);
         R.Open(2, 0, u"new.txt  ..", kCreate);
         R.Info(2);
         R.Open(3, 1, u"x", kRead);
         // Writing "yz" over the one-byte file makes it "yz", which the host read must see.
         R.Open(3, 0, u"dir\\.\\mixed.txt", kReadWrite);
         R.Write(3, "yz");
         R.HostRead("DIR/mixed.txt");
         // A folder opened for writing; the write and read after it show how both backends treat
         // data calls on a folder.
         R.Open(4, 0, u"Dir", kReadWrite);
         R.Write(4, "x");
         R.Read(4, 4);
       },
       "hostread 0 yz"},
      {"folders: create, list, delete",
       [](Run& R) {
         R.Open(1, 0, u"sub", kCreate, EFI_FILE_DIRECTORY);
         R.Open(2, 1, u"b.txt", kCreate);
         R.Open(3, 1, u"A.txt", kCreate, EFI_FILE_HIDDEN);
         R.Open(4, 1, u"inner", kCreate, EFI_FILE_DIRECTORY);
         // The subfolder lists ".", ".." and then A.txt, b.txt and inner, matching the MustLog
         // line; the hidden file is listed too.
         R.List(1);
         R.List(0);
         R.Info(3);
         // Deletes a folder that still has entries and open handles; the outcome must match on
         // both backends.
         R.Delete(1);
         R.Open(1, 0, u"sub\\inner", kReadWrite);
         R.Delete(1);
         R.Delete(2);
         R.Write(3, "still open");
         R.Open(5, 0, u"sub\\b.txt", kRead);
         R.List(4);
       },
       "list 0 .,..,A.txt,b.txt,inner,"},
      {"delete through one handle, use through another",
       [](Run& R) {
         R.Open(1, 0, u"f.txt", kCreate);
         R.Write(1, "data");
         R.Open(2, 0, u"F.TXT", kReadWrite);
         R.Delete(2);
         R.Read(1, 4);
         R.Write(1, "x");
         R.Info(1);
         R.Open(3, 0, u"f.txt", kRead);
         R.HostWrite("ro.txt", "locked");
         // The read-only attribute is set from the host, and the read-write and read-only opens
         // that follow are compared.
         R.Volume().SetAttributes("ro.txt", EFI_FILE_READ_ONLY);
         R.Open(4, 0, u"ro.txt", kReadWrite);
         R.Open(4, 0, u"ro.txt", kRead);
         // Deletes the read-only file; some delete in this script must log "delete 2", status 2
         // being EFI_WARN_DELETE_FAILURE.
         R.Delete(4);
         R.HostRead("ro.txt");
       },
       "delete 2"},
      {"set info: rename, move, resize, attributes, time",
       [](Run& R) {
         R.Open(1, 0, u"d", kCreate, EFI_FILE_DIRECTORY);
         R.Open(2, 0, u"old.txt", kCreate);
         R.Write(2, "0123456789");
         R.SetInfo(2, u"new.txt", [](EFI_FILE_INFO&) {});
         // A leading backslash makes the name relative to the root, which moves the file into d.
         R.SetInfo(2, u"\\d\\moved.txt", [](EFI_FILE_INFO&) {});
         R.SetInfo(2, u"moved.txt", [](EFI_FILE_INFO& I) { I.FileSize = 3; });
         // Growing to 9000 bytes takes three 4096-byte blocks, so info reads 9000/12288.
         R.SetInfo(2, u"moved.txt", [](EFI_FILE_INFO& I) { I.FileSize = 9000; });
         R.Info(2);
         R.SetInfo(2, u"moved.txt",
                   [](EFI_FILE_INFO& I) { I.Attribute |= EFI_FILE_READ_ONLY | EFI_FILE_SYSTEM; });
         // A rename attempted while the file is read-only.
         R.SetInfo(2, u"other.txt", [](EFI_FILE_INFO&) {});
         R.SetInfo(2, u"moved.txt", [](EFI_FILE_INFO& I) {
           I.ModificationTime = EFI_TIME{2020, 5, 6, 7, 8, 9, 0, 123, 0, 0, 0};
         });
         // Replacing the attributes clears read-only before the time is set again; the nanosecond
         // value 123 prints as .000000123.
         R.SetInfo(2, u"moved.txt", [](EFI_FILE_INFO& I) { I.Attribute = EFI_FILE_ARCHIVE; });
         R.SetInfo(2, u"moved.txt", [](EFI_FILE_INFO& I) {
           I.ModificationTime = EFI_TIME{2020, 5, 6, 7, 8, 9, 0, 123, 0, 0, 0};
         });
         R.Info(2, true);
         R.Open(3, 0, u"taken.txt", kCreate);
         // A move onto a name that already exists.
         R.SetInfo(3, u"\\d\\moved.txt", [](EFI_FILE_INFO&) {});
         R.SetInfo(1, u"d\\inside", [](EFI_FILE_INFO&) {});
         R.SetInfo(1, u"e", [](EFI_FILE_INFO&) {});
         // Clears the directory bit of a folder.
         R.SetInfo(1, u"e", [](EFI_FILE_INFO& I) { I.Attribute &= ~EFI_FILE_DIRECTORY; });
         R.List(0);
       },
       "info 0 moved.txt 9000/12288 attr 32 2020-05-06 07:08:09.000000123"},
      {"fault switches, short writes, a full volume",
       [](Run& R) {
         R.Volume().Faults().FailAt(sim::FileCall::Open, 2, EFI_DEVICE_ERROR);
         R.Open(1, 0, u"a.txt", kCreate);
         R.Open(2, 0, u"b.txt", kCreate);
         // The open of b.txt is repeated, so the slot holds a handle after the injected open
         // failure.
         R.Open(2, 0, u"b.txt", kCreate);
         R.Volume().Faults().FailFrom(sim::FileCall::Read, 1, EFI_VOLUME_CORRUPTED);
         R.Read(1, 4);
         // A status of EFI_SUCCESS turns the read failure off again.
         R.Volume().Faults().FailFrom(sim::FileCall::Read, 0, EFI_SUCCESS);
         R.Volume().Faults().ShortWriteAt(2, 3);
         R.Write(1, "first");
         R.Write(1, "second");
         R.Volume().Faults().FailAt(sim::FileCall::GetInfo, 1, EFI_NO_MEDIA);
         R.Info(1);
         R.Volume().Faults().FailAt(sim::FileCall::Flush, 1, EFI_DEVICE_ERROR);
         R.Flush(1);
         R.Volume().Faults().RefuseRenames(EFI_ACCESS_DENIED);
         R.SetInfo(2, u"c.txt", [](EFI_FILE_INFO&) {});
         R.Volume().Faults().Clear();
         R.Volume().SetFreeSpace(4096);
         R.SpaceInfo(0);
         // With 4096 bytes free, this 5000-byte write stops at 4096 and reports a full volume, as
         // MustLog expects.
         R.Write(2, std::string(5000, 'z'));
         R.SetInfo(1, u"a.txt", [](EFI_FILE_INFO& I) { I.FileSize = 100000; });
         R.Volume().Faults().FailAt(sim::FileCall::Delete, 1, EFI_WRITE_PROTECTED);
         R.Delete(1);
         R.Volume().Faults().FailAt(sim::FileCall::Write, 1, EFI_DEVICE_ERROR);
         R.Write(2, "w");
         R.SpaceInfo(0);
       },
       "write 800000000000000b 4096"},
      {"host access: write, read, attributes, replace",
       [](Run& R) {
         // 70000 bytes in nested folders; the following writes try a file where a folder is, a
         // path under a file, and a name with a colon.
         R.HostWrite("x/y/z.bin", std::string(70000, 'q'));
         R.HostWrite("x/y", "not a file");
         R.HostWrite("x/y/z.bin/w", "under a file");
         R.HostWrite("bad:name", "");
         // Replacing the contents shrinks the file to "short".
         R.HostWrite("x/y/z.bin", "short");
         // Host paths also match regardless of case.
         R.HostRead("X/Y/Z.BIN");
         R.HostRead("x/none");
         R.Volume().SetAttributes("x/y/z.bin", EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN);
         R.Open(1, 0, u"x\\y\\z.bin", kReadWrite);
         R.Open(1, 0, u"x\\y\\z.bin", kRead);
         R.Info(1);
         R.Read(1, 100);
       },
       "hostread 0 short"},
      {"wipe: refused while a file or folder is open, then an empty disk",
       [](Run& R) {
         R.HostWrite("d/e/f.txt", std::string(5000, 'f'));
         R.Volume().SetAttributes("d/e/f.txt", EFI_FILE_HIDDEN | EFI_FILE_READ_ONLY);
         R.Open(1, 0, u"d\\e", kRead);
         R.Open(2, 0, u"a.txt", kCreate);
         R.Write(2, "abc");
         // The folder d\e and a.txt are still open here.
         R.Wipe();
         R.Close(1);
         R.Wipe();
         R.Host();
         R.Close(2);
         // Only the root is still open here, and after this wipe the host view is empty: "host 0
         // used 0", where the double space comes from the empty entry list.
         R.Wipe();
         R.Host();
         R.SpaceInfo(0);
         R.List(0);
         // The emptied disk still takes new files.
         R.HostWrite("d/e/f.txt", "again");
         R.Open(3, 0, u"d\\e\\f.txt", kRead);
         R.Info(3);
         R.Read(3, 16);
         R.SpaceInfo(0);
       },
       "host 0  used 0"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto [Folder, Memory] = Both(C.Script);
    EXPECT_EQ(Folder, Memory);
    EXPECT_NE(std::find(Memory.begin(), Memory.end(), std::string(C.MustLog)), Memory.end())
        << ::testing::PrintToString(Memory);
  }
  // Every handle the scripts opened has been closed.
  EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
}

// An in-memory RAM disk has no host folder; removing it and adding the same label again gives a
// new, empty disk.
TEST_F(MemoryVolumeTest, KeepsNothingOnTheHostAndEndsWithTheBoot) {
  sim::Volume* V = Sim.Volumes().AddVolume(sim::VolumeSpec::MemoryDiskSpec("mem"));
  ASSERT_NE(V, nullptr);
  EXPECT_TRUE(V->IsRamDisk());
  EXPECT_TRUE(V->HostFolder().empty());
  ASSERT_TRUE(V->WriteFile("keep/it.txt", "kept"));
  // Removed and added again under its label: a new, empty disk.
  EXPECT_EQ(Sim.Volumes().RemoveVolume("mem"), EFI_SUCCESS);
  sim::Volume* Again = Sim.Volumes().AddVolume(sim::VolumeSpec::MemoryDiskSpec("mem"));
  ASSERT_NE(Again, nullptr);
  EXPECT_TRUE(Again->List().empty());
  std::string Contents;
  // The removed volume object still answers with its own contents, separate from the new disk.
  EXPECT_TRUE(V->ReadFile("keep/it.txt", &Contents));
  EXPECT_EQ(Contents, "kept");
}

// Wipe refuses on a volume over the caller's own folder, and empties a folder-backed RAM disk
// completely.
TEST_F(MemoryVolumeTest, WipeEmptiesOnlyRamDisks) {
  // A volume on the caller's folder keeps its files.
  HostPut("own/keep.txt", "mine");
  sim::Volume* Own = AddFolder("own", "own");
  ASSERT_NE(Own, nullptr);
  EXPECT_FALSE(Own->Wipe());
  EXPECT_EQ(HostGet("own/keep.txt"), "mine");
  // A folder-backed RAM disk loses what firmware code cannot see as well: a
  // link, and a host folder without write permission with a file inside.
  sim::Volume* Ram = AddRam("scratchram");
  ASSERT_NE(Ram, nullptr);
  const std::filesystem::path Host = Ram->HostFolder();
  ASSERT_TRUE(Ram->WriteFile("shut/inner.txt", "x"));
  std::filesystem::create_symlink("/nowhere", Host / "link");
  // 0500 takes away write permission on the folder, so the wipe must empty a folder whose
  // permissions forbid removing its entries.
  ASSERT_EQ(::chmod((Host / "shut").c_str(), 0500), 0);
  EXPECT_TRUE(Ram->Wipe());
  EXPECT_TRUE(std::filesystem::is_empty(Host));
  EXPECT_EQ(Ram->UsedBytes(), 0u);
}

// Forgetting drops only closed handles: a handle still open keeps working, and one closed
// afterwards is still recognised.
TEST_F(MemoryVolumeTest, ForgettingClosedHandlesLeavesOpenOnesWorking) {
  sim::Volume* V = Sim.Volumes().AddVolume(sim::VolumeSpec::MemoryDiskSpec("mem"));
  ASSERT_NE(V, nullptr);
  ASSERT_TRUE(V->WriteFile("a.txt", "alpha"));
  EFI_FILE_PROTOCOL* Root = OpenRoot(V);
  EFI_FILE_PROTOCOL* Kept = nullptr;
  EFI_FILE_PROTOCOL* Gone = nullptr;
  ASSERT_EQ(Open(Root, u"a.txt", kRead, &Kept), EFI_SUCCESS);
  ASSERT_EQ(Open(Root, u"a.txt", kRead, &Gone), EFI_SUCCESS);
  EXPECT_EQ(Gone->Close(Gone), EFI_SUCCESS);
  // By now Gone is closed, while Kept is still open and must survive.
  Sim.Volumes().ForgetClosedHandles();
  EXPECT_EQ(ReadAll(Kept), "alpha");
  EXPECT_EQ(Kept->Close(Kept), EFI_SUCCESS);
  // A handle closed after the forgetting is kept again, and noticed.
  UINTN Size = 1;
  char Byte;
  // Kept was closed after the forgetting, so the simulator still knows it and rejects the read.
  EXPECT_EQ(Kept->Read(Kept, &Size, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
  sim::LeakReport Report = ShutdownNow();
  // That read through a closed handle is the only finding.
  ASSERT_EQ(Report.Findings.size(), 1u) << Report.Text();
  EXPECT_EQ(Report.Findings[0], "File Read called through a closed file handle");
}

}  // namespace
