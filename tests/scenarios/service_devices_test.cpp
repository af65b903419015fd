// The "jrn" and "compression" device kinds of machine.json: descriptions
// refused with the key named, the services built with their switches, and
// what their state reports hold.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "compression.h"
#include "hii_converter.h"
#include "jrn_access.h"
#include "norv_debug.h"
#include "sim/tesselsim/devices.h"
#include "sim/testing/machine_test.h"
#include "support/pool.h"
#include "support/scoped.h"

namespace tesselsim {
namespace {

// Each test builds its devices on the fixture's Sim through a DeviceSetup.
class ServiceDevicesTest : public SimMachineTest {};

// One description for one device kind, read by that kind's Setup.
struct Case {
  const char* Kind;
  const char* Json;
  const char* Error;  // nullptr: valid; else a part of the message
};

// Covers the four kinds "jrn", "compression", "debug" and "converter", checking accepted keys,
// unknown keys, bad values, and the names allowed in "missing".
TEST_F(ServiceDevicesTest, Descriptions) {
  const Case kCases[] = {
      {"jrn", "{}", nullptr},
      {"jrn",
       R"({"install": true, "version": 1, "count": 2, "null_write": true, "events": ["a"],
           "fail": {"RetrieveEventLogV1": "timeout"}})",
       nullptr},
      {"jrn", R"({"count": 5})", "count: "},
      {"jrn", R"({"events": "boot"})", "events: expected a list of texts"},
      {"jrn", R"({"fail": {"Write": "device_error"}})", "unknown key \"Write\""},
      {"jrn", R"({"fail": {"RetrieveEventLogV1": "sometimes"}})", "fail.RetrieveEventLogV1: "},
      {"compression", "{}", nullptr},
      {"compression", R"({"revision": 2, "count": 0, "fail": {"ZipCompress": "volume_full"}})",
       nullptr},
      {"compression", R"({"fail": {"Zip": "volume_full"}})", "unknown key \"Zip\""},
      {"compression", R"({"level": 9})", "unknown key \"level\""},
      {"jrn", R"({"missing": ["RetrieveEventLogV1", "WriteToInventoryLogFromQV1"]})", nullptr},
      {"jrn", R"({"missing": "RetrieveEventLogV1"})", "missing: expected a list of names"},
      {"compression", R"({"missing": ["Zip"]})", "missing[0]: \"Zip\" is not one of Compress"},
      {"debug", R"({"missing": ["SetLogLevel", "GetTargets"]})", nullptr},
      {"debug", R"({"missing": ["Print"]})", "missing[0]: \"Print\" is not one of"},
      {"converter", R"({"missing": ["NodeSaveToHii"]})", nullptr},
      {"converter", R"({"missing": [1]})", "missing[0]: "},
  };
  for (const Case& C : kCases) {
    // The JSON text labels any failure, since several cases share a kind.
    SCOPED_TRACE(C.Json);
    const DeviceKind* Kind = FindDeviceKind(C.Kind);
    // ASSERT so that an unknown kind name stops the test before Kind is dereferenced.
    ASSERT_NE(Kind, nullptr);
    // Each case gets its own DeviceSetup, released at the end of the iteration before the next
    // case builds one.
    DeviceSetup Setup(Sim, ".", ".");
    std::string Error;
    // Setup answers false and fills Error when it refuses the description.
    bool Ok = Kind->Setup(Setup, Json::parse(C.Json), &Error);
    if (C.Error == nullptr) {
      EXPECT_TRUE(Ok) << Error;
    } else {
      EXPECT_FALSE(Ok);
      // The match is by substring, so for {"count": 5} only the prefix "count: " is pinned and the
      // rest of the range text may change.
      EXPECT_NE(Error.find(C.Error), std::string::npos) << Error;
    }
    Setup.Release();
  }
}

