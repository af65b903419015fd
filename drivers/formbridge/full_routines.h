// formbridge's full-mode tree routines: pruning and name mapping of the HII
// converter's trees, the document comparison of VerifyInstance, the commit
// order of a restore, the service-tag command and the masking of secrets in
// dumps and traces. They work on XML_NODE trees through gXml and keep no
// state between calls.
//
// consumes NORV_XML_PROTOCOL (gXml), NORV_DEBUG_PROTOCOL (gDebug, traces),
// NORV_CALLING_INTERFACE_PROTOCOL (located anew for each service-tag
// command); produces nothing.
//
// Walks visit a node, its child subtree, then its following siblings;
// siblings are walked in loops and only children recurse (at most
// kMaxTreeDepth levels), so long forms cost no stack and every pass is
// linear in the size of the tree.
#pragma once

#include "drivers/formbridge/routines.h"

namespace formbridge {

// ---------------------------------------------------------------------------
// Words of the configuration trees

inline constexpr CHAR8 kForm[] = "Form";
inline constexpr CHAR8 kTitle[] = "Title";
inline constexpr CHAR8 kConfigItem[] = "ConfigItem";
inline constexpr CHAR8 kNameElement[] = "Name";
inline constexpr CHAR8 kValueStruct[] = "ValueStruct";
inline constexpr CHAR8 kCommitIndex[] = "CommitIndex";
inline constexpr CHAR8 kMappingSource[] = "MappingSource";
inline constexpr CHAR8 kDependencies[] = "Dependencies";
inline constexpr CHAR8 kSuppressIf[] = "SuppressIf";
inline constexpr CHAR8 kSuppressedAttribute[] = "Suppressed";
inline constexpr CHAR8 kPlugin[] = "Plugin";

// ---------------------------------------------------------------------------
// Small tree helpers

// The value of Node's attribute named Name (without regard to case), or NULL.
const CHAR8* AttributeValue(const XML_NODE* Node, const CHAR8* Name);
// Whether Node's name equals Name without regard to case.
BOOLEAN NameIs(const XML_NODE* Node, const CHAR8* Name);
// Replaces Node's text with a pool copy of Text. EFI_OUT_OF_RESOURCES
// leaves the old text.
EFI_STATUS SetContents(XML_NODE* Node, const CHAR8* Text);
// Unlinks *Link (the parent's child pointer or the previous sibling's next)
// from its level and frees it with its subtree; *Link then holds what
// followed it.
VOID RemoveAt(XML_NODE** Link);

// ---------------------------------------------------------------------------
// Secrets in dumps and traces

// Whether a setting name ends in "ChapPwd", "Password" or "Secret"
// (without regard to case).
BOOLEAN IsSecretName(const CHAR8* Name);
// Text shown in place of a secret value.
inline constexpr CHAR8 kMaskedValue[] = "********";
// Masks, in place, every text of Tree that holds a secret: the values of a
// ConfigItem whose Name is a secret name (every text in the item but the
// Name itself) and the text of any element whose own name is a secret name.
VOID MaskSecrets(XML_NODE* Tree);
// Dumps Tree (and its following siblings) with XML_DumpNode, secrets
// masked in a copy; Tree itself is not changed. Nothing without gDebug.
VOID DumpMasked(XML_NODE* Tree);
// Traces Format with the serialised Tree, secrets masked in a copy, as its
// one %a argument (nothing without gDebug).
VOID TraceMasked(UINT32 Level, const CHAR8* Module, const CHAR16* Format, XML_NODE* Tree);

// ---------------------------------------------------------------------------
// Pruning and the possible-values document

// Adapters: maps setting names (vendor-name mapping file for items mapped in
// HII, attribute-name tables for the others), marks translated items with
// MappingSource "Plugin", removes items that cannot be named and suppressed
// duplicates. Stops at the first error (changes made so far stay).
EFI_STATUS BuildConfig(XML_NODE* Tree, const nic_bios_convert* Record);
// System setup: removes every child of a ConfigItem whose Suppressed is "true".
EFI_STATUS BuildConfigBios(XML_NODE* Tree, const nic_bios_convert* Record);
// Vendor 0x14E4 adapters: adds Dependencies > SuppressIf entries
// ("WakeOnLanLnkSpeed" on "WakeOnLan"; "VLanId" on "VLanMode" except for
// device 0x1662). The status of the last search (EFI_NOT_FOUND when the last
// dependent item is missing).
EFI_STATUS AddDependenciesForNIC(XML_NODE* Tree, const nic_bios_convert* Record);
// Removes the one item that follows the first "LnkSpeed" item when both
// carry the same first-child text.
VOID deleteDuplicateNode(XML_NODE* Document);
// Prunes Tree for the record's class and wraps it into the possible-values
// document. Takes Tree on every path: it belongs to *Document on success and
// is freed on failure.
EFI_STATUS CreatePossibleXMLFromHii(XML_NODE* Tree, const nic_bios_convert* Record,
                                    XML_NODE** Document);

// ---------------------------------------------------------------------------
// Comparison (VerifyInstance)

enum class CompareMode {
  Stored,   // marks differing settings in the document's CommitIndex
  Pending,  // lists differing settings in a status tree
};

// TRUE when Node's text is one of the virtual-address settings.
BOOLEAN IsVirtualIdentityAttribute(const XML_NODE* Node);
// Finds Name (by name or text) in both trees and compares their texts
// without regard to case. EFI_NOT_FOUND: not in Stored; EFI_INVALID_PARAMETER:
// not in Live, or either without text.
EFI_STATUS compareAttribute(XML_NODE* Stored, XML_NODE* Live, const CHAR8* Name, BOOLEAN* Equal);

// The status tree compareConfig builds: its root and its last entry, so
// each entry is appended in constant time.
struct StatusTree {
  XML_NODE* Root = nullptr;
  XML_NODE* Last = nullptr;
};
// Appends one StatusChange (Name, PreviousSettings, NewSettings, StatusCode,
// StatusDescription) to Status, creating its root first. On failure the
// entries already there stay and nothing of the new one is left.
EFI_STATUS addStatusNode(const CHAR8* Name, const XML_NODE* Previous, const XML_NODE* Current,
                         UINT32 Code, const CHAR8* Description, StatusTree* Status);
// Walks Document and Live in step, by position, comparing ConfigItem pairs.
// *Changed is set when a difference counts (never cleared). Status is used
// in pending mode.
EFI_STATUS compareConfig(XML_NODE* Document, XML_NODE* Live, CompareMode Mode, BOOLEAN* Changed,
                         StatusTree* Status);

// ---------------------------------------------------------------------------
// Commit order of a restore

// Writes "1", "2" or "3" into the CommitIndex of every item of Configuration
// (password settings excepted) from the dependency graph of the
// possible-values tree: 1 for a setting that controls a controlling setting,
// 2 for one that controls another setting, 3 for the rest. Independent of
// the order of the items. EFI_INVALID_PARAMETER: an argument NULL, or no
// Form in either tree (nothing written); EFI_OUT_OF_RESOURCES (nothing
// written).
EFI_STATUS UpdateCommitIndexes(XML_NODE* Configuration, XML_NODE* PossibleValues);
// Replaces the text of the first CommitIndex from Node on (exact name) with
// "1", "2" or "3" (any other index) when it has text.
VOID setCommitIndexValue(INT32 Index, XML_NODE* Node);
// Whether Name is one of the settings kept out of the commit order.
BOOLEAN IsPasswordSetting(const CHAR8* Name);

// ---------------------------------------------------------------------------
// Service tag

// Parses the run-mode text and returns its service tag (RunMode > Bios >
// second child) as a new 8-byte pool value: the first seven characters,
// zero-filled. EFI_INVALID_PARAMETER: Xml NULL, the root is not "RunMode" or
// has no children; EFI_ABORTED: no Bios, no second child, or a tag element
// without text; the parse status when nothing is parsed.
EFI_STATUS GetServiceTagfromRunTimeXML(const CHAR8* mXml, CHAR8** ServiceTag);
// Stores the four bytes at sTag into *cbArg in memory order.
EFI_STATUS SetServiceTagARG(UINT32* cbArg, const CHAR8* sTag);
// Sends the service tag of the run-mode block with command 11, function 3
// of the calling interface. EFI_SUCCESS when it was accepted.
EFI_STATUS RestoreSetServiceTag(const ZYN_DATA_BLOCK* pNewOldData);

}  // namespace formbridge
