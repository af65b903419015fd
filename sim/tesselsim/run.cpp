#include "sim/tesselsim/run.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

#include "hii_converter.h"
#include "kwtp.h"
#include "norv_debug.h"
#include "norv_xml.h"
#include "sim/clock.h"
#include "sim/config_table.h"
#include "sim/console.h"
#include "sim/events.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/shell.h"
#include "sim/smbios.h"
#include "sim/tesselsim/devices.h"
#include "sim/tesselsim/guards.h"
#include "sim/tesselsim/json_read.h"
#include "sim/tesselsim/scenario_files.h"
#include "sim/tesselsim/state.h"
#include "sim/tesselsim/trace.h"
#include "sim/variables.h"
#include "sim/volumes.h"
#include "support/efi_lib.h"
#include "support/print.h"
#include "tolva_access.h"

namespace tesselsim {

namespace fs = std::filesystem;

namespace {

// The services a driver commonly looks for at load and where they come from,
// for the message of a driver that did not start for the want of one. An
// optional one is looked for and gone without: it is named after the others.
struct ServiceSource {
  const EFI_GUID* Guid;
  const char* Name;
  const char* From;
  bool Optional;
};
const ServiceSource kServiceSources[] = {
    {&gNorvXmlProtocolGuid, "NORV_XML_PROTOCOL",
     "markupcore.efi publishes it when it is connected to a controller, so load markupcore.efi "
     "and connect (\"connect_all\" connects only after every driver of the list is loaded; "
     "`load markupcore.efi` in startup.nsh connects at once) before the driver that needs it",
     false},
    {&gKwtpProtocolGuid, "KWTP_PROTOCOL",
     "the \"pylon\" device publishes it unless its \"transport\" is false", false},
    {&gNorvDebugProtocolGuid, "NORV_DEBUG_PROTOCOL", "the \"debug\" device publishes it", true},
    {&gConverterFullModeProtocolGuid, "CONVERTER_FULL_MODE_PROTOCOL",
     "the \"converter\" device publishes it", true},
    {&gHiiConverterProtocolGuid, "HII_CONVERTER_PROTOCOL", "the \"converter\" device publishes it",
     true},
};

// Records the protocols LocateProtocol did not find while it is in place
// (one driver's start): the services table's member is swapped and put back.
class MissedLocates {
 public:
  MissedLocates(sim::Machine& M, std::vector<EFI_GUID>* Missed) : M_(M) {
    gMissed = Missed;
    gLocate = M_.BootServices()->LocateProtocol;
    M_.BootServices()->LocateProtocol = Record;
    M_.RefreshTableCrcs();
  }
  ~MissedLocates() {
    M_.BootServices()->LocateProtocol = gLocate;
    M_.RefreshTableCrcs();
    gMissed = nullptr;
  }
  MissedLocates(const MissedLocates&) = delete;
  MissedLocates& operator=(const MissedLocates&) = delete;

