// The XML parser: a small string-scanning parser, not a conforming XML
// processor. It finds elements by searching the text for their open and close
// tags, takes element text and double-quoted attributes, skips one CDATA
// section and one comment before an element, and keeps every quirk of the
// reference (quadratic) parser, whose results its users depend on:
//   - open tags are found by prefix ("<a" also finds "<ab");
//   - the character just before a cut element is dropped, and a single
//     character after it too;
//   - trimming removes blanks, then tabs, then blanks at each end, never line
//     breaks;
//   - a name ends at '/', '>' or a blank, not at a tab or a line break;
//   - a single-quoted value, a word without '=' or a '>' inside a value drops
//     the whole attribute list;
//   - one CDATA section and then one comment are skipped, in that order only.
//
// Cost. The reference (quadratic) parser searches from the start of an
// element's work text for every step and rebuilds the text by copying after
// each cut element, so its parsing time grows with the square of the
// document. This one gives the same trees in linear time for ordinary
// documents:
//   - The work text of an element is a WorkText: an owned leftover prefix
//     (what earlier cuts left in front: usually the line breaks and blanks
//     between elements) followed by a range of the immutable document text. A
//     cut appends the few characters in front of the element to the leftover
//     and moves the range past the element: nothing behind it is copied.
//   - The leftover remembers where its '<' characters are, so searches for
//     "<name" and "</name>" skip a leftover of plain text at once, however
//     much of it accumulates over thousands of siblings.
//   - A child's work text is a sub-range of its parent's: the contents are
//     copied once, when the final contents of a node are stored.
//   - The close tag of an element is only looked for when the open tag is not
//     self-closing, so a long run of "<a/>" does not search the whole rest of
//     the level for "</a>" each time.
//   - Candidate matches are verified in place; for a name that repeats its
//     own first character the search uses a prefix table, so it stays linear.
//   - The close tag of an element is looked up in an index of the
//     document's close tags by name (CloseIndex), built once per parse, so
//     finding it does not scan the element's text at every level above it.
// The work text of an element is still trimmed and read at each level, and
// a close tag that ends up in a leftover is scanned for there, so the cost
// stays within O(size x depth), and depth is bounded (kMaxDepth). A comment or
// CDATA section that the quirks leave in a leftover is rescanned at each
// later sibling, as before; documents do not normally keep one there.
//
// Most documents never reach the cutting algorithm: the one-pass parse
// below (see its head) gives the same tree in one pass over the text, and
// the cutting algorithm runs only for the documents it leaves.
//
// Memory. Every node, attribute record and text is a separate pool block. A
// failed allocation ends the whole parse: everything built so far is freed
// and the caller gets EFI_OUT_OF_RESOURCES and no tree.
#include "drivers/markupcore/parser/parser.h"
#include "support/pool.h"
#include "support/string.h"
#include "support/words.h"

namespace markupcore {
namespace {

constexpr UINTN kNone = ~UINTN(0);

enum class ParseError { None, NoMemory, TooDeep };

// ---------------------------------------------------------------------------
// Byte helpers over plain ranges

// Index of the first C in Bytes[From, To), or kNone. Eight bytes at a time
// while that many are left, then byte by byte; nothing outside [From, To) is
// read.
inline UINTN FindByte(const CHAR8* Bytes, UINTN From, UINTN To, CHAR8 C) {
  const UINT64 Pattern = words::Repeated(UINT8(C));
  for (; From < To && To - From >= 8; From += 8) {
    UINT64 Found = words::ZeroBytes(words::Load(Bytes + From) ^ Pattern);
    if (Found != 0) return From + words::FirstFlagged(Found);
  }
  for (; From < To; ++From) {
    if (Bytes[From] == C) return From;
  }
  return kNone;
}

// trimSpaces on Bytes[*Begin, *End): a run of blanks, then tabs, then blanks
// at the front, then the same at the back of what is left.
VOID TrimRange(const CHAR8* Bytes, UINTN* Begin, UINTN* End) {
  UINTN B = *Begin;
  UINTN E = *End;
  while (B < E && Bytes[B] == ' ') ++B;
  while (B < E && Bytes[B] == '\t') ++B;
  while (B < E && Bytes[B] == ' ') ++B;
  while (E > B && Bytes[E - 1] == ' ') --E;
  while (E > B && Bytes[E - 1] == '\t') --E;
  while (E > B && Bytes[E - 1] == ' ') --E;
  *Begin = B;
  *End = E;
}

// A new NUL-terminated pool copy of Bytes[0, Length), decoded when asked.
CHAR8* CopyText(const CHAR8* Bytes, UINTN Length, bool Decode) {
  UINTN Size;
  if (!CheckedAdd(Length, 1, &Size)) return nullptr;
  auto* Copy = static_cast<CHAR8*>(AllocatePool(Size));
  if (Copy == nullptr) return nullptr;
  Copy[Length] = '\0';
  if (Length <= 32) {
    // Names and values are mostly short: copy them here, noting a '&' on the
    // way, rather than calling out twice. Eight bytes at a time, the last
    // eight overlapping the ones before; four and four below eight.
    UINT64 Ampersands = 0;
    if (Length >= 8) {
      for (UINTN I = 0; I < Length - 8; I += 8) {
        UINT64 Word = words::Load(Bytes + I);
        __builtin_memcpy(Copy + I, &Word, 8);
        Ampersands |= words::ZeroBytes(Word ^ words::Repeated('&'));
      }
      UINT64 Word = words::Load(Bytes + Length - 8);
      __builtin_memcpy(Copy + Length - 8, &Word, 8);
      Ampersands |= words::ZeroBytes(Word ^ words::Repeated('&'));
    } else if (Length >= 4) {
      UINT32 Front;
      UINT32 Back;
      __builtin_memcpy(&Front, Bytes, 4);
      __builtin_memcpy(&Back, Bytes + Length - 4, 4);
      __builtin_memcpy(Copy, &Front, 4);
      __builtin_memcpy(Copy + Length - 4, &Back, 4);
      Ampersands = words::ZeroBytes((UINT64(Back) << 32 | Front) ^ words::Repeated('&'));
    } else {
      for (UINTN I = 0; I < Length; ++I) {
        Copy[I] = Bytes[I];
        Ampersands |= Bytes[I] == '&';
      }
    }
    if (Decode && Ampersands != 0) DecodeEntities(Copy, Length);
    return Copy;
  }
  CopyMem(Copy, Bytes, Length);
  if (Decode) DecodeEntities(Copy, Length);
  return Copy;
}

// ---------------------------------------------------------------------------
// Search patterns: Head + Name + Tail, e.g. "<" + name or "</" + name + ">".

struct Pattern {
  const CHAR8* Head;
  UINTN HeadLength;
  const CHAR8* Name;
  UINTN NameLength;
  const CHAR8* Tail;
  UINTN TailLength;

  UINTN Length() const { return HeadLength + NameLength + TailLength; }
  CHAR8 operator[](UINTN I) const {
    if (I < HeadLength) return Head[I];
    I -= HeadLength;
    if (I < NameLength) return Name[I];
    return Tail[I - NameLength];
  }
  // True when Bytes[0, Length()) equals the pattern from its second byte
  // on (the first was matched by the caller): Bytes points at the candidate.
  bool MatchesAt(const CHAR8* Bytes) const {
    for (UINTN I = 1; I < HeadLength; ++I) {
      if (Bytes[I] != Head[I]) return false;
    }
    Bytes += HeadLength;
    for (UINTN I = (HeadLength == 0 ? 1 : 0); I < NameLength; ++I) {
      if (Bytes[I] != Name[I]) return false;
    }
    Bytes += NameLength;
    for (UINTN I = 0; I < TailLength; ++I) {
      if (Bytes[I] != Tail[I]) return false;
    }
    return true;
  }
};

constexpr Pattern Literal(const CHAR8* Text, UINTN Length) {
  return Pattern{Text, Length, nullptr, 0, nullptr, 0};
}

// A hash of the name Name[0, Length) (FNV-1a).
inline UINTN NameHash(const CHAR8* Name, UINTN Length) {
  UINT32 H = 2166136261u;
  for (UINTN I = 0; I < Length; ++I) H = (H ^ UINT8(Name[I])) * 16777619u;
  return H;
}

// ---------------------------------------------------------------------------
// CloseIndex: the close tags of a document, grouped by name.
//
// The cutting algorithm looks for "</" + name + ">" from the start of the
// work text of every element it cuts with contents; in a deep document that
// scan crosses each element's text once for every level above it. A name
// holds no '>' and no '/' (getNodeName ends it before either), so the close
// tag of a name can only stand at a "</" whose text up to the next '>' holds
// no '/' and equals the name. The index lists those places once per
// document, in buckets by a hash of that text, each bucket in document
// order: the search in a range of the document looks only at the places of
// its bucket from the start of the range on. It is built the first time it
// is asked (a document whose cuts never need a close tag costs nothing);
// its one pool block lives as long as the parse.
class CloseIndex {
 public:
  CloseIndex() = default;
  CloseIndex(const CloseIndex&) = delete;
  CloseIndex& operator=(const CloseIndex&) = delete;
  ~CloseIndex() { FreePool(Start_); }

