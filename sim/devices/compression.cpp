// The simulated compression service: zlib for the plain and gzip members,
// libzip for the zip members.
#include "sim/devices/compression.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "sim/utf8.h"
#include "support/print.h"

namespace sim {

namespace {

// The largest output a decompression may produce.
constexpr size_t kMaxOutput = size_t(256) << 20;

std::vector<CompressionService*>& Instances() {
  static std::vector<CompressionService*> All;
  return All;
}

// Each CHAR16 of the status name is narrowed to one char; a null name from StatusToString yields
// an empty string.
std::string StatusText(EFI_STATUS Status) {
  std::string Out;
  for (const CHAR16* C = StatusToString(Status); C != nullptr && *C != 0; ++C) Out += char(*C);
  return Out;
}

// zlib's deflate into Out: a zlib stream (WindowBits 15) or a gzip member
// (15 + 16).
bool Deflate(const UINT8* In, size_t Size, int WindowBits, std::vector<UINT8>& Out) {
  // The output is sized to deflateBound plus 32 spare bytes so that a single deflate call with
  // Z_FINISH can finish the stream. Any result other than Z_STREAM_END reports false. Memory level
  // 8 is zlib's default.
  z_stream S{};
  if (deflateInit2(&S, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  Out.resize(deflateBound(&S, uLong(Size)) + 32);
  S.next_in = const_cast<Bytef*>(In);
  S.avail_in = uInt(Size);
  S.next_out = Out.data();
  S.avail_out = uInt(Out.size());
  int Result = deflate(&S, Z_FINISH);
  Out.resize(S.total_out);
  deflateEnd(&S);
  return Result == Z_STREAM_END;
}

// zlib's inflate of exactly one stream that fills the whole input.
EFI_STATUS Inflate(const UINT8* In, size_t Size, int WindowBits, std::vector<UINT8>& Out) {
  z_stream S{};
  if (inflateInit2(&S, WindowBits) != Z_OK) return EFI_OUT_OF_RESOURCES;
  S.next_in = const_cast<Bytef*>(In);
  S.avail_in = uInt(Size);
  // The first guess is four times the input, at least 256 bytes: 10 input bytes get 256, 1000 get
  // 4000.
  Out.resize(std::max<size_t>(Size * 4, 256));
  int Result = Z_OK;
  while (Result == Z_OK) {
    if (S.total_out == Out.size()) {
      if (Out.size() >= kMaxOutput) break;
      Out.resize(std::min(Out.size() * 2, kMaxOutput));
    }
    S.next_out = Out.data() + S.total_out;
    S.avail_out = uInt(Out.size() - S.total_out);
    Result = inflate(&S, Z_NO_FLUSH);
    // Z_BUF_ERROR with output space left means inflate could not progress because the input ran
    // out. A truncated stream ends here and is reported as EFI_COMPROMISED_DATA.
    if (Result == Z_BUF_ERROR && S.avail_out != 0) break;  // the input ended early
    // Z_BUF_ERROR with no output space left only means the buffer filled, so the loop goes on and
    // the next pass grows it.
    if (Result == Z_BUF_ERROR) Result = Z_OK;
  }
  // Bytes left after the end of the stream count as damage, so the input must be exactly one
  // complete stream. Any other zlib error also lands on EFI_COMPROMISED_DATA.
  bool Whole = Result == Z_STREAM_END && S.avail_in == 0;
  bool TooLarge = Result == Z_OK && Out.size() >= kMaxOutput;
  Out.resize(S.total_out);
  inflateEnd(&S);
  if (TooLarge) return EFI_OUT_OF_RESOURCES;
  return Whole ? EFI_SUCCESS : EFI_COMPROMISED_DATA;
}

// The whole file from its start.
EFI_STATUS ReadAll(EFI_FILE_PROTOCOL* File, std::vector<UINT8>& Out) {
  // The file is rewound first, so the result never depends on where the caller left the position.
  EFI_STATUS Status = File->SetPosition(File, 0);
  if (EFI_ERROR(Status)) return Status;
  Out.clear();
  UINT8 Chunk[65536];
  for (;;) {
    UINTN Size = sizeof Chunk;
    Status = File->Read(File, &Size, Chunk);
    if (EFI_ERROR(Status)) return Status;
    // A read that returns zero bytes marks the end of the file.
    if (Size == 0) return EFI_SUCCESS;
    Out.insert(Out.end(), Chunk, Chunk + Size);
  }
}

// A Write may report fewer bytes than asked, so the loop resumes at the first unwritten byte. A
// write of zero bytes is turned into EFI_DEVICE_ERROR so that the loop cannot spin forever.
EFI_STATUS WriteAll(EFI_FILE_PROTOCOL* File, const std::vector<UINT8>& Data) {
  UINTN Done = 0;
  while (Done < Data.size()) {
    UINTN Size = Data.size() - Done;
    EFI_STATUS Status = File->Write(File, &Size, const_cast<UINT8*>(Data.data()) + Done);
    if (EFI_ERROR(Status)) return Status;
    if (Size == 0) return EFI_DEVICE_ERROR;
    Done += Size;
  }
  return EFI_SUCCESS;
}

// The file's own name (the last part of its path).
std::string FileName(EFI_FILE_PROTOCOL* File) {
  // The first GetInfo with size 0 only learns the size it needs. Any answer other than
  // EFI_BUFFER_TOO_SMALL gives an empty name, which ZipCompress replaces with "file".
  UINTN Size = 0;
  if (File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return "";
  std::vector<UINT8> Block(Size + sizeof(CHAR16));
  if (EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Block.data()))) return "";
  const auto* Info = reinterpret_cast<const EFI_FILE_INFO*>(Block.data());
  std::u16string Name;
  for (const CHAR16* C = Info->FileName; *C != 0; ++C) Name += *C;
  // Only the part after the last backslash or slash is kept: "dir\\a.txt" gives "a.txt".
  size_t Slash = Name.find_last_of(u"\\/");
  if (Slash != std::u16string::npos) Name = Name.substr(Slash + 1);
  return Utf8Of(Name);
}

// An archive's entry name as a path inside the output folder; empty when it
// would leave the folder.
std::u16string EntryPath(const std::string& Name) {
  // Names that start at a root, or that hold a colon anywhere, are refused outright.
  if (Name.empty() || Name[0] == '/' || Name[0] == '\\' || Name.find(':') != std::string::npos) {
    return u"";
  }
  std::u16string Path;
  std::string Part;
  for (size_t I = 0; I <= Name.size(); ++I) {
    char C = I < Name.size() ? Name[I] : '/';
    if (C == '/' || C == '\\') {
      if (Part == "..") return u"";
      Part.clear();
      Path += u'\\';
    } else {
      Part += C;
      Path += char16_t(static_cast<unsigned char>(C));
    }
  }
  while (!Path.empty() && Path.back() == u'\\') Path.pop_back();
  return Path;
}

// With create and the directory attribute, an existing folder opens as well. The handle is closed
// at once because only its existence matters.
EFI_STATUS MakeFolder(EFI_FILE_PROTOCOL* Root, const std::u16string& Path) {
  EFI_FILE_PROTOCOL* Folder = nullptr;
  EFI_STATUS Status = Root->Open(Root, &Folder, Path.c_str(),
                                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                 EFI_FILE_DIRECTORY);
  if (!EFI_ERROR(Status)) Folder->Close(Folder);
  return Status;
}

// Writes Data as Path inside Root: the folders on the way are made and an
// existing file is deleted first.
EFI_STATUS WriteEntry(EFI_FILE_PROTOCOL* Root, const std::u16string& Path,
                      const std::vector<UINT8>& Data) {
  // Each ancestor prefix is created in turn: "a\\b\\c.txt" makes "a", then "a\\b".
  for (size_t At = Path.find(u'\\'); At != std::u16string::npos; At = Path.find(u'\\', At + 1)) {
    EFI_STATUS Status = MakeFolder(Root, Path.substr(0, At));
    if (EFI_ERROR(Status)) return Status;
  }
  constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  EFI_FILE_PROTOCOL* File = nullptr;
  // An existing file is deleted rather than overwritten, so a longer old file leaves no tail.
  // Delete also closes the handle. Any non-success result from Delete, warnings included, becomes
  // EFI_ACCESS_DENIED.
  if (!EFI_ERROR(Root->Open(Root, &File, Path.c_str(), kReadWrite, 0))) {
    if (File->Delete(File) != EFI_SUCCESS) return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = Root->Open(Root, &File, Path.c_str(), kReadWrite | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) return Status;
  Status = WriteAll(File, Data);
  EFI_STATUS Closed = File->Close(File);
  // A write error is reported in preference to an error from closing the file.
  return EFI_ERROR(Status) ? Status : Closed;
}

// One file as a zip archive in memory (libzip over a buffer source).
bool ZipOne(const std::string& Name, const std::vector<UINT8>& Data, time_t When,
            std::vector<UINT8>& Out) {
  zip_error_t Error;
  zip_error_init(&Error);
  // This is an empty, growable memory source; with ZIP_TRUNCATE the archive starts empty inside
  // it.
  zip_source_t* Memory = zip_source_buffer_create(nullptr, 0, 0, &Error);
  if (Memory == nullptr) return false;
  zip_t* Archive = zip_open_from_source(Memory, ZIP_TRUNCATE, &Error);
  if (Archive == nullptr) {
    zip_source_free(Memory);
    zip_error_fini(&Error);
    return false;
  }
  zip_error_fini(&Error);
  // The memory source outlives the archive: its bytes are the result.
  zip_source_keep(Memory);
  // With freep 0 the entry source borrows Data without freeing it. Data must stay valid until
  // zip_close, which it does because it outlives this function's use of the archive.
  zip_source_t* Entry = zip_source_buffer(Archive, Data.data(), Data.size(), 0);
  bool Ok = Entry != nullptr;
  zip_int64_t Index = Ok ? zip_file_add(Archive, Name.c_str(), Entry, ZIP_FL_ENC_UTF_8) : -1;
  if (Ok && Index < 0) {
    // When the add fails, the entry source still belongs to this function and must be freed here.
    zip_source_free(Entry);
    Ok = false;
  }
  // The entry's time is the machine's, so an archive is the same each run.
  if (Ok) Ok = zip_file_set_mtime(Archive, zip_uint64_t(Index), When, 0) == 0;
  // zip_close writes the archive into Memory. On failure the archive is discarded, and the
  // reference taken by zip_source_keep is dropped.
  if (!Ok || zip_close(Archive) < 0) {
    zip_discard(Archive);
    zip_source_free(Memory);
    return false;
  }
  // The finished bytes are read back by opening the source, seeking to the end to learn the size,
  // rewinding and reading everything into Out.
  Ok = zip_source_open(Memory) == 0;
  if (Ok) {
    Ok = zip_source_seek(Memory, 0, SEEK_END) == 0;
    zip_int64_t Size = Ok ? zip_source_tell(Memory) : -1;
    Ok = Ok && Size >= 0 && zip_source_seek(Memory, 0, SEEK_SET) == 0;
    if (Ok) {
      Out.resize(size_t(Size));
      Ok = zip_source_read(Memory, Out.data(), zip_uint64_t(Size)) == Size;
    }
    zip_source_close(Memory);
  }
  // This drops the last reference, which was kept by zip_source_keep.
  zip_source_free(Memory);
  return Ok;
}

// This holds one archive entry, already checked and read, ready to be written. Folder is true when
// the entry's name ends in '/'.
struct Unpacked {
  std::u16string Path;
  bool Folder;
  std::vector<UINT8> Data;
};

// The entries of an archive in memory; EFI_COMPROMISED_DATA for a damaged
// archive or an entry that would leave the output folder.
EFI_STATUS Unzip(const std::vector<UINT8>& Archive, std::vector<Unpacked>& Out) {
  zip_error_t Error;
  zip_error_init(&Error);
  // The buffer source reads Archive in place; on a successful open the archive takes ownership of
  // the source.
  zip_source_t* Memory = zip_source_buffer_create(Archive.data(), Archive.size(), 0, &Error);
  if (Memory == nullptr) {
    zip_error_fini(&Error);
    return EFI_OUT_OF_RESOURCES;
  }
  // ZIP_CHECKCONS asks libzip for extra consistency checks. Any open failure is treated as a
  // damaged archive.
  zip_t* Zip = zip_open_from_source(Memory, ZIP_RDONLY | ZIP_CHECKCONS, &Error);
  zip_error_fini(&Error);
  if (Zip == nullptr) {
    zip_source_free(Memory);
    return EFI_COMPROMISED_DATA;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  zip_int64_t Count = zip_get_num_entries(Zip, 0);
  size_t Total = 0;
  // The loop stops at the first problem. Entries already in Out are then never written, because
  // ZipDecompress writes only when the status is EFI_SUCCESS.
  for (zip_int64_t I = 0; I < Count && Status == EFI_SUCCESS; ++I) {
    zip_stat_t Stat;
    zip_stat_init(&Stat);
    if (zip_stat_index(Zip, zip_uint64_t(I), 0, &Stat) != 0 || Stat.name == nullptr) {
      Status = EFI_COMPROMISED_DATA;
      break;
    }
    std::string Name = Stat.name;
    Unpacked E{EntryPath(Name), !Name.empty() && Name.back() == '/', {}};
    if (E.Path.empty()) {
      Status = EFI_COMPROMISED_DATA;
      break;
    }
    if (!E.Folder) {
      // The declared sizes of all files are summed and checked against kMaxOutput before any of
      // them is read.
      Total += size_t(Stat.size);
      if (Total > kMaxOutput) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      zip_file_t* File = zip_fopen_index(Zip, zip_uint64_t(I), 0);
      if (File == nullptr) {
        Status = EFI_COMPROMISED_DATA;
        break;
      }
      E.Data.resize(size_t(Stat.size));
      // An empty file skips zip_fread, so Read is 0 and matches its size.
      zip_int64_t Read = E.Data.empty() ? 0 : zip_fread(File, E.Data.data(), E.Data.size());
      zip_fclose(File);
      // A read shorter than the declared size counts as a damaged archive.
      if (Read != zip_int64_t(E.Data.size())) {
        Status = EFI_COMPROMISED_DATA;
        break;
      }
    }
    Out.push_back(std::move(E));
  }
  // The archive was opened read-only, so zip_discard just releases it and the memory source it
  // owns.
  zip_discard(Zip);
  return Status;
}

}  // namespace

// Each table slot points to a Forward thunk for its member. The Missing list then nulls chosen
// slots to mimic a broken publisher.
CompressionService::CompressionService(Machine& Owner, CompressionConfig Config) : Owner_(Owner) {
  Protocol_.Revision = Config.Revision;
  Protocol_.Compress = Forward<&CompressionService::Compress>;
  Protocol_.Decompress = Forward<&CompressionService::Decompress>;
  Protocol_.GZipCompress = Forward<&CompressionService::GZipCompress>;
  Protocol_.GZipDecompress = Forward<&CompressionService::GZipDecompress>;
  Protocol_.ZipCompress = Forward<&CompressionService::ZipCompress>;
  Protocol_.ZipDecompress = Forward<&CompressionService::ZipDecompress>;
  for (Op Member : Config.Missing) {
    switch (Member) {
      case Op::Compress:
        Protocol_.Compress = nullptr;
        break;
      case Op::Decompress:
        Protocol_.Decompress = nullptr;
        break;
      case Op::GZipCompress:
        Protocol_.GZipCompress = nullptr;
        break;
      case Op::GZipDecompress:
        Protocol_.GZipDecompress = nullptr;
        break;
      case Op::ZipCompress:
        Protocol_.ZipCompress = nullptr;
        break;
      case Op::ZipDecompress:
        Protocol_.ZipDecompress = nullptr;
        break;
    }
  }
  // The service is registered before it is installed, so From can already resolve the table by the
  // time any caller can find it.
  Instances().push_back(this);
  if (Config.Install) {
    EFI_STATUS Status =
        Owner_.Handles().InstallProtocol(&Handle_, gCompressionProtocolGuid, &Protocol_);
    // After a failed install Handle_ stays null, so the destructor skips uninstalling.
    if (EFI_ERROR(Status)) Handle_ = nullptr;
  }
}

CompressionService::~CompressionService() {
  // The protocol is uninstalled only while the machine is still booted.
  if (Handle_ != nullptr && Owner_.Booted()) {
    Owner_.Handles().UninstallProtocol(Handle_, gCompressionProtocolGuid, &Protocol_);
  }
  auto& All = Instances();
  All.erase(std::remove(All.begin(), All.end(), this), All.end());
}

// From searches all live services linearly by table address. A table that no live service owns
// gives nullptr.
CompressionService* CompressionService::From(COMPRESSION_PROTOCOL* This) {
  for (CompressionService* Service : Instances()) {
    if (&Service->Protocol_ == This) return Service;
  }
  return nullptr;
}

// "?" covers a value outside the enum.
const char* CompressionService::OpName(Op Which) {
  switch (Which) {
    case Op::Compress:
      return "Compress";
    case Op::Decompress:
      return "Decompress";
    case Op::GZipCompress:
      return "GZipCompress";
    case Op::GZipDecompress:
      return "GZipDecompress";
    case Op::ZipCompress:
      return "ZipCompress";
    case Op::ZipDecompress:
      return "ZipDecompress";
  }
  return "?";
}

void CompressionService::Fail(Op Which, EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    Faults_.erase(Which);
  } else {
    Faults_[Which] = Status;
  }
}

// The machine clock is read through the runtime services. Missing services, a GetTime error or a
// year before 1980 give a fixed fallback time.
time_t CompressionService::MachineTime() const {
  EFI_TIME Now{};
  EFI_RUNTIME_SERVICES* Rt = Owner_.SystemTable()->RuntimeServices;
  if (Rt == nullptr || EFI_ERROR(Rt->GetTime(&Now, nullptr)) || Now.Year < 1980) return 315532800;
  std::tm T{};
  T.tm_year = Now.Year - 1900;
  T.tm_mon = Now.Month - 1;
  T.tm_mday = Now.Day;
  T.tm_hour = Now.Hour;
  T.tm_min = Now.Minute;
  T.tm_sec = Now.Second;
  // timegm reads the fields as UTC; TimeZone and Daylight are not consulted.
  return timegm(&T);
}

// The lines read "Op: What: Status", or "Op: Status" when What is empty.
void CompressionService::Log(Op Which, const std::string& What, EFI_STATUS Status) {
  Calls_.push_back(std::string(OpName(Which)) + ": " + (What.empty() ? "" : What + ": ") +
                   StatusText(Status));
}

EFI_STATUS CompressionService::Buffer(Op Which, VOID* In, UINTN InSize, VOID** Out,
                                      UINTN* OutSize) {
  // In may be null only when InSize is 0.
  if (Out == nullptr || OutSize == nullptr || (In == nullptr && InSize != 0)) {
    Log(Which, "", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // The scripted fault is consulted only after the parameter check, so bad parameters are still
  // reported as such while a fault is set.
  auto Fault = Faults_.find(Which);
  if (Fault != Faults_.end()) {
    Log(Which, "", Fault->second);
    return Fault->second;
  }
  const UINT8* Bytes = static_cast<const UINT8*>(In);
  std::vector<UINT8> Result;
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Which) {
    case Op::Compress:
      Status = Deflate(Bytes, InSize, 15, Result) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
      break;
    case Op::GZipCompress:
      Status = Deflate(Bytes, InSize, 15 + 16, Result) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
      break;
    case Op::Decompress:
      Status = Inflate(Bytes, InSize, 15, Result);
      break;
    case Op::GZipDecompress:
      Status = Inflate(Bytes, InSize, 15 + 16, Result);
      break;
    // The zip members never reach Buffer; this branch only guards against it.
    default:
      Status = EFI_UNSUPPORTED;
      break;
  }
  VOID* Block = nullptr;
  if (Status == EFI_SUCCESS) {
    // At least one byte is allocated, so an empty result still hands out a non-null block, with
    // OutSize set to 0.
    Status = Owner_.BootServices()->AllocatePool(EfiBootServicesData,
                                                 std::max<size_t>(Result.size(), 1), &Block);
  }
  if (Status == EFI_SUCCESS) {
    // Out and OutSize are written only on success; on any failure they stay as the caller left
    // them.
    std::copy(Result.begin(), Result.end(), static_cast<UINT8*>(Block));
    *Out = Block;
    *OutSize = Result.size();
  }
  // For example, "Compress: 120 -> 95 bytes: Success". A failed call logs 0 output bytes.
  Log(Which,
      std::to_string(InSize) + " -> " +
          (Status == EFI_SUCCESS ? std::to_string(Result.size()) : std::string("0")) + " bytes",
      Status);
  return Status;
}

// The four buffer members differ only in the Op that selects the zlib window bits in Buffer.
EFI_STATUS CompressionService::Compress(VOID* In, UINTN InSize, VOID** Out, UINTN* OutSize) {
  return Buffer(Op::Compress, In, InSize, Out, OutSize);
}
EFI_STATUS CompressionService::Decompress(VOID* In, UINTN InSize, VOID** Out, UINTN* OutSize) {
  return Buffer(Op::Decompress, In, InSize, Out, OutSize);
}
EFI_STATUS CompressionService::GZipCompress(VOID* In, UINTN InSize, VOID** Out, UINTN* OutSize) {
  return Buffer(Op::GZipCompress, In, InSize, Out, OutSize);
}
EFI_STATUS CompressionService::GZipDecompress(VOID* In, UINTN InSize, VOID** Out, UINTN* OutSize) {
  return Buffer(Op::GZipDecompress, In, InSize, Out, OutSize);
}

EFI_STATUS CompressionService::ZipCompress(EFI_FILE_PROTOCOL* In, EFI_FILE_PROTOCOL* Out) {
  if (In == nullptr || Out == nullptr) {
    Log(Op::ZipCompress, "", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  auto Fault = Faults_.find(Op::ZipCompress);
  if (Fault != Faults_.end()) {
    Log(Op::ZipCompress, "", Fault->second);
    return Fault->second;
  }
  std::vector<UINT8> Data;
  std::vector<UINT8> Archive;
  std::string Name = FileName(In);
  // When GetInfo yields no name, the entry is called "file".
  if (Name.empty()) Name = "file";
  EFI_STATUS Status = ReadAll(In, Data);
  // The entry's timestamp comes from the machine clock, not the host clock.
  if (Status == EFI_SUCCESS && !ZipOne(Name, Data, MachineTime(), Archive)) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  // The archive is written at Out's current position; unlike In, Out is not rewound.
  if (Status == EFI_SUCCESS) Status = WriteAll(Out, Archive);
  Log(Op::ZipCompress,
      Name + " " + std::to_string(Data.size()) + " -> " + std::to_string(Archive.size()) + " bytes",
      Status);
  return Status;
}

EFI_STATUS CompressionService::ZipDecompress(EFI_FILE_PROTOCOL* In, EFI_FILE_PROTOCOL* Out) {
  if (In == nullptr || Out == nullptr) {
    Log(Op::ZipDecompress, "", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  auto Fault = Faults_.find(Op::ZipDecompress);
  if (Fault != Faults_.end()) {
    Log(Op::ZipDecompress, "", Fault->second);
    return Fault->second;
  }
  std::vector<UINT8> Archive;
  std::vector<Unpacked> Entries;
  EFI_STATUS Status = ReadAll(In, Archive);
  // Unzip has checked every entry before anything is written, so an escaping name leaves Out
  // untouched.
  if (Status == EFI_SUCCESS) Status = Unzip(Archive, Entries);
  std::string Names;
  // Entries are written in archive order. A failed write stops the loop, and the entries written
  // before it stay in place.
  for (size_t I = 0; Status == EFI_SUCCESS && I < Entries.size(); ++I) {
    const Unpacked& E = Entries[I];
    Status = E.Folder ? MakeFolder(Out, E.Path) : WriteEntry(Out, E.Path, E.Data);
    // The name is appended after the write, so the entry that failed still appears in the log.
    Names += (Names.empty() ? "" : ", ") + Utf8Of(E.Path);
  }
  Log(Op::ZipDecompress,
      std::to_string(Entries.size()) + " entries" + (Names.empty() ? "" : " (" + Names + ")"),
      Status);
  return Status;
}

}  // namespace sim
