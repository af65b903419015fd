// Shared fixture of the formbridge routine tests: a booted machine, the XML
// service table filled with markupcore's members (gXml), an optional
// simulated debug service (gDebug) and the driver-wide state reset after
// each test, so the pool check at the end sees only what a test leaked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drivers/formbridge/routines.h"
#include "drivers/markupcore/markupcore.h"
#include "sim/devices/debug_service.h"
#include "sim/testing/machine_test.h"
#include "sim/utf8.h"

namespace formbridge_test {

class RoutinesTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    markupcore::FillRecord(&Record);
    Xml = &Record.Xml;
    formbridge::gXml = Xml;
  }
  void TearDown() override {
    formbridge::freeNameMappingArray(formbridge::nameMappingArray);
    formbridge::nameMappingArray = nullptr;
    formbridge::findPredecessorNode = nullptr;
    formbridge::gDebug = nullptr;
    formbridge::gXml = nullptr;
    formbridge::ResetSlotSmbiosTable();
    formbridge::ResetInventorySmbiosTable();
    Debug.reset();
    SimMachineTest::TearDown();
  }

  // Traces from here on go to a simulated debug service that lets every
  // level through.
  void StartDebug() {
    sim::DebugServiceConfig Config;
    Config.Level = NORV_LOG_THEYVE_GONE_TO_PLAID;
    Config.Targets.clear();
    Debug = std::make_unique<sim::DebugService>(Sim, Config);
    formbridge::gDebug = Debug->Protocol();
  }
  // Every trace so far as "module: text", one per line.
  std::string Traces() const {
    std::string All;
    if (Debug == nullptr) return All;
    for (const auto& R : Debug->Records()) {
      All += R.Module + ": " + sim::Utf8Of(R.Text) +
             (R.Text.empty() || R.Text.back() != u'\n' ? "\n" : "");
    }
    return All;
  }

  // A tree parsed from Body (the test's own text: it must parse).
  XML_NODE* Parse(const std::string& Body) {
    XML_NODE* Root = nullptr;
    std::string Doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Body;
    EXPECT_EQ(Xml->XML_ParseDoc(Xml, Doc.c_str(), &Root), EFI_SUCCESS) << Body;
    return Root;
  }
  std::string Text(XML_NODE* Root) {
    CHAR8* Out = nullptr;
    if (EFI_ERROR(Xml->XML_NodeToXML(Xml, Root, &Out))) return "(fail)";
    std::string Copy(Out);
    FreePool(Out);
    return Copy;
  }
  void Free(XML_NODE* Root) {
    if (Root != nullptr) Xml->XML_FreeNode(Xml, Root);
  }

  markupcore::TableRecord Record{};
  NORV_XML_PROTOCOL* Xml = nullptr;
  std::unique_ptr<sim::DebugService> Debug;
};

}  // namespace formbridge_test