  // The document Source[0, Length); set once, before the first Find.
  VOID SetDocument(const CHAR8* Source, UINTN Length) {
    Source_ = Source;
    Length_ = Length;
  }

  // The first position in Source[From, To) where P, a pattern "</" + name +
  // ">", occurs whole, or kNone. *Error is set when the index cannot be
  // allocated.
  UINTN Find(const Pattern& P, UINTN From, UINTN To, ParseError* Error) {
    if (!Ready_ && !Build()) {
      *Error = ParseError::NoMemory;
      return kNone;
    }
    UINTN M = P.Length();
    if (Count_ == 0 || From > To || To - From < M) return kNone;
    UINTN Bucket = NameHash(P.Name, P.NameLength) & Mask_;
    UINTN Low = Start_[Bucket];
    UINTN High = Start_[Bucket + 1];
    while (Low < High) {
      UINTN Mid = Low + (High - Low) / 2;
      if (Positions_[Mid] < From) {
        Low = Mid + 1;
      } else {
        High = Mid;
      }
    }
    for (UINTN I = Low; I < Start_[Bucket + 1]; ++I) {
      UINTN At = Positions_[I];
      if (At > To - M) return kNone;
      if (P.MatchesAt(Source_ + At)) return At;
    }
    return kNone;
  }

 private:
  // Builds the index in one pass over the document's close tags: the "</"
  // are counted first (a bound on the close tags, found by the byte scan
  // alone), then each "</" whose text up to the next '>' holds no '/' is
  // noted with its bucket, and a counting sort by bucket, stable, groups
  // them. Each byte is looked at a bounded number of times: such a text
  // ends before the next "</" begins.
  bool Build() {
    UINTN Bound = 0;
    for (const CHAR8* Lt = Find(Source_, Length_); Lt != nullptr;
         Lt = Find(Lt + 1, Length_ - UINTN(Lt + 1 - Source_))) {
      if (IsClose(Lt)) ++Bound;
    }
    if (Bound == 0) {
      Ready_ = true;
      return true;
    }
    UINTN Buckets = 1;
    while (Buckets < Bound) Buckets *= 2;
    // Bucket starts, then the positions by bucket, then in document order
    // with their buckets (scratch for the sort).
    UINTN Entries;
    if (!CheckedMul(Bound, 3, &Entries) || !CheckedAdd(Entries, Buckets + 1, &Entries)) {
      return false;
    }
    UINTN* Block = AllocateZeroArray<UINTN>(Entries);
    if (Block == nullptr) return false;
    Start_ = Block;
    Positions_ = Block + Buckets + 1;
    UINTN* InOrder = Positions_ + Bound;
    UINTN* BucketOf = InOrder + Bound;
    Mask_ = Buckets - 1;
    UINTN Count = 0;
    for (const CHAR8* Lt = Find(Source_, Length_); Lt != nullptr;
         Lt = Find(Lt + 1, Length_ - UINTN(Lt + 1 - Source_))) {
      if (!IsClose(Lt)) continue;
      UINTN At = UINTN(Lt - Source_);
      UINTN End = At + 2;
      while (End < Length_ && Source_[End] != '>' && Source_[End] != '/') ++End;
      if (End == Length_ || Source_[End] != '>') continue;
      UINTN Bucket = NameHash(Source_ + At + 2, End - (At + 2)) & Mask_;
      InOrder[Count] = At;
      BucketOf[Count] = Bucket;
      ++Start_[Bucket + 1];
      ++Count;
    }
    // Start_[B + 1] counts bucket B; the sums make Start_[B] its first slot,
    // placing moves Start_[B] to the next bucket's first slot, and the shift
    // restores it.
    for (UINTN B = 0; B < Buckets; ++B) Start_[B + 1] += Start_[B];
    for (UINTN I = 0; I < Count; ++I) Positions_[Start_[BucketOf[I]]++] = InOrder[I];
    for (UINTN B = Buckets; B > 0; --B) Start_[B] = Start_[B - 1];
    Start_[0] = 0;
    Count_ = Count;
    Ready_ = true;
    return true;
  }

  // True when the '<' at Lt starts "</".
  bool IsClose(const CHAR8* Lt) const { return UINTN(Lt - Source_) + 1 < Length_ && Lt[1] == '/'; }

  // The first '<' of Bytes[0, Length), or NULL.
  static const CHAR8* Find(const CHAR8* Bytes, UINTN Length) {
    return static_cast<const CHAR8*>(ScanMem8(Bytes, Length, UINT8('<')));
  }

  const CHAR8* Source_ = nullptr;
  UINTN Length_ = 0;
  bool Ready_ = false;
  UINTN Count_ = 0;
  UINTN Mask_ = 0;
  UINTN* Start_ = nullptr;  // Mask_ + 2 bucket starts, then the positions
  UINTN* Positions_ = nullptr;
};

// ---------------------------------------------------------------------------
// Leftover: the owned front part of a work text, with the positions of its
// '<' characters.

class Leftover {
 public:
  Leftover() = default;
  Leftover(const Leftover&) = delete;
  Leftover& operator=(const Leftover&) = delete;
  ~Leftover() {
    FreePool(Bytes_);
    FreePool(Lt_);
  }

  UINTN Length() const { return Stop_ - Begin_; }
  const CHAR8* Data() const { return Bytes_ + Begin_; }
  CHAR8 At(UINTN I) const { return Bytes_[Begin_ + I]; }

  // Appends Bytes[0, Count). False when out of memory.
  bool Append(const CHAR8* Bytes, UINTN Count) {
    if (Count == 0) return true;
    if (!Reserve(Count)) return false;
    for (UINTN I = 0; I < Count; ++I) {
      Bytes_[Stop_ + I] = Bytes[I];
      if (Bytes[I] == '<' && !PushLt(Stop_ + I)) return false;
    }
    Stop_ += Count;
    return true;
  }

  VOID DropFront(UINTN Count) {
    Begin_ += Count;
    while (LtHead_ < LtCount_ && Lt_[LtHead_] < Begin_) ++LtHead_;
  }

  VOID DropBack(UINTN Count) {
    Stop_ -= Count;
    while (LtCount_ > LtHead_ && Lt_[LtCount_ - 1] >= Stop_) --LtCount_;
  }

  VOID Clear() {
    Begin_ = Stop_ = 0;
    LtHead_ = LtCount_ = 0;
  }

  // Removes [From, To) (relative positions), closing the gap.
  VOID Erase(UINTN From, UINTN To) {
    UINTN Gap = To - From;
    CopyMem(Bytes_ + Begin_ + From, Bytes_ + Begin_ + To, Length() - To);
    Stop_ -= Gap;
    UINTN Out = LtHead_;
    for (UINTN I = LtHead_; I < LtCount_; ++I) {
      UINTN P = Lt_[I] - Begin_;
      if (P < From) {
        Lt_[Out++] = Lt_[I];
      } else if (P >= To) {
        Lt_[Out++] = Lt_[I] - Gap;
      }
    }
    LtCount_ = Out;
  }

  // The relative position of the first '<' at or after From, or kNone.
  UINTN FindLt(UINTN From) const {
    UINTN Target = Begin_ + From;
    UINTN Low = LtHead_;
    UINTN High = LtCount_;
    while (Low < High) {
      UINTN Mid = Low + (High - Low) / 2;
      if (Lt_[Mid] < Target) {
        Low = Mid + 1;
      } else {
        High = Mid;
      }
    }
    return Low < LtCount_ ? Lt_[Low] - Begin_ : kNone;
  }
  bool HasLt() const { return LtHead_ < LtCount_; }

