// The chunked expat driver shared by the document loaders.
#include "apps/sysflash/loaders/xmlchunks.h"

#include "support/efi_lib.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"

namespace {

constexpr int kChunkBytes = 8192;

// expat's allocator: the toolkit's pool functions (they keep each block's
// size, which realloc needs).
void* PoolMalloc(size_t Size) {
  return toolkit::malloc(Size);
}
void* PoolRealloc(void* Block, size_t Size) {
  return toolkit::realloc(Block, Size);
}
void PoolFree(void* Block) {
  toolkit::free(Block);
}

constexpr XML_Memory_Handling_Suite kPoolSuite = {PoolMalloc, PoolRealloc, PoolFree};

// A non-zero hash salt. expat would otherwise gather entropy itself, which a
// firmware image cannot do; a salt that differs between loads is enough to
// keep crafted documents from colliding in its hash tables.
unsigned long HashSalt() {
  UINT64 Count = 0;
  if (gBS == nullptr || EFI_ERROR(gBS->GetNextMonotonicCount(&Count))) Count = 0;
  UINT64 Salt = (Count + 1) * 0x9E3779B97F4A7C15ull;
  Salt ^= Salt >> 29;
  return static_cast<unsigned long>(Salt) | 1u;
}

}  // namespace

VOID StopLoad(XmlLoad* Load) {
  Load->Error = TRUE;
  if (Load->Parser != nullptr) XML_StopParser(Load->Parser, XML_FALSE);
}

INTN ParseIUConfigFile(const CHAR8* Path, XmlLoad* Load) {
  Load->Error = FALSE;
  XML_Parser Parser =
      XML_ParserCreate_MM(reinterpret_cast<const XML_Char*>(u"UTF-8"), &kPoolSuite, nullptr);
  if (Parser == nullptr) {
    toolkit::fprintf(toolkit::stderr, "Couldn't allocate memory for parser\n");
    return -1;
  }
  XML_SetHashSalt(Parser, HashSalt());
  XML_SetUserData(Parser, Load->UserData);
  XML_SetElementHandler(Parser, Load->Start, Load->End);
  if (Load->Characters != nullptr) XML_SetCharacterDataHandler(Parser, Load->Characters);

  toolkit::FILE* File = toolkit::fopen(Path, "rb");
  if (File == nullptr) {
    toolkit::fprintf(toolkit::stderr, "%s", Load->OpenFailure);
    XML_ParserFree(Parser);
    return -1;
  }

  Load->Parser = Parser;
  INTN Result = 0;
  for (;;) {
    VOID* Buffer = XML_GetBuffer(Parser, kChunkBytes);
    if (Buffer == nullptr) {
      toolkit::fprintf(toolkit::stderr, "Error in XML_GetBuffer() \n");
      Result = -1;
      break;
    }
    UINTN Read = toolkit::fread(Buffer, 1, kChunkBytes, File);
    if (toolkit::ferror(File)) {
      toolkit::fprintf(toolkit::stderr, "Error while reading from the file \n");
      Result = -1;
      break;
    }
    bool Final = Read == 0;
    if (XML_ParseBuffer(Parser, int(Read), Final) == XML_STATUS_ERROR) {
      // A handler that stopped the load has said why.
      if (!Load->Error) toolkit::fprintf(toolkit::stderr, "Error parsing the xml file \n");
      Result = -1;
      break;
    }
    if (Final) break;
  }
  Load->Parser = nullptr;
  XML_ParserFree(Parser);
  toolkit::fclose(File);
  return Load->Error ? -1 : Result;
}
