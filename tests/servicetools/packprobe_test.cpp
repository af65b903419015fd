// packprobe through the shell against the simulated compression service:
// round trips of each format, the output file replaced, the refusals, a
// failing member printed and returned, and every failure of the service or
// the volume leaving an older output whole and no new name behind.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "tests/servicetools/servicetools_fixture.h"

namespace servicetools {
namespace {

class PackprobeTest : public ServiceToolsTest {
 public:
  void SetUp() override {
    ServiceToolsTest::SetUp();
    std::string Text;
    for (int I = 0; I < 50; ++I) Text += "Tessel NX-5720 port " + std::to_string(I) + " link up\n";
    Original = Text;
    HostPut("vol/data.txt", Original);
    Vol = AddFolder("VOL", "vol");
    Sim.Shell().RefreshMappings();
    ASSERT_EQ(Run("fs0:"), EFI_SUCCESS);
  }
  // Every file and folder under vol/Sub, as "name" and "dir/name".
  std::set<std::string> Entries(const std::string& Sub = "") {
    std::set<std::string> Names;
    std::filesystem::path Root = Scratch / "vol" / Sub;
    for (const auto& E : std::filesystem::recursive_directory_iterator(Root)) {
      Names.insert(std::filesystem::relative(E.path(), Root).generic_string());
    }
    return Names;
  }
  // The cases' set-ups reach the host files too.
  using ServiceToolsTest::HostPut;
  using ServiceToolsTest::Scratch;

  std::string Original;
  sim::Volume* Vol = nullptr;
};

struct RoundTrip {
  const char* Pack;
  const char* Unpack;
  const char* PackedName;
  const char* UnpackedName;  // host path of the result
};

TEST_F(PackprobeTest, RoundTrips) {
  const RoundTrip Cases[] = {
      {"-c", "-d", "data.z", "vol/data.out"},
      {"-gc", "-gd", "data.gz", "vol/data.out"},
      {"-zc", "-zd", "data.zip", "vol/unpacked/data.txt"},
  };
  AddCompression();
  for (const RoundTrip& C : Cases) {
    SCOPED_TRACE(C.Pack);
    std::string Unpacked = std::string(C.Unpack) == "-zd" ? "unpacked" : "data.out";
    EXPECT_EQ(Run(std::string("packprobe.efi ") + C.Pack + " data.txt " + C.PackedName),
              EFI_SUCCESS);
    EXPECT_EQ(Run(std::string("packprobe.efi ") + C.Unpack + " " + C.PackedName + " " + Unpacked),
              EFI_SUCCESS);
    EXPECT_EQ(HostGet(C.UnpackedName), Original);
  }
  // The gzip output is a gzip member any reader takes.
  std::string Gz = HostGet("vol/data.gz");
  ASSERT_GE(Gz.size(), 2u);
  EXPECT_EQ(UINT8(Gz[0]), 0x1F);
  EXPECT_EQ(UINT8(Gz[1]), 0x8B);
  std::string Zip = HostGet("vol/data.zip");
  EXPECT_EQ(Zip.compare(0, 4, "PK\x03\x04"), 0);
}

TEST_F(PackprobeTest, MessagesAndSizes) {
  AddCompression();
  EXPECT_EQ(Run("packprobe.efi -c data.txt data.z"), EFI_SUCCESS);
  char Expected[256];
  std::snprintf(Expected, sizeof Expected,
                "Input file size is %zx\nRead %zx bytes\nCompressing data.txt => data.z\n"
                "Output size is %zx\nWrote %zx bytes\n",
                Original.size(), Original.size(), HostGet("vol/data.z").size(),
                HostGet("vol/data.z").size());
  EXPECT_EQ(Out(), Expected);
  EXPECT_EQ(Run("packprobe.efi -zc data.txt data.zip"), EFI_SUCCESS);
  EXPECT_EQ(Out(), "ZipCompressing data.txt => data.zip\n");
  EXPECT_EQ(Run("packprobe.efi -zd data.zip outdir"), EFI_SUCCESS);
  EXPECT_EQ(Out(), "ZipDecompressing data.zip => outdir\n");
  // An option that names no member writes an empty file.
  EXPECT_EQ(Run("packprobe.efi -q data.txt empty.out"), EFI_SUCCESS);
  EXPECT_TRUE(HostHas("vol/empty.out"));
  EXPECT_EQ(HostGet("vol/empty.out"), "");
  EXPECT_NE(Out().find("Output size is 0\nWrote 0 bytes\n"), std::string::npos);
}

TEST_F(PackprobeTest, ReplacesALongerOutputFile) {
  AddCompression();
  HostPut("vol/data.z", std::string(10000, 'x'));
  EXPECT_EQ(Run("packprobe.efi -c data.txt data.z"), EFI_SUCCESS);
  std::string Packed = HostGet("vol/data.z");
  ASSERT_LT(Packed.size(), 10000u);
  uLongf Size = uLongf(Original.size() + 16);
  std::string Back(Size, '\0');
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(Back.data()), &Size,
                       reinterpret_cast<const Bytef*>(Packed.data()), uLong(Packed.size())),
            Z_OK);
  Back.resize(Size);
  EXPECT_EQ(Back, Original);
}

