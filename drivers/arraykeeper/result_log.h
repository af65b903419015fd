// The run-mode document and the result log of arraykeeper's SetInstance.
//
// Run mode: a RunMode document (Mode "Restore" or "Normal", StopOnError
// "True" or "False", Raid whose first child holds "True" or "False" for
// keeping the controller's virtual disks) read into RUN_MODE_* flags.
//
// Result log: an XML_NODE tree, root RaidRestore (with Options) for a restore
// or RaidConfig for a command list, then one Operation per operation in the
// order they ran: attribute name, children Status ("Success"/"Fail"),
// ErrorCode (the status without its top bit, lower-case hexadecimal) and
// Detail (empty, or one element describing the command's object). A node
// that cannot be made never fails the operation it records: the log lacks
// it. updateResultLog hands the text (without the XML declaration) to the
// caller as new pool memory.
//
// consumes NORV_XML_PROTOCOL (XmlService) and traces through Trace; the
// restore engine (restore.h) writes to the same log.
#pragma once

#include "drivers/arraykeeper/raidconfig.h"
#include "drivers/arraykeeper/run_mode.h"
#include "norv_xml.h"
#include "zyn_component.h"

namespace raidconfig {

// ---------------------------------------------------------------------------
// Run mode (flags RUN_MODE_* in run_mode.h)

// ORs the flags of the run-mode document Text into *Flags (the caller passes
// 0). Children are applied in document order; an invalid child ends the
// read with the flags of the earlier children left in *Flags. Text stays the
// caller's.
// EFI_INVALID_PARAMETER: Text or Flags NULL, a root other than RunMode, a
//   root without children, a content other than the exact words, a Raid
//   without a child element.
// EFI_NOT_FOUND: no XML service. Otherwise the parser's failure.
EFI_STATUS parseRunTimeXML(const CHAR8* Text, UINT32* Flags);

// ---------------------------------------------------------------------------
// The disks the log names by their FQDDs

// The current PD view (SetCurrentPdView): the disk records whose FQDDs the
// log names (the stored configuration's disks during a command list, the
// live disks during a restore). Valid only during the call that set it.
extern constinit RAID_OBJECT_RECORD* g_curPdArray;
extern constinit UINT32 g_curPdCount;

// Points the log's disk elements at the disks whose FQDDs they show (NULL, 0:
// none). Valid only during the call that set it.
VOID SetCurrentPdView(RAID_OBJECT_RECORD* Pds, UINT32 Count);

// A disk a command list translated to a live disk: the live ObjectID and
// the live disk's FQDD.
struct TRANSLATED_PD {
  UINT32 ObjectId;
  const CHAR16* Fqdd;
};
// The disks one command's OIDs were translated to (Count entries; none:
// {NULL, 0}), handed to the log with the command. The log looks here before
// the current PD view, so a translated disk is logged as the live disk it
// became.
struct TranslatedPds {
  const TRANSLATED_PD* Entries = nullptr;
  UINT32 Count = 0;
};

// ---------------------------------------------------------------------------
// The log tree

enum class LogKind { Restore, Config };

// Object type of the restore's validation pseudo-command: its object is the
// stored configuration, its OIDs the disk map.
constexpr UINT32 RAID_OBJECT_VALIDATION = 0xFFFFFFFF;

// Frees a tree already in *Root and makes the RaidRestore root with its
// Options (PreserveVD, StopOnError from Flags). Root NULL: no log.
VOID RestoreLogInit(UINT32 Flags, XML_NODE** Root);

// A RaidConfig root (a command list's log, without Options) into *Root,
// freeing a tree already there. Root NULL or no XML service: no log.
VOID ConfigLogInit(XML_NODE** Root);

// Appends one Operation (name Name, or the method-code name when NULL) with
// Status and the Detail built from Command (empty when NULL), its disks
// named by Translated, then the current PD view. Root NULL or *Root NULL:
// nothing.
VOID RestoreLogAddProgressNode(const CHAR8* Name, EFI_STATUS Status, RAID_MGMT_COMMAND* Command,
                               XML_NODE** Root, TranslatedPds Translated = {});

// The element that describes Command's object in Detail, into *Out (NULL
// when none results). The object is read as what the method and type make
// it: a key record (a rekey record's new key) for Lock and Rekey, the stored
// configuration for the restore's validation (RAID_OBJECT_VALIDATION), and
// otherwise an object record, whose fields are written only when its own
// ObjectType is the command's (else the element is written without them).
// Disks are named by Translated, then the current PD view.
VOID RestoreLogCreateDetailNode(const RAID_MGMT_COMMAND* Command, XML_NODE** Out,
                                TranslatedPds Translated = {});

// PD > ObjectId, FQDD (when a disk of Translated or of the current view has
// that ObjectID), HotSpare (with Disk). NULL when the element cannot be made.
XML_NODE* CreatePDNode(UINT32 ObjectId, const RAID_OBJECT_RECORD* Disk,
                       TranslatedPds Translated = {});

// ElementName > Mode, then KeyId (when given). NULL when it cannot be made.
XML_NODE* CreateKeyNode(const CHAR8* ElementName, const CHAR8* Mode, const CHAR8* KeyId);

// Hands the log text (from the root's "<", without the declaration) to the
// caller as a new pool text: Restore kind into Out itself, Config kind into
// the pair's First block. Nothing when Out or Root is NULL, the pair is
// missing, the block already holds a text, or out of memory. The tree stays
// the caller's.
VOID updateResultLog(ZYN_DATA_BLOCK* Out, XML_NODE* Root, LogKind Kind);

// Traces Text in pieces of 100 characters, then the remainder (possibly
// empty), each under "PrintRestoreLog".
VOID PrintRestoreLog(const CHAR8* Text);

// Characters of an operation name buffer.
constexpr UINTN kOperationNameChars = 64;
// The operation name of a method code ("DELETE", ..., "GENERIC COMMAND = %x")
// written into Buffer (kOperationNameChars); answers Buffer.
const CHAR8* MethodOperationName(UINT32 Method, CHAR8* Buffer);

}  // namespace raidconfig