 private:
  bool Reserve(UINTN Extra) {
    UINTN Needed;
    if (!CheckedAdd(Stop_, Extra, &Needed)) return false;
    if (Needed <= Capacity_) return true;
    // Grow to twice what is live (at least 64 bytes) and move the live part
    // to the front of the new block.
    UINTN Live = Length();
    UINTN NewCapacity;
    if (!CheckedAdd(Live, Extra, &NewCapacity)) return false;
    if (NewCapacity < 32) NewCapacity = 32;
    if (!CheckedMul(NewCapacity, 2, &NewCapacity)) return false;
    auto* NewBytes = static_cast<CHAR8*>(AllocatePool(NewCapacity));
    if (NewBytes == nullptr) return false;
    CopyMem(NewBytes, Data(), Live);
    FreePool(Bytes_);
    Bytes_ = NewBytes;
    Capacity_ = NewCapacity;
    UINTN Out = 0;
    for (UINTN I = LtHead_; I < LtCount_; ++I) Lt_[Out++] = Lt_[I] - Begin_;
    LtHead_ = 0;
    LtCount_ = Out;
    Begin_ = 0;
    Stop_ = Live;
    return true;
  }

  bool PushLt(UINTN Position) {
    if (LtCount_ == LtCapacity_) {
      UINTN NewCapacity = LtCapacity_ == 0 ? 16 : LtCapacity_ * 2;
      UINTN* NewLt = AllocateZeroArray<UINTN>(NewCapacity);
      if (NewLt == nullptr) return false;
      UINTN Out = 0;
      for (UINTN I = LtHead_; I < LtCount_; ++I) NewLt[Out++] = Lt_[I];
      FreePool(Lt_);
      Lt_ = NewLt;
      LtCapacity_ = NewCapacity;
      LtHead_ = 0;
      LtCount_ = Out;
    }
    Lt_[LtCount_++] = Position;
    return true;
  }

  CHAR8* Bytes_ = nullptr;
  UINTN Capacity_ = 0;
  UINTN Begin_ = 0;  // the leftover is Bytes_[Begin_, Stop_)
  UINTN Stop_ = 0;
  UINTN* Lt_ = nullptr;  // absolute positions of '<', ascending
  UINTN LtCapacity_ = 0;
  UINTN LtHead_ = 0;  // Lt_[LtHead_, LtCount_) lie in [Begin_, Stop_)
  UINTN LtCount_ = 0;
};

// ---------------------------------------------------------------------------
// WorkText: the work text of one element, Leftover followed by Source[Pos,
// End). Positions are counted from the start of the whole work text.

class WorkText {
 public:
  WorkText() = default;
  WorkText(const WorkText&) = delete;
  WorkText& operator=(const WorkText&) = delete;

  VOID SetRange(const CHAR8* Source, UINTN Pos, UINTN End) {
    Source_ = Source;
    Pos_ = Pos;
    End_ = End;
  }

  UINTN LeftLength() const { return Left_.Length(); }
  UINTN Size() const { return Left_.Length() + (End_ - Pos_); }
  CHAR8 At(UINTN V) const {
    UINTN L = Left_.Length();
    return V < L ? Left_.At(V) : Source_[Pos_ + (V - L)];
  }

  // The first C at or after From, or kNone.
  UINTN FindChar(CHAR8 C, UINTN From) const {
    UINTN L = Left_.Length();
    if (From < L) {
      UINTN Found = C == '<' ? Left_.FindLt(From) : FindByte(Left_.Data(), From, L, C);
      if (Found != kNone) return Found;
      From = L;
    }
    UINTN Found = FindByte(Source_, Pos_ + (From - L), End_, C);
    return Found == kNone ? kNone : L + (Found - Pos_);
  }

  // The first position at or after From where P occurs, or kNone. *Error is
  // set when the prefix table of a self-overlapping name cannot be allocated.
  UINTN Find(const Pattern& P, UINTN From, ParseError* Error) const {
    UINTN M = P.Length();
    UINTN N = Size();
    if (M == 0 || From > N || N - From < M) return kNone;
    if (NeedsPrefixTable(P)) return FindWithTable(P, From, Error);
    CHAR8 First = P[0];
    UINTN L = Left_.Length();
    for (UINTN V = From; V < L; ++V) {
      V = First == '<' ? Left_.FindLt(V) : FindByte(Left_.Data(), V, L, First);
      if (V == kNone) break;
      if (V > N - M) return kNone;
      if (MatchesSlow(P, V)) return V;
    }
    // The range part: only where a whole match still fits, each candidate
    // compared in place.
    UINTN Range = End_ - Pos_;
    if (Range < M) return kNone;
    UINTN Stop = End_ - M + 1;
    for (UINTN S = Pos_ + (From > L ? From - L : 0); S < Stop; ++S) {
      const auto* Found = static_cast<const CHAR8*>(ScanMem8(Source_ + S, Stop - S, UINT8(First)));
      if (Found == nullptr) return kNone;
      S = UINTN(Found - Source_);
      if (P.MatchesAt(Source_ + S)) return L + (S - Pos_);
    }
    return kNone;
  }

  // Find(P, 0, Error) for a close-tag pattern P ("</" + name + ">"): the
  // candidates in the leftover are tried as Find tries them, the range is
  // searched through the document's close tags.
  UINTN FindClose(const Pattern& P, CloseIndex& Closes, ParseError* Error) const {
    // A long pattern that repeats its '<' is searched with its prefix table
    // when the leftover holds candidates (each would be compared whole).
    if (Left_.HasLt() && NeedsPrefixTable(P)) return Find(P, 0, Error);
    UINTN M = P.Length();
    UINTN N = Size();
    UINTN L = Left_.Length();
    if (N < M) return kNone;
    for (UINTN V = Left_.FindLt(0); V != kNone && V < L; V = Left_.FindLt(V + 1)) {
      if (V > N - M) return kNone;
      if (MatchesSlow(P, V)) return V;
    }
    UINTN Found = Closes.Find(P, Pos_, End_, Error);
    return Found == kNone ? kNone : L + (Found - Pos_);
  }

  // True when the M bytes from V equal Text (false when the work text ends
  // before).
  bool HasAt(UINTN V, const CHAR8* Text, UINTN M) const {
    if (V > Size() || Size() - V < M) return false;
    for (UINTN I = 0; I < M; ++I) {
      if (At(V + I) != Text[I]) return false;
    }
    return true;
  }

  // A pointer to [From, To) when it lies in one part, else NULL.
  const CHAR8* Contiguous(UINTN From, UINTN To) const {
    UINTN L = Left_.Length();
    if (From >= L) return Source_ + Pos_ + (From - L);
    if (To <= L) return Left_.Data() + From;
    return nullptr;
  }

  // Copies [From, To) into Out.
  VOID CopyOut(UINTN From, UINTN To, CHAR8* Out) const {
    UINTN L = Left_.Length();
    for (UINTN V = From; V < To && V < L; ++V) *Out++ = Left_.At(V);
    if (To > L) {
      UINTN Start = From > L ? From : L;
      CopyMem(Out, Source_ + Pos_ + (Start - L), To - Start);
    }
  }

  // A new pool text holding [From, To), decoded when asked; NULL when out of
  // memory.
  CHAR8* Materialise(UINTN From, UINTN To, bool Decode) const {
    const CHAR8* Direct = Contiguous(From, To);
    if (Direct != nullptr || From == To) return CopyText(Direct, To - From, Decode);
    UINTN Size;
    if (!CheckedAdd(To - From, 1, &Size)) return nullptr;
    auto* Copy = static_cast<CHAR8*>(AllocatePool(Size));
    if (Copy == nullptr) return nullptr;
    CopyOut(From, To, Copy);
    Copy[To - From] = '\0';
    if (Decode) DecodeEntities(Copy, To - From);
    return Copy;
  }

  // Makes this work text [From, To) of Parent: a sub-range of the document
  // when it lies there, else a leftover copy of Parent's leftover part.
  bool InitFrom(const WorkText& Parent, UINTN From, UINTN To) {
    UINTN L = Parent.Left_.Length();
    Source_ = Parent.Source_;
    if (From >= L) {
      Pos_ = Parent.Pos_ + (From - L);
      End_ = Parent.Pos_ + (To - L);
      return true;
    }
    UINTN LeftEnd = To < L ? To : L;
    if (!Left_.Append(Parent.Left_.Data() + From, LeftEnd - From)) return false;
    Pos_ = Parent.Pos_;
    End_ = To > L ? Parent.Pos_ + (To - L) : Parent.Pos_;
    return true;
  }

