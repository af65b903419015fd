// Differential fuzzer: the driver's linear parser against the reference
// (quadratic) parser. Both must give the same tree (shape, names,
// contents with NULL told apart from empty, attributes in order) for every
// input no deeper than the driver's limit; deeper inputs must give no tree.
// Decoding is off in the driver's parser, as the reference parser decodes
// nothing. Each input is parsed as the driver parses it (the one-pass parse,
// falling back to the cutting algorithm) and, when the one-pass parse took
// it, with the cutting algorithm alone: the two must also have made the same
// tree blocks in the same order.
// How many inputs each algorithm took is printed at exit; both are
// instrumented, so the fuzzer keeps inputs that reach either.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/markupcore/markupcore.h"
#include "fuzz/fuzz_machine.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"
#include "tests/markupcore_reference/block_order.h"
#include "tests/markupcore_reference/reference.h"

namespace {

sim::Machine& Machine() {
  static sim::Machine* M = [] {
    auto* Booted = new sim::Machine();
    Booted->Boot();
    InitializeLib(nullptr, Booted->SystemTable());
    fuzzsim::PrepareForFuzzing(*Booted);
    return Booted;
  }();
  return *M;
}

// Inputs that each algorithm took, printed at exit.
unsigned long gTaken[2] = {0, 0};

void PrintTaken() {
  std::fprintf(stderr, "markupcore_diff: one-pass parse %lu inputs, cutting algorithm %lu\n",
               gTaken[0], gTaken[1]);
}

[[noreturn]] void Fail(const char* What, const std::string& Expected, const std::string& Got) {
  std::fprintf(stderr, "%s\n  reference: %s\n  driver:    %s\n", What, Expected.c_str(),
               Got.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  sim::Machine& M = Machine();
  // Four zero bytes end the input both as an 8-bit and as a UTF-16 text; the
  // block holds exactly those bytes, so a read past them is reported.
  std::vector<char> Text(Size + 4, '\0');
  if (Size != 0) std::memcpy(Text.data(), Data, Size);

  std::optional<xmlref::RefNode> Reference = xmlref::ParseDoc(Text.data());
  bool TooDeep = Reference && xmlref::Depth(*Reference) > markupcore::kMaxDepth;
  // The tree each parse must give (NULL: none). Trees are compared node by
  // node; the printed forms are made only to report a difference.
  const xmlref::RefNode* Want = Reference && !TooDeep ? &*Reference : nullptr;
  auto Expected = [&] { return TooDeep ? std::string("(none)") : xmlref::PrintTree(Reference); };

  static bool Registered = std::atexit(PrintTaken) == 0;
  (void)Registered;

  markupcore::ParseOptions Options;
  Options.DecodeEntities = false;
  XML_NODE* Root = nullptr;
  std::vector<xmlref::BlockRole> Blocks[2];
  for (int Way = 0; Way < 2; ++Way) {
    Options.CuttingOnly = Way == 1;
    markupcore::ParsePath Path;
    EFI_STATUS Status;
    Blocks[Way] = xmlref::ParseWithBlockRoles(Text.data(), Options, &Root, &Path, &Status);
    if (Way == 0) ++gTaken[Path == markupcore::ParsePath::OnePass ? 0 : 1];
    if (EFI_ERROR(Status) && (Status != EFI_OUT_OF_RESOURCES || Root != nullptr)) {
      Fail("bad failure status", Expected(), xmlref::PrintTree(Root));
    }
    if (!xmlref::SameTree(Want, Root)) {
      Fail(Way == 0 ? "trees differ" : "trees differ (cutting)", Expected(),
           xmlref::PrintTree(Root));
    }
    std::string Links = xmlref::CheckLinks(Root);
    if (!Links.empty()) Fail("broken links", "", Links);
    markupcore::FreeChain(Root);
    // A parse that fell back ran the cutting algorithm over the whole text,
    // as the second way would again: the same code on the same input.
    if (Way == 0 && Path == markupcore::ParsePath::Cutting) {
      Blocks[1] = Blocks[0];
      break;
    }
  }
  if (Blocks[0] != Blocks[1]) Fail("tree blocks differ between the algorithms", "", "");
  Options.CuttingOnly = false;

  // With decoding on the shape stays the same: only texts change.
  Options.DecodeEntities = true;
  markupcore::ParseDocument(Text.data(), Options, &Root);
  if ((Root == nullptr) != (Want == nullptr)) Fail("decoding changed the shape", Expected(), "");
  markupcore::FreeChain(Root);

  fuzzsim::CheckPool(M, 0, "markupcore diff fuzz");
  return 0;
}
