// sim::CompressionService: the simulated compression service behind
// COMPRESSION_PROTOCOL (include/compression.h).
//
// The formats come from well-kept libraries, never from code of its own:
// Compress/Decompress are zlib streams and GZipCompress/GZipDecompress gzip
// members (zlib), ZipCompress/ZipDecompress zip archives (libzip). The
// buffer members hand out pool blocks of the machine (the caller frees
// them). ZipCompress archives the one file In under its own name;
// ZipDecompress writes each file of the archive into the open folder Out
// (folders inside the archive are created, an existing file is replaced).
// An archive entry whose name leaves the folder (an absolute name, "..")
// makes the whole archive EFI_COMPROMISED_DATA before anything is written.
//
// Every call is logged ("GZipCompress: 120 -> 95 bytes: Success"): the test
// oracle. Several instances may exist at once. Build after Boot, destroy
// before Shutdown.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "include/compression.h"  // (this folder has a compression.h of its own)

namespace sim {

class Machine;

// The table's members (and the calls the fault switch counts).
enum class CompressionOp {
  Compress,
  Decompress,
  GZipCompress,
  GZipDecompress,
  ZipCompress,
  ZipDecompress
};

struct CompressionConfig {
  bool Install = true;
  UINT64 Revision = 1;
  // Members published as NULL (a broken publisher).
  std::vector<CompressionOp> Missing;
};

class CompressionService {
 public:
  using Op = CompressionOp;

  CompressionService(Machine& Owner, CompressionConfig Config = {});
  ~CompressionService();
  CompressionService(const CompressionService&) = delete;
  CompressionService& operator=(const CompressionService&) = delete;

  COMPRESSION_PROTOCOL* Protocol() { return &Protocol_; }
  EFI_HANDLE Handle() const { return Handle_; }

  // ---- The oracle ---------------------------------------------------------
  const std::vector<std::string>& Calls() const { return Calls_; }

  // ---- Fault switch ---------------------------------------------------------
  // Every call of Which answers Status from now on (EFI_SUCCESS turns it
  // off); it hands out and writes nothing.
  void Fail(Op Which, EFI_STATUS Status);
  static const char* OpName(Op Which);

  // ---- The members (the protocol's table forwards here) -------------------
  static CompressionService* From(COMPRESSION_PROTOCOL* This);
  EFI_STATUS Compress(VOID* In, UINTN InSize, VOID** Out, UINTN* OutSize);
  EFI_STATUS Decompress(VOID* In, UINTN InSize, VOID** Out, UINTN* OutSize);
  EFI_STATUS GZipCompress(VOID* In, UINTN InSize, VOID** Out, UINTN* OutSize);
  EFI_STATUS GZipDecompress(VOID* In, UINTN InSize, VOID** Out, UINTN* OutSize);
  EFI_STATUS ZipCompress(EFI_FILE_PROTOCOL* In, EFI_FILE_PROTOCOL* Out);
  EFI_STATUS ZipDecompress(EFI_FILE_PROTOCOL* In, EFI_FILE_PROTOCOL* Out);

 private:
  EFI_STATUS Buffer(Op Which, VOID* In, UINTN InSize, VOID** Out, UINTN* OutSize);
  void Log(Op Which, const std::string& What, EFI_STATUS Status);
  // The machine's clock as a host time (for the archive entries).
  time_t MachineTime() const;

  Machine& Owner_;
  COMPRESSION_PROTOCOL Protocol_{};
  EFI_HANDLE Handle_ = nullptr;
  std::vector<std::string> Calls_;
  std::map<Op, EFI_STATUS> Faults_;
};

}  // namespace sim
