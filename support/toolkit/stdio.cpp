// Streams: files on the shell's volumes through the Simple File System and
// File protocols, and the console streams.
#include "support/toolkit/stdio.h"

#include "support/efi_lib.h"
#include "support/file_info.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/internal.h"
#include "support/toolkit/string.h"

namespace toolkit {

using internal::StreamKind;

constexpr UINT32 kStreamSignature = Signature32('t', 'k', 's', 't');
constexpr UINTN kBufferSize = 4096;

struct FILE {
  constexpr FILE(StreamKind K, bool Read, bool Write) : Kind(K), CanRead(Read), CanWrite(Write) {}

  UINT32 Signature = kStreamSignature;
  StreamKind Kind;
  bool CanRead;
  bool CanWrite;
  bool Append = false;
  bool AtEof = false;
  bool Failed = false;
  bool Dirty = false;  // written since the file was last flushed
  EFI_FILE_PROTOCOL* Handle = nullptr;
  UINT8* Buffer = nullptr;  // kBufferSize bytes after the record
  UINTN ReadPos = 0;        // read ahead: Buffer[ReadPos, ReadEnd) not yet taken
  UINTN ReadEnd = 0;
  UINTN Pending = 0;  // written: Buffer[0, Pending) not yet in the file
  UINT8 Key[4] = {};  // stdin: the UTF-8 bytes of the last key not yet taken
  UINT8 KeyCount = 0;
  UINT8 KeyPos = 0;
  internal::Utf8Decoder Decoder;  // stdout, stderr: a UTF-8 sequence cut between calls
};

namespace {

constinit FILE gStdIn(StreamKind::ConsoleIn, true, false);
constinit FILE gStdOut(StreamKind::ConsoleOut, false, true);
constinit FILE gStdErr(StreamKind::ConsoleErr, false, true);

bool Valid(const FILE* F) {
  return F != nullptr && F->Signature == kStreamSignature;
}

void Fail(FILE* F, EFI_STATUS Status) {
  F->Failed = true;
  Errno = Status;
}

// The checks fread and fwrite make before moving bytes. false when they
// move none: a bad stream, a NULL buffer or a size that overflows (Errno
// EFI_INVALID_PARAMETER), an empty transfer (no error), or a stream not open
// for the direction (its error set, Errno EFI_ACCESS_DENIED). true with the
// byte count in *Total otherwise.
bool StartTransfer(const VOID* Buffer, UINTN Size, UINTN Count, FILE* Stream, bool Writing,
                   UINTN* Total) {
  if (!Valid(Stream)) {
    Errno = EFI_INVALID_PARAMETER;
    return false;
  }
  if (Size == 0 || Count == 0) return false;
  if (Buffer == nullptr || !CheckedMul(Size, Count, Total)) {
    Errno = EFI_INVALID_PARAMETER;
    return false;
  }
  if (!(Writing ? Stream->CanWrite : Stream->CanRead)) {
    Fail(Stream, EFI_ACCESS_DENIED);
    return false;
  }
  return true;
}

EFI_STATUS OpenRoot(EFI_HANDLE Volume, FileHandle& Root) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
  EFI_STATUS Status = HandleProtocol(Volume, &Fs);
  if (EFI_ERROR(Status)) return Status;
  if (Fs == nullptr) return EFI_NOT_FOUND;
  return Fs->OpenVolume(Fs, Root.Receive());
}

struct OpenFlags {
  bool Read = false;
  bool Write = false;
  bool Create = false;
  bool Truncate = false;
  bool Append = false;
};

template <typename C>
bool ParseMode(const C* Mode, OpenFlags* Out) {
  OpenFlags F;
  switch (Mode[0]) {
    case 'r':
      F.Read = true;
      break;
    case 'w':
      F.Write = F.Create = F.Truncate = true;
      break;
    case 'a':
      F.Write = F.Create = F.Append = true;
      break;
    default:
      return false;
  }
  for (const C* P = Mode + 1; *P != 0; ++P) {
    if (*P == '+') {
      F.Read = F.Write = true;
    } else if (*P != 'b' && *P != 't') {
      return false;
    }
  }
  *Out = F;
  return true;
}

// Opens the file on its volume as Flags say; a file to truncate is cut with
// SetInfo, or deleted and created again when the volume refuses that.
EFI_STATUS OpenOnVolume(const internal::ResolvedPath& Where, const OpenFlags& Flags,
                        FileHandle& File) {
  FileHandle Root;
  EFI_STATUS Status = OpenRoot(Where.Volume, Root);
  if (EFI_ERROR(Status)) return Status;
  UINT64 Mode = EFI_FILE_MODE_READ;
  if (Flags.Write) Mode |= EFI_FILE_MODE_WRITE;
  if (Flags.Create) Mode |= EFI_FILE_MODE_CREATE;
  // Open an existing file first, so that a file this call creates is known
  // and can be taken away again when the open fails after all.
  bool Created = false;
  Status = Root.Get()->Open(Root.Get(), File.Receive(), Where.FilePath.Get(),
                            Mode & ~EFI_FILE_MODE_CREATE, 0);
  if (Status == EFI_NOT_FOUND && Flags.Create) {
    Status = Root.Get()->Open(Root.Get(), File.Receive(), Where.FilePath.Get(), Mode, 0);
    Created = !EFI_ERROR(Status);
  }
  if (EFI_ERROR(Status)) return Status;
  PoolPtr<EFI_FILE_INFO> Info;
  UINTN InfoBlock = 0;
  Status = ReadFileInfo(File.Get(), Info, &InfoBlock);
  if (EFI_ERROR(Status)) {
    if (Created) {
      // Delete closes the handle whatever it answers.
      EFI_FILE_PROTOCOL* New = File.Release();
      New->Delete(New);
    }
    return Status;
  }
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) return EFI_ACCESS_DENIED;
  if (!Flags.Truncate || Info->FileSize == 0) return EFI_SUCCESS;
  Info->FileSize = 0;
  // The record goes back as the volume wrote it, but never more of it than
  // the block holds, whatever its own size field claims.
  const UINTN Bytes = Info->Size < InfoBlock ? UINTN(Info->Size) : InfoBlock;
  Status = File.Get()->SetInfo(File.Get(), &gEfiFileInfoGuid, Bytes, Info.Get());
  if (!EFI_ERROR(Status)) return EFI_SUCCESS;
  // Delete closes the handle whatever it answers.
  EFI_FILE_PROTOCOL* Old = File.Release();
  Status = Old->Delete(Old);
  if (Status != EFI_SUCCESS) return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
  return Root.Get()->Open(Root.Get(), File.Receive(), Where.FilePath.Get(), Mode, 0);
}

