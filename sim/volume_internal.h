// Inside the volumes: the node tree, file handles, and the confined access to
// a volume's host folder. Only volumes.cpp and file_protocol.cpp include it.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "sim/volume_backend.h"
#include "sim/volumes.h"

namespace sim {

// A file or folder of a volume that is open (or the ancestor of one that is).
// Handles on the same file share its node, so a rename or a delete through
// one handle is seen through the others.
struct Volume::Node {
  Node* Parent = nullptr;  // nullptr for the root
  std::string Name;        // the host name, UTF-8 (empty for the root)
  std::u16string Name16;   // the same as firmware code sees it
  bool Directory = false;
  bool Deleted = false;  // deleted through some handle: calls answer EFI_DEVICE_ERROR
  UINT32 Refs = 0;       // open handles on it plus child nodes
  std::map<std::u16string, Node*> Children;  // by folded name
};

// A descriptor of a volume's backend, closed when the owner goes.
class HostFd {
 public:
  HostFd() = default;
  HostFd(VolumeBackend& Fs, int Fd) : Fs_(&Fs), Fd_(Fd) {}
  ~HostFd();
  HostFd(HostFd&& Other) noexcept : Fs_(Other.Fs_), Fd_(Other.Fd_) { Other.Fd_ = -1; }
  HostFd& operator=(HostFd&& Other) noexcept;
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  int Get() const { return Fd_; }
  bool Valid() const { return Fd_ >= 0; }

 private:
  VolumeBackend* Fs_ = nullptr;
  int Fd_ = -1;
};

// Opens Name in the folder DirFd of Fs (no link followed).
inline HostFd OpenEntry(VolumeBackend& Fs, int DirFd, const char* Name, int Flags,
                        mode_t Mode = 0) {
  return HostFd(Fs, Fs.OpenAt(DirFd, Name, Flags, Mode));
}

// A visible entry of a host folder.
struct HostEntry {
  std::string Name;       // host bytes
  std::u16string Name16;  // as firmware code sees it
  struct stat St {};
  bool Directory() const { return S_ISDIR(St.st_mode); }
};

// One File protocol instance.
struct VolumeManager::FileHandle {
  static constexpr UINT32 kSignature = Signature32('v', 'f', 'i', 'l');
  static constexpr UINT32 kClosedSignature = Signature32('v', 'f', 'i', 'X');
  EFI_FILE_PROTOCOL Protocol;
  UINT32 Signature = kSignature;
  Volume* Vol = nullptr;
  Volume::Node* Target = nullptr;
  bool Writable = false;        // opened with EFI_FILE_MODE_WRITE
  UINT64 Position = 0;          // a byte offset, or the next entry of a folder
  EFI_HANDLE Opener = nullptr;  // the image running when it was opened
  UINT64 Number = 0;            // opening order
  // The host file behind Read and Write, opened by the first of each and
  // kept while the handle is open, so a call does not walk the path again
  // (a rename keeps the same host file). Dropped when the host file lost its
  // last name (deleted or replaced on the host): the next call walks the
  // path again and finds what is there now.
  HostFd ReadFd;
  HostFd WriteFd;
  // A folder's entries for its Reads (Position - 2 indexes them in a
  // subfolder, past "." and ".."): listed once by the first Read after the
  // handle was opened or its position went back to 0, each looked at again
  // when its turn comes (an entry gone meanwhile is passed over); entries
  // made meanwhile follow the listed ones once those are read, as a FAT
  // folder gives entries in the order they were made.
  bool Listed = false;
  std::vector<HostEntry> Listing;
  std::unordered_set<std::string> ListedNames;

