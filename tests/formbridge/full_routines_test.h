// Shared pieces of the full-mode tree routine tests: a controller record of
// a chosen adapter, a small vendor-name mapping, and documents written
// without their declaration.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "drivers/formbridge/full_routines.h"
#include "support/string.h"
#include "tests/formbridge/routines_test.h"

namespace formbridge_test {

// An adapter in the supported-adapter list (vendor 0x14E4, device 0x1639,
// the platform vendor's subsystem), so the attribute-name tables apply.
inline formbridge::nic_bios_convert AdapterRecord(UINT16 Vendor = 0x14E4, UINT16 Device = 0x1639,
                                                  UINT16 Subvendor = formbridge::kPlatformVendorId,
                                                  UINT16 Subdevice = 0x0235) {
  formbridge::nic_bios_convert R{};
  R.Signature = formbridge::kNicBiosConvertSignature;
  R.Kind = formbridge::kKindAdapter;
  R.Class = ZYN_CLASS_NIC;
  R.Tag = ZYN_IDENTITY_TAG;
  R.ZYNCPrivateData.VendorId = Vendor;
  R.ZYNCPrivateData.DeviceId = Device;
  R.ZYNCPrivateData.SubvendorId = Subvendor;
  R.ZYNCPrivateData.SubdeviceId = Subdevice;
  return R;
}

inline formbridge::nic_bios_convert SystemSetupRecord() {
  formbridge::nic_bios_convert R{};
  R.Signature = formbridge::kNicBiosConvertSignature;
  R.Kind = formbridge::kKindBios;
  R.Class = ZYN_CLASS_BIOS;
  R.Tag = ZYN_IDENTITY_TAG;
  return R;
}

class FullRoutinesTest : public RoutinesTest {
 protected:
  // Loads {maker name, {vendor names}} entries as the driver's mapping.
  void UseMapping(const std::vector<std::pair<std::string, std::vector<std::string>>>& Entries) {
    using namespace formbridge;
    nameMappingArray = newNameMappingArray(static_cast<INT16>(Entries.size()));
    ASSERT_NE(nameMappingArray, nullptr);
    for (size_t I = 0; I < Entries.size(); ++I) {
      NAME_MAPPING_ENTRY* E = nameMappingArray->entries[I];
      E->norvName = AsciiStrDup(Entries[I].first.c_str());
      E->vendorCount = static_cast<INT16>(Entries[I].second.size());
      E->vendorStrName = AllocateZeroArray<CHAR8*>(Entries[I].second.size());
      for (size_t V = 0; V < Entries[I].second.size(); ++V) {
        E->vendorStrName[V] = AsciiStrDup(Entries[I].second[V].c_str());
      }
    }
  }
  // The serialised tree without the declaration.
  std::string Body(XML_NODE* Root) {
    std::string T = Text(Root);
    const std::string Declaration = "<?xml version=\"1.0\"?>";
    if (T.compare(0, Declaration.size(), Declaration) == 0) T.erase(0, Declaration.size());
    return T;
  }
};

}  // namespace formbridge_test
