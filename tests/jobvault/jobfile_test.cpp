// The job file: the writer's exact bytes, the reader's recovery rules, the
// line reader's limits, and the timing lines.
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/console.h"
#include "sim/variables.h"
#include "tests/jobvault/jobvault_test.h"

namespace {

using JobFileTest = JobVaultTest;
using Lines = std::vector<std::string>;

TEST_F(JobFileTest, WriterBytes) {
  ASSERT_EQ(Open(), EFI_SUCCESS);
  UINT64 Handle = 0;
  // Queue 4 before the backlog, queue 1 first: lower numbers come first.
  ASSERT_EQ(Ssib->AddToQSSIB(Ssib, 4, 7, 2, 1, 600, 18446744073709551615ULL, 3, "fs0:\\b.efi -x",
                             &Handle),
            EFI_SUCCESS);
  ASSERT_EQ(Ssib->X2AddToQSSIB(Ssib, 1, 65534, 0, 0, 0, 0, 0, "JID_42", 0x24, "a.efi", &Handle),
            EFI_SUCCESS);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(FileText(),
            "SSIB_BLK\r\n"
            "\tBLOCK_ID =  65534\r\n"
            "\tTIMEOUT_VALUE =  0\r\n"
            "\tJOB_ID =  JID_42\r\n"
            "\tCOMMAND_LINE =  a.efi\r\n"
            "SSIB_END\r\n"
            "SSIB_BLK\r\n"
            "\tBLOCK_ID =  7\r\n"
            "\tREBOOT_REQUIRED =  1\r\n"
            "\tREBOOT_TYPE =  2\r\n"
            "\tTIMEOUT_VALUE =  600\r\n"
            "\tACCEPTABLE_RETURN_CODE =  18446744073709551615\r\n"
            "\tRETRY_COUNT =  3\r\n"
            "\tCOMMAND_LINE =  fs0:\\b.efi -x\r\n"
            "SSIB_END\r\n");
  EXPECT_EQ(FileText("Tools/Main.ssib.tmp"), "<none>");
  EXPECT_EQ(FileText("Tools/Main.ssib.new"), "<none>");
}

// A file written by the writer reads back into the same records (markers
// included), all in the backlog with id 0, and is written again unchanged.
TEST_F(JobFileTest, RoundTrip) {
  const std::string File =
      "SSIB_BLK_ID 3\r\n"
      "SSIB_BLK\r\n\tBLOCK_ID =  3\r\n\tREBOOT_REQUIRED =  1\r\n\tRETRY_COUNT =  9\r\n"
      "\tJOB_ID =  JID_1\r\n\tCOMMAND_LINE =  fs0:\\x.efi  a  b\r\nSSIB_END\r\n"
      "SSIB_BLK_ID 4\r\n"
      "SSIB_BLK\r\n\tBLOCK_ID =  4\r\n\tACCEPTABLE_RETURN_CODE =  18446744073709551615\r\n"
      "\tCOMMAND_LINE =  y.efi\r\nSSIB_END\r\n";
  PutFile(File);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(
      Describe(5),
      (Lines{
          "M 3", "J id=0 blk=3 f=0x11 rr=1 rt=0 to=300 arc=0 rc=9 job=JID_1 cmd=fs0:\\x.efi  a  b",
          "M 4",
          "J id=0 blk=4 f=0x08 rr=0 rt=0 to=300 arc=18446744073709551615 rc=1 job=- cmd=y.efi"}));
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(FileText(), File);
}

struct ReadCase {
  const char* Name;
  std::string File;
  Lines Backlog;
  std::string Warning;  // a warning trace expected, or empty
};

// Block 2, made of the lines given, between two whole blocks 1 and 3.
std::string Around(const std::string& Lines2) {
  return "SSIB_BLK\r\n\tBLOCK_ID =  1\r\n\tCOMMAND_LINE =  a.efi\r\nSSIB_END\r\n"
         "SSIB_BLK\r\n\tBLOCK_ID =  2\r\n" +
         Lines2 +
         "SSIB_END\r\nSSIB_BLK\r\n\tBLOCK_ID =  3\r\n\tCOMMAND_LINE =  c.efi\r\nSSIB_END\r\n";
}
const std::string Job1 = "J id=0 blk=1 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=a.efi";
const std::string Job3 = "J id=0 blk=3 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=c.efi";

TEST_F(JobFileTest, RecoveryTable) {
  const std::string Long300 = std::string(300, 'x');
  const ReadCase Cases[] = {
      {"end line lost between two blocks",
       "SSIB_BLK\n\tBLOCK_ID =  1\n\tCOMMAND_LINE =  a.efi\nSSIB_BLK\n\tBLOCK_ID =  2\n"
       "\tCOMMAND_LINE =  b.efi\nSSIB_END\n",
       {"J id=0 blk=1 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=a.efi",
        "J id=0 blk=2 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=b.efi"},
       ""},
      {"block without a command line",
       "SSIB_BLK\n\tBLOCK_ID =  1\nSSIB_END\nSSIB_BLK\n\tBLOCK_ID =  2\n\tCOMMAND_LINE =  b.efi\n"
       "SSIB_END\n",
       {"J id=0 blk=2 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=b.efi"},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"incomplete block cut by the next",
       "SSIB_BLK\n\tCOMMAND_LINE =  a.efi\nSSIB_BLK\n\tBLOCK_ID =  2\n\tCOMMAND_LINE =  b.efi\n",
       {"J id=0 blk=2 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=b.efi"},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"complete block whose end line was lost at the end of the file",
       "SSIB_BLK\n\tBLOCK_ID =  5\n\tCOMMAND_LINE =  a.efi\r\n",
       {"J id=0 blk=5 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=a.efi"},
       ""},
      // The writer ends every line: a last line without its line end was cut
      // inside, and its block is incomplete whatever the line holds.
      {"last value cut by the end of the file",
       "SSIB_BLK\r\n\tBLOCK_ID =  7\r\n\tCOMMAND_LINE =  del -q f",
       {},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"last line cut between CR and LF",
       "SSIB_BLK\r\n\tBLOCK_ID =  7\r\n\tCOMMAND_LINE =  del -q fs0:\\logs\\old\\*\r",
       {},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"block number cut, complete blocks before it kept",
       "SSIB_BLK\r\n\tBLOCK_ID =  1\r\n\tCOMMAND_LINE =  a.efi\r\nSSIB_END\r\n"
       "SSIB_BLK\r\n\tCOMMAND_LINE =  b.efi\r\n\tBLOCK_ID =  42",
       {"J id=0 blk=1 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=a.efi"},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"end line itself cut",
       "SSIB_BLK\r\n\tBLOCK_ID =  7\r\n\tCOMMAND_LINE =  a.efi\r\nSSIB_EN",
       {},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"block start cut after a block that lost its end line",
       "SSIB_BLK\r\n\tBLOCK_ID =  7\r\n\tCOMMAND_LINE =  a.efi\r\nSSIB_BLK",
       {"J id=0 blk=7 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=a.efi"},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"marker cut",
       "SSIB_BLK_ID 1\r\nSSIB_BLK_ID 42",
       {"M 1"},
       "jobvault|8000000|Parse_SSIB_File: Cut Input Line tag=SSIB_BLK_ID.  Data ignored."},
      {"blanks without a line end are nothing", "SSIB_BLK_ID 1\r\n  \t", {"M 1"}, ""},
      {"incomplete block cut by the end of the file",
       "SSIB_BLK\n\tBLOCK_ID =  5\n",
       {},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"numbers cut to their fields and unsigned",
       "SSIB_BLK\n\tBLOCK_ID =  65541\n\tRETRY_COUNT =  -3\n\tREBOOT_TYPE =  258\n"
       "\tTIMEOUT_VALUE =  12abc\n\tACCEPTABLE_RETURN_CODE =  99999999999999999999999\n"
       "\tCOMMAND_LINE =  a.efi\nSSIB_END\n",
       {"J id=0 blk=5 f=0x1e rr=0 rt=2 to=12 arc=18446744073709551615 rc=0 job=- cmd=a.efi"},
       ""},
      {"no block number (65535) is incomplete",
       "SSIB_BLK\n\tBLOCK_ID =  65535\n\tCOMMAND_LINE =  a.efi\nSSIB_END\n",
       {},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"empty command line leaves it unset",
       "SSIB_BLK\n\tBLOCK_ID =  1\n\tCOMMAND_LINE =\nSSIB_END\n",
       {},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"later values replace earlier ones",
       "SSIB_BLK\n\tBLOCK_ID =  1\n\tCOMMAND_LINE =  a.efi\n\tJOB_ID =  J1\n\tJOB_ID =  J2\n"
       "\tCOMMAND_LINE =  b.efi\n\tBLOCK_ID =  2\nSSIB_END\n",
       {"J id=0 blk=2 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=J2 cmd=b.efi"},
       ""},
      {"LF only, tabs, CR and bytes above 0x7F",
       "SSIB_BLK\r\n\tBLOCK_ID\t=\t\t7\r\r\n\tCOMMAND_LINE =  fs0:\xc3\xa9\\a.efi\tx\v\fy\x80\n"
       "SSIB_END\xff\r\n",
       {"J id=0 blk=7 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=fs0:\\a.efi x  y"},
       ""},
      {"unknown lines and keys are skipped",
       "hello\nSSIB_BLK_ID\nSSIB_BLK\n\tBLOCK_ID =  1\n\tcommand_line =  lower.efi\n\tFOO =  1\n"
       "\tCOMMAND_LINE =  a.efi\nSSIB_END\n",
       {"J id=0 blk=1 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=a.efi"},
       "jobvault|8000000|Parse_SSIB_File: Unrecognized Input Line tag=hello."},
      {"marker without a value",
       "SSIB_BLK_ID   \n",
       {},
       "jobvault|8000000|Parse_SSIB_File: Unrecognized Input Line tag=SSIB_BLK_ID."},
      {"marker value", "  SSIB_BLK_ID    70000  \n", {"M 4464"}, ""},
      {"only blank lines", "\n\r\n   \n\t\n", {}, ""},
      // The reader's room is 254 bytes a line, CR and bytes above 0x7F not
      // counted. A longer line makes its block incomplete, and its rest is
      // never a line of its own; the blocks around it are read as ever.
      {"command line at the room",
       Around("\tCOMMAND_LINE =  " + std::string(237, 'x') + "\xc3\xa9\r\n"),
       {Job1, "J id=0 blk=2 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=" + std::string(237, 'x'),
        Job3},
       ""},
      {"command line one past the room",
       Around("\tCOMMAND_LINE =  " + std::string(238, 'x') + "\r\n"),
       {Job1, Job3},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"command line far past the room",
       Around("\tCOMMAND_LINE =  " + std::string(237, 'x') + " -f FILE" + Long300 + "\r\n"),
       {Job1, Job3},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"job id at the room",
       Around("\tJOB_ID =  " + std::string(243, 'j') + "\r\n\tCOMMAND_LINE =  b.efi\r\n"),
       {Job1,
        "J id=0 blk=2 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=" + std::string(243, 'j') +
            " cmd=b.efi",
        Job3},
       ""},
      {"job id one past the room",
       Around("\tJOB_ID =  " + std::string(244, 'j') + "\r\n\tCOMMAND_LINE =  b.efi\r\n"),
       {Job1, Job3},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"the rest of a long value is no end line",
       Around("\tCOMMAND_LINE =  " + std::string(237, 'x') + "SSIB_END\r\n\tRETRY_COUNT =  2\r\n"),
       {Job1, Job3},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
      {"the rest of a long line is no marker",
       std::string(254, '#') + "SSIB_BLK_ID 9\r\nSSIB_BLK_ID 8\r\n",
       {"M 8"},
       "jobvault|8000000|Parse_SSIB_File: Cut Input Line tag=" + std::string(254, '#') +
           ".  Data ignored."},
      {"the rest of a long block start is no block",
       "SSIB_BLK" + Long300 + "\r\n\tBLOCK_ID =  2\r\n\tCOMMAND_LINE =  b.efi\r\nSSIB_END\r\n",
       {},
       "jobvault|8000000|ReadSSIBBlock has an invalid SSIB block.  Data ignored."},
  };
  for (const ReadCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Debug->ClearRecords();
    PutFile(C.File);
    ASSERT_EQ(Open(), EFI_SUCCESS);
    EXPECT_EQ(Describe(5), C.Backlog);
    if (!C.Warning.empty()) {
      EXPECT_TRUE(Traced(C.Warning)) << C.Warning;
    }
    for (UINT8 Q = 1; Q <= 5; ++Q) ASSERT_EQ(Ssib->PurgeQSSIB(Ssib, Q), EFI_SUCCESS);
    ASSERT_EQ(Flush(), EFI_SUCCESS);  // no jobs: the file goes
    EXPECT_EQ(FileText(), "<none>");
  }
}

// A job file as a flush writes it, cut at every byte as a stop in the
// middle of a direct write leaves it. Every record read back is one of the
// file's, field for field, in order: the records before the cut. A record
// whose text the cut left whole is read; the one the cut falls in is read
// only when no more than its end line is missing (or with it). What the next
// flush writes reads back the same.
TEST_F(JobFileTest, FileCutAtEveryByteReadsOnlyWholeJobs) {
  PutFile(
      "SSIB_BLK_ID 4242\r\n"
      "SSIB_BLK\r\n\tBLOCK_ID =  4242\r\n\tRETRY_COUNT =  3\r\n"
      "\tCOMMAND_LINE =  fs0:\\tools\\fw.efi -f fw2.bin\r\nSSIB_END\r\n");
  ASSERT_EQ(Open(), EFI_SUCCESS);
  UINT64 Handle = 0;
  ASSERT_EQ(Ssib->X2AddToQSSIB(Ssib, 1, 4242, 2, 1, 900, 18446744073709551615ULL, 12, "JID_4242",
                               0x3F, "del -q fs0:\\logs\\old\\*", &Handle),
            EFI_SUCCESS);
  ASSERT_EQ(Add(2, 7, "fs0:\\tools\\bios.efi -u -f bios2.hd"), EFI_SUCCESS);
  ASSERT_EQ(Ssib->XAddToQSSIB(Ssib, 3, 65534, 0, 0, 65535, 0, 0, 0x04, "x.efi", &Handle),
            EFI_SUCCESS);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  const std::string Written = FileText();
  ASSERT_EQ(Open(), EFI_SUCCESS);
  const Lines Original = Describe(5);
  ASSERT_EQ(Original.size(), 5u);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  ASSERT_EQ(FileText(), Written);
  // Where each record's text ends: after its marker line or its end line.
  std::vector<size_t> Ends;
  for (size_t At = 0; At < Written.size();) {
    const size_t Next = Written.find("\r\n", At) + 2;
    const std::string Line = Written.substr(At, Next - 2 - At);
    if (Line == "SSIB_END" || Line.rfind("SSIB_BLK_ID", 0) == 0) Ends.push_back(Next);
    At = Next;
  }
  ASSERT_EQ(Ends.size(), Original.size());
  for (size_t Cut = 0; Cut <= Written.size(); ++Cut) {
    SCOPED_TRACE(testing::Message()
                 << "cut after " << Cut
                 << " bytes: " << Written.substr(Cut > 40 ? Cut - 40 : 0, Cut > 40 ? 40 : Cut));
    PutFile(Written.substr(0, Cut));
    ASSERT_EQ(Open(), EFI_SUCCESS);
    const Lines Got = Describe(5);
    size_t Whole = 0;
    while (Whole < Ends.size() && Ends[Whole] <= Cut) ++Whole;
    ASSERT_LE(Got.size(), Original.size());
    EXPECT_EQ(Got, Lines(Original.begin(), Original.begin() + Got.size()));
    EXPECT_GE(Got.size(), Whole);
    EXPECT_LE(Got.size(), Whole + 1);
    ASSERT_EQ(Flush(), EFI_SUCCESS);
    ASSERT_EQ(Open(), EFI_SUCCESS);
    EXPECT_EQ(Describe(5), Got);
    ASSERT_EQ(Ssib->PurgeQSSIB(Ssib, 5), EFI_SUCCESS);
    ASSERT_EQ(Flush(), EFI_SUCCESS);
  }
}

// A value of a hand-made file that fills a whole line of the reader in its
// short form is longer than its usual line holds: the writer writes it whole
// in that short form, so it reads back the same (a cut value would be
// another job), and the rest of a value never becomes a line of its own.
TEST_F(JobFileTest, LongValuesFromAFileAreWrittenWhole) {
  const std::string Command = std::string(228, 'x') + "SSIB_BLK_ID 9";  // 241 characters
  const std::string JobId = std::string(247, 'j');
  PutFile("SSIB_BLK\nBLOCK_ID=1\nJOB_ID=" + JobId + "\nCOMMAND_LINE=" + Command + "\nSSIB_END\n");
  const Lines Job = {"J id=0 blk=1 f=0x00 rr=0 rt=0 to=300 arc=0 rc=1 job=" + JobId +
                     " cmd=" + Command};
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Describe(5), Job);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(FileText(), "SSIB_BLK\r\n\tBLOCK_ID =  1\r\nJOB_ID=" + JobId +
                            "\r\nCOMMAND_LINE=" + Command + "\r\nSSIB_END\r\n");
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Describe(5), Job);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
}

