// sim::VolumeManager: the file systems of the simulated machine.
//
// Each volume is a host folder (its root) or a RAM disk, published on a handle
// of its own with the Simple File System protocol and a device path. Firmware
// code reaches it the usual way (LocateHandleBuffer, HandleProtocol,
// OpenVolume) and gets File protocol instances that behave as a FAT driver's:
//
//   - names are compared without regard to case (ASCII and Latin-1 letters); a
//     created file keeps the caller's case; trailing dots and spaces of a name
//     are dropped; '\' separates names, a leading '\' starts at the root, "."
//     and ".." work, ".." above the root is EFI_INVALID_PARAMETER, a path
//     ending with '\' must lead to a folder, a doubled separator right after
//     the leading '\' ends the path at the root;
//   - a name holding a character FAT refuses (control characters,
//     " * / : < > ? |) or longer than 255 characters is EFI_INVALID_PARAMETER;
//   - a path never leaves its volume's folder: symbolic links, device files,
//     sockets and host names that are not valid UTF-8 are invisible (not
//     listed, EFI_NOT_FOUND), and every access walks the path again from the
//     root without following links;
//   - directory reads list "." and ".." first in a subdirectory (as FAT keeps
//     them), then the entries sorted by name without regard to case;
//   - times come from the host modification time; what firmware code creates,
//     writes or changes gets the time of the machine's real-time clock;
//   - the read-only, hidden, system and archive attributes are kept by the
//     volume (a host file without the owner's write permission starts
//     read-only; clearing the attribute gives it back that permission).
//
// File handles are host objects (nothing comes from the pool). The manager
// tracks them: Findings() (and so the machine's leak report) lists the files
// firmware code left open and calls through closed handles. A removed volume
// uninstalls its protocols; its handles still open answer EFI_NO_MEDIA (or
// EFI_MEDIA_CHANGED once a volume with the same label is present again, as a
// USB stick pulled out and put back); Close still succeeds and Delete closes
// with EFI_WARN_DELETE_FAILURE.
//
// A volume appears when it is added, or later: after a number of polls (a
// poll is a LocateHandle or LocateHandleBuffer for the Simple File System
// protocol), at the next USB host-controller reconnect (NoteUsbReconnect), or
// at the next "connect -r" (NoteConnectAll; HandleDatabase::ConnectAll calls
// it).
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class Machine;
class VolumeManager;
class VolumeBackend;

// When a volume added to the manager becomes visible to firmware code.
enum class Appearance {
  Immediately,        // at AddVolume
  AfterPolls,         // once VolumeSpec::Polls polls have passed (0: at the next poll)
  AfterUsbReconnect,  // at the next NoteUsbReconnect()
  AfterConnectAll,    // at the next NoteConnectAll() ("connect -r")
};

// What AddVolume builds.
struct VolumeSpec {
  // Becomes EFI_FILE_SYSTEM_INFO.VolumeLabel (UTF-8 here); also the host's
  // key for the volume (Find). Must not be empty; unique among the volumes
  // present or waiting to appear (compared without regard to ASCII case).
  std::string Label;
  // The volume's root. Must be an existing folder (not a link to one). Empty
  // for a RAM disk.
  std::filesystem::path HostFolder;
  // A RAM disk: an empty volume whose files live in a private scratch folder
  // until the manager is destroyed (the end of the boot); HostFolder is
  // ignored.
  bool RamDisk = false;
  // A RAM disk kept in host memory: folders and files (byte vectors) live in
  // the manager, no host folder is made and no file-system call is made
  // (HostFolder() is empty). Firmware code sees the same File protocol, the
  // same answers, faults and space accounting as on a folder-backed RAM
  // disk; times come from the machine's real-time clock. Implies RamDisk.
  bool InMemory = false;
  // EFI_FILE_SYSTEM_INFO.ReadOnly: opening for write, creating, deleting and
  // SetInfo answer EFI_WRITE_PROTECTED (Delete: EFI_WARN_DELETE_FAILURE).
  bool ReadOnly = false;
  // EFI_FILE_SYSTEM_INFO.BlockSize (the cluster size): physical sizes and
  // the space files take are rounded up to it. A power of two, at least 512.
  UINT32 BlockSize = 4096;
  // EFI_FILE_SYSTEM_INFO.VolumeSize in bytes. Writes that would make the
  // files take more answer EFI_VOLUME_FULL. 0: what the files take when the
  // volume is added, plus 256 MiB.
  UINT64 VolumeSize = 0;
  // The device path installed with the file system (a whole path, end node
  // included). Empty: PciRoot(0)/Pci(0x14,0)/USB(n,0) for a host folder and
  // PciRoot(0)/Pci(0x1F,0)/VenHw(ram disk, n) for a RAM disk, n counting the
  // volumes of this machine from 0, so each volume's path is distinct. Two
  // present volumes may not have the same path.
  std::vector<UINT8> DevicePath;
  Appearance When = Appearance::Immediately;
  UINT32 Polls = 0;  // for Appearance::AfterPolls