  // Keeps [From, Size()): what a self-closing element leaves.
  VOID DropFront(UINTN From) {
    UINTN L = Left_.Length();
    if (From >= L) {
      Left_.Clear();
      Pos_ += From - L;
    } else {
      Left_.DropFront(From);
    }
  }

  // Drops [Size() - Count, Size()).
  VOID DropBack(UINTN Count) {
    UINTN InRange = End_ - Pos_;
    if (Count <= InRange) {
      End_ -= Count;
    } else {
      End_ = Pos_;
      Left_.DropBack(Count - InRange);
    }
  }

  // The work text after an element [Open, CloseEnd) was cut: the text before
  // it without its last character, then the text after it when that is at
  // least two characters long, trimmed. False when out of memory.
  bool CutOut(UINTN Open, UINTN CloseEnd) {
    UINTN L = Left_.Length();
    UINTN AfterLength = Size() - CloseEnd;
    bool KeepAfter = AfterLength >= 2;
    UINTN Before = Open > 0 ? Open - 1 : 0;
    if (Open >= L) {
      // The element starts in the range: the range part in front of it
      // joins the leftover; at the very start of the range, the leftover
      // loses its last character instead.
      UINTN NewPos = Pos_ + (CloseEnd - L);
      if (Before > L) {
        if (!Left_.Append(Source_ + Pos_, Before - L)) return false;
      } else {
        Left_.DropBack(L - Before);
      }
      Pos_ = KeepAfter ? NewPos : End_;
    } else if (CloseEnd >= L) {
      Left_.DropBack(L - Before);
      Pos_ = KeepAfter ? Pos_ + (CloseEnd - L) : End_;
    } else {
      // The whole element lies in the leftover.
      if (KeepAfter) {
        Left_.Erase(Before, CloseEnd);
      } else {
        Left_.DropBack(L - Before);
        Pos_ = End_;
      }
    }
    Trim();
    return true;
  }

  // trimSpaces on the whole work text.
  VOID Trim() {
    UINTN N = Size();
    UINTN B = 0;
    while (B < N && At(B) == ' ') ++B;
    while (B < N && At(B) == '\t') ++B;
    while (B < N && At(B) == ' ') ++B;
    UINTN E = N;
    while (E > B && At(E - 1) == ' ') --E;
    while (E > B && At(E - 1) == '\t') --E;
    while (E > B && At(E - 1) == ' ') --E;
    if (E < N) DropBack(N - E);
    if (B > 0) DropFront(B);
  }

  // The trimmed bounds of [*From, *To).
  VOID TrimBounds(UINTN* From, UINTN* To) const {
    UINTN B = *From;
    UINTN E = *To;
    while (B < E && At(B) == ' ') ++B;
    while (B < E && At(B) == '\t') ++B;
    while (B < E && At(B) == ' ') ++B;
    while (E > B && At(E - 1) == ' ') --E;
    while (E > B && At(E - 1) == '\t') --E;
    while (E > B && At(E - 1) == ' ') --E;
    *From = B;
    *To = E;
  }

 private:
  bool MatchesSlow(const Pattern& P, UINTN V) const {
    for (UINTN I = 1; I < P.Length(); ++I) {
      if (At(V + I) != P[I]) return false;
    }
    return true;
  }

  // A naive search only stays linear when the pattern's first character
  // does not come back inside it (candidate windows then cannot overlap).
  // Long patterns that repeat it (names holding '<') use a prefix table.
  static bool NeedsPrefixTable(const Pattern& P) {
    UINTN M = P.Length();
    if (M <= 16) return false;
    for (UINTN I = 1; I < M; ++I) {
      if (P[I] == P[0]) return true;
    }
    return false;
  }

  // Knuth-Morris-Pratt over the work text.
  UINTN FindWithTable(const Pattern& P, UINTN From, ParseError* Error) const {
    UINTN M = P.Length();
    PoolPtr<UINTN> Table(AllocateZeroArray<UINTN>(M));
    if (!Table) {
      *Error = ParseError::NoMemory;
      return kNone;
    }
    // Table[I]: length of the longest proper border of P[0, I].
    for (UINTN I = 1, K = 0; I < M; ++I) {
      while (K > 0 && P[I] != P[K]) K = Table[K - 1];
      if (P[I] == P[K]) ++K;
      Table[I] = K;
    }
    UINTN N = Size();
    for (UINTN V = From, K = 0; V < N; ++V) {
      CHAR8 C = At(V);
      while (K > 0 && C != P[K]) K = Table[K - 1];
      if (C == P[K]) ++K;
      if (K == M) return V + 1 - M;
    }
    return kNone;
  }

  Leftover Left_;
  const CHAR8* Source_ = nullptr;
  UINTN Pos_ = 0;
  UINTN End_ = 0;
};

// ---------------------------------------------------------------------------
// The steps

// getNodeName: [*Start, *Start + *Length) is the next element name of W.
// False when there is none.
bool getNodeName(const WorkText& W, bool SkipMarkup, UINTN* Start, UINTN* Length,
                 ParseError* Error) {
  UINTN Lt = W.FindChar('<', 0);
  if (Lt == kNone) return false;
  if (SkipMarkup && W.HasAt(Lt + 1, "![C", 3)) {
    UINTN End = W.Find(Literal("]]>", 3), Lt, Error);
    if (End == kNone) return false;
    Lt = W.FindChar('<', End);
    if (Lt == kNone) return false;
  }
  if (SkipMarkup && W.HasAt(Lt + 1, "!--", 3)) {
    UINTN End = W.Find(Literal("-->", 3), Lt, Error);
    if (End == kNone) return false;
    Lt = W.FindChar('<', End);
    if (Lt == kNone) return false;
  }
  UINTN From = Lt + 1;
  UINTN Gt = W.FindChar('>', From);
  if (Gt == kNone) return false;
  // The name ends at the first '/' or blank before the '>', else at the '>'.
  UINTN End = Gt;
  for (UINTN V = From; V < Gt; ++V) {
    CHAR8 C = W.At(V);
    if (C == '/' || C == ' ') {
      End = V;
      break;
    }
  }
  *Start = From;
  *Length = End - From;
  return true;
}

// Frees a partly built attribute list.
struct AttributeList {
  XML_ATTRIBUTE* First = nullptr;
  XML_ATTRIBUTE* Last = nullptr;
  ~AttributeList() { FreeAttributes(First); }
  XML_ATTRIBUTE* Release() {
    XML_ATTRIBUTE* List = First;
    First = Last = nullptr;
    return List;
  }
};

// Reads the attribute text Bytes[0, Length) into List. False when out of
// memory; a text the reference (quadratic) parser drops leaves List empty.
bool ReadAttributes(const CHAR8* Bytes, UINTN Length, bool Decode, AttributeList* List) {
  UINTN Cur = 0;
  UINTN Stop = Length;
  for (;;) {
    TrimRange(Bytes, &Cur, &Stop);
    if (Cur == Stop) return true;
    if (Bytes[Cur] == '/') {
      ++Cur;
      if (Cur == Stop) return true;
      continue;
    }
    // Trimming only ever removes blanks and tabs, so the searches may run to
    // the end of the trimmed text.
    UINTN Equals = FindByte(Bytes, Cur, Stop, '=');
    UINTN Quote = Equals == kNone ? kNone : FindByte(Bytes, Equals + 1, Stop, '"');
    UINTN EndQuote = Quote == kNone ? kNone : FindByte(Bytes, Quote + 1, Stop, '"');
    if (EndQuote == kNone) {
      FreeAttributes(List->Release());
      return true;
    }
    auto* Attribute = static_cast<XML_ATTRIBUTE*>(AllocatePool(sizeof(XML_ATTRIBUTE)));
    if (Attribute == nullptr) return false;
    *Attribute = XML_ATTRIBUTE{};
    Attribute->prev = List->Last;
    if (List->Last != nullptr) {
      List->Last->next = Attribute;
    } else {
      List->First = Attribute;
    }
    List->Last = Attribute;
    Attribute->name = CopyText(Bytes + Cur, Equals - Cur, false);
    if (Attribute->name == nullptr) return false;
    Attribute->value = CopyText(Bytes + Quote + 1, EndQuote - Quote - 1, Decode);
    if (Attribute->value == nullptr) return false;
    Cur = EndQuote + 1;
    if (Cur == Stop) return true;
  }
}

// parseAttributes for the open tag found at Open with a name of NameLength.
// False when out of memory.
bool parseAttributes(const WorkText& W, UINTN Open, UINTN NameLength, bool Decode,
                     AttributeList* List) {
  UINTN From = Open + 1 + NameLength;
  UINTN Gt = W.FindChar('>', From);
  if (Gt == kNone || Gt - From < 3) return true;
  const CHAR8* Bytes = W.Contiguous(From, Gt);
  PoolPtr<CHAR8> Joined;
  if (Bytes == nullptr) {
    // The tag straddles the leftover and the range: read a joined copy.
    Joined.Reset(static_cast<CHAR8*>(AllocatePool(Gt - From)));
    if (!Joined) return false;
    W.CopyOut(From, Gt, Joined.Get());
    Bytes = Joined.Get();
  }
  return ReadAttributes(Bytes, Gt - From, Decode, List);
}

// How the element at Open can be taken out of its work text.
enum class CutKind { None, SelfClosing, WithContents };

struct CutPlan {
  CutKind Kind = CutKind::None;
  UINTN Gt = 0;            // the open tag's '>'
  UINTN ContentsFrom = 0;  // trimmed contents, WithContents only
  UINTN ContentsTo = 0;
  UINTN CloseEnd = 0;  // just after the close tag, WithContents only
};

// The analysis shared by getNodeContents and cutNode: the open tag ends at the
// first '>' after "<" + name; it is self-closing when a '/' precedes that
// '>'; else its contents run to the first "</name>" of the work text, which
// must come after that '>'.
CutPlan PlanCut(const WorkText& W, UINTN Open, const CHAR8* Name, UINTN NameLength,
                CloseIndex& Closes, ParseError* Error) {
  CutPlan Plan;
  UINTN Gt = W.FindChar('>', Open + 1 + NameLength);
  if (Gt == kNone) return Plan;
  Plan.Gt = Gt;
  if (W.At(Gt - 1) == '/') {
    Plan.Kind = CutKind::SelfClosing;
    return Plan;
  }
  UINTN Close = W.FindClose(Pattern{"</", 2, Name, NameLength, ">", 1}, Closes, Error);
  if (Close == kNone || Close <= Gt) return Plan;
  Plan.Kind = CutKind::WithContents;
  Plan.ContentsFrom = Gt + 1;
  Plan.ContentsTo = Close;
  W.TrimBounds(&Plan.ContentsFrom, &Plan.ContentsTo);
  Plan.CloseEnd = Close + NameLength + 3;
  return Plan;
}

class Parser {
 public:
  explicit Parser(const ParseOptions& Options) : Options_(Options) {}

