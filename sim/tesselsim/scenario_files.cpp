/*
 * Reads, locates and copies a scenario folder's host files without following symbolic links.
 * KindOf classifies an entry with lstat, and the other functions build on it: FindInside walks a
 * relative path one component at a time, ReadInputFile uses it to explain a failed open, and
 * CopyTree decides per entry what to copy. Every failure returns false with a reason in *Why,
 * phrased by KindText. IsPlainName limits which characters a label may use.
 */
#include "sim/tesselsim/scenario_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace tesselsim {

namespace fs = std::filesystem;

namespace {

// Phrases each kind as the predicate of a sentence whose subject the caller supplies, e.g.
// "\"a/b\" is a folder". The final return covers a value outside the enumerators.
std::string KindText(EntryKind Kind) {
  switch (Kind) {
    case EntryKind::Missing:
      return "does not exist";
    case EntryKind::File:
      return "is a file";
    case EntryKind::Folder:
      return "is a folder";
    case EntryKind::Link:
      return "is a symbolic link";
    case EntryKind::Other:
      return "is a device, a pipe or a socket";
  }
  return "is not usable";
}

}  // namespace

EntryKind KindOf(const fs::path& Path) {
  struct stat St;
  // lstat rather than stat, so a link reports as Link instead of as its target; any lstat failure,
  // not only absence, counts as Missing.
  if (::lstat(Path.c_str(), &St) != 0) return EntryKind::Missing;
  if (S_ISLNK(St.st_mode)) return EntryKind::Link;
  if (S_ISDIR(St.st_mode)) return EntryKind::Folder;
  if (S_ISREG(St.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

bool ReadInputFile(const fs::path& Path, std::string* Text, std::string* Why) {
  // O_NOFOLLOW refuses a link, O_NONBLOCK keeps a pipe from blocking the open;
  // fstat then checks what was opened, not what the name pointed at before.
  int Fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    // Sorts the failed open into a refused link (O_NOFOLLOW gives ELOOP), an absent file, or any
    // other error, which keeps its system message.
    EntryKind Kind = KindOf(Path);
    *Why = errno == ELOOP || Kind == EntryKind::Link ? KindText(EntryKind::Link)
           : Kind == EntryKind::Missing              ? KindText(Kind)
                                        : "cannot be read: " + std::string(strerror(errno));
    return false;
  }
  struct stat St;
  bool Ok = ::fstat(Fd, &St) == 0;
  if (Ok && !S_ISREG(St.st_mode)) {
    *Why = KindText(S_ISDIR(St.st_mode) ? EntryKind::Folder : EntryKind::Other) +
           ", not a regular file";
    Ok = false;
  } else if (Ok && UINT64_C(0) + St.st_size > kMaxInputFileBytes) {
    *Why = "is larger than " + std::to_string(kMaxInputFileBytes >> 20) + " MiB";
    Ok = false;
  }
  std::string Bytes;
  if (Ok) {
    // The size may change while it is read: never take more than the limit.
    char Chunk[65536];
    for (;;) {
      ssize_t Got = ::read(Fd, Chunk, sizeof Chunk);
      if (Got < 0 && errno == EINTR) continue;
      if (Got < 0) {
        *Why = "cannot be read: " + std::string(strerror(errno));
        Ok = false;
        break;
      }
      if (Got == 0) break;
      // Checked before appending, so Bytes never grows past the limit even when the file grows
      // after fstat.
      if (Bytes.size() + size_t(Got) > kMaxInputFileBytes) {
        *Why = "is larger than " + std::to_string(kMaxInputFileBytes >> 20) + " MiB";
        Ok = false;
        break;
      }
      Bytes.append(Chunk, size_t(Got));
    }
  }
  ::close(Fd);
  // On failure *Text is left as it was.
  if (Ok) *Text = std::move(Bytes);
  return Ok;
}

bool FindInside(const fs::path& Folder, const std::string& Relative, EntryKind Wanted,
                fs::path* Out, std::string* Why) {
  const std::string Outside = "\"" + Relative + "\" must be a path inside the scenario folder";
  fs::path P(Relative);
  // A NUL would cut the name short at the system call, and an absolute path would replace Folder
  // when appended.
  if (Relative.find('\0') != std::string::npos || P.is_absolute()) {
    *Why = Outside;
    return false;
  }
  std::vector<fs::path> Parts;
  for (const fs::path& Part : P) {
    // ".." is refused wherever it appears, even in "a/../b", which would stay inside.
    if (Part == "..") {
      *Why = Outside;
      return false;
    }
    if (!Part.empty() && Part != ".") Parts.push_back(Part);  // "a//b", "./a"
  }
  // "", "." and "./" leave no component and are refused.
  if (Parts.empty()) {
    *Why = Outside;
    return false;
  }
  fs::path At = Folder;
  std::string Walked;
  // Every prefix is checked with lstat, so a link at any depth is refused; for "disk/boot" with
  // Wanted File, "disk" must be a Folder and "boot" a File. Walked names the prefix where the walk
  // stopped.
  for (size_t I = 0; I < Parts.size(); ++I) {
    At /= Parts[I];
    Walked += (Walked.empty() ? "" : "/") + Parts[I].string();
    EntryKind Kind = KindOf(At);
    EntryKind Needed = I + 1 < Parts.size() ? EntryKind::Folder : Wanted;
    if (Kind == Needed) continue;
    *Why = "\"" + Walked + "\" " + KindText(Kind);
    if (Kind == EntryKind::Link) {
      *Why += "; the runner follows none";
    } else if (Kind != EntryKind::Missing) {
      *Why += Needed == EntryKind::Folder ? ", not a folder" : ", not a regular file";
    } else {
      *Why += " in the scenario folder";
    }
    return false;
  }
  *Out = At;
  return true;
}

bool CopyTree(const fs::path& From, const fs::path& To, std::string* Why) {
  std::error_code Ec;
  auto Failed = [&](const fs::path& Where) {
    *Why = "cannot copy " + Where.string() + ": " + Ec.message();
    return false;
  };
  if (KindOf(From) != EntryKind::Folder) {
    *Why = From.string() + " " + KindText(KindOf(From)) + ", not a folder";
    return false;
  }
  fs::create_directory(To, From, Ec);
  if (Ec) return Failed(From);
  // The iterator does not descend into links to folders.
  fs::recursive_directory_iterator It(From, Ec), End;
  if (Ec) return Failed(From);
  // increment(Ec) stores its error in Ec, which the next pass checks; the check after the loop
  // catches an error from the final increment.
  for (; It != End; It.increment(Ec)) {
    if (Ec) return Failed(From);
    fs::path Target = To / It->path().lexically_relative(From);
    switch (KindOf(It->path())) {
      case EntryKind::Folder:
        fs::create_directory(Target, It->path(), Ec);
        break;
      case EntryKind::File:
        fs::copy_file(It->path(), Target, Ec);
        break;
      case EntryKind::Link:
        // Recreates the link itself with its target text unchanged, not the file it points to.
        fs::copy_symlink(It->path(), Target, Ec);
        break;
      case EntryKind::Missing:  // gone while copied
      case EntryKind::Other:    // devices, pipes, sockets: no volume shows them
        break;
    }
    if (Ec) return Failed(It->path());
  }
  if (Ec) return Failed(From);
  return true;
}

bool IsPlainName(const std::string& Name, size_t MaxLength) {
  if (Name.empty() || Name.size() > MaxLength) return false;
  // Explicit ASCII ranges rather than std::isalnum, whose answer depends on the locale.
  return std::all_of(Name.begin(), Name.end(), [](char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' ||
           C == '-';
  });
}

}  // namespace tesselsim
