// Fixture of formbridge's full-mode member tests: the driver bound to
// simulated adapters and system setup, a scriptable test-only HII converter
// (trees from texts, statuses and report trees chosen per test, every call
// recorded), a test-only calling interface recording its command buffers,
// firmware-management tables on the device handles, SMBIOS inventory, and
// the simulated configuration engine calling the members.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/formbridge/full_routines.h"
#include "norv_calling_interface.h"
#include "sim/devices/config_engine.h"
#include "sim/smbios.h"
#include "support/pool.h"
#include "support/string.h"
#include "tests/formbridge_driver/formbridge_driver_test.h"
#include "uefi/protocol/firmware_management.h"

namespace formbridge_test {

// A converter that answers from texts the test sets.
class ScriptedConverter {
 public:
  // Script for one device's HiiToNode: each text is parsed into a fresh tree on every call, and
  // nullopt leaves that output null. An error in HiiToNodeStatus is returned before either output
  // is written.
  struct Device {
    std::optional<std::string> Possible;  // nullopt: no tree
    std::optional<std::string> Current;
    EFI_STATUS HiiToNodeStatus = EFI_SUCCESS;
  };
  // Tests reset this record with `Made = {}` before each case. Log also holds every HiiToNode
  // call, which most set tests filter out before comparing.
  struct Calls {
    std::vector<std::string> Log;      // member names in call order
    // Each entry is only the configuration node and its subtree, serialised without the XML
    // declaration, so it can be compared with texts built by ItemText and FormText.
    std::vector<std::string> Configs;  // NodeToHii's configuration, serialised
    std::vector<std::string> PasswordConfigs;
  };

  // Returned after Data and Errors are already written, so a failing status can still come with
  // converted data and an error tree; the status matrix depends on that mix.
  EFI_STATUS NodeToHiiStatus = EFI_SUCCESS;
  // When false, *Data is set to null, so the driver has no converted data to hand to
  // NodeToSaveToHii's counterpart, NodeSaveToHii.
  bool NodeToHiiData = true;                   // hand out converted data
  // Parsed again on each NodeToHii call; nullopt yields a null error tree.
  std::optional<std::string> NodeToHiiErrors;  // error tree
  EFI_STATUS PasswordStatus = EFI_SUCCESS;
  std::optional<std::string> PasswordErrors;
  EFI_STATUS SaveStatus = EFI_SUCCESS;
  // By default the save reports one StatusChange named Saved with status code 0. The set tests
  // expect exactly this entry to end their status texts.
  std::optional<std::string> SaveReport = std::string(
      "<Status><StatusChange><Name>Saved</Name><StatusCode>0</StatusCode></StatusChange></Status>");

  // Keyed by handle. A handle that has no entry here is answered from Default, which SetTest fills
  // with the setup forms.
  std::map<EFI_HANDLE, Device> Devices;
  Device Default;
  Calls Made;

  // Points into the installed table itself, so a test that nulls a member here, as
  // SetBiosPasswordIsNeededOnlyForAPassword does with SetBIOSPassword, changes what the driver
  // sees.
  HII_CONVERTER_PROTOCOL* Protocol() { return &Record_.Table; }
  // Handle_ keeps the handle written back by the install, so Uninstall removes the same table from
  // the same handle.
  EFI_STATUS Install(sim::Machine& Sim) {
    return Sim.Handles().InstallProtocol(&Handle_, gHiiConverterProtocolGuid, &Record_.Table);
  }
  EFI_STATUS Uninstall(sim::Machine& Sim) {
    // Returns success when nothing is installed, so TearDown can call it unconditionally. Clearing
    // Handle_ afterwards makes a second call a no-op as well.
    if (Handle_ == nullptr) return EFI_SUCCESS;
    EFI_STATUS S =
        Sim.Handles().UninstallProtocol(Handle_, gHiiConverterProtocolGuid, &Record_.Table);
    Handle_ = nullptr;
    return S;
  }

