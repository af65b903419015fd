// VolumeTest: a booted machine plus a scratch host folder for volumes, and
// short ways to call the File protocol through the EFI tables.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "sim/testing/machine_test.h"
#include "sim/testing/volume_helpers.h"
#include "sim/volumes.h"

// Tests built on this fixture get Sim, Scratch, AddFolder, HostPut, HostGet, RunAs and ShutdownNow
// from the base classes. The static helpers take a File protocol pointer and report a wrong status
// through gtest EXPECTs, so the test keeps running after a mismatch.
class VolumeTest : public WithScratchVolumes<SimMachineTest> {
 protected:
  // The file-system handles firmware code finds now.
  std::vector<EFI_HANDLE> FileSystems() {
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    std::vector<EFI_HANDLE> Out;
    // LocateHandleBuffer allocates the array that it returns in Handles. The array is copied into
    // the vector and freed. On any failure, EFI_NOT_FOUND included, the result is empty. The
    // volume tests count each call as one poll of the waiting volumes.
    if (gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count,
                                &Handles) == EFI_SUCCESS) {
      Out.assign(Handles, Handles + Count);
      gBS->FreePool(Handles);
    }
    return Out;
  }

  // OpenVolume through HandleProtocol on the volume's handle.
  EFI_FILE_PROTOCOL* OpenRoot(sim::Volume* V) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(V->Handle(), &gEfiSimpleFileSystemProtocolGuid,
                                  reinterpret_cast<void**>(&Fs)),
              EFI_SUCCESS);
    EFI_FILE_PROTOCOL* Root = nullptr;
    // When HandleProtocol fails, Fs stays null and the caller gets a null root; the failed EXPECT
    // above has already been recorded.
    if (Fs != nullptr) {
      EXPECT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
    }
    return Root;
  }

  static EFI_STATUS Open(EFI_FILE_PROTOCOL* From, const std::u16string& Name, UINT64 Mode,
                         EFI_FILE_PROTOCOL** Out, UINT64 Attributes = 0) {
    *Out = nullptr;
    return From->Open(From, Out, Name.c_str(), Mode, Attributes);
  }
  static constexpr UINT64 kRead = EFI_FILE_MODE_READ;
  static constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  static constexpr UINT64 kCreate = kReadWrite | EFI_FILE_MODE_CREATE;

  // The rest of a file from its position.
  static std::string ReadAll(EFI_FILE_PROTOCOL* F) {
    std::string Out;
    // With 7 bytes, a 7-byte file such as "payload" takes one full read plus one empty read, and
    // longer files need several reads.
    char Chunk[7];  // small, to cross several reads
    for (;;) {
      UINTN Size = sizeof Chunk;
      EXPECT_EQ(F->Read(F, &Size, Chunk), EFI_SUCCESS);
      // A successful Read that returns zero bytes marks the end of the file.
      if (Size == 0) return Out;
      Out.append(Chunk, Size);
    }
  }
  static EFI_STATUS WriteText(EFI_FILE_PROTOCOL* F, const std::string& Text) {
    UINTN Size = Text.size();
    EFI_STATUS Status = F->Write(F, &Size, Text.data());
    if (Status == EFI_SUCCESS) {
      // A write that succeeds but is short would otherwise go unnoticed.
      EXPECT_EQ(Size, Text.size());
    }
    return Status;
  }

  // An information record with the size probe.
  static std::vector<UINT8> Info(EFI_FILE_PROTOCOL* F, const EFI_GUID& Type) {
    UINTN Size = 0;
    // The probe with Size 0 and no buffer must fail with EFI_BUFFER_TOO_SMALL and set Size to the
    // full record length; the second call fills a buffer of exactly that size.
    EXPECT_EQ(F->GetInfo(F, &Type, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Out(Size);
    EXPECT_EQ(F->GetInfo(F, &Type, &Size, Out.data()), EFI_SUCCESS);
    EXPECT_EQ(Size, Out.size());
    return Out;
  }
  static EFI_FILE_INFO FileInfo(EFI_FILE_PROTOCOL* F, std::u16string* Name = nullptr) {
    std::vector<UINT8> Bytes = Info(F, gEfiFileInfoGuid);
    EFI_FILE_INFO Out{};
    // Only the fixed header is copied. A record shorter than the header leaves Out zeroed instead
    // of reading past the vector.
    if (Bytes.size() >= SIZE_OF_EFI_FILE_INFO)
      std::memcpy(&Out, Bytes.data(), SIZE_OF_EFI_FILE_INFO);
    if (Name != nullptr) *Name = NameAt(Bytes, SIZE_OF_EFI_FILE_INFO);
    return Out;
  }
  static std::u16string NameAt(const std::vector<UINT8>& Bytes, size_t Offset) {
    std::u16string Name;
    for (size_t I = Offset; I + 1 < Bytes.size(); I += 2) {
      // The bytes are read as little-endian UTF-16 and decoding stops at the first NUL. A lone
      // trailing byte is ignored. For example, the bytes 'a',0,'b',0,0,0 give u"ab".
      char16_t C = char16_t(Bytes[I] | (Bytes[I + 1] << 8));
      if (C == 0) break;
      Name.push_back(C);
    }
    return Name;
  }
  // An EFI_FILE_INFO record to hand to SetInfo.
  static std::vector<UINT8> FileInfoRecord(const EFI_FILE_INFO& Header,
                                           const std::u16string& Name) {
    // The zero fill supplies the terminating NUL after the name. For u"ab" the record is
    // SIZE_OF_EFI_FILE_INFO + 6 bytes.
    std::vector<UINT8> Out(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2, 0);
    EFI_FILE_INFO Copy = Header;
    // The header's Size field must give the whole record length, name included, not the size that
    // the caller's header held.
    Copy.Size = Out.size();
    std::memcpy(Out.data(), &Copy, SIZE_OF_EFI_FILE_INFO);
    std::memcpy(Out.data() + SIZE_OF_EFI_FILE_INFO, Name.data(), Name.size() * 2);
    return Out;
  }

  // The names a folder read gives, one entry per call.
  static std::vector<std::u16string> ReadNames(EFI_FILE_PROTOCOL* Dir) {
    std::vector<std::u16string> Names;
    for (;;) {
      UINTN Size = 0;
      // Each entry is probed with a zero size first. Success with Size still 0 means the folder
      // has no more entries.
      EFI_STATUS Status = Dir->Read(Dir, &Size, nullptr);
      if (Status == EFI_SUCCESS && Size == 0) return Names;
      EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
      // Any other status ends the loop, so a broken Read cannot spin forever.
      if (Status != EFI_BUFFER_TOO_SMALL) return Names;
      std::vector<UINT8> Record(Size);
      EXPECT_EQ(Dir->Read(Dir, &Size, Record.data()), EFI_SUCCESS);
      Names.push_back(NameAt(Record, SIZE_OF_EFI_FILE_INFO));
    }
  }
};
