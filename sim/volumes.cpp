/*
 * Builds the volumes a machine offers and keeps them in All_: a RAM disk in a scratch folder, a
 * RAM disk held in memory, or a host folder, each checked for its label, block size, device path
 * and, for host folders, names that differ only in case. A volume gets its device path and Simple
 * File System on a new handle through Appear, at once or after a number of polls, a USB reconnect
 * or a connect-all. The host-side calls (List, ReadFile, WriteFile, SetAttributes, Wipe) reach the
 * same backend and node tree that the File protocol uses, and WriteFile keeps Used_ in step with
 * what it writes. VolumeFaults counts each kind of file call so tests can make a chosen call fail
 * or write short. A removed volume stays in All_ with Removed_ set, so pointers to it stay valid
 * while its label and device path can be used again.
 */
#include "sim/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/clock.h"
#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/volume_backend.h"
#include "sim/volume_internal.h"

namespace sim {

namespace {

// The vendor node of a RAM disk's default device path.
constexpr EFI_GUID kRamDiskVendorGuid = {
    0x3C9A6B1E, 0x58D2, 0x4F07, {0x9B, 0x41, 0x6E, 0x2D, 0x80, 0x17, 0xC5, 0x3A}};
// Space added to what a volume already holds when its spec gives no size: 256 MiB, that is
// 268435456 bytes.
constexpr UINT64 kDefaultHeadroom = UINT64(256) << 20;

// Labels are compared ignoring case for ASCII letters only, so "Boot" matches "BOOT", but bytes
// outside A-Z must be equal.
bool SameLabel(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = char(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = char(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

// '/'-separated host-API path parts as names firmware code would use; false
// when a part is not a name FAT can hold.
bool SplitHostPath(const std::string& Path, std::vector<std::u16string>* Parts) {
  Parts->clear();
  size_t Start = 0;
  // The <= lets the part after the last '/' be taken; Start then passes the end and the loop
  // stops. For example, "a//b/" yields the parts "a", "", "b" and "", and the empty ones are
  // skipped, which leaves {a, b}.
  while (Start <= Path.size()) {
    size_t End = Path.find('/', Start);
    if (End == std::string::npos) End = Path.size();
    std::string Part = Path.substr(Start, End - Start);
    Start = End + 1;
    if (Part.empty()) continue;
    // Host paths only go down from the root, never up or in place.
    if (Part == "." || Part == "..") return false;
    std::u16string Name;
    // A name that FAT would store trimmed (a trailing dot or space) is refused rather than quietly
    // changed.
    if (!vol::Utf8ToUtf16(Part, &Name) || !vol::ValidName(Name) || !vol::Trimmed(Name)) {
      return false;
    }
    Parts->push_back(std::move(Name));
  }
  // A path that is empty or made only of slashes names nothing.
  return !Parts->empty();
}

// True when Bytes is exactly one device path: nodes of 4 bytes or more that
// stay within it, the last one the end of the whole path.
bool WholePath(const std::vector<UINT8>& Bytes) {
  size_t At = 0;
  // At only advances by a Length no larger than what is left, so this subtraction cannot wrap.
  while (Bytes.size() - At >= 4) {
    size_t Length = size_t(Bytes[At + 2]) | size_t(Bytes[At + 3]) << 8;
    // A Length of 0 would never advance At, and a node running past the buffer would be read out
    // of bounds, so both are refused.
    if (Length < 4 || Length > Bytes.size() - At) return false;
    if (Bytes[At] == END_DEVICE_PATH_TYPE && Bytes[At + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      // The end node must hold the last bytes; any bytes after it make the path malformed.
      return At + Length == Bytes.size();
    }
    At += Length;
  }
  // Empty bytes, or bytes that run out before an end node, are not a device path.
  return false;
}

std::string StatusHex(EFI_STATUS Status) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Status));
  return Text;
}

// Walks the folder tree depth first, listing each folder before its contents, each level sorted by
// folded name; the depth stops at 64 levels.
void ListInto(const Volume& V, int DirFd, const std::string& Prefix, int Depth,
              std::vector<VolumeEntry>* Out) {
  VolumeBackend& Fs = FileOps::Fs(V);
  for (const HostEntry& E : vol::ListFolder(Fs, DirFd)) {
    VolumeEntry Entry;
    Entry.Path = Prefix + E.Name;
    Entry.Directory = E.Directory();
    Entry.Size = E.Directory() ? 0 : UINT64(E.St.st_size);
    Entry.Attributes = FileOps::AttributesOf(V, E.St);
    Out->push_back(Entry);
    if (E.Directory() && Depth < 64) {
      // A subfolder that cannot be opened is still listed, but without its contents.
      HostFd Sub = OpenEntry(Fs, DirFd, E.Name.c_str(), O_RDONLY | O_DIRECTORY);
      if (Sub.Valid()) ListInto(V, Sub.Get(), Entry.Path + "/", Depth + 1, Out);
    }
  }
}

// Removes everything in the folder DirFd, whatever it is (nothing is
// followed), folders made writable first so their entries can go. False
// when something stays.
bool RemoveTree(VolumeBackend& Fs, int DirFd) {
  std::vector<std::string> Names;
  // Uses the backend's raw names because ListFolder leaves out links, devices and invalid names,
  // and these must go too.
  if (!Fs.Names(DirFd, &Names)) return false;
  bool Whole = true;
  for (const std::string& Name : Names) {
    struct stat St;
    if (Fs.FstatAt(DirFd, Name.c_str(), &St) != 0) {
      Whole = false;
      continue;
    }
    const bool Folder = S_ISDIR(St.st_mode);
    if (Folder) {
      HostFd Sub = OpenEntry(Fs, DirFd, Name.c_str(), O_RDONLY | O_DIRECTORY);
      if (!Sub.Valid()) {
        Whole = false;
        continue;
      }
      // A folder needs owner write and search permission before its entries can be unlinked; 07777
      // keeps the other permission bits, so mode 0555 becomes 0755.
      if ((St.st_mode & S_IRWXU) != S_IRWXU) Fs.FChmod(Sub.Get(), (St.st_mode & 07777) | S_IRWXU);
      // When a subfolder is not emptied, its own removal is skipped because it would fail; the
      // loop goes on so that as much as possible is removed.
      if (!RemoveTree(Fs, Sub.Get())) {
        Whole = false;
        continue;
      }
    }
    if (Fs.UnlinkAt(DirFd, Name.c_str(), Folder ? AT_REMOVEDIR : 0) != 0) Whole = false;
  }
  return Whole;
}

// The first two entries of one folder at or below DirFd (the host folder
// Where) whose names fold alike, as a line naming them and their folder.
std::string CaseClashIn(VolumeBackend& Fs, int DirFd, const std::filesystem::path& Where,
                        int Depth) {
  const std::vector<HostEntry> Entries = vol::ListFolder(Fs, DirFd);
  // Sorted by folded name: names that fold alike are neighbours.
  for (size_t I = 1; I < Entries.size(); ++I) {
    // This works only because ListFolder sorts by folded name: "Readme.txt" and "README.TXT" end
    // up next to each other.
    if (vol::Fold(Entries[I - 1].Name16) == vol::Fold(Entries[I].Name16)) {
      return "the folder " + Where.string() + " holds \"" + Entries[I - 1].Name + "\" and \"" +
             Entries[I].Name + "\", names that differ only in case (a FAT volume cannot hold both)";
    }
  }
  if (Depth >= 64) return std::string();
  for (const HostEntry& E : Entries) {
    if (!E.Directory()) continue;
    HostFd Sub = OpenEntry(Fs, DirFd, E.Name.c_str(), O_RDONLY | O_DIRECTORY);
    if (!Sub.Valid()) continue;
    // The first clash found is reported: the folder's own entries first, then its subfolders in
    // listing order.
    std::string Clash = CaseClashIn(Fs, Sub.Get(), Where / E.Name, Depth + 1);
    if (!Clash.empty()) return Clash;
  }
  return std::string();
}

}  // namespace

std::string FolderCaseClash(const std::filesystem::path& Folder) {
  // Uses a backend of its own on the folder; a folder that cannot be opened reports no clash here,
  // and AddVolume reports that case itself.
  FolderBackend Fs(Folder.string());
  HostFd Root(Fs, Fs.OpenRoot());
  if (!Root.Valid()) return std::string();
  return CaseClashIn(Fs, Root.Get(), Folder, 0);
}

// ---- VolumeSpec --------------------------------------------------------------

VolumeSpec VolumeSpec::RamDiskSpec(const std::string& Label) {
  VolumeSpec Spec;
  Spec.Label = Label;
  Spec.RamDisk = true;
  return Spec;
}

VolumeSpec VolumeSpec::MemoryDiskSpec(const std::string& Label) {
  VolumeSpec Spec = RamDiskSpec(Label);
  // An in-memory disk also counts as a RAM disk (see RamDisk_ in AddVolume).
  Spec.InMemory = true;
  return Spec;
}

VolumeSpec VolumeSpec::Folder(const std::string& Label, const std::filesystem::path& HostFolder) {
  VolumeSpec Spec;
  Spec.Label = Label;
  Spec.HostFolder = HostFolder;
  return Spec;
}

// ---- VolumeFaults ------------------------------------------------------------

void VolumeFaults::FailAt(FileCall Call, UINT64 N, EFI_STATUS Status) {
  if (N == 0) return;
  // N counts from the calls made so far: with 10 calls counted and N = 3, only the 13th call
  // fails. An N of 0 adds nothing.
  Switches_.push_back({Call, {Counts_[int(Call)] + N, false, Status}});
}

void VolumeFaults::FailFrom(FileCall Call, UINT64 N, EFI_STATUS Status) {
  // An earlier "from" switch for the same call is replaced; one-shot switches stay. An N of 0 only
  // clears it.
  std::erase_if(Switches_, [Call](const auto& S) { return S.first == Call && S.second.From; });
  if (N == 0) return;
  Switches_.push_back({Call, {Counts_[int(Call)] + N, true, Status}});
}

void VolumeFaults::ShortWriteAt(UINT64 N, UINTN Bytes) {
  // N of 0 cancels the short write; any other N becomes an absolute Write number, as in FailAt.
  ShortAt_ = N == 0 ? 0 : Counts_[int(FileCall::Write)] + N;
  ShortBytes_ = Bytes;
}

void VolumeFaults::Clear() {
  // Counts_ is kept, so switches added later still count from every call made so far.
  Switches_.clear();
  ShortAt_ = 0;
  RenameStatus_ = EFI_SUCCESS;
}

bool VolumeFaults::Take(FileCall Call, EFI_STATUS* Status) {
  // Every call is counted, even when no switch fires, so the At values stay absolute.
  UINT64 Count = ++Counts_[int(Call)];
  for (auto It = Switches_.begin(); It != Switches_.end(); ++It) {
    if (It->first != Call) continue;
    // The first matching switch in list order wins. A one-shot switch fires only at its exact
    // count and is erased, and the return right after the erase keeps the loop from using that
    // iterator again.
    if (It->second.From ? Count >= It->second.At : Count == It->second.At) {
      *Status = It->second.Status;
      if (!It->second.From) Switches_.erase(It);
      return true;
    }
  }
  return false;
}

bool VolumeFaults::TakeShortWrite(UINTN* Bytes) {
  // Compares the current Write count without raising it, so it fires for the Write that Take has
  // just counted; it fires only once.
  if (ShortAt_ == 0 || Counts_[int(FileCall::Write)] != ShortAt_) return false;
  ShortAt_ = 0;
  *Bytes = ShortBytes_;
  return true;
}

// ---- Volume ------------------------------------------------------------------

Volume::Volume(VolumeManager& Manager) : Manager_(Manager) {}

Volume::~Volume() {
  Nodes_.clear();
  Root_.reset();
  if (RootFd_ >= 0) Fs_->Close(RootFd_);
  // In-memory disks have an empty Folder_, so only a RAM disk backed by a scratch folder has a
  // folder removed.
  if (RamDisk_ && !Folder_.empty()) Manager_.Owner_.RemoveScratchFolder(Folder_);
}

void Volume::SetFreeSpace(UINT64 Bytes) {
  // Free space is rounded down to whole blocks, and the size saturates at the UINT64 maximum. For
  // example, with BlockSize_ 512, Bytes 1000 gives Free 512, and with Used_ 4096 VolumeSize_
  // becomes 4608.
  UINT64 Free = Bytes / BlockSize_ * BlockSize_;
  VolumeSize_ = Free > ~UINT64(0) - Used_ ? ~UINT64(0) : Used_ + Free;
}

std::vector<VolumeEntry> Volume::List() const {
  std::vector<VolumeEntry> Out;
  ListInto(*this, RootFd_, std::string(), 0, &Out);
  return Out;
}

bool Volume::ReadFile(const std::string& Path, std::string* Contents) const {
  std::vector<std::u16string> Parts;
  HostFd Parent;
  HostEntry E;
  if (!SplitHostPath(Path, &Parts) || !FileOps::FindHostPath(*this, Parts, &Parent, &E) ||
      E.Directory()) {
    return false;
  }
  // O_NONBLOCK keeps the open from waiting if the name has meanwhile become a FIFO; the fstat
  // check then refuses anything that is not a regular file.
  HostFd Fd = OpenEntry(*Fs_, Parent.Get(), E.Name.c_str(), O_RDONLY | O_NONBLOCK);
  struct stat St;
  if (!Fd.Valid() || Fs_->Fstat(Fd.Get(), &St) != 0 || !S_ISREG(St.st_mode)) return false;
  Contents->clear();
  char Chunk[65536];
  for (;;) {
    // Each read starts at the number of bytes already held and is retried on EINTR; a read of 0
    // bytes means the end of the file.
    ssize_t Got = Fs_->PRead(Fd.Get(), Chunk, sizeof Chunk, off_t(Contents->size()));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return false;
    if (Got == 0) return true;
    Contents->append(Chunk, size_t(Got));
  }
}

bool Volume::SetAttributes(const std::string& Path, UINT64 Attributes) {
  std::vector<std::u16string> Parts;
  HostFd Parent;
  HostEntry E;
  if (!SplitHostPath(Path, &Parts) || !FileOps::FindHostPath(*this, Parts, &Parent, &E)) {
    return false;
  }
  constexpr UINT64 kKept =
      EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE;
  // Keyed by device and inode so the attributes follow the host file through renames. Only the
  // four kept bits are stored, so a Directory bit is dropped.
  Attributes_[{UINT64(E.St.st_dev), UINT64(E.St.st_ino)}] = Attributes & kKept;
  return true;
}

bool Volume::WriteFile(const std::string& Path, const std::string& Contents) {
  std::vector<std::u16string> Parts;
  if (!SplitHostPath(Path, &Parts)) return false;
  // Opens "." as a separate descriptor so that Dir can be replaced later without closing RootFd_.
  HostFd Dir = OpenEntry(*Fs_, RootFd_, ".", O_RDONLY | O_DIRECTORY);
  for (size_t I = 0; I + 1 < Parts.size() && Dir.Valid(); ++I) {
    HostEntry E;
    std::string Name;
    // An existing folder is matched without regard to case and reused; a file in the way fails the
    // call, and a missing folder is made with mode 0755.
    if (vol::FindEntry(*Fs_, Dir.Get(), Parts[I], &E)) {
      if (!E.Directory()) return false;
      Name = E.Name;
    } else {
      vol::Utf16ToUtf8(Parts[I], &Name);
      if (Fs_->MkdirAt(Dir.Get(), Name.c_str(), 0755) != 0) return false;
    }
    Dir = OpenEntry(*Fs_, Dir.Get(), Name.c_str(), O_RDONLY | O_DIRECTORY);
  }
  if (!Dir.Valid()) return false;
  HostEntry E;
  std::string Name;
  UINT64 OldTaken = 0;
  int Flags = O_WRONLY | O_NONBLOCK;
  // An existing file is truncated and its old rounded space taken off later. A new name uses
  // O_EXCL, so an entry that appears in the meantime is not overwritten.
  if (vol::FindEntry(*Fs_, Dir.Get(), Parts.back(), &E)) {
    if (E.Directory()) return false;
    Name = E.Name;
    OldTaken = FileOps::Rounded(*this, UINT64(E.St.st_size));
    Flags |= O_TRUNC;
  } else {
    vol::Utf16ToUtf8(Parts.back(), &Name);
    Flags |= O_CREAT | O_EXCL;
  }
  HostFd Fd = OpenEntry(*Fs_, Dir.Get(), Name.c_str(), Flags, 0644);
  struct stat St;
  if (!Fd.Valid() || Fs_->Fstat(Fd.Get(), &St) != 0 || !S_ISREG(St.st_mode)) return false;
  size_t Done = 0;
  while (Done < Contents.size()) {
    ssize_t Put =
        Fs_->PWrite(Fd.Get(), Contents.data() + Done, Contents.size() - Done, off_t(Done));
    if (Put < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure so the loop cannot spin. The file is then left partly
    // written and Used_ is not changed.
    if (Put <= 0) return false;
    Done += size_t(Put);
  }
  UINT64 NewTaken = FileOps::Rounded(*this, Contents.size());
  // Used_ changes by the difference, floored at 0. For example, Used_ 4096, OldTaken 4096 and
  // NewTaken 512 give 512.
  Used_ = Used_ + NewTaken >= OldTaken ? Used_ + NewTaken - OldTaken : 0;
  return true;
}

std::vector<std::string> Volume::OpenFiles() const {
  return FileOps::Describe(Manager_, this);
}

bool Volume::Wipe() {
  if (!RamDisk_) return false;
  for (const auto& Entry : Manager_.Open_) {
    // Refused while any handle on this volume is open on something other than its root.
    if (Entry.first->Vol == this && Entry.first->Target != Root_.get()) return false;
  }
  const bool Whole = RemoveTree(*Fs_, RootFd_);
  Attributes_.clear();
  // Used_ is measured again from what is left, so an incomplete removal is still counted
  // correctly.
  Used_ = FileOps::SpaceUsed(*this, RootFd_);
  return Whole;
}

// ---- VolumeManager -----------------------------------------------------------

VolumeManager::VolumeManager(Machine& Owner) : Owner_(Owner) {}

// The protocols stay installed: the handle database goes right after the
// manager, and uninstalling would call into drivers whose images are gone.
VolumeManager::~VolumeManager() {
  // Handles are dropped before the volumes they point into are freed.
  FileOps::DropAll(*this);
  All_.clear();
}

bool VolumeManager::LabelTaken(const std::string& Label, const Volume* Except) const {
  for (const auto& V : All_) {
    // Removed volumes stay in All_, but their labels are free again.
    if (V.get() != Except && !V->Removed_ && SameLabel(V->Label_, Label)) return true;
  }
  return false;
}

Volume* VolumeManager::AddVolume(const VolumeSpec& Spec, std::string* Error) {
  auto Fail = [Error](const std::string& Why) -> Volume* {
    if (Error != nullptr) *Error = Why;
    return nullptr;
  };
  if (Spec.Label.empty()) return Fail("a volume needs a label");
  if (LabelTaken(Spec.Label, nullptr)) return Fail("volume label \"" + Spec.Label + "\" is taken");
  // A power of two has a single bit set: 4096 & 4095 is 0, but 1536 & 1535 is 1024, so 1536 is
  // refused.
  if (Spec.BlockSize < 512 || (Spec.BlockSize & (Spec.BlockSize - 1)) != 0) {
    return Fail("block size " + std::to_string(Spec.BlockSize) + " is not a power of two >= 512");
  }
  std::unique_ptr<Volume> V(new Volume(*this));
  V->RamDisk_ = Spec.RamDisk || Spec.InMemory;
  if (Spec.InMemory) {
    Machine* Clock = &Owner_;
    // Files on an in-memory disk take their times from the machine's RTC, with the nanoseconds
    // kept below one second.
    V->Fs_ = std::make_unique<MemoryBackend>([Clock] {
      EFI_TIME Now = Clock->Rtc().Now();
      timespec Ts{};
      Ts.tv_sec = time_t(vol::HostSecondsFrom(Now));
      Ts.tv_nsec = long(Now.Nanosecond % 1000000000u);
      return Ts;
    });
  } else {
    if (Spec.RamDisk) {
      if (!Owner_.MakeScratchFolder("tessel-ramfs", &V->Folder_)) {
        return Fail("cannot make a RAM disk folder");
      }
    } else {
      if (Spec.HostFolder.empty()) return Fail("volume \"" + Spec.Label + "\" has no folder");
      std::error_code Ec;
      // Made absolute so that a later change of the working directory does not move the volume.
      V->Folder_ = std::filesystem::absolute(Spec.HostFolder, Ec);
      if (Ec) return Fail("bad folder " + Spec.HostFolder.string());
    }
    V->Fs_ = std::make_unique<FolderBackend>(V->Folder_.string());
  }
  V->RootFd_ = V->Fs_->OpenRoot();
  if (V->RootFd_ < 0) return Fail(V->Folder_.string() + " is not a folder (or is a link)");
  // RAM disks start out empty, so only host folders are checked for names that fold alike.
  if (!V->RamDisk_) {
    std::string Clash = CaseClashIn(*V->Fs_, V->RootFd_, V->Folder_, 0);
    if (!Clash.empty()) return Fail(Clash);
  }

  if (!Spec.DevicePath.empty()) {
    V->Path_ = Spec.DevicePath;
    if (!WholePath(V->Path_)) {
      return Fail("the device path of volume \"" + Spec.Label + "\" is malformed");
    }
  } else {
    // NextNumber_ only advances after the path has passed the duplicate check, so a failed attach
    // uses no number.
    UINT32 Number = NextNumber_;
    if (Spec.RamDisk) {
      dp::Bytes Data(sizeof Number);
      // The number is copied in host byte order, which gives each RAM disk a distinct vendor node.
      std::memcpy(Data.data(), &Number, sizeof Number);
      V->Path_ = dp::Join({dp::PciRoot(), dp::Pci(0x1F, 0),
                           dp::Vendor(kRamDiskVendorGuid, HARDWARE_DEVICE_PATH, Data)});
    } else {
      // A USB port number is 8 bits: after many attaches, take the next port
      // no present volume uses, as a hub hands out a freed port again.
      for (UINTN Try = 0; Try < 256; ++Try) {
        // The port number wraps at 8 bits, so number 300 starts at port 44. When all 256 ports are
        // in use, the last path tried stays and the check below refuses it.
        V->Path_ = dp::Join({dp::PciRoot(), dp::Pci(0x14, 0), dp::Usb(UINT8(Number + Try), 0)});
        bool Taken = false;
        for (const auto& Other : All_) Taken |= !Other->Removed_ && Other->Path_ == V->Path_;
        if (!Taken) break;
      }
    }
  }
  // This also catches a DevicePath given in the spec that equals the path of a present volume.
  for (const auto& Other : All_) {
    if (!Other->Removed_ && Other->Path_ == V->Path_) {
      return Fail("volume \"" + Spec.Label + "\" has the device path of \"" + Other->Label_ + "\"");
    }
  }
  ++NextNumber_;

  V->Label_ = Spec.Label;
  V->ReadOnly_ = Spec.ReadOnly;
  V->BlockSize_ = Spec.BlockSize;
  V->Used_ = FileOps::SpaceUsed(*V, V->RootFd_);
  // The default size is Used_ plus 256 MiB, rounded by FileOps::Rounded.
  V->VolumeSize_ =
      Spec.VolumeSize != 0 ? Spec.VolumeSize : FileOps::Rounded(*V, V->Used_ + kDefaultHeadroom);
  V->Sfs_.Protocol = FileOps::SfsTable();
  V->Sfs_.Signature = FileOps::kSfsSignature;
  V->Sfs_.Owner = V.get();
  FileOps::InitRoot(*V);
  V->When_ = Spec.When;
  V->PollsLeft_ = Spec.Polls;
  V->Waiting_ = Spec.When != Appearance::Immediately;
  // The raw pointer is taken before ownership moves into All_.
  Volume* Raw = V.get();
  All_.push_back(std::move(V));
  if (!Raw->Waiting_) Appear(*Raw);
  return Raw;
}

// Installs the device path and Simple File System on a new handle, as the
// machine (not charged to an image that happens to run).
void VolumeManager::Appear(Volume& V) {
  V.Waiting_ = false;
  ImageManager::Scope AsMachine(nullptr);
  HandleDatabase& Db = Owner_.Handles();
  // The handle is known before the install, so a protocol notify that runs
  // inside it already finds the volume present.
  V.Handle_ = Db.CreateHandle();
  EFI_HANDLE Handle = V.Handle_;
  EFI_STATUS Status = Db.InstallMultipleProtocolInterfaces(
      &Handle, {{&gEfiDevicePathProtocolGuid, V.Path_.data()},
                {&gEfiSimpleFileSystemProtocolGuid, &V.Sfs_.Protocol}});
  // When the install fails, the handle is destroyed and a misuse is noted. Waiting_ is already
  // false, so the volume is not tried again and does not show in Volumes().
  if (EFI_ERROR(Status)) {
    Db.DestroyHandle(V.Handle_);
    V.Handle_ = nullptr;
    NoteMisuse("volume " + V.Label_ + " could not appear: " + StatusHex(Status));
  }
}

EFI_STATUS VolumeManager::RemoveVolume(Volume* Target) {
  if (Target == nullptr || Target->Removed_) return EFI_NOT_FOUND;
  if (Target->Handle_ != nullptr) {
    ImageManager::Scope AsMachine(nullptr);
    EFI_STATUS Status = Owner_.Handles().UninstallMultipleProtocolInterfaces(
        Target->Handle_, {{&gEfiDevicePathProtocolGuid, Target->Path_.data()},
                          {&gEfiSimpleFileSystemProtocolGuid, &Target->Sfs_.Protocol}});
    // The volume stays present whatever the uninstall failed with, and the caller always gets
    // EFI_ACCESS_DENIED.
    if (EFI_ERROR(Status)) return EFI_ACCESS_DENIED;
  }
  // A volume that was waiting and never appeared is removed without any uninstall.
  Target->Removed_ = true;
  Target->Waiting_ = false;
  Target->Handle_ = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS VolumeManager::RemoveVolume(const std::string& Label) {
  return RemoveVolume(Find(Label));
}

EFI_STATUS VolumeManager::RemoveVolume(EFI_HANDLE Handle) {
  return RemoveVolume(FindByHandle(Handle));
}

Volume* VolumeManager::Find(const std::string& Label) const {
  for (const auto& V : All_) {
    if (!V->Removed_ && SameLabel(V->Label_, Label)) return V.get();
  }
  return nullptr;
}

Volume* VolumeManager::FindByHandle(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return nullptr;
  for (const auto& V : All_) {
    // Removal clears Handle_, so a removed volume is never found here.
    if (V->Handle_ == Handle) return V.get();
  }
  return nullptr;
}

std::vector<Volume*> VolumeManager::Volumes() const {
  std::vector<Volume*> Out;
  // Only volumes whose Simple File System is installed are returned, in the order the handle
  // database gives.
  for (EFI_HANDLE Handle : Owner_.Handles().HandlesWith(gEfiSimpleFileSystemProtocolGuid)) {
    if (Volume* V = FindByHandle(Handle)) Out.push_back(V);
  }
  return Out;
}

std::vector<Volume*> VolumeManager::Waiting() const {
  std::vector<Volume*> Out;
  for (const auto& V : All_) {
    if (V->Waiting_) Out.push_back(V.get());
  }
  return Out;
}

void VolumeManager::NotePoll() {
  ++Polls_;
  std::vector<Volume*> Due;
  for (const auto& V : All_) {
    if (!V->Waiting_ || V->When_ != Appearance::AfterPolls) continue;
    // A PollsLeft_ of 2 is counted down on the first two polls, and the volume appears on the
    // third.
    if (V->PollsLeft_ == 0) {
      Due.push_back(V.get());
    } else {
      --V->PollsLeft_;
    }
  }
  // Appearing may run protocol notifies that poll again: the list is fixed.
  for (Volume* V : Due) {
    // Waiting_ is checked again because an earlier Appear in this loop may run notifies that make
    // this volume appear first.
    if (V->Waiting_) Appear(*V);
  }
}

void VolumeManager::NoteUsbReconnect() {
  // Waiting() returns a copy, so Appear can change the volumes' state while this loop runs.
  for (Volume* V : Waiting()) {
    if (V->When_ == Appearance::AfterUsbReconnect && V->Waiting_) Appear(*V);
  }
}

void VolumeManager::NoteConnectAll() {
  for (Volume* V : Waiting()) {
    if (V->When_ == Appearance::AfterConnectAll && V->Waiting_) Appear(*V);
  }
}

std::vector<std::string> VolumeManager::Findings() const {
  // The open-handle leak lines come first, then the noted misuses.
  std::vector<std::string> Out = FileOps::Describe(*this, nullptr);
  Out.insert(Out.end(), Misuse_.begin(), Misuse_.end());
  return Out;
}

void VolumeManager::ForgetClosedHandles() {
  Closed_.clear();
}

size_t VolumeManager::OpenFileCount() const {
  return Open_.size();
}

}  // namespace sim
