// What the two RAID document fuzzers share: one booted machine whose XML
// service is markupcore's table (no driver loaded), the document reader run
// over an input, and the release of what it read.
#pragma once

#include <sanitizer/asan_interface.h>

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

// The text as a component receives it: ended by a zero byte, or by a zero
// code unit when it begins with a byte-order mark (four zero bytes end it
// either way, at any length). The copy sits at the start of one host block
// kept from input to input (a fresh block for every read cost an allocation
// and fresh pages each time); under AddressSanitizer everything after the
// four zero bytes is poisoned, to the byte, so a read past them is reported
// as from a block of exactly that size, and a read before the text falls in
// the block's own redzone. After the read the whole copy is poisoned, so a
// later use of a pointer into it is reported as a use after free would be.
class EndedText {
 public:
  const char* Copy(const char* Text, size_t Length) {
    const size_t Needed = Length + 4;
    if (Needed > Capacity_) {
      Release();
      Capacity_ = Needed < 4096 ? 4096 : 2 * Needed;
      Block_.reset(new char[Capacity_]);
    }
    ASAN_UNPOISON_MEMORY_REGION(Block_.get(), Capacity_);
    std::memcpy(Block_.get(), Text, Length);
    std::memset(Block_.get() + Length, 0, 4);
    ASAN_POISON_MEMORY_REGION(Block_.get() + Needed, Capacity_ - Needed);
    return Block_.get();
  }
  // The copy is done with.
  void Seal() { ASAN_POISON_MEMORY_REGION(Block_.get(), Capacity_); }
  ~EndedText() { Release(); }

 private:
  void Release() {
    if (Block_) ASAN_UNPOISON_MEMORY_REGION(Block_.get(), Capacity_);
    Block_.reset();
    Capacity_ = 0;
  }
  std::unique_ptr<char[]> Block_;
  size_t Capacity_ = 0;
};

inline EndedText& SharedText() {
  static EndedText* Text = new EndedText();
  return *Text;
}

// Configuration slots read from one text.
struct Slots {
  std::vector<RAID_CONFIG*> Configs;
  UINT32 Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;

  // The reader gets Text as an EndedText copy, sealed once it returns (one
  // read at a time: nothing of what it read points into the text).
  Slots(const char* Text, size_t Length, UINT32 Capacity)
      : Configs(Capacity, nullptr), Count(Capacity) {
    EndedText& Ended = SharedText();
    Status = raidconfig::ParseXMLBlob(Ended.Copy(Text, Length), Configs.data(), &Count);
    Ended.Seal();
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
