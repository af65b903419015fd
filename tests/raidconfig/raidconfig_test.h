// Shared fixture of the raidconfig tests: a booted machine and an XML
// service table filled with markupcore's members, handed to the library as
// its service, so documents are read and written without loading drivers.
// Every test ends with the pool as it began (SimMachineTest's leak check).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "drivers/arraykeeper/raidconfig.h"
#include "drivers/markupcore/markupcore.h"
#include "sim/testing/machine_test.h"
#include "support/string.h"

// A field of a packed record by value: the checks take their arguments by
// reference, which must not bind to a field at an unaligned offset.
template <typename T>
T Val(T Field) {
  return Field;
}

class RaidConfigTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    markupcore::FillRecord(&Record);
    Xml = &Record.Xml;
    raidconfig::gXml = Xml;
    raidconfig::gDebug = nullptr;
  }
  void TearDown() override {
    FreeSlots();
    raidconfig::gXml = nullptr;
    raidconfig::gDebug = nullptr;
    SimMachineTest::TearDown();
  }

  // A tree parsed from Body after the declaration (the test's own input).
  XML_NODE* Parse(const std::string& Body) {
    std::string Text = "<?xml version=\"1.0\"?>" + Body;
    XML_NODE* Root = nullptr;
    EXPECT_EQ(Xml->XML_ParseDoc(Xml, Text.c_str(), &Root), EFI_SUCCESS) << Body;
    return Root;
  }
  void Free(XML_NODE* Root) {
    if (Root != nullptr) Xml->XML_FreeNode(Xml, Root);
  }

  // Releases what the slots hold.
  void FreeSlots() {
    for (RAID_CONFIG*& Slot : Slots) {
      if (Slot != nullptr) {
        raidconfig::FreeRaidConfig(Slot, raidconfig::kFreeAll);
        FreePool(Slot);
        Slot = nullptr;
      }
    }
  }

  // ParseXMLBlob of Body (after the declaration) into Slots with Capacity
  // (what the slots held before is released first).
  EFI_STATUS Read(const std::string& Body, UINT32 Capacity, UINT32* Count) {
    FreeSlots();
    Slots.assign(Capacity, nullptr);
    *Count = Capacity;
    std::string Text = "<?xml version=\"1.0\"?>" + Body;
    return raidconfig::ParseXMLBlob(Text.c_str(), Slots.data(), Count);
  }

  // cacheToXML of Config as a string ("(fail)" on failure).
  std::string Write(const RAID_CONFIG* Config) {
    CHAR8* Text = nullptr;
    EFI_STATUS Status = raidconfig::cacheToXML(Config, &Text);
    if (EFI_ERROR(Status)) return "(fail)";
    std::string Copy(Text);
    FreePool(Text);
    return Copy;
  }

  // A new UTF-16 pool text from an 8-bit one (records own their texts).
  static CHAR16* Wide(const char* Text) { return AsciiToUnicodeDup(Text); }

  markupcore::TableRecord Record{};
  NORV_XML_PROTOCOL* Xml = nullptr;
  std::vector<RAID_CONFIG*> Slots;
};
