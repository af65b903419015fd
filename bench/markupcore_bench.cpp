// markupcore's parser and serialiser against expat (its SAX pass alone, and
// building a tree in its handlers), pugixml and libxml2 (building their
// trees), on generated setup-style documents from 250 KB to 2 MB, and the
// reference (quadratic) parser at the small sizes.
//
// The firmware code runs on a boot-services table whose pool is the host's
// malloc, so the figures compare parsers, not the simulated machine's pool
// bookkeeping. The heap regime is the steady one: every parse builds a whole
// tree and frees it again, so after the first iteration malloc hands out
// memory that is already mapped, as a firmware pool keeps its pages.
// markupcore's parse rows also give the pool calls (AllocatePool and
// FreePool) per MB of document.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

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

UINT64 gPoolCalls = 0;  // AllocatePool and FreePool calls so far

EFI_STATUS EFIAPI MallocPool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  ++gPoolCalls;
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}
EFI_STATUS EFIAPI MallocFree(VOID* Buffer) {
  ++gPoolCalls;
  std::free(Buffer);
  return EFI_SUCCESS;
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
// Documents: SystemConfiguration > Component > Group > Attribute, indented,
// with a comment now and then.

std::string SetupDocument(size_t TargetBytes) {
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

const std::string& Document(size_t Bytes) {
  static std::vector<std::unique_ptr<std::pair<size_t, std::string>>> Cache;
  for (auto& Entry : Cache) {
    if (Entry->first == Bytes) return Entry->second;
  }
  Cache.push_back(std::make_unique<std::pair<size_t, std::string>>(Bytes, SetupDocument(Bytes)));
  return Cache.back()->second;
}

// ---------------------------------------------------------------------------
// markupcore

void BM_Markupcore_Parse(benchmark::State& State) {
  static HostFirmware Firmware;
  const std::string& Text = Document(size_t(State.range(0)));
  const UINT64 CallsBefore = gPoolCalls;
  for (auto _ : State) {
    XML_NODE* Root = nullptr;
    if (markupcore::ParseDocument(Text.c_str(), markupcore::ParseOptions{}, &Root) != EFI_SUCCESS) {
      State.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(Root);
    markupcore::FreeChain(Root);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
  // Pool calls of one parse and free, per MB (2^20 bytes) of document.
  State.counters["pool_calls_per_MB"] =
      double(gPoolCalls - CallsBefore) /
      (double(State.iterations()) * double(Text.size()) / double(1 << 20));
}

void BM_Markupcore_Serialise(benchmark::State& State) {
  static HostFirmware Firmware;
  const std::string& Text = Document(size_t(State.range(0)));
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
  const std::string& Text = Document(size_t(State.range(0)));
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

void BM_Expat_Parse(benchmark::State& State) {
  const std::string& Text = Document(size_t(State.range(0)));
  for (auto _ : State) {
    auto Root = ExpatParse(Text);
    if (!Root) {
      State.SkipWithError("expat failed");
      break;
    }
    benchmark::DoNotOptimize(Root);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

// expat's pass alone: the text checked and split into events, with no
// handlers and nothing kept.
void BM_ExpatSax_Parse(benchmark::State& State) {
  const std::string& Text = Document(size_t(State.range(0)));
  for (auto _ : State) {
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

void BM_Expat_Serialise(benchmark::State& State) {
  auto Root = ExpatParse(Document(size_t(State.range(0))));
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

void BM_Pugixml_Parse(benchmark::State& State) {
  const std::string& Text = Document(size_t(State.range(0)));
  for (auto _ : State) {
    pugi::xml_document Doc;
    if (!Doc.load_buffer(Text.data(), Text.size())) {
      State.SkipWithError("pugixml failed");
      break;
    }
    benchmark::DoNotOptimize(Doc);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

struct StringWriter : pugi::xml_writer {
  std::string Out;
  void write(const void* Data, size_t Size) override {
    Out.append(static_cast<const char*>(Data), Size);
  }
};

void BM_Pugixml_Serialise(benchmark::State& State) {
  pugi::xml_document Doc;
  const std::string& Text = Document(size_t(State.range(0)));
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

void BM_Libxml2_Parse(benchmark::State& State) {
  const std::string& Text = Document(size_t(State.range(0)));
  for (auto _ : State) {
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

constexpr int64_t kKB = 1024;

void Sizes(benchmark::internal::Benchmark* B) {
  for (int64_t Size : {250 * kKB, 500 * kKB, 1024 * kKB, 2048 * kKB}) B->Arg(Size);
  B->Unit(benchmark::kMillisecond);
}

void SmallSizes(benchmark::internal::Benchmark* B) {
  for (int64_t Size : {16 * kKB, 32 * kKB, 64 * kKB, 128 * kKB, 250 * kKB, 500 * kKB}) {
    B->Arg(Size);
  }
  B->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Markupcore_Parse)->Apply(Sizes);
BENCHMARK(BM_ExpatSax_Parse)->Apply(Sizes);
BENCHMARK(BM_Expat_Parse)->Apply(Sizes);
BENCHMARK(BM_Pugixml_Parse)->Apply(Sizes);
BENCHMARK(BM_Libxml2_Parse)->Apply(Sizes);
BENCHMARK(BM_Markupcore_Serialise)->Apply(Sizes);
BENCHMARK(BM_Expat_Serialise)->Apply(Sizes);
BENCHMARK(BM_Pugixml_Serialise)->Apply(Sizes);
BENCHMARK(BM_Markupcore_Parse)->Apply(SmallSizes)->Name("BM_Markupcore_Parse_Small");
BENCHMARK(BM_Reference_Parse)->Apply(SmallSizes);
// The largest indented document the tests parse (20,000 components, about
// 2.4 MB): linear, where the reference parser takes minutes.
BENCHMARK(BM_Markupcore_Parse)
    ->Arg(2560 * kKB)
    ->Unit(benchmark::kMillisecond)
    ->Name("BM_Markupcore_Parse_LargeIndented");

BENCHMARK_MAIN();
