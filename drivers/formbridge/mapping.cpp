// The vendor-name mapping file: for each maker (platform) attribute name, the
// vendor option names that stand for it, read once into nameMappingArray.
//
// File grammar (8-bit text, read whole, a NUL ends it early): lines end with
// LF; an empty line is skipped, a line starting with '#' is a comment, a line
// holding '=' is an entry "maker=vendor1,vendor2,..." (names as they stand,
// empty ones included), any other line is ignored. Only 511 characters of a
// line are used: from a longer line the 512th character is dropped and the
// rest is read as a further line. A CR before the LF stays in the line,
// except at the two ends of an entry's last vendor name.
//
// Both passes (counting, then filling) take their lines from one LineWalker,
// so they always agree on the number of entries. The entry count is counted
// in a size type and a file with more entries than the record's count holds
// is refused rather than written past the array.
#include "drivers/formbridge/routines.h"
#include "drivers/formbridge/tolvafile/tolva_file.h"
#include "support/pool.h"
#include "support/string.h"

namespace formbridge {

namespace {

constexpr const CHAR8* kModule = "readTableIntoMemory";

// One line of the text as both passes see it.
struct Line {
  const CHAR8* Start;
  UINTN Length;
  bool Cut;  // the line was longer than kMappingLineChars
};

class LineWalker {
 public:
  explicit LineWalker(const CHAR8* Text) : P_(Text) {}

  // The next line; false at the end of the text (its NUL).
  bool Next(Line* Out) {
    if (*P_ == '\0') return false;
    UINTN Length = 0;
    while (Length < kMappingLineChars && P_[Length] != '\0' && P_[Length] != '\n') ++Length;
    Out->Start = P_;
    Out->Length = Length;
    Out->Cut = false;
    const CHAR8* After = P_ + Length;
    if (*After == '\n') {
      ++After;
    } else if (*After != '\0') {
      // 512 characters or more: the 512th is dropped, the rest is a further line.
      Out->Cut = true;
      ++After;
    }
    P_ = After;
    return true;
  }

 private:
  const CHAR8* P_;
};

// Where the line's '=' is, or NULL for a line that is no entry.
const CHAR8* EntrySeparator(const Line& L) {
  if (L.Length == 0 || L.Start[0] == '#') return nullptr;
  for (UINTN I = 0; I < L.Length; ++I) {
    if (L.Start[I] == '=') return L.Start + I;
  }
  return nullptr;
}

void TraceCut(bool Counting) {
  Trace(NORV_LOG_CRITICAL, kModule, u"Entry is too long.iLineSize = %d\n",
        static_cast<INT32>(kMappingLineChars));
  Trace(NORV_LOG_CRITICAL, kModule,
        Counting ? u"Few Vendor names can be missed\n" : u"Few Vendor names might be missed\n");
}

CHAR8* CopyPart(const CHAR8* Start, UINTN Length) {
  CHAR8* Copy = static_cast<CHAR8*>(AllocateZeroPool(Length + 1));
  if (Copy == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u" %d bytes of memory could not be allocated\n",
          static_cast<INT32>(Length + 1));
    return nullptr;
  }
  CopyMem(Copy, Start, Length);
  return Copy;
}

// Fills Entry from the entry line L (Equal is its first '=').
EFI_STATUS FillEntry(NAME_MAPPING_ENTRY* Entry, const Line& L, const CHAR8* Equal) {
  Entry->norvName = CopyPart(L.Start, static_cast<UINTN>(Equal - L.Start));
  if (Entry->norvName == nullptr) return EFI_OUT_OF_RESOURCES;

  const CHAR8* List = Equal + 1;
  const CHAR8* End = L.Start + L.Length;
  UINTN Count = 1;
  for (const CHAR8* C = List; C < End; ++C) Count += (*C == ',') ? 1 : 0;

  Entry->vendorStrName = AllocateZeroArray<CHAR8*>(Count);
  if (Entry->vendorStrName == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Memory could not be allocated for vendorStrName\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // Count is at most kMappingLineChars, well inside the record's INT16.
  Entry->vendorCount = static_cast<INT16>(Count);

  const CHAR8* NameStart = List;
  for (UINTN N = 0; N < Count; ++N) {
    const CHAR8* NameEnd = NameStart;
    while (NameEnd < End && *NameEnd != ',') ++NameEnd;
    const CHAR8* From = NameStart;
    const CHAR8* To = NameEnd;
    if (N + 1 == Count) {
      while (From < To && *From == '\r') ++From;
      while (To > From && To[-1] == '\r') --To;
    }
    Entry->vendorStrName[N] = CopyPart(From, static_cast<UINTN>(To - From));
    if (Entry->vendorStrName[N] == nullptr) return EFI_OUT_OF_RESOURCES;
    NameStart = NameEnd + 1;
  }
  Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kModule, u"Entry %a with %d vendor names\n", Entry->norvName,
        static_cast<INT32>(Count));
  return EFI_SUCCESS;
}

// Reads the whole mapping file into a new NUL-terminated pool text.
EFI_STATUS ReadMappingText(CHAR8** Text) {
  EFI_FILE_PROTOCOL* File = gFiles.tolva_fopen(kMappingVolume, kMappingPath, "r");
  if (File == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u"File is not present\n");
    return EFI_NOT_FOUND;
  }
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"File Successfully Opened \n");
  UINT64 Size = gFiles.getSize(File);
  CHAR8* Buffer = Size < MAX_UINTN ? static_cast<CHAR8*>(AllocateZeroPool(Size + 1)) : nullptr;
  if (Buffer == nullptr) {
    tolva::tolva_fclose(File);
    Trace(NORV_LOG_CRITICAL, kModule, u"Could not allocate enough memory to copy file contents\n");
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = Size == 0 ? 0 : gFiles.fread(Buffer, 1, static_cast<UINTN>(Size), File);
  tolva::tolva_fclose(File);
  if (Read == 0) {
    FreePool(Buffer);
    Trace(NORV_LOG_CRITICAL, kModule, u"Could not read from the file\n");
    return EFI_NOT_FOUND;
  }
  *Text = Buffer;
  return EFI_SUCCESS;
}

