/*
 * Stands in for the job-queue protocol so tests can see what a tool asked of it. The constructor
 * fills a protocol table with static functions and installs it on a new machine handle. Each
 * function appends one text line describing its arguments to Calls and returns the shared Answer.
 * The statics ignore the table pointer they receive and reach the object through the static
 * Current, so the most recently constructed recorder gets every call. The add-style members also
 * hand back a fresh job handle built from the queue number and a per-object counter.
 */
#include "sim/handles.h"
#include "sim/utf8.h"
#include "tests/servicetools/servicetools_fixture.h"

namespace servicetools {

namespace {

// A null command is recorded as "<null>", so the line still shows the argument was absent.
std::string Text(const CHAR8* Value) {
  return Value != nullptr ? Value : "<null>";
}

// Wide strings go through sim::Utf8Of; a null label or path is recorded as "<null>".
std::string Wide(const CHAR16* Value) {
  return Value != nullptr ? sim::Utf8Of(Value) : "<null>";
}

// Joins the five job attributes with slashes. For example, Type 1, Required 0, Timeout 30, Code 7
// and Retry 2 give "1/0/30/7/2"; the UINT8 values print as numbers, not characters.
std::string Attributes(UINT8 Type, UINT8 Required, UINT16 Timeout, UINT64 Code, UINT16 Retry) {
  return std::to_string(Type) + "/" + std::to_string(Required) + "/" + std::to_string(Timeout) +
         "/" + std::to_string(Code) + "/" + std::to_string(Retry);
}

// Uppercase hex with a 0x prefix and no padding: 0x1DC01 prints "0x1DC01" and a Flags of 3 prints
// "0x3". The buffer has room for "0x", sixteen digits and the terminator.
std::string Hex(UINT64 Value) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "0x%llX", static_cast<unsigned long long>(Value));
  return Buffer;
}

}  // namespace

// Set by the constructor and cleared by the destructor; the EFIAPI statics dereference it, so they
// must only run while a recorder exists.
RecordingQueue* RecordingQueue::Current = nullptr;

RecordingQueue::RecordingQueue(sim::Machine& M) : M_(M) {
  Current = this;
  Table_.OpenSSIB = Open;
  Table_.GetSSIB = Get;
  Table_.AddToQSSIB = Add;
  Table_.RmvFrQSSIB = Remove;
  Table_.PurgeQSSIB = Purge;
  Table_.FlushSSIB = Flush;
  Table_.Revision = ZYN_SSIB_PROTOCOL_REVISION;
  Table_.XAddToQSSIB = XAdd;
  Table_.XOpenSSIB = XOpen;
  Table_.XFlushSSIB = XFlush;
  Table_.X2AddToQSSIB = X2Add;
  // Installation is checked with EXPECT_EQ, so a failed install is reported but construction still
  // finishes.
  EXPECT_EQ(M_.Handles().InstallProtocol(&Handle_, gZynSsibProtocolGuid, &Table_), EFI_SUCCESS);
}

RecordingQueue::~RecordingQueue() {
  // The protocol is uninstalled only while the machine reports it is booted.
  if (M_.Booted()) M_.Handles().UninstallProtocol(Handle_, gZynSsibProtocolGuid, &Table_);
  Current = nullptr;
}

// Ids_ is pre-incremented, so the first handle of a recorder uses id 1 and each later add-style
// call gets the next id, whatever its queue.
UINT64 RecordingQueue::NextHandle(UINT8 Queue) {
  return SsibJobHandle(Queue, ++Current->Ids_);
}

EFI_STATUS EFIAPI RecordingQueue::Open(ZYN_SSIB_PROTOCOL*) {
  Current->Calls.push_back("Open");
  return Current->Answer;
}
EFI_STATUS EFIAPI RecordingQueue::Get(ZYN_SSIB_PROTOCOL*, UINT8 Queue) {
  Current->Calls.push_back("Get " + std::to_string(Queue));
  return Current->Answer;
}
EFI_STATUS EFIAPI RecordingQueue::Add(ZYN_SSIB_PROTOCOL*, UINT8 Queue, UINT16 Block, UINT8 Type,
                                      UINT8 Required, UINT16 Timeout, UINT64 Code, UINT16 Retry,
                                      const CHAR8* Command, UINT64* Handle) {
  Current->Calls.push_back("Add " + std::to_string(Queue) + " " + std::to_string(Block) + " " +
                           Attributes(Type, Required, Timeout, Code, Retry) + " " + Text(Command));
  *Handle = NextHandle(Queue);
  return Current->Answer;
}
EFI_STATUS EFIAPI RecordingQueue::Remove(ZYN_SSIB_PROTOCOL*, UINT64 Handle) {
  Current->Calls.push_back("Rmv " + Hex(Handle));
  return Current->Answer;
}
EFI_STATUS EFIAPI RecordingQueue::Purge(ZYN_SSIB_PROTOCOL*, UINT8 Queue) {
  Current->Calls.push_back("Purge " + std::to_string(Queue));
  return Current->Answer;
}
EFI_STATUS EFIAPI RecordingQueue::Flush(ZYN_SSIB_PROTOCOL*) {
  Current->Calls.push_back("Flush");
  return Current->Answer;
}
EFI_STATUS EFIAPI RecordingQueue::XAdd(ZYN_SSIB_PROTOCOL*, UINT8 Queue, UINT16 Block, UINT8 Type,
                                       UINT8 Required, UINT16 Timeout, UINT64 Code, UINT16 Retry,
                                       UINT8 Flags, const CHAR8* Command, UINT64* Handle) {
  Current->Calls.push_back("XAdd " + std::to_string(Queue) + " " + std::to_string(Block) + " " +
                           Attributes(Type, Required, Timeout, Code, Retry) + " " + Hex(Flags) +
                           " " + Text(Command));
  *Handle = NextHandle(Queue);
  return Current->Answer;
}
EFI_STATUS EFIAPI RecordingQueue::XOpen(ZYN_SSIB_PROTOCOL*, const CHAR16* Label,
                                        const CHAR16* Path) {
  Current->Calls.push_back("XOpen " + Wide(Label) + " " + Wide(Path));
  return Current->Answer;
}
EFI_STATUS EFIAPI RecordingQueue::XFlush(ZYN_SSIB_PROTOCOL*, const CHAR16* Label,
                                         const CHAR16* Path) {
  Current->Calls.push_back("XFlush " + Wide(Label) + " " + Wide(Path));
  return Current->Answer;
}
EFI_STATUS EFIAPI RecordingQueue::X2Add(ZYN_SSIB_PROTOCOL*, UINT8 Queue, UINT16 Block, UINT8 Type,
                                        UINT8 Required, UINT16 Timeout, UINT64 Code, UINT16 Retry,
                                        const CHAR8* JobId, UINT8 Flags, const CHAR8* Command,
                                        UINT64* Handle) {
  Current->Calls.push_back("X2Add " + std::to_string(Queue) + " " + std::to_string(Block) + " " +
                           Attributes(Type, Required, Timeout, Code, Retry) + " " + Text(JobId) +
                           " " + Hex(Flags) + " " + Text(Command));
  *Handle = NextHandle(Queue);
  return Current->Answer;
}

}  // namespace servicetools
