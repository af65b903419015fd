// Fuzzer of the version order (support/version.h). The input is two texts
// separated by the first '\n' (NUL bytes end a text early, as in firmware).
// Both compares must agree with a plain reference of the documented order:
// as 8-bit texts, widened to UTF-16, and with the bytes read as UTF-16
// code units (two a unit, so units above 0xFF are covered); swapping the
// texts must flip the sign, and a text must equal itself and NULL "".
// No machine: the compares allocate nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/version.h"

namespace {

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "version fuzz: %s\n", What);
  std::abort();
}

int Sign(INTN Value) {
  return Value < 0 ? -1 : Value > 0 ? 1 : 0;
}

// The fields of Text split at '.'; the empty field after a final '.' does
// not count ("1." orders as "1"), every other empty field does.
std::vector<std::u32string> Fields(const std::u32string& Text) {
  std::vector<std::u32string> Out;
  if (Text.empty()) return Out;
  std::u32string Field;
  for (char32_t C : Text) {
    if (C == U'.') {
      Out.push_back(Field);
      Field.clear();
    } else {
      Field += C;
    }
  }
  if (Text.back() != U'.') Out.push_back(Field);
  return Out;
}

bool IsNumber(const std::u32string& Field) {
  if (Field.empty()) return false;
  for (char32_t C : Field) {
    if (C < U'0' || C > U'9') return false;
  }
  return true;
}

int CompareField(std::u32string A, std::u32string B) {
  if (IsNumber(A) && IsNumber(B)) {
    A.erase(0, std::min(A.find_first_not_of(U'0'), A.size() - 1));
    B.erase(0, std::min(B.find_first_not_of(U'0'), B.size() - 1));
    if (A.size() != B.size()) return A.size() < B.size() ? -1 : 1;
  }
  return A < B ? -1 : A > B ? 1 : 0;
}

int Reference(const std::u32string& Left, const std::u32string& Right) {
  std::vector<std::u32string> A = Fields(Left);
  std::vector<std::u32string> B = Fields(Right);
  for (size_t I = 0; I < A.size() && I < B.size(); ++I) {
    if (int Order = CompareField(A[I], B[I])) return Order;
  }
  return A.size() == B.size() ? 0 : A.size() < B.size() ? -1 : 1;
}

template <typename Unit>
std::u32string Wide(const std::basic_string<Unit>& Text) {
  std::u32string Out;
  for (Unit C : Text) Out += char32_t(std::make_unsigned_t<Unit>(C));
  return Out;
}

// Text up to its first NUL.
template <typename Unit>
std::basic_string<Unit> UpToNul(std::basic_string<Unit> Text) {
  size_t End = Text.find(Unit(0));
  if (End != std::basic_string<Unit>::npos) Text.resize(End);
  return Text;
}

void Check8(const std::string& L, const std::string& R) {
  const int Expected = Reference(Wide(L), Wide(R));
  if (Sign(AsciiCompareVersions(L.c_str(), R.c_str())) != Expected) Fail("8-bit order");
  if (Sign(AsciiCompareVersions(R.c_str(), L.c_str())) != -Expected) Fail("8-bit swap");
  if (AsciiCompareVersions(L.c_str(), L.c_str()) != 0) Fail("8-bit text unequal to itself");
  if (Sign(AsciiCompareVersions(L.c_str(), nullptr)) != Reference(Wide(L), U"")) {
    Fail("8-bit NULL is not \"\"");
  }
}

void Check16(const std::u16string& L, const std::u16string& R) {
  const int Expected = Reference(Wide(L), Wide(R));
  const auto* A = reinterpret_cast<const CHAR16*>(L.c_str());
  const auto* B = reinterpret_cast<const CHAR16*>(R.c_str());
  if (Sign(CompareVersions(A, B)) != Expected) Fail("UTF-16 order");
  if (Sign(CompareVersions(B, A)) != -Expected) Fail("UTF-16 swap");
  if (CompareVersions(A, A) != 0) Fail("UTF-16 text unequal to itself");
  if (Sign(CompareVersions(nullptr, A)) != Reference(U"", Wide(L))) Fail("UTF-16 NULL is not \"\"");
}

std::u16string Widened(const std::string& Text) {
  std::u16string Out;
  for (char C : Text) Out += char16_t(UINT8(C));
  return Out;
}

std::u16string Pairs(const std::string& Text) {
  std::u16string Out;
  for (size_t I = 0; I + 1 < Text.size(); I += 2) {
    Out += char16_t(UINT8(Text[I]) | (UINT8(Text[I + 1]) << 8));
  }
  return UpToNul(Out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string All(reinterpret_cast<const char*>(Data), Size);
  size_t Split = All.find('\n');
  std::string Left = All.substr(0, Split);
  std::string Right = Split == std::string::npos ? std::string() : All.substr(Split + 1);
  Check8(UpToNul(Left), UpToNul(Right));
  Check16(Widened(UpToNul(Left)), Widened(UpToNul(Right)));
  Check16(Pairs(Left), Pairs(Right));
  return 0;
}
