// markupcore's parser and serialiser against expat (its SAX pass alone, and
// building a tree in its handlers), pugixml and libxml2 (building their
// trees), on two shapes of generated setup document from 1 MB to 4 MB, and
// the reference (quadratic) parser at the small sizes. markupcore's parse
// runs twice: as the driver runs it (the one-pass parse) and with the
// cutting algorithm alone (what the one-pass parse falls back to).
//
// The firmware code runs on a boot-services table whose pool is the host's
// malloc, so the figures compare parsers, not the simulated machine's pool
// bookkeeping. Heap regimes:
//   - steady (every row without "Cold"): a firmware pool keeps the pages it
//     has, so the host heap is told to keep them too (no trimming of the heap
//     top, no separate mappings for large blocks). Every parse builds a whole
//     tree and frees it again, and the next one is handed memory that is
//     already mapped. Left to its defaults, glibc gives the heap top back to
//     the system after a parse's frees at some document sizes and not at
//     others, and each parse then faults its memory in again: a 2 MB
//     document took four times as long per byte as a 1 MB one. Nor does a
//     firmware pool defer merging freed blocks, so glibc's fast bins are off
//     (--glibc-fast-bins keeps them): with them, the first block of 1 KiB or
//     more a parse asks for makes glibc merge every small block the previous
//     tree freed, a third of a 4 MB parse once the tree no longer fits the
//     caches. Small blocks still come from glibc's per-size caches.
//   - cold (the "Cold" rows): the heap is given back to the system after
//     every parse (outside the timing), so every parse faults its memory in.
// markupcore's parse rows give the pool calls per MB of document: the
// AllocatePool calls (pool_allocs_per_MB, every node, attribute record and
// text is a block) and, with the FreePool calls of freeing the tree,
// pool_calls_per_MB.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "drivers/markupcore/markupcore.h"
#include "support/efi_lib.h"
#include "tests/markupcore_reference/reference.h"

namespace {

// ---------------------------------------------------------------------------
// A pool on malloc

UINT64 gPoolCalls = 0;   // AllocatePool and FreePool calls so far
UINT64 gPoolAllocs = 0;  // AllocatePool calls so far

EFI_STATUS EFIAPI MallocPool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  ++gPoolCalls;
  ++gPoolAllocs;
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}
EFI_STATUS EFIAPI MallocFree(VOID* Buffer) {
  ++gPoolCalls;
  std::free(Buffer);
  return EFI_SUCCESS;
}

// The steady regime for the whole run (see the head of the file);
// --glibc-fast-bins keeps glibc's fast bins, to measure the host's default.
void SteadyHeap(bool FastBins) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  if (!FastBins) mallopt(M_MXFAST, 0);
}

// Gives the free heap back to the system: the next parse faults its memory in.
void ColdHeap(benchmark::State& State) {
  State.PauseTiming();
  malloc_trim(0);
  State.ResumeTiming();
}

struct HostFirmware {
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  EFI_SYSTEM_TABLE St{};
  HostFirmware() {
    Bs.AllocatePool = MallocPool;
    Bs.FreePool = MallocFree;
    St.BootServices = &Bs;
    St.RuntimeServices = &Rt;
    InitializeLib(nullptr, &St);
  }
};

// ---------------------------------------------------------------------------
// Documents, by Arg(1):
//   0, nested: SystemConfiguration > Component > Group > Attribute, indented,
//      with a comment now and then (the benchmark document);
//   1, flat: SystemConfiguration > Component > Attribute, three attributes a
//      component and a comment every seventh, as the tests' setup document.

std::string NestedDocument(size_t TargetBytes) {
  std::string Text =
      "<?xml version=\"1.0\"?>\n"
      "<SystemConfiguration Model=\"Tessel R750\" ServiceTag=\"ABC1234\" "
      "TimeStamp=\"2026-12-14T10:00:00\">\n";
  for (size_t C = 0; Text.size() < TargetBytes; ++C) {
    Text += "  <Component FQDD=\"NIC.Slot." + std::to_string(C) + "-1-1\">\n";
    if (C % 10 == 0) Text += "    <!-- adapter " + std::to_string(C) + " -->\n";
    for (int G = 0; G < 2; ++G) {
      Text += "    <Group Name=\"Port" + std::to_string(G + 1) + "\">\n";
      for (int A = 0; A < 6; ++A) {
        Text += "      <Attribute Name=\"Setting" + std::to_string(A) + "\">" +
                (A % 2 == 0 ? "Enabled" : std::to_string(C * 7 + A)) + "</Attribute>\n";
      }
      Text += "    </Group>\n";
    }
    Text += "  </Component>\n";
  }
  Text += "</SystemConfiguration>\n";
  return Text;
}

