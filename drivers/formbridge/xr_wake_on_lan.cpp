// XR mode's Wake on LAN setting of a vendor 0x8086 adapter: the last one-of
// question of the adapter's first form, stored in the variable store that
// question names, read with ExtractConfig and written with RouteConfig of the
// adapter's own HII Config Access through configuration strings.
#include "drivers/formbridge/xr.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"

namespace formbridge {

namespace {

// Module names handed to Trace, one per routine, so every trace line shows which routine wrote it;
// PrepareStore is given the calling routine's own name.
constexpr CHAR8 kGetModule[] = "GetWAKEONLANValuesForINTEL";
constexpr CHAR8 kSetModule[] = "SetConfigForINTEL";
constexpr CHAR8 kHdrModule[] = "ConstructConfigHdr";
constexpr CHAR8 kWalkModule[] = "FindWakeOnLanStore";

// Writes (or, with Out NULL, counts) UTF-16 characters.
class Writer {
 public:
  // A writing pass needs a buffer of at least Count() characters from a counting pass over the
  // same input, because Put stores at Count_ without checking any limit.
  explicit Writer(CHAR16* Out) : Out_(Out) {}
  UINTN Count() const { return Count_; }
  VOID Text(const CHAR16* T) {
    while (*T != 0) Put(*T++);
  }
  // Lower-case hexadecimal, at least MinDigits digits.
  VOID Hex(UINT64 Value, UINTN MinDigits) {
    // Twenty slots cover the 16 digits of a 64-bit value, and no caller asks for more than 16 (the
    // widest question is 8 bytes, so 2 * 8). Digits are made lowest first and put in reverse:
    // Value 0x3 with MinDigits 2 stores '3','0' and puts 03.
    CHAR16 Digits[20];
    UINTN N = 0;
    do {
      Digits[N++] = u"0123456789abcdef"[Value & 0xF];
      Value >>= 4;
    } while (Value != 0 || N < MinDigits);
    while (N > 0) Put(Digits[--N]);
  }
  VOID Put(CHAR16 C) {
    if (Out_ != nullptr) Out_[Count_] = C;
    ++Count_;
  }

