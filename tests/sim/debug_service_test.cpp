// The simulated debug service through NORV_DEBUG_PROTOCOL: Log's Microsoft
// x64 variadic arguments formatted as the support library formats them, the
// level threshold, the targets and what reaches the console.
#include "sim/devices/debug_service.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "sim/testing/machine_test.h"
#include "support/print.h"

namespace sim {
namespace {

// This fixed GUID is used as a %g argument.
constexpr EFI_GUID kSomeGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

class DebugServiceTest : public SimMachineTest {
 protected:
  // Start replaces any earlier service and locates the protocol again. Debug stays null when the
  // service did not install, because LocateProtocol's status is not checked here.
  void Start(DebugServiceConfig Config = {}) {
    Service = std::make_unique<DebugService>(Sim, std::move(Config));
    Debug = nullptr;
    gBS->LocateProtocol(&gNorvDebugProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Debug));
  }
  void TearDown() override {
    // The service is destroyed while the machine it was built on still exists, before the base
    // teardown runs.
    Service.reset();
    SimMachineTest::TearDown();
  }

  // Logs through the protocol and formats the same with UnicodeSPrint: the
  // two texts must be equal.
  template <typename... Arg>
  void Same(const CHAR16* Format, Arg... Args) {
    // The same argument list goes to UnicodeSPrint and to Log, so both see identical C++ argument
    // promotions. Only the formatted texts are compared.
    CHAR16 Expected[512];
    UnicodeSPrint(Expected, sizeof Expected, Format, Args...);
    ASSERT_EQ(Debug->Log(NORV_LOG_ALWAYS, "mod", Format, Args...), EFI_SUCCESS);
    EXPECT_EQ(Service->Records().back().Text, std::u16string(Expected))
        << "format: " << std::string(Format, Format + std::char_traits<CHAR16>::length(Format));
  }

  std::unique_ptr<DebugService> Service;
  NORV_DEBUG_PROTOCOL* Debug = nullptr;
};

TEST_F(DebugServiceTest, InstalledOnlyWhenAsked) {
  DebugServiceConfig Config;
  Config.Version = 0x00020003;
  Start(Config);
  ASSERT_NE(Debug, nullptr);
  EXPECT_EQ(Debug->Version, 0x00020003u);
  EXPECT_EQ(Debug, Service->Protocol());

  Service.reset();
  VOID* Interface = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gNorvDebugProtocolGuid, nullptr, &Interface), EFI_NOT_FOUND);

  Config.Install = false;
  Start(Config);
  EXPECT_EQ(Debug, nullptr);
}

TEST_F(DebugServiceTest, FormatsLikeTheSupportLibrary) {
  Start();
  // The test builds an error status from 0x64, which has no name in the format table, to compare
  // how both sides print an unnamed status with %r.
  EFI_STATUS Unnamed = EncodeError(0x64);
  Same(u"plain text, no conversion");
  Same(u"%a|%s|%c%c", "narrow", u"wide", u'W', 'n');
  // INT_MIN and 4000000000u, which is above INT_MAX, exercise the signed and unsigned conversions
  // at their extremes.
  Same(u"%d %d %i %u", 0, -12, INT_MIN, 4000000000u);
  Same(u"%ld %lu %lx %LX", INT64(LLONG_MIN), UINT64(ULLONG_MAX), UINT64(0xDEADBEEFCAFEull),
       UINT64(0xABCDEFull));
  Same(u"%x %X %08x %-8X| %#x", 0xbeefu, 0xbeefu, 0x2au, 0x2au, 0x10u);
  Same(u"%5d|%-5d|%05d|%+d|% d|%,d|%,ld", 42, 42, -42, 7, 7, 1234567, INT64(-9876543210));
  Same(u"%.3d|%.0d|%8.3x|%.2s|%.1a|%-6.2s|", 5, 0, 0x1u, u"wide", "narrow", u"abc");
  // Width and precision are taken from the arguments, including a negative width (-6) and a
  // negative precision (-1).
  Same(u"%*d|%-*d|%*d|%.*s|%.*s|", 6, 1, 6, 2, -6, 3, 2, u"wide", -1, u"all");
  Same(u"%r|%r|%r|%10r|", EFI_SUCCESS, EFI_NOT_FOUND, Unnamed, EFI_TIMEOUT);
  Same(u"%g %g", &kSomeGuid, static_cast<const EFI_GUID*>(nullptr));
  Same(u"%p", reinterpret_cast<const VOID*>(0x1234ABCDull));
  Same(u"%s %a", static_cast<const CHAR16*>(nullptr), static_cast<const CHAR8*>(nullptr));
  Same(u"100%% %q %5k %", 1);
  Same(u"%c", static_cast<CHAR8>(0xE9));  // a CHAR8 above 0x7F arrives sign-extended
  // More arguments than registers: the rest come from the stack.
  Same(u"%d %a %d %s %ld %x %c %r %d %d", 1, "two", 3, u"four", INT64(5), 6u, u'7', EFI_ABORTED, 9,
       10);
  // The text is also spelled out here, so a mistake shared by both formatters would still fail.
  // Log's fixed arguments fill three of the four Microsoft x64 argument registers, so nearly all
  // of these values come from the stack.
  EXPECT_EQ(Service->Records().back().Text, u"1 two 3 four 5 6 7 Aborted 9 10");
}

