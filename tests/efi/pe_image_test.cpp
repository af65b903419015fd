// Checks the PE32+ images of the efi build: the right machine, the PE32+
// optional header, the subsystem firmware expects, and no imports (a firmware
// image resolves nothing at load time, so an import would mean a host library
// slipped in).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;

struct PeFacts {
  bool Valid = false;
  uint16_t Machine = 0;
  uint16_t Magic = 0;
  uint16_t Subsystem = 0;
  uint32_t ImportDirectorySize = 0;
  uint32_t EntryPoint = 0;
};

template <typename T>
T ReadAt(const std::vector<uint8_t>& Image, size_t Offset) {
  T Value{};
  if (Offset + sizeof(T) <= Image.size()) std::memcpy(&Value, Image.data() + Offset, sizeof(T));
  return Value;
}

PeFacts ReadPe(const std::string& Path) {
  PeFacts Facts;
  std::ifstream File(Path, std::ios::binary);
  std::vector<uint8_t> Image((std::istreambuf_iterator<char>(File)),
                             std::istreambuf_iterator<char>());
  if (Image.size() < 0x40 || Image[0] != 'M' || Image[1] != 'Z') return Facts;
  const uint32_t Pe = ReadAt<uint32_t>(Image, 0x3C);
  if (ReadAt<uint32_t>(Image, Pe) != 0x00004550) return Facts;  // "PE\0\0"
  const size_t Coff = Pe + 4;
  const size_t Optional = Coff + 20;
  Facts.Machine = ReadAt<uint16_t>(Image, Coff);
  Facts.Magic = ReadAt<uint16_t>(Image, Optional);
  Facts.EntryPoint = ReadAt<uint32_t>(Image, Optional + 16);
  Facts.Subsystem = ReadAt<uint16_t>(Image, Optional + 68);
  // Data directories start at offset 112 of the PE32+ optional header; the
  // import directory is the second entry.
  Facts.ImportDirectorySize = ReadAt<uint32_t>(Image, Optional + 112 + 8 + 4);
  Facts.Valid = true;
  return Facts;
}

struct ImageCase {
  const char* FileName;
  uint16_t Subsystem;
};

constexpr ImageCase kImages[] = {
    {"markupcore.efi", kSubsystemEfiBootServiceDriver},
    {"devlocator.efi", kSubsystemEfiBootServiceDriver},
    {"jobvault.efi", kSubsystemEfiBootServiceDriver},
    {"formbridge.efi", kSubsystemEfiBootServiceDriver},
    {"chassiscensus.efi", kSubsystemEfiBootServiceDriver},
    {"diskcensus.efi", kSubsystemEfiBootServiceDriver},
    {"sysflash.efi", kSubsystemEfiApplication},
    {"arrayflash.efi", kSubsystemEfiApplication},
    {"vaultlift.efi", kSubsystemEfiApplication},
    {"bondprobe.efi", kSubsystemEfiApplication},
    // Test-only applications of the real-firmware runs.
    {"xmlprobe.efi", kSubsystemEfiApplication},
    {"gunzipprobe.efi", kSubsystemEfiApplication},
    {"pathprobe.efi", kSubsystemEfiApplication},
    {"toolkitprobe.efi", kSubsystemEfiApplication},
    {"shellprobe.efi", kSubsystemEfiApplication},
    {"loaderprobe.efi", kSubsystemEfiApplication},
    {"locprobe.efi", kSubsystemEfiApplication},
    {"ssibprobe.efi", kSubsystemEfiApplication},
    {"chassisprobe.efi", kSubsystemEfiApplication},
    {"scsiprobe.efi", kSubsystemEfiApplication},
    {"tolvaprobe.efi", kSubsystemEfiBootServiceDriver},
};

void PrintTo(const ImageCase& Case, std::ostream* Out) {
  *Out << Case.FileName;
}

class PeImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(PeImageTest, IsPe32PlusImageWithoutImports) {
  const char* Dir = std::getenv("TESSEL_EFI_DIR");
  if (Dir == nullptr) GTEST_SKIP() << "TESSEL_EFI_DIR not set: the efi build was not made";
  const std::string Path = std::string(Dir) + "/" + GetParam().FileName;
  const PeFacts Facts = ReadPe(Path);
  ASSERT_TRUE(Facts.Valid) << Path << " is not a PE image";
  EXPECT_EQ(Facts.Machine, kMachineX64);
  EXPECT_EQ(Facts.Magic, kMagicPe32Plus);
  EXPECT_EQ(Facts.Subsystem, GetParam().Subsystem);
  EXPECT_NE(Facts.EntryPoint, 0u);
  EXPECT_EQ(Facts.ImportDirectorySize, 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, PeImageTest, ::testing::ValuesIn(kImages), [](const auto& Info) {
  std::string Name = Info.param.FileName;
  return Name.substr(0, Name.find('.'));
});

}  // namespace
