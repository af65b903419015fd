// Fuzzer of LoadIUConfig: any input loads into a whole tree or fails
// cleanly.
#include "apps/sysflash/loaders/iuconfig.h"
#include "fuzz/loader_harness.h"

namespace {

// Walks one device's PCI and FMP lists and its application. It fails on any list node of the wrong
// type and touches every field, so a dangling or unterminated text is reported.
void CheckDevice(const Device* D) {
  loaderfuzz::Touch(D->ComponentId);
  loaderfuzz::Touch(D->FieldService);
  for (Varlist* P = D->PciInfos; P != nullptr; P = P->Next) {
    if (P->Type != kVarPciInfo) loaderfuzz::Fail("PCIInfo list holds another type");
    auto* Pci = static_cast<PCIInfo*>(P->Record);
    loaderfuzz::Touch(Pci->DeviceID);
    loaderfuzz::Touch(Pci->VendorID);
    loaderfuzz::Touch(Pci->SubVendorID);
    loaderfuzz::Touch(Pci->SubDeviceID);
  }
  for (Varlist* F = D->FmpInfos; F != nullptr; F = F->Next) {
    if (F->Type != kVarFmpInfo) loaderfuzz::Fail("FmpInfo list holds another type");
    auto* Fmp = static_cast<FmpInfo*>(F->Record);
    loaderfuzz::Touch(Fmp->VendorCode);
    loaderfuzz::Touch(Fmp->VendorCodeType);
    loaderfuzz::Touch(Fmp->FileExtension);
  }
  if (const Application* A = D->Application) {
    // Top indexes the last item, so it must stay below Capacity; a Top of -1 makes the loop below
    // read no item.
    if (A->Files == nullptr || A->Files->Top >= INT32(A->Files->Capacity)) {
      loaderfuzz::Fail("bad file stack");
    }
    for (INT32 I = 0; I <= A->Files->Top; ++I) loaderfuzz::Touch(GetStackItem(A->Files, I));
    loaderfuzz::Touch(A->Name);
    loaderfuzz::Touch(A->Path);
  }
}

// Run calls this twice per input, the second time with one allocation failing. A NULL result is a
// clean failure; any tree returned must be walkable.
void Load(const CHAR8* Path) {
  IUConfig* Config = LoadIUConfig(Path);
  if (Config == nullptr) return;
  for (Varlist* W = Config->Wrappers; W != nullptr; W = W->Next) {
    if (W->Type != kVarWrapper) loaderfuzz::Fail("Wrapper list holds another type");
    auto* Wrap = static_cast<Wrapper*>(W->Record);
    // Only 0 and 1 are accepted from a load.
    if (Wrap->NativeRollback > 1) loaderfuzz::Fail("NativeRollback not 0 or 1");
    loaderfuzz::Touch(Wrap->Name);
    loaderfuzz::Touch(Wrap->UpdateRollback);
    for (Varlist* D = Wrap->Devices; D != nullptr; D = D->Next) {
      if (D->Type != kVarDevice) loaderfuzz::Fail("Device list holds another type");
      CheckDevice(static_cast<Device*>(D->Record));
    }
  }
  // Freeing here lets Run check that the pool is back at its baseline.
  FreeIUConfig(Config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  loaderfuzz::Run(Data, Size, "input.xml", Load);
  return 0;
}
