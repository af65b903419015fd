// Shared fixture of the restore and verify tests: the raidconfig fixture (a
// booted machine, markupcore as the XML service) with a simulated RAID
// management service, stored configurations taken from its controllers'
// own documents, and the service's command log as the oracle.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "drivers/arraykeeper/restore.h"
#include "drivers/arraykeeper/result_log.h"
#include "sim/devices/raid_service.h"
#include "tests/raidconfig/raidconfig_test.h"

// The Operations of a result log, in order, each "name:errorcode".
inline std::vector<std::string> RecordedOperations(XML_NODE* Root) {
  std::vector<std::string> Out;
  for (XML_NODE* N = Root != nullptr ? Root->child : nullptr; N != nullptr; N = N->next) {
    if (std::string(N->name) != "Operation") continue;
    std::string Line = N->attributes != nullptr ? N->attributes->value : "(no name)";
    for (XML_NODE* C = N->child; C != nullptr; C = C->next) {
      if (std::string(C->name) == "ErrorCode") Line += std::string(":") + C->contents;
    }
    Out.push_back(Line);
  }
  return Out;
}

class RaidRestoreTest : public RaidConfigTest {
 protected:
  void TearDown() override {
    if (Root != nullptr) raidconfig::FreeNode(Root);
    Root = nullptr;
    if (Service) {
      EXPECT_EQ(Service->Outstanding(), std::vector<std::string>{});
      EXPECT_EQ(Service->Findings(), std::vector<std::string>{});
      Service.reset();
    }
    RaidConfigTest::TearDown();
  }

  void Start(sim::RaidServiceConfig Config) {
    Service = std::make_unique<sim::RaidService>(Sim, std::move(Config));
  }
  RAID_MGMT_PROTOCOL* Protocol(size_t Controller = 0) { return Service->Protocol(Controller); }

  // One Get of every object of Type on Controller: the answer and its
  // record count (NULL, 0 when none).
  RAID_OBJECT_RECORD* Get(size_t Controller, UINT32 Type, UINT32* Count) {
    RAID_MGMT_COMMAND Cmd{};
    Cmd.Revision = RAID_COMMAND_REVISION_OBJECT;
    Cmd.Command = RAID_METHOD_GET;
    Cmd.ObjectType = Type;
    RAID_MGMT_RESPONSE R{};
    *Count = 0;
    if (EFI_ERROR(Protocol(Controller)->Execute(Protocol(Controller), &Cmd, &R))) return nullptr;
    *Count = RaidRecordCount(R.Size);
    return static_cast<RAID_OBJECT_RECORD*>(R.Data);
  }

  // The document of Controller's live configuration as the live read writes
  // it; Edit may change the adapter record (a copy) before it is written.
  template <typename Fn>
  std::string Document(size_t Controller, Fn&& Edit) {
    RAID_CONFIG C{};
    UINT32 One = 0;
    RAID_OBJECT_RECORD* Adapter = Get(Controller, RAID_OBJECT_ADAPTER, &One);
    RAID_OBJECT_RECORD Copy = *Adapter;
    Edit(Copy);
    C.Adapter = &Copy;
    C.Enclosures = Get(Controller, RAID_OBJECT_ENCLOSURE, &C.EnclosureCount);
    C.PDs = Get(Controller, RAID_OBJECT_PD, &C.PDCount);
    C.VDs = Get(Controller, RAID_OBJECT_VD, &C.VDCount);
    std::string Text = Write(&C);
    RAID_MGMT_PROTOCOL* P = Protocol(Controller);
    P->FreeBuffer(P, Adapter, 1);
    if (C.Enclosures != nullptr) P->FreeBuffer(P, C.Enclosures, C.EnclosureCount);
    if (C.PDs != nullptr) P->FreeBuffer(P, C.PDs, C.PDCount);
    if (C.VDs != nullptr) P->FreeBuffer(P, C.VDs, C.VDCount);
    Service->ClearCommands();
    return Text;
  }
  std::string Document(size_t Controller) {
    return Document(Controller, [](RAID_OBJECT_RECORD&) {});
  }

  // The stored configuration of Controller's document (kept in Slots).
  RAID_CONFIG* StoredFrom(size_t Controller) {
    const std::string Text = Document(Controller);
    EXPECT_NE(Text, "(fail)");
    FreeSlots();
    Slots.assign(1, nullptr);
    UINT32 Count = 1;
    EXPECT_EQ(raidconfig::ParseXMLBlob(Text.c_str(), Slots.data(), &Count), EFI_SUCCESS);
    EXPECT_EQ(Count, 1u);
    return Slots[0];
  }

  // The service's command log since the last look, one line each.
  std::vector<std::string> Ledger() {
    std::vector<std::string> Lines;
    for (const auto& C : Service->Commands()) Lines.push_back(sim::RaidService::Describe(C));
    Service->ClearCommands();
    return Lines;
  }

  // The Operations of the last restore's log.
  std::vector<std::string> Operations() { return RecordedOperations(Root); }

  std::unique_ptr<sim::RaidService> Service;
  XML_NODE* Root = nullptr;
};

// A controller of Disks Ready disks in one enclosure, as a RAID controller
// (it hides its disks behind virtual disks) without a key.
inline sim::RaidControllerState RaidController(size_t Disks) {
  sim::RaidControllerState S = sim::RaidControllerState::Filled(1, Disks);
  S.Adapter.Attributes |= raidconfig::RAID_ADAPTER_ATTR_HIDES_PDS;
  return S;
}