 private:
  CHAR16* Out_;
  UINTN Count_ = 0;
};

// Writes, in order, the configuration header, the offset key with the question's byte offset, the
// width key with its byte width, and, only when Value is given, the value key with the value
// padded to 2 * Width digits (width 1 and value 3 give 03). No terminator is written;
// BuildConfigRequest's zeroed buffer supplies it.
VOID WriteRequest(Writer& W, const CHAR16* ConfigHdr, const WakeOnLanQuestion& Question,
                  const UINT64* Value) {
  W.Text(ConfigHdr);
  W.Text(kConfigOffsetKey);
  W.Hex(Question.VarOffset, 1);
  W.Text(kConfigWidthKey);
  W.Hex(Question.Width, 1);
  if (Value != nullptr) {
    W.Text(kConfigValueKey);
    W.Hex(*Value, 2 * static_cast<UINTN>(Question.Width));
  }
}

// The store of a variable-store opcode, read with that opcode's own layout.
// FALSE when the opcode is too short for its layout or declares no store a
// request can address (name/value stores, device scopes).
BOOLEAN ReadStore(const IfrOpcode& Op, VARSTORE_RECORD* Store) {
  // The two store layouts place these fields at different offsets, so the offsets are chosen per
  // opcode and then read the same way.
  UINTN GuidAt = 0;
  UINTN IdAt = 0;
  UINTN SizeAt = 0;
  UINTN NameAt = 0;
  switch (Op.Op()) {
    case EFI_IFR_VARSTORE_OP:
      GuidAt = offsetof(EFI_IFR_VARSTORE, Guid);
      IdAt = offsetof(EFI_IFR_VARSTORE, VarStoreId);
      SizeAt = offsetof(EFI_IFR_VARSTORE, Size);
      NameAt = offsetof(EFI_IFR_VARSTORE, Name);
      break;
    case EFI_IFR_VARSTORE_EFI_OP:
      GuidAt = offsetof(EFI_IFR_VARSTORE_EFI, Guid);
      IdAt = offsetof(EFI_IFR_VARSTORE_EFI, VarStoreId);
      SizeAt = offsetof(EFI_IFR_VARSTORE_EFI, Size);
      NameAt = offsetof(EFI_IFR_VARSTORE_EFI, Name);
      break;
    default:
      return FALSE;
  }
  // The name needs at least its NUL inside the opcode.
  if (Op.Length < NameAt + 1) return FALSE;
  // Zeroing leaves ConfigHdr NULL until InitializeConfigHdr fills it; Type 0 is the only type for
  // which InitializeConfigHdr puts the store's name into the header.
  ZeroMem(Store, sizeof *Store);
  Store->Type = 0;
  CopyMem(&Store->Guid, Op.Bytes + GuidAt, sizeof(EFI_GUID));
  Store->VarStoreId = Op.U16(IdAt);
  Store->Size = Op.U16(SizeAt);
  // The name ends at its NUL or at the opcode's end, whichever comes first;
  // an opcode holds at most 127 bytes, so it always fits.
  UINTN N = 0;
  for (UINTN I = NameAt;
       I < Op.Length && Op.Bytes[I] != 0 && N + 1 < sizeof Store->Name / sizeof Store->Name[0];
       ++I) {
    // Each byte of the 8-bit name becomes one UTF-16 character, which ConstructConfigHdr later
    // writes as 4 hex digits.
    Store->Name[N++] = Op.Bytes[I];
  }
  Store->Name[N] = 0;
  return TRUE;
}

// Frees the header a record got from InitializeConfigHdr.
struct StoreHolder {
  // Value-initialised, so ConfigHdr stays NULL until a header is stored; the destructor then frees
  // whatever the record holds on every return path of both routines.
  VARSTORE_RECORD Store{};
  ~StoreHolder() { FreePool(Store.ConfigHdr); }
};

// The form walk both routines share: export, form package, question and
// store, configuration header for Handle.
EFI_STATUS PrepareStore(EFI_HII_DATABASE_PROTOCOL* Database, EFI_HII_HANDLE List, EFI_HANDLE Handle,
                        const CHAR8* Module, UINT32 TooSmallLevel, WakeOnLanQuestion* Question,
                        VARSTORE_RECORD* Store) {
  // Owns the exported list; the Package view below points into it, so the walk and the header must
  // be done before PrepareStore returns.
  Owned<VOID> Export;
  UINTN Size = 0;
  EFI_STATUS Status = ExportPackageList(Database, List, Module, TooSmallLevel, kBufferSizeTrace,
                                        Export.Receive(), &Size);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, Module, u"Error ExportPackageLists...%r\n", Status);
    return Status;
  }
  Trace(NORV_LOG_TRACE, Module, u"SUCCESS ExportPackageLists \n");
  // A list with no form package stops here with EFI_NOT_FOUND, and only this one package is
  // walked, which is why the traced form count is 1.
  const Package Form = FindFormPackage(PackageListOf(Export.Get(), Size));
  if (Form.Bytes == nullptr) return EFI_NOT_FOUND;
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, Module, u"Total No of Forms found = %d \n", 1U);
  // The header is built only after both the question and its store are known, because it needs the
  // store's GUID and name.
  Status = FindWakeOnLanStore(Form, Question, Store);
  if (EFI_ERROR(Status)) return Status;
  Status = InitializeConfigHdr(Handle, Store);
  if (EFI_ERROR(Status)) return Status;
  Trace(NORV_LOG_TRACE, Module, u"ConfigHeader: %s\n ", Store->ConfigHdr);
  return EFI_SUCCESS;
}

}  // namespace

