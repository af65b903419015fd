// sim::FormConverter: the two outside protocols the configuration converter
// looks for: CONVERTER_FULL_MODE_PROTOCOL (its presence selects full mode;
// nothing of it is called) and a placeholder HII_CONVERTER_PROTOCOL (only
// its presence is tested until the converter's calls are simulated), each on
// a handle of its own.
//
// Host control: SetFullMode and SetConverter install or remove either at
// any time (a driver that looks again finds the new state). Build it after
// Boot and destroy it before Shutdown.
#pragma once

#include "hii_converter.h"

namespace sim {

class Machine;

struct FormConverterConfig {
  bool FullMode = true;
  bool Converter = true;
};

class FormConverter {
 public:
  FormConverter(Machine& Owner, FormConverterConfig Config = {});
  ~FormConverter();
  FormConverter(const FormConverter&) = delete;
  FormConverter& operator=(const FormConverter&) = delete;

  // Installs or removes the protocol; EFI_SUCCESS when it is as asked.
  EFI_STATUS SetFullMode(bool On);
  EFI_STATUS SetConverter(bool On);
  bool FullMode() const { return FullModeHandle_ != nullptr; }
  bool Converter() const { return ConverterHandle_ != nullptr; }

 private:
  Machine& Owner_;
  CONVERTER_FULL_MODE_PROTOCOL FullModeTable_{};
  HII_CONVERTER_PROTOCOL ConverterTable_{};
  EFI_HANDLE FullModeHandle_ = nullptr;
  EFI_HANDLE ConverterHandle_ = nullptr;
};

}  // namespace sim
