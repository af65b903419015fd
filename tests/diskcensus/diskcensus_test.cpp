// diskcensus against simulated SCSI disks: the report of each kind of disk
// and fault, the controller names, and the binding that never binds.
#include "drivers/diskcensus/diskcensus.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/scsi_disk.h"
#include "sim/testing/machine_test.h"
#include "support/pool.h"

namespace {

// Puts a '\r' before every '\n', so that expected reports match the console transcript's CRLF line
// ends; for example "a\nb\n" becomes "a\r\nb\r\n".
std::string Crlf(const std::string& Text) {
  std::string Out;
  for (char C : Text) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

// Keeps only the low byte of each CHAR16 by casting it to char, and stops at the first zero; a
// nullptr gives an empty string.
std::string Narrow(const CHAR16* Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; ++Text) Out += char(*Text);
  return Out;
}

// A disk that answers vendor page 0xDC; kSasReport shows each of these fields, with P7Q2R, the
// tag's second blank-separated word, as the part number.
sim::ScsiDiskSpec SasDisk() {
  sim::ScsiDiskSpec S;
  S.Vendor = "TESSEL";
  S.Product = "SX-9120 SAS";
  S.Revision = "A100";
  S.HasPageDC = true;
  S.PageDC.Serial = "TSX9120K00417";
  S.PageDC.SasAddress1 = 0x500A0B0C0D0E0F10ull;
  S.PageDC.SasAddress2 = 0x500A0B0C0D0E0F11ull;
  S.PageDC.Width = "3.5";
  S.PageDC.Height = "1.0";
  S.PageDC.DeviceId = "0x4172";
  S.PageDC.Year = "2026";
  S.PageDC.Week = "14";
  S.PageDC.Day = "03";
  S.PageDC.Tag = "K1 P7Q2R A03 LOT-77";
  return S;
}

// A disk without page 0xDC; Missing picks how the page request is answered, and the default is a
// check condition.
sim::ScsiDiskSpec PlainDisk(sim::MissingPage Missing = sim::MissingPage::CheckCondition) {
  sim::ScsiDiskSpec S;
  S.Vendor = "TESSEL";
  S.Product = "VD-200";
  S.Revision = "2.5+";
  S.Missing = Missing;
  return S;
}

// Values are padded to fixed widths: vendor 8, product 16, serial 20, width and height 4, device
// ID 8, KTAG 24. SAS addresses print as 16 upper-case hex digits, and a blank line ends the
// report.
const std::string kSasReport =
    "DC Page\n"
    "Vendor             = TESSEL  \n"
    "Product            = SX-9120 SAS     \n"
    "Rev                = A100\n"
    "Serial Number      = TSX9120K00417       \n"
    "Width              = 3.5 \n"
    "Height             = 1.0 \n"
    "Device ID          = 0x4172  \n"
    "KTAG               = K1 P7Q2R A03 LOT-77     \n"
    "Part Number        = P7Q2R\n"
    "SAS Address 1      = 500A0B0C0D0E0F10\n"
    "SAS Address 2      = 500A0B0C0D0E0F11\n"
    "Manufacturing Day  = 03\n"
    "Manufacturing Week = 14\n"
    "Manufacturing Year = 2026\n"
    "\n";

// The fallback report from standard inquiry data only, with the vendor padded to 8, the product to
// 16 and the revision to 4.
const std::string kPlainReport =
    "Standard Inquiry\n"
    "Vendor  = TESSEL  \n"
    "Product = VD-200          \n"
    "Rev     = 2.5+\n"
    "\n";

class DiskcensusTest : public SimMachineTest {
 protected:
  // The transcript is cleared after the driver loads, so each test compares only what its own
  // calls print.
  void SetUp() override {
    SimMachineTest::SetUp();
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(LoadAndStart("diskcensus.efi", &Image), EFI_SUCCESS);
    Sim.Console().Out().ClearTranscript();
  }
  void TearDown() override {
    // The disks are released before the base TearDown runs, since they were built on Sim.
    Disks.reset();
    SimMachineTest::TearDown();
  }
  // Numbers the targets by position (0, 1, 2, ...) and replaces any disks made earlier.
  sim::ScsiDisks& AddDisks(std::vector<sim::ScsiDiskSpec> Specs) {
    sim::ScsiConfig C;
    for (size_t I = 0; I < Specs.size(); ++I) Specs[I].Target = UINT16(I);
    C.Disks = std::move(Specs);
    Disks = std::make_unique<sim::ScsiDisks>(Sim, std::move(C));
    return *Disks;
  }
  std::string Out() { return Sim.Console().Out().Utf8(); }
  // Calls the binding's Start directly on one disk's handle, with no remaining device path.
  EFI_STATUS Start(size_t Disk) {
    return diskcensusBindingStart(&diskcensus::gBinding, Disks->Handle(Disk), nullptr);
  }

