// What the two RAID document fuzzers share: one booted machine whose XML
// service is markupcore's table (no driver loaded), the document reader run
// over an input, and the release of what it read.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/arraykeeper/raidconfig.h"
#include "drivers/markupcore/markupcore.h"
#include "fuzz/fuzz_machine.h"
#include "sim/machine.h"
#include "support/efi_lib.h"

namespace raidfuzz {

struct Harness {
  sim::Machine Machine;
  markupcore::TableRecord Record{};
  UINTN Baseline = 0;
  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    markupcore::FillRecord(&Record);
    raidconfig::gXml = &Record.Xml;
    Baseline = Machine.Pool().LiveCount();
  }
};

inline Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

[[noreturn]] inline void Fail(const char* Who, const char* What) {
  std::fprintf(stderr, "%s fuzz: %s\n", Who, What);
  std::abort();
}

// Configuration slots read from one text.
struct Slots {
  std::vector<RAID_CONFIG*> Configs;
  UINT32 Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;

  // The text as a component receives it: ended by a zero byte, or by a zero
  // code unit when it begins with a byte-order mark (four zero bytes end it
  // either way, at any length). The copy is a host block of exactly that
  // size, so a read past the four zero bytes is reported.
  Slots(const char* Text, size_t Length, UINT32 Capacity)
      : Configs(Capacity, nullptr), Count(Capacity) {
    std::unique_ptr<char[]> Ended(new char[Length + 4]);
    std::memcpy(Ended.get(), Text, Length);
    std::memset(Ended.get() + Length, 0, 4);
    Status = raidconfig::ParseXMLBlob(Ended.get(), Configs.data(), &Count);
  }
  ~Slots() {
    for (RAID_CONFIG* C : Configs) {
      if (C == nullptr) continue;
      raidconfig::FreeRaidConfig(C, raidconfig::kFreeAll);
      FreePool(C);
    }
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
};

}  // namespace raidfuzz