// Two passes over the form's opcodes. Each one-of opcode long enough to hold Flags overwrites
// Question, so the last one wins; the second pass likewise keeps the last store whose id equals
// the question's. Either pass finding nothing gives EFI_NOT_FOUND, and Question stays filled when
// only the store is missing.
EFI_STATUS FindWakeOnLanStore(const Package& Form, WakeOnLanQuestion* Question,
                              VARSTORE_RECORD* Store) {
  BOOLEAN HaveQuestion = FALSE;
  ForEachOpcode(Form, [&](const IfrOpcode& Op) {
    Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kWalkModule,
          IsIfrExpressionOpcode(Op.Op())
              ? u"EXPRESSION: form No = %d  opcode No = %x  Opcode Length = %d \n"
              : u"STATEMENT: form No = %d  opcode No = %x  Opcode Length = %d \n",
          1U, static_cast<UINT32>(Op.Op()), static_cast<UINT32>(Op.Length));
    // Shorter one-of opcodes are skipped so that reading Flags below stays inside the opcode.
    if (Op.Op() != EFI_IFR_ONE_OF_OP || Op.Length < offsetof(EFI_IFR_ONE_OF, Flags) + 1) {
      return true;
    }
    Question->QuestionId = Op.U16(offsetof(EFI_IFR_ONE_OF, Question.QuestionId));
    Question->VarStoreId = Op.U16(offsetof(EFI_IFR_ONE_OF, Question.VarStoreId));
    Question->VarOffset = Op.U16(offsetof(EFI_IFR_ONE_OF, Question.VarStoreInfo));
    // The size code in Flags' low bits becomes a byte count by shifting 1: code 0 gives 1 byte, 1
    // gives 2, 2 gives 4 and 3 gives 8.
    Question->Width = static_cast<UINT8>(
        1U << (Op.Bytes[offsetof(EFI_IFR_ONE_OF, Flags)] & EFI_IFR_NUMERIC_SIZE));
    HaveQuestion = TRUE;
    Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kWalkModule,
          u"form No = %d  opcode No = %x  VarOffset = %d  VarstoreID = %x\n", 1U,
          static_cast<UINT32>(Op.Op()), static_cast<UINT32>(Question->VarOffset),
          static_cast<UINT32>(Question->VarStoreId));
    Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kWalkModule, u"Storage Width = %d\n",
          static_cast<UINT32>(Question->Width));
    return true;
  });
  if (!HaveQuestion) return EFI_NOT_FOUND;

  BOOLEAN HaveStore = FALSE;
  ForEachOpcode(Form, [&](const IfrOpcode& Op) {
    VARSTORE_RECORD Candidate;
    // ReadStore turns down every other opcode type and store opcodes too short to hold a name, so
    // only a real buffer or EFI-variable store with the question's id is taken.
    if (!ReadStore(Op, &Candidate) || Candidate.VarStoreId != Question->VarStoreId) return true;
    Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kWalkModule,
          u"form No = %d  opcode No = %x  Opcode Length = %d VarstoreID = %x\n", 1U,
          static_cast<UINT32>(Op.Op()), static_cast<UINT32>(Op.Length),
          static_cast<UINT32>(Candidate.VarStoreId));
    *Store = Candidate;
    HaveStore = TRUE;
    return true;
  });
  return HaveStore ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Two-call protocol: the needed size in bytes is always reported through StrBufferLen, and text is
// written only when ConfigHdr is non-NULL and the given size covers it. The GUID goes out byte by
// byte in memory order as 2 digits each, the name as 4 digits per character, the device path as 2
// digits per byte, then a NUL.
EFI_STATUS ConstructConfigHdr(CHAR16* ConfigHdr, UINTN* StrBufferLen, const EFI_GUID* Guid,
                              const CHAR16* Name, EFI_HANDLE DriverHandle) {
  if (StrBufferLen == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_TRACE, kHdrModule, u"formbridge: Name : %s", Name != nullptr ? Name : u"");
  Trace(NORV_LOG_TRACE, kHdrModule, u"DriverHandle: %x \n", Low32(DriverHandle));
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  EFI_STATUS Status = HandleProtocol(DriverHandle, &Path);
  if (EFI_ERROR(Status)) return Status;
  const UINTN PathSize = DevicePathSize(Path);
  if (PathSize == 0) return EFI_INVALID_PARAMETER;
  const UINTN NameChars = Name != nullptr ? StrLen(Name) : 0;
  // "GUID=" 32 "&NAME=" 4 per character "&PATH=" 2 per byte, and the NUL.
  const UINTN Needed = (PathSize + 2 * NameChars) * 4 + 100;
  const UINTN Given = *StrBufferLen;
  *StrBufferLen = Needed;
  if (Given < Needed || ConfigHdr == nullptr) return EFI_BUFFER_TOO_SMALL;

  Writer W(ConfigHdr);
  W.Text(kConfigGuidKey);
  const auto* GuidBytes = reinterpret_cast<const UINT8*>(Guid);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) W.Hex(GuidBytes[I], 2);
  W.Text(kConfigNameKey);
  for (UINTN I = 0; I < NameChars; ++I) W.Hex(Name[I], 4);
  W.Text(kConfigPathKey);
  const auto* PathBytes = reinterpret_cast<const UINT8*>(Path);
  for (UINTN I = 0; I < PathSize; ++I) W.Hex(PathBytes[I], 2);
  W.Put(0);
  return EFI_SUCCESS;
}

