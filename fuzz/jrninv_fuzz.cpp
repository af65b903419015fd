// Fuzzer of LoadJrnInvInfo: any input loads into a whole, ordered list or
// fails cleanly; the installed version is never NULL.
#include "apps/sysflash/loaders/jrninv.h"
#include "fuzz/loader_harness.h"
#include "support/string.h"

namespace {

void Load(const CHAR8* Path) {
  JrnInvRoot* Root = LoadJrnInvInfo(Path);
  if (Root == nullptr) return;
  const CHAR16* Previous = nullptr;
  bool First = true;
  for (JrnInvList* Node = Root->List; Node != nullptr; Node = Node->Next) {
    if (Node->Type != kJrnInvRecord) loaderfuzz::Fail("a node that is not a record");
    auto* Record = static_cast<JrnInvInfo*>(Node->Record);
    if (Record->Version == nullptr) loaderfuzz::Fail("a NULL version");
    loaderfuzz::Touch(Record->Version);
    loaderfuzz::Touch(Record->Display);
    loaderfuzz::Touch(Record->TimeStamp);
    // Newest first; records without a stamp last.
    if (!First) {
      if (Previous == nullptr && Record->TimeStamp != nullptr)
        loaderfuzz::Fail("order: no stamp first");
      if (Previous != nullptr && Record->TimeStamp != nullptr &&
          StrCmp(Previous, Record->TimeStamp) < 0) {
        loaderfuzz::Fail("order: an older stamp first");
      }
    }
    Previous = Record->TimeStamp;
    First = false;
  }
  if (JrnInstalledVersion(Root) == nullptr) loaderfuzz::Fail("installed version NULL");
  FreeJrnInvInfo(Root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  loaderfuzz::Run(Data, Size, "inventory.xml", Load);
  return 0;
}
