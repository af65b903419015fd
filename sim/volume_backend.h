// Where a volume keeps its files: the few host-style calls the File protocol
// (sim/file_protocol.cpp) and the host access of a volume make, in the shape
// of the POSIX *at calls (a folder descriptor plus a single name, -1 and
// errno on failure).
//
// FolderBackend makes the real calls on a host folder. MemoryBackend keeps a
// tree of folders and files (byte vectors) in host memory: a RAM disk that
// makes no file-system calls at all. Both give the same answers to the same
// calls, so the File protocol above them, its fault switches and its
// accounting behave the same on either. Only volumes.cpp, file_protocol.cpp
// and volume_host.cpp include this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class VolumeBackend {
 public:
  virtual ~VolumeBackend() = default;

  // The volume's root folder as a descriptor (-1 when it cannot be opened).
  virtual int OpenRoot() = 0;
  // openat without following a link (O_NOFOLLOW and O_CLOEXEC are implied).
  // Name "." opens the folder DirFd itself.
  virtual int OpenAt(int DirFd, const char* Name, int Flags, mode_t Mode) = 0;
  virtual int Close(int Fd) = 0;
  virtual int Fstat(int Fd, struct stat* St) = 0;
  // fstatat without following a link.
  virtual int FstatAt(int DirFd, const char* Name, struct stat* St) = 0;
  virtual int MkdirAt(int DirFd, const char* Name, mode_t Mode) = 0;
  // Flags: 0 or AT_REMOVEDIR.
  virtual int UnlinkAt(int DirFd, const char* Name, int Flags) = 0;
  virtual int RenameAt(int FromDir, const char* From, int ToDir, const char* To) = 0;
  virtual ssize_t PRead(int Fd, void* Buffer, size_t Count, off_t At) = 0;
  virtual ssize_t PWrite(int Fd, const void* Buffer, size_t Count, off_t At) = 0;
  virtual int FTruncate(int Fd, off_t Size) = 0;
  // The modification and access times of an open file or folder, or of an
  // entry of a folder (no link followed).
  virtual int FutimeNs(int Fd, const timespec Times[2]) = 0;
  virtual int UtimensAt(int DirFd, const char* Name, const timespec Times[2]) = 0;
  virtual int FChmod(int Fd, mode_t Mode) = 0;
  // The names in a folder ("." and ".." left out), in no particular order.
  // False when DirFd is not a readable folder.
  virtual bool Names(int DirFd, std::vector<std::string>* Out) = 0;
};

// The real calls, on the host folder Root.
class FolderBackend final : public VolumeBackend {
 public:
  explicit FolderBackend(std::string Root) : Root_(std::move(Root)) {}
  int OpenRoot() override;
  int OpenAt(int DirFd, const char* Name, int Flags, mode_t Mode) override;
  int Close(int Fd) override;
  int Fstat(int Fd, struct stat* St) override;
  int FstatAt(int DirFd, const char* Name, struct stat* St) override;
  int MkdirAt(int DirFd, const char* Name, mode_t Mode) override;
  int UnlinkAt(int DirFd, const char* Name, int Flags) override;
  int RenameAt(int FromDir, const char* From, int ToDir, const char* To) override;
  ssize_t PRead(int Fd, void* Buffer, size_t Count, off_t At) override;
  ssize_t PWrite(int Fd, const void* Buffer, size_t Count, off_t At) override;
  int FTruncate(int Fd, off_t Size) override;
  int FutimeNs(int Fd, const timespec Times[2]) override;
  int UtimensAt(int DirFd, const char* Name, const timespec Times[2]) override;
  int FChmod(int Fd, mode_t Mode) override;
  bool Names(int DirFd, std::vector<std::string>* Out) override;

 private:
  std::string Root_;
};

// Folders and files in host memory. Descriptors are small numbers of this
// backend's own (they mean nothing to the host); a file or folder stays
// usable through a descriptor after it lost its name, as on the host (its
// link count is then 0). New entries and changed files take the time Now
// gives.
class MemoryBackend final : public VolumeBackend {
 public:
  explicit MemoryBackend(std::function<timespec()> Now);
  ~MemoryBackend() override;
  int OpenRoot() override;
  int OpenAt(int DirFd, const char* Name, int Flags, mode_t Mode) override;
  int Close(int Fd) override;
  int Fstat(int Fd, struct stat* St) override;
  int FstatAt(int DirFd, const char* Name, struct stat* St) override;
  int MkdirAt(int DirFd, const char* Name, mode_t Mode) override;
  int UnlinkAt(int DirFd, const char* Name, int Flags) override;
  int RenameAt(int FromDir, const char* From, int ToDir, const char* To) override;
  ssize_t PRead(int Fd, void* Buffer, size_t Count, off_t At) override;
  ssize_t PWrite(int Fd, const void* Buffer, size_t Count, off_t At) override;
  int FTruncate(int Fd, off_t Size) override;
  int FutimeNs(int Fd, const timespec Times[2]) override;
  int UtimensAt(int DirFd, const char* Name, const timespec Times[2]) override;
  int FChmod(int Fd, mode_t Mode) override;
  bool Names(int DirFd, std::vector<std::string>* Out) override;

  // Descriptors open now (for tests: every call closes what it opens).
  size_t OpenCount() const { return Open_; }

  struct Entry;

 private:
  struct Slot {
    std::shared_ptr<Entry> Target;  // nullptr: free
    int Flags = 0;
  };
  Entry* At(int Fd) const;
  Entry* Folder(int DirFd) const;  // sets errno when DirFd is not a folder
  int Take(std::shared_ptr<Entry> Target, int Flags);
  void Fill(const Entry& E, struct stat* St) const;
  std::shared_ptr<Entry> MakeEntry(bool Directory, mode_t Mode);

  std::function<timespec()> Now_;
  std::shared_ptr<Entry> Root_;
  std::vector<Slot> Slots_;
  std::vector<int> Free_;
  size_t Open_ = 0;
  uint64_t NextInode_ = 2;
};

}  // namespace sim
