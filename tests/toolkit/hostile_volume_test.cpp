// The toolkit over a volume of this test whose file information record
// claims a larger size than the record GetInfo handed over: truncating the
// file ("w") hands SetInfo the record back, never more bytes than it read.
#include <gtest/gtest.h>

#include "support/toolkit/stdio.h"
#include "tests/toolkit/toolkit_fixture.h"
#include "uefi/device_path.h"

namespace {

// State shared by the stub callbacks below and the test; SetUp resets the single global before
// each test.
struct Volume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Fs{};
  EFI_FILE_PROTOCOL File{};
  // The fixed header plus two CHAR16 units, "a" and its terminator, give 4 extra bytes; GetInfo
  // fills exactly this many.
  UINTN RecordBytes = SIZE_OF_EFI_FILE_INFO + 4;  // name "a" and its terminator
  // Set per case and written into Info->Size independently of RecordBytes, so the record can claim
  // more or fewer bytes than were handed over.
  UINT64 ClaimedSize = 0;                         // the record's own Size field
  // The Size that SetInfo last received.
  UINTN SetInfoBytes = 0;
};
Volume gVolume;

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*, EFI_FILE_PROTOCOL** Root) {
  *Root = &gVolume.File;
  return EFI_SUCCESS;
}
// Every path opens the same file object, so fopen on any name reaches the stubs.
EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New, const CHAR16*, UINT64,
                       UINT64) {
  *New = This;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL*) {
  return EFI_SUCCESS;
}
// Follows the two-call pattern: a short buffer gets EFI_BUFFER_TOO_SMALL with RecordBytes as the
// needed size, and a large enough one gets the record.
EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN* Size, VOID* Buffer) {
  if (*Size < gVolume.RecordBytes) {
    *Size = gVolume.RecordBytes;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* Info = static_cast<EFI_FILE_INFO*>(Buffer);
  Info->Size = gVolume.ClaimedSize;
  Info->FileSize = 100;
  Info->Attribute = EFI_FILE_ARCHIVE;
  Info->FileName[0] = u'a';
  Info->FileName[1] = 0;
  *Size = gVolume.RecordBytes;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN Size, const VOID*) {
  gVolume.SetInfoBytes = Size;
  return EFI_SUCCESS;
}

struct VolumePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// A vendor node with its GUID, then a four-byte end node, installed on the same handle as the file
// system.
const VolumePath kPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0x6A7B8C9D, 0x1E2F, 0x4A3B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

class HostileVolumeTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // Clearing also wipes the function pointers, so they are assigned after it.
    gVolume = {};
    gVolume.Fs.OpenVolume = OpenVolume;
    gVolume.File.Open = Open;
    gVolume.File.Close = Close;
    gVolume.File.Flush = Flush;
    gVolume.File.GetInfo = GetInfo;
    gVolume.File.SetInfo = SetInfo;
    ASSERT_EQ(Sim.Handles().InstallProtocol(&Handle, gEfiDevicePathProtocolGuid,
                                            const_cast<VolumePath*>(&kPath)),
              EFI_SUCCESS);
    ASSERT_EQ(Sim.Handles().InstallProtocol(&Handle, gEfiSimpleFileSystemProtocolGuid, &gVolume.Fs),
              EFI_SUCCESS);
    Shell("map -r");
    std::u16string Name = Sim.Shell().FsNameOf(Handle);
    // Each char16_t of the mapped name is narrowed to a char to build a path like "<name>:\a".
    Path = std::string(Name.begin(), Name.end()) + ":\\a";
  }
  EFI_HANDLE Handle = nullptr;
  std::string Path;
};

TEST_F(HostileVolumeTest, TruncationHandsBackNoMoreThanTheRecordRead) {
  const struct {
    const char* What;
    UINT64 Claimed;
    UINTN Expected;
  } kCases[] = {
      {"the size read", SIZE_OF_EFI_FILE_INFO + 4, SIZE_OF_EFI_FILE_INFO + 4},
      {"a smaller size", SIZE_OF_EFI_FILE_INFO + 2, SIZE_OF_EFI_FILE_INFO + 2},
      {"a larger size", UINT64(1) << 20, SIZE_OF_EFI_FILE_INFO + 4},
      {"the top of UINT64", ~UINT64(0), SIZE_OF_EFI_FILE_INFO + 4},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.What);
    gVolume.ClaimedSize = C.Claimed;
    // Zeroed so a case where SetInfo is never called fails instead of seeing the previous case's
    // value.
    gVolume.SetInfoBytes = 0;
    toolkit::FILE* F = toolkit::fopen(Path.c_str(), "w");
    ASSERT_NE(F, nullptr);
    EXPECT_EQ(gVolume.SetInfoBytes, C.Expected);
    toolkit::fclose(F);
  }
}

}  // namespace
