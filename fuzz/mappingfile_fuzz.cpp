// Fuzzer of formbridge's vendor-name mapping file reader on a simulated
// machine: the input is the file "Tools\MappingSpecErrata.txt" on a RAM disk
// (kept in memory) labelled TOL001. What readTableIntoMemory keeps must equal a reference
// reading of the file's grammar (entries, maker and vendor names, the line
// cut at 511 characters), mapNorvName must answer as the reference does for
// every vendor name, every trace passes through the debug service, and the
// pool ends as it began once the mapping is freed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/formbridge/routines.h"
#include "drivers/formbridge/tolvafile/tolva_file.h"
#include "fuzz/fuzz_machine.h"
#include "sim/devices/debug_service.h"
#include "sim/devices/tolva_access.h"
#include "sim/machine.h"
#include "sim/volumes.h"
#include "support/efi_lib.h"

namespace {

struct Entry {
  std::string_view Maker;
  std::vector<std::string_view> Vendors;
};

// The grammar read with host strings (views into Text).
std::vector<Entry> Reference(std::string_view Text) {
  Text = Text.substr(0, Text.find('\0'));
  std::vector<Entry> Out;
  size_t P = 0;
  while (P < Text.size()) {
    size_t Length = 0;
    while (Length < 511 && P + Length < Text.size() && Text[P + Length] != '\n') ++Length;
    std::string_view Line = Text.substr(P, Length);
    P += Length;
    if (P < Text.size()) ++P;  // the LF, or the dropped 512th character
    size_t Equal = Line.find('=');
    if (Line.empty() || Line[0] == '#' || Equal == std::string_view::npos) continue;
    Entry E;
    E.Maker = Line.substr(0, Equal);
    std::string_view List = Line.substr(Equal + 1);
    size_t Start = 0;
    for (;;) {
      size_t Comma = List.find(',', Start);
      if (Comma == std::string_view::npos) {
        std::string_view Last = List.substr(Start);
        size_t First = Last.find_first_not_of('\r');
        Last = First == std::string_view::npos
                   ? std::string_view()
                   : Last.substr(First, Last.find_last_not_of('\r') - First + 1);
        E.Vendors.push_back(Last);
        break;
      }
      E.Vendors.push_back(List.substr(Start, Comma - Start));
      Start = Comma + 1;
    }
    Out.push_back(std::move(E));
  }
  return Out;
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "mappingfile: %s\n", What);
  std::abort();
}

// The longest input (max_len in fuzz/targets.txt); a longer one (a corpus
// file) only costs host allocations.
constexpr size_t kMaxInput = 4096;

struct Harness {
  sim::Machine Machine;
  sim::Volume* Volume = nullptr;
  std::unique_ptr<sim::TolvaAccess> Access;
  std::unique_ptr<sim::DebugService> Debug;
  UINTN Baseline = 0;
  // Kept from input to input so their host memory is reused, and sized
  // once for the longest input: an input that allocated more host memory
  // than it freed would have libFuzzer run it again to look for a leak.
  std::string File;
  // Every vendor name with the maker of its entry, sorted by name with
  // file order kept among equal names: the first of a name is its first
  // lister.
  std::vector<std::pair<std::string_view, std::string_view>> Listers;
  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    std::string Error;
    Volume = Machine.Volumes().AddVolume(sim::VolumeSpec::MemoryDiskSpec("TOL001"), &Error);
    if (Volume == nullptr) Fail(Error.c_str());
    Access = std::make_unique<sim::TolvaAccess>(Machine);
    Access->KeepCalls(false);  // no check reads them
    formbridge::gFiles.SetAccessTable(Access->Table());
    Debug = fuzzsim::SilentDebugService(Machine);
    formbridge::gDebug = Debug->Protocol();
    fuzzsim::PrepareForFuzzing(Machine);
    Baseline = Machine.Pool().LiveCount();
    File.reserve(kMaxInput);
    Listers.reserve(kMaxInput + 1);  // a name per comma, one more per line
  }
};

Harness& Machine() {
  static Harness* H = new Harness();
  return *H;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Machine();
  H.File.assign(reinterpret_cast<const char*>(Data), Size);
  if (!H.Volume->WriteFile("Tools/MappingSpecErrata.txt", H.File)) {
    Fail("the file was not written");
  }

  EFI_STATUS Status = formbridge::readTableIntoMemory();
  formbridge::NAME_MAPPING_ARRAY* Map = formbridge::nameMappingArray;
  if (Size == 0) {
    if (Status != EFI_NOT_FOUND || Map != nullptr) Fail("an empty file must read as unreadable");
  } else {
    if (Status != EFI_SUCCESS || Map == nullptr) Fail("a file that fits was refused");
    std::vector<Entry> Expected = Reference(H.File);
    if (static_cast<size_t>(Map->entryCount) != Expected.size()) Fail("entry count");
    // The first entry (in file order) listing a name answers for it.
    H.Listers.clear();
    for (const Entry& E : Expected) {
      for (std::string_view Name : E.Vendors) H.Listers.emplace_back(Name, E.Maker);
    }
    std::stable_sort(H.Listers.begin(), H.Listers.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    for (size_t I = 0; I < Expected.size(); ++I) {
      const formbridge::NAME_MAPPING_ENTRY* E = Map->entries[I];
      if (Expected[I].Maker != E->norvName) Fail("maker name");
      if (static_cast<size_t>(E->vendorCount) != Expected[I].Vendors.size()) Fail("vendor count");
      for (size_t V = 0; V < Expected[I].Vendors.size(); ++V) {
        if (Expected[I].Vendors[V] != E->vendorStrName[V]) Fail("vendor name");
        const CHAR8* Maker = formbridge::mapNorvName(E->vendorStrName[V]);
        auto First = std::lower_bound(
            H.Listers.begin(), H.Listers.end(), Expected[I].Vendors[V],
            [](const auto& Lister, std::string_view Name) { return Lister.first < Name; });
        if (Maker == nullptr || First == H.Listers.end() ||
            First->first != Expected[I].Vendors[V] || First->second != Maker) {
          Fail("mapNorvName");
        }
      }
    }
  }
  formbridge::freeNameMappingArray(formbridge::nameMappingArray);
  formbridge::nameMappingArray = nullptr;
  H.Debug->ClearRecords();
  fuzzsim::CheckPool(H.Machine, H.Baseline, "mappingfile");
  fuzzsim::ForgetLogs(H.Machine);
  H.Machine.Volumes().ForgetClosedHandles();
  return 0;
}