// The line reader itself: at most Size-1 bytes a line; a longer line is cut
// and its rest skipped, and so is a last line without its line end.
TEST_F(JobFileTest, LineReaderCutsLongAndUnendedLines) {
  PutFile(std::string(300, 'a') + "\n" + std::string(254, 'b') + "\xff\r\nend");
  EFI_FILE_PROTOCOL* File = nullptr;
  ASSERT_EQ(Vol->FileSystem()->OpenVolume(Vol->FileSystem(), &File), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* Job = nullptr;
  ASSERT_EQ(File->Open(File, &Job, u"Tools\\Main.ssib", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  File->Close(File);
  jobvault::LineReader Reader;
  jobvault::StartReader(&Reader, Job);
  CHAR8 Line[jobvault::kReadLineSize];
  std::vector<std::string> Got;
  while (jobvault::ssibGetLine(Line, sizeof Line, &Reader) != nullptr) {
    Got.push_back((Reader.LineCut ? "cut " : "") + std::string(Line));
  }
  EXPECT_EQ(Got, (Lines{"cut " + std::string(254, 'a'), std::string(254, 'b'), "cut end"}));
  EXPECT_EQ(Reader.Status, EFI_SUCCESS);
  Job->Close(Job);
}

TEST_F(JobFileTest, DecimalReading) {
  struct Case {
    const char* Text;
    UINT64 Value;
  };
  const Case Cases[] = {{"0", 0},
                        {"  42", 42},
                        {"42abc", 42},
                        {"-5", 0},
                        {"+5", 0},
                        {"0x10", 0},
                        {"", 0},
                        {"   ", 0},
                        {"18446744073709551615", 18446744073709551615ULL},
                        {"18446744073709551616", ~0ULL},
                        {"99999999999999999999999", ~0ULL}};
  for (const Case& C : Cases) EXPECT_EQ(jobvault::ReadDecimal(C.Text), C.Value) << C.Text;
}

TEST_F(JobFileTest, TimingDiff) {
  auto At = [](UINT16 Day, UINT8 H, UINT8 M, UINT8 S, UINT32 Hundredths) {
    EFI_TIME T{};
    T.Year = 2025;
    T.Month = 1;
    T.Day = UINT8(Day);
    T.Hour = H;
    T.Minute = M;
    T.Second = S;
    T.Nanosecond = Hundredths * 10000000;
    return T;
  };
  EXPECT_EQ(jobvault::TimingDiff(At(1, 1, 2, 3, 0), At(1, 1, 2, 3, 0)), 0u);
  EXPECT_EQ(jobvault::TimingDiff(At(1, 1, 2, 3, 0), At(1, 2, 3, 4, 0)), 3661u);
  EXPECT_EQ(jobvault::TimingDiff(At(1, 1, 2, 3, 10), At(1, 1, 2, 5, 61)), 3u);
  EXPECT_EQ(jobvault::TimingDiff(At(1, 1, 2, 3, 10), At(1, 1, 2, 5, 60)), 2u);
  EXPECT_EQ(jobvault::TimingDiff(At(1, 23, 59, 59, 0), At(2, 0, 0, 1, 0)), 86400u);
}

// With ssibInstrument "1" every record written prints one timing line; with
// "0", or a value longer than one character, nothing is printed.
TEST_F(JobFileTest, TimingLines) {
  struct Case {
    std::u16string Value;  // empty: the variable is not set
    bool Lines;
  };
  const Case Cases[] = {{u"1", true},   {u"9", true},  {u"0", false},
                        {u"12", false}, {u"a", false}, {u"", false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(sim::Utf8Of(C.Value));
    if (!C.Value.empty()) {
      ASSERT_EQ(gRT->SetVariable(u"ssibInstrument", &jobvault::kInstrumentVariableGuid,
                                 EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                 (C.Value.size() + 1) * sizeof(CHAR16), C.Value.c_str()),
                EFI_SUCCESS);
    } else {
      gRT->SetVariable(u"ssibInstrument", &jobvault::kInstrumentVariableGuid, 0, 0, nullptr);
    }
    PutFile("SSIB_BLK_ID 1\r\n");
    ASSERT_EQ(Open(), EFI_SUCCESS);
    ASSERT_EQ(Add(2, 9, "a.efi"), EFI_SUCCESS);
    const size_t Before = Sim.Console().Out().Utf8().size();
    ASSERT_EQ(Flush(), EFI_SUCCESS);
    const std::string Printed = Sim.Console().Out().Utf8().substr(Before);
    EXPECT_EQ(Printed, C.Lines ? "Write_SSIB_List: record 0 write Start=00:00:00, "
                                 "End=00:00:00, Diff=0 sec\r\n"
                                 "Write_SSIB_List: record 0 write Start=00:00:00, "
                                 "End=00:00:00, Diff=0 sec\r\n"
                               : "");
  }
}

}  // namespace
