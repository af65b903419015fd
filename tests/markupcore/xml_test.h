// Shared fixture of the markupcore tests: a booted machine and a table
// record filled as Start fills it, so the members can be called
// directly without loading the image.
#pragma once

#include <string>

#include "drivers/markupcore/markupcore.h"
#include "sim/testing/machine_test.h"
#include "tests/markupcore_reference/block_order.h"
#include "tests/markupcore_reference/reference.h"

class XmlTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    markupcore::FillRecord(&Record);
  }

  // Parses Text with the driver's parser and answers the printed tree
  // ("(none)" when there is no tree); the tree is checked and freed.
  std::string Parse(const void* Text, bool Decode = true) {
    markupcore::ParseOptions Options;
    Options.DecodeEntities = Decode;
    XML_NODE* Root = reinterpret_cast<XML_NODE*>(1);
    EFI_STATUS Status = markupcore::ParseDocument(Text, Options, &Root);
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Root, nullptr);
      return "(none)";
    }
    EXPECT_EQ(xmlref::CheckLinks(Root), "");
    std::string Printed = xmlref::PrintTree(Root);
    markupcore::FreeChain(Root);
    return Printed;
  }

  // Parses Text twice, as the driver does (the one-pass parse, falling back
  // to the cutting algorithm) and with the cutting algorithm alone: both must
  // give the same tree, made of the same pool blocks allocated in the same
  // order. Answers the algorithm the first parse took; *Printed (when given)
  // receives the printed tree.
  markupcore::ParsePath ParseBothWays(const void* Text, bool Decode = false,
                                      UINTN MaxDepth = markupcore::kMaxDepth,
                                      std::string* Printed = nullptr) {
    markupcore::ParseOptions Options;
    Options.DecodeEntities = Decode;
    Options.MaxDepth = MaxDepth;
    std::string Trees[2];
    std::vector<std::string> Blocks[2];
    markupcore::ParsePath Path = markupcore::ParsePath::Cutting;
    for (int Way = 0; Way < 2; ++Way) {
      Options.CuttingOnly = Way == 1;
      XML_NODE* Root = nullptr;
      markupcore::ParsePath Taken;
      EFI_STATUS Status;
      Blocks[Way] = xmlref::ParseWithBlockOrder(Text, Options, &Root, &Taken, &Status);
      EXPECT_EQ(Status, Root != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(xmlref::CheckLinks(Root), "");
      Trees[Way] = xmlref::PrintTree(Root);
      markupcore::FreeChain(Root);
      if (Way == 0) Path = Taken;
      if (Way == 1) {
        EXPECT_EQ(Taken, markupcore::ParsePath::Cutting);
      }
    }
    EXPECT_EQ(Trees[0], Trees[1]) << "one pass against cutting";
    EXPECT_EQ(Blocks[0], Blocks[1]) << "tree blocks, in allocation order";
    if (Printed != nullptr) *Printed = Trees[0];
    return Path;
  }

  // The document text of Root through XML_NodeToXML ("(fail)" on error).
  std::string Serialise(XML_NODE* Root) {
    CHAR8* Text = nullptr;
    EFI_STATUS Status = Table.XML_NodeToXML(&Table, Root, &Text);
    if (EFI_ERROR(Status)) return "(fail)";
    std::string Out(Text);
    FreePool(Text);
    return Out;
  }

  // A record as Start makes it (the members check its signature); Table is
  // its published table.
  markupcore::TableRecord Record{};
  NORV_XML_PROTOCOL& Table = Record.Xml;
};

// A UTF-16 copy of an 8-bit text with a byte-order mark: FF FE (little
// endian) or FE FF (big endian), ending with a zero unit. High bytes are
// filled with High (to show that only the low byte counts).
inline std::string Utf16(const std::string& Text, bool LittleEndian, unsigned char High = 0) {
  std::string Out;
  Out += LittleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (char C : Text) {
    if (LittleEndian) {
      Out += C;
      Out += char(High);
    } else {
      Out += char(High);
      Out += C;
    }
  }
  Out += std::string(2, '\0');
  return Out;
}