 private:
  static EFI_STATUS EFIAPI Record(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
    EFI_STATUS Status = gLocate(Protocol, Registration, Interface);
    if (Status == EFI_NOT_FOUND && Protocol != nullptr && gMissed != nullptr &&
        std::find(gMissed->begin(), gMissed->end(), *Protocol) == gMissed->end()) {
      gMissed->push_back(*Protocol);
    }
    return Status;
  }
  static inline std::vector<EFI_GUID>* gMissed = nullptr;
  static inline EFI_LOCATE_PROTOCOL gLocate = nullptr;
  sim::Machine& M_;
};

// The drivers that cannot start without the managed-storage access table in
// the configuration table (a walk of the table, which no service sees).
const char* const kNeedsTolvaTable[] = {"formbridge.efi", "jobvault.efi"};

const ServiceSource* KnownService(const EFI_GUID& Guid) {
  for (const ServiceSource& Source : kServiceSources) {
    if (*Source.Guid == Guid) return &Source;
  }
  return nullptr;
}

// "; it looked for NORV_XML_PROTOCOL, which nothing had published (...)"
// for each service a driver's start did not find, those it cannot do
// without first (in the order it looked for them), then the optional ones;
// "" when it found every one. A driver of kNeedsTolvaTable that missed no
// service it needs stopped at the table, when the machine has none.
std::string MissingServices(sim::Machine& M, const std::string& Driver,
                            const std::vector<EFI_GUID>& Missed) {
  std::string Needed, Optional;
  for (const EFI_GUID& Guid : Missed) {
    const ServiceSource* Known = KnownService(Guid);
    std::string Name = Known != nullptr ? Known->Name : GuidName(Guid);
    std::string From = Known != nullptr ? std::string(" (") + Known->From + ")" : "";
    if (Known != nullptr && Known->Optional) {
      Optional += "; it also looked for " + Name + ", which it can do without" + From;
    } else {
      Needed += "; it looked for " + Name + ", which nothing had published" + From;
    }
  }
  bool NeedsTolva = std::any_of(std::begin(kNeedsTolvaTable), std::end(kNeedsTolvaTable),
                                [&Driver](const char* Name) { return Driver == Name; });
  if (Needed.empty() && NeedsTolva && M.Config().Find(gTolvaAccessTableGuid) == nullptr) {
    Needed =
        "; it looked for TOLVA_ACCESS_TABLE in the configuration table, which nothing had "
        "installed (the \"tolva\" device installs it)";
  }
  return Needed + Optional;
}

// ---------------------------------------------------------------------------
// The console, streamed: OutputString of ConOut and StdErr is wrapped so the
// text reaches the runner as it is written. Text that host code (the shell)
// writes without the protocol is picked up at the next call and at the end.

class ConsoleStream {
 public:
  ConsoleStream(sim::Machine& M, std::function<void(const std::string&)> Sink)
      : Sink_(std::move(Sink)) {
    Current_ = this;
    Streams_[0] = &M.Console().Out();
    Streams_[1] = &M.Console().Err();
    for (int I = 0; I < 2; ++I) {
      Originals_[I] = Streams_[I]->Protocol()->OutputString;
      Streams_[I]->Protocol()->OutputString = OutputStringThunk;
    }
  }
  ~ConsoleStream() {
    Flush();
    for (int I = 0; I < 2; ++I) {
      if (Streams_[I]->Protocol()->OutputString == OutputStringThunk) {
        Streams_[I]->Protocol()->OutputString = Originals_[I];
      }
    }
    Current_ = nullptr;
  }
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  // Passes on what the transcripts gained since the last flush.
  void Flush() {
    for (int I = 0; I < 2; ++I) {
      const std::u16string& Text = Streams_[I]->Text();
      if (Text.size() < Printed_[I]) Printed_[I] = 0;  // the transcript was cleared
      if (Text.size() == Printed_[I]) continue;
      std::string Utf8 = Utf16ToUtf8(Text.substr(Printed_[I]));
      Printed_[I] = Text.size();
      Pending_ += Utf8;
    }
    // A CR at the very end may be the first half of a CR-LF still to come.
    size_t Keep = !Pending_.empty() && Pending_.back() == '\r' ? 1 : 0;
    std::string Out = NormaliseLineEnds(Pending_.substr(0, Pending_.size() - Keep));
    Pending_ = Pending_.substr(Pending_.size() - Keep);
    if (!Out.empty()) {
      All_ += Out;
      if (Sink_) Sink_(Out);
    }
  }
  // At the end: a lone CR too.
  void Finish() {
    Flush();
    if (!Pending_.empty()) {
      All_ += Pending_;
      if (Sink_) Sink_(Pending_);
      Pending_.clear();
    }
  }
  const std::string& All() const { return All_; }

 private:
  static EFI_STATUS EFIAPI OutputStringThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                             const CHAR16* String) {
    ConsoleStream* Self = Current_;
    int I = Self->Streams_[1]->Protocol() == This ? 1 : 0;
    Self->Flush();  // host text written before this call comes first
    EFI_STATUS Status = Self->Originals_[I](This, String);
    Self->Flush();
    return Status;
  }

