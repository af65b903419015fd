// tracetune through the shell: the level bands, the command lines and the
// service's answers as the tool's exit status.
#include <gtest/gtest.h>

#include "tests/servicetools/servicetools_fixture.h"

namespace servicetools {
namespace {

// Adds a helper that reads back the level line tracetune prints when run without arguments.
class TracetuneTest : public ServiceToolsTest {
 public:
  // The "Debug level is ..." line for Level.
  std::string LevelLine(UINT32 Level) {
    // Running with no arguments prints the state and then answers EFI_INVALID_PARAMETER. The text
    // after "Debug level is " up to the next newline is returned, or "" if the phrase is absent.
    Debug->SetLevel(Level);
    EXPECT_EQ(Run("tracetune.efi"), EFI_INVALID_PARAMETER);
    std::string Text = Out();
    size_t At = Text.find("Debug level is ");
    if (At == std::string::npos) return "";
    size_t End = Text.find('\n', At);
    // 15 is the length of "Debug level is ". If no newline follows, End is npos and substr takes
    // the rest of the text.
    return Text.substr(At + 15, End - At - 15);
  }
};

// An exact band start prints its name alone. A level above a band start prints that name plus the
// hex difference, as 0x90 prints "+ 0x10". The expected strings keep the tool's exact letter case,
// which is uppercase for the all-ones level only.
TEST_F(TracetuneTest, LevelBands) {
  const std::pair<UINT32, const char*> Cases[] = {
      {0, "NORV_LOG_THEYVE_GONE_TO_PLAID (0x00000000)"},
      {5, "NORV_LOG_THEYVE_GONE_TO_PLAID + 0x5 (0x00000005)"},
      {8, "NORV_LOG_LUDICROUSLY_VERBOSE (0x00000008)"},
      {0x90, "NORV_LOG_RIDICULOUSLY_VERBOSE + 0x10 (0x00000090)"},
      {0x800, "NORV_LOG_IOCTLS (0x00000800)"},
      {0x800001, "NORV_LOG_TRACE + 0x1 (0x00800001)"},
      {0x08000000, "NORV_LOG_WARNING (0x08000000)"},
      {0x08000010, "NORV_LOG_WARNING + 0x10 (0x08000010)"},
      {0x7FFFFFFF, "NORV_LOG_WARNING + 0x77ffffff (0x7fffffff)"},
      {0x80000000, "NORV_LOG_CRITICAL (0x80000000)"},
      {0x80000001, "NORV_LOG_CRITICAL + 0x1 (0x80000001)"},
      {0xFFFFFFFE, "NORV_LOG_CRITICAL + 0x7ffffffe (0xfffffffe)"},
      {0xFFFFFFFF, "NORV_LOG_ALWAYS (0xFFFFFFFF)"},
  };
  AddDebug();
  for (const auto& [Level, Line] : Cases) {
    SCOPED_TRACE(Level);
    EXPECT_EQ(LevelLine(Level), Line);
  }
}

TEST_F(TracetuneTest, ShowsTheState) {
  sim::DebugServiceConfig C;
  C.Version = 3;
  C.Targets[NORV_DEBUG_TARGET_IPMI] = {true, "channel=1"};
  AddDebug(C);
  EXPECT_EQ(Run("tracetune.efi"), EFI_INVALID_PARAMETER);
  std::string Text = Out();
  // rfind with position 0 can only match at the start, so this is a prefix check: the version, the
  // level and then the Console target, with empty Args, come first.
  EXPECT_EQ(Text.rfind("Debug Protocol version 3 found!\n"
                       "Debug level is NORV_LOG_WARNING (0x08000000)\n"
                       "Targets:\n"
                       "    Type    = Console\n"
                       "    Name    = Console\n"
                       "    Enabled = True\n"
                       "    Args    = \n"
                       "\n",
                       0),
            0u)
      << Text;
  // The configured IPMI target may appear anywhere after the prefix, with its configured argument
  // text.
  EXPECT_NE(Text.find("    Type    = IPMI\n    Name    = IPMI\n    Enabled = True\n"
                      "    Args    = channel=1\n\n"),
            std::string::npos)
      << Text;
  // Only the next GetTargets fails. Its error becomes the exit status, and its text follows the
  // Targets header.
  Debug->FailNext(sim::DebugService::Op::GetTargets, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run("tracetune.efi"), EFI_DEVICE_ERROR);
  EXPECT_NE(Out().find("Targets:\n     Error none found Device Error!\n"), std::string::npos);
}

struct LineCase {
  const char* Line;
  EFI_STATUS Status;
  const char* Printed;
};

// The cases run in order against one service, so the checks after the loop see their combined
// effect.
TEST_F(TracetuneTest, CommandLines) {
  const LineCase Cases[] = {
      {"tracetune.efi -?", EFI_SUCCESS,
       "tracetune.\n\ntracetune -?              = Print this help\n"
       "tracetune -level <level>  = Change the debug level\n"
       "tracetune -enable <name>  = Enable debug target\n"
       "tracetune -disable <name> = Disable debug target\n"},
      {"tracetune.efi -level 0x800", EFI_SUCCESS, ""},
      {"tracetune.efi -level 2048", EFI_SUCCESS, ""},
      {"tracetune.efi -level", EFI_INVALID_PARAMETER, ""},
      {"tracetune.efi -level 1 2", EFI_INVALID_PARAMETER, "Not enough parameters!\n"},
      {"tracetune.efi -louder 1", EFI_INVALID_PARAMETER, "Unknown argument -louder\n"},
      {"tracetune.efi -enable serial", EFI_SUCCESS, ""},
      {"tracetune.efi -disable Console", EFI_SUCCESS, ""},
      {"tracetune.efi -enable Printer", EFI_NOT_FOUND,
       "Couldn't Enable Target Printer - Not Found\n"},
      // A name of 20 characters is cut to its first 16.
      {"tracetune.efi -disable ABCDEFGHIJKLMNOPQRST", EFI_NOT_FOUND,
       "Couldn't Disable Target ABCDEFGHIJKLMNOP - Not Found\n"},
  };
  AddDebug();
  for (const LineCase& C : Cases) {
    SCOPED_TRACE(C.Line);
    EXPECT_EQ(Run(C.Line), C.Status);
    EXPECT_EQ(Out(), C.Printed);
  }
  // "-level 0x800" and "-level 2048" set the same value. The lowercase "serial" line is what
  // turned the serial target on, and "-disable Console" turned the console off.
  EXPECT_EQ(Debug->Level(), 0x800u);
  EXPECT_TRUE(Debug->Target(NORV_DEBUG_TARGET_SERIAL).Enabled);
  EXPECT_FALSE(Debug->Target(NORV_DEBUG_TARGET_CONSOLE).Enabled);
}

// A level that is not wholly a 32-bit number is refused with the help; it
// never reaches the service (an empty text would have been 0: log
// everything).
TEST_F(TracetuneTest, LevelsThatAreNotNumbersAreRefused) {
  const std::string kHelp =
      "tracetune.\n\ntracetune -?              = Print this help\n"
      "tracetune -level <level>  = Change the debug level\n"
      "tracetune -enable <name>  = Enable debug target\n"
      "tracetune -disable <name> = Disable debug target\n";
  struct Case {
    const char* Level;
    UINT32 Set;  // kRefused: refused
  };
  // A marker level set before every run; a refused level never reaches the service, so Level()
  // still reads this value afterwards.
  constexpr UINT32 kRefused = 0x123;
  const Case Cases[] = {
      {"\"\"", kRefused},
      {"-5", kRefused},
      {"+5", kRefused},
      {"12abc", kRefused},
      {"\" 12\"", kRefused},
      {"4294967296", kRefused},
      {"99999999999999999999999", kRefused},
      {"0x", kRefused},
      {"0x1FFFFFFFF", kRefused},
      {"0x8g", kRefused},
      {"0X800", kRefused},
      {"4294967295", 0xFFFFFFFF},
      {"0xFFFFFFFF", 0xFFFFFFFF},
      {"0x8abc", 0x8ABC},
      {"0", 0},
  };
  AddDebug();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Level);
    // Resetting each time keeps an earlier accepted value from hiding a case that changed nothing.
    Debug->SetLevel(kRefused);
    if (C.Set == kRefused) {
      // The shell line carries the level text as typed, so "\"\"" passes an empty argument and "\"
      // 12\"" passes one with a leading space.
      EXPECT_EQ(Run(std::string("tracetune.efi -level ") + C.Level), EFI_INVALID_PARAMETER);
      EXPECT_EQ(Out(), kHelp);
    } else {
      EXPECT_EQ(Run(std::string("tracetune.efi -level ") + C.Level), EFI_SUCCESS);
      EXPECT_EQ(Out(), "");
    }
    EXPECT_EQ(Debug->Level(), C.Set);
  }
}