struct RefusalCase {
  const char* Line;
  EFI_STATUS Status;
  const char* Printed;
};

TEST_F(PackprobeTest, Refusals) {
  const RefusalCase Cases[] = {
      {"packprobe.efi -c data.txt", EFI_INVALID_PARAMETER, ""},
      {"packprobe.efi -c missing.txt out.z", EFI_NOT_FOUND, "Cannot open input file missing.txt!"},
      {"packprobe.efi -c data.txt nofolder\\out.z", EFI_NOT_FOUND,
       "Cannot open output file nofolder\\out.z!"},
  };
  AddCompression();
  for (const RefusalCase& C : Cases) {
    SCOPED_TRACE(C.Line);
    EXPECT_EQ(Run(C.Line), C.Status);
    EXPECT_EQ(Out(), C.Printed);
  }
  EXPECT_FALSE(HostHas("vol/out.z"));
  EXPECT_TRUE(Compression->Calls().empty());
}

TEST_F(PackprobeTest, NoServiceIsNotFound) {
  EXPECT_EQ(Run("packprobe.efi -c data.txt data.z"), EFI_NOT_FOUND);
  EXPECT_FALSE(HostHas("vol/data.z"));
}

// A failing member is printed and returned; no output is made and the
// service's output (none) and the input buffer are freed (the fixture
// checks the pool).
TEST_F(PackprobeTest, FailingMemberWritesNothing) {
  AddCompression();
  EXPECT_EQ(Run("packprobe.efi -d data.txt data.out"), EFI_COMPROMISED_DATA);
  EXPECT_NE(Out().find("Decompressing data.txt => data.out\nCompression service failed - "
                       "Compromised Data\n"),
            std::string::npos);
  EXPECT_EQ(Out().find("Output size"), std::string::npos);
  Compression->Fail(sim::CompressionService::Op::ZipCompress, EFI_VOLUME_FULL);
  EXPECT_EQ(Run("packprobe.efi -zc data.txt data.zip"), EFI_VOLUME_FULL);
  EXPECT_EQ(Entries(), std::set<std::string>{"data.txt"});
}

