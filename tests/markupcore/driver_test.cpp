// markupcore.efi in the simulated machine: entry, binding, Stop and Start
// again, Component Name 2, and Unload (refused while the driver cannot let
// go, and leaving nothing in the pool when it succeeds).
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

TEST_F(DriverTest, StopThenConnectInstallsANewTable) {
  ASSERT_EQ(gBS->ConnectController(Controller1, nullptr, nullptr, FALSE), EFI_SUCCESS);
  NORV_XML_PROTOCOL* First = XmlOn(Controller1);
  ASSERT_NE(First, nullptr);
  UINTN Blocks = Sim.Pool().LiveCount();

  ASSERT_EQ(gBS->DisconnectController(Controller1, Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(XmlOn(Controller1), nullptr);
  // Stop keeps the table's memory: a caller may still hold the pointer.
  EXPECT_EQ(Sim.Pool().LiveCount(), Blocks);
  EXPECT_TRUE(Sim.Pool().IsLiveBlock(reinterpret_cast<UINT8*>(First) -
                                     offsetof(markupcore::TableRecord, Xml)));

  ASSERT_EQ(gBS->ConnectController(Controller2, nullptr, nullptr, FALSE), EFI_SUCCESS);
  NORV_XML_PROTOCOL* Second = XmlOn(Controller2);
  ASSERT_NE(Second, nullptr);
  EXPECT_NE(Second, First);
  // Unload frees both tables.
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
  EXPECT_TRUE(Sim.Handles().HandlesWith(gNorvXmlProtocolGuid).empty());
}

TEST_F(DriverTest, StopWithoutTableSucceeds) {
  EXPECT_EQ(Binding()->Stop(Binding(), Controller1, 0, nullptr), EFI_SUCCESS);
}

TEST_F(DriverTest, UnloadDisconnectsAndLeavesNothing) {
  ASSERT_EQ(gBS->ConnectController(Controller1, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(XmlOn(Controller1), nullptr);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
  EXPECT_TRUE(Sim.Handles().HandlesWith(gEfiDriverBindingProtocolGuid).empty());
}

// While someone holds the table so that it cannot be uninstalled, the
// disconnect fails and Unload keeps the driver loaded with everything in
// place; once let go, Unload succeeds.
TEST_F(DriverTest, UnloadRefusedWhileADisconnectFails) {
  ASSERT_EQ(gBS->ConnectController(Controller1, nullptr, nullptr, FALSE), EFI_SUCCESS);
  NORV_XML_PROTOCOL* Xml = XmlOn(Controller1);
  EFI_HANDLE Holder = NewController();
  EFI_HANDLE Child = NewController();
  VOID* Interface = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(Controller1, &gNorvXmlProtocolGuid, &Interface, Holder, Child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);

  EFI_STATUS Status = Unload();
  EXPECT_TRUE(EFI_ERROR(Status));
  EXPECT_NE(Status, EFI_ACCESS_DENIED);  // the disconnect's own status
  EXPECT_EQ(XmlOn(Controller1), Xml);
  EXPECT_NE(Binding(), nullptr);
  EXPECT_NE(Name2(), nullptr);
  // Still managing the controller: a later disconnect can stop it.
  bool Managing = false;
  for (const auto& Open : Sim.Handles().Opens(Controller1, gNorvXmlProtocolGuid)) {
    Managing |= Open.AgentHandle == Image && Open.Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER;
  }
  EXPECT_TRUE(Managing);

  ASSERT_EQ(gBS->CloseProtocol(Controller1, &gNorvXmlProtocolGuid, Holder, Child), EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// A table of the driver installed where the driver does not manage it is
// not reached by the disconnects: Unload answers EFI_ACCESS_DENIED.
TEST_F(DriverTest, UnloadRefusedWhileATableIsStillInstalled) {
  ASSERT_EQ(gBS->ConnectController(Controller1, nullptr, nullptr, FALSE), EFI_SUCCESS);
  NORV_XML_PROTOCOL* Xml = XmlOn(Controller1);
  ASSERT_EQ(gBS->DisconnectController(Controller1, Image, nullptr), EFI_SUCCESS);
  EFI_HANDLE Elsewhere = NewController();
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Elsewhere, gNorvXmlProtocolGuid, Xml), EFI_SUCCESS);

  EXPECT_EQ(Unload(), EFI_ACCESS_DENIED);
  EXPECT_NE(Binding(), nullptr);

  ASSERT_EQ(Sim.Handles().UninstallProtocol(Elsewhere, gNorvXmlProtocolGuid, Xml), EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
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
