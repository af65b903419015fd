// raidprobe.efi, the probe the OVMF run starts, in the simulated machine: it
// prints the lines tests/efi/raidprobe/ovmf-expect.txt expects of real
// firmware, so both runs check the same output.
#include <fstream>
#include <sstream>

#include "tests/arraykeeper/arraykeeper_test.h"

namespace {

using namespace arraykeeper_test;

std::vector<std::string> ProbeLines(const std::string& Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) Line.pop_back();
    if (Line.rfind("raidprobe: ", 0) == 0) Out.push_back(Line);
  }
  return Out;
}

using ProbeTest = ArraykeeperTest;

TEST_F(ProbeTest, PrintsWhatTheOvmfRunExpects) {
  std::ifstream Expect(std::string(TESSEL_SOURCE_DIR) + "/tests/efi/raidprobe/ovmf-expect.txt");
  ASSERT_TRUE(Expect.good());
  std::stringstream Text;
  Text << Expect.rdbuf();
  const std::vector<std::string> Expected = ProbeLines(Text.str());
  ASSERT_FALSE(Expected.empty());

  EFI_HANDLE Probe = nullptr;
  ASSERT_EQ(LoadAndStart("raidprobe.efi", &Probe), EFI_SUCCESS);
  EXPECT_EQ(ProbeLines(Console()), Expected);
  EXPECT_TRUE(Instances().empty());
}

}  // namespace
