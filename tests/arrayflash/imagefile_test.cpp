// The image files a controller's descriptor count asks for, the order and
// the image indexes they are written to, and the checks around each write.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/device_paths.h"
#include "support/pool.h"
#include "tests/arrayflash/arrayflash_fixture.h"

namespace arrayflashtest {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Every test in this suite runs the update through the fixture: StartWithPackage, Stage to place
// files, AddRaid, then Update, with ForgetPackage between loop cases.
class ImageFileTest : public ArrayflashTest {};

TEST_F(ImageFileTest, FilesAndWritesByDescriptorCount) {
  struct Case {
    const char* Name;
    // The number of image descriptors the controller reports, which decides how many image files
    // are needed.
    UINT8 Count;
    Files Package;  // the volume lists a folder by name, letter case ignored
    std::vector<sim::FmpCheckAnswer> Checks;  // CheckImage answers in turn
    EFI_STATUS Status;
    std::vector<std::string> Flashes;  // "controller:index:bytes"
    std::string Printed;
  };
  const sim::FmpCheckAnswer kValid = {EFI_SUCCESS, IMAGE_UPDATABLE_VALID};
  const sim::FmpCheckAnswer kInvalid = {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID};
  // With three images and both checks passing, the firmware goes to index 1, the first ROM to 2
  // and the second to 3 with vendor code ("+vc"). A second check answering invalid swaps the two
  // ROMs.
  const std::vector<Case> Cases = {
      {"one ROM, the first in directory order",
       1,
       {{"a.ROM", "A"}, {"b.rom", "B"}},
       {},
       EFI_SUCCESS,
       {"0:1:A"},
       "ROM file updattion Success in CheckAndUpdateFwFile()\n"},
      {"two images: firmware then ROM",
       2,
       {{"x.rom", "X"}, {"c.FW", "C"}},
       {},
       EFI_SUCCESS,
       {"0:1:C", "0:2:X"},
       ""},
      {"two images without firmware",
       2,
       {{"x.rom", "X"}},
       {},
       EFI_NOT_FOUND,
       {},
       "Error in GetRAIDBinFileName() \n"},
      {"a later firmware file replaces the first",
       2,
       {{"a1.fw", "OLD"}, {"a2.fw", "NEW"}, {"x.rom", "X"}},
       {},
       EFI_SUCCESS,
       {"0:1:NEW", "0:2:X"},
       ""},
      {"three images: the accepted ROM to descriptor 1",
       3,
       {{"r1.rom", "R1"}, {"r2.rom", "R2"}, {"c.fw", "C"}},
       {kValid, kInvalid},
       EFI_SUCCESS,
       {"0:1:C", "0:2:R2", "0:3:R1+vc"},
       "Check Image Failed\nImgValidCheck = 2\n"},
      {"three images, first ROM accepted",
       3,
       {{"r1.rom", "R1"}, {"r2.rom", "R2"}, {"c.fw", "C"}},
       {},
       EFI_SUCCESS,
       {"0:1:C", "0:2:R1", "0:3:R2+vc"},
       ""},
      {"a third ROM is ignored",
       3,
       {{"r1.rom", "R1"}, {"r2.rom", "R2"}, {"r3.rom", "R3"}, {"c.fw", "C"}},
       {},
       EFI_SUCCESS,
       {"0:1:C", "0:2:R1", "0:3:R2+vc"},
       ""},
      {"four images are never satisfied",
       4,
       {{"r1.rom", "R1"}, {"r2.rom", "R2"}, {"c.fw", "C"}},
       {},
       EFI_NOT_FOUND,
       {},
       "Error in GetRAIDBinFileName() \n"},
      {"a name with blanks is an image file",
       1,
       {{"opt rom (2).Rom", "OPT"}, {"zz.rom", "ZZ"}},
       {},
       EFI_SUCCESS,
       {"0:1:OPT"},
       ""},
      {"no extension, other extensions",
       1,
       {{"rom", "N"}, {"x.rom.bak", "N"}, {"y.rom", "Y"}},
       {},
       EFI_SUCCESS,
       {"0:1:Y"},
       ""},
      {"an empty ROM is not written",
       1,
       {{"e.rom", ""}},
       {},
       kWrapper,
       {},
       "Error while file read in RAIDUpdateFunction().. \n"
       "Error in ReadFileIntoBuffer() for KORA controller \n"
       "Error in ROM file updattion for KORA in CheckAndUpdateFwFile()\n"},
      {"an empty first ROM of three",
       3,
       {{"r1.rom", ""}, {"r2.rom", "R2"}, {"c.fw", "C"}},
       {},
       kWrapper,
       {"0:1:C"},
       "Error in ReadFileIntoBuffer() for Wren SAS controller \n"},
  };
  // Each case stages a fresh package and controller and forgets the package afterward, so no file
  // carries over.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage(/*Attached=*/true);
    Stage("1.0.0", C.Package);
    sim::RaidControllerSpec Spec = RaidSpec(C.Count);
    Spec.Fmp.CheckScript = C.Checks;
    AddRaid({Spec});
    EFI_STATUS Status = Update();
    EXPECT_EQ(Status, C.Status) << Out();
    EXPECT_EQ(Flashes(), C.Flashes) << Out();
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    ForgetPackage();
  }
}

