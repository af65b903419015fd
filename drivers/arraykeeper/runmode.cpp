// The run-mode document of arraykeeper's SetInstance: RunMode with Mode,
// StopOnError and Raid children, read into RUN_MODE_* flags.
#include "drivers/arraykeeper/result_log.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/string.h"

namespace raidconfig {

namespace {

constexpr CHAR8 kModule[] = "parseRunTimeXML";

// A null Text never matches, so a missing node name or content is treated as a non-match rather
// than compared.
BOOLEAN Is(const CHAR8* Text, const CHAR8* Word) {
  return Text != nullptr && AsciiStrCmp(Text, Word) == 0;
}

// One child of RunMode applied to *Flags; EFI_INVALID_PARAMETER for a
// content other than the exact words.
EFI_STATUS ApplyChild(const XML_NODE* Child, UINT32* Flags) {
  // Children named other than Mode, StopOnError or Raid leave *Flags unchanged and still return
  // EFI_SUCCESS.
  const CHAR8* Name = Child->name;
  const CHAR8* Text = Child->contents;
  if (Is(Name, "Mode")) {
    Trace(NORV_LOG_TRACE, kModule, u"<Mode>:Before parseRunModeData %x", *Flags);
    // Mode only ORs a bit and never clears one, so two Mode children add up: from 0x8, Restore
    // gives 0xC and a later Normal gives 0xE.
    if (Is(Text, "Restore")) {
      *Flags |= RUN_MODE_RESTORE;
    } else if (Is(Text, "Normal")) {
      *Flags |= RUN_MODE_NORMAL;
    } else {
      Trace(NORV_LOG_CRITICAL, kModule, u"Node content is invalid: %a",
            Text != nullptr ? Text : "");
      return EFI_INVALID_PARAMETER;
    }
    Trace(NORV_LOG_TRACE, kModule, u"<Mode>:After parseRunModeData = %x", *Flags);
  } else if (Is(Name, "StopOnError")) {
    Trace(NORV_LOG_TRACE, kModule, u"<StopOnError>:Before parseRunModeData %x", *Flags);
    // StopOnError sets or clears 0x10, so a later StopOnError child overrides an earlier one.
    if (Is(Text, "True")) {
      *Flags |= RUN_MODE_STOP_ON_ERROR;
    } else if (Is(Text, "False")) {
      *Flags &= ~RUN_MODE_STOP_ON_ERROR;
    } else {
      Trace(NORV_LOG_CRITICAL, kModule, u"Node content is invalid: %a",
            Text != nullptr ? Text : "");
      return EFI_INVALID_PARAMETER;
    }
    Trace(NORV_LOG_TRACE, kModule, u"<StopOnError>:After parseRunModeData = %x", *Flags);
  } else if (Is(Name, "Raid")) {
    Trace(NORV_LOG_TRACE, kModule, u"<Raid>:Before parseRunModeData %x", *Flags);
    // Only the first child of Raid is read, and its name is not checked; further children are
    // ignored.
    const XML_NODE* First = Child->child;
    if (First == nullptr) {
      Trace(NORV_LOG_TRACE, kModule, u"No children for PreserveVDConfig");
      return EFI_INVALID_PARAMETER;
    }
    // False clears the PRESERVE_VD bit that parseRunTimeXML set before the loop; True leaves that
    // default in place and changes nothing.
    if (Is(First->contents, "False")) {
      *Flags &= ~RUN_MODE_PRESERVE_VD;
      Trace(NORV_LOG_TRACE, kModule, u"PreserveVDConfig:FALSE:*Mode %x", *Flags);
    } else if (Is(First->contents, "True")) {
      Trace(NORV_LOG_TRACE, kModule, u"PreserveVDConfig:TRUE:*Mode %x", *Flags);
    } else {
      Trace(NORV_LOG_CRITICAL, kModule, u"PreserveVDConfig Node content is invalid: %a",
            First->contents != nullptr ? First->contents : "");
      return EFI_INVALID_PARAMETER;
    }
    Trace(NORV_LOG_TRACE, kModule, u"<Raid>:After parseRunModeData %x", *Flags);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS parseRunTimeXML(const CHAR8* Text, UINT32* Flags) {
  // *Flags is not reset: the bits found here are combined with whatever the caller passed in.
  if (Text == nullptr || Flags == nullptr) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_TRACE, kModule, u"Parsing RunTime XML");
  NORV_XML_PROTOCOL* Xml = XmlService();
  if (Xml == nullptr) return EFI_NOT_FOUND;
  Trace(NORV_LOG_TRACE, kModule, u"Parse XML Start...");
  zyndoc::XmlTree Root(Xml);
  EFI_STATUS Status = Xml->XML_ParseDoc(Xml, Text, Root.Receive());
  Trace(NORV_LOG_TRACE, kModule, u"Return from Parsing %r", Status);
  // With no tree, the parser's error is answered if there is one; otherwise the call still fails,
  // as EFI_INVALID_PARAMETER.
  if (!Root) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Parse doc failed to parse");
    return EFI_ERROR(Status) ? Status : EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_WARNING, kModule, u"Parse XML returned error %r", Status);
    return Status;
  }
  Trace(NORV_LOG_TRACE, kModule, u"Parse XML Complete");
  *Flags |= RUN_MODE_PRESERVE_VD;
  if (!Is(Root->name, "RunMode")) {
    Trace(NORV_LOG_CRITICAL, kModule, u"DOC head is %a, I don't know how to parse this",
          Root->name != nullptr ? Root->name : "");
    return EFI_INVALID_PARAMETER;
  }
  if (Root->child == nullptr) {
    Trace(NORV_LOG_WARNING, kModule, u"No children, this is not valid");
    return EFI_INVALID_PARAMETER;
  }
  // Children apply in document order, and the first invalid one stops the walk; changes from
  // earlier children stay in *Flags.
  for (const XML_NODE* Child = Root->child; Child != nullptr; Child = Child->next) {
    Status = ApplyChild(Child, Flags);
    if (EFI_ERROR(Status)) return Status;
  }
  Trace(NORV_LOG_TRACE, kModule, u"Valid Status = %r", EFI_SUCCESS);
  return EFI_SUCCESS;
}

}  // namespace raidconfig