// Search state of FindNodeByName below Node (one level, its siblings in a
// loop, children by recursion).
EFI_STATUS FindByName(XML_NODE* Node, const CHAR8* Text, XML_NODE** Found, UINTN Depth) {
  for (XML_NODE* N = Node; N != nullptr; N = N->next) {
    bool Match;
    if (N->contents != nullptr) {
      Match = strcmpNoCase(N->contents, Text) == 0 ||
              (N->name != nullptr && strcmpNoCase(N->name, Text) == 0);
    } else if (N->name != nullptr) {
      Match = strcmpNoCase(N->name, Text) == 0;
    } else {
      // Neither contents nor name: nothing more is searched from here.
      return EFI_NOT_FOUND;
    }
    if (Match) {
      *Found = N;
      return EFI_SUCCESS;
    }
    if (N->child != nullptr && Depth < kMaxTreeDepth) {
      findPredecessorNode = N;
      if (FindByName(N->child, Text, Found, Depth + 1) == EFI_SUCCESS) return EFI_SUCCESS;
    }
    if (N->next != nullptr) findPredecessorNode = N;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS readTableIntoMemory() {
  Trace(NORV_LOG_CRITICAL, kModule, u"Entering\n");
  // Loading over a mapping would lose it: the driver loads once.
  if (nameMappingArray != nullptr) return EFI_ALREADY_STARTED;

  CHAR8* RawText = nullptr;
  EFI_STATUS Status = ReadMappingText(&RawText);
  if (EFI_ERROR(Status)) return Status;
  PoolPtr<CHAR8> Text(RawText);
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"Buffer value from mapping spec = %a \n",
        Text.Get());

  UINTN Count = 0;
  Line L;
  for (LineWalker Walk(Text.Get()); Walk.Next(&L);) {
    if (L.Cut) TraceCut(true);
    if (EntrySeparator(L) != nullptr) ++Count;
  }
  if (Count > kMappingMaxCount) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Too many entries: %lu, at most %lu are kept; no mapping\n",
          static_cast<UINT64>(Count), static_cast<UINT64>(kMappingMaxCount));
    return EFI_BAD_BUFFER_SIZE;
  }

  nameMappingArray = newNameMappingArray(static_cast<INT16>(Count));
  if (nameMappingArray == nullptr) return EFI_OUT_OF_RESOURCES;

  UINTN Index = 0;
  for (LineWalker Walk(Text.Get()); Index < Count && Walk.Next(&L);) {
    if (L.Cut) TraceCut(false);
    const CHAR8* Equal = EntrySeparator(L);
    if (Equal == nullptr) continue;
    Status = FillEntry(nameMappingArray->entries[Index], L, Equal);
    if (EFI_ERROR(Status)) {
      freeNameMappingArray(nameMappingArray);
      nameMappingArray = nullptr;
      return Status;
    }
    ++Index;
  }
  return EFI_SUCCESS;
}

NAME_MAPPING_ARRAY* newNameMappingArray(INT16 count) {
  if (count < 0) return nullptr;
  UINTN Entries = static_cast<UINTN>(count);
  UINTN Bytes = sizeof(NAME_MAPPING_ARRAY) + Entries * sizeof(NAME_MAPPING_ENTRY*);
  auto* Array = static_cast<NAME_MAPPING_ARRAY*>(AllocateZeroPool(Bytes));
  if (Array == nullptr) {
    Trace(NORV_LOG_CRITICAL, "newNameMappingArray", u"Unable to allocate memory\n");
    return nullptr;
  }
  Array->entryCount = count;
  Array->entries = reinterpret_cast<NAME_MAPPING_ENTRY**>(Array + 1);
  for (UINTN I = 0; I < Entries; ++I) {
    Array->entries[I] = AllocateZeroArray<NAME_MAPPING_ENTRY>(1);
    if (Array->entries[I] == nullptr) {
      Trace(NORV_LOG_CRITICAL, "newNameMappingArray",
            u"Memory could not be allocated, free all the allocated memory and exit");
      freeNameMappingArray(Array);
      return nullptr;
    }
  }
  return Array;
}

