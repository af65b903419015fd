// The provisioning variables: their exact records, the error codes (the
// first of a boot stays, code 50 replaces), the busy counter and the
// messages of every failing variable call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/ctlaccess/ctlaccess_sim.h"

namespace {

using ctltest::Crlf;

// Fixture with nothing of its own; the simulated variable store, the captured console and helpers
// such as EraseEnv, PutVolatile, MarkSets and Sets all come from CtlAccessTest.
class ProvisioningTest : public ctltest::CtlAccessTest {};

// Builds the 396-byte record InitProvisioningEnvVar is expected to write when no readable one
// exists: all zeros except the name talonprov.ssib copied in from byte 9, ended by the zeros
// already there.
std::vector<UINT8> DefaultEnvRecord() {
  std::vector<UINT8> Bytes(396, 0);
  const std::string File = "talonprov.ssib";
  std::copy(File.begin(), File.end(), Bytes.begin() + 9);
  return Bytes;
}

TEST_F(ProvisioningTest, StartUpCreatesBothRecordsOnTheFirstRunOfABoot) {
  EraseEnv();
  EraseVolatile();
  // MarkSets starts recording variable writes, so Sets later shows only writes made by the calls
  // under test.
  MarkSets();

  EXPECT_EQ(InitProvisioningEnvVar(), EFI_SUCCESS);
  EXPECT_EQ(InitProvisioningEnvVolatileVar(), EFI_SUCCESS);

  EXPECT_EQ(EnvBytes(), DefaultEnvRecord());
  EXPECT_EQ(VolatileBytes(), std::vector<UINT8>(40, 0));
  auto Env = Sim.Variables().Find(kProvisioningEnvVarName, gProvisioningEnvVarGuid);
  auto Volatile =
      Sim.Variables().Find(kProvisioningEnvVolatileVarName, gProvisioningEnvVolatileVarGuid);
  ASSERT_TRUE(Env && Volatile);
  // In UEFI attribute bits, 3 is non-volatile plus boot-service access and 2 is boot-service
  // access alone, so only the env record is kept across a reset.
  EXPECT_EQ(Env->Attributes, 3u);
  EXPECT_EQ(Volatile->Attributes, 2u);
  // The missing records are reported as the reads failed.
  EXPECT_EQ(Err(), Crlf("\nGetting PROVISIONING_ENV_VAR failed E"));
  EXPECT_EQ(Out(), Crlf("\nGetting PROVISIONING_ENV_VOLATILE_VAR failed E\n"));

  // Prefilled with 0xAA, so zeros can only come from the new record's handle bytes at 138 and 139.
  UINT8 Handle[2] = {0xAA, 0xAA};
  EXPECT_EQ(GetTolvaHandle(Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle[0], 0);
  EXPECT_EQ(Handle[1], 0);
}

TEST_F(ProvisioningTest, StartUpLeavesReadableRecordsAsTheyAre) {
  // The 0x41 fill and the handle bytes would show any rewrite or any default in the comparisons
  // below.
  std::vector<UINT8> Env(396, 0x41);
  Env[138] = 0x12;
  Env[139] = 0x34;
  Sim.Variables().Put(kProvisioningEnvVarName, gProvisioningEnvVarGuid, 3, Env);
  std::vector<UINT8> Volatile(40, 0);
  // Byte 1 holds the busy counter and bytes 16 to 19 hold the little-endian error code; 0x0BF0 is
  // 3056, the value ERR_TOLVA_MOUNT stores in a later test.
  Volatile[1] = 3;
  Volatile[16] = 0xF0;
  Volatile[17] = 0x0B;
  PutVolatile(Volatile);
  MarkSets();

  EXPECT_EQ(InitProvisioningEnvVar(), EFI_SUCCESS);
  EXPECT_EQ(InitProvisioningEnvVolatileVar(), EFI_SUCCESS);

  // A readable record is not written again, and nothing is printed.
  EXPECT_TRUE(Sets().empty());
  EXPECT_EQ(EnvBytes(), Env);
  EXPECT_EQ(VolatileBytes(), Volatile);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "");
  UINT8 Handle[2] = {};
  EXPECT_EQ(GetTolvaHandle(Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle[0], 0x12);
  EXPECT_EQ(Handle[1], 0x34);
}

// A record the library cannot read whole is replaced by the defaults; a
// shorter one is read with zeros behind it.
TEST_F(ProvisioningTest, EnvRecordOfAnotherSize) {
  struct Case {
    const char* Name;
    size_t Size;
    bool Replaced;
    const char* Error;
  };
  // Above 396 bytes the read fails with 5, EFI_BUFFER_TOO_SMALL in hex, and Init writes the
  // defaults. At or below 396 the bytes are taken and the rest is zeroed. For example, 139 bytes
  // reach byte 138 but not 139, so the handle reads {0x5A, 0}.
  const Case Cases[] = {
      {"one byte too long", 397, true, "\nGetting PROVISIONING_ENV_VAR failed 5"},
      {"much too long", 4096, true, "\nGetting PROVISIONING_ENV_VAR failed 5"},
      {"short, handle half there", 139, false, ""},
      {"empty", 1, false, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<UINT8> Stored(C.Size, 0x5A);
    Sim.Variables().Put(kProvisioningEnvVarName, gProvisioningEnvVarGuid, 3, Stored);
    ClearConsole();

    PROVISIONING_ENV_RECORD Record;
    // The 0xCC fill makes any byte the read leaves untouched fail the per-byte check.
    std::memset(&Record, 0xCC, sizeof(Record));
    PROVISIONING_ENV_RECORD* Got = GetProvisioningEnvVar(&Record);
    EXPECT_EQ(Got == nullptr, C.Replaced);
    if (Got != nullptr) {
      // Nothing of the caller's buffer survives behind the short variable.
      auto* Bytes = reinterpret_cast<const UINT8*>(&Record);
      for (size_t I = 0; I < sizeof(Record); ++I) {
        ASSERT_EQ(Bytes[I], I < C.Size ? 0x5A : 0) << "byte " << I;
      }
      UINT8 Handle[2] = {0xEE, 0xEE};
      EXPECT_EQ(GetTolvaHandle(Handle), EFI_SUCCESS);
      // Handle[0] comes from byte 138, which only a stored size above 138 covers.
      EXPECT_EQ(Handle[0], C.Size > 138 ? 0x5A : 0);
      EXPECT_EQ(Handle[1], 0);
    }
    EXPECT_EQ(Err(), Crlf(C.Error));

    ClearConsole();
    // A record that could be read is kept as stored by Init, even when it is one byte long.
    EXPECT_EQ(InitProvisioningEnvVar(), EFI_SUCCESS);
    EXPECT_EQ(EnvBytes(), C.Replaced ? DefaultEnvRecord() : Stored);
  }
}

TEST_F(ProvisioningTest, FailedWritesAreReportedAndReturned) {
  EraseEnv();
  // FailNextSet fails only the next write, with the given status, and Init must return that status
  // unchanged.
  Sim.Variables().FailNextSet(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(InitProvisioningEnvVar(), EFI_OUT_OF_RESOURCES);
  // The failed env write is reported twice: on standard error, and on standard output with a
  // trailing space and newline; 9 is EFI_OUT_OF_RESOURCES.
  EXPECT_EQ(Err(),
            Crlf("\nGetting PROVISIONING_ENV_VAR failed E\nSetting PROVISIONING_ENV_VAR failed 9"));
  EXPECT_EQ(Out(), Crlf("\nSetting PROVISIONING_ENV_VAR failed 9 \n"));
  EXPECT_TRUE(EnvBytes().empty());

  ClearConsole();
  EraseVolatile();
  Sim.Variables().FailNextSet(EFI_WRITE_PROTECTED);
  EXPECT_EQ(InitProvisioningEnvVolatileVar(), EFI_WRITE_PROTECTED);
  // Both volatile messages go to standard output only; 8 is EFI_WRITE_PROTECTED.
  EXPECT_EQ(Out(), Crlf("\nGetting PROVISIONING_ENV_VOLATILE_VAR failed E\n") +
                       Crlf("\nSetting PROVISIONING_ENV_VOLATILE_VAR failed 8"));
  EXPECT_EQ(Err(), "");

  // Without the record the session handle is not found.
  ClearConsole();
  UINT8 Handle[2] = {7, 7};
  // GetTolvaHandle reads the env record; when the record is missing it returns EFI_NOT_FOUND,
  // leaves the buffer as it was and reports the read on standard error.
  EXPECT_EQ(GetTolvaHandle(Handle), EFI_NOT_FOUND);
  EXPECT_EQ(Handle[0], 7);
  EXPECT_EQ(Err(), Crlf("\nGetting PROVISIONING_ENV_VAR failed E"));
}

TEST_F(ProvisioningTest, SetProvisioningEnvVarWritesTheWholeRecord) {
  // Zeroed, so only the handle and Extra bytes are non-zero in the stored image.
  PROVISIONING_ENV_RECORD Record = {};
  Record.TolvaHandle[0] = 0x01;
  Record.TolvaHandle[1] = 0x02;
  std::memcpy(Record.Extra, "extra", 5);
  MarkSets();
  EXPECT_EQ(SetProvisioningEnvVar(&Record), EFI_SUCCESS);
  ASSERT_EQ(Sets().size(), 1u);
  // The record goes out in one write of its full 396 bytes, with the non-volatile attributes.
  EXPECT_EQ(Sets()[0].DataSize, 396u);
  EXPECT_EQ(Sets()[0].Attributes, 3u);
  auto Bytes = EnvBytes();
  EXPECT_EQ(Bytes[138], 0x01);
  EXPECT_EQ(Bytes[139], 0x02);
  // Extra starts at byte 268.
  EXPECT_EQ(std::string(Bytes.begin() + 268, Bytes.begin() + 273), "extra");
}

// Each step is applied in order to a fresh boot's record; the code stored
// after each step is listed.
TEST_F(ProvisioningTest, FirstErrorCodeOfABootStaysExceptCode50) {
  // Set calls SetProvisioningErrorCode with FALSE and Force calls ForceProvisioningErrorCode;
  // Stored is the code read back after the step, and Writes tells whether that step issued a
  // variable write.
  enum Kind { Set, Force };
  struct Step {
    Kind How;
    UINT32 Code;
    UINT32 Stored;
    bool Writes;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
  };
  const Case Cases[] = {
      {"first code stored", {{Set, ERR_TOLVA_MOUNT, 3056, true}}},
      {"a later code is refused",
       {{Set, ERR_TOLVA_MOUNT, 3056, true}, {Set, ERR_FMP_ACCESS, 3056, false}}},
      {"50 replaces",
       {{Set, ERR_TOLVA_MOUNT, 3056, true},
        {Set, ERR_FMP_ACCESS, 3056, false},
        {Force, ERR_TOLVA_UPGRADE_FAILED, 50, true},
        {Set, ERR_TOLVA_UNMOUNT, 50, false}}},
      {"forcing an empty record", {{Force, ERR_JRN_RECORD_UPDATE, 3057, true}}},
      {"setting 0 keeps the slot open", {{Set, 0, 0, true}, {Set, ERR_TOLVA_UNMOUNT, 3073, true}}},
      {"highest code", {{Set, 0xFFFFFFFF, 0xFFFFFFFF, true}, {Set, 1, 0xFFFFFFFF, false}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<UINT8> Fresh(40, 0);
    // Byte 1 and byte 39 must come through every write unchanged.
    Fresh[1] = 2;  // the counter and other fields are carried along
    Fresh[39] = 0x77;
    PutVolatile(Fresh);
    for (const Step& S : C.Steps) {
      MarkSets();
      EFI_STATUS Status = S.How == Set ? SetProvisioningErrorCode(S.Code, FALSE)
                                       : ForceProvisioningErrorCode(S.Code);
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Sets().size(), S.Writes ? 1u : 0u);
      UINT32 Code = 0xDEAD;
      EXPECT_EQ(GetProvisioningErrorCode(&Code), EFI_SUCCESS);
      EXPECT_EQ(Code, S.Stored);
      auto Bytes = VolatileBytes();
      ASSERT_EQ(Bytes.size(), 40u);
      EXPECT_EQ(Bytes[1], 2);
      EXPECT_EQ(Bytes[39], 0x77);
      // Rebuilds the little-endian code from bytes 16 to 19; the top byte is cast to UINT32 so
      // that shifting 0xFF left by 24 does not overflow a signed int.
      EXPECT_EQ(Bytes[16] | Bytes[17] << 8 | Bytes[18] << 16 | UINT32(Bytes[19]) << 24, S.Stored);
    }
  }
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "");
}

TEST_F(ProvisioningTest, ErrorCodeFailuresGoToStandardError) {
  EraseVolatile();
  UINT32 Code = 1234;
  // A failed read leaves the caller's Code untouched.
  EXPECT_EQ(GetProvisioningErrorCode(&Code), EFI_NOT_FOUND);
  EXPECT_EQ(Code, 1234u);
  EXPECT_EQ(SetProvisioningErrorCode(ERR_TOLVA_MOUNT, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(ForceProvisioningErrorCode(ERR_TOLVA_UPGRADE_FAILED), EFI_NOT_FOUND);
  // Set and Force both fail at the read, so each prints one read message on standard error and
  // neither writes a record.
  EXPECT_EQ(Err(), Crlf("\nGetting PROVISIONING_ENV_VOLATILE_VAR failed E"
                        "\nGetting PROVISIONING_ENV_VOLATILE_VAR failed E"
                        "\nGetting PROVISIONING_ENV_VOLATILE_VAR failed E"));
  EXPECT_TRUE(VolatileBytes().empty());

  ClearConsole();
  PutVolatile(std::vector<UINT8>(40, 0));
  Sim.Variables().FailNextSet(EFI_DEVICE_ERROR);
  EXPECT_EQ(SetProvisioningErrorCode(ERR_TOLVA_MOUNT, FALSE), EFI_DEVICE_ERROR);
  // A failed write is reported on standard error, with 7 for EFI_DEVICE_ERROR.
  EXPECT_EQ(Err(), Crlf("\nSetting PROVISIONING_ENV_VOLATILE_VAR failed 7"));
  EXPECT_EQ(Out(), "");
}

// A volatile record of another size is written back with the size it was
// read with.
TEST_F(ProvisioningTest, ChangesWriteBackTheSizeTheyRead) {
  // A 20-byte record still covers byte 1 and bytes 16 to 19, so both calls work on it and write
  // back exactly 20 bytes.
  PutVolatile(std::vector<UINT8>(20, 0));
  MarkSets();
  EXPECT_EQ(SetBusy(), EFI_SUCCESS);
  EXPECT_EQ(SetProvisioningErrorCode(ERR_TOLVA_MOUNT, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Sets().size(), 2u);
  EXPECT_EQ(Sets()[0].DataSize, 20u);
  EXPECT_EQ(Sets()[1].DataSize, 20u);
  EXPECT_EQ(Sets()[1].Attributes, 2u);
  std::vector<UINT8> Expected(20, 0);
  // The counter is raised to 1, and code 3056 (0x0BF0) is stored in bytes 16 and 17.
  Expected[1] = 1;
  Expected[16] = 0xF0;
  Expected[17] = 0x0B;
  EXPECT_EQ(VolatileBytes(), Expected);
}

TEST_F(ProvisioningTest, BusyCounter) {
  enum Op { Raise, Lower };
  struct Case {
    const char* Name;
    UINT8 Start;
    std::vector<Op> Steps;
    UINT8 End;
  };
  // The counter stops at 255 going up and at 0 going down.
  const Case Cases[] = {
      {"raise twice, lower once", 0, {Raise, Raise, Lower}, 1},
      {"lower at 0 keeps 0", 0, {Lower}, 0},
      {"lower below 0 twice", 1, {Lower, Lower, Lower}, 0},
      {"saturates at 255", 254, {Raise, Raise, Raise}, 255},
      {"comes down from 255", 255, {Lower}, 254},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<UINT8> Record(40, 0);
    Record[1] = C.Start;
    // A non-zero error code byte checks that counter changes keep the rest of the record as it is.
    Record[16] = 0x32;  // other fields stay as they are
    PutVolatile(Record);
    MarkSets();
    for (Op Step : C.Steps) {
      EXPECT_EQ(Step == Raise ? SetBusy() : ReleaseBusy(), EFI_SUCCESS);
    }
    // Every step writes the record back, also when the counter stays.
    EXPECT_EQ(Sets().size(), C.Steps.size());
    Record[1] = C.End;
    EXPECT_EQ(VolatileBytes(), Record);
    UINT8 Counter = 0xEE;
    EXPECT_EQ(CheckBusy(&Counter), EFI_SUCCESS);
    EXPECT_EQ(Counter, C.End);
    // CheckBusy also succeeds when given no place for the counter.
    EXPECT_EQ(CheckBusy(nullptr), EFI_SUCCESS);
  }
  EXPECT_EQ(Out(), "");
}

TEST_F(ProvisioningTest, BusyCounterFailuresGoToStandardOutput) {
  struct Case {
    const char* Name;
    // std::function lets the plain functions and a lambda capturing Counter share one table.
    std::function<EFI_STATUS()> Call;
    bool WriteFails;
    EFI_STATUS Status;
    const char* Output;
  };
  UINT8 Counter = 0;
  // Unlike the error-code calls, busy-counter failures are printed on standard output, each ending
  // in a newline.
  const Case Cases[] = {
      {"SetBusy, no record", SetBusy, false, EFI_NOT_FOUND,
       "Getting PROVISIONING_ENV_VOLATILE_VAR failed E\n"},
      {"ReleaseBusy, no record", ReleaseBusy, false, EFI_NOT_FOUND,
       "Getting PROVISIONING_ENV_VOLATILE_VAR failed E\n"},
      {"CheckBusy, no record", [&] { return CheckBusy(&Counter); }, false, EFI_NOT_FOUND,
       "Getting PROVISIONING_ENV_VOLATILE_VAR failed E\n"},
      {"SetBusy, write refused", SetBusy, true, EFI_OUT_OF_RESOURCES,
       "Setting PROVISIONING_ENV_VOLATILE_VAR failed 9\n"},
      {"ReleaseBusy, write refused", ReleaseBusy, true, EFI_OUT_OF_RESOURCES,
       "Setting PROVISIONING_ENV_VOLATILE_VAR failed 9\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ClearConsole();
    // Write-failure cases need a readable record, so that the failure happens at the write and not
    // at the read.
    if (C.WriteFails) {
      PutVolatile(std::vector<UINT8>(40, 0));
      Sim.Variables().FailNextSet(EFI_OUT_OF_RESOURCES);
    } else {
      EraseVolatile();
    }
    // Reset each round; a failed call must leave the counter untouched, which only the CheckBusy
    // case could break.
    Counter = 0x99;
    EXPECT_EQ(C.Call(), C.Status);
    EXPECT_EQ(Counter, 0x99);
    EXPECT_EQ(Out(), Crlf(C.Output));
    EXPECT_EQ(Err(), "");
  }
}

}  // namespace
