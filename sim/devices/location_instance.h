// sim::LocationInstance: the per-device location table
// (DEVICE_LOCATION_INSTANCE_PROTOCOL, include/device_location.h) that a
// driver outside the system publishes for the devices it knows: system
// setup, network and Fibre Channel adapters, RAID controllers.
//
// One instance answers for a set of device paths, each with a display name
// and an FQDD; for any other path it answers EFI_UNSUPPORTED, so an asker
// moves on to the next instance. Answers are new pool strings the caller
// frees (both or neither; a pool that runs dry gives EFI_OUT_OF_RESOURCES
// with nothing left allocated). A NULL device path, Name or Fqdd is
// EFI_INVALID_PARAMETER, and so is a NULL Language unless the instance
// accepts one (outside drivers do, by default); the language is not
// otherwise examined. Reserved is never touched.
//
// Every call is recorded with the path as text, the language and the status:
// the test oracle.
//
// Fault switches: FailWith makes every call answer a status (an instance
// that is broken); FailNext the next call of one member; FailOpen makes the
// instance's own handle refuse to hand its table out: HandleProtocol and
// OpenProtocol of DEVICE_LOCATION_INSTANCE_PROTOCOL on that handle answer the
// status while the handle is still listed by LocateHandleBuffer (a device
// that goes away under the asker's feet). FailOpen works by putting a filter
// in front of the two boot services; the last instance to let go puts the
// machine's own members back.
//
// Build it after Boot and destroy it before Shutdown.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "include/device_location.h"
#include "sim/device_paths.h"

namespace sim {

class Machine;

// One device an instance answers for.
struct LocationDevice {
  dp::Bytes Path;  // a whole device path, end node included
  std::u16string Name;
  std::u16string Fqdd;
};

struct LocationInstanceConfig {
  std::vector<LocationDevice> Devices;
  // The table's SupportedLanguages word; unset: NULL.
  std::optional<std::string> SupportedLanguages;
  // False: a NULL Language is EFI_INVALID_PARAMETER.
  bool AcceptNullLanguage = true;
  bool Install = true;  // install the table on a new handle
};

class LocationInstance {
 public:
  static constexpr UINT32 kSignature = Signature32('s', 'l', 'o', 'c');

  enum class Op { GetLocation, GetFqdd };

  // One call as firmware code made it.
  struct Call {
    Op Member = Op::GetLocation;
    std::string Path;                     // the device path as text; "(null)"
    std::optional<std::string> Language;  // absent: NULL
    EFI_STATUS Status = EFI_SUCCESS;
    bool Injected = false;  // a fault switch answered it
  };

  LocationInstance(Machine& Owner, LocationInstanceConfig Config = {});
  ~LocationInstance();
  LocationInstance(const LocationInstance&) = delete;
  LocationInstance& operator=(const LocationInstance&) = delete;

  DEVICE_LOCATION_INSTANCE_PROTOCOL* Table() { return &Record_.Table; }
  EFI_HANDLE Handle() const { return Handle_; }
  const LocationInstanceConfig& Config() const { return Config_; }

  // ---- The oracle ---------------------------------------------------------
  const std::vector<Call>& Calls() const { return Calls_; }
  void ClearCalls() { Calls_.clear(); }

  // ---- Host control --------------------------------------------------------
  // Every call answers Status from now on (EFI_SUCCESS: answer normally).
  void FailWith(EFI_STATUS Status) { FailWith_ = Status; }
  // The next call of Which answers Status.
  void FailNext(Op Which, EFI_STATUS Status) { FailNext_[Which] = Status; }
  // HandleProtocol and OpenProtocol of the table on Handle() answer Status
  // (EFI_SUCCESS: hand it out again).
  void FailOpen(EFI_STATUS Status);
  EFI_STATUS OpenFailure() const { return OpenFailure_; }

  // ---- The members (the EFIAPI thunks forward here) -----------------------
  EFI_STATUS GetLocation(EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR8* Language, CHAR16** Name,
                         CHAR16** Fqdd);
  EFI_STATUS GetFqdd(EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR8* Language, CHAR16** Fqdd);

  // "GetLocation PciRoot(0x0)/Pci(0x1C,0x0) language=NULL -> 0x0" for
  // reports, with " (injected)" for a fault switch's answer.
  static std::string Describe(const Call& C);

 private:
  struct Record {
    DEVICE_LOCATION_INSTANCE_PROTOCOL Table;
    UINT32 Signature;
    LocationInstance* Owner;
  };
  static LocationInstance* From(DEVICE_LOCATION_PROTOCOL* This);
  static EFI_STATUS EFIAPI GetLocationThunk(DEVICE_LOCATION_PROTOCOL* This,
                                            EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8* Language,
                                            CHAR16** Name, CHAR16** Fqdd, VOID** Reserved);
  static EFI_STATUS EFIAPI GetFqddThunk(DEVICE_LOCATION_PROTOCOL* This,
                                        EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8* Language,
                                        CHAR16** Fqdd, VOID** Reserved);
  // The checks, the fault switches and the look-up both members share: the
  // device DevicePath names, or nullptr with *Status.
  const LocationDevice* Answerer(Op Member, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                 const CHAR8* Language, bool HasOutputs, EFI_STATUS* Status);
  EFI_STATUS Log(Op Member, EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR8* Language,
                 EFI_STATUS Status, bool Injected = false);

  Machine& Owner_;
  LocationInstanceConfig Config_;
  std::string Languages_;  // what SupportedLanguages points to
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  std::vector<Call> Calls_;
  EFI_STATUS FailWith_ = EFI_SUCCESS;
  std::map<Op, EFI_STATUS> FailNext_;
  EFI_STATUS OpenFailure_ = EFI_SUCCESS;
};

}  // namespace sim