  // A RAM disk spec: RamDisk set, Label as given.
  static VolumeSpec RamDiskSpec(const std::string& Label = "ramfs");
  // A RAM disk kept in host memory: RamDisk and InMemory set.
  static VolumeSpec MemoryDiskSpec(const std::string& Label = "ramfs");
  // A host-folder spec.
  static VolumeSpec Folder(const std::string& Label, const std::filesystem::path& HostFolder);
};

// The classes of File protocol calls the fault switches count.
enum class FileCall {
  OpenVolume,  // Simple File System OpenVolume
  Open,        // File Open
  Read,        // Read of a file or a directory
  Write,
  Flush,
  Delete,
  GetInfo,
  SetInfo,
};
inline constexpr int kFileCallClasses = 8;

// Fault switches of one volume. Counts start when a switch is set: FailAt(
// FileCall::Write, 1, ...) fails the next Write. Calls refused for their
// parameters or a missing medium are not counted. A failed call changes
// nothing (an injected Open opens nothing, an injected Write reports 0 bytes
// written, an injected Delete still closes the handle, as Delete always
// does). A full volume is a size instead: Volume::SetFreeSpace.
class VolumeFaults {
 public:
  // The N-th call of class Call from now (N >= 1) answers Status, once.
  void FailAt(FileCall Call, UINT64 N, EFI_STATUS Status);
  // Every call of class Call from the N-th on answers Status, until
  // FailFrom(Call, 0, ...) or Clear().
  void FailFrom(FileCall Call, UINT64 N, EFI_STATUS Status);
  // The N-th Write from now writes only its first Bytes bytes (fewer when
  // the request is smaller) and answers EFI_VOLUME_FULL with *BufferSize set
  // to the bytes written, as a FAT driver does when the volume fills up.
  void ShortWriteAt(UINT64 N, UINTN Bytes);
  // Every SetInfo that would rename or move a file or folder answers Status
  // and changes nothing (EFI_SUCCESS turns it off). Counted as a SetInfo;
  // attribute, size and time changes still work.
  void RefuseRenames(EFI_STATUS Status) { RenameStatus_ = Status; }
  // Removes every switch (the call counts stay).
  void Clear();
  // Calls of class Call since the volume was added (injected failures
  // included).
  UINT64 Calls(FileCall Call) const { return Counts_[static_cast<int>(Call)]; }

  // ---- Used by the volume ----
  // Counts one call of class Call; true (and *Status) when a switch fires.
  bool Take(FileCall Call, EFI_STATUS* Status);
  // Counts nothing: true (and *Bytes) when the Write just counted is short.
  bool TakeShortWrite(UINTN* Bytes);
  // True (and *Status) when renames are refused.
  bool TakeRename(EFI_STATUS* Status) const {
    if (RenameStatus_ == EFI_SUCCESS) return false;
    *Status = RenameStatus_;
    return true;
  }

 private:
  struct Switch {
    UINT64 At = 0;  // fires when the count reaches At (0: off)
    bool From = false;
    EFI_STATUS Status = EFI_SUCCESS;
  };
  UINT64 Counts_[kFileCallClasses] = {};
  std::vector<std::pair<FileCall, Switch>> Switches_;
  UINT64 ShortAt_ = 0;  // Write count at which the short write happens (0: off)
  UINTN ShortBytes_ = 0;
  EFI_STATUS RenameStatus_ = EFI_SUCCESS;  // renames answer this (EFI_SUCCESS: allowed)
};

