// The controller's journal: requests staged on a detached dynamic partition,
// answers written back to it (plain, gzip-compressed, or an empty answer with
// the factory inventory beside it).
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "sim/clock.h"
#include "sim/devices/pylon.h"
#include "sim/machine.h"

namespace sim {

namespace {

// Folds ASCII letters only; the char goes through UINT8 so that bytes above 0x7F reach
// std::tolower as non-negative values, which it requires.
std::string Lower(std::string Text) {
  for (char& C : Text) C = char(std::tolower(UINT8(C)));
  return Text;
}

// The entry of Folder (top level) named Name without regard to case, as the
// FAT volume the host wrote through would match it.
bool FindEntry(const std::filesystem::path& Folder, const std::string& Name,
               std::filesystem::path* Out) {
  // The error_code overload does not throw: if Folder is missing or unreadable the loop runs no
  // times and the search returns false.
  std::error_code Ec;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Ec)) {
    // Both sides are lowered, so "INPUT.XML" on disk matches "input.xml"; if several entries
    // differ only by case, the first in directory order wins.
    if (Lower(Entry.path().filename().string()) == Lower(Name)) {
      *Out = Entry.path();
      return true;
    }
  }
  return false;
}

bool WriteText(const std::filesystem::path& Path, const std::string& Text) {
  // Truncation empties any existing file, so an empty Text leaves a zero-length file rather than
  // old content.
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Text.data(), std::streamsize(Text.size()));
  // The stream state covers both opening and writing: either failing gives false.
  return bool(Out);
}

bool WriteGzip(const std::filesystem::path& Path, const std::string& Text) {
  // "wb9" opens for writing at zlib's highest compression level.
  gzFile File = gzopen(Path.string().c_str(), "wb9");
  if (File == nullptr) return false;
  // An empty document skips gzwrite and counts as written; otherwise every byte must be accepted.
  bool Ok = Text.empty() || gzwrite(File, Text.data(), unsigned(Text.size())) == int(Text.size());
  // gzclose runs even after a short write so the handle is released; success needs both the write
  // and the close.
  return gzclose(File) == Z_OK && Ok;
}

}  // namespace

std::string PylonConfig::DefaultInventory() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<RVMInventory>\n"
         "<Device componentID=\"159\" display=\"BIOS\" TimeStamp=\"2024-01-01T00:00:00\">\n"
         "<Application componentType=\"BIOS\" version=\"1.0.0\" display=\"BIOS\"/>\n"
         "</Device>\n"
         "</RVMInventory>\n";
}

std::string PylonConfig::DefaultDependencyOutput() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<versionCompatibilities>\n"
         "<source display=\"BIOS\" version=\"1.0.0\"/>\n"
         "<Status>0</Status>\n"
         "</versionCompatibilities>\n";
}

bool Pylon::ReadRequestFile(const Partition& P, const std::string& Name, std::string* Text) const {
  std::filesystem::path Path;
  if (!FindEntry(P.Folder, Name, &Path)) return false;
  // A link is no file of the partition (its volume does not show it either).
  std::error_code Ec;
  // symlink_status does not follow links, so a link is refused even when it points at a regular
  // file; a status error also reads as not regular and gives false.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(Path, Ec))) return false;
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Buffer;
  Buffer << In.rdbuf();
  *Text = Buffer.str();
  // A read that stopped at end of file still counts as success, even though eof on an istream
  // normally comes with a set failbit.
  return bool(In) || In.eof();
}

bool Pylon::WriteAnswer(const Partition& P, const JournalAnswer& Answer, std::string* Error) {
  // A new answer replaces whatever an earlier one left.
  for (const char* Old : {"output.xml", "output.xml.gz", "FactInv.xml"}) {
    std::filesystem::path Path;
    std::error_code Ec;
    // Removal errors are ignored; the lookup ignores case, so leftovers such as "OUTPUT.XML" are
    // cleared too.
    if (FindEntry(P.Folder, Old, &Path)) std::filesystem::remove(Path, Ec);
  }
  bool Ok = true;
  switch (Answer.Form) {
    case AnswerForm::Plain:
      Ok = WriteText(P.Folder / "output.xml", Answer.Document);
      break;
    case AnswerForm::Gzip:
      Ok = WriteGzip(P.Folder / "output.xml.gz", Answer.Document);
      break;
    case AnswerForm::EmptyWithFactInv:
      // The && short-circuits, so FactInv.xml is not written when the empty output.xml cannot be.
      Ok = WriteText(P.Folder / "output.xml", "") &&
           WriteText(P.Folder / "FactInv.xml", Answer.Document);
      break;
    // None still clears the earlier answer files, writes nothing and reports success.
    case AnswerForm::None:
      break;
  }
  // Error is only assigned on failure and is left as it was otherwise.
  if (!Ok) *Error = "pylon: the journal answer could not be written to " + P.Folder.string();
  return Ok;
}

