// The element readers: one Adapter, Enclosure, PD or VD element (and the
// level descriptors, masks, rates and PCI identity inside them) into a
// 512-byte object record.
//
// Children are visited in document order and matched by exact name. The
// element's status starts as EFI_INVALID_PARAMETER; a child that is read by
// a field reader (ChildKind::Field) replaces it with the reader's result, a
// direct lookup or copy (ChildKind::Direct) and an unknown child leave it as
// it is, except that a direct child that fails (a key id too long, no
// memory) fails the element. After every child an error ends the element.
// So an element must open with a field-reader child, and an element without
// children reads as all zero. The Adapter element's own children are read by
// the rows of the table its writer walks too (adapter_fields.h).
//
// Numbers are checked against their field: a text above the field's largest
// value fails the element instead of being cut to the field's low bytes.
// Stored documents and command lists differ only in what a number without a
// digit and the name "Unknown" mean (Reading, raid_support.h). Failures
// release everything the element allocated and leave the record's pointers
// NULL, so its owner's later release frees nothing twice.
#include "drivers/arraykeeper/adapter_fields.h"
#include "drivers/arraykeeper/raidconfig_internal.h"
#include "support/print.h"
#include "support/string.h"

namespace raidconfig {

namespace {

constexpr UINT64 kMax8 = 0xFF;
constexpr UINT64 kMax16 = 0xFFFF;
constexpr UINT64 kMax32 = 0xFFFFFFFF;
constexpr UINT64 kMax64 = ~UINT64(0);
// Fields stored shifted left by one above a flag bit.
constexpr UINT64 kMax7 = 0x7F;
constexpr UINT64 kMax31 = 0x7FFFFFFF;

bool Is(const CHAR8* Name, const CHAR8* Expected) {
  return Name != nullptr && AsciiStrCmp(Name, Expected) == 0;
}

// Decimal text into a field of at most Max, through Store.
template <typename StoreFn>
EFI_STATUS Decimal(Reading R, const CHAR8* Text, UINT64 Max, StoreFn Store) {
  UINT64 Value;
  EFI_STATUS Status = ReadDecimal(Text, Max, &Value, R);
  if (!EFI_ERROR(Status)) Store(Value);
  return Status;
}

template <typename StoreFn>
EFI_STATUS Hex(Reading R, const CHAR8* Text, UINT64 Max, StoreFn Store) {
  UINT64 Value;
  EFI_STATUS Status = ReadHex(Text, Max, &Value, R);
  if (!EFI_ERROR(Status)) Store(Value);
  return Status;
}

// "Unknown" is the name the writer gives a value its table does not know:
// a stored document carries it for whatever the controller reported.
bool IsUnknownName(const CHAR8* Text) {
  return Text != nullptr && AsciiStrCmp(Text, kUnknownName) == 0;
}

// A name that must be in Table: EFI_NOT_FOUND otherwise. In a stored
// document "Unknown" reads as 0, so a written document always reads back; a
// command must name a known value.
template <typename StoreFn>
EFI_STATUS CheckedName(Reading R, const CHAR8* Text, const RAID_ENUM_ENTRY* Table, StoreFn Store) {
  UINT64 Value = LookupEnumValue(Text, Table);
  if (Value == kUnknownValue && R == Reading::Stored && IsUnknownName(Text)) Value = 0;
  if (Value == kUnknownValue) return EFI_NOT_FOUND;
  Store(Value);
  return EFI_SUCCESS;
}

// A UTF-16 copy of Text into Field (a later child replaces an earlier one);
// no contents leave the field NULL.
EFI_STATUS WideField(const CHAR8* Text, RAID_PTR<CHAR16>& Field) {
  CHAR16* Wide = nullptr;
  if (Text != nullptr) {
    Wide = NarrowToWide(Text);
    if (Wide == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  if (Field.Get() != nullptr) FreePool(Field.Get());
  Field.Set(Wide);
  return EFI_SUCCESS;
}

// Text into a fixed field of Size bytes: at most Size bytes, the rest zero.
VOID FixedText(const CHAR8* Text, CHAR8* Field, UINTN Size) {
  ZeroMem(Field, Size);
  if (Text == nullptr) return;
  for (UINTN I = 0; I < Size && Text[I] != '\0'; ++I) Field[I] = Text[I];
}

// 0 when the text starts with F or f, else 1.
UINT8 FirstLetterBoolean(const CHAR8* Text) {
  return (Text != nullptr && (Text[0] == 'F' || Text[0] == 'f')) ? 0 : 1;
}

// A mask of single-value children: only children named Child (or Alternate)
// whose text is a known name count; the field is the OR of their values.
UINT64 StrictMask(const XML_NODE* Container, const CHAR8* Child, const CHAR8* Alternate,
                  const RAID_ENUM_ENTRY* Table) {
  UINT64 Mask = 0;
  for (const XML_NODE* C = Container->child; C != nullptr; C = C->next) {
    if (!Is(C->name, Child) && (Alternate == nullptr || !Is(C->name, Alternate))) continue;
    UINT64 Value = LookupEnumValue(C->contents, Table);
    if (Value != kUnknownValue) Mask |= Value;
  }
  return Mask;
}

// A mask of every child's text, whatever its name; an unknown text ORs in
// all ones (the caller cuts to its field).
UINT64 LooseMask(const XML_NODE* Container, const RAID_ENUM_ENTRY* Table) {
  UINT64 Mask = 0;
  for (const XML_NODE* C = Container->child; C != nullptr; C = C->next) {
    Mask |= LookupEnumValue(C->contents, Table);
  }
  return Mask;
}

// A cache policy mask from CachePolicy, WritePolicy, ReadPolicy and
// DiskPolicy children.
UINT32 CachePolicy(const XML_NODE* Container) {
  UINT64 Mask = 0;
  for (const XML_NODE* C = Container->child; C != nullptr; C = C->next) {
    const RAID_ENUM_ENTRY* Table = nullptr;
    if (Is(C->name, "CachePolicy")) {
      Table = RAID_CACHE_POLICY_NAMES;
    } else if (Is(C->name, "WritePolicy")) {
      Table = RAID_WRITE_POLICY_NAMES;
    } else if (Is(C->name, "ReadPolicy")) {
      Table = RAID_READ_POLICY_NAMES;
    } else if (Is(C->name, "DiskPolicy")) {
      Table = RAID_DISK_POLICY_NAMES;
    } else {
      continue;
    }
    Mask |= LookupEnumValue(C->contents, Table);
  }
  return UINT32(Mask);
}

// A mode byte: the name's value stored (Or false) or ORed into Byte; an
// unknown name fails; bit 7 marks the setting present. In a stored document
// "Unknown" (a value the writer could not name) leaves the byte as it is; in
// a command it is an unknown name like any other.
EFI_STATUS Mode(Reading R, const CHAR8* Text, const RAID_ENUM_ENTRY* Table, bool Or, UINT8& Byte) {
  if (R == Reading::Stored && IsUnknownName(Text)) return EFI_SUCCESS;
  UINT8 Value = UINT8(LookupEnumValue(Text, Table));
  UINT8 Result = Or ? UINT8(Byte | Value) : Value;
  if (Result == 0xFF) return EFI_NOT_FOUND;
  Byte = UINT8(Result | RAID_MODE_PRESENT);
  return EFI_SUCCESS;
}

// Runs the status rule for one child.
bool Step(ChildKind K, EFI_STATUS ChildStatus, EFI_STATUS* Status) {
  if (K == ChildKind::Field || (K == ChildKind::Direct && EFI_ERROR(ChildStatus)))
    *Status = ChildStatus;
  return !EFI_ERROR(*Status);
}

// One RAIDLevelDesc element into Desc.
EFI_STATUS ReadLevelDesc(const XML_NODE* Element, RAID_LEVEL_DESC* Desc, Reading R) {
  if (!Is(Element->name, "RAIDLevelDesc")) return EFI_INVALID_PARAMETER;
  ZeroMem(Desc, sizeof *Desc);
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  for (const XML_NODE* C = Element->child; C != nullptr; C = C->next) {
    const CHAR8* N = C->name;
    const CHAR8* T = C->contents;
    ChildKind K = ChildKind::Field;
    EFI_STATUS S = EFI_SUCCESS;
    if (Is(N, "RAIDLevel")) {
      S = CheckedName(R, T, RAID_LEVEL_NAMES, [&](UINT64 V) { Desc->RAIDLevel = UINT32(V); });
    } else if (Is(N, "MinDisks")) {
      S = Decimal(R, T, kMax32, [&](UINT64 V) { Desc->MinDisks = UINT32(V); });
    } else if (Is(N, "MaxDisks")) {
      S = Decimal(R, T, kMax32, [&](UINT64 V) { Desc->MaxDisks = UINT32(V); });
    } else if (Is(N, "DefaultCachePolicy")) {
      Desc->DefaultCachePolicy = CachePolicy(C);
    } else if (Is(N, "AvailableCachePolicy")) {
      Desc->AvailableCachePolicy = CachePolicy(C);
    } else if (Is(N, "StripeSize")) {
      K = ChildKind::Direct;
      Desc->StripeSize = UINT32(LookupEnumValue(T, RAID_STRIPE_SIZE_NAMES));
    } else if (Is(N, "AvailableStripeSize")) {
      Desc->AvailableStripeSize = UINT32(LooseMask(C, RAID_STRIPE_SIZE_NAMES));
    } else if (Is(N, "BoundsMask")) {
      Desc->BoundsMask = UINT32(LooseMask(C, RAID_BOUND_NAMES));
    } else if (Is(N, "DefaultRLQ")) {
      K = ChildKind::Direct;
      Desc->DefaultRLQ = UINT32(LookupEnumValue(T, RAID_RLQ_NAMES));
    } else if (Is(N, "AvailableRLQ")) {
      Desc->AvailableRLQ = UINT32(LooseMask(C, RAID_RLQ_NAMES));
    } else if (Is(N, "DefaultSRL")) {
      K = ChildKind::Direct;
      Desc->DefaultSRL = UINT32(LookupEnumValue(T, RAID_SRL_NAMES));
    } else if (Is(N, "AvailableSRL")) {
      Desc->AvailableSRL = UINT32(LooseMask(C, RAID_SRL_NAMES));
    } else if (Is(N, "AvailableProtocols") || Is(N, "SupportedDiskProtocols")) {
      Desc->AvailableProtocols = UINT32(StrictMask(C, "Protocol", nullptr, RAID_PROTOCOL_NAMES));
    } else if (Is(N, "Attributes")) {
      Desc->Attributes = UINT32(LooseMask(C, RAID_LEVEL_ATTRIBUTE_NAMES));
    } else {
      K = ChildKind::Unknown;
    }
    if (!Step(K, S, &Status)) return Status;
  }
  return EFI_SUCCESS;
}

// The adapter's level list: one descriptor per level the adapter supports.
// An empty list of an adapter without levels holds nothing and is left
// NULL; descriptors the list does not give name their level from the mask
// (lowest bit first), so the list always reads back as written.
EFI_STATUS ReadLevelParams(const XML_NODE* List, RAID_OBJECT_RECORD* Record, Reading R) {
  // A second list would orphan the first one's entries.
  if (Record->Adapter.RAIDLevelParams.Get() != nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 Mask = Record->Adapter.SupportedRAIDLevels;
  const UINTN Entries = UINTN(__builtin_popcount(Mask));
  if (Entries == 0) return List->child == nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  RAID_LEVEL_DESC* Descs = AllocateZeroArray<RAID_LEVEL_DESC>(Entries);
  if (Descs == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN Filled = 0;
  for (const XML_NODE* C = List->child; C != nullptr && Filled < Entries; C = C->next) {
    EFI_STATUS Status = ReadLevelDesc(C, &Descs[Filled++], R);
    if (EFI_ERROR(Status)) {
      FreePool(Descs);
      return Status;
    }
  }
  UINT32 Levels = Mask;
  for (UINTN I = 0; I < Entries; ++I) {
    const UINT32 Level = Levels & (~Levels + 1);  // lowest level left
    Levels &= Levels - 1;
    if (I >= Filled) Descs[I].RAIDLevel = Level;
  }
  Record->Adapter.RAIDLevelParams.Set(Descs);
  return EFI_SUCCESS;
}

// PCIID by position: four hexadecimal ids, Embedded, Index.
EFI_STATUS ReadPciId(const XML_NODE* Element, RAID_OBJECT_RECORD* Record, Reading R) {
  const XML_NODE* C[6];
  UINTN Count = 0;
  for (const XML_NODE* N = Element->child; N != nullptr && Count < 6; N = N->next) C[Count++] = N;
  if (Count < 6) return EFI_INVALID_PARAMETER;
  UINT64 Ids[4];
  for (UINTN I = 0; I < 4; ++I) {
    EFI_STATUS Status = ReadHex(C[I]->contents, kMax16, &Ids[I], R);
    if (EFI_ERROR(Status)) return Status;
  }
  UINT64 Index;
  EFI_STATUS Status = ReadDecimal(C[5]->contents, kMax31, &Index, R);
  if (EFI_ERROR(Status)) return Status;
  Record->Adapter.VendorID = UINT16(Ids[0]);
  Record->Adapter.DeviceID = UINT16(Ids[1]);
  Record->Adapter.SubvendorID = UINT16(Ids[2]);
  Record->Adapter.SubdeviceID = UINT16(Ids[3]);
  // "true" and unknown texts give 1, "false" 0.
  UINT32 Embedded = UINT32(LookupEnumValue(C[4]->contents, RAID_BOOLEAN_NAMES) & 1);
  Record->Adapter.EmbeddedAndIndex = Embedded | UINT32(Index << 1);
  return EFI_SUCCESS;
}

// One Rate by position: Name, Editable, Value.
EFI_STATUS ReadRate(const XML_NODE* Element, RAID_RATE& Rate, Reading R) {
  const XML_NODE* C = Element->child;
  if (C == nullptr || !Is(C->name, "Name")) return EFI_SUCCESS;
  if (C->contents != nullptr) {
    EFI_STATUS Status = WideField(C->contents, Rate.Name);
    if (EFI_ERROR(Status)) return Status;
  }
  C = C->next;
  if (C == nullptr || !Is(C->name, "Editable")) return EFI_SUCCESS;
  UINT8 Byte = UINT8((Rate.EditableAndValue & ~RAID_RATE_EDITABLE) |
                     (LookupEnumValue(C->contents, RAID_BOOLEAN_NAMES) & 1));
  Rate.EditableAndValue = Byte;
  C = C->next;
  if (C == nullptr || !Is(C->name, "Value")) return EFI_SUCCESS;
  return Decimal(R, C->contents, kMax7, [&](UINT64 V) {
    Rate.EditableAndValue = UINT8((Rate.EditableAndValue & RAID_RATE_EDITABLE) | (V << 1));
  });
}

// Appends one decimal object id to a record's OID list of Count entries.
EFI_STATUS AppendOid(const CHAR8* Text, RAID_PTR<UINT32>& List, UINT32 Count, Reading R) {
  UINT64 Value;
  EFI_STATUS Status = ReadDecimal(Text, kMax32, &Value, R);
  if (EFI_ERROR(Status)) return Status;
  UINT32* Ids = List.Get();
  if (!MakeRoom(&Ids, Count)) return EFI_OUT_OF_RESOURCES;
  Ids[Count] = UINT32(Value);
  List.Set(Ids);
  return EFI_SUCCESS;
}

// A new record at the end of a configuration array; the count grows before
// the record is read, so the owner releases it whatever the read gives.
RAID_OBJECT_RECORD* AppendRecord(RAID_OBJECT_RECORD** Array, UINT32* Count) {
  if (*Count == kMax32 || !MakeRoom(Array, *Count)) return nullptr;
  return &(*Array)[(*Count)++];
}

// Ends an element reader: on failure releases what the record holds.
EFI_STATUS Finish(const CHAR8* Module, EFI_STATUS Status, RAID_OBJECT_RECORD* Record) {
  if (EFI_ERROR(Status)) ReleaseRecordContents(Record);
  Trace(kTrace, Module, u"Exit. %r", Status);
  return Status;
}

// The object header rows every element shares; answers false when Name is
// not one of them.
bool HeaderChild(const XML_NODE* C, RAID_OBJECT_RECORD* Record, EFI_STATUS* S, Reading R) {
  const CHAR8* N = C->name;
  const CHAR8* T = C->contents;
  if (Is(N, "ObjectID")) {
    *S = Decimal(R, T, kMax32, [&](UINT64 V) { Record->ObjectID = UINT32(V); });
  } else if (Is(N, "Name")) {
    *S = WideField(T, Record->Name);
  } else if (Is(N, "FQDD")) {
    *S = WideField(T, Record->FQDD);
  } else if (Is(N, "ObjVersion")) {
    *S = Decimal(R, T, kMax32, [&](UINT64 V) { Record->ObjVersion = UINT32(V); });
  } else {
    return false;
  }
  return true;
}

// The ObjectType row: the name must give the element's own type, which the
// record already holds (a record is always released as what its element is,
// never as what a wrong type row claims).
EFI_STATUS ObjectType(const CHAR8* Text, const RAID_OBJECT_RECORD* Record) {
  return UINT32(LookupEnumValue(Text, RAID_OBJECT_TYPE_NAMES)) == Record->ObjectType
             ? EFI_SUCCESS
             : EFI_INVALID_PARAMETER;
}

// A disk the writer put under several enclosures that share one device id
// (it writes a disk under every enclosure of the id it names) is one disk:
// once the enclosure Record is read, its disks from index First of
// Config->PDs on whose ObjectID an earlier disk has are dropped, so a
// written document reads back with each disk once. Only an enclosure whose
// device id another enclosure of Config has can repeat a disk.
VOID DropRepeatedDisks(const RAID_OBJECT_RECORD* Record, RAID_CONFIG* Config, UINT32 First) {
  const UINT32 Id = Record->Enclosure.DeviceID;
  bool Shared = false;
  for (UINT32 I = 0; I < Config->EnclosureCount && !Shared; ++I) {
    const RAID_OBJECT_RECORD* Other = &Config->Enclosures[I];
    Shared = Other != Record && Other->Enclosure.DeviceID == Id;
  }
  if (!Shared) return;
  UINT32 Kept = First;
  for (UINT32 I = First; I < Config->PDCount; ++I) {
    bool Repeated = false;
    for (UINT32 J = 0; J < First && !Repeated; ++J) {
      Repeated = Config->PDs[J].ObjectID == Config->PDs[I].ObjectID;
    }
    if (Repeated) {
      ReleaseRecordContents(&Config->PDs[I]);
      continue;
    }
    if (Kept != I) CopyMem(&Config->PDs[Kept], &Config->PDs[I], sizeof(RAID_OBJECT_RECORD));
    ++Kept;
  }
  if (Kept != Config->PDCount) {
    ZeroMem(&Config->PDs[Kept], (Config->PDCount - Kept) * sizeof(RAID_OBJECT_RECORD));
    Config->PDCount = Kept;
  }
}

// The largest value of a number field Width bytes wide.
constexpr UINT64 WidthMax(UINT8 Width) {
  return Width >= 8 ? kMax64 : (UINT64(1) << (8 * Width)) - 1;
}

// Reads an Adapter element's children by the rows of the adapter's table
// (adapter_fields.h) into Record and, for the nested objects and the key id,
// into Config.
struct AdapterReader {
  RAID_OBJECT_RECORD* Record;
  RAID_CONFIG* Config;
  Reading R;
  UINTN Rates = 0;  // rate entries filled

  // Child C by its Row; *S receives the child's result. Answers how the
  // child counts for the element's status: its row's kind, or Unknown for a
  // rate past the eighth.
  ChildKind Read(const AdapterField& Row, const XML_NODE* C, EFI_STATUS* S);
};

ChildKind AdapterReader::Read(const AdapterField& Row, const XML_NODE* C, EFI_STATUS* S) {
  RAID_ADAPTER_FIELDS& F = Record->Adapter;
  const CHAR8* T = C->contents;
  auto Store = [&](UINT64 V) { StoreAdapterField(F, Row, V); };
  switch (Row.Form) {
    case AdapterForm::Hex:
      *S = Hex(R, T, WidthMax(Row.Width), Store);
      break;
    case AdapterForm::Decimal:
      *S = Decimal(R, T, WidthMax(Row.Width), Store);
      break;
    case AdapterForm::Text:
      *S = WideField(T, AdapterTextField(F, Row));
      break;
    case AdapterForm::LevelMask:
      // The level list has one entry per supported level: the mask may not
      // change under a list already read.
      if (F.RAIDLevelParams.Get() != nullptr) {
        *S = EFI_INVALID_PARAMETER;
        break;
      }
      [[fallthrough]];
    case AdapterForm::Mask:
      Store(StrictMask(C, Row.Child, Row.AlternateChild, Row.Table));
      break;
    case AdapterForm::Mode:
    case AdapterForm::OrMode:
      *S = Mode(R, T, Row.Table, Row.Form == AdapterForm::OrMode, AdapterModeByte(F, Row));
      break;
    case AdapterForm::Flag: {
      UINT8& Byte = AdapterModeByte(F, Row);
      Byte = UINT8(Byte | Row.Bits);
      break;
    }
    case AdapterForm::PciId:
      *S = ReadPciId(C, Record, R);
      break;
    case AdapterForm::LevelList:
      *S = ReadLevelParams(C, Record, R);
      break;
    case AdapterForm::Rates:
      if (Rates == RAID_RATE_COUNT) return ChildKind::Unknown;
      *S = ReadRate(C, F.Rates[Rates++], R);
      break;
    case AdapterForm::Enclosure: {
      RAID_OBJECT_RECORD* Added = AppendRecord(&Config->Enclosures, &Config->EnclosureCount);
      *S = Added == nullptr ? EFI_OUT_OF_RESOURCES
                            : ReadEnclosureElement(const_cast<XML_NODE*>(C), Added, Config, R);
      break;
    }
    case AdapterForm::Disk: {
      RAID_OBJECT_RECORD* Added = AppendRecord(&Config->PDs, &Config->PDCount);
      *S = Added == nullptr ? EFI_OUT_OF_RESOURCES
                            : ReadPdElement(const_cast<XML_NODE*>(C), Added, R);
      break;
    }
    case AdapterForm::VirtualDisk: {
      RAID_OBJECT_RECORD* Added = AppendRecord(&Config->VDs, &Config->VDCount);
      *S = Added == nullptr ? EFI_OUT_OF_RESOURCES
                            : ReadVdElement(const_cast<XML_NODE*>(C), Added, R);
      break;
    }
    case AdapterForm::KeyId: {
      Trace(kTrace, "parseAdapter", u"ParsingKeyid");
      RAID_KEY_RECORD* Key = nullptr;
      *S = NewKeyRecord(T == nullptr ? "" : T, MAX_UINTN, &Key);
      if (*S == EFI_BAD_BUFFER_SIZE) *S = EFI_INVALID_PARAMETER;
      if (!EFI_ERROR(*S)) {
        WipeAndFree(Config->Key, sizeof(RAID_KEY_RECORD));
        Config->Key = Key;
      }
      break;
    }
  }
  return Row.Kind;
}

}  // namespace

EFI_STATUS ReadPdElement(XML_NODE* Pd, RAID_OBJECT_RECORD* Record, Reading R) {
  Trace(kTrace, "parsePD", u"Entered.");
  if (Pd == nullptr || Record == nullptr) {
    Trace(kTrace, "parsePD", u"Exit. %r", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Record, sizeof *Record);
  Record->ObjectType = RAID_OBJECT_PD;
  EFI_STATUS Status = Pd->child == nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  for (const XML_NODE* C = Pd->child; C != nullptr; C = C->next) {
    const CHAR8* N = C->name;
    const CHAR8* T = C->contents;
    RAID_PD_FIELDS& F = Record->Pd;
    ChildKind K = ChildKind::Field;
    EFI_STATUS S = EFI_SUCCESS;
    if (Is(N, "ObjectType")) {
      S = ObjectType(T, Record);
    } else if (Is(N, "ObjectID")) {
      S = Decimal(R, T, kMax32, [&](UINT64 V) {
        Record->ObjectID = UINT32(V);
        F.DeviceID = UINT32(V);
      });
    } else if (HeaderChild(C, Record, &S, R)) {
    } else if (Is(N, "Size")) {
      S = Decimal(R, T, kMax64, [&](UINT64 V) { F.Size = V; });
    } else if (Is(N, "FreeSize")) {
      S = Decimal(R, T, kMax64, [&](UINT64 V) { F.FreeSize = V; });
    } else if (Is(N, "UsedSize")) {
      S = Decimal(R, T, kMax64, [&](UINT64 V) { F.UsedSize = V; });
    } else if (Is(N, "State")) {
      K = ChildKind::Direct;
      F.State = LookupEnumValue(T, RAID_STATE_NAMES);
    } else if (Is(N, "DeviceID")) {
      K = ChildKind::Direct;  // the device id is the ObjectID's
    } else if (Is(N, "EnclosureObjectID")) {
      S = Decimal(R, T, kMax32, [&](UINT64 V) { F.EnclosureObjectID = UINT32(V); });
    } else if (Is(N, "EnclosureDeviceID")) {
      S = Decimal(R, T, kMax32, [&](UINT64 V) { F.EnclosureDeviceID = UINT32(V); });
    } else if (Is(N, "WWN")) {
      S = Hex(R, T, kMax64, [&](UINT64 V) { F.WWN = V; });
    } else if (Is(N, "Protocol")) {
      S = CheckedName(R, T, RAID_PROTOCOL_NAMES, [&](UINT64 V) { F.Protocol = UINT32(V); });
    } else if (Is(N, "Port")) {
      S = Decimal(R, T, kMax8, [&](UINT64 V) { F.Port = UINT8(V); });
    } else if (Is(N, "Slot")) {
      S = Decimal(R, T, kMax8, [&](UINT64 V) { F.Slot = UINT8(V); });
    } else if (Is(N, "Hotspare")) {
      K = ChildKind::Direct;
      F.Hotspare = UINT8(LookupEnumValue(T, RAID_HOTSPARE_NAMES));
    } else if (Is(N, "CapableSpeeds")) {
      F.CapableSpeeds = UINT32(StrictMask(C, "Speed", nullptr, RAID_SPEED_NAMES));
    } else if (Is(N, "Attributes")) {
      F.Attributes = UINT8(LooseMask(C, RAID_PD_ATTRIBUTE_NAMES));
    } else if (Is(N, "SecureState")) {
      K = ChildKind::Direct;
      F.SecureState = UINT32(LookupEnumValue(T, RAID_SECURE_STATE_NAMES));
    } else if (Is(N, "ManufactureName")) {
      K = ChildKind::Direct;
      FixedText(T, F.ManufactureName, sizeof F.ManufactureName);
    } else if (Is(N, "ModelName")) {
      K = ChildKind::Direct;
      FixedText(T, F.ModelName, sizeof F.ModelName);
    } else if (Is(N, "Revision")) {
      K = ChildKind::Direct;
      FixedText(T, F.Revision, sizeof F.Revision);
    } else if (Is(N, "SerialNumber")) {
      K = ChildKind::Direct;
      FixedText(T, F.SerialNumber, sizeof F.SerialNumber);
    } else if (Is(N, "ManufactureYear")) {
      S = Decimal(R, T, kMax32, [&](UINT64 V) { F.ManufactureYear = UINT32(V); });
    } else if (Is(N, "ManufactureWeek")) {
      S = Decimal(R, T, kMax16, [&](UINT64 V) { F.ManufactureWeek = UINT16(V); });
    } else if (Is(N, "ManufactureDay")) {
      S = Decimal(R, T, kMax16, [&](UINT64 V) { F.ManufactureDay = UINT16(V); });
    } else if (Is(N, "VD")) {
      // VDCount is one byte: a 256th id has nowhere to go.
      S = F.VDCount == kMax8 ? EFI_INVALID_PARAMETER : AppendOid(T, F.VDs, F.VDCount, R);
      if (!EFI_ERROR(S)) ++F.VDCount;
    } else {
      K = ChildKind::Unknown;
    }
    if (!Step(K, S, &Status)) break;
  }
  return Finish("parsePD", Status, Record);
}

EFI_STATUS ReadVdElement(XML_NODE* Vd, RAID_OBJECT_RECORD* Record, Reading R) {
  Trace(kTrace, "parseVD", u"Entered.");
  if (Vd == nullptr || Record == nullptr) {
    Trace(kTrace, "parseVD", u"Exit. %r", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Record, sizeof *Record);
  Record->ObjectType = RAID_OBJECT_VD;
  EFI_STATUS Status = Vd->child == nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  for (const XML_NODE* C = Vd->child; C != nullptr; C = C->next) {
    const CHAR8* N = C->name;
    const CHAR8* T = C->contents;
    RAID_VD_FIELDS& F = Record->Vd;
    ChildKind K = ChildKind::Field;
    EFI_STATUS S = EFI_SUCCESS;
    if (Is(N, "ObjectType")) {
      S = ObjectType(T, Record);
    } else if (HeaderChild(C, Record, &S, R)) {
    } else if (Is(N, "TargetID")) {
      S = Decimal(R, T, kMax32, [&](UINT64 V) { F.TargetID = UINT32(V); });
    } else if (Is(N, "RAIDLevel")) {
      S = CheckedName(R, T, RAID_LEVEL_NAMES, [&](UINT64 V) { F.RAIDLevel = UINT32(V); });
    } else if (Is(N, "Attributes")) {
      F.Attributes = UINT32(LooseMask(C, RAID_VD_ATTRIBUTE_NAMES));
    } else if (Is(N, "RAIDLevelDesc")) {
      S = ReadLevelDesc(C, &F.RAIDLevelDesc, R);
    } else if (Is(N, "RLQ")) {
      K = ChildKind::Direct;
      F.RLQ = UINT32(LookupEnumValue(T, RAID_RLQ_NAMES));
    } else if (Is(N, "SRL")) {
      K = ChildKind::Direct;
      F.SRL = UINT32(LookupEnumValue(T, RAID_SRL_NAMES));
    } else if (Is(N, "SpanDepth")) {
      S = Decimal(R, T, kMax32, [&](UINT64 V) { F.SpanDepth = UINT32(V); });
    } else if (Is(N, "PDsPerSpan")) {
      S = Decimal(R, T, kMax32, [&](UINT64 V) { F.PDsPerSpan = UINT32(V); });
    } else if (Is(N, "Size")) {
      S = Decimal(R, T, kMax64, [&](UINT64 V) { F.Size = V; });
    } else if (Is(N, "State")) {
      K = ChildKind::Direct;
      F.State = LookupEnumValue(T, RAID_STATE_NAMES);
    } else if (Is(N, "StripeSize")) {
      K = ChildKind::Direct;
      F.StripeSize = UINT32(LookupEnumValue(T, RAID_STRIPE_SIZE_NAMES));
    } else if (Is(N, "CurrentCachePolicy")) {
      F.CurrentCachePolicy = CachePolicy(C);
    } else if (Is(N, "AccessPolicy")) {
      K = ChildKind::Direct;
      F.AccessPolicy = UINT32(LookupEnumValue(T, RAID_ACCESS_POLICY_NAMES));
    } else if (Is(N, "DiskCachePolicy")) {
      K = ChildKind::Direct;
      F.DiskCachePolicy = UINT32(LookupEnumValue(T, RAID_DISK_POLICY_NAMES));
    } else if (Is(N, "StartingLba")) {
      S = Decimal(R, T, kMax64, [&](UINT64 V) { F.StartingLba = V; });
    } else if (Is(N, "PD")) {
      S = F.PDCount == kMax32 ? EFI_INVALID_PARAMETER : AppendOid(T, F.PDs, F.PDCount, R);
      if (!EFI_ERROR(S)) ++F.PDCount;
    } else {
      K = ChildKind::Unknown;
    }
    if (!Step(K, S, &Status)) break;
  }
  return Finish("parseVD", Status, Record);
}

EFI_STATUS ReadEnclosureElement(XML_NODE* Enclosure, RAID_OBJECT_RECORD* Record,
                                RAID_CONFIG* Config, Reading R) {
  Trace(kTrace, "parseEnclosure", u"Entered.");
  if (Enclosure == nullptr || Record == nullptr || Config == nullptr) {
    Trace(kTrace, "parseEnclosure", u"Exit. %r", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Record, sizeof *Record);
  Record->ObjectType = RAID_OBJECT_ENCLOSURE;
  const UINT32 FirstDisk = Config->PDCount;
  EFI_STATUS Status = Enclosure->child == nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  for (const XML_NODE* C = Enclosure->child; C != nullptr; C = C->next) {
    const CHAR8* N = C->name;
    const CHAR8* T = C->contents;
    RAID_ENCLOSURE_FIELDS& F = Record->Enclosure;
    ChildKind K = ChildKind::Field;
    EFI_STATUS S = EFI_SUCCESS;
    if (Is(N, "ObjectType")) {
      S = ObjectType(T, Record);
    } else if (HeaderChild(C, Record, &S, R)) {
    } else if (Is(N, "DeviceID")) {
      S = Decimal(R, T, kMax32, [&](UINT64 V) { F.DeviceID = UINT32(V); });
    } else if (Is(N, "SlotCount")) {
      S = Decimal(R, T, kMax8, [&](UINT64 V) { F.SlotCount = UINT8(V); });
    } else if (Is(N, "Position")) {
      S = Decimal(R, T, kMax8, [&](UINT64 V) { F.Position = UINT8(V); });
    } else if (Is(N, "Port")) {
      S = Decimal(R, T, kMax7, [&](UINT64 V) {
        F.MultipathAndPort = UINT8((F.MultipathAndPort & RAID_ENCLOSURE_MULTIPATH) | (V << 1));
      });
    } else if (Is(N, "Multipath")) {
      F.MultipathAndPort =
          UINT8((F.MultipathAndPort & ~RAID_ENCLOSURE_MULTIPATH) | FirstLetterBoolean(T));
    } else if (Is(N, "EMMCount")) {
      S = Decimal(R, T, kMax8, [&](UINT64 V) { F.EMMCount = UINT8(V); });
    } else if (Is(N, "FanCount")) {
      S = Decimal(R, T, kMax8, [&](UINT64 V) { F.FanCount = UINT8(V); });
    } else if (Is(N, "PSUCount")) {
      S = Decimal(R, T, kMax8, [&](UINT64 V) { F.PSUCount = UINT8(V); });
    } else if (Is(N, "TempProbeCount")) {
      S = Decimal(R, T, kMax8, [&](UINT64 V) { F.TempProbeCount = UINT8(V); });
    } else if (Is(N, "ServiceTag")) {
      K = ChildKind::Direct;
      FixedText(T, F.ServiceTag, sizeof F.ServiceTag);
    } else if (Is(N, "AssetTag")) {
      K = ChildKind::Direct;
      FixedText(T, F.AssetTag, sizeof F.AssetTag);
    } else if (Is(N, "Revision")) {
      K = ChildKind::Direct;
      FixedText(T, F.Revision, sizeof F.Revision);
    } else if (Is(N, "PD")) {
      // PDCount is one byte: a 256th disk cannot be counted.
      if (F.PDCount == kMax8) {
        S = EFI_INVALID_PARAMETER;
      } else {
        RAID_OBJECT_RECORD* Disk = AppendRecord(&Config->PDs, &Config->PDCount);
        S = Disk == nullptr ? EFI_OUT_OF_RESOURCES
                            : ReadPdElement(const_cast<XML_NODE*>(C), Disk, R);
        if (!EFI_ERROR(S)) ++F.PDCount;
      }
    } else {
      K = ChildKind::Unknown;
    }
    if (!Step(K, S, &Status)) break;
  }
  if (!EFI_ERROR(Status)) DropRepeatedDisks(Record, Config, FirstDisk);
  return Finish("parseEnclosure", Status, Record);
}

EFI_STATUS ReadAdapterElement(XML_NODE* Adapter, RAID_CONFIG* Config, Reading R) {
  Trace(kTrace, "parseAdapter", u"Entered.");
  if (Adapter == nullptr || Config == nullptr) {
    // "%X" takes 32 bits: the low halves of the two addresses.
    Trace(kTrace, "parseAdapter", u"Invalid parameters adapter = %X cache = %X\n", Low32(Adapter),
          Low32(Config));
    Trace(kTrace, "parseAdapter", u"Exit. %r", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  auto* Record = static_cast<RAID_OBJECT_RECORD*>(AllocateZeroPool(sizeof(RAID_OBJECT_RECORD)));
  if (Record == nullptr) {
    Trace(kTrace, "parseAdapter", u"Exit. %r", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  Config->Adapter = Record;
  EFI_STATUS Status = Adapter->child == nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  AdapterReader Fields{Record, Config, R};
  bool WrongType = false;
  for (const XML_NODE* C = Adapter->child; C != nullptr; C = C->next) {
    const CHAR8* N = C->name;
    const CHAR8* T = C->contents;
    ChildKind K = ChildKind::Field;
    EFI_STATUS S = EFI_SUCCESS;
    if (Is(N, "ObjectType")) {
      S = ObjectType(T, Record);
      if (EFI_ERROR(S)) {
        Trace(kTrace, "parseAdapter", u"Incorrect object type %X!\n",
              UINT32(LookupEnumValue(T, RAID_OBJECT_TYPE_NAMES)));
        WrongType = true;
      }
    } else if (HeaderChild(C, Record, &S, R)) {
    } else if (const AdapterField* Row = FindAdapterField(N)) {
      K = Fields.Read(*Row, C, &S);
    } else {
      K = ChildKind::Unknown;
    }
    if (!Step(K, S, &Status)) break;
  }
  if (EFI_ERROR(Status)) {
    if (!WrongType) Trace(kTrace, "parseAdapter", u"End error!");
    OfflineFree(nullptr, Record, 1);
    Config->Adapter = nullptr;
  }
  Trace(kTrace, "parseAdapter", u"Exit. %r", Status);
  return Status;
}

EFI_STATUS parseAdapter(XML_NODE* Adapter, RAID_CONFIG* Config) {
  return ReadAdapterElement(Adapter, Config, Reading::Stored);
}

EFI_STATUS parseEnclosure(XML_NODE* Enclosure, RAID_OBJECT_RECORD* Record, RAID_CONFIG* Config) {
  return ReadEnclosureElement(Enclosure, Record, Config, Reading::Stored);
}

EFI_STATUS parsePD(XML_NODE* Pd, RAID_OBJECT_RECORD* Record) {
  return ReadPdElement(Pd, Record, Reading::Stored);
}

EFI_STATUS parseVD(XML_NODE* Vd, RAID_OBJECT_RECORD* Record) {
  return ReadVdElement(Vd, Record, Reading::Stored);
}

}  // namespace raidconfig
