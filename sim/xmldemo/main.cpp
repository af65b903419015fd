// xmldemo: boots a simulated machine, loads markupcore.efi through its entry
// point, connects it to a controller, and parses, dumps and serialises an XML
// document through the published NORV_XML_PROTOCOL. Prints the machine's
// console and what the machine found left behind.
//
//   xmldemo [document.xml]     (examples/xml/sample.xml when none is given)
//   xmldemo --help
//
// Exits 0 when the document parsed and nothing was left behind, 1 when it
// could not be read or parsed (or a step of the demo failed), 2 when the
// machine found something left behind.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "norv_xml.h"
#include "sim/console.h"
#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"

namespace {

bool ReadFile(const char* Path, std::vector<char>* Text) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) return false;
  Text->assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
  Text->push_back('\0');
  Text->push_back('\0');  // a UTF-16 text ends with a zero code unit
  return true;
}

void Usage(std::FILE* Out) {
  std::fprintf(Out,
               "usage: xmldemo [document.xml]\n"
               "  parses the document (default examples/xml/sample.xml) through markupcore.efi's\n"
               "  NORV_XML_PROTOCOL on a simulated machine, dumps and serialises it\n"
               "  exit status: 0 parsed and nothing left behind; 1 the document could not be\n"
               "  read or parsed, or a step failed; 2 the machine found something left behind\n");
}

int Fail(const char* What, EFI_STATUS Status) {
  std::fprintf(stderr, "xmldemo: %s failed: 0x%llx\n", What,
               static_cast<unsigned long long>(Status));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return 0;
  }
  if (argc > 1 && argv[1][0] == '-') {
    std::fprintf(stderr, "xmldemo: unknown option %s\n", argv[1]);
    Usage(stderr);
    return 1;
  }
  const char* Path = argc > 1 ? argv[1] : "examples/xml/sample.xml";
  std::vector<char> Text;
  if (!ReadFile(Path, &Text)) {
    std::fprintf(stderr, "xmldemo: cannot read %s\n", Path);
    return 1;
  }

  sim::Machine Machine;
  Machine.Boot();
  InitializeLib(nullptr, Machine.SystemTable());
  EFI_BOOT_SERVICES* Bs = Machine.BootServices();

  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = Machine.Images().LoadImageByName("markupcore.efi", &Image);
  if (EFI_ERROR(Status)) return Fail("LoadImage", Status);
  Status = Machine.Images().StartImageByHandle(Image);
  if (EFI_ERROR(Status)) return Fail("StartImage", Status);

  // A controller for the driver to bind to, as the platform would offer.
  auto ControllerPath = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(0x1F, 0)});
  EFI_HANDLE Controller = nullptr;
  Status = Machine.Handles().InstallProtocol(&Controller, gEfiDevicePathProtocolGuid,
                                             sim::dp::AsPath(ControllerPath));
  if (EFI_ERROR(Status)) return Fail("InstallProtocol", Status);
  Status = Bs->ConnectController(Controller, nullptr, nullptr, TRUE);
  if (EFI_ERROR(Status)) return Fail("ConnectController", Status);

  NORV_XML_PROTOCOL* Xml = nullptr;
  Status = Bs->LocateProtocol(&gNorvXmlProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Xml));
  if (EFI_ERROR(Status)) return Fail("LocateProtocol", Status);

  XML_NODE* Root = nullptr;
  EFI_STATUS Parsed = Xml->XML_ParseDoc(Xml, Text.data(), &Root);
  std::printf("XML_ParseDoc: 0x%llx\n", static_cast<unsigned long long>(Parsed));
  if (!EFI_ERROR(Parsed)) {
    Xml->XML_DumpNode(Xml, Root);
    CHAR8* Out = nullptr;
    Status = Xml->XML_NodeToXML(Xml, Root, &Out);
    std::printf("XML_NodeToXML: 0x%llx\n", static_cast<unsigned long long>(Status));
    std::printf("--- console ---\n%s", Machine.Console().Out().Utf8().c_str());
    if (Out != nullptr) {
      std::printf("--- serialised ---\n%s\n", Out);
      Bs->FreePool(Out);
    }
    Xml->XML_FreeNode(Xml, Root);
  } else {
    // What the service said about the document is on its console.
    std::printf("--- console ---\n%s", Machine.Console().Out().Utf8().c_str());
    std::fprintf(stderr, "xmldemo: %s: the document did not parse (0x%llx)\n", Path,
                 static_cast<unsigned long long>(Parsed));
  }

  Status = Bs->DisconnectController(Controller, nullptr, nullptr);
  if (EFI_ERROR(Status)) return Fail("DisconnectController", Status);
  Status = Machine.Images().UnloadImageByHandle(Image);
  if (EFI_ERROR(Status)) return Fail("UnloadImage", Status);
  Machine.Handles().UninstallProtocol(Controller, gEfiDevicePathProtocolGuid,
                                      sim::dp::AsPath(ControllerPath));

  sim::LeakReport Report = Machine.Shutdown();
  std::printf("--- machine ---\n%s\n",
              Report.Clean() ? "nothing left behind" : Report.Text().c_str());
  if (!Report.Clean()) return 2;
  return EFI_ERROR(Parsed) ? 1 : 0;
}
