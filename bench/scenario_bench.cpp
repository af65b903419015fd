// tesselsim's reading of machine.json: a list of 10,000 to 100,000 preset
// variables (each an object with a name, a GUID and data) and a list of as
// many SMBIOS OEM structures, fitted to O(N), beside the JSON library's own
// parse of the variables' text. The duplicate-key check walks the text once
// and the variables' reader keeps the names it has seen in a hashed set, so
// the cost grows with the text.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/tesselsim/scenario.h"

namespace {

std::string Variables(int64_t Count) {
  std::string Text = "{\"variables\": [";
  Text.reserve(static_cast<size_t>(Count) * 110);
  for (int64_t I = 0; I < Count; ++I) {
    if (I != 0) Text += ",";
    Text += "{\"name\": \"Setting" + std::to_string(I) +
            "\", \"guid\": \"5B2A1C4E-7D3F-4A61-9E08-3C6B2F1D7A90\", \"hex\": \"01 00 00 00\"}";
  }
  return Text + "]}";
}

std::string OemStructures(int64_t Count) {
  std::string Text = "{\"smbios\": {\"oem\": [";
  Text.reserve(static_cast<size_t>(Count) * 60);
  for (int64_t I = 0; I < Count; ++I) {
    if (I != 0) Text += ",";
    Text += "{\"type\": 200, \"hex\": \"01 02 03 04\", \"strings\": [\"Tessel " +
            std::to_string(I) + "\"]}";
  }
  return Text + "]}}";
}

// Each iteration starts from a trimmed heap, as tesselsim reads machine.json
// once at its start: otherwise the smaller sizes reuse the pages the last
// iteration freed and the larger ones fault theirs in, and the fit would
// measure the allocator rather than the reading.
void FreshHeap(benchmark::State& State) {
  State.PauseTiming();
  malloc_trim(0);
  State.ResumeTiming();
}

void Parse(benchmark::State& State, const std::string& Text) {
  for (auto _ : State) {
    FreshHeap(State);
    tesselsim::Scenario S;
    std::string Error;
    if (!tesselsim::ParseScenario(Text, &S, &Error)) {
      std::fprintf(stderr, "scenario bench: %s\n", Error.c_str());
      std::abort();
    }
    benchmark::DoNotOptimize(S);
  }
  State.SetComplexityN(State.range(0));
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

void BM_ParseVariables(benchmark::State& State) {
  Parse(State, Variables(State.range(0)));
}

void BM_ParseOemStructures(benchmark::State& State) {
  Parse(State, OemStructures(State.range(0)));
}

// The floor: the JSON library's own parse of the variables' text.
void BM_JsonParseBaseline(benchmark::State& State) {
  const std::string Text = Variables(State.range(0));
  for (auto _ : State) {
    FreshHeap(State);
    tesselsim::Json Root = tesselsim::Json::parse(Text);
    benchmark::DoNotOptimize(Root);
  }
  State.SetComplexityN(State.range(0));
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

void Counts(benchmark::internal::Benchmark* B) {
  for (int64_t N : {10000, 20000, 40000, 100000}) B->Arg(N);
  B->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(BM_ParseVariables)->Apply(Counts);
BENCHMARK(BM_ParseOemStructures)->Apply(Counts);
BENCHMARK(BM_JsonParseBaseline)->Apply(Counts);

}  // namespace

BENCHMARK_MAIN();
