// Variables on their own: size probe, parameter checks, deletes, the name
// walk, storage bounds, a simulated reset and fault switches.
#include "sim/variables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sim/testing/machine_test.h"

namespace sim {
namespace {

// kVendor and kOther differ only in their first field, so a lookup that matched the name alone, or
// only part of the GUID, would mix them up.
constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
constexpr EFI_GUID kOther = {0x99999999, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
// Non-volatile with boot-service access is the attribute set most tests write with; kNvBsRt adds
// runtime access, and kBs is the volatile form.
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Each test gets its own VariableStore with no machine around it, so the store starts empty.
class VariablesTest : public ::testing::Test {
 protected:
  VariableStore Store;

  // Only the string's bytes are written, with no terminator, so an empty Text gives DataSize 0,
  // which Set treats as a delete.
  EFI_STATUS SetText(const CHAR16* Name, UINT32 Attributes, const std::string& Text,
                     const EFI_GUID& Guid = kVendor) {
    return Store.Set(Name, &Guid, Attributes, Text.size(), Text.data());
  }
  std::string GetText(const CHAR16* Name, const EFI_GUID& Guid = kVendor) {
    auto V = Store.Find(Name, Guid);
    return V ? std::string(V->Data.begin(), V->Data.end()) : "<none>";
  }
};

// A null buffer with Size 0 fails with EFI_BUFFER_TOO_SMALL but still fills in the needed size (7)
// and the attributes. A large enough buffer gets exactly 7 bytes and the rest stays untouched, and
// Size 6 fails again and reports 7.
TEST_F(VariablesTest, SizeProbeThenRead) {
  ASSERT_EQ(SetText(u"Boot0001", kNvBsRt, "payload"), EFI_SUCCESS);
  UINTN Size = 0;
  UINT32 Attributes = 0;
  ASSERT_EQ(Store.Get(u"Boot0001", &kVendor, &Attributes, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 7u);
  EXPECT_EQ(Attributes, kNvBsRt);
  std::string Buffer(Size + 3, '#');
  Size = Buffer.size();
  ASSERT_EQ(Store.Get(u"Boot0001", &kVendor, nullptr, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, 7u);
  EXPECT_EQ(Buffer, "payload###");
  Size = 6;
  EXPECT_EQ(Store.Get(u"Boot0001", &kVendor, nullptr, &Size, Buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 7u);
}

// Name and GUID must both match exactly: case, length and vendor all matter, and an empty name is
// simply not found rather than invalid. A null data pointer is refused when Size says there is
// room.
TEST_F(VariablesTest, GetChecksItsParameters) {
  ASSERT_EQ(SetText(u"Name", kBs, "x"), EFI_SUCCESS);
  struct Case {
    const char* Case;
    const CHAR16* Name;
    const EFI_GUID* Guid;
    bool NullSize;
    bool NullData;
    EFI_STATUS Expected;
  };
  const Case kCases[] = {
      {"found", u"Name", &kVendor, false, false, EFI_SUCCESS},
      {"NULL name", nullptr, &kVendor, false, false, EFI_INVALID_PARAMETER},
      {"NULL GUID", u"Name", nullptr, false, false, EFI_INVALID_PARAMETER},
      {"NULL size", u"Name", &kVendor, true, false, EFI_INVALID_PARAMETER},
      {"NULL data with room", u"Name", &kVendor, false, true, EFI_INVALID_PARAMETER},
      {"other vendor", u"Name", &kOther, false, false, EFI_NOT_FOUND},
      {"case differs", u"name", &kVendor, false, false, EFI_NOT_FOUND},
      {"prefix", u"Nam", &kVendor, false, false, EFI_NOT_FOUND},
      {"empty name", u"", &kVendor, false, false, EFI_NOT_FOUND},
  };
  for (const Case& C : kCases) {
    char Data[8];
    // The 8 bytes hold the 1-byte value, so the found case is not a size failure.
    UINTN Size = sizeof Data;
    EXPECT_EQ(Store.Get(C.Name, C.Guid, nullptr, C.NullSize ? nullptr : &Size,
                        C.NullData ? nullptr : Data),
              C.Expected)
        << C.Case;
  }
}

// Each row runs on a fresh store. A write to an existing variable must carry the same attributes,
// apart from the append bit. Zero access bits or a size of 0 delete the variable, a delete of a
// missing variable answers EFI_NOT_FOUND, and a read-only variable refuses even a delete.
TEST_F(VariablesTest, SetCreatesReplacesAppendsAndDeletes) {
  struct Case {
    const char* Case;
    bool Existing;  // "Var" holds "old" (NV+BS) before the call
    // Whether the existing "Var" is put as read-only.
    bool ReadOnly;
    UINT32 Attributes;
    const char* Data;  // nullptr: DataSize 0 and Data NULL
    bool NullData;     // Data NULL with a size
    EFI_STATUS Expected;
    const char* After;  // contents afterwards, "<none>" when absent
  };
  const UINT32 kAppend = EFI_VARIABLE_APPEND_WRITE;
  const Case kCases[] = {
      {"create", false, false, kNvBs, "new", false, EFI_SUCCESS, "new"},
      {"replace", true, false, kNvBs, "newer", false, EFI_SUCCESS, "newer"},
      {"append", true, false, kNvBs | kAppend, "+1", false, EFI_SUCCESS, "old+1"},
      {"append creates", false, false, kNvBs | kAppend, "a", false, EFI_SUCCESS, "a"},
      {"append nothing keeps", true, false, kNvBs | kAppend, nullptr, false, EFI_SUCCESS, "old"},
      {"size 0 deletes", true, false, kNvBs, nullptr, false, EFI_SUCCESS, "<none>"},
      {"no access attributes delete", true, false, 0, "x", false, EFI_SUCCESS, "<none>"},
      {"no access attributes, missing", false, false, EFI_VARIABLE_NON_VOLATILE, "x", false,
       EFI_NOT_FOUND, "<none>"},
      {"no access attributes, others differ", true, false, EFI_VARIABLE_NON_VOLATILE, "x", false,
       EFI_INVALID_PARAMETER, "old"},
      {"attributes 0 delete", true, false, 0, nullptr, false, EFI_SUCCESS, "<none>"},
      {"delete missing", false, false, kNvBs, nullptr, false, EFI_NOT_FOUND, "<none>"},
      {"attributes differ", true, false, kBs, "x", false, EFI_INVALID_PARAMETER, "old"},
      {"delete with other attributes", true, false, kNvBsRt, nullptr, false, EFI_INVALID_PARAMETER,
       "old"},
      {"runtime without boot access", false, false,
       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS, "x", false, EFI_INVALID_PARAMETER,
       "<none>"},
      {"unknown attribute bit", false, false, kNvBs | 0x100, "x", false, EFI_INVALID_PARAMETER,
       "<none>"},
      {"authenticated", false, false, kNvBs | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
       "x", false, EFI_UNSUPPORTED, "<none>"},
      {"hardware error record without runtime", false, false,
       kNvBs | EFI_VARIABLE_HARDWARE_ERROR_RECORD, "x", false, EFI_INVALID_PARAMETER, "<none>"},
      {"data NULL with a size", false, false, kNvBs, "xyz", true, EFI_INVALID_PARAMETER, "<none>"},
      {"read-only", true, true, kNvBs, "x", false, EFI_WRITE_PROTECTED, "old"},
      {"read-only delete", true, true, 0, nullptr, false, EFI_WRITE_PROTECTED, "old"},
  };
  for (const Case& C : kCases) {
    VariableStore Local;
    // Put sets up the old value without going through Set, which is why the set log holds only the
    // call under test.
    if (C.Existing) Local.Put(u"Var", kVendor, kNvBs, {'o', 'l', 'd'}, C.ReadOnly);
    // Size comes from Data's text even when NullData then passes a null pointer, which gives "data
    // NULL with a size" a Size of 3.
    UINTN Size = C.Data != nullptr ? std::string(C.Data).size() : 0;
    const VOID* Data = C.NullData ? nullptr : C.Data;
    EXPECT_EQ(Local.Set(u"Var", &kVendor, C.Attributes, Size, Data), C.Expected) << C.Case;
    auto V = Local.Find(u"Var", kVendor);
    EXPECT_EQ(V ? std::string(V->Data.begin(), V->Data.end()) : "<none>", C.After) << C.Case;
    // Every Set call is logged once, whether it fails or not, with the status it returned.
    ASSERT_EQ(Local.SetLog().size(), 1u);
    EXPECT_EQ(Local.SetLog()[0].Status, C.Expected);
    if (V) {
      // The append bit only steers one write and is never stored with the variable.
      EXPECT_EQ(V->Attributes & EFI_VARIABLE_APPEND_WRITE, 0u) << C.Case;
    }
  }
}

// Set refuses an empty name, while Get only reports it as not found; none of these calls stores
// anything.
TEST_F(VariablesTest, SetRefusesBadNamesAndGuids) {
  EXPECT_EQ(Store.Set(nullptr, &kVendor, kBs, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Set(u"", &kVendor, kBs, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Set(u"V", nullptr, kBs, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Count(), 0u);
}

// The walk starts from an empty name and passes each returned name back in to get the next one;
// the cap of 20 steps stops the loop if the walk never ends. Starting from a 2-byte buffer,
// "A-long-name" needs (11 + 1) * 2 = 24 bytes, so the buffer grows before that name is returned.
TEST_F(VariablesTest, GetNextVariableNameWalksEveryVariableOnce) {
  ASSERT_EQ(SetText(u"B", kBs, "1"), EFI_SUCCESS);
  ASSERT_EQ(SetText(u"A-long-name", kNvBs, "2"), EFI_SUCCESS);
  ASSERT_EQ(SetText(u"C", kBs, "3", kOther), EFI_SUCCESS);

  std::vector<std::u16string> Seen;
  std::vector<CHAR16> Name(1, 0);  // grows on EFI_BUFFER_TOO_SMALL
  EFI_GUID Guid{};
  for (int Steps = 0; Steps < 20; ++Steps) {
    // Every call rewrites Size, so it is set from the buffer before each call.
    UINTN Size = Name.size() * sizeof(CHAR16);
    EFI_STATUS Status = Store.GetNextName(&Size, Name.data(), &Guid);
    if (Status == EFI_NOT_FOUND) break;
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The size asked for is larger than the buffer and a whole number of code units.
      ASSERT_GT(Size, Name.size() * sizeof(CHAR16));
      ASSERT_EQ(Size % sizeof(CHAR16), 0u);
      // The current name must survive the resize: it is where the walk is.
      Name.resize(Size / sizeof(CHAR16), 0);
      continue;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    std::u16string Got(Name.data());
    // On success, Size is the name's length in bytes including its terminator.
    EXPECT_EQ(Size, (Got.size() + 1) * sizeof(CHAR16));
    ASSERT_TRUE(Store.Find(Got, Guid).has_value());
    Seen.push_back(Got);
  }
  // Only the set of names is checked here; the order is checked in the next test.
  std::sort(Seen.begin(), Seen.end());
  EXPECT_EQ(Seen, (std::vector<std::u16string>{u"A-long-name", u"B", u"C"}));
}

// Names that share a start, differ only in case or use code units above
// 0x7FFF are each their own variable, and the walk gives them in code-unit
// order, the shorter of two names with the same start first.
TEST_F(VariablesTest, NamesAreExactAndWalkedInCodeUnitOrder) {
  const std::vector<std::u16string> Names = {u"AB", u"a",      u"A",   u"\u00E9",
                                             u"Ab", u"\uFFFF", u"ABC", u"B"};
  for (size_t I = 0; I < Names.size(); ++I) {
    ASSERT_EQ(SetText(Names[I].c_str(), kBs, std::to_string(I)), EFI_SUCCESS);
  }
  for (size_t I = 0; I < Names.size(); ++I) {
    EXPECT_EQ(GetText(Names[I].c_str()), std::to_string(I));
  }
  EXPECT_FALSE(Store.Find(u"AB ", kVendor).has_value());
  EXPECT_FALSE(Store.Find(u"ab", kVendor).has_value());

  std::vector<std::u16string> Walked;
  // Sixteen code units hold every name here. The array carries the previous name from one step to
  // the next, and a zeroed array means the start.
  CHAR16 Name[16] = {};
  EFI_GUID Guid{};
  UINTN Size = sizeof Name;
  while (Store.GetNextName(&Size, Name, &Guid) == EFI_SUCCESS) {
    Walked.push_back(Name);
    // Each success rewrites Size with that name's length, so it is reset to the full buffer before
    // the next step.
    Size = sizeof Name;
  }
  std::vector<std::u16string> Sorted = Names;
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_EQ(Walked, Sorted);

  // Deleting one leaves its neighbours.
  ASSERT_EQ(Store.Set(u"AB", &kVendor, 0, 0, nullptr), EFI_SUCCESS);
  // Deleting "AB" must not disturb "A" (its prefix, value "2") or "ABC" (which it prefixes, value
  // "6").
  EXPECT_EQ(GetText(u"AB"), "<none>");
  EXPECT_EQ(GetText(u"A"), "2");
  EXPECT_EQ(GetText(u"ABC"), "6");
}

// Without its set log the store still takes every write; the log then
// records what follows once it is kept again.
TEST_F(VariablesTest, WritesWithoutTheSetLogStillLand) {
  // Turning the log off does not clear it: "Before" keeps its entry. The write and the delete made
  // while the log is off take effect but add no entry, and neither does the refused empty name.
  ASSERT_EQ(SetText(u"Before", kBs, "1"), EFI_SUCCESS);
  Store.KeepSetLog(false);
  ASSERT_EQ(SetText(u"Quiet", kNvBs, "2"), EFI_SUCCESS);
  EXPECT_EQ(SetText(u"", kBs, "3"), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Store.Set(u"Before", &kVendor, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetText(u"Quiet"), "2");
  EXPECT_EQ(GetText(u"Before"), "<none>");
  ASSERT_EQ(Store.SetLog().size(), 1u);
  EXPECT_EQ(Store.SetLog()[0].Name, u"Before");

  Store.KeepSetLog(true);
  // Logging resumes at the next index after the entry that was kept.
  EXPECT_EQ(SetText(u"Loud", kBs, "4"), EFI_SUCCESS);
  ASSERT_EQ(Store.SetLog().size(), 2u);
  EXPECT_EQ(Store.SetLog()[1].Name, u"Loud");
  EXPECT_EQ(Store.SetLog()[1].Status, EFI_SUCCESS);
}

// Rows give the buffer contents, the byte size claimed and the GUID; the store holds only "Only"
// under kVendor. A name the store does not hold, or the right name under another vendor, is
// EFI_INVALID_PARAMETER; EFI_NOT_FOUND means stepping past the last name.
TEST_F(VariablesTest, GetNextVariableNameChecksItsInput) {
  ASSERT_EQ(SetText(u"Only", kBs, "1"), EFI_SUCCESS);
  struct Case {
    const char* Case;
    std::u16string Name;  // buffer contents (no terminator added)
    UINTN Size;           // bytes claimed
    const EFI_GUID* Guid;
    EFI_STATUS Expected;
  };
  // "no terminator within the size" claims 8 bytes, which cover the four letters but not the
  // terminator after them. "odd size too small" finds the empty name's terminator in the first 2
  // of its 3 bytes, then needs (4 + 1) * 2 = 10 bytes for "Only".
  const Case kCases[] = {
      {"start", std::u16string(u"\0", 1), 32, &kVendor, EFI_SUCCESS},
      {"after the last", std::u16string(u"Only\0", 5), 10, &kVendor, EFI_NOT_FOUND},
      {"not a variable", std::u16string(u"Nope\0", 5), 10, &kVendor, EFI_INVALID_PARAMETER},
      {"right name, wrong vendor", std::u16string(u"Only\0", 5), 10, &kOther,
       EFI_INVALID_PARAMETER},
      {"no terminator within the size", std::u16string(u"Only\0", 5), 8, &kVendor,
       EFI_INVALID_PARAMETER},
      {"size 0", std::u16string(u"\0", 1), 0, &kVendor, EFI_INVALID_PARAMETER},
      {"odd size too small", std::u16string(u"\0\0", 2), 3, &kVendor, EFI_BUFFER_TOO_SMALL},
      {"NULL GUID", std::u16string(u"\0", 1), 2, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const Case& C : kCases) {
    std::vector<CHAR16> Buffer(C.Name.begin(), C.Name.end());
    // Padding with '#' leaves no stray zero after the contents, so only a terminator read within
    // Size can end the name.
    Buffer.resize(16, u'#');
    EFI_GUID Guid = C.Guid != nullptr ? *C.Guid : EFI_GUID{};
    UINTN Size = C.Size;
    EXPECT_EQ(Store.GetNextName(&Size, Buffer.data(), C.Guid != nullptr ? &Guid : nullptr),
              C.Expected)
        << C.Case;
    // When the buffer is too small, Size reports the bytes the next name needs.
    if (C.Expected == EFI_BUFFER_TOO_SMALL) {
      EXPECT_EQ(Size, 10u) << C.Case;
    }
  }
  UINTN Size = 2;
  EFI_GUID Guid;
  // A null Size pointer or a null name buffer is refused.
  EXPECT_EQ(Store.GetNextName(nullptr, nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.GetNextName(&Size, nullptr, &Guid), EFI_INVALID_PARAMETER);
}

// Runtime access does not make a variable survive a reset; only the non-volatile bit does.
TEST_F(VariablesTest, ResetKeepsOnlyNonVolatileVariables) {
  ASSERT_EQ(SetText(u"Kept", kNvBs, "nv"), EFI_SUCCESS);
  ASSERT_EQ(SetText(u"Lost", kBs, "volatile"), EFI_SUCCESS);
  ASSERT_EQ(SetText(u"AlsoLost", kBs | EFI_VARIABLE_RUNTIME_ACCESS, "v"), EFI_SUCCESS);
  Store.FailNextSet(EFI_DEVICE_ERROR);
  Store.Reset();
  EXPECT_EQ(Store.Count(), 1u);
  EXPECT_EQ(GetText(u"Kept"), "nv");
  EXPECT_EQ(GetText(u"Lost"), "<none>");
  // A reset also clears pending faults.
  EXPECT_EQ(SetText(u"Lost", kBs, "again"), EFI_SUCCESS);
}

// SetCapacity takes the non-volatile size, the volatile size and the largest single variable,
// which QueryInfo reports as 100, 60 and 40. A variable's size is its name's bytes, terminator
// included, plus its data.
TEST_F(VariablesTest, StorageBoundsAnswerOutOfResourcesAndQueryInfoReportsThem) {
  Store.SetCapacity(100, 60, 40);
  UINT64 Max = 0, Remaining = 0, MaxVar = 0;
  ASSERT_EQ(Store.QueryInfo(kNvBs, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
  EXPECT_EQ(Max, 100u);
  EXPECT_EQ(Remaining, 100u);
  EXPECT_EQ(MaxVar, 40u);

  // "A" + terminator = 4 bytes of name.
  EXPECT_EQ(Store.Set(u"A", &kVendor, kNvBs, 37, std::string(37, 'a').data()),
            EFI_OUT_OF_RESOURCES);
  // 4 + 36 = 40 bytes is exactly the per-variable limit, while 4 + 37 = 41 was over it.
  EXPECT_EQ(Store.Set(u"A", &kVendor, kNvBs, 36, std::string(36, 'a').data()), EFI_SUCCESS);
  EXPECT_EQ(Store.Set(u"B", &kVendor, kNvBs, 36, std::string(36, 'b').data()), EFI_SUCCESS);
  ASSERT_EQ(Store.QueryInfo(kNvBs, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
  // Two variables of 40 bytes leave 100 - 80 = 20.
  EXPECT_EQ(Remaining, 20u);
  // "C" needs 4 + 17 = 21 bytes, one more than remains; 4 + 16 = 20 then fills the store.
  EXPECT_EQ(Store.Set(u"C", &kVendor, kNvBs, 17, std::string(17, 'c').data()),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Store.Set(u"C", &kVendor, kNvBs, 16, std::string(16, 'c').data()), EFI_SUCCESS);
  // Replacing counts the old value as free; appending past the bound fails.
  EXPECT_EQ(Store.Set(u"C", &kVendor, kNvBs, 2, "cc"), EFI_SUCCESS);
  // "C" now uses 4 + 2 = 6, which leaves 14 free. Appending 1 byte to A would make it 41, over the
  // 40-byte limit even though there is room, so A keeps its 36 bytes.
  EXPECT_EQ(Store.Set(u"A", &kVendor, kNvBs | EFI_VARIABLE_APPEND_WRITE, 1, "x"),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(GetText(u"A"), std::string(36, 'a'));
  // The volatile store is separate.
  ASSERT_EQ(Store.QueryInfo(kBs, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
  // Nothing volatile is stored yet, so all 60 bytes remain.
  EXPECT_EQ(Max, 60u);
  EXPECT_EQ(Remaining, 60u);
  // The largest UINTN is refused; adding the name's 4 bytes to it would wrap to 3 in unsigned
  // arithmetic, a total that a plain sum check would accept.
  EXPECT_EQ(Store.Set(u"V", &kVendor, kBs, ~UINTN(0), "x"), EFI_OUT_OF_RESOURCES);
}

// The space QueryVariableInfo reports as used matches a recount of the
// variables after every kind of change, in both stores.
TEST_F(VariablesTest, SpaceUsedFollowsEveryChange) {
  // For each variable, the recount adds its name bytes with terminator plus its data, split by the
  // non-volatile bit. It is compared with Max - Remaining in both stores after every step,
  // including failed steps, which must leave the usage alone.
  Store.SetCapacity(400, 300, 100);
  auto CheckAgainstRecount = [&](const char* Step) {
    // The index is the non-volatile bit converted to bool: 0 for volatile, 1 for non-volatile.
    UINTN Recount[2] = {0, 0};  // volatile, non-volatile
    for (const auto& V : Store.All()) {
      Recount[(V.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0] +=
          (V.Name.size() + 1) * sizeof(CHAR16) + V.Data.size();
    }
    UINT64 Max = 0, Remaining = 0, MaxVar = 0;
    ASSERT_EQ(Store.QueryInfo(kNvBs, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
    EXPECT_EQ(Max - Remaining, Recount[1]) << Step;
    ASSERT_EQ(Store.QueryInfo(kBs, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
    EXPECT_EQ(Max - Remaining, Recount[0]) << Step;
  };
  const std::vector<UINT8> Twenty(20, 0x5A);
  struct Step {
    const char* Name;
    std::function<void()> Run;
  };
  // The failures come from the 100-byte limit: "Big" needs 8 + 99 = 107 bytes, and appending 95
  // bytes to "One", which by then holds "1", would need 8 + 1 + 95 = 104. The second Put of "Host"
  // moves it from 12 + 20 = 32 non-volatile bytes to 12 + 1 = 13 volatile bytes.
  const Step Steps[] = {
      {"create", [&] { ASSERT_EQ(SetText(u"One", kNvBs, "12345"), EFI_SUCCESS); }},
      {"create volatile", [&] { ASSERT_EQ(SetText(u"Two", kBs, "abc"), EFI_SUCCESS); }},
      {"same name, other GUID", [&] { ASSERT_EQ(SetText(u"One", kBs, "x", kOther), EFI_SUCCESS); }},
      {"replace longer", [&] { ASSERT_EQ(SetText(u"One", kNvBs, "1234567890"), EFI_SUCCESS); }},
      {"replace shorter", [&] { ASSERT_EQ(SetText(u"One", kNvBs, "1"), EFI_SUCCESS); }},
      {"append",
       [&] { ASSERT_EQ(SetText(u"Two", kBs | EFI_VARIABLE_APPEND_WRITE, "de"), EFI_SUCCESS); }},
      {"append nothing",
       [&] { ASSERT_EQ(SetText(u"Two", kBs | EFI_VARIABLE_APPEND_WRITE, ""), EFI_SUCCESS); }},
      {"too large",
       [&] { ASSERT_EQ(SetText(u"Big", kNvBs, std::string(99, 'b')), EFI_OUT_OF_RESOURCES); }},
      {"append too large",
       [&] {
         ASSERT_EQ(SetText(u"One", kNvBs | EFI_VARIABLE_APPEND_WRITE, std::string(95, 'b')),
                   EFI_OUT_OF_RESOURCES);
       }},
      {"wrong attributes", [&] { ASSERT_EQ(SetText(u"One", kBs, "z"), EFI_INVALID_PARAMETER); }},
      {"host put", [&] { Store.Put(u"Host", kVendor, kNvBs, Twenty); }},
      {"host put replaces into the other store", [&] { Store.Put(u"Host", kVendor, kBs, {1}); }},
      {"read-only", [&] { Store.Put(u"Locked", kVendor, kNvBs, Twenty, true); }},
      {"read-only refuses",
       [&] { ASSERT_EQ(SetText(u"Locked", kNvBs, "w"), EFI_WRITE_PROTECTED); }},
      {"delete by size 0", [&] { ASSERT_EQ(SetText(u"One", kNvBs, ""), EFI_SUCCESS); }},
      {"delete by attributes 0", [&] { ASSERT_EQ(SetText(u"Two", 0, "q"), EFI_SUCCESS); }},
      {"delete missing", [&] { ASSERT_EQ(SetText(u"Gone", kNvBs, ""), EFI_NOT_FOUND); }},
      {"host erase", [&] { ASSERT_TRUE(Store.Erase(u"Host", kVendor)); }},
      {"refill", [&] { ASSERT_EQ(SetText(u"Two", kBs, "again"), EFI_SUCCESS); }},
      {"reset", [&] { Store.Reset(); }},
      {"after reset", [&] { ASSERT_EQ(SetText(u"Three", kBs, "v"), EFI_SUCCESS); }},
  };
  // An ASSERT inside a step only returns from its lambda, so the recount still runs after a failed
  // step.
  for (const Step& S : Steps) {
    S.Run();
    CheckAgainstRecount(S.Name);
  }
}

// QueryInfo needs boot-service access, so no attributes, non-volatile alone and runtime alone are
// all invalid. An unknown bit is also invalid, and authenticated writes are not supported. A and C
// are reused as outputs in every row.
TEST_F(VariablesTest, QueryInfoChecksItsParameters) {
  UINT64 A, B, C;
  struct Case {
    const char* Case;
    UINT32 Attributes;
    bool NullOut;
    EFI_STATUS Expected;
  };
  const Case kCases[] = {
      {"boot service", kBs, false, EFI_SUCCESS},
      {"non-volatile runtime", kNvBsRt, false, EFI_SUCCESS},
      {"no attributes", 0, false, EFI_INVALID_PARAMETER},
      {"non-volatile alone", EFI_VARIABLE_NON_VOLATILE, false, EFI_INVALID_PARAMETER},
      {"runtime alone", EFI_VARIABLE_RUNTIME_ACCESS, false, EFI_INVALID_PARAMETER},
      {"unknown bit", kBs | 0x1000, false, EFI_INVALID_PARAMETER},
      {"authenticated", kNvBs | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, false, EFI_UNSUPPORTED},
      {"NULL output", kBs, true, EFI_INVALID_PARAMETER},
  };
  for (const Case& Row : kCases) {
    EXPECT_EQ(Store.QueryInfo(Row.Attributes, &A, Row.NullOut ? nullptr : &B, &C), Row.Expected)
        << Row.Case;
  }
}

// FailNext arms one failure for one operation: the next call of it returns the given status and
// the call after that succeeds. The failed Set is logged with its status, so the log holds the
// first write, the failure and the retry, and the retry's "2" is what remains.
TEST_F(VariablesTest, FaultSwitchesFailTheNextCallOnly) {
  ASSERT_EQ(SetText(u"V", kBs, "1"), EFI_SUCCESS);
  struct Case {
    VariableStore::Op Which;
    EFI_STATUS Status;
  };
  const Case kCases[] = {{VariableStore::Op::Set, EFI_DEVICE_ERROR},
                         {VariableStore::Op::Get, EFI_DEVICE_ERROR},
                         {VariableStore::Op::GetNextName, EFI_DEVICE_ERROR},
                         {VariableStore::Op::QueryInfo, EFI_OUT_OF_RESOURCES}};
  for (const Case& C : kCases) {
    // The buffers are rebuilt on each call, so the second call does not depend on the first; the
    // GetNextName call starts from an empty name and finds "V".
    auto Call = [&]() -> EFI_STATUS {
      char Data[4];
      UINTN Size = sizeof Data;
      CHAR16 Name[8] = {0};
      UINTN NameSize = sizeof Name;
      EFI_GUID Guid;
      UINT64 A, B, D;
      switch (C.Which) {
        case VariableStore::Op::Set:
          return SetText(u"V", kBs, "2");
        case VariableStore::Op::Get:
          return Store.Get(u"V", &kVendor, nullptr, &Size, Data);
        case VariableStore::Op::GetNextName:
          return Store.GetNextName(&NameSize, Name, &Guid);
        case VariableStore::Op::QueryInfo:
          return Store.QueryInfo(kBs, &A, &B, &D);
      }
      // Reached only if Which is outside the four operations.
      return EFI_ABORTED;
    };
    Store.FailNext(C.Which, C.Status);
    EXPECT_EQ(Call(), C.Status);
    EXPECT_EQ(Call(), EFI_SUCCESS);
  }
  EXPECT_EQ(GetText(u"V"), "2");
  ASSERT_EQ(Store.SetLog().size(), 3u);
  EXPECT_EQ(Store.SetLog()[1].Status, EFI_DEVICE_ERROR);
}

// The same few variables read and written over and over, more of them than
// the store remembers as recent, with names that differ only in their last
// code unit or only in their GUID; deletes (by Set, Erase and Reset) and
// re-creations in between. After every step each name reads as a plain map
// of the writes says it should.
TEST_F(VariablesTest, RepeatedAccessFollowsDeletesAndRecreations) {
  // The names share starts or differ only in GUID, and each step writes a new serial number, so a
  // stale or mixed-up value shows up as a wrong number.
  struct Name {
    const CHAR16* Text;
    const EFI_GUID* Guid;
  };
  const Name kNames[] = {{u"BusyStateRecord1", &kVendor},  {u"BusyStateRecord2", &kVendor},
                         {u"BusyStateRecord1", &kOther},   {u"BusyStateRecord", &kVendor},
                         {u"BusyStateRecord12", &kVendor}, {u"B", &kVendor}};
  enum class Do { Write, Append, Delete, Erase, Reset };
  struct Step {
    Do What;
    UINTN Which;
  };
  // Some rows append to a variable just deleted or erased, which creates it afresh: step 10
  // appends to name 0 after step 8 deleted it, and stores "10".
  const Step kSteps[] = {
      {Do::Write, 0},  {Do::Write, 1},  {Do::Write, 2},  {Do::Write, 3}, {Do::Write, 4},
      {Do::Write, 5},  {Do::Append, 0}, {Do::Delete, 0}, {Do::Write, 1}, {Do::Append, 0},
      {Do::Write, 0},  {Do::Erase, 2},  {Do::Append, 2}, {Do::Write, 2}, {Do::Delete, 5},
      {Do::Write, 4},  {Do::Reset, 0},  {Do::Write, 3},  {Do::Write, 0}, {Do::Delete, 3},
      {Do::Append, 3}, {Do::Write, 3},  {Do::Erase, 0},  {Do::Write, 0}, {Do::Write, 5}};
  // Expected is the plain map the reads are checked against, keyed by the index into kNames.
  std::map<UINTN, std::string> Expected;
  UINTN Serial = 0;
  for (const Step& S : kSteps) {
    const Name& N = kNames[S.Which];
    const std::string Text = std::to_string(++Serial);
    switch (S.What) {
      case Do::Write:
        ASSERT_EQ(SetText(N.Text, kBs, Text, *N.Guid), EFI_SUCCESS);
        Expected[S.Which] = Text;
        break;
      case Do::Append:
        ASSERT_EQ(SetText(N.Text, kBs | EFI_VARIABLE_APPEND_WRITE, Text, *N.Guid), EFI_SUCCESS);
        // operator[] gives an empty string for a missing key, which matches an append that creates
        // the variable.
        Expected[S.Which] += Text;
        break;
      case Do::Delete:
        ASSERT_EQ(Store.Set(N.Text, N.Guid, kBs, 0, nullptr), EFI_SUCCESS);
        Expected.erase(S.Which);
        break;
      case Do::Erase:
        ASSERT_TRUE(Store.Erase(N.Text, *N.Guid));
        Expected.erase(S.Which);
        break;
      case Do::Reset:  // every variable here is volatile
        Store.Reset();
        Expected.clear();
        break;
    }
    for (UINTN I = 0; I < std::size(kNames); ++I) {
      // 64 bytes hold the longest value, since the steps build values of only a few digits.
      char Data[64];
      UINTN Size = sizeof Data;
      EFI_STATUS Status = Store.Get(kNames[I].Text, kNames[I].Guid, nullptr, &Size, Data);
      auto It = Expected.find(I);
      if (It == Expected.end()) {
        EXPECT_EQ(Status, EFI_NOT_FOUND) << "step " << Serial << ", name " << I;
      } else {
        ASSERT_EQ(Status, EFI_SUCCESS) << "step " << Serial << ", name " << I;
        EXPECT_EQ(std::string(Data, Size), It->second) << "step " << Serial << ", name " << I;
      }
    }
  }
  // The store holds no variable beyond those the map expects.
  EXPECT_EQ(Store.Count(), Expected.size());
}

// --- Through a booted machine ------------------------------------------------------

class VariableServicesTest : public SimMachineTest {};

// The runtime services table writes to and reads from the machine's store. The 3-byte "en"
// includes its terminator, so the usage is (4 + 1) * 2 = 10 name bytes plus 3. The second walk
// step passes "Lang" back in with the size the first step returned and reaches the end. Reset
// keeps the non-volatile variable, and the delete through SetVariable leaves the store empty.
TEST_F(VariableServicesTest, RuntimeServicesReachTheStore) {
  const char16_t* Name = u"Lang";
  ASSERT_EQ(gRT->SetVariable(Name, &gEfiGlobalVariableGuid, kNvBsRt, 3, "en"), EFI_SUCCESS);
  char Data[8] = {};
  UINTN Size = sizeof Data;
  UINT32 Attributes = 0;
  ASSERT_EQ(gRT->GetVariable(Name, &gEfiGlobalVariableGuid, &Attributes, &Size, Data), EFI_SUCCESS);
  EXPECT_STREQ(Data, "en");
  EXPECT_EQ(Attributes, kNvBsRt);
  CHAR16 Next[16] = {0};
  UINTN NextSize = sizeof Next;
  EFI_GUID Guid;
  ASSERT_EQ(gRT->GetNextVariableName(&NextSize, Next, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Next), u"Lang");
  EXPECT_EQ(gRT->GetNextVariableName(&NextSize, Next, &Guid), EFI_NOT_FOUND);
  UINT64 Max, Remaining, MaxVar;
  ASSERT_EQ(gRT->QueryVariableInfo(kNvBs, &Max, &Remaining, &MaxVar), EFI_SUCCESS);
  EXPECT_EQ(Max - Remaining, 5u * 2 + 3);
  Sim.Variables().Reset();
  EXPECT_TRUE(Sim.Variables().Find(u"Lang", gEfiGlobalVariableGuid).has_value());
  ASSERT_EQ(gRT->SetVariable(Name, &gEfiGlobalVariableGuid, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Sim.Variables().Count(), 0u);
}

}  // namespace
}  // namespace sim