  std::unique_ptr<sim::ScsiDisks> Disks;
};

// Faults is applied before Start; an empty Commands leaves the command log unchecked.
struct ReportCase {
  const char* Name;
  sim::ScsiDiskSpec Spec;
  std::function<void(sim::ScsiDisks&)> Faults;
  EFI_STATUS Status;
  std::string Report;
  std::vector<std::string> Commands;
};

// Start never binds, so a printed report comes back as EFI_UNSUPPORTED, while a failed standard
// inquiry returns its own error with nothing printed.
TEST_F(DiskcensusTest, ReportOfEachDisk) {
  using sim::ScsiCommandMatch;
  using sim::ScsiFault;
  using sim::ScsiFaultKind;
  auto None = [](sim::ScsiDisks&) {};
  // The page request asks for 290 bytes; a 290-byte answer is taken as the page.
  const std::string PageGood =
      "disk 0: INQUIRY EVPD page 0xDC, allocation 290, room 290 -> Success, target 0x00, host "
      "0x00, 290 bytes";
  const std::string StandardGood =
      "disk 0: INQUIRY standard, allocation 36, room 36 -> Success, target 0x00, host 0x00, 36 "
      "bytes";
  // Every way the page can be missing or unusable (check condition, device error, 36 bytes of
  // standard data, a short or wrong page, a host error) falls back to the standard report.
  const ReportCase Cases[] = {
      {"vendor page", SasDisk(), None, EFI_UNSUPPORTED, kSasReport, {PageGood}},
      {"no vendor page: check condition, zeroed buffer",
       PlainDisk(),
       None,
       EFI_UNSUPPORTED,
       kPlainReport,
       {"disk 0: INQUIRY EVPD page 0xDC, allocation 290, room 290 -> Success, target 0x02, host "
        "0x00, 0 bytes",
        StandardGood}},
      {"no vendor page: device error",
       PlainDisk(sim::MissingPage::DeviceError),
       None,
       EFI_UNSUPPORTED,
       kPlainReport,
       {"disk 0: INQUIRY EVPD page 0xDC, allocation 290, room 290 -> Device Error, target 0x00, "
        "host 0x00, 0 bytes",
        StandardGood}},
      {"EVPD ignored: standard data for the page",
       PlainDisk(sim::MissingPage::IgnoresEvpd),
       None,
       EFI_UNSUPPORTED,
       kPlainReport,
       {"disk 0: INQUIRY EVPD page 0xDC, allocation 290, room 290 -> Success, target 0x00, host "
        "0x00, 36 bytes",
        StandardGood}},
      {"page cut short",
       SasDisk(),
       [](sim::ScsiDisks& D) {
         // The page answer stops at 283 of its 290 bytes; a cut page is not reported.
         D.FailNext(0, ScsiCommandMatch::PageDC, 1, {ScsiFaultKind::ShortTransfer, 0, 0, 283});
       },
       EFI_UNSUPPORTED,
       "Standard Inquiry\nVendor  = TESSEL  \nProduct = SX-9120 SAS     \nRev     = A100\n\n",
       {}},
      {"a whole answer of another page",
       SasDisk(),
       [](sim::ScsiDisks& D) {
         // The answer has the full length but carries page code 0xD0, not 0xDC, so it is passed
         // over.
         D.FailNext(0, ScsiCommandMatch::PageDC, 1, {ScsiFaultKind::PageCode, 0, 0xD0});
       },
       EFI_UNSUPPORTED,
       "Standard Inquiry\nVendor  = TESSEL  \nProduct = SX-9120 SAS     \nRev     = A100\n\n",
       {"disk 0: INQUIRY EVPD page 0xDC, allocation 290, room 290 -> Success, target 0x00, host "
        "0x00, 290 bytes (injected)",
        StandardGood}},
      {"page with a host-adapter error",
       SasDisk(),
       [](sim::ScsiDisks& D) {
         D.FailNext(0, ScsiCommandMatch::PageDC, 1, {ScsiFaultKind::HostStatus, 0, 0x09});
       },
       EFI_UNSUPPORTED,
       "Standard Inquiry\nVendor  = TESSEL  \nProduct = SX-9120 SAS     \nRev     = A100\n\n",
       {}},
      {"both inquiries fail",
       PlainDisk(),
       [](sim::ScsiDisks& D) {
         // The plain disk already refuses the page, and the standard inquiry now times out, so
         // EFI_TIMEOUT comes back and nothing is printed.
         D.FailNext(0, ScsiCommandMatch::Standard, 1, {ScsiFaultKind::Status, EFI_TIMEOUT});
       },
       EFI_TIMEOUT,
       "",
       {}},
      {"standard inquiry answers busy",
       PlainDisk(),
       [](sim::ScsiDisks& D) {
         // A target status of 0x08 on the standard inquiry turns into EFI_DEVICE_ERROR.
         D.FailNext(0, ScsiCommandMatch::Standard, 1, {ScsiFaultKind::TargetStatus, 0, 0x08});
       },
       EFI_DEVICE_ERROR,
       "",
       {}},
  };
  for (const ReportCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    AddDisks({C.Spec});
    C.Faults(*Disks);
    // Cleared after the faults are set, so Out() holds only what Start printed.
    Sim.Console().Out().ClearTranscript();
    EXPECT_EQ(Start(0), C.Status);
    EXPECT_EQ(Out(), Crlf(C.Report));
    if (!C.Commands.empty()) {
      EXPECT_EQ(Disks->LogLines(), C.Commands);
    }
    Disks.reset();
  }
}

// Start never succeeds: every connect prints the report again, and a
// device that is not a disk is never reported.
TEST_F(DiskcensusTest, EveryConnectReportsTheDisksAgain) {
  // A tape device: Supported refuses it, so it never appears in the output.
  sim::ScsiDiskSpec Tape = PlainDisk();
  Tape.DeviceType = EFI_SCSI_IO_TYPE_TAPE;
  Tape.Vendor = "TESSEL";
  Tape.Product = "TQ-80 TAPE";
  AddDisks({SasDisk(), PlainDisk(), Tape});
  // Two rounds over three devices print the two disk reports twice, in handle order.
  for (int Round = 0; Round < 2; ++Round) {
    for (size_t I = 0; I < Disks->Count(); ++I) {
      gBS->ConnectController(Disks->Handle(I), nullptr, nullptr, FALSE);
    }
  }
  EXPECT_EQ(Out(), Crlf(kSasReport + kPlainReport + kSasReport + kPlainReport));
  EXPECT_EQ(diskcensusBindingSupported(&diskcensus::gBinding, Disks->Handle(2), nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(diskcensusBindingSupported(&diskcensus::gBinding, Disks->Handle(0), nullptr),
            EFI_SUCCESS);
  // A handle without SCSI I/O: HandleProtocol's answer.
  EXPECT_EQ(
      diskcensusBindingSupported(&diskcensus::gBinding, Sim.Images().FirmwareImage(), nullptr),
      EFI_UNSUPPORTED);
  // A NULL handle is refused with EFI_INVALID_PARAMETER rather than EFI_UNSUPPORTED.
  EXPECT_EQ(diskcensusBindingSupported(&diskcensus::gBinding, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  // Nothing was taken: no disk is open BY_DRIVER.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(
      gBS->OpenProtocolInformation(Disks->Handle(0), &gEfiScsiIoProtocolGuid, &Entries, &Count),
      EFI_SUCCESS);
  for (UINTN I = 0; I < Count; ++I) {
    EXPECT_EQ(Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER, 0u);
  }
  gBS->FreePool(Entries);
  // Stop reports success even though Start never took the disk.
  EXPECT_EQ(diskcensusBindingStop(&diskcensus::gBinding, Disks->Handle(0), 0, nullptr),
            EFI_SUCCESS);
}

struct NameCase {
  const char* Name;
  std::string Vendor, Product, Revision;
  std::string Expected;
};

TEST_F(DiskcensusTest, ControllerNameTakesEachFieldUpToItsFirstBlank) {
  // Each fixed field (vendor 8, product 16, revision 4) is copied up to and including its first
  // blank. "TESSELIO" has no blank, so the product follows it directly, and all-blank fields give
  // one space each, three in all.
  const NameCase Cases[] = {
      {"padded fields", "TESSEL", "SX-9120", "A100", "TESSEL SX-9120 A100"},
      {"eight-letter vendor runs into the product", "TESSELIO", "SX-9120", "A1",
       "TESSELIOSX-9120 A1 "},
      {"blank inside the product", "TESSEL", "SX 9120 SAS", "A100", "TESSEL SX A100"},
      {"full-width product", "TS", "ABCDEFGHIJKLMNOP", "9999", "TS ABCDEFGHIJKLMNOP9999"},
      {"empty fields", "", "", "", "   "},
  };
  for (const NameCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::ScsiDiskSpec S = PlainDisk();
    S.Vendor = C.Vendor;
    S.Product = C.Product;
    S.Revision = C.Revision;
    AddDisks({S});
    CHAR16* Name = nullptr;
    ASSERT_EQ(diskcensus::gComponentName2.GetControllerName(
                  &diskcensus::gComponentName2, Disks->Handle(0), nullptr, "en-US", &Name),
              EFI_SUCCESS);
    EXPECT_EQ(Narrow(Name), C.Expected);
    gBS->FreePool(Name);
    // The name's inquiry asks for 256 bytes; Start's standard inquiry asks for 36.
    EXPECT_EQ(Disks->LogLines(),
              std::vector<std::string>{"disk 0: INQUIRY standard, allocation 256, room 256 -> "
                                       "Success, target 0x00, host 0x00, 36 bytes"});
    Disks.reset();
  }
}

TEST_F(DiskcensusTest, ControllerNameFailures) {
  AddDisks({PlainDisk()});
  CHAR16* Name = nullptr;
  auto Ask = [&](EFI_HANDLE Handle) {
    return diskcensus::gComponentName2.GetControllerName(&diskcensus::gComponentName2, Handle,
                                                         nullptr, "fr-FR", &Name);
  };
  // No place for the name: refused before the disk is asked anything.
  EXPECT_EQ(diskcensus::gComponentName2.GetControllerName(
                &diskcensus::gComponentName2, Disks->Handle(0), nullptr, "en-US", nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Disks->LogLines(), std::vector<std::string>{});
  // The firmware image has no SCSI I/O, so the answer is EFI_UNSUPPORTED.
  EXPECT_EQ(Ask(Sim.Images().FirmwareImage()), EFI_UNSUPPORTED);
  // Here a target status of 0x02 gives EFI_UNSUPPORTED, not the EFI_DEVICE_ERROR that Start
  // returns for a bad target status.
  Disks->FailNext(0, sim::ScsiCommandMatch::Standard, 1,
                  {sim::ScsiFaultKind::TargetStatus, 0, 0x02});
  EXPECT_EQ(Ask(Disks->Handle(0)), EFI_UNSUPPORTED);
  // Fails the next pool allocation; Name is left NULL.
  Sim.Pool().FailAt(1);
  EXPECT_EQ(Ask(Disks->Handle(0)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Name, nullptr);
  // Any language gives the same name.
  ASSERT_EQ(Ask(Disks->Handle(0)), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Name), "TESSEL VD-200 2.5+");
  gBS->FreePool(Name);
}

TEST_F(DiskcensusTest, DriverName) {
  CHAR16* Name = nullptr;
  ASSERT_EQ(diskcensus::gComponentName2.GetDriverName(&diskcensus::gComponentName2, "de-DE", &Name),
            EFI_SUCCESS);
  EXPECT_EQ(Narrow(Name), "diskcensus Driver");
  // The size is checked only if Name is found among the live blocks.
  for (const auto& B : Sim.Pool().LiveBlocks()) {
    if (B.Address == Name) {
      EXPECT_EQ(B.Size, 52u);
    }
  }
  gBS->FreePool(Name);
  // Only "en-US" is listed, although names come back for any language asked.
  EXPECT_EQ(std::string(diskcensus::gComponentName2.SupportedLanguages), "en-US");
}

}  // namespace
