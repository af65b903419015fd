// Secrets in dumps and traces: values of settings whose names end in
// "ChapPwd", "Password" or "Secret" are masked on the console and in traces,
// while the tree itself keeps them.
#include <gtest/gtest.h>

#include "tests/formbridge/full_routines_test.h"

namespace formbridge_test {
namespace {

using namespace formbridge;

class SecretsTest : public FullRoutinesTest {};

// Secrets sit in PreviousSettings, in NewSettings, in a loose ConfigItem, and as the text of a
// SetupPassword element whose own tag ends in Password. The 42 of VLanId is the value that must
// survive.
const char kStatus[] =
    "<Status><StatusChange><Name>TgtChapPwd</Name><PreviousSettings>"
    "<ConfigItem><Name>TgtChapPwd</Name><ValueStruct><Value>hunter2</Value></ValueStruct>"
    "</ConfigItem></PreviousSettings></StatusChange>"
    "<StatusChange><Name>SysPassword</Name><NewSettings><ConfigItem><Name>SysPassword</Name>"
    "<ValueStruct><Value>pa55</Value></ValueStruct></ConfigItem></NewSettings></StatusChange>"
    "<ConfigItem><Name>MutualSecret</Name><ValueStruct><Value>s3cr3t</Value></ValueStruct>"
    "</ConfigItem><SetupPassword>direct</SetupPassword>"
    "<ConfigItem><Name>VLanId</Name><ValueStruct><Value>42</Value></ValueStruct></ConfigItem>"
    "</Status>";

TEST_F(SecretsTest, SecretNames) {
  struct Case {
    const char* Name;
    bool Secret;
  } Cases[] = {
      {"TgtChapPwd", true},      {"MutualChapPwd", true}, {"SysPassword", true},
      {"SETUPPASSWORD", true},   {"ChapSecret", true},    {"Secret", true},
      {"PasswordPolicy", false}, {"VLanId", false},       {"", false},
  };
  // The cases show a case-blind suffix match: "SETUPPASSWORD" and a bare "Secret" count, while
  // "PasswordPolicy" and an empty name do not.
  for (const Case& C : Cases) EXPECT_EQ(IsSecretName(C.Name) != FALSE, C.Secret) << C.Name;
  // A null name counts as not secret rather than as an error.
  EXPECT_FALSE(IsSecretName(nullptr));
}

TEST_F(SecretsTest, MaskSecretsKeepsNamesAndOtherValues) {
  XML_NODE* Tree = Parse(kStatus);
  ASSERT_NE(Tree, nullptr);
  MaskSecrets(Tree);
  // MaskSecrets works in place, so the rendered tree itself now carries the masks.
  const std::string Masked = Body(Tree);
  for (const char* Secret : {"hunter2", "pa55", "s3cr3t", "direct"}) {
    EXPECT_EQ(Masked.find(Secret), std::string::npos) << Secret;
  }
  // Names stay readable, and the text of the SetupPassword element becomes eight asterisks rather
  // than disappearing.
  for (const char* Kept :
       {"<Name>TgtChapPwd</Name>", "<Name>SysPassword</Name>", "<Name>MutualSecret</Name>",
        "<Value>42</Value>", "<SetupPassword>********</SetupPassword>"}) {
    EXPECT_NE(Masked.find(Kept), std::string::npos) << Kept;
  }
  Free(Tree);
}

TEST_F(SecretsTest, DumpsAndTracesAreMaskedAndTheTreeIsNot) {
  StartDebug();
  XML_NODE* Tree = Parse(kStatus);
  ASSERT_NE(Tree, nullptr);
  const std::string Before = Body(Tree);
  // Cleared so the console checks see only what DumpMasked writes.
  Sim.Console().Out().ClearTranscript();
  DumpMasked(Tree);
  TraceMasked(NORV_LOG_TRACE, "test", u"Status Data = %a\n", Tree);
  const std::string Console = Sim.Console().Out().Utf8();
  const std::string Traced = Traces();
  EXPECT_NE(Console.find("VLanId"), std::string::npos) << Console;
  EXPECT_NE(Traced.find("Status Data = "), std::string::npos) << Traced;
  for (const char* Secret : {"hunter2", "pa55", "s3cr3t", "direct"}) {
    EXPECT_EQ(Console.find(Secret), std::string::npos) << Secret;
    EXPECT_EQ(Traced.find(Secret), std::string::npos) << Secret;
  }
  // The masked output left the tree's own text unchanged.
  EXPECT_EQ(Body(Tree), Before);
  Free(Tree);
}

}  // namespace
}  // namespace formbridge_test
