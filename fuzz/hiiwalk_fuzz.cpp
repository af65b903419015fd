// Fuzzer of formbridge's XR-mode walks over HII data on a simulated machine.
// The input is read as an exported package list (form package search,
// opcode walk, "en-US" string package, inventory strings, the Wake on LAN
// question and store), as one string package and as one form package on its
// own, and as a device path. Every walk must stay inside the input (the
// input's bytes are all there is: AddressSanitizer reports a read past
// them), every text it fills must end inside its capacity, a question's
// width must be 1, 2, 4 or 8, and the pool must end as it began.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "drivers/formbridge/xr.h"
#include "fuzz/formbridge_harness.h"
#include "support/efi_lib.h"

namespace {

using namespace formbridge;

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "hiiwalk: %s\n", What);
  std::abort();
}

template <size_t N>
void CheckTerminated(const CHAR16 (&Text)[N], const char* What) {
  for (size_t I = 0; I < N; ++I) {
    if (Text[I] == 0) return;
  }
  Fail(What);
}

void CheckInventory(const nic_inv_attributes& Inv) {
  CheckTerminated(Inv.MarketingName, "MarketingName not terminated");
  CheckTerminated(Inv.MAC, "MAC not terminated");
  CheckTerminated(Inv.FirmwareVersion, "FirmwareVersion not terminated");
}

void WalkForm(const Package& Form) {
  size_t Opcodes = 0;
  ForEachOpcode(Form, [&](const IfrOpcode& Op) {
    if (Op.Length < 2 || Op.Bytes < Form.Bytes || Op.Bytes + Op.Length > Form.Bytes + Form.Length) {
      Fail("an opcode outside its package");
    }
    (void)IsIfrExpressionOpcode(Op.Op());
    ++Opcodes;
    return true;
  });
  WakeOnLanQuestion Question{};
  VARSTORE_RECORD Store{};
  if (!EFI_ERROR(FindWakeOnLanStore(Form, &Question, &Store))) {
    if (Question.Width != 1 && Question.Width != 2 && Question.Width != 4 && Question.Width != 8) {
      Fail("a storage width other than 1, 2, 4 or 8");
    }
    CheckTerminated(Store.Name, "store name not terminated");
    if (Store.VarStoreId != Question.VarStoreId) Fail("a store the question does not name");
  }
}

void WalkStrings(const Package& Strings) {
  ForEachStringBlock(Strings, [&](const StringBlock& Block) {
    if (Block.Text != nullptr &&
        (Block.Text < Strings.Bytes ||
         Block.Text + 2 * (Block.Chars + 1) > Strings.Bytes + Strings.Length)) {
      Fail("a text outside its package");
    }
    return true;
  });
  nic_inv_attributes Inv{};
  DisplayStringPackage(Strings, &Inv);
  CheckInventory(Inv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzzsim::FormbridgeMachine& H = fuzzsim::Formbridge();
  const UINT8* Bytes = Data;

  // As an exported package list.
  const PackageList List = PackageListOf(Bytes, Size);
  if (List.Length > Size) Fail("a list longer than its export");
  ForEachPackage(List, [&](const Package& P) {
    if (P.Bytes + P.Length > Bytes + List.Length) Fail("a package outside its list");
    return true;
  });
  const Package Form = FindFormPackage(List);
  if (Form.Bytes != nullptr) WalkForm(Form);
  Package Strings{nullptr, 0};
  if (FindStringPackage(List, "en-US", &Strings) != EFI_SUCCESS) Fail("FindStringPackage failed");
  if (Strings.Bytes != nullptr) WalkStrings(Strings);

  // As one package of each kind.
  WalkForm(Package{Bytes, Size});
  WalkStrings(Package{Bytes, Size});

  // As a device path.
  const UINTN PathSize =
      DevicePathSizeWithin(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Bytes), Size);
  if (PathSize > Size) Fail("a device path longer than its bytes");

  // As one inventory string.
  std::vector<CHAR16> Text(Size / 2 + 1, 0);
  for (size_t I = 0; I + 1 < Size; I += 2) Text[I / 2] = CHAR16(Bytes[I] | (Bytes[I + 1] << 8));
  UINTN Chars = 0;
  while (Text[Chars] != 0) ++Chars;
  nic_inv_attributes Inv{};
  ParseForIntelNICInventory(Text.data(), Chars, &Inv);
  CheckInventory(Inv);
  UINT32 Value = 0;
  (void)ReadConfigValue(Text.data(), &Value);
  if (Value > 0xFF) Fail("a Wake on LAN value wider than a byte");

  H.Finish("hiiwalk");
  return 0;
}