std::string FlatDocument(size_t TargetBytes) {
  std::string Text = "<?xml version=\"1.0\"?>\n<SystemConfiguration Model=\"R1\">\n";
  for (size_t C = 0; Text.size() < TargetBytes; ++C) {
    Text += "  <Component FQDD=\"NIC.Slot." + std::to_string(C) + "\">\n";
    if (C % 7 == 0) Text += "    <!-- slot " + std::to_string(C) + " -->\n";
    for (size_t A = 0; A < 3; ++A) {
      Text += "    <Attribute Name=\"Attr" + std::to_string(A) + "\">" + std::to_string(C * A) +
              "</Attribute>\n";
    }
    Text += "  </Component>\n";
  }
  Text += "</SystemConfiguration>\n";
  return Text;
}

const std::string& Document(size_t Bytes, int64_t Shape = 0) {
  struct Entry {
    size_t Bytes;
    int64_t Shape;
    std::string Text;
  };
  static std::vector<std::unique_ptr<Entry>> Cache;
  for (auto& E : Cache) {
    if (E->Bytes == Bytes && E->Shape == Shape) return E->Text;
  }
  Cache.push_back(std::make_unique<Entry>(
      Entry{Bytes, Shape, Shape == 0 ? NestedDocument(Bytes) : FlatDocument(Bytes)}));
  return Cache.back()->Text;
}

const std::string& Document(const benchmark::State& State) {
  return Document(size_t(State.range(0)), State.range(1));
}

// ---------------------------------------------------------------------------
// markupcore

void MarkupcoreParse(benchmark::State& State, bool CuttingOnly, bool Cold) {
  static HostFirmware Firmware;
  const std::string& Text = Document(State);
  markupcore::ParseOptions Options;
  Options.CuttingOnly = CuttingOnly;
  const UINT64 CallsBefore = gPoolCalls;
  const UINT64 AllocsBefore = gPoolAllocs;
  for (auto _ : State) {
    if (Cold) ColdHeap(State);
    XML_NODE* Root = nullptr;
    if (markupcore::ParseDocument(Text.c_str(), Options, &Root) != EFI_SUCCESS) {
      State.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(Root);
    markupcore::FreeChain(Root);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
  // Pool calls of one parse (and free), per MB (2^20 bytes) of document.
  double MB = double(State.iterations()) * double(Text.size()) / double(1 << 20);
  State.counters["pool_allocs_per_MB"] = double(gPoolAllocs - AllocsBefore) / MB;
  State.counters["pool_calls_per_MB"] = double(gPoolCalls - CallsBefore) / MB;
}

void BM_Markupcore_Parse(benchmark::State& State) {
  MarkupcoreParse(State, false, false);
}
void BM_Markupcore_ParseCutting(benchmark::State& State) {
  MarkupcoreParse(State, true, false);
}
void BM_Markupcore_ParseCold(benchmark::State& State) {
  MarkupcoreParse(State, false, true);
}

void BM_Markupcore_Serialise(benchmark::State& State) {
  static HostFirmware Firmware;
  const std::string& Text = Document(State);
  XML_NODE* Root = nullptr;
  markupcore::ParseDocument(Text.c_str(), markupcore::ParseOptions{}, &Root);
  size_t Bytes = 0;
  for (auto _ : State) {
    CHAR8* Out = nullptr;
    markupcore::docToText(Root, &Out);
    Bytes = std::strlen(Out);
    benchmark::DoNotOptimize(Out);
    FreePool(Out);
  }
  markupcore::FreeChain(Root);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes));
}