// Uses ConstructConfigHdr twice. The sizing call must answer EFI_BUFFER_TOO_SMALL, and a success
// there is turned into EFI_DEVICE_ERROR. Then a zeroed buffer of the reported bytes is allocated
// and the writing call fills it. The old header is freed and replaced only once the new one is
// complete, so on failure Store keeps what it had.
EFI_STATUS InitializeConfigHdr(EFI_HANDLE DriverHandle, VARSTORE_RECORD* Store) {
  Trace(NORV_LOG_TRACE, "InitializeConfigHdr", u"DriverHandle: %x \n", Low32(DriverHandle));
  // Any other store type produces a header whose name field is empty.
  const CHAR16* Name = Store->Type == 0 ? Store->Name : nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ConstructConfigHdr(nullptr, &Size, &Store->Guid, Name, DriverHandle);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  PoolPtr<CHAR16> Header(static_cast<CHAR16*>(AllocateZeroPool(Size)));
  if (!Header) return EFI_OUT_OF_RESOURCES;
  Status = ConstructConfigHdr(Header.Get(), &Size, &Store->Guid, Name, DriverHandle);
  if (EFI_ERROR(Status)) return Status;
  FreePool(Store->ConfigHdr);
  Store->ConfigHdr = Header.Release();
  return EFI_SUCCESS;
}

// Both passes run WriteRequest on the same inputs, so the counted length matches what is written,
// and the extra zeroed character ends the string. Returns NULL when out of memory; the caller
// frees the result.
CHAR16* BuildConfigRequest(const CHAR16* ConfigHdr, const WakeOnLanQuestion& Question,
                           const UINT64* Value) {
  Writer Measure(nullptr);
  WriteRequest(Measure, ConfigHdr, Question, Value);
  CHAR16* Request = AllocateZeroArray<CHAR16>(Measure.Count() + 1);
  if (Request == nullptr) return nullptr;
  Writer Write(Request);
  WriteRequest(Write, ConfigHdr, Question, Value);
  return Request;
}

// Reads the hex digits after the first value key until '&', the end of the text or a non-hex
// character, keeping only the last two digits. A value of 0102 yields 0x02, and an empty value
// yields 0. A response without the key, or no response at all, gives EFI_NOT_FOUND.
EFI_STATUS ReadConfigValue(const CHAR16* Response, UINT32* Value) {
  const CHAR16* At = Response != nullptr ? StrStr(Response, kConfigValueKey) : nullptr;
  if (At == nullptr) return EFI_NOT_FOUND;
  At += StrLen(kConfigValueKey);
  UINT32 Low = 0;
  for (; *At != 0 && *At != u'&'; ++At) {
    UINT32 Digit;
    if (*At >= u'0' && *At <= u'9') {
      Digit = *At - u'0';
    } else if (*At >= u'a' && *At <= u'f') {
      Digit = *At - u'a' + 10;
    } else if (*At >= u'A' && *At <= u'F') {
      Digit = *At - u'A' + 10;
    } else {
      break;
    }
    Low = ((Low << 4) | Digit) & 0xFF;
  }
  *Value = Low;
  return EFI_SUCCESS;
}

