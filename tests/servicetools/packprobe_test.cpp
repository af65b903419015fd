// packprobe through the shell against the simulated compression service:
// round trips of each format, the output file replaced, the refusals, and a
// failing member printed, returned, and nothing written.
#include <gtest/gtest.h>
#include <zlib.h>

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
    AddFolder("VOL", "vol");
    Sim.Shell().RefreshMappings();
    ASSERT_EQ(Run("fs0:"), EFI_SUCCESS);
  }
  std::string Original;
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

// A failing member is printed and returned; nothing is written and the
// service's output (none) and the input buffer are freed (the fixture
// checks the pool).
TEST_F(PackprobeTest, FailingMemberWritesNothing) {
  AddCompression();
  EXPECT_EQ(Run("packprobe.efi -d data.txt data.out"), EFI_COMPROMISED_DATA);
  EXPECT_NE(Out().find("Decompressing data.txt => data.out\nCompression service failed - "
                       "Compromised Data\n"),
            std::string::npos);
  EXPECT_EQ(Out().find("Output size"), std::string::npos);
  EXPECT_EQ(HostGet("vol/data.out"), "");
  Compression->Fail(sim::CompressionService::Op::ZipCompress, EFI_VOLUME_FULL);
  EXPECT_EQ(Run("packprobe.efi -zc data.txt data.zip"), EFI_VOLUME_FULL);
  EXPECT_EQ(HostGet("vol/data.zip"), "");
  Compression->Fail(sim::CompressionService::Op::GZipCompress, EFI_OUT_OF_RESOURCES);
  HostPut("vol/old.gz", "previous");
  EXPECT_EQ(Run("packprobe.efi -gc data.txt old.gz"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(HostGet("vol/old.gz"), "");
}

}  // namespace
}  // namespace servicetools
