// What the toolkit's parts share and the tools do not see: the image the
// toolkit runs for, UTF-8 text, the shell's services and path resolution.
#pragma once

#include "support/pool.h"
#include "support/toolkit/stdio.h"
#include "uefi/uefi.h"

namespace toolkit::internal {

// The image InitializeToolkit was given (the parent of images system()
// starts), or NULL.
extern EFI_HANDLE gImageHandle;

// ---- UTF-8 -----------------------------------------------------------------
// Narrow text is UTF-8. A byte that does not start a valid sequence (a
// stray continuation byte, an overlong form, an encoded surrogate, a cut
// sequence) stands for itself as a Latin-1 character.

// Feeds bytes and hands out UTF-16 code units (a pair for characters above
// U+FFFF) to Emit(CHAR16).
class Utf8Decoder {
 public:
  template <typename F>
  void Put(UINT8 Byte, F&& Emit) {
    if (Count_ != 0) {
      if ((Byte & 0xC0) == 0x80) {
        Bytes_[Count_++] = Byte;
        if (Count_ == Need_) Complete(Emit);
        return;
      }
      Flush(Emit);
    }
    if (Byte < 0x80) {
      Emit(CHAR16(Byte));
    } else if (Byte >= 0xC2 && Byte <= 0xF4) {
      Need_ = Byte < 0xE0 ? 2 : Byte < 0xF0 ? 3 : 4;
      Bytes_[0] = Byte;
      Count_ = 1;
    } else {
      Emit(CHAR16(Byte));
    }
  }
  // Ends the text: a cut sequence goes out byte by byte.
  template <typename F>
  void Flush(F&& Emit) {
    for (UINT8 I = 0; I < Count_; ++I) Emit(CHAR16(Bytes_[I]));
    Count_ = 0;
  }

 private:
  template <typename F>
  void Complete(F&& Emit) {
    UINT32 Code;
    UINT32 Min;
    if (Need_ == 2) {
      Code = (UINT32(Bytes_[0] & 0x1F) << 6) | (Bytes_[1] & 0x3F);
      Min = 0x80;
    } else if (Need_ == 3) {
      Code =
          (UINT32(Bytes_[0] & 0x0F) << 12) | (UINT32(Bytes_[1] & 0x3F) << 6) | (Bytes_[2] & 0x3F);
      Min = 0x800;
    } else {
      Code = (UINT32(Bytes_[0] & 0x07) << 18) | (UINT32(Bytes_[1] & 0x3F) << 12) |
             (UINT32(Bytes_[2] & 0x3F) << 6) | (Bytes_[3] & 0x3F);
      Min = 0x10000;
    }
    if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
      Flush(Emit);
      return;
    }
    Count_ = 0;
    if (Code < 0x10000) {
      Emit(CHAR16(Code));
    } else {
      Code -= 0x10000;
      Emit(CHAR16(0xD800 | (Code >> 10)));
      Emit(CHAR16(0xDC00 | (Code & 0x3FF)));
    }
  }

  UINT8 Bytes_[4] = {};
  UINT8 Count_ = 0;
  UINT8 Need_ = 0;
};

// Encodes one character: a surrogate pair (High, Low) or a single unit
// (Low 0). A lone surrogate becomes '?'. Answers the bytes stored in Out (1
// to 4).
UINTN EncodeUtf8(CHAR16 High, CHAR16 Low, UINT8 Out[4]);
// Walks a UTF-16 string as UTF-8: calls Emit(const UINT8* Bytes, UINTN Count)
// for each character, in order, until the terminator or until Emit answers
// false.
template <typename F>
void ForEachUtf8(const CHAR16* Text, F&& Emit) {
  for (UINTN I = 0; Text[I] != 0; ++I) {
    UINT8 Bytes[4];
    UINTN Count;
    if (Text[I] >= 0xD800 && Text[I] <= 0xDBFF && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      Count = EncodeUtf8(Text[I], Text[I + 1], Bytes);
      ++I;
    } else {
      Count = EncodeUtf8(Text[I], 0, Bytes);
    }
    if (!Emit(Bytes, Count)) return;
  }
}

