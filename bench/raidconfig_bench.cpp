// The RAID configuration documents at 16 to 1,024 disks: writing a
// configuration (cacheToXML), reading the written document back
// (ParseXMLBlob), and, for scale, markupcore alone parsing the same
// document into a tree. Writing and reading must grow linearly with the
// number of disks (the complexity fit, oN), and writing a document must
// cost no more than markupcore's parse of it.
//
// The firmware code runs on a boot-services table whose pool is the host's
// malloc, so the figures are the library's, not the simulated machine's
// pool bookkeeping. Disks: 12 to an enclosure, four loose, one virtual disk
// per eight disks (tests/raidconfig/sample_config.h).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <string>

#include "drivers/arraykeeper/raidconfig.h"
#include "drivers/markupcore/markupcore.h"
#include "support/efi_lib.h"
#include "tests/raidconfig/sample_config.h"

namespace {

EFI_STATUS EFIAPI MallocPool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}
EFI_STATUS EFIAPI MallocFree(VOID* Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

struct HostFirmware {
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  EFI_SYSTEM_TABLE St{};
  markupcore::TableRecord Xml{};
  HostFirmware() {
    // The host heap keeps what it got: without this, glibc gives the top of
    // the heap back to the system after each large free (the document text)
    // and faults it in again on the next run, which measures the kernel,
    // not the library. The same for every benchmark here.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    Bs.AllocatePool = MallocPool;
    Bs.FreePool = MallocFree;
    St.BootServices = &Bs;
    St.RuntimeServices = &Rt;
    InitializeLib(nullptr, &St);
    markupcore::FillRecord(&Xml);
    raidconfig::gXml = &Xml.Xml;
  }
};

HostFirmware& Firmware() {
  static HostFirmware* F = new HostFirmware();
  return *F;
}

// The document of a configuration of Disks disks.
std::string Document(UINT32 Disks) {
  Firmware();
  RAID_CONFIG* Config = raidsample::NewConfig(Disks);
  CHAR8* Text = nullptr;
  if (raidconfig::cacheToXML(Config, &Text) != EFI_SUCCESS) std::abort();
  std::string Copy(Text);
  FreePool(Text);
  raidsample::Free(Config);
  return Copy;
}

void BM_Write(benchmark::State& State) {
  Firmware();
  const UINT32 Disks = UINT32(State.range(0));
  RAID_CONFIG* Config = raidsample::NewConfig(Disks);
  size_t Bytes = 0;
  for (auto _ : State) {
    CHAR8* Text = nullptr;
    if (raidconfig::cacheToXML(Config, &Text) != EFI_SUCCESS) State.SkipWithError("write failed");
    Bytes = AsciiStrLen(Text);
    FreePool(Text);
  }
  raidsample::Free(Config);
  State.SetComplexityN(Disks);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes));
}

void BM_Read(benchmark::State& State) {
  const UINT32 Disks = UINT32(State.range(0));
  const std::string Text = Document(Disks);
  for (auto _ : State) {
    RAID_CONFIG* Slot = nullptr;
    UINT32 Count = 1;
    if (raidconfig::ParseXMLBlob(Text.c_str(), &Slot, &Count) != EFI_SUCCESS || Count != 1) {
      State.SkipWithError("read failed");
    }
    raidsample::Free(Slot);
  }
  State.SetComplexityN(Disks);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

// markupcore alone: the same document parsed into a tree and freed.
void BM_MarkupcoreParse(benchmark::State& State) {
  const UINT32 Disks = UINT32(State.range(0));
  const std::string Text = Document(Disks);
  NORV_XML_PROTOCOL* Xml = &Firmware().Xml.Xml;
  for (auto _ : State) {
    XML_NODE* Root = nullptr;
    if (Xml->XML_ParseDoc(Xml, Text.c_str(), &Root) != EFI_SUCCESS) State.SkipWithError("parse");
    Xml->XML_FreeNode(Xml, Root);
  }
  State.SetComplexityN(Disks);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

BENCHMARK(BM_Write)->RangeMultiplier(2)->Range(16, 1024)->Complexity(benchmark::oN);
BENCHMARK(BM_Read)->RangeMultiplier(2)->Range(16, 1024)->Complexity(benchmark::oN);
BENCHMARK(BM_MarkupcoreParse)->RangeMultiplier(2)->Range(16, 1024)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