// Gives back the bytes read ahead: puts the file's position back where the
// caller's reading stands.
EFI_STATUS DropReadAhead(FILE* F) {
  UINTN Unread = F->ReadEnd - F->ReadPos;
  F->ReadPos = F->ReadEnd = 0;
  if (Unread == 0) return EFI_SUCCESS;
  UINT64 Position = 0;
  EFI_STATUS Status = F->Handle->GetPosition(F->Handle, &Position);
  if (EFI_ERROR(Status)) return Status;
  if (Position < Unread) return EFI_DEVICE_ERROR;
  return F->Handle->SetPosition(F->Handle, Position - Unread);
}

// Writes the buffered bytes to the file (at its end in append mode). The
// buffer is empty afterwards even when the write failed: the bytes are lost
// and the failure is the caller's to report.
EFI_STATUS WritePending(FILE* F) {
  UINTN Size = F->Pending;
  if (Size == 0) return EFI_SUCCESS;
  F->Pending = 0;
  if (F->Append) {
    EFI_STATUS Status = F->Handle->SetPosition(F->Handle, ~UINT64(0));
    if (EFI_ERROR(Status)) return Status;
  }
  UINTN Written = Size;
  EFI_STATUS Status = F->Handle->Write(F->Handle, &Written, F->Buffer);
  F->Dirty = true;
  if (EFI_ERROR(Status)) return Status;
  return Written == Size ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Writes what is buffered, gives back what was read ahead and flushes the
// file when something was written since the last flush.
EFI_STATUS FlushStream(FILE* F) {
  EFI_STATUS Status = WritePending(F);
  EFI_STATUS Dropped = DropReadAhead(F);
  if (!EFI_ERROR(Status)) Status = Dropped;
  if (F->Dirty) {
    F->Dirty = false;
    EFI_STATUS Flushed = F->Handle->Flush(F->Handle);
    if (!EFI_ERROR(Status)) Status = Flushed;
  }
  return Status;
}

// The position where the caller's reading or writing stands (pending writes
// already in the file).
EFI_STATUS LogicalPosition(FILE* F, UINT64* Position) {
  EFI_STATUS Status = F->Handle->GetPosition(F->Handle, Position);
  if (EFI_ERROR(Status)) return Status;
  UINTN Unread = F->ReadEnd - F->ReadPos;
  if (*Position < Unread) return EFI_DEVICE_ERROR;
  *Position -= Unread;
  return EFI_SUCCESS;
}

// fseek's and ftell's stream check: a valid stream (else Errno
// EFI_INVALID_PARAMETER) on a file (else Errno EFI_UNSUPPORTED).
bool Seekable(const FILE* Stream) {
  if (!Valid(Stream)) {
    Errno = EFI_INVALID_PARAMETER;
    return false;
  }
  if (Stream->Kind != StreamKind::File) {
    Errno = EFI_UNSUPPORTED;
    return false;
  }
  return true;
}

// Writes what is pending and answers where the caller's reading stands;
// false with the stream's error set when the file refuses.
bool CurrentPosition(FILE* Stream, UINT64* Position) {
  EFI_STATUS Status = WritePending(Stream);
  if (!EFI_ERROR(Status)) Status = LogicalPosition(Stream, Position);
  if (EFI_ERROR(Status)) {
    Fail(Stream, Status);
    return false;
  }
  return true;
}

// stdin: Total bytes of typed keys (UTF-8; Enter as "\n"), waiting for
// each key. Ends early, with the end-of-file flag, when there is no console
// input or no key can come.
UINTN ReadKeys(FILE* F, UINT8* Out, UINTN Total) {
  UINTN Done = 0;
  while (Done < Total) {
    if (F->KeyPos < F->KeyCount) {
      Out[Done++] = F->Key[F->KeyPos++];
      continue;
    }
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = gST != nullptr ? gST->ConIn : nullptr;
    if (In == nullptr) {
      F->AtEof = true;
      break;
    }
    EFI_INPUT_KEY Key;
    EFI_STATUS Status = In->ReadKeyStroke(In, &Key);
    if (Status == EFI_NOT_READY) {
      UINTN Index;
      EFI_EVENT Wait = In->WaitForKey;
      if (EFI_ERROR(gBS->WaitForEvent(1, &Wait, &Index))) {
        F->AtEof = true;
        break;
      }
      continue;
    }
    if (EFI_ERROR(Status)) {
      Fail(F, Status);
      break;
    }
    if (Key.UnicodeChar == 0) continue;  // a key without a character
    CHAR16 Char = Key.UnicodeChar == u'\r' ? u'\n' : Key.UnicodeChar;
    F->KeyCount = UINT8(internal::EncodeUtf8(Char, 0, F->Key));
    F->KeyPos = 0;
  }
  return Done;
}

template <typename C>
FILE* OpenStream(const CHAR16* Path, const C* Mode) {
  OpenFlags Flags;
  if (Path == nullptr || Mode == nullptr || Path[0] == 0 || !ParseMode(Mode, &Flags)) {
    Errno = EFI_INVALID_PARAMETER;
    return nullptr;
  }
  internal::ResolvedPath Where;
  EFI_STATUS Status = internal::ResolvePath(Path, &Where);
  if (EFI_ERROR(Status)) {
    Errno = Status;
    return nullptr;
  }
  // The record first: nothing is opened (or cut) when the pool is short.
  VOID* Block = AllocatePool(sizeof(FILE) + kBufferSize);
  if (Block == nullptr) {
    Errno = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  FileHandle File;
  Status = OpenOnVolume(Where, Flags, File);
  if (EFI_ERROR(Status)) {
    FreePool(Block);
    Errno = Status;
    return nullptr;
  }
  FILE* F = static_cast<FILE*>(Block);
  *F = FILE(StreamKind::File, Flags.Read, Flags.Write);
  F->Append = Flags.Append;
  F->Handle = File.Release();
  F->Buffer = static_cast<UINT8*>(Block) + sizeof(FILE);
  return F;
}

}  // namespace

constinit EFI_STATUS Errno = EFI_SUCCESS;
constinit FILE* const stdin = &gStdIn;
constinit FILE* const stdout = &gStdOut;
constinit FILE* const stderr = &gStdErr;

namespace internal {

StreamKind KindOf(const FILE* Stream) {
  return Valid(Stream) ? Stream->Kind : StreamKind::File;
}

void ConsoleText::PutUnit(CHAR16 Char) {
  if (Char == 0) return;  // OutputString would end the text there
  if (Count_ + 2 > kChunk) Flush(false);
  if (Char == u'\n' && !LastCr_) Buffer_[Count_++] = u'\r';
  Buffer_[Count_++] = Char;
  LastCr_ = Char == u'\r';
}

ConsoleText::ConsoleText(FILE* Stream)
    : StdErr_(Stream->Kind == StreamKind::ConsoleErr), Decoder_(Stream->Decoder) {}

void ConsoleText::Flush(bool Final) {
  if (Count_ == 0) return;
  // A surrogate pair stays in one piece.
  CHAR16 Held = 0;
  if (!Final && Buffer_[Count_ - 1] >= 0xD800 && Buffer_[Count_ - 1] <= 0xDBFF) {
    Held = Buffer_[--Count_];
  }
  Buffer_[Count_] = 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = nullptr;
  if (gST != nullptr) Out = StdErr_ ? gST->StdErr : gST->ConOut;
  if (Out != nullptr && Count_ != 0) Out->OutputString(Out, Buffer_);
  Count_ = 0;
  if (Held != 0) Buffer_[Count_++] = Held;
}

}  // namespace internal

FILE* fopen(const char* Path, const char* Mode) {
  if (Path == nullptr) {
    Errno = EFI_INVALID_PARAMETER;
    return nullptr;
  }
  PoolPtr<CHAR16> Wide(internal::WidenUtf8(Path));
  if (!Wide) {
    Errno = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  return OpenStream(Wide.Get(), Mode);
}

FILE* _wfopen(const CHAR16* Path, const CHAR16* Mode) {
  return OpenStream(Path, Mode);
}

int fclose(FILE* Stream) {
  if (!Valid(Stream)) {
    Errno = EFI_INVALID_PARAMETER;
    return EOF;
  }
  if (Stream->Kind != StreamKind::File) return 0;
  EFI_STATUS Status = FlushStream(Stream);
  Stream->Handle->Close(Stream->Handle);
  Stream->Signature = 0;
  FreePool(Stream);
  if (EFI_ERROR(Status)) {
    Errno = Status;
    return EOF;
  }
  return 0;
}

int fflush(FILE* Stream) {
  if (Stream == nullptr) return 0;
  if (!Valid(Stream)) {
    Errno = EFI_INVALID_PARAMETER;
    return EOF;
  }
  if (Stream->Kind != StreamKind::File) return 0;
  EFI_STATUS Status = FlushStream(Stream);
  if (EFI_ERROR(Status)) {
    Fail(Stream, Status);
    return EOF;
  }
  return 0;
}

UINTN fread(VOID* Buffer, UINTN Size, UINTN Count, FILE* Stream) {
  UINTN Total;
  if (!StartTransfer(Buffer, Size, Count, Stream, false, &Total)) return 0;
  auto* Out = static_cast<UINT8*>(Buffer);
  if (Stream->Kind == StreamKind::ConsoleIn) return ReadKeys(Stream, Out, Total) / Size;
  EFI_STATUS Status = WritePending(Stream);
  if (EFI_ERROR(Status)) {
    Fail(Stream, Status);
    return 0;
  }
  UINTN Done = 0;
  while (Done < Total) {
    UINTN Available = Stream->ReadEnd - Stream->ReadPos;
    if (Available != 0) {
      UINTN Take = Available < Total - Done ? Available : Total - Done;
      CopyMem(Out + Done, Stream->Buffer + Stream->ReadPos, Take);
      Stream->ReadPos += Take;
      Done += Take;
      continue;
    }
    // A large rest goes straight into the caller's buffer.
    bool Direct = Total - Done >= kBufferSize;
    UINTN Got = Direct ? Total - Done : kBufferSize;
    Status = Stream->Handle->Read(Stream->Handle, &Got, Direct ? Out + Done : Stream->Buffer);
    if (EFI_ERROR(Status)) {
      Fail(Stream, Status);
      break;
    }
    if (Got == 0) {
      Stream->AtEof = true;
      break;
    }
    if (Direct) {
      Done += Got;
    } else {
      Stream->ReadPos = 0;
      Stream->ReadEnd = Got;
    }
  }
  return Done / Size;
}

UINTN fwrite(const VOID* Buffer, UINTN Size, UINTN Count, FILE* Stream) {
  UINTN Total;
  if (!StartTransfer(Buffer, Size, Count, Stream, true, &Total)) return 0;
  const auto* In = static_cast<const UINT8*>(Buffer);
  if (Stream->Kind != StreamKind::File) {
    internal::ConsoleText Text(Stream);
    for (UINTN I = 0; I < Total; ++I) Text.PutByte(In[I]);
    return Count;
  }
  EFI_STATUS Status = DropReadAhead(Stream);
  if (EFI_ERROR(Status)) {
    Fail(Stream, Status);
    return 0;
  }
  if (Total <= kBufferSize - Stream->Pending) {
    CopyMem(Stream->Buffer + Stream->Pending, In, Total);
    Stream->Pending += Total;
    return Count;
  }
  Status = WritePending(Stream);
  if (EFI_ERROR(Status)) {
    Fail(Stream, Status);
    return 0;
  }
  if (Total < kBufferSize) {
    CopyMem(Stream->Buffer, In, Total);
    Stream->Pending = Total;
    return Count;
  }
  // Larger than the buffer: straight to the file.
  if (Stream->Append) {
    Status = Stream->Handle->SetPosition(Stream->Handle, ~UINT64(0));
    if (EFI_ERROR(Status)) {
      Fail(Stream, Status);
      return 0;
    }
  }
  UINTN Written = Total;
  Status = Stream->Handle->Write(Stream->Handle, &Written, In);
  Stream->Dirty = true;
  if (EFI_ERROR(Status) || Written != Total) {
    Fail(Stream, EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR);
    return (Written < Total ? Written : 0) / Size;
  }
  return Count;
}

int fseek(FILE* Stream, INTN Offset, int Origin) {
  if (!Seekable(Stream)) return -1;
  if (Origin != SEEK_SET && Origin != SEEK_CUR && Origin != SEEK_END) {
    Errno = EFI_INVALID_PARAMETER;
    return -1;
  }
  UINT64 Current = 0;
  if (!CurrentPosition(Stream, &Current)) return -1;
  UINT64 Base = Origin == SEEK_SET ? 0 : Current;
  EFI_FILE_PROTOCOL* H = Stream->Handle;
  if (Origin == SEEK_END) {
    EFI_STATUS Status = H->SetPosition(H, ~UINT64(0));
    if (!EFI_ERROR(Status)) Status = H->GetPosition(H, &Base);
    if (EFI_ERROR(Status)) {
      Fail(Stream, Status);
      return -1;
    }
  }
  UINT64 Target = Base + UINT64(Offset);
  bool Bad = Offset < 0 ? UINT64(-(Offset + 1)) + 1 > Base : Target < Base;
  if (Bad) {
    // Where the reading stood stays valid; the handle goes back there.
    if (Origin == SEEK_END) H->SetPosition(H, Current + (Stream->ReadEnd - Stream->ReadPos));
    Errno = EFI_INVALID_PARAMETER;
    return -1;
  }
  Stream->ReadPos = Stream->ReadEnd = 0;
  EFI_STATUS Status = H->SetPosition(H, Target);
  if (EFI_ERROR(Status)) {
    Fail(Stream, Status);
    return -1;
  }
  Stream->AtEof = false;
  return 0;
}

INTN ftell(FILE* Stream) {
  UINT64 Position = 0;
  if (!Seekable(Stream) || !CurrentPosition(Stream, &Position)) return -1;
  return INTN(Position);
}

void rewind(FILE* Stream) {
  if (fseek(Stream, 0, SEEK_SET) == 0) Stream->Failed = false;
}

int feof(FILE* Stream) {
  return Valid(Stream) && Stream->AtEof ? 1 : 0;
}
int ferror(FILE* Stream) {
  return Valid(Stream) && Stream->Failed ? 1 : 0;
}
void clearerr(FILE* Stream) {
  if (!Valid(Stream)) return;
  Stream->AtEof = false;
  Stream->Failed = false;
}

int fgetc(FILE* Stream) {
  UINT8 Byte;
  return fread(&Byte, 1, 1, Stream) == 1 ? int(Byte) : EOF;
}
int getc(FILE* Stream) {
  return fgetc(Stream);
}

char* fgets(char* Buffer, int Count, FILE* Stream) {
  if (Buffer == nullptr || Count <= 0) {
    Errno = EFI_INVALID_PARAMETER;
    return nullptr;
  }
  int Stored = 0;
  while (Stored < Count - 1) {
    int C = fgetc(Stream);
    if (C == EOF) break;
    Buffer[Stored++] = char(C);
    if (C == '\n') break;
  }
  if (Stored == 0 && Count > 1) return nullptr;
  Buffer[Stored] = 0;
  return Buffer;
}

int fputc(int Char, FILE* Stream) {
  UINT8 Byte = UINT8(Char);
  return fwrite(&Byte, 1, 1, Stream) == 1 ? int(Byte) : EOF;
}
int putc(int Char, FILE* Stream) {
  return fputc(Char, Stream);
}
int putchar(int Char) {
  return fputc(Char, stdout);
}

int fputs(const char* Text, FILE* Stream) {
  if (Text == nullptr) {
    Errno = EFI_INVALID_PARAMETER;
    return EOF;
  }
  UINTN Length = strlen(Text);
  if (Length == 0) return Valid(Stream) ? 0 : EOF;
  return fwrite(Text, 1, Length, Stream) == Length ? 0 : EOF;
}

int puts(const char* Text) {
  if (fputs(Text, stdout) == EOF) return EOF;
  return fputc('\n', stdout) == EOF ? EOF : 0;
}

int _wremove(const CHAR16* Path) {
  if (Path == nullptr || Path[0] == 0) {
    Errno = EFI_INVALID_PARAMETER;
    return -1;
  }
  internal::ResolvedPath Where;
  EFI_STATUS Status = internal::ResolvePath(Path, &Where);
  FileHandle Root;
  FileHandle File;
  if (!EFI_ERROR(Status)) Status = OpenRoot(Where.Volume, Root);
  if (!EFI_ERROR(Status)) {
    Status = Root.Get()->Open(Root.Get(), File.Receive(), Where.FilePath.Get(),
                              EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  }
  if (!EFI_ERROR(Status)) {
    // Delete closes the handle whatever it answers.
    EFI_FILE_PROTOCOL* Target = File.Release();
    Status = Target->Delete(Target);
    if (Status == EFI_WARN_DELETE_FAILURE) Status = EFI_ACCESS_DENIED;
  }
  if (Status != EFI_SUCCESS) {
    Errno = EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
    return -1;
  }
  return 0;
}

int remove(const char* Path) {
  if (Path == nullptr) {
    Errno = EFI_INVALID_PARAMETER;
    return -1;
  }
  PoolPtr<CHAR16> Wide(internal::WidenUtf8(Path));
  if (!Wide) {
    Errno = EFI_OUT_OF_RESOURCES;
    return -1;
  }
  return _wremove(Wide.Get());
}

namespace {

// Where Path leads, with its file path made canonical.
EFI_STATUS ResolveCanonical(const CHAR16* Path, EFI_HANDLE* Volume, PoolPtr<CHAR16>& FilePath) {
  if (Path == nullptr || Path[0] == 0) return EFI_INVALID_PARAMETER;
  internal::ResolvedPath Where;
  EFI_STATUS Status = internal::ResolvePath(Path, &Where);
  if (EFI_ERROR(Status)) return Status;
  *Volume = Where.Volume;
  return internal::CanonicalFilePath(Where.FilePath.Get(), FilePath);
}

// Drops the trailing dots and blanks of each name of Path in place, as FAT
// drops them ("a.txt." and "a.txt . " are "a.txt"); a name of nothing else
// ("." and "..") stays as it is.
VOID DropTrailingDotsAndBlanks(CHAR16* Path) {
  UINTN Length = 0;
  UINTN Start = 0;  // where the current name begins in the result
  for (UINTN At = 0;; ++At) {
    CHAR16 C = Path[At];
    if (C != 0 && C != u'\\' && C != u'/') {
      Path[Length++] = C;
      continue;
    }
    UINTN End = Length;
    while (End > Start && (Path[End - 1] == u'.' || Path[End - 1] == u' ')) --End;
    if (End > Start) Length = End;
    if (C == 0) break;
    Path[Length++] = C;
    Start = Length;
  }
  Path[Length] = 0;
}

}  // namespace

EFI_STATUS OpenEfiParent(const CHAR16* Path, UINT64 Mode, EFI_FILE_PROTOCOL** Folder,
                         CHAR16** Name) {
  if (Folder == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HANDLE Volume = nullptr;
  PoolPtr<CHAR16> FilePath;
  EFI_STATUS Status = ResolveCanonical(Path, &Volume, FilePath);
  if (EFI_ERROR(Status)) return Status;
  // "\" alone is the root, which no folder holds.
  UINTN Last = StrLen(FilePath.Get());
  while (Last > 0 && FilePath[Last - 1] != u'\\') --Last;
  if (FilePath[Last] == 0) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16> Leaf(StrDup(FilePath.Get() + Last));
  if (!Leaf) return EFI_OUT_OF_RESOURCES;
  // The folder's path: up to the last separator, "\" for the root.
  FilePath[Last > 1 ? Last - 1 : 1] = 0;
  FileHandle Root;
  Status = OpenRoot(Volume, Root);
  if (EFI_ERROR(Status)) return Status;
  Status = Root.Get()->Open(Root.Get(), Folder, FilePath.Get(), Mode, 0);
  if (EFI_ERROR(Status)) return Status;
  *Name = Leaf.Release();
  return EFI_SUCCESS;
}

EFI_STATUS SameEfiPath(const CHAR16* First, const CHAR16* Second, BOOLEAN* Same) {
  if (Same == nullptr) return EFI_INVALID_PARAMETER;
  *Same = FALSE;
  EFI_HANDLE FirstVolume = nullptr;
  EFI_HANDLE SecondVolume = nullptr;
  PoolPtr<CHAR16> FirstPath;
  PoolPtr<CHAR16> SecondPath;
  EFI_STATUS Status = ResolveCanonical(First, &FirstVolume, FirstPath);
  if (EFI_ERROR(Status)) return Status;
  Status = ResolveCanonical(Second, &SecondVolume, SecondPath);
  if (EFI_ERROR(Status)) return Status;
  DropTrailingDotsAndBlanks(FirstPath.Get());
  DropTrailingDotsAndBlanks(SecondPath.Get());
  *Same = FirstVolume == SecondVolume && StriCmp(FirstPath.Get(), SecondPath.Get()) == 0;
  return EFI_SUCCESS;
}

EFI_STATUS OpenEfiFile(const CHAR16* Path, UINT64 Mode, UINT64 Attributes,
                       EFI_FILE_PROTOCOL** File) {
  if (Path == nullptr || Path[0] == 0 || File == nullptr) return EFI_INVALID_PARAMETER;
  internal::ResolvedPath Where;
  EFI_STATUS Status = internal::ResolvePath(Path, &Where);
  if (EFI_ERROR(Status)) return Status;
  FileHandle Root;
  Status = OpenRoot(Where.Volume, Root);
  if (EFI_ERROR(Status)) return Status;
  return Root.Get()->Open(Root.Get(), File, Where.FilePath.Get(), Mode, Attributes);
}

}  // namespace toolkit
