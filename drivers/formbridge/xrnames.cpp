// The attribute-name lookups of a form: prompt to attribute name and back
// through the attrnames tables, traced, and for a controller record only
// when its adapter is on the supported-adapter list (other adapters keep
// their prompts).
#include "drivers/formbridge/routines.h"
#include "support/string.h"

namespace formbridge {

namespace {

// The direction of a lookup: prompt to attribute name, or back.
struct Direction {
  // Module and the two NULL texts are used by LookUp, and the three record fields by Convert.
  // MapString does the table lookup in this direction.
  const CHAR8* Module;
  const CHAR16* NullInput;
  const CHAR16* NullTitle;
  const CHAR8* (*MapString)(const CHAR8*, const XR_NAME_PAIR*);
  const CHAR16* NullRecord;
  const CHAR16* NullRecordTitle;
  const CHAR8* RecordModule;
};

// The two directions differ only in their trace texts and their table function, so LookUp and
// Convert are shared by all four public routines.
constexpr Direction kToXr = {"getXRString",
                             u"getXRString: HII String is NULL",
                             u"getXRString: Form Title is NULL",
                             getXRMapString,
                             u"hiiToXR: HII String or nic_bios_convert is NULL",
                             u"hiiToXR: formTitle is NULL",
                             "hiiToXR"};
constexpr Direction kToHii = {"getHiiString",
                              u"getHiiString: XR String is NULL",
                              u"getHiiString: Form Title is NULL",
                              getHiiMapString,
                              u"XRToHii: HII String or nic_bios_convert is NULL",
                              u"XRToHii: formTitle is NULL",
                              "XRToHii"};

// *IsMapped is cleared first and set only when the table gives back a different text. A NULL Input
// returns NULL, and a NULL title or a title with no table returns Input unchanged.
const CHAR8* LookUp(const Direction& D, const CHAR8* Input, const CHAR8* FormTitle,
                    BOOLEAN* IsMapped) {
  if (IsMapped != nullptr) *IsMapped = FALSE;
  if (Input == nullptr) {
    Trace(NORV_LOG_LUDICROUSLY_VERBOSE, D.Module, D.NullInput);
    return nullptr;
  }
  if (FormTitle == nullptr) {
    Trace(NORV_LOG_LUDICROUSLY_VERBOSE, D.Module, D.NullTitle);
    return Input;
  }
  const XR_NAME_PAIR* Table = XrPairTableFor(FormTitle);
  if (Table == nullptr) return Input;
  const CHAR8* Result = D.MapString(Input, Table);
  // A pair that maps a text to the same text ("L2FW") does not count as mapped.
  if (IsMapped != nullptr && AsciiStrCmp(Result, Input) != 0) *IsMapped = TRUE;
  return Result;
}

// Checks all four pointers, then answers Input unmapped when the title is NULL or the adapter is
// not supported; LookUp runs only for a supported adapter. The adapter key is made from the
// record's vendor, device, subvendor and subdevice ids.
EFI_STATUS Convert(const Direction& D, const CHAR8* Input, const CHAR8* FormTitle,
                   const nic_bios_convert* Record, const CHAR8** Result, BOOLEAN* IsMapped) {
  if (Input == nullptr || Record == nullptr) {
    Trace(NORV_LOG_LUDICROUSLY_VERBOSE, D.RecordModule, D.NullRecord);
    return EFI_INVALID_PARAMETER;
  }
  if (Result == nullptr || IsMapped == nullptr) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_LUDICROUSLY_VERBOSE, D.RecordModule, u"Input: %a\n", Input);
  if (FormTitle == nullptr) {
    Trace(NORV_LOG_LUDICROUSLY_VERBOSE, D.RecordModule, D.NullRecordTitle);
    *IsMapped = FALSE;
    *Result = Input;
    return EFI_SUCCESS;
  }
  const ZYNC_PRIVATE_DATA& Pci = Record->ZYNCPrivateData;
  UINT64 Key = AdapterKey(Pci.VendorId, Pci.DeviceId, Pci.SubvendorId, Pci.SubdeviceId);
  const CHAR8* Answer = Input;
  *IsMapped = FALSE;
  if (IsSupportedAdapterKey(Key)) Answer = LookUp(D, Input, FormTitle, IsMapped);
  // Input was checked above, so a NULL answer can come only from the table function.
  if (Answer == nullptr) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_LUDICROUSLY_VERBOSE, D.RecordModule, u"Answer: %a isMapped: %d\n", Answer,
        static_cast<INT32>(*IsMapped));
  *Result = Answer;
  return EFI_SUCCESS;
}

}  // namespace

// Lookups without a record skip the adapter check: any title that has a table is mapped.
const CHAR8* getXRString(const CHAR8* hiiStr, const CHAR8* formTitle, BOOLEAN* isMapped) {
  return LookUp(kToXr, hiiStr, formTitle, isMapped);
}

const CHAR8* getHiiString(const CHAR8* name, const CHAR8* formTitle, BOOLEAN* isMapped) {
  return LookUp(kToHii, name, formTitle, isMapped);
}

// Unlike getXRString, these fail with EFI_INVALID_PARAMETER on NULL input or outputs, and when
// nothing maps they answer EFI_SUCCESS with the input.
EFI_STATUS hiiToXR(const CHAR8* hiiStr, const CHAR8* formTitle, const nic_bios_convert* record,
                   const CHAR8** result, BOOLEAN* isMapped) {
  return Convert(kToXr, hiiStr, formTitle, record, result, isMapped);
}

EFI_STATUS XRToHii(const CHAR8* name, const CHAR8* formTitle, const nic_bios_convert* record,
                   const CHAR8** result, BOOLEAN* isMapped) {
  return Convert(kToHii, name, formTitle, record, result, isMapped);
}

}  // namespace formbridge
