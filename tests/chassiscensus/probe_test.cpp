// chassisprobe.efi, the probe the OVMF run starts, in the simulated machine:
// it prints the lines tests/efi/chassisprobe/ovmf-expect.txt expects of real
// firmware, so both runs check the same output.
#include <fstream>
#include <sstream>

#include "sim/console.h"
#include "tests/chassiscensus/chassis_test.h"

namespace chassis_test {
namespace {

std::vector<std::string> ProbeLines(const std::string& Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) Line.pop_back();
    if (Line.rfind("chassisprobe: ", 0) == 0) Out.push_back(Line);
  }
  return Out;
}

class ProbeTest : public ChassisTest {};

TEST_F(ProbeTest, PrintsWhatTheOvmfRunExpects) {
  std::ifstream Expect(std::string(TESSEL_SOURCE_DIR) + "/tests/efi/chassisprobe/ovmf-expect.txt");
  ASSERT_TRUE(Expect.good());
  std::stringstream Text;
  Text << Expect.rdbuf();
  const std::vector<std::string> Expected = ProbeLines(Text.str());
  ASSERT_FALSE(Expected.empty());

  StartXml();
  EFI_HANDLE Probe = nullptr;
  ASSERT_EQ(LoadAndStart("chassisprobe.efi", &Probe), EFI_SUCCESS);
  EXPECT_EQ(ProbeLines(Sim.Console().Out().Utf8()), Expected);
  EXPECT_TRUE(Instances().empty());
}

}  // namespace
}  // namespace chassis_test