TEST_F(DebugServiceTest, FormatsAsTheFirmwarePrintSyntaxSays) {
  Start();
  ASSERT_EQ(
      Debug->Log(NORV_LOG_ALWAYS, "ParseRAIDData", u"Exit. %r (%a: %d)", EFI_NOT_FOUND, "VD", -3),
      EFI_SUCCESS);
  const DebugService::LogRecord& R = Service->Records().back();
  // %r prints EFI_NOT_FOUND by name, and the record keeps the module, level and whether the
  // message passed the threshold.
  EXPECT_EQ(R.Text, u"Exit. Not Found (VD: -3)");
  EXPECT_EQ(R.Module, "ParseRAIDData");
  EXPECT_EQ(R.Level, NORV_LOG_ALWAYS);
  EXPECT_TRUE(R.Passed);
  // A null format is refused, while a null module is accepted and recorded as "<null>".
  EXPECT_EQ(Debug->Log(NORV_LOG_ALWAYS, "m", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Debug->Log(NORV_LOG_ALWAYS, nullptr, u"x"), EFI_SUCCESS);
  EXPECT_EQ(Service->Records().back().Module, "<null>");
}

// Each directive is formatted in a buffer kept between calls: texts longer,
// then shorter than any before, and a width past the cap, come out as the
// support library formats them, the capped one cut where it always was.
TEST_F(DebugServiceTest, LongAndShortTextsInTurn) {
  Start();
  std::u16string Long(3000, u'x');
  // 3000 characters are longer than any earlier text, so the kept buffer has to grow.
  ASSERT_EQ(Debug->Log(NORV_LOG_ALWAYS, "mod", u"[%s]", Long.c_str()), EFI_SUCCESS);
  EXPECT_EQ(Service->Records().back().Text, u"[" + Long + u"]");
  Same(u"[%s|%d]", u"short", 5);
  // These texts are shorter than anything before, including an empty %s, and must not carry over
  // leftovers of the long text.
  Same(u"%s|%s|%5s|%-3s|%.2s|", u"bare", u"", u"ab", u"c", u"cut");
  std::string Narrow(5000, 'n');
  ASSERT_EQ(Debug->Log(NORV_LOG_ALWAYS, "mod", u"%a.", Narrow.c_str()), EFI_SUCCESS);
  EXPECT_EQ(Service->Records().back().Text, std::u16string(5000, u'n') + u".");
  Same(u"%.4a|%5s|", Narrow.c_str(), u"ab");

  ASSERT_EQ(Debug->Log(NORV_LOG_ALWAYS, "mod", u"%*d|", 3000000, 7), EFI_SUCCESS);
  const std::u16string& Capped = Service->Records().back().Text;
  // A 1 Mi-character buffer holds the width's first 1 Mi - 1 blanks, then '|'.
  ASSERT_EQ(Capped.size(), UINTN(1) << 20);
  // All 2^20 - 1 characters are blanks and '|' is the last one, so the 7 never appears.
  EXPECT_EQ(Capped.find_first_not_of(u' '), Capped.size() - 1);
  EXPECT_EQ(Capped.back(), u'|');
  // After a capped directive, formatting returns to normal.
  Same(u"%3d|%s", 7, u"after");
}

// With records off the service keeps nothing and still sends what passes
// the level to the enabled targets.
TEST_F(DebugServiceTest, RecordsCanBeTurnedOff) {
  DebugServiceConfig Config;
  // Only the serial target is configured, enabled, with empty arguments.
  Config.Targets = {{NORV_DEBUG_TARGET_SERIAL, {true, ""}}};
  Start(Config);
  Service->KeepRecords(false);
  EXPECT_EQ(Debug->Log(NORV_LOG_CRITICAL, "formbridge", u"line %a\n", "one"), EFI_SUCCESS);
  EXPECT_EQ(Debug->Log(NORV_LOG_TRACE, "formbridge", u"filtered\n"), EFI_SUCCESS);
  EXPECT_TRUE(Service->Records().empty());
  // The TRACE call falls below the default threshold. The serial text puts the module in brackets
  // and keeps "\n" as it is.
  EXPECT_EQ(Service->TargetText(NORV_DEBUG_TARGET_SERIAL), "[formbridge] line one\n");

  Service->KeepRecords(true);
  // This TRACE call is still below the threshold, but it is recorded once records are back on.
  EXPECT_EQ(Debug->Log(NORV_LOG_TRACE, "formbridge", u"kept %d", 2), EFI_SUCCESS);
  ASSERT_EQ(Service->Records().size(), 1u);
  EXPECT_EQ(Service->Records().back().Text, u"kept 2");
}

// A service with no target and no records takes a caller's own line ("%s")
// without keeping it, still answers its fault switch, and keeps or sends the
// line again as soon as a record or a target wants it.
TEST_F(DebugServiceTest, AQuietServiceTakesLinesUntilSomeoneReadsThem) {
  DebugServiceConfig Config;
  // No target is configured at all.
  Config.Targets.clear();
  Start(Config);
  Service->KeepRecords(false);
  EXPECT_EQ(Debug->Log(NORV_LOG_ALWAYS, "m", u"%s", u"unread line\n"), EFI_SUCCESS);
  // A null %s argument is accepted.
  EXPECT_EQ(Debug->Log(NORV_LOG_ALWAYS, "m", u"%s", static_cast<const CHAR16*>(nullptr)),
            EFI_SUCCESS);
  // The fault switch is still consulted when the line would go nowhere.
  Service->FailNext(DebugService::Op::Log, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Debug->Log(NORV_LOG_ALWAYS, "m", u"%s", u"lost"), EFI_OUT_OF_RESOURCES);

  Service->KeepRecords(true);
  EXPECT_EQ(Debug->Log(NORV_LOG_ALWAYS, "m", u"%s", u"kept"), EFI_SUCCESS);
  ASSERT_EQ(Service->Records().size(), 1u);
  EXPECT_EQ(Service->Records().back().Text, u"kept");

  Service->KeepRecords(false);
  DEBUG_TARGET Serial{};
  std::strcpy(Serial.Name, "Serial");
  Serial.Enabled = 1;
  // SetTarget enables the serial target by name, so the next line is sent to it even with records
  // off.
  ASSERT_EQ(Debug->SetTarget(&Serial), EFI_SUCCESS);
  EXPECT_EQ(Debug->Log(NORV_LOG_ALWAYS, "m", u"%s", u"sent\n"), EFI_SUCCESS);
  EXPECT_EQ(Service->TargetText(NORV_DEBUG_TARGET_SERIAL), "[m] sent\n");
}

TEST_F(DebugServiceTest, LevelThreshold) {
  Start();
  struct Case {
    UINT32 Threshold;
    UINT32 Level;
    bool Passes;
  };
  // Which level and threshold pairs pass is fixed case by case. For example, NORV_LOG_ALWAYS as
  // the threshold blocks NORV_LOG_CRITICAL, while NORV_LOG_CRITICAL as the threshold lets
  // NORV_LOG_ALWAYS through.
  const Case kCases[] = {
      {NORV_LOG_WARNING, NORV_LOG_WARNING, true},  // equal is logged
      {NORV_LOG_WARNING, NORV_LOG_CRITICAL, true},
      {NORV_LOG_WARNING, NORV_LOG_TRACE, false},
      {NORV_LOG_WARNING, NORV_LOG_THEYVE_GONE_TO_PLAID, false},
      {NORV_LOG_THEYVE_GONE_TO_PLAID, NORV_LOG_THEYVE_GONE_TO_PLAID, true},
      {NORV_LOG_THEYVE_GONE_TO_PLAID, NORV_LOG_LUDICROUSLY_VERBOSE, true},
      {NORV_LOG_TRACE, NORV_LOG_IOCTLS, false},
      {NORV_LOG_TRACE, NORV_LOG_TRACE, true},
      {NORV_LOG_ALWAYS, NORV_LOG_CRITICAL, false},
      {NORV_LOG_ALWAYS, NORV_LOG_ALWAYS, true},
      {NORV_LOG_CRITICAL, NORV_LOG_ALWAYS, true},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "threshold 0x" << C.Threshold << ", level 0x" << C.Level);
    ASSERT_EQ(Debug->SetLogLevel(C.Threshold), EFI_SUCCESS);
    EXPECT_EQ(Debug->GetLogLevel(), C.Threshold);
    // The console is cleared so only this case's output is compared. The console target, enabled
    // by default, turns "\n" into "\r\n".
    Sim.Console().Out().ClearTranscript();
    ASSERT_EQ(Debug->Log(C.Level, "jobvault", u"value %d\n", 7), EFI_SUCCESS);
    EXPECT_EQ(Service->Records().back().Passed, C.Passes);
    EXPECT_EQ(Sim.Console().OutUtf8(), C.Passes ? "[jobvault] value 7\r\n" : "");
  }
  EXPECT_EQ(Service->Records().size(), std::size(kCases)) << "filtered calls are recorded too";
}

