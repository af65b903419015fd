// The handle database through the boot services table: install, uninstall,
// open and close, locate, notifies and device paths.
#include <cstring>

#include "sim/testing/machine_test.h"
#include "support/pool.h"

namespace {

// Three GUIDs used only by these tests; kAlphaGuid's text form is checked at the end.
constexpr EFI_GUID kAlphaGuid = {0xA1A1A1A1, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kBetaGuid = {0xA1A1A1A1, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr EFI_GUID kGammaGuid = {0xA1A1A1A1, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

// Interface objects whose addresses are installed; Value only tells them apart when debugging.
struct Dummy {
  UINT32 Value;
};

class HandlesTest : public SimMachineTest {
 protected:
  // A handle carrying Guid with Interface.
  EFI_HANDLE NewHandle(const EFI_GUID& Guid, void* Interface) {
    // Null so InstallProtocolInterface creates a new handle.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface),
              EFI_SUCCESS);
    return Handle;
  }
  // A handle that went away.
  EFI_HANDLE StaleHandle() {
    // Removing the only protocol also removes the handle, so the returned address names no handle.
    EFI_HANDLE Handle = NewHandle(kGammaGuid, &Gamma);
    EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kGammaGuid, &Gamma), EFI_SUCCESS);
    return Handle;
  }
  // Alpha, Beta and Gamma are installed by address; tests expect lookups to return these exact
  // pointers.
  Dummy Alpha{1}, Beta{2}, Gamma{3};
};

TEST_F(HandlesTest, InstallProtocolInterfaceCases) {
  // Stays installed through every case and is removed at the end.
  EFI_HANDLE Existing = NewHandle(kAlphaGuid, &Alpha);
  EFI_HANDLE Stale = StaleHandle();
  struct Case {
    const char* Name;
    bool NullHandlePointer;
    EFI_HANDLE Start;
    const EFI_GUID* Guid;
    EFI_INTERFACE_TYPE Type;
    void* Interface;
    EFI_STATUS Status;
  } Cases[] = {
      {"new handle", false, nullptr, &kBetaGuid, EFI_NATIVE_INTERFACE, &Beta, EFI_SUCCESS},
      {"NULL interface is allowed", false, nullptr, &kBetaGuid, EFI_NATIVE_INTERFACE, nullptr,
       EFI_SUCCESS},
      {"second protocol on a handle", false, Existing, &kBetaGuid, EFI_NATIVE_INTERFACE, &Beta,
       EFI_SUCCESS},
      {"same protocol twice", false, Existing, &kAlphaGuid, EFI_NATIVE_INTERFACE, &Alpha,
       EFI_INVALID_PARAMETER},
      {"NULL Handle", true, nullptr, &kBetaGuid, EFI_NATIVE_INTERFACE, &Beta,
       EFI_INVALID_PARAMETER},
      {"NULL Protocol", false, nullptr, nullptr, EFI_NATIVE_INTERFACE, &Beta,
       EFI_INVALID_PARAMETER},
      {"unknown interface type", false, nullptr, &kBetaGuid, EFI_INTERFACE_TYPE(1), &Beta,
       EFI_INVALID_PARAMETER},
      {"stale handle", false, Stale, &kBetaGuid, EFI_NATIVE_INTERFACE, &Beta,
       EFI_INVALID_PARAMETER},
      {"protocol pointer as handle", false, &Alpha, &kBetaGuid, EFI_NATIVE_INTERFACE, &Beta,
       EFI_INVALID_PARAMETER},
  };
  // Each case starts from C.Start; successful installs are undone at once so later rows see the
  // same database, such as "second protocol on a handle" after "new handle".
  for (const Case& C : Cases) {
    EFI_HANDLE Handle = C.Start;
    EXPECT_EQ(gBS->InstallProtocolInterface(C.NullHandlePointer ? nullptr : &Handle, C.Guid, C.Type,
                                            C.Interface),
              C.Status)
        << C.Name;
    if (C.Status == EFI_SUCCESS) {
      // Preset to &Gamma so the null interface of the second row is seen to be returned.
      void* Found = &Gamma;
      EXPECT_EQ(gBS->HandleProtocol(Handle, C.Guid, &Found), EFI_SUCCESS) << C.Name;
      EXPECT_EQ(Found, C.Interface) << C.Name;
      EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, C.Guid, C.Interface), EFI_SUCCESS);
    } else {
      // A refused install leaves the caller's handle as it was, null or not.
      EXPECT_EQ(Handle, C.Start) << C.Name;
    }
  }
  EXPECT_EQ(gBS->UninstallProtocolInterface(Existing, &kAlphaGuid, &Alpha), EFI_SUCCESS);
}

TEST_F(HandlesTest, HandleGoesAwayWithItsLastProtocol) {
  EFI_HANDLE Handle = NewHandle(kAlphaGuid, &Alpha);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &kBetaGuid, EFI_NATIVE_INTERFACE, &Beta),
            EFI_SUCCESS);
  // The protocol is on the handle but with a different interface, so nothing matches.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kAlphaGuid, &Beta), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kGammaGuid, &Gamma), EFI_NOT_FOUND);
  // A null protocol is a parameter error, not a miss.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, nullptr, &Alpha), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &kAlphaGuid, &Alpha), EFI_SUCCESS);
  // Beta remains, so the handle still exists.
  EXPECT_TRUE(Sim.Handles().IsHandle(Handle));
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &kBetaGuid, &Beta), EFI_SUCCESS);
  EXPECT_FALSE(Sim.Handles().IsHandle(Handle));
  void* Interface;
  // Once gone, the handle is invalid rather than missing a protocol.
  EXPECT_EQ(gBS->HandleProtocol(Handle, &kBetaGuid, &Interface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kBetaGuid, &Beta), EFI_INVALID_PARAMETER);
  // A new handle is never the old address again.
  EFI_HANDLE Next = NewHandle(kBetaGuid, &Beta);
  // The database never hands the freed address out again, so stale handles stay detectable.
  EXPECT_NE(Next, Handle);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Next, &kBetaGuid, &Beta), EFI_SUCCESS);
}

