/*
 * Builds and tears down one simulated UEFI machine and keeps the process-wide pointer to the
 * machine that is current. Boot clears the three tables, puts a stub in every service slot,
 * installs the machine's own CalculateCrc32 and ExitBootServices, makes the machine current, then
 * builds each part in turn so each can publish its services. Shutdown reverses this and gathers
 * every part's findings into a LeakReport while all parts still exist. The machine also tracks the
 * host scratch folders it makes, so that any left at process exit are removed.
 */
#include "sim/machine.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "sim/clock.h"
#include "sim/config_table.h"
#include "sim/console.h"
#include "sim/events.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/pool.h"
#include "sim/shell.h"
#include "sim/thunk.h"
#include "sim/variables.h"
#include "sim/volumes.h"

namespace sim {

namespace {

// Set by Boot and cleared by Shutdown. Current aborts while it is null, and Boot aborts if it is
// already set, so only one machine is current at a time.
Machine* gCurrent = nullptr;

// A writable array, because the system table's FirmwareVendor member points to non-const CHAR16.
CHAR16 kFirmwareVendor[] = u"Tessel simulated machine";
constexpr UINT32 kFirmwareRevision = 0x00010000;

}  // namespace

std::string LeakReport::Text() const {
  if (Findings.empty()) return "nothing left behind";
  std::string Out = std::to_string(Findings.size()) + " thing(s) left behind:";
  for (const std::string& Line : Findings) Out += "\n  " + Line;
  return Out;
}

Machine::Machine() = default;

// Falls back to the system's temporary folder, then to /tmp if that lookup fails. mkdtemp replaces
// the trailing XXXXXX in place, so Template holds the real name on success. The folder is recorded
// so it can be removed at exit.
bool Machine::MakeScratchFolder(const std::string& Prefix, std::filesystem::path* Out) {
  std::filesystem::path Base = ScratchBase_;
  if (Base.empty()) {
    std::error_code Ec;
    Base = std::filesystem::temp_directory_path(Ec);
    if (Ec) Base = "/tmp";
  }
  std::string Template = (Base / (Prefix + "-XXXXXX")).string();
  if (::mkdtemp(Template.data()) == nullptr) return false;
  *Out = Template;
  ScratchFolders_.push_back(*Out);
  return true;
}

// Errors from remove_all are ignored, so a folder that is already gone is simply dropped from the
// list.
void Machine::RemoveScratchFolder(const std::filesystem::path& Folder) {
  std::error_code Ignored;
  std::filesystem::remove_all(Folder, Ignored);
  ScratchFolders_.erase(std::remove(ScratchFolders_.begin(), ScratchFolders_.end(), Folder),
                        ScratchFolders_.end());
}

// Only the folders: tearing the machine down at exit could reach parts and
// statics already destroyed.
void Machine::RemoveScratchFoldersAtExit() {
  // Registered with atexit once per process. It does nothing when no machine is booted at exit.
  if (gCurrent == nullptr) return;
  for (const std::filesystem::path& Folder : gCurrent->ScratchFolders_) {
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }
}

// A machine destroyed while still booted is shut down, and its LeakReport is discarded.
Machine::~Machine() {
  if (Booted_) Shutdown();
}

Machine& Machine::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "sim: a UEFI service was called with no machine booted\n");
    std::abort();
  }
  return *gCurrent;
}

bool Machine::HasCurrent() {
  return gCurrent != nullptr;
}

EFI_HANDLE Machine::RunningImage() const {
  return Images_ != nullptr ? Images_->RunningImage() : nullptr;
}

std::string Machine::ImageName(EFI_HANDLE Image) const {
  if (Images_ != nullptr) return Images_->NameOf(Image);
  return Image == nullptr ? "the machine" : "an image";
}

UINT32 Machine::Crc32(const void* Data, UINTN Size) {
  // Built once, on the first call, as a 256-entry lookup table: each entry is its index run
  // through eight reflected shift-and-xor rounds.
  static const auto kTable = [] {
    std::array<UINT32, 256> Table{};
    for (UINT32 I = 0; I < 256; ++I) {
      UINT32 C = I;
      for (int K = 0; K < 8; ++K) C = (C & 1) != 0 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      Table[I] = C;
    }
    return Table;
  }();
  const UINT8* Bytes = static_cast<const UINT8*>(Data);
  // Starts from all ones and inverts the result. With this table that gives the standard CRC-32,
  // for example 0xCBF43926 for the ASCII text "123456789".
  UINT32 Crc = 0xFFFFFFFFu;
  for (UINTN I = 0; I < Size; ++I) Crc = kTable[(Crc ^ Bytes[I]) & 0xFF] ^ (Crc >> 8);
  return Crc ^ 0xFFFFFFFFu;
}

