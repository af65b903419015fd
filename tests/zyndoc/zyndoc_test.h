// Shared fixture of the document-writer and engine tests: a booted machine
// and an XML service table filled with markupcore's members, so documents
// can be built and serialised without loading the driver.
#pragma once

#include <functional>
#include <string>

#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "drivers/markupcore/markupcore.h"
#include "sim/testing/machine_test.h"
#include "tests/markupcore_reference/reference.h"

class ZynDocTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    markupcore::FillRecord(&Record);
    Xml = &Record.Xml;
  }

  // A tree parsed from a text that begins with the declaration (the test's
  // own input: it must parse).
  XML_NODE* ParseTree(const std::string& Body) {
    std::string Text = std::string(zyndoc::kXmlDeclaration) + Body;
    XML_NODE* Root = nullptr;
    EXPECT_EQ(Xml->XML_ParseDoc(Xml, Text.c_str(), &Root), EFI_SUCCESS) << Body;
    return Root;
  }

  // The text of Root as DocumentToText writes it with the service's
  // declaration; Root is left as it is.
  std::string Text(XML_NODE* Root) {
    CHAR8* Out = nullptr;
    EFI_STATUS Status = zyndoc::DocumentToText(Xml, Root, nullptr, &Out);
    if (EFI_ERROR(Status)) return "(fail)";
    std::string Copy(Out);
    FreePool(Out);
    return Copy;
  }

  // Text, then frees Root.
  std::string TextAndFree(XML_NODE* Root) {
    std::string Out = Text(Root);
    Xml->XML_FreeNode(Xml, Root);
    return Out;
  }

  // The allocation sweep: fails allocation 1, 2, ... of Call until it
  // succeeds. Every failure must answer EFI_OUT_OF_RESOURCES and leave the
  // pool holding what it held before the call (Check then runs for more
  // checks of the failed call's OUT arguments). Answers how many
  // allocations failed in turn; Call's success is the caller's to free.
  UINT64 Sweep(const std::function<EFI_STATUS()>& Call, const std::function<void()>& Check = {}) {
    const UINTN Before = Sim.Pool().LiveCount();
    for (UINT64 N = 1;; ++N) {
      if (N > 10000) {
        ADD_FAILURE() << "no success after 10000 allocations";
        return N;
      }
      Sim.Pool().FailAt(N);
      EFI_STATUS Status = Call();
      Sim.Pool().FailAt(0);
      if (Status == EFI_SUCCESS) return N - 1;
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << "allocation " << N;
      EXPECT_EQ(Sim.Pool().LiveCount(), Before) << "allocation " << N;
      if (Check) Check();
      if (::testing::Test::HasFailure()) return N;
    }
  }

  markupcore::TableRecord Record{};
  NORV_XML_PROTOCOL* Xml = nullptr;
};