  ParseError Error() const { return Error_; }

  // parseDoc over Source[0, Length): the root, or NULL.
  XML_NODE* parseDoc(const CHAR8* Source, UINTN Length) {
    // isXmlDeclaration / skipXmlDeclaration: "<?xml" first, then scanning
    // goes on from the first '>'.
    if (Length < 5 || CompareMem(Source, "<?xml", 5) != 0) return nullptr;
    UINTN Gt = FindByte(Source, 0, Length, '>');
    if (Gt == kNone) return nullptr;
    Closes_.SetDocument(Source, Length);
    WorkText Rest;
    Rest.SetRange(Source, Gt, Length);

    UINTN NameStart;
    UINTN NameLength;
    if (!getNodeName(Rest, Options_.SkipMarkupBeforeElement, &NameStart, &NameLength, &Error_))
      return nullptr;
    PoolPtr<CHAR8> Name(Rest.Materialise(NameStart, NameStart + NameLength, false));
    if (!Name) return Fail(ParseError::NoMemory);
    UINTN Open = Rest.Find(Pattern{"<", 1, Name.Get(), NameLength, nullptr, 0}, 0, &Error_);
    if (Error_ != ParseError::None) return nullptr;

    AttributeList Attributes;
    CutPlan Plan;
    if (Open != kNone) {
      // getNodeContents and parseAttributes.
      Plan = PlanCut(Rest, Open, Name.Get(), NameLength, Closes_, &Error_);
      if (Error_ != ParseError::None) return nullptr;
      if (!parseAttributes(Rest, Open, NameLength, Options_.DecodeEntities, &Attributes)) {
        return Fail(ParseError::NoMemory);
      }
    }

    auto* Root = static_cast<XML_NODE*>(AllocateZeroPool(sizeof(XML_NODE)));
    if (Root == nullptr) return Fail(ParseError::NoMemory);
    Root->name = Name.Release();
    Root->attributes = Attributes.Release();
    if (Plan.Kind == CutKind::WithContents) {
      WorkText Contents;
      if (!Contents.InitFrom(Rest, Plan.ContentsFrom, Plan.ContentsTo) ||
          !parseChildren(Contents, Root, 1)) {
        if (Error_ == ParseError::None) Error_ = ParseError::NoMemory;
        FreeChain(Root);
        return nullptr;
      }
    }
    return Root;
  }

 private:
  XML_NODE* Fail(ParseError Error) {
    Error_ = Error;
    return nullptr;
  }

  // What one step of parseChildren did.
  enum class Step { Added, Stop, Failed };

  // parseChildren: cuts the elements of Parent's work text W one by one into
  // children of Parent (at Level + 1), then stores what is left as Parent's
  // contents. False on failure (Error_ says why); the nodes already linked
  // under Parent are freed with the tree by the caller. Only the child's
  // work text lives in this frame, which recurses once per level; the rest
  // of a step is in cutNode's frame, which does not.
  bool parseChildren(WorkText& W, XML_NODE* Parent, UINTN Level) {
    XML_NODE* Last = nullptr;
    while (W.Size() > 0) {
      WorkText Contents;
      bool HasContents = false;
      Step Done = cutNode(W, Parent, Level, &Last, &Contents, &HasContents);
      if (Done == Step::Failed) return false;
      if (Done == Step::Stop) break;
      if (HasContents && !parseChildren(Contents, Last, Level + 1)) return false;
    }
    // What is left is Parent's contents (the empty text when nothing is).
    Parent->contents = W.Materialise(0, W.Size(), Options_.DecodeEntities);
    if (Parent->contents == nullptr) return SetError(ParseError::NoMemory);
    return true;
  }

  // One step of parseChildren: getNodeName, parseAttributes and cutNode on W.
  // Added: a new node follows *Last under Parent (and becomes *Last); when it
  // has contents, *HasContents is set and *Contents holds them. Stop: no
  // further element can be cut. Failed: Error_ says why.
  __attribute__((noinline)) Step cutNode(WorkText& W, XML_NODE* Parent, UINTN Level,
                                         XML_NODE** Last, WorkText* Contents, bool* HasContents) {
    UINTN NameStart;
    UINTN NameLength;
    if (!getNodeName(W, Options_.SkipMarkupBeforeElement, &NameStart, &NameLength, &Error_)) {
      return Error_ != ParseError::None ? Step::Failed : Step::Stop;
    }
    PoolPtr<CHAR8> Name(W.Materialise(NameStart, NameStart + NameLength, false));
    if (!Name) return StepFailed(ParseError::NoMemory);
    UINTN Open = W.Find(Pattern{"<", 1, Name.Get(), NameLength, nullptr, 0}, 0, &Error_);
    if (Error_ != ParseError::None) return Step::Failed;
    if (Open == kNone) return Step::Stop;

    AttributeList Attributes;
    if (!parseAttributes(W, Open, NameLength, Options_.DecodeEntities, &Attributes)) {
      return StepFailed(ParseError::NoMemory);
    }
    CutPlan Plan = PlanCut(W, Open, Name.Get(), NameLength, Closes_, &Error_);
    if (Error_ != ParseError::None) return Step::Failed;
    if (Plan.Kind == CutKind::None) return Step::Stop;
    if (Level + 1 > Options_.MaxDepth) return StepFailed(ParseError::TooDeep);

    if (Plan.Kind == CutKind::WithContents) {
      if (!Contents->InitFrom(W, Plan.ContentsFrom, Plan.ContentsTo) ||
          !W.CutOut(Open, Plan.CloseEnd)) {
        return StepFailed(ParseError::NoMemory);
      }
      *HasContents = true;
    } else {
      W.DropFront(Plan.Gt + 1);
    }

    auto* Node = static_cast<XML_NODE*>(AllocateZeroPool(sizeof(XML_NODE)));
    if (Node == nullptr) return StepFailed(ParseError::NoMemory);
    Node->name = Name.Release();
    Node->attributes = Attributes.Release();
    Node->parent = Parent;
    Node->prev = *Last;
    if (*Last != nullptr) {
      (*Last)->next = Node;
    } else {
      Parent->child = Node;
    }
    *Last = Node;
    return Step::Added;
  }

