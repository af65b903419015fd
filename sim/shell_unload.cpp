// The simulated shell's "unload": unloads an image through UnloadImage, as
// the UEFI Shell 2.2's command does. docs/shell.md describes what it prints.
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/shell_impl.h"

namespace sim {

namespace {

// An image name (ASCII) as shell text.
std::u16string Ascii(const std::string& Text) {
  return std::u16string(Text.begin(), Text.end());
}

}  // namespace

// unload [-n] [-v|-verbose] HANDLE|IMAGE: HANDLE is a handle number in hex
// (as dh shows it), IMAGE the file name of a loaded image ("jobvault.efi",
// or without ".efi"). Without -n it asks "[y/n]?" and waits for the answer
// on the console. Returns EFI_INVALID_PARAMETER for a bad command line, a
// handle that is no image or an UnloadImage answering it;
// EFI_SECURITY_VIOLATION when UnloadImage answers that; EFI_NOT_FOUND for
// any other refusal; EFI_ABORTED when no answer came within the key wait
// limit; EFI_SUCCESS when the image is gone or the answer was no.
EFI_STATUS Shell::Impl::CmdUnload(Args& A) {
  std::vector<std::u16string> Values;
  bool NoPrompt = false;
  bool Verbose = false;
  for (size_t I = 1; I < A.size(); ++I) {
    const std::u16string& T = A[I].Text;
    bool Quoted = (A[I].Attributes & (ARG_IS_QUOTED | ARG_FIRST_CHAR_IS_ESC)) != 0;
    if (T.size() > 1 && T[0] == u'-' && !Quoted) {
      if (SameText(T, u"-n")) {
        NoPrompt = true;
      } else if (SameText(T, u"-v") || SameText(T, u"-verbose")) {
        Verbose = true;
      } else {
        Out(u"unload: Unknown flag - '" + T + u"'\n");
        return EFI_INVALID_PARAMETER;
      }
      continue;
    }
    Values.push_back(T);
  }
  if (Values.empty()) {
    Out(u"unload: Too few arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  if (Values.size() > 1) {
    Out(u"unload: Too many arguments\n");
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string& Which = Values[0];
  EFI_HANDLE Image = M.Images().FindLoaded(Utf8Of(Which));
  if (Image == nullptr) Image = M.Images().FindLoaded(Utf8Of(Which) + ".efi");
  if (Image == nullptr) Image = HandleFromText(Which);
  if (Image == nullptr) {
    Out(u"unload: Handle - '" + Which + u"' not found\n");
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string Shown = Hex(HandleNumber(Image), 2);
  if (Verbose) {
    Out(u"Image " + Shown + u": " +
        (M.Images().IsImage(Image) ? Ascii(M.Images().NameOf(Image)) : u"(not an image)") + u"\n");
  }
  if (!NoPrompt) {
    std::optional<char16_t> Answer = Ask(u"Unload - Handle [" + Shown + u"].  [y/n]?\n", u"yn");
    if (!Answer) return EFI_ABORTED;
    if (*Answer == u'n') return EFI_SUCCESS;
  }
  EFI_STATUS Status = M.BootServices()->UnloadImage(Image);
  Out(u"Unload - Handle [" + Shown + u"] Result " + StatusName(Status) + u".\n");
  if (!EFI_ERROR(Status)) return EFI_SUCCESS;
  if (Status == EFI_SECURITY_VIOLATION || Status == EFI_INVALID_PARAMETER) return Status;
  return EFI_NOT_FOUND;
}

}  // namespace sim