// "missing" publishes each outside service's table with those members NULL
// (the rest in place), so the tools can be shown never to call through one.
TEST_F(ServiceDevicesTest, MissingMembersArePublishedNull) {
  struct Row {
    const char* Kind;
    const char* Json;
    // Runs only after Setup inside the loop, because the table it reads exists only once the
    // device is set up.
    std::function<std::vector<bool>()> Present;  // each member, in table order
    std::vector<bool> Expected;
  };
  // The typed null pointer only picks the table type, which LocateProtocol then fills. EXPECT
  // rather than ASSERT is used here because a gtest ASSERT needs a void function and this lambda
  // returns the pointer.
  auto Table = [](auto* Protocol) {
    EXPECT_EQ(LocateProtocol(&Protocol), EFI_SUCCESS);
    return Protocol;
  };
  // Each Expected vector follows table order. For example, jrn missing WriteToInventoryLogFromQV1
  // and RetrieveInventoryLogV1 clears the second and fourth members, which gives {true, false,
  // true, false}.
  const Row Rows[] = {
      {"jrn",
       R"({"missing": ["WriteToInventoryLogFromQV1", "RetrieveInventoryLogV1"]})",
       [&] {
         JRN_ACCESS_PROTOCOL* P = Table(static_cast<JRN_ACCESS_PROTOCOL*>(nullptr));
         return std::vector<bool>{
             P->WriteToInventoryLogV1 != nullptr, P->WriteToInventoryLogFromQV1 != nullptr,
             P->RetrieveEventLogV1 != nullptr, P->RetrieveInventoryLogV1 != nullptr};
       },
       {true, false, true, false}},
      {"compression",
       R"({"missing": ["GZipDecompress", "ZipCompress"]})",
       [&] {
         COMPRESSION_PROTOCOL* P = Table(static_cast<COMPRESSION_PROTOCOL*>(nullptr));
         return std::vector<bool>{P->Compress != nullptr,     P->Decompress != nullptr,
                                  P->GZipCompress != nullptr, P->GZipDecompress != nullptr,
                                  P->ZipCompress != nullptr,  P->ZipDecompress != nullptr};
       },
       {true, true, true, false, false, true}},
      {"debug",
       R"({"missing": ["GetLogLevel", "SetTarget"]})",
       [&] {
         NORV_DEBUG_PROTOCOL* P = Table(static_cast<NORV_DEBUG_PROTOCOL*>(nullptr));
         return std::vector<bool>{P->GetLogLevel != nullptr, P->SetLogLevel != nullptr,
                                  P->GetTargets != nullptr, P->SetTarget != nullptr,
                                  P->Log != nullptr};
       },
       {false, true, true, false, true}},
      {"converter",
       R"({"missing": ["NodeToHii"]})",
       [&] {
         HII_CONVERTER_PROTOCOL* P = Table(static_cast<HII_CONVERTER_PROTOCOL*>(nullptr));
         return std::vector<bool>{P->HiiToNode != nullptr, P->NodeToHii != nullptr,
                                  P->NodeSaveToHii != nullptr, P->SetBIOSPassword != nullptr};
       },
       {true, false, true, true}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Kind);
    DeviceSetup Setup(Sim, ".", ".");
    std::string Error;
    ASSERT_TRUE(FindDeviceKind(R.Kind)->Setup(Setup, Json::parse(R.Json), &Error)) << Error;
    // The vectors are compared element by element, so a wrong member shows its position.
    EXPECT_EQ(R.Present(), R.Expected);
    Setup.Release();
  }
}