// Two entries of one folder under the host folder Folder (itself
// included) whose names differ only in case ("a.txt" and "A.TXT"), which a
// FAT volume cannot hold: a line naming both and the folder holding them,
// or empty when there are none (nor when Folder cannot be read). Entries
// firmware code never sees (links, names FAT cannot hold) do not count.
std::string FolderCaseClash(const std::filesystem::path& Folder);

// One file or folder of a volume as the host sees it (List).
struct VolumeEntry {
  std::string Path;  // relative to the root, '/' separated, host case
  bool Directory = false;
  UINT64 Size = 0;        // bytes of a file, 0 for a folder
  UINT64 Attributes = 0;  // EFI_FILE_* bits as GetInfo reports them
};

class Volume {
 public:
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  // The current label (SetInfo may change it), UTF-8.
  const std::string& Label() const { return Label_; }
  // The handle carrying Simple File System and the device path, or nullptr
  // while the volume has not appeared yet or after it was removed.
  EFI_HANDLE Handle() const { return Handle_; }
  bool Present() const { return Handle_ != nullptr; }
  bool Removed() const { return Removed_; }
  bool IsRamDisk() const { return RamDisk_; }
  bool ReadOnly() const { return ReadOnly_; }
  UINT32 BlockSize() const { return BlockSize_; }
  UINT64 VolumeSize() const { return VolumeSize_; }
  // Bytes the files take (each rounded up to the block size).
  UINT64 UsedBytes() const { return Used_; }
  UINT64 FreeBytes() const { return VolumeSize_ > Used_ ? VolumeSize_ - Used_ : 0; }
  // Makes the volume have exactly Bytes free (rounded down to the block
  // size) by changing its size: the way to fill a volume up.
  void SetFreeSpace(UINT64 Bytes);
  // The folder that holds the volume's files (a RAM disk's scratch folder);
  // empty for a RAM disk kept in memory.
  const std::filesystem::path& HostFolder() const { return Folder_; }
  bool InMemory() const { return Folder_.empty(); }
  // The installed interfaces (valid for the life of the manager).
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem() { return &Sfs_.Protocol; }
  EFI_DEVICE_PATH_PROTOCOL* DevicePath() {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path_.data());
  }
  VolumeFaults& Faults() { return Faults_; }

  // ---- Host access (bypasses the fault switches and the read-only flag) ---
  // Every visible file and folder, a folder before what it holds, the
  // entries of each folder sorted by name without regard to case, with the
  // attributes firmware code would see.
  std::vector<VolumeEntry> List() const;
  // Reads a file by its '/'-separated path (matched without regard to case).
  // False when it is not a visible regular file.
  bool ReadFile(const std::string& Path, std::string* Contents) const;
  // Writes (creates or replaces) a file, creating the folders on the way.
  // False when the path is not valid or a part of it is not a folder.
  bool WriteFile(const std::string& Path, const std::string& Contents);
  // Sets the read-only, hidden, system and archive attributes of a file or
  // folder (other bits are ignored), as firmware code sees them from now
  // on. False when the path is not a visible entry.
  bool SetAttributes(const std::string& Path, UINT64 Attributes);
  // Files and folders of this volume firmware code has open now: "\dir\a.txt
  // (read/write, opened by markupcore.efi)".
  std::vector<std::string> OpenFiles() const;
  // Empties a RAM disk at once: every file and folder goes (host entries
  // firmware code cannot see too), no space is used and the attributes kept
  // for its files are forgotten, as on a RAM disk just added. Its label,
  // size, fault switches and call counts stay. For a host that runs many
  // short sessions on one machine, as a fuzzer does. False, and nothing
  // removed, for a volume on a host folder of the caller's and while
  // firmware code has a file or folder of the volume open (it would lose
  // the file under its handle; a handle on the root is fine).
  bool Wipe();

  // A file or folder firmware code has open, or an ancestor of one
  // (sim/volume_internal.h).
  struct Node;

 private:
  friend class VolumeManager;
  friend struct FileOps;  // the File protocol and the confined host access (file_protocol.cpp)
  struct SfsRecord {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    UINT32 Signature;
    Volume* Owner;
  };
  explicit Volume(VolumeManager& Manager);

  VolumeManager& Manager_;
  SfsRecord Sfs_{};
  std::string Label_;
  std::filesystem::path Folder_;
  std::unique_ptr<VolumeBackend> Fs_;  // where the files are (a host folder or memory)
  int RootFd_ = -1;                    // the root folder, opened without following a link
  bool RamDisk_ = false;
  bool ReadOnly_ = false;
  bool Waiting_ = false;  // added, not yet appeared
  bool Removed_ = false;
  UINT32 BlockSize_ = 4096;
  UINT64 VolumeSize_ = 0;
  UINT64 Used_ = 0;
  std::vector<UINT8> Path_;
  EFI_HANDLE Handle_ = nullptr;
  Appearance When_ = Appearance::Immediately;
  UINT32 PollsLeft_ = 0;
  VolumeFaults Faults_;
  // Attributes the host cannot keep (hidden, system, archive, read-only set
  // by firmware code), by (device, inode): they follow a file when renamed.
  std::map<std::pair<UINT64, UINT64>, UINT64> Attributes_;
  std::unique_ptr<Node> Root_;
  std::map<Node*, std::unique_ptr<Node>> Nodes_;  // every other node
};