  // The open handle behind This. nullptr for anything else; a handle closed
  // before also adds a finding naming Member ("File Read called through a
  // closed file handle").
  static FileHandle* From(EFI_FILE_PROTOCOL* This, const char* Member);
};

namespace vol {

// UTF-8 to UTF-16; false for bytes that are not valid UTF-8 (overlong forms,
// surrogates, beyond U+10FFFF).
bool Utf8ToUtf16(const std::string& In, std::u16string* Out);
// UTF-16 to UTF-8; false for an unpaired surrogate.
bool Utf16ToUtf8(const std::u16string& In, std::string* Out);
// The form names are compared in: ASCII and Latin-1 letters in upper case.
std::u16string Fold(const std::u16string& Name);
// A name as FAT stores it: trailing dots and spaces dropped ("." and ".."
// are left alone).
std::u16string TrimName(const std::u16string& Name);
// True when TrimName would leave Name as it is (nothing copied).
bool Trimmed(const std::u16string& Name);
// True for a name FAT can hold: 1 - 255 characters, none of them a control
// character or one of " * / : < > ? \ |, no unpaired surrogate.
bool ValidName(const std::u16string& Name);
// Host seconds and nanoseconds since 1970 as an EFI_TIME (UTC, time zone
// unspecified), clamped to 1900 - 9999.
EFI_TIME TimeFromHost(INT64 Seconds, UINT32 Nanoseconds);
// An EFI_TIME as host seconds since 1970 (its time zone applied when given).
INT64 HostSecondsFrom(const EFI_TIME& Time);

// The visible entries of a folder (links, devices, names that are not valid
// UTF-8 or not valid FAT names left out), sorted by folded name.
std::vector<HostEntry> ListFolder(VolumeBackend& Fs, int DirFd);
// The same without the entries whose host names Skip holds.
std::vector<HostEntry> ListFolderExcept(VolumeBackend& Fs, int DirFd,
                                        const std::unordered_set<std::string>& Skip);
// The visible entry named Name in a folder, compared without regard to case
// (an exact match wins), or else the one with that 8.3 short name. False
// when there is none.
bool FindEntry(VolumeBackend& Fs, int DirFd, const std::u16string& Name, HostEntry* Out);
// The visible entry of a folder whose 8.3 short name is Name (a name with a
// "~n" tail; volume_short_names.cpp says how the short names are made).
// False when there is none.
bool FindShortName(VolumeBackend& Fs, int DirFd, const std::u16string& Name, HostEntry* Out);
// The visible entry with exactly this host name (no link followed).
bool StatEntry(VolumeBackend& Fs, int DirFd, const std::string& Name, HostEntry* Out);

}  // namespace vol

// The parts of a path firmware code gave: a leading '\' means the root.
struct ParsedPath {
  bool FromRoot = false;
  // The path ends with '\': it must lead to a folder.
  bool DirIntended = false;
  // ".", "..", or trimmed valid names; an empty part is a name FAT cannot
  // hold, refused when the walk reaches it.
  std::vector<std::u16string> Parts;
};

// The File protocol members and the helpers volumes.cpp shares with them.
struct FileOps {
  using Node = Volume::Node;
  using FileHandle = VolumeManager::FileHandle;
  static constexpr UINT32 kSfsSignature = Signature32('v', 's', 'f', 's');