void Machine::RefreshTableCrcs() {
  auto Refresh = [](EFI_TABLE_HEADER& Hdr) {
    // The header's CRC covers its own CRC32 field, so that field must be zero while the sum is
    // taken.
    Hdr.CRC32 = 0;
    Hdr.CRC32 = Crc32(&Hdr, Hdr.HeaderSize);
  };
  Refresh(Bs_.Hdr);
  Refresh(Rt_.Hdr);
  Refresh(St_.Hdr);
}

// Runs before any part installs its services, so a slot that no part fills still holds a stub
// rather than null.
void Machine::FillUnsupported() {
  EFI_BOOT_SERVICES& B = Bs_;
  Stub(B.RaiseTPL);
  Stub(B.RestoreTPL);
  Stub(B.AllocatePages);
  Stub(B.FreePages);
  Stub(B.GetMemoryMap);
  Stub(B.AllocatePool);
  Stub(B.FreePool);
  Stub(B.CreateEvent);
  Stub(B.SetTimer);
  Stub(B.WaitForEvent);
  Stub(B.SignalEvent);
  Stub(B.CloseEvent);
  Stub(B.CheckEvent);
  Stub(B.InstallProtocolInterface);
  Stub(B.ReinstallProtocolInterface);
  Stub(B.UninstallProtocolInterface);
  Stub(B.HandleProtocol);
  // Reserved is not a function, so it gets no stub.
  B.Reserved = nullptr;
  Stub(B.RegisterProtocolNotify);
  Stub(B.LocateHandle);
  Stub(B.LocateDevicePath);
  Stub(B.InstallConfigurationTable);
  Stub(B.LoadImage);
  Stub(B.StartImage);
  Stub(B.Exit);
  Stub(B.UnloadImage);
  Stub(B.ExitBootServices);
  Stub(B.GetNextMonotonicCount);
  Stub(B.Stall);
  Stub(B.SetWatchdogTimer);
  Stub(B.ConnectController);
  Stub(B.DisconnectController);
  Stub(B.OpenProtocol);
  Stub(B.CloseProtocol);
  Stub(B.OpenProtocolInformation);
  Stub(B.ProtocolsPerHandle);
  Stub(B.LocateHandleBuffer);
  Stub(B.LocateProtocol);
  Stub(B.InstallMultipleProtocolInterfaces);
  Stub(B.UninstallMultipleProtocolInterfaces);
  Stub(B.CalculateCrc32);
  Stub(B.CopyMem);
  Stub(B.SetMem);
  Stub(B.CreateEventEx);

  EFI_RUNTIME_SERVICES& R = Rt_;
  Stub(R.GetTime);
  Stub(R.SetTime);
  Stub(R.GetWakeupTime);
  Stub(R.SetWakeupTime);
  Stub(R.SetVirtualAddressMap);
  Stub(R.ConvertPointer);
  Stub(R.GetVariable);
  Stub(R.GetNextVariableName);
  Stub(R.SetVariable);
  Stub(R.GetNextHighMonotonicCount);
  Stub(R.ResetSystem);
  Stub(R.UpdateCapsule);
  Stub(R.QueryCapsuleCapabilities);
  Stub(R.QueryVariableInfo);
}

void Machine::Boot() {
  // A second Boot of the same machine does nothing.
  if (Booted_) return;
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "sim: a second machine was booted while another one is running\n");
    std::abort();
  }
  St_ = {};
  Bs_ = {};
  Rt_ = {};
  FillUnsupported();
  Bs_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_BOOT_SERVICES),
             0, 0};
  Rt_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION,
             sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  St_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_SYSTEM_TABLE),
             0, 0};
  St_.FirmwareVendor = kFirmwareVendor;
  St_.FirmwareRevision = kFirmwareRevision;
  St_.BootServices = &Bs_;
  St_.RuntimeServices = &Rt_;
  Bs_.CalculateCrc32 = Forward<&Machine::CalculateCrc32>;
  Bs_.ExitBootServices = Forward<&Machine::ExitBootServices>;
  BootServicesExited_ = false;
  // Set before any part is built, so a call that reaches Machine::Current while the parts are
  // being set up finds this machine.
  gCurrent = this;
  Booted_ = true;
  // The static makes the atexit registration happen once per process, however many machines boot.
  static const bool kAtExit = std::atexit(RemoveScratchFoldersAtExit) == 0;
  (void)kAtExit;

  // Each part is built and publishes its services before the next, which
  // may use it (the console installs its protocols in the handle database).
  Clock_ = std::make_unique<VirtualClock>();
  Clock_->InstallServices(St_, Bs_, Rt_);
  Pool_ = std::make_unique<sim::Pool>(*Clock_);
  Pool_->SetImageQuery([this] { return RunningImage(); });
  Pool_->InstallServices(St_, Bs_, Rt_);
  Events_ = std::make_unique<EventSystem>(*Clock_);
  Events_->InstallServices(St_, Bs_, Rt_);
  Handles_ = std::make_unique<HandleDatabase>(*this);
  Handles_->InstallServices(St_, Bs_, Rt_);
  Variables_ = std::make_unique<VariableStore>();
  Variables_->SetTplQuery([this] { return Events_->CurrentTpl(); });
  Variables_->InstallServices(St_, Bs_, Rt_);
  Rtc_ = std::make_unique<RealTimeClock>(*Clock_);
  Rtc_->InstallServices(St_, Bs_, Rt_);
  Console_ = std::make_unique<sim::Console>(*Events_, Handles_.get());
  Console_->InstallServices(St_, Bs_, Rt_);
  Config_ = std::make_unique<ConfigTables>(Events_.get());
  Config_->InstallServices(St_, Bs_, Rt_);
  Volumes_ = std::make_unique<VolumeManager>(*this);
  Images_ = std::make_unique<ImageManager>(*this);
  Images_->InstallServices(St_, Bs_, Rt_);
  Shell_ = std::make_unique<sim::Shell>(*this);
  Shell_->InstallServices();
  // Done last, so the CRCs match the tables after every part has installed its services.
  RefreshTableCrcs();
}