  static inline ConsoleStream* Current_ = nullptr;
  std::function<void(const std::string&)> Sink_;
  sim::TextOutput* Streams_[2];
  EFI_TEXT_STRING Originals_[2];
  size_t Printed_[2] = {0, 0};
  std::string Pending_;
  std::string All_;
};

sim::Appearance WhenOf(Appearance A) {
  switch (A) {
    case Appearance::Boot:
      return sim::Appearance::Immediately;
    case Appearance::AfterPolls:
      return sim::Appearance::AfterPolls;
    case Appearance::UsbReconnect:
      return sim::Appearance::AfterUsbReconnect;
    case Appearance::ConnectAll:
      return sim::Appearance::AfterConnectAll;
  }
  return sim::Appearance::Immediately;
}

std::string StatusName(EFI_STATUS Status) {
  const CHAR16* Name = StatusToString(Status);
  if (Name == nullptr) {
    char Text[24];
    std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Status));
    return Text;
  }
  std::string Out;
  for (; *Name != 0; ++Name) Out.push_back(char(*Name));
  return Out;
}

std::string Hex(UINT64 V) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(V));
  return Text;
}

// The first word of a command line, lower case.
std::string FirstWord(const std::u16string& Line) {
  std::string Word;
  size_t I = 0;
  while (I < Line.size() && (Line[I] == u' ' || Line[I] == u'\t' || Line[I] == u'@')) ++I;
  for (; I < Line.size() && Line[I] != u' ' && Line[I] != u'\t'; ++I) {
    Word.push_back(char(std::tolower(Line[I] < 0x80 ? int(Line[I]) : '?')));
  }
  return Word;
}

// What the messages about the description's keys name: its machine.json,
// or the scenario folder when it has none (its volumes are its sub-folders).
std::string DescriptionName(const Scenario& S) {
  std::error_code Ec;
  fs::path File = S.Folder / "machine.json";
  return (fs::exists(File, Ec) ? File : S.Folder).string();
}

// Everything the run sets up on the machine before the script; false with
// *Error when something the scenario asks for cannot be done.
class Setup {
 public:
  Setup(sim::Machine& M, const Scenario& S, const fs::path& Scratch)
      : M_(M), S_(S), Scratch_(Scratch), Devices_(M, S.Folder, Scratch) {}

  // A failure names machine.json, the key path and what is wrong, as the
  // checks before the boot do.
  bool Apply(std::string* Error) {
    if (Firmware(Error) && Rtc(Error) && Variables(Error) && Smbios(Error) && Volumes(Error) &&
        Devices(Error) && Drivers(Error) && Shell(Error) && Keys(Error)) {
      return true;
    }
    if (!Error->empty()) *Error = DescriptionName(S_) + ": " + *Error;
    return false;
  }
  DeviceSetup& DeviceState() { return Devices_; }

 private:
  bool Firmware(std::string*) {
    EFI_SYSTEM_TABLE* St = M_.SystemTable();
    if (S_.Firmware.Vendor) {
      Vendor_ = *S_.Firmware.Vendor;
      St->FirmwareVendor = Vendor_.data();
    }
    if (S_.Firmware.Revision) St->FirmwareRevision = *S_.Firmware.Revision;
    M_.RefreshTableCrcs();
    return true;
  }

  bool Rtc(std::string* Error) {
    if (S_.Rtc.Start) {
      EFI_STATUS Status = M_.Rtc().Set(*S_.Rtc.Start);
      if (EFI_ERROR(Status)) {
        *Error = "rtc.start: the clock refused the time (" + StatusName(Status) + ")";
        return false;
      }
    }
    M_.Rtc().Freeze(S_.Rtc.Frozen);
    return true;
  }

  bool Variables(std::string*) {
    for (const VariableSpec& V : S_.Variables) {
      M_.Variables().Put(V.Name, V.Guid, V.Attributes, V.Data, V.ReadOnly);
    }
    return true;
  }

