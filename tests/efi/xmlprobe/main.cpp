// xmlprobe's entry point: one pass over NORV_XML_PROTOCOL with a document from
// the volume, reported line by line on the console.
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "tests/efi/xmlprobe/xmlprobe.h"

namespace xmlprobe {
namespace {

// Owns a tree the protocol built; frees it through the protocol when it
// leaves scope.
class Tree {
 public:
  explicit Tree(NORV_XML_PROTOCOL* Xml) : Xml_(Xml) {}
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() { Free(); }

  XML_NODE* Get() const { return Root_; }
  XML_NODE** Receive() { return &Root_; }

  // Frees the tree now. The status of XML_FreeNode (EFI_SUCCESS when empty).
  EFI_STATUS Free() {
    if (Root_ == nullptr) return EFI_SUCCESS;
    XML_NODE* Root = Root_;
    Root_ = nullptr;
    return Xml_->XML_FreeNode(Xml_, Root);
  }

 private:
  NORV_XML_PROTOCOL* Xml_;
  XML_NODE* Root_ = nullptr;
};

// Runs the probe. On failure *Step names the call that failed.
EFI_STATUS Probe(EFI_HANDLE ImageHandle, const CHAR8** Step) {
  *Step = "LocateProtocol";
  NORV_XML_PROTOCOL* Xml = nullptr;
  EFI_STATUS Status = LocateProtocol(&Xml);
  if (EFI_ERROR(Status)) return Status;
  Print(u"xmlprobe: NORV_XML_PROTOCOL revision %u\n", Xml->Revision);
  *Step = "Revision";
  if (Xml->Revision < NORV_XML_PROTOCOL_REVISION) return EFI_INCOMPATIBLE_VERSION;

  *Step = "CommandLine";
  PoolPtr<CHAR16> Name;
  Status = GetDocumentName(ImageHandle, Name.Receive());
  if (EFI_ERROR(Status)) return Status;

  *Step = "ReadDocument";
  PoolPtr<CHAR8> Text;
  UINTN Size = 0;
  Status = ReadDocument(ImageHandle, Name.Get(), Text.Receive(), &Size);
  if (EFI_ERROR(Status)) return Status;
  Print(u"xmlprobe: read %s, %lu bytes\n", Name.Get(), Size);

  *Step = "XML_ParseDoc";
  Tree Root(Xml);
  Status = Xml->XML_ParseDoc(Xml, Text.Get(), Root.Receive());
  if (EFI_ERROR(Status)) return Status;
  if (Root.Get() == nullptr) return EFI_PROTOCOL_ERROR;
  Text.Reset();

  *Step = "XML_DumpNode";
  Print(u"xmlprobe: dump\n");
  Status = Xml->XML_DumpNode(Xml, Root.Get());
  if (EFI_ERROR(Status)) return Status;

  *Step = "XML_NodeToXML";
  PoolPtr<CHAR8> Serialised;
  Status = Xml->XML_NodeToXML(Xml, Root.Get(), Serialised.Receive());
  if (EFI_ERROR(Status)) return Status;
  if (!Serialised) return EFI_PROTOCOL_ERROR;
  Print(u"xmlprobe: serialised\n%a\n", Serialised.Get());

  *Step = "XML_FreeNode";
  return Root.Free();
}

}  // namespace
}  // namespace xmlprobe

// Prints what the probe found and "xmlprobe: OK", or "xmlprobe: FAILED
// <step> <status>"; returns the status of the step that failed (EFI_SUCCESS
// when none did).
extern "C" EFI_STATUS EFIAPI xmlprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  const CHAR8* Step = "";
  EFI_STATUS Status = xmlprobe::Probe(ImageHandle, &Step);
  if (EFI_ERROR(Status)) {
    Print(u"xmlprobe: FAILED %a %r\n", Step, Status);
  } else {
    Print(u"xmlprobe: OK\n");
  }
  return Status;
}