class VolumeManager {
 public:
  explicit VolumeManager(Machine& Owner);
  // Uninstalls the volumes, closes what is still open, removes the RAM
  // disks' scratch folders.
  ~VolumeManager();
  VolumeManager(const VolumeManager&) = delete;
  VolumeManager& operator=(const VolumeManager&) = delete;

  // Adds a volume; it appears as Spec.When says. Returns nullptr (and the
  // reason in *Error) when the label is empty or taken, the folder does not
  // exist or is a link, holds names a FAT volume cannot (FolderCaseClash),
  // the block size is not valid, or the device path is malformed or another
  // volume's.
  Volume* AddVolume(const VolumeSpec& Spec, std::string* Error = nullptr);
  // Removes a volume (present or waiting): uninstalls Simple File System and
  // the device path. EFI_NOT_FOUND: no such volume (or removed already);
  // EFI_ACCESS_DENIED: a driver holding the file system would not let go
  // (the volume stays).
  EFI_STATUS RemoveVolume(const std::string& Label);
  EFI_STATUS RemoveVolume(EFI_HANDLE Handle);
  EFI_STATUS RemoveVolume(Volume* Target);

  // The volume with this label (present or waiting to appear, not removed),
  // compared without regard to ASCII case; nullptr when none.
  Volume* Find(const std::string& Label) const;
  // The present volume on Handle, or nullptr.
  Volume* FindByHandle(EFI_HANDLE Handle) const;
  // The present volumes in handle order (the order LocateHandleBuffer gives).
  std::vector<Volume*> Volumes() const;
  // The volumes still waiting to appear, in the order they were added.
  std::vector<Volume*> Waiting() const;

  // One poll: called by the handle database whenever firmware code locates
  // Simple File System handles, before it searches.
  void NotePoll();
  UINT64 Polls() const { return Polls_; }
  // A USB host controller was reconnected: volumes waiting for it appear.
  void NoteUsbReconnect();
  // "connect -r": volumes waiting for it appear.
  void NoteConnectAll();

  // Forgets the closed file handles kept so that a call through one is
  // noticed (such a call is no longer noticed afterwards). For a host that
  // runs many short sessions on one machine, as a fuzzer does, and wants
  // each to end holding what it began with.
  void ForgetClosedHandles();

  // Files firmware code left open, one line each (for the leak report).
  std::vector<std::string> Findings() const;
  // Open file handles on all volumes.
  size_t OpenFileCount() const;

  // One open File protocol instance (sim/volume_internal.h).
  struct FileHandle;

 private:
  friend class Volume;
  friend struct FileOps;
  void Appear(Volume& V);
  bool LabelTaken(const std::string& Label, const Volume* Except) const;
  // Something firmware code did wrong (a closed file handle used): a finding.
  void NoteMisuse(const std::string& Text) { Misuse_.push_back(Text); }

  Machine& Owner_;
  std::vector<std::unique_ptr<Volume>> All_;  // every volume ever added, removed ones too
  std::map<FileHandle*, std::unique_ptr<FileHandle>> Open_;
  // Closed handles are kept a while (their signature changed), so a call
  // through one is noticed instead of reading freed memory.
  std::deque<std::unique_ptr<FileHandle>> Closed_;
  std::vector<std::string> Misuse_;
  UINT64 Polls_ = 0;
  UINT64 NextHandleNumber_ = 1;
  UINT32 NextNumber_ = 0;
};

}  // namespace sim
