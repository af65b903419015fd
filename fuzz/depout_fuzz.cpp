// Fuzzer of loaddepout: any input loads into a whole record or fails
// cleanly, and the check passes only for a document with a Status.
#include <strings.h>

#include <cstring>

#include "apps/sysflash/loaders/depout.h"
#include "fuzz/loader_harness.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

// True when the input holds "status" in any case.
bool MentionsStatus() {
  for (size_t I = 0; I + 6 <= gSize; ++I) {
    if (strncasecmp(reinterpret_cast<const char*>(gData + I), "status", 6) == 0) return true;
  }
  return false;
}

void CheckList(const VerCompatList* Node) {
  for (; Node != nullptr; Node = Node->Next) {
    if (Node->Value != 1 || Node->Entry == nullptr) loaderfuzz::Fail("bad list node");
    loaderfuzz::Touch(Node->Entry->Type);
    loaderfuzz::Touch(Node->Entry->ComponentID);
    loaderfuzz::Touch(Node->Entry->Display);
    loaderfuzz::Touch(Node->Entry->MinVersion);
    loaderfuzz::Touch(Node->Entry->ComponentType);
  }
}

void Load(const CHAR8* Path) {
  DepOutput* Record = loaddepout(Path);
  if (Record == nullptr) return;
  CheckList(Record->DependencyList);
  CheckList(Record->OtherList);
  loaderfuzz::Touch(Record->SourceDisplay);
  loaderfuzz::Touch(Record->SourceVersion);
  if (Record->Passed > 1 || Record->LastInPackage > 1) loaderfuzz::Fail("flag not 0 or 1");
  // UTF-16 documents (with NUL bytes) spell the name otherwise.
  if (Record->Passed != 0 && memchr(gData, 0, gSize) == nullptr && !MentionsStatus())
    loaderfuzz::Fail("passed without a Status");
  FreeDepOutput(Record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  gData = Data;
  gSize = Size;
  loaderfuzz::Run(Data, Size, "depout.xml", Load);
  return 0;
}
