// The state report's pieces: the changed-files comparison of a volume with
// its scenario folder, and how variables are shown.
#include "sim/tesselsim/state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using tesselsim::FileChange;

// Each test gets a fresh folder from mkdtemp with empty "before" and "after" subfolders. TearDown
// deletes that folder with everything the test wrote under it.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "tesselsim-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX suffix of Template in place, so Root is taken from Template only
    // after the call succeeds; a null result means no folder was made and the test stops here.
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Root = Template;
    fs::create_directories(Root / "before");
    fs::create_directories(Root / "after");
  }
  void TearDown() override { fs::remove_all(Root); }
  void Write(const fs::path& File, const std::string& Text) {
    // Creating the parent first is the only thing that makes "before/sub", "after/sub" and
    // "before/oldfolder" exist, since no test creates them directly.
    fs::create_directories(File.parent_path());
    // Binary mode writes the bytes unchanged, so the sizes in the expected JSON equal the string
    // lengths. The temporary stream is destroyed, and so closed, at the end of this statement,
    // before any comparison reads the file.
    std::ofstream(File, std::ios::binary) << Text;
  }
  fs::path Root;
};

// same.txt and sub/deep.txt match and the folder sub is on both sides, so none of them appears.
// Only differences are reported, ordered by their path relative to the tree.
TEST_F(TempTree, ReportsAddedRemovedAndModifiedFilesSortedByPath) {
  Write(Root / "before/same.txt", "unchanged");
  Write(Root / "before/gone.txt", "12345");
  Write(Root / "before/edited.txt", "old");
  Write(Root / "before/sub/deep.txt", "x");
  Write(Root / "before/oldfolder/.keep", "");
  Write(Root / "before/sized.bin", "abcd");

  Write(Root / "after/same.txt", "unchanged");
  Write(Root / "after/edited.txt", "newer");
  Write(Root / "after/sub/deep.txt", "x");
  Write(Root / "after/sub/new.txt", "hello");
  Write(Root / "after/sized.bin", "abce");  // same size, other bytes
  fs::create_directories(Root / "after/newfolder");

  std::vector<FileChange> Changes = tesselsim::CompareTrees(Root / "before", Root / "after");
  std::vector<std::string> Seen;
  // Each change goes through ChangeJson and dump, so the expectation also pins the key order and
  // the fields each kind carries.
  for (const FileChange& C : Changes) Seen.push_back(tesselsim::ChangeJson(C).dump());
  // A modified file carries size and crc32 both before and after, an added or removed file one
  // size and crc32, and a folder only "folder": true. A removed folder is listed, and so is each
  // file it held, as oldfolder then oldfolder/.keep.
  EXPECT_EQ(
      Seen,
      (std::vector<std::string>{
          R"({"change":"modified","path":"edited.txt","size_before":3,"size_after":5,"crc32_before":"3f5dd4e5","crc32_after":"1be7c827"})",
          R"({"change":"removed","path":"gone.txt","size":5,"crc32":"cbf53a1c"})",
          R"({"change":"added","path":"newfolder","folder":true})",
          R"({"change":"removed","path":"oldfolder","folder":true})",
          R"({"change":"removed","path":"oldfolder/.keep","size":0,"crc32":"00000000"})",
          R"({"change":"modified","path":"sized.bin","size_before":4,"size_after":4,"crc32_before":"ed82cd11","crc32_after":"9a85fd87"})",
          R"({"change":"added","path":"sub/new.txt","size":5,"crc32":"3610a686"})",
      }));
}

// When a path changes kind, the file is reported as removed first and the folder as added after
// it, never as one modified entry.
TEST_F(TempTree, AFileThatBecameAFolderIsRemovedAndAdded) {
  Write(Root / "before/thing", "file");
  fs::create_directories(Root / "after/thing");
  std::vector<FileChange> Changes = tesselsim::CompareTrees(Root / "before", Root / "after");
  ASSERT_EQ(Changes.size(), 2u);
  EXPECT_EQ(Changes[0].What, FileChange::Kind::Removed);
  EXPECT_FALSE(Changes[0].Before.Directory);
  EXPECT_EQ(Changes[1].What, FileChange::Kind::Added);
  EXPECT_TRUE(Changes[1].After.Directory);
}