LeakReport Machine::Shutdown() {
  LeakReport Report;
  if (!Booted_) return Report;
  // The shell goes first: it was built last.
  Shell_->RemoveServices();
  Shell_.reset();
  auto Add = [&Report](const std::vector<std::string>& Lines) {
    Report.Findings.insert(Report.Findings.end(), Lines.begin(), Lines.end());
  };
  // Findings are collected before any part is destroyed, because DescribeLive names each image
  // through ImageName, and ImageName needs Images_.
  Add(Pool_->DescribeLive([this](EFI_HANDLE Image) { return ImageName(Image); }));
  Add(Pool_->Findings());
  Add(Images_->Findings());
  Add(Events_->DescribeArmedTimers());
  Add(Events_->Findings());
  Add(Variables_->Findings());
  Add(Volumes_->Findings());

  // Destroyed in the reverse order of construction. The console holds a pointer to the handle
  // database, and several parts hold the clock, so those are destroyed after the parts that use
  // them.
  Images_.reset();
  Volumes_.reset();
  Config_.reset();
  Console_.reset();
  Rtc_.reset();
  Variables_.reset();
  Handles_.reset();
  Events_.reset();
  Pool_.reset();
  Clock_.reset();
  Booted_ = false;
  // Cleared last, so another machine can boot afterwards.
  gCurrent = nullptr;
  return Report;
}

// CalculateCrc32. EFI_INVALID_PARAMETER: Data or Crc32 NULL, or DataSize 0.
EFI_STATUS Machine::CalculateCrc32(const VOID* Data, UINTN DataSize, UINT32* Crc32) {
  // Static, so it works without a current machine. A zero DataSize is refused here rather than
  // given the empty-data CRC.
  if (Data == nullptr || Crc32 == nullptr || DataSize == 0) return EFI_INVALID_PARAMETER;
  *Crc32 = Machine::Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS Machine::CloseEvent(EFI_EVENT Event) {
  EFI_STATUS Status = Events_->CloseEvent(Event);
  // A closed event no longer hears of protocol installs.
  if (Status == EFI_SUCCESS) Handles_->ForgetEvent(Event);
  return Status;
}

// ExitBootServices. EFI_INVALID_PARAMETER: ImageHandle is not an image, or
// MapKey is not the current memory map's key. On success the exit group is
// signalled and the system table loses its boot-services members (the
// machine itself stays usable from the host).
EFI_STATUS Machine::ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  // Both checks come before any change, so a refused call leaves the tables and events as they
  // were.
  if (!Images_->IsImage(ImageHandle)) return EFI_INVALID_PARAMETER;
  if (MapKey != Pool_->MapKey()) return EFI_INVALID_PARAMETER;
  // Signalled before the table pointers are cleared, so handlers in the exit group still see the
  // boot services and console in the system table.
  Events_->SignalGroup(kExitBootServicesGroup);
  BootServicesExited_ = true;
  St_.ConsoleInHandle = nullptr;
  St_.ConIn = nullptr;
  St_.ConsoleOutHandle = nullptr;
  St_.ConOut = nullptr;
  St_.StandardErrorHandle = nullptr;
  St_.StdErr = nullptr;
  St_.BootServices = nullptr;
  // The system table's members changed, so its header CRC must be computed again.
  RefreshTableCrcs();
  return EFI_SUCCESS;
}

}  // namespace sim
