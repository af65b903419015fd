// markupcore.efi in the simulated machine: entry, the one table and its
// members, a stopped table still serving its holder, Component Name 2, and a
// reload. The publisher's own story (Stop, Unload and its refusals) is
// tested once, in tests/support/table_publisher_test.cpp.
#include <string>

#include "sim/testing/driver_image_test.h"
#include "tests/markupcore/xml_test.h"

namespace {

class DriverTest : public DriverImageTest {
 protected:
  void SetUp() override {
    DriverImageTest::SetUp();
    ASSERT_EQ(LoadDriver("markupcore.efi"), EFI_SUCCESS);
    Controller1 = NewController();
    Controller2 = NewController();
  }
  NORV_XML_PROTOCOL* XmlOn(EFI_HANDLE Controller) { return On<NORV_XML_PROTOCOL>(Controller); }

  EFI_HANDLE Controller1 = nullptr;
  EFI_HANDLE Controller2 = nullptr;
};

TEST_F(DriverTest, EntryInstallsBindingNameAndUnload) {
  EFI_DRIVER_BINDING_PROTOCOL* B = Binding();
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->Version, 0x0Au);
  EXPECT_EQ(B->ImageHandle, Image);
  EXPECT_EQ(B->DriverBindingHandle, Image);
  ASSERT_NE(Name2(), nullptr);
  EXPECT_STREQ(Name2()->SupportedLanguages, "en-US");
  auto* Loaded = Sim.Handles().Find<EFI_LOADED_IMAGE_PROTOCOL>(Image);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_NE(Loaded->Unload, nullptr);
  // Nothing is published until a controller is connected.
  VOID* Xml = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gNorvXmlProtocolGuid, nullptr, &Xml), EFI_NOT_FOUND);
}

TEST_F(DriverTest, OneTableOnTheFirstControllerOnly) {
  ASSERT_EQ(gBS->ConnectController(Controller1, nullptr, nullptr, FALSE), EFI_SUCCESS);
  NORV_XML_PROTOCOL* Xml = XmlOn(Controller1);
  ASSERT_NE(Xml, nullptr);
  EXPECT_EQ(Xml->Revision, 1u);
  EXPECT_NE(Xml->XML_FindSiblingNode, nullptr);

  // The second controller: Supported answers EFI_ALREADY_STARTED.
  EXPECT_EQ(Binding()->Supported(Binding(), Controller2, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(gBS->ConnectController(Controller2, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(XmlOn(Controller2), nullptr);
  EXPECT_EQ(Sim.Handles().HandlesWith(gNorvXmlProtocolGuid).size(), 1u);

  // The published table works.
  VOID* Located = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gNorvXmlProtocolGuid, nullptr, &Located), EFI_SUCCESS);
  EXPECT_EQ(Located, Xml);
  XML_NODE* Root = nullptr;
  ASSERT_EQ(Xml->XML_ParseDoc(Xml, "<?xml?><r>t</r>", &Root), EFI_SUCCESS);
  EXPECT_STREQ(Root->contents, "t");
  Xml->XML_FreeNode(Xml, Root);
}

// Stop keeps the table's record: a caller that still holds the table can
// go on using it (its signature still marks it as the driver's).
TEST_F(DriverTest, AStoppedTableStillServesItsHolder) {
  ASSERT_EQ(gBS->ConnectController(Controller1, nullptr, nullptr, FALSE), EFI_SUCCESS);
  NORV_XML_PROTOCOL* Xml = XmlOn(Controller1);
  ASSERT_NE(Xml, nullptr);
  ASSERT_EQ(gBS->DisconnectController(Controller1, Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(XmlOn(Controller1), nullptr);
  XML_NODE* Node = nullptr;
  ASSERT_EQ(Xml->XML_CreateXMLNode(Xml, "kept", &Node), EFI_SUCCESS);
  EXPECT_EQ(Xml->XML_FreeNode(Xml, Node), EFI_SUCCESS);
}

TEST_F(DriverTest, StartWithoutMemoryInstallsNothing) {
  Sim.Pool().FailAt(1);
  EXPECT_EQ(Binding()->Start(Binding(), Controller1, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(XmlOn(Controller1), nullptr);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// ---------------------------------------------------------------------------
// Component Name 2

TEST_F(DriverTest, DriverNameForEveryLanguageInANewBuffer) {
  ExpectDriverName(u"markupcore Driver");
}

TEST_F(DriverTest, NoControllerName) {
  ExpectNoControllerName(Controller1);
}

// Loading the image again runs the entry afresh (its globals start over).
TEST_F(DriverTest, ReloadAfterUnloadStartsAfresh) {
  ASSERT_EQ(gBS->ConnectController(Controller1, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Unload(), EFI_SUCCESS);
  ASSERT_EQ(LoadAndStart("markupcore.efi", &Image), EFI_SUCCESS);
  EXPECT_EQ(Binding()->ImageHandle, Image);
  ASSERT_EQ(gBS->ConnectController(Controller2, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_NE(XmlOn(Controller2), nullptr);
}

}  // namespace
