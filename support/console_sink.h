// A text console written in chunks: characters gather in a buffer that goes
// out through OutputString when it is full and at the end. Firmware consoles
// need "\r\n" to start a line at its first column, so a lone "\n" gets its
// "\r". Print formats into one; a caller writing many short pieces (a tree
// dump) uses one directly and hands the console whole runs at a time.
#pragma once

#include "support/memory.h"
#include "uefi/base.h"
#include "uefi/protocol/simple_text_out.h"

template <UINTN ChunkSize>
class ConsoleSink {
 public:
  explicit ConsoleSink(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console) : Console_(Console) {}
  ConsoleSink(const ConsoleSink&) = delete;
  ConsoleSink& operator=(const ConsoleSink&) = delete;

  void Put(CHAR16 Char) {
    ++Produced_;
    // OutputString stops at a NUL; a character 0 has nothing to show.
    if (Char == 0) return;
    if (Char == u'\n' && Previous_ != u'\r') Append(u'\r');
    Append(Char);
    Previous_ = Char;
  }
  void PutRepeated(CHAR16 Char, UINTN Count) {
    for (UINTN I = 0; I < Count; ++I) Put(Char);
  }
  // Text[0, Length), which holds no NUL and no line feed, copied in runs.
  void PutRun(const CHAR16* Text, UINTN Length) {
    if (Length == 0) return;
    Produced_ += Length;
    Previous_ = Text[Length - 1];
    while (Length > 0) {
      if (Used_ == ChunkSize) Flush();
      UINTN Room = ChunkSize - Used_;
      UINTN Part = Length < Room ? Length : Room;
      CopyMem(Chunk_ + Used_, Text, Part * sizeof(CHAR16));
      Used_ += Part;
      Text += Part;
      Length -= Part;
    }
  }
  // Sends what is left; answers the characters put (added carriage returns
  // not counted).
  UINTN Finish() {
    Flush();
    return Produced_;
  }

 private:
  void Append(CHAR16 Char) {
    if (Used_ == ChunkSize) Flush();
    Chunk_[Used_++] = Char;
  }
  void Flush() {
    if (Used_ == 0) return;
    Chunk_[Used_] = 0;
    Used_ = 0;
    // A warning (unknown glyph) or an error from the device does not stop the
    // rest of the text.
    Console_->OutputString(Console_, Chunk_);
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console_;
  CHAR16 Chunk_[ChunkSize + 1];
  UINTN Used_ = 0;
  UINTN Produced_ = 0;
  CHAR16 Previous_ = 0;
};