  // ---- Helpers shared with volumes.cpp ----
  // The root node of a new volume.
  static void InitRoot(Volume& V);
  // The Simple File System member table.
  static EFI_SIMPLE_FILE_SYSTEM_PROTOCOL SfsTable();
  // The folder of a directory node, walked from the volume's root without
  // following links; invalid when something on the way is gone.
  static HostFd OpenDir(const Volume& V, const Node* Dir);
  // The regular file of a node opened with Flags, the same way.
  static HostFd OpenFile(const Volume& V, const Node* N, int Flags);
  // The visible entry of a node (the root folder's own stat for the root).
  static bool StatNode(const Volume& V, const Node* N, struct stat* St);
  // Attributes GetInfo reports for an entry with this stat.
  static UINT64 AttributesOf(const Volume& V, const struct stat& St);
  // Space a file of Size bytes takes on V.
  static UINT64 Rounded(const Volume& V, UINT64 Size);
  // Space the visible files under a folder take.
  static UINT64 SpaceUsed(const Volume& V, int DirFd, int Depth = 0);
  // The volume's backend.
  static VolumeBackend& Fs(const Volume& V) { return *V.Fs_; }
  // Lines for the open handles of one volume (or of every volume, as leak
  // report lines, when Only is nullptr).
  static std::vector<std::string> Describe(const VolumeManager& M, const Volume* Only);
  // Drops every handle (the manager is going away).
  static void DropAll(VolumeManager& M);
  // Parses a path of at most MaxChars characters. EFI_INVALID_PARAMETER: a
  // part is not a name FAT can hold, or no terminator within MaxChars.
  // Empty parts (doubled or trailing separators) are dropped.
  static EFI_STATUS ParsePath(const CHAR16* Text, UINTN MaxChars, ParsedPath* Out);
  // Parses the path of an Open as the FAT driver reads it. Length: its
  // characters (at least one).
  static void ParseOpenPath(const CHAR16* Text, UINTN Length, ParsedPath* Out);
  // The visible entry reached by '/'-separated host path parts from the
  // root (case-insensitive); Parent receives the folder holding it.
  static bool FindHostPath(const Volume& V, const std::vector<std::u16string>& Parts,
                           HostFd* Parent, HostEntry* Entry);

  // ---- Inside the members ----
  static void Ref(Node* N) { ++N->Refs; }
  static void Unref(Volume& V, Node* N);
  static Node* ChildNode(Volume& V, Node* Dir, const HostEntry& E);
  static EFI_STATUS Walk(Volume& V, Node* Start, const ParsedPath& Path, bool Create,
                         UINT64 Attributes, Node** Out, bool* Created);
  static EFI_STATUS CreateEntry(Volume& V, int DirFd, const std::u16string& Name, UINT64 Attributes,
                                HostEntry* Out);
  static EFI_FILE_PROTOCOL* MakeHandle(Volume& V, Node* Target, bool Writable);
  static void CloseHandle(FileHandle* F);
  static EFI_STATUS MediaStatus(const FileHandle* F);
  // The handle's kept host file for Read (Write false) or Write, opened when
  // missing or gone, with its stat in *St; nullptr when the node's file
  // cannot be opened.
  static const HostFd* HostFileOf(FileHandle* F, bool Write, struct stat* St);
  static EFI_STATUS ReadFolder(FileHandle* F, UINTN* BufferSize, VOID* Buffer);
  static EFI_STATUS SetFileInfo(FileHandle* F, UINTN BufferSize, const VOID* Buffer);
  static EFI_STATUS SetLabel(FileHandle* F, const UINT8* Text, UINTN Bytes);

  // The members the tables forward to (file_protocol.cpp).
  static EFI_STATUS OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
  static EFI_STATUS Open(FileHandle* F, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                         UINT64 OpenMode, UINT64 Attributes);
  static EFI_STATUS Close(FileHandle* F);
  static EFI_STATUS Delete(FileHandle* F);
  static EFI_STATUS Read(FileHandle* F, UINTN* BufferSize, VOID* Buffer);
  static EFI_STATUS Write(FileHandle* F, UINTN* BufferSize, const VOID* Buffer);
  static EFI_STATUS GetPosition(FileHandle* F, UINT64* Position);
  static EFI_STATUS SetPosition(FileHandle* F, UINT64 Position);
  static EFI_STATUS GetInfo(FileHandle* F, const EFI_GUID* Type, UINTN* BufferSize, VOID* Buffer);
  static EFI_STATUS SetInfo(FileHandle* F, const EFI_GUID* Type, UINTN BufferSize,
                            const VOID* Buffer);
  static EFI_STATUS Flush(FileHandle* F);
};

}  // namespace sim