// The reference (quadratic) parser: only the small sizes.
void BM_Reference_Parse(benchmark::State& State) {
  const std::string& Text = Document(State);
  for (auto _ : State) {
    auto Root = xmlref::ParseDoc(Text.c_str());
    benchmark::DoNotOptimize(Root);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

// ---------------------------------------------------------------------------
// expat, building a tree in its handlers

struct ExpatNode {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::string Text;
  std::vector<std::unique_ptr<ExpatNode>> Children;
};

struct ExpatBuilder {
  std::unique_ptr<ExpatNode> Root;
  std::vector<ExpatNode*> Open;

  static void XMLCALL Start(void* Data, const XML_Char* Name, const XML_Char** Attributes) {
    auto* B = static_cast<ExpatBuilder*>(Data);
    auto Node = std::make_unique<ExpatNode>();
    Node->Name = Name;
    for (int I = 0; Attributes[I] != nullptr; I += 2) {
      Node->Attributes.emplace_back(Attributes[I], Attributes[I + 1]);
    }
    ExpatNode* Raw = Node.get();
    if (B->Open.empty()) {
      B->Root = std::move(Node);
    } else {
      B->Open.back()->Children.push_back(std::move(Node));
    }
    B->Open.push_back(Raw);
  }
  static void XMLCALL End(void* Data, const XML_Char*) {
    static_cast<ExpatBuilder*>(Data)->Open.pop_back();
  }
  static void XMLCALL Characters(void* Data, const XML_Char* Text, int Length) {
    auto* B = static_cast<ExpatBuilder*>(Data);
    if (!B->Open.empty()) B->Open.back()->Text.append(Text, size_t(Length));
  }
};

std::unique_ptr<ExpatNode> ExpatParse(const std::string& Text) {
  ExpatBuilder Builder;
  XML_Parser Parser = XML_ParserCreate(nullptr);
  XML_SetUserData(Parser, &Builder);
  XML_SetElementHandler(Parser, ExpatBuilder::Start, ExpatBuilder::End);
  XML_SetCharacterDataHandler(Parser, ExpatBuilder::Characters);
  XML_Status Status = XML_Parse(Parser, Text.data(), int(Text.size()), 1);
  XML_ParserFree(Parser);
  if (Status != XML_STATUS_OK) return nullptr;
  return std::move(Builder.Root);
}

void Escape(std::string& Out, const std::string& Text) {
  for (char C : Text) {
    switch (C) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      default:
        Out += C;
    }
  }
}

void ExpatWrite(std::string& Out, const ExpatNode& Node) {
  Out += '<';
  Out += Node.Name;
  for (const auto& [Name, Value] : Node.Attributes) {
    Out += ' ';
    Out += Name;
    Out += "=\"";
    Escape(Out, Value);
    Out += '"';
  }
  if (Node.Children.empty() && Node.Text.empty()) {
    Out += "/>";
    return;
  }
  Out += '>';
  if (Node.Children.empty()) Escape(Out, Node.Text);
  for (const auto& Child : Node.Children) ExpatWrite(Out, *Child);
  Out += "</";
  Out += Node.Name;
  Out += '>';
}

void ExpatTree(benchmark::State& State, bool Cold) {
  const std::string& Text = Document(State);
  for (auto _ : State) {
    if (Cold) ColdHeap(State);
    auto Root = ExpatParse(Text);
    if (!Root) {
      State.SkipWithError("expat failed");
      break;
    }
    benchmark::DoNotOptimize(Root);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

void BM_Expat_Parse(benchmark::State& State) {
  ExpatTree(State, false);
}
void BM_Expat_ParseCold(benchmark::State& State) {
  ExpatTree(State, true);
}

// expat's pass alone: the text checked and split into events, with no
// handlers and nothing kept.
void ExpatSax(benchmark::State& State, bool Cold) {
  const std::string& Text = Document(State);
  for (auto _ : State) {
    if (Cold) ColdHeap(State);
    XML_Parser Parser = XML_ParserCreate(nullptr);
    XML_Status Status = XML_Parse(Parser, Text.data(), int(Text.size()), 1);
    XML_ParserFree(Parser);
    if (Status != XML_STATUS_OK) {
      State.SkipWithError("expat failed");
      break;
    }
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

void BM_ExpatSax_Parse(benchmark::State& State) {
  ExpatSax(State, false);
}
void BM_ExpatSax_ParseCold(benchmark::State& State) {
  ExpatSax(State, true);
}

void BM_Expat_Serialise(benchmark::State& State) {
  auto Root = ExpatParse(Document(State));
  size_t Bytes = 0;
  for (auto _ : State) {
    std::string Out = "<?xml version=\"1.0\"?>";
    ExpatWrite(Out, *Root);
    Bytes = Out.size();
    benchmark::DoNotOptimize(Out);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes));
}

// ---------------------------------------------------------------------------
// pugixml

void Pugixml(benchmark::State& State, bool Cold) {
  const std::string& Text = Document(State);
  for (auto _ : State) {
    if (Cold) ColdHeap(State);
    pugi::xml_document Doc;
    if (!Doc.load_buffer(Text.data(), Text.size())) {
      State.SkipWithError("pugixml failed");
      break;
    }
    benchmark::DoNotOptimize(Doc);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

void BM_Pugixml_Parse(benchmark::State& State) {
  Pugixml(State, false);
}
void BM_Pugixml_ParseCold(benchmark::State& State) {
  Pugixml(State, true);
}

struct StringWriter : pugi::xml_writer {
  std::string Out;
  void write(const void* Data, size_t Size) override {
    Out.append(static_cast<const char*>(Data), Size);
  }
};

void BM_Pugixml_Serialise(benchmark::State& State) {
  pugi::xml_document Doc;
  const std::string& Text = Document(State);
  Doc.load_buffer(Text.data(), Text.size());
  size_t Bytes = 0;
  for (auto _ : State) {
    StringWriter Writer;
    Doc.save(Writer, "", pugi::format_raw);
    Bytes = Writer.Out.size();
    benchmark::DoNotOptimize(Writer.Out);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes));
}

// ---------------------------------------------------------------------------
// libxml2, building its tree

void Libxml2(benchmark::State& State, bool Cold) {
  const std::string& Text = Document(State);
  for (auto _ : State) {
    if (Cold) ColdHeap(State);
    xmlDocPtr Doc = xmlReadMemory(Text.data(), int(Text.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (Doc == nullptr) {
      State.SkipWithError("libxml2 failed");
      break;
    }
    benchmark::DoNotOptimize(Doc);
    xmlFreeDoc(Doc);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

void BM_Libxml2_Parse(benchmark::State& State) {
  Libxml2(State, false);
}
void BM_Libxml2_ParseCold(benchmark::State& State) {
  Libxml2(State, true);
}

constexpr int64_t kKB = 1024;

// Both shapes at 1, 2 and 4 MB.
void Sizes(benchmark::internal::Benchmark* B) {
  for (int64_t Shape : {0, 1}) {
    for (int64_t Size : {1024 * kKB, 2048 * kKB, 4096 * kKB}) B->Args({Size, Shape});
  }
  B->Unit(benchmark::kMillisecond);
}

// The cold rows: the benchmark document at 2 MB.
void ColdSizes(benchmark::internal::Benchmark* B) {
  B->Args({2048 * kKB, 0});
  B->Unit(benchmark::kMillisecond);
}

void SmallSizes(benchmark::internal::Benchmark* B) {
  for (int64_t Size : {16 * kKB, 32 * kKB, 64 * kKB, 128 * kKB, 250 * kKB, 500 * kKB}) {
    B->Args({Size, 0});
  }
  B->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Markupcore_Parse)->Apply(Sizes);
BENCHMARK(BM_Markupcore_ParseCutting)->Apply(Sizes);
BENCHMARK(BM_ExpatSax_Parse)->Apply(Sizes);
BENCHMARK(BM_Expat_Parse)->Apply(Sizes);
BENCHMARK(BM_Pugixml_Parse)->Apply(Sizes);
BENCHMARK(BM_Libxml2_Parse)->Apply(Sizes);
BENCHMARK(BM_Markupcore_ParseCold)->Apply(ColdSizes);
BENCHMARK(BM_ExpatSax_ParseCold)->Apply(ColdSizes);
BENCHMARK(BM_Expat_ParseCold)->Apply(ColdSizes);
BENCHMARK(BM_Pugixml_ParseCold)->Apply(ColdSizes);
BENCHMARK(BM_Libxml2_ParseCold)->Apply(ColdSizes);
BENCHMARK(BM_Markupcore_Serialise)->Apply(Sizes);
BENCHMARK(BM_Expat_Serialise)->Apply(Sizes);
BENCHMARK(BM_Pugixml_Serialise)->Apply(Sizes);
BENCHMARK(BM_Markupcore_Parse)->Apply(SmallSizes)->Name("BM_Markupcore_Parse_Small");
BENCHMARK(BM_Reference_Parse)->Apply(SmallSizes);

int main(int Argc, char** Argv) {
  bool FastBins = false;
  int Kept = 0;
  for (int I = 0; I < Argc; ++I) {
    if (I > 0 && std::strcmp(Argv[I], "--glibc-fast-bins") == 0) {
      FastBins = true;
      continue;
    }
    Argv[Kept++] = Argv[I];
  }
  Argc = Kept;
  SteadyHeap(FastBins);
  benchmark::Initialize(&Argc, Argv);
  if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) return 1;
  benchmark::AddCustomContext("heap",
                              FastBins ? "steady, glibc fast bins" : "steady, no fast bins");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
