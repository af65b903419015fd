// sim::CallingInterface: the platform firmware's calling interface
// (NORV_CALLING_INTERFACE_PROTOCOL, include/norv_calling_interface.h) on a
// handle of its own, with the one command the system sends: command 11,
// function 3, which writes the system's service tag.
//
// ExecuteCommand records every buffer it is given (as it came in, and the
// results it wrote back), then:
//   - with a scripted Status other than EFI_SUCCESS: returns it at once and
//     writes nothing back;
//   - command 11 / function 3: the tag is the characters of cbARG1 (low byte
//     first) and cbARG2 up to the first zero byte, at most seven. With a
//     scripted Result (cbRES1) other than 0 nothing is applied; otherwise an
//     empty tag or one with a byte outside printable ASCII is refused with
//     cbRES1 -2, and an accepted tag becomes the system's service tag
//     (cbRES1 0, cbRES2 the tag's length);
//   - any other command or function: cbRES1 -1.
// cbRES3 and cbRES4 are written 0. It returns EFI_SUCCESS.
//
// Host control: Install (on/off), the scripted status and result, the
// service tag. Build it after Boot and destroy it before Shutdown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norv_calling_interface.h"

namespace sim {

class Machine;

struct CallingInterfaceConfig {
  bool Install = true;
  std::string ServiceTag = "TSL0001";
  EFI_STATUS Status = EFI_SUCCESS;  // ExecuteCommand's scripted status
  std::optional<INT32> Result;      // cbRES1 written instead of applying
};

struct CallingInterfaceCommand {
  NORV_CALLING_INTERFACE_BUFFER In{};   // as the caller filled it
  NORV_CALLING_INTERFACE_BUFFER Out{};  // after the call
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Note;  // what the service did
};

class CallingInterface {
 public:
  static constexpr UINT32 kSignature = Signature32('s', 'c', 'i', 'p');

  CallingInterface(Machine& Owner, CallingInterfaceConfig Config = {});
  ~CallingInterface();
  CallingInterface(const CallingInterface&) = delete;
  CallingInterface& operator=(const CallingInterface&) = delete;

  EFI_STATUS SetInstalled(bool On);
  bool Installed() const { return Handle_ != nullptr; }
  void SetStatus(EFI_STATUS Status) { Config_.Status = Status; }
  void SetResult(std::optional<INT32> Result) { Config_.Result = Result; }
  const std::string& ServiceTag() const { return Config_.ServiceTag; }
  void SetServiceTag(std::string Tag) { Config_.ServiceTag = std::move(Tag); }
  NORV_CALLING_INTERFACE_PROTOCOL* Table() { return &Record_.Table; }

  const std::vector<CallingInterfaceCommand>& Commands() const { return Commands_; }
  // One line per command: "cmd 11 fn 3 arg 0x... 0x... 0x0 0x0 -> Success
  // res 0x0 0x7 0x0 0x0: service tag TSL0001 -> ABC1234".
  static std::string Describe(const CallingInterfaceCommand& Command);

 private:
  struct Record {
    NORV_CALLING_INTERFACE_PROTOCOL Table;
    UINT32 Signature;
    CallingInterface* Owner;
  };
  static EFI_STATUS EFIAPI ExecuteCommand(NORV_CALLING_INTERFACE_PROTOCOL* This,
                                          NORV_CALLING_INTERFACE_BUFFER* cmdBuffer);
  EFI_STATUS Execute(NORV_CALLING_INTERFACE_BUFFER* Buffer);

  Machine& Owner_;
  CallingInterfaceConfig Config_;
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  std::vector<CallingInterfaceCommand> Commands_;
};

}  // namespace sim