Pylon::Reply Pylon::DoJournal(const std::vector<UINT8>& Request) {
  if (Request.empty()) return Cc(ipmi::kCcLengthInvalid);
  // Byte 0 selects the sub-function; status needs no more bytes, the others need two mask bytes
  // after it.
  UINT8 Sub = Request[0];
  if (Sub == ipmi::kJrnStatus) {
    // Busy takes precedence over a remembered refusal or failure.
    if (JournalBusy()) return Cc(Config_.JournalBusyCode, "journal busy");
    if (JournalFailure_ != 0)
      return Cc(JournalFailure_, "the last journal command failed or was refused");
    Reply R;
    R.Data = {0};
    R.Note = "journal idle";
    return R;
  }
  Operation Op;
  const char* File = "input.xml";
  // A command the controller refuses is not carried out: the status reports
  // the refusal until a journal command is carried out.
  auto Refuse = [this](UINT8 Code, std::string Note) {
    JournalFailure_ = Code;
    return Cc(Code, std::move(Note));
  };
  switch (Sub) {
    case ipmi::kJrnUpdate:
      Op = Operation::JournalUpdate;
      break;
    case ipmi::kJrnQuery:
      Op = Operation::JournalQuery;
      break;
    case ipmi::kJrnDependency:
      Op = Operation::JournalDependency;
      File = "package.xml";
      break;
    default:
      // An unknown sub-function bypasses Refuse, so the status keeps whatever it reported before.
      return Cc(ipmi::kCcInvalidData, "unknown journal sub-function");
  }
  if (Request.size() < 3) return Refuse(ipmi::kCcLengthInvalid, "short request");
  const UINT8 Dynamic[2] = {Request[1], Request[2]};
  bool Unknown;
  std::vector<Partition*> Targets = Named(nullptr, Dynamic, &Unknown);
  if (Unknown || Targets.empty())
    return Refuse(ipmi::kCcInvalidData, "the mask names no partition");
  // When the mask names several partitions, only the first is used.
  Partition* P = Targets.front();
  // The controller can use the storage only while the host does not hold it.
  if (P->Spec.State != PartitionState::Detached) {
    return Refuse(ipmi::kCcNotInPresentState, P->Spec.Label + " is not detached");
  }
  // Busy is checked after the mask and state checks, so a bad mask or attached partition is
  // reported even while the journal is busy.
  if (JournalBusy()) return Refuse(Config_.JournalBusyCode, "journal busy");
  std::string Text;
  if (!ReadRequestFile(*P, File, &Text)) {
    return Refuse(ipmi::kCcNotPresent, std::string("no ") + File + " on " + P->Spec.Label);
  }
  // The request is recorded with its sub-function, text and time before it is performed, and stays
  // recorded whatever the outcome.
  Journal_.push_back({Sub, Text, Owner_.Clock().Now()});
  Reply Done;
  Done.Note = std::string(Sub == ipmi::kJrnUpdate  ? "journal update"
                          : Sub == ipmi::kJrnQuery ? "journal query"
                                                   : "journal dependency check") +
              " from " + P->Spec.Label;
  // The callback captures the label rather than P and looks the partition up again when it runs,
  // giving an unspecified error if none has that label by then.
  std::string Label = P->Spec.Label;
  return Perform(Op, Sub, Done, [this, Sub, Label, Text]() -> UINT8 {
    auto Result = Config_.JournalResult.find(Sub);
    // A non-zero configured result for this sub-function is returned without writing any answer.
    if (Result != Config_.JournalResult.end() && Result->second != 0) return Result->second;
    // An update writes no answer.
    if (Sub == ipmi::kJrnUpdate) return 0;
    Partition* Target = FindByLabel(Label);
    if (Target == nullptr) return ipmi::kCcUnspecified;
    // A dependency check always uses the configured answer; a query asks the responder with the
    // request text when one is set, else uses the configured answer.
    JournalAnswer Answer = Sub == ipmi::kJrnDependency ? Config_.DependencyAnswer
                           : Responder_                ? Responder_(Text)
                                                       : Config_.QueryAnswer;
    std::string Error;
    if (!WriteAnswer(*Target, Answer, &Error)) {
      // The failure is kept in Findings_ and reported to the caller only as an unspecified error.
      Findings_.push_back(Error);
      return ipmi::kCcUnspecified;
    }
    return 0;
  });
}

}  // namespace sim
