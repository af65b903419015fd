// A test-only ZYN_COMPONENT_PROTOCOL publisher: one adapter-like component
// with one setting (WakeOnLan) and a firmware version, whose documents are
// built with the zyndoc writers. Its behaviour follows the switches of
// FakeComponentConfig, so one fake plays the documented variants of the
// contract (NextInstance written or not, pExtStatus ORed or reset, stored
// text taken over or not, inputs freed by SetInstance) and, through fault
// switches, the misuse the engine must notice.
//
// VerifyInstance: restore run mode: EFI_SUCCESS, nothing compared. New empty:
// compares Stored.First (setting and firmware) with the component. New
// neither empty nor a pair: EFI_SUCCESS without a check. New a pair:
// ZYN_REQUEST_WARM_RESET, and a status text in New.First when the pending
// setting differs. SetInstance: New a pair: applies New.Second's setting, a
// status text in New.First; New empty: applies Stored.First's setting, a
// status text in New itself; otherwise EFI_INVALID_PARAMETER.
#pragma once

#include <string>
#include <vector>

#include "norv_xml.h"
#include "sim/device_paths.h"
#include "zyn_component.h"

struct FakeComponentConfig {
  UINT64 Class = ZYN_CLASS_NIC;
  UINT32 Kind = ZYN_KIND_ADAPTER;
  bool WritesNext = true;        // NextInstance 2, then ZYN_INSTANCE_NONE
  bool AnswersPossible = true;   // instance 2; else EFI_NOT_FOUND
  bool RequireRevision = false;  // Revision other than 1: EFI_INVALID_PARAMETER
  bool ResetsExtStatus = false;  // *pExtStatus = 0 on entry, else only ORed
  bool TakesStoredText = true;   // stored-mode VerifyInstance frees Stored.First
  bool SetFreesInputs = false;   // SetInstance frees the texts it is given
  // SetInstance writes its status text as Size and Data, Kind untouched.
  bool StatusSizeAndDataOnly = false;
  // Fault switches: misuse the engine must record.
  bool WritesIntoRunMode = false;  // SetInstance puts a text into Stored.Second
  bool ReturnsStaticText = false;  // GetInstance returns a text not from the pool
  bool WrongSize = false;          // GetInstance's Size one too large
  bool WrongKind = false;          // GetInstance's Kind 2
  bool ErrorWithText = false;      // GetInstance 0 fails yet returns a text
  std::string Setting = "Enabled";
  std::string Firmware = "21.80.16.92";
};

class FakeComponent {
 public:
  FakeComponent(NORV_XML_PROTOCOL* Xml, FakeComponentConfig Config, UINT8 Slot);
  ~FakeComponent();  // uninstalls
  FakeComponent(const FakeComponent&) = delete;
  FakeComponent& operator=(const FakeComponent&) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  FakeComponentConfig& Config() { return Record_.Config; }
  const std::string& Setting() const { return Record_.Config.Setting; }
  // What the members were asked, one line per call.
  const std::vector<std::string>& Calls() const { return Record_.Calls; }

  // The current-values document as GetInstance 0 gives it (host copy).
  std::string CurrentDocument();

  struct Record;
  // The published table, with the way back to its record.
  struct Table {
    ZYN_COMPONENT_PROTOCOL Zyn;
    UINT32 Signature;
    Record* Owner;
  };
  struct Record {
    Table Published;
    NORV_XML_PROTOCOL* Xml;
    FakeComponentConfig Config;
    std::vector<std::string> Calls;
    UINT8 Slot;
  };

 private:
  Record Record_;
  EFI_HANDLE Handle_ = nullptr;
  sim::dp::Bytes Path_;
};

// A DEVICE_LOCATION_PROTOCOL that names the fake components by the PCI
// device number of their path: "Fake NIC in slot N", "NIC.Slot.N-1-1".
class FakeLocationService {
 public:
  FakeLocationService();
  ~FakeLocationService();
  FakeLocationService(const FakeLocationService&) = delete;
  FakeLocationService& operator=(const FakeLocationService&) = delete;

 private:
  EFI_HANDLE Handle_ = nullptr;
};