// The image file names are only opened, never put on a shell command line,
// so every name the folder holds counts by its attribute and extension
// (the volume itself refuses " * / : < > ? | as FAT does).
TEST_F(ImageFileTest, AnyFileNameIsReadAndWritten) {
  struct Case {
    const char* Name;
    UINT8 Count;
    Files Package;
    std::vector<std::string> Flashes;
  };
  // Files are taken in directory order. In the shell-syntax case "%s %d ^x.rom" goes to index 2
  // and "a&b;c.rom" to index 3.
  const std::vector<Case> Cases = {
      {"blanks and parentheses",
       2,
       {{"fw image v2.FW", "FW"}, {"opt rom (2).Rom", "OPT"}},
       {"0:1:FW", "0:2:OPT"}},
      {"shell syntax",
       3,
       {{"%s %d ^x.rom", "P"}, {"a&b;c.rom", "A"}, {"$x `y` 'q'.fw", "FW"}},
       {"0:1:FW", "0:2:P", "0:3:A+vc"}},
      {"brackets, braces, a leading dash",
       2,
       {{"-r [1].fw", "FW"}, {"{a,b}#!=+~.rom", "OPT"}},
       {"0:1:FW", "0:2:OPT"}},
      {"dots and blanks at the edges",
       2,
       {{" lead.fw", "FW"}, {"trail .x.rom", "OPT"}},
       {"0:1:FW", "0:2:OPT"}},
      {"beyond ASCII", 1, {{"\xc3\xa9t\xc3\xa9 \xe2\x82\xac.rom", "OPT"}}, {"0:1:OPT"}},
      {"a plain name after one with blanks", 1, {{"a b.rom", "AB"}, {"c.rom", "C"}}, {"0:1:AB"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage(/*Attached=*/true);
    Stage("1.0.0", C.Package);
    AddRaid({RaidSpec(C.Count)});
    EXPECT_EQ(Update(), EFI_SUCCESS) << Out();
    EXPECT_EQ(Flashes(), C.Flashes) << Out();
    ForgetPackage();
  }
}

TEST_F(ImageFileTest, AFolderIsNoImageFile) {
  StartWithPackage(/*Attached=*/true);
  Stage("1.0.0", {});
  // A folder named like a ROM inside the staged folder is skipped by its attribute, so no image
  // file is found.
  std::filesystem::create_directories(Scratch / "TOL022/25114/current/a.rom");
  AddRaid({RaidSpec(1)});
  EXPECT_EQ(Update(), EFI_NOT_FOUND) << Out();
  EXPECT_TRUE(Printed("Error in GetRAIDBinFileName() \n")) << Out();
  EXPECT_TRUE(Flashes().empty());
}

TEST_F(ImageFileTest, AFailedFirmwareWriteStopsBeforeAnyRom) {
  StartWithPackage(/*Attached=*/true);
  Stage("1.0.0", {{"x.rom", "X"}, {"c.fw", "C"}});
  sim::RaidControllerSpec Spec = RaidSpec(2);
  // Only the first SetImage answers EFI_DEVICE_ERROR; the second would succeed if it were ever
  // called.
  Spec.Fmp.SetScript = {EFI_DEVICE_ERROR};
  AddRaid({Spec});
  EXPECT_EQ(Update(), kWrapper) << Out();
  EXPECT_TRUE(
      Printed("ERROR: Set Image for FW file\n"
              "Error in Fw file updation in CheckAndUpdateFwFile() \n"
              "Error in FindImageNameAndupdate() in RAIDUpdateFunction() \n"))
      << Out();
  // One write is recorded, the firmware at index 1; the ROM is never attempted.
  ASSERT_EQ(Raid->Fmp().Flashes().size(), 1u);
  EXPECT_EQ(Raid->Fmp().Flashes()[0].ImageIndex, 1);
}

TEST_F(ImageFileTest, CheckImageAnswersWithAndWithoutForce) {
  struct Case {
    const char* Name;
    sim::FmpCheckAnswer Check;
    bool Force;
    EFI_STATUS SetStatus;
    EFI_STATUS Status;
    size_t Flashes;
  };
  const std::vector<Case> Cases = {
      {"rejected", {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID_OLD}, false, EFI_SUCCESS, EFI_ABORTED, 0},
      {"check fails", {EFI_DEVICE_ERROR, 0}, false, EFI_SUCCESS, EFI_DEVICE_ERROR, 0},
      {"rejected, forced",
       {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID_OLD},
       true,
       EFI_SUCCESS,
       EFI_SUCCESS,
       1},
      // A forced write answers SetImage's own status.
      {"forced write fails",
       {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID},
       true,
       EFI_WRITE_PROTECTED,
       EFI_WRITE_PROTECTED,
       1},
      {"valid, write fails",
       {EFI_SUCCESS, IMAGE_UPDATABLE_VALID},
       false,
       EFI_DEVICE_ERROR,
       kWrapper,
       1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage(/*Attached=*/true);
    Stage("1.0.0", {{"k.rom", "K"}});
    sim::RaidControllerSpec Spec = RaidSpec(1);
    Spec.Fmp.CheckDefault = C.Check;
    Spec.Fmp.SetDefault = C.SetStatus;
    AddRaid({Spec});
    // gOptions is global; Force is cleared after each case so it cannot leak into the next one.
    arrayflash::gOptions.Force = C.Force;
    EXPECT_EQ(Update(), C.Status) << Out();
    EXPECT_EQ(Raid->Fmp().Flashes().size(), C.Flashes);
    // "Check Image Failed" prints whenever CheckImage fails or answers anything but valid, forced
    // or not.
    bool Rejected = C.Check.Status != EFI_SUCCESS || C.Check.Updatable != IMAGE_UPDATABLE_VALID;
    EXPECT_EQ(Printed("Check Image Failed\n"), Rejected) << Out();
    arrayflash::gOptions.Force = FALSE;
    ForgetPackage();
  }
}

TEST_F(ImageFileTest, ImageIndexThreeAlwaysGetsTheVendorCode) {
  // One image whose index is 3: the vendor code goes with it, and the
  // messages bracket the write.
  StartWithPackage(/*Attached=*/true);
  Stage("1.0.0", {{"k.rom", "K"}});
  sim::RaidControllerSpec Spec = RaidSpec(1);
  // Index 3 comes from the descriptor, not from the image's position, and it alone triggers the
  // vendor code.
  Spec.Fmp.Images[0].Index = 3;
  AddRaid({Spec});
  EXPECT_EQ(Update(), EFI_SUCCESS) << Out();
  EXPECT_EQ(Flashes(), std::vector<std::string>{"0:3:K+vc"});
  EXPECT_TRUE(Printed("Setting vendor code\nfreeing vendor code\n")) << Out();
}

TEST_F(ImageFileTest, DescriptorsAreSteppedByTheirReportedSize) {
  StartWithPackage(/*Attached=*/true);
  Stage("1.0.0", {{"x.rom", "X"}, {"c.fw", "C"}});
  sim::RaidControllerSpec Spec = RaidSpec(2);
  // Descriptors 200 bytes apart: the second descriptor is found only by stepping by the reported
  // size, and the indexes 4 and 7 show each write uses the descriptor's own ImageIndex.
  Spec.Fmp.DescriptorSize = 200;
  Spec.Fmp.Images[0].Index = 4;
  Spec.Fmp.Images[1].Index = 7;
  AddRaid({Spec});
  EXPECT_EQ(Update(), EFI_SUCCESS) << Out();
  EXPECT_EQ(Flashes(), (std::vector<std::string>{"0:4:C", "0:7:X"}));
}

TEST_F(ImageFileTest, ACountBeyondTheFilledBlockIsAFailedImageInfo) {
  StartWithPackage(/*Attached=*/true);
  Stage("1.0.0", {{"x.rom", "X"}, {"c.fw", "C"}});
  sim::RaidControllerSpec Spec = RaidSpec(1);
  // A count past the filled block is treated as a failed GetImageInfo, and nothing is written.
  Spec.Fmp.ReportedCount = 3;  // one descriptor written, three claimed
  AddRaid({Spec});
  EXPECT_EQ(Update(), EFI_BAD_BUFFER_SIZE) << Out();
  EXPECT_TRUE(Printed("Error in GetImageInfo in RAIDUpdateFunction() \n")) << Out();
  EXPECT_TRUE(Flashes().empty());
}

// A folder or volume whose driver asks, on EFI_BUFFER_TOO_SMALL, for less
// than a record and then reports more than the room it was given: the
// second call writes only what fits, the reported size lies.
struct Liar {
  EFI_FILE_PROTOCOL File{};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Fs{};
  UINTN Asked = 0;    // the size the first call asks for
  UINTN Claimed = 0;  // the size the second call reports
  int Calls = 0;
};
// The current liar; the callbacks ignore their protocol argument and reach their state through
// this pointer.
Liar* gLiar = nullptr;

// Calls alternate. An odd call asks for Asked bytes. An even call copies at most the room given,
// then claims Claimed: with 40 bytes of room, 40 of the 200-byte record are copied and 200 is
// reported.
EFI_STATUS Lie(UINTN* Size, VOID* Buffer, const std::vector<UINT8>& Record) {
  if (++gLiar->Calls % 2 == 1) {
    *Size = gLiar->Asked;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Record.data(), std::min<size_t>(*Size, Record.size()));
  *Size = gLiar->Claimed;
  return EFI_SUCCESS;
}

// A record of Size bytes whose name (at NameAt) is Name, the rest Fill.
std::vector<UINT8> Record(size_t Size, size_t NameAt, const std::u16string& Name, UINT8 Fill) {
  std::vector<UINT8> Bytes(Size, Fill);
  // The name is copied with its terminating zero.
  std::memcpy(Bytes.data() + NameAt, Name.c_str(), (Name.size() + 1) * sizeof(char16_t));
  return Bytes;
}

EFI_STATUS EFIAPI LiarRead(EFI_FILE_PROTOCOL*, UINTN* Size, VOID* Buffer) {
  // An archive file named "a.rom".
  std::vector<UINT8> Entry = Record(200, SIZE_OF_EFI_FILE_INFO, u"a.rom", 0);
  reinterpret_cast<EFI_FILE_INFO*>(Entry.data())->Size = Entry.size();
  reinterpret_cast<EFI_FILE_INFO*>(Entry.data())->Attribute = EFI_FILE_ARCHIVE;
  return Lie(Size, Buffer, Entry);
}
EFI_STATUS EFIAPI LiarGetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN* Size, VOID* Buffer) {
  // The volume's file-system information, labelled "TOL022", sent through the same lie.
  return Lie(Size, Buffer, Record(200, SIZE_OF_EFI_FILE_SYSTEM_INFO, u"TOL022", 0));
}
EFI_STATUS EFIAPI LiarClose(EFI_FILE_PROTOCOL*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LiarOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*, EFI_FILE_PROTOCOL** Root) {
  *Root = &gLiar->File;
  return EFI_SUCCESS;
}

TEST_F(ImageFileTest, ADriverThatMisreportsSizesGivesNoEntryAndNoLabel) {
  struct Case {
    UINTN Asked, Claimed;
    EFI_STATUS Entry;   // ReadEntry's answer
    bool End;           // ReadEntry took it for the end of the folder
    EFI_STATUS Volume;  // the search for "TOL022"
  };
  // Fewer bytes than a record (1 or 40) is an error, not the end; zero bytes means the end; a
  // claim above the room given (4000) still yields the entry when the room holds it all.
  const std::vector<Case> Cases = {
      // Bytes, but too few for a record, whatever is claimed: a broken
      // answer, not the end of the folder.
      {1, 200, EFI_DEVICE_ERROR, false, EFI_NOT_FOUND},
      {40, 200, EFI_DEVICE_ERROR, false, EFI_NOT_FOUND},
      // No bytes: the end.
      {2, 0, EFI_SUCCESS, true, EFI_NOT_FOUND},
      // Room enough: the entry and the label are read.
      {200, 200, EFI_SUCCESS, false, EFI_SUCCESS},
      {200, 4000, EFI_SUCCESS, false, EFI_SUCCESS},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Asked) + " asked, " + std::to_string(C.Claimed) + " claimed");
    Liar L;
    gLiar = &L;
    L.Asked = C.Asked;
    L.Claimed = C.Claimed;
    L.File.Revision = EFI_FILE_PROTOCOL_REVISION;
    L.File.Read = LiarRead;
    L.File.GetInfo = LiarGetInfo;
    L.File.Close = LiarClose;
    L.Fs.OpenVolume = LiarOpenVolume;

    // The room ReadEntry works with; the liar's answers decide how much of it is filled.
    UINTN Room = updateflow::kFileInfoRoom;
    PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
    ASSERT_TRUE(Entry);
    BOOLEAN End = FALSE;
    EXPECT_EQ(updateflow::ReadEntry(&L.File, Entry, Room, End), C.Entry);
    EXPECT_EQ(bool(End), C.End);
    if (C.Entry == EFI_SUCCESS && !C.End) {
      EXPECT_EQ(std::u16string(Entry->FileName), u"a.rom");
      EXPECT_EQ(Entry->Attribute, UINT64(EFI_FILE_ARCHIVE));
    }
    Entry.Reset();

    // The liar is the only volume that could be "TOL022".
    std::vector<UINT8> Path = sim::dp::Join({sim::dp::Vendor(sim::kRaidImageTypeGuid)});
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Sim.Handles().InstallMultipleProtocolInterfaces(
                  &Handle, {{&gEfiDevicePathProtocolGuid, sim::dp::AsPath(Path)},
                            {&gEfiSimpleFileSystemProtocolGuid, &L.Fs}}),
              EFI_SUCCESS);
    // Lie alternates by call count; resetting it makes the volume search's first GetInfo call the
    // asking one.
    L.Calls = 0;
    FileHandle Root;
    // The search succeeds only when the label "TOL022" was fully read from the liar.
    EFI_STATUS Status = updateflow::OpenPackageVolume(Root, arrayflash::kVolumeTexts);
    // The root is released before the handle is uninstalled below.
    Root.Reset();
    EXPECT_EQ(Status, C.Volume) << Out();
    EXPECT_EQ(Sim.Handles().UninstallMultipleProtocolInterfaces(
                  Handle, {{&gEfiDevicePathProtocolGuid, sim::dp::AsPath(Path)},
                           {&gEfiSimpleFileSystemProtocolGuid, &L.Fs}}),
              EFI_SUCCESS);
    gLiar = nullptr;
  }
}

}  // namespace
}  // namespace arrayflashtest