  bool SetError(ParseError Error) {
    Error_ = Error;
    return false;
  }
  Step StepFailed(ParseError Error) {
    Error_ = Error;
    return Step::Failed;
  }

  ParseOptions Options_;
  ParseError Error_ = ParseError::None;
  CloseIndex Closes_;
};

// ---------------------------------------------------------------------------
// The one-pass parse
//
// The cutting algorithm above gives each element the work text its parent's
// cuts leave, and searches that text again at every level. For the documents
// in use the same trees follow from one pass over the text with a stack of
// open elements: each tag is met once, in order, and each open element keeps
// the state of its work text (what its cuts left in front, kept in a byte
// stack, and where the rest of its text begins in the document), updated by
// the same rules as each child is cut. It gives a tree only when it can show
// that the cutting algorithm gives the same one, block for block in the same
// order; anywhere else it answers Fallback and the document is parsed by the
// cutting algorithm. Those places:
//   - a CDATA section, a processing instruction, any other "<!" or "<?"
//     markup, an empty name, or a '<' inside a tag;
//   - a comment that holds '<' or does not end before the next tag, a second
//     comment in one work text, or a comment whose last character a cut
//     would drop;
//   - an element inside one of the same name (unless the inner one is
//     self-closing), or a close tag that is not exactly "</name>" of the
//     innermost open element;
//   - an element without its close tag or an open tag without its '>';
//   - blanks or tabs that the trim leaves at the end of contents in which a
//     child is cut (each later trim would take more);
//   - an element deeper than the limit (the cutting algorithm then gives
//     no tree).
// A fallback costs the work done so far once; documents of the shapes above
// are rare.

enum class OnePass { Tree, Fallback, NoMemory };

// The front trim of a work text (a run of blanks, then of tabs, then of
// blanks), applied as the text's bytes are taken: the phase it has reached
// carries over to the next bytes while nothing else has been taken.
enum : UINT8 { kTrimBlanks, kTrimTabs, kTrimBlanksAgain, kTrimDone };

// The first position of Bytes[From, To) that the trim in *Phase keeps (To
// when it takes them all); *Phase is where the trim stands after it.
UINTN SkipTrim(const CHAR8* Bytes, UINTN From, UINTN To, UINT8* Phase) {
  UINT8 P = *Phase;
  if (P == kTrimDone || From >= To) return From;
  if (Bytes[From] != ' ' && Bytes[From] != '\t') {
    // Usually a line break: no phase takes it, so the trim ends here.
    *Phase = kTrimDone;
    return From;
  }
  while (From < To && P != kTrimDone) {
    if (Bytes[From] == (P == kTrimTabs ? '\t' : ' ')) {
      ++From;
    } else {
      ++P;
    }
  }
  *Phase = P;
  return From;
}

// The end of Bytes[From, To) after the trim at its back.
UINTN TrimBack(const CHAR8* Bytes, UINTN From, UINTN To) {
  while (To > From && Bytes[To - 1] == ' ') --To;
  while (To > From && Bytes[To - 1] == '\t') --To;
  while (To > From && Bytes[To - 1] == ' ') --To;
  return To;
}

class OnePassParser {
 public:
  // The document Source[0, Length), with Source[Length] its terminating NUL.
  OnePassParser(const CHAR8* Source, UINTN Length, const ParseOptions& Options)
      : Src_(Source), Length_(Length), Options_(Options) {
    for (UINTN& Innermost : OpenNames_) Innermost = kNone;
  }
  OnePassParser(const OnePassParser&) = delete;
  OnePassParser& operator=(const OnePassParser&) = delete;
  ~OnePassParser() {
    FreeChain(Root_);
    FreePool(Bytes_);
    FreePool(Stack_);
  }

  OnePass Run(XML_NODE** Root) {
    OnePass Result = Parse();
    if (Result == OnePass::Tree) {
      *Root = Root_;
      Root_ = nullptr;
    }
    return Result;
  }

 private:
  // An open element and the state of its work text: the leftover
  // Bytes_[LeftStart, top) (top is the next element's LeftBase, or TopByte_)
  // followed by Src_[Pos, end of its contents).
  struct Open {
    XML_NODE* Node;
    XML_NODE* LastChild;
    UINTN NameAt;  // the name, in the document
    UINTN NameLength;
    UINTN ContentsFrom;   // just after the open tag's '>'
    UINTN LeftBase;       // where its leftover began in the byte stack
    UINTN LeftStart;      // its leftover's first byte after front trims
    UINTN Pos;            // where the rest of its work text begins
    UINTN LastCutEnd;     // the end of the child cut last, kNone unless that
                          // child had contents and nothing was cut after it
    UINTN CommentEnd;     // just after the comment of its work text, or kNone
    UINTN CommentInLeft;  // that comment's end in the byte stack, or kNone
    UINT8 Phase;          // the front trim still to apply to Src_[Pos, ...)
    bool Cut;             // a child with contents was cut
    UINTN NameBucket;     // its name's bucket in OpenNames_
    UINTN SameBucket;     // the next open element below in that bucket, or kNone
  };

  // An open tag at Lt: its name, its '>', the next '<' after it.
  struct Tag {
    UINTN NameLength;
    UINTN Gt;
    UINTN NextLt;
    UINTN NameBucket;  // set (NameBucketOf) only for a tag that is pushed
    bool SelfClosing;
  };

  OnePass Parse() {
    if (Length_ < 5 || CompareMem(Src_, "<?xml", 5) != 0) return OnePass::Fallback;
    UINTN Gt = FindByte(Src_, 0, Length_, '>');
    if (Gt == kNone) return OnePass::Fallback;
    UINTN Lt = FindByte(Src_, Gt, Length_, '<');
    if (Lt == kNone) return OnePass::Fallback;
    if (IsCommentAt(Lt)) {
      // One comment may stand before the root.
      UINTN Next = FindByte(Src_, Lt + 1, Length_, '<');
      if (CommentEnd(Lt, Next) == kNone) return OnePass::Fallback;
      Lt = Next;
    }
    Tag Root;
    if (!ReadTag(Lt, &Root)) return OnePass::Fallback;
    OnePass Made = MakeNode(Lt, Root, nullptr, &Root_);
    if (Made != OnePass::Tree || Root.SelfClosing) return Made;
    Root.NameBucket = NameBucketOf(Lt + 1, Root.NameLength);
    if (!Push(Root_, Lt, Root)) return OnePass::NoMemory;

    Lt = Root.NextLt;
    for (;;) {
      if (Lt == kNone || Length_ - Lt < 2) return OnePass::Fallback;
      Open& Top = Stack_[Depth_ - 1];
      CHAR8 Next = Src_[Lt + 1];
      if (Next == '/') {
        UINTN N = Top.NameLength;
        UINTN CloseEnd = Lt + N + 3;
        if (Length_ - Lt < N + 3 || Src_[CloseEnd - 1] != '>') return OnePass::Fallback;
        for (UINTN I = 0; I < N; ++I) {
          if (Src_[Lt + 2 + I] != Src_[Top.NameAt + I]) return OnePass::Fallback;
        }
        OnePass Closed = Close(Lt);
        if (Closed != OnePass::Tree || Depth_ == 0) return Closed;
        Lt = FindByte(Src_, CloseEnd, Length_, '<');
        continue;
      }
      if (Next == '!') {
        // A comment stays in its work text until a self-closing cut drops it.
        if (!IsCommentAt(Lt) || Top.CommentEnd != kNone) return OnePass::Fallback;
        UINTN After = FindByte(Src_, Lt + 1, Length_, '<');
        Top.CommentEnd = CommentEnd(Lt, After);
        if (Top.CommentEnd == kNone) return OnePass::Fallback;
        Lt = After;
        continue;
      }
      Tag Child;
      if (!ReadTag(Lt, &Child) || Depth_ + 1 > Options_.MaxDepth) return OnePass::Fallback;
      if (!Child.SelfClosing) {
        Child.NameBucket = NameBucketOf(Lt + 1, Child.NameLength);
        if (OpenWithName(Lt + 1, Child.NameLength, Child.NameBucket)) return OnePass::Fallback;
      }
      if (Child.SelfClosing) {
        // The work text goes on after the tag, untrimmed: what stood in
        // front of it (the comment too) is gone.
        TopByte_ = Top.LeftBase;
        Top.LeftStart = Top.LeftBase;
        Top.Pos = Child.Gt + 1;
        Top.Phase = kTrimDone;
        Top.LastCutEnd = kNone;
        Top.CommentEnd = kNone;
        Top.CommentInLeft = kNone;
      } else if (!CutInFront(Top, Lt)) {
        return Failed_ ? OnePass::NoMemory : OnePass::Fallback;
      }
      XML_NODE* Node;
      Made = MakeNode(Lt, Child, &Top, &Node);
      if (Made != OnePass::Tree) return Made;
      if (!Child.SelfClosing && !Push(Node, Lt, Child)) return OnePass::NoMemory;
      Lt = Child.NextLt;
    }
  }

