// Confined access to a volume's host folder: names, case folding, times, and
// folder listings that never follow a link.
#include <algorithm>

#include "sim/volume_internal.h"

namespace sim {

// The descriptor is closed through the backend that issued it; -1 means no descriptor is owned.
HostFd::~HostFd() {
  if (Fd_ >= 0) Fs_->Close(Fd_);
}

// The self check keeps the descriptor from being closed and then kept. Clearing Other's descriptor
// leaves exactly one owner, so nothing is closed twice.
HostFd& HostFd::operator=(HostFd&& Other) noexcept {
  if (this != &Other) {
    if (Fd_ >= 0) Fs_->Close(Fd_);
    Fs_ = Other.Fs_;
    Fd_ = Other.Fd_;
    Other.Fd_ = -1;
  }
  return *this;
}

namespace vol {

// Strict decoding: lead bytes 0x80 to 0xC1 and 0xF5 and above are refused, so two-byte overlong
// forms never get through.
bool Utf8ToUtf16(const std::string& In, std::u16string* Out) {
  Out->clear();
  size_t I = 0;
  while (I < In.size()) {
    UINT8 B = UINT8(In[I]);
    UINT32 Code;
    size_t Extra;
    if (B < 0x80) {
      Code = B;
      Extra = 0;
    } else if (B >= 0xC2 && B < 0xE0) {
      Code = B & 0x1F;
      Extra = 1;
    } else if (B >= 0xE0 && B < 0xF0) {
      Code = B & 0x0F;
      Extra = 2;
    } else if (B >= 0xF0 && B < 0xF5) {
      Code = B & 0x07;
      Extra = 3;
    } else {
      return false;
    }
    // Checks that Extra continuation bytes remain. This cannot underflow, because I < In.size().
    if (In.size() - I - 1 < Extra) return false;
    for (size_t K = 1; K <= Extra; ++K) {
      UINT8 C = UINT8(In[I + K]);
      if ((C & 0xC0) != 0x80) return false;
      Code = (Code << 6) | (C & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((Extra == 2 && Code < 0x800) || (Extra == 3 && (Code < 0x10000 || Code > 0x10FFFF)) ||
        (Code >= 0xD800 && Code <= 0xDFFF)) {
      return false;
    }
    // Code points above the BMP become a surrogate pair. For U+1F600, 0xF600 splits into 0xD83D
    // and 0xDE00.
    if (Code >= 0x10000) {
      Code -= 0x10000;
      Out->push_back(char16_t(0xD800 + (Code >> 10)));
      Out->push_back(char16_t(0xDC00 + (Code & 0x3FF)));
    } else {
      Out->push_back(char16_t(Code));
    }
    I += Extra + 1;
  }
  return true;
}

bool Utf16ToUtf8(const std::u16string& In, std::string* Out) {
  Out->clear();
  for (size_t I = 0; I < In.size(); ++I) {
    UINT32 Code = In[I];
    // A high surrogate must be followed by a low surrogate, and a lone low surrogate is refused;
    // otherwise the name cannot be encoded.
    if (Code >= 0xD800 && Code <= 0xDBFF) {
      if (I + 1 >= In.size() || In[I + 1] < 0xDC00 || In[I + 1] > 0xDFFF) return false;
      Code = 0x10000 + ((Code - 0xD800) << 10) + (In[I + 1] - 0xDC00);
      ++I;
    } else if (Code >= 0xDC00 && Code <= 0xDFFF) {
      return false;
    }
    if (Code < 0x80) {
      Out->push_back(char(Code));
    } else if (Code < 0x800) {
      Out->push_back(char(0xC0 | (Code >> 6)));
      Out->push_back(char(0x80 | (Code & 0x3F)));
    } else if (Code < 0x10000) {
      Out->push_back(char(0xE0 | (Code >> 12)));
      Out->push_back(char(0x80 | ((Code >> 6) & 0x3F)));
      Out->push_back(char(0x80 | (Code & 0x3F)));
    } else {
      Out->push_back(char(0xF0 | (Code >> 18)));
      Out->push_back(char(0x80 | ((Code >> 12) & 0x3F)));
      Out->push_back(char(0x80 | ((Code >> 6) & 0x3F)));
      Out->push_back(char(0x80 | (Code & 0x3F)));
    }
  }
  return true;
}

namespace {

// Uppercases a to z and U+00E0 to U+00FE (except U+00F7) by subtracting 0x20, and maps U+00FF to
// U+0178. Every other unit is returned unchanged.
char16_t FoldChar(char16_t C) {
  if ((C >= u'a' && C <= u'z') || (C >= 0xE0 && C <= 0xFE && C != 0xF7)) return char16_t(C - 0x20);
  return C == 0xFF ? char16_t(0x178) : C;
}

// Fold(Name) == Key, without making the folded copy.
bool FoldsTo(const std::u16string& Name, const std::u16string& Key) {
  if (Name.size() != Key.size()) return false;
  for (size_t I = 0; I < Name.size(); ++I) {
    if (FoldChar(Name[I]) != Key[I]) return false;
  }
  return true;
}

// Fold(A) against Fold(B), as their strings compare (-1, 0, 1), without
// making either folded copy.
int CompareFolded(const std::u16string& A, const std::u16string& B) {
  const size_t Common = std::min(A.size(), B.size());
  for (size_t I = 0; I < Common; ++I) {
    const char16_t X = FoldChar(A[I]);
    const char16_t Y = FoldChar(B[I]);
    if (X != Y) return X < Y ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter name sorts first.
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

}  // namespace

std::u16string Fold(const std::u16string& Name) {
  std::u16string Out = Name;
  for (char16_t& C : Out) C = FoldChar(C);
  return Out;
}

std::u16string TrimName(const std::u16string& Name) {
  // Trailing dots and spaces are dropped, so "a. ." becomes "a". "." and ".." are kept, and a name
  // made only of dots and spaces becomes empty.
  if (Name == u"." || Name == u"..") return Name;
  std::u16string Out = Name;
  while (!Out.empty() && (Out.back() == u'.' || Out.back() == u' ')) Out.pop_back();
  return Out;
}

bool Trimmed(const std::u16string& Name) {
  // True exactly when TrimName would leave Name unchanged.
  if (Name.empty() || Name == u"." || Name == u"..") return true;
  return Name.back() != u'.' && Name.back() != u' ';
}

bool ValidName(const std::u16string& Name) {
  // Length is counted in UTF-16 units, at most 255. Control characters, the reserved punctuation
  // below and unpaired surrogates are refused.
  if (Name.empty() || Name.size() > 255) return false;
  for (size_t I = 0; I < Name.size(); ++I) {
    char16_t C = Name[I];
    if (C < 0x20) return false;
    switch (C) {
      case u'"':
      case u'*':
      case u'/':
      case u':':
      case u'<':
      case u'>':
      case u'?':
      case u'\\':
      case u'|':
        return false;
      default:
        break;
    }
    if (C >= 0xD800 && C <= 0xDBFF) {
      if (I + 1 >= Name.size() || Name[I + 1] < 0xDC00 || Name[I + 1] > 0xDFFF) return false;
      ++I;
    } else if (C >= 0xDC00 && C <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
INT64 DaysFromCivil(INT64 Y, INT64 M, INT64 D) {
  // The year is shifted to start in March, so that the leap day falls last. For example,
  // 1970-01-01 gives 0.
  Y -= M <= 2;
  const INT64 Era = (Y >= 0 ? Y : Y - 399) / 400;
  const INT64 Yoe = Y - Era * 400;
  const INT64 Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const INT64 Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + Doe - 719468;
}

void CivilFromDays(INT64 Z, INT64* Y, UINT32* M, UINT32* D) {
  // This is the inverse of DaysFromCivil. It shifts to the 0000-03-01 epoch, then splits into
  // 400-year eras.
  Z += 719468;
  const INT64 Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const INT64 Doe = Z - Era * 146097;
  const INT64 Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const INT64 Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const INT64 Mp = (5 * Doy + 2) / 153;
  *D = UINT32(Doy - (153 * Mp + 2) / 5 + 1);
  *M = UINT32(Mp < 10 ? Mp + 3 : Mp - 9);
  *Y = Yoe + Era * 400 + (*M <= 2);
}

}  // namespace

EFI_TIME TimeFromHost(INT64 Seconds, UINT32 Nanoseconds) {
  // Host times are clamped to the years 1900 through 9999 of EFI_TIME. Outside that range the
  // nearest end is used, with zero nanoseconds.
  const INT64 kFirst = DaysFromCivil(1900, 1, 1) * 86400;
  const INT64 kLast = DaysFromCivil(9999, 12, 31) * 86400 + 86399;
  if (Seconds < kFirst) {
    Seconds = kFirst;
    Nanoseconds = 0;
  } else if (Seconds > kLast) {
    Seconds = kLast;
    Nanoseconds = 0;
  }
  // Floor division for negative times: -1 second gives Days -1 and Rest 86399, which is 23:59:59
  // on the day before.
  INT64 Days = Seconds >= 0 ? Seconds / 86400 : -((-Seconds + 86399) / 86400);
  INT64 Rest = Seconds - Days * 86400;
  INT64 Y;
  UINT32 M, D;
  CivilFromDays(Days, &Y, &M, &D);
  EFI_TIME Time{};
  Time.Year = UINT16(Y);
  Time.Month = UINT8(M);
  Time.Day = UINT8(D);
  Time.Hour = UINT8(Rest / 3600);
  Time.Minute = UINT8(Rest / 60 % 60);
  Time.Second = UINT8(Rest % 60);
  Time.Nanosecond = Nanoseconds;
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

INT64 HostSecondsFrom(const EFI_TIME& Time) {
  // TimeZone, Daylight and Nanosecond are ignored; for times within TimeFromHost's range, this
  // inverts it.
  return DaysFromCivil(Time.Year, Time.Month, Time.Day) * 86400 + Time.Hour * 3600 +
         Time.Minute * 60 + Time.Second;
}

bool StatEntry(VolumeBackend& Fs, int DirFd, const std::string& Name, HostEntry* Out) {
  if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos) {
    return false;
  }
  HostEntry E;
  E.Name = Name;
  // Only names the firmware side can show are kept: valid UTF-8, a ValidName, and no trailing dot
  // or space.
  if (!Utf8ToUtf16(Name, &E.Name16) || !ValidName(E.Name16) || !Trimmed(E.Name16)) {
    return false;
  }
  if (Fs.FstatAt(DirFd, Name.c_str(), &E.St) != 0) return false;
  // FstatAt does not follow links, so symbolic links and special files are left out here.
  if (!S_ISREG(E.St.st_mode) && !S_ISDIR(E.St.st_mode)) return false;
  *Out = std::move(E);
  return true;
}

std::vector<HostEntry> ListFolder(VolumeBackend& Fs, int DirFd) {
  return ListFolderExcept(Fs, DirFd, {});
}

std::vector<HostEntry> ListFolderExcept(VolumeBackend& Fs, int DirFd,
                                        const std::unordered_set<std::string>& Skip) {
  std::vector<HostEntry> Out;
  std::vector<std::string> Names;
  if (!Fs.Names(DirFd, &Names)) return Out;
  for (const std::string& Name : Names) {
    if (Skip.count(Name) != 0) continue;
    HostEntry E;
    if (StatEntry(Fs, DirFd, Name, &E)) Out.push_back(std::move(E));
  }
  // Sorted by folded name, with ties broken by host bytes, so "A" and "a" both appear in a fixed
  // order with "A" first.
  std::sort(Out.begin(), Out.end(), [](const HostEntry& A, const HostEntry& B) {
    const int Folded = CompareFolded(A.Name16, B.Name16);
    return Folded != 0 ? Folded < 0 : A.Name < B.Name;
  });
  return Out;
}

bool FindEntry(VolumeBackend& Fs, int DirFd, const std::u16string& Name, HostEntry* Out) {
  std::string Exact;
  // The exact host name is tried first and costs a single stat.
  if (Utf16ToUtf8(Name, &Exact) && StatEntry(Fs, DirFd, Exact, Out)) return true;
  // Without that exact name: the entry a listing (sorted by folded name,
  // then by host name) shows first among those whose folded name matches,
  // that is the one with the least host name. The folder is scanned once,
  // nothing sorted, and only a matching name is looked at on the host.
  std::vector<std::string> Names;
  if (!Fs.Names(DirFd, &Names)) return false;
  const std::u16string Key = Fold(Name);
  std::u16string Name16;
  bool Found = false;
  for (const std::string& Candidate : Names) {
    // Once a match is held, only a smaller host name can replace it, so larger names are skipped
    // before they are decoded.
    if (Found && !(Candidate < Out->Name)) continue;
    if (!Utf8ToUtf16(Candidate, &Name16) || !FoldsTo(Name16, Key)) continue;
    HostEntry E;
    if (!StatEntry(Fs, DirFd, Candidate, &E)) continue;
    *Out = std::move(E);
    Found = true;
  }
  return Found || FindShortName(Fs, DirFd, Name, Out);
}

}  // namespace vol
}  // namespace sim
