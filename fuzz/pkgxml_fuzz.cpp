// Fuzzer of LoadPkgXmlForSystem: any input loads into a whole record or
// fails cleanly, and the system is listed only when the input holds the id.
#include <cstring>

#include "apps/sysflash/loaders/pkgxml.h"
#include "fuzz/loader_harness.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

void Load(const CHAR8* Path) {
  swComponent* Record = LoadPkgXmlForSystem(Path, u"04d2");
  if (Record == nullptr) return;
  loaderfuzz::Touch(Record->Name);
  loaderfuzz::Touch(Record->VendorVersion);
  loaderfuzz::Touch(Record->ComponentTypeValue);
  loaderfuzz::Touch(Record->InstallFileName);
  loaderfuzz::Touch(Record->Description);
  if (Record->SystemListed > 1) loaderfuzz::Fail("SystemListed not 0 or 1");
  // The id reaches the text as "04d2", or through references, comments,
  // CDATA or entities ("&#", "<!"), so a document that holds none of them
  // cannot list the system (UTF-16 documents, with NUL bytes, aside).
  if (Record->SystemListed != 0 && memchr(gData, 0, gSize) == nullptr &&
      memmem(gData, gSize, "04d2", 4) == nullptr && memmem(gData, gSize, "&#", 2) == nullptr &&
      memmem(gData, gSize, "<!", 2) == nullptr) {
    loaderfuzz::Fail("system listed without its id in the document");
  }
  FreePkgXml(Record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  gData = Data;
  gSize = Size;
  loaderfuzz::Run(Data, Size, "Package.xml", Load);
  return 0;
}
