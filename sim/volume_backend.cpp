/*
 * Implements the two volume backends behind the POSIX-style *at interface. FolderBackend passes
 * each call to the matching host call, adding O_NOFOLLOW and O_CLOEXEC on opens and
 * AT_SYMLINK_NOFOLLOW on stat and time calls. MemoryBackend keeps a tree of shared Entry nodes
 * under Root_ and a table of descriptor slots. OpenRoot and OpenAt hand out slot indexes through
 * Take, and every other call resolves its descriptor with At or Folder before touching an entry.
 * Because slots share entries, a file unlinked or replaced by a rename stays usable through its
 * open descriptors, with Links 0 and Parent cleared.
 */
#include "sim/volume_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

// ---- FolderBackend -----------------------------------------------------------

int FolderBackend::OpenRoot() {
  // O_NOFOLLOW makes this fail when Root_ itself is a symbolic link, and O_DIRECTORY makes it fail
  // when Root_ is not a folder.
  return ::open(Root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int FolderBackend::OpenAt(int DirFd, const char* Name, int Flags, mode_t Mode) {
  // Both flags are forced on every open, so a link at the final name is never followed and no
  // descriptor is inherited across exec.
  return ::openat(DirFd, Name, Flags | O_NOFOLLOW | O_CLOEXEC, Mode);
}

int FolderBackend::Close(int Fd) {
  return ::close(Fd);
}

int FolderBackend::Fstat(int Fd, struct stat* St) {
  return ::fstat(Fd, St);
}

int FolderBackend::FstatAt(int DirFd, const char* Name, struct stat* St) {
  return ::fstatat(DirFd, Name, St, AT_SYMLINK_NOFOLLOW);
}

int FolderBackend::MkdirAt(int DirFd, const char* Name, mode_t Mode) {
  return ::mkdirat(DirFd, Name, Mode);
}

int FolderBackend::UnlinkAt(int DirFd, const char* Name, int Flags) {
  return ::unlinkat(DirFd, Name, Flags);
}

int FolderBackend::RenameAt(int FromDir, const char* From, int ToDir, const char* To) {
  return ::renameat(FromDir, From, ToDir, To);
}

ssize_t FolderBackend::PRead(int Fd, void* Buffer, size_t Count, off_t At) {
  return ::pread(Fd, Buffer, Count, At);
}

ssize_t FolderBackend::PWrite(int Fd, const void* Buffer, size_t Count, off_t At) {
  return ::pwrite(Fd, Buffer, Count, At);
}

int FolderBackend::FTruncate(int Fd, off_t Size) {
  return ::ftruncate(Fd, Size);
}

int FolderBackend::FutimeNs(int Fd, const timespec Times[2]) {
  return ::futimens(Fd, Times);
}

int FolderBackend::UtimensAt(int DirFd, const char* Name, const timespec Times[2]) {
  return ::utimensat(DirFd, Name, Times, AT_SYMLINK_NOFOLLOW);
}

int FolderBackend::FChmod(int Fd, mode_t Mode) {
  return ::fchmod(Fd, Mode);
}

bool FolderBackend::Names(int DirFd, std::vector<std::string>* Out) {
  Out->clear();
  // A second descriptor for the same folder is needed because fdopendir takes over the descriptor
  // it is given and closedir closes it; DirFd itself stays open for the caller.
  int Copy = ::openat(DirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Copy < 0) return false;
  DIR* Dir = ::fdopendir(Copy);
  // When fdopendir fails it has not taken the copy, so the copy is closed here.
  if (Dir == nullptr) {
    ::close(Copy);
    return false;
  }
  while (dirent* Ent = ::readdir(Dir)) {
    // The interface leaves "." and ".." out of every listing.
    if (std::strcmp(Ent->d_name, ".") == 0 || std::strcmp(Ent->d_name, "..") == 0) continue;
    Out->emplace_back(Ent->d_name);
  }
  ::closedir(Dir);
  return true;
}

// ---- MemoryBackend -----------------------------------------------------------

namespace {

// The device number memory volumes report (their inode numbers are their own).
constexpr dev_t kMemoryDevice = 0x7E55;
// The largest file a memory volume holds (a write beyond answers EFBIG).
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 32;

// Sets errno and returns -1, so a failing call reads like a failing host call.
int Error(int Code) {
  errno = Code;
  return -1;
}

// True for O_WRONLY and O_RDWR, the access modes that writing, truncating and O_TRUNC need.
bool Writes(int Flags) {
  return (Flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

// Folders own their children through shared pointers, and open slots share entries the same way,
// so an entry lives while it has a name or an open descriptor.
struct MemoryBackend::Entry {
  bool Directory = false;
  mode_t Mode = 0;
  uint64_t Inode = 0;
  nlink_t Links = 1;  // 0 once it lost its name
  timespec Modified{};
  timespec Accessed{};
  // A plain pointer, because the parent owns this entry and not the other way round; it is cleared
  // whenever the name goes.
  Entry* Parent = nullptr;  // the folder holding it (nullptr: the root, or unlinked)
  std::vector<uint8_t> Data;
  // By host name; looked up by a C string without making a key.
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> Children;
};

// The root is made at construction with mode 0755, and it takes inode 2, the first number
// NextInode_ hands out.
MemoryBackend::MemoryBackend(std::function<timespec()> Now) : Now_(std::move(Now)) {
  Root_ = MakeEntry(true, 0755);
}

MemoryBackend::~MemoryBackend() = default;

std::shared_ptr<MemoryBackend::Entry> MemoryBackend::MakeEntry(bool Directory, mode_t Mode) {
  auto E = std::make_shared<Entry>();
  E->Directory = Directory;
  // Only the permission, set-id and sticky bits are kept; Fill adds the file-type bits.
  E->Mode = Mode & 07777;
  // Inode numbers are handed out in increasing order and are never reused within one backend.
  E->Inode = NextInode_++;
  E->Modified = E->Accessed = Now_();
  return E;
}

// A descriptor is valid only when it indexes a slot whose Target is set; Close resets Target, so a
// closed descriptor gives EBADF until Take reuses its index.
MemoryBackend::Entry* MemoryBackend::At(int Fd) const {
  if (Fd < 0 || size_t(Fd) >= Slots_.size() || Slots_[size_t(Fd)].Target == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  return Slots_[size_t(Fd)].Target.get();
}

// When At fails, errno is already EBADF and nullptr is passed through unchanged.
MemoryBackend::Entry* MemoryBackend::Folder(int DirFd) const {
  Entry* E = At(DirFd);
  if (E != nullptr && !E->Directory) {
    errno = ENOTDIR;
    return nullptr;
  }
  return E;
}

// The most recently closed index is reused before the table grows. For example, after opening 0, 1
// and 2 and closing 1, the next open returns 1.
int MemoryBackend::Take(std::shared_ptr<Entry> Target, int Flags) {
  size_t Index;
  if (!Free_.empty()) {
    Index = size_t(Free_.back());
    Free_.pop_back();
  } else {
    Index = Slots_.size();
    Slots_.emplace_back();
  }
  Slots_[Index].Target = std::move(Target);
  Slots_[Index].Flags = Flags;
  ++Open_;
  return int(Index);
}

void MemoryBackend::Fill(const Entry& E, struct stat* St) const {
  *St = {};
  St->st_dev = kMemoryDevice;
  St->st_ino = ino_t(E.Inode);
  // Only two types exist here, so an entry reports either a folder or a regular file.
  St->st_mode = (E.Directory ? S_IFDIR : S_IFREG) | E.Mode;
  St->st_nlink = E.Links;
  St->st_size = E.Directory ? 0 : off_t(E.Data.size());
  St->st_blksize = 4096;
  // Blocks count 512-byte units, rounded up: a 1000-byte file gives (1000+511)/512 = 2.
  St->st_blocks = blkcnt_t((E.Data.size() + 511) / 512);
  St->st_mtim = E.Modified;
  // No separate change time is kept, so ctime reports the modification time.
  St->st_ctim = E.Modified;
  St->st_atim = E.Accessed;
}

int MemoryBackend::OpenRoot() {
  return Take(Root_, O_RDONLY | O_DIRECTORY);
}

int MemoryBackend::OpenAt(int DirFd, const char* Name, int Flags, mode_t Mode) {
  Entry* Dir = Folder(DirFd);
  if (Dir == nullptr) return -1;
  std::shared_ptr<Entry> Target;
  // "." reopens DirFd's own entry; with O_CREAT and O_EXCL it counts as already existing.
  if (std::strcmp(Name, ".") == 0) {
    if ((Flags & O_CREAT) != 0 && (Flags & O_EXCL) != 0) return Error(EEXIST);
    Target = Slots_[size_t(DirFd)].Target;
  } else if (*Name == 0 || std::strchr(Name, '/') != nullptr || std::strcmp(Name, "..") == 0) {
    return Error(ENOENT);
  } else {
    auto It = Dir->Children.find(Name);
    if (It != Dir->Children.end()) {
      if ((Flags & O_CREAT) != 0 && (Flags & O_EXCL) != 0) return Error(EEXIST);
      Target = It->second;
    } else {
      if ((Flags & O_CREAT) == 0) return Error(ENOENT);
      // A folder that has lost its name (Links 0) accepts no new entries.
      if (Dir->Links == 0) return Error(ENOENT);
      Target = MakeEntry(false, Mode);
      Target->Parent = Dir;
      Dir->Children.emplace(Name, Target);
      Dir->Modified = Now_();
    }
  }
  // These checks run on existing and newly created entries alike, before a descriptor is taken.
  if ((Flags & O_DIRECTORY) != 0 && !Target->Directory) return Error(ENOTDIR);
  if (Target->Directory && Writes(Flags)) return Error(EISDIR);
  // O_TRUNC empties only a file opened for writing; shrink_to_fit also releases the memory.
  if ((Flags & O_TRUNC) != 0 && !Target->Directory && Writes(Flags)) {
    Target->Data.clear();
    Target->Data.shrink_to_fit();
    Target->Modified = Now_();
  }
  return Take(std::move(Target), Flags);
}

int MemoryBackend::Close(int Fd) {
  if (At(Fd) == nullptr) return -1;
  // Dropping the slot's share frees an unlinked entry once no other descriptor holds it.
  Slots_[size_t(Fd)].Target.reset();
  Free_.push_back(Fd);
  --Open_;
  return 0;
}

int MemoryBackend::Fstat(int Fd, struct stat* St) {
  Entry* E = At(Fd);
  if (E == nullptr) return -1;
  Fill(*E, St);
  return 0;
}

int MemoryBackend::FstatAt(int DirFd, const char* Name, struct stat* St) {
  Entry* Dir = Folder(DirFd);
  if (Dir == nullptr) return -1;
  // "." stats the folder itself. Every other name is looked up among the children, so ".." and
  // names containing a slash give ENOENT.
  if (std::strcmp(Name, ".") == 0) {
    Fill(*Dir, St);
    return 0;
  }
  auto It = Dir->Children.find(Name);
  if (It == Dir->Children.end()) return Error(ENOENT);
  Fill(*It->second, St);
  return 0;
}

int MemoryBackend::MkdirAt(int DirFd, const char* Name, mode_t Mode) {
  Entry* Dir = Folder(DirFd);
  if (Dir == nullptr) return -1;
  if (*Name == 0 || std::strchr(Name, '/') != nullptr) return Error(ENOENT);
  // "." and ".." always exist, so they give EEXIST just as an existing child does.
  if (std::strcmp(Name, ".") == 0 || std::strcmp(Name, "..") == 0 || Dir->Children.count(Name)) {
    return Error(EEXIST);
  }
  if (Dir->Links == 0) return Error(ENOENT);
  std::shared_ptr<Entry> Fresh = MakeEntry(true, Mode);
  Fresh->Parent = Dir;
  Dir->Children.emplace(Name, std::move(Fresh));
  Dir->Modified = Now_();
  return 0;
}

int MemoryBackend::UnlinkAt(int DirFd, const char* Name, int Flags) {
  Entry* Dir = Folder(DirFd);
  if (Dir == nullptr) return -1;
  if (std::strcmp(Name, ".") == 0 || std::strcmp(Name, "..") == 0) return Error(EINVAL);
  auto It = Dir->Children.find(Name);
  if (It == Dir->Children.end()) return Error(ENOENT);
  Entry& E = *It->second;
  const bool AsFolder = (Flags & AT_REMOVEDIR) != 0;
  if (AsFolder && !E.Directory) return Error(ENOTDIR);
  if (!AsFolder && E.Directory) return Error(EISDIR);
  if (E.Directory && !E.Children.empty()) return Error(ENOTEMPTY);
  // Links 0 and a null Parent mark the entry as unlinked. Open descriptors still reach it, but no
  // new entry can be created inside it.
  E.Links = 0;
  E.Parent = nullptr;
  Dir->Children.erase(It);
  Dir->Modified = Now_();
  return 0;
}

int MemoryBackend::RenameAt(int FromDir, const char* From, int ToDir, const char* To) {
  Entry* Src = Folder(FromDir);
  if (Src == nullptr) return -1;
  Entry* Dst = Folder(ToDir);
  if (Dst == nullptr) return -1;
  auto It = Src->Children.find(From);
  if (It == Src->Children.end()) return Error(ENOENT);
  if (*To == 0 || std::strchr(To, '/') != nullptr || std::strcmp(To, ".") == 0 ||
      std::strcmp(To, "..") == 0) {
    return Error(EINVAL);
  }
  if (Dst->Links == 0) return Error(ENOENT);
  // This copy keeps the entry alive after its old map node is erased further down.
  std::shared_ptr<Entry> Moving = It->second;
  // A folder cannot move into itself or below itself.
  for (Entry* Up = Dst; Up != nullptr; Up = Up->Parent) {
    // The walk climbs from the destination to the root. For example, moving folder a into a/b/c
    // reaches a and fails.
    if (Up == Moving.get()) return Error(EINVAL);
  }
  auto Old = Dst->Children.find(To);
  if (Old != Dst->Children.end()) {
    Entry& Replaced = *Old->second;
    if (&Replaced == Moving.get()) return 0;  // the same entry: nothing to do
    // The type rules follow rename: a folder only replaces an empty folder, and a file only
    // replaces a file.
    if (Moving->Directory && !Replaced.Directory) return Error(ENOTDIR);
    if (!Moving->Directory && Replaced.Directory) return Error(EISDIR);
    if (Replaced.Directory && !Replaced.Children.empty()) return Error(ENOTEMPTY);
    Replaced.Links = 0;
    Replaced.Parent = nullptr;
    // Erasing Old leaves It valid even when Src and Dst are the same folder, because a std::map
    // erase invalidates only the erased node.
    Dst->Children.erase(Old);
  }
  Src->Children.erase(It);
  Moving->Parent = Dst;
  Dst->Children.emplace(To, std::move(Moving));
  // A single timestamp is taken so that both folders record the same change time.
  timespec Now = Now_();
  Src->Modified = Now;
  Dst->Modified = Now;
  return 0;
}

ssize_t MemoryBackend::PRead(int Fd, void* Buffer, size_t Count, off_t At) {
  // this-> is needed because the parameter At hides the member function.
  Entry* E = this->At(Fd);
  if (E == nullptr) return -1;
  if (E->Directory) return Error(EISDIR);
  // A descriptor opened write-only cannot read.
  if ((Slots_[size_t(Fd)].Flags & O_ACCMODE) == O_WRONLY) return Error(EBADF);
  if (At < 0) return Error(EINVAL);
  // A read at or past the end, or of zero bytes, returns 0, just as at end of file.
  if (uint64_t(At) >= E->Data.size() || Count == 0) return 0;
  // A read near the end is short: for a 10-byte file, At 8 and Count 5 give 2 bytes.
  size_t Got = std::min<uint64_t>(Count, E->Data.size() - uint64_t(At));
  std::memcpy(Buffer, E->Data.data() + At, Got);
  return ssize_t(Got);
}

ssize_t MemoryBackend::PWrite(int Fd, const void* Buffer, size_t Count, off_t At) {
  Entry* E = this->At(Fd);
  if (E == nullptr) return -1;
  if (E->Directory) return Error(EISDIR);
  if (!Writes(Slots_[size_t(Fd)].Flags)) return Error(EBADF);
  if (At < 0) return Error(EINVAL);
  if (Count == 0) return 0;
  // Writes are clipped at kMaxFileBytes. At 2^32-2 with Count 5 writes 2 bytes, and a write
  // starting at or beyond the limit gives EFBIG.
  if (uint64_t(At) >= kMaxFileBytes) return Error(EFBIG);
  size_t Put = std::min<uint64_t>(Count, kMaxFileBytes - uint64_t(At));
  // Writing past the end grows the file, and resize fills the gap with zeros.
  if (E->Data.size() < uint64_t(At) + Put) E->Data.resize(size_t(At) + Put);
  std::memcpy(E->Data.data() + At, Buffer, Put);
  E->Modified = Now_();
  return ssize_t(Put);
}

int MemoryBackend::FTruncate(int Fd, off_t Size) {
  Entry* E = At(Fd);
  if (E == nullptr) return -1;
  // Folders, descriptors not open for writing and negative sizes all give EINVAL.
  if (E->Directory || !Writes(Slots_[size_t(Fd)].Flags) || Size < 0) return Error(EINVAL);
  if (uint64_t(Size) > kMaxFileBytes) return Error(EFBIG);
  // resize either cuts the data or extends it with zero bytes.
  E->Data.resize(size_t(Size));
  E->Modified = Now_();
  return 0;
}

int MemoryBackend::FutimeNs(int Fd, const timespec Times[2]) {
  Entry* E = At(Fd);
  if (E == nullptr) return -1;
  // Both times are stored exactly as given, with Times[0] as the access time and Times[1] as the
  // modification time.
  E->Accessed = Times[0];
  E->Modified = Times[1];
  return 0;
}

int MemoryBackend::UtimensAt(int DirFd, const char* Name, const timespec Times[2]) {
  Entry* Dir = Folder(DirFd);
  if (Dir == nullptr) return -1;
  // Only children are looked up here; the name's form is not checked.
  auto It = Dir->Children.find(Name);
  if (It == Dir->Children.end()) return Error(ENOENT);
  It->second->Accessed = Times[0];
  It->second->Modified = Times[1];
  return 0;
}

int MemoryBackend::FChmod(int Fd, mode_t Mode) {
  Entry* E = At(Fd);
  if (E == nullptr) return -1;
  E->Mode = Mode & 07777;
  return 0;
}

bool MemoryBackend::Names(int DirFd, std::vector<std::string>* Out) {
  Out->clear();
  Entry* Dir = Folder(DirFd);
  if (Dir == nullptr) return false;
  Out->reserve(Dir->Children.size());
  // Children is a std::map, so the names come out in byte order, even though the interface
  // promises no order.
  for (const auto& Child : Dir->Children) Out->push_back(Child.first);
  return true;
}

}  // namespace sim