// An older output stays whole, under its name, whatever fails on the way:
// the member, the write of the result, a rename; no new name is left
// behind. Only when the result is in place and the older output cannot be
// deleted does that one stay, under the name it was moved to.
TEST_F(PackprobeTest, FailuresLeaveTheOlderOutputWhole) {
  using Op = sim::CompressionService::Op;
  struct Case {
    const char* Name;
    const char* Line;
    std::function<void(PackprobeTest&)> Arm;
    EFI_STATUS Status;
    const char* Printed;
    bool Replaced;
  };
  const Case Cases[] = {
      {"the member fails", "packprobe.efi -gc data.txt old.gz",
       [](PackprobeTest& T) { T.Compression->Fail(Op::GZipCompress, EFI_OUT_OF_RESOURCES); },
       EFI_OUT_OF_RESOURCES, "Compression service failed - Out of Resources\n", false},
      {"the zip member fails", "packprobe.efi -zc data.txt old.gz",
       [](PackprobeTest& T) { T.Compression->Fail(Op::ZipCompress, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, "Compression service failed - Device Error\n", false},
      {"the write fails", "packprobe.efi -gc data.txt old.gz",
       [](PackprobeTest& T) { T.Vol->Faults().FailAt(sim::FileCall::Write, 1, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, "Cannot write output file old.gz - Device Error\n", false},
      {"the volume fills up", "packprobe.efi -c data.txt old.gz",
       [](PackprobeTest& T) { T.Vol->Faults().ShortWriteAt(1, 10); }, EFI_VOLUME_FULL,
       "Cannot write output file old.gz - Volume Full\n", false},
      {"the older output cannot step aside", "packprobe.efi -gc data.txt old.gz",
       [](PackprobeTest& T) { T.Vol->Faults().RefuseRenames(EFI_ACCESS_DENIED); },
       EFI_ACCESS_DENIED, "Cannot replace output file old.gz - Access Denied\n", false},
      {"the result cannot take the name", "packprobe.efi -gc data.txt old.gz",
       [](PackprobeTest& T) {
         T.Vol->Faults().FailAt(sim::FileCall::SetInfo, 2, EFI_DEVICE_ERROR);
       },
       EFI_DEVICE_ERROR, "Cannot replace output file old.gz - Device Error\n", false},
      {"the older output cannot be deleted", "packprobe.efi -gc data.txt old.gz",
       [](PackprobeTest& T) {
         T.Vol->Faults().FailAt(sim::FileCall::Delete, 1, EFI_WARN_DELETE_FAILURE);
       },
       EFI_WARN_DELETE_FAILURE, "The older output is left as old.gz.1.tmp\n", true},
  };
  AddCompression();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    HostPut("vol/old.gz", "previous");
    C.Arm(*this);
    EXPECT_EQ(Run(C.Line), C.Status);
    EXPECT_NE(Out().find(C.Printed), std::string::npos) << Out();
    Vol->Faults().Clear();
    Vol->Faults().RefuseRenames(EFI_SUCCESS);
    Compression->Fail(Op::GZipCompress, EFI_SUCCESS);
    Compression->Fail(Op::ZipCompress, EFI_SUCCESS);
    if (C.Replaced) {
      EXPECT_EQ(HostGet("vol/old.gz.1.tmp"), "previous");
      EXPECT_EQ(HostGet("vol/old.gz").compare(0, 2, "\x1F\x8B"), 0);
      std::filesystem::remove(Scratch / "vol/old.gz.1.tmp");
    } else {
      EXPECT_EQ(HostGet("vol/old.gz"), "previous");
    }
    EXPECT_EQ(Entries(), (std::set<std::string>{"data.txt", "old.gz"}));
  }
}

// An output that names the input, however it is spelled (the FAT
// volume drops trailing dots and blanks, takes any case and the 8.3 short
// name of a long one), is refused before anything is called or written;
// the same name in another folder or on another volume is another file.
TEST_F(PackprobeTest, AnOutputThatIsTheInputIsRefused) {
  struct Case {
    const char* Option;
    const char* In;
    const char* Out;      // as typed (quoted when it ends in a blank)
    const char* Printed;  // nullptr: another file, written (host path)
    const char* Written = nullptr;
  };
  const Case Cases[] = {
      {"-c", "data.txt", "data.txt", "data.txt"},
      {"-gc", "data.txt", "DATA.TXT", "DATA.TXT"},
      {"-zc", "data.txt", ".\\Data.txt", ".\\Data.txt"},
      {"-d", "data.txt", "fs0:\\data.txt", "fs0:\\data.txt"},
      {"-gd", "data.txt", "nofolder\\..\\data.txt", "nofolder\\..\\data.txt"},
      {"-zd", "data.txt", "data.txt", "data.txt"},
      {"-c", "data.txt", "data.txt.", "data.txt."},
      {"-gc", "data.txt", "\"data.txt \"", "data.txt "},
      {"-zc", "data.txt", "\"DATA.TXT . .\"", "DATA.TXT . ."},
      {"-c", "longinputname.txt", "LONGIN~1.TXT", "LONGIN~1.TXT"},
      {"-gd", "longinputname.txt", "LONGFO~1\\..\\longin~1.txt", "LONGFO~1\\..\\longin~1.txt"},
      {"-gc", "sub\\data.txt", "\"sub.\\..\\SUB\\data.txt .\"", "sub.\\..\\SUB\\data.txt ."},
      {"-zc", "longfoldername\\data.txt", "LONGFO~1\\DATA.TXT", "LONGFO~1\\DATA.TXT"},
      {"-c", "data.txt", "sub\\data.txt", nullptr, "vol/sub/data.txt"},
      {"-c", "data.txt", "fs1:\\data.txt", nullptr, "other/data.txt"},
  };
  HostPut("vol/longinputname.txt", Original);
  HostPut("vol/longfoldername/data.txt", Original);
  HostPut("vol/sub/data.txt", Original);
  HostPut("other/data.txt", "other volume");
  AddFolder("OTHER", "other");
  Sim.Shell().RefreshMappings();
  const std::set<std::string> Before = Entries();
  AddCompression();
  for (const Case& C : Cases) {
    std::string Line = std::string("packprobe.efi ") + C.Option + " " + C.In + " " + C.Out;
    SCOPED_TRACE(Line);
    HostPut("vol/sub/data.txt", Original);
    HostPut("other/data.txt", "other volume");
    EFI_STATUS Status = Run(Line);
    EXPECT_EQ(HostGet("vol/data.txt"), Original);
    EXPECT_EQ(HostGet("vol/longinputname.txt"), Original);
    EXPECT_EQ(HostGet("vol/longfoldername/data.txt"), Original);
    if (C.Printed == nullptr) {
      EXPECT_EQ(Status, EFI_SUCCESS) << Out();
      EXPECT_EQ(HostGet(C.Written).compare(0, 2, "\x78\x9C"), 0);
      continue;
    }
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Out(), std::string("Output file ") + C.Printed + " is the input file!\n");
    EXPECT_EQ(HostGet("vol/sub/data.txt"), Original);
    EXPECT_EQ(HostGet("other/data.txt"), "other volume");
    EXPECT_EQ(Entries(), Before);
  }
}

// A zip archive at the host path Path holding the files Entries (name,
// text), its folders made.
void PutZip(const std::filesystem::path& Path,
            const std::vector<std::pair<const char*, std::string>>& Entries) {
  std::filesystem::create_directories(Path.parent_path());
  int Error = 0;
  zip_t* Zip = zip_open(Path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Error);
  ASSERT_NE(Zip, nullptr);
  for (const auto& [Entry, Text] : Entries) {
    zip_source_t* Source = zip_source_buffer(Zip, Text.data(), Text.size(), 0);
    ASSERT_NE(Source, nullptr);
    ASSERT_GE(zip_file_add(Zip, Entry, Source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(Zip), 0);
}
void PutZip(const std::filesystem::path& Path, const char* Entry, const std::string& Text) {
  PutZip(Path, {{Entry, Text}});
}

// The service's unpacking member, and then one folder read of the volume
// that answers EFI_BUFFER_TOO_SMALL with the room it was given.
sim::Volume* FaultAfterUnpacking = nullptr;
COMPRESSION_FILE UnpackingMember = nullptr;
EFI_STATUS EFIAPI UnpackThenRefuseRoom(COMPRESSION_PROTOCOL* This, EFI_FILE_PROTOCOL* In,
                                       EFI_FILE_PROTOCOL* Out) {
  EFI_STATUS Status = UnpackingMember(This, In, Out);
  FaultAfterUnpacking->Faults().FailAt(sim::FileCall::Read, 1, EFI_BUFFER_TOO_SMALL);
  return Status;
}

// "-zd": the archive's files reach the output folder only once all are
// written; a failure removes what was written (and a folder the run made),
// files of the folder that the archive does not have stay, and one it has
// is replaced. An archive inside the output folder that holds a file whose
// place is the archive itself, however the name is spelled, moves nothing.
TEST_F(PackprobeTest, ExtractionIntoAFolder) {
  using Op = sim::CompressionService::Op;
  AddCompression();
  ASSERT_EQ(Run("packprobe.efi -zc data.txt data.zip"), EFI_SUCCESS);
  struct Case {
    const char* Name;
    bool Existing;  // outdir holds keep.txt and an older data.txt
    std::function<void(PackprobeTest&)> Arm;
    EFI_STATUS Status;
    std::set<std::string> After;       // outdir's entries; empty: no outdir
    const char* Archive = "data.zip";  // as typed, from the volume's root
  };
  // An archive at outdir\<Path> holding data.txt and the file Entry.
  auto InputArchive = [](const char* Path, const char* Entry) {
    return [Path, Entry](PackprobeTest& T) {
      PutZip(T.Scratch / "vol/outdir" / Path, {{"data.txt", T.Original}, {Entry, "intruder"}});
    };
  };
  const Case Cases[] = {
      {"into a new folder", false, [](PackprobeTest&) {}, EFI_SUCCESS, {"data.txt"}},
      {"into a folder with files",
       true,
       [](PackprobeTest&) {},
       EFI_SUCCESS,
       {"data.txt", "keep.txt"}},
      {"the member fails, new folder",
       false,
       [](PackprobeTest& T) { T.Compression->Fail(Op::ZipDecompress, EFI_COMPROMISED_DATA); },
       EFI_COMPROMISED_DATA,
       {}},
      {"the member fails, folder with files",
       true,
       [](PackprobeTest& T) { T.Compression->Fail(Op::ZipDecompress, EFI_COMPROMISED_DATA); },
       EFI_COMPROMISED_DATA,
       {"data.txt", "keep.txt"}},
      {"the write fails, new folder",
       false,
       [](PackprobeTest& T) { T.Vol->Faults().FailAt(sim::FileCall::Write, 1, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR,
       {}},
      {"the write fails, folder with files",
       true,
       [](PackprobeTest& T) { T.Vol->Faults().FailAt(sim::FileCall::Write, 1, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR,
       {"data.txt", "keep.txt"}},
      {"a folder where the archive has a file",
       true,
       [](PackprobeTest& T) {
         std::filesystem::remove(T.Scratch / "vol/outdir/data.txt");
         T.HostPut("vol/outdir/data.txt/inner.txt", "inner");
       },
       EFI_ACCESS_DENIED,
       {"data.txt", "data.txt/inner.txt", "keep.txt"}},
      // The archive's folder would meet the folder it was unpacked into.
      {"a folder named like the unpacking folder",
       true,
       [](PackprobeTest& T) {
         PutZip(T.Scratch / "vol/odd.zip", "packprobe.0.tmp/keep.txt", "intruder");
       },
       EFI_ACCESS_DENIED,
       {"data.txt", "keep.txt"},
       "odd.zip"},
      {"a folder named by the unpacking folder's short name",
       true,
       [](PackprobeTest& T) {
         PutZip(T.Scratch / "vol/odd.zip", "PACKPR~1.TMP/keep.txt", "intruder");
       },
       EFI_ACCESS_DENIED,
       {"data.txt", "keep.txt"},
       "odd.zip"},
      // The archive's file would replace the archive being unpacked.
      {"a file in the input's place",
       true,
       InputArchive("a.zip", "a.zip"),
       EFI_ACCESS_DENIED,
       {"a.zip", "data.txt", "keep.txt"},
       "outdir\\a.zip"},
      {"a file in the input's place, another case",
       true,
       InputArchive("a.zip", "A.ZIP"),
       EFI_ACCESS_DENIED,
       {"a.zip", "data.txt", "keep.txt"},
       "outdir\\a.zip"},
      {"a file in the input's place, a trailing dot",
       true,
       InputArchive("a.zip", "a.zip."),
       EFI_ACCESS_DENIED,
       {"a.zip", "data.txt", "keep.txt"},
       "outdir\\a.zip"},
      {"a file in the input's place by its short name",
       true,
       InputArchive("longarchivename.zip", "LONGAR~1.ZIP"),
       EFI_ACCESS_DENIED,
       {"data.txt", "keep.txt", "longarchivename.zip"},
       "outdir\\longarchivename.zip"},
      {"a file in the input's place, a folder deeper",
       true,
       InputArchive("sub/a.zip", "SUB/a.zip"),
       EFI_ACCESS_DENIED,
       {"data.txt", "keep.txt", "sub", "sub/a.zip"},
       "outdir\\sub\\a.zip"},
      // The input's name in another folder is another file.
      {"the input's name in another folder",
       true,
       InputArchive("sub/a.zip", "a.zip"),
       EFI_SUCCESS,
       {"a.zip", "data.txt", "keep.txt", "sub", "sub/a.zip"},
       "outdir\\sub\\a.zip"},
      // The first folder read after the member answers EFI_BUFFER_TOO_SMALL
      // without asking for more room.
      {"the volume asks for no more room",
       true,
       [](PackprobeTest& T) {
         FaultAfterUnpacking = T.Vol;
         UnpackingMember = T.Compression->Protocol()->ZipDecompress;
         T.Compression->Protocol()->ZipDecompress = UnpackThenRefuseRoom;
       },
       EFI_DEVICE_ERROR,
       {"data.txt", "keep.txt"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove_all(Scratch / "vol/outdir");
    if (C.Existing) {
      HostPut("vol/outdir/keep.txt", "keep");
      HostPut("vol/outdir/data.txt", "older");
    }
    C.Arm(*this);
    std::string ArchivePath = std::string("vol/") + C.Archive;
    std::replace(ArchivePath.begin(), ArchivePath.end(), '\\', '/');
    const std::string Archive = HostGet(ArchivePath);
    EXPECT_EQ(Run(std::string("packprobe.efi -zd ") + C.Archive + " outdir"), C.Status) << Out();
    EXPECT_EQ(HostGet(ArchivePath), Archive);
    if (C.Status == EFI_ACCESS_DENIED) {
      EXPECT_NE(Out().find("Cannot replace output file outdir - Access Denied\n"),
                std::string::npos)
          << Out();
    }
    Vol->Faults().Clear();
    Compression->Fail(Op::ZipDecompress, EFI_SUCCESS);
    if (UnpackingMember != nullptr) {
      Compression->Protocol()->ZipDecompress = UnpackingMember;
      UnpackingMember = nullptr;
    }
    if (C.After.empty()) {
      EXPECT_FALSE(HostHas("vol/outdir"));
      continue;
    }
    EXPECT_EQ(Entries("outdir"), C.After);
    if (C.Existing) {
      EXPECT_EQ(HostGet("vol/outdir/keep.txt"), "keep");
    }
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(HostGet("vol/outdir/data.txt"), Original);
    } else if (HostHas("vol/outdir/keep.txt") &&
               std::filesystem::is_regular_file(Scratch / "vol/outdir/data.txt")) {
      EXPECT_EQ(HostGet("vol/outdir/data.txt"), "older");
    }
  }
  // No folder of the archive's files is left beside the output either.
  std::filesystem::remove_all(Scratch / "vol/outdir");
  std::filesystem::remove(Scratch / "vol/odd.zip");
  EXPECT_EQ(Entries(), (std::set<std::string>{"data.txt", "data.zip"}));
}

// A table without the member the option names: nothing is called through
// NULL, no file is touched.
TEST_F(PackprobeTest, MissingMembersAreNotCalled) {
  using Op = sim::CompressionOp;
  const std::pair<Op, const char*> Cases[] = {
      {Op::Compress, "-c"},        {Op::Decompress, "-d"},   {Op::GZipCompress, "-gc"},
      {Op::GZipDecompress, "-gd"}, {Op::ZipCompress, "-zc"}, {Op::ZipDecompress, "-zd"},
  };
  for (const auto& [Missing, Option] : Cases) {
    SCOPED_TRACE(Option);
    sim::CompressionConfig Config;
    Config.Missing = {Missing};
    Compression = std::make_unique<sim::CompressionService>(Sim, Config);
    EXPECT_EQ(Run(std::string("packprobe.efi ") + Option + " data.txt out"), EFI_UNSUPPORTED);
    EXPECT_EQ(Out(), "Compression service failed - Unsupported\n");
    EXPECT_TRUE(Compression->Calls().empty());
    EXPECT_EQ(Entries(), std::set<std::string>{"data.txt"});
    Compression.reset();
  }
}

}  // namespace
}  // namespace servicetools
