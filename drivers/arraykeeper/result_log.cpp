// The result log of arraykeeper's SetInstance: the RaidRestore / RaidConfig
// tree, one Operation per operation, the Detail element of each command's
// object, and the hand-over of the log text.
#include "drivers/arraykeeper/result_log.h"

#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/string.h"

namespace raidconfig {

// Initialised at compile time, so before any SetCurrentPdView call the view is empty and FqddOf
// skips it.
constinit RAID_OBJECT_RECORD* g_curPdArray = nullptr;
constinit UINT32 g_curPdCount = 0;

namespace {

// The one trace text shared by every place below where a node cannot be made.
constexpr CHAR8 kFailedNode[] = "Failed to create XML Node";
// Characters kept of a UTF-16 text (names, FQDD, firmware version).
constexpr UINTN kWideChars = 63;
// The length of each trace PrintRestoreLog emits; its Piece buffer holds one more character for
// the terminator.
constexpr UINTN kPrintPiece = 100;

// The low byte of each code unit of Text, at most kWideChars, into Buffer
// (kWideChars + 1); NULL Text gives an empty text.
const CHAR8* Narrow(const CHAR16* Text, CHAR8* Buffer) {
  // Only the low byte of each code unit is kept, so a unit 0x00E9 becomes the byte 0xE9 and a unit
  // 0x4E2D becomes 0x2D. A text longer than 63 units is cut at 63, which is why Buffer needs 64
  // characters.
  UINTN N = 0;
  if (Text != nullptr) {
    for (; N < kWideChars && Text[N] != 0; ++N) Buffer[N] = CHAR8(Text[N] & 0xFF);
  }
  Buffer[N] = '\0';
  return Buffer;
}

// Text cut to Max characters, into Buffer (Max + 1).
const CHAR8* Cut(const CHAR8* Text, UINTN Max, CHAR8* Buffer) {
  UINTN N = 0;
  // Text is read without a NULL check, so callers must pass a real string.
  for (; N < Max && Text[N] != '\0'; ++N) Buffer[N] = Text[N];
  Buffer[N] = '\0';
  return Buffer;
}

// Links Child after Parent's last child; nothing for a NULL Child.
VOID Append(XML_NODE* Parent, XML_NODE* Child) {
  // Append sets only the parent and prev of the node it is given. A Child that still has next
  // siblings drags them along without giving them a parent, which is why the Detail loop detaches
  // each one first.
  if (Parent == nullptr || Child == nullptr) return;
  Child->parent = Parent;
  if (Parent->child == nullptr) {
    Parent->child = Child;
    return;
  }
  // The last child is found by walking the list, so each append costs the number of children
  // already present.
  XML_NODE* Last = Parent->child;
  while (Last->next != nullptr) Last = Last->next;
  Last->next = Child;
  Child->prev = Last;
}

// A child named Name with Text; traces when it cannot be made. Answers
// whether it was made.
BOOLEAN AppendText(XML_NODE* Parent, const CHAR8* Name, const CHAR8* Text) {
  // The trace always names _RestoreLogAddProgressNode, whichever builder calls this. AdapterDetail
  // and the others ignore the answer, while RestoreLogAddProgressNode stops at the first failure.
  XML_NODE* Child = NewNodeWithText(Name, Text);
  if (Child == nullptr) {
    Trace(NORV_LOG_TRACE, "_RestoreLogAddProgressNode", u"%a", kFailedNode);
    return FALSE;
  }
  Append(Parent, Child);
  return TRUE;
}

const CHAR8* BoolText(BOOLEAN Value) {
  return Value ? "True" : "False";
}

// The name of (Mode XOR 0x80) in Table, cut to 24 characters.
const CHAR8* ModeName(UINT8 Mode, const RAID_ENUM_ENTRY* Table, CHAR8* Buffer) {
  // XOR rather than a mask: a mode stored with the present bit loses it before the lookup, but one
  // stored without it gains it and looks up another entry. The 24-character cut fits the callers'
  // 32-byte Buffer.
  return Cut(LookupEnumName(UINT8(Mode ^ RAID_MODE_PRESENT), Table), 24, Buffer);
}

// The FQDD of the disk ObjectId names: a translated disk first, then the
// current PD view; NULL when neither knows it.
const CHAR16* FqddOf(UINT32 ObjectId, TranslatedPds Translated) {
  // The first match wins, and translated disks are searched before the view. So when a stored
  // ObjectID was translated, the live disk's FQDD is shown. The pointer returned lives only as
  // long as the record it points into.
  for (UINT32 I = 0; Translated.Entries != nullptr && I < Translated.Count; ++I) {
    if (Translated.Entries[I].ObjectId == ObjectId) return Translated.Entries[I].Fqdd;
  }
  for (UINT32 I = 0; g_curPdArray != nullptr && I < g_curPdCount; ++I) {
    if (g_curPdArray[I].ObjectID == ObjectId) return g_curPdArray[I].FQDD.Get();
  }
  return nullptr;
}

// The object of a Lock or Rekey is a key (the new key first in a rekey
// record); every other method's object is an object record.
bool TakesKey(UINT32 Method) {
  // This decides how Command->Object is read everywhere below, so a method added to the key list
  // changes which record type every writer assumes.
  return Method == RAID_METHOD_LOCK || Method == RAID_METHOD_REKEY;
}

// Command's object as a record of Type: NULL when the command has none, its
// method takes a key, or the record is of another type. A writer reads a
// record's fields (and the texts they point to) only through this.
const RAID_OBJECT_RECORD* RecordOf(const RAID_MGMT_COMMAND* Command, UINT32 Type) {
  const auto* Record = static_cast<const RAID_OBJECT_RECORD*>(Command->Object);
  // The order of the tests matters: TakesKey is checked before ObjectType, so a key record is
  // never read through the object-record layout.
  if (Record == nullptr || TakesKey(Command->Command) || Record->ObjectType != Type) return nullptr;
  return Record;
}

XML_NODE* ObjectNode(UINT32 ObjectType) {
  // Any type other than the three known ones is logged as Unknown. The result is NULL when the
  // node cannot be made.
  const CHAR8* Text = "Unknown";
  if (ObjectType == RAID_OBJECT_ADAPTER) Text = "Adapter";
  if (ObjectType == RAID_OBJECT_PD) Text = "PhysicalDisk";
  if (ObjectType == RAID_OBJECT_VD) Text = "LogicalDisk";
  return NewNodeWithText("Object", Text);
}

// Key or NewKey from a key record (Lock) or the new key of a rekey record.
XML_NODE* KeyDetail(const RAID_MGMT_COMMAND* Command) {
  if (Command->Object == nullptr || !TakesKey(Command->Command)) return nullptr;
  const auto* Key = static_cast<const RAID_KEY_RECORD*>(Command->Object);
  // Any method but Rekey that reaches here is Lock, so it gets Key.
  const CHAR8* Element = Command->Command == RAID_METHOD_REKEY ? "NewKey" : "Key";
  // The new key is the first half of a rekey record, so both read the same.
  const UINT16 Mode = Key->SecurityMode;
  if (Mode == RAID_KEY_MODE_LKM) {
    CHAR8 KeyId[RAID_KEY_ID_SIZE];
    UINTN N = 0;
    // At most RAID_KEY_ID_SIZE - 1 characters are copied, so KeyId stays terminated even when the
    // stored ID fills its whole array.
    for (; N + 1 < RAID_KEY_ID_SIZE && Key->KeyID[N] != '\0'; ++N) KeyId[N] = Key->KeyID[N];
    KeyId[N] = '\0';
    return CreateKeyNode(Element, "LKM", KeyId);
  }
  // Every security mode other than LKM is logged as ZQM, with no KeyId.
  return CreateKeyNode(Element, "ZQM", nullptr);
}

XML_NODE* AdapterDetail(const RAID_MGMT_COMMAND* Command) {
  XML_NODE* Adapter = NewNode("Adapter");
  if (Adapter == nullptr) return nullptr;
  const RAID_OBJECT_RECORD* Record = RecordOf(Command, RAID_OBJECT_ADAPTER);
  // With no matching record the element is still returned, as an empty Adapter, so Detail shows
  // the type even without fields.
  if (Record == nullptr) return Adapter;
  const RAID_ADAPTER_FIELDS& A = Record->Adapter;
  CHAR8 Buffer[32];
  AppendText(Adapter, "ucMode", ModeName(A.UncertifiedMode, RAID_UNCERTIFIED_MODE_NAMES, Buffer));
  AppendText(Adapter, "lbMode", ModeName(A.LoadBalanceMode, RAID_LOAD_BALANCE_MODE_NAMES, Buffer));
  AppendText(Adapter, "autoLearnMode", ModeName(A.LearnMode, RAID_LEARN_MODE_NAMES, Buffer));
  AppendText(Adapter, "ccMode",
             ModeName(A.CheckConsistencyMode, RAID_CHECK_CONSISTENCY_MODE_NAMES, Buffer));
  // PatrolReadMode packs two things: the mode value under RAID_PATROL_READ_VALUE_MASK and the
  // correct-unconfigured flag, which is written separately as CorrectUnconfiguredAreas.
  AppendText(Adapter, "patrolReadMode",
             Cut(LookupEnumName(A.PatrolReadMode & RAID_PATROL_READ_VALUE_MASK,
                                RAID_PATROL_READ_MODE_NAMES),
                 24, Buffer));
  AppendText(Adapter, "CorrectUnconfiguredAreas",
             BoolText((A.PatrolReadMode & RAID_PATROL_READ_CORRECT_UNCONFIGURED) != 0));
  AppendText(Adapter, "copyBack", ModeName(A.CopyBackMode, RAID_COPY_BACK_MODE_NAMES, Buffer));
  XML_NODE* Rates = NewNode("Rates");
  if (Rates == nullptr) {
    Trace(NORV_LOG_TRACE, "_RestoreLogCreateDetailNode", u"%a", kFailedNode);
    // When Rates cannot be made, the mode children already written are kept.
    return Adapter;
  }
  Append(Adapter, Rates);
  // Each rate adds a name and a value as plain alternating siblings under Rates, so readers pair
  // them by position. That gives 2 × RAID_RATE_COUNT children.
  for (UINT32 I = 0; I < RAID_RATE_COUNT; ++I) {
    CHAR8 Name[kWideChars + 1];
    CHAR8 Value[kNumberTextSize];
    AppendText(Rates, "name", Narrow(A.Rates[I].Name.Get(), Name));
    AppendText(Rates, "value", NumberToText(RaidRateValue(A.Rates[I].EditableAndValue), Value, 10));
  }
  return Adapter;
}

XML_NODE* VdDetail(const RAID_MGMT_COMMAND* Command, TranslatedPds Translated) {
  XML_NODE* Vd = NewNode("VD");
  if (Vd == nullptr) return nullptr;
  CHAR8 Buffer[kWideChars + 1];
  // The first OID is written in hexadecimal as TargetId. For example, OID 0x1F gives 1f.
  if (Command->OidCount != 0 && Command->Oids != nullptr) {
    AsciiSPrint(Buffer, sizeof Buffer, "%x", Command->Oids[0]);
    AppendText(Vd, "TargetId", Buffer);
  }
  const RAID_OBJECT_RECORD* Record = RecordOf(Command, RAID_OBJECT_VD);
  if (Record == nullptr) return Vd;
  AppendText(Vd, "Name", Narrow(Record->Name.Get(), Buffer));
  AppendText(Vd, "RaidLevel",
             Cut(LookupEnumName(Record->Vd.RAIDLevel, RAID_LEVEL_NAMES), 14, Buffer));
  AppendText(Vd, "Cachecade", BoolText((Record->Vd.Attributes & RAID_VD_ATTR_CACHECADE) != 0));
  XML_NODE* Pds = NewNode("PDs");
  if (Pds == nullptr) return Vd;
  Append(Vd, Pds);
  // Every OID is listed, the first included. Disk is NULL here, so no PD element gets HotSpare,
  // and a PD that cannot be made is silently skipped by Append.
  for (UINT32 I = 0; Command->Oids != nullptr && I < Command->OidCount; ++I) {
    Append(Pds, CreatePDNode(Command->Oids[I], nullptr, Translated));
  }
  return Vd;
}

// AdapterFwVer, RestoreVDs, AvailablePDs, UsablePDs as siblings. Only the
// restore's validation command carries the stored configuration; a command
// on another object type is summed up without one.
XML_NODE* ValidationDetail(const RAID_MGMT_COMMAND* Command) {
  // For other object types every field falls back: an empty AdapterFwVer, RestoreVDs 0, UsablePDs
  // 0. Only AvailablePDs still shows OidCount.
  const auto* Stored = Command->ObjectType == RAID_OBJECT_VALIDATION
                           ? static_cast<const RAID_CONFIG*>(Command->Object)
                           : nullptr;
  CHAR8 Buffer[kWideChars + 1];
  const CHAR16* Firmware = Stored != nullptr && Stored->Adapter != nullptr
                               ? Stored->Adapter->Adapter.FirmwareVersion.Get()
                               : nullptr;
  XML_NODE* First = NewNodeWithText("AdapterFwVer", Narrow(Firmware, Buffer));
  if (First == nullptr) return nullptr;
  UINT32 Usable = 0;
  if (Stored != nullptr && Command->Oids != nullptr) {
    // Oids is read as the disk map indexed by stored disk, PDCount entries long, and a nonzero
    // entry counts as usable. For example, PDCount 3 with Oids {0x10, 0, 0x12} gives UsablePDs 2.
    for (UINT32 I = 0; I < Stored->PDCount; ++I) Usable += Command->Oids[I] != 0 ? 1 : 0;
  }
  const UINT32 Values[] = {Stored != nullptr ? Stored->VDCount : 0, Command->OidCount, Usable};
  const CHAR8* Names[] = {"RestoreVDs", "AvailablePDs", "UsablePDs"};
  XML_NODE* Last = First;
  // The siblings are chained by hand, with no parent, because the caller re-parents them under
  // Detail. A node that cannot be made ends the row, keeping the ones before it.
  for (UINTN I = 0; I < 3; ++I) {
    XML_NODE* Node = NewNodeWithText(Names[I], NumberToText(Values[I], Buffer, 10));
    if (Node == nullptr) break;
    Last->next = Node;
    Node->prev = Last;
    Last = Node;
  }
  return First;
}

}  // namespace

const CHAR8* MethodOperationName(UINT32 Method, CHAR8* Buffer) {
  const CHAR8* Name = nullptr;
  switch (Method) {
    case RAID_METHOD_DELETE:
      Name = "DELETE";
      break;
    case RAID_METHOD_CREATE:
      Name = "CREATE";
      break;
    case RAID_METHOD_CHANGE:
      Name = "CHANGE";
      break;
    case RAID_METHOD_IMPORT:
      Name = "IMPORT_FOREIGN";
      break;
    case RAID_METHOD_CLEAR:
      Name = "CLEAR_FOREIGN";
      break;
    case RAID_METHOD_LOCK:
      Name = "LOCK";
      break;
    case RAID_METHOD_SECURE_ERASE:
      Name = "SECURE_ERASE";
      break;
    case RAID_METHOD_REKEY:
      Name = "REKEY";
      break;
    default:
      break;
  }
  if (Name != nullptr) {
    // Names are cut to 63 characters so the terminator fits the 64-character buffer.
    Cut(Name, kOperationNameChars - 1, Buffer);
  } else {
    // An unknown method is shown by its code, so 0x2A gives "GENERIC COMMAND = 2a".
    AsciiSPrint(Buffer, kOperationNameChars, "GENERIC COMMAND = %x", Method);
  }
  return Buffer;
}

VOID SetCurrentPdView(RAID_OBJECT_RECORD* Pds, UINT32 Count) {
  g_curPdArray = Pds;
  // The count is forced to 0 with a NULL array, so FqddOf never pairs a NULL array with a stale
  // count.
  g_curPdCount = Pds != nullptr ? Count : 0;
}

VOID RestoreLogInit(UINT32 Flags, XML_NODE** Root) {
  Trace(NORV_LOG_TRACE, "_RestoreLogInit", u"_RestoreLogInit, runMode=%d ", Flags);
  if (Root == nullptr) {
    Trace(NORV_LOG_TRACE, "_RestoreLogInit", u"rootNode is NULL ");
    return;
  }
  if (XmlService() == nullptr) {
    Trace(NORV_LOG_TRACE, "_RestoreLogInit", u"Error in getXMLProto");
    return;
  }
  // Any old tree is freed before the new root is made. If making the root fails, *Root is left
  // NULL and later AddProgressNode calls do nothing.
  FreeNode(*Root);
  *Root = NewNode("RaidRestore");
  if (*Root == nullptr) {
    Trace(NORV_LOG_TRACE, "_RestoreLogInit", u"%a", kFailedNode);
    return;
  }
  XML_NODE* Options = NewNode("Options");
  // If Options cannot be made, the root is kept without it, so the log still records operations.
  if (Options == nullptr) {
    Trace(NORV_LOG_TRACE, "_RestoreLogInit", u"%a", kFailedNode);
    return;
  }
  Append(*Root, Options);
  AppendText(Options, "PreserveVD", BoolText((Flags & RUN_MODE_PRESERVE_VD) != 0));
  AppendText(Options, "StopOnError", BoolText((Flags & RUN_MODE_STOP_ON_ERROR) != 0));
}

VOID ConfigLogInit(XML_NODE** Root) {
  if (Root == nullptr) return;
  if (XmlService() == nullptr) {
    Trace(NORV_LOG_TRACE, "_RestoreLogInit", u"Error in getXMLProto");
    return;
  }
  FreeNode(*Root);
  *Root = NewNode("RaidConfig");
  // *Root is NULL on failure, which disables the log for this command list.
  if (*Root == nullptr) Trace(NORV_LOG_TRACE, "_RestoreLogInit", u"%a", kFailedNode);
}

VOID RestoreLogAddProgressNode(const CHAR8* Name, EFI_STATUS Status, RAID_MGMT_COMMAND* Command,
                               XML_NODE** Root, TranslatedPds Translated) {
  constexpr CHAR8 kModule[] = "_RestoreLogAddProgressNode";
  if (Root == nullptr || *Root == nullptr) {
    Trace(NORV_LOG_TRACE, kModule, u"rootNode not initialized ");
    return;
  }
  XML_NODE* Operation = NewNode("Operation");
  if (Operation == nullptr) {
    Trace(NORV_LOG_TRACE, kModule, u"%a", kFailedNode);
    return;
  }
  CHAR8 Buffer[kOperationNameChars];
  if (Name == nullptr) {
    // With neither Name nor Command, the name is the one method code 0 gets.
    Name = MethodOperationName(Command != nullptr ? Command->Command : 0, Buffer);
  }
  Trace(NORV_LOG_TRACE, kModule, u"AddProgressNode, operation = %a, errCode=%d ", Name,
        Low32(Status));
  // An attribute that cannot be made leaves the Operation without its name.
  zyndoc::AddAttribute(Operation, "name", Name);
  // The Operation is attached before its children, so even when Status cannot be made the log
  // still shows the operation by name.
  Append(*Root, Operation);

  CHAR8 Code[kNumberTextSize];
  // The top bit of a 64-bit status is cleared. For example, 0x8000000000000002 becomes "2", and
  // success becomes "0".
  AsciiSPrint(Code, sizeof Code, "%lx", UINT64(Status) & ~(UINT64(1) << 63));
  // When Status or ErrorCode cannot be made, the Operation ends there, with no Detail.
  if (!AppendText(Operation, "Status", Status == EFI_SUCCESS ? "Success" : "Fail")) return;
  if (!AppendText(Operation, "ErrorCode", Code)) return;
  XML_NODE* Detail = NewNode("Detail");
  if (Detail == nullptr) {
    Trace(NORV_LOG_TRACE, kModule, u"%a", kFailedNode);
    return;
  }
  Append(Operation, Detail);
  // A NULL Command leaves an empty Detail element.
  if (Command == nullptr) return;
  XML_NODE* Element = nullptr;
  RestoreLogCreateDetailNode(Command, &Element, Translated);
  if (Element == nullptr) {
    Trace(NORV_LOG_TRACE, kModule, u"Failed to create detail XML Node");
    return;
  }
  // The validation summary is a row of siblings: each becomes a child.
  while (Element != nullptr) {
    // Next is saved because the link is cleared next. Each sibling of the validation row is cut
    // loose so that Append gives it Detail as its parent.
    XML_NODE* Next = Element->next;
    Element->next = nullptr;
    Element->prev = nullptr;
    Append(Detail, Element);
    Element = Next;
  }
}

VOID RestoreLogCreateDetailNode(const RAID_MGMT_COMMAND* Command, XML_NODE** Out,
                                TranslatedPds Translated) {
  constexpr CHAR8 kModule[] = "_RestoreLogCreateDetailNode";
  if (Command == nullptr) return;
  Trace(NORV_LOG_TRACE, kModule, u"_CreateDetailNode, objType %d", Command->ObjectType);
  if (Out == nullptr) {
    Trace(NORV_LOG_TRACE, kModule, u"Cannot create detail node, detailNode is NULL ");
    return;
  }
  *Out = nullptr;
  const UINT32 Method = Command->Command;
  const UINT32 Type = Command->ObjectType;
  // Method 0 counts as full. A Delete is full only for a virtual disk; deleting any other type
  // logs just the type, so a Delete on a PD gives <Object>PhysicalDisk</Object>.
  const BOOLEAN Full = Method == 0 || Method == RAID_METHOD_CREATE ||
                       Method == RAID_METHOD_CHANGE || Method == RAID_METHOD_LOCK ||
                       Method == RAID_METHOD_REKEY ||
                       (Method == RAID_METHOD_DELETE && Type == RAID_OBJECT_VD);
  // A method in neither list gets an Object element reading None.
  const BOOLEAN Object = Method == RAID_METHOD_GET || Method == RAID_METHOD_IMPORT ||
                         Method == RAID_METHOD_CLEAR || Method == RAID_METHOD_SECURE_ERASE ||
                         (Method == RAID_METHOD_DELETE && Type != RAID_OBJECT_VD);
  if (Object) {
    *Out = ObjectNode(Type);
  } else if (!Full) {
    *Out = NewNodeWithText("Object", "None");
  } else if (Type == RAID_OBJECT_ADAPTER) {
    // A Lock or Rekey on any type other than the adapter reaches the VD, PD or validation writer
    // instead. There RecordOf refuses the key record, so no record fields are written.
    if (TakesKey(Method)) {
      *Out = KeyDetail(Command);
    } else {
      *Out = AdapterDetail(Command);
    }
  } else if (Type == RAID_OBJECT_VD) {
    *Out = VdDetail(Command, Translated);
  } else if (Type == RAID_OBJECT_PD) {
    // Without OIDs the PD is logged as ObjectId 0.
    const UINT32 Oid = Command->OidCount != 0 && Command->Oids != nullptr ? Command->Oids[0] : 0;
    *Out = CreatePDNode(Oid, RecordOf(Command, RAID_OBJECT_PD), Translated);
  } else {
    *Out = ValidationDetail(Command);
  }
}

XML_NODE* CreatePDNode(UINT32 ObjectId, const RAID_OBJECT_RECORD* Disk, TranslatedPds Translated) {
  XML_NODE* Pd = NewNode("PD");
  if (Pd == nullptr) {
    Trace(NORV_LOG_TRACE, "_CreatePDNode", u"%a", kFailedNode);
    return nullptr;
  }
  CHAR8 Buffer[kWideChars + 1];
  // The ObjectID goes in hexadecimal, and the same Buffer is then reused for the FQDD text.
  AsciiSPrint(Buffer, sizeof Buffer, "%x", ObjectId);
  AppendText(Pd, "ObjectId", Buffer);
  const CHAR16* Fqdd = FqddOf(ObjectId, Translated);
  if (Fqdd != nullptr) AppendText(Pd, "FQDD", Narrow(Fqdd, Buffer));
  if (Disk != nullptr) {
    // Any Hotspare value other than dedicated or global is written as None.
    const UINT8 Kind = Disk->Pd.Hotspare;
    AppendText(Pd, "HotSpare",
               Kind == RAID_HOTSPARE_DEDICATED ? "Dedicated"
               : Kind == RAID_HOTSPARE_GLOBAL  ? "Global"
                                               : "None");
  }
  return Pd;
}

XML_NODE* CreateKeyNode(const CHAR8* ElementName, const CHAR8* Mode, const CHAR8* KeyId) {
  XML_NODE* Key = NewNode(ElementName);
  if (Key == nullptr) {
    Trace(NORV_LOG_TRACE, "_CreateKeyNode", u"%a", kFailedNode);
    return nullptr;
  }
  XML_NODE* ModeNode = NewNodeWithText("Mode", Mode);
  if (ModeNode == nullptr) {
    Trace(NORV_LOG_TRACE, "_CreateKeyNode", u"%a", kFailedNode);
    // When Mode cannot be made, the key element is returned empty rather than NULL.
    return Key;
  }
  Append(Key, ModeNode);
  if (KeyId != nullptr) {
    XML_NODE* Id = NewNodeWithText("KeyId", KeyId);
    if (Id == nullptr) {
      Trace(NORV_LOG_TRACE, "_CreateKeyNode", u"%a", kFailedNode);
    } else {
      Append(Key, Id);
    }
  }
  return Key;
}

VOID updateResultLog(ZYN_DATA_BLOCK* Out, XML_NODE* Root, LogKind Kind) {
  constexpr CHAR8 kModule[] = "updateResultLog";
  if (Out == nullptr || Root == nullptr) return;
  ZYN_DATA_BLOCK* Target = Out;
  if (Kind == LogKind::Config) {
    // A Config log goes into the pair's First block, and nothing is written when the block has no
    // pair.
    ZYN_DATA_PAIR* Pair = ZynBlockPair(Out);
    if (Pair == nullptr) return;
    Target = &Pair->First;
  }
  // A block that already holds a text is the caller's: never written over.
  if (Target->Data != nullptr) return;
  PoolPtr<CHAR8> Text(NodeToText(Root));
  if (!Text) return;
  const CHAR8* RootName = Kind == LogKind::Restore ? "RaidRestore" : "RaidConfig";
  const CHAR8* Start = AsciiStrStr(Text.Get(), RootName);
  // The root name must follow a "<", which skips the XML declaration. If the first match is not
  // preceded by "<", nothing is handed over and the whole text is only traced.
  if (Start != nullptr && Start > Text.Get() && Start[-1] == '<') {
    --Start;
    CHAR8* Copy = AsciiStrDup(Start);
    if (Copy == nullptr) {
      Trace(NORV_LOG_TRACE, kModule, u"Error allocating memory for log data");
      return;
    }
    Trace(NORV_LOG_TRACE, kModule, u"***** Returning Restore Log in new DataBuffer : *****");
    Target->Kind = ZYN_BLOCK_TEXT;
    // Size counts the terminator, so "<RaidConfig/>" (13 characters) gives 14.
    Target->Size = UINT32(AsciiStrLen(Copy) + 1);
    Target->Data = Copy;
    PrintRestoreLog(Copy);
  } else {
    PrintRestoreLog(Text.Get());
  }
}

VOID PrintRestoreLog(const CHAR8* Text) {
  if (Text == nullptr) return;
  const UINTN Length = AsciiStrLen(Text);
  CHAR8 Piece[kPrintPiece + 1];
  UINTN At = 0;
  // At never passes Length, so the subtraction cannot wrap. For example, 250 characters trace as
  // 100, 100, then 50; exactly 200 characters trace as 100, 100, then an empty piece.
  for (; Length - At >= kPrintPiece; At += kPrintPiece) {
    Trace(NORV_LOG_TRACE, "PrintRestoreLog", u"%a", Cut(Text + At, kPrintPiece, Piece));
  }
  Trace(NORV_LOG_TRACE, "PrintRestoreLog", u"%a", Cut(Text + At, kPrintPiece, Piece));
}

}  // namespace raidconfig