// The after folder holds only a link to a file outside both trees and a link to the before folder.
// Both are passed over, so the comparison and the listing of after come back empty.
TEST_F(TempTree, SymbolicLinksAreNotFilesOfAVolume) {
  Write(Root / "outside.txt", "secret");
  fs::create_symlink(Root / "outside.txt", Root / "after/link.txt");
  fs::create_directory_symlink(Root / "before", Root / "after/linked-folder");
  EXPECT_TRUE(tesselsim::CompareTrees(Root / "before", Root / "after").empty());
  EXPECT_TRUE(tesselsim::ListTree(Root / "after").empty());
}

// A before folder that does not exist is read as an empty tree, so every file in after counts as
// added.
TEST_F(TempTree, AMissingFolderListsNothing) {
  Write(Root / "after/a.txt", "a");
  std::vector<FileChange> Changes = tesselsim::CompareTrees(Root / "no-such", Root / "after");
  ASSERT_EQ(Changes.size(), 1u);
  EXPECT_EQ(Changes[0].What, FileChange::Kind::Added);
}

// One row per sample of variable data: Text and Ascii hold the readings VariableJson should add,
// and nullptr means that key must be absent.
struct VariableCase {
  const char* Name;
  std::vector<UINT8> Data;
  const char* Text;   // UTF-16 reading, or nullptr
  const char* Ascii;  // ASCII reading, or nullptr
};

TEST(VariableJson, ShowsTextOnlyWhenTheDataReadsAsText) {
  // Among the rows, the unit 0x20AC lies outside ASCII and comes back as its UTF-8 bytes, and
  // unterminated UTF-16 still reads as text. A lone 0xD800 unit, three bytes, a terminator alone
  // and empty data give neither reading.
  const VariableCase kCases[] = {
      {"Utf16Terminated", {'e', 0, 'n', 0, 0, 0}, "en", nullptr},
      {"Utf16NonLatin", {0xAC, 0x20, 0, 0}, "\xE2\x82\xAC", nullptr},
      {"Utf16UnterminatedLatin", {'O', 0, 'K', 0}, "OK", nullptr},
      {"AsciiTerminated", {'e', 'n', '-', 'U', 'S', 0}, nullptr, "en-US"},
      {"AsciiEvenLength", {'e', 'n'}, nullptr, "en"},  // not the UTF-16 unit 0x6E65
      {"Binary", {0x01, 0x00, 0x00, 0x00}, nullptr, nullptr},
      {"OnlyTerminator", {0, 0}, nullptr, nullptr},
      {"LoneSurrogate", {0x00, 0xD8, 0, 0}, nullptr, nullptr},
      {"OddLength", {'a', 0, 'b'}, nullptr, nullptr},
      {"Empty", {}, nullptr, nullptr},
  };
  for (const VariableCase& C : kCases) {
    tesselsim::Json J = tesselsim::VariableJson(u"V", gEfiGlobalVariableGuid, 7, C.Data);
    // The size is reported for every row, whether or not a reading is added.
    EXPECT_EQ(J["size"], C.Data.size()) << C.Name;
    if (C.Text != nullptr) {
      // value returns "(none)" when the key is missing, so an absent reading fails the comparison
      // with that text in the message.
      EXPECT_EQ(J.value("text", "(none)"), C.Text) << C.Name;
    } else {
      EXPECT_FALSE(J.contains("text")) << C.Name;
    }
    if (C.Ascii != nullptr) {
      EXPECT_EQ(J.value("ascii", "(none)"), C.Ascii) << C.Name;
    } else {
      EXPECT_FALSE(J.contains("ascii")) << C.Name;
    }
  }
  // The bytes 65 6E give a hex dump in lowercase, space-separated, and an ascii reading but no
  // text. The GUID is printed in registry form and attributes 7 as names.
  tesselsim::Json J = tesselsim::VariableJson(u"Lang", gEfiGlobalVariableGuid, 7, {0x65, 0x6E});
  EXPECT_EQ(
      J.dump(),
      R"({"name":"Lang","guid":"8BE4DF61-93CA-11D2-AA0D-00E098032B8C","attributes":"NV|BS|RT","size":2,"hex":"65 6e","ascii":"en"})");
}