  bool IsCommentAt(UINTN Lt) const {
    return Length_ - Lt >= 4 && Src_[Lt + 1] == '!' && Src_[Lt + 2] == '-' && Src_[Lt + 3] == '-';
  }

  // Just after the first "-->" of the comment at Lt, when it ends before
  // Limit (the next '<', or kNone); kNone when it does not. The search for
  // "-->" begins at the comment's own "--", as the cutting algorithm's does.
  UINTN CommentEnd(UINTN Lt, UINTN Limit) const {
    UINTN Stop = Limit == kNone ? Length_ : Limit;
    for (UINTN V = Lt + 2;;) {
      V = FindByte(Src_, V, Stop, '>');
      if (V == kNone) return kNone;
      if (V >= Lt + 4 && Src_[V - 1] == '-' && Src_[V - 2] == '-') return V + 1;
      ++V;
    }
  }

  // Whether C is one of the characters in Set, a mask of characters below 64
  // (bit N for character N).
  static bool OneOf(CHAR8 C, UINT64 Set) { return UINT8(C) < 64 && ((Set >> UINT8(C)) & 1) != 0; }
  static constexpr UINT64 Bit(CHAR8 C) { return UINT64(1) << UINT8(C); }

  // The open tag at Lt. False where the one-pass parse cannot take it.
  //
  // Its '>' is the first '>' after Lt when no '<' comes first, and its name
  // ends at the first '/' or blank before that '>'. One pass from Lt finds
  // both, stopping at the text's terminating NUL; the next '<' is then
  // looked for after the '>'.
  bool ReadTag(UINTN Lt, Tag* T) const {
    if (Length_ - Lt < 2) return false;
    CHAR8 First = Src_[Lt + 1];
    if (First == '!' || First == '?' || First == '/') return false;
    constexpr UINT64 kNameEnd = Bit('<') | Bit('>') | Bit('\0') | Bit('/') | Bit(' ');
    UINTN End = Lt + 1;
    while (!OneOf(Src_[End], kNameEnd)) ++End;
    UINTN Gt = FindTagEnd(End);
    if (Src_[Gt] != '>') return false;
    T->Gt = Gt;
    T->NextLt = FindByte(Src_, Gt + 1, Length_, '<');
    T->NameLength = End - (Lt + 1);
    T->SelfClosing = Src_[Gt - 1] == '/';
    return T->NameLength > 0;
  }

  // The first '<' or '>' in Src_ at or after From, or Length_ (its NUL):
  // eight bytes at a time, for both characters at once.
  UINTN FindTagEnd(UINTN From) const {
    for (; Length_ - From >= 8; From += 8) {
      UINT64 Word = words::Load(Src_ + From);
      UINT64 Found = words::ZeroBytes(Word ^ words::Repeated('<')) |
                     words::ZeroBytes(Word ^ words::Repeated('>'));
      if (Found != 0) return From + words::FirstFlagged(Found);
    }
    while (From < Length_ && Src_[From] != '<' && Src_[From] != '>') ++From;
    return From;
  }

  // The bucket of the open elements named Src_[At, At + Length) (Length is
  // at least 1). It only spreads the names (OpenWithName compares them): a
  // mix of the length and of the first and last eight bytes (four below
  // eight, every byte below four), so names that differ in one byte share a
  // bucket by chance only, unless they are longer than sixteen bytes.
  UINTN NameBucketOf(UINTN At, UINTN Length) const {
    const CHAR8* Name = Src_ + At;
    UINT64 Front;
    UINT64 Back;
    if (Length >= 8) {
      Front = words::Load(Name);
      Back = words::Load(Name + Length - 8);
    } else if (Length >= 4) {
      UINT32 Four;
      __builtin_memcpy(&Four, Name, 4);
      Front = Four;
      __builtin_memcpy(&Four, Name + Length - 4, 4);
      Back = Four;
    } else {
      Front = UINT8(Name[0]) | UINT64(UINT8(Name[Length / 2])) << 8 |
              UINT64(UINT8(Name[Length - 1])) << 16;
      Back = 0;
    }
    const UINT64 Mixed = Front * 0x9E3779B97F4A7C15ULL ^ (Back + Length) * 0xC2B2AE3D27D4EB4FULL;
    return UINTN(Mixed >> 32) % kNameBuckets;
  }

  // True when an open element has the name Src_[At, At + Length), whose
  // bucket is Bucket. Only the open elements of that bucket are compared.
  bool OpenWithName(UINTN At, UINTN Length, UINTN Bucket) const {
    for (UINTN I = OpenNames_[Bucket]; I != kNone; I = Stack_[I].SameBucket) {
      if (Stack_[I].NameLength == Length &&
          CompareMem(Src_ + Stack_[I].NameAt, Src_ + At, Length) == 0) {
        return true;
      }
    }
    return false;
  }

  // The cut of a child with contents at Lt, on its parent's work text: what
  // stands in front of it less its last character joins the leftover, and
  // the whole is trimmed again at the front. False with Failed_ set when out
  // of memory, else false where the cut would split the comment.
  bool CutInFront(Open& Top, UINTN Lt) {
    if (Lt > Top.Pos) {
      if (Top.CommentEnd == Lt) return false;
      UINTN From = SkipTrim(Src_, Top.Pos, Lt - 1, &Top.Phase);
      if (From < Lt - 1 && !Append(Src_ + From, Lt - 1 - From)) return Fail();
      if (Top.CommentEnd != kNone && Top.CommentEnd > Top.Pos && Top.CommentEnd <= Lt - 1) {
        Top.CommentInLeft = TopByte_ - (Lt - 1 - Top.CommentEnd);
      }
    } else if (TopByte_ > Top.LeftStart) {
      if (Top.CommentInLeft == TopByte_) return false;
      --TopByte_;
    }
    Top.Phase = kTrimBlanks;
    Top.LeftStart = SkipTrim(Bytes_, Top.LeftStart, TopByte_, &Top.Phase);
    Top.Cut = true;
    Top.LastCutEnd = kNone;
    return true;
  }

  // The close tag of the innermost open element at Lt: its contents are what
  // its work text holds at the end, and it is cut from its parent's.
  OnePass Close(UINTN Lt) {
    Open& F = Stack_[Depth_ - 1];
    UINTN End = TrimBack(Src_, F.ContentsFrom, Lt);
    if (F.Cut && End > F.ContentsFrom && (Src_[End - 1] == ' ' || Src_[End - 1] == '\t')) {
      return OnePass::Fallback;
    }
    UINTN From = F.Pos;
    UINTN To = End;
    if (F.LastCutEnd != kNone && End - F.LastCutEnd < 2) {
      // The cut dropped the one character after the child and trimmed the
      // back of what stood in front of it.
      To = From;
      TopByte_ = TrimBack(Bytes_, F.LeftStart, TopByte_);
    } else {
      From = SkipTrim(Src_, From, To, &F.Phase);
    }
    UINTN LeftLength = TopByte_ - F.LeftStart;
    CHAR8* Contents;
    if (LeftLength == 0) {
      Contents = CopyText(Src_ + From, To - From, Options_.DecodeEntities);
      if (Contents == nullptr) return OnePass::NoMemory;
    } else {
      UINTN Size;
      if (!CheckedAdd(LeftLength + (To - From), 1, &Size)) return OnePass::NoMemory;
      Contents = static_cast<CHAR8*>(AllocatePool(Size));
      if (Contents == nullptr) return OnePass::NoMemory;
      CopyMem(Contents, Bytes_ + F.LeftStart, LeftLength);
      CopyMem(Contents + LeftLength, Src_ + From, To - From);
      Contents[Size - 1] = '\0';
      if (Options_.DecodeEntities) DecodeEntities(Contents, Size - 1);
    }
    F.Node->contents = Contents;

    TopByte_ = F.LeftBase;
    OpenNames_[F.NameBucket] = F.SameBucket;
    --Depth_;
    if (Depth_ > 0) {
      Open& Parent = Stack_[Depth_ - 1];
      Parent.Pos = Lt + F.NameLength + 3;
      Parent.LastCutEnd = Parent.Pos;
    }
    return OnePass::Tree;
  }