TEST_F(HandlesTest, StaleOrForeignHandlesAreInvalidEverywhere) {
  EFI_HANDLE Stale = StaleHandle();
  Dummy NotAHandle{};
  // A removed handle, the address of an ordinary object and null, each passed to every service
  // that takes a handle.
  for (EFI_HANDLE Bad : {Stale, static_cast<EFI_HANDLE>(&NotAHandle), EFI_HANDLE(nullptr)}) {
    void* Interface = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Bad, &kAlphaGuid, &Interface), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gBS->OpenProtocol(Bad, &kAlphaGuid, &Interface, Sim.Images().FirmwareImage(), nullptr,
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(gBS->CloseProtocol(Bad, &kAlphaGuid, Sim.Images().FirmwareImage(), nullptr),
              EFI_INVALID_PARAMETER);
    EFI_GUID** Guids;
    UINTN Count;
    EXPECT_EQ(gBS->ProtocolsPerHandle(Bad, &Guids, &Count), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gBS->ReinstallProtocolInterface(Bad, &kAlphaGuid, &Alpha, &Beta),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(gBS->ConnectController(Bad, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gBS->DisconnectController(Bad, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Bad, &kAlphaGuid, &Alpha, nullptr),
              EFI_INVALID_PARAMETER);
  }
}

// ---------------------------------------------------------------------------
// OpenProtocol and CloseProtocol

TEST_F(HandlesTest, OpenProtocolParameterCases) {
  // Handle carries Alpha; Agent and Controller carry other protocols only so that they are valid
  // handles.
  EFI_HANDLE Handle = NewHandle(kAlphaGuid, &Alpha);
  EFI_HANDLE Agent = NewHandle(kBetaGuid, &Beta);
  EFI_HANDLE Controller = NewHandle(kGammaGuid, &Gamma);
  EFI_HANDLE Stale = StaleHandle();
  struct Case {
    const char* Name;
    const EFI_GUID* Guid;
    bool NullInterface;
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
    EFI_STATUS Status;
  } Cases[] = {
      {"get", &kAlphaGuid, false, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
      {"by handle", &kAlphaGuid, false, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL,
       EFI_SUCCESS},
      {"test with NULL interface", &kAlphaGuid, true, nullptr, nullptr,
       EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS},
      {"test of a missing protocol", &kBetaGuid, true, nullptr, nullptr,
       EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_UNSUPPORTED},
      {"missing protocol", &kBetaGuid, false, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
       EFI_UNSUPPORTED},
      {"NULL protocol", nullptr, false, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
       EFI_INVALID_PARAMETER},
      {"NULL interface", &kAlphaGuid, true, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
       EFI_INVALID_PARAMETER},
      {"no attribute", &kAlphaGuid, false, Agent, Controller, 0, EFI_INVALID_PARAMETER},
      {"unknown attributes", &kAlphaGuid, false, Agent, Controller, 0x40, EFI_INVALID_PARAMETER},
      {"mixed attributes", &kAlphaGuid, false, Agent, Controller,
       EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
      {"by driver without agent", &kAlphaGuid, false, nullptr, Controller,
       EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
      {"by driver without controller", &kAlphaGuid, false, Agent, nullptr,
       EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
      {"by driver with stale agent", &kAlphaGuid, false, Stale, Controller,
       EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
      {"exclusive without agent", &kAlphaGuid, false, nullptr, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE,
       EFI_INVALID_PARAMETER},
      {"child of itself", &kAlphaGuid, false, Agent, Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER,
       EFI_INVALID_PARAMETER},
      {"child without controller", &kAlphaGuid, false, Agent, nullptr,
       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_INVALID_PARAMETER},
      {"child", &kAlphaGuid, false, Agent, Controller, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER,
       EFI_SUCCESS},
  };
  // Interface starts as &Gamma; a failed open must set it to null, so a leftover &Gamma would fail
  // the check.
  for (const Case& C : Cases) {
    void* Interface = &Gamma;
    EXPECT_EQ(gBS->OpenProtocol(Handle, C.Guid, C.NullInterface ? nullptr : &Interface, C.Agent,
                                C.Controller, C.Attributes),
              C.Status)
        << C.Name;
    // Rows passing no Interface have nothing to check.
    if (C.NullInterface) continue;
    // GET, BY_HANDLE and child opens succeed with null or real agents as the rows show, and return
    // the installed interface.
    EXPECT_EQ(Interface, C.Status == EFI_SUCCESS ? &Alpha : nullptr) << C.Name;
  }
  // The child open holds the interface until it is closed.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kAlphaGuid, &Alpha), EFI_ACCESS_DENIED);
  // Closing the child open lets the interface go; the earlier GET and BY_HANDLE opens held
  // nothing.
  ASSERT_EQ(gBS->CloseProtocol(Handle, &kAlphaGuid, Agent, Controller), EFI_SUCCESS);
  // Each handle has exactly one protocol left, removed by the GUID and interface the database
  // itself reports.
  for (EFI_HANDLE H : {Handle, Agent, Controller}) {
    EFI_GUID** Guids;
    UINTN Count;
    ASSERT_EQ(gBS->ProtocolsPerHandle(H, &Guids, &Count), EFI_SUCCESS);
    ASSERT_EQ(Count, 1u);
    EXPECT_EQ(gBS->UninstallProtocolInterface(H, Guids[0], Sim.Handles().Find(H, *Guids[0])),
              EFI_SUCCESS);
    // The GUID array from ProtocolsPerHandle is pool memory owned by the caller.
    FreePool(Guids);
  }
}

// Who may open a protocol BY_DRIVER or EXCLUSIVE while others hold it. The
// holders here are not drivers, so nothing can make them let go.
TEST_F(HandlesTest, ByDriverAndExclusiveConflicts) {
  struct Open {
    int Agent;  // 0 or 1
    UINT32 Attributes;
  };
  // Short names for the attribute values in the table.
  constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
  constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
  constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
  constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
  // Held opens are made first, each expected to succeed, then Request is tried against them; for
  // example BY_DRIVER twice by agent 0 answers EFI_ALREADY_STARTED, but EXCLUSIVE twice answers
  // EFI_ACCESS_DENIED.
  struct Case {
    const char* Name;
    std::vector<Open> Held;
    Open Request;
    EFI_STATUS Status;
  } Cases[] = {
      {"by driver, free", {}, {0, kByDriver}, EFI_SUCCESS},
      {"by driver over get", {{1, kGet}}, {0, kByDriver}, EFI_SUCCESS},
      {"by driver over a child open", {{1, kChild}}, {0, kByDriver}, EFI_SUCCESS},
      {"by driver, same agent", {{0, kByDriver}}, {0, kByDriver}, EFI_ALREADY_STARTED},
      {"by driver, other agent", {{1, kByDriver}}, {0, kByDriver}, EFI_ACCESS_DENIED},
      {"by driver under exclusive", {{1, kExclusive}}, {0, kByDriver}, EFI_ACCESS_DENIED},
      {"by driver under own by driver exclusive",
       {{0, kByDriver | kExclusive}},
       {0, kByDriver},
       EFI_ALREADY_STARTED},
      {"by driver exclusive, same agent",
       {{0, kByDriver | kExclusive}},
       {0, kByDriver | kExclusive},
       EFI_ALREADY_STARTED},
      {"by driver exclusive, other agent",
       {{1, kByDriver | kExclusive}},
       {0, kByDriver | kExclusive},
       EFI_ACCESS_DENIED},
      {"exclusive twice, same agent", {{0, kExclusive}}, {0, kExclusive}, EFI_ACCESS_DENIED},
      {"exclusive over a holder that cannot stop",
       {{1, kByDriver}},
       {0, kExclusive},
       EFI_ACCESS_DENIED},
      {"by driver exclusive over a holder that cannot stop",
       {{1, kByDriver}},
       {0, kByDriver | kExclusive},
       EFI_ACCESS_DENIED},
      {"get under exclusive", {{1, kExclusive}}, {0, kGet}, EFI_SUCCESS},
  };
  // Fresh handles per case so no open from an earlier row remains.
  for (const Case& C : Cases) {
    EFI_HANDLE Handle = NewHandle(kAlphaGuid, &Alpha);
    // Two agents with the same protocol; an agent only needs to be a valid handle.
    EFI_HANDLE Agents[2] = {NewHandle(kBetaGuid, &Beta), NewHandle(kBetaGuid, &Beta)};
    EFI_HANDLE Controller = NewHandle(kGammaGuid, &Gamma);
    void* Interface;
    for (const Open& O : C.Held) {
      ASSERT_EQ(gBS->OpenProtocol(Handle, &kAlphaGuid, &Interface, Agents[O.Agent], Controller,
                                  O.Attributes),
                EFI_SUCCESS)
          << C.Name;
    }
    // Cleared so a refused request that leaves it untouched would fail the check below.
    Interface = nullptr;
    EXPECT_EQ(gBS->OpenProtocol(Handle, &kAlphaGuid, &Interface, Agents[C.Request.Agent],
                                Controller, C.Request.Attributes),
              C.Status)
        << C.Name;
    // The interface comes back on success and when the agent already has it.
    bool Returned = C.Status == EFI_SUCCESS || C.Status == EFI_ALREADY_STARTED;
    EXPECT_EQ(Interface, Returned ? &Alpha : nullptr) << C.Name;
    // Nobody lets go: the uninstall is refused while a driver-type open stays.
    EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kAlphaGuid, &Alpha), EFI_ACCESS_DENIED)
        << C.Name;
    // Closes whatever each agent holds for this controller; closes with nothing to match are not
    // checked.
    for (EFI_HANDLE Agent : Agents) gBS->CloseProtocol(Handle, &kAlphaGuid, Agent, Controller);
    // With every open closed, the uninstall now succeeds.
    EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kAlphaGuid, &Alpha), EFI_SUCCESS);
    // Cleanup of the helper handles, not checked.
    for (EFI_HANDLE Agent : Agents) gBS->UninstallProtocolInterface(Agent, &kBetaGuid, &Beta);
    gBS->UninstallProtocolInterface(Controller, &kGammaGuid, &Gamma);
  }
}

// A GET_PROTOCOL open and a HandleProtocol call leave nothing that blocks the uninstall, without a
// CloseProtocol first.
TEST_F(HandlesTest, PlainOpensDoNotHoldAnInterface) {
  EFI_HANDLE Handle = NewHandle(kAlphaGuid, &Alpha);
  EFI_HANDLE Agent = NewHandle(kBetaGuid, &Beta);
  void* Interface;
  ASSERT_EQ(gBS->OpenProtocol(Handle, &kAlphaGuid, &Interface, Agent, nullptr,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->HandleProtocol(Handle, &kAlphaGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kAlphaGuid, &Alpha), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Agent, &kBetaGuid, &Beta), EFI_SUCCESS);
}

TEST_F(HandlesTest, CloseProtocolCases) {
  EFI_HANDLE Handle = NewHandle(kAlphaGuid, &Alpha);
  EFI_HANDLE Agent = NewHandle(kBetaGuid, &Beta);
  EFI_HANDLE Other = NewHandle(kBetaGuid, &Beta);
  EFI_HANDLE Controller = NewHandle(kGammaGuid, &Gamma);
  EFI_HANDLE Stale = StaleHandle();
  void* Interface;
  // The one BY_DRIVER open that the cases below try to close.
  ASSERT_EQ(gBS->OpenProtocol(Handle, &kAlphaGuid, &Interface, Agent, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  struct Case {
    const char* Name;
    const EFI_GUID* Guid;
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    EFI_STATUS Status;
  } Cases[] = {
      {"NULL protocol", nullptr, Agent, Controller, EFI_INVALID_PARAMETER},
      {"NULL agent", &kAlphaGuid, nullptr, Controller, EFI_INVALID_PARAMETER},
      {"stale agent", &kAlphaGuid, Stale, Controller, EFI_INVALID_PARAMETER},
      {"stale controller", &kAlphaGuid, Agent, Stale, EFI_INVALID_PARAMETER},
      {"protocol not on handle", &kBetaGuid, Agent, Controller, EFI_NOT_FOUND},
      {"other agent", &kAlphaGuid, Other, Controller, EFI_NOT_FOUND},
      {"other controller", &kAlphaGuid, Agent, nullptr, EFI_NOT_FOUND},
      {"the open", &kAlphaGuid, Agent, Controller, EFI_SUCCESS},
      {"closed already", &kAlphaGuid, Agent, Controller, EFI_NOT_FOUND},
  };
  // Rows run in order: "closed already" answers EFI_NOT_FOUND only because "the open" closed it
  // just before; "other controller" passes null, which is not a parameter error.
  for (const Case& C : Cases) {
    EXPECT_EQ(gBS->CloseProtocol(Handle, C.Guid, C.Agent, C.Controller), C.Status) << C.Name;
  }
  // The BY_DRIVER open is closed, so the uninstall goes through.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kAlphaGuid, &Alpha), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Agent, &kBetaGuid, &Beta), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Other, &kBetaGuid, &Beta), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Controller, &kGammaGuid, &Gamma), EFI_SUCCESS);
}

TEST_F(HandlesTest, OpenProtocolInformationCountsOpens) {
  EFI_HANDLE Handle = NewHandle(kAlphaGuid, &Alpha);
  EFI_HANDLE Agent = NewHandle(kBetaGuid, &Beta);
  EFI_HANDLE Controller = NewHandle(kGammaGuid, &Gamma);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  // 99 so that the count of 0 is seen to be written.
  UINTN Count = 99;
  ASSERT_EQ(gBS->OpenProtocolInformation(Handle, &kAlphaGuid, &Entries, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  FreePool(Entries);

  void* Interface;
  // Three GET opens by the same agent and controller fold into one entry with OpenCount 3.
  for (int I = 0; I < 3; ++I) {
    ASSERT_EQ(gBS->OpenProtocol(Handle, &kAlphaGuid, &Interface, Agent, nullptr,
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_SUCCESS);
  }
  ASSERT_EQ(gBS->OpenProtocol(Handle, &kAlphaGuid, &Interface, Agent, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  // A test open with no interface pointer succeeds but is not recorded, as the count of 2 shows.
  ASSERT_EQ(gBS->OpenProtocol(Handle, &kAlphaGuid, nullptr, Agent, nullptr,
                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->OpenProtocolInformation(Handle, &kAlphaGuid, &Entries, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);  // a test open is not recorded
  // Entries come in order of first open: the GET entry, then BY_DRIVER.
  EXPECT_EQ(Entries[0].AgentHandle, Agent);
  EXPECT_EQ(Entries[0].ControllerHandle, nullptr);
  EXPECT_EQ(Entries[0].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EXPECT_EQ(Entries[0].OpenCount, 3u);
  EXPECT_EQ(Entries[1].ControllerHandle, Controller);
  EXPECT_EQ(Entries[1].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(Entries[1].OpenCount, 1u);
  FreePool(Entries);

  // A protocol not on the handle answers EFI_NOT_FOUND.
  EXPECT_EQ(gBS->OpenProtocolInformation(Handle, &kBetaGuid, &Entries, &Count), EFI_NOT_FOUND);
  // The first pool allocation fails, so the entry array cannot be made.
  Sim.Pool().FailAt(1);
  EXPECT_EQ(gBS->OpenProtocolInformation(Handle, &kAlphaGuid, &Entries, &Count),
            EFI_OUT_OF_RESOURCES);

  // Only the BY_DRIVER open needs closing; the GET opens hold nothing.
  ASSERT_EQ(gBS->CloseProtocol(Handle, &kAlphaGuid, Agent, Controller), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kAlphaGuid, &Alpha), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Agent, &kBetaGuid, &Beta), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Controller, &kGammaGuid, &Gamma), EFI_SUCCESS);
}

TEST_F(HandlesTest, ProtocolsPerHandleListsInInstallOrder) {
  // Gamma goes on first, Alpha second, which is the order ProtocolsPerHandle must report.
  EFI_HANDLE Handle = NewHandle(kGammaGuid, &Gamma);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &kAlphaGuid, EFI_NATIVE_INTERFACE, &Alpha),
            EFI_SUCCESS);
  EFI_GUID** Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(gBS->ProtocolsPerHandle(Handle, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(*Guids[0], kGammaGuid);
  EXPECT_EQ(*Guids[1], kAlphaGuid);
  FreePool(Guids);
  // Both the array pointer and the count pointer are required.
  EXPECT_EQ(gBS->ProtocolsPerHandle(Handle, nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->ProtocolsPerHandle(Handle, &Guids, nullptr), EFI_INVALID_PARAMETER);
  // Removing both protocols in one call also removes the handle.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Handle, &kGammaGuid, &Gamma, &kAlphaGuid,
                                                     &Alpha, nullptr),
            EFI_SUCCESS);
}

// ---------------------------------------------------------------------------
// Locate

TEST_F(HandlesTest, LocateHandleSizesAndStatuses) {
  // Two handles with the same protocol and different interfaces, found in install order.
  EFI_HANDLE First = NewHandle(kAlphaGuid, &Alpha);
  EFI_HANDLE Second = NewHandle(kAlphaGuid, &Beta);
  // Bytes for two handles; a call given kTwo minus 1 answers EFI_BUFFER_TOO_SMALL and sets the
  // size to kTwo.
  constexpr UINTN kTwo = 2 * sizeof(EFI_HANDLE);
  struct Case {
    const char* Name;
    EFI_LOCATE_SEARCH_TYPE Type;
    const EFI_GUID* Guid;
    UINTN Size;
    bool NullBuffer;
    bool NullSize;
    EFI_STATUS Status;
    UINTN SizeAfter;
  } Cases[] = {
      {"exact", ByProtocol, &kAlphaGuid, kTwo, false, false, EFI_SUCCESS, kTwo},
      {"larger", ByProtocol, &kAlphaGuid, kTwo + 8, false, false, EFI_SUCCESS, kTwo},
      {"size probe", ByProtocol, &kAlphaGuid, 0, true, false, EFI_BUFFER_TOO_SMALL, kTwo},
      {"one short", ByProtocol, &kAlphaGuid, kTwo - 1, false, false, EFI_BUFFER_TOO_SMALL, kTwo},
      {"large enough but NULL buffer", ByProtocol, &kAlphaGuid, kTwo, true, false,
       EFI_INVALID_PARAMETER, kTwo},
      {"NULL size", ByProtocol, &kAlphaGuid, kTwo, false, true, EFI_INVALID_PARAMETER, 0},
      {"nobody has it", ByProtocol, &kBetaGuid, kTwo, false, false, EFI_NOT_FOUND, 0},
      {"NULL protocol", ByProtocol, nullptr, kTwo, false, false, EFI_INVALID_PARAMETER, kTwo},
      {"unknown search type", EFI_LOCATE_SEARCH_TYPE(7), &kAlphaGuid, kTwo, false, false,
       EFI_INVALID_PARAMETER, kTwo},
      {"notify without key", ByRegisterNotify, &kAlphaGuid, kTwo, false, false,
       EFI_INVALID_PARAMETER, kTwo},
  };
  // Buffer has room for three handles, so the "larger" row fits, and the size comes back trimmed
  // to kTwo.
  for (const Case& C : Cases) {
    EFI_HANDLE Buffer[3] = {};
    UINTN Size = C.Size;
    EXPECT_EQ(gBS->LocateHandle(C.Type, C.Guid, nullptr, C.NullSize ? nullptr : &Size,
                                C.NullBuffer ? nullptr : Buffer),
              C.Status)
        << C.Name;
    // SizeAfter shows the size is still written for a null buffer, and set to 0 when no handle has
    // the protocol.
    if (!C.NullSize) {
      EXPECT_EQ(Size, C.SizeAfter) << C.Name;
    }
    // Handles are listed in install order.
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Buffer[0], First);
      EXPECT_EQ(Buffer[1], Second);
    }
  }
  // AllHandles includes the machine's own (console, firmware image).
  UINTN Size = 0;
  // Probe for the size of every handle in the database.
  ASSERT_EQ(gBS->LocateHandle(AllHandles, nullptr, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // One slot per handle, from the probed byte count.
  std::vector<EFI_HANDLE> All(Size / sizeof(EFI_HANDLE));
  ASSERT_EQ(gBS->LocateHandle(AllHandles, nullptr, nullptr, &Size, All.data()), EFI_SUCCESS);
  // The list matches the database's own list, in the same order.
  EXPECT_EQ(All, Sim.Handles().AllHandles());
  EXPECT_NE(std::find(All.begin(), All.end(), gST->ConsoleOutHandle), All.end());

  // LocateHandleBuffer allocates the array from pool; the caller frees it.
  EFI_HANDLE* Buffer = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kAlphaGuid, nullptr, &Count, &Buffer),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Buffer[0], First);
  FreePool(Buffer);
  // With no match the buffer pointer is set to null, not left as it was.
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kBetaGuid, nullptr, &Count, &Buffer),
            EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kAlphaGuid, nullptr, nullptr, &Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kAlphaGuid, nullptr, &Count, nullptr),
            EFI_INVALID_PARAMETER);
  // The first pool allocation fails, so no array can be handed out.
  Sim.Pool().FailAt(1);
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kAlphaGuid, nullptr, &Count, &Buffer),
            EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(gBS->UninstallProtocolInterface(First, &kAlphaGuid, &Alpha), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Second, &kAlphaGuid, &Beta), EFI_SUCCESS);
}

TEST_F(HandlesTest, LocateProtocolFindsTheFirstInstance) {
  void* Interface = &Gamma;
  // On a miss the interface pointer is set to null.
  EXPECT_EQ(gBS->LocateProtocol(&kAlphaGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);
  EFI_HANDLE First = NewHandle(kAlphaGuid, &Alpha);
  EFI_HANDLE Second = NewHandle(kAlphaGuid, &Beta);
  // With two instances the first installed wins.
  ASSERT_EQ(gBS->LocateProtocol(&kAlphaGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Alpha);
  EXPECT_EQ(gBS->LocateProtocol(nullptr, nullptr, &Interface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LocateProtocol(&kAlphaGuid, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->UninstallProtocolInterface(First, &kAlphaGuid, &Alpha), EFI_SUCCESS);
  // After the first is removed, the second becomes the first.
  ASSERT_EQ(gBS->LocateProtocol(&kAlphaGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Beta);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Second, &kAlphaGuid, &Beta), EFI_SUCCESS);
}

// Counts notify calls; each test that uses it resets it first.
int gNotifyCount = 0;
VOID EFIAPI CountNotify(EFI_EVENT, VOID*) {
  ++gNotifyCount;
}

TEST_F(HandlesTest, ProtocolNotifyHandsOutEachNewInstanceOnce) {
  gNotifyCount = 0;
  EFI_EVENT Event = nullptr;
  // A signal event whose callback counts how often it is signalled.
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &Event),
            EFI_SUCCESS);
  void* Registration = nullptr;
  EXPECT_EQ(gBS->RegisterProtocolNotify(nullptr, Event, &Registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->RegisterProtocolNotify(&kAlphaGuid, nullptr, &Registration),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->RegisterProtocolNotify(&kAlphaGuid, Event, nullptr), EFI_INVALID_PARAMETER);
  EFI_HANDLE Before = NewHandle(kAlphaGuid, &Alpha);  // not reported: before registering
  // Only instances installed after this call are reported under Registration.
  ASSERT_EQ(gBS->RegisterProtocolNotify(&kAlphaGuid, Event, &Registration), EFI_SUCCESS);
  EXPECT_EQ(gNotifyCount, 0);

  EFI_HANDLE Buffer[2];
  UINTN Size = sizeof(Buffer);
  // Nothing was installed since registering, so there is nothing to hand out.
  EXPECT_EQ(gBS->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Buffer),
            EFI_NOT_FOUND);
  EFI_HANDLE A = NewHandle(kAlphaGuid, &Beta);
  EFI_HANDLE B = NewHandle(kAlphaGuid, &Gamma);
  // Each install of the protocol signals the event once.
  EXPECT_EQ(gNotifyCount, 2);
  // One handle per call, oldest first, each once.
  Size = sizeof(Buffer);
  // ByRegisterNotify returns a single handle even though Buffer has room for two, and sets Size to
  // one handle.
  ASSERT_EQ(gBS->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  EXPECT_EQ(Buffer[0], A);
  void* Interface = nullptr;
  // The same registration queue serves LocateProtocol, which hands out B's interface, the next one
  // left.
  ASSERT_EQ(gBS->LocateProtocol(&kAlphaGuid, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Gamma);
  // Both new instances were handed out, so the queue is empty.
  EXPECT_EQ(gBS->LocateProtocol(&kAlphaGuid, Registration, &Interface), EFI_NOT_FOUND);
  Size = sizeof(Buffer);
  EXPECT_EQ(gBS->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Buffer),
            EFI_NOT_FOUND);
  // An instance removed before it was located is not handed out.
  EFI_HANDLE C = NewHandle(kAlphaGuid, &Alpha);
  EXPECT_EQ(gBS->UninstallProtocolInterface(C, &kAlphaGuid, &Alpha), EFI_SUCCESS);
  EXPECT_EQ(gBS->LocateProtocol(&kAlphaGuid, Registration, &Interface), EFI_NOT_FOUND);
  // A reinstall counts as a new instance.
  ASSERT_EQ(gBS->ReinstallProtocolInterface(A, &kAlphaGuid, &Beta, &Alpha), EFI_SUCCESS);
  // Two from A and B, one from C's install and one from the reinstall.
  EXPECT_EQ(gNotifyCount, 4);
  ASSERT_EQ(gBS->LocateProtocol(&kAlphaGuid, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Alpha);
  // An address that is not a registration: LocateProtocol answers EFI_NOT_FOUND but LocateHandle
  // refuses it as a parameter error.
  Dummy NotAKey{};
  EXPECT_EQ(gBS->LocateProtocol(&kAlphaGuid, &NotAKey, &Interface), EFI_NOT_FOUND);
  Size = sizeof(Buffer);
  EXPECT_EQ(gBS->LocateHandle(ByRegisterNotify, nullptr, &NotAKey, &Size, Buffer),
            EFI_INVALID_PARAMETER);

  // The event goes before the uninstalls so the cleanup signals nothing.
  ASSERT_EQ(gBS->CloseEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Before, &kAlphaGuid, &Alpha), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(A, &kAlphaGuid, &Alpha), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(B, &kAlphaGuid, &Gamma), EFI_SUCCESS);
}

// Device paths: PciRoot(0)/Pci(1,0)/Pci(2,0) and shorter prefixes.
TEST_F(HandlesTest, LocateDevicePathTakesTheLongestPrefix) {
  using namespace sim::dp;
  // Root, Bridge and Disk extend one another node by node; OtherRoot differs from Root only in the
  // second Acpi argument.
  Bytes Root = Join({Acpi(0x0A0341D0, 0)});
  Bytes Bridge = Join({Acpi(0x0A0341D0, 0), Pci(1, 0)});
  Bytes Disk = Join({Acpi(0x0A0341D0, 0), Pci(1, 0), Pci(2, 0)});
  Bytes OtherRoot = Join({Acpi(0x0A0341D0, 1)});
  EFI_HANDLE RootHandle = nullptr, BridgeHandle = nullptr, OtherHandle = nullptr;
  // Root and Bridge carry kAlphaGuid; OtherRoot carries only its device path.
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&RootHandle, &gEfiDevicePathProtocolGuid,
                                                   AsPath(Root), &kAlphaGuid, &Alpha, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&BridgeHandle, &gEfiDevicePathProtocolGuid,
                                                   AsPath(Bridge), &kAlphaGuid, &Beta, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&OtherHandle, &gEfiDevicePathProtocolGuid,
                                                   AsPath(OtherRoot), nullptr),
            EFI_SUCCESS);

  // Disk's path followed by a file node, so the longest installed prefix is still Bridge.
  Bytes File = Append(AsPath(Disk), FilePath(u"\\x.efi"));
  // Starts with a PCI node, so no installed path is a prefix of it.
  Bytes Unrelated = Join({Pci(1, 0)});
  // Each size leaves out the 4-byte end node, because the match stops at the first node not
  // consumed, which for an exact match is the end node.
  UINTN RootSize = Root.size() - 4, BridgeSize = Bridge.size() - 4;
  struct Case {
    const char* Name;
    Bytes* Path;
    const EFI_GUID* Guid;
    EFI_STATUS Status;
    EFI_HANDLE Device;
    // How many bytes LocateDevicePath must move the path pointer forward.
    UINTN Advance;
  } Cases[] = {
      {"deeper path", &Disk, &kAlphaGuid, EFI_SUCCESS, BridgeHandle, BridgeSize},
      {"file below", &File, &kAlphaGuid, EFI_SUCCESS, BridgeHandle, BridgeSize},
      {"exact", &Bridge, &kAlphaGuid, EFI_SUCCESS, BridgeHandle, BridgeSize},
      {"only the root", &Root, &kAlphaGuid, EFI_SUCCESS, RootHandle, RootSize},
      {"protocol restricts", &Disk, &gEfiDevicePathProtocolGuid, EFI_SUCCESS, BridgeHandle,
       BridgeSize},
      {"no such protocol", &Disk, &kGammaGuid, EFI_NOT_FOUND, nullptr, 0},
      {"no prefix", &Unrelated, &kAlphaGuid, EFI_NOT_FOUND, nullptr, 0},
      {"other root without the protocol", &OtherRoot, &kAlphaGuid, EFI_NOT_FOUND, nullptr, 0},
  };
  // Each row starts from a fresh pointer into its own bytes; a miss leaves it at the start, an
  // advance of 0, and Device null.
  for (const Case& C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL* Path = AsPath(*C.Path);
    EFI_HANDLE Device = nullptr;
    EXPECT_EQ(gBS->LocateDevicePath(C.Guid, &Path, &Device), C.Status) << C.Name;
    EXPECT_EQ(Device, C.Device) << C.Name;
    EXPECT_EQ(reinterpret_cast<UINT8*>(Path) - C.Path->data(), INTN(C.Advance)) << C.Name;
  }
  EFI_DEVICE_PATH_PROTOCOL* Path = AsPath(Disk);
  EFI_DEVICE_PATH_PROTOCOL* Null = nullptr;
  EFI_HANDLE Device;
  // A null protocol, a null path pointer, a null path and a null device pointer are each refused.
  EXPECT_EQ(gBS->LocateDevicePath(nullptr, &Path, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LocateDevicePath(&kAlphaGuid, nullptr, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LocateDevicePath(&kAlphaGuid, &Null, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LocateDevicePath(&kAlphaGuid, &Path, nullptr), EFI_INVALID_PARAMETER);

  // The same device path twice is refused.
  Bytes Copy = Bridge;
  EFI_HANDLE Duplicate = nullptr;
  // A byte-for-byte copy of Bridge in a different buffer is still the same path, so the install is
  // refused and no handle is made.
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Duplicate, &gEfiDevicePathProtocolGuid,
                                                   AsPath(Copy), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Duplicate, nullptr);

  // Each handle is cleared with the same buffers it was installed with.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(RootHandle, &gEfiDevicePathProtocolGuid,
                                                     AsPath(Root), &kAlphaGuid, &Alpha, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(BridgeHandle, &gEfiDevicePathProtocolGuid,
                                                     AsPath(Bridge), &kAlphaGuid, &Beta, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(OtherHandle, &gEfiDevicePathProtocolGuid,
                                                     AsPath(OtherRoot), nullptr),
            EFI_SUCCESS);
}

// ---------------------------------------------------------------------------
// The variadic services, through the table (Microsoft x64 variadics)

TEST_F(HandlesTest, InstallMultipleIsAllOrNothing) {
  // Many pairs: the later ones travel on the stack.
  EFI_HANDLE Handle = nullptr;
  // Four more GUIDs so the call carries six pairs.
  constexpr EFI_GUID kMore[] = {
      {0xB0, 1, 1, {1}}, {0xB0, 2, 2, {2}}, {0xB0, 3, 3, {3}}, {0xB0, 4, 4, {4}}};
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &kAlphaGuid, &Alpha, &kBetaGuid, &Beta,
                                                   &kMore[0], &Gamma, &kMore[1], &Gamma, &kMore[2],
                                                   &Gamma, &kMore[3], &Alpha, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  // The last pair, farthest down the argument list, was read correctly.
  EXPECT_EQ(Sim.Handles().Find(Handle, kMore[3]), &Alpha);
  EFI_GUID** Guids;
  UINTN Count;
  ASSERT_EQ(gBS->ProtocolsPerHandle(Handle, &Guids, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 6u);
  FreePool(Guids);

  // Both rows repeat kGammaGuid in one call, which must leave nothing installed, on a new handle
  // or an existing one.
  struct Case {
    const char* Name;
    bool OnExisting;
    EFI_STATUS Status;
  } Cases[] = {
      {"duplicate within the call, new handle", false, EFI_INVALID_PARAMETER},
      {"duplicate within the call, existing handle", true, EFI_INVALID_PARAMETER},
  };
  for (const Case& C : Cases) {
    EFI_HANDLE Target = C.OnExisting ? Handle : nullptr;
    constexpr EFI_GUID kNew = {0xC0, 1, 1, {9}};
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Target, &kNew, &Alpha, &kGammaGuid, &Gamma,
                                                     &kGammaGuid, &Gamma, nullptr),
              C.Status)
        << C.Name;
    // A refused call neither creates a handle nor changes the one it was given.
    EXPECT_EQ(Target, C.OnExisting ? Handle : nullptr) << C.Name;
    void* Interface;
    // Neither kNew, installed before the duplicate, nor Gamma is found, so the whole call was
    // undone.
    EXPECT_EQ(gBS->LocateProtocol(&kNew, nullptr, &Interface), EFI_NOT_FOUND) << C.Name;
    EXPECT_EQ(gBS->LocateProtocol(&kGammaGuid, nullptr, &Interface), EFI_NOT_FOUND) << C.Name;
  }
  // A null handle pointer is refused.
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(nullptr, &kAlphaGuid, &Alpha, nullptr),
            EFI_INVALID_PARAMETER);

  // Uninstall: one wrong pair and nothing goes.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Handle, &kAlphaGuid, &Alpha, &kBetaGuid,
                                                     &Alpha, nullptr),
            EFI_INVALID_PARAMETER);
  // Alpha's pair was correct, yet it is still installed because Beta's pair was wrong.
  EXPECT_EQ(Sim.Handles().Find(Handle, kAlphaGuid), &Alpha);
  EXPECT_EQ(Sim.Handles().Find(Handle, kBetaGuid), &Beta);
  // All six pairs in one call; removing the last protocol also removes the handle.
  ASSERT_EQ(gBS->UninstallMultipleProtocolInterfaces(Handle, &kAlphaGuid, &Alpha, &kBetaGuid, &Beta,
                                                     &kMore[0], &Gamma, &kMore[1], &Gamma,
                                                     &kMore[2], &Gamma, &kMore[3], &Alpha, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(Sim.Handles().IsHandle(Handle));
}

TEST_F(HandlesTest, InstallMultipleNotifiesOnlyWhenComplete) {
  gNotifyCount = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &Event),
            EFI_SUCCESS);
  void* Registration;
  ASSERT_EQ(gBS->RegisterProtocolNotify(&kAlphaGuid, Event, &Registration), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  // A duplicate within the call refuses it, so nothing is installed and nobody is notified.
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &kAlphaGuid, &Alpha, &kAlphaGuid, &Beta,
                                                   nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gNotifyCount, 0);
  void* Interface;
  // The undone install left nothing queued for the registration.
  EXPECT_EQ(gBS->LocateProtocol(&kAlphaGuid, Registration, &Interface), EFI_NOT_FOUND);
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &kAlphaGuid, &Alpha, &kBetaGuid, &Beta,
                                                   nullptr),
            EFI_SUCCESS);
  // One signal for the whole call, after both protocols are in place.
  EXPECT_EQ(gNotifyCount, 1);
  ASSERT_EQ(gBS->CloseEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Handle, &kAlphaGuid, &Alpha, &kBetaGuid, &Beta,
                                                     nullptr),
            EFI_SUCCESS);
}

