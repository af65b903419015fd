#include "support/toolkit/startup.h"

#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/internal.h"
#include "uefi/protocol/shell_interface.h"
#include "uefi/protocol/shell_parameters.h"

namespace toolkit {

namespace {

// The vector lives in one pool block: Argc + 1 pointers, then the strings.
CHAR16** NewVector(UINTN Argc, UINTN TextUnits) {
  UINTN Pointers;
  UINTN Text;
  UINTN Bytes;
  if (!CheckedMul(Argc + 1, sizeof(CHAR16*), &Pointers) ||
      !CheckedMul(TextUnits, sizeof(CHAR16), &Text) || !CheckedAdd(Pointers, Text, &Bytes)) {
    return nullptr;
  }
  return static_cast<CHAR16**>(AllocateZeroPool(Bytes));
}

// A copy of Count strings (a NULL one becomes "").
EFI_STATUS CopyVector(CHAR16* const* Source, UINTN Count, CHAR16*** Argv, UINTN* Argc) {
  UINTN Units = 0;
  for (UINTN I = 0; I < Count; ++I) {
    UINTN Length = Source != nullptr && Source[I] != nullptr ? StrLen(Source[I]) : 0;
    if (!CheckedAdd(Units, Length + 1, &Units)) return EFI_OUT_OF_RESOURCES;
  }
  CHAR16** Vector = NewVector(Count, Units);
  if (Vector == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* Text = reinterpret_cast<CHAR16*>(Vector + Count + 1);
  for (UINTN I = 0; I < Count; ++I) {
    Vector[I] = Text;
    UINTN Length = Source != nullptr && Source[I] != nullptr ? StrLen(Source[I]) : 0;
    if (Length != 0) CopyMem(Text, Source[I], Length * sizeof(CHAR16));
    Text[Length] = 0;
    Text += Length + 1;
  }
  Vector[Count] = nullptr;
  *Argv = Vector;
  *Argc = Count;
  return EFI_SUCCESS;
}

// Splits a command line as the shell does: blanks (space, tab) separate
// words, double quotes group blanks into a word and are dropped, '^' takes
// the next character as it is. Calls Begin() at each word, Put(Char) for its
// characters and End() after it.
template <typename B, typename P, typename E>
void SplitWords(const CHAR16* Line, UINTN Units, B&& Begin, P&& Put, E&& End) {
  UINTN I = 0;
  while (I < Units) {
    while (I < Units && (Line[I] == u' ' || Line[I] == u'\t')) ++I;
    if (I >= Units) break;
    Begin();
    bool Quoted = false;
    for (; I < Units; ++I) {
      CHAR16 C = Line[I];
      if (!Quoted && (C == u' ' || C == u'\t')) break;
      if (C == u'^' && I + 1 < Units) {
        Put(Line[++I]);
      } else if (C == u'"') {
        Quoted = !Quoted;
      } else {
        Put(C);
      }
    }
    End();
  }
}

EFI_STATUS SplitVector(const CHAR16* Line, UINTN Units, CHAR16*** Argv, UINTN* Argc) {
  UINTN Words = 0;
  UINTN TextUnits = 0;
  SplitWords(
      Line, Units, [&] { ++Words; }, [&](CHAR16) { ++TextUnits; }, [&] { ++TextUnits; });
  CHAR16** Vector = NewVector(Words, TextUnits);
  if (Vector == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* Text = reinterpret_cast<CHAR16*>(Vector + Words + 1);
  UINTN Word = 0;
  SplitWords(
      Line, Units, [&] { Vector[Word++] = Text; }, [&](CHAR16 C) { *Text++ = C; },
      [&] { *Text++ = 0; });
  Vector[Words] = nullptr;
  *Argv = Vector;
  *Argc = Words;
  return EFI_SUCCESS;
}

// The argument vector of the running tool.
EFI_STATUS BuildArguments(EFI_HANDLE ImageHandle, CHAR16*** Argv, UINTN* Argc) {
  EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = nullptr;
  if (!EFI_ERROR(HandleProtocol(ImageHandle, &Parameters)) && Parameters != nullptr &&
      Parameters->Argv != nullptr) {
    return CopyVector(Parameters->Argv, Parameters->Argc, Argv, Argc);
  }
  EFI_SHELL_INTERFACE* Interface = nullptr;
  if (!EFI_ERROR(HandleProtocol(ImageHandle, &Interface)) && Interface != nullptr &&
      Interface->Argv != nullptr) {
    return CopyVector(Interface->Argv, Interface->Argc, Argv, Argc);
  }
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (!EFI_ERROR(HandleProtocol(ImageHandle, &Loaded)) && Loaded != nullptr) {
    const auto* Options = static_cast<const CHAR16*>(Loaded->LoadOptions);
    UINTN Units = Options != nullptr ? Loaded->LoadOptionsSize / sizeof(CHAR16) : 0;
    for (UINTN I = 0; I < Units; ++I) {
      if (Options[I] == 0) {
        Units = I;
        break;
      }
    }
    if (Units != 0) {
      EFI_STATUS Status = SplitVector(Options, Units, Argv, Argc);
      if (EFI_ERROR(Status) || *Argc != 0) return Status;
      FreePool(*Argv);
    }
    // No command line: the image's file name alone.
    PoolPtr<CHAR16> Path;
    if (Loaded->FilePath != nullptr && !EFI_ERROR(internal::FilePathText(Loaded->FilePath, Path))) {
      CHAR16* Name = Path.Get();
      for (CHAR16* P = Path.Get(); *P != 0; ++P) {
        if (*P == u'\\') Name = P + 1;
      }
      return CopyVector(&Name, 1, Argv, Argc);
    }
  }
  CHAR16* Empty = nullptr;
  return CopyVector(&Empty, 1, Argv, Argc);
}

}  // namespace

void InitializeToolkit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  internal::gImageHandle = ImageHandle;
}

EFI_STATUS ToolkitMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, ToolMain Main) {
  if (SystemTable == nullptr || Main == nullptr) return EFI_INVALID_PARAMETER;
  // A tool that system() starts from another tool finds the image handle
  // of the one that started it here when the two share this library's
  // globals (host builds); it is put back when this tool ends.
  EFI_HANDLE Outer = internal::gImageHandle;
  InitializeToolkit(ImageHandle, SystemTable);
  CHAR16** Argv = nullptr;
  UINTN Argc = 0;
  EFI_STATUS Status = BuildArguments(ImageHandle, &Argv, &Argc);
  int Result = 0;
  if (!EFI_ERROR(Status)) {
    Result = Main(int(Argc), Argv);
    FreePool(Argv);
  }
  internal::gImageHandle = Outer;
  if (EFI_ERROR(Status)) return Status;
  // The 32-bit result, sign-extended: 0xB0000001 is 0xFFFFFFFFB0000001.
  return EFI_STATUS(INT64(INT32(Result)));
}

}  // namespace toolkit