 private:
  // Looks up the XML protocol on every use. The result is used without a check, so the booted
  // machine must provide that protocol before any converter member runs.
  static NORV_XML_PROTOCOL* Xml() {
    NORV_XML_PROTOCOL* X = nullptr;
    gBS->LocateProtocol(&gNorvXmlProtocolGuid, nullptr, reinterpret_cast<VOID**>(&X));
    return X;
  }
  // Test texts are bare elements, so the declaration is prefixed before parsing. Root is returned
  // as the parse left it, and nullopt gives null without any parse.
  static XML_NODE* Tree(const std::optional<std::string>& Text) {
    if (!Text) return nullptr;
    NORV_XML_PROTOCOL* X = Xml();
    XML_NODE* Root = nullptr;
    std::string Doc = "<?xml version=\"1.0\"?>" + *Text;
    // (No expectation here: tests that fail allocations make parses fail.)
    X->XML_ParseDoc(X, Doc.c_str(), &Root);
    return Root;
  }
  // Turns the driver's node into text for Made.Configs or Made.PasswordConfigs. A null text from
  // the XML protocol becomes an empty string. The pool text is freed once it has been copied.
  static std::string Serialise(XML_NODE* Node) {
    NORV_XML_PROTOCOL* X = Xml();
    CHAR8* Text = nullptr;
    // Only the node and its subtree: the configuration's following siblings
    // are not the converter's.
    XML_NODE* Next = Node->next;
    Node->next = nullptr;
    X->XML_NodeToXML(X, Node, &Text);
    // Relinked before returning, so the driver's tree keeps its siblings after the converter has
    // looked at it.
    Node->next = Next;
    std::string Out = Text != nullptr ? Text : "";
    FreePool(Text);
    const std::string Declaration = "<?xml version=\"1.0\"?>";
    // The declaration that XML_NodeToXML puts in front is removed, so recorded configurations
    // start at the element itself.
    if (Out.compare(0, Declaration.size(), Declaration) == 0) Out.erase(0, Declaration.size());
    return Out;
  }
  static ScriptedConverter* Self(HII_CONVERTER_PROTOCOL* This) {
    // This cast holds because Table is the first member of Record, so the protocol pointer the
    // driver passes is also the Record's address.
    return reinterpret_cast<Record*>(This)->Owner;
  }
  static EFI_STATUS EFIAPI HiiToNode(HII_CONVERTER_PROTOCOL* This, EFI_HANDLE DeviceHandle,
                                     XML_NODE** Possible, XML_NODE** Current) {
    ScriptedConverter* S = Self(This);
    // Logged before the status check, so failing calls are counted too.
    S->Made.Log.push_back("HiiToNode");
    auto It = S->Devices.find(DeviceHandle);
    // Devices is checked first; any handle not scripted there falls back to Default.
    const Device& D = It != S->Devices.end() ? It->second : S->Default;
    if (EFI_ERROR(D.HiiToNodeStatus)) return D.HiiToNodeStatus;
    // Null output pointers are allowed and simply skipped.
    if (Possible != nullptr) *Possible = Tree(D.Possible);
    if (Current != nullptr) *Current = Tree(D.Current);
    return EFI_SUCCESS;
  }
  // The device handle is ignored, so one script serves every handle.
  static EFI_STATUS EFIAPI NodeToHii(HII_CONVERTER_PROTOCOL* This, EFI_HANDLE, XML_NODE* Config,
                                     VOID** Data, XML_NODE** Errors) {
    ScriptedConverter* S = Self(This);
    S->Made.Log.push_back("NodeToHii");
    // Recorded before any output is written, so the configuration is kept even when the scripted
    // status is an error.
    S->Made.Configs.push_back(Serialise(Config));
    *Data = S->NodeToHiiData ? &S->DataToken_ : nullptr;
    *Errors = Tree(S->NodeToHiiErrors);
    return S->NodeToHiiStatus;
  }
  // Returns SaveReport's tree and SaveStatus, whatever data it receives.
  static EFI_STATUS EFIAPI NodeSaveToHii(HII_CONVERTER_PROTOCOL* This, EFI_HANDLE, VOID* Data,
                                         XML_NODE** Report) {
    ScriptedConverter* S = Self(This);
    // The address of DataToken_ is the data that NodeToHii hands out. A log entry of
    // "NodeSaveToHii(no data)" shows that the driver passed something else, such as null.
    S->Made.Log.push_back(Data == &S->DataToken_ ? "NodeSaveToHii" : "NodeSaveToHii(no data)");
    *Report = Tree(S->SaveReport);
    return S->SaveStatus;
  }
  // Kept apart from NodeToHii in PasswordConfigs, so tests can tell which configurations reached
  // the password path.
  static EFI_STATUS EFIAPI SetBIOSPassword(HII_CONVERTER_PROTOCOL* This, XML_NODE* Config,
                                           XML_NODE** Errors) {
    ScriptedConverter* S = Self(This);
    S->Made.Log.push_back("SetBIOSPassword");
    S->Made.PasswordConfigs.push_back(Serialise(Config));
    *Errors = Tree(S->PasswordErrors);
    return S->PasswordStatus;
  }