// Checks which records the journal keeps, the status each call answers with, and the state report
// listing inventory, events, retrievals and calls in call order.
TEST_F(ServiceDevicesTest, JournalServiceKeepsAndReports) {
  DeviceSetup Setup(Sim, ".", ".");
  std::string Error;
  ASSERT_TRUE(FindDeviceKind("jrn")->Setup(
      Setup,
      Json::parse(R"({"events": ["Power on"], "fail": {"RetrieveInventoryLogV1": "timeout"}})"),
      &Error))
      << Error;
  JRN_ACCESS_PROTOCOL* Jrn = nullptr;
  ASSERT_EQ(LocateProtocol(&Jrn), EFI_SUCCESS);
  // The description has no "version" key, and the table reports 2.
  EXPECT_EQ(Jrn->Version, 2u);
  JRN_DEVICE_RECORD Disk = {};
  Disk.Kind = JRN_DEVICE_COMPONENT;
  Disk.Name = "Tessel SX-9120 Disk";
  Disk.Id1 = 25227;
  // Gone is the same device marked removed, and Odd is the same device with a kind value the
  // service refuses.
  JRN_DEVICE_RECORD Gone = Disk;
  Gone.Removed = 1;
  JRN_DEVICE_RECORD Odd = Disk;
  Odd.Kind = 7;
  // Both lists end with nullptr, the end mark of the record list.
  JRN_DEVICE_RECORD* List[] = {&Disk, &Gone, nullptr};
  JRN_DEVICE_RECORD* Bad[] = {&Disk, &Odd, nullptr};
  // Two records, one of them removed, so the inventory keeps only Disk and one "Inventory updated:
  // 1 devices" event is added after "Power on".
  EXPECT_EQ(Jrn->WriteToInventoryLogV1(Jrn, List), EFI_SUCCESS);
  // One bad record refuses the whole list: the inventory stays as it was, and the call is still
  // logged, with 0 removed.
  EXPECT_EQ(Jrn->WriteToInventoryLogV1(Jrn, Bad), EFI_INVALID_PARAMETER);
  // A null This is refused, and this call is not among the four entries in "calls".
  EXPECT_EQ(Jrn->WriteToInventoryLogV1(nullptr, List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Jrn->RetrieveEventLogV1(Jrn), EFI_SUCCESS);
  // The "fail" switch makes this call answer EFI_TIMEOUT.
  EXPECT_EQ(Jrn->RetrieveInventoryLogV1(Jrn), EFI_TIMEOUT);
  ASSERT_EQ(Setup.Reporters().size(), 1u);
  Json State = Setup.Reporters()[0].second();
  EXPECT_EQ(State["inventory"],
            Json::array({"component 25227 \"Tessel SX-9120 Disk\": no applications"}));
  EXPECT_EQ(State["events"], Json::array({"Power on", "Inventory updated: 1 devices"}));
  // At retrieval there were two events, "Power on" and the inventory update.
  EXPECT_EQ(State["retrieved"], Json::array({"events: 2"}));
  EXPECT_EQ(State["calls"],
            Json::array({"WriteToInventoryLogV1: 2 devices, 1 removed: Success",
                         "WriteToInventoryLogV1: 2 devices, 0 removed: Invalid Parameter",
                         "RetrieveEventLogV1: Success", "RetrieveInventoryLogV1: Time out"}));
  Setup.Release();
}

TEST_F(ServiceDevicesTest, CompressionBuffersRoundTrip) {
  DeviceSetup Setup(Sim, ".", ".");
  std::string Error;
  ASSERT_TRUE(
      FindDeviceKind("compression")
          ->Setup(Setup, Json::parse(R"({"fail": {"Decompress": "device_error"}})"), &Error))
      << Error;
  COMPRESSION_PROTOCOL* Service = nullptr;
  ASSERT_EQ(LocateProtocol(&Service), EFI_SUCCESS);
  // 4000 identical bytes compress well, so the gzip output must be smaller.
  std::string Text(4000, 'a');
  VOID* Packed = nullptr;
  UINTN PackedSize = 0;
  ASSERT_EQ(Service->GZipCompress(Service, Text.data(), Text.size(), &Packed, &PackedSize),
            EFI_SUCCESS);
  EXPECT_LT(PackedSize, Text.size());
  VOID* Back = nullptr;
  UINTN BackSize = 0;
  ASSERT_EQ(Service->GZipDecompress(Service, Packed, PackedSize, &Back, &BackSize), EFI_SUCCESS);
  EXPECT_EQ(std::string(static_cast<char*>(Back), BackSize), Text);
  // A zlib reader refuses a gzip member; the switch answers first.
  VOID* None = nullptr;
  UINTN NoneSize = 0;
  EXPECT_EQ(Service->Decompress(Service, Packed, PackedSize, &None, &NoneSize), EFI_DEVICE_ERROR);
  // Plain text that is not a gzip member is refused as compromised data.
  EXPECT_EQ(Service->GZipDecompress(Service, Text.data(), Text.size(), &None, &NoneSize),
            EFI_COMPROMISED_DATA);
  EXPECT_EQ(Service->Compress(Service, nullptr, 3, &None, &NoneSize), EFI_INVALID_PARAMETER);
  // On a refused call the output pointer stays untouched, so there is nothing to free.
  EXPECT_EQ(None, nullptr);
  // A cut gzip member is refused.
  EXPECT_EQ(Service->GZipDecompress(Service, Packed, PackedSize - 4, &None, &NoneSize),
            EFI_COMPROMISED_DATA);
  // Packed and Back are pool allocations handed to the caller, so the test frees them.
  FreePool(Packed);
  FreePool(Back);
  Json State = Setup.Reporters()[0].second();
  // The first logged call records the input size and the output size: 4000 bytes in and PackedSize
  // bytes out.
  EXPECT_EQ(State["calls"][0],
            "GZipCompress: 4000 -> " + std::to_string(PackedSize) + " bytes: Success");
  Setup.Release();
}

}  // namespace
}  // namespace tesselsim
