// LoaderTest: a booted machine with a RAM disk mapped as "ramfs:" in its
// shell, where tests write the documents the loaders read, and short ways to
// read what the loaders printed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/shell.h"
#include "sim/testing/machine_test.h"
#include "sim/volumes.h"

class LoaderTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    std::string Error;
    Ram = Sim.Volumes().AddVolume(sim::VolumeSpec::RamDiskSpec("ramfs"), &Error);
    ASSERT_NE(Ram, nullptr) << Error;
    ASSERT_EQ(Sim.Shell().Execute("map ramfs fs0:"), EFI_SUCCESS);
    ClearConsole();
  }

  // Writes Text to ramfs:\Name and answers the path the loaders take.
  std::string Put(const std::string& Name, const std::string& Text) {
    EXPECT_TRUE(Ram->WriteFile(Name, Text)) << Name;
    return "ramfs:\\" + Name;
  }

  void ClearConsole() {
    Sim.Console().Out().ClearTranscript();
    Sim.Console().Err().ClearTranscript();
  }
  // What was printed on standard output and standard error (the toolkit
  // writes "\n" as "\r\n"; it is given back as "\n").
  std::string Out() { return Plain(Sim.Console().OutUtf8()); }
  std::string Err() { return Plain(Sim.Console().ErrUtf8()); }

  // The allocation sweep: runs Load with the 1st, 2nd, ... allocation
  // failing, up to as many allocations as a clean run makes. Load returns
  // the loaded result (or nullptr), Check looks at a non-NULL result and
  // Free releases it; after each run the pool holds what it held before.
  template <typename T>
  void SweepAllocations(const std::function<T*()>& Load, const std::function<void(T*)>& Check,
                        const std::function<void(T*)>& Free) {
    UINTN Before = Sim.Pool().LiveCount();
    UINT64 Start = Sim.Pool().AllocationCount();
    T* Clean = Load();
    ASSERT_NE(Clean, nullptr) << "the clean run failed";
    Free(Clean);
    UINT64 Allocations = Sim.Pool().AllocationCount() - Start;
    ASSERT_GT(Allocations, 0u);
    for (UINT64 N = 1; N <= Allocations; ++N) {
      Sim.Pool().FailAt(N);
      T* Result = Load();
      Sim.Pool().FailAt(0);
      if (Result != nullptr) {
        Check(Result);
        Free(Result);
      }
      ASSERT_EQ(Sim.Pool().LiveCount(), Before) << "allocation " << N << " failing leaked";
    }
    ClearConsole();
  }

  static std::string Plain(std::string Text) {
    for (size_t At = Text.find("\r\n"); At != std::string::npos; At = Text.find("\r\n", At)) {
      Text.erase(At, 1);
    }
    return Text;
  }

  sim::Volume* Ram = nullptr;
};

// A UTF-16 string of a test's expectation, or "<null>".
inline std::string Narrow(const CHAR16* Text) {
  if (Text == nullptr) return "<null>";
  std::string Out;
  for (; *Text != 0; ++Text) {
    if (*Text < 0x80) {
      Out += char(*Text);
    } else {
      char Buf[12];
      snprintf(Buf, sizeof(Buf), "\\u%04X", unsigned(*Text));
      Out += Buf;
    }
  }
  return Out;
}