  // Table must stay the first member for the cast in Self.
  struct Record {
    HII_CONVERTER_PROTOCOL Table;
    ScriptedConverter* Owner;
  };
  // The table is built by position: the version 1, then the members in the table's order. The
  // three nullptr slots are not provided by this script. Owner is this object's address, so a
  // converter must stay where it was built while its table is installed. The fixture keeps it as a
  // member for that reason.
  Record Record_{
      {1, HiiToNode, NodeToHii, nullptr, nullptr, NodeSaveToHii, nullptr, SetBIOSPassword}, this};
  // The value is never read. Only its address serves as the token for converted data.
  int DataToken_ = 0;
  EFI_HANDLE Handle_ = nullptr;
};

// A calling interface that records every command buffer.
class RecordingCallingInterface {
 public:
  EFI_STATUS Status = EFI_SUCCESS;
  // Written into cbRES1 only after the buffer has been copied into Sent, so Sent shows cbRES1 as
  // the driver sent it.
  UINT32 Result = 0;  // cbRES1 written back
  // Holds copies of each buffer as received, before any results are written back.
  std::vector<NORV_CALLING_INTERFACE_BUFFER> Sent;

  EFI_STATUS Install(sim::Machine& Sim) {
    // Record_'s address is installed as the protocol. Execute casts it back to reach Owner.
    return Sim.Handles().InstallProtocol(&Handle_, gNorvCallingInterfaceProtocolGuid, &Record_);
  }
  EFI_STATUS Uninstall(sim::Machine& Sim) {
    if (Handle_ == nullptr) return EFI_SUCCESS;
    EFI_STATUS S =
        Sim.Handles().UninstallProtocol(Handle_, gNorvCallingInterfaceProtocolGuid, &Record_);
    Handle_ = nullptr;
    return S;
  }

 private:
  static EFI_STATUS EFIAPI Execute(NORV_CALLING_INTERFACE_PROTOCOL* This,
                                   NORV_CALLING_INTERFACE_BUFFER* Buffer) {
    // Same layout rule as in ScriptedConverter: Table is the first member of Rec.
    auto* Self = reinterpret_cast<Rec*>(This)->Owner;
    // The buffer is copied before the results are written, so tests see the arguments and results
    // exactly as sent.
    Self->Sent.push_back(*Buffer);
    Buffer->cbRES1 = Self->Result;
    // cbRES2 always gets the same fixed value, whatever Result is.
    Buffer->cbRES2 = 0x22;
    return Self->Status;
  }
  struct Rec {
    NORV_CALLING_INTERFACE_PROTOCOL Table;
    RecordingCallingInterface* Owner;
  };
  Rec Record_{{Execute}, this};
  EFI_HANDLE Handle_ = nullptr;
};

// A firmware-management table answering GetPackageInfo only.
class PackageInfo {
 public:
  // The default version name; AddPackageInfo overwrites it for each table it creates.
  std::u16string Name = u"14.0.20";
  // Any error here is returned before a single output is touched.
  EFI_STATUS Status = EFI_SUCCESS;