  bool Smbios(std::string* Error) {
    const SmbiosSpec& S = S_.Smbios;
    if (!S.Present) return true;
    sim::SmbiosBuilder Builder(S.Major, S.Minor);
    if (S.BiosVendor || S.BiosVersion || S.BiosDate) {
      Builder.AddBiosInformation(S.BiosVendor.value_or(""), S.BiosVersion.value_or(""),
                                 S.BiosDate.value_or(""));
    }
    sim::SmbiosBuilder::SystemInformation Info;
    Info.Manufacturer = S.Manufacturer;
    Info.ProductName = S.Product;
    Info.Version = S.Version;
    Info.SerialNumber = S.Serial;
    Info.Uuid = S.Uuid;
    Info.SkuNumber = S.Sku;
    Info.Family = S.Family;
    Builder.AddSystemInformation(Info);
    for (const OemStructureSpec& O : S.Oem) Builder.AddOem(O.Type, O.Bytes, O.Strings);
    for (const SlotStructureSpec& L : S.Slots) {
      sim::SmbiosBuilder::SystemSlot Slot;
      Slot.Designation = L.Designation;
      Slot.SlotType = L.Type;
      Slot.DataBusWidth = L.Width;
      Slot.SlotLength = L.Length;
      Slot.SlotId = L.Id;
      Slot.Bus = L.Bus;
      Slot.Device = L.Device;
      Slot.Function = L.Function;
      Builder.AddSystemSlot(Slot);
    }
    for (const SlotStructureSpec& L : S.Onboard) {
      sim::SmbiosBuilder::OnboardDevice Device;
      Device.Designation = L.Designation;
      Device.DeviceType = L.Type;
      Device.Bus = L.Bus;
      Device.Device = L.Device;
      Device.Function = L.Function;
      Builder.AddOnboardDevice(Device);
    }
    EFI_STATUS Status = Builder.Install(M_.Config());
    if (EFI_ERROR(Status)) {
      *Error = "smbios: the table could not be installed (" + StatusName(Status) + ")";
      return false;
    }
    return true;
  }

  bool Volumes(std::string* Error) {
    for (const VolumeSpec& V : S_.Volumes) {
      sim::VolumeSpec Spec = V.Ram ? sim::VolumeSpec::RamDiskSpec(V.Label)
                                   : sim::VolumeSpec::Folder(V.Label, Scratch_ / V.Label);
      Spec.ReadOnly = V.ReadOnly;
      Spec.When = WhenOf(V.Appear);
      Spec.Polls = V.Polls;
      Spec.VolumeSize = V.SizeBytes;
      std::string Why;
      sim::Volume* Added = M_.Volumes().AddVolume(Spec, &Why);
      if (Added == nullptr) {
        *Error = "volumes." + V.Label + ": " + Why;
        return false;
      }
      sim::VolumeFaults& Faults = Added->Faults();
      for (const VolumeFaultSpec& F : V.Faults) {
        if (F.From) {
          Faults.FailFrom(F.Call, F.N, F.Status);
        } else {
          Faults.FailAt(F.Call, F.N, F.Status);
        }
      }
      if (V.ShortWriteAt != 0) Faults.ShortWriteAt(V.ShortWriteAt, UINTN(V.ShortWriteBytes));
      Faults.RefuseRenames(V.RenameRefusal);
      for (const auto& [Path, Bits] : V.Attributes) {
        if (!Added->SetAttributes(Path, Bits)) {
          *Error = "volumes." + V.Label + ".attributes: \"" + Path +
                   "\" is no file or folder of the volume";
          return false;
        }
      }
    }
    return true;
  }

  bool Devices(std::string* Error) {
    for (const DeviceSpec& D : S_.Devices) {
      // The description was read against the same table.
      const DeviceKind* Kind = FindDeviceKind(D.Kind);
      if (Kind == nullptr) {
        *Error = "devices." + D.Kind + ": no device simulation of this kind";
        return false;
      }
      // The kind's readers name the key path below "devices.<kind>".
      std::string Why;
      json::KeyPathBase Base("devices." + D.Kind);
      if (!Kind->Setup(Devices_, D.Config, &Why)) {
        *Error = Base.Failed() ? Why : "devices." + D.Kind + ": " + Why;
        return false;
      }
    }
    return true;
  }

  bool Drivers(std::string* Error) {
    for (const std::string& Name : S_.Drivers.Load) {
      if (sim::FindRegisteredImage(Name) == nullptr) {
        std::string Known;
        for (const std::string& N : sim::RegisteredImageNames())
          Known += (Known.empty() ? "" : ", ") + N;
        *Error = "drivers: no image is called \"" + Name + "\" (known: " + Known + ")";
        return false;
      }
      EFI_HANDLE Image = nullptr;
      std::vector<EFI_GUID> Missed;
      EFI_STATUS Status = M_.Images().LoadImageByName(Name, &Image);
      if (!EFI_ERROR(Status)) {
        MissedLocates Watch(M_, &Missed);
        Status = M_.Images().StartImageByHandle(Image);
      }
      if (EFI_ERROR(Status)) {
        *Error = "drivers: " + Name + " did not start (" + StatusName(Status) + ")" +
                 (Status == EFI_NOT_FOUND ? MissingServices(M_, Name, Missed) : "");
        return false;
      }
    }
    if (S_.Drivers.ConnectAll) M_.Handles().ConnectAll();
    return true;
  }

