// The element writers: one Adapter, Enclosure, PD or VD element from an
// object record, with the shared pieces (object header, masks, cache
// policies, level descriptors, rates, PCI identity).
//
// Children are appended in document order; the Adapter element's own
// children are the rows of the table its reader walks too
// (adapter_fields.h). Numbers are written with every
// digit (32- and 64-bit values, ObjVersion), hexadecimal in upper case, so
// every id reads back as the same id; names come from the enum tables
// ("Unknown" for a value without one). Texts from the controller and its
// disks go into the tree as they are: the XML service's serialiser escapes
// them. The record is never changed (a disk's model name is trimmed on a
// copy). Arrays a record points to are written only when they exist: a NULL
// list with a count writes nothing.
#include "drivers/arraykeeper/adapter_fields.h"
#include "drivers/arraykeeper/raidconfig_internal.h"
#include "support/string.h"

namespace raidconfig {

// Builds XML_NODE subtrees through a Builder value that holds a parent node, that parent's last
// child and a status. Once the status holds an error, Text, Wide and Container do nothing, and
// neither do the helpers built on them, so a writer can make a long run of calls and check the
// status once. Container returns a nested Builder for a new element, and Merge passes that child's
// status to the parent. Each Write function starts an object element, writes the shared header and
// its fields, merges and returns the outer status. The add*ToXML entry points check their
// arguments, make a Builder that appends after Parent's existing children, and call the matching
// writer.
Builder Builder::For(XML_NODE* Parent) {
  // Walks to the current last child so that new nodes follow any existing children. A NULL parent
  // gives a builder whose status is already EFI_INVALID_PARAMETER, so every call on it does
  // nothing.
  XML_NODE* Last = Parent == nullptr ? nullptr : Parent->child;
  while (Last != nullptr && Last->next != nullptr) Last = Last->next;
  return Builder{Parent, Last, Parent == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS};
}

VOID Builder::Link(XML_NODE* Child) {
  Child->parent = Parent;
  Child->prev = Last;
  // Keeping Last in the builder makes each append constant time. The first child hangs from
  // Parent->child, and each later one is chained after Last both ways.
  if (Last == nullptr) {
    Parent->child = Child;
  } else {
    Last->next = Child;
  }
  Last = Child;
}

VOID Builder::Text(const CHAR8* Name, const CHAR8* Contents, XML_NODE** Child) {
  // Clears the out-pointer first so the caller sees NULL on every early return; Container depends
  // on this to detect failure.
  if (Child != nullptr) *Child = nullptr;
  if (EFI_ERROR(Failure)) return;
  XML_NODE* Node = NewNode(Name);
  if (Node == nullptr) return Fail(EFI_OUT_OF_RESOURCES);
  // NULL Contents gives an empty element, which is how containers are made.
  if (Contents != nullptr) {
    Node->contents = AsciiStrDup(Contents);
    if (Node->contents == nullptr) {
      // The node is freed before linking, so a failed copy leaves nothing half-attached in the
      // tree.
      FreeNode(Node);
      return Fail(EFI_OUT_OF_RESOURCES);
    }
  }
  Link(Node);
  if (Child != nullptr) *Child = Node;
}

VOID Builder::Bytes(const CHAR8* Name, const CHAR8* Field, UINTN Length) {
  CHAR8 Copy[32];
  UINTN Used = 0;
  // Copies at most Length bytes and never more than 31, stopping at the first zero byte, so Field
  // need not be terminated. For example, Length 40 with no zero byte writes only the first 31
  // bytes.
  while (Used < Length && Used < sizeof Copy - 1 && Field[Used] != '\0') {
    Copy[Used] = Field[Used];
    ++Used;
  }
  Copy[Used] = '\0';
  Text(Name, Copy);
}

VOID Builder::Decimal(const CHAR8* Name, UINT64 Value) {
  CHAR8 Digits[kNumberTextSize];
  Text(Name, NumberToText(Value, Digits, 10));
}

VOID Builder::Hex(const CHAR8* Name, UINT64 Value, UINTN Digits) {
  CHAR8 Out[17];
  UINTN Count = 0;
  // Counts significant nibbles, at least one and at most 16, so the shift never reaches 64. For
  // Value 0x1A3: Count becomes 1, then 2 (0x1A3>>4 is 0x1A), then 3 (>>8 is 1), and stops because
  // >>12 is 0. With Digits 4 the text becomes "01A3".
  do {
    ++Count;
  } while (Count < 16 && (Value >> (4 * Count)) != 0);
  if (Count < Digits) Count = Digits;
  for (UINTN I = 0; I < Count; ++I) {
    // Digits are emitted most significant first, in upper case.
    UINT32 Nibble = UINT32(Value >> (4 * (Count - 1 - I))) & 0xF;
    Out[I] = CHAR8(Nibble < 10 ? '0' + Nibble : 'A' + Nibble - 10);
  }
  Out[Count] = '\0';
  Text(Name, Out);
}

VOID Builder::Enum(const CHAR8* Name, UINT64 Value, const RAID_ENUM_ENTRY* Table) {
  Text(Name, LookupEnumName(Value, Table));
}

VOID Builder::Wide(const CHAR8* Name, const CHAR16* Contents) {
  if (EFI_ERROR(Failure)) return;
  // A NULL wide text still produces the element, but empty.
  if (Contents == nullptr) return Text(Name, nullptr);
  XML_NODE* Node = NewNode(Name);
  if (Node == nullptr) return Fail(EFI_OUT_OF_RESOURCES);
  // A NULL result from the conversion is treated as running out of memory.
  Node->contents = WideToNarrow(Contents);
  if (Node->contents == nullptr) {
    FreeNode(Node);
    return Fail(EFI_OUT_OF_RESOURCES);
  }
  Link(Node);
}

Builder Builder::Container(const CHAR8* Name) {
  XML_NODE* Node = nullptr;
  Text(Name, nullptr, &Node);
  // When the parent had already failed, the child builder inherits that status; otherwise the
  // failure is an allocation failure. Either way, every call on the child becomes a no-op.
  if (Node == nullptr)
    return Builder{nullptr, nullptr, EFI_ERROR(Failure) ? Failure : EFI_OUT_OF_RESOURCES};
  return Builder{Node, nullptr, EFI_SUCCESS};
}

namespace {

// Passes a child builder's failure to its parent.
VOID Merge(Builder& Parent, const Builder& Child) {
  Parent.Fail(Child.Status());
}

// A container with one child per set bit, lowest first, each named by its
// single bit's value.
VOID AddMask(Builder& Parent, const CHAR8* Container, const CHAR8* Child, UINT32 Mask,
             const RAID_ENUM_ENTRY* Table) {
  // The container is written even when Mask is 0, and is then empty. For example, Mask 0x5 gives
  // two children, looked up as 1 and 4 in Table.
  Builder Items = Parent.Container(Container);
  for (UINT32 Bit = 0; Bit < 32; ++Bit) {
    if ((Mask & (UINT32(1) << Bit)) != 0) Items.Enum(Child, UINT32(1) << Bit, Table);
  }
  Merge(Parent, Items);
}

// A cache policy mask: cache I/O bits, then write, read and disk policy.
VOID AddPolicy(Builder& Parent, const CHAR8* Container, UINT32 Mask) {
  struct Group {
    const CHAR8* Child;
    UINT32 First;
    UINT32 Last;
    const RAID_ENUM_ENTRY* Table;
  };
  // Bits 28–31 are written first, then 0–3, 4–7 and 8–11; bits 12–27 are never written. For
  // example, Mask 0x10000002 gives CachePolicy for 0x10000000, then WritePolicy for 0x2.
  static constexpr Group kGroups[] = {
      {"CachePolicy", 28, 31, RAID_CACHE_POLICY_NAMES},
      {"WritePolicy", 0, 3, RAID_WRITE_POLICY_NAMES},
      {"ReadPolicy", 4, 7, RAID_READ_POLICY_NAMES},
      {"DiskPolicy", 8, 11, RAID_DISK_POLICY_NAMES},
  };
  Builder Items = Parent.Container(Container);
  for (const Group& G : kGroups) {
    for (UINT32 Bit = G.First; Bit <= G.Last; ++Bit) {
      if ((Mask & (UINT32(1) << Bit)) != 0) Items.Enum(G.Child, UINT32(1) << Bit, G.Table);
    }
  }
  Merge(Parent, Items);
}

VOID AddLevelDesc(Builder& Parent, const RAID_LEVEL_DESC& Desc) {
  Builder D = Parent.Container("RAIDLevelDesc");
  D.Enum("RAIDLevel", Desc.RAIDLevel, RAID_LEVEL_NAMES);
  D.Decimal("MinDisks", Desc.MinDisks);
  D.Decimal("MaxDisks", Desc.MaxDisks);
  AddPolicy(D, "DefaultCachePolicy", Desc.DefaultCachePolicy);
  AddPolicy(D, "AvailableCachePolicy", Desc.AvailableCachePolicy);
  D.Enum("StripeSize", Desc.StripeSize, RAID_STRIPE_SIZE_NAMES);
  AddMask(D, "AvailableStripeSize", "StripeSize", Desc.AvailableStripeSize, RAID_STRIPE_SIZE_NAMES);
  AddMask(D, "BoundsMask", "Bound", Desc.BoundsMask, RAID_BOUND_NAMES);
  D.Enum("DefaultRLQ", Desc.DefaultRLQ, RAID_RLQ_NAMES);
  AddMask(D, "AvailableRLQ", "RLQ", Desc.AvailableRLQ, RAID_RLQ_NAMES);
  D.Enum("DefaultSRL", Desc.DefaultSRL, RAID_SRL_NAMES);
  AddMask(D, "AvailableSRL", "SRL", Desc.AvailableSRL, RAID_SRL_NAMES);
  AddMask(D, "AvailableProtocols", "Protocol", Desc.AvailableProtocols, RAID_PROTOCOL_NAMES);
  AddMask(D, "Attributes", "Attrib", Desc.Attributes, RAID_LEVEL_ATTRIBUTE_NAMES);
  Merge(Parent, D);
}

VOID AddRate(Builder& Parent, const CHAR8* Name, const RAID_RATE& Rate) {
  Builder R = Parent.Container(Name);
  R.Wide("Name", Rate.Name.Get());
  // Only the RAID_RATE_EDITABLE bit goes through the boolean table; the value part comes from
  // RaidRateValue.
  R.Enum("Editable", Rate.EditableAndValue & RAID_RATE_EDITABLE, RAID_BOOLEAN_NAMES);
  R.Decimal("Value", RaidRateValue(Rate.EditableAndValue));
  Merge(Parent, R);
}

VOID AddHeader(Builder& Parent, const RAID_OBJECT_RECORD* Record) {
  Parent.Enum("ObjectType", Record->ObjectType, RAID_OBJECT_TYPE_NAMES);
  Parent.Decimal("ObjectID", Record->ObjectID);
  Parent.Wide("Name", Record->Name.Get());
  // Records with ObjVersion 0 get neither ObjVersion nor FQDD; any other version gets both.
  if (Record->ObjVersion != 0) {
    Parent.Decimal("ObjVersion", Record->ObjVersion);
    Parent.Wide("FQDD", Record->FQDD.Get());
  }
}

// Writes Value under Name when it is not 0.
VOID NonZero(Builder& Parent, const CHAR8* Name, UINT64 Value) {
  if (Value != 0) Parent.Decimal(Name, Value);
}

// A fixed text field up to its first zero (or blank, when StopAtBlank) byte.
VOID FixedField(Builder& Parent, const CHAR8* Name, const CHAR8* Field, UINTN Size,
                bool StopAtBlank) {
  // A first byte of zero writes nothing. With StopAtBlank, a field beginning with a blank writes
  // an empty element. For example, "AB CD" with StopAtBlank writes "AB".
  if (Field[0] == '\0') return;
  UINTN Length = 0;
  while (Length < Size && Field[Length] != '\0' && !(StopAtBlank && Field[Length] == ' ')) {
    ++Length;
  }
  Parent.Bytes(Name, Field, Length);
}

// The model name without leading and trailing blanks, trimmed on a copy.
VOID ModelName(Builder& Parent, const CHAR8 (&Field)[16]) {
  // The end is found within the 16 bytes, then blanks are trimmed from both ends: "  X100  "
  // becomes "X100". A field of only blanks gives an empty element.
  if (Field[0] == '\0') return;
  UINTN End = 0;
  while (End < sizeof Field && Field[End] != '\0') ++End;
  UINTN Start = 0;
  while (Start < End && IsBlank(Field[Start])) ++Start;
  while (End > Start && IsBlank(Field[End - 1])) --End;
  Parent.Bytes("ModelName", Field + Start, End - Start);
}

// A mode read by ORing: Value's own name when it has one, else one child
// per named non-zero value contained in it (and "Unknown" when bits are
// left), so the byte reads back as it was.
VOID AddOrMode(Builder& Parent, const CHAR8* Name, UINT32 Value, const RAID_ENUM_ENTRY* Table) {
  const CHAR8* Own = LookupEnumName(Value, Table);
  if (Own != kUnknownName) return Parent.Text(Name, Own);
  UINT32 Left = Value;
  // Table must end with a row whose Name is NULL. A row is written when all its bits are in Value
  // and at least one of them is not yet taken by an earlier row. For example, with rows 1 "A" and
  // 2 "B", Value 3 (without its own name) writes A then B, and Value 5 writes A then Unknown.
  for (const RAID_ENUM_ENTRY* Row = Table; Row->Name != nullptr; ++Row) {
    const UINT32 Part = UINT32(Row->Value);
    if (Part != 0 && (Value & Part) == Part && (Left & Part) != 0) {
      Parent.Text(Name, Row->Name);
      Left &= ~Part;
    }
  }
  if (Left != 0) Parent.Text(Name, kUnknownName);
}

// The child of one row of the adapter's table (nothing for a mode not
// present, a rate without a name, and the rows the document writer fills).
VOID AddAdapterField(Builder& A, const AdapterField& Row, const RAID_OBJECT_RECORD* Record) {
  const RAID_ADAPTER_FIELDS& F = Record->Adapter;
  switch (Row.Form) {
    case AdapterForm::Hex:
      // Width counts bytes, giving two hex digits per byte; a Width of 2 pads to at least 4
      // digits.
      A.Hex(Row.Name, LoadAdapterField(F, Row), 2 * UINTN(Row.Width));
      break;
    case AdapterForm::Decimal:
      A.Decimal(Row.Name, LoadAdapterField(F, Row));
      break;
    case AdapterForm::Text:
      A.Wide(Row.Name, AdapterTextField(F, Row).Get());
      break;
    case AdapterForm::Mask:
    case AdapterForm::LevelMask:
      AddMask(A, Row.Name, Row.Child, UINT32(LoadAdapterField(F, Row)), Row.Table);
      break;
    case AdapterForm::Mode: {
      const UINT8 Byte = AdapterModeByte(F, Row);
      // Written only when RaidModePresent reports the byte as present, and only the bits in
      // Row.Bits are looked up.
      if (RaidModePresent(Byte)) A.Enum(Row.Name, Byte & Row.Bits, Row.Table);
      break;
    }
    case AdapterForm::OrMode: {
      const UINT8 Byte = AdapterModeByte(F, Row);
      if (RaidModePresent(Byte)) AddOrMode(A, Row.Name, Byte & Row.Bits, Row.Table);
      break;
    }
    case AdapterForm::Flag: {
      const UINT8 Byte = AdapterModeByte(F, Row);
      // Only a set flag is written, as "True". A clear flag and a mode that is not present both
      // leave no child.
      if (RaidModePresent(Byte) && (Byte & Row.Bits) != 0) A.Text(Row.Name, "True");
      break;
    }
    case AdapterForm::PciId:
      AddPciId(A, Record);
      break;
    case AdapterForm::LevelList: {
      Builder Levels = A.Container(Row.Name);
      if (const RAID_LEVEL_DESC* Descs = F.RAIDLevelParams.Get()) {
        // The number of descriptors is taken as the number of set bits in SupportedRAIDLevels, and
        // Descs must hold that many. For example, 0x13 gives 3 descriptors. A NULL list still
        // writes an empty container.
        const UINT32 Entries = UINT32(__builtin_popcount(F.SupportedRAIDLevels));
        for (UINT32 I = 0; I < Entries; ++I) AddLevelDesc(Levels, Descs[I]);
      }
      Merge(A, Levels);
      break;
    }
    case AdapterForm::Rates:
      for (const RAID_RATE& Rate : F.Rates) {
        // Rates without a name are skipped, so gaps in F.Rates leave no element.
        if (Rate.Name.Get() != nullptr) AddRate(A, Row.Name, Rate);
      }
      break;
    case AdapterForm::Enclosure:
    case AdapterForm::Disk:
    case AdapterForm::VirtualDisk:
    case AdapterForm::KeyId:
      break;
  }
}

// Starts an object element as Outer's next child.
Builder Start(Builder& Outer, const CHAR8* Name, XML_NODE** Element) {
  Builder Inner = Outer.Container(Name);
  // Element receives NULL when the container could not be made, because a failed Container has a
  // NULL Parent.
  if (Element != nullptr) *Element = Inner.Parent;
  return Inner;
}

}  // namespace

VOID AddPciId(Builder& Parent, const RAID_OBJECT_RECORD* Record) {
  const RAID_ADAPTER_FIELDS& F = Record->Adapter;
  Builder P = Parent.Container(kPciIdElement);
  // Each of the four ids is padded to at least 4 hex digits, followed by the embedded bit and the
  // index packed in EmbeddedAndIndex.
  P.Hex("VendorID", F.VendorID, 4);
  P.Hex("DeviceID", F.DeviceID, 4);
  P.Hex("SubvendorID", F.SubvendorID, 4);
  P.Hex("SubdeviceID", F.SubdeviceID, 4);
  P.Enum("Embedded", F.EmbeddedAndIndex & RAID_ADAPTER_EMBEDDED, RAID_BOOLEAN_NAMES);
  P.Decimal("Index", RaidAdapterIndex(F.EmbeddedAndIndex));
  Merge(Parent, P);
}

EFI_STATUS WriteAdapter(Builder& Outer, const RAID_OBJECT_RECORD* Record, XML_NODE** Element) {
  Builder A = Start(Outer, "Adapter", Element);
  AddHeader(A, Record);
  // Rows are written in the table's own order; rows assigned to other writers are passed over
  // here.
  for (const AdapterField& Row : kAdapterFields) {
    if (Row.Writer == AdapterWriter::Element) AddAdapterField(A, Row, Record);
  }
  Merge(Outer, A);
  return Outer.Status();
}

EFI_STATUS WriteEnclosure(Builder& Outer, const RAID_OBJECT_RECORD* Record, XML_NODE** Element) {
  const RAID_ENCLOSURE_FIELDS& F = Record->Enclosure;
  Builder E = Start(Outer, "Enclosure", Element);
  AddHeader(E, Record);
  E.Decimal("DeviceID", F.DeviceID);
  E.Decimal("SlotCount", F.SlotCount);
  E.Decimal("Position", F.Position);
  E.Enum("Multipath", F.MultipathAndPort & RAID_ENCLOSURE_MULTIPATH, RAID_BOOLEAN_NAMES);
  E.Decimal("Port", RaidEnclosurePort(F.MultipathAndPort));
  E.Decimal("EMMCount", F.EMMCount);
  E.Decimal("FanCount", F.FanCount);
  E.Decimal("PSUCount", F.PSUCount);
  E.Decimal("TempProbeCount", F.TempProbeCount);
  // These texts stop only at a zero byte or the field's size, so inner blanks are kept; they are
  // written only for versioned records.
  if (Record->ObjVersion != 0) {
    FixedField(E, "Revision", F.Revision, sizeof F.Revision, false);
    FixedField(E, "AssetTag", F.AssetTag, sizeof F.AssetTag, false);
    FixedField(E, "ServiceTag", F.ServiceTag, sizeof F.ServiceTag, false);
  }
  Merge(Outer, E);
  return Outer.Status();
}

EFI_STATUS WritePd(Builder& Outer, const RAID_OBJECT_RECORD* Record) {
  const RAID_PD_FIELDS& F = Record->Pd;
  Builder P = Start(Outer, "PD", nullptr);
  AddHeader(P, Record);
  P.Decimal("DeviceID", F.DeviceID);
  P.Decimal("EnclosureObjectID", F.EnclosureObjectID);
  P.Decimal("EnclosureDeviceID", F.EnclosureDeviceID);
  P.Decimal("Size", F.Size);
  P.Decimal("FreeSize", F.FreeSize);
  P.Decimal("UsedSize", F.UsedSize);
  P.Enum("State", F.State, RAID_STATE_NAMES);
  // The WWN is always padded to 16 hex digits, so every WWN has the same width.
  P.Hex("WWN", F.WWN, 16);
  P.Enum("Protocol", F.Protocol, RAID_PROTOCOL_NAMES);
  P.Decimal("Port", F.Port);
  P.Decimal("Slot", F.Slot);
  // Hotspare and SecureState are left out when they are zero.
  if (F.Hotspare != 0) P.Enum("Hotspare", F.Hotspare, RAID_HOTSPARE_NAMES);
  AddMask(P, "Attributes", "Attrib", F.Attributes, RAID_PD_ATTRIBUTE_NAMES);
  AddMask(P, "CapableSpeeds", "Speed", F.CapableSpeeds, RAID_SPEED_NAMES);
  if (F.SecureState != 0) P.Enum("SecureState", F.SecureState, RAID_SECURE_STATE_NAMES);
  if (Record->ObjVersion != 0) {
    NonZero(P, "ManufactureDay", F.ManufactureDay);
    NonZero(P, "ManufactureWeek", F.ManufactureWeek);
    NonZero(P, "ManufactureYear", F.ManufactureYear);
    // SerialNumber and ManufactureName stop at the first blank, while Revision keeps its blanks.
    FixedField(P, "SerialNumber", F.SerialNumber, sizeof F.SerialNumber, true);
    FixedField(P, "Revision", F.Revision, sizeof F.Revision, false);
    ModelName(P, F.ModelName);
    FixedField(P, "ManufactureName", F.ManufactureName, sizeof F.ManufactureName, true);
  }
  if (const UINT32* Vds = F.VDs.Get()) {
    // Ids are written from last to first: a list [7, 9] writes VD 9 and then VD 7. VDCount 0
    // writes none.
    for (UINT32 I = F.VDCount; I > 0; --I) P.Decimal("VD", Vds[I - 1]);
  }
  Merge(Outer, P);
  return Outer.Status();
}

EFI_STATUS WriteVd(Builder& Outer, const RAID_OBJECT_RECORD* Record) {
  // The trace calls mark each stage as the VD element is built.
  Trace(kTrace, "addLDsToXML", u"Entered...");
  const RAID_VD_FIELDS& F = Record->Vd;
  Builder V = Start(Outer, "VD", nullptr);
  Trace(kTrace, "addLDsToXML", u"Header...");
  AddHeader(V, Record);
  V.Decimal("TargetID", F.TargetID);
  V.Enum("RAIDLevel", F.RAIDLevel, RAID_LEVEL_NAMES);
  V.Enum("RLQ", F.RLQ, RAID_RLQ_NAMES);
  V.Enum("SRL", F.SRL, RAID_SRL_NAMES);
  V.Decimal("Size", F.Size);
  V.Enum("State", F.State, RAID_STATE_NAMES);
  V.Enum("StripeSize", F.StripeSize, RAID_STRIPE_SIZE_NAMES);
  Trace(kTrace, "addLDsToXML", u"Cache Policy...");
  AddPolicy(V, "CurrentCachePolicy", F.CurrentCachePolicy);
  Trace(kTrace, "addLDsToXML", u"RL Desc...");
  AddLevelDesc(V, F.RAIDLevelDesc);
  Trace(kTrace, "addLDsToXML", u"LD Attributes...");
  AddMask(V, "Attributes", "Attrib", F.Attributes, RAID_VD_ATTRIBUTE_NAMES);
  V.Enum("AccessPolicy", F.AccessPolicy, RAID_ACCESS_POLICY_NAMES);
  V.Enum("DiskCachePolicy", F.DiskCachePolicy, RAID_DISK_POLICY_NAMES);
  V.Decimal("SpanDepth", F.SpanDepth);
  V.Decimal("PDsPerSpan", F.PDsPerSpan);
  V.Decimal("StartingLba", F.StartingLba);
  if (const UINT32* Pds = F.PDs.Get()) {
    // As with a disk's VD list, the PD ids are written from the last entry down to the first.
    for (UINT32 I = F.PDCount; I > 0; --I) V.Decimal("PD", Pds[I - 1]);
  }
  Merge(Outer, V);
  return Outer.Status();
}

EFI_STATUS addAdapterToXML(const RAID_OBJECT_RECORD* Record, XML_NODE* Parent, XML_NODE** Element) {
  // Record is checked only here. Builder::For would also catch a NULL Parent, but this check
  // returns before any node is made.
  if (Record == nullptr || Parent == nullptr) return EFI_INVALID_PARAMETER;
  Builder Outer = Builder::For(Parent);
  return WriteAdapter(Outer, Record, Element);
}

EFI_STATUS addEnclosureToXML(const RAID_OBJECT_RECORD* Record, XML_NODE* Parent,
                             XML_NODE** Element) {
  if (Record == nullptr || Parent == nullptr) return EFI_INVALID_PARAMETER;
  Builder Outer = Builder::For(Parent);
  return WriteEnclosure(Outer, Record, Element);
}

EFI_STATUS addPDToXML(const RAID_OBJECT_RECORD* Record, XML_NODE* Parent) {
  if (Record == nullptr || Parent == nullptr) return EFI_INVALID_PARAMETER;
  Builder Outer = Builder::For(Parent);
  return WritePd(Outer, Record);
}

EFI_STATUS addLDsToXML(const RAID_OBJECT_RECORD* Record, XML_NODE* Parent) {
  if (Record == nullptr || Parent == nullptr) return EFI_INVALID_PARAMETER;
  Builder Outer = Builder::For(Parent);
  return WriteVd(Outer, Record);
}

}  // namespace raidconfig
