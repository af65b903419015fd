// Fuzzer of the RAID command-list reader: the input is a document text read
// into one configuration slot. A read either fails (Count 0) or gives a
// list whose every command is whole: a known method code, a known object
// type, OIDs present when counted, an object of a known kind that fits the
// method and type (a key only for Lock and Rekey, a record only of the
// command's type). Releasing the slot leaves the pool as it began.
#include <cstdint>

#include "fuzz/raid_harness.h"

namespace {

using raidfuzz::Fail;

bool KnownMethod(UINT32 Code) {
  return raidconfig::LookupEnumName(Code, raidconfig::RAID_METHOD_NAMES) !=
         raidconfig::kUnknownName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  raidfuzz::Harness& H = raidfuzz::Get();
  {
    raidfuzz::Slots Read(reinterpret_cast<const char*>(Data), Size, 1);
    if (EFI_ERROR(Read.Status) && Read.Count != 0) {
      std::fprintf(stderr, "status %llx count %u\n", (unsigned long long)Read.Status, Read.Count);
      Fail("raidcmd", "failure with a count");
    }
    const RAID_CONFIG* C = Read.Configs[0];
    if (!EFI_ERROR(Read.Status) && C != nullptr) {
      if ((C->CommandCount == 0) != (C->Commands == nullptr)) Fail("raidcmd", "list and count");
      for (UINT32 I = 0; I < C->CommandCount; ++I) {
        const RAID_MGMT_COMMAND& Command = C->Commands[I];
        if (!KnownMethod(Command.Command)) Fail("raidcmd", "unknown method code");
        if (Command.ObjectType > RAID_OBJECT_BATTERY) Fail("raidcmd", "unknown object type");
        if ((Command.OidCount == 0) != (Command.Oids == nullptr)) Fail("raidcmd", "OIDs and count");
        if (Command.Reserved != 0) Fail("raidcmd", "reserved bytes");
        if (Command.Object != nullptr) {
          auto* Object = static_cast<const raidconfig::RAID_COMMAND_OBJECT*>(Command.Object);
          switch (Object->Kind) {
            case raidconfig::CommandObjectKind::Record:
              if (Object->Record.ObjectType > RAID_OBJECT_VD) Fail("raidcmd", "record type");
              if (Object->Record.ObjectType != Command.ObjectType) {
                Fail("raidcmd", "record of another type than its command");
              }
              if (Command.Command == RAID_METHOD_LOCK || Command.Command == RAID_METHOD_REKEY) {
                Fail("raidcmd", "record where a key goes");
              }
              break;
            case raidconfig::CommandObjectKind::Key:
            case raidconfig::CommandObjectKind::Rekey:
              if (Command.Revision != RAID_COMMAND_REVISION_SECURE) Fail("raidcmd", "key revision");
              if ((Object->Kind == raidconfig::CommandObjectKind::Rekey) !=
                  (Command.Command == RAID_METHOD_REKEY)) {
                Fail("raidcmd", "rekey record outside Rekey");
              }
              if (Command.Command != RAID_METHOD_LOCK && Command.Command != RAID_METHOD_REKEY) {
                Fail("raidcmd", "key where the method takes none");
              }
              break;
            default:
              Fail("raidcmd", "object of no kind");
          }
        }
      }
    }
  }
  fuzzsim::CheckPool(H.Machine, H.Baseline, "raidcmd");
  return 0;
}
