// Differential fuzzer: the driver's linear parser against the reference
// (quadratic) parser. Both must give the same tree (shape, names,
// contents with NULL told apart from empty, attributes in order) for every
// input no deeper than the driver's limit; deeper inputs must give no tree.
// Decoding is off in the driver's parser, as the reference parser decodes
// nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivers/markupcore/markupcore.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"
#include "tests/markupcore_reference/reference.h"

namespace {

sim::Machine& Machine() {
  static sim::Machine* M = [] {
    auto* Booted = new sim::Machine();
    Booted->Boot();
    InitializeLib(nullptr, Booted->SystemTable());
    return Booted;
  }();
  return *M;
}

[[noreturn]] void Fail(const char* What, const std::string& Expected, const std::string& Got) {
  std::fprintf(stderr, "%s\n  reference: %s\n  driver:    %s\n", What, Expected.c_str(),
               Got.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  sim::Machine& M = Machine();
  // Four zero bytes end the input both as an 8-bit and as a UTF-16 text.
  std::string Text(reinterpret_cast<const char*>(Data), Size);
  Text.append(4, '\0');

  std::optional<xmlref::RefNode> Reference = xmlref::ParseDoc(Text.data());
  bool TooDeep = Reference && xmlref::Depth(*Reference) > markupcore::kMaxDepth;
  std::string Expected = TooDeep ? "(none)" : xmlref::PrintTree(Reference);

  markupcore::ParseOptions Options;
  Options.DecodeEntities = false;
  XML_NODE* Root = nullptr;
  EFI_STATUS Status = markupcore::ParseDocument(Text.data(), Options, &Root);
  std::string Got = xmlref::PrintTree(Root);
  if (EFI_ERROR(Status) && (Status != EFI_OUT_OF_RESOURCES || Root != nullptr)) {
    Fail("bad failure status", Expected, Got);
  }
  if (Got != Expected) Fail("trees differ", Expected, Got);
  std::string Links = xmlref::CheckLinks(Root);
  if (!Links.empty()) Fail("broken links", "", Links);
  markupcore::FreeChain(Root);

  // With decoding on the shape stays the same: only texts change.
  Options.DecodeEntities = true;
  Status = markupcore::ParseDocument(Text.data(), Options, &Root);
  if ((Root == nullptr) != (Expected == "(none)")) Fail("decoding changed the shape", Expected, "");
  markupcore::FreeChain(Root);

  if (M.Pool().LiveCount() != 0)
    Fail("pool blocks left", "0", std::to_string(M.Pool().LiveCount()));
  return 0;
}