  EFI_STATUS Install(sim::Machine& Sim, EFI_HANDLE Handle) {
    // Handle_ is set before the call, so the table is installed on the given adapter handle and
    // not on a handle of its own.
    Handle_ = Handle;
    return Sim.Handles().InstallProtocol(&Handle_, gEfiFirmwareManagementProtocolGuid, &Record_);
  }
  EFI_STATUS Uninstall(sim::Machine& Sim) {
    if (Handle_ == nullptr) return EFI_SUCCESS;
    EFI_STATUS S =
        Sim.Handles().UninstallProtocol(Handle_, gEfiFirmwareManagementProtocolGuid, &Record_);
    Handle_ = nullptr;
    return S;
  }

 private:
  // Copies Name with its terminating NUL into pool memory that the caller then owns. Only the name
  // varies between tests; Version, MaxLen and the two flag words are fixed. All five outputs are
  // written without null checks, so a caller must pass every pointer.
  static EFI_STATUS EFIAPI Get(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT32* Version,
                               CHAR16** VersionName, UINT32* MaxLen, UINT64* Supported,
                               UINT64* Setting) {
    auto* Self = reinterpret_cast<Rec*>(This)->Owner;
    if (EFI_ERROR(Self->Status)) return Self->Status;
    *Version = 0x140020;
    *VersionName = static_cast<CHAR16*>(
        AllocateCopyPool((Self->Name.size() + 1) * sizeof(CHAR16), Self->Name.c_str()));
    // If the copy fails, the call returns out of resources with *Version already written.
    if (*VersionName == nullptr) return EFI_OUT_OF_RESOURCES;
    *MaxLen = 64;
    *Supported = 0;
    *Setting = 0;
    return EFI_SUCCESS;
  }
  struct Rec {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL Table;
    PackageInfo* Owner;
  };
  // Built through MakeTable so the table is zeroed apart from GetPackageInfo.
  Rec Record_{MakeTable(), this};
  static EFI_FIRMWARE_MANAGEMENT_PROTOCOL MakeTable() {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL T{};
    T.GetPackageInfo = Get;
    return T;
  }
  EFI_HANDLE Handle_ = nullptr;
};

// Texts of the converter's trees.
inline std::string FormText(const std::string& Title, const std::string& Items,
                            const std::string& Fqdd = "NIC.Slot.1-1") {
  // Produces one ConfigDataEntry carrying the FQDD attribute, a fixed display title, and Items
  // placed inside the Form after that title. For example, FormText("MBA Configuration Menu",
  // ItemText("Link Speed", "AutoNeg")) wraps that one item.
  return "<ConfigData><ConfigDataEntry FQDD=\"" + Fqdd + "\"><Form><Title>" + Title +
         "</Title><DisplayTitle>Tessel NX-5720 Port 1</DisplayTitle>" + Items +
         "</Form></ConfigDataEntry></ConfigData>";
}
// A null Mapping leaves out the MappingSource element. For example, ItemText("A", "1", nullptr,
// "9") gives
// <ConfigItem><Name>A</Name><CommitIndex>9</CommitIndex><ValueStruct><Value>1</Value></ValueStruct></ConfigItem>.
inline std::string ItemText(const std::string& Name, const std::string& Value,
                            const char* Mapping = nullptr, const std::string& Commit = "3") {
  std::string S = "<ConfigItem><Name>" + Name + "</Name>";
  if (Mapping != nullptr) S += std::string("<MappingSource>") + Mapping + "</MappingSource>";
  return S + "<CommitIndex>" + Commit + "</CommitIndex><ValueStruct><Value>" + Value +
         "</Value></ValueStruct></ConfigItem>";
}

// An adapter of the supported-adapter list (vendor 0x14E4, device 0x1639,
// the platform vendor's subsystem) on bus 0x18.
inline sim::NicCardSpec DefaultCard(UINT16 Vendor = 0x14E4, UINT16 Device = 0x1639,
                                    std::u16string Fqdd = u"NIC.Slot.1-1") {
  sim::NicCardSpec C = Card(Vendor, Device, std::move(Fqdd), 0x18);
  // The subsystem IDs are set after Card, on top of the vendor and device IDs passed to it.
  C.SubVendorId = formbridge::kPlatformVendorId;
  C.SubDeviceId = 0x0235;
  return C;
}
class FullModeTest : public FormbridgeTest {
 protected:
  // The engine is dropped first, then each package table and the calling interface are removed.
  // Next the driver is unloaded if it is still loaded, and only after that is the converter
  // removed, so the converter stays installed for as long as the driver is. The base teardown runs
  // last.
  void TearDown() override {
    Engine.reset();
    for (auto& F : Fmps) EXPECT_EQ(F->Uninstall(Sim), EFI_SUCCESS);
    Fmps.clear();
    EXPECT_EQ(Calling.Uninstall(Sim), EFI_SUCCESS);
    // Image is null when the driver was never loaded or has already been unloaded; Unload is only
    // called otherwise.
    if (Image != nullptr) {
      EXPECT_EQ(Unload(), EFI_SUCCESS);
    }
    EXPECT_EQ(Hii.Uninstall(Sim), EFI_SUCCESS);
    FormbridgeTest::TearDown();
  }