// A pool UTF-16 copy of a UTF-8 string; NULL when the pool is exhausted.
CHAR16* WidenUtf8(const char* Text);

// ---- The console ---------------------------------------------------------

enum class StreamKind : UINT8 { File, ConsoleIn, ConsoleOut, ConsoleErr };
// What a stream is; File for NULL too.
StreamKind KindOf(const FILE* Stream);

// Text of one call on stdout or stderr, in chunks through OutputString of
// the system table's ConOut or StdErr as they are when a chunk goes out.
// "\n" not preceded by "\r" goes out as "\r\n". Narrow text is decoded
// with the stream's own decoder, so a UTF-8 sequence cut between two calls
// (putchar of each byte) is completed by the next call. Call Finish at the
// end of the text.
class ConsoleText {
 public:
  // Stream is stdout or stderr.
  explicit ConsoleText(FILE* Stream);
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;
  ~ConsoleText() { Finish(); }
  void PutUnit(CHAR16 Char);
  // One byte of UTF-8 text.
  void PutByte(UINT8 Byte) {
    Decoder_.Put(Byte, [this](CHAR16 C) { PutUnit(C); });
  }
  void Finish() { Flush(true); }

 private:
  void Flush(bool Final);
  static constexpr UINTN kChunk = 128;
  bool StdErr_;
  Utf8Decoder& Decoder_;
  bool LastCr_ = false;
  UINTN Count_ = 0;
  CHAR16 Buffer_[kChunk + 1] = {};
};

// ---- The shell -------------------------------------------------------------

// A shell variable's value as a pool copy (free it), from the older shell
// environment's GetEnv or else the UEFI Shell protocol's.
// EFI_NOT_FOUND: the variable is not set, or there is no shell.
// EFI_OUT_OF_RESOURCES.
EFI_STATUS GetShellVariable(const CHAR16* Name, PoolPtr<CHAR16>& Value);

// Where a path of the shell leads.
struct ResolvedPath {
  EFI_HANDLE Volume = nullptr;                   // carries Simple File System
  PoolPtr<CHAR16> FilePath;                      // "\dir\file" on that volume
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> DevicePath;  // the whole path, as the shell gave it
};

// The text of the file-path nodes from Node to the end of the path, joined
// with '\' and starting with one ("\dir\file"; "\" when there are none).
// EFI_INVALID_PARAMETER: another kind of node; EFI_OUT_OF_RESOURCES.
EFI_STATUS FilePathText(const EFI_DEVICE_PATH_PROTOCOL* Node, PoolPtr<CHAR16>& Out);
// The file path ("\dir\file", as FilePathText gives it) with "." and ".."
// taken and no separator doubled or at the end: "\a\.\b\..\c" is "\a\c",
// the root "\" (".." of the root stays there). EFI_OUT_OF_RESOURCES.
EFI_STATUS CanonicalFilePath(const CHAR16* FilePath, PoolPtr<CHAR16>& Out);
// A new pool device path: Base (NULL for none) without its end node, one
// file-path node holding Path, and an end node. NULL when the pool is
// exhausted or Base is malformed.
EFI_DEVICE_PATH_PROTOCOL* AppendFilePath(const EFI_DEVICE_PATH_PROTOCOL* Base, const CHAR16* Path);

// Resolves a path as the shell's commands take it: "map:\dir\file" (map
// names and fsN names, any case), "map:file" (relative to that volume's
// current folder), "\dir\file" (on the current volume) or "dir\file"
// (relative to the current directory); '/' counts as '\'. The full name goes
// to the older shell environment's NameToPath, and to the UEFI Shell
// protocol's GetDevicePathFromFilePath when that gives nothing; the device
// path it answers is split into the file-system handle and the file path.
// EFI_INVALID_PARAMETER: Path NULL or empty, or the device path carries
//   something else than file-path nodes after the volume.
// EFI_UNSUPPORTED: no shell to ask.
// EFI_NOT_FOUND: the shell knows no such map name, a relative path without a
//   current directory, or no file system on the path.
// EFI_OUT_OF_RESOURCES.
EFI_STATUS ResolvePath(const CHAR16* Path, ResolvedPath* Out);

}  // namespace toolkit::internal
