// loaderprobe's entry point: "loaderprobe [input document]" loads the input
// document (default "input.xml") and prints its Wrappers and Devices, then
// the system id or the status of its look-up, and an allocated command line.
#include "apps/sysflash/loaders/formatters.h"
#include "apps/sysflash/loaders/iuconfig.h"
#include "apps/sysflash/loaders/sysid.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/toolkit/startup.h"
#include "support/toolkit/stdio.h"

namespace loaderprobe {
namespace {

// LoaderProbeMain sets this before ToolkitMain runs, because Main gets only Argc and Argv while
// GetSystemId also needs the image handle.
constinit EFI_HANDLE gImage = nullptr;

int Main(int Argc, CHAR16** Argv) {
  // The first argument is narrowed from wide text with %ls. PoolPtr frees the path on every return
  // from Main.
  PoolPtr<CHAR8> Path(Argc > 1 ? AllocSPrintf("%ls", Argv[1]) : AllocSPrintf("input.xml"));
  if (!Path) return int(EFI_OUT_OF_RESOURCES);
  IUConfig* Config = LoadIUConfig(Path.Get());
  if (Config == nullptr) {
    toolkit::printf("loaderprobe: %s did not load\n", Path.Get());
    // When the document does not load, Main ends here and neither the system id nor the command
    // line is tried.
    return int(0xB0000001u);
  }
  // Wrappers and each wrapper's Devices are Varlist chains whose Record is cast by the list it
  // sits in. A null Name or ComponentId prints as "-".
  for (Varlist* W = Config->Wrappers; W != nullptr; W = W->Next) {
    auto* Wrap = static_cast<Wrapper*>(W->Record);
    toolkit::printf("loaderprobe: Wrapper %ls\n", Wrap->Name != nullptr ? Wrap->Name : u"-");
    for (Varlist* D = Wrap->Devices; D != nullptr; D = D->Next) {
      auto* Dev = static_cast<Device*>(D->Record);
      toolkit::printf("loaderprobe:   Device %ls\n",
                      Dev->ComponentId != nullptr ? Dev->ComponentId : u"-");
    }
  }
  // Config is freed once it is printed, and nothing read from it is used after this.
  FreeIUConfig(Config);

  UINT16 Id = 0;
  // A failed look-up is only printed, so Main still returns 0.
  EFI_STATUS Status = GetSystemId(gImage, gST, &Id);
  if (EFI_ERROR(Status)) {
    toolkit::printf("loaderprobe: system id: status %llX\n", Status);
  } else {
    toolkit::printf("loaderprobe: system id %04X\n", Id);
  }
  // With "a" and "bb" the line is "cp -q a bb". A failed allocation prints "(no memory)" instead.
  PoolPtr<CHAR16> Line(AllocSWPrintf(u"cp -q %ls %ls", u"a", u"bb"));
  toolkit::printf("loaderprobe: %ls\n", Line ? Line.Get() : u"(no memory)");
  return 0;
}

}  // namespace
}  // namespace loaderprobe

extern "C" EFI_STATUS EFIAPI LoaderProbeMain(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE* SystemTable) {
  loaderprobe::gImage = ImageHandle;
  return toolkit::ToolkitMain(ImageHandle, SystemTable, loaderprobe::Main);
}
