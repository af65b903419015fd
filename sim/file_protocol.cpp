// The Simple File System and File protocols of the volumes.
//
// Every member walks the path of its node again from the volume's root
// folder with openat and O_NOFOLLOW, so nothing firmware code names can
// reach outside that folder, even when the host folder changes meanwhile.
// Read and Write keep the host file a handle's first Read or Write opened
// that way (one each per handle, closed with the handle), as long as the
// file keeps a name on the host: a handle stays on the file it opened, as on
// a real volume, and a call costs no walk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "sim/clock.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "sim/volume_internal.h"

namespace sim {

using FileHandle = VolumeManager::FileHandle;
using Node = Volume::Node;

namespace {

constexpr UINT64 kKeptAttributes =
    EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE;
constexpr size_t kClosedKept = 1024;

VolumeManager& Manager() {
  return Machine::Current().Volumes();
}

std::pair<UINT64, UINT64> InodeKey(const struct stat& St) {
  return {UINT64(St.st_dev), UINT64(St.st_ino)};
}

// The machine's real-time clock as a host time stamp.
timespec RtcStamp() {
  EFI_TIME Now = Machine::Current().Rtc().Now();
  timespec Ts{};
  Ts.tv_sec = time_t(vol::HostSecondsFrom(Now));
  Ts.tv_nsec = long(Now.Nanosecond % 1000000000u);
  return Ts;
}

// Sets the modification (and access) time of an entry of a folder, without
// following a link; Name empty: the folder itself.
void Stamp(VolumeBackend& Fs, int DirFd, const std::string& Name, const timespec& When) {
  timespec Times[2] = {When, When};
  if (Name.empty()) {
    Fs.FutimeNs(DirFd, Times);
  } else {
    Fs.UtimensAt(DirFd, Name.c_str(), Times);
  }
}

EFI_STATUS StatusFromErrno(int Error) {
  switch (Error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return EFI_VOLUME_FULL;
    case EROFS:
      return EFI_WRITE_PROTECTED;
    case EACCES:
    case EPERM:
    case EEXIST:
      return EFI_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return EFI_NOT_FOUND;
    default:
      return EFI_DEVICE_ERROR;
  }
}

// The absolute path of a node as firmware code would write it.
std::u16string PathOf(const Node* N) {
  if (N->Parent == nullptr) return u"\\";
  std::u16string Out;
  for (; N->Parent != nullptr; N = N->Parent) Out = u"\\" + N->Name16 + Out;
  return Out;
}

std::string Utf8(const std::u16string& Text) {
  std::string Out;
  if (!vol::Utf16ToUtf8(Text, &Out)) Out = "?";
  return Out;
}

constexpr UINTN kMaxPathChars = 4096;

// The FAT driver's bound on a path: "X:", the full path it leads to and a
// NUL within 260 characters, the path counted as written (its ".", "..",
// doubled separators and trailing dots included) after the full path of the
// handle it is opened from (the root's for a leading '\', whose own
// character is not counted).
constexpr UINTN kMaxFullPath = 260;

// Characters of a node's full path ("\dir\b.txt": 10; the root: 0).
UINTN FullPathLength(const Node* N) {
  UINTN Length = 0;
  for (; N->Parent != nullptr; N = N->Parent) Length += 1 + N->Name16.size();
  return Length;
}

// True when Length characters of Text, opened from From, are within the
// FAT driver's bound.
bool WithinPathBound(const Node* From, const CHAR16* Text, UINTN Length) {
  UINTN Base = FullPathLength(From);
  if (Length != 0 && Text[0] == u'\\') {
    Base = 0;
    --Length;
  }
  return 2 + Base + 1 + Length + 1 <= kMaxFullPath;
}

// Writes the EFI_FILE_INFO of an entry to Out, which holds
// SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16) bytes (it may
// be unaligned).
void WriteFileInfo(const Volume& V, const struct stat& St, const std::u16string& Name, UINT8* Out) {
  EFI_FILE_INFO Info{};
  Info.Size = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  bool Dir = S_ISDIR(St.st_mode);
  Info.FileSize = Dir ? 0 : UINT64(St.st_size);
  Info.PhysicalSize = FileOps::Rounded(V, Info.FileSize);
  EFI_TIME Time = vol::TimeFromHost(INT64(St.st_mtim.tv_sec), UINT32(St.st_mtim.tv_nsec));
  Info.CreateTime = Time;
  Info.LastAccessTime = Time;
  Info.ModificationTime = Time;
  Info.Attribute = FileOps::AttributesOf(V, St);
  std::memcpy(Out, &Info, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Out + SIZE_OF_EFI_FILE_INFO, Name.data(), Name.size() * sizeof(CHAR16));
  std::memset(Out + SIZE_OF_EFI_FILE_INFO + Name.size() * sizeof(CHAR16), 0, sizeof(CHAR16));
}

// Bytes of an EFI_FILE_INFO for an entry.
std::vector<UINT8> FileInfoOf(const Volume& V, const struct stat& St, const std::u16string& Name) {
  std::vector<UINT8> Out(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16));
  WriteFileInfo(V, St, Name, Out.data());
  return Out;
}

std::vector<UINT8> FileSystemInfoOf(const Volume& V) {
  std::u16string Label;
  vol::Utf8ToUtf16(V.Label(), &Label);
  std::vector<UINT8> Out(SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * sizeof(CHAR16), 0);
  EFI_FILE_SYSTEM_INFO Info{};
  Info.Size = Out.size();
  Info.ReadOnly = V.ReadOnly() ? TRUE : FALSE;
  Info.VolumeSize = V.VolumeSize();
  Info.FreeSpace = V.FreeBytes();
  Info.BlockSize = V.BlockSize();
  std::memcpy(Out.data(), &Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
  std::memcpy(Out.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.data(),
              Label.size() * sizeof(CHAR16));
  return Out;
}

std::vector<UINT8> VolumeLabelOf(const Volume& V) {
  std::u16string Label;
  vol::Utf8ToUtf16(V.Label(), &Label);
  Label.push_back(0);
  std::vector<UINT8> Out(Label.size() * sizeof(CHAR16));
  std::memcpy(Out.data(), Label.data(), Out.size());
  return Out;
}

// Copies an information record out with the size probe of GetInfo.
EFI_STATUS GiveRecord(const std::vector<UINT8>& Record, UINTN* BufferSize, VOID* Buffer) {
  if (*BufferSize < Record.size()) {
    *BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, Record.data(), Record.size());
  *BufferSize = Record.size();
  return EFI_SUCCESS;
}

// A NUL-terminated UTF-16 text of at most Bytes bytes at Data (which may be
// unaligned). False when no terminator comes within Bytes.
bool TextWithin(const UINT8* Data, UINTN Bytes, std::u16string* Out) {
  Out->clear();
  for (UINTN I = 0; I + sizeof(CHAR16) <= Bytes; I += sizeof(CHAR16)) {
    CHAR16 C;
    std::memcpy(&C, Data + I, sizeof C);
    if (C == 0) return true;
    Out->push_back(C);
  }
  return false;
}

// A File protocol member: the open handle behind This, found by
// FileHandle::From, which names the member in its misuse finding.
template <auto Member, Label Name>
constexpr auto OnFile = Forward<Member, Name>;

}  // namespace

// ---- Shared helpers --------------------------------------------------------

void FileOps::InitRoot(Volume& V) {
  V.Root_ = std::make_unique<Node>();
  V.Root_->Directory = true;
  V.Root_->Refs = 1;  // never released
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileOps::SfsTable() {
  return {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, Forward<&OpenVolume>};
}

UINT64 FileOps::Rounded(const Volume& V, UINT64 Size) {
  UINT64 B = V.BlockSize_;
  if (Size > ~UINT64(0) - (B - 1)) return ~UINT64(0) / B * B;
  return (Size + B - 1) / B * B;
}

HostFd FileOps::OpenDir(const Volume& V, const Node* Dir) {
  // From the root down: each folder is opened in the one above it, which
  // is closed once its child is open.
  if (Dir == nullptr || Dir->Parent == nullptr) {
    return OpenEntry(Fs(V), V.RootFd_, ".", O_RDONLY | O_DIRECTORY);
  }
  HostFd Above = OpenDir(V, Dir->Parent);
  if (!Above.Valid()) return Above;
  return OpenEntry(Fs(V), Above.Get(), Dir->Name.c_str(), O_RDONLY | O_DIRECTORY);
}

HostFd FileOps::OpenFile(const Volume& V, const Node* N, int Flags) {
  if (N->Parent == nullptr || N->Directory) return HostFd();
  HostFd Dir = OpenDir(V, N->Parent);
  HostEntry E;
  if (!Dir.Valid() || !vol::StatEntry(Fs(V), Dir.Get(), N->Name, &E) || E.Directory()) {
    return HostFd();
  }
  // O_NONBLOCK: should the entry become a FIFO meanwhile, opening it must
  // not wait; the fstat below then refuses it.
  HostFd Fd = OpenEntry(Fs(V), Dir.Get(), N->Name.c_str(), Flags | O_NONBLOCK);
  struct stat St;
  if (!Fd.Valid() || Fs(V).Fstat(Fd.Get(), &St) != 0 || !S_ISREG(St.st_mode) ||
      St.st_ino != E.St.st_ino) {
    return HostFd();
  }
  return Fd;
}

bool FileOps::StatNode(const Volume& V, const Node* N, struct stat* St) {
  if (N->Parent == nullptr) return Fs(V).Fstat(V.RootFd_, St) == 0;
  HostFd Dir = OpenDir(V, N->Parent);
  HostEntry E;
  if (!Dir.Valid() || !vol::StatEntry(Fs(V), Dir.Get(), N->Name, &E)) return false;
  if (E.Directory() != N->Directory) return false;
  *St = E.St;
  return true;
}

UINT64 FileOps::AttributesOf(const Volume& V, const struct stat& St) {
  bool Dir = S_ISDIR(St.st_mode);
  UINT64 Bits = Dir ? 0 : EFI_FILE_ARCHIVE;
  if ((St.st_mode & S_IWUSR) == 0) Bits |= EFI_FILE_READ_ONLY;
  auto It = V.Attributes_.find(InodeKey(St));
  if (It != V.Attributes_.end()) Bits = It->second;
  return Bits | (Dir ? EFI_FILE_DIRECTORY : 0);
}

UINT64 FileOps::SpaceUsed(const Volume& V, int DirFd, int Depth) {
  UINT64 Total = 0;
  for (const HostEntry& E : vol::ListFolder(Fs(V), DirFd)) {
    if (!E.Directory()) {
      Total += Rounded(V, UINT64(E.St.st_size));
    } else if (Depth < 64) {
      HostFd Sub = OpenEntry(Fs(V), DirFd, E.Name.c_str(), O_RDONLY | O_DIRECTORY);
      if (Sub.Valid()) Total += SpaceUsed(V, Sub.Get(), Depth + 1);
    }
  }
  return Total;
}

std::vector<std::string> FileOps::Describe(const VolumeManager& M, const Volume* Only) {
  std::vector<const FileHandle*> Handles;
  for (const auto& Entry : M.Open_) {
    if (Only == nullptr || Entry.first->Vol == Only) Handles.push_back(Entry.first);
  }
  std::sort(Handles.begin(), Handles.end(),
            [](const FileHandle* A, const FileHandle* B) { return A->Number < B->Number; });
  std::vector<std::string> Lines;
  for (const FileHandle* F : Handles) {
    std::string Line = Utf8(PathOf(F->Target));
    if (Only == nullptr) Line = "file " + Line + " on volume " + F->Vol->Label_ + " left open";
    Line += F->Writable ? " (read/write" : " (read";
    if (F->Target->Deleted) Line += ", deleted";
    if (F->Vol->Removed_) Line += ", volume removed";
    Line += ", opened by " + M.Owner_.ImageName(F->Opener) + ")";
    Lines.push_back(std::move(Line));
  }
  return Lines;
}

void FileOps::DropAll(VolumeManager& M) {
  M.Open_.clear();
  M.Closed_.clear();
}

EFI_STATUS FileOps::ParsePath(const CHAR16* Text, UINTN MaxChars, ParsedPath* Out) {
  UINTN Length = 0;
  while (Length < MaxChars && Text[Length] != 0) ++Length;
  if (Length == MaxChars) return EFI_INVALID_PARAMETER;
  // Each part is copied once, straight from the caller's text.
  const std::u16string_view Path(Text, Length);
  Out->FromRoot = !Path.empty() && Path[0] == u'\\';
  Out->Parts.clear();
  Out->Parts.reserve(size_t(std::count(Path.begin(), Path.end(), u'\\')) + 1);
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find(u'\\', Start);
    if (End == std::u16string_view::npos) End = Path.size();
    std::u16string_view Part = Path.substr(Start, End - Start);
    Start = End + 1;
    if (Part.empty()) continue;
    if (Part != u"." && Part != u"..") {
      // The name as FAT stores it: trailing dots and spaces dropped.
      while (!Part.empty() && (Part.back() == u'.' || Part.back() == u' ')) Part.remove_suffix(1);
      std::u16string Name(Part);
      if (!vol::ValidName(Name)) return EFI_INVALID_PARAMETER;
      Out->Parts.push_back(std::move(Name));
      continue;
    }
    Out->Parts.emplace_back(Part);
  }
  return EFI_SUCCESS;
}

namespace {

// A part of a path as FAT stores the name: trailing dots and blanks
// dropped; empty when the rest is not a name FAT can hold.
std::u16string NameOfPart(std::u16string_view Part) {
  while (!Part.empty() && (Part.back() == u'.' || Part.back() == u' ')) Part.remove_suffix(1);
  std::u16string Name(Part);
  if (!vol::ValidName(Name)) Name.clear();
  return Name;
}

}  // namespace

// A leading '\' starts at the root and is dropped; the separators after a
// part are all skipped, so an empty part comes only right after that leading
// '\' ("\\x" is the root, whatever follows) and ends the path. Names are
// checked by the walk, in order.
void FileOps::ParseOpenPath(const CHAR16* Text, UINTN Length, ParsedPath* Out) {
  std::u16string_view Path(Text, Length);
  Out->FromRoot = !Path.empty() && Path[0] == u'\\';
  Out->DirIntended = !Path.empty() && Path.back() == u'\\';
  if (Out->FromRoot) Path.remove_prefix(1);
  Out->Parts.clear();
  while (!Path.empty() && Path[0] != u'\\') {
    size_t End = std::min(Path.find(u'\\'), Path.size());
    std::u16string_view Part = Path.substr(0, End);
    if (Part == u"." || Part == u"..") {
      Out->Parts.emplace_back(Part);
    } else {
      Out->Parts.push_back(NameOfPart(Part));
    }
    Path.remove_prefix(End);
    while (!Path.empty() && Path[0] == u'\\') Path.remove_prefix(1);
  }
}

bool FileOps::FindHostPath(const Volume& V, const std::vector<std::u16string>& Parts,
                           HostFd* Parent, HostEntry* Entry) {
  if (Parts.empty()) return false;
  HostFd Dir = OpenEntry(Fs(V), V.RootFd_, ".", O_RDONLY | O_DIRECTORY);
  for (size_t I = 0; I < Parts.size() && Dir.Valid(); ++I) {
    HostEntry E;
    if (!vol::FindEntry(Fs(V), Dir.Get(), Parts[I], &E)) return false;
    if (I + 1 == Parts.size()) {
      *Parent = std::move(Dir);
      *Entry = std::move(E);
      return true;
    }
    if (!E.Directory()) return false;
    Dir = OpenEntry(Fs(V), Dir.Get(), E.Name.c_str(), O_RDONLY | O_DIRECTORY);
  }
  return false;
}

// ---- Nodes and handles -----------------------------------------------------

void FileOps::Unref(Volume& V, Node* N) {
  Node* Root = V.Root_.get();
  while (N != nullptr && N != Root) {
    if (--N->Refs != 0) return;
    Node* Parent = N->Parent;
    auto It = Parent->Children.find(vol::Fold(N->Name16));
    if (It != Parent->Children.end() && It->second == N) Parent->Children.erase(It);
    V.Nodes_.erase(N);
    N = Parent;  // the child's reference on its parent goes too
  }
}

Volume::Node* FileOps::ChildNode(Volume& V, Node* Dir, const HostEntry& E) {
  std::u16string Key = vol::Fold(E.Name16);
  auto It = Dir->Children.find(Key);
  if (It != Dir->Children.end() && It->second->Name == E.Name &&
      It->second->Directory == E.Directory()) {
    return It->second;
  }
  auto Fresh = std::make_unique<Node>();
  Fresh->Parent = Dir;
  Fresh->Name = E.Name;
  Fresh->Name16 = E.Name16;
  Fresh->Directory = E.Directory();
  Ref(Dir);
  Node* Raw = Fresh.get();
  // A node whose host entry went away stays with the handles that hold it.
  Dir->Children[Key] = Raw;
  V.Nodes_.emplace(Raw, std::move(Fresh));
  return Raw;
}

EFI_FILE_PROTOCOL* FileOps::MakeHandle(Volume& V, Node* Target, bool Writable) {
  VolumeManager& M = V.Manager_;
  auto F = std::make_unique<FileHandle>();
  F->Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  F->Protocol.Open = OnFile<&Open, "Open">;
  F->Protocol.Close = OnFile<&Close, "Close">;
  F->Protocol.Delete = OnFile<&Delete, "Delete">;
  F->Protocol.Read = OnFile<&Read, "Read">;
  F->Protocol.Write = OnFile<&Write, "Write">;
  F->Protocol.GetPosition = OnFile<&GetPosition, "GetPosition">;
  F->Protocol.SetPosition = OnFile<&SetPosition, "SetPosition">;
  F->Protocol.GetInfo = OnFile<&GetInfo, "GetInfo">;
  F->Protocol.SetInfo = OnFile<&SetInfo, "SetInfo">;
  F->Protocol.Flush = OnFile<&Flush, "Flush">;
  // The asynchronous members are not offered (the revision says so too).
  Stub(F->Protocol.OpenEx);
  Stub(F->Protocol.ReadEx);
  Stub(F->Protocol.WriteEx);
  Stub(F->Protocol.FlushEx);
  F->Vol = &V;
  F->Target = Target;  // takes over the caller's reference
  F->Writable = Writable;
  F->Opener = M.Owner_.RunningImage();
  F->Number = M.NextHandleNumber_++;
  FileHandle* Raw = F.get();
  M.Open_.emplace(Raw, std::move(F));
  return &Raw->Protocol;
}

void FileOps::CloseHandle(FileHandle* F) {
  VolumeManager& M = F->Vol->Manager_;
  F->ReadFd = HostFd();
  F->WriteFd = HostFd();
  // A closed handle is kept a while: without its listing.
  F->Listed = false;
  F->Listing = {};
  F->ListedNames = {};
  Unref(*F->Vol, F->Target);
  auto It = M.Open_.find(F);
  F->Signature = FileHandle::kClosedSignature;
  F->Target = nullptr;
  M.Closed_.push_back(std::move(It->second));
  M.Open_.erase(It);
  if (M.Closed_.size() > kClosedKept) M.Closed_.pop_front();
}

// Close always succeeds for an open handle (also on a removed volume).
EFI_STATUS FileOps::Close(FileHandle* F) {
  CloseHandle(F);
  return EFI_SUCCESS;
}

VolumeManager::FileHandle* VolumeManager::FileHandle::From(EFI_FILE_PROTOCOL* This,
                                                           const char* Member) {
  if (This == nullptr || !Machine::HasCurrent() || !Machine::Current().HasVolumes()) {
    return nullptr;
  }
  VolumeManager& M = Manager();
  auto* F = reinterpret_cast<FileHandle*>(This);
  if (M.Open_.count(F) != 0) return F;
  for (const auto& Closed : M.Closed_) {
    if (Closed.get() == F) {
      M.NoteMisuse(std::string("File ") + Member + " called through a closed file handle");
      break;
    }
  }
  return nullptr;
}

const HostFd* FileOps::HostFileOf(FileHandle* F, bool Write, struct stat* St) {
  HostFd& Kept = Write ? F->WriteFd : F->ReadFd;
  VolumeBackend& Host = Fs(*F->Vol);
  if (Kept.Valid() && Host.Fstat(Kept.Get(), St) == 0 && St->st_nlink > 0) return &Kept;
  Kept = OpenFile(*F->Vol, F->Target, Write ? O_WRONLY : O_RDONLY);
  if (Kept.Valid() && Host.Fstat(Kept.Get(), St) == 0) return &Kept;
  Kept = HostFd();
  return nullptr;
}

// EFI_NO_MEDIA once the volume was removed (EFI_MEDIA_CHANGED when a volume
// with its label is present again); EFI_DEVICE_ERROR when the file was
// deleted through another handle.
EFI_STATUS FileOps::MediaStatus(const FileHandle* F) {
  if (F->Vol->Removed_) {
    Volume* Again = F->Vol->Manager_.Find(F->Vol->Label_);
    return Again != nullptr && Again->Present() ? EFI_MEDIA_CHANGED : EFI_NO_MEDIA;
  }
  if (F->Target->Deleted) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS FileOps::Walk(Volume& V, Node* Start, const ParsedPath& Path, bool Create,
                         UINT64 Attributes, Node** Out, bool* Created) {
  Node* Cur = Path.FromRoot ? V.Root_.get() : Start;
  *Created = false;
  Ref(Cur);
  auto Fail = [&](EFI_STATUS Status) {
    Unref(V, Cur);
    return Status;
  };
  // As the FAT driver walks: "." and ".." apply to files too (".." after a
  // file is its folder), ".." above the root and a name FAT cannot hold are
  // refused when reached, a missing part with more after it is not found, a
  // missing last part of a path ending with '\' must be a folder being made.
  for (size_t I = 0; I < Path.Parts.size(); ++I) {
    const std::u16string& Part = Path.Parts[I];
    bool Last = I + 1 == Path.Parts.size();
    if (Part == u".") continue;
    if (Part == u"..") {
      if (Cur->Parent == nullptr) return Fail(EFI_INVALID_PARAMETER);
      Node* Up = Cur->Parent;
      Ref(Up);
      Unref(V, Cur);
      Cur = Up;
      continue;
    }
    if (Part.empty()) return Fail(EFI_INVALID_PARAMETER);
    // Names inside a file: there are none.
    if (!Cur->Directory) return Fail(EFI_NOT_FOUND);
    HostFd Dir = OpenDir(V, Cur);
    if (!Dir.Valid()) return Fail(EFI_NOT_FOUND);
    HostEntry E;
    if (!vol::FindEntry(Fs(V), Dir.Get(), Part, &E)) {
      if (!Last) return Fail(EFI_NOT_FOUND);
      if (Path.DirIntended && (Attributes & EFI_FILE_DIRECTORY) == 0) {
        return Fail(EFI_INVALID_PARAMETER);
      }
      if (!Create) return Fail(EFI_NOT_FOUND);
      EFI_STATUS Status = CreateEntry(V, Dir.Get(), Part, Attributes, &E);
      if (EFI_ERROR(Status)) return Fail(Status);
      Stamp(Fs(V), Dir.Get(), std::string(), RtcStamp());
      *Created = true;
    }
    Node* Next = ChildNode(V, Cur, E);
    Ref(Next);
    Unref(V, Cur);
    Cur = Next;
  }
  if (Path.DirIntended && !Cur->Directory) return Fail(EFI_NOT_FOUND);
  *Out = Cur;
  return EFI_SUCCESS;
}

EFI_STATUS FileOps::CreateEntry(Volume& V, int DirFd, const std::u16string& Name, UINT64 Attributes,
                                HostEntry* Out) {
  std::string HostName;
  if (!vol::Utf16ToUtf8(Name, &HostName)) return EFI_INVALID_PARAMETER;
  bool Dir = (Attributes & EFI_FILE_DIRECTORY) != 0;
  if (Dir) {
    if (Fs(V).MkdirAt(DirFd, HostName.c_str(), 0755) != 0) return StatusFromErrno(errno);
  } else {
    // O_EXCL never writes through a link of that name (it fails instead).
    HostFd Fd =
        OpenEntry(Fs(V), DirFd, HostName.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NONBLOCK, 0644);
    if (!Fd.Valid()) return StatusFromErrno(errno);
  }
  Stamp(Fs(V), DirFd, HostName, RtcStamp());
  if (!vol::StatEntry(Fs(V), DirFd, HostName, Out)) return EFI_DEVICE_ERROR;
  // A new inode may reuse a deleted file's number: start from its own bits.
  V.Attributes_.erase(InodeKey(Out->St));
  UINT64 Wanted = (Attributes & kKeptAttributes) | (Dir ? 0 : EFI_FILE_ARCHIVE);
  if (Wanted != (AttributesOf(V, Out->St) & kKeptAttributes)) {
    V.Attributes_[InodeKey(Out->St)] = Wanted;
  }
  return EFI_SUCCESS;
}

// ---- The members -----------------------------------------------------------

// OpenVolume. EFI_INVALID_PARAMETER: This is not a volume's or Root is NULL;
// EFI_NO_MEDIA: the volume is not present (removed or not yet appeared).
EFI_STATUS FileOps::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  if (This == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  // Only the volumes' own tables are read: This is compared, not trusted.
  Volume* Owner = nullptr;
  for (const auto& Candidate : Manager().All_) {
    if (&Candidate->Sfs_.Protocol == This) Owner = Candidate.get();
  }
  if (Owner == nullptr || Owner->Sfs_.Signature != kSfsSignature) return EFI_INVALID_PARAMETER;
  Volume& V = *Owner;
  if (!V.Present()) return EFI_NO_MEDIA;
  EFI_STATUS Status;
  if (V.Faults_.Take(FileCall::OpenVolume, &Status)) return Status;
  Ref(V.Root_.get());
  *Root = MakeHandle(V, V.Root_.get(), !V.ReadOnly_);
  return EFI_SUCCESS;
}

// Open. EFI_INVALID_PARAMETER: NewHandle or FileName NULL, a mode other than
// read, read/write or read/write/create, attributes beyond the valid ones
// with create, or a name FAT cannot hold; EFI_NOT_FOUND: a part of the path
// is missing (or a file has parts after it) and is not created;
// EFI_WRITE_PROTECTED: write mode on a read-only volume; EFI_ACCESS_DENIED:
// write mode on an existing read-only file or folder, or an entry firmware
// cannot see (a link) is in the way of a create; EFI_VOLUME_FULL: the host
// has no room; EFI_NO_MEDIA / EFI_MEDIA_CHANGED: the volume is gone;
// EFI_DEVICE_ERROR: This was deleted through another handle.
EFI_STATUS FileOps::Open(FileHandle* F, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                         UINT64 OpenMode, UINT64 Attributes) {
  if (NewHandle == nullptr || FileName == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT64 kRead = EFI_FILE_MODE_READ;
  constexpr UINT64 kReadWrite = kRead | EFI_FILE_MODE_WRITE;
  constexpr UINT64 kCreate = kReadWrite | EFI_FILE_MODE_CREATE;
  if (OpenMode != kRead && OpenMode != kReadWrite && OpenMode != kCreate) {
    return EFI_INVALID_PARAMETER;
  }
  bool Create = OpenMode == kCreate;
  if (Create && (Attributes & ~EFI_FILE_VALID_ATTR) != 0) return EFI_INVALID_PARAMETER;
  UINTN Length = 0;
  while (Length < kMaxPathChars && FileName[Length] != 0) ++Length;
  if (Length == 0 || Length == kMaxPathChars) return EFI_INVALID_PARAMETER;
  if (!WithinPathBound(F->Target, FileName, Length)) return EFI_INVALID_PARAMETER;
  ParsedPath Path;
  ParseOpenPath(FileName, Length, &Path);
  EFI_STATUS Status = MediaStatus(F);
  if (EFI_ERROR(Status)) return Status;
  Volume& V = *F->Vol;
  if (V.Faults_.Take(FileCall::Open, &Status)) return Status;
  bool Writable = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (Writable && V.ReadOnly_) return EFI_WRITE_PROTECTED;
  Node* Target = nullptr;
  bool Created = false;
  Status = Walk(V, F->Target, Path, Create, Attributes, &Target, &Created);
  if (EFI_ERROR(Status)) return Status;
  // A file just created read-only may still be written through this handle.
  if (Writable && !Created) {
    struct stat St;
    if (!StatNode(V, Target, &St)) {
      Unref(V, Target);
      return EFI_NOT_FOUND;
    }
    if ((AttributesOf(V, St) & EFI_FILE_READ_ONLY) != 0) {
      Unref(V, Target);
      return EFI_ACCESS_DENIED;
    }
  }
  *NewHandle = MakeHandle(V, Target, Writable);
  return EFI_SUCCESS;
}

// Delete: closes the handle in every case. EFI_WARN_DELETE_FAILURE: the root,
// a folder that is not empty (host entries firmware cannot see count), a
// read-only file, a handle opened for reading only, a read-only volume, or a
// file that is gone.
EFI_STATUS FileOps::Delete(FileHandle* F) {
  Volume& V = *F->Vol;
  Node* N = F->Target;
  EFI_STATUS Status = MediaStatus(F);
  if (EFI_ERROR(Status)) {
    CloseHandle(F);
    return EFI_WARN_DELETE_FAILURE;
  }
  if (V.Faults_.Take(FileCall::Delete, &Status)) {
    CloseHandle(F);
    return Status;
  }
  Status = EFI_WARN_DELETE_FAILURE;
  struct stat St;
  if (N->Parent != nullptr && !V.ReadOnly_ && F->Writable && StatNode(V, N, &St) &&
      (AttributesOf(V, St) & EFI_FILE_READ_ONLY) == 0) {
    HostFd Dir = OpenDir(V, N->Parent);
    if (Dir.Valid() &&
        Fs(V).UnlinkAt(Dir.Get(), N->Name.c_str(), N->Directory ? AT_REMOVEDIR : 0) == 0) {
      if (!N->Directory) {
        UINT64 Freed = Rounded(V, UINT64(St.st_size));
        V.Used_ = V.Used_ > Freed ? V.Used_ - Freed : 0;
      }
      V.Attributes_.erase(InodeKey(St));
      N->Deleted = true;
      auto It = N->Parent->Children.find(vol::Fold(N->Name16));
      if (It != N->Parent->Children.end() && It->second == N) N->Parent->Children.erase(It);
      Stamp(Fs(V), Dir.Get(), std::string(), RtcStamp());
      Status = EFI_SUCCESS;
    }
  }
  CloseHandle(F);
  return Status;
}

// Read. A file: from the position, up to *BufferSize bytes (*BufferSize
// becomes the count; 0 at the end); EFI_DEVICE_ERROR when the position is
// past the end. A folder: one EFI_FILE_INFO per call, EFI_BUFFER_TOO_SMALL
// with the size needed, *BufferSize 0 after the last entry.
// EFI_INVALID_PARAMETER: BufferSize NULL, or Buffer NULL when data is due.
EFI_STATUS FileOps::Read(FileHandle* F, UINTN* BufferSize, VOID* Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = MediaStatus(F);
  if (EFI_ERROR(Status)) return Status;
  if (F->Vol->Faults_.Take(FileCall::Read, &Status)) return Status;
  if (F->Target->Directory) return ReadFolder(F, BufferSize, Buffer);
  struct stat St;
  const HostFd* Fd = HostFileOf(F, false, &St);
  if (Fd == nullptr) return EFI_DEVICE_ERROR;
  UINT64 Size = UINT64(St.st_size);
  if (F->Position > Size) return EFI_DEVICE_ERROR;
  UINTN Count = UINTN(std::min<UINT64>(*BufferSize, Size - F->Position));
  if (Count != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Done = 0;
  while (Done < Count) {
    ssize_t Got = Fs(*F->Vol).PRead(Fd->Get(), static_cast<UINT8*>(Buffer) + Done, Count - Done,
                                    off_t(F->Position + Done));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return EFI_DEVICE_ERROR;
    if (Got == 0) break;  // shrunk meanwhile
    Done += UINTN(Got);
  }
  F->Position += Done;
  *BufferSize = Done;
  return EFI_SUCCESS;
}

EFI_STATUS FileOps::ReadFolder(FileHandle* F, UINTN* BufferSize, VOID* Buffer) {
  Volume& V = *F->Vol;
  Node* N = F->Target;
  // "." and ".." lead a subfolder's entries, as FAT keeps them.
  const UINT64 Leading = N->Parent != nullptr ? 2 : 0;
  std::vector<UINT8> Record;
  struct stat St;
  if (F->Position < Leading) {
    if (!StatNode(V, F->Position == 0 ? N : N->Parent, &St)) return EFI_DEVICE_ERROR;
    Record = FileInfoOf(V, St, F->Position == 0 ? u"." : u"..");
  } else {
    HostFd Dir = OpenDir(V, N);
    if (!Dir.Valid()) return EFI_DEVICE_ERROR;
    if (!F->Listed) {
      F->Listing = vol::ListFolder(Fs(V), Dir.Get());
      F->ListedNames.clear();
      for (const HostEntry& E : F->Listing) F->ListedNames.insert(E.Name);
      F->Listed = true;
    }
    HostEntry Now;
    for (;;) {
      UINT64 Index = F->Position - Leading;
      if (Index >= F->Listing.size()) {
        // Past the listed entries: those made since follow.
        std::vector<HostEntry> Made = vol::ListFolderExcept(Fs(V), Dir.Get(), F->ListedNames);
        if (Made.empty()) {
          *BufferSize = 0;
          return EFI_SUCCESS;
        }
        for (HostEntry& E : Made) {
          F->ListedNames.insert(E.Name);
          F->Listing.push_back(std::move(E));
        }
      }
      const HostEntry& E = F->Listing[size_t(F->Position - Leading)];
      if (vol::StatEntry(Fs(V), Dir.Get(), E.Name, &Now)) break;
      ++F->Position;  // gone since the listing
    }
    Record = FileInfoOf(V, Now.St, Now.Name16);
  }
  EFI_STATUS Status = GiveRecord(Record, BufferSize, Buffer);
  if (!EFI_ERROR(Status)) ++F->Position;
  return Status;
}

// Write at the position; writing past the end extends the file (with zero
// bytes in the gap). EFI_UNSUPPORTED: a folder; EFI_ACCESS_DENIED: opened for
// reading only; EFI_WRITE_PROTECTED: a read-only volume; EFI_VOLUME_FULL:
// only the first *BufferSize bytes fitted (they were written);
// EFI_INVALID_PARAMETER: BufferSize NULL, or Buffer NULL with bytes to write.
EFI_STATUS FileOps::Write(FileHandle* F, UINTN* BufferSize, const VOID* Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = MediaStatus(F);
  if (EFI_ERROR(Status)) return Status;
  Volume& V = *F->Vol;
  if (V.Faults_.Take(FileCall::Write, &Status)) {
    *BufferSize = 0;
    return Status;
  }
  if (F->Target->Directory) return EFI_UNSUPPORTED;
  if (V.ReadOnly_) return EFI_WRITE_PROTECTED;
  if (!F->Writable) return EFI_ACCESS_DENIED;
  if (*BufferSize != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  struct stat St;
  const HostFd* Fd = HostFileOf(F, true, &St);
  if (Fd == nullptr) return EFI_DEVICE_ERROR;
  const UINT64 Size = UINT64(St.st_size);
  const UINT64 Pos = F->Position;
  const UINT64 Taken = Rounded(V, Size);
  // The file may grow to the end of its last block, plus whole free blocks.
  const UINT64 Free = V.FreeBytes() / V.BlockSize_ * V.BlockSize_;
  const UINT64 MaxEnd = Free > ~UINT64(0) - Taken ? ~UINT64(0) : Taken + Free;
  UINTN Count = MaxEnd > Pos ? UINTN(std::min<UINT64>(*BufferSize, MaxEnd - Pos)) : 0;
  UINTN Short;
  if (V.Faults_.TakeShortWrite(&Short)) Count = std::min(Count, Short);
  const bool Full = Count < *BufferSize;
  UINTN Done = 0;
  while (Done < Count) {
    ssize_t Put = Fs(V).PWrite(Fd->Get(), static_cast<const UINT8*>(Buffer) + Done, Count - Done,
                               off_t(Pos + Done));
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) {
      *BufferSize = Done;
      Status = Put < 0 ? StatusFromErrno(errno) : EFI_DEVICE_ERROR;
      break;
    }
    Done += UINTN(Put);
  }
  UINT64 NewSize = Done != 0 ? std::max(Size, Pos + Done) : Size;
  V.Used_ += Rounded(V, NewSize) - Taken;
  Stamp(Fs(V), Fd->Get(), std::string(), RtcStamp());
  F->Position = Pos + Done;
  *BufferSize = Done;
  if (EFI_ERROR(Status)) return Status;
  return Full ? EFI_VOLUME_FULL : EFI_SUCCESS;
}

// GetPosition. EFI_UNSUPPORTED: a folder; EFI_INVALID_PARAMETER: Position NULL.
EFI_STATUS FileOps::GetPosition(FileHandle* F, UINT64* Position) {
  if (Position == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = MediaStatus(F);
  if (EFI_ERROR(Status)) return Status;
  if (F->Target->Directory) return EFI_UNSUPPORTED;
  *Position = F->Position;
  return EFI_SUCCESS;
}

// SetPosition: any position of a file (0xFFFFFFFFFFFFFFFF: its end); a folder
// only goes back to its first entry (EFI_UNSUPPORTED otherwise).
EFI_STATUS FileOps::SetPosition(FileHandle* F, UINT64 Position) {
  EFI_STATUS Status = MediaStatus(F);
  if (EFI_ERROR(Status)) return Status;
  if (F->Target->Directory) {
    if (Position != 0) return EFI_UNSUPPORTED;
    F->Position = 0;
    F->Listed = false;  // the next Read lists the folder again
    F->Listing.clear();
    F->ListedNames.clear();
    return EFI_SUCCESS;
  }
  if (Position == ~UINT64(0)) {
    struct stat St;
    if (!StatNode(*F->Vol, F->Target, &St)) return EFI_DEVICE_ERROR;
    Position = UINT64(St.st_size);
  }
  F->Position = Position;
  return EFI_SUCCESS;
}

// GetInfo: EFI_FILE_INFO, EFI_FILE_SYSTEM_INFO or the volume label.
// EFI_BUFFER_TOO_SMALL: *BufferSize set to the size needed; EFI_UNSUPPORTED:
// another type; EFI_INVALID_PARAMETER: Type or BufferSize NULL, or Buffer
// NULL when the record is due.
EFI_STATUS FileOps::GetInfo(FileHandle* F, const EFI_GUID* Type, UINTN* BufferSize, VOID* Buffer) {
  if (Type == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = MediaStatus(F);
  if (EFI_ERROR(Status)) return Status;
  Volume& V = *F->Vol;
  if (V.Faults_.Take(FileCall::GetInfo, &Status)) return Status;
  if (*Type == gEfiFileInfoGuid) {
    struct stat St;
    if (!StatNode(V, F->Target, &St)) return EFI_DEVICE_ERROR;
    // The record is written straight into the caller's buffer, and only
    // when it fits (a size probe builds nothing).
    const std::u16string& Name = F->Target->Name16;
    const UINTN Need = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
    if (*BufferSize < Need) {
      *BufferSize = Need;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    WriteFileInfo(V, St, Name, static_cast<UINT8*>(Buffer));
    *BufferSize = Need;
    return EFI_SUCCESS;
  }
  if (*Type == gEfiFileSystemInfoGuid) return GiveRecord(FileSystemInfoOf(V), BufferSize, Buffer);
  if (*Type == gEfiFileSystemVolumeLabelInfoIdGuid) {
    return GiveRecord(VolumeLabelOf(V), BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

// SetInfo: EFI_FILE_INFO (rename or move, size, attributes, modification
// time), EFI_FILE_SYSTEM_INFO or the volume label (the label).
// EFI_BAD_BUFFER_SIZE: BufferSize smaller than the record says or than a
// record with an empty name; EFI_INVALID_PARAMETER: Type or Buffer NULL, no
// terminator, attributes beyond the valid ones, a bad name or time;
// EFI_WRITE_PROTECTED: a read-only volume; EFI_ACCESS_DENIED: the folder bit
// changes, a folder's size changes, the name is taken, the root is renamed,
// or anything but the attributes changes through a handle opened for
// reading only or on a read-only file; EFI_VOLUME_FULL: no room to grow;
// EFI_UNSUPPORTED: another type.
EFI_STATUS FileOps::SetInfo(FileHandle* F, const EFI_GUID* Type, UINTN BufferSize,
                            const VOID* Buffer) {
  if (Type == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = MediaStatus(F);
  if (EFI_ERROR(Status)) return Status;
  if (F->Vol->Faults_.Take(FileCall::SetInfo, &Status)) return Status;
  const auto* Bytes = static_cast<const UINT8*>(Buffer);
  if (*Type == gEfiFileInfoGuid) return SetFileInfo(F, BufferSize, Buffer);
  if (*Type == gEfiFileSystemInfoGuid) {
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
    UINT64 Size;
    std::memcpy(&Size, Bytes, sizeof Size);
    if (Size > BufferSize || Size < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    return SetLabel(F, Bytes + SIZE_OF_EFI_FILE_SYSTEM_INFO,
                    UINTN(Size) - SIZE_OF_EFI_FILE_SYSTEM_INFO);
  }
  if (*Type == gEfiFileSystemVolumeLabelInfoIdGuid) {
    if (BufferSize < sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
    return SetLabel(F, Bytes, BufferSize);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS FileOps::SetLabel(FileHandle* F, const UINT8* Text, UINTN Bytes) {
  std::u16string Label;
  std::string Utf;
  if (!TextWithin(Text, Bytes, &Label) || !vol::Utf16ToUtf8(Label, &Utf)) {
    return EFI_INVALID_PARAMETER;
  }
  if (F->Vol->ReadOnly_) return EFI_WRITE_PROTECTED;
  F->Vol->Label_ = Utf;
  return EFI_SUCCESS;
}

EFI_STATUS FileOps::SetFileInfo(FileHandle* F, UINTN BufferSize, const VOID* Buffer) {
  Volume& V = *F->Vol;
  Node* N = F->Target;
  const auto* Bytes = static_cast<const UINT8*>(Buffer);
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
  EFI_FILE_INFO Info;
  std::memcpy(&Info, Bytes, SIZE_OF_EFI_FILE_INFO);
  if (Info.Size > BufferSize || Info.Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  std::u16string NewName;
  if (!TextWithin(Bytes + SIZE_OF_EFI_FILE_INFO, UINTN(Info.Size) - SIZE_OF_EFI_FILE_INFO,
                  &NewName)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Info.Attribute & ~EFI_FILE_VALID_ATTR) != 0) return EFI_INVALID_PARAMETER;
  struct stat St;
  if (!StatNode(V, N, &St)) return EFI_DEVICE_ERROR;
  if (((Info.Attribute & EFI_FILE_DIRECTORY) != 0) != N->Directory) return EFI_ACCESS_DENIED;
  if (V.ReadOnly_) return EFI_WRITE_PROTECTED;

  const UINT64 OldAttributes = AttributesOf(V, St);
  const UINT64 OldSize = N->Directory ? 0 : UINT64(St.st_size);
  const bool SizeChange = Info.FileSize != OldSize;
  static constexpr EFI_TIME kNoTime{};
  const bool TimeGiven = std::memcmp(&Info.ModificationTime, &kNoTime, sizeof kNoTime) != 0;
  if (TimeGiven && !RealTimeClock::Valid(Info.ModificationTime)) return EFI_INVALID_PARAMETER;
  const bool TimeChange =
      TimeGiven && (vol::HostSecondsFrom(Info.ModificationTime) != INT64(St.st_mtim.tv_sec) ||
                    Info.ModificationTime.Nanosecond != UINT32(St.st_mtim.tv_nsec));

  // Where the name leads: a plain name stays in the same folder, a path
  // moves the entry (from the root with a leading '\').
  bool NameChange = false;
  ParsedPath Path;
  if (N->Parent == nullptr) {
    if (!NewName.empty() && NewName != u"\\") return EFI_ACCESS_DENIED;
  } else {
    if (NewName.empty()) return EFI_INVALID_PARAMETER;
    EFI_STATUS Parsed = ParsePath(NewName.c_str(), NewName.size() + 1, &Path);
    if (EFI_ERROR(Parsed)) return Parsed;
    // A new name is a path from the folder holding the entry.
    if (!WithinPathBound(N->Parent, NewName.c_str(), NewName.size())) return EFI_INVALID_PARAMETER;
    if (Path.Parts.empty() || Path.Parts.back() == u"." || Path.Parts.back() == u"..") {
      return EFI_ACCESS_DENIED;
    }
    NameChange = Path.FromRoot || Path.Parts.size() > 1 || Path.Parts.back() != N->Name16;
  }
  EFI_STATUS Refusal;
  if (NameChange && V.Faults_.TakeRename(&Refusal)) return Refusal;
  const bool Protected = !F->Writable || (OldAttributes & EFI_FILE_READ_ONLY) != 0;
  if (Protected && (NameChange || SizeChange || TimeChange)) return EFI_ACCESS_DENIED;
  if (N->Directory && SizeChange) return EFI_ACCESS_DENIED;
  if (SizeChange && Info.FileSize > OldSize) {
    UINT64 Growth = Rounded(V, Info.FileSize) - Rounded(V, OldSize);
    if (Growth > V.FreeBytes()) return EFI_VOLUME_FULL;
  }

  // Find the destination folder before changing anything.
  Node* Dest = nullptr;
  std::u16string DestName;
  if (NameChange) {
    ParsedPath Folder = Path;
    DestName = Folder.Parts.back();
    Folder.Parts.pop_back();
    bool Created;
    EFI_STATUS Found = Walk(V, N->Parent, Folder, false, 0, &Dest, &Created);
    if (EFI_ERROR(Found)) return Found;
    bool Inside = false;
    for (Node* Up = Dest; Up != nullptr; Up = Up->Parent) Inside = Inside || Up == N;
    EFI_STATUS Refused = EFI_SUCCESS;
    HostFd DestDir;
    HostEntry Existing;
    if (!Dest->Directory) {
      Refused = EFI_NOT_FOUND;
    } else if (Inside) {
      Refused = EFI_ACCESS_DENIED;  // a folder cannot move into itself
    } else if (!(DestDir = OpenDir(V, Dest)).Valid()) {
      Refused = EFI_NOT_FOUND;
    } else if (vol::FindEntry(Fs(V), DestDir.Get(), DestName, &Existing) &&
               Existing.St.st_ino != St.st_ino) {
      Refused = EFI_ACCESS_DENIED;  // the name is another file's
    }
    if (EFI_ERROR(Refused)) {
      Unref(V, Dest);
      return Refused;
    }
  }

  HostFd Parent = OpenDir(V, N->Parent != nullptr ? N->Parent : N);
  if (!Parent.Valid()) {
    if (Dest != nullptr) Unref(V, Dest);
    return EFI_DEVICE_ERROR;
  }
  const timespec Now = RtcStamp();
  if (SizeChange) {
    HostFd Fd = OpenFile(V, N, O_WRONLY);
    if (!Fd.Valid() || Fs(V).FTruncate(Fd.Get(), off_t(Info.FileSize)) != 0) {
      if (Dest != nullptr) Unref(V, Dest);
      return Fd.Valid() ? StatusFromErrno(errno) : EFI_DEVICE_ERROR;
    }
    UINT64 Old = Rounded(V, OldSize), New = Rounded(V, Info.FileSize);
    V.Used_ = V.Used_ + New >= Old ? V.Used_ + New - Old : 0;
    Stamp(Fs(V), Fd.Get(), std::string(), Now);
  }
  if (NameChange) {
    std::string HostName;
    vol::Utf16ToUtf8(DestName, &HostName);
    HostFd DestDir = OpenDir(V, Dest);
    if (!DestDir.Valid() ||
        Fs(V).RenameAt(Parent.Get(), N->Name.c_str(), DestDir.Get(), HostName.c_str()) != 0) {
      Unref(V, Dest);
      return DestDir.Valid() ? StatusFromErrno(errno) : EFI_DEVICE_ERROR;
    }
    Stamp(Fs(V), Parent.Get(), std::string(), Now);
    Stamp(Fs(V), DestDir.Get(), std::string(), Now);
    Node* OldParent = N->Parent;
    auto It = OldParent->Children.find(vol::Fold(N->Name16));
    if (It != OldParent->Children.end() && It->second == N) OldParent->Children.erase(It);
    N->Name = HostName;
    N->Name16 = DestName;
    N->Parent = Dest;  // Dest's reference from the walk becomes the child's
    Dest->Children[vol::Fold(DestName)] = N;
    Unref(V, OldParent);
    Parent = OpenDir(V, Dest);
  }
  const UINT64 Wanted = Info.Attribute & kKeptAttributes;
  if (Wanted != (OldAttributes & kKeptAttributes)) {
    // Clearing read-only gives a host file back its owner's write permission.
    if ((Wanted & EFI_FILE_READ_ONLY) == 0 && (St.st_mode & S_IWUSR) == 0) {
      HostFd Fd = N->Directory ? OpenDir(V, N) : OpenFile(V, N, O_RDONLY);
      if (Fd.Valid()) Fs(V).FChmod(Fd.Get(), (St.st_mode & 07777) | S_IWUSR);
      if (Fd.Valid()) Fs(V).Fstat(Fd.Get(), &St);
    }
    V.Attributes_.erase(InodeKey(St));
    if (Wanted != (AttributesOf(V, St) & kKeptAttributes)) V.Attributes_[InodeKey(St)] = Wanted;
  }
  if (TimeChange) {
    timespec When{};
    When.tv_sec = time_t(vol::HostSecondsFrom(Info.ModificationTime));
    When.tv_nsec = long(Info.ModificationTime.Nanosecond);
    if (N->Parent == nullptr) {
      Stamp(Fs(V), V.RootFd_, std::string(), When);
    } else if (Parent.Valid()) {
      Stamp(Fs(V), Parent.Get(), N->Name, When);
    }
  }
  return EFI_SUCCESS;
}

// Flush: nothing is cached. EFI_ACCESS_DENIED: a file opened for reading only;
// EFI_WRITE_PROTECTED: a read-only volume.
EFI_STATUS FileOps::Flush(FileHandle* F) {
  EFI_STATUS Status = MediaStatus(F);
  if (EFI_ERROR(Status)) return Status;
  if (F->Vol->Faults_.Take(FileCall::Flush, &Status)) return Status;
  if (F->Target->Directory) return EFI_SUCCESS;
  if (F->Vol->ReadOnly_) return EFI_WRITE_PROTECTED;
  if (!F->Writable) return EFI_ACCESS_DENIED;
  return EFI_SUCCESS;
}

}  // namespace sim
