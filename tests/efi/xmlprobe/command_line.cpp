// The document name from xmlprobe's command line.
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/string.h"
#include "tests/efi/xmlprobe/xmlprobe.h"
#include "uefi/protocol/shell_parameters.h"

namespace xmlprobe {
namespace {

bool IsBlank(CHAR16 Char) {
  return Char == u' ' || Char == u'\t';
}

// A new pool string of Length characters of Text.
CHAR16* CopyWord(const CHAR16* Text, UINTN Length) {
  CHAR16* Word = AllocateZeroArray<CHAR16>(Length + 1);
  if (Word == nullptr) return nullptr;
  CopyMem(Word, Text, Length * sizeof(CHAR16));
  return Word;
}

// The second word of a command line of at most Count characters (it may or
// may not be terminated inside them), or the default without one.
// EFI_INVALID_PARAMETER: a third word follows.
EFI_STATUS NameFromCommandLine(const CHAR16* Line, UINTN Count, CHAR16** Name) {
  const CHAR16* Words[3] = {};
  UINTN Lengths[3] = {};
  UINTN Found = 0;
  UINTN At = 0;
  while (At < Count && Line[At] != u'\0') {
    if (IsBlank(Line[At])) {
      ++At;
      continue;
    }
    const UINTN Start = At;
    while (At < Count && Line[At] != u'\0' && !IsBlank(Line[At])) ++At;
    if (Found == 3) break;
    Words[Found] = Line + Start;
    Lengths[Found] = At - Start;
    ++Found;
  }
  if (Found > 2) return EFI_INVALID_PARAMETER;
  *Name = Found == 2 ? CopyWord(Words[1], Lengths[1]) : StrDup(kDefaultDocument);
  return *Name == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS GetDocumentName(EFI_HANDLE ImageHandle, CHAR16** Name) {
  *Name = nullptr;
  VOID* Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, &Interface,
                                        ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    const auto* Parameters = static_cast<const EFI_SHELL_PARAMETERS_PROTOCOL*>(Interface);
    if (Parameters->Argc > 2) return EFI_INVALID_PARAMETER;
    const bool Given = Parameters->Argc == 2 && Parameters->Argv != nullptr &&
                       Parameters->Argv[1] != nullptr && Parameters->Argv[1][0] != u'\0';
    *Name = StrDup(Given ? Parameters->Argv[1] : kDefaultDocument);
    return *Name == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }

  Status = gBS->OpenProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface, ImageHandle,
                             nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) return Status;
  const auto* Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  if (Image->LoadOptions == nullptr || Image->LoadOptionsSize == 0) {
    *Name = StrDup(kDefaultDocument);
    return *Name == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  // Whoever started the image chose the options' format: accept only what
  // can be a UTF-16 text, and read no further than its size.
  if (Image->LoadOptionsSize % sizeof(CHAR16) != 0) return EFI_INVALID_PARAMETER;
  return NameFromCommandLine(static_cast<const CHAR16*>(Image->LoadOptions),
                             Image->LoadOptionsSize / sizeof(CHAR16), Name);
}

}  // namespace xmlprobe