  bool Shell(std::string* Error) {
    sim::Shell& Sh = M_.Shell();
    for (const auto& [Name, Value] : S_.Shell.Variables) {
      std::u16string N, V;
      Utf8ToUtf16(Name, &N);
      Utf8ToUtf16(Value, &V);
      EFI_STATUS Status = Sh.SetVariable(N, V);
      if (EFI_ERROR(Status)) {
        *Error = "shell.variables." + Name + ": the shell refused it (" + StatusName(Status) + ")";
        return false;
      }
    }
    if (!S_.Shell.CurrentVolume.empty()) {
      std::u16string Target;
      sim::Volume* V = M_.Volumes().Find(S_.Shell.CurrentVolume);
      if (V != nullptr && V->Present()) {
        Target = Sh.FsNameOf(V->Handle());
      } else {
        Utf8ToUtf16(S_.Shell.CurrentVolume, &Target);
      }
      if (!Target.empty() && Target.back() != u':') Target += u":";
      EFI_STATUS Status = Target.empty() ? EFI_NOT_FOUND : Sh.SetCurrentDirectory(Target);
      if (EFI_ERROR(Status)) {
        *Error = "shell.current_volume: \"" + S_.Shell.CurrentVolume +
                 "\" is not a volume the shell can change to (" + StatusName(Status) + ")";
        return false;
      }
    }
    return true;
  }

  bool Keys(std::string*) {
    for (const KeySpec& K : S_.Keys) {
      if (K.AtNs == 0) {
        M_.Console().In().PushKeys(K.Text);
      } else {
        M_.Console().In().PushKeysAt(K.AtNs, K.Text);
      }
    }
    return true;
  }

  sim::Machine& M_;
  const Scenario& S_;
  fs::path Scratch_;
  DeviceSetup Devices_;
  std::u16string Vendor_;
};

// A new folder under the system's temporary folder.
bool MakeScratch(fs::path* Out, std::string* Error) {
  std::error_code Ec;
  fs::path Base = fs::temp_directory_path(Ec);
  if (Ec) Base = "/tmp";
  std::string Template = (Base / "tesselsim-XXXXXX").string();
  if (mkdtemp(Template.data()) == nullptr) {
    *Error = "cannot make a scratch folder in " + Base.string();
    return false;
  }
  *Out = Template;
  return true;
}

bool CopyVolumes(const Scenario& S, const fs::path& Scratch, std::string* Error) {
  for (const VolumeSpec& V : S.Volumes) {
    if (V.Ram) continue;
    std::string Why = sim::FolderCaseClash(S.Folder / V.Folder);
    if (!Why.empty() || !CopyTree(S.Folder / V.Folder, Scratch / V.Label, &Why)) {
      *Error = DescriptionName(S) + ": volumes." + V.Label + ": " + Why;
      return false;
    }
  }
  return true;
}

bool WriteScript(const std::string& Bytes, const fs::path& To, std::string* Error) {
  std::ofstream Out(To, std::ios::binary);
  Out.write(Bytes.data(), std::streamsize(Bytes.size()));
  Out.close();
  if (!Out) {
    *Error = "cannot write " + To.string();
    return false;
  }
  return true;
}

}  // namespace

std::string NormaliseLineEnds(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') continue;
    if (Text[I] == '\r' && I + 2 < Text.size() && Text[I + 1] == '\r' && Text[I + 2] == '\n')
      continue;
    Out.push_back(Text[I]);
  }
  return Out;
}

