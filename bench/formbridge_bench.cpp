// formbridge's full-mode members on a simulated machine with a bench-only
// HII converter that parses a prepared text per call: GetInstance of the
// system setup's current values (SMBIOS inventory around the tree) and
// possible values (suppressed values pruned), and VerifyInstance of an
// adapter against a pending document (the trees walked in step, every
// tenth setting different, so the status document grows with the items)
// and against a stored document (the marked copy written back). The item
// count runs from 625 to 10,000 (5,000 among them); each benchmark fits its
// cost to O(N): pruning, comparison and status entries walk the trees once.
// A baseline row gives the XML service's own parse and write of the same
// forms on the simulated pool, which most of each member's time is.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivers/formbridge/formbridge.h"
#include "drivers/markupcore/markupcore.h"
#include "sim/machine.h"
#include "sim/smbios.h"
#include "support/efi_lib.h"
#include "support/pool.h"

namespace {

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "formbridge bench: %s\n", What);
  std::abort();
}

std::string Items(int64_t Count, const char* Changed) {
  std::string S;
  S.reserve(static_cast<size_t>(Count) * 200);
  for (int64_t I = 0; I < Count; ++I) {
    const std::string Name = "Setting" + std::to_string(I);
    const char* Value = (Changed != nullptr && I % 10 == 0) ? Changed : "Enabled";
    S += "<ConfigItem Type=\"Option\"><Name>" + Name +
         "</Name><CommitIndex>3</CommitIndex><ValueStruct><Value>" + Value +
         "</Value></ValueStruct><ValueStruct Suppressed=\"true\"><Value>Disabled</Value>"
         "</ValueStruct></ConfigItem>";
  }
  return S;
}

std::string Forms(int64_t Count, const char* Changed = nullptr) {
  return "<?xml version=\"1.0\"?><ConfigData><ConfigDataEntry FQDD=\"NIC.Slot.1-1\"><Form>"
         "<Title>Tessel Settings</Title><DisplayTitle>Tessel NX-5720 Port 1</DisplayTitle>"
         "<ConfigItem><Name>MacAddr</Name><ValueStruct><Value>00:10:18:AA:BB:CC</Value>"
         "</ValueStruct></ConfigItem>" +
         Items(Count, Changed) + "</Form></ConfigDataEntry></ConfigData>";
}

// Parses Text once per call, as a converter reading the forms would.
struct BenchConverter {
  HII_CONVERTER_PROTOCOL Table{};
  std::string Text;

  static EFI_STATUS EFIAPI HiiToNode(HII_CONVERTER_PROTOCOL* This, EFI_HANDLE, XML_NODE** Possible,
                                     XML_NODE** Current) {
    auto* Self = reinterpret_cast<BenchConverter*>(This);
    NORV_XML_PROTOCOL* Xml = formbridge::gXml;
    for (XML_NODE** Out : {Possible, Current}) {
      if (Out == nullptr) continue;
      if (Xml->XML_ParseDoc(Xml, Self->Text.c_str(), Out) != EFI_SUCCESS) Fail("parse");
    }
    return EFI_SUCCESS;
  }
};

struct Setup {
  sim::Machine Machine;
  markupcore::TableRecord Xml{};
  BenchConverter Converter;
  formbridge::nic_bios_convert Setup_{};
  formbridge::nic_bios_convert Adapter{};

  explicit Setup(int64_t Count) {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    sim::SmbiosBuilder Smbios;
    Smbios.AddBiosInformation("Tessel", "2.4.1", "01/02/2026");
    sim::SmbiosBuilder::SystemInformation Info;
    Info.ProductName = "Tessel RC-755";
    Info.SerialNumber = "TS0042X";
    Smbios.AddSystemInformation(Info);
    if (Smbios.Install(Machine.Config()) != EFI_SUCCESS) Fail("smbios");
    markupcore::FillRecord(&Xml);
    formbridge::gXml = &Xml.Xml;
    Converter.Table.Revision = 1;
    Converter.Table.HiiToNode = BenchConverter::HiiToNode;
    Converter.Text = Forms(Count);
    formbridge::gDriver.Converter = &Converter.Table;
    Fill(Setup_, formbridge::kKindBios, ZYN_CLASS_BIOS);
    Fill(Adapter, formbridge::kKindAdapter, ZYN_CLASS_NIC);
    Adapter.ZYNCPrivateData = {0x14E4, 0x1639, 0x1F3D, 0x0235, 0x18, 0, 0, 2, 2, 2};
  }
  ~Setup() {
    formbridge::gDriver.Converter = nullptr;
    formbridge::gXml = nullptr;
    Machine.Shutdown();
  }
  static void Fill(formbridge::nic_bios_convert& R, UINT32 Kind, UINT64 Class) {
    R.Signature = formbridge::kNicBiosConvertSignature;
    R.Kind = Kind;
    R.Class = Class;
    R.Tag = ZYN_IDENTITY_TAG;
    R.ComponentProtocol = {formbridge::IdentifyInstance, formbridge::GetInstance,
                           formbridge::SetInstance, formbridge::VerifyInstance,
                           ZYN_COMPONENT_PROTOCOL_REVISION};
  }
  // A document of the adapter as GetInstance writes it.
  std::string AdapterDocument() {
    ZYN_INSTANCE_PARAM Param{1, 0, 0};
    ZYN_DATA_BLOCK Result{};
    ZYN_COMPONENT_PROTOCOL* P = &Adapter.ComponentProtocol;
    if (P->GetInstance(P, &Param, &Result) != EFI_SUCCESS) Fail("adapter document");
    std::string Text(static_cast<CHAR8*>(Result.Data));
    FreePool(Result.Data);
    return Text;
  }
};

