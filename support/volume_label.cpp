/*
 * Reads a volume's file-system information into the caller's block and sets a label pointer inside
 * it, terminated within the bytes the block actually holds.
 */
#include "support/volume_label.h"

EFI_STATUS ReadVolumeLabel(EFI_FILE_PROTOCOL* Root, VOID* Block, UINTN* Room,
                           const CHAR16** Label) {
  *Label = nullptr;
  const UINTN Given = *Room;
  EFI_STATUS Status = Root->GetInfo(Root, &gEfiFileSystemInfoGuid, Room, Block);
  if (EFI_ERROR(Status)) return Status;
  // A volume may report more than the room it was given: only the room is
  // read.
  const UINTN Size = *Room < Given ? *Room : Given;
  // Counts the CHAR16 slots after the fixed part: a Size 10 bytes past it gives 5.
  const UINTN Used = Size > SIZE_OF_EFI_FILE_SYSTEM_INFO
                         ? (Size - SIZE_OF_EFI_FILE_SYSTEM_INFO) / sizeof(CHAR16)
                         : 0;
  if (Used == 0) {
    *Label = u"";
    return EFI_SUCCESS;
  }
  CHAR16* Text = reinterpret_cast<EFI_FILE_SYSTEM_INFO*>(Block)->VolumeLabel;
  UINTN End = 0;
  while (End < Used && Text[End] != 0) ++End;
  // With no NUL in those slots, the last one becomes the terminator.
  if (End == Used) Text[Used - 1] = 0;
  *Label = Text;
  return EFI_SUCCESS;
}