  // One adapter of the supported list (vendor 0x14E4, device 0x1639) and the
  // system setup, bound in full mode with the scripted converter.
  void BootFull(std::vector<sim::NicCardSpec> Cards = {DefaultCard()}, bool WithSetup = true) {
    // The converter is installed before Boot, so it is already present when the driver is loaded
    // and connected. The engine is created last, once ConnectAll has bound the handles.
    sim::NicConfig Config;
    Config.Cards = std::move(Cards);
    if (WithSetup) Config.SystemSetup = sim::SystemSetupSpec{};
    // A failing ASSERT returns from BootFull early and leaves Engine null.
    ASSERT_EQ(Hii.Install(Sim), EFI_SUCCESS);
    Boot(std::move(Config), true, false);
    Sim.Handles().ConnectAll();
    Engine = std::make_unique<sim::ConfigEngine>(Sim);
  }
  EFI_HANDLE AdapterHandle(size_t N = 0) { return InterfaceHandle(N); }
  EFI_HANDLE SetupHandle() { return Adapters->SystemSetupHandle(); }
  // A firmware-management table on the adapter's device handle.
  PackageInfo& AddPackageInfo(std::u16string Name, size_t N = 0) {
    // Each table lives on the heap, so the returned reference and the Owner pointer inside its Rec
    // stay valid as Fmps grows.
    Fmps.push_back(std::make_unique<PackageInfo>());
    Fmps.back()->Name = std::move(Name);
    EXPECT_EQ(Fmps.back()->Install(Sim, AdapterHandle(N)), EFI_SUCCESS);
    return *Fmps.back();
  }
  // Installs BIOS and system information records. WithSerial false leaves the serial number empty.
  void InstallSmbios(bool WithSerial = true) {
    sim::SmbiosBuilder Smbios;
    Smbios.AddBiosInformation("Tessel", "2.4.1", "01/02/2026");
    sim::SmbiosBuilder::SystemInformation Info;
    Info.Manufacturer = "Tessel";
    Info.ProductName = "Tessel RC-755";
    Info.SerialNumber = WithSerial ? "TS0042X" : "";
    Smbios.AddSystemInformation(Info);
    ASSERT_EQ(Smbios.Install(Sim.Config()), EFI_SUCCESS);
  }

  ScriptedConverter Hii;
  RecordingCallingInterface Calling;
  // Every table added here is removed in TearDown before the calling interface and the converter.
  std::vector<std::unique_ptr<PackageInfo>> Fmps;
  std::unique_ptr<sim::ConfigEngine> Engine;
};

}  // namespace formbridge_test