void GetSystemSetup(benchmark::State& State, UINT32 Instance) {
  Setup S(State.range(0));
  ZYN_COMPONENT_PROTOCOL* P = &S.Setup_.ComponentProtocol;
  for (auto _ : State) {
    ZYN_INSTANCE_PARAM Param{1, Instance, 0};
    ZYN_DATA_BLOCK Result{};
    if (P->GetInstance(P, &Param, &Result) != EFI_SUCCESS) Fail("GetInstance");
    FreePool(Result.Data);
  }
  State.SetComplexityN(State.range(0));
}

void BM_GetInstanceCurrent(benchmark::State& State) {
  GetSystemSetup(State, ZYN_INSTANCE_CURRENT);
}
void BM_GetInstancePossible(benchmark::State& State) {
  GetSystemSetup(State, ZYN_INSTANCE_POSSIBLE);
}

// The floor under the members: one parse of the converter's text and one
// serialisation of the tree, through the same XML service and pool.
void BM_ParseAndWriteBaseline(benchmark::State& State) {
  Setup S(State.range(0));
  NORV_XML_PROTOCOL* Xml = formbridge::gXml;
  for (auto _ : State) {
    XML_NODE* Root = nullptr;
    if (Xml->XML_ParseDoc(Xml, S.Converter.Text.c_str(), &Root) != EFI_SUCCESS) Fail("parse");
    CHAR8* Text = nullptr;
    if (Xml->XML_NodeToXML(Xml, Root, &Text) != EFI_SUCCESS) Fail("write");
    FreePool(Text);
    Xml->XML_FreeNode(Xml, Root);
  }
  State.SetComplexityN(State.range(0));
}

void BM_VerifyInstancePending(benchmark::State& State) {
  Setup S(State.range(0));
  const std::string Pending = S.AdapterDocument();
  S.Converter.Text = Forms(State.range(0), "Changed");
  ZYN_COMPONENT_PROTOCOL* P = &S.Adapter.ComponentProtocol;
  for (auto _ : State) {
    ZYN_DATA_PAIR StoredPair{};
    ZYN_DATA_BLOCK Stored{1, 32, &StoredPair};
    ZYN_DATA_PAIR NewPair{{}, {1, UINT32(Pending.size() + 1), const_cast<char*>(Pending.c_str())}};
    ZYN_DATA_BLOCK New{1, 32, &NewPair};
    ZYN_INSTANCE_PARAM Param{1, 0, 0};
    UINT32 Flags = 0;
    if (P->VerifyInstance(P, &Param, &Stored, &New, &Flags) != EFI_SUCCESS) Fail("pending");
    if (NewPair.First.Data == nullptr) Fail("no status text");
    FreePool(NewPair.First.Data);
  }
  State.SetComplexityN(State.range(0));
}

void BM_VerifyInstanceStored(benchmark::State& State) {
  Setup S(State.range(0));
  const std::string Document = S.AdapterDocument();
  S.Converter.Text = Forms(State.range(0), "Changed");
  ZYN_COMPONENT_PROTOCOL* P = &S.Adapter.ComponentProtocol;
  for (auto _ : State) {
    State.PauseTiming();
    auto* Text = static_cast<CHAR8*>(AllocateCopyPool(Document.size() + 1, Document.c_str()));
    State.ResumeTiming();
    ZYN_DATA_PAIR StoredPair{{1, UINT32(Document.size() + 1), Text}, {}};
    ZYN_DATA_BLOCK Stored{1, 32, &StoredPair};
    ZYN_INSTANCE_PARAM Param{1, 0, 0};
    UINT32 Flags = 0;
    if (P->VerifyInstance(P, &Param, &Stored, nullptr, &Flags) != EFI_SUCCESS) Fail("stored");
    if ((Flags & ZYN_CONFIGURATION_CHANGE) == 0) Fail("no change found");
    FreePool(StoredPair.First.Data);
  }
  State.SetComplexityN(State.range(0));
}

// 625 to 10,000 settings, doubling.
void Counts(benchmark::internal::Benchmark* B) {
  for (int64_t N = 625; N <= 10000; N *= 2) B->Arg(N);
}

}  // namespace

BENCHMARK(BM_GetInstanceCurrent)
    ->Apply(Counts)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_GetInstancePossible)
    ->Apply(Counts)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ParseAndWriteBaseline)
    ->Apply(Counts)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_VerifyInstancePending)
    ->Apply(Counts)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_VerifyInstanceStored)
    ->Apply(Counts)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