TEST_F(HandlesTest, ReinstallReplacesTheInterface) {
  EFI_HANDLE Handle = NewHandle(kAlphaGuid, &Alpha);
  // The protocol is there but the old interface does not match, so nothing is found.
  EXPECT_EQ(gBS->ReinstallProtocolInterface(Handle, &kAlphaGuid, &Beta, &Gamma), EFI_NOT_FOUND);
  // The handle does not carry kBetaGuid.
  EXPECT_EQ(gBS->ReinstallProtocolInterface(Handle, &kBetaGuid, &Alpha, &Gamma), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->ReinstallProtocolInterface(Handle, nullptr, &Alpha, &Gamma),
            EFI_INVALID_PARAMETER);
  // The matching old interface is replaced by Gamma.
  ASSERT_EQ(gBS->ReinstallProtocolInterface(Handle, &kAlphaGuid, &Alpha, &Gamma), EFI_SUCCESS);
  EXPECT_EQ(Sim.Handles().Find(Handle, kAlphaGuid), &Gamma);
  // The uninstall must name the new interface.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kAlphaGuid, &Gamma), EFI_SUCCESS);
}

TEST_F(HandlesTest, GuidTextNamesKnownProtocols) {
  // Known protocols print by name; other GUIDs print in the hyphenated hex form.
  EXPECT_EQ(sim::GuidText(gEfiDevicePathProtocolGuid), "DevicePath");
  EXPECT_EQ(sim::GuidText(kAlphaGuid), "A1A1A1A1-0001-4000-8000-000000000001");
}

}  // namespace
