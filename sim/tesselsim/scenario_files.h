// The host files of a scenario folder, reached without leaving it.
//
// A scenario folder comes from anywhere, so the runner takes nothing in it on
// trust: the files it reads itself (machine.json, startup.nsh, files a device
// key names) must be regular files no larger than kMaxInputFileBytes, never a
// symbolic link, a folder or a device; a folder or file named by a key is
// found component by component, and a link anywhere on the way is refused;
// copies of volume and partition folders keep symbolic links as links (the
// simulated volumes hide them) and leave out devices, pipes and sockets. A
// name from machine.json that becomes a host folder name (a volume's or a
// partition's label) is a plain name (IsPlainName), never a path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tesselsim {

// The largest file the runner reads from a scenario folder.
inline constexpr size_t kMaxInputFileBytes = size_t(16) << 20;

// Reads Path when it is a regular file (not a link to one) of at most
// kMaxInputFileBytes. False with *Why ("is a symbolic link", ...) otherwise;
// *Why does not name the file.
bool ReadInputFile(const std::filesystem::path& Path, std::string* Text, std::string* Why);

// What a folder entry is, without following a link.
enum class EntryKind { Missing, File, Folder, Link, Other };
EntryKind KindOf(const std::filesystem::path& Path);

// Folder / Relative, when Relative is a relative path without ".." whose every
// component exists and is no symbolic link, and whose last one is a Wanted
// (File or Folder). False with *Why otherwise.
bool FindInside(const std::filesystem::path& Folder, const std::string& Relative, EntryKind Wanted,
                std::filesystem::path* Out, std::string* Why);

// Copies the folder From to the new folder To: folders and regular files,
// symbolic links as links; devices, pipes and sockets are left out. False
// with *Why when something cannot be copied.
bool CopyTree(const std::filesystem::path& From, const std::filesystem::path& To, std::string* Why);

// A name the runner may turn into a host folder name: 1 - MaxLength letters,
// digits, '_' or '-' (so never empty, ".", "..", a path, or a name with a NUL
// or a control character).
bool IsPlainName(const std::string& Name, size_t MaxLength);

}  // namespace tesselsim