// Bits 0x1, 0x2 and 0x4 carry the names NV, BS and RT of the UEFI variable attributes. A bit
// without a name follows the names in hexadecimal, and zero prints as 0x0.
TEST(AttributeText, NamesKnownBitsAndShowsTheRestInHex) {
  EXPECT_EQ(tesselsim::AttributeText(0x7), "NV|BS|RT");
  EXPECT_EQ(tesselsim::AttributeText(0x2), "BS");
  EXPECT_EQ(tesselsim::AttributeText(0x40000002), "BS|0x40000000");
  EXPECT_EQ(tesselsim::AttributeText(0), "0x0");
}

// State is a hand-written report with entries in each section. Only fragments are checked, so the
// order of sections and the text between fragments stay free.
TEST(FormatState, PrintsEverySection) {
  tesselsim::Json State = tesselsim::Json::parse(R"json({
    "run": {"ended_by": "reset -s", "commands": 4, "last_error": "0x0", "complete": true},
    "variables": [{"name": "A", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "attributes": "BS",
                   "size": 4, "hex": "41 00 00 00", "text": "A"},
                  {"name": "B", "guid": "5A4C6E3B-1D2F-4E8A-9B7C-0D1E2F3A4B5C", "attributes": "BS",
                   "size": 1, "hex": "42", "ascii": "B"}],
    "shell": {"current_directory": "FS0:\\", "variables": [{"name": "x", "value": "1", "volatile": true}],
              "map": [{"name": "fs0", "volume": "FS0"}, {"name": "frmw", "volume": "FS0", "alias_of": "fs0"}]},
    "volumes": [{"label": "FS0", "kind": "folder", "state": "present",
                 "changes": [{"change": "added", "path": "a.txt", "size": 1, "crc32": "e8b7be43"}]},
                {"label": "RAM", "kind": "ramfs", "state": "present", "files": [{"path": "d", "folder": true}]}],
    "devices": {"bmc": {"jobs": 2}},
    "images": [{"name": "markupcore.efi", "unload": "Success"}],
    "left_behind": ["pool block #3 (16 bytes)"]})json");
  std::string Text = tesselsim::FormatState(State);
  // Among the expected details: a vendor GUID with a name is shown by that name, and a UTF-16
  // reading is marked "(UTF-16)" with its hex dump on an indented line of its own. One byte of a
  // variable reads "1 byte", an added file is prefixed "+", a folder ends in "/", and device state
  // appears as JSON.
  for (const char* Part :
       {"ended by reset -s after 4 command line(s)",
        // Vendor GUIDs by name where they have one.
        "  GlobalVariable A  BS  4 bytes  \"A\" (UTF-16)", "    41 00 00 00",
        "  5A4C6E3B-1D2F-4E8A-9B7C-0D1E2F3A4B5C B  BS  1 byte", "current directory: FS0:\\",
        "x = 1  (volatile)", "map frmw: FS0  (alias of fs0)", "FS0 (folder, present): 1 change",
        "    + a.txt  1 bytes  crc32 e8b7be43", "RAM (ramfs, present): 1 entry", "    d/",
        "  bmc:", "\"jobs\": 2", "markupcore.efi: unloaded: Success",
        "--- left behind ---\n  pool block #3 (16 bytes)"}) {
    // On failure the whole rendered text is printed under the missing fragment.
    EXPECT_NE(Text.find(Part), std::string::npos) << "missing: " << Part << "\nin:\n" << Text;
  }
}

}  // namespace