RunResult RunScenario(const Scenario& S, const RunOptions& Options) {
  RunResult Result;
  if (!MakeScratch(&Result.Scratch, &Result.Error)) return Result;
  if (Options.ScratchMade) Options.ScratchMade(Result.Scratch);
  auto Cleanup = [&] {
    if (!Options.KeepScratch) {
      std::error_code Ec;
      fs::remove_all(Result.Scratch, Ec);
    }
  };
  // The shell runs the copy LoadScenario read, so what runs is what was
  // checked (labels have no '.', so no volume's folder is called so).
  if (S.Script && !WriteScript(*S.Script, Result.Scratch / "startup.nsh", &Result.Error)) {
    Cleanup();
    return Result;
  }
  if (!CopyVolumes(S, Result.Scratch, &Result.Error)) {
    Cleanup();
    return Result;
  }

  sim::Machine M;
  // The RAM disk and the devices' folders go inside the scratch folder too,
  // so removing it removes everything the run made.
  fs::path MachineFolder = Result.Scratch / ".machine";
  std::error_code Ec;
  fs::create_directory(MachineFolder, Ec);
  if (Ec) {
    Result.Error = "cannot make " + MachineFolder.string() + ": " + Ec.message();
    Cleanup();
    return Result;
  }
  M.SetScratchBase(MachineFolder);
  M.Boot();
  InitializeLib(nullptr, M.SystemTable());
  if (Options.Trace != nullptr) InstallTrace(M, Options.Trace);

  std::optional<sim::ResetKind> Reset;
  Json State;
  std::string Error;
  bool Complete = false;
  bool CommandLimit = false;
  bool Stopped = false;
  const UINT64 TimeLimit = S.Limits.TimeNs != 0 ? S.Limits.TimeNs : kDefaultTimeLimitNs;
  Setup Prepare(M, S, Result.Scratch);
  {
    ConsoleStream Console(M, Options.Console);
    std::optional<ServiceGuards> Guards;
    Guards.emplace(M, S.PoolFaults, TimeLimit);
    if (S.Limits.TimeNs != 0) M.Events().SetWaitLimit(S.Limits.TimeNs);
    M.Shell().SetCommandLimit(S.Limits.Commands);
    // A prompt with no key left waits for ever, as the real shell does: the
    // time limit ends the run.
    M.Shell().SetKeyWaitLimit(~UINT64(0));
    M.Shell().SetResetHandler([&Reset](sim::ResetKind Kind) { Reset = Kind; });

    // The time limit ends the run wherever firmware code is: the guards
    // throw from the service it called.
    std::optional<UINT64> StoppedAt;
    auto Guarded = [&](auto&& Step) {
      try {
        Step();
      } catch (const TimeLimitReached& Stop) {
        StoppedAt = Stop.AtNs;
        // What the stopped code raised stays raised otherwise.
        if (M.Events().CurrentTpl() > TPL_APPLICATION) M.Events().RestoreTpl(TPL_APPLICATION);
      }
    };
    bool Ready = false;
    Guarded([&] { Ready = Prepare.Apply(&Error); });
    if (StoppedAt) Ready = Error.empty();
    std::string EndedBy = "end of script";
    if (Ready) {
      if (StoppedAt) {
        // Stopped while the drivers were set up: the script never ran.
      } else if (S.Script) {
        Guarded([&] { M.Shell().RunScriptFile((Result.Scratch / "startup.nsh").string()); });
      } else {
        EndedBy = "no startup.nsh";
      }
      Complete = true;
      std::vector<std::u16string> Log = M.Shell().CommandLog();
      std::vector<EFI_STATUS> Statuses = M.Shell().CommandStatuses();
      if (Reset) {
        EndedBy = *Reset == sim::ResetKind::Shutdown ? "reset -s"
                  : *Reset == sim::ResetKind::Warm   ? "reset -w"
                                                     : "reset";
      } else if (!Log.empty() && FirstWord(Log.back()) == "exit") {
        EndedBy = "exit";
      }
      // startup.nsh ended at a line that could not run: the lines after it
      // never ran.
      const std::vector<sim::ScriptStop>& Stops = M.Shell().ScriptStops();
      for (const sim::ScriptStop& Stop : Stops) {
        if (!Stop.Outer) continue;
        Stopped = true;
        Complete = false;
        EndedBy = "script error";
        Error = "the shell stopped startup.nsh at line " + std::to_string(Stop.Line) + " (" +
                Utf16ToUtf8(Stop.Text) + "): " + Stop.Reason + "; the lines after it did not run";
      }
      if (StoppedAt || M.Clock().Now() > TimeLimit) {
        Stopped = false;
        Complete = false;
        EndedBy = "time limit";
        Error = (StoppedAt ? "the run was stopped at " + std::to_string(*StoppedAt / 1000000) +
                                 " ms of virtual time"
                           : "the run took " + std::to_string(M.Clock().Now() / 1000000) +
                                 " ms of virtual time") +
                ", more than " +
                (S.Limits.TimeNs != 0 ? "limits.time_ms " + std::to_string(TimeLimit / 1000000)
                                      : "the default limit of 24 hours");
      }
      if (M.Shell().CommandLimitReached()) {
        Stopped = false;
        CommandLimit = true;
        Complete = false;
        EndedBy = "command limit";
        Error = "the script was stopped after " + std::to_string(S.Limits.Commands) +
                " command lines, limits.commands (a loop that never ends?)";
      }
      Json Run;
      Run["ended_by"] = EndedBy;
      if (!Stops.empty()) {
        Json Listed = Json::array();
        for (const sim::ScriptStop& Stop : Stops) {
          Json Entry = Json::object();
          Entry["script"] = Utf16ToUtf8(Stop.Script);
          Entry["line"] = Stop.Line;
          Entry["text"] = Utf16ToUtf8(Stop.Text);
          Entry["reason"] = Stop.Reason;
          Entry["status"] = StatusName(Stop.Status);
          Listed.push_back(std::move(Entry));
        }
        Run["stopped"] = std::move(Listed);
      }
      Run["commands"] = Log.size();
      Json Lines = Json::array();
      for (size_t I = 0; I < Log.size(); ++I) {
        Json Line = Json::object();
        Line["line"] = Utf16ToUtf8(Log[I]);
        Line["status"] = StatusName(I < Statuses.size() ? Statuses[I] : EFI_SUCCESS);
        Lines.push_back(std::move(Line));
      }
      Run["command_lines"] = std::move(Lines);
      Run["last_error"] = Hex(M.Shell().LastError());
      Run["complete"] = Complete;
      State["run"] = std::move(Run);
      State["variables"] = CollectVariables(M);
      State["shell"] = CollectShell(M);
      State["volumes"] = CollectVolumes(M, S);
      Json Devices = Json::object();
      for (const auto& [Name, Report] : Prepare.DeviceState().Reporters()) Devices[Name] = Report();
      State["devices"] = std::move(Devices);
      if (Json Pool = Guards->PoolState(); !Pool.is_null()) State["pool"] = std::move(Pool);
    }
    // The images are unloaded and the machine shut down without the guards:
    // what happens after the script is not the scenario's.
    Guards.reset();

    // Images still loaded are unloaded, newest first, so what they hold is
    // given back and only real leftovers remain.
    Json Images = Json::array();
    std::vector<EFI_HANDLE> Loaded = M.Images().LoadedImages();
    for (auto It = Loaded.rbegin(); It != Loaded.rend(); ++It) {
      if (!M.Images().IsImage(*It)) continue;  // went with an earlier unload
      Json I;
      I["name"] = M.Images().NameOf(*It);
      I["unload"] = StatusName(M.Images().UnloadImageByHandle(*It));
      Images.push_back(std::move(I));
    }
    if (Ready) State["images"] = std::move(Images);
    Prepare.DeviceState().Release();
    Console.Finish();
    Result.Console = Console.All();
  }
  if (Options.Trace != nullptr) RemoveTrace(M);

  sim::LeakReport Report = M.Shutdown();
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  if (!Error.empty() && State.is_null()) {
    Result.Error = Error;
    Result.ExitStatus = kExitSetupFailed;
    Cleanup();
    return Result;
  }
  Json Left = Json::array();
  for (const std::string& Line : Report.Findings) Left.push_back(Line);
  State["left_behind"] = std::move(Left);
  Result.State = std::move(State);
  Result.Error = Error;
  Result.ExitStatus = CommandLimit     ? kExitCommandLimit
                      : Stopped        ? kExitScriptStopped
                      : !Complete      ? kExitIncomplete
                      : Report.Clean() ? kExitClean
                                       : kExitLeftBehind;
  Cleanup();
  return Result;
}

}  // namespace tesselsim
