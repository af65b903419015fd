// The document reader: stored configurations and command lists into
// RAID_CONFIG slots.
//
// A document either reads whole or fails: a Method that cannot be read, or
// Adapter and Method elements left over when every slot is filled, fail it,
// so a caller never runs part of a command list. Pass phrases are secrets:
// the key records are zeroed before they are freed, the parsed tree's
// pass-phrase texts are zeroed before the tree is freed, and no trace shows
// one.
#include "drivers/arraykeeper/raidconfig_internal.h"
#include "support/string.h"

namespace raidconfig {

namespace {

bool Is(const CHAR8* Name, const CHAR8* Expected) {
  return Name != nullptr && AsciiStrCmp(Name, Expected) == 0;
}

bool IsSecret(const CHAR8* Name) {
  return Is(Name, "Passphrase") || Is(Name, "NewPassphrase") || Is(Name, "OldPassphrase");
}

// Zeroes the text of every pass-phrase element in the tree under Root,
// walking without recursion.
VOID WipeSecrets(XML_NODE* Root) {
  XML_NODE* Node = Root;
  while (Node != nullptr) {
    if (IsSecret(Node->name) && Node->contents != nullptr) {
      volatile CHAR8* Text = Node->contents;
      const UINTN Length = AsciiStrLen(Node->contents);
      for (UINTN I = 0; I < Length; ++I) Text[I] = '\0';
    }
    if (Node->child != nullptr) {
      Node = Node->child;
      continue;
    }
    while (Node != nullptr && Node != Root && Node->next == nullptr) Node = Node->parent;
    if (Node == nullptr || Node == Root) break;
    Node = Node->next;
  }
}

// The decimal text of a PCI location number (0 to 255).
EFI_STATUS ReadLocation(const XML_NODE* Node, UINT8* Out) {
  UINT64 Value;
  EFI_STATUS Status = ReadDecimal(Node->contents, 0xFF, &Value);
  if (!EFI_ERROR(Status)) *Out = UINT8(Value);
  return Status;
}

// Releases a key or rekey record: zeroed, then freed; the OUT pointer
// becomes NULL.
template <typename T>
VOID DropSecret(T** Record) {
  WipeAndFree(*Record, sizeof(T));
  *Record = nullptr;
}

// Decodes a base64 pass phrase into a 33-byte field (zero-filled first).
EFI_STATUS DecodePassphrase(const CHAR8* Text, UINT8* Field) {
  ZeroMem(Field, RAID_PASSPHRASE_SIZE);
  UINTN Length = 0;
  return Base64Decode(Text == nullptr ? "" : Text, Field, RAID_PASSPHRASE_SIZE, &Length);
}

// The key id into a 256-byte field: at most 255 bytes, terminated.
EFI_STATUS CopyKeyId(const CHAR8* Text, CHAR8* Field) {
  ZeroMem(Field, RAID_KEY_ID_SIZE);
  if (Text == nullptr) return EFI_SUCCESS;
  const UINTN Length = AsciiStrLen(Text);
  if (Length > kMaxKeyIdLength) return EFI_INVALID_PARAMETER;
  CopyMem(Field, Text, Length);
  return EFI_SUCCESS;
}

// Replaces Command's object with Object (releasing an earlier one).
VOID SetObject(RAID_MGMT_COMMAND* Command, RAID_COMMAND_OBJECT* Object) {
  FreeCommandObject(Command->Object);
  Command->Object = Object;
}

// The object of a Method's Object element into Command.
EFI_STATUS ReadObject(const XML_NODE* Object, RAID_MGMT_COMMAND* Command) {
  Trace(kTrace, "parseMethod", u"Found Object...");
  XML_NODE* First = Object->child;
  if (First == nullptr) {
    Trace(kTrace, "parseMethod", u"Invalid object parameter format!");
    return EFI_INVALID_PARAMETER;
  }
  if (Is(First->name, "Key")) {
    Trace(kTrace, "parseMethod", u"Found Key...");
    const bool Rekey = Command->Command == RAID_METHOD_REKEY;
    RAID_COMMAND_OBJECT* Block =
        NewCommandObject(Rekey ? CommandObjectKind::Rekey : CommandObjectKind::Key);
    if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
    RAID_KEY_RECORD* Key = nullptr;
    RAID_REKEY_RECORD* RekeyRecord = nullptr;
    EFI_STATUS Status =
        GetKeyFromXML(First, Rekey ? nullptr : &Key, Rekey ? &RekeyRecord : nullptr);
    if (EFI_ERROR(Status)) {
      FreeCommandObject(Block);
      return Status;
    }
    // The record moves into the tagged block; the loose copy is wiped.
    if (Rekey) {
      CopyMem(&Block->Rekey, RekeyRecord, sizeof *RekeyRecord);
      DropSecret(&RekeyRecord);
    } else {
      CopyMem(&Block->Key, Key, sizeof *Key);
      DropSecret(&Key);
    }
    SetObject(Command, Block);
    Command->Revision = RAID_COMMAND_REVISION_SECURE;
    return EFI_SUCCESS;
  }
  RAID_COMMAND_OBJECT* Block = NewCommandObject(CommandObjectKind::Record);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status;
  if (Is(First->name, "Adapter") || Is(First->name, "Enclosure")) {
    // The nested objects (disks of an enclosure, everything of an adapter)
    // are read into a scratch configuration and dropped: the command's
    // object is the one record.
    RAID_CONFIG Scratch{};
    if (Is(First->name, "Adapter")) {
      Status = ReadAdapterElement(First, &Scratch, Reading::Command);
      if (!EFI_ERROR(Status)) {
        CopyMem(&Block->Record, Scratch.Adapter, sizeof(RAID_OBJECT_RECORD));
        FreePool(Scratch.Adapter);  // its texts now belong to the block
        Scratch.Adapter = nullptr;
      }
    } else {
      Status = ReadEnclosureElement(First, &Block->Record, &Scratch, Reading::Command);
    }
    FreeRaidConfig(&Scratch, kFreeAll);
  } else if (Is(First->name, "PD")) {
    Status = ReadPdElement(First, &Block->Record, Reading::Command);
  } else if (Is(First->name, "VD")) {
    Status = ReadVdElement(First, &Block->Record, Reading::Command);
  } else {
    Status = EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) {
    FreeCommandObject(Block);
    return Status;
  }
  SetObject(Command, Block);
  return EFI_SUCCESS;
}

// Whether Command's object fits its method and object type: a key record
// only for a Lock of the adapter or of disks, a rekey record only for a
// Rekey of the adapter, an object record only of the command's own object
// type and never for Lock or Rekey. The service reads the object by the
// method and type, and so does the result log.
bool ObjectFits(const RAID_MGMT_COMMAND& Command) {
  const auto* Object = static_cast<const RAID_COMMAND_OBJECT*>(Command.Object);
  if (Object == nullptr) return true;
  const bool Keyed = Command.Command == RAID_METHOD_LOCK || Command.Command == RAID_METHOD_REKEY;
  switch (Object->Kind) {
    case CommandObjectKind::Key:
      return Command.Command == RAID_METHOD_LOCK &&
             (Command.ObjectType == RAID_OBJECT_ADAPTER || Command.ObjectType == RAID_OBJECT_PD);
    case CommandObjectKind::Rekey:
      return Command.Command == RAID_METHOD_REKEY && Command.ObjectType == RAID_OBJECT_ADAPTER;
    case CommandObjectKind::Record:
      return !Keyed && Object->Record.ObjectType == Command.ObjectType;
  }
  return false;
}

// Appends the finished command to Config's list.
EFI_STATUS AppendCommand(RAID_CONFIG* Config, const RAID_MGMT_COMMAND* Command) {
  if (Config->CommandCount == 0xFFFFFFFF || !MakeRoom(&Config->Commands, Config->CommandCount)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Config->Commands[Config->CommandCount++] = *Command;
  return EFI_SUCCESS;
}

EFI_STATUS MethodBody(XML_NODE* Method, RAID_CONFIG* Config, RAID_MGMT_COMMAND* Command) {
  if (Method->attributes == nullptr) {
    Trace(kTrace, "parseMethod", u"No attributes on method!");
    return EFI_INVALID_PARAMETER;
  }
  Trace(kTrace, "parseMethod", u"Searching Attributes...");
  bool Found = false;
  for (const XML_ATTRIBUTE* A = Method->attributes; A != nullptr && !Found; A = A->next) {
    if (!Is(A->name, "name")) continue;
    Trace(kTrace, "parseMethod", u"Found method name, it is %a", A->value);
    UINT64 Code = LookupEnumValue(A->value, RAID_METHOD_NAMES);
    if (Code != kUnknownValue) {
      Command->Command = UINT32(Code);
      Found = true;
    }
  }
  if (!Found) {
    Trace(kTrace, "parseMethod", u"Couldn't located method name!");
    return EFI_INVALID_PARAMETER;
  }
  Trace(kTrace, "parseMethod", u"Searching Children...");
  for (XML_NODE* C = Method->child; C != nullptr; C = C->next) {
    if (Is(C->name, "ObjectType")) {
      Trace(kTrace, "parseMethod", u"Found Object Type...");
      UINT64 Type = LookupEnumValue(C->contents, RAID_OBJECT_TYPE_NAMES);
      if (Type == kUnknownValue) return EFI_INVALID_PARAMETER;  // never sent as 0xFFFFFFFF
      Command->ObjectType = UINT32(Type);
    } else if (Is(C->name, "OID")) {
      Trace(kTrace, "parseMethod", u"Found OID...");
      UINT64 Id;
      EFI_STATUS Status = ReadDecimal(C->contents, 0xFFFFFFFF, &Id, Reading::Command);
      if (EFI_ERROR(Status)) return Status;
      if (Command->OidCount == 0xFFFFFFFF || !MakeRoom(&Command->Oids, Command->OidCount)) {
        return EFI_OUT_OF_RESOURCES;
      }
      Command->Oids[Command->OidCount++] = UINT32(Id);
    } else if (Is(C->name, "Object")) {
      EFI_STATUS Status = ReadObject(C, Command);
      if (EFI_ERROR(Status)) return Status;
    }
  }
  // Checked once every child is read (the ObjectType may follow the Object).
  if (!ObjectFits(*Command)) {
    Trace(kTrace, "parseMethod", u"Object does not fit the method and object type!");
    return EFI_INVALID_PARAMETER;
  }
  Trace(kTrace, "parseMethod", u"Done Parsing Command, adding to list...");
  EFI_STATUS Status = AppendCommand(Config, Command);
  if (EFI_ERROR(Status)) return Status;
  Trace(kTrace, "parseMethod", u"Command Count is now %d", Config->CommandCount);
  if (gDebug != nullptr && gDebug->GetLogLevel != nullptr &&
      INT32(gDebug->GetLogLevel()) <= INT32(NORV_LOG_TRACE)) {
    for (UINT32 I = 0; I < Config->CommandCount; ++I) {
      Trace(kTrace, "parseMethod", u"Command[%d] is %x", I, Config->Commands[I].Command);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS GetKeyFromXML(XML_NODE* Key, RAID_KEY_RECORD** KeyRecord,
                         RAID_REKEY_RECORD** RekeyRecord) {
  Trace(kTrace, "GetKeyFromXML", u"Entered.");
  EFI_STATUS Status = EFI_SUCCESS;
  const bool Rekey = RekeyRecord != nullptr;
  if (Key == nullptr || (KeyRecord == nullptr) == (RekeyRecord == nullptr)) {
    Trace(kTrace, "GetKeyFromXML", u"Null Params!");
    Status = EFI_INVALID_PARAMETER;
  } else if (Key->child == nullptr) {
    Trace(kTrace, "GetKeyFromXML", u"Not a key or rekey!");
    Status = EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) {
    Trace(kTrace, "GetKeyFromXML", u"Exit. %r", Status);
    return Status;
  }
  RAID_KEY_RECORD* Target;  // the key whose id and mode the element sets
  if (Rekey) {
    Trace(kTrace, "GetKeyFromXML", u"ReKey");
    *RekeyRecord = static_cast<RAID_REKEY_RECORD*>(AllocateZeroPool(sizeof(RAID_REKEY_RECORD)));
    Target = *RekeyRecord == nullptr ? nullptr : &(*RekeyRecord)->New;
  } else {
    Trace(kTrace, "GetKeyFromXML", u"Key");
    *KeyRecord = static_cast<RAID_KEY_RECORD*>(AllocateZeroPool(sizeof(RAID_KEY_RECORD)));
    Target = *KeyRecord;
  }
  if (Target == nullptr) {
    Trace(kTrace, "GetKeyFromXML", u"Exit. %r", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  bool ModeSeen = false;
  for (const XML_NODE* C = Key->child; C != nullptr && !EFI_ERROR(Status); C = C->next) {
    if (Is(C->name, "Mode")) {
      Trace(kTrace, "GetKeyFromXML", u"Parsing Mode");
      // One mode per key: a second one would be ORed into a third value.
      if (ModeSeen) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      ModeSeen = true;
      UINT16 Mode =
          UINT16(Target->SecurityMode | UINT16(LookupEnumValue(C->contents, RAID_KEY_MODE_NAMES)));
      Target->SecurityMode = Mode;
      if (Mode == 0xFFFF) {
        Trace(kTrace, "GetKeyFromXML",
              Rekey ? u"Parse Security Mode for rekey method fails"
                    : u"Parse Security Mode for key/lock method fails");
        Status = EFI_NOT_FOUND;
      }
    } else if (Is(C->name, "KeyID")) {
      Trace(kTrace, "GetKeyFromXML", u"Parsing KeyID");
      Status = CopyKeyId(C->contents, Target->KeyID);
    } else if (Is(C->name, "Passphrase")) {
      Trace(kTrace, "GetKeyFromXML", u"Parsing Passphrase");
      if (Rekey) {
        Trace(kTrace, "GetKeyFromXML", u"Passphrase unexpected in rekey method!");
        Status = EFI_INVALID_PARAMETER;
      } else {
        Status = DecodePassphrase(C->contents, Target->Passphrase);
      }
    } else if (Is(C->name, "OldPassphrase")) {
      Trace(kTrace, "GetKeyFromXML", u"Parsing OldPassphrase");
      if (!Rekey) {
        Trace(kTrace, "GetKeyFromXML", u"OldPassphrase unexpected in key/lock method!");
        Status = EFI_INVALID_PARAMETER;
      } else {
        Status = DecodePassphrase(C->contents, (*RekeyRecord)->Old.Passphrase);
      }
    } else if (Is(C->name, "NewPassphrase")) {
      Trace(kTrace, "GetKeyFromXML", u"Parsing NewPassphrase");
      if (!Rekey) {
        Trace(kTrace, "GetKeyFromXML", u"NewPassphrase unexpected in key/lock method!");
        Status = EFI_INVALID_PARAMETER;
      } else {
        Status = DecodePassphrase(C->contents, (*RekeyRecord)->New.Passphrase);
      }
    }
  }
  if (EFI_ERROR(Status)) {
    if (Rekey) {
      DropSecret(RekeyRecord);
    } else {
      DropSecret(KeyRecord);
    }
  }
  Trace(kTrace, "GetKeyFromXML", u"Exit. %r", Status);
  return Status;
}

EFI_STATUS parseMethod(XML_NODE* Method, RAID_CONFIG* Config) {
  Trace(kTrace, "parseMethod", u"Entered.");
  if (Method == nullptr || Config == nullptr) {
    Trace(kTrace, "parseMethod", u"Null Params!");
    Trace(kTrace, "parseMethod", u"Exit. %r", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  RAID_MGMT_COMMAND Command{};
  EFI_STATUS Status = MethodBody(Method, Config, &Command);
  if (EFI_ERROR(Status)) {
    if (Command.Oids != nullptr) FreePool(Command.Oids);
    FreeCommandObject(Command.Object);
  }
  Trace(kTrace, "parseMethod", u"Exit. %r", Status);
  return Status;
}

EFI_STATUS ParseRAIDData(XML_NODE* RaidData, RAID_CONFIG** Slots, UINT32* Count, UINT8 Bus,
                         UINT8 Device, UINT8 Function) {
  Trace(kTrace, "ParseRAIDData", u"Entered.");
  EFI_STATUS Status = EFI_SUCCESS;
  if (RaidData == nullptr || Slots == nullptr || Count == nullptr || *Count == 0) {
    Status = EFI_INVALID_PARAMETER;
  } else if (RaidData->child == nullptr) {
    Status = EFI_UNSUPPORTED;
    *Count = 0;
  }
  if (EFI_ERROR(Status)) {
    Trace(kTrace, "ParseRAIDData", u"Exit. %r", Status);
    return Status;
  }
  const UINT32 Capacity = *Count;
  UINT32 Read = 0;
  bool Fresh = true;
  for (XML_NODE* C = RaidData->child; C != nullptr; C = C->next) {
    const bool Adapter = Is(C->name, "Adapter");
    const bool Method = Is(C->name, "Method");
    // Every slot is filled and an element is left: the document does not fit.
    if (Read == Capacity) {
      if (!Adapter && !Method) continue;
      Status = EFI_BUFFER_TOO_SMALL;
      break;
    }
    // The slot being filled exists from the first child on, whatever its
    // name: a command list of other children is an empty list.
    if (Slots[Read] == nullptr) {
      Slots[Read] = static_cast<RAID_CONFIG*>(AllocateZeroPool(sizeof(RAID_CONFIG)));
      if (Slots[Read] == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
    } else if (Fresh) {
      ZeroMem(Slots[Read], sizeof(RAID_CONFIG));
    }
    if (!Adapter && !Method) continue;
    RAID_CONFIG* Config = Slots[Read];
    if (Adapter) {
      Status = parseAdapter(C, Config);
      if (EFI_ERROR(Status)) break;
      Config->Adapter->Adapter.Bus = Bus;
      Config->Adapter->Adapter.Device = Device;
      Config->Adapter->Adapter.Function = Function;
      ++Read;
      Fresh = true;
    } else {
      Status = parseMethod(C, Config);
      if (EFI_ERROR(Status)) break;
      Fresh = false;
    }
  }
  *Count = EFI_ERROR(Status) ? 0 : Read;
  Trace(kTrace, "ParseRAIDData", u"Exit. %r", Status);
  return Status;
}

EFI_STATUS ParseZYNComponent(XML_NODE* Root, RAID_CONFIG** Slots, UINT32* Count) {
  Trace(kTrace, "ParseZYNComponent", u"Entered.");
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (Root == nullptr || Slots == nullptr || Count == nullptr || *Count == 0) {
    Trace(kTrace, "ParseZYNComponent", u"Exit. %r", Status);
    return Status;
  }
  if (Root->child == nullptr) {
    *Count = 0;
    Trace(kTrace, "ParseZYNComponent", u"Exit. %r", Status);
    return Status;
  }
  UINT8 Location[3] = {0, 0, 0};  // bus, device, function
  XML_NODE* Configuration = Root->child;
  if (Is(Configuration->name, "Inventory")) {
    for (XML_NODE* Id = Configuration->child; Id != nullptr; Id = Id->next) {
      if (!Is(Id->name, "Identifier")) continue;
      for (XML_NODE* Loc = Id->child; Loc != nullptr; Loc = Loc->next) {
        if (!Is(Loc->name, "PCILocation")) continue;
        for (XML_NODE* N = Loc->child; N != nullptr; N = N->next) {
          UINTN Which = Is(N->name, "PCIBus")        ? 0
                        : Is(N->name, "PCIDevice")   ? 1
                        : Is(N->name, "PCIFunction") ? 2
                                                     : 3;
          if (Which == 3) continue;
          Status = ReadLocation(N, &Location[Which]);
          if (EFI_ERROR(Status)) {
            *Count = 0;
            Trace(kTrace, "ParseZYNComponent", u"Exit. %r", Status);
            return Status;
          }
        }
      }
    }
    Configuration = Configuration->next;
  }
  Status = EFI_INVALID_PARAMETER;
  if (Configuration != nullptr && Is(Configuration->name, "Configuration") &&
      Configuration->child != nullptr && Is(Configuration->child->name, "raidData")) {
    Status =
        ParseRAIDData(Configuration->child, Slots, Count, Location[0], Location[1], Location[2]);
  }
  Trace(kTrace, "ParseZYNComponent", u"Exit. %r", Status);
  return Status;
}

EFI_STATUS ParseXMLBlob(const CHAR8* Text, RAID_CONFIG** Slots, UINT32* Count) {
  Trace(kTrace, "ParseXMLBlob", u"Entered.");
  EFI_STATUS Status = EFI_SUCCESS;
  NORV_XML_PROTOCOL* Xml = nullptr;
  if (Text == nullptr || Slots == nullptr || Count == nullptr || *Count == 0) {
    Status = EFI_INVALID_PARAMETER;
  } else if ((Xml = XmlService()) == nullptr) {
    Status = EFI_NOT_FOUND;
    *Count = 0;
  }
  if (EFI_ERROR(Status)) {
    Trace(kTrace, "ParseXMLBlob", u"Exit. %r", Status);
    return Status;
  }
  Trace(kTrace, "ParseXMLBlob", u"About to Parse the XML blob...");
  XML_NODE* Root = nullptr;
  Status = Xml->XML_ParseDoc(Xml, Text, &Root);
  Trace(kTrace, "ParseXMLBlob", u"Return from Parsing blob %r", Status);
  if (Root == nullptr) {
    Trace(kCritical, "ParseXMLBlob", u"Parse doc failed to parse");
    *Count = 0;
    if (!EFI_ERROR(Status)) Status = EFI_OUT_OF_RESOURCES;
    Trace(kTrace, "ParseXMLBlob", u"Exit. %r", Status);
    return Status;
  }
  if (Is(Root->name, "zynComponent")) {
    Status = ParseZYNComponent(Root, Slots, Count);
  } else if (Is(Root->name, "raidData")) {
    Status = ParseRAIDData(Root, Slots, Count, 0, 0, 0);
  } else {
    Trace(kCritical, "ParseXMLBlob", u"DOC head is %a, I don't know how to parse this", Root->name);
    *Count = 0;
    Status = EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) *Count = 0;  // a document reads whole or not at all
  WipeSecrets(Root);
  Xml->XML_FreeNode(Xml, Root);
  Trace(kTrace, "ParseXMLBlob", u"Exit. %r", Status);
  return Status;
}

}  // namespace raidconfig