TEST_F(TracetuneTest, RefusedLevelIsTheExitStatus) {
  AddDebug();
  // Only the next SetLogLevel fails. Its status is the exit status, and the level stays at
  // NORV_LOG_WARNING, the default seen in ShowsTheState.
  Debug->FailNext(sim::DebugService::Op::SetLogLevel, EFI_ACCESS_DENIED);
  EXPECT_EQ(Run("tracetune.efi -level 8"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Debug->Level(), NORV_LOG_WARNING);
}

// A table without a member the request needs: EFI_UNSUPPORTED, told as a
// failing call of that member would be, never a call through NULL.
TEST_F(TracetuneTest, MissingMembersAreNotCalled) {
  struct Case {
    sim::DebugMember Missing;
    const char* Line;
    EFI_STATUS Status;
    const char* Printed;  // a part of the output ("" : nothing printed)
  };
  const Case Cases[] = {
      {sim::DebugMember::GetLogLevel, "tracetune.efi", EFI_UNSUPPORTED, ""},
      {sim::DebugMember::GetTargets, "tracetune.efi", EFI_UNSUPPORTED,
       "Targets:\n     Error none found Unsupported!\n"},
      {sim::DebugMember::SetLogLevel, "tracetune.efi -level 8", EFI_UNSUPPORTED, ""},
      {sim::DebugMember::SetTarget, "tracetune.efi -enable Serial", EFI_UNSUPPORTED,
       "Couldn't Enable Target Serial - Unsupported\n"},
      {sim::DebugMember::SetTarget, "tracetune.efi -disable Console", EFI_UNSUPPORTED,
       "Couldn't Disable Target Console - Unsupported\n"},
      // Members the request does not use may be missing.
      {sim::DebugMember::Log, "tracetune.efi -level 8", EFI_SUCCESS, ""},
  };
  // Each case builds its own service with one member left out of the table, so the cases do not
  // share state.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Line);
    sim::DebugServiceConfig Config;
    Config.Missing = {C.Missing};
    AddDebug(Config);
    EXPECT_EQ(Run(C.Line), C.Status);
    // An empty Printed means the output must be empty, not merely contain "".
    if (C.Printed[0] == 0) {
      EXPECT_EQ(Out(), "");
    } else {
      EXPECT_NE(Out().find(C.Printed), std::string::npos) << Out();
    }
    // Only the successful case sets level 8. The targets keep their defaults in every case,
    // because no SetTarget call succeeds.
    EXPECT_EQ(Debug->Level(), C.Status == EFI_SUCCESS ? 8u : UINT32(NORV_LOG_WARNING));
    EXPECT_TRUE(Debug->Target(NORV_DEBUG_TARGET_CONSOLE).Enabled);
    EXPECT_FALSE(Debug->Target(NORV_DEBUG_TARGET_SERIAL).Enabled);
    // The service is destroyed before the next iteration's AddDebug creates one, so two services
    // never exist at once.
    Debug.reset();
  }
}

TEST_F(TracetuneTest, NoServiceIsNotFound) {
  // No AddDebug call here, so no debug service is installed and the level request fails silently.
  EXPECT_EQ(Run("tracetune.efi -level 8"), EFI_NOT_FOUND);
  EXPECT_EQ(Out(), "");
  // Help needs no service.
  EXPECT_EQ(Run("tracetune.efi -?"), EFI_SUCCESS);
}

}  // namespace
}  // namespace servicetools