  // The node of the open tag at Lt (name, attributes, record, in that order),
  // linked as the last child of Parent's element (the root when Parent is
  // NULL).
  OnePass MakeNode(UINTN Lt, const Tag& T, Open* Parent, XML_NODE** Made) {
    PoolPtr<CHAR8> Name(CopyText(Src_ + Lt + 1, T.NameLength, false));
    if (!Name) return OnePass::NoMemory;
    AttributeList Attributes;
    UINTN From = Lt + 1 + T.NameLength;
    if (T.Gt - From >= 3 &&
        !ReadAttributes(Src_ + From, T.Gt - From, Options_.DecodeEntities, &Attributes)) {
      return OnePass::NoMemory;
    }
    auto* Node = static_cast<XML_NODE*>(AllocatePool(sizeof(XML_NODE)));
    if (Node == nullptr) return OnePass::NoMemory;
    *Node = XML_NODE{};
    Node->name = Name.Release();
    Node->attributes = Attributes.Release();
    if (Parent != nullptr) {
      Node->parent = Parent->Node;
      Node->prev = Parent->LastChild;
      if (Parent->LastChild != nullptr) {
        Parent->LastChild->next = Node;
      } else {
        Parent->Node->child = Node;
      }
      Parent->LastChild = Node;
    }
    *Made = Node;
    return OnePass::Tree;
  }

  bool Push(XML_NODE* Node, UINTN Lt, const Tag& T) {
    if (Depth_ == StackCapacity_) {
      UINTN NewCapacity = StackCapacity_ == 0 ? 16 : StackCapacity_ * 2;
      auto* NewStack = AllocateZeroArray<Open>(NewCapacity);
      if (NewStack == nullptr) return false;
      if (Depth_ > 0) CopyMem(NewStack, Stack_, Depth_ * sizeof(Open));
      FreePool(Stack_);
      Stack_ = NewStack;
      StackCapacity_ = NewCapacity;
    }
    Open& F = Stack_[Depth_++];
    F.Node = Node;
    F.LastChild = nullptr;
    F.NameAt = Lt + 1;
    F.NameLength = T.NameLength;
    F.ContentsFrom = T.Gt + 1;
    F.LeftBase = TopByte_;
    F.LeftStart = TopByte_;
    F.Pos = T.Gt + 1;
    F.LastCutEnd = kNone;
    F.CommentEnd = kNone;
    F.CommentInLeft = kNone;
    F.Phase = kTrimBlanks;
    F.Cut = false;
    F.NameBucket = T.NameBucket;
    F.SameBucket = OpenNames_[F.NameBucket];
    OpenNames_[F.NameBucket] = Depth_ - 1;
    return true;
  }

  bool Append(const CHAR8* Bytes, UINTN Count) {
    UINTN Needed;
    if (!CheckedAdd(TopByte_, Count, &Needed)) return false;
    if (Needed > BytesCapacity_) {
      UINTN NewCapacity = BytesCapacity_ == 0 ? 256 : BytesCapacity_;
      while (NewCapacity < Needed) {
        if (!CheckedMul(NewCapacity, 2, &NewCapacity)) return false;
      }
      auto* NewBytes = static_cast<CHAR8*>(AllocatePool(NewCapacity));
      if (NewBytes == nullptr) return false;
      CopyMem(NewBytes, Bytes_, TopByte_);
      FreePool(Bytes_);
      Bytes_ = NewBytes;
      BytesCapacity_ = NewCapacity;
    }
    CopyMem(Bytes_ + TopByte_, Bytes, Count);
    TopByte_ += Count;
    return true;
  }

  bool Fail() {
    Failed_ = true;
    return false;
  }

  const CHAR8* Src_;  // NUL-terminated: Src_[Length_] is its first NUL
  UINTN Length_;
  const ParseOptions& Options_;
  XML_NODE* Root_ = nullptr;  // the tree so far; freed unless handed out
  Open* Stack_ = nullptr;
  UINTN StackCapacity_ = 0;
  UINTN Depth_ = 0;
  CHAR8* Bytes_ = nullptr;  // the leftovers of the open elements, outermost first
  UINTN BytesCapacity_ = 0;
  UINTN TopByte_ = 0;
  // The open elements by a hash of their names: for each bucket, the
  // innermost open element in it (its stack index, or kNone); each element
  // links to the next one below in its bucket.
  static constexpr UINTN kNameBuckets = 64;
  UINTN OpenNames_[kNameBuckets];
  bool Failed_ = false;
};

// unicodeToAscii: a text that starts with FF FE or FE FF is UTF-16 with a
// byte-order mark; its 8-bit form keeps the low-order byte of each unit after
// the mark. The 8-bit form ends at its first zero byte, so the scan stops at
// the first unit whose low byte is zero: with FF FE the high byte of that
// unit is never read. *Copy receives the pool copy (NULL for an 8-bit text).
// False when out of memory.
bool unicodeToAscii(const VOID* Text, const CHAR8** Source, UINTN* Length, CHAR8** Copy) {
  const auto* Bytes = static_cast<const UINT8*>(Text);
  *Copy = nullptr;
  if (Bytes[0] == 0 || Bytes[1] == 0 ||
      !((Bytes[0] == 0xFF && Bytes[1] == 0xFE) || (Bytes[0] == 0xFE && Bytes[1] == 0xFF))) {
    *Source = static_cast<const CHAR8*>(Text);
    *Length = AsciiStrLen(*Source);
    return true;
  }
  UINTN Low = Bytes[0] == 0xFF ? 0 : 1;
  const UINT8* Units = Bytes + 2;
  UINTN Count = 0;
  for (;; ++Count) {
    if (Low == 0 ? Units[2 * Count] == 0 : Units[2 * Count + 1] == 0) break;
  }
  UINTN Size;
  if (!CheckedAdd(Count, 1, &Size)) return false;
  auto* Ascii = static_cast<CHAR8*>(AllocatePool(Size));
  if (Ascii == nullptr) return false;
  for (UINTN I = 0; I < Count; ++I) Ascii[I] = CHAR8(Units[2 * I + Low]);
  Ascii[Count] = '\0';
  *Copy = Ascii;
  *Source = Ascii;
  *Length = Count;
  return true;
}

}  // namespace

EFI_STATUS ParseDocument(const VOID* Text, const ParseOptions& Options, XML_NODE** Root,
                         ParsePath* Path) {
  *Root = nullptr;
  const CHAR8* Source;
  UINTN Length;
  CHAR8* Copy = nullptr;
  if (Path != nullptr) *Path = ParsePath::Cutting;
  if (Options.ByteOrderMark) {
    if (!unicodeToAscii(Text, &Source, &Length, &Copy)) return EFI_OUT_OF_RESOURCES;
  } else {
    Source = static_cast<const CHAR8*>(Text);
    Length = AsciiStrLen(Source);
  }
  PoolPtr<CHAR8> Owned(Copy);
  // The one-pass parse reads markup in front of an element as the default
  // does; a parse that asks otherwise takes the cutting algorithm.
  if (!Options.CuttingOnly && Options.SkipMarkupBeforeElement) {
    OnePassParser Fast(Source, Length, Options);
    OnePass Result = Fast.Run(Root);
    if (Result != OnePass::Fallback) {
      if (Path != nullptr) *Path = ParsePath::OnePass;
      return Result == OnePass::Tree ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  Parser P(Options);
  XML_NODE* Tree = P.parseDoc(Source, Length);
  if (Tree == nullptr) return EFI_OUT_OF_RESOURCES;
  *Root = Tree;
  return EFI_SUCCESS;
}

}  // namespace markupcore