// Reads the setting: the HII list comes from the driver on Handle, the question and store from its
// form, and a request without a value goes to ExtractConfig of the Config Access protocol on
// Handle. *WakeOnLAN is written only when the response parses.
EFI_STATUS GetWAKEONLANValuesForINTEL(UINT32* WakeOnLAN, EFI_HANDLE Handle) {
  Trace(NORV_LOG_TRACE, kGetModule, u"Entered, CtrlHandle:%x\n", Low32(Handle));
  if (WakeOnLAN == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
  EFI_STATUS Status = LocateProtocol(&Database);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kGetModule, u"Error to locate HII data base protocol\n");
    return Status;
  }
  EFI_HII_STRING_PROTOCOL* Strings = nullptr;
  Status = LocateProtocol(&Strings);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kGetModule, u"Error to locate HII strings protocol\n");
    return Status;
  }
  EFI_HII_HANDLE List = nullptr;
  Status = HiiHandleOfDriver(Database, Handle, kGetModule, NORV_LOG_WARNING, NORV_LOG_TRACE, &List);
  if (EFI_ERROR(Status)) return Status;

  WakeOnLanQuestion Question{};
  StoreHolder Holder;
  Status =
      PrepareStore(Database, List, Handle, kGetModule, NORV_LOG_CRITICAL, &Question, &Holder.Store);
  if (EFI_ERROR(Status)) return Status;
  PoolPtr<CHAR16> Request(BuildConfigRequest(Holder.Store.ConfigHdr, Question, nullptr));
  if (!Request) return EFI_OUT_OF_RESOURCES;
  Trace(NORV_LOG_TRACE, kGetModule, u"request string value: %s\n", Request.Get());

  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = nullptr;
  Status = HandleProtocol(Handle, &Access);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kGetModule, u"Error finding Config Access Handle. Status:%r \n",
          Status);
    return Status;
  }
  CHAR16* Progress = nullptr;
  PoolPtr<CHAR16> Response;
  Status = Access->ExtractConfig(Access, Request.Get(), &Progress, Response.Receive());
  if (EFI_ERROR(Status)) {
    Response.Release();  // a failed call hands nothing out
    Trace(NORV_LOG_CRITICAL, kGetModule, u"Error ExtractConfig Status:%r\n", Status);
    return Status;
  }
  Trace(NORV_LOG_TRACE, kGetModule, u"Response string value: %s\n",
        Response ? Response.Get() : u"");
  UINT32 Value = 0;
  Status = ReadConfigValue(Response.Get(), &Value);
  if (EFI_ERROR(Status)) return Status;
  *WakeOnLAN = Value;
  Trace(NORV_LOG_TRACE, kGetModule, u"cfg_attributes->WakeOnLAN value: %d\n", Value);
  return EFI_SUCCESS;
}

// Writes the setting. Unlike the read, the HII list is found through DevicePath, while the header
// and Config Access still come from Handle, and the request carries the value for RouteConfig.
EFI_STATUS SetConfigForINTEL(UINT32 WakeOnLAN, EFI_HANDLE Handle,
                             EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kSetModule, u"Entered, CtrlHandle:%x\n", Low32(Handle));
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
  EFI_STATUS Status = LocateProtocol(&Database);
  if (EFI_ERROR(Status)) return Status;
  // No handle: EFI_NOT_FOUND; a lookup that ran out of memory says so.
  EFI_HII_HANDLE List = nullptr;
  Status = XrHiiHandleOfPath(Database, DevicePath, &List);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kSetModule,
          u"ERROR XR_DevicePathToHiiHandle. Unable to retrieve EFI HII Handle. Status:%x\n",
          Low32(Status));
    return Status;
  }
  WakeOnLanQuestion Question{};
  StoreHolder Holder;
  Status =
      PrepareStore(Database, List, Handle, kSetModule, NORV_LOG_WARNING, &Question, &Holder.Store);
  if (EFI_ERROR(Status)) return Status;
  // The value must fit the question's storage.
  if (Question.Width < sizeof(UINT32) && (WakeOnLAN >> (8 * Question.Width)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Value = WakeOnLAN;
  PoolPtr<CHAR16> Request(BuildConfigRequest(Holder.Store.ConfigHdr, Question, &Value));
  if (!Request) return EFI_OUT_OF_RESOURCES;
  Trace(NORV_LOG_TRACE, kSetModule, u"req string for RouteConfig string value: %s\n",
        Request.Get());

  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = nullptr;
  Status = HandleProtocol(Handle, &Access);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kSetModule, u"Error finding Config Access Handle. Status:%r \n",
          Status);
    return Status;
  }
  CHAR16* Progress = nullptr;
  Status = Access->RouteConfig(Access, Request.Get(), &Progress);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kSetModule, u"Error RouteConfig Status:%r\n", Status);
    return Status;
  }
  Trace(NORV_LOG_TRACE, kSetModule, u"Exiting\n");
  return EFI_SUCCESS;
}

}  // namespace formbridge
