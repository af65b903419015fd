// Fuzzer of XML_ParseDoc through the protocol of a loaded markupcore.efi:
// each input is parsed, the tree serialised, dumped and freed, and the pool
// must hold no more blocks afterwards than before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/markupcore/markupcore.h"
#include "fuzz/fuzz_machine.h"
#include "sim/console.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"
#include "tests/markupcore_reference/reference.h"

namespace {

struct Harness {
  sim::Machine Machine;
  NORV_XML_PROTOCOL* Xml = nullptr;
  UINTN Baseline = 0;

  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    // The dump's text is not read: the console keeps no transcript of it.
    fuzzsim::StopLogs(Machine);
    EFI_HANDLE Image = nullptr;
    if (EFI_ERROR(Machine.Images().LoadImageByName("markupcore.efi", &Image)) ||
        EFI_ERROR(Machine.Images().StartImageByHandle(Image))) {
      std::fprintf(stderr, "markupcore.efi does not load\n");
      std::abort();
    }
    EFI_HANDLE Controller = Machine.Handles().CreateHandle();
    gBS->ConnectController(Controller, nullptr, nullptr, FALSE);
    VOID* Interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gNorvXmlProtocolGuid, nullptr, &Interface))) {
      std::fprintf(stderr, "no NORV_XML_PROTOCOL after connecting\n");
      std::abort();
    }
    Xml = static_cast<NORV_XML_PROTOCOL*>(Interface);
    Baseline = Machine.Pool().LiveCount();
  }
};

Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Get();
  // The input and four zero bytes, in a block of exactly that size (a read
  // past them is reported).
  std::vector<char> Text(Size + 4, '\0');
  if (Size != 0) std::memcpy(Text.data(), Data, Size);
  XML_NODE* Root = nullptr;
  EFI_STATUS Status = H.Xml->XML_ParseDoc(H.Xml, Text.data(), &Root);
  if (Status == EFI_SUCCESS) {
    if (!xmlref::CheckLinks(Root).empty()) std::abort();
    CHAR8* Out = nullptr;
    if (H.Xml->XML_NodeToXML(H.Xml, Root, &Out) != EFI_SUCCESS || Out == nullptr) std::abort();
    // The serialised text is parsed again; it need not give a tree (a root
    // named "!--x" reads back as a comment), but it must fail cleanly.
    XML_NODE* Again = nullptr;
    EFI_STATUS AgainStatus = H.Xml->XML_ParseDoc(H.Xml, Out, &Again);
    if (AgainStatus == EFI_SUCCESS) {
      H.Xml->XML_FreeNode(H.Xml, Again);
    } else if (AgainStatus != EFI_OUT_OF_RESOURCES || Again != nullptr) {
      std::abort();
    }
    FreePool(Out);
    H.Xml->XML_DumpNode(H.Xml, Root);
    H.Xml->XML_FreeNode(H.Xml, Root);
  } else if (Status != EFI_OUT_OF_RESOURCES || Root != nullptr) {
    std::abort();
  }
  fuzzsim::CheckPool(H.Machine, H.Baseline, "markupcore parse fuzz");
  return 0;
}