TEST_F(DebugServiceTest, TargetsAreTheServicesArray) {
  DebugServiceConfig Config;
  // Arguments set in the config appear in the target's Args field, and the other targets keep
  // their defaults.
  Config.Targets[NORV_DEBUG_TARGET_FILE] = {false, "\\logs\\debug.txt"};
  Start(Config);
  UINTN Count = 0;
  DEBUG_TARGET* Targets = nullptr;
  ASSERT_EQ(Debug->GetTargets(&Count, &Targets), EFI_SUCCESS);
  ASSERT_EQ(Count, 5u);
  // GetTargets hands out the service's own array, whose first element is Target(1) and whose types
  // run from 1. Later SetTarget changes are therefore visible through Targets.
  EXPECT_EQ(Targets, &Service->Target(1));
  const char* const kNames[] = {"Console", "Serial", "File", "IPMI", "Network"};
  for (UINT32 I = 0; I < 5; ++I) {
    EXPECT_EQ(Targets[I].Type, I + 1);
    EXPECT_STREQ(Targets[I].Name, kNames[I]);
    EXPECT_EQ(Targets[I].Enabled, I == 0 ? 1 : 0);
  }
  EXPECT_STREQ(Targets[2].Args, "\\logs\\debug.txt");
  EXPECT_EQ(Debug->GetTargets(nullptr, &Targets), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Debug->GetTargets(&Count, nullptr), EFI_INVALID_PARAMETER);

  struct Case {
    const char* Name;  // copied into the 16-byte field, unterminated when 16 long
    UINT8 Enabled;
    const char* Args;
    EFI_STATUS Status;
    UINT32 Type;  // the target changed
    UINT8 EnabledAfter;
    const char* ArgsAfter;
  };
  // Names match whole and regardless of case. Enabled 2 is stored as 1. Empty Args keep the
  // earlier value. Unknown names, an empty name and a 16-character name with no terminator give
  // EFI_NOT_FOUND and change nothing.
  const Case kCases[] = {
      {"Serial", 1, "", EFI_SUCCESS, 2, 1, ""},
      {"serial", 0, "", EFI_SUCCESS, 2, 0, ""},  // case does not matter
      {"NETWORK", 2, "10.0.0.1:514", EFI_SUCCESS, 5, 1, "10.0.0.1:514"},
      {"File", 1, "", EFI_SUCCESS, 3, 1, "\\logs\\debug.txt"},  // empty Args keep the old
      {"Printer", 1, "", EFI_NOT_FOUND, 0, 0, nullptr},
      {"Serial2", 1, "", EFI_NOT_FOUND, 0, 0, nullptr},
      {"", 1, "", EFI_NOT_FOUND, 0, 0, nullptr},
      {"ConsoleConsoleCo", 1, "", EFI_NOT_FOUND, 0, 0, nullptr},  // 16 characters, no end
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    auto Target = std::make_unique<DEBUG_TARGET>();
    std::memset(Target.get(), 0, sizeof(DEBUG_TARGET));
    // At most 16 name bytes are copied, without a terminator. Shorter names end at the zeroed
    // bytes after them.
    std::memcpy(Target->Name, C.Name, std::min<size_t>(16, std::strlen(C.Name)));
    // The copy is bounded by the field size minus one, so Args always keeps a terminating zero.
    std::strncpy(Target->Args, C.Args, sizeof Target->Args - 1);
    Target->Enabled = C.Enabled;
    EXPECT_EQ(Debug->SetTarget(Target.get()), C.Status);
    if (C.Type != 0) {
      EXPECT_EQ(Targets[C.Type - 1].Enabled, C.EnabledAfter);
      EXPECT_STREQ(Targets[C.Type - 1].Args, C.ArgsAfter);
    }
  }
  EXPECT_EQ(Debug->SetTarget(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DebugServiceTest, EnabledTargetsReceivePassingMessages) {
  Start();
  DEBUG_TARGET Serial{};
  std::strcpy(Serial.Name, "Serial");
  Serial.Enabled = 1;
  ASSERT_EQ(Debug->SetTarget(&Serial), EFI_SUCCESS);
  DEBUG_TARGET Console{};
  std::strcpy(Console.Name, "Console");
  Console.Enabled = 0;
  // Serial is enabled and the default console target is disabled, both by name.
  ASSERT_EQ(Debug->SetTarget(&Console), EFI_SUCCESS);

  Sim.Console().Out().ClearTranscript();
  Debug->Log(NORV_LOG_CRITICAL, "formbridge", u"line %a\n", "one");
  Debug->Log(NORV_LOG_TRACE, "formbridge", u"filtered\n");
  EXPECT_EQ(Service->TargetText(NORV_DEBUG_TARGET_SERIAL), "[formbridge] line one\n");
  EXPECT_EQ(Sim.Console().OutUtf8(), "") << "the console is disabled";
  EXPECT_EQ(Service->TargetText(NORV_DEBUG_TARGET_NETWORK), "");
  // PassedLines uses the "module: text" form and holds only the messages that passed the
  // threshold.
  EXPECT_EQ(Service->PassedLines(), std::vector<std::string>{"formbridge: line one\n"});

  Console.Enabled = 1;
  ASSERT_EQ(Debug->SetTarget(&Console), EFI_SUCCESS);
  Debug->Log(NORV_LOG_WARNING, "arraykeeper", u"a\r\nb\nc");
  // The console target prefixes the module once, turns the lone "\n" into "\r\n", and leaves the
  // existing "\r\n" alone.
  EXPECT_EQ(Sim.Console().OutUtf8(), "[arraykeeper] a\r\nb\r\nc");
}

TEST_F(DebugServiceTest, FaultSwitches) {
  Start();
  // Each FailNext fails one call of its operation with no effect. The level stays at the default
  // NORV_LOG_WARNING, and the next call succeeds.
  Service->FailNext(DebugService::Op::SetLogLevel, EFI_DEVICE_ERROR);
  EXPECT_EQ(Debug->SetLogLevel(NORV_LOG_TRACE), EFI_DEVICE_ERROR);
  EXPECT_EQ(Debug->GetLogLevel(), NORV_LOG_WARNING) << "unchanged";
  EXPECT_EQ(Debug->SetLogLevel(NORV_LOG_TRACE), EFI_SUCCESS);

  UINTN Count;
  DEBUG_TARGET* Targets;
  Service->FailNext(DebugService::Op::GetTargets, EFI_NOT_READY);
  EXPECT_EQ(Debug->GetTargets(&Count, &Targets), EFI_NOT_READY);
  DEBUG_TARGET Serial{};
  std::strcpy(Serial.Name, "Serial");
  Service->FailNext(DebugService::Op::SetTarget, EFI_ACCESS_DENIED);
  EXPECT_EQ(Debug->SetTarget(&Serial), EFI_ACCESS_DENIED);
  Service->FailNext(DebugService::Op::Log, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Debug->Log(NORV_LOG_ALWAYS, "m", u"lost"), EFI_OUT_OF_RESOURCES);
  // A failed Log records nothing, and the next one is recorded.
  EXPECT_TRUE(Service->Records().empty());
  EXPECT_EQ(Debug->Log(NORV_LOG_ALWAYS, "m", u"kept"), EFI_SUCCESS);
  EXPECT_EQ(Service->Records().size(), 1u);
}

}  // namespace
}  // namespace sim