VOID freeNameMappingArray(NAME_MAPPING_ARRAY* array) {
  if (array == nullptr) return;
  for (INT16 I = 0; I < array->entryCount; ++I) {
    NAME_MAPPING_ENTRY* Entry = array->entries[I];
    if (Entry == nullptr) continue;
    FreePool(Entry->norvName);
    if (Entry->vendorStrName != nullptr) {
      for (INT16 V = 0; V < Entry->vendorCount; ++V) FreePool(Entry->vendorStrName[V]);
      FreePool(Entry->vendorStrName);
    }
    FreePool(Entry);
  }
  FreePool(array);
}

const CHAR8* mapNorvName(const CHAR8* vendorName) {
  constexpr const CHAR8* kName = "mapNorvName";
  if (vendorName == nullptr || nameMappingArray == nullptr) {
    Trace(NORV_LOG_CRITICAL, kName,
          u"Entering mapNorvName with vendor name %a,nameMappingArray %p:\n",
          vendorName != nullptr ? vendorName : "", static_cast<VOID*>(nameMappingArray));
    return nullptr;
  }
  for (INT16 I = 0; I < nameMappingArray->entryCount; ++I) {
    const NAME_MAPPING_ENTRY* Entry = nameMappingArray->entries[I];
    for (INT16 V = 0; V < Entry->vendorCount; ++V) {
      if (AsciiStrCmp(Entry->vendorStrName[V], vendorName) == 0) {
        Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kName, u"Norv name  = %a Vendor name = %a  \n",
              Entry->norvName, vendorName);
        return Entry->norvName;
      }
    }
  }
  Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kName,
        u"Could not find vendor name %a. Leaving mapNorvName \n", vendorName);
  return nullptr;
}

CHAR8* mapVendorName(const CHAR8* norvName, XML_NODE* tree) {
  constexpr const CHAR8* kName = "mapVendorName";
  if (norvName == nullptr || tree == nullptr || nameMappingArray == nullptr) {
    Trace(NORV_LOG_CRITICAL, kName,
          u"Atleast one of norvName, CurrentValuesNode and nameMappingArray is NULL");
    return nullptr;
  }
  for (INT16 I = 0; I < nameMappingArray->entryCount; ++I) {
    const NAME_MAPPING_ENTRY* Entry = nameMappingArray->entries[I];
    if (AsciiStrCmp(Entry->norvName, norvName) != 0) continue;
    for (INT16 V = 0; V < Entry->vendorCount; ++V) {
      XML_NODE* Found = nullptr;
      if (FindNodeByName(tree, Entry->vendorStrName[V], &Found) == EFI_SUCCESS) {
        Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kName, u"Found Vendor Name %a for Norv Name %a\n",
              Entry->vendorStrName[V], norvName);
        return Found->contents;
      }
    }
    return nullptr;
  }
  return nullptr;
}

EFI_STATUS FindNodeByName(XML_NODE* node, const CHAR8* text, XML_NODE** found) {
  if (node == nullptr || text == nullptr || found == nullptr) return EFI_NOT_FOUND;
  Trace(NORV_LOG_LUDICROUSLY_VERBOSE, "FindNodeByName", u"Entering, value: %a \n", text);
  EFI_STATUS Status = FindByName(node, text, found, 0);
  Trace(NORV_LOG_LUDICROUSLY_VERBOSE, "FindNodeByName", u"Exiting \n");
  return Status;
}

BOOLEAN IsMappedInHII(XML_NODE* configItem) {
  if (configItem == nullptr) return TRUE;
  for (XML_NODE* Child = configItem->child; Child != nullptr; Child = Child->next) {
    if (Child->name == nullptr || Child->contents == nullptr) continue;
    if (strcmpNoCase(Child->name, "MappingSource") != 0) continue;
    Trace(NORV_LOG_LUDICROUSLY_VERBOSE, "IsMappedInHII", u"CNA:MappingSourceContentValue=%a\n",
          Child->contents);
    if (strcmpNoCase(Child->contents, "NotMapped") == 0) {
      Trace(NORV_LOG_LUDICROUSLY_VERBOSE, "IsMappedInHII",
            u"CNA:Not Mapped In HII to return false\n");
    }
    return FALSE;
  }
  return TRUE;
}

}  // namespace formbridge
